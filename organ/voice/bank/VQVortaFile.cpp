/*
 * Reads a disk file through a C stream whose size is measured once at opening; later seeks are
 * checked against that size.
 */
#include "organ/voice/bank/VQVortaFile.h"

#include <cstdint>
#include <limits>

VQVortaFile_stdio* VQVortaFile_stdio::open(const char* path)
{
    if (!path || !*path)
        return nullptr;
    std::FILE* stream = std::fopen(path, "rb");
    if (!stream)
        return nullptr;
    long size = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0)
        size = std::ftell(stream);
    // Also catches a failed measurement, which leaves the size at -1. The stream has no owner yet,
    // so it is closed here.
    if (size <= 0 || size > std::numeric_limits<int32_t>::max() || std::fseek(stream, 0, SEEK_SET) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    return new VQVortaFile_stdio(stream, static_cast<int32_t>(size));
}

VQVortaFile_stdio::~VQVortaFile_stdio() { std::fclose(m_stream); }

bool VQVortaFile_stdio::seek(int32_t offset)
{
    // The end itself is a valid position.
    if (offset < 0 || offset > m_size)
        return false;
    return std::fseek(m_stream, offset, SEEK_SET) == 0;
}

int32_t VQVortaFile_stdio::read(void* buffer, int32_t length)
{
    if (!buffer || length <= 0)
        return 0;
    // A short count can mean the end or a read error.
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(length), m_stream));
}
