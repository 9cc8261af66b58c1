#include "engine/effects/time/modulation/FrequencyShifter.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/ModulationShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_mode("Up|Down|Up & Down|Stereo");
const vqParameterTypeExp s_freq(nullptr, "Hz", 0.01f, 10000.0f);

const vqParameterInfo kParameters[] = {
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {1, "Freq", 0, 0.25f, "Freq", &s_freq, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.0f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == FrequencyShifter::kParameterCount);

// Layout of a splitter's state: the input history u[n-1], u[n-2]; then per section of chain
// A its outputs y[n-1], y[n-2]; then the same for chain B.
constexpr int kInput = 0;
constexpr int kChainA = 2;
constexpr int kChainB = 14;

inline float chain(float* state, const float* coefficients, float u, float u2)
{
    float in = u, in2 = u2;
    for (int k = 0; k < 6; ++k) {
        const float y1 = state[2 * k], y2 = state[2 * k + 1];
        const float y = coefficients[k] * (in - y2) + in2;
        state[2 * k + 1] = y1;
        state[2 * k] = y;
        in = y;
        in2 = y2;
    }
    return in;
}

} // namespace

FrequencyShifter::FrequencyShifter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo)
{
    for (HilbertAllpass& h : m_splitters)
        hilbertAllpassInit(h);
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* FrequencyShifter::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new FrequencyShifter(parent, streamInfo);
}

float FrequencyShifter::negativeCosine(uint32_t phase)
{
    const double p = static_cast<double>(static_cast<int32_t>(phase));
    const double t = p * p * 2.168404344971009e-19; // 2^-62
    // Close to the sine of half the phase angle.
    const double w = ((((3.701433e-11 - 2.0314362e-12 * t) * t - 3.007804e-10) * t + 7.3145834e-10)) * p;
    return static_cast<float>(2.0 * w * w - 1.0);
}

void FrequencyShifter::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void FrequencyShifter::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case Mode: m_modeTarget = s_mode.toStep(v); break;
    case Freq: {
        float x = std::fabs(2.0f * s_freq.toDisplayValue(v) / sampleRate);
        if (x < 2e-6f)
            x = 0.0f; // stands still: a fixed phase rotation
        x = std::min(x, 0.996f);
        m_increment = static_cast<uint32_t>(static_cast<double>(x) * 2147483648.0);
        break;
    }
    case Feedback: m_feedbackTarget = 0.95f * v; break;
    case Mix: m_mixTarget = v; break;
    default: break;
    }
}

void FrequencyShifter::restart()
{
    for (HilbertAllpass& h : m_splitters)
        hilbertAllpassInit(h);
    m_previous[0] = m_previous[1] = m_dc[0] = m_dc[1] = 0.0f;
}

bool FrequencyShifter::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    restart();
    m_phase = m_increment = 0;
    m_dcCoefficient = 250.0f / sampleRate;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_feedback = m_feedbackTarget;
    m_mix = m_mixTarget;
    m_mode = m_modeTarget;
    return true;
}

void FrequencyShifter::split(HilbertAllpass& h, float v, float& i, float& q)
{
    const float r0 = h.sign[0];
    const float u = (v + h.offset) * r0;
    float* s = h.state;
    const float previousB = s[kChainB + 10]; // chain B's output of the previous frame
    const float a = chain(s + kChainA, h.chainA, u, s[kInput + 1]);
    chain(s + kChainB, h.chainB, u, s[kInput + 1]);
    s[kInput + 1] = s[kInput];
    s[kInput] = u;
    i = a * r0;
    q = previousB * h.sign[3];
    const float r3 = h.sign[3];
    h.sign[3] = h.sign[2];
    h.sign[2] = h.sign[1];
    h.sign[1] = h.sign[0];
    h.sign[0] = r3;
}

void FrequencyShifter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    const bool running = Modulation::beginBlock(*this, flags, frames, false);
    m_feedback = m_feedbackTarget;
    if (!running) {
        m_mix = m_mixTarget;
        m_mode = m_modeTarget;
        return;
    }
    float goal = m_mixTarget;
    if (m_modeTarget != m_mode) {
        goal = 0.0f; // the wet part fades out first
        if (m_mix < 0.01f) {
            m_mode = m_modeTarget;
            restart();
        }
    }
    float mixStep = (goal - m_mix) * rampStep;
    if (std::fabs(mixStep) < 1e-6f) {
        m_mix = goal;
        mixStep = 0.0f;
    }
    for (HilbertAllpass& h : m_splitters)
        h.offset = h.offset <= 0.0f ? 1e-10f : -1e-10f;
    const float fb = m_feedback;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    if (m_mode == UpDown) {
        for (int32_t n = 0; n < frames; ++n) {
            m_phase += m_increment;
            const float c = negativeCosine(m_phase);
            for (int ch = 0; ch < 2; ++ch) {
                const float x = in[ch][n] + 1e-8f;
                const float y = (2.0f * x + fb * m_previous[ch]) * c - m_dc[ch];
                m_previous[ch] = y;
                m_dc[ch] += y * m_dcCoefficient;
                out[ch][n] = x + (y * (1.0f - 0.7f * fb) - x) * m_mix;
            }
            m_mix += mixStep;
        }
        return;
    }
    const float leftSign = m_mode == Up ? 1.0f : -1.0f;
    const float rightSign = m_mode == Down ? -1.0f : 1.0f;
    for (int32_t n = 0; n < frames; ++n) {
        m_phase += m_increment;
        const float c = negativeCosine(m_phase);
        const float s = negativeCosine(m_phase + 0x40000000u);
        for (int ch = 0; ch < 2; ++ch) {
            const float x = in[ch][n] + 1e-8f;
            float i, q;
            split(m_splitters[ch], x + fb * m_previous[ch], i, q);
            const float y = s * (ch == 0 ? leftSign : rightSign) * i + c * q - m_dc[ch];
            m_previous[ch] = y;
            m_dc[ch] += y * m_dcCoefficient;
            out[ch][n] = x + (y - x) * m_mix;
        }
        m_mix += mixStep;
    }
}

} // namespace Vesk::Z6
