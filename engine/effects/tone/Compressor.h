#pragma once
// The engine's stereo compressor ("Compressor"): peak, RMS or opto detection on a
// sidechain that can favour lows or highs, a static curve of five knee shapes applied
// through a 32-entry gain table indexed by the octave of the detector power, a peak hold
// ("punch") over an adaptive floor, one gain for both channels, an output level, and a
// gain-reduction meter ('metr') and curve read-out ('KNEE') for an editor.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its working values at the start of its next block. getData runs on an editor
// thread: the curve is computed there from the stored parameters, the meter is an atomic.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class Compressor : public DeclaredModule<Compressor, Z6Effect> {
public:
    enum Parameter : int32_t {
        Mode = 0,
        Knee,
        Threshold,
        Ratio,
        Attack,
        Release,
        LowSens,
        HighSens,
        Output, // public
        Punch,
        Adapt,
        AdaptRate, // hidden
        kParameterCount,
        kPublicCount = Punch,
    };
    static constexpr int32_t kCurveId = 13;
    static constexpr int32_t kCurveTag = 0x4B4E4545; // 'KNEE'
    static constexpr int32_t kMeterTag = 0x6D657472; // 'metr'
    static constexpr int32_t kCurvePoints = 17;

    Compressor(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    const void* getData(int32_t id, int32_t* length) override;

    // The static curve: output levels in dB for the inputs -18, -15, ... +30 dB (0 dB at the
    // threshold), for a normalised knee and ratio.
    static void curveLevels(float knee, float ratio, float* levels);

private:
    void rebuildGainTable();
    void resetRunningValues();

    // Derived values (audio thread).
    float m_gainTable[32] = {};
    bool m_opto = false;
    bool m_sidechainActive = false;
    float m_thresholdFactor = 1.0f;
    float m_detectorCoefficient = 1.0f;
    float m_attack = 1.0f, m_release = 0.0f, m_punch = 0.0f, m_adaptRate = 0.0f, m_adaptAmount = 0.0f;
    float m_lowCoefficient = 0.0f, m_highCoefficient = 0.0f, m_lowWeight = 0.0f, m_highWeight = 0.0f;
    float m_outputTarget = 1.0f;

    // Running values.
    float m_lowState[2] = {}, m_highState[2] = {};
    float m_detector = 0.0f, m_hold = 0.0f, m_floor = 0.0f, m_gain = 1.0f, m_output = 1.0f;

    // Meter: the lowest gain since the last read (2 = none since), and the last answer.
    std::atomic<float> m_meterMinimum{1.0f};
    float m_meterAnswer = 1.0f;
    float m_curveAnswer[kCurvePoints] = {};
};

} // namespace Vesk::Z6
