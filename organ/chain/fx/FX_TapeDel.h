#pragma once
// Delay members whose line is read by moving heads rather than fixed taps.
//
//   type 13 FX_TapeDel  "Tape Delay"   four playback heads on a 3 s loop, tape age (Vintage)
//                                      colouring and compressing the loop, random wow
//   type 15 FX_GrainDel "Grain Delay"  the delayed signal replayed in two crossfaded grains
//                                      with their own speed, start delay and pan
//
// Time is the slot named "Delay". FX_TapeDel's heads sit at 12.5 % to 100 % of the delay.
// FX_GrainDel's Grain spans 2..200 ms, key-tracked at 0; the grain slots are read when a
// grain starts.

#include "organ/chain/fx/FX_Declared.h"
#include "organ/chain/fx/FX_Blocks.h"

#include <vector>

namespace organ {

class FX_TapeDel : public DeclaredFX<FX_TapeDel> {
public:
    static constexpr int32_t kType = 13;
    static constexpr int32_t kWowLength = 256;
    enum Slot : int32_t {
        Mix = 0,
        Sync = 1,
        Time = 2,
        Feedback = 3,
        Vintage = 4,
        Head1 = 5,
        Head2 = 6,
        Head3 = 7,
        Head4 = 8,
        Pan34 = 9,
        Vol34 = 10
    };

    void init(float rate) override;
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    int32_t lineLength() const { return m_length; }
    int32_t headDelay(int32_t head) const { return m_heads[head & 3]; }
    float baseDelay() const { return m_base; }

private:
    void setBase();
    // The delay the heads share: the base halved until it fits the loop.
    float headSpan() const;
    // Where head h sits, in percent of that delay.
    float headPercent(int32_t head) const;
    void recomputeHeads();

    std::vector<float> m_line;
    int32_t m_length = 0;
    int32_t m_write = 0;
    bool m_sync = false;
    float m_base = 4410.0f;
    float m_samplesPerBeat = 22050.0f;
    float m_beatsPerCycle = 1.0f;
    int32_t m_heads[4] = {};
    // Where the heads read while a new delay takes over: a fade, not a jump that clicks.
    fxblocks::ReadFade m_headReads[4];
    float m_feedback = 0.0f;
    float m_age = 0.0f;
    float m_pan = 0.5f;
    float m_volume = 0.0f;
    float m_stateA = 0.0f, m_stateB = 0.0f;
    float m_kA = 0.0f, m_kB = 1.0f, m_kLevel = 0.0f;
    // With no age the low cut's follower stands still; one the age left away from zero sinks
    // back at this step, so it does not feed the loop an offset for ever.
    float m_lowCutRelease = 0.0f;
    // Wow: a 256-frame ring with a guard entry, read by a gliding position.
    std::vector<float> m_wow;
    int32_t m_wowWrite = 0;
    int32_t m_wowIndex = 0;
    float m_wowFraction = 0.0f;
    float m_wowStep = 0.0f;
    float m_wowAmount = 0.0f;
    float m_wowMax = 44100.0f * 0.0013f;
    float m_level = 1.0f;
    fxblocks::Random15 m_random;
};

class FX_GrainDel : public DeclaredFX<FX_GrainDel> {
public:
    static constexpr int32_t kType = 15;
    enum Slot : int32_t {
        Mix = 0,
        Sync = 1,
        Time = 2,
        Feedback = 3,
        Grain = 4,
        Pitch = 5,
        PitMod1 = 6,
        PitMod2 = 7,
        PM2Rate = 8,
        DelMod = 9,
        PanMod = 10
    };

    FX_GrainDel() { applyAll(); }

    void init(float rate) override;
    void setControlLink(float* link) override { m_link = link; }
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    int32_t lineLength() const { return m_length; }
    float grainDelaySeconds() const { return m_delay; }

private:
    struct GrainHead {
        float position = 100.0f;
        float step = 0.0f;
        float pan = 0.0f;
    };
    void setDelay();
    void startGrain();
    float read(float position) const;

    std::vector<float> m_line; // L + 4 entries; entry L mirrors entry 0
    int32_t m_length = 0;
    int32_t m_write = 0;
    float m_delay = 0.25f; // T, seconds
    float m_secondsPerBeat = 0.5f;
    float m_feedback = 0.0f;
    float* m_link = nullptr;
    float m_envelope = 0.0f;
    float m_envelopeCoefficient = 0.0f;
    float m_lfoPhase = 0.0f;
    float m_lfoStep = 0.0f;
    float m_fade = -1.0f;
    float m_fadeStep = -1.0f;
    bool m_alternate = false;
    GrainHead m_a, m_b;
    float m_highLeft = 0.0f, m_highRight = 0.0f;
    float m_highCoefficient = 20.0f / 44100.0f;
    fxblocks::Random15 m_random;
};

} // namespace organ
