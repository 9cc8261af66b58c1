#pragma once
// Finding the period of a monophonic signal: a Hann-windowed, energy-normalised
// autocorrelation searched over a lag range with parabolic refinement and a weighting
// against octave errors (AutocorrelationPeriodEstimator), and the pitch analysis of a whole
// sample built on it: one (period, clarity) pair per 256 frames (analysePitch).

#include "engine/core/content/audio/PitchAnalysis.h"

#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

class AutocorrelationPeriodEstimator {
public:
    // Allocates (never on the audio thread): windowLength samples correlated at each lag,
    // lags up to maxLag.
    void setup(int32_t windowLength, int32_t maxLag);

    // Reads samples[0 .. windowLength + maxLag - 2]; maxLag at most the set-up one. Answers
    // the period in samples (maxLag with clarity 0 when no peak qualifies) and writes the
    // clarity (0..1) when asked.
    float estimate(const float* samples, int32_t maxLag, float* clarity);

    int32_t windowLength() const { return m_windowLength; }
    int32_t maxLag() const { return m_maxLag; }

private:
    int32_t m_windowLength = 0;
    int32_t m_maxLag = 0;
    std::unique_ptr<float[]> m_windowed;
    std::unique_ptr<float[]> m_window;
    std::unique_ptr<float[]> m_correlation;
};

// Low-passes samples at 1 / factor of the Nyquist frequency and keeps every factor-th
// output; count goes in as the input length and comes out as the output length.
std::unique_ptr<float[]> decimateLowpassed(const float* samples, int32_t& count, int32_t factor);

// The pitch analysis of a mono signal of frames samples at rate, with next as the rest of
// the chain; the caller makes it the head of the sample's chain. Every period it holds is
// a finite value within the analysis's period range.
PitchAnalysis* analysePitch(const float* mono, int32_t frames, float rate, Sample::Metadata* next);

} // namespace Vesk::Z6
