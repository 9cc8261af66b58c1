#pragma once
// A granular delay ("GrainCloud"). The stereo input is recorded into a sixteen-second
// interleaved line. At a steady rate, and with a given probability, a grain starts: a short
// window replaying the line from a delayed, partly random point at a chosen, possibly random
// and quantised pitch, forwards or backwards, with a random pan. Up to eight grains sound at
// once. Their sum passes a high cut and a low cut and is mixed with the dry input; an
// inverted, filtered copy is fed back into the line after a feedback delay of its own.
//
// The sync switches lock the grain clock and the delays to note lengths at the host's tempo.
//
// Threads: setParameter from any thread stores and marks; the audio thread applies the marked
// values at the start of its next block (and the delays and a synced clock in
// transportChanged). The records of Rate and the delays an editor sees follow the stored Sync
// values, per instance. Random numbers come from the module's own 15-bit generator.

#include "engine/core/base/Random15.h"
#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class GrainCloud : public DeclaredModule<GrainCloud, Z6Effect> {
public:
    enum Parameter : int32_t {
        RateSync = 0,
        Rate,
        Length,
        Attack,
        Direction,
        Probability,
        RandomPan,
        Pitch,
        RandomPitch,
        PitchQuantize,
        DelaySync,
        Delay,
        RandomDelay,
        AltDelay,
        Feedback,
        FeedbackDelay,
        LowCut,
        HighCut,
        Mix,
        kParameterCount
    };
    enum Directions : int32_t { Forwards = 0, Reverse, Alternating, RandomDirection };
    static constexpr int32_t kGrains = 8;

    GrainCloud(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // While synced, Rate, Delay and Feedback Delay answer records that show note lengths.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t activeGrains() const;
    // The rate (line frames per half step, signed) of the grain in a slot.
    float grainRate(int32_t slot) const { return m_grains[slot].rate; }

private:
    struct Grain {
        float envelope = 0, envelopeStep = 0, decayStep = 0;
        float fraction = 0, rate = 0;
        float gainL = 1, gainR = 1;
        int32_t position = 0;
    };

    // The grain clock, the grains' length and the feedback's gain from Rate, Length and Feedback.
    void designGrains();
    // The grains' delay and the feedback's distance from Delay and Feedback Delay.
    void designDelays();
    // A note length of the division list in samples, at the host's tempo.
    double divisionSamples(float x);
    void startGrain(Grain& g);
    void halfStep(Grain& g, int32_t& c) const;
    // Frames of silence without the line: the grain clock runs and the grains live on as they
    // would, their reads kept where they stand against the (held) write index.
    void silentBlock(int32_t frames);
    void ageGrains(int32_t frames);

    Random15 m_random{Random15::seedFor(0x4752434Cu)}; // 'GRCL'; restarted at prepare
    FloatBuffer m_line;
    int32_t m_size = 0; // floats, without the guard
    int32_t m_write = 0;
    float m_rate = 0, m_phase = 0, m_probability = 1.0f;
    int32_t m_nextSlot = 0;
    bool m_toggle = false;
    float m_length = 0, m_attackShape = 0;
    bool m_idle = false; // the grains were dropped in a skipped silence
    float m_pitch = 0, m_randomPitch = 0;
    int32_t m_quantize = 0, m_direction = 0;
    float m_randomPan = 0;
    float m_delayPlusOne = 1, m_randomDelay = 0, m_altDelay = 0;
    int32_t m_feedbackDistance = 2;
    float m_feedbackGain = 0;
    float m_hL = 0, m_hR = 0, m_lL = 0, m_lR = 0, m_highCut = 1, m_lowCut = 0;
    float m_wet = 1, m_dry = 0;
    bool m_rateSync = false, m_delaySync = false;
    vqParameterInfo m_syncedRate, m_syncedDelay, m_syncedFeedbackDelay; // the records with the division list
    Grain m_grains[kGrains];
};

} // namespace Vesk::Z6
