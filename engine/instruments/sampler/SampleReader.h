#pragma once
// Reads one sample of a loaded zone at a fixed rate, interpolating linearly between frames,
// looping when the sample loops and falling silent (increment 0) when it has ended. Used
// by the sample player and the physical model. 16-bit, packed 24-bit and float frames of
// one or two channels; a loop that does not lie inside the sample plays as no loop.

#include <cstdint>

namespace Vesk::Z6 {

class Sample;

struct SampleReader {
    const Sample* sample = nullptr;
    int32_t position = -1;
    int32_t end = 0;        // the loop end when looping, else the frame count
    int32_t loopLength = 0; // 0: no loop
    float fraction = 1.0f;
    float increment = 0.0f;
    float previous[2] = {};
    float next[2] = {};

    // transposition in semitones; factor 1 / output rate. False (and silent) for a sample
    // without frames or of another format.
    bool start(const Sample* s, float transposition, float factor);
    // The next output frame (a mono sample gives the same value twice).
    void nextFrame(float& left, float& right)
    {
        fraction += increment;
        if (fraction >= 1.0f)
            step();
        left = previous[0] + (next[0] - previous[0]) * fraction;
        right = previous[1] + (next[1] - previous[1]) * fraction;
    }
    bool ended() const { return increment == 0.0f; }

private:
    void step();
    void read(int32_t frame, float* out) const;
    void stop();

    const uint8_t* m_data = nullptr;
    int32_t m_channels = 1;
    int32_t m_code = 16;
};

} // namespace Vesk::Z6
