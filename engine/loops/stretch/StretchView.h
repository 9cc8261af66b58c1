#pragma once
// What the stretching player's editor sees and sets of the sample: the play region and the
// loop as fractions, the play position, the frame count and a change counter, exchanged as
// one 104-byte little-endian block (format mark 1.0 first; the editor reads the two curve
// objects' addresses from it too).

#include <array>
#include <cstdint>

namespace Vesk::Z6 {

struct StretchView {
    static constexpr int32_t kBlockBytes = 104;

    double regionStart = 0.0; // fractions of the sample
    double regionEnd = 1.0;
    double loopLength = 0.0;  // fraction of the region
    double loopEnd = 1.0;     // position within the region, 0..1
    double secondStart = 0.0; // kept for the editor only
    double secondEnd = 1.0;
    double playPosition = -1.0; // fraction of the sample; -1 when no voice plays
    int32_t frames = 0;
    int32_t changeCount = 0;

    enum class Read { Taken, Ignored, Refused };
    // An editor's block: region and loop from offsets 8..39. A block of 40 bytes or less is
    // ignored; one whose mark is 1.0 neither as it stands nor byte-reversed is refused. The
    // fractions are held to 0..1 with the region start at most its end, and a value that is
    // not a number keeps the one before, so no block can point a voice outside the sample.
    Read read(const void* bytes, int32_t length);

    std::array<uint8_t, kBlockBytes> block(const void* levelCurve, const void* panCurve) const;
};

} // namespace Vesk::Z6
