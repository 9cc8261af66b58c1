#pragma once
// Moving resonant filters of the insert-effect family (types 70 Vintage Filter, 71 Wah Pedal,
// 72 TalkBox).
//
// Vintage Filter: a four-stage ladder with saturating feedback; the cutoff follows an LFO
// (sine or random steps) and an envelope (input follower, or attack-release gated by the
// keyboard through the control link). Mode picks LP24..HP12; LFO Depth below the middle gives
// random steps; Stereo runs a ladder per side.
// Wah Pedal: a state-variable band filter swept by the input level, a pedal value or an LFO.
// TalkBox: two formant filters gliding over a ring of vowels.

#include "organ/chain/fx/FX_Declared.h"
#include "organ/chain/fx/FX_SharedSlots.h"

namespace organ {

class FX_Filter : public DeclaredFX<FX_Filter> {
public:
    static constexpr int32_t kType = 70;
    enum Slot : int32_t {
        Mix = 0,
        Cutoff = 2,
        Reso = 3,
        Mode = 4,
        LfoRate = 5,
        LfoDepth = 6,
        EnvDepth = 7,
        EnvMode = 8,
        Attack = 9,
        Release = 10,
        Stereo = 11
    };
    FX_Filter();
    void init(float rate) override;
    void setControlLink(float* link) override { m_link = link; }
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    float envelope() const { return m_env; }

private:
    struct Ladder {
        float s[4] = {};
        float previousInput = 0.0f;
        float bandPass = 0.0f, highPass = 0.0f;
        void clear() { *this = Ladder(); }
    };
    void controlStep();
    // One pass of the ladder on input x (already scaled); the selected output.
    float ladderPass(Ladder& ladder, float x) const;
    // Random step values of the S&H shape: 0..32767, as the C run time's generator gives.
    int32_t nextRandom();

    Ladder m_ladder[2];
    float m_h = 0.0f, m_feedbackAmount = 0.0f, m_resonance = 0.0f, m_blockResonance = 0.0f;
    float m_cutoff = 0.0f, m_smoothCutoff = 0.0f, m_logRate = 0.0f;
    float m_mix = 0.5f;
    int32_t m_output = 0;
    float m_lfoPhase = 0.0f, m_lfoStep = 0.0f, m_randomValue = 0.0f;
    bool m_sampleAndHold = false;
    float m_lfoDepth = 0.0f, m_envDepth = 0.0f;
    int32_t m_envMode = 0;
    float m_attack = 0.0f, m_release = 0.0f;
    bool m_stereo = false;
    float m_cap = 0.5f;
    float m_energy = 0.0f, m_env = 0.0f;
    int32_t m_gate = 1;
    int32_t m_countdown = 1;
    uint32_t m_randomState = 1;
    float* m_link = nullptr;
};

class FX_Wah : public DeclaredFX<FX_Wah>,
               public fxslots::SyncedModulation {
public:
    static constexpr int32_t kType = 71;
    enum WahSlot : int32_t { Pedal = 4, Mode = 5, Reso = 6, Tracking = 7 };
    void init(float rate) override;
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    float filterCoefficient() const { return m_fc; }

private:
    // The band coefficient the sweep aims at for a follower level.
    float bandFor(float envelope) const;
    float m_mix = 0.5f, m_depth = 0.0f, m_pedal = 0.0f, m_damping = 0.215f, m_tracking = 0.0f;
    bool m_sync = false;
    float m_freeStep = 0.0f, m_syncedRate = 0.0f, m_syncOffset = 0.0f, m_followerRelease = 0.0f;
    int32_t m_mode = 0;
    float m_inputCoefficient = 0.0f, m_lowest = 0.0f, m_span = 0.0f, m_glide = 0.0f;
    float m_fc = 0.1f, m_env = 0.0f, m_energy = 0.0f, m_phase = 0.0f, m_beatStep = 32.0f / 22050.0f;
    int32_t m_countdown = 1;
    float m_inputLow[2] = {}, m_low[2] = {}, m_band[2] = {};
};

class FX_TalkBox : public DeclaredFX<FX_TalkBox>,
                   public fxslots::SyncedModulation {
public:
    static constexpr int32_t kType = 72;
    enum TalkSlot : int32_t { Vowel = 4, EnvMod = 5, EnvAtt = 6, EnvRel = 7 };
    void init(float rate) override;
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    // The two formant frequencies in Hz after the last control step.
    float formant1() const { return m_f1 / samplePeriod; }
    float formant2() const { return m_f2 / samplePeriod; }

private:
    float m_mix = 0.5f;
    bool m_sync = false;
    float m_freeStep = 0.0f, m_syncedRate = 0.0f;
    float m_lfoDepth = 0.0f, m_vowel = 8.0f, m_envDepth = 0.0f, m_attack = 0.0f, m_release = 0.0f;
    float m_sum = 0.0f, m_env = 0.0f, m_phase = 0.0f, m_beatStep = 32.0f / 22050.0f;
    float m_f1 = 0.0f, m_f2 = 0.0f;
    int32_t m_countdown = 1;
    float m_low1[2] = {}, m_band1[2] = {}, m_low2[2] = {}, m_band2[2] = {};
};

} // namespace organ
