#pragma once
// The engine's multi-stage envelope: a parameter set shared by all voices of one envelope
// (with a change counter) and a running state per voice. Stages: 0 attack, 1 hold,
// 2 decay, 3 sustain, 4 release, 5 fade-out, 6 off. Each segment is an exponential (or
// linear) curve reduced to one multiply-add per step; the owner steps it at the rate it
// sets as sampleRate (voices of the synthesizers step once per 32-sample tick).
//
// Threads. The parameter setters run wherever the owner's parameters are set, the voices
// read the set on the audio thread: every parameter is a relaxed atomic, and the change
// counter is bumped with release after the values, so a voice that sees a new count
// (acquire) also sees what changed.

#include "engine/core/base/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class EnvelopeParams {
public:
    struct Stage {
        RelaxedAtomic<float> time{0.0f};     // normalised time
        RelaxedAtomic<float> velocity{0.0f}; // velocity amount
        RelaxedAtomic<float> curve{0.0f};    // 0.5 linear, below: fast first, above: slow first
        RelaxedAtomic<float> level{0.0f};
    };
    enum VelocityCurve : int32_t { Inverse = 0, Linear = 1, Normal = 2, Squared = 3, Cubed = 4, Decibels = 5 };

    EnvelopeParams();
    virtual ~EnvelopeParams() = default;

    // index: 0 InitLevel; 1..4 Attack, AttackVel, AttackCurve, AttackLevel; 5..8 the same
    // for Hold; 9..11 Decay, DecayVel, DecayCurve; 12 Sustain; 13 SustainVel; 14 Release;
    // 15 ReleaseVel; 16 ReleaseCurve; 17 ReleaseKey; 18 EnvKeytrack; 19 VelSens;
    // 20 VelCurve; 21 Sync; 24 fade-out time. Every call bumps the change counter.
    void setParameter(float x, int32_t index);

    // Steps for a normalised time: the envelope-time scale of 100 s times the step rate.
    // A pending minimum time raises t once.
    float stageSamples(float t);
    // The same curve in seconds, for t up to 1, with no floor: what a time shown for t means.
    static float stageSeconds(float t);

    std::atomic<int32_t> changeCount{0};
    float sampleRate = 44100.0f; // steps per second; the owner's prepare
    RelaxedAtomic<bool> sync{false};
    RelaxedAtomic<float> syncFactor{1.0f}; // stage lengths are multiplied by it while sync is set
    Stage stages[6];                       // stage 3 (sustain) has a record that nothing sets
    RelaxedAtomic<float> initLevel{0.0f};
    RelaxedAtomic<float> sustainLevel{0.0f};
    RelaxedAtomic<float> sustainVelocity{0.0f};
    RelaxedAtomic<float> keyTrack{0.0f};
    RelaxedAtomic<float> releaseKey{0.0f};
    RelaxedAtomic<float> velSensExponent{0.0f};
    RelaxedAtomic<float> velSensFactor{1.0f};
    RelaxedAtomic<int32_t> velCurve{Normal};
    RelaxedAtomic<float> minimumTime{0.0f}; // one-shot floor for the next stage length
};

struct EnvelopeState {
    enum StageIndex : int32_t { Attack = 0, Hold = 1, Decay = 2, Sustain = 3, Release = 4, FadeOut = 5, Off = 6 };

    float offsets[6] = {}; // added to each stage's normalised time (modulation)
    float gate = 0;
    float progress = 1;
    float multiplier = 1;
    float step = 0;
    float target = 0;
    float span = 0;
    float velocityFactor = 1;
    float timeScale = 1;
    float velocityOffset = 0; // velocity - 1
    float keyFactor = 0;
    bool released = false;
    int32_t stage = Off;
    EnvelopeParams* params = nullptr;
    int32_t seenChangeCount = 0;

    // Starts a note at velocity 0..1; answers the first value.
    float start(EnvelopeParams* p, float velocity, float keyFactor);
    void enterStage(int32_t s);
    // Picks up changed parameters without a jump.
    void refresh();
    // One step; answers the value.
    float advance()
    {
        progress = multiplier * progress + step;
        if (progress < 0.0f)
            enterStage(stage + 1);
        return value();
    }
    float value() const { return target + span * progress; }
    bool isOff() const { return stage == Off; }

private:
    float stageLength(int32_t s);
    void setCurve(float curve, float length);
    float decayLevel() const;
};

} // namespace Vesk::Z6
