#pragma once
// Echo members of the insert-effect family: one circular line read at a left and a right
// tap, the longer tap fed back through a damping low-pass.
//
//   type 10 FX_Delay        "Delay"          mono-summed line, ramped mix
//   type 12 FX_LongDel      "Long Delay"     FX_Delay with a 4.01 s line
//   type 16 FX_DiffuserDel  "Diffuser Delay" FX_Delay with an allpass diffuser in the line
//   type 11 FX_StereoDel    "Stereo Delay"   a stereo line, straight or crossed feedback
//   type 14 FX_DuckDelay    "Ducking Delay"  echoes ducked or gated by the input level
//
// Time is the slot named "Delay": free 1 ms .. the line, or a tempo division when synced.
// Balance shortens one tap; Diffusion acts in the diffuser only. FX_StereoDel's Feedback runs
// from crossed (0) to straight (1).
//
// The line lasts sampleRate x the maximum delay; a block flagged silent keeps the echoes
// running for the line's length plus the tail, and any audible output frame clears the flag.

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_Declared.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace organ {

// The two tap delays of the family from Sync, Delay and Balance. The free delay is a
// fraction f of the line; a synced one a tempo division, halved until it fits.
struct DelayTaps {
    int32_t left = 0;
    int32_t right = 0;
    float fraction = 0.0f; // the last free fraction f (0.001..1)
    void map(float sync, float time, float balance, float samplesPerBeat, int32_t length);
};

// The taps a line is read at while new tap delays take over: moving a tap at once would jump
// the echo to another point of the line, a click at every step of a swept delay. Both taps
// move together, in one fade.
struct TapPair {
    int32_t left = 0, right = 0;
    bool operator!=(const TapPair& o) const { return left != o.left || right != o.right; }
};
using TapFade = fxblocks::ReadFadeOf<TapPair>;
inline TapPair tapsOf(const DelayTaps& taps) { return {taps.left, taps.right}; }

class FX_Delay : public DeclaredFX<FX_Delay> {
public:
    static constexpr int32_t kType = 10;
    enum Slot : int32_t { Mix = 0, Sync = 1, Time = 2, Feedback = 3, Balance = 4, HFDamp = 5, Diffusion = 6 };

    FX_Delay() { applyAll(); }

    void init(float rate) override;
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    int32_t lineLength() const { return m_length; }
    int32_t leftDelay() const { return m_taps.left; }
    int32_t rightDelay() const { return m_taps.right; }

protected:
    void mapTaps() { m_taps.map(paramValue[Sync], paramValue[Time], paramValue[Balance], m_samplesPerBeat, m_length); }
    // The per-frame bodies of the plain and the diffused forms.
    void run(float* buffer, int32_t frames);
    void runDiffused(float* buffer, int32_t frames);
    // The diffuser's section delays and the taps' places for the block; answers whether the
    // block fades.
    bool takeDiffusedReads();

    // The diffuser's four sections' delays, then the left and the right taps' places in the
    // buffer, read together. The sections keep regions sized for their longest delays ahead
    // of the line, so a section's past stays where it reads whatever the shorter tap and
    // Diffusion make its delay, and a new delay, or tap, fades its read to the new place.
    using DiffusedReads = fxblocks::DelaySet<6>;

    std::vector<float> m_line; // the line; the diffuser's regions ahead of it where it has one
    int32_t m_length = 0;
    int32_t m_write = 0;
    DelayTaps m_taps;
    TapFade m_reading;
    float m_samplesPerBeat = 22050.0f; // 120 beats per minute at 44.1 kHz until the engine says
    float m_feedback = 0.0f;
    float m_damp = 1.0f;
    float m_state = 0.0f;
    float m_maxDelay = 1.51f;
    float m_wet = 0.0f;
    float m_dry = 1.0f;
    bool m_hasDiffusion = false; // slot 6 is named only where it acts
    fxblocks::AllpassRegions m_sections;
    DiffusedReads m_diffusedReads;
    fxblocks::ReadFadeOf<DiffusedReads> m_diffusedFade;
};

class FX_LongDel : public FX_Delay {
public:
    static constexpr int32_t kType = 12;
    void init(float rate) override;

protected:
    const char* label() const override { return "Long Delay"; }
};

class FX_DiffuserDel : public FX_Delay {
public:
    static constexpr int32_t kType = 16;
    FX_DiffuserDel() { m_hasDiffusion = true; }
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;

protected:
    const char* label() const override { return "Diffuser Delay"; }
};

class FX_StereoDel : public DeclaredFX<FX_StereoDel> {
public:
    static constexpr int32_t kType = 11;
    enum Slot : int32_t { Mix = 0, Sync = 1, Time = 2, Feedback = 3, Balance = 4, HFDamp = 5 };

    FX_StereoDel() { applyAll(); }

    void init(float rate) override;
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    int32_t lineLength() const { return m_length; }

private:
    void mapTaps() { m_taps.map(paramValue[Sync], paramValue[Time], paramValue[Balance], m_samplesPerBeat, m_length); }

    std::vector<float> m_line; // frames of left, right
    int32_t m_length = 0;
    int32_t m_write = 0;
    DelayTaps m_taps;
    TapFade m_reading;
    float m_samplesPerBeat = 22050.0f;
    float m_e = 0.0f; // signed feedback: straight above 0, crossed at or below
    float m_damp = 1.0f;
    float m_stateLeft = 0.0f;
    float m_stateRight = 0.0f;
};

class FX_DuckDelay : public DeclaredFX<FX_DuckDelay> {
public:
    static constexpr int32_t kType = 14;
    enum Slot : int32_t {
        Mix = 0,
        Sync = 1,
        Time = 2,
        Feedback = 3,
        Balance = 4,
        LoDamp = 5,
        HFDamp = 6,
        Depth = 7,
        Thresh = 8,
        Attack = 9,
        Release = 10
    };

    FX_DuckDelay() { applyAll(); }

    void init(float rate) override;
    void setControlLink(float* link) override { m_link = link; }
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    float envelope() const { return m_envelope; }

private:
    void mapTaps() { m_taps.map(paramValue[Sync], paramValue[Time], paramValue[Balance], m_samplesPerBeat, m_length); }

    std::vector<float> m_line;
    int32_t m_length = 0;
    int32_t m_write = 0;
    DelayTaps m_taps;
    TapFade m_reading;
    float m_samplesPerBeat = 22050.0f;
    float* m_link = nullptr;
    float m_feedback = 0.0f;
    float m_damp = 1.0f;
    float m_state = 0.0f;
    float m_envelope = 0.0f;
    float m_depthOffset = 1.0f;
    float m_depthTarget = 0.0f;
    float m_threshold = 0.03f;
    float m_attack = 0.0f;
    float m_release = 0.0f;
    float m_lowCut = 0.0f;
    float m_lowCutAmount = 0.0f;
    float m_lowState = 0.0f;
};

} // namespace organ
