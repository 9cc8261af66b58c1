#pragma once
// Members of the insert-effect family that work on the stereo image or let one channel act
// on the other.
//
//   type 50  FX_PanTrem    "Pan / Tremolo"   gains following a clipped triangle, per side
//                                            with its own phase: tremolo or auto-pan
//   type 51  FX_Stereo     "Stereo Width"    mid/side with a delayed, three-band side
//   type 52  FX_StereoEnh  "Stereo Enhancer" allpass stages whose corners differ per side
//   type 110 FX_Mod_L_R    "Modulate L->R"   the left input rings, envelopes, ducks or
//                                            vocodes the right
//
// Each has a short tail (50 ms, half a second for FX_Mod_L_R) and clears the silent flag
// while it runs.

#include "organ/chain/fx/FX_Declared.h"

#include <vector>

namespace organ {

class FX_PanTrem : public DeclaredFX<FX_PanTrem> {
public:
    static constexpr int32_t kType = 50;
    enum Slot : int32_t { Depth = 0, RateAlias = 1, Rate = 2, Phase = 3, Shape = 4 };

    FX_PanTrem();
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float curve(float p) const;

    int32_t m_countdown = 1;
    float m_phase = 0.0f; // 0..2 per cycle
    float m_step = 0.0f;
    float m_offset = 0.0f;
    float m_shape = 0.0f;
    float m_depth = 0.5f;
    float m_gainLeft = 0.0f, m_stepLeft = 0.0f;
    float m_gainRight = 0.0f, m_stepRight = 0.0f;
};

class FX_Stereo : public DeclaredFX<FX_Stereo> {
public:
    static constexpr int32_t kType = 51;
    enum Slot : int32_t { Output = 0, Delay = 2, Width = 3, Low = 4, Mid = 5, High = 6, Mode = 7 };
    enum StereoMode : int32_t { Adjust = 0, Swap = 1, Comb = 2, Haas = 3 };

    FX_Stereo();
    ~FX_Stereo() override;
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    std::vector<float> m_line;
    int32_t m_length = 0;
    int32_t m_write = 0;
    int32_t m_delay = 0;
    float m_gain = 1.0f;
    float m_width = 2.0f;
    float m_low = 0.0f, m_mid = 0.0f, m_high = 0.0f;
    float m_kLow = 0.0f, m_kHigh = 1.0f;
    float m_stateLow = 0.0f, m_stateHigh = 0.0f;
    int32_t m_mode = 0;
};

class FX_StereoEnh : public DeclaredFX<FX_StereoEnh> {
public:
    static constexpr int32_t kType = 52;
    enum Slot : int32_t { Width = 0, Stage1 = 2, Stage2 = 3, Stage3 = 4, Stages = 5, PanTrim = 6 };

    FX_StereoEnh();
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    void coefficients();

    float m_c[2][3] = {};  // per channel, per stage
    float m_x1[2][3] = {}; // previous input
    float m_y1[2][3] = {}; // previous output
    int32_t m_stages = 2;
    float m_trim = 0.5f;
};

class FX_Mod_L_R : public DeclaredFX<FX_Mod_L_R> {
public:
    static constexpr int32_t kType = 110;
    static constexpr int32_t kLevels = 8;
    enum Slot : int32_t { Mix = 0, Mode = 2, Smooth = 3, Drive = 4, Thru = 5 };
    enum ModMode : int32_t { RingMod = 0, EnvMod = 1, EnvDuck = 2, Vocoder = 3 };

    FX_Mod_L_R();
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    void clearVocoder();
    float vocoderFrame(float modulator, float carrier);

    int32_t m_mode = 1;
    int32_t m_rememberedMode = -1;
    int32_t m_thru = 1;
    float m_dryGain = 0.75f;
    float m_drive = 10.0f;
    float m_kSmooth = 0.0f, m_kAttack = 0.0f, m_kRelease = 0.0f, m_kBand = 0.0f;
    float m_omega = 32000.0f / 44100.0f, m_tau = 0.805f * 32000.0f / 44100.0f; // the vocoder's band filters
    float m_envelope = 0.0f;
    int32_t m_counter = 0;
    float m_levels[kLevels][12] = {};
};

} // namespace organ
