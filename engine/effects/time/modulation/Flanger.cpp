/*
 * Mixes each channel with a swept, fed-back copy of itself. The parameter laws write m_target,
 * process() applies them at the start of a block and glides m_value towards them per sample. The
 * dry and wet gains depend on Mix, Invert, Feedback and the trigger together, so they are set in
 * mixLaw() alone, which needs the feedback target to be current. The LFO speed comes from
 * updateIncrement(), which needs m_synced to be current; in sync, process() also steers the phase
 * towards hostPhase().
 */
#include "engine/effects/time/modulation/Flanger.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/ModulationShared.h"
#include "engine/effects/time/TempoDivisions.h"
#include "framework/Observer.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

constexpr int32_t kButtonTag = 0x6275746E; // 'butn'
constexpr int32_t kStopTag = 0x5A367A7A;   // 'Z6zz'

const vqParameterTypeString s_divisions(kLfoDivisionNames);
const vqParameterTypeSquared s_time("%.2f", "ms", 0.0f, 12.0f);

// The LFO shape of a phase q, morphing from the triangle (0) over the parabola (1) to
// 2 P^2 - P^4 (2).
inline float shape(float q, float morph)
{
    const float p = std::fabs(q);
    const float p2 = p * p;
    // The two branches meet at p^2 for a morph of 1, and p = 0 and p = 1 map to themselves for
    // every morph, so morphing never changes the sweep's range. For p = 0.5 a morph of 0.5 gives
    // 0.375 and a morph of 1.5 gives 0.34375.
    return morph < 1.0f ? p + (p2 - p) * morph : p2 + (p2 - p2 * p2) * (morph - 1.0f);
}

} // namespace

const Flanger::Parameters& Flanger::parameters()
{
    constexpr auto onOff = [](Flanger&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    // Serves both Mix and Invert, because mixLaw() reads the Invert setting for the sign of the
    // wet gain. While the button is down the mix stays at 50 % whatever the Mix parameter says.
    constexpr auto mix = [](Flanger& m, float) {
        m.m_dirty = true;
        m.mixLaw(m.m_button ? 0.5f : m.valueOf(Mix));
    };
    static constexpr Parameters kList{
        Param(Trigger, "Trigger", "Trigger", &EffectTypes::onOff, 0.0f)
            .tag(kButtonTag)
            .law([](Flanger& m, float x) {
                m.m_dirty = true;
                m.m_button = x >= 0.5f;
            })
            .applied([](Flanger&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 0.0f)
            .law([](Flanger& m, float x) {
                m.m_dirty = true;
                m.m_synced = x > 0.5f;
                // Has to come after m_synced is set, which decides between the tempo and the free
                // rate.
                m.updateIncrement();
            })
            .applied(onOff),
        Param(Rate, "Rate", "Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](Flanger& m, float) { m.updateIncrement(); })
            .applied([](Flanger& m, float x) {
                return m.m_synced ? static_cast<float>(lfoDivisionStep(x)) : EffectTypes::lfoRate.toDisplayValue(x);
            }),
        Param(Depth, "Depth", "Depth", &s_time, 0.5f)
            .law([](Flanger& m, float x) {
                m.m_dirty = true;
                m.m_target[GDepth] = s_time.toDisplayValue(x) * 0.001f * m.sampleRate;
            })
            .appliedThrough(&s_time),
        Param(PreDelay, "PreDelay", "Delay", &s_time, 0.25f)
            .law([](Flanger& m, float x) {
                m.m_dirty = true;
                m.m_target[GPreDelay] = s_time.toDisplayValue(x) * 0.001f * m.sampleRate;
            })
            .appliedThrough(&s_time),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::biPercent, 0.5f)
            .law([](Flanger& m, float x) {
                m.m_dirty = true;
                // The loop takes a quarter of this: held to 99 % at the ends, where 101 % rang on
                // for ever at the loop's limiter.
                m.m_target[GFeedback] = std::clamp((x - 0.5f) * 8.1f, -3.96f, 3.96f);
                // The wet gain depends on the feedback target, so it is worked out again once that
                // is stored.
                m.mixLaw(m.m_button ? 0.5f : m.valueOf(Mix));
            })
            .ownCurve("a taper of the shown share: a loop gain of 0.25 x 8.1 (x - 0.5) at small levels (101 % of "
                      "the share), held to +-99 % at the ends, soft-limited inside the loop"),
        Param(Invert, "Invert", "Invert", &EffectTypes::onOff, 0.0f).law(mix).applied(onOff),
        Param(LowCut, "LowCut", "Low Cut", &EffectTypes::lowFrequency, 0.0f)
            .law([](Flanger& m, float x) {
                m.m_dirty = true;
                const float f = x < 0.01f ? 5.0f : EffectTypes::lowFrequency.toDisplayValue(x);
                const float r = f / m.sampleRate;
                // A polynomial close to 1 - exp(-2 pi r), the coefficient of a one-pole low-pass
                // at f. For 1 kHz at 48 kHz it gives 0.1234 against 0.1227. It takes effect at
                // once, without a glide.
                m.m_lowCut = ((r * r - r) * 17.7f + 6.2831855f) * r;
            })
            .applied(
                [](Flanger&, float x) { return x < 0.01f ? kOwnCurve : EffectTypes::lowFrequency.toDisplayValue(x); })
            .ownCurve("below 1 % (20 .. 20.8 Hz) a 5 Hz DC blocker instead"),
        Param(LfoWave, "LfoWave", "LFO Wave", &EffectTypes::percent, 0.0f)
            .help("Adjust from triangle to sine wave modulation")
            .law([](Flanger& m, float x) {
                m.m_dirty = true;
                m.m_target[GWave] = 2.0f * x;
            })
            .ownCurve("the LFO's shape: the triangle at 0, a parabola at 50 %, 2 P^2 - P^4 at 100 %"),
        Param(LfoPhase, "LfoPhase", "Offset", &EffectTypes::phaseDegrees, 0.5f)
            .law([](Flanger& m, float x) {
                m.m_dirty = true;
                m.m_target[GOffset] = Modulation::rightOffset(x);
            })
            .applied([](Flanger&, float x) { return Modulation::leadInDegrees(Modulation::rightOffset(x)); }),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law(mix)
            .ownCurve("a crossfade: dry 1 - x^2, wet 2x - x^2 (lowered a little by high feedback); 50 % while "
                      "triggered"),
    };
    return kList;
}

Flanger::Flanger(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedRate(parameters().records()[Rate])
{
    // A copy of the Rate record that differs only in its type, so that getParameterInfo() can hand
    // out the division list without touching the record shared by all instances.
    m_syncedRate.type = &s_divisions;
}

const vqParameterInfo* Flanger::getParameterInfo(int32_t index)
{
    // A record of this instance: the shared static one is never rewritten.
    if (index == Rate && getParameter(Sync) > 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

bool Flanger::setData(int32_t id, const void*, int32_t)
{
    if (id != kStopTag)
        return false;
    // The release store pairs with the acquire exchange in process(), which also clears the flag,
    // so several requests before one block act as one.
    m_stop.store(true, std::memory_order_release);
    return true;
}

void Flanger::updateIncrement()
{
    const float v = valueOf(Rate);
    // The phase covers two units per cycle, hence the factor 2. At 120 BPM and 48 kHz a division
    // of one cycle per beat gives 2 x 2 / 48000 = 0.0000833 per sample, or 24000 samples per
    // sweep.
    m_syncFactor = 2.0 * kLfoDivisionCyclesPerBeat[lfoDivisionStep(v)];
    if (m_synced)
        m_increment = quarterNotesPerSample(getStreamInfo(), sampleRate) * m_syncFactor;
    else
        m_increment = 2.0 * EffectTypes::lfoRate.toDisplayValue(v) / sampleRate;
}

void Flanger::mixLaw(float m)
{
    const float fb = m_target[GFeedback];
    m_target[GDry] = 1.0f - m * m;
    const float a = getParameter(Invert) <= 0.5f ? 2.0f * m - m * m : m * m - 2.0f * m;
    const float fb2 = fb * fb;
    // The factor is 1 - 0.000122 fb^6, flat at first and then steep: about 0.99 at a feedback of
    // 2, but about 0.53 at the limit of 3.96.
    m_target[GWet] = a - a * 0.000122f * fb2 * fb2 * fb2; // high feedback lowers the wet level
    m_dirty = true;
}

void Flanger::transportChanged(uint32_t, double)
{
    if (!m_synced)
        return;
    notifyObserver(vqObserver::KindParameter, Rate, getParameter(Rate));
    updateIncrement(); // a new tempo takes effect
}

bool Flanger::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_length = 2 * std::max(static_cast<int32_t>(0.04f * sampleRate), 16);
    m_buffer.resize(m_length, 4);
    // Must stay even between frames: process() steps down twice per frame, which puts left samples
    // at even indices and right ones at odd.
    m_write = 2;
    m_phase = 0.0f;
    m_low[0] = m_low[1] = m_emphasis[0] = m_emphasis[1] = 0.0f;
    m_button = false;
    applyAll();
    // Starts every gain and delay at its setting, so there is nothing left to glide and m_dirty
    // can be cleared below.
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    m_triggered = false;
    m_fade = 0.0f;
    m_dirty = false;
    return true;
}

double Flanger::hostPhase() const
{
    // Zero falls on the start of the bar. A position of 1.25 with a factor of 2 gives 3.5, folded
    // to 1.5, so a phase of 0.5. fmod keeps the sign of its input, hence the correction for
    // negative positions.
    double h = std::fmod(positionInBar(getStreamInfo()) * m_syncFactor + 1.0, 2.0);
    if (h < 0.0)
        h += 2.0;
    return h - 1.0;
}

void Flanger::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (m_stop.exchange(false, std::memory_order_acquire))
        m_target[GFeedback] = std::clamp(m_target[GFeedback], -3.0f, 3.0f);
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_buffer.data)
        return;
    if (!Modulation::beginBlock(*this, flags, frames, m_dirty)) {
        // The LFO keeps time while skipped.
        if (m_synced && !m_triggered) {
            m_phase = static_cast<float>(std::fmod(std::fabs(positionInBar(getStreamInfo())) * m_syncFactor + 1.0, 2.0)
                                         - 1.0);
        } else {
            // One step stands for the whole block, which can span several cycles, so the wrap
            // below is a loop.
            m_phase += static_cast<float>(frames * m_increment);
            while (m_phase > 1.0f)
                m_phase -= 2.0f;
        }
        return;
    }
    const double qps = quarterNotesPerSample(getStreamInfo(), sampleRate);
    if (m_button && m_fade < 1.0f) {
        // Setting m_fade to 1 makes this branch run once per press; a new press during the fade
        // restarts the sweep. m_triggered then stays set until prepare(), and meanwhile the phase
        // is no longer pulled to the bar, though a synced rate still follows the tempo.
        m_triggered = true;
        m_fade = 1.0f;
        mixLaw(0.5f);
        m_phase = 0.0f;
    } else if (!m_button && m_fade > 0.0f) {
        // The mix returns to its setting over two quarter notes.
        m_fade = std::max(0.0f, m_fade - static_cast<float>(frames * 0.5 * qps));
        const float mix = valueOf(Mix);
        // The square makes the return quick at first and gentle at the end. With Mix at 0.9, half
        // way through the fade gives 0.25 x (0.5 - 0.9) + 0.9 = 0.8.
        mixLaw(m_fade * m_fade * (0.5f - mix) + mix);
    }
    double increment = m_increment;
    if (m_synced && !m_triggered) {
        // Pulled onto the bar grid, never across a wrap.
        double h = hostPhase();
        const double c = m_phase;
        if (c >= 0.0 && h < c - 1.0)
            h += 2.0;
        else if (c < 0.0 && h > c + 1.0)
            h -= 2.0;
        // Closes the gap at four times its size per second, so the phase bends instead of jumping.
        // With c = 0.9 and h = -0.95 the test above lifts h to 1.05, and the pull is for +0.15
        // rather than for -1.85.
        increment += (h - c) * 4.0 / sampleRate;
    }
    float step[kGlides] = {};
    // Taken before glideSteps() updates m_dirty, so the steps computed for this block are still
    // applied when it reports that nothing is left to do.
    const bool gliding = m_dirty;
    if (m_dirty) {
        // Depth and pre-delay keep nothing gliding by themselves; the depth's rule below does.
        m_dirty = Effects::glideSteps(m_target, m_value, step, kGlides, rampStep, 1u << GDepth | 1u << GPreDelay);
        // The tolerance is 0.1 % of the depth plus a tenth of a sample: at a depth of 200 samples,
        // a difference above 0.3 keeps the glide going.
        if (std::fabs(m_target[GDepth] - m_value[GDepth]) > 0.001f * m_value[GDepth] + 0.1f)
            m_dirty = true;
    }
    float* buffer = m_buffer.data;
    const int32_t L = m_length;
    const float inc = static_cast<float>(increment);
    const int32_t longestFrames = L / 2 - 3; // whole frames of the line's half
    const float longest = static_cast<float>(longestFrames);
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        float lineIn[2];
        for (int c = 0; c < 2; ++c) {
            float F = m_value[GFeedback] * m_emphasis[c];
            // The cubic below has slope 1 - F^2 / 4, which reaches zero exactly at 2, so the clip
            // joins it without a corner. The loop can therefore add no more than 0.25 x 1.3333,
            // about a third of full scale, to the input.
            if (std::fabs(F) >= 2.0f)
                F = F < 0.0f ? -2.0f : 2.0f;
            const float s = 0.25f * (F - 0.083333f * F * F * F) + in[c][i];
            // Tracks the low end, which the next line subtracts to form the low cut. The small
            // constant keeps the state out of denormal numbers in silence.
            m_low[c] += (s + 1e-8f - m_low[c]) * m_lowCut;
            lineIn[c] = s - m_low[c];
        }
        // The two frames copied past the end let a tap near the wrap read on without a test. Right
        // is stored before left so that m_write ends on the left sample and m_write + c addresses
        // channel c.
        if (--m_write < 0) {
            m_write = L - 1;
            for (int k = 0; k < 4; ++k)
                buffer[L + k] = buffer[k];
        }
        buffer[m_write] = lineIn[1];
        buffer[--m_write] = lineIn[0];
        m_phase += inc;
        if (m_phase > 1.0f)
            m_phase -= 2.0f;
        float right = m_phase + m_value[GOffset];
        while (right > 1.0f)
            right -= 2.0f;
        const float phases[2] = {m_phase, right};
        for (int c = 0; c < 2; ++c) {
            const float d = std::clamp(shape(phases[c], m_value[GWave]) * m_value[GDepth] + m_value[GPreDelay], 0.0f,
                                       longest);
            const float tap = Modulation::tapPair<2>(buffer, L, m_write + c, d) * 0.5f;
            // A coefficient above 1 overshoots and so lifts the highs: the gain is 1 at DC and
            // 1.32 / 0.68, about 1.94, at half the sample rate. The result is both the wet output
            // and the next frame's feedback.
            m_emphasis[c] += (tap - m_emphasis[c]) * 1.32f;
            out[c][i] = m_emphasis[c] * m_value[GWet] + in[c][i] * m_value[GDry];
        }
    }
    Modulation::endBlock(*this, *flags, out[0], out[1], frames);
}

} // namespace Vesk::Z6
