#pragma once
// One playing note of the time-stretching loop player: the grain reading (GrainClock) and
// the output stage that turns the read grains into sound: a pre-smoothing one-pole, an
// optional resonant state-variable filter (low, band, high, notch) with its own envelope, a
// DC-blocking high-pass, a gain ramped toward the amplitude envelope times the level, and a
// pan. Level and pan also follow the editor's two breakpoint curves at the voice's time
// position. Controls are computed once per 32 output samples; filter and gain run per sample.
//
// The voice lives in a block of the patch's voice pool and runs on the audio thread only; it
// reads the module's current values through StretchSettings, picking up parameter changes
// by a change counter once per block.

#include "engine/core/dsp/Envelope.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/VoiceManager.h"
#include "engine/loops/stretch/BreakpointCurve.h"
#include "engine/loops/stretch/GrainClock.h"

#include <cstdint>

namespace Vesk::Z6 {

class BeatAnalysis;
class PitchAnalysis;
class Sample;

// A loaded sample as the voices read it: the data and the analyses built for it. Made off the
// audio thread and never changed once offered.
struct StretchContent {
    const Sample* sample = nullptr;
    const float* floatData = nullptr;
    const int16_t* int16Data = nullptr; // used when floatData is null
    int32_t channels = 1;
    int32_t frames = 0;
    float sampleRate = 44100.0f;
    float fineTune = 0.0f; // semitones
    int32_t rootKey = 60;  // folded into 52..67
    const BeatAnalysis* beats = nullptr;
    const PitchAnalysis* pitch = nullptr;
};

// The module's values the voices read (audio thread).
struct StretchSettings {
    float streamRate = 44100.0f;
    float totalPitch = 0.0f; // semitones: bend, transposition and the pitch event's offset
    double speed = 1.0;
    double grainRate = 1.0 / 1944.0; // reciprocal of the grain length in output frames
    float randomness = 0.0f;
    float formant = 0.0f;        // natural-log units
    float keyedFormant = 0.0f;   // per semitone
    float keepTransients = 0.0f; // 0..1
    bool filterOn = true;
    int32_t filterMode = 0; // 0 LP, 1 BP, 2 HP, 3 EQ
    float damping = 1.5f;
    float cutoff = 0.0f; // smoothed, natural-log units of the angular frequency
    float filterEnvDepth = 0.0f;
    float keyTrack = 0.0f;
    float level = 1.0f;
    float holdValue = 0.0f;  // "Hold" (normalised)
    float decayValue = 0.5f; // "Decay" (normalised)
    int32_t keyPan = 0;      // 0 .. 10, 11 alternate, 12 random
    float alternation = 0.5f;
    bool looped = false;
    int32_t mode = 0;
    float start = 0.0f;
    double regionStart = 0.0, regionEnd = 1.0, loopLength = 1.0, loopEnd = 1.0;
    int32_t changeCount = 0;
    EnvelopeParams* filterEnvelope = nullptr;
    EnvelopeParams* ampEnvelope = nullptr;
    const BreakpointCurve* levelCurve = nullptr;
    const BreakpointCurve* panCurve = nullptr;
    float* scratch[2] = {nullptr, nullptr}; // at least as long as any render call
};

struct StretchVoice : Z6Voice {
    int32_t key = 0;
    bool chokeable = false;
    bool chokeFlag = false;
    const StretchContent* content = nullptr;
    GrainClock clock;
    float pitchOffset = 0.0f; // semitones relative to the root key
    float pendingKeyOffset = 0.0f;
    float formant = 0.0f;

    // Starts the note of event e from source frame g; answers the first output gain.
    float start(const Z6NoteEvent& e, double g, bool late, StretchSettings& s, const StretchContent& c, uint32_t seed);
    // Renders frames samples and adds them to left and right; false once the voice ended.
    bool render(float* left, float* right, int32_t frames, StretchSettings& s);
    void release(bool fast);
    // The source frame the voice plays: in varispeed the read head's, else the time position.
    double position() const;

private:
    void control(const StretchSettings& s, float r);
    void updateLoop(const StretchSettings& s);
    void loopFrames(const StretchSettings& s, int32_t& end, int32_t& length) const;

    int32_t m_seenChange = 0;
    float m_startCopy = 0.0f;
    double m_loopLengthFraction = 0.0, m_loopEndFraction = 1.0;
    bool m_looped = false;

    // Output stage.
    int32_t m_countdown = 0;
    double m_controlPosition = 0.0;
    float m_dc1[2] = {}, m_dc2[2] = {};
    float m_dcCoefficient = 0.0f;
    float m_smooth[2] = {};
    float m_smoothCoefficient = 1.35f;
    float m_cutoffOffset = 0.0f;
    float m_band[2] = {}, m_low[2] = {}, m_previous[2] = {};
    float m_damping = 1.0f, m_frequency = 0.0f, m_highCorrection = 0.0f;
    EnvelopeState m_filterEnvelope, m_ampEnvelope;
    CurveCursor m_levelCursor, m_panCursor;
    float m_noteGain = 1.0f;
    float m_gain = 0.0f, m_gainStep = 0.0f;
    float m_pan = 0.5f, m_panOffset = 0.0f;
    int32_t m_filterMode = 0;
    bool m_filterOn = false;
};

} // namespace Vesk::Z6
