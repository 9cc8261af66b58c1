/*
 * Carries the play region and loop between the editor's 104-byte block and the player. An incoming
 * block is accepted by its leading 1.0 mark, which also tells its byte order, and its four
 * fractions are cleaned before they are stored. An outgoing block is packed from the current
 * fields in the machine's own byte order, with the mark first.
 */
#include "engine/loops/stretch/StretchView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

double readDouble(const uint8_t* p, bool swap)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = p[swap ? 7 - i : i];
    double d;
    std::memcpy(&d, b, sizeof d);
    return d;
}

double fraction(double value, double before) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : before; }

} // namespace

StretchView::Read StretchView::read(const void* bytes, int32_t length)
{
    // The reads below reach up to offset 39, so a length that passes this test covers them.
    if (length <= 40)
        return Read::Ignored;
    if (!bytes)
        return Read::Refused;
    const auto* p = static_cast<const uint8_t*>(bytes);
    bool swap = false;
    if (readDouble(p, false) != 1.0) {
        swap = true;
        if (readDouble(p, true) != 1.0)
            return Read::Refused;
    }
    // A NaN or infinity keeps the old value, so the pair is ordered after both reads: start 0.7
    // with end 0.2 becomes 0.2 to 0.7.
    regionStart = fraction(readDouble(p + 8, swap), regionStart);
    regionEnd = fraction(readDouble(p + 16, swap), regionEnd);
    if (regionStart > regionEnd)
        std::swap(regionStart, regionEnd);
    loopLength = fraction(readDouble(p + 24, swap), loopLength);
    loopEnd = fraction(readDouble(p + 32, swap), loopEnd);
    ++changeCount;
    return Read::Taken;
}

std::array<uint8_t, StretchView::kBlockBytes> StretchView::block(const void* levelCurve, const void* panCurve) const
{
    std::array<uint8_t, kBlockBytes> out{};
    const double doubles[8] = {1.0, regionStart, regionEnd, loopLength, loopEnd, secondStart, secondEnd, playPosition};
    std::memcpy(out.data(), doubles, sizeof doubles);
    std::memcpy(out.data() + 64, &frames, 4);
    const uint64_t level = reinterpret_cast<uintptr_t>(levelCurve), pan = reinterpret_cast<uintptr_t>(panCurve);
    std::memcpy(out.data() + 72, &level, 8);
    std::memcpy(out.data() + 80, &pan, 8);
    std::memcpy(out.data() + 88, &changeCount, 4);
    return out;
}

} // namespace Vesk::Z6
