#pragma once
// The analogue polysynth ("AnaloguePoly"): two morphing oscillators (each optionally
// four-fold detuned), ring modulation, a mixer drive, a low-pass of variable slope with a
// saturating resonator, an amp-shape saturation and a DC blocker, three envelopes, two LFOs
// with free, tempo-synced and random-drift clocks, two modulation routings, voice doubling,
// stereo width and glide. Eight macro knobs bend groups of the detailed parameters; a sound
// randomizer ('rand') and an edit-state buffer ('esbf') belong to it.
//
// Voices: the pool's records carry only a link to the module's own voice storage, made at
// prepare for up to 16 voices (a voice with its doubling line is tens of kilobytes, far
// more than a pool record holds); the audio thread never allocates.
//
// Threads: MIDI, process and transport on the audio thread; setParameter from any thread
// stores and marks, the audio thread derives at its next event or block. The editor reads
// the effective values (77), the meter ('CADs') and uses the randomizer and the edit-state
// buffer on its own thread.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/MonoNoteStack.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/core/editing/EditStateBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class AnalogueRandomizer;
class AnaloguePolyVoice;
struct Z6NoteEvent;

// What the voices read of the module: every value its parameters derive, and the clocks.
struct AnalogueValues {
    float sampleRate = 44100.0f;
    float reciprocalRate = 1.0f / 44100.0f;
    float logMiddleC = 0.0f; // ln(261.62558 / r)
    float log20 = 0.0f;      // ln(20 / r)
    float log10 = 0.0f;      // ln(10 / r)
    float fastRelease = 0.99f;
    bool doubling = true;
    float doublingDetune = 0.016f, doublingRatio = 1.0f;
    float glide = 1.0f;
    float octaveBase1 = 0.0f, octaveBase2 = 0.0f, pitch1 = 0.0f, pitch2 = 0.0f;
    bool wide1 = false, low2 = false;
    float shape1 = 0.0f, shape2 = 0.0f, envShape1 = 0.0f, envShape2 = 0.0f;
    bool quad1 = false, quad2 = false, sync = false;
    float quadDetune1 = 0.25f, quadDetune2 = 2.5f, phase2 = 0.0f;
    float gain1 = 1.0f, gain2 = 1.0f, ringGain = 0.0f, driveGain = 0.0f, driveOffset = 0.0f;
    float cutoff = 0.0f, damping = 1.0f, slope = 4.0f, saturationA = 1.021f, saturationB = 0.637f, saturationC = 0.0f;
    float contourOffset = 0.0f, envelopeAmount = 0.0f, keyTracking = 1.0f;
    float attack[2] = {}, decay[2] = {}, release[2] = {}, sustain[2] = {};
    float env3Start = 0.0f, env3StartTime = 0.0f, slopeRate[2] = {30100.0f, 10020.0f};
    bool slopeFalls[2] = {};
    int32_t env3Destination = 0;
    float lfo1Scale = 0.0f;
    int32_t lfo1Routing = 0;
    float lfo1Depth = 0.0f;
    int32_t mod1Source = 1, mod1Destination = 1;
    float mod1Amount = 0.0f;
    int32_t mod2Destination = 2;
    float mod2Amount = 0.0f;
    float depthFade[2] = {0.5f, 0.5f};
    bool lfoDrift[2] = {}, lfoSynced[2] = {};
    float lfoRate[2] = {0.524f, 0.524f}; // the raw rate parameters
    int32_t driftLength[2] = {20, 20};
    float ampShape = 0.0f, outputGain = 0.25f, width = 0.7f;
    float velocityToAmp = 0.0f, velocityToFilter = 0.0f;
    float tempoFactor = 0.125f;
    float raw[68] = {};
};

// A global LFO clock: the free phase, or the synced one, or the drift walk.
struct AnalogueLfoClock {
    double phase = 0.0;
    double increment = 0.0;
    double beatLength = 1.0;
    int32_t countdown = 1, segmentsLeft = 0, segmentLength = 20;
    float previous = 0.5f, target = 0.5f;
    double counter = 0.0;
};

class AnaloguePoly : public DeclaredModule<AnaloguePoly, VoiceInstrument> {
public:
    static constexpr int32_t kParameterCount = 68;
    static constexpr int32_t kVoiceStorage = 16;
    static constexpr int32_t kTransposition = -24;
    static constexpr int32_t kEffectiveId = 77;
    enum Parameter : int32_t {
        Complexity,
        Tone,
        Punch,
        Length,
        Fatness,
        Contour,
        Modulation,
        Emphasis,
        Polyphony,
        Doubling,
        DoublingDetune,
        GlideTime,
        Osc1Range,
        Osc1Fine,
        Osc1Shape,
        Osc1EnvShape,
        Osc1Quad,
        Osc1QuadDetune,
        Osc2Range,
        Osc2Fine,
        Osc2Shape,
        Osc2EnvShape,
        Osc2Quad,
        Osc2QuadDetune,
        Osc2Sync,
        Osc2Phase,
        MixOsc1,
        MixOsc2,
        MixRing,
        MixDrive,
        LpfCutoff,
        LpfReso,
        LpfSlope,
        LpfDrive,
        LpfEnv,
        LpfKey,
        Env1Att,
        Env1Dec,
        Env1Sus,
        Env1Rel,
        Env2Att,
        Env2Dec,
        Env2Sus,
        Env2Rel,
        Env3StartLevel,
        Env3AttackTime,
        Env3Slope1,
        Env3Slope2,
        Env3Dest,
        LFO1Dest,
        LFO1Depth,
        Mod1Source,
        Mod1Depth,
        Mod1Dest,
        Mod2Depth,
        Mod2Dest,
        LFO1DepthFade,
        LFO2DepthFade,
        ModLfoMode,
        ModLfo2Mode,
        ModLfoRate,
        ModLfo2Rate,
        AmpShape,
        AmpLevel,
        Width,
        Velo2Amp,
        Velo2Hpf,
        Velo2Lpf
    };

    AnaloguePoly(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~AnaloguePoly() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Stores and marks the value; the next randomize opens a new series.
    void setParameter(int32_t index, float value) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The pool's operations: a stolen voice is cut (its tail rings out); a record taken
    // over by another part gives its storage back at once.
    void releaseVoice(Z6Voice* voice, float* handover) override;
    Z6Voice* detachVoice(Z6Voice* voice) override;
    void releaseAllVoices() override;

    // Bends a raw value v by a macro m (0.5 neutral) with a scale s; kinds 0, 1, 4, 5, 6.
    static float applyEasyMacro(float v, float m, int32_t kind, float s);
    // exp(x) for x in -20..20 from the process-wide table.
    static float expTableLookup(float x);
    // The LFO wave: 4 (1 - |w - 1|)(w - 1), w = x mod 2.
    static float parabolicSine(float x);

    const AnalogueValues& values() const { return m_values; }
    const AnalogueLfoClock& lfoClock(int32_t i) const { return m_clock[i]; }
    AnalogueRandomizer* randomizer() const { return m_randomizer.get(); }
    float meter() const { return m_meterShown.load(std::memory_order_relaxed); }
    void raiseMeter(float level)
    {
        if (level > m_meter)
            m_meter = level;
    }
    int32_t storageInUse() const;
    // The highest oscillator increment any sounding voice ran at in its last tick.
    float largestIncrement() const;

private:
    struct Record;
    // What every law does first: the value is the one last taken, the raw and the effective
    // value; answers the value taken before.
    float remember(int32_t index, float x);
    // An LFO rate in the units its record shows: Hz free, the note length's step synced.
    float rateShown(int32_t lfo, float x) const;
    float effectiveOf(int32_t index) const;
    void setEffective(int32_t index, float y);
    void applyRate(int32_t lfo);
    void advanceClocks(int32_t frames);
    void cut(AnaloguePolyVoice& voice);
    AnaloguePolyVoice* takeStorage();
    void giveBackStorage(Record& record);
    void noteOn(const Z6NoteEvent& event, bool extended);
    void noteOff(uint8_t key, bool kill);
    void killAll();

    std::unique_ptr<AnalogueRandomizer> m_randomizer;
    EditStateBuffer m_editState;
    AnalogueValues m_values;
    float m_macro[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    float m_lastDerived[kParameterCount] = {};
    std::atomic<float> m_effective[kParameterCount] = {};
    float m_effectiveAnswer[kParameterCount] = {};
    AnalogueLfoClock m_clock[2];

    // Voice storage, made at prepare.
    std::vector<std::unique_ptr<AnaloguePolyVoice>> m_storage;
    std::vector<uint8_t> m_storageUsed;

    MonoNoteStack m_notes;
    int32_t m_lastKey = 48;
    int32_t m_glideFrom = -1;
    bool m_pendingGlide = false;
    float m_fine = 0.0f;
    float m_bend = 0.0f;
    int32_t m_polyphony = 8;
    bool m_releaseAll = false;
    float m_meter = 0.0f;
    std::atomic<float> m_meterShown{0.0f};
    int32_t m_meterAnswer = 0;
    float m_reciprocalBlock = 0.001f;
    vqParameterInfo m_records[4] = {};

    friend class AnaloguePolyVoice;
};

} // namespace Vesk::Z6
