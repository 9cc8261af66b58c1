#pragma once
// Level control of the insert-effect family, all linked stereo (one detector, one gain for
// both channels): types 90 Limiter, 91 Compressor, 92 Multiband Comp, 93 Punch,
// 94 Maximizer (look-ahead), 95 Gate.

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_Declared.h"

#include <vector>

namespace organ {

class FX_Limiter : public DeclaredFX<FX_Limiter> {
public:
    static constexpr int32_t kType = 90;
    enum Slot : int32_t { Output = 0, Drive = 2, Attack = 3, Release = 4 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_output = 1.0f, m_drive = 2.0f, m_attack = 0.0f, m_release = 0.0f, m_env = 0.0f;
};

class FX_Compressor : public DeclaredFX<FX_Compressor> {
public:
    static constexpr int32_t kType = 91;
    enum Slot : int32_t { Output = 0, Thresh = 2, Ratio = 3, Attack = 4, Release = 5 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    float envelope() const { return m_env; }

private:
    float m_output = 1.0f, m_threshold = 1.0f, m_ratio = 0.0f, m_attack = 0.0f;
    // The release multiplier creeps toward a factor within 1e-4 of 1 by steps far below a
    // float's resolution there: it is kept in double so that long releases still release.
    double m_releaseFactor = 1.0, m_multiplier = 0.0;
    float m_env = 0.0f;
};

// LoHi balances the low band against the high.
class FX_MultiBand : public DeclaredFX<FX_MultiBand> {
public:
    static constexpr int32_t kType = 92;
    enum Slot : int32_t { Output = 0, Drive = 2, LoHi = 3, Mid = 4, Attack = 5, Release = 6 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_compression = 0.0f, m_highGain = 0.0f, m_lowGain = 0.0f, m_midGain = 0.0f;
    float m_attack = 0.0f, m_release = 0.0f, m_k1 = 0.0f, m_k2 = 0.0f;
    float m_split1[2] = {}, m_split2[2] = {};
    float m_envHigh = 0.0f, m_envMid = 0.0f, m_envLow = 0.0f;
};

class FX_Punch : public DeclaredFX<FX_Punch> {
public:
    static constexpr int32_t kType = 93;
    enum Slot : int32_t { Output = 0, Drive = 2, Ratio = 3, Attack = 4, Release = 5 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    void rebuildCurve();
    int32_t m_changes = 0, m_applied = 0;
    float m_attack = 0.0f, m_release = 0.0f, m_decay = 0.0f;
    float m_env = 0.0f, m_gain = 1.0f;
    float m_threshold = 0.25f, m_a = 1.0f, m_bk = 0.0f, m_makeUp = 1.0f;
};

// Output is the ceiling.
class FX_Maximizer : public DeclaredFX<FX_Maximizer> {
public:
    static constexpr int32_t kType = 94;
    enum Slot : int32_t { Drive = 0, Sync = 1, Output = 2, LookAhead = 3, Release = 4 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    int32_t lookAhead() const { return m_delay; }

private:
    void lookAgain();
    std::vector<float> m_buffer; // frames of two floats
    int32_t m_frames = 0;
    int32_t m_write = 0;
    int32_t m_segment = 1, m_delay = 7, m_appliedDelay = 7;
    // A new look-ahead moves the read point of the line: the frames played fade from the old
    // point to the new one rather than jump there, a click at every step of a swept
    // Look-Ahead.
    fxblocks::ReadFade m_reading;
    int32_t m_counter = 0, m_ringIndex = 0;
    float m_peak = 0.0f, m_ring[8] = {};
    float m_ramp = 1.0f, m_slope = 0.0f, m_gain = 1.0f, m_releaseState = 0.0f;
    float m_drive = 1.0f, m_ceiling = 1.0f, m_release = 0.0f;
};

class FX_Gate : public DeclaredFX<FX_Gate> {
public:
    static constexpr int32_t kType = 95;
    enum Slot : int32_t { Output = 0, Thresh = 2, Range = 3, Attack = 4, Release = 5 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_open = 1.0f, m_floor = 0.0f, m_threshold = 0.1f, m_attack = 0.0f, m_release = 0.0f;
    float m_env = 0.0f, m_gain = 0.0f;
    int32_t m_hold = 0, m_holdLength = 0;
};

} // namespace organ
