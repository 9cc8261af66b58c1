/*
 * Phases each channel through a chain of first-order allpasses whose coefficients an LFO sweeps,
 * and crossfades the result with the dry signal. control() works at a reduced rate: it advances
 * both LFO phases and sets per-sample coefficient steps, which process adds while it runs the
 * stages. range() turns depth and model into the limits of the sweep, and shape() gives its curve
 * within them. Tron takes its own path with feedback round the whole chain; the other models feed
 * back into the middle of four stages.
 */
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

// Samples between two runs of control(); the coefficients move in straight lines in between, which
// spares an exponential per sample.
constexpr int32_t kUpdate = 64;

// Transposed first-order allpass: y = c x + z; z = x - c y.
constexpr float kHighestCoefficient = 0.99f;

// Gain is 1 at DC and -1 at Nyquist with only the phase changing between, as long as c stays
// inside -1 to 1. z is the caller's state and is updated here.
inline float stage(float c, float& z, float x)
{
    const float y = c * x + z;
    z = x - c * y;
    return y;
}

// The right channel's rate as a share of the left one's in rate mode: 0.25 .. 4.
float rightRate(float x) { return 0.25f * std::pow(16.0f, x); }

} // namespace

const VintagePhaser::Parameters& VintagePhaser::parameters()
{
    static constexpr Parameters kList{
        Param(Rate, "Rate", "Rate", &s_rate, 0.5f)
            .law([](VintagePhaser& m, float x) {
                // The phase has a period of 2 and moves once per kUpdate samples: 1 Hz at 48 kHz
                // gives 128 / 48000 = 0.00267, or 750 updates per cycle.
                m.m_increment = s_rate.toDisplayValue(x) * 2.0f * kUpdate / m.sampleRate;
                // The right channel's increment is a multiple of the one just changed, so it has
                // to be derived again.
                m.apply(Offset);
            })
            .appliedThrough(&s_rate),
        Param(Depth, "Depth", "Depth", &EffectTypes::percent, 0.5f)
            .law([](VintagePhaser& m, float) { m.range(); })
            .ownCurve("the sweep's range of the model in force, widening from its resting point"),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.0f)
            .law([](VintagePhaser& m, float x) {
                // Both targets are kept current whatever the model, so a model change finds its
                // own one ready.
                m.m_feedbackTarget = -0.9f * (2.0f * x - x * x);
                m.m_feedback2Target = 0.4f * (x * x + x);
            })
            .ownCurve("negative feedback after the second stage, -0.9 (2x - x^2) (Stone; 0.6 of it less 0.1 in Vibe "
                      "and Ninety), or in Tron positive through a low cut, 0.4 (x^2 + x)"),
        Param(Offset, "Offset", "Offset", &EffectTypes::phaseDegrees, 0.5f)
            .law([](VintagePhaser& m, float x) {
                m.m_offsetTarget = Modulation::rightOffset(x);
                m.m_rightIncrement = rightRate(x) * m.m_increment; // 25 % .. 400 % of the left rate
            })
            .applied([](VintagePhaser& m, float x) {
                return m.m_rateMode ? 100.0f * rightRate(x) : Modulation::leadInDegrees(Modulation::rightOffset(x));
            }),
        Param(OffsetType, "OffsetType", "Offset Type", &s_offsetType, 0.0f)
            .law([](VintagePhaser& m, float x) { m.m_rateMode = s_offsetType.toStep(x) == 1; })
            .appliedThrough(&s_offsetType),
        Param(Model, "Model", "Model", &s_model, 0.67f)
            .law([](VintagePhaser& m, float x) {
                // Set before range(), which picks its limits by m_model.
                m.m_model = s_model.toStep(x);
                m.range();
            })
            .appliedThrough(&s_model),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .storedOnly("read where it is used, each block: the crossfade dry 1 - x^2, wet 2x - x^2"),
    };
    return kList;
}

VintagePhaser::VintagePhaser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_rateOffset(parameters().records()[Offset])
{
    // A copy of the Offset record that differs in its type, so the same parameter can be shown as
    // a percentage of the left rate.
    m_rateOffset.type = &s_rightRate;
}

const vqParameterInfo* VintagePhaser::getParameterInfo(int32_t index)
{
    // Asks the stored value rather than m_rateMode, which changes only once the law has been
    // applied.
    if (index == Offset && s_offsetType.toStep(valueOf(OffsetType)) == 1)
        return &m_rateOffset;
    return Z6Effect::getParameterInfo(index);
}

// hi and lo are positions on a logarithmic scale where 0 means 100 Hz and 1 means 10 kHz, since
// 4.605 is ln 100. At zero depth they coincide and the sweep rests: Ninety at 0.5 stands at 1 kHz.
// m_ratio scales the corner of the second and fourth stages against the first and third.
void VintagePhaser::range()
{
    const float b = valueOf(Depth);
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
    // Folds 2 pi / fs, the 100 Hz and hi into one logarithm, so control() needs a single exp per
    // channel. Stone at full depth goes from 100 * 100^0.92, about 6.9 kHz, down to 100 Hz.
    m_base = std::log(6.2831855f / sampleRate) + 4.605f + 4.605f * hi;
}

void VintagePhaser::settle()
{
    const float m = valueOf(Mix);
    m_feedback = m_feedbackTarget;
    m_feedback2 = m_feedback2Target;
    m_offset = m_offsetTarget;
    // Same curves as in process: at a mix of 0.5 wet and dry are both 0.75.
    m_wet = 2.0f * m - m * m;
    m_dry = 1.0f - m * m;
}

bool VintagePhaser::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    settle();
    m_lowCut = 750.0f / sampleRate;
    // Makes the first sample run control(), so coefficient steps exist from the start.
    m_countdown = 1;
    m_left = m_right = 0.0f;
    m_channels[0] = m_channels[1] = Channel{};
    return true;
}

// Maps a phase of -1 to 1 onto 0 to 1, with 0 at the top of the sweep and 1 at the bottom. Every
// curve keeps those end points; only the path differs, for example 0.5 gives 0.425 in Vibe and
// 0.4375 in Stone.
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
        // Using the LFO increment as the glide coefficient ties the glide to the rate: its time
        // constant is about half a cycle.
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
        // The step starts from the coefficient actually reached, so rounding errors from the
        // previous 64 additions do not pile up.
        ch.aStep = (std::min(e - 1.0f, kHighestCoefficient) - ch.a) / kUpdate;
        ch.bStep = (std::min(m_ratio * e - 1.0f, kHighestCoefficient) - ch.b) / kUpdate;
    }
}

void VintagePhaser::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (!Modulation::beginBlock(*this, flags, frames, false)) {
        settle(); // the LFO stands still while skipped
        return;
    }
    const float m = valueOf(Mix);
    // Returns the per-sample step for a value; a step below 1e-6 lands on the target at once and
    // ends the glide.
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
    // Outside Stone the -0.1 remains at zero feedback, and the full setting reaches 0.6 * -0.9 -
    // 0.1 = -0.64.
    const float feedbackGoal = m_model == Stone ? m_feedbackTarget : 0.6f * m_feedbackTarget - 0.1f;
    const float feedbackStep = tron ? glide(m_feedback2, m_feedback2Target) : glide(m_feedback, feedbackGoal);
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        // The countdown carries over between blocks, so updates stay 64 samples apart whatever the
        // block size.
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
                // The low cut matters because the allpasses pass DC at gain 1: with a feedback of
                // 0.8 the loop would otherwise raise DC fivefold.
                ch.feedback = y - ch.low;
                ch.low += (y - ch.low) * m_lowCut;
            } else {
                ch.b += ch.bStep;
                const float x = in[c][i] + 1e-8f;
                const float y1 = stage(ch.a, ch.z[0], x);
                // Feedback enters after the second stage, so the loop encloses only stages three
                // and four, using the previous sample's y4.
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
    // The feedback level of the path not in use follows its target without a glide, and the
    // low-cut state is cleared outside Tron so that it starts from zero there.
    if (tron) {
        m_feedback = m_feedbackTarget;
    } else {
        m_feedback2 = m_feedback2Target;
        for (Channel& ch : m_channels)
            ch.low = 0.0f;
    }
}

} // namespace Vesk::Z6
