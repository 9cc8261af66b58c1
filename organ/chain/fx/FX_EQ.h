#pragma once
// Static tone shaping of the insert-effect family (types 80 Shelf EQ, 81 Parametric EQ,
// 82 Hi/Lo Filter, 85 Enhancer).
//
// The Shelf EQ's Bass and Treble span -12..12 dB; the Hi/Lo Filter's Slope is shown only; the
// Parametric EQ has two peaking bands.

#include "organ/chain/fx/FX_Declared.h"

namespace organ {

class FX_ShelfEQ : public DeclaredFX<FX_ShelfEQ> {
public:
    static constexpr int32_t kType = 80;
    enum Slot : int32_t { Output = 0, Bass = 2, Treble = 3 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_gain = 1.0f, m_bassCoefficient = 0.0f, m_bassGain = 0.0f, m_trebleCoefficient = 0.0f, m_trebleGain = 0.0f;
    float m_bass[2] = {}, m_treble[2] = {};
};

class FX_HiLoFilter : public DeclaredFX<FX_HiLoFilter> {
public:
    static constexpr int32_t kType = 82;
    enum Slot : int32_t { Output = 0, LoCut = 2, HiCut = 3, Slope = 4 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_gain = 1.0f, m_lowCut = 0.0f, m_highCut = 0.0f;
    float m_lowState[2] = {}, m_highState[2] = {};
};

class FX_ParaEQ : public DeclaredFX<FX_ParaEQ> {
public:
    static constexpr int32_t kType = 81;
    enum Slot : int32_t { Output = 0, Gain1 = 2, Freq1 = 3, Width1 = 4, Gain2 = 5, Freq2 = 6, Width2 = 7 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    // 0 bypass, 1 one band, 2 two bands: the set-up in force.
    int32_t mode() const { return m_mode; }

private:
    struct Band {
        float frequency = 0.0f, damping = 0.0f, gain = 0.0f, smoothed = 0.0f;
    };
    void mapInit();
    void setUp();
    Band bandFor(float gainValue, float frequency, float widthValue) const;

    int32_t m_changes = 1, m_applied = 0;
    int32_t m_mode = 0;
    // The band gains glide every 32 frames, counted across blocks: the frames to the next
    // step, and the share of the way each step takes.
    int32_t m_glideCountdown = 0;
    float m_glideStep = 0.1f;
    float m_outputGain = 1.0f, m_f1 = 0.0f, m_f2 = 0.0f;
    Band m_band[2];
    // Per channel and band position: band, low and previous input.
    float m_bandState[2][2] = {}, m_lowState[2][2] = {}, m_previous[2][2] = {};
};

class FX_Enhancer : public DeclaredFX<FX_Enhancer> {
public:
    static constexpr int32_t kType = 85;
    enum Slot : int32_t { HiDepth = 0, HiTune = 2, LoDepth = 3, LoTune = 4 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_highDepth = 0.0f, m_a = 0.5f, m_coefficient = 0.0f, m_damping = 0.9f, m_lowDepth = 0.0f,
          m_lowCoefficient = 0.0f;
    float m_band[2] = {}, m_low[2] = {}, m_previous[2] = {};
    float m_lp1 = 0.0f, m_lp2 = 0.0f;
};

} // namespace organ
