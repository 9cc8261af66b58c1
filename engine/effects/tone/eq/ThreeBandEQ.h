#pragma once
// A light stereo equaliser ("ThreeBandEQ"): a mid bell followed by a low and a high
// one-pole shelf, each +-15 dB, and an output gain, all in single precision with every
// coefficient glided linearly to its new value. An editor reads an approximate response
// curve (data 10) with its point count (data 9) and six marker positions (data 11).
//
// Threads: setParameter stores and marks on any thread; the audio thread derives its
// targets at its next block. The curve is computed on the caller's thread from the stored
// values into the module's buffer.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "framework/ParameterType.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

// The mid band's Q: shown as 1 / (2 - 1.9 x), 0.50 .. 10.00.
class vqParameterTypeQ : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeQ() : vqParameterTypeFloat("%.2f", "", 0.5f, 10.0f) {}
    void formatValue(char* text, float value) const override;
    // A number below 0.5 gives 0, above 10 gives 1; text without a number keeps current.
    float parseText(const char* text, float current) const override;
};

class ThreeBandEQ : public DeclaredModule<ThreeBandEQ, Z6Effect> {
public:
    enum Parameter : int32_t {
        LowGain = 0,
        LowFreq,
        MidGain,
        MidFreq,
        MidQ,
        HighGain,
        HighFreq,
        Output,
        kParameterCount
    };
    static constexpr int32_t kPointCountId = 9;
    static constexpr int32_t kCurveId = 10;
    static constexpr int32_t kMarkersId = 11;
    static constexpr int32_t kMaximumPoints = 512;

    ThreeBandEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // Data 9: a point count of 1 .. 512 (the curve buffer's size); anything else is refused.
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

private:
    enum Value {
        LowCoefficient,
        LowAmount,
        MidCoefficient,
        MidAmount,
        MidDamping,
        HighCoefficient,
        HighAmount,
        Gain,
        kValues
    };
    struct Channel {
        float s1 = 0, s2 = 0, previousInput = 0, low = 0, high = 0, previousMid = 0;
    };

    // The targets of each band from all of its parameters.
    void designLow();
    void designMid();
    void designHigh();
    // One sample of one channel with the values v (the mid band left out when mid is false).
    static float tick(Channel& c, const float* v, float damping, bool mid, float x);
    void drawCurve(int32_t points);

    float m_target[kValues] = {};
    float m_value[kValues] = {};
    bool m_changed = false;
    Channel m_channels[2];
    std::atomic<int32_t> m_points{kMaximumPoints};
    int32_t m_pointsAnswer = 0;
    float m_curve[kMaximumPoints] = {};
    int32_t m_markers[6] = {};
};

} // namespace Vesk::Z6
