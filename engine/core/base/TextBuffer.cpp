/*
 * Builds byte text in one block that is replaced by a larger one when room runs out. Growth goes
 * through grow(), which leaves the length equal to the new capacity; appending and terminating
 * therefore save the old length and restore it afterwards, while resize() keeps the new one. A
 * failed growth leaves block, length and capacity as they were. After release() the destructor has
 * nothing to free.
 */
#include "engine/core/base/TextBuffer.h"

#include <climits>
#include <cstring>
#include <new>

namespace Vesk::Z6 {

TextBuffer::TextBuffer(int32_t capacity)
{
    if (capacity > 0 && grow(capacity))
        m_length = 0;
}

TextBuffer::~TextBuffer() { delete[] m_data; }

// n must be at least m_length, since that many old bytes are copied over. The old block goes only
// once the new one exists.
bool TextBuffer::grow(int64_t n)
{
    if (n > INT32_MAX)
        return false;
    char* block = new (std::nothrow) char[static_cast<size_t>(n)];
    if (!block)
        return false;
    std::memset(block, 0, static_cast<size_t>(n));
    if (m_data && m_length > 0)
        std::memcpy(block, m_data, static_cast<size_t>(m_length));
    delete[] m_data;
    m_data = block;
    m_capacity = static_cast<int32_t>(n);
    m_length = static_cast<int32_t>(n);
    return true;
}

bool TextBuffer::resize(int32_t n)
{
    if (n < 0)
        n = 0;
    if (n >= m_capacity && n > 0)
        return grow(n);
    m_length = n;
    return true;
}

bool TextBuffer::append(const char* bytes, int32_t count)
{
    if (!bytes || count < 0)
        return false;
    bool terminated = false;
    int64_t n = count;
    if (count == 0) {
        n = static_cast<int64_t>(std::strlen(bytes)) + 1;
        terminated = true;
    }
    const int64_t needed = static_cast<int64_t>(m_length) + n;
    if (needed > INT32_MAX)
        return false;
    if (m_capacity < needed) {
        const int32_t oldLength = m_length;
        // One and a half times the need: length 10 plus 6 bytes needs 16 and gives 24.
        int64_t target = (static_cast<int64_t>(m_length) * 3 + n * 3) / 2;
        if (target > INT32_MAX)
            target = INT32_MAX;
        if (!grow(target))
            return false;
        m_length = oldLength;
    }
    std::memcpy(m_data + m_length, bytes, static_cast<size_t>(n));
    // A copied terminator stays uncounted, so the next append overwrites it.
    m_length = static_cast<int32_t>(needed - (terminated ? 1 : 0));
    return true;
}

bool TextBuffer::appendChar(char c)
{
    if (m_length >= m_capacity) {
        const int32_t oldLength = m_length;
        // The added 3 lets an empty buffer grow: lengths 0, 1 and 3 give 1, 3 and 6.
        int64_t target = (static_cast<int64_t>(m_length) * 3 + 3) / 2;
        if (target > INT32_MAX)
            target = INT32_MAX;
        if (target <= m_length || !grow(target))
            return false;
        m_length = oldLength;
    }
    m_data[m_length++] = c;
    return true;
}

void TextBuffer::terminate()
{
    if (!m_data)
        return;
    if (m_length < m_capacity && m_data[m_length] == 0)
        return;
    if (static_cast<int64_t>(m_length) + 1 > m_capacity) {
        const int32_t oldLength = m_length;
        int64_t target = (static_cast<int64_t>(m_length) * 3 + 3) / 2;
        if (target > INT32_MAX || target <= m_length || !grow(target))
            return;
        m_length = oldLength;
    }
    m_data[m_length] = 0;
}

char* TextBuffer::release()
{
    char* out = m_data;
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
    return out;
}

} // namespace Vesk::Z6
