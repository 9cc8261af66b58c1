#pragma once
// The organ amplifier as it was before its loop kept its state in locals and did without
// divisions: the reference the amplifier is compared with.

#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace chainref {

class ReferenceLeslieAmp : public Vesk::Z6::Z6Effect {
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
        KnobA,
        KnobB,
        KnobC,
        KnobD,
        KnobG,
        AmpOut,
        kParameterCount
    };

    ReferenceLeslieAmp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~ReferenceLeslieAmp() override = default;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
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

    void derive(int32_t index);
    void applyPendingParameters();
    float shaper(float c, float s) const;

    // Derived values.
    float m_compThreshold = 0.0f;
    float m_compRate = 0.0f;
    float m_biasEnvelopeScale = 0.0f;
    float m_biasLimitScale = 0.0f;
    float m_envelopeRate = 0.0f;
    float m_inputCoefficient = 0.0f;
    float m_dcCoefficient = 0.0f;
    float m_envelopeInputScale = 0.0f;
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
    bool m_bypass = false;
    bool m_changed = false;
    bool m_reset = false;
    std::atomic<uint32_t> m_pending{0};
};

} // namespace chainref
