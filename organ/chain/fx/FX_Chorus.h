#pragma once
// Choruses and the ensemble of the insert-effect family: modulated taps gliding over a short
// delay line (types 20 Chorus, 21 Quad Chorus, 22 Space Chorus, 23 Ensemble, and 19 Cho+Rev,
// a chorus followed by its own hall reverb).

#include "organ/chain/fx/FX_Declared.h"
#include "organ/chain/fx/FX_SharedSlots.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace organ {

namespace chorus {

// A delay line of L entries plus guards written downward; entry L mirrors entry 0.
struct Line {
    std::vector<float> data;
    int32_t length = 0;
    int32_t write = 0;
    // Sizes (keeping the storage when the length holds) and clears.
    void reset(int32_t frames);
    void push(float x)
    {
        data[static_cast<size_t>(write)] = x;
        if (--write < 0) {
            data[static_cast<size_t>(length)] = data[0];
            write = length - 1;
        }
    }
};

// A read point that glides over one control period to its target delay behind the writer
// and never overtakes it; a period of 0 puts it there at once.
struct Tap {
    int32_t read = 0;
    float fraction = 0.0f;
    float step = 0.0f;
    void retarget(const Line& line, float delayFrames, int32_t period);
    float next(const Line& line);
};

// A gain that moves toward its target over a block as the delays do.
struct Ramp {
    float value = 0.0f;
    float step = 0.0f;
    void begin(float target, int32_t frames);
    void reach(float target)
    {
        value = target;
        step = 0.0f;
    }
};

// The wet and dry gains of a chorus, each gliding to its target over a block.
struct GlidingMix {
    Ramp wet, dry;
    float wetTarget = 0.0f, dryTarget = 1.0f;
    // Both at their targets at once.
    void reach()
    {
        wet.reach(wetTarget);
        dry.reach(dryTarget);
    }
    // Both toward their targets over a block of frames.
    void begin(int32_t frames)
    {
        wet.begin(wetTarget, frames);
        dry.begin(dryTarget, frames);
    }
    // One frame on.
    void advance()
    {
        wet.value += wet.step;
        dry.value += dry.step;
    }
};

} // namespace chorus

class FX_Chorus : public DeclaredFX<FX_Chorus>,
                  public fxslots::Modulation {
public:
    static constexpr int32_t kType = 20;
    enum ChorusSlot : int32_t { PreDel = 4 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    void steer(int32_t period); // the taps toward the delays the phase asks
    chorus::Line m_line;
    chorus::Tap m_left, m_right;
    chorus::GlidingMix m_mix;
    int32_t m_countdown = 1;
    float m_phaseL = 0.0f, m_phaseR = 0.0f, m_step = 0.0f, m_rate = 1.0f;
    float m_amplitude = 0.0f, m_preDelay = 1.0f;
};

class FX_QuadChorus : public DeclaredFX<FX_QuadChorus>,
                      public fxslots::Modulation {
public:
    static constexpr int32_t kType = 21;
    enum QuadSlot : int32_t { PreDel = 4, Tone = 5, Feedback = 6 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    void steer(int32_t period); // the taps toward the delays the phases ask
    void boundFeedback();
    chorus::Line m_line;
    chorus::Tap m_tap[4];
    int32_t m_countdown = 1;
    float m_phase1 = 0.0f, m_phase2 = 0.0f, m_step = 0.0f;
    float m_amplitude = 0.0f, m_preDelay = 1.0f, m_wet = 0.0f, m_dry = 1.0f;
    bool m_highPass = false;
    float m_toneCoefficient = 0.0f, m_feedbackSetting = 0.0f, m_feedback = 0.0f, m_s1 = 0.0f, m_s2 = 0.0f;
};

class FX_SpaceChorus : public DeclaredFX<FX_SpaceChorus>,
                       public fxslots::Modulation {
public:
    static constexpr int32_t kType = 22;
    enum SpaceSlot : int32_t { PreDel = 4, Crossover = 5 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    void steer(int32_t period); // the taps toward the delays the phase asks
    chorus::Line m_lineL, m_lineR;
    chorus::Tap m_tap1, m_tap2;
    chorus::GlidingMix m_mix;
    int32_t m_countdown = 1;
    float m_phase = 0.0f, m_step = 0.0f;
    float m_amplitude = 0.0f, m_preDelay = 1.0f;
    float m_crossover = 0.0f, m_s1[2] = {}, m_s2[2] = {};
};

class FX_Ensemble : public DeclaredFX<FX_Ensemble>,
                    public fxslots::Modulation {
public:
    static constexpr int32_t kType = 23;
    enum EnsembleSlot : int32_t { Shimmer = 4, Width = 5 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    void steer(int32_t period); // the taps toward the delays the phase asks
    chorus::Line m_line;
    chorus::Tap m_tap[3];
    int32_t m_countdown = 1;
    float m_phase = 0.0f, m_step = 0.0f, m_rate = 1.0f;
    float m_amplitude = 0.0f, m_shimmer = 0.0f, m_width = 0.0f, m_wet = 0.0f, m_dry = 1.0f;
};

class FX_HallRev;

// ChoRev balances the chorus against the reverb; RevTime .. HiCut are the reverb's.
class FX_ChoRev : public DeclaredFX<FX_ChoRev>,
                  public fxslots::Modulation {
public:
    static constexpr int32_t kType = 19;
    enum ChoRevSlot : int32_t { ChoRev = 4, RevTime = 5, PreDel = 6, Damping = 7, LoCut = 8, HiCut = 9 };
    FX_ChoRev();
    ~FX_ChoRev() override;
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

    FX& reverb();

private:
    void steer(int32_t period); // the taps toward the delays the phase asks
    std::unique_ptr<FX_HallRev> m_reverb;
    chorus::Line m_line;
    chorus::Tap m_tap1, m_tap2;
    int32_t m_countdown = 1;
    float m_phase = 0.0f, m_step = 0.0f, m_rate = 1.0f;
    float m_amplitude = 0.0f, m_wet = 0.0f, m_dry = 1.0f;
};

} // namespace organ
