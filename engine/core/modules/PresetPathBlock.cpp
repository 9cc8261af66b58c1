/*
 * Packs a preset path into a fixed 260-byte block and unpacks it again, the marker in the first
 * four bytes deciding whether a block is accepted.
 */
#include "engine/core/modules/PresetPathBlock.h"

#include "framework/FourCC.h"

#include <algorithm>
#include <cstring>

namespace Vesk::Z6::presetPath {

bool isBlockId(int32_t id) { return id == vesk::fourCC("chna") || id == vesk::fourCC("chnk"); }

bool read(const void* data, int32_t length, std::string& path)
{
    int32_t marker = 0;
    // Null data or another length leaves marker at 0, so the one test below rejects both.
    if (data && length == kBytes)
        std::memcpy(&marker, data, 4);
    if (marker != kMarker)
        return false;
    const char* text = static_cast<const char*>(data) + 4;
    // Without a terminator the path ends after 256 bytes.
    path.assign(text, strnlen(text, kBytes - 4));
    return true;
}

int32_t write(uint8_t (&block)[kBytes], const std::string& path)
{
    std::memset(block, 0, sizeof block);
    const int32_t marker = kMarker;
    std::memcpy(block, &marker, 4);
    // At most 255 bytes are copied, so a zero from the memset always ends the text.
    std::memcpy(block + 4, path.data(), std::min(path.size(), sizeof block - 5));
    return kBytes;
}

std::string fileName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace Vesk::Z6::presetPath
