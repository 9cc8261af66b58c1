#pragma once
// The period tracker of the pitch modules: the mono input, freed of DC, averaged down by 4
// and low-passed, fills a 100 ms ring; an average-magnitude-difference search scores lags
// in a window that follows the detected pitch (coarse grid, fine scoring only around
// peaks, strides within long sums) and guards against octave errors by preferring a
// quarter, third or half of the best lag that scores nearly as well.
//
// Owned and run by one audio thread; setup allocates (prepare only).

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class PeriodFinder {
public:
    virtual ~PeriodFinder() = default;

    // With reallocate: takes the rate and sizes the candidates and the ring; else only
    // clears the ring. Both clear the filters and put the window back to the range.
    void setup(float rate, bool reallocate);
    // The expected lowest and highest fundamental (Hz): range and window jump to them.
    void setRange(float low, float high);
    // One input sample (the mono mix).
    void push(float x);
    // The lag in decimated samples (fractional), or -1 when no period stands out. offset
    // is how far back (in input samples) the compared stretches begin.
    float analyse(float offset, int32_t previousLag);
    // Similarity 0..1 of two adjacent stretches of lag entries.
    float score(int32_t lag, int32_t previousLag, int32_t offset) const;

    float rate = 44100.0f;
    float rangeMaxLag = 0.0f, rangeMinLag = 0.0f;
    float maxLag = 0.0f, minLag = 0.0f;
    int32_t previousLag = -1;

private:
    struct Candidate {
        float score = 0.0f;
        bool peak = false;
    };
    int32_t strideFor(int32_t lag) const;

    int32_t m_threshold12 = 0, m_threshold9 = 0, m_threshold6 = 0, m_threshold3 = 0, m_threshold2 = 0;
    std::vector<Candidate> m_candidates;
    std::vector<float> m_ring;
    int32_t m_ringIndex = 0;
    float m_block4[4] = {};
    int32_t m_block4Count = 0;
    float m_dc1 = 0.0f, m_dc2 = 0.0f, m_lp1 = 0.0f, m_lp2 = 0.0f;
    float m_dcCoefficient = 0.0f, m_lpCoefficient = 0.0f;
};

} // namespace Vesk::Z6
