#pragma once
// The beat analysis a loaded sample carries (tag 'B3ta'): the sample cut into slices at
// its attacks, each with a beat position where the sample knows one and drum-type flags
// (low, mid, high, long high), and a tempo. The loop players and the slice sequencer read
// it; only the tempo is stored with the sample (getBlock), and the sample reader gives a
// stored tempo back, so a new analysis starts from it.
//
// Made once, synchronously, by the first module that needs it, on that module's thread,
// from the sample's mono mix; owned by the sample's chain from then on and never changed.

#include "engine/core/content/audio/Sample.h"

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class BeatAnalysis : public Sample::Metadata {
public:
    static constexpr int32_t kTag = 0x42337461; // 'B3ta'

    enum SliceFlag : int32_t { Low = 1, Mid = 2, High = 4, LongHigh = 8 };

    struct BandFrame {
        float peak = 0.0f;     // largest |x + 1e-8| of the hop
        float bands[9] = {};   // lowest band first
        float envelope = 0.0f; // ln of the sum of bands 3..9
        float attack = 0.0f;   // rise of the envelope across the frame
    };

    struct Slice {
        float beat = -1.0f; // quarter notes from the start; -1 when unknown
        int32_t onset = 0;  // frame of the attack
        int32_t start = 0;  // frame where playback starts
        float bands[9] = {};
        float peak = 0.0f;
        int32_t flags = 0;
    };

    // Runs the analysis on mono (frames floats, the sample's mono mix; only read).
    BeatAnalysis(const float* mono, const Sample& sample, Sample::Metadata* next);
    ~BeatAnalysis() override = default;

    // 'B3ta', 4 bytes: the tempo.
    const void* getBlock(int32_t& tag, int32_t& size) override;

    float tempo() const { return m_tempo; }
    int32_t sliceCount() const { return m_sliceCount; }
    // Slices 0..sliceCount(); the last closes the last slice.
    const Slice& slice(int32_t i) const { return m_slices[static_cast<size_t>(i)]; }
    const std::vector<BandFrame>& bandFrames() const { return m_frames; }
    int32_t hop() const { return m_hop; }
    float tempoCandidate() const { return m_tempoCandidate; }

    // A slice end moved onto the most symmetric point of the signal near it, so a fade there
    // clicks least. mono may be null (then sample is mixed locally around the end); window
    // as the slice player passes it (2 x int(rate / 2000)). Answers the fade share, or 0
    // (end unchanged) when the slice is too short or nothing can be read.
    static float refineSliceEnd(const float* mono, const Sample* sample, float rate, int32_t start, int32_t& end,
                                int32_t window);

    // The steps of the analysis, in the order analyse runs them.
    void computeBandFrames(const float* mono, int32_t frames, float rate);
    void computeAttack();
    void detectOnsets(const float* mono, float rate);
    void makeSingleSlice();
    void computeSliceFlags();
    void guessTempoFromLength(float rate);

private:
    void analyse(const float* mono, const Sample& sample);
    void slicesFromMarkers(const Sample& sample, float rate);
    void closeSlices(float beat);

    std::vector<BandFrame> m_frames;
    int32_t m_hop = 128;
    float m_peak = 0.0f;
    float m_maxAttack = 0.0f;
    int32_t m_frameCount = 0;
    std::vector<Slice> m_slices;
    int32_t m_sliceCount = 0;
    float m_tempo = 0.0f;
    float m_tempoCandidate = 0.0f;
};

} // namespace Vesk::Z6
