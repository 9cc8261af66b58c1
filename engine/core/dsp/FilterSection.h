#pragma once
// One smoothed second-order filter section. A control thread designs a new set; the audio
// thread notices it at the end of a block and from the next block glides the
// coefficients to it over about 20 ms, so filters change without clicks.
//
// Transfer function (b0 + b1 z^-1 + b2 z^-2) / (1 - d1 z^-1 - d2 z^-2): the feedback
// coefficients are stored with the sign with which they are added.

#include "engine/core/base/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

struct FilterCoefficients {
    float b0 = 1, b1 = 0, b2 = 0, d1 = 0, d2 = 0;
};

namespace FilterType {
enum : int32_t {
    OnePoleLowPass = 0,
    OnePoleHighPass = 1,
    LowPass = 2,
    HighPass = 3,
    Peak = 4,
    LowShelf = 5,
    HighShelf = 6,
    Flat = 7,
};
}

struct FilterSection {
    // Two 64-bit states per channel, for up to five channels (left s1, s2, right s1, s2, ...).
    double state[10] = {};
    FilterCoefficients current;    // in use
    FilterCoefficients target;     // being glided to
    FilterCoefficients difference; // old set minus target, per coefficient
    bool enabled = false;
    bool enabledAfterMorph = false;
    bool morphing = false;
    // Posted by design (any thread), taken up by process at the end of a block. The serial
    // is odd while a post is being written; process takes a post only when the serial is
    // even and unchanged across its reads, so it never glides to half of one set.
    std::atomic<float> posted[5] = {};
    std::atomic<bool> postedEnabled{false};
    std::atomic<uint32_t> postedSerial{0};
    uint32_t appliedSerial = 0;
    float ramp = 0;
    float rampCoefficient = 0;
    float rampTarget = -0.2f;
    bool smooth = false;      // off (only before processing): design installs the set at once
    float sampleRate = 44100; // init's
    // Design inputs, as design stored them, for displays on any thread.
    RelaxedAtomic<float> frequency{0.5f}; // fraction of the Nyquist frequency
    RelaxedAtomic<float> q{1.0f};         // damping, 1/Q
    RelaxedAtomic<float> gainDb{0.0f};
    RelaxedAtomic<int32_t> type{FilterType::Flat};

    // Stores the rate (at least 32000), clears everything, installs the flat set at once,
    // then turns smoothing on.
    void init(float rate);
    // Clamps and stores the design, computes the set and posts it (smoothing on) or
    // installs it (smoothing off). Types 4 to 6 with 0 dB, and a cleared enable, give a
    // unity set that keeps the feedback coefficients, so a glide to it stays continuous.
    void design(float normalisedFrequency, float damping, float gain, int32_t filterType, bool enable);
    // |H| of the stored design at normalised frequencies[0..last] into results[0..last].
    bool magnitudeResponse(const float* frequencies, float* results, int32_t last) const;

    // Filters both channels in place (stereo kernel; SSE2 on x86-64).
    void process(float* left, float* right, int32_t frames);
    // The plain per-frame reference of process, bit-identical to it.
    void processScalar(float* left, float* right, int32_t frames);
    // The same over five channels in place (L R Ls Rs C), each through its own state pair.
    void processFiveChannels(float* const* channels, int32_t frames);

    // The set design would compute for these inputs (clamped as design clamps them);
    // answers whether it is enabled.
    static bool computeCoefficients(float normalisedFrequency, float damping, float gain, int32_t filterType,
                                    bool enable, FilterCoefficients& out);

private:
    void install(const FilterCoefficients& c, bool on);
    void takePost();
    void flushStates();
};

} // namespace Vesk::Z6
