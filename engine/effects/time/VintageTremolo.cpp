/*
 * Multiplies each channel by a gain that follows one LFO, with the right channel's phase half a
 * cycle ahead in Pan mode. The parameter laws turn settings into the depth, increment, duty and
 * glide steps that process uses; Sync and Mode apply Rate again because its law reads what they
 * set. When synced, the phase is taken anew from the host's bar position at each processed block,
 * otherwise it runs on from the last one. The square shape glides between two levels, the sine
 * shape follows a cubic wave.
 */
#include "engine/effects/time/VintageTremolo.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/dsp/VoicedRate.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(kLfoDivisionNames);
const vqParameterTypeString s_shape("Sine|Square");
const vqParameterTypeString s_mode("Trem|Pan");
// freeRate covers the same range with its own constants: exp(3.95124) is about 52, and 0.25 x 52
// is 13 Hz. Change both together.
const vqParameterTypeExp s_rate("%.2f", "Hz", 0.25f, 13.0f);

// The free rate in Hz: 0.25 .. 13 Hz.
double freeRate(float x) { return 0.25 * std::exp(3.95124 * x); }

// The sine gain's glide toward its wave, per sample as voiced at 44.1 and 48 kHz.
constexpr float kSineGlide = 0.003f;

// How far into its cycle the synced LFO stands at the bar line.
double syncOffset(float x) { return x >= 0.5f ? 1.5 - x : 0.5 - x; }

} // namespace

const VintageTremolo::Parameters& VintageTremolo::parameters()
{
    constexpr auto onOff = [](VintageTremolo&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    static constexpr Parameters kList{
        Param(Depth, "Depth", "Depth", &EffectTypes::percent, 0.75f)
            .law([](VintageTremolo& m, float x) { m.m_depth = x; })
            .applied([](VintageTremolo& m, float x) {
                // Sine: the gain 1 - w 1.3 x for the wave w in 0 .. 0.7698 (x - x^3 + 0.3849).
                return m.m_square ? kOwnCurve : 100.0f * 1.3f * 0.7698f * x;
            })
            .ownCurve("Square shows 75 %, applies 81 %: the gain falls to (1 - x^2)^2 (0.19 at 75 %, 0.56 at 50 % "
                      "where it shows 50 % and applies 44 %)"),
        Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 0.0f)
            .law([](VintageTremolo& m, float x) {
                // Set before Rate is applied again, since updateIncrement chooses the free or the
                // synced rate by it.
                m.m_synced = x >= 0.5f;
                m.apply(Rate);
            })
            .applied(onOff),
        Param(Rate, "Rate", "Rate", &s_rate, 0.78f)
            .law([](VintageTremolo& m, float x) {
                m.updateIncrement();
                const float fs = m.sampleRate;
                // Trem keeps fixed time constants, about 17 ms opening and 61 ms closing, at all
                // rates. Pan shortens them as Rate rises, from 27 to 5.5 ms and from 61 to 8 ms,
                // so the gain can still follow short cycles, and widens the open part from 0.57 to
                // 0.72 of a cycle.
                if (m.m_modeOffset == 0.0) {
                    m.m_rise = 1.0f - std::exp(-60.3f / fs);
                    m.m_duty = 0.58f;
                    m.m_fall = 1.0f - std::exp(-16.4f / fs);
                } else {
                    m.m_rise = 1.0f - std::exp(-std::exp(1.6f * x + 3.6f) / fs);
                    m.m_duty = 0.15f * x * x + 0.57f;
                    m.m_fall = 1.0f - std::exp(-std::exp(2.0f * x + 2.8f) / fs);
                }
            })
            .applied([](VintageTremolo& m, float x) {
                return m.m_synced ? static_cast<float>(lfoDivisionStep(x)) : static_cast<float>(freeRate(x));
            }),
        Param(Shape, "Shape", "Shape", &s_shape, 1.0f)
            .law([](VintageTremolo& m, float x) { m.m_square = x >= 0.5f; })
            .applied(onOff),
        Param(SyncPhase, "SyncPhase", "Sync Phase", &EffectTypes::phaseDegrees, 0.5f)
            .law([](VintageTremolo& m, float x) { m.m_syncOffset = syncOffset(x); })
            .applied([](VintageTremolo&, float x) {
                // How far after the bar line the LFO's cycle starts.
                const double turns = x >= 0.5f ? 1.0 - syncOffset(x) : -syncOffset(x);
                // At 0.25 the LFO is a quarter cycle in at the bar line, so its cycle began 90
                // degrees before it: -90. At 0.5 the result is 0.
                return static_cast<float>(360.0 * turns);
            }),
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .law([](VintageTremolo& m, float x) {
                m.m_modeOffset = x >= 0.5f ? 0.5 : 0.0;
                m.apply(Rate);
            })
            .applied(onOff),
    };
    return kList;
}

VintageTremolo::VintageTremolo(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedRate(parameters().records()[Rate])
{
    m_syncedRate.type = &s_divisions;
}

const vqParameterInfo* VintageTremolo::getParameterInfo(int32_t index)
{
    if (index == Rate && getParameter(Sync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void VintageTremolo::updateIncrement()
{
    const float v = valueOf(Rate);
    m_cyclesPerBeat = kLfoDivisionCyclesPerBeat[lfoDivisionStep(v)];
    // At 120 bpm and 48 kHz a quarter note is 24000 samples; the default 0.78 picks step 12, "8",
    // with two cycles per beat, so a cycle takes 12000 samples, or 4 Hz. Unsynced, the same value
    // gives about 5.5 Hz.
    if (m_synced)
        m_increment = quarterNotesPerSample(getStreamInfo(), sampleRate) * m_cyclesPerBeat;
    else
        m_increment = freeRate(v) / sampleRate;
}

void VintageTremolo::transportChanged(uint32_t, double) { updateIncrement(); }

bool VintageTremolo::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    m_gain[0] = m_gain[1] = 1.0f;
    // The first advance wraps this to one increment, just as a start from 0 would give.
    m_phase = 1.0;
    m_sineDepth = 1.3f * m_depth;
    m_sineGlide = perSampleStep(kSineGlide, sampleRate);
    return true;
}

void VintageTremolo::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    const bool inputSilent = (*flags & ProcessFlag::InputSilent) != 0;
    if (inputSilent && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        // The free LFO keeps running through silence, a whole block at a time. A synced one needs
        // no such step, as its phase is worked out afresh below.
        if (!m_synced) {
            m_phase += frames * m_increment;
            m_phase -= std::floor(m_phase);
        }
        m_gain[0] = m_gain[1] = 1.0f;
        m_sineDepth = 1.3f * m_depth; // a depth set in the silence is there when the sound comes back
        return;
    }
    if (inputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;

    if (m_synced) {
        // At bar position 1.25 with two cycles per beat and an offset of 1, p is 3.5 and the phase
        // 0.5.
        const double p = positionInBar(getStreamInfo()) * m_cyclesPerBeat + m_syncOffset;
        m_phase = p - std::floor(p);
    }
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    // A sample on: the left phase, and the right one the mode's offset ahead.
    auto advance = [this](double p[2]) {
        m_phase += m_increment;
        if (m_phase > 1.0)
            m_phase -= 1.0;
        // The phase is at most 1 and the offset at most 0.5, so a single subtraction brings the
        // sum back into range.
        double right = m_phase + m_modeOffset;
        if (right > 1.0)
            right -= 1.0;
        p[0] = m_phase;
        p[1] = right;
    };
    if (m_square) {
        // The gain is squared on output, so depth 0.75 gives a low of 0.4375 and a heard level of
        // 0.19. The floor keeps the target above zero at full depth.
        const float low = std::max(1.0f - m_depth * m_depth, 0.00000001f);
        for (int32_t n = 0; n < frames; ++n) {
            double p[2];
            advance(p);
            for (int c = 0; c < 2; ++c) {
                float& g = m_gain[c];
                if (p[c] >= m_duty)
                    g += (low - g) * m_fall;
                else
                    g += (1.0f - g) * m_rise;
                out[c][n] = g * g * in[c][n];
            }
        }
    } else {
        float ramp = (1.3f * m_depth - m_sineDepth) * rampStep;
        // The ramp is worked out from the remaining gap in each block, so it would only creep up
        // to the target; a tiny step ends it exactly there.
        if (std::fabs(ramp) < 0.000001f) {
            m_sineDepth = 1.3f * m_depth;
            ramp = 0.0f;
        }
        for (int32_t n = 0; n < frames; ++n) {
            double p[2];
            advance(p);
            for (int c = 0; c < 2; ++c) {
                const float x = static_cast<float>(2.0 * p[c] - 1.0);
                // The wave runs from 0 to 0.7698 and is 0.3849 at both ends of the cycle, so the
                // wrap makes no jump. At depth 0.75 the lowest target is 1 - 0.7698 x 0.975, about
                // 0.25.
                const float wave = x - x * x * x + 0.3849f;
                const float target = 1.0f - wave * m_sineDepth;
                m_gain[c] += (target - m_gain[c]) * m_sineGlide;
                out[c][n] = m_gain[c] * in[c][n];
            }
            // Moved on after both channels, so they share one depth within a frame.
            m_sineDepth += ramp;
        }
    }
    *flags &= ~ProcessFlag::OutputSilent;
    reloadTailWhileHeard(*flags, out, 2, frames);
}

} // namespace Vesk::Z6
