#pragma once
// Constants that act once per sample (a tracking filter's step, a decay factor, a phase step
// added every sample) were set by ear at 44.1 and 48 kHz, and at another rate they mean
// something else: a decay twice as fast at 96 kHz, a high-pass an octave higher. Scaled by
// the ratio below they mean at any rate what they mean at the nearer of those two, which
// themselves play exactly as before.

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

// The nearer of 44.1 and 48 kHz to rate (44.1 kHz for a rate that is none).
inline float voicedRate(float rate) { return rate > 0.0f ? std::clamp(rate, 44100.0f, 48000.0f) : 44100.0f; }

// The voiced rate over the stream's: 1 at 44.1 and 48 kHz, 0.5 at 96 kHz.
inline float voicedRateRatio(float rate) { return rate > 0.0f ? voicedRate(rate) / rate : 1.0f; }

// A factor applied once per sample, for the stream's rate.
inline float perSampleFactor(float voicedFactor, float rate)
{
    const float ratio = voicedRateRatio(rate);
    return ratio == 1.0f ? voicedFactor : std::pow(voicedFactor, ratio);
}

// The step of a glide, s += (target - s) step, taken once per sample: what it leaves of the
// distance is a factor like those above, and 44.1 and 48 kHz keep the very step.
inline float perSampleStep(float voicedStep, float rate)
{
    const float ratio = voicedRateRatio(rate);
    return ratio == 1.0f ? voicedStep : 1.0f - std::pow(1.0f - voicedStep, ratio);
}

} // namespace Vesk::Z6
