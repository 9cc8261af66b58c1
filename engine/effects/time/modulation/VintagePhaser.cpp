#include "engine/effects/time/modulation/VintagePhaser.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/ModulationShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp s_rate("%.2f", "Hz", 0.1f, 10.0f);
const vqParameterTypeExp s_rightRate("%.0f", "%", 25.0f, 400.0f);
const vqParameterTypeString s_offsetType("Phase|Rate");
const vqParameterTypeString s_model("Vibe|Stone|Ninety|Tron");

const vqParameterInfo kParameters[] = {
    {0, "Rate", 0, 0.5f, "Rate", &s_rate, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &EffectTypes::percent, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.0f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "Offset", 0, 0.5f, "Offset", &EffectTypes::phaseDegrees, nullptr, 0, nullptr},
    {4, "OffsetType", 0, 0.0f, "Offset Type", &s_offsetType, nullptr, 0, nullptr},
    {5, "Model", 0, 0.67f, "Model", &s_model, nullptr, 0, nullptr},
    {6, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == VintagePhaser::kParameterCount);

constexpr int32_t kUpdate = 64;

// Transposed first-order allpass: y = c x + z; z = x - c y.
constexpr float kHighestCoefficient = 0.99f;

inline float stage(float c, float& z, float x)
{
    const float y = c * x + z;
    z = x - c * y;
    return y;
}

} // namespace

VintagePhaser::VintagePhaser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_rateOffset(kParameters[Offset])
{
    m_rateOffset.type = &s_rightRate;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* VintagePhaser::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new VintagePhaser(parent, streamInfo);
}

const vqParameterInfo* VintagePhaser::getParameterInfo(int32_t index)
{
    if (index == Offset && s_offsetType.toStep(unitValue(getParameter(OffsetType))) == 1)
        return &m_rateOffset;
    return Z6Effect::getParameterInfo(index);
}

void VintagePhaser::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void VintagePhaser::range()
{
    const float b = unitValue(getParameter(Depth));
    float hi, lo;
    switch (m_model) {
    case Vibe:
        hi = 0.69f + 0.287f * b + 0.1148f * (b - b * b);
        lo = 0.69f - 0.44f * b;
        m_ratio = 0.03f;
        break;
    case Stone:
        hi = 0.34f + 0.58f * b;
        lo = 0.34f - 0.34f * b;
        m_ratio = 1.0f;
        break;
    case Ninety:
        hi = 0.5f + 0.42f * b;
        lo = 0.5f - 0.4f * b;
        m_ratio = 0.39f;
        break;
    default:
        hi = 0.77f + 0.14f * (2.0f * b - b * b);
        lo = 0.77f - 0.56f * b;
        m_ratio = 1.0f;
        break;
    }
    m_width = hi - lo;
    m_span = 4.605f * (hi - lo);
    m_base = std::log(6.2831855f / sampleRate) + 4.605f + 4.605f * hi;
}

void VintagePhaser::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case Rate:
        m_increment = s_rate.toDisplayValue(v) * 2.0f * kUpdate / sampleRate;
        derive(Offset);
        break;
    case Depth: range(); break;
    case Feedback:
        m_feedbackTarget = -0.9f * (2.0f * v - v * v);
        m_feedback2Target = 0.4f * (v * v + v);
        break;
    case Offset:
        m_offsetTarget = 2.0f * v + 1.0f;
        m_rightIncrement = 0.25f * std::pow(16.0f, v) * m_increment; // 25 % .. 400 % of the left rate
        break;
    case OffsetType: m_rateMode = s_offsetType.toStep(v) == 1; break;
    case Model:
        m_model = s_model.toStep(v);
        range();
        break;
    default: break;
    }
}

void VintagePhaser::settle()
{
    const float m = unitValue(getParameter(Mix));
    m_feedback = m_feedbackTarget;
    m_feedback2 = m_feedback2Target;
    m_offset = m_offsetTarget;
    m_wet = 2.0f * m - m * m;
    m_dry = 1.0f - m * m;
}

bool VintagePhaser::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    settle();
    m_lowCut = 750.0f / sampleRate;
    m_countdown = 1;
    m_left = m_right = 0.0f;
    m_channels[0] = m_channels[1] = Channel{};
    return true;
}

float VintagePhaser::shape(float q) const
{
    const float p = std::fabs(q);
    switch (m_model) {
    case Vibe: return p + 0.3f * (p * p - p);
    case Stone:
    case Ninety: return 2.0f * p * p - p * p * p * p;
    default: return p + m_width * (p * p - p);
    }
}

void VintagePhaser::control()
{
    m_left += m_increment;
    if (m_left > 1.0f)
        m_left -= 2.0f;
    if (m_rateMode) {
        m_right += m_rightIncrement;
    } else {
        m_offset += (m_offsetTarget - m_offset) * m_increment;
        m_right = m_left + m_offset;
    }
    while (m_right > 1.0f)
        m_right -= 2.0f;
    const float phases[2] = {m_left, m_right};
    for (int c = 0; c < 2; ++c) {
        Channel& ch = m_channels[c];
        // e - 1 is an allpass coefficient, stable below 1: the top of the sweep takes it past
        // that at rates below about 28 kHz, so it stops just short of it.
        const float e = std::exp(m_base - m_span * shape(phases[c]));
        ch.aStep = (std::min(e - 1.0f, kHighestCoefficient) - ch.a) / kUpdate;
        ch.bStep = (std::min(m_ratio * e - 1.0f, kHighestCoefficient) - ch.b) / kUpdate;
    }
}

void VintagePhaser::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (!Modulation::beginBlock(*this, flags, frames, false)) {
        settle(); // the LFO stands still while skipped
        return;
    }
    const float m = unitValue(getParameter(Mix));
    auto glide = [this](float& value, float target) {
        float step = (target - value) * rampStep;
        if (std::fabs(step) < 1e-6f) {
            value = target;
            step = 0.0f;
        }
        return step;
    };
    const float wetStep = glide(m_wet, 2.0f * m - m * m);
    const float dryStep = glide(m_dry, 1.0f - m * m);
    const bool tron = m_model == Tron;
    const float feedbackGoal = m_model == Stone ? m_feedbackTarget : 0.6f * m_feedbackTarget - 0.1f;
    const float feedbackStep = tron ? glide(m_feedback2, m_feedback2Target) : glide(m_feedback, feedbackGoal);
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        if (--m_countdown <= 0) {
            m_countdown = kUpdate;
            control();
        }
        for (int c = 0; c < 2; ++c) {
            Channel& ch = m_channels[c];
            ch.a += ch.aStep;
            if (tron) {
                const float input = in[c][i];
                float y = input + m_feedback2 * ch.feedback + 1e-8f;
                for (float& z : ch.z)
                    y = stage(ch.a, z, y);
                out[c][i] = input * m_dry + y * m_wet;
                ch.feedback = y - ch.low;
                ch.low += (y - ch.low) * m_lowCut;
            } else {
                ch.b += ch.bStep;
                const float x = in[c][i] + 1e-8f;
                const float y1 = stage(ch.a, ch.z[0], x);
                const float y2 = stage(ch.b, ch.z[1], y1) + ch.feedback * m_feedback;
                const float y3 = stage(ch.a, ch.z[2], y2);
                const float y4 = stage(ch.b, ch.z[3], y3);
                ch.feedback = y4;
                out[c][i] = x * m_dry + y4 * m_wet;
            }
        }
        if (tron)
            m_feedback2 += feedbackStep;
        else
            m_feedback += feedbackStep;
        m_wet += wetStep;
        m_dry += dryStep;
    }
    if (tron) {
        m_feedback = m_feedbackTarget;
    } else {
        m_feedback2 = m_feedback2Target;
        for (Channel& ch : m_channels)
            ch.low = 0.0f;
    }
}

} // namespace Vesk::Z6
