#include "engine/effects/tone/vocal/BinEditor.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/StreamInfo.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp s_frequency(nullptr, "Hz", 20.0f, 20000.0f);
const vqParameterTypeFloat s_level("%.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeExp s_time(nullptr, "s", 0.01f, 10.0f);
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat s_gain("%.1f", "dB", -24.0f, 24.0f);
const vqParameterTypeString s_syncRate("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
constexpr float kDivisions[11] = {4.0f,        2.0f,  4.0f / 3.0f, 1.0f,   2.0f / 3.0f, 0.5f,
                                  1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f, 1.0f / 12.0f};

const vqParameterInfo kParameters[] = {
    {0, "MinFreq", 0, 0.0f, "Min Freq", &s_frequency, nullptr, 0, nullptr},
    {1, "MaxFreq", 0, 1.0f, "Max Freq", &s_frequency, nullptr, 0, nullptr},
    {2, "MinLev", 0, 0.0f, "Min Level", &s_level, nullptr, 0, nullptr},
    {3, "MaxLev", 0, 1.0f, "Max Level", &s_level, nullptr, 0, nullptr},
    {4, "Attack", 0, 0.0f, "Attack", &s_time, nullptr, 0, nullptr},
    {5, "Release", 0, 0.0f, "Release", &s_time, nullptr, 0, nullptr},
    {6, "Dissolve", 0, 0.0f, "Dissolve", &s_percent, nullptr, 0, nullptr},
    {7, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {8, "Rate", 0, 0.0f, "Rate", &s_time, nullptr, 0, nullptr},
    {9, "Stereo", 0, 0.0f, "Stereo", &s_percent, nullptr, 0, nullptr},
    {10, "StereoLP", 0, 0.0f, "Stereo LowPass", &s_frequency, nullptr, 0, nullptr},
    {11, "Harm", 0, 0.0f, "Harmonize", &s_percent, nullptr, 0, nullptr},
    {12, "HarmOn", 0, 0.0f, "HarmonizeOn", &EffectTypes::onOff, nullptr, 0, nullptr},
    {13, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {14, "Gain", 0, 0.5f, "Gain", &s_gain, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Spectral::kParameterCount);

float rampOf(float target, float& current, float step)
{
    const float s = (target - current) * step;
    if (std::fabs(s) < 1e-6f) {
        current = target;
        return 0.0f;
    }
    return s;
}

} // namespace

void SpectralOverlapFFT::restart()
{
    for (int32_t k = 0; k < kBins; ++k)
        power[k] = gain[k] = 1.0f;
    phase = 0.0f;
}

void SpectralOverlapFFT::processFrame(float* s, int32_t n)
{
    if (n != kFrameSize)
        return;
    for (int32_t k = 0; k < kBins; ++k)
        power[k] = s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1];
    phase += rate;
    if (phase > 1.0f) {
        phase -= std::floor(phase);
        for (int32_t k = 0; k < kBins; ++k)
            marks[k] = random.unit() < dissolve;
    }
    const float rateHz = 1.0f / secondsPerSample;
    for (int32_t k = 0; k < kBins; ++k) {
        const int32_t i = 2 * k;
        const bool inBand = bandLow <= bandHigh ? (bandLow <= i && i <= bandHigh) : (i <= bandHigh || i >= bandLow);
        float g = 0.0f;
        if (inBand) {
            float target = power[k] < minimumLevel ? 1e-8f : power[k] <= maximumLevel ? 1.0f : maximumLevel / power[k];
            if (marks[k])
                target = 1e-8f;
            gain[k] += (target - gain[k]) * (target <= gain[k] ? release : attack);
            g = gain[k];
        }
        if (harmonize) {
            const float f = static_cast<float>(i) * rateHz / 4096.0f;
            const float f0 = harmonizeFrequency;
            float d;
            if (f < f0) {
                d = k == 0 ? INFINITY : std::log2(f0 / f);
            } else if (f == f0) {
                d = 0.0f;
            } else {
                const float q = f / f0;
                d = q - std::floor(q);
                if (d > 0.5f)
                    d = 1.0f - d;
            }
            if (d > harmonizeWidth)
                g = 0.0f;
        }
        s[2 * k] *= g;
        s[2 * k + 1] *= g;
        if (k >= 1) {
            s[2 * (n - k)] *= g;
            s[2 * (n - k) + 1] *= g;
        }
    }
    // A non-finite input must not hold the bin gains.
    if (!std::isfinite(gain[1]) || !std::isfinite(gain[kBins / 2]))
        for (int32_t k = 0; k < kBins; ++k)
            gain[k] = 1.0f;
}

Spectral::Spectral(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedRate(kParameters[Rate])
{
    m_syncedRate.type = &s_syncRate;
    setupParameters(kParameters, kParameterCount, kParameterCount);
    // Fixed phase tables from the 16-bit generator, pairs shared out between the channels.
    uint32_t state = 1234;
    for (int32_t i = 0; i < OverlapFFT::kFrameSize; ++i) {
        for (int32_t c = 0; c < 2; ++c) {
            state = (state * 13709u + 13849u) & 0xFFFFu;
            m_phaseTables[c][i] = static_cast<float>(state) * 9.5875264e-05f - 3.14159265f;
        }
    }
    for (int32_t c = 0; c < 2; ++c) {
        m_engines[c].phaseTable = m_phaseTables[c];
        m_engines[c].restart();
    }
}

vqDSP* Spectral::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Spectral(parent, streamInfo);
}

const vqParameterInfo* Spectral::getParameterInfo(int32_t index)
{
    // A record of this instance: the shared static one is never rewritten.
    if (index == Rate && getParameter(Sync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void Spectral::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
    if (index == Sync)
        m_pending.mark(Rate); // the rate is read in the other unit now
}

int32_t Spectral::floatIndexOf(float a) const
{
    const float f = 20.0f * std::exp(6.90776f * a);
    return static_cast<int32_t>(f * 4096.0f / sampleRate + 0.5f);
}

void Spectral::derive(int32_t index)
{
    const float a = unitValue(getParameter(index));
    auto both = [this](auto apply) {
        apply(m_engines[0]);
        apply(m_engines[1]);
    };
    switch (index) {
    case MinFreq: both([&](SpectralOverlapFFT& e) { e.bandLow = floatIndexOf(a); }); break;
    case MaxFreq: both([&](SpectralOverlapFFT& e) { e.bandHigh = floatIndexOf(a); }); break;
    case MinLev:
    case MaxLev: {
        const float level = a >= 0.01f ? std::exp((a - 1.0f) * 23.0f) : 0.0f;
        both([&](SpectralOverlapFFT& e) { (index == MinLev ? e.minimumLevel : e.maximumLevel) = level; });
        break;
    }
    case Attack: both([&](SpectralOverlapFFT& e) { e.attack = std::exp(-4.6f * a); }); break;
    case Release: both([&](SpectralOverlapFFT& e) { e.release = std::exp(-4.6f * a); }); break;
    case Dissolve:
        both([&](SpectralOverlapFFT& e) { e.dissolve = a >= 0.01f ? 1.0f - std::exp(-6.9f * a) : 0.0f; });
        break;
    case Sync: m_synced = a >= 0.5f; break;
    case Rate: {
        float rate;
        if (m_synced) {
            m_division = kDivisions[std::min(static_cast<int32_t>(10.0f * a + 0.5f), 10)];
            rate = static_cast<float>(m_quarterNotesPerSample * 682.0 / m_division);
        } else {
            rate = std::exp(-6.76f * a);
        }
        both([&](SpectralOverlapFFT& e) { e.rate = rate; });
        break;
    }
    case Stereo: both([&](SpectralOverlapFFT& e) { e.phaseAmount = a; }); break;
    case StereoLP: both([&](SpectralOverlapFFT& e) { e.phaseMinIndex = floatIndexOf(a); }); break;
    case Harm:
        both([&](SpectralOverlapFFT& e) {
            e.harmonizeWidth = a >= 0.01f ? (1.0f - a) * (1.0f - a) * 0.99f + 0.01f : 1000.0f;
        });
        break;
    case HarmOn: both([&](SpectralOverlapFFT& e) { e.harmonize = a > 0.5f; }); break;
    case Mix: m_mixTarget = a * a; break;
    case Gain: m_gainTarget = a < 0.5f ? 3.9375f * a * a + 0.0625f : 60.0f * (a - 0.5f) * (a - 0.5f) + 1.0f; break;
    default: break;
    }
}

bool Spectral::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    int32_t maxBlock = info ? info->getMaxBlockSize() : 0;
    if (maxBlock <= 0)
        maxBlock = m_in[0].length > 0 ? m_in[0].length : 1024;
    for (int32_t c = 0; c < 2; ++c) {
        m_engines[c].reset();
        m_in[c].resize(maxBlock);
        m_out[c][0].resize(maxBlock);
        m_out[c][1].resize(maxBlock);
        std::fill(std::begin(m_dry[c]), std::end(m_dry[c]), 0.0f);
        m_engines[c].restart();
        m_engines[c].random.seed(Random15::seedFor(
            0x53504543u + static_cast<uint32_t>(c))); // a source per channel, tagged for the spectral editor
        m_engines[c].secondsPerSample = samplePeriod;
    }
    m_dryPosition = 0;
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_mix = m_mixTarget;
    m_gain = m_gainTarget;
    // Last, as the rate re-applied above still used the value stored before.
    if (info)
        m_quarterNotesPerSample = quarterNotesPerSample(info, sampleRate);
    return true;
}

bool Spectral::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    const uint8_t kind = bytes[0] & 0xF0;
    if ((kind == 0x90 || kind == 0x10) && bytes[2] != 0) {
        const float f = 27.5f * std::pow(2.0f, (static_cast<float>(bytes[1] & 0x7F) - 21.0f) / 12.0f);
        m_engines[0].harmonizeFrequency = m_engines[1].harmonizeFrequency = f;
        return true;
    }
    return false;
}

void Spectral::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_in[0].length <= 0)
        return;
    if (tailHasEnded(flags, frames)) {
        // Levels set in the silence are there when the sound comes back.
        m_mix = m_mixTarget;
        m_gain = m_gainTarget;
        return;
    }
    m_quarterNotesPerSample = quarterNotesPerSample(getStreamInfo(), sampleRate);
    if (m_synced) {
        const double p = std::fmod(positionInBar(getStreamInfo()), static_cast<double>(m_division));
        m_engines[0].phase = static_cast<float>((p < 0.0 ? p + m_division : p) / m_division);
    }
    const float mixStep = rampOf(m_mixTarget, m_mix, rampStep);
    const float gainStep = rampOf(m_gainTarget, m_gain, rampStep);
    // Blocks longer than the buffers run in pieces.
    for (int32_t done = 0; done < frames;) {
        const int32_t count = std::min(frames - done, m_in[0].length);
        for (int32_t c = 0; c < 2; ++c) {
            std::copy(inputs[c] + offset + done, inputs[c] + offset + done + count, m_in[c].data);
            m_engines[c].process(m_in[c].data, m_out[c][0].data, m_out[c][1].data, count);
        }
        float* outL = outputs[0] + offset + done;
        float* outR = outputs[1] + offset + done;
        for (int32_t n = 0; n < count; ++n) {
            m_mix += mixStep;
            m_gain += gainStep;
            const float dryL = m_dry[0][m_dryPosition], dryR = m_dry[1][m_dryPosition];
            m_dry[0][m_dryPosition] = m_in[0].data[n];
            m_dry[1][m_dryPosition] = m_in[1].data[n];
            m_dryPosition = (m_dryPosition + 1) % kLatency;
            const float wet = m_gain * 0.5f * m_mix;
            outL[n] = (1.0f - m_mix) * dryL + wet * m_out[0][0].data[n];
            outR[n] = (1.0f - m_mix) * dryR + wet * m_out[1][0].data[n];
        }
        done += count;
    }
}

const void* Spectral::getData(int32_t id, int32_t* length)
{
    if (id == kLatencyTag) {
        m_latencyAnswer = kLatency;
        *length = 4;
        return &m_latencyAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
