#pragma once
// A gain in decibels that glides to each new setting over about 20 ms. A control thread
// posts the new gain; the audio thread takes it up at the end of a block.

#include "engine/core/base/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

struct SmoothedGain {
    float gain = 1.0f;       // factor in use
    float target = 1.0f;     // being glided to
    float difference = 0.0f; // old gain minus target
    std::atomic<float> postedGain{1.0f};
    bool active = false; // inactive: outputs are plain copies of the inputs
    bool activeAfterMorph = false;
    std::atomic<bool> postedActive{false};
    bool morphing = false;
    // Odd while a post is being written; the audio thread takes a post only when the
    // serial is even and unchanged across its reads, so it never glides to half a post.
    std::atomic<int32_t> postedSerial{0};
    uint32_t appliedSerial = 0;
    float ramp = 0.0f;
    float rampCoefficient = 0.0f;
    float rampTarget = -0.2f;
    bool smooth = false;                 // off (only before processing): setDecibels installs the gain at once
    RelaxedAtomic<float> decibels{0.0f}; // the last setting, for displays

    // Clears the glide and serials and sets the ramp for the rate (at least 32000 Hz),
    // installs 0 dB at once and turns smoothing on, as the modules do at prepare.
    void reset(float sampleRate);
    // Clamps to -48..48 dB; a value strictly between -0.1 and 0.1 becomes 0 dB and makes
    // the gain inactive. Posts (smoothing on) or installs (smoothing off).
    void setDecibels(float dB);

    // Writes frames samples of each output from its input; an output may be its input.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames);
    // Plain per-frame reference of process, bit-identical to it.
    void processScalar(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames);
    // The same over five channels (L R Ls Rs C), each output from its own input.
    void processFiveChannels(const float* const* inputs, float* const* outputs, int32_t frames);

private:
    void takePost();
};

} // namespace Vesk::Z6
