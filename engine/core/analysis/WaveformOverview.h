#pragma once
// A coarse minimum/maximum envelope of a loaded sample, so that editors can draw its
// waveform at any zoom without scanning the whole sample. One analysis in the sample's
// chain (tag 'WfOv'); built on demand, the first time an editor asks, and not stored.

#include "engine/core/content/audio/Sample.h"

#include <cstdint>

namespace Vesk::Z6 {

class WaveformOverview : public Sample::Metadata {
public:
    static constexpr int32_t kTag = 0x57664F76; // 'WfOv'
    static constexpr int32_t kStepFrames = 40;

    struct MinMaxPair {
        int16_t minimum;
        int16_t maximum;
    };

    // Builds the envelope of sample at once (the sample is not owned); the caller puts the
    // new object at the head of the sample's chain.
    WaveformOverview(const Sample* sample, Sample::Metadata* next);
    ~WaveformOverview() override;

    // One pair per column, full scale spanning height / 2. start and width are fractions of
    // the sample (clamped into it). Does nothing without items or columns.
    void getColumns(float start, float width, int32_t height, int32_t columns, MinMaxPair* out) const;

    const Sample* sample() const { return m_sample; }
    const MinMaxPair* items() const { return m_items; }
    int32_t itemCount() const { return m_itemCount; }
    float displayGain() const { return m_displayGain; }

private:
    void build();

    const Sample* m_sample;
    MinMaxPair* m_items = nullptr;
    int32_t m_itemCount = 0;
    float m_displayGain = 1.0f;
    // What the sample holds, checked against its size once.
    int64_t m_samples = 0;
    bool m_floatData = false;
};

} // namespace Vesk::Z6
