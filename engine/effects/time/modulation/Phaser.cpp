/*
 * Runs each channel through allpass stages whose coefficient an LFO moves, and mixes the result
 * with the dry signal. Parameter laws store targets and derived figures; process applies them,
 * fixes the LFO's advance for the block and calls control once per m_period samples. control moves
 * the phase and sets a coefficient step per channel, which the sample loop adds until the next
 * call. Phases run from -1 to 1, and increments count per control update, not per sample, so
 * m_period must be known before an increment is computed.
 */
#include "engine/effects/time/modulation/Phaser.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/ModulationShared.h"
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(kLfoDivisionNames);
const vqParameterTypeExp s_centre(nullptr, "Hz", 100.0f, 10000.0f);
const vqParameterTypeString s_poles("2|4|6|8");

constexpr float kLowestCoefficient = -0.99f;

// count first-order allpass stages: memory[0] is the input memory, memory[1..count] the
// stage memories; each stage's output memory is the next stage's input memory.
inline float stages(float* memory, int32_t count, float c, float x)
{
    float in = x;
    for (int32_t k = 1; k <= count; ++k) {
        // This is y = c (y1 - x) + x1: memory[k] still holds this stage's last output, because it
        // is overwritten as the next stage's input memory only afterwards. The gain is 1 at all
        // frequencies while c stays between -1 and 1; only the phase turns.
        const float y = c * (memory[k] - in) + memory[k - 1];
        memory[k - 1] = in;
        in = y;
    }
    memory[count] = in;
    return in;
}

} // namespace

const Phaser::Parameters& Phaser::parameters()
{
    constexpr auto sweep = [](Phaser& m, float) { m.designSweep(); };
    constexpr auto feedback = [](Phaser& m, float) { m.designFeedback(); };
    static constexpr Parameters kList{
        Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 0.0f)
            .law([](Phaser& m, float x) {
                m.m_synced = x > 0.5f;
                m.updateIncrement();
            })
            .applied([](Phaser&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(Rate, "Rate", "Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](Phaser& m, float) { m.updateIncrement(); })
            .applied([](Phaser& m, float x) {
                return m.m_synced ? static_cast<float>(lfoDivisionStep(x)) : EffectTypes::lfoRate.toDisplayValue(x);
            }),
        Param(Depth, "Depth", "Depth", &EffectTypes::percent, 0.5f)
            .law(sweep)
            .ownCurve("the sweep's width e^(4.605 x): a decade at 50 %, 100 Hz .. 10 kHz at 100 %"),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.5f)
            .law(feedback)
            .ownCurve("a taper of the shown share: a loop gain of 0.92 x, held below what the low cut lets the loop "
                      "pass at unity"),
        Param(LowCut, "LowCut", "Low Cut", &EffectTypes::lowFrequency, 0.0f)
            .help("Reduce bass boost caused by feedback")
            .law(feedback)
            .appliedThrough(&EffectTypes::lowFrequency),
        Param(Centre, "Centre", "Center", &s_centre, 0.5f)
            .help("Centre frequency for Depth control")
            .law(sweep)
            .ownCurve("where the notches rest with Depth at 0; with depth the sweep stays inside 100 Hz .. 10 kHz, "
                      "from 100 e^(4.605 (1 - Depth) x) Hz up by its width (around 3.2 kHz where 10 kHz shows, Depth "
                      "50 %), the shown frequency its centre only at 1 kHz"),
        Param(Poles, "Poles", "Poles", &s_poles, 0.666667f)
            .help("Each pair of poles produces one notch")
            .kind(2)
            .law([](Phaser& m, float x) { m.m_poles = s_poles.toStep(x); })
            .appliedThrough(&s_poles),
        Param(LfoWave, "LfoWave", "LFO Wave", &EffectTypes::percent, 0.0f)
            .help("Adjust from Triangle to Sine wave modulation")
            .law([](Phaser& m, float x) { m.m_morph = 2.0f * x; })
            .ownCurve("the LFO's shape: the triangle at 0, 2 P - P^2 at 50 %, (2 P - P^2)^2 at 100 %"),
        Param(Offset, "Offset", "Offset", &EffectTypes::phaseDegrees, 0.5f)
            .help("LFO phase offset between left/right channels")
            .law([](Phaser& m, float x) { m.m_offsetTarget = Modulation::rightOffset(x); })
            .applied([](Phaser&, float x) { return Modulation::leadInDegrees(Modulation::rightOffset(x)); }),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law([](Phaser& m, float x) {
                // GMix is used between the two chains of the smaller pole counts, dry and wet at
                // the output. At x = 0.5 both of those are 0.75.
                m.m_target[GMix] = x;
                m.m_target[GDry] = 1.0f - x * x;
                m.m_target[GWet] = 2.0f * x - x * x;
            })
            .ownCurve("a crossfade: dry 1 - x^2, wet 2x - x^2"),
    };
    return kList;
}

Phaser::Phaser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedRate(parameters().records()[Rate])
{
    // Only the type is replaced in this instance's own copy; the record shared by the class stays
    // as it is.
    m_syncedRate.type = &s_divisions;
}

const vqParameterInfo* Phaser::getParameterInfo(int32_t index)
{
    // Asks the stored parameter rather than m_synced, which lags until the audio thread applies
    // the change.
    if (index == Rate && getParameter(Sync) > 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void Phaser::updateIncrement()
{
    const float v = valueOf(Rate);
    const double n = m_period;
    if (m_synced) {
        m_syncFactor = 2.0 * kLfoDivisionCyclesPerBeat[lfoDivisionStep(v)];
        m_syncOffset = m_syncFactor * v;
        m_increment = n * m_syncFactor * quarterNotesPerSample(getStreamInfo(), sampleRate);
    } else {
        // At 48 kHz the period is 17 samples, so 1 Hz gives 2 * 17 / 48000 = 0.00071 an update.
        m_increment = 2.0 * n * EffectTypes::lfoRate.toDisplayValue(v) / sampleRate;
    }
}

void Phaser::designSweep()
{
    // 4.605 is ln 100, the whole range from 100 Hz to 10 kHz. The base holds ln(2 pi f / rate) of
    // the lowest frequency, and Centre places it within what the span leaves. Depth 0.5 and Centre
    // 0.5 sweep from 316 Hz to 3162 Hz.
    m_span = 4.605f * valueOf(Depth);
    m_base = std::log(6.2831855f / sampleRate) + 4.605f + (4.605f - m_span) * valueOf(Centre);
}

void Phaser::designFeedback()
{
    // The cut comes first because the ceiling below uses it. With Feedback at 1 the 0.92 holds
    // until m_lowCut passes about 0.14; at 0.2 the ceiling is 0.891.
    m_lowCut = warpedOnePole(EffectTypes::lowFrequency.toDisplayValue(valueOf(LowCut)) / sampleRate);
    // The low cut passes the top of the band at 2 / (2 - k), above unity, and the chain
    // passes everything at unity: the feedback stays where the loop's gain is below 1, which
    // the upper low cuts pass at rates below about 40 kHz.
    m_target[GFeedback] = std::min(0.92f * valueOf(Feedback), 0.99f * (1.0f - 0.5f * m_lowCut));
}

void Phaser::transportChanged(uint32_t, double) { updateIncrement(); }

bool Phaser::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // Set before applyAll, whose laws build the increment from it.
    m_period = std::max(static_cast<int32_t>(sampleRate * 0.00036281178f), 1);
    applyAll();
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    m_offset = m_offsetTarget;
    m_countdown = 1;
    m_phase = 0.0;
    m_channels[0] = m_channels[1] = Channel{};
    return true;
}

float Phaser::shape(float q) const
{
    // Folds the phase into a triangle from 0 to 1. The shapes share those ends, and the two
    // formulas meet at m_morph = 1: p = 0.5 gives 0.5, 0.75 and 0.5625 for morphs of 0, 1 and 2.
    const float p = std::fabs(q);
    if (m_morph < 1.0f)
        return p + (p - p * p) * m_morph;
    const float r = 2.0f * p - p * p;
    return r + (r * r - r) * (m_morph - 1.0f);
}

double Phaser::hostPhase() const
{
    double h = std::fmod(positionInBar(getStreamInfo()) * m_syncFactor + m_syncOffset, 2.0);
    if (h < 0.0)
        h += 2.0;
    return h - 1.0;
}

void Phaser::control(double increment)
{
    m_phase += increment;
    if (m_phase > 1.0)
        m_phase -= 2.0;
    const float n = static_cast<float>(m_period);
    // The coefficient 1 - 2 pi f / rate of the upper break frequencies passes -1, where the
    // allpass stages run away, at rates below about 31 kHz: it stops just short of it.
    const float left = std::exp(m_span * shape(static_cast<float>(m_phase)) + m_base);
    // The step leads from the coefficient actually reached to the new one in n samples, so
    // rounding does not pile up.
    m_channels[0].step = (std::max(1.0f - left, kLowestCoefficient) - m_channels[0].coefficient) / n;
    m_offset += (m_offsetTarget - m_offset) * static_cast<float>(m_increment) * 4.0f;
    float r = m_offset + static_cast<float>(m_phase);
    while (r > 1.0f)
        r -= 2.0f;
    const float right = std::exp(m_span * shape(r) + m_base);
    m_channels[1].step = (std::max(1.0f - right, kLowestCoefficient) - m_channels[1].coefficient) / n;
}

void Phaser::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (!Modulation::beginBlock(*this, flags, frames, false)) {
        std::copy(std::begin(m_target), std::end(m_target), m_value);
        m_offset = m_offsetTarget;
        if (m_synced) {
            m_phase = hostPhase();
        } else {
            // Per control update, as the running LFO counts it.
            m_phase += frames * m_increment;
            while (m_phase > 1.0)
                m_phase -= 2.0;
        }
        return;
    }
    double increment = m_increment;
    if (m_synced) {
        double h = hostPhase();
        const double c = m_phase;
        // Takes the shorter way round the circle of 2: from c = 0.9 to a host phase of -0.95, h
        // becomes 1.05 and the gap 0.15, not -1.85.
        if (c >= 0.0 && h < c - 1.0)
            h += 2.0;
        else if (c < 0.0 && h > c + 1.0)
            h -= 2.0;
        // The gap is closed by pulling, not jumping: 4 * m_period / sampleRate of it per update,
        // about 0.0014 at 48 kHz, on top of the tempo's own advance.
        increment += (h - c) * 4.0 * m_period / sampleRate;
    }
    // Steps 0 and 1, which are 2 and 4 poles, run two such chains in a row. The feedback enters
    // between them, so it circulates through the second one alone.
    const bool twoChains = m_poles < 2;
    float step[kGlides] = {};
    for (int g = 0; g < kGlides; ++g) {
        if (g == GMix && !twoChains)
            continue;
        step[g] = (m_target[g] - m_value[g]) * rampStep;
        if (std::fabs(step[g]) < 1e-6f) {
            m_value[g] = m_target[g];
            step[g] = 0.0f;
        }
    }
    const int32_t chain = 2 * (m_poles + 1); // stages of one chain: 2, 4, 6 or 8
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        for (Channel& c : m_channels)
            c.coefficient += c.step;
        if (--m_countdown <= 0) {
            m_countdown = m_period;
            control(increment);
        }
        for (int ch = 0; ch < 2; ++ch) {
            Channel& c = m_channels[ch];
            const float x = in[ch][i];
            float b;
            if (twoChains) {
                const float a = stages(c.memory, chain, c.coefficient, x + 1e-8f);
                const float mid = x + (a - x) * m_value[GMix];
                // The second chain's memories start behind the chain + 1 of the first; with 4
                // poles that makes 5 + 5, the whole array.
                b = stages(c.memory + chain + 1, chain, c.coefficient, mid + m_value[GFeedback] * c.feedback);
                out[ch][i] = b * m_value[GWet] + mid * m_value[GDry];
            } else {
                b = stages(c.memory, chain, c.coefficient, x + 1e-8f + m_value[GFeedback] * c.feedback);
                out[ch][i] = b * m_value[GWet] + x * m_value[GDry];
            }
            // Uses the low state from before its update, which is what gives the top-of-band gain
            // of 2 / (2 - k) that designFeedback allows for.
            c.feedback = b - c.low;
            c.low += (b - c.low) * m_lowCut;
        }
        for (int g = 0; g < kGlides; ++g)
            m_value[g] += step[g];
    }
    // The single chain does not glide this value, so it is set here and is current when two chains
    // return.
    if (!twoChains)
        m_value[GMix] = m_target[GMix];
    // Memories the pole count leaves idle start clean when it changes.
    const int32_t used = twoChains ? 2 * chain + 2 : chain + 1;
    for (Channel& c : m_channels)
        std::fill(c.memory + used, c.memory + 10, 0.0f);
}

} // namespace Vesk::Z6
