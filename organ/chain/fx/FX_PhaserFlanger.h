#pragma once
// Phasers and flangers of the insert-effect family: swept chains of first-order allpass
// stages (types 40 Phaser, 41 Deep Phaser, 42 Bi-Phaser) and a short swept stereo delay with
// inverted wet signal (30 Flanger, 31 Step Flanger, whose read point also jumps in steps).
//
// The step flanger's slot 1 is its Sync rather than a second rate.

#include "organ/chain/fx/FX_Declared.h"
#include "organ/chain/fx/FX_SharedSlots.h"

#include <vector>

namespace organ {

class FX_Phaser : public DeclaredFX<FX_Phaser>,
                  public fxslots::Modulation {
public:
    static constexpr int32_t kType = 40;
    enum PhaserSlot : int32_t { Feedback = 4, Stereo = 5, Center = 6 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

protected:
    static constexpr int32_t kStages = 4;
    void controlStep();
    // One channel through the feedback chain; the mixed output.
    float runChannel(int32_t channel, float input);

    int32_t m_countdown = 1;
    float m_phase = 0.0f, m_phaseStep = 0.0f;
    float m_centre = 0.0f, m_depth = 0.0f, m_stereo = 0.0f, m_feedback = 0.0f;
    float m_wet = 0.0f, m_dry = 1.0f;
    float m_coefficient[2] = {}, m_coefficientStep[2] = {};
    float m_stage[2][kStages] = {};
    float m_last[2] = {};
};

// The phaser's mixed output through a second, feedback-free chain on the same coefficient.
class FX_BiPhaser : public FX_Phaser {
public:
    static constexpr int32_t kType = 42;
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;

protected:
    const char* label() const override { return "Bi-Phaser"; }

private:
    float m_second[2][kStages] = {};
};

// Twelve stages on the sum of both channels; the envelope of the input pulls the left
// coefficient, and the right output taps the eleventh stage through its own stage swept half
// a cycle apart.
class FX_DeepPhaser : public DeclaredFX<FX_DeepPhaser>,
                      public fxslots::Modulation {
public:
    static constexpr int32_t kType = 41;
    enum DeepSlot : int32_t { Feedback = 4, Center = 5, EnvMod = 6, EnvRate = 7 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    static constexpr int32_t kStages = 12;
    void controlStep();

    int32_t m_countdown = 1;
    float m_phase = 0.0f, m_phaseStep = 0.0f, m_offset = 1.0f;
    float m_centre = 0.0f, m_depth = 0.0f, m_feedback = 0.0f;
    float m_wet = 0.0f, m_dry = 1.0f;
    float m_c1 = 0.0f, m_c2 = 0.0f, m_c1Step = 0.0f, m_c2Step = 0.0f;
    float m_stage[kStages] = {};
    float m_rightStage = 0.0f;
    float m_last = 0.0f;
    float m_energy = 0.0f, m_envelope = 0.0f, m_envAmount = 0.0f, m_envCoefficient = 0.0f;
    float m_top = 20000.0f / 44100.0f;
};

// Stereo delay line of frames (right at even, left at odd floats) written downward; the read
// point glides to its target delay behind the writer once per control period.
class FX_Flanger : public DeclaredFX<FX_Flanger>,
                   public fxslots::Modulation {
public:
    static constexpr int32_t kType = 30;
    enum FlangerSlot : int32_t { Feedback = 4, PreDel = 5 };
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();
    int32_t lineFloats() const { return m_lineLength; }

protected:
    // Allocates Lf = 2 int(sr x seconds) floats plus guards, clears the line and the indexes.
    void resetLine(float seconds, int32_t guards);
    void writeFrame(float left, float right);
    void readFrame(int32_t index, float& left, float& right) const;
    void retarget(float delayFrames, int32_t period);
    void advanceRead();

    std::vector<float> m_line;
    int32_t m_lineLength = 0; // Lf
    int32_t m_write = 1, m_read = 1;
    int32_t m_countdown = 1;
    float m_phase = 0.0f, m_phaseStep = 0.0f;
    float m_base = 0.0f, m_depth = 0.0f, m_feedback = 0.0f;
    float m_wet = 0.0f, m_dry = 1.0f;
    float m_lastLeft = 0.0f, m_lastRight = 0.0f;
    float m_fraction = 0.0f, m_readStep = 0.0f;
};

class FX_StepFlange : public DeclaredFX<FX_StepFlange, FX_Flanger> {
public:
    static constexpr int32_t kType = 31;
    enum StepSlot : int32_t { Sync = 1, StepRate = 6, StepDepth = 7 };
    void init(float rate) override;
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    static const Slots& slotList();

private:
    float m_sweep = 0.0f, m_sweepStep = 0.0f;
    float m_stepPhase = 0.0f, m_stepPhaseStep = 0.0f;
    bool m_sync = false;
    float m_syncedRate = 1.0f; // cycles per quarter note
    float m_quartersPerSample = 0.0f;
    float m_stepDepth = 0.0f;
    int32_t m_offset = 0, m_previousOffset = 0;
    float m_crossfade = 0.0f, m_crossfadeStep = 0.0f;
};

} // namespace organ
