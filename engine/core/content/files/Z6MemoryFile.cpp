/*
 * Serves reads from the caller's bytes, which it neither copies nor frees; null bytes count as
 * size 0, so they are never touched.
 */
#include "engine/core/content/files/Z6MemoryFile.h"

#include <cstring>

namespace Vesk::Z6 {

Z6MemoryFile::Z6MemoryFile(const void* bytes, int32_t size)
    : m_bytes(static_cast<const unsigned char*>(bytes)), m_size(bytes && size > 0 ? size : 0)
{
}

bool Z6MemoryFile::seek(int32_t position)
{
    if (position < 0 || position > m_size)
        return false;
    m_position = position;
    return true;
}

int32_t Z6MemoryFile::read(void* buffer, int32_t count)
{
    if (!buffer || count <= 0)
        return 0;
    // At position 90 of 100, a request for 50 bytes is cut to 10.
    if (count > m_size - m_position)
        count = m_size - m_position;
    if (count <= 0)
        return 0;
    std::memcpy(buffer, m_bytes + m_position, static_cast<size_t>(count));
    m_position += count;
    return count;
}

} // namespace Vesk::Z6
