#pragma once
// Short rooms, reflections and gated tails of the insert-effect family, each built from
// chains of allpass sections.
//
//   type 6 FX_EarlyRef   "Early Reflections"  five sections, two of them fed in parallel
//   type 8 FX_Overheads  "Overheads"          two four-section chains, mid/side mixed
//   type 3 FX_Tullverb   "Tullverb"           four six-section chains cross-fed with damping;
//                                             early taps and late outputs mixed by Shape
//   type 5 FX_NonLinRev  "Non-Linear Reverb"  lines that sum a train of equal echoes ending
//                                             exactly at the gate time
//
// The EQ slots condition the input.

#include "organ/chain/fx/FX.h"
#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_Declared.h"
#include "organ/chain/fx/FX_SharedSlots.h"

#include <vector>

namespace organ {

class FX_EarlyRef : public DeclaredFX<FX_EarlyRef>,
                    public fxslots::TimeAndEq {
public:
    static constexpr int32_t kType = 6;

    FX_EarlyRef() { applyAll(); }

    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    int32_t sectionDelay(int32_t section) const;

protected:
    // The sections' delays read together: a new Time (or Room Size) fades each section's read
    // to its new delay inside a region sized for its longest.
    using Sections = fxblocks::DelaySet<8>;
    // Runs once per block before the frames: the sections' gains and delays for the block;
    // answers whether the block fades.
    bool takeSections(const int32_t* delays, const float* gains, int32_t n);

    std::vector<float> m_buffer;
    int32_t m_length = 0;
    int32_t m_write = 0;
    fxblocks::AllpassRegions m_sections;
    fxblocks::ReadFadeOf<Sections> m_reading;
    Sections m_delays;
    float m_base = 10.0f;
    float m_gain = 0.7f;
    // The sections' gain in use, which glides to a new m_gain over a block: the steps of a
    // swept Time would otherwise zipper.
    float m_gainInUse = 0.7f;
    float m_kLo = 0.0f;
    float m_kHi = 1.0f;
    fxblocks::InputConditioning m_input;
};

class FX_Overheads : public DeclaredFX<FX_Overheads, FX_EarlyRef> {
public:
    static constexpr int32_t kType = 8;
    enum OverSlot : int32_t { Diffusion = 5, RoomSize = 6 };

    FX_Overheads() { applyAll(); }

    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    int32_t overheadDelay(int32_t section) const;

private:
    float m_ratio = 0.75f;
};

class FX_Tullverb : public DeclaredFX<FX_Tullverb> {
public:
    static constexpr int32_t kType = 3;
    enum Slot : int32_t { Mix = 0, Time = 2, PreDel = 3, Damping = 4, LowEQ = 5, HighEQ = 6, Size = 7, Shape = 8 };

    FX_Tullverb()
    {
        applyAll();
        m_hold = 0;
    }

    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    float sizeInUse() const { return m_size; }

private:
    std::vector<float> m_history; // len frames of two floats
    std::vector<float> m_chains[4];
    int32_t m_length = 0;
    int32_t m_write = 0;
    float m_size = 0.5f; // stored size factor
    int32_t m_hold = 0;
    bool m_ran = false;
    float m_feedback = 0.0f;
    int32_t m_preDelay = 0;
    fxblocks::ReadFade m_preRead;
    float m_kDamp = 1.0f;
    float m_kLo = 0.0f;
    float m_kHi = 1.0f;
    fxblocks::InputConditioning m_inputLeft, m_inputRight;
    float m_f1 = 0.0f, m_f2 = 0.0f, m_e3 = 0.0f, m_e4 = 0.0f;
};

class FX_NonLinRev : public DeclaredFX<FX_NonLinRev>,
                     public fxslots::TimeAndEq {
public:
    static constexpr int32_t kType = 5;

    FX_NonLinRev() { applyAll(); }

    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    // The gate: frames from the first echo to the last.
    int32_t gateLength() const;

private:
    // Lines 1-4 at the stream's rate, in frames: each feeds back over its delay, takes the
    // end of its echo train from line 0 (which holds the diffused input) `end` frames back,
    // and is heard `tap` frames back; the gate is the longest end.
    struct Lines {
        int32_t delay[4], end[4], tap[4];
        int32_t gate;
    };
    Lines lines() const;

    std::vector<float> m_diffusion; // int(0.5 sr)
    std::vector<float> m_lines[5];  // int(sr) each
    int32_t m_diffusionLength = 0;
    int32_t m_lineLength = 0;
    int32_t m_diffusionWrite = 0;
    int32_t m_lineWrite = 0;
    int32_t m_unit = 1; // samples at the voiced rate
    int32_t m_lambda = 0;
    bool m_reinit = false;
    float m_wet = 0.05f;
    float m_dry = 0.75f;
    float m_kLo = 0.0f;
    float m_kHi = 1.0f;
    fxblocks::InputConditioning m_input;
};

} // namespace organ
