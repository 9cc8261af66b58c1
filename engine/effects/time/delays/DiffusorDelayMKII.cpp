/*
 * Declares the parameters of a diffused echo and turns their values into a delay time, filter
 * coefficients and gains. Pending values are applied at the start of process, which then hands the
 * block to the shared diffused line together with m_taps, the object that turns the two tap
 * signals into the outputs. The delay time depends on Sync and, while synced, on the tempo, so
 * both a Sync change and a transport change apply Delay again.
 */
#include "engine/effects/time/delays/DiffusorDelayMKII.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/delays/DelayShared.h"
#include "engine/effects/time/delays/DiffuserDelay.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_notes(Diffused::kNoteNames);
const vqParameterTypeSquared s_time("%.0f", "ms", 1.0f, 1000.0f);

// The free time in samples: 1 + 999 x^2 ms.
double shortFreeTime(float x, float rate) { return (1.0 + 999.0 * x * x) * rate * 0.001; }

// The wet signal's gains for the pan x: the far side falls to silence, the near one stays.
float panLeft(float x) { return x > 0.5f ? 2.0f - 2.0f * x : 1.0f; }
// At x = 0.75 the left gain is 0.5 and the right 1; the centre 0.5 gives 1 on both sides.
float panRight(float x) { return x > 0.5f ? 1.0f : 2.0f * x; }

} // namespace

const DiffusorDelayMKII::Parameters& DiffusorDelayMKII::parameters()
{
    using Line = DiffusedLineParameters<DiffusorDelayMKII>;
    static constexpr Parameters kList{
        Line::mix(),
        Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 1.0f)
            .law([](DiffusorDelayMKII& m, float x) {
                m.m_sync = x >= 0.5f;
                // m_sync must be stored first, because the Delay law reads it to choose between
                // note values and milliseconds.
                m.apply(Delay);
            })
            .applied([](DiffusorDelayMKII&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Delay, "Delay", "Delay", &s_time, 0.4f)
            .law([](DiffusorDelayMKII& m, float x) {
                const double t = m.m_sync ? samplesPerQuarterNote(m.getStreamInfo(), m.sampleRate)
                                                / Diffused::kNoteDivisors[Diffused::noteStep(x)]
                                          : shortFreeTime(x, m.sampleRate);
                m.m_line.setTime(t, m.sampleRate);
            })
            .applied([](DiffusorDelayMKII& m, float x) {
                // The line takes whole samples.
                if (m.m_sync)
                    return static_cast<float>(Diffused::noteStep(x));
                // The default 0.4 asks for 160.84 ms, which is 7720.32 samples at 48 kHz; 7720 are
                // used, so 160.83 ms is reported.
                return static_cast<float>(1000.0 * std::floor(shortFreeTime(x, m.sampleRate)) / m.sampleRate);
            }),
        Line::feedback(),
        Line::damping(),
        Param(LoCut, "LoCut", "Low Cut", &EffectTypes::lowFrequency, 0.0f)
            .law([](DiffusorDelayMKII& m, float x) {
                // The taps subtract a one-pole lowpass with this coefficient from their signal,
                // which leaves the part above the corner.
                m.m_taps.coefficient = Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / m.sampleRate);
            })
            .appliedThrough(&EffectTypes::lowFrequency),
        Param(Pan, "Pan", "Pan", &EffectTypes::biPercent, 0.5f)
            .law([](DiffusorDelayMKII& m, float x) {
                m.m_taps.gainL = panLeft(x);
                m.m_taps.gainR = panRight(x);
            })
            .applied([](DiffusorDelayMKII&, float x) { return 100.0f * (panRight(x) - panLeft(x)); }),
        Param(Width, "Width", "Width", &EffectTypes::percent, 1.0f)
            .law([](DiffusorDelayMKII& m, float x) { m.m_taps.width = x; })
            .applied([](DiffusorDelayMKII&, float x) { return 100.0f * x; }), // the side's gain
        Line::diffusion(),
    };
    return kList;
}

DiffusorDelayMKII::DiffusorDelayMKII(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedDelay(parameters().records()[Delay])
{
    // The copy differs from the declared Delay record in its type alone, so name and default stay
    // the same in both displays.
    m_syncedDelay.type = &s_notes;
}

const vqParameterInfo* DiffusorDelayMKII::getParameterInfo(int32_t index)
{
    // The stored Sync value is asked, not m_sync, which changes only once the law has been
    // applied.
    if (index == Delay && getParameter(Sync) >= 0.5f)
        return &m_syncedDelay;
    return Z6Effect::getParameterInfo(index);
}

void DiffusorDelayMKII::transportChanged(uint32_t, double) { apply(Delay); }

bool DiffusorDelayMKII::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    if (info) {
        m_line.prepare(sampleRate);
        tailSamples = m_line.length(); // the longest echo still reaches the output
        // The laws need the new sample rate and a prepared line, so they run after both.
        applyAll();
    }
    m_taps.hX = m_taps.hY = 0.0f;
    m_line.settle();
    return true;
}

void DiffusorDelayMKII::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    m_line.process(*this, inputs, outputs, frames, flags, offset, m_taps);
}

} // namespace Vesk::Z6
