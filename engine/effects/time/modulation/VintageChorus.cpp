/*
 * Mixes the dry channels with one swept, interpolated tap read from a delay line that the summed
 * and low-passed inputs feed. The parameter laws fill increments and gain targets; process glides
 * the working values towards those targets, and prepare copies them across so playback starts
 * settled. The line is written backwards, so a higher index holds an older sample and a delay is
 * added to the write position. prepare has to size the line first, since process returns early
 * without it.
 */
#include "engine/effects/time/modulation/VintageChorus.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/ModulationShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeFloat s_rate("%.2f", "Hz", 0.4f, 3.2f);
const vqParameterTypeSquared s_depth("%.2f", "ms", 0.0f, 9.8f);

} // namespace

const VintageChorus::Parameters& VintageChorus::parameters()
{
    // The LFO phase covers 0 to 2 per cycle, hence the factor 2 in the rate: 1 Hz at 48 kHz adds
    // 1/24000 per sample.
    static constexpr Parameters kList{
        Param(Rate, "Rate", "Rate", &s_rate, 0.5f)
            .law([](VintageChorus& m, float x) { m.m_increment = s_rate.toDisplayValue(x) * 2.0f / m.sampleRate; })
            .appliedThrough(&s_rate),
        Param(Depth, "Depth", "Depth", &s_depth, 0.5f)
            .law([](VintageChorus& m, float x) {
                m.m_dirty = true;
                // Held in samples: a setting of 0.5 at 48 kHz gives 0.0098 * 0.25 * 48000 = 117.6.
                m.m_target[GDepth] = 0.0098f * x * x * m.sampleRate;
            })
            .applied([](VintageChorus&, float x) { return 9.8f * x * x; }), // the sweep in ms
        Param(Mix, "Mix", "Mix/Width", &EffectTypes::percent, 0.5f)
            .law([](VintageChorus& m, float x) {
                m.m_dirty = true;
                const float f = m.m_target[GFeedback];
                // Both branches meet at x = 0.5, with dry 0.71 and chorus about 0.2175 (1 - f) on
                // each side and no fixed tap, so crossing the middle makes no jump. At x = 1 the
                // right channel has no dry signal left.
                if (x < 0.5f) {
                    m.m_target[GA] = m.m_target[GB] = 1.0f - 0.58f * x;
                    m.m_target[GC] = m.m_target[GD] = 0.435f * x * (1.0f - f);
                    m.m_target[GE] = 0.0f;
                } else {
                    m.m_target[GA] = 0.58f * x + 0.42f;
                    m.m_target[GB] = 1.42f * (1.0f - x);
                    m.m_target[GC] = 0.3063f * 1.42f * (1.0f - x) * (1.0f - f);
                    m.m_target[GD] = (0.215f * x + 0.11f) * (1.0f - f);
                    m.m_target[GE] = (x - 0.5f) * f;
                }
            })
            .ownCurve("below the middle the chorus blended into both channels (dry 1 - 0.58 x); above it the "
                      "channels spread: the left towards dry, the right towards the chorus"),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.0f)
            .law([](VintageChorus& m, float x) {
                m.m_dirty = true;
                m.m_target[GFeedback] = (2.0f * x - x * x) * 0.44f;
                m.apply(Mix); // the gains depend on the feedback
            })
            .ownCurve("a taper of the shown share: a loop gain of 0.44 (2x - x^2) through the tap's level of 0.91 .. "
                      "1, 40 .. 44 % at the top"),
    };
    return kList;
}

VintageChorus::VintageChorus(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

bool VintageChorus::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    clearPending();
    // Feedback first: the mix's gains are derived from it.
    apply(Feedback);
    applyAll();
    const float fs = sampleRate;
    for (float& s : m_s)
        s = 0.0f;
    // The line's input filters (one-poles and a loop of damping 1) overshoot past a step of
    // 1 and run away not far beyond, where rates below 25 kHz would take them: it stops at 1.
    m_filterCoefficient = std::min(fs > 64000.0f ? 33290.0f / fs + 0.029f : 19051.0f / fs + 0.24f, 1.0f);
    m_phase = m_lfo = 0.0f;
    m_lfoCoefficient = 200.0f / fs;
    m_length = std::max(static_cast<int32_t>(fs * 0.012f), 8);
    // Three extra samples past the end let the four-point read start at any index below m_length
    // without wrapping each point.
    m_line.resize(m_length, 3);
    m_write = 0;
    m_baseDelay = 0.00175f * fs;
    m_fixedTap = std::min(static_cast<int32_t>(0.005f * fs), m_length - 1);
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    m_dirty = false;
    return true;
}

void VintageChorus::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (!Modulation::beginBlock(*this, flags, frames, m_dirty)) {
        // The LFO runs on through a skipped block; fmod copes with an advance of more than one
        // cycle.
        m_phase = std::fmod(m_phase + static_cast<float>(frames) * m_increment, 2.0f);
        return;
    }
    float step[kGlides] = {};
    // Taken before m_dirty is rewritten, because the steps worked out below must still be added in
    // this block even when it ends the glide.
    const bool gliding = m_dirty;
    if (m_dirty) {
        // The depth keeps nothing gliding by itself; its rule below does.
        m_dirty = Effects::glideSteps(m_target, m_value, step, kGlides, rampStep, 1u << GDepth);
        if (std::fabs(m_target[GDepth] - m_value[GDepth]) > 0.001f * m_value[GDepth] + 0.1f)
            m_dirty = true;
    }
    int32_t t = m_write + m_fixedTap;
    if (t >= m_length)
        t -= m_length;
    float* line = m_line.data;
    const int32_t n = m_length;
    const float a = m_filterCoefficient;
    const float maximum = static_cast<float>(n - 1);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        m_phase += m_increment;
        if (m_phase > 2.0f)
            m_phase -= 2.0f;
        const float tri = m_phase > 1.0f ? 2.0f - m_phase : m_phase;
        // The triangle is bent slightly (0.5 becomes 0.475), then its corners are rounded by a
        // one-pole with a time constant of 1/200 s, or 5 ms.
        m_lfo += (tri + 0.1f * (tri * tri - tri) - m_lfo) * m_lfoCoefficient;
        // Stopping at n - 4 keeps the last of the four points within the n stored samples, so the
        // read cannot run round into the newest ones.
        const float d = std::clamp(m_lfo * m_value[GDepth] + m_baseDelay, 0.0f, maximum - 3.0f);
        const int32_t whole = static_cast<int32_t>(d);
        const float f = d - static_cast<float>(whole);
        int32_t j = m_write + whole;
        if (j >= n)
            j -= n;
        const float y0 = line[j], y1 = line[j + 1], y2 = line[j + 2], y3 = line[j + 3];
        // Catmull-Rom cubic between y1 and y2, left at twice its value. The level factor carries
        // the missing half, so the tap's gain goes from 0.91 at the bottom of the LFO to 1 at its
        // top.
        const float tap =
            (2.0f * y1
             + f * (y2 - y0 + f * (2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3 + f * (3.0f * (y1 - y2) + y3 - y0))))
            * (0.045f * m_lfo + 0.455f);
        // The guard samples are refreshed only on wrapping: while indices 2, 1 and 0 are
        // overwritten, the guard still holds the older samples that follow index n - 1.
        if (--m_write < 0) {
            line[n] = line[0];
            line[n + 1] = line[1];
            line[n + 2] = line[2];
            m_write = n - 1;
        }
        if (--t < 0)
            t = n - 1;
        const float xl = inL[i], xr = inR[i];
        outL[i] = xl * m_value[GA] + tap * m_value[GC] + line[t] * m_value[GE];
        outR[i] = xr * m_value[GB] + tap * m_value[GD];
        // The tiny constant keeps the recursive states out of the denormal range during silence.
        const float input = xl + xr + tap * m_value[GFeedback] + 1e-8f;
        m_s[0] += (input - m_s[0]) * a;
        const float s2 = m_s[1] + (m_s[0] - m_s[1]) * a;
        // Adding the second one-pole's old and new outputs cancels Nyquist and doubles DC, so
        // m_s[1] may be replaced only after this line.
        m_s[2] += (m_s[1] + s2 - m_s[3] - m_s[2]) * a;
        m_s[3] += a * m_s[2];
        m_s[1] = s2;
        line[m_write] = m_s[3];
    }
    m_lfoPhase.store(m_phase, std::memory_order_relaxed);
}

const void* VintageChorus::getData(int32_t id, int32_t* length)
{
    if (id == kLfoTag) {
        // Gives 1 in the falling half of the triangle and 0 in the rising half. The answer lives
        // in a member so that the returned pointer outlasts the call.
        m_lfoAnswer = m_lfoPhase.load(std::memory_order_relaxed) > 1.0f ? 1.0f : 0.0f;
        *length = 4;
        return &m_lfoAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
