#pragma once
// A sample assembled from a host program's region description: the sample rate and the
// region's name on the first line, then one line per piece naming a position, a start and
// an end frame and the audio file that holds it. Pieces are mixed into interleaved float
// data, stereo when both a left and a right piece appear.

#include "engine/core/content/audio/Sample.h"

#include <string>

namespace Vesk::Z6 {

class TrackhallRegion : public Sample {
public:
    // description: the text after the leading 0x01 byte, zero-terminated.
    TrackhallRegion(IContentStore* manager, const char* description);

    // The name from the first line (up to its first control character).
    const std::string& regionName() const { return m_regionName; }

private:
    std::string m_regionName;
};

// Mixes frames start..end of the file at path into destination, stepping by stride floats.
// A file without a readable 16- or 24-bit data chunk is taken as headerless big-endian
// data. A piece that cannot be opened adds nothing; one shorter than its end adds what it
// has.
void readRegionPiece(const char* path, int32_t start, int32_t end, float* destination, int32_t stride);

} // namespace Vesk::Z6
