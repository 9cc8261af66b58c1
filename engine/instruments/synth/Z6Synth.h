#pragma once
// The base of the two voice-based synthesizers that share one parameter set, the sample
// player ("Sampler") and the super-analogue synthesizer ("SuperAnalog"). It owns all that
// does not depend on the sound source: 192 shared parameters (key and velocity windows,
// voice modes, delay, tuning, glide, filter, a filter and an amplitude envelope, two
// multi-segment modulators "LFO3" and "LFO4", the 16-row modulation matrix), MIDI and
// engine note handling with mono, legato, sustain and sostenuto, glide, and the per-voice
// modulation that turns all of it into five control values per voice (pitch, cutoff,
// resonance, amplitude, pan) every 32 samples, with per-sample gain ramps between.
//
// Parameter indices: 0..2 the subclass's records, 3..194 the shared ones (shared n at
// n + 3), 195 the subclass's fourth; 189 public, 196 in all. Indices 189..194 are data
// slots: the LFO 3 / LFO 4 names and shapes and the two envelopes' names. The shared rows
// are declared once, with their laws, in sharedParameters() (Z6SynthParameters.h), which
// each subclass's list takes in at index 3.
//
// A subclass supplies its four declarations, the note start (a voice from the pool, set up
// by startVoice) and the per-voice render, which runs advanceModulation every 32 samples
// and reads the control values.
//
// Threads: MIDI, process and transport on the audio thread, which owns every derived value
// and voice. setParameter from any thread stores and marks; the audio thread runs the laws
// at its next event or block. Data (names, shapes, the patch's settings block) comes from the
// patch's thread: names are kept for it alone, shapes go into the modulators' own
// thread-safe sets, the settings block's address is handed over through an atomic. The
// parameter descriptor hands out this instance's own copies of the records, so that one
// instance's value types never show in another's.

#include "engine/core/dsp/Envelope.h"
#include "engine/core/dsp/Modulator.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/MonoNoteStack.h"
#include "engine/core/patch/PatchSharedSettings.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/instruments/synth/ModMatrix.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Vesk::Z6 {

class Z6Synth;

// The state every voice of a synth carries; the subclass's voice type derives from it.
struct SynthVoice : Z6Voice {
    enum State : int32_t { Muted = 0, Released = 1, Sustained = 2, Sostenuto = 3, KeyDown = 4 };
    static constexpr int32_t kMaxSlots = 2 + ModMatrix::kRows;

    Z6Synth* synth = nullptr;
    int32_t key = 0;
    int32_t seenChange = -1;
    int32_t seenMatrix = -1;
    int32_t countdown = 1;
    int32_t delay = 0;

    ModulatorState lfo[4];
    EnvelopeState filterEnvelope, ampEnvelope;
    bool filterOneShot = false, ampOneShot = false;

    RouteSlot slots[kMaxSlots];
    int32_t slotCount = 0;

    // Accumulators and note values.
    float pitch = 0, cutoff = 0, resonance = 0, amplitude = 0, pan = 0.5f;
    float targetPitch = 0, currentPitch = 0;
    float cutoffVelocityOffset = 0, noteGain = 1, panBase = 0.5f;
    float leftGain = 0, rightGain = 0, leftStep = 0, rightStep = 0;
    float pitchRatio = 0; // cycles per sample the subclass's source plays at
    float pitchBase = 0;

    // Sources.
    float lfoOut[4] = {};
    float filterEnvOut = 0, ampEnvOut = 0, polyPressure = 0, legato = 0, velocity = 0, offVelocity = 0.5f;
    float keySource = 0, one = 1, random = 0, alternate = 0, zero = 0;
    // The synth's controllers and knobs as of this control block (a slot reads only floats
    // of its voice).
    float bendSource = 0, pressureSource = 0, modWheelSource = 0, breathSource = 0, wheel3Source = 0;
    float footSource = 0, sustainSource = 0, softSource = 0, knobSources[6] = {};
    // Sinks.
    float delaySink = 0, lfo3RateSink = 0, lfo4RateSink = 0, busA = 0, busB = 0, discard = 0;
    float detuneSink = 0, detuneBase = 0; // the subclasses' "Detune"

    // Copies of the synth's values, taken when the routing is refreshed.
    float glideCoefficient = 1, pitchOffset = 0, baseCutoff = 0, baseResonance = 0, levelGain = 1, panOffset = 0;
    float keytrack2 = 1, envelopeDepth = 0;

    int32_t playedKey = 0; // key + transposition

    void retune(const Z6NoteEvent& event, bool glide);
    void release(bool mute, int32_t velocity);
    void refreshRouting();
    void advanceModulation();
    void takeControllers();
    bool ampOff() const { return ampEnvelope.stage >= EnvelopeState::Off; }
};

class Z6Synth : public DeclaredBase<Z6Synth, VoiceInstrument> {
public:
    static constexpr int32_t kBase = 3;
    static constexpr int32_t kShared = 192;
    static constexpr int32_t kPublic = 189;
    static constexpr int32_t kTotal = 196;
    static constexpr int32_t kParameterCount = kTotal;
    static constexpr int32_t kPublicCount = kPublic;
    static constexpr int32_t kBlock = 32;
    // The host block that smoothing steps a tenth of the way through (longer ones step further).
    static constexpr int32_t kSmoothingBlock = 512;

    // Shared parameter numbers (index = number + kBase).
    enum Shared : int32_t {
        MidiMute = 0,
        KeyLow,
        KeyLowFade,
        KeyHigh,
        KeyHighFade,
        VelLow,
        VelLowFade,
        VelHigh,
        VelHighFade,
        Mono,
        MonoMode,
        Legato,
        KeyPoly,
        MaxPoly,
        Priority,
        UnisonVoices,
        UnisonDetune,
        UnisonPan,
        DelaySync,
        Delay,
        Octave,
        Semitones,
        Cents,
        PitchKeytrack,
        PitchBend,
        GlideMode,
        GlideTime,
        FilterMode,
        Cutoff,
        Resonance,
        FilterKeytrack,
        FilterRootKey,
        FilterVelSens,
        FilterEnvDepth,
        FilterEnvInvert,
        FiltEnvOn,
        FilterEnvelope = 36,
        Level = 58,
        Pan = 59,
        AmpEnvelope = 60,
        Redamper = 82,
        Overlap = 83,
        OneShot = 84,
        OneShotAbove = 85,
        Lfo3 = 86,
        Lfo4 = 96,
        Matrix = 106,
        Mod3Name = 186,
        Mod3Data,
        Mod4Name,
        Mod4Data,
        FiltEnvName,
        AmpEnvName
    };
    // Data ids (the hidden indices).
    enum DataId : int32_t { Lfo3NameId = 189, Lfo3ShapeId, Lfo4NameId, Lfo4ShapeId, FilterEnvNameId, AmpEnvNameId };

    // The shared rows (shared n is index n + kBase of every subclass), with their laws.
    static constexpr Rows<kShared> sharedParameters();

    ~Z6Synth() override;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void transportChanged(uint32_t flags, double offset) override;
    // The pool takes a voice: it is released with the fast mute.
    void releaseVoice(Z6Voice* voice, float* handover) override;

    // Observation for editors and tests.
    const ModMatrix& matrix() const { return m_matrix; }
    float pitchOffsetNow() const { return m_pitchOffset; }
    float keytrackFactor() const { return m_keytrack; }
    int32_t heldKeys() const { return m_notes.count; }
    int32_t changeCount() const { return m_changeCount; }

    // What the voices read.
    const float* sourceFor(SynthVoice& voice, int32_t index);
    float* destinationFor(SynthVoice& voice, int32_t code);

protected:
    Z6Synth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    // Run by the subclass's process first: the hand-over, smoothing, LFO 3 / LFO 4 clocks.
    void beginBlock(int32_t frames);
    // Starts a voice the subclass just allocated and built.
    void startVoice(SynthVoice& voice, const Z6NoteEvent& event, bool glide);

    // Subclass hooks.
    virtual const vqParameterType* destinationList() const { return &MatrixTypes::destinations; }
    virtual float* extraDestination(SynthVoice& voice, int32_t code);
    virtual void startNote(const Z6NoteEvent& event, bool glide) = 0;

    // Every law, the subclass's too, and every changed row without one: the voices take
    // the values again.
    void beforeLaw(int32_t index) override;
    // The per-instance copies of the records.
    void tableReady(const vqParameterInfo* records) override;

    float m_pitchBaseValue = 0.0f; // the subclass's pitch base, copied into voices at start

private:
    friend struct SynthVoice;

    // The patch's settings, then the changes marked since the last event or block.
    void takePending();
    // Runs every public law again (prepare and construction).
    void applyValues();
    // The laws that several rows share.
    void applyTuning();
    void applyEnvelopeDepth();
    void applyOneShot();
    // A stage time of the envelope p in the units its record shows: seconds, or sixteenth
    // notes while the envelope follows the tempo.
    float stageTimeShown(const EnvelopeParams& p, float x);
    // The applied value of a matrix row's amount at x, by the row's modifier.
    float matrixAmount(int32_t index, float x) const;
    float matrixDepth(int32_t index, float x) const;
    void updatePitchOffset();
    void controller(uint8_t number, uint8_t value);
    void noteOn(const Z6NoteEvent& event);
    void noteOff(uint8_t key, int32_t velocity, bool mute);
    void releaseAll(bool mute);
    template <class F>
    void forEach(F&& f)
    {
        forEachVoice<SynthVoice>(static_cast<F&&>(f));
    }
    const PatchSharedSettings& settings() const;
    void takeSettings();
    int32_t matrixStep(int32_t index, float value) const;

    vqParameterInfo m_records[kTotal] = {}; // the descriptor's per-instance copies

    // The patch: its settings block (handed over), its two modulators.
    std::atomic<const PatchSharedSettings*> m_settingsHandOver{nullptr};
    const PatchSharedSettings* m_settings = nullptr;
    PatchSharedSettings m_ownSettings; // until a patch gives its block
    ModulatorParams* m_patchLfo[2] = {nullptr, nullptr};
    ModulatorParams m_noLfo;
    std::atomic<bool> m_settingsChanged{false};

    // Windows.
    RangeFade m_keyWindow, m_velocityWindow;
    // Modes.
    bool m_midiMuted = false, m_mono = false, m_legato = false, m_delaySynced = false, m_filterEnvOn = true;
    bool m_sustainDown = false, m_sostenutoDown = false;
    int32_t m_notesPerKey = 0, m_glideMode = 0, m_oneShotKey = 999;
    uint64_t m_sostenutoKeys[2] = {0, 0};
    MonoNoteStack m_notes;
    // Tuning.
    int32_t m_tuning = 0;
    float m_cents = 0, m_keytrack = 1.0001f, m_eventOffset = 0, m_bendSemitones = 0;
    bool m_pitchBendOn = true;
    float m_pitchOffset = 0;
    // Glide.
    float m_glideCoefficient = 1, m_lastTargetPitch = 0;
    // Filter.
    float m_cutoff = 0, m_resonance = 0, m_keytrack2 = 1, m_rootOffset = 0, m_filterVelocity = 0;
    float m_envelopeDepth = 0, m_delay = 0;
    // Output.
    float m_levelSquared = 0.25f, m_levelGain = 0.25f, m_panOffset = 0;
    // Controllers.
    float m_modWheel = 0, m_modWheelTarget = 0, m_breath = 0, m_wheel3 = 0, m_foot = 0, m_expression = 1;
    float m_sustain = 0, m_softPedal = 0, m_pressure = 0, m_pressureTarget = 0, m_bend = 0;
    float m_knobs[6] = {};
    // Smoothing: cutoff, envelope depth, level gain, pan offset (targets above).
    float m_smoothCutoff = 0, m_smoothDepth = 0, m_smoothLevel = 0, m_smoothPan = 0;
    bool m_smoothing = true;
    // The smoothed values take their targets and smoothing ends.
    void settleSmoothing();

    int32_t m_alternation = 0;
    float m_controlRate = 44100.0f / kBlock;
    float m_cutoffFloor = 0; // ln(40 pi / rate)

    EnvelopeParams m_ampParams, m_filterParams;
    ModulatorParams m_lfoParams[2]; // LFO 3 and LFO 4
    double m_lfoIncrement[2] = {};
    ModMatrix m_matrix;
    Random15 m_random{Random15::seedFor(0x53594E54u)}; // 'SYNT'; restarted at prepare
    int32_t m_changeCount = 0;
    float m_routeValues[2][6] = {}; // the patch's routes as last compiled

    // The texts (the patch's thread).
    std::string m_names[4];
    bool m_named[4] = {};
    std::string m_shapeAnswer;
};

} // namespace Vesk::Z6
