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
const vqParameterTypeFloat s_drive("%.0f", "dB", 0.0f, 40.0f);
const vqParameterTypeExp s_tone(nullptr, "Hz", 1000.0f, 10000.0f);
const vqParameterTypeExp s_frequency(nullptr, "Hz", 50.0f, 4000.0f);
const vqParameterTypeString s_filterMode("Lowpass|Bandpass|Highpass");
const vqParameterTypeString s_modMode("LFO|Env");
const vqParameterTypeString s_divisions(kLfoDivisionNames);

const vqParameterInfo kParameters[] = {
    {0, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    {1, "Order", 0, 0.0f, "Order", &s_order, nullptr, 0, nullptr},
    {2, "Fuzz", 0, 0.0f, "Fuzz", &EffectTypes::onOff, nullptr, 0, nullptr},
    {3, "FuzzMix", 0, 1.0f, "Fuzz Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "Drive", 0, 0.5f, "Drive", &s_drive, nullptr, 0, nullptr},
    {5, "Tone", 0, 0.5f, "Tone", &s_tone, nullptr, 0, nullptr},
    {6, "Output", 0, 1.0f, "Output", &EffectTypes::level0, nullptr, 0, nullptr},
    {7, "Wah", 0, 1.0f, "Wah", &EffectTypes::onOff, nullptr, 0, nullptr},
    {8, "WahMix", 0, 1.0f, "Wah Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    {9, "Pedal", 0, 0.5f, "Pedal", &EffectTypes::percent, nullptr, 0, nullptr},
    {10, "MinFreq", 0, 0.49f, "Min Freq", &s_frequency, nullptr, 0, nullptr},
    {11, "MaxFreq", 0, 0.85f, "Max Freq", &s_frequency, nullptr, 0, nullptr},
    {12, "MinReso", 0, 0.55f, "Min Reso", &EffectTypes::percent, nullptr, 0, nullptr},
    {13, "MaxReso", 0, 0.33f, "Max Reso", &EffectTypes::percent, nullptr, 0, nullptr},
    {14, "FilterMode", 0, 0.5f, "Filter Mode", &s_filterMode, nullptr, 0, nullptr},
    {15, "ModMode", 0, 0.0f, "Mod Mode", &s_modMode, nullptr, 0, nullptr},
    {16, "ModRate", 0, 0.75f, "Rate", &s_divisions, nullptr, 0, nullptr},
    {17, "ModDepth", 0, 0.5f, "Depth", &EffectTypes::biPercent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == FuzzWah::kParameterCount);

// The band-pass wah's gain over the normalised frequency scale, one entry a tenth.
constexpr float kBandGain[12] = {0.34f, 0.3f, 0.29f, 0.25f, 0.25f, 0.34f, 0.53f, 0.94f, 1.14f, 1.32f, 1.32f, 1.32f};

constexpr float kCubic = 2.3704f;

// The wah's integrator coefficient of a frequency, kept positive.
float integratorCoefficient(float frequency, float fs)
{
    const float w = frequency / fs;
    return std::max((6.283f - 18.849f * w * w) * w, 1e-6f);
}

} // namespace

FuzzWah::FuzzWah(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_envelopeRate(kParameters[ModRate])
{
    m_envelopeRate.type = &EffectTypes::percent;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* FuzzWah::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new FuzzWah(parent, streamInfo);
}

const vqParameterInfo* FuzzWah::getParameterInfo(int32_t index)
{
    if (index == ModRate && s_modMode.toStep(unitValue(getParameter(ModMode))) != 0)
        return &m_envelopeRate;
    return Z6Effect::getParameterInfo(index);
}

void FuzzWah::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

bool FuzzWah::setData(int32_t id, const void*, int32_t)
{
    if (id != kEnvelopeTag)
        return false;
    setParameter(ModMode, 1.0f);
    return true;
}

void FuzzWah::derive(int32_t index)
{
    auto v = [this](int32_t i) { return unitValue(getParameter(i)); };
    const float a = v(index);
    const float fs = sampleRate;
    switch (index) {
    case Mix: m_target[GMix] = a; break;
    case Order: m_fuzzFirst = s_order.toStep(a) == 0; break;
    case Fuzz: m_fuzzOn = EffectTypes::onOff.toStep(a) != 0; break;
    case FuzzMix: m_target[GFuzzMix] = a; break;
    case Drive:
        m_target[GDrive] = std::exp(4.6f * a * a) - 1.5f;
        m_bias = a * a <= 0.5f ? -0.125f : 0.25f * a * a - 0.25f;
        break;
    case Tone: m_target[GTone] = warpedOnePole(1000.0f * std::exp(2.30259f * a) / fs); break;
    case Output: m_target[GOutput] = a * a; break;
    case Wah: m_wahOn = EffectTypes::onOff.toStep(a) != 0; break;
    case WahMix: m_target[GWahMix] = a; break;
    case Pedal: m_pedal = a; break;
    case MinFreq:
    case MaxFreq: {
        m_gMin = integratorCoefficient(s_frequency.toDisplayValue(v(MinFreq)), fs);
        const float gMax = integratorCoefficient(s_frequency.toDisplayValue(v(MaxFreq)), fs);
        m_logRatio = std::log(gMax / m_gMin);
        break;
    }
    case MinReso: m_dampMin = (1.0f - a) * (1.0f - a) * (1.0f - a) * 0.95f + 0.05f; break;
    case MaxReso: m_dampMax = (1.0f - a) * (1.0f - a) * (1.0f - a) * 0.95f + 0.05f; break;
    case FilterMode:
        switch (s_filterMode.toStep(a)) {
        case 0:
            m_highPass = false;
            m_modeMix = 0.5f;
            m_outCoefficient = 100.0f / fs;
            break;
        case 1:
            m_highPass = false;
            m_modeMix = 0.178f;
            m_outCoefficient = 2000.0f / fs;
            break;
        default:
            m_highPass = true;
            m_modeMix = 0.5f;
            m_outCoefficient = 2000.0f / fs;
            break;
        }
        break;
    case ModMode:
        m_envelopeMode = s_modMode.toStep(a) != 0;
        derive(ModRate);
        break;
    case ModRate:
        m_rateComplement = 1.0f - a;
        m_decay = std::exp(-std::exp(3.0f * a * a + 2.5f) / fs);
        m_k = (m_envelopeMode ? 30.0f * a + 2.0f : 32.0f) * 40.0f / fs;
        m_cyclesPerBeat = kLfoDivisionCyclesPerBeat[lfoDivisionStep(a)];
        m_phaseIncrement = quarterNotesPerSample(getStreamInfo(), fs) * 64.0 * m_cyclesPerBeat;
        break;
    case ModDepth: m_depth = std::fabs(a - 0.5f) * (a - 0.5f) * 6.0f; break;
    default: break;
    }
}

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
        m_cross = m_highPass ? 0.5f : 0.0f;
    } else {
        m_cross = 2.0f * m_g * m_g;
        const float low = unitValue(getParameter(MinFreq)), high = unitValue(getParameter(MaxFreq));
        const float at = std::clamp((low + (high - low) * x) * 10.0f, 0.0f, 10.0f);
        const int32_t i = std::min(static_cast<int32_t>(at), 10);
        m_bandGainTarget = kBandGain[i] + (kBandGain[i + 1] - kBandGain[i]) * (at - static_cast<float>(i));
    }
}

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
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    settle();
    parkWah();
    m_clipper.reset(-0.0f);
    m_clipper.threshold = 0.375f;
    m_reference = m_level = m_tone1 = m_tone2 = m_dc = 0.0f;
    for (int c = 0; c < 2; ++c)
        m_band[c] = m_low[c] = m_previous[c] = m_out[c] = 0.0f;
    m_d1 = m_d2 = m_tickPeak = m_envelope = m_slow = 0.0f;
    m_phase = 0.0;
    m_tickCounter = 0;
    return true;
}

float FuzzWah::fuzz(float s, const float* step)
{
    const float fs = sampleRate;
    m_reference += (s - m_reference) * (1250.0f / fs);
    m_value[GDrive] += step[GDrive];
    float v = (s - m_reference) * m_value[GDrive] + s;
    m_level += (std::fabs(v) - m_level) * (315.0f / fs);
    if (m_level > 1.0f)
        v /= m_level;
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
        if (m_phase > 2.0)
            m_phase -= 2.0;
        const float p = static_cast<float>(m_phase > 1.0 ? 2.0 - m_phase : m_phase);
        m = (6.0f - 4.0f * p) * p * p - 1.0f;
    } else {
        const float held = m_tickPeak < 0.001f ? m_envelope * m_decay : m_envelope;
        m_envelope = 10.0f * m_tickPeak > held ? 10.0f * m_tickPeak : held * m_decay;
        m_slow = m_envelope >= m_slow ? m_envelope + (m_slow - m_envelope) * m_decay : m_envelope;
        m = m_envelope - m_slow * m_rateComplement;
    }
    const float x = std::clamp(m * m_depth + m_pedal, 0.0f, 1.0f);
    m_damping += ((m_dampMin + (m_dampMax - m_dampMin) * x) - m_damping) * m_k;
    m_frequencyTarget += (m_gMin * std::exp(x * m_logRatio) - m_frequencyTarget) * m_k;
    m_g += (m_frequencyTarget - m_g) * m_k;
    // The top frequency is past the band loop's stable range below about 16 kHz.
    m_loopStep = stableLoopStep(m_g, m_damping);
    voiceBand(x);
    m_bandGainStep = (m_bandGainTarget - m_bandGain) * (40.0f / sampleRate);
    m_tickPeak = 1e-6f;
}

void FuzzWah::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    derive(ModRate); // follows the host's tempo
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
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
    double b = std::fmod(positionInBar(getStreamInfo()), cycle);
    if (b < 0.0)
        b += cycle;
    m_phase = (2.0 * b + 0.05) * m_cyclesPerBeat + 0.6;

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
            if (--m_tickCounter < 0) {
                m_tickCounter = 32;
                tick();
            }
            m_bandGain += m_bandGainStep;
            for (int c = 0; c < 2; ++c) {
                const float u = lr[c];
                float hp = (m_previous[c] + u - m_low[c]) - m_band[c] * m_damping;
                m_band[c] += m_loopStep * hp;
                m_low[c] += m_loopStep * m_band[c] + 1e-8f;
                m_out[c] += (m_low[c] - m_out[c]) * m_outCoefficient;
                if (!m_highPass)
                    hp = m_low[c] - m_out[c];
                const float wet = m_bandGain * m_band[c] + (m_previous[c] - u) * m_cross + hp * m_modeMix;
                lr[c] = u + (wet - u) * m_value[GWahMix];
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
