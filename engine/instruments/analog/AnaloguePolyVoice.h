#pragma once
// One note of the analogue polysynth: two morphing oscillators (single or four-fold), noise,
// a mixer with ring modulation and drive, a slope-variable low-pass of four one-pole stages
// with a saturating resonator, an amplitude path with an amp-shape saturation and a DC
// blocker, three envelopes, two LFOs and an optional doubling delay that widens the note.
// Modulation, envelopes and pitches run once per tick of about a millisecond and reach the
// samples as ramps. It lives in its module's voice storage; the module starts, retriggers,
// releases and cuts it and reads back whether it still sounds.

#include "engine/core/base/Random15.h"
#include "engine/dsp/AntialiasedClipper.h"
#include "engine/dsp/BandLimitedStep.h"

#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

class AnaloguePoly;
struct AnalogueValues;
struct AnalogueLfoClock;
struct Z6NoteEvent;

class AnaloguePolyVoice {
public:
    enum State : int32_t { Cut = 0, Released = 1, Sounding = 2, Retriggered = 4 };
    static constexpr int32_t kPhases = 4;

    // line: the doubling delay's length for the module's rate.
    explicit AnaloguePolyVoice(int32_t line);

    void start(AnaloguePoly& owner, const Z6NoteEvent& event, float brightness, float decay, float pan,
               int32_t glideFrom);
    void retrigger(const Z6NoteEvent& event);
    // Puts each synced LFO on the bar grid at the stream's song position, as a start does:
    // the host started or jumped while the voice sounds.
    void syncLfos();
    void release();
    void cut(float fastRelease);
    // Adds the voice into both buffers; false once it has fallen silent.
    bool render(float* left, float* right, int32_t frames);

    int32_t key = 0;
    int32_t state = Cut;
    float level = 0.0f;
    float tune = 1.0f;
    // The highest oscillator increment of the last tick, for the module's checks.
    float largestIncrement = 0.0f;

private:
    struct Oscillator {
        float phase[kPhases] = {};
        float increment[kPhases] = {};
        BandLimitedStepBuffer pulse[kPhases];
        BandLimitedStepBuffer square[kPhases];
        float squareSum[kPhases] = {};
        float out[kPhases] = {};
        bool widthDone[kPhases] = {};
        bool halfDone[kPhases] = {};
        float wrapFraction[kPhases] = {}; // where in the sample each phase wrapped, or -1
    };
    struct Lfo {
        float phase = 0.0f;
        float output = 0.0f;
        int32_t countdown = 1, segmentsLeft = 0;
        float previous = 0.5f, target = 0.5f, drift = 0.5f;
        double counter = 0.0;
        float fade = 1.0f, fadeStep = 0.0f, fadeTarget = 1.0f;
        bool fading = false;
    };

    void tick();
    float sample();
    void renderOscillator1(float blendControl, float height, float width);
    void renderOscillator2(float blendControl, float height, float width);
    void nextNoise();
    float lfoTick(int32_t which, float rate, bool drift, bool synced, double beatLength, int32_t length);
    void shapeControls(float u, float& blend, float& height, float& width) const;
    float doublingLength(const Z6NoteEvent& event) const;

    AnaloguePoly* m_owner = nullptr;
    const AnalogueValues* m_values = nullptr;
    int32_t m_samplesPerTick = 44, m_countdown = 1;
    float m_D = 1.0f / 44.0f, m_gainRamp = 0.2f / 44.0f;
    bool m_firstTick = true;
    bool m_secondTick = false;

    float m_targetPitch = 0.0f, m_currentPitch = 0.0f;
    float m_velocityOffset = 0.0f, m_velocityCurve = 1.0f, m_noteGain = 1.0f;
    float m_brightness = 0.0f, m_pan = 0.5f, m_panTarget = 0.5f, m_decayFactor = 1.0f, m_decayMultiplier = 1.0f;

    // Smoothed copies of module values.
    float m_pitch1 = 0, m_pitch2 = 0, m_shape1 = 0, m_shape2 = 0, m_envShape1 = 0, m_envShape2 = 0, m_bend = 0;
    float m_cutoff = 0, m_envelopeAmount = 0, m_keyTracking = 1, m_slope = 4, m_saturation = 0;
    float m_mod1Amount = 0, m_mod2Amount = 0, m_lfo1Depth = 0, m_width = 0.7f, m_ampShape = 0;
    float m_driveGain = 0, m_driveOffset = 0, m_ampGain = 0;

    // Envelopes.
    float m_env[2] = {1e-6f, 1e-6f}, m_limit[2] = {1, 1}, m_envTarget[2] = {1.5f, 1.5f};
    int32_t m_envStage[2] = {}; // 0 attack, 1 decay, 2 release
    float m_env3 = 0, m_env3Time = 0, m_env3ReleaseLevel = 0;
    int32_t m_env3Stage = 0;
    float m_env3Slots[11] = {};
    Lfo m_lfo[2];
    float m_slots[9] = {};

    // Sound sources.
    Oscillator m_osc1, m_osc2;
    int32_t m_phaseCount1 = 1, m_phaseCount2 = 1;
    float m_blend1 = 0, m_height1 = 1, m_width1 = 0.5f, m_blend2 = 0, m_height2 = 1, m_width2 = 0.5f;
    float m_noisePhase = 1.0f, m_noiseRate = 0.0f, m_noise[2] = {};
    float m_last1 = 0, m_last1b = 0, m_last2 = 0, m_last2b = 0;

    // Mixer, filter, amplitude.
    float m_gain[3] = {}, m_gainStep[3] = {}, m_gainTarget[3] = {};
    AntialiasedClipper m_driveClipper{0.5f};
    float m_mixLowPass = 0;
    float m_stage[5] = {};
    float m_g = 0, m_gStep = 0, m_stageCoefficient = 0, m_stageStep = 0;
    float m_resonatorDrive = 0, m_band = 0, m_low = 0;
    float m_amplitude = 0, m_amplitudeStep = 0;
    float m_ampLowPass = 0, m_dc = 0;
    AntialiasedClipper m_ampClipper{0.4f};
    float m_V = 2.0833333f;

    // Doubling.
    bool m_doubling = false;
    std::unique_ptr<float[]> m_line;
    int32_t m_lineLength = 0;
    int32_t m_write = 0;
    double m_read = 0.0, m_secondRead = 0.0;
    bool m_crossfading = false;
    float m_crossfade = 0.0f, m_crossfadeStep = 0.0f;
    float m_maximumDelay = 0.0f, m_jump = 0.0f, m_readRatio = 1.0f;

    float m_lastLeft = 0, m_lastRight = 0, m_fastRelease = 0.99f;
    Random15 m_random{1u};
};

} // namespace Vesk::Z6
