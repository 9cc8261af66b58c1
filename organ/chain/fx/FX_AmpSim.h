#pragma once
// Amplifier simulator of the insert-effect family (type 103): a pre-emphasis filter with a
// clipped drive term, a two-tap comb and a two-section cabinet filter with a treble tap,
// under eight models. A fractional feedback line tuned to the top key's period (from the
// control link) lets the output feed back at the played note.

#include "organ/chain/fx/FX_Declared.h"

#include <vector>

namespace organ {

class FX_AmpSim : public DeclaredFX<FX_AmpSim> {
public:
    static constexpr int32_t kType = 103;
    enum Slot : int32_t { Mix = 0, Model = 2, Drive = 3, Feedback = 4, Treble = 5, Stereo = 6 };
    static constexpr int32_t kModelCount = 8;

    FX_AmpSim();
    void init(float rate) override;
    void setControlLink(float* link) override { m_link = link; }
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    int32_t model() const { return m_model; }
    // Whole samples of the feedback delay in force, and whether the loop runs.
    int32_t feedbackDelay() const { return m_feedbackDelay; }
    bool loopRunning() const { return m_loopGain != 0.0f; }

private:
    struct Channel {
        float band = 0.0f, low = 0.0f;
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
        float previousComb = 0.0f;
    };
    // Pre-emphasis, comb and cabinet for one channel's input; the treble-tapped result.
    // The comb buffer takes the pre-emphasised sample at the current write position.
    float stage(Channel& ch, std::vector<float>& comb, float x, int32_t read1, int32_t read2, float cabinetStep);

    float m_mix = 0.5f;
    int32_t m_model = 0;
    float m_drive = 1.0f, m_feedbackGain = 0.0f, m_treble = 0.0f;
    bool m_stereo = false;
    // Model constants for the current rate.
    float m_kp = 0.0f, m_qp = 1.0f, m_a1 = 0.0f, m_a2 = 0.0f, m_kc = 0.0f, m_c1 = 0.0f, m_c2 = 0.0f;
    int32_t m_d1 = 0, m_d2 = 0;

    std::vector<float> m_combL, m_combR; // N1 + 2
    int32_t m_combLength = 0, m_combWrite = 0;
    std::vector<float> m_feedback; // N2 + 2
    int32_t m_feedbackLength = 0, m_feedbackWrite = 0, m_feedbackDelay = 1;
    float m_feedbackFraction = 0.0f;

    Channel m_channel[2];
    float m_smooth = 0.0f, m_smoothCoefficient = 0.0f, m_loopGain = 0.0f;
    float m_lastNote = -10.0f;
    float* m_link = nullptr;
};

} // namespace organ
