/*
 * Splits each channel at a crossover, turns down the high parts with one shared gain and adds the
 * parts again. Parameter laws turn normalised values into running fields; process takes in pending
 * ones first, then goes sample by sample through splitting, detection on the louder high band,
 * gain smoothing and mixing. A negative m_appliedCutoff marks fresh filters, which process tunes
 * before their first tick. The meter passes from process to getData through an atomic.
 */
#include "engine/effects/tone/dynamics/DeEsser.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/CutoffGlide.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// The crossover the bands split at: 750 e^(2.77 x) Hz.
const vqParameterTypeExp s_tune(nullptr, "Hz", 750.0f, 12000.0f);
const vqParameterTypeFloat s_threshold("%.1f", "dB", -60.0f, 0.0f);
const vqParameterTypeFloat s_pressure("%.1f", "dB", 0.0f, 20.0f);

// The crossover's cutoff as a fraction of the Nyquist frequency.
float crossoverOf(float freq, float fs) { return 1.5f * 1000.0f * std::exp(2.77259f * freq) / fs; }
// The high band's scale that puts the threshold at full scale.
float thresholdFactor(float thresh) { return std::exp((1.0f - thresh) * 6.9078f); }
// Runs from 1 to 10, that is 0 to 20 dB: 0.5 gives exp(1.1513), about 3.16 or 10 dB.
float pressureOf(float pressure) { return std::exp(pressure * 2.3026f); }

} // namespace

const DeEsser::Parameters& DeEsser::parameters()
{
    static constexpr Parameters kList{
        Param(Mode, "Mode", "Key Listen", &EffectTypes::onOff, 0.0f)
            .law([](DeEsser& m, float x) { m.m_outputMode = EffectTypes::onOff.toStep(x) + 1; })
            .appliedThrough(&EffectTypes::onOff),
        Param(Freq, "Freq", "Tune", &s_tune, 0.5f)
            .law([](DeEsser& m, float x) { m.m_cutoff = crossoverOf(x, m.sampleRate); })
            .applied([](DeEsser& m, float x) {
                // Reports the cutoff in Hz, held just below Nyquist. At 22050 Hz a full Tune gives
                // 24000 / 22050 = 1.088, which is limited to 0.999 and reported as about 11014 Hz.
                return std::clamp(crossoverOf(x, m.sampleRate), 0.0004f, 0.999f) * 0.5f * m.sampleRate;
            }),
        Param(Thresh, "Thresh", "Threshold", &s_threshold, 0.5f)
            .law([](DeEsser& m, float x) { m.m_thresholdFactor = thresholdFactor(x); })
            .applied([](DeEsser&, float x) { return -gainInDecibels(thresholdFactor(x)); }),
        Param(Pressure, "Pressure", "Pressure", &s_pressure, 0.0f)
            .law([](DeEsser& m, float x) { m.m_pressure = pressureOf(x); })
            .applied([](DeEsser&, float x) { return gainInDecibels(pressureOf(x)); }),
    };
    return kList;
}

DeEsser::DeEsser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    twoPathAllpassInit(m_split[0]);
    twoPathAllpassInit(m_split[1]);
}

bool DeEsser::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // Every parameter again, each told to the observer.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    applyAll();
    // One-pole steps for 0.1 ms down and about 32 ms up; at 44100 Hz they come to about 0.203 and
    // 0.00072 per sample.
    m_attack = 1.0f - std::exp(-1.0f / (0.0001f * sampleRate));
    m_release = 1.0f - std::exp(-1.0f / (0.0316228f * sampleRate));
    m_gain = 1.0f;
    m_meterAnswer = 1.0f;
    // The gain does not rise above 1, so 2 can stand for "nothing measured since the last read".
    m_meterMinimum.store(2.0f, std::memory_order_relaxed);
    m_appliedCutoff = -1.0f;
    m_glideCountdown = 0;
    return true;
}

void DeEsser::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if ((*flags & ProcessFlag::InputSilent) && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        m_meterMinimum.store(1.0f, std::memory_order_relaxed);
        m_gain = 1.0f;
        return;
    }
    if (*flags & ProcessFlag::InputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;

    // Fresh crossovers take a new cutoff at once; running ones glide to it.
    if (m_appliedCutoff < 0.0f)
        tune(m_cutoff);
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    // With the threshold factor in the scale, a detector value of 1 means that the boosted high
    // band is exactly at the threshold.
    const float scale = m_pressure * m_thresholdFactor;
    const bool listen = m_outputMode == 2;
    float meter = m_meterMinimum.load(std::memory_order_relaxed);
    for (int32_t n = 0; n < frames; ++n) {
        // The countdown only runs while the cutoffs differ, so a settled crossover costs one
        // comparison per sample.
        if (m_appliedCutoff != m_cutoff && --m_glideCountdown <= 0) {
            tune(CutoffGlide::towards(m_appliedCutoff, m_cutoff));
            m_glideCountdown = CutoffGlide::kFrames;
        }
        float lo[2], hi[2];
        for (int ch = 0; ch < 2; ++ch) {
            lo[ch] = twoPathAllpassTick(m_split[ch], in[ch][n] + 1e-8f);
            // The tick must come first: it updates the two path outputs whose difference is the
            // high band.
            hi[ch] = static_cast<float>(m_split[ch].lastA - m_split[ch].lastC);
        }
        const float d = std::max(std::fabs(hi[0]), std::fabs(hi[1])) * scale;
        // Above the threshold the gain cancels the excess fully. At Thresh 0.5 and no pressure, a
        // high peak of 0.1 gives d = 3.16 and a target of 0.316, so the band settles at 0.0316, or
        // -30 dB.
        const float target = d >= 1.0f ? 1.0f / d : 1.0f;
        m_gain += (target - m_gain) * (m_gain <= target ? m_release : m_attack);
        meter = std::min(meter, m_gain);
        // Pressure is in the detector and here, so it lifts quiet highs but leaves the ceiling
        // where it was.
        const float k = m_gain * m_pressure;
        for (int ch = 0; ch < 2; ++ch)
            out[ch][n] = listen ? hi[ch] : lo[ch] + k * hi[ch];
    }
    m_meterMinimum.store(meter, std::memory_order_relaxed);
    // A non-finite input must not leave the crossover or the gain stuck.
    if (!std::isfinite(m_gain) || !std::isfinite(m_split[0].lastA - m_split[0].lastC)
        || !std::isfinite(m_split[1].lastA - m_split[1].lastC)) {
        m_gain = 1.0f;
        for (auto& f : m_split)
            twoPathAllpassInit(f);
        // The cleared filters have to be tuned outright at the next block instead of gliding.
        m_appliedCutoff = -1.0f;
    }
}

void DeEsser::tune(float cutoff)
{
    twoPathAllpassSetCutoff(m_split[0], cutoff);
    twoPathAllpassSetCutoff(m_split[1], cutoff);
    m_appliedCutoff = cutoff;
}

const void* DeEsser::getData(int32_t id, int32_t* length)
{
    if (id == kMeterId) {
        // Reading and resetting in one exchange loses no minimum stored in between; if no block
        // ran since, the previous answer is repeated.
        const float minimum = m_meterMinimum.exchange(2.0f, std::memory_order_relaxed);
        if (minimum < 2.0f)
            m_meterAnswer = minimum;
        *length = 4;
        return &m_meterAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
