#pragma once
// Reverb members of the insert-effect family: a diffuser of allpass sections feeding a
// small network of delay lines that feed each other.
//
//   type 0 FX_Reverb       "Reverb"          four diffusers, four cross-fed lines
//   type 9 FX_NuVerb       "NuVerb"          pre-delay, diffusers, four lines with nested
//                                            allpasses, sizes and early length as slots
//   type 1 FX_HallRev      "Hall Reverb"     pre-delay, four diffusers, six damped combs
//   type 2 FX_PlateRev     "Plate Reverb"    pre-delay, six diffusers, four cross-fed lines
//   type 4 FX_ReverseVerb  "Reverse Reverb"  a diffused swell ahead of the delayed dry signal
//
// All but the reverse reverb keep running while their output is audible, even on blocks
// flagged silent, and clear the flag when it is. The EQ slots condition what enters the
// reverb (a low-pass for High EQ, a low-cut for Low EQ).

#include "organ/chain/fx/FX_Declared.h"
#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SharedSlots.h"

#include <vector>

namespace organ {

// FX_Reverb and FX_NuVerb share their buffers, sizes and conditioning.
class FX_Reverb : public DeclaredFX<FX_Reverb>,
                  public fxslots::TimeAndEq {
public:
    static constexpr int32_t kType = 0;

    FX_Reverb() { applyAll(); }

    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    // Frames of the diffuser sections and the lines at the current rate.
    int32_t diffuserDelay(int32_t section) const;
    int32_t lineDelay(int32_t line) const;

protected:
    // The diffuser's and the lines' bases for the rate.
    void takeBases();
    // Time's law, the same in the reverb and NuVerb.
    void takeLineFeedback(float v);
    void allocate();

    std::vector<float> m_diffusion; // int(0.5 sr)
    std::vector<float> m_lines[4];  // int(0.2 sr) each
    int32_t m_diffusionLength = 0;
    int32_t m_lineLength = 0;
    int32_t m_diffusionWrite = 0;
    int32_t m_lineWrite = 0;
    float m_a = 0.0f; // diffuser base, frames
    float m_b = 0.0f; // line base, frames
    float m_feedback = 0.0f;
    float m_kLo = 0.0f;
    float m_kHi = 1.0f;
    fxblocks::InputConditioning m_input;
    float m_o[4] = {}; // persisting line outputs (O, U, W, Y)
};

class FX_NuVerb : public DeclaredFX<FX_NuVerb, FX_Reverb> {
public:
    static constexpr int32_t kType = 9;
    enum NuSlot : int32_t {
        PreDelay = 3,
        HFDamping = 4,
        NuLowEQ = 5,
        NuHighEQ = 6,
        ERLength = 7,
        Diffusion = 8,
        Size = 9
    };

    FX_NuVerb() { applyAll(); }
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    // The pre-delay, the diffuser's three sections, then per line its nested allpass's tap
    // and the rest of the line behind it, read together: Pre Delay, ER Length and Size fade
    // each read to its new delay inside a region sized for its longest.
    using Reads = fxblocks::DelaySet<12>;
    float m_kDamp = 1.0f;
    float m_s3 = 0.0f, m_s4 = 0.0f;
    fxblocks::AllpassRegions m_diffuser;
    int32_t m_split = 0; // where a line's second part starts: its first part's longest
    Reads m_delays;
    fxblocks::ReadFadeOf<Reads> m_reading;
};

class FX_HallRev : public DeclaredFX<FX_HallRev> {
public:
    static constexpr int32_t kType = 1;
    enum Slot : int32_t { Mix = 0, Time = 2, PreDel = 3, HFDamp = 4, LowEQ = 5, HiEQ = 6 };

    FX_HallRev() { applyAll(); }

    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    int32_t combDelay(int32_t comb) const;
    int32_t preDelay() const { return m_preDelay; }

protected:
    // The laws the plate shares with the hall.
    void takePreDelay(float v);
    void takeDamping(float v);
    void takeLowCut(float v);
    void takeHighCut(float v);

    std::vector<float> m_inputLine; // 4 N
    std::vector<float> m_diffusion; // N
    int32_t m_n = 0;
    int32_t m_inputWrite = 0;
    int32_t m_diffusionWrite = 0;
    int32_t m_lineWrite = 0;
    int32_t m_preDelay = 0;
    fxblocks::ReadFade m_preRead;
    float m_h = 0.0f; // 0.09 sr
    float m_kLo = 0.0f;
    float m_kHi = 1.0f;
    float m_kDamp = 1.0f;
    fxblocks::InputConditioning m_input;

private:
    std::vector<float> m_combs[6]; // N each
    float m_combGain = 0.0f;
    float m_combState[6] = {};
    bool m_ready = false;
};

class FX_PlateRev : public DeclaredFX<FX_PlateRev, FX_HallRev> {
public:
    static constexpr int32_t kType = 2;

    FX_PlateRev() { applyAll(); }

    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    std::vector<float> m_plateLines[4]; // N each
    float m_feedback = 0.0f;
    float m_o[4] = {};
};

class FX_ReverseVerb : public DeclaredFX<FX_ReverseVerb> {
public:
    static constexpr int32_t kType = 4;
    enum Slot : int32_t { Mix = 0, Sync = 1, Time = 2, Diffusion = 3, WetMix = 4, DryMix = 5 };

    FX_ReverseVerb() { applyAll(); }

    void init(float rate) override;
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    float window() const { return m_window; }
    float windowInUse() const { return m_windowInUse; }

private:
    void mapWindow();

    std::vector<float> m_history; // len frames of two floats
    std::vector<float> m_diffusion;
    int32_t m_length = 0;
    int32_t m_write = 0;
    float m_samplesPerBeat = 22050.0f;
    float m_window = 0.0f;
    float m_windowInUse = 0.0f;
    int32_t m_hold = 1;
    float m_diffusionGain = 0.275f;
    float m_dry = 0.75f;
    float m_wetTarget = 0.0f;
    float m_delayedDry = 0.0f;
    float m_wet = 0.0f;
    bool m_resting = false; // the lines were cleared since the tail ran out
};

} // namespace organ
