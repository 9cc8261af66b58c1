#pragma once
// Tuned resonators (insert effect type 7, "Tuned Resonators"): up to seven comb resonators
// over the mono sum, tuned to a root key with a free spacing or a minor or major scale
// pattern, spread across the stereo field. With key tracking they follow the highest held
// key; with no key held they ring out faster by the release amount.
//
// Key/Rel tracks the key above the middle; the distance from the middle sets the release.

#include "organ/chain/fx/FX_Declared.h"

#include <vector>

namespace organ {

class FX_Resonators : public DeclaredFX<FX_Resonators> {
public:
    static constexpr int32_t kType = 7;
    static constexpr int32_t kBands = 7;
    enum Slot : int32_t {
        Mix = 0,
        Bands = 2,
        Root = 3,
        Detune = 4,
        Spacing = 5,
        Decay = 6,
        LowEQ = 7,
        HFDamp = 8,
        Width = 9,
        KeyRel = 10
    };

    FX_Resonators() { applyAll(); }

    void init(float rate) override;
    void setControlLink(float* link) override { m_link = link; }
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    // Base period of band i in frames (before the key factor), and the key factor in use.
    float period(int32_t band) const { return m_period[band % kBands]; }
    float keyFactor() const { return m_key; }

private:
    void tune();

    float* m_link = nullptr;
    std::vector<float> m_lines[kBands];
    int32_t m_length = 0;
    int32_t m_write = 0;
    int32_t m_bandCount = 4;
    bool m_tracking = false;
    float m_period[kBands] = {};
    float m_key = 1.0f;
    float m_state[kBands] = {};
    float m_lowCut = 0.0f;
    float m_kDamp = 1.0f;
    float m_kLo = 0.0f;
    float m_inputGain = 0.0f;
    float m_logGain = 0.0f; // per frame
    float m_release = 0.0f;
    float m_width = 0.0f;
    float m_rho = 0.0f; // dB per second
};

} // namespace organ
