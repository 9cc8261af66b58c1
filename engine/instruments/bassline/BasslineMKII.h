#pragma once
// The second bassline ("BasslineMKII"): one band-limited oscillator morphing from
// saw-plus-octave through saw and square to sine, with a sub-octave and a fifth folded in,
// a pitch envelope and glide, a resonant "Boost" peaking filter that tracks the note, a
// resonant low-pass with envelope and velocity, a punchy amplitude envelope with a soft or
// hard attack, a drive of two characters and a DC blocker. One generator, no voice pool.
// It keeps a preset name and path for the editor (ids 1030, 1031) and exchanges the path
// as a 260-byte state block ('chna', 'chnk').
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks, the audio thread derives at its next event or block; the name and path are the
// patch's thread's.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/MonoNoteStack.h"
#include "engine/core/modules/PresetPathBlock.h"
#include "engine/dsp/BandLimitedStep.h"
#include "framework/vqDSP.h"

#include <cstdint>
#include <string>

namespace Vesk::Z6 {

class BasslineMKII : public DeclaredModule<BasslineMKII, vqDSP> {
public:
    enum Parameter : int32_t {
        Wave,
        Sub,
        Fifth,
        StartPhaseMode,
        Glide,
        EQGain,
        EQFreq,
        EQEnv,
        Cutoff,
        Reso,
        EnvMod,
        HPFCutoff,
        Attack,
        AmpDecay,
        FilterDecay,
        PitchAttack,
        Drive,
        DriveType,
        VeloToAmp,
        VeloToFilter,
        VeloToEQ,
        RetriggerEnv,
        PitchBendRange,
        Level,
        kParameterCount
    };
    static constexpr int32_t kNameId = 1030;
    static constexpr int32_t kPathId = 1031;
    static constexpr int32_t kChunkBytes = presetPath::kBytes;
    static constexpr int32_t kChunkMarker = presetPath::kMarker;

    BasslineMKII(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const std::string& presetName() const { return m_name; }
    const std::string& presetPath() const { return m_path; }

private:
    struct Biquad {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    void noteOn(const uint8_t* bytes);
    void retargetBoost();
    void noteOff(uint8_t key);
    float increment(int32_t key, float pitch) const;
    Biquad boostDesign(float hertz, float decibels) const;
    void resetGenerator();

    MonoNoteStack m_notes;
    std::string m_name = "Default";
    std::string m_path = "Default";
    char m_nameBuffer[512] = {};
    uint8_t m_chunk[kChunkBytes] = {};

    float m_rate = 44100.0f;
    // Derived.
    float m_shape = 1.0f, m_sine = 0.0f, m_nonSine = 1.0f, m_sub = 0.0f, m_fifth = 0.0f;
    int32_t m_startPhase = 0;
    float m_glide = 0.0f;
    float m_boostGain = 0.0f, m_boostMultiple = 15.5f, m_gainOffset = 0.0f, m_frequencyOffset = 0.0f;
    float m_frequencyDepth = 0.0f, m_gainDepth = 0.0f;
    float m_cutoffBase = 0.0f, m_damping = 0.39f, m_envelopeOffset = 0.0f, m_envelopeAmount = 0.0f;
    float m_highPass = 0.0f;
    float m_attackStart = 1.0f, m_attackSlope = 0.0f;
    float m_ampDecay = 1.0f, m_filterCoefficient = 0.0f, m_pitchDepth = 0.0f;
    float m_driveGain = 1.0f, m_clipLevel = 40.0f, m_kneeGain = 0.125f, m_makeup = 20.0f;
    bool m_clip = false, m_retrigger = false;
    float m_veloAmp = 0.5f, m_veloFilter = 0.0f, m_veloBoost = 0.0f;
    int32_t m_bendRange = 2;
    float m_outputLevel = 0.0f;
    // Rate constants.
    float m_p = 0.99f, m_legatoSmoothing = 0.9f, m_silentReset = 0.99f, m_releaseAcceleration = 1.0f;
    float m_releaseSmoothing = 0.99f, m_pitchEnvelopeFactor = 0.99f, m_valueSmoothing = 0.001f, m_rampStep = 0.001f;

    // Sounding state.
    float m_phase = 0.5f, m_fifthPhase = 0.5f, m_sinePhase[3] = {};
    bool m_edgeDone = false, m_fifthEdgeDone = false;
    float m_subSign = 0.0f;
    BandLimitedStepBuffer m_steps, m_fifthSteps;
    float m_y = 0.0f;
    float m_increment = 0.0f, m_targetIncrement = 0.0f, m_bend = 1.0f, m_wheel = 0.0f;
    float m_pitchEnvelope = 0.0f;
    float m_knee = 0.125f, m_makeupNow = 20.0f, m_drive = 1.0f;
    float m_attackLevel = 1.0f, m_slope = 0.0f;
    float m_amplitude = 0.0f, m_decayFactor = 1.0f, m_acceleration = 1.0f, m_smoothed = 0.0f, m_smoothing = 0.99f;
    bool m_legato = false;
    float m_cutoff = 0.0f, m_peak = 1.0f, m_ratio = 0.0f;
    // The cutoff base and envelope gain (amount + 1) the sounding note started from: its filter
    // envelope falls to that base, while the ratio carries later Cutoff and Filter Env moves.
    float m_noteCutoffBase = 0.0f, m_noteEnvelopeGain = 1.0f;
    // The note's velocity factor of the Boost gain, which a Boost knob moved on it keeps.
    float m_noteBoostVelocity = 1.0f;
    float m_s1 = 0.0f, m_s2 = 0.0f, m_lowPass = 0.0f, m_previousInput = 0.0f, m_previousY = 0.0f;
    float m_boostMultipleNow = 15.5f, m_boostMultipleTarget = 15.5f, m_boostDbNow = 0.0f, m_boostDbTarget = 0.0f;
    Biquad m_boost, m_boostStep;
    float m_bx1 = 0, m_bx2 = 0, m_by1 = 0, m_by2 = 0;
    int32_t m_boostCountdown = 0;
    bool m_boostAtOnce = true;
    float m_previousZ = 0.0f;
    float m_volume = 1.0f, m_gain = 0.0f, m_velocityGain = 1.0f;
    float m_dc = 0.0f;
    float m_last = 0.0f;
};

} // namespace Vesk::Z6
