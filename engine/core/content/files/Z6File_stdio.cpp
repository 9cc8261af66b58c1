/*
 * Wraps a stdio stream while keeping its own position and, for reading, a size fixed at open.
 * Those two numbers bound seek and read, so they must stay in step with the stream. Each object
 * works in one direction only: read answers 0 on a writer, and write answers false on a reader.
 * The destructor closes the stream, including an adopted one.
 */
#include "engine/core/content/files/Z6File_stdio.h"

#include <cstdint>
#include <sys/types.h>

namespace Vesk::Z6 {

Z6File_stdio* Z6File_stdio::open(const char* path, bool write, bool createNew)
{
    if (!path || !*path)
        return nullptr;
    // Without createNew, "wb" empties an existing file as soon as it opens.
    std::FILE* stream = std::fopen(path, write ? (createNew ? "wbx" : "wb") : "rb");
    if (!stream)
        return nullptr;
    int32_t size = 0;
    if (!write) {
        if (fseeko(stream, 0, SEEK_END) != 0) {
            std::fclose(stream);
            return nullptr;
        }
        const off_t end = ftello(stream);
        // Directories open under glibc but cannot be measured; huge files do not fit the
        // engine's 32-bit positions.
        if (end < 0 || end > INT32_MAX || fseeko(stream, 0, SEEK_SET) != 0) {
            std::fclose(stream);
            return nullptr;
        }
        size = static_cast<int32_t>(end);
    }
    return new Z6File_stdio(stream, size, write);
}

Z6File_stdio* Z6File_stdio::adoptForWriting(std::FILE* stream)
{
    return stream ? new Z6File_stdio(stream, 0, true) : nullptr;
}

Z6File_stdio::Z6File_stdio(std::FILE* stream, int32_t size, bool writing)
    : m_size(size), m_stream(stream), m_writing(writing)
{
}

Z6File_stdio::~Z6File_stdio()
{
    if (m_stream)
        std::fclose(m_stream);
}

bool Z6File_stdio::seek(int32_t position)
{
    // A writer's m_size stays 0, so the upper bound applies to readers alone.
    if (!m_stream || position < 0 || (!m_writing && position > m_size))
        return false;
    if (fseeko(m_stream, position, SEEK_SET) != 0)
        return false;
    m_position = position;
    return true;
}

int32_t Z6File_stdio::read(void* buffer, int32_t count)
{
    if (!m_stream || m_writing || !buffer || count <= 0)
        return 0;
    // Comparing with the remainder avoids an overflow that m_position + count could cause.
    if (count > m_size - m_position)
        count = m_size - m_position;
    if (count <= 0)
        return 0;
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(count), m_stream);
    m_position += static_cast<int32_t>(got);
    return static_cast<int32_t>(got);
}

bool Z6File_stdio::write(const void* buffer, int32_t count)
{
    if (!m_stream || !m_writing || count < 0 || (count > 0 && !buffer))
        return false;
    if (count > INT32_MAX - m_position)
        return false;
    const size_t put = count ? std::fwrite(buffer, 1, static_cast<size_t>(count), m_stream) : 0;
    // A short write still advances the position by the bytes that were accepted.
    m_position += static_cast<int32_t>(put);
    return put == static_cast<size_t>(count);
}

} // namespace Vesk::Z6
