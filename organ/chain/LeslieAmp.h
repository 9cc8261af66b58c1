#pragma once
// The amplifier between the host input and the rotary cabinet: a tube amplifier model on
// the mono sum of its input, in this order: a tone-shaping input filter, drive, a
// signal-dependent bias shift, a compressor, a slew limiter, an anti-aliased hard clipper,
// a polynomial waveshaper, then a DC blocker, output level and a one-pole high cut. Both
// outputs carry the result.
//
// Threads: setParameter may come from any thread; it stores the value and the audio thread
// applies what depends on it at the start of its next block. prepare runs while no block
// is processed.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "organ/chain/AmpClipper.h"

#include <cstdint>

namespace organ {

class LeslieAmp : public Vesk::Z6::DeclaredModule<LeslieAmp, Vesk::Z6::Z6Effect> {
public:
    enum Parameter : int32_t {
        Bypass = 0,
        PreShape,
        Drive,
        Bias,
        CompThresh,
        CompRate,
        HighCut,
        Headroom,
        DynBias,
        MaxBias,
        Shape,
        // Stored and shown as "KnobA".."KnobG", the names states and hosts know them by.
        UnusedKnob, // changes nothing audible
        BiasEnvelopeThreshold,
        BiasEnvelopeScale,
        BiasLimitScale,
        BiasEnvelopeRate,
        AmpOut,
        kParameterCount
    };

    LeslieAmp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();
    ~LeslieAmp() override = default;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The one-pole coefficient of frequency f at rate r.
    static float onePoleCoefficient(float f, float r);

private:
    struct Smoothed {
        float target = 0.0f;
        float current = 0.0f;
        float step = 0.0f;
    };
    enum { Tilt, StaticBias, DriveGain, ShapeAmount, OutputLevel, HighCutCoefficient, OutputFactor, kSmoothedCount };

    // The filters and envelopes back to rest, the clipper and DC tracker pre-loaded on the
    // next block.
    void restartSignal();
    // A block's work after the values' laws, in the plain encoding and in the processor's AVX
    // encoding (Wide: a settled block's loop inside it); the two calls run the laws first.
    template <bool Wide>
    void block(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset);
    void blockPlain(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset);
    __attribute__((target("avx2,fma"))) void blockAvx2(float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                                                       int32_t offset);
    // applyPending out of line, for blockAvx2.
    void applyMarks();
    // The block after the checks when the amplifier starts, is bypassed, or a value moves.
    __attribute__((noinline)) void processChanging(const float* inL, const float* inR, float* outL, float* outR,
                                                   int32_t frames);
    // The block silenced and the signal restarted when a state took no number.
    void restartIfNotFinite(float* outL, float* outR, int32_t frames);
    __attribute__((noinline, cold)) void silenceAndRestart(float* outL, float* outR, int32_t frames);
    float shaper(float c, float s) const;
    // The bias shift's threshold, sensitivity and limit from their values now.
    void applyBiasShift();
    // The per-sample loop, with the smoothed values ramping or still, and the shaper on or off;
    // runAvx2 is the same loop in the processor's AVX encoding, where it has one. While nothing
    // ramps, clip (ampClip's form) runs the clipper and shaper over stretches of samples.
    // Inlined into both AVX callers: a copy left out of line would lose their encoding.
    template <bool Ramping, bool Shaping, typename Clip>
    __attribute__((always_inline)) void loop(const float* inL, const float* inR, float* outL, float* outR,
                                             int32_t frames, Clip clip);
    template <bool Ramping, bool Shaping>
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);
    template <bool Ramping, bool Shaping>
    __attribute__((target("avx2,fma"))) void runAvx2(const float* inL, const float* inR, float* outL, float* outR,
                                                     int32_t frames);

    // Applied values.
    float m_compThreshold = 0.0f;
    float m_compRate = 0.0f;
    float m_biasEnvelopeScale = 0.0f;
    float m_biasLimitScale = 0.0f;
    float m_envelopeRate = 0.0f;
    float m_inputCoefficient = 0.0f;
    float m_dcCoefficient = 0.0f;
    float m_envelopeInputScale = 0.0f; // the slew limiter's
    float m_compInputScale = 0.0f;
    float m_biasEnvelopeThreshold = 0.0f;
    float m_biasScale = 0.0f; // Knob C's scale x Dynamic Bias squared
    float m_biasLimit = 0.0f; // Maximum Bias x Knob D's scale
    Smoothed m_smoothed[kSmoothedCount];

    // Running state.
    float m_band = 0.0f, m_low = 0.0f;
    float m_biasEnvelope = 0.0f;
    float m_compEnvelope = 0.0f;
    float m_slopeEnvelope = 0.0f;
    float m_previous = 0.0f;
    float m_sign = 1.0f;          // t
    float m_lastRectified = 0.0f; // s
    float m_dc = 0.0f;
    float m_highCutState = 0.0f;
    bool m_avx2 = false;
    bool m_bypass = false;
    bool m_changed = false;
    bool m_reset = false;
    // The shaper's amount or its target is not 0, as processChanging last left them; what the
    // settled block reads rather than the two values.
    bool m_shaping = false;
};

// The registry's factory under "LeslieAmp".
vqDSP* createLeslieAmp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

} // namespace organ
