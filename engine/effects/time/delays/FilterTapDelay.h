#pragma once
// The eight-tap delay with a resonant filter on every tap ("FilterTapDelay"). The sum of
// both inputs plus the feedback taken from the line passes a modulation stage (a vibrato of
// the delay time in one of four shapes, or a two-voice pitch shifter), a high cut and a low
// cut, and is written into one mono line of up to four seconds. Eight taps read the line at
// fractions of a master delay, each with its level, polarity, pan and state-variable filter
// (off, low-pass, band-pass, high-pass) whose cutoff one slow LFO sweeps. Master delay and
// feedback delay are free or locked to note values.
//
// Threads: setParameter and setData from any thread store and mark; the audio thread
// applies the marked values at the start of its next block (and the delays in
// transportChanged). Random values come from the module's own 15-bit generator.

#include "engine/core/base/Random15.h"
#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class FilterTapDelay : public DeclaredModule<FilterTapDelay, Z6Effect> {
public:
    enum Parameter : int32_t {
        Sync = 0,
        MasterDelay,
        Feedback,
        FeedbackDelay,
        LowCut,
        HighCut,
        ModMode,
        ModRate,
        ModDepth,
        MasterCutoff,
        CutoffRate,
        CutoffDepth,
        MasterReso,
        Mix,
        Tap1 = 14, // tap n's parameter j at Tap1 + 8 (n - 1) + j
        kParameterCount = 78
    };
    enum TapParameter : int32_t { On = 0, Delay, Level, Phase, Pan, Filter, Cutoff, Reso };
    enum Mode : int32_t { Off = 0, Sine, Square, SampleHold, Saw, Pitch };
    enum FilterType : int32_t { NoFilter = 0, Lowpass, Bandpass, Highpass };
    static constexpr int32_t kTaps = 8;
    static constexpr int32_t kStopTag = 0x5A367A7A; // 'Z6zz'

    FilterTapDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float masterDelay() const { return m_master; }
    int32_t feedbackDelayTarget() const { return m_fbTarget; }
    float feedbackTarget() const { return m_feedbackTarget; }
    int32_t modulationLength() const { return m_modLength; }

private:
    struct Tap {
        int32_t typeTarget = 0, delayTarget = 0;
        float coefficient = 0, damping = 1, gainTarget = 0, panTarget = 0;
        float dampingTarget = 1, cutoffTerm = 0; // the damping glided to; 1 - cos(2 pi F) of the cutoff
        int32_t type = 0, to = 0, from = 0;
        float low = 0, band = 0, previous = 0, gain = 0, pan = 0, position = 1;
        bool resetPending = false;
    };

    // The cutoff LFO, moved on and worked out every 32 frames counted across blocks, so that
    // the sweep is the same at any host block size. Each tap runs the block on its own copy.
    struct CutoffLfo {
        float phase = 0, multiplier = 1;
        int32_t countdown = 1;
    };

    // The feedback delay in samples for its stored value x, before the line's bounds.
    double feedbackDelayFor(float x);
    float cutoffMultiplierAt(float phase) const;
    // Counts a frame down; true on the frame where the LFO moved and its multiplier changed.
    bool tickCutoff(CutoffLfo& lfo) const;
    void runTap(Tap& t, int32_t w0, CutoffLfo lfo, float* outL, float* outR, int32_t frames);
    void settleGlides();
    // The damping heard: at its target at once, or one step of its glide (every 32 frames).
    static void settleDamping(Tap& t);
    void glideDamping(Tap& t) const;
    float readModulation(float distance) const;

    std::atomic<bool> m_stop{false};
    Random15 m_random{Random15::seedFor(0x46544150u)}; // 'FTAP'; restarted at prepare
    vqParameterInfo m_syncedMaster, m_syncedFeedbackDelay, m_pitchDepth;
    FloatBuffer m_mod;
    int32_t m_modLength = 0, m_modWrite = 0;
    int32_t m_mode = 0;
    // The phase in double: a rate of a few thousandths of a hertz steps it by less than half
    // the float spacing from a quarter or half cycle on, where a float phase would stop.
    double m_modPhase = 0;
    float m_modIncrement = 0, m_depthTarget = 0, m_depth = 0;
    float m_previousRandom = 0, m_currentRandom = 0;
    float m_pitchOffset = 0, m_k1 = 0, m_k2 = 0, m_window = 0, m_inverseE = 0;
    int32_t m_E = 1;
    FloatBuffer m_line;
    bool m_sync = true;
    int32_t m_length = 0;
    int32_t m_fbTarget = 0, m_fbCurrent = 0, m_fbPrevious = 0;
    int32_t m_write = 0;
    float m_fbPosition = 1.0f;
    float m_lowCut = 0, m_lowState = 0, m_highCut = 1, m_highState = 0;
    float m_mix = 0, m_dry = 1, m_wetScale = 0;
    float m_inputFade = 0, m_feedbackTarget = 0, m_feedback = 0;
    CutoffLfo m_cutoffLfo;
    float m_cutoffIncrement = 0, m_cutoffDepth = 0;
    float m_master = 0, m_cutoffOffset = 0, m_resoTerm = 1;
    // The tap filters' damping's factor per step of its glide, up and down.
    float m_dampingRise = 1, m_dampingFall = 1;
    bool m_skipped = false;    // blocks were skipped for silence since the last processed one
    bool m_settleTaps = false; // the taps take their goals at once in the block being processed
    Tap m_taps[kTaps];
};

} // namespace Vesk::Z6
