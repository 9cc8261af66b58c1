#pragma once
// Waveform bending of the insert-effect family (types 100 Distortion, 101 Overdrive,
// 102 Bit Reduction, 104 Tube Drive, 105 Waveshaper). All but the Tube Drive pass the block
// untouched while Mix is exactly 0. The Waveshaper's Rate is its level follower's.

#include "organ/chain/fx/FX_Declared.h"

namespace organ {

class FX_Distort : public DeclaredFX<FX_Distort> {
public:
    static constexpr int32_t kType = 100;
    enum Slot : int32_t { Mix = 0, Drive = 2, Bias = 3, Out = 4, Tone = 5 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_mix = 0.5f, m_drive = 1.0f, m_bias = 1.0f, m_out = 0.0f, m_tone = 1.0f;
    bool m_highPass = false;
    float m_state[2] = {};
};

class FX_Overdrive : public DeclaredFX<FX_Overdrive> {
public:
    static constexpr int32_t kType = 101;
    enum Slot : int32_t { Mix = 0, Drive = 2, Bias = 3, Out = 4 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_mix = 0.5f, m_drive = 1.0f, m_bias = 0.0f, m_offset = 0.0f, m_out = 0.0f, m_dcCoefficient = 0.0f;
    float m_dc[2] = {};
};

class FX_Degrade : public DeclaredFX<FX_Degrade> {
public:
    static constexpr int32_t kType = 102;
    enum Slot : int32_t { Mix = 0, Rate = 2, Depth = 3, SlewRate = 4, Mode = 5 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_mix = 0.5f, m_scale = 1.0f, m_slew = 10.0f, m_add = 0.0f, m_subtract = 0.0f;
    int32_t m_holdLength = 1, m_hold = 1;
    uint32_t m_mask = 0xffffffffu;
    bool m_compand = false;
    float m_y[2] = {}, m_h[2] = {};
};

class FX_TubeDrive : public DeclaredFX<FX_TubeDrive> {
public:
    static constexpr int32_t kType = 104;
    enum Slot : int32_t { Mix = 0, Drive = 2, Clip = 3, Bias = 4, HiCut = 5, LoCut = 6, Mode = 7 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float chain(int32_t channel, float x, float drive);
    float shape(float c) const; // the tube stage on its biased input
    // Where the low-cut states settle with no input, so silence passes as silence.
    float rest() const { return shape(m_bias); }
    // Moves the low-cut states by how far a bias or clip change moved their rest from before.
    void moveRest(float before);
    float m_mix = 1.0f, m_target = 8.0f, m_drive = 8.0f, m_bias = 0.0f, m_highCut = 0.0f, m_lowCut = 0.0f;
    bool m_soft = false, m_stereo = false;
    float m_low[2] = {}, m_high[2] = {};
};

class FX_Waveshaper : public DeclaredFX<FX_Waveshaper> {
public:
    static constexpr int32_t kType = 105;
    enum Slot : int32_t { Mix = 0, Drive = 2, Rate = 3, Out = 4 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_mix = 0.5f, m_drive = 0.5f, m_follow = 0.0f, m_out = 0.0f, m_env = 0.0f;
};

} // namespace organ
