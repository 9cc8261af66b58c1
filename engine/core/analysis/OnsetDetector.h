#pragma once
// Finds the attacks in a mono signal fed one sample at a time and estimates the length of
// a bar from them. A seven-stage band split feeds eight energy windows; a detection value
// compares each band's short window with the long one before it; peaks of that value are
// picked, held and reported as onsets with a strength. After the whole signal has been fed,
// estimateBar scores period hypotheses from three sources (whole-length halvings,
// kick-and-backbeat patterns, grid fits of the onsets) and folds the winner into 60 to 180
// beats per minute.
//
// Exists only while a beat analysis runs (on the thread that builds it); all its rings are
// sized for the sample rate by init.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class OnsetDetector {
public:
    static constexpr int32_t kStages = 7;
    static constexpr int32_t kBands = 8;
    static constexpr int32_t kMaximumOnsets = 128;
    static constexpr int32_t kMaximumHypotheses = 16;

    struct Onset {
        int32_t position = 0;
        double features[kBands] = {}; // the short sums S_0..S_7 at the peak (0 highest band)
        float strength = 0.0f;
    };

    struct BarEstimate {
        int32_t start = 0;
        float barRate = 0.0f;    // bars of four beats per second: 4 x rate / period
        float period = 0.0f;     // frames
        float confidence = 0.0f; // 0..1
        int32_t numerator = 4;
        int32_t denominator = 4;
    };

    struct Hypothesis {
        int32_t origin = 0;
        float period = 0.0f;
        float score = 0.0f;
        float weight = 0.0f;
    };

    // Sizes every ring and window for the rate (treated as 8000..768000 Hz), then resets.
    void init(float rate);
    void reset();

    // Feeds one sample at position; answers true when an onset is reported, with position
    // overwritten by its frame and strength in 0..0.9999. final: the last call, after the
    // last frame (feed 0 at the frame count).
    bool process(float sample, int32_t& position, float& strength, bool final);

    int32_t onsetCount() const { return static_cast<int32_t>(m_onsets.size()); }
    const Onset& onset(int32_t i) const { return m_onsets[static_cast<size_t>(i)]; }
    // Index of the first onset at or after frame, the last index when none is.
    int32_t firstOnsetAtOrAfter(int32_t frame) const;
    // Index of the nearest onset (the later one on equal distance; the first before all,
    // the last after all). 0 for an empty list.
    int32_t nearestOnset(int32_t frame) const;
    // The frames fed before the final call.
    int32_t analysedLength() const { return m_frameCounter - 1; }

    BarEstimate estimateBar();

    // Steps of the estimate, open for tests.
    bool featuresAt(int32_t frame, double* out) const;
    float backbeatScore(int32_t origin, float period) const;
    bool isFourOnTheFloor(int32_t origin, float period) const;
    float gridFit(float spacing, int32_t origin, int32_t lastIndex) const;
    float repeatSimilarity(int32_t first, int32_t last, int32_t divisor) const;
    const std::vector<Hypothesis>& hypotheses() const { return m_hypotheses; }

private:
    enum class State { Idle, Candidate, Holding, HoldingWithCandidate };
    struct Peak {
        int32_t position = -1;
        double value = 0.0;
        double features[kBands] = {};
    };
    struct Stage {
        double c[8] = {};
        double x1 = 0, x2 = 0, y1 = 0, y1b = 0, y2 = 0;
        std::vector<double> ring;
        int32_t index = 0;
    };

    void clearRings();
    void initWindows();
    void splitBands(double u, double* energy);
    bool report(const Peak& peak, int32_t& position, float& strength);

    // Bar estimator.
    void generateHypotheses();
    void tryBarPeriod(int32_t origin, float period, float weight, int32_t lastIndex);
    void addHypothesis(const Hypothesis& h);
    void addBarMultiples(float score, float weight, float spacing, int32_t origin);
    void penaliseCloseOnsets();
    bool selectHypothesis(float& value, int32_t& origin, float& period) const;

    float m_rate = 44100.0f;
    Stage m_stages[kStages];
    // Energy windows.
    std::vector<double> m_short[kBands];
    int32_t m_shortLength[kBands] = {};
    int32_t m_shortIndex[kBands] = {};
    std::vector<double> m_long[kBands];
    int32_t m_longLength = 1;
    int32_t m_longIndex = 0;
    double m_shortSum[kBands] = {};
    double m_longSum[kBands] = {};
    double m_offset[kBands] = {};
    double m_weight[kBands] = {};
    // Peak picking.
    double m_detection = 0.0;
    int32_t m_frameCounter = 0;
    State m_state = State::Idle;
    Peak m_candidate;
    Peak m_held;
    int32_t m_confirmTime = 0, m_holdTime = 0, m_earliest = 0, m_fadeTime = 1;
    int32_t m_lastReported = 0;
    std::vector<Onset> m_onsets;
    // Estimator.
    std::vector<Hypothesis> m_hypotheses;
    int32_t m_matchWindow = 1;
    int32_t m_minimumPeriod = 1;
    int32_t m_maximumPeriod = 1;
    int32_t m_length = 0;
};

} // namespace Vesk::Z6
