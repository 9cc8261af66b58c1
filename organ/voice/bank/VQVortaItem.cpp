/*
 * Checks a drawbar item's header and tables, and a zone list's end, against the byte size given,
 * so that later reads stay inside the block.
 */
#include "organ/voice/bank/VQVortaItem.h"

#include <cmath>

namespace VQVortaDrawbar {

bool valid(const uint8_t* item, int32_t size)
{
    if (!item || size < HeaderUnits * 2)
        return false;
    if (!std::isfinite(pitchOffset(item)))
        return false;
    const int64_t units = size / 2;
    for (int32_t p = 0; p < PitchClasses; ++p) {
        const int64_t start = tableStart(item, p);
        const int64_t length = tableLength(item, p);
        if (start < HeaderUnits || length < MinimumFrames * FrameUnits || length % FrameUnits != 0)
            return false;
        // Summed in 64 bits, so large header values cannot wrap past the check. A table at 56 of
        // length 128 needs 196 units, or 392 bytes.
        if (start + length + ReadReach > units)
            return false;
    }
    return true;
}

} // namespace VQVortaDrawbar

namespace VQVortaZone {

int32_t count(const uint8_t* list, int32_t size)
{
    if (!list || size < Size)
        return 0;
    const int32_t zones = size / Size;
    for (int32_t z = 0; z < zones; ++z)
        if (terminates(list + static_cast<size_t>(z) * Size))
            return z + 1;
    return 0;
}

} // namespace VQVortaZone
