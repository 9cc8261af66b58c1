/*
 * Runs a mono fuzz and a per-channel swept filter in series, in either order, and blends the
 * result with the dry input. Each entry of the parameter table carries a law that turns a 0 to 1
 * setting into glide targets or coefficients. process() applies the laws at the start of a block,
 * derives a per-sample step for the glides in use, then works frame by frame: fuzz() shapes the
 * channel sum and tick() moves the filter at a lower rate. settle() and parkWah() skip the glides,
 * and both read what the laws wrote, so the laws have to run first.
 */
#include "engine/effects/tone/drive/FuzzWah.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_order("Fuzz>Wah|Wah>Fuzz");
// The treble's gain e^(4.6 x^2) - 0.5, in dB.
const vqParameterTypeCurve s_drive(
    "%.0f", "dB", -6.0206f, 39.911f, [](float x) { return 20.0f * std::log10(std::exp(4.6f * x * x) - 0.5f); },
    [](float dB) { return std::sqrt(std::log(std::pow(10.0f, dB / 20.0f) + 0.5f) / 4.6f); });
const vqParameterTypeExp s_tone(nullptr, "Hz", 1000.0f, 10000.0f);
const vqParameterTypeExp s_frequency(nullptr, "Hz", 50.0f, 4000.0f);
const vqParameterTypeString s_filterMode("Lowpass|Bandpass|Highpass");
const vqParameterTypeString s_modMode("LFO|Env");
const vqParameterTypeString s_divisions(kLfoDivisionNames);

// The band-pass wah's gain over the normalised frequency scale, one entry a tenth.
constexpr float kBandGain[12] = {0.34f, 0.3f, 0.29f, 0.25f, 0.25f, 0.34f, 0.53f, 0.94f, 1.14f, 1.32f, 1.32f, 1.32f};

// The cubic t - 2.3704 t^3 peaks at t = 0.375, the clipper's threshold, with the value 0.25, and
// folds back beyond it. Changing one of the two numbers moves the peak away from the clipping
// point.
constexpr float kCubic = 2.3704f;

// The wah's integrator coefficient of a frequency, kept positive.
float integratorCoefficient(float frequency, float fs)
{
    const float w = frequency / fs;
    // At 48 kHz, 1000 Hz gives w = 0.0208 and a coefficient of about 0.131. The polynomial turns
    // negative above w = 0.577, and the floor keeps the logarithm of the ratio in the range law
    // finite.
    return std::max((6.283f - 18.849f * w * w) * w, 1e-6f);
}

// Gain of the treble that fuzz() adds on top of the unchanged signal, so the treble's total gain
// is 1 + fuzzDrive. At x = 0 that is 1 - 0.5 = 0.5, or -6 dB, and at x = 1 about 99, or 39.9 dB.
float fuzzDrive(float x) { return std::exp(4.6f * x * x) - 1.5f; }
float toneFrequency(float x) { return 1000.0f * std::exp(2.30259f * x); }
// The cubic taper puts most of the change in the lower half: x = 0.5 already gives 0.125 * 0.95 +
// 0.05 = 0.169. The 0.05 keeps some damping in the resonant loop at full resonance.
float wahDamping(float x) { return (1.0f - x) * (1.0f - x) * (1.0f - x) * 0.95f + 0.05f; }

} // namespace

const FuzzWah::Parameters& FuzzWah::parameters()
{
    constexpr auto percent = [](FuzzWah&, float x) { return 100.0f * x; };
    // Both frequency parameters share this law because the logarithm depends on the pair. gMin *
    // exp(x * logRatio) then sweeps by equal ratios from gMin at x = 0 to gMax at x = 1, and runs
    // downwards if the maximum is set below the minimum.
    constexpr auto range = [](FuzzWah& m, float) {
        m.m_gMin = integratorCoefficient(s_frequency.toDisplayValue(m.valueOf(MinFreq)), m.sampleRate);
        const float gMax = integratorCoefficient(s_frequency.toDisplayValue(m.valueOf(MaxFreq)), m.sampleRate);
        m.m_logRatio = std::log(gMax / m.m_gMin);
    };
    static constexpr const char* kReso =
        "the wah's damping (1 - x)^3 0.95 + 0.05, 1 .. 0.05 over 0 .. 100 %, has no display of its own";
    static constexpr Parameters kList{
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](FuzzWah& m, float x) { m.m_target[GMix] = x; })
            .applied(percent),
        Param(Order, "Order", "Order", &s_order, 0.0f)
            .law([](FuzzWah& m, float x) { m.m_fuzzFirst = s_order.toStep(x) == 0; })
            .appliedThrough(&s_order),
        Param(Fuzz, "Fuzz", "Fuzz", &EffectTypes::onOff, 0.0f)
            .law([](FuzzWah& m, float x) { m.m_fuzzOn = EffectTypes::onOff.toStep(x) != 0; })
            .appliedThrough(&EffectTypes::onOff),
        Param(FuzzMix, "FuzzMix", "Fuzz Mix", &EffectTypes::percent, 1.0f)
            .law([](FuzzWah& m, float x) { m.m_target[GFuzzMix] = x; })
            .applied(percent),
        Param(Drive, "Drive", "Drive", &s_drive, 0.5f)
            .law([](FuzzWah& m, float x) {
                m.m_target[GDrive] = fuzzDrive(x);
                // The bias stays at -0.125 up to x^2 = 0.5, then shrinks to 0 at full drive, which
                // makes the clipping symmetrical there. Both branches meet at -0.125, so the
                // change of formula causes no jump.
                m.m_bias = x * x <= 0.5f ? -0.125f : 0.25f * x * x - 0.25f;
            })
            .applied([](FuzzWah&, float x) { return gainInDecibels(1.0f + fuzzDrive(x)); }),
        Param(Tone, "Tone", "Tone", &s_tone, 0.5f)
            .law([](FuzzWah& m, float x) { m.m_target[GTone] = warpedOnePole(toneFrequency(x) / m.sampleRate); })
            .applied([](FuzzWah&, float x) { return toneFrequency(x); }),
        Param(Output, "Output", "Output", &EffectTypes::level0, 1.0f)
            .law([](FuzzWah& m, float x) { m.m_target[GOutput] = x * x; })
            .applied([](FuzzWah&, float x) { return gainInDecibels(x * x); }),
        Param(Wah, "Wah", "Wah", &EffectTypes::onOff, 1.0f)
            .law([](FuzzWah& m, float x) { m.m_wahOn = EffectTypes::onOff.toStep(x) != 0; })
            .appliedThrough(&EffectTypes::onOff),
        Param(WahMix, "WahMix", "Wah Mix", &EffectTypes::percent, 1.0f)
            .law([](FuzzWah& m, float x) { m.m_target[GWahMix] = x; })
            .applied(percent),
        Param(Pedal, "Pedal", "Pedal", &EffectTypes::percent, 0.5f)
            .law([](FuzzWah& m, float x) { m.m_pedal = x; })
            .applied(percent), // the position between the two frequencies
        Param(MinFreq, "MinFreq", "Min Freq", &s_frequency, 0.49f).law(range).appliedThrough(&s_frequency),
        Param(MaxFreq, "MaxFreq", "Max Freq", &s_frequency, 0.85f).law(range).appliedThrough(&s_frequency),
        Param(MinReso, "MinReso", "Min Reso", &EffectTypes::percent, 0.55f)
            .law([](FuzzWah& m, float x) { m.m_dampMin = wahDamping(x); })
            .ownCurve(kReso),
        Param(MaxReso, "MaxReso", "Max Reso", &EffectTypes::percent, 0.33f)
            .law([](FuzzWah& m, float x) { m.m_dampMax = wahDamping(x); })
            .ownCurve(kReso),
        Param(FilterMode, "FilterMode", "Filter Mode", &s_filterMode, 0.5f)
            .law([](FuzzWah& m, float x) {
                const float fs = m.sampleRate;
                // m_modeMix doubles as the mode flag: voiceBand() takes a value below 0.2 for the
                // band-pass, so a new mix value has to stay on its side of that limit. The out
                // coefficients set a follower of the low-pass state at about 16 Hz for 100 / fs
                // and 318 Hz for 2000 / fs.
                switch (s_filterMode.toStep(x)) {
                case 0:
                    m.m_highPass = false;
                    m.m_modeMix = 0.5f;
                    m.m_outCoefficient = 100.0f / fs;
                    break;
                case 1:
                    m.m_highPass = false;
                    m.m_modeMix = 0.178f;
                    m.m_outCoefficient = 2000.0f / fs;
                    break;
                default:
                    m.m_highPass = true;
                    m.m_modeMix = 0.5f;
                    m.m_outCoefficient = 2000.0f / fs;
                    break;
                }
            })
            .appliedThrough(&s_filterMode),
        Param(ModMode, "ModMode", "Mod Mode", &s_modMode, 0.0f)
            .law([](FuzzWah& m, float x) {
                m.m_envelopeMode = s_modMode.toStep(x) != 0;
                // m_k has a different formula in each mode, so the rate law has to run again after
                // the flag changes.
                m.apply(ModRate);
            })
            .appliedThrough(&s_modMode),
        Param(ModRate, "ModRate", "Rate", &s_divisions, 0.75f)
            .law([](FuzzWah& m, float x) {
                const float fs = m.sampleRate;
                // One setting feeds both modes: the envelope uses x as a continuous value, the LFO
                // only the division it falls on. Everything is computed whichever mode is active.
                m.m_rateComplement = 1.0f - x;
                m.m_decay = std::exp(-std::exp(3.0f * x * x + 2.5f) / fs);
                m.m_k = (m.m_envelopeMode ? 30.0f * x + 2.0f : 32.0f) * 40.0f / fs;
                m.m_cyclesPerBeat = kLfoDivisionCyclesPerBeat[lfoDivisionStep(x)];
                m.m_phaseIncrement = quarterNotesPerSample(m.getStreamInfo(), fs) * 64.0 * m.m_cyclesPerBeat;
            })
            .applied([](FuzzWah& m, float x) {
                return m.m_envelopeMode ? kOwnCurve : static_cast<float>(lfoDivisionStep(x));
            })
            .ownCurve("in Env mode the envelope's decay rate e^(3 x^2 + 2.5) per second, the release share 1 - x and "
                      "the glide 30 x + 2, shown 0 .. 100 %"),
        Param(ModDepth, "ModDepth", "Depth", &EffectTypes::biPercent, 0.5f)
            .law([](FuzzWah& m, float x) { m.m_depth = std::fabs(x - 0.5f) * (x - 0.5f) * 6.0f; })
            .ownCurve("a taper of the shown share: the modulation moves the wah by 6 (x - 0.5) |x - 0.5| of its "
                      "sweep, +-37.5 % where it shows +-50 %, +-150 % at the ends"),
    };
    return kList;
}

FuzzWah::FuzzWah(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_envelopeRate(parameters().records()[ModRate])
{
    m_envelopeRate.type = &EffectTypes::percent;
}

const vqParameterInfo* FuzzWah::getParameterInfo(int32_t index)
{
    // Reads the stored parameter, not m_envelopeMode, which changes only when the audio thread
    // applies the law. The display type therefore follows a mode change at once.
    if (index == ModRate && s_modMode.toStep(unitValue(getParameter(ModMode))) != 0)
        return &m_envelopeRate;
    return Z6Effect::getParameterInfo(index);
}

bool FuzzWah::setData(int32_t id, const void*, int32_t)
{
    // The tag alone is the message: payload and length are ignored, and other ids are reported as
    // not handled.
    if (id != kEnvelopeTag)
        return false;
    setParameter(ModMode, 1.0f);
    return true;
}

// Puts the filter straight at the pedal position, without glide or modulation. Coefficient and
// damping come first because stableLoopStep() needs both and voiceBand() reads m_g in band-pass
// mode.
void FuzzWah::parkWah()
{
    m_g = m_frequencyTarget = m_gMin * std::exp(m_pedal * m_logRatio);
    m_damping = m_dampMin + (m_dampMax - m_dampMin) * m_pedal;
    m_loopStep = stableLoopStep(m_g, m_damping);
    // The band's gain parks with it: left to glide up from 0 under the first note after
    // prepare, it took that note 5.5 dB down.
    voiceBand(m_pedal);
    m_bandGain = m_bandGainTarget;
    m_bandGainStep = 0.0f;
}

void FuzzWah::voiceBand(float x)
{
    if (m_modeMix >= 0.2f) {
        m_bandGainTarget = 1e-8f;
        // The crossover scales the previous input minus the current one. In high-pass mode 0.5
        // (previous + u) + 0.5 (previous - u) leaves just the previous sample, which undoes the
        // treble loss of the filter's two-sample input sum.
        m_cross = m_highPass ? 0.5f : 0.0f;
    } else {
        m_cross = 2.0f * m_g * m_g;
        const float low = unitValue(getParameter(MinFreq)), high = unitValue(getParameter(MaxFreq));
        // Interpolates the table at the swept position. With the default range 0.49 to 0.85 and x
        // = 0.5, at is 6.7, so the gain is 0.53 + 0.41 * 0.7 = 0.817. An index of 10 still reads
        // entry 11, which is why the table has twelve entries.
        const float at = std::clamp((low + (high - low) * x) * 10.0f, 0.0f, 10.0f);
        const int32_t i = std::min(static_cast<int32_t>(at), 10);
        m_bandGainTarget = kBandGain[i] + (kBandGain[i + 1] - kBandGain[i]) * (at - static_cast<float>(i));
    }
}

// Ends the glides at once. A section that is switched off gets a mix of 0 instead of its target,
// so it fades in from silence when it is switched on later.
void FuzzWah::settle()
{
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    if (!m_fuzzOn)
        m_value[GFuzzMix] = 0.0f;
    if (!m_wahOn)
        m_value[GWahMix] = 0.0f;
    m_fuzzActive = m_fuzzOn;
    m_wahActive = m_wahOn;
}

bool FuzzWah::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    settle();
    parkWah();
    m_clipper.reset(-0.0f);
    m_clipper.threshold = 0.375f;
    m_reference = m_level = m_tone1 = m_tone2 = m_dc = 0.0f;
    for (int c = 0; c < 2; ++c)
        m_band[c] = m_low[c] = m_previous[c] = m_out[c] = 0.0f;
    m_d1 = m_d2 = m_tickPeak = m_envelope = m_slow = 0.0f;
    m_phase = 0.0;
    // The counter is decremented before the test, so 0 makes the first wah sample run a tick.
    m_tickCounter = 0;
    return true;
}

// Has to run once per frame while the fuzz is active, because it also advances the drive, tone and
// output glides by one step.
float FuzzWah::fuzz(float s, const float* step)
{
    const float fs = sampleRate;
    m_reference += (s - m_reference) * (1250.0f / fs);
    m_value[GDrive] += step[GDrive];
    float v = (s - m_reference) * m_value[GDrive] + s;
    m_level += (std::fabs(v) - m_level) * (315.0f / fs);
    // Only reduces: a level of 4 turns a sample of 6 into 1.5, while quiet signals pass unchanged.
    // The test also rules out a division by zero.
    if (m_level > 1.0f)
        v /= m_level;
    // Adding the bias before the clipper and removing it afterwards makes the two polarities clip
    // at different heights without shifting the resting point. The offset this produces on loud
    // signals is taken out by m_dc below.
    const float y = m_clipper.process(v + m_bias) - m_bias;
    const float tone = m_value[GTone];
    m_tone1 += ((y - m_tone1) - m_tone2) * tone;
    m_tone2 += tone * m_tone1;
    m_value[GTone] += step[GTone];
    const float z = m_tone2 - kCubic * m_tone2 * m_tone2 * m_tone2;
    m_dc += (z - m_dc) * (315.0f / fs);
    const float w = (z - m_dc) * m_value[GOutput];
    m_value[GOutput] += step[GOutput];
    return w;
}

void FuzzWah::tick()
{
    float m;
    if (!m_envelopeMode) {
        m_phase += m_phaseIncrement;
        // process() can start the phase above 2: with one cycle per beat, 0.9 beats give 1.85 +
        // 0.6 = 2.45. One subtraction brings it back before the fold.
        if (m_phase > 2.0)
            m_phase -= 2.0;
        const float p = static_cast<float>(m_phase > 1.0 ? 2.0 - m_phase : m_phase);
        // Smooths the folded ramp to an S-shape between -1 and 1: p = 0 gives -1, 0.5 gives 0 and
        // 1 gives 1.
        m = (6.0f - 4.0f * p) * p * p - 1.0f;
    } else {
        const float held = m_tickPeak < 0.001f ? m_envelope * m_decay : m_envelope;
        m_envelope = 10.0f * m_tickPeak > held ? 10.0f * m_tickPeak : held * m_decay;
        // m_slow creeps up to the envelope but drops with it at once, so it never exceeds it. On a
        // steady envelope of 0.4 with a complement of 0.25, the modulation starts near 0.4 and
        // settles at 0.3.
        m_slow = m_envelope >= m_slow ? m_envelope + (m_slow - m_envelope) * m_decay : m_envelope;
        m = m_envelope - m_slow * m_rateComplement;
    }
    const float x = std::clamp(m * m_depth + m_pedal, 0.0f, 1.0f);
    m_damping += ((m_dampMin + (m_dampMax - m_dampMin) * x) - m_damping) * m_k;
    m_frequencyTarget += (m_gMin * std::exp(x * m_logRatio) - m_frequencyTarget) * m_k;
    // The frequency passes two smoothing stages with the same factor, the damping just one.
    // m_frequencyTarget has to be updated first.
    m_g += (m_frequencyTarget - m_g) * m_k;
    // The top frequency is past the band loop's stable range below about 16 kHz.
    m_loopStep = stableLoopStep(m_g, m_damping);
    voiceBand(x);
    m_bandGainStep = (m_bandGainTarget - m_bandGain) * (40.0f / sampleRate);
    m_tickPeak = 1e-6f;
}

void FuzzWah::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    apply(ModRate); // follows the host's tempo
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        // The counter is tested before it is reduced, so the block that uses up the tail is still
        // rendered. Once it has run out, the block returns without writing the outputs and reports
        // silence through the flag.
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            m_level = m_tickPeak = m_envelope = m_slow = 0.0f;
            settle();
            parkWah();
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    // The LFO restarts from the song position in every block.
    const double cycle = 1.0 / m_cyclesPerBeat;
    // fmod keeps the sign of its argument, so a position before the bar start needs one cycle
    // added: -0.25 in a cycle of 1 becomes 0.75.
    double b = std::fmod(positionInBar(getStreamInfo()), cycle);
    if (b < 0.0)
        b += cycle;
    m_phase = (2.0 * b + 0.05) * m_cyclesPerBeat + 0.6;

    // A section that is switched off keeps running until its mix has glided down to nearly 0,
    // which avoids a click.
    m_fuzzActive = m_fuzzOn || m_value[GFuzzMix] > 1e-6f;
    m_wahActive = m_wahOn || m_value[GWahMix] > 1e-6f;
    float goal[kGlides];
    std::copy(std::begin(m_target), std::end(m_target), goal);
    if (!m_fuzzOn)
        goal[GFuzzMix] = 0.0f;
    if (!m_wahOn)
        goal[GWahMix] = 0.0f;
    float step[kGlides] = {};
    for (int g = 0; g < kGlides; ++g) {
        const bool moves = g == GMix || (m_fuzzActive && (g == GDrive || g == GTone || g == GFuzzMix || g == GOutput))
                           || (m_wahActive && g == GWahMix);
        if (!moves)
            continue;
        step[g] = (goal[g] - m_value[g]) * rampStep;
        if (std::fabs(step[g]) < 1e-6f) {
            m_value[g] = goal[g];
            step[g] = 0.0f;
        }
    }
    // The detector's loop (damping 1) has both poles at zero for a step of 1 and runs away
    // past 1.24, where rates below 11.3 kHz would take it.
    const float detector = std::min(14000.0f / sampleRate, 1.0f);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        const float xl = inL[i], xr = inR[i];
        float lr[2] = {xl, xr};
        // The detector listens to the dry sum ahead of both sections, so neither the fuzz nor the
        // order changes the envelope. It is a two-pole high-pass, and only its positive peaks
        // count.
        const float h = (xl + xr - m_d2 - m_d1) + 1e-8f;
        m_tickPeak = std::max(m_tickPeak, h);
        m_d1 += detector * h;
        m_d2 += detector * m_d1;
        auto runFuzz = [&] {
            const float w = fuzz(lr[0] + lr[1], step);
            lr[0] += (w - lr[0]) * m_value[GFuzzMix];
            lr[1] += (w - lr[1]) * m_value[GFuzzMix];
            m_value[GFuzzMix] += step[GFuzzMix];
        };
        if (m_fuzzActive && m_fuzzFirst)
            runFuzz();
        if (m_wahActive) {
            // Reloading 32 and testing below zero gives one tick every 33 samples.
            if (--m_tickCounter < 0) {
                m_tickCounter = 32;
                tick();
            }
            m_bandGain += m_bandGainStep;
            for (int c = 0; c < 2; ++c) {
                const float u = lr[c];
                // The input is the sum of two adjacent samples, so a constant u settles at m_low =
                // 2u. The mix of 0.5 in low-pass and high-pass mode brings that factor back to 1.
                float hp = (m_previous[c] + u - m_low[c]) - m_band[c] * m_damping;
                m_band[c] += m_loopStep * hp;
                m_low[c] += m_loopStep * m_band[c] + 1e-8f;
                m_out[c] += (m_low[c] - m_out[c]) * m_outCoefficient;
                // Outside high-pass mode the variable is reused for the low-pass state minus its
                // slow follower, which removes the lowest frequencies.
                if (!m_highPass)
                    hp = m_low[c] - m_out[c];
                const float wet = m_bandGain * m_band[c] + (m_previous[c] - u) * m_cross + hp * m_modeMix;
                lr[c] = u + (wet - u) * m_value[GWahMix];
                // Has to come after the wet sum, which still needs the older sample.
                m_previous[c] = u;
            }
            m_value[GWahMix] += step[GWahMix];
        }
        if (m_fuzzActive && !m_fuzzFirst)
            runFuzz();
        outL[i] = (lr[0] - xl) * m_value[GMix] + xl;
        outR[i] = (lr[1] - xr) * m_value[GMix] + xr;
        m_value[GMix] += step[GMix];
    }
    auto flush = [](float& x) {
        if (std::fabs(x) < 1e-8f)
            x = 0.0f;
    };
    // Clears the idle fuzz so that no old state sounds when it is switched on again. Drive and
    // output jump to their targets, unheard at a mix of 0.
    if (!m_fuzzActive) {
        m_value[GDrive] = m_target[GDrive];
        m_value[GOutput] = m_target[GOutput];
        m_level = m_value[GFuzzMix] = m_dc = m_reference = m_tone1 = m_tone2 = 0.0f;
        m_clipper.previous = 0.0f;
    } else {
        flush(m_level);
        flush(m_dc);
        flush(m_reference);
        if (std::fabs(m_tone1) + std::fabs(m_tone2) < 1e-8f)
            m_tone1 = m_tone2 = 0.0f;
    }
    if (!m_wahActive) {
        for (int c = 0; c < 2; ++c)
            m_band[c] = m_low[c] = m_previous[c] = m_out[c] = 0.0f;
        m_d1 = m_d2 = m_envelope = m_slow = 0.0f;
        m_value[GWahMix] = 0.0f;
        m_bandGainStep = 0.0f;
        parkWah();
    }
}

} // namespace Vesk::Z6
