#pragma once
// A REX loop as a loaded sample: decoded by the outside REX library into interleaved
// floats, one marker per slice (frame and beat) plus the end marker, looping as a whole.
// Rendered either with the slices laid end to end, or at the loop's own tempo (each slice
// at its beat position, cut to its room with a 0.7 ms fade). A failed decode keeps no data
// and carries the user's error text.
//
// Everything the library reports is checked before it is used: counts, rates, lengths and
// positions outside what a loop can hold count as a corrupt file.

#include "engine/core/content/audio/Sample.h"

#include <cstdint>

namespace Vesk::Z6 {

class SampleREX : public Sample {
public:
    static constexpr int32_t kMaximumSlices = 4096;
    static constexpr int64_t kMaximumFrames = int64_t{1} << 24; // over six minutes at 44.1 kHz

    // bytes: the file, allocated with new uint8_t[]; freed before the constructor returns.
    SampleREX(const char* path, uint8_t* bytes, int32_t size, IContentStore* manager, bool slicesEndToEnd);

    bool failed() const { return m_error != 0; }
    int32_t errorCode() const { return m_error; }
    const char* errorText() const { return m_errorText; }

private:
    void decode(const uint8_t* bytes, int32_t fileSize, bool slicesEndToEnd);
    void fail(int32_t code);

    int32_t m_error = 0;
    char m_errorText[64] = {};
};

} // namespace Vesk::Z6
