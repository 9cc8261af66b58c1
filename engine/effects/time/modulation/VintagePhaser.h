#pragma once
// A vintage-style phaser with four models ("VintagePhaser"). Three models run four
// transposed allpass stages with two coefficients and negative feedback after the second
// stage; "Tron" runs six equal stages with positive feedback through a low cut. The right
// channel follows the left at a phase offset or at a rate of its own. Coefficients are set
// every 64 samples and interpolated.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the marked
// values at the start of its next block.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class VintagePhaser : public DeclaredModule<VintagePhaser, Z6Effect> {
public:
    enum Parameter : int32_t { Rate = 0, Depth, Feedback, Offset, OffsetType, Model, Mix, kParameterCount };
    enum ModelKind : int32_t { Vibe = 0, Stone, Ninety, Tron };

    VintagePhaser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Offset shows 25..400 % in rate mode and degrees in phase mode.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    struct Channel {
        float a = 0, aStep = 0, b = 0, bStep = 0;
        float z[6] = {};
        float feedback = 0, low = 0;
    };

    void range();
    float shape(float q) const;
    void control();
    void settle();

    vqParameterInfo m_rateOffset;
    int32_t m_countdown = 1;
    float m_left = 0, m_right = 0, m_increment = 0, m_rightIncrement = 0;
    bool m_rateMode = false;
    float m_offsetTarget = 1, m_offset = 1;
    int32_t m_model = Ninety;
    float m_base = 0, m_span = 0, m_width = 0, m_ratio = 0.39f;
    float m_feedbackTarget = 0, m_feedback = 0, m_feedback2Target = 0, m_feedback2 = 0;
    float m_wet = 0, m_dry = 1;
    float m_lowCut = 0;
    Channel m_channels[2];
};

} // namespace Vesk::Z6
