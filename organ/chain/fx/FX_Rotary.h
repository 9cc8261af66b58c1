#pragma once
// Rotary speaker members of the insert-effect family: a horn and a drum rotor with speed
// targets reached by fixed steps (acceleration), parked when stopped, turning on while the
// input is silent. Each publishes its horn position into the engine's rotor live value.
//
//   type 55 FX_Rotary   "Rotary"            a short swept delay and allpass chains for the
//                                           horn, a gain swing for the drum
//   type 56 FX_Rotary2  "Rotary Speaker 2"  a drive stage, a directivity table and a Doppler
//                                           line per microphone, a resonant horn filter
//
// Rate picks Stop / Slow / Fast on FX_Rotary, Slow / Stop / Fast on FX_Rotary2. Writing
// Restart makes both rotors jump to their target speeds for the next two blocks.

#include "organ/chain/fx/FX_Declared.h"

#include <vector>

namespace organ {

class FX_Rotary : public DeclaredFX<FX_Rotary> {
public:
    static constexpr int32_t kType = 55;
    enum Slot : int32_t {
        Mix = 0,
        Restart = 1,
        Rate = 2,
        Dirt = 3,
        LoHi = 4,
        Width = 5,
        HiSpd = 6,
        LoSpd = 7,
        HiAcc = 8,
        LoAcc = 9,
        Tone = 10
    };

    FX_Rotary();
    ~FX_Rotary() override;

    void init(float rate) override;
    void setControlLink(float* link) override { m_link = link; }
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    float hornPhase() const { return m_hornPhase; }
    float hornSpeed() const { return m_hornSpeed; }

private:
    void targets();
    void control();

    float* m_link = nullptr;
    std::vector<float> m_line; // len + 2, a guard after the end
    int32_t m_length = 0;
    int32_t m_write = 0;
    int32_t m_read = 0;
    float m_readFraction = 0.0f;
    float m_hornPhase = 0.0f; // -1..1 per turn
    float m_drumPhase = 0.0f; // -2..2 per turn
    float m_hornSpeed = 0.0f, m_hornTarget = 0.0f, m_hornStep = 0.0f;
    float m_drumSpeed = 0.0f, m_drumTarget = 0.0f, m_drumStep = 0.0f;
    float m_hornFactor = 1.0f, m_drumFactor = 1.0f;
    float m_coefLeft = 0.0f, m_coefRight = 0.0f, m_incLeft = 0.0f, m_incRight = 0.0f;
    float m_gainLeft = 1.0f, m_gainRight = 1.0f;
    float m_p = 0.0f, m_q = 0.0f, m_t1 = 0.0f, m_t2 = 0.0f;
    float m_apLeft[5] = {}, m_apRight[5] = {};
    float m_crossover = 0.0f, m_tone = 0.0f;
    float m_delayDepth = 0.0f, m_coefScale = 0.0f, m_coefOffset = 0.0f;
    int32_t m_tick = 0;
    int32_t m_startup = 2;
    int32_t m_mode = 1;
};

class FX_Rotary2 : public DeclaredFX<FX_Rotary2> {
public:
    static constexpr int32_t kType = 56;
    enum Slot : int32_t {
        Mix = 0,
        Restart = 1,
        Rate = 2,
        Drive = 3,
        LoHiMix = 4,
        Width = 5,
        FreqMod = 6,
        FastSpd = 7,
        SlowSpd = 8,
        Crossover = 9,
        HornReso = 10,
        Boost = 11
    };

    FX_Rotary2();
    ~FX_Rotary2() override;

    void init(float rate) override;
    void setControlLink(float* link) override { m_link = link; }
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    float hornPhase() const { return m_hornPhase; }
    float drumPhase() const { return m_drumPhase; }

private:
    struct Mic {
        int32_t index = 0;
        float fraction = 0.0f;
        float increment = -1.0f;
        float gain = 0.0f;
        float gainStep = 0.0f;
    };
    void targets();
    void control(float hornGain, float drumGain);
    float readMic(Mic& mic);

    float* m_link = nullptr;
    std::vector<float> m_line;
    int32_t m_length = 0;
    int32_t m_write = 0;
    Mic m_left, m_right;
    float m_hornPhase = 0.0f; // 0..16 per turn
    float m_drumPhase = 0.0f; // 0..1 per turn
    float m_hornSpeed = 0.0f, m_hornTarget = 0.0f;
    float m_drumSpeed = 0.0f, m_drumTarget = 0.0f;
    float m_hornStep = 0.0f, m_drumStep = 0.0f;
    float m_drumA = 0.05f, m_drumB = 0.05f;
    float m_depth = 0.0f, m_smoothedDepth = 0.0f;
    float m_dry = 1.0f, m_dryStep = 0.0f;
    float m_a = 0.0f, m_b = 0.0f, m_c = 0.0f, m_d = 0.0f, m_e = 0.0f, m_f = 0.0f, m_hs = 0.0f, m_g = 0.0f;
    float m_drive = 0.5f, m_shaper = 0.0f;
    float m_hornShare = 0.05f, m_width = 0.5f;
    float m_crossover = 0.0f, m_damping = 0.6f, m_boost = 0.0f;
    float m_baseDelay = 1.0f, m_postDrive = 0.0f, m_lowPass = 0.0f;
    int32_t m_tick = 0;
    int32_t m_startup = 2;
    int32_t m_mode = 2;
};

} // namespace organ
