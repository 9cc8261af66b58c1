#pragma once
// Period tracking for the pitch modules.
//
// DifferenceSearch: an average-magnitude-difference search over a decimated ring (written
// at decreasing indices): lags in a window are scored on a coarse grid, finely only around
// peaks, with strides within long sums; an octave guard prefers a quarter, third or half
// of the best lag that scores nearly as well; a parabola through the neighbours refines it.
//
// PeriodFinder: the pitch detector's tracker: the mono input, freed of DC, averaged down by
// 4 and low-passed, fills a 100 ms ring that one DifferenceSearch reads.
//
// Owned and run by one audio thread; setup allocates (prepare only).

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class DifferenceSearch {
public:
    struct Result {
        int32_t lag = -1;  // the chosen lag (decimated samples), -1 when none stands out
        float clarity = 0; // its score, or the guard's ratio when a fraction of it won
        float shift = 0;   // parabolic peak shift, -1..1
    };
    // A decimated ring of length entries whose newest entry is at newest; entry k back is
    // ring[(newest + k) mod length].
    struct Ring {
        const float* data = nullptr;
        int32_t length = 0;
        int32_t newest = 0;
    };

    // Sizes the candidates (20 + rate/55) and the stride thresholds for a rate.
    void setup(float rate);
    // Similarity 0..1 of two adjacent stretches of lag entries starting offset entries back;
    // a lag far from previousLag (inside the window; fractional) is weighed down by up to 1.5.
    float score(const Ring& ring, int32_t lag, float previousLag, int32_t offset, float minLag, float maxLag) const;
    // The search over the window minLag..maxLag; a coarse point counts as a peak above
    // peakThreshold.
    Result analyse(const Ring& ring, float minLag, float maxLag, int32_t offset, float previousLag,
                   float peakThreshold);

private:
    struct Candidate {
        float score = 0.0f;
        bool peak = false;
    };
    int32_t strideFor(int32_t lag) const;

    int32_t m_threshold12 = 0, m_threshold9 = 0, m_threshold6 = 0, m_threshold3 = 0, m_threshold2 = 0;
    std::vector<Candidate> m_candidates;
};

class PeriodFinder {
public:
    virtual ~PeriodFinder() = default;

    // With reallocate: takes the rate and sizes the search and the ring; else only clears
    // the ring. Both clear the filters and put the window back to the range.
    void setup(float rate, bool reallocate);
    // The expected lowest and highest fundamental (Hz): range and window jump to them.
    void setRange(float low, float high);
    // One input sample (the mono mix).
    void push(float x);
    // The lag in decimated samples (fractional), or -1 when no period stands out. offset
    // is how far back (in input samples) the compared stretches begin.
    float analyse(float offset, float previousLag);

    float rate = 44100.0f;
    float rangeMaxLag = 0.0f, rangeMinLag = 0.0f;
    float maxLag = 0.0f, minLag = 0.0f;
    float previousLag = -1.0f; // the last lag found, fraction included; -1 when none

private:
    DifferenceSearch m_search;
    std::vector<float> m_ring;
    int32_t m_ringIndex = 0;
    float m_block4[4] = {};
    int32_t m_block4Count = 0;
    float m_dc1 = 0.0f, m_dc2 = 0.0f, m_lp1 = 0.0f, m_lp2 = 0.0f;
    float m_dcCoefficient = 0.0f, m_lpCoefficient = 0.0f;
};

// Conditioning shared by the pitch modules: the one-pole coefficient g((g² - g) 17.7 + 2π)
// of a corner f at a rate (held below a quarter of the rate).
float pitchOnePole(float frequency, float rate);

} // namespace Vesk::Z6
