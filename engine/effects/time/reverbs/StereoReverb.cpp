#include "engine/effects/time/reverbs/StereoReverb.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/reverbs/ReverbShared.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_delay("%.0f", "ms", 0.0f, 250.0f);
const Reverbs::vqParameterTypeRevTime s_revTime;
const vqParameterTypeExp s_highFrequency(nullptr, "Hz", 2000.0f, 20000.0f);
const vqParameterTypeExp s_lowFrequency(nullptr, "Hz", 20.0f, 2000.0f);
const vqParameterTypeString s_types("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|"
                                    "Large Studio|Scoring Stage|Philharmonic|Concert Hall|Church|Opera House|Vintage 1|"
                                    "Vintage 2");

const vqParameterInfo kParameters[] = {
    {0, "PreDelay", 0, 0.0f, "Pre-Delay", &s_delay, nullptr, 0, nullptr},
    {1, "ERGain", 0, 0.5f, "ER/Tail Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    {2, "RoomSize", 0, 1.0f, "Room Size", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "RTimeMain", 0, 0.5f, "Rev Time", &s_revTime, nullptr, 0, nullptr},
    {4, "RTimeHigh", 0, 0.5f, "Rev Time High", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {5, "RTFreqHigh", 0, 0.5f, "Rev Freq High", &s_highFrequency, nullptr, 0, nullptr},
    {6, "HighCut", 0, 0.75f, "High Cut", &EffectTypes::highFrequency, nullptr, 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    {8, "InWidth", 0, 0.5f, "Input Width", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {9, "ERType", 0, 0.0f, "ER Type", &s_types, nullptr, 2, nullptr},
    {10, "ERSpread", 0, 1.0f, "ER Length", &EffectTypes::percent, nullptr, 0, nullptr},
    {11, "ReverbDelay", 0, 0.0f, "Reverb Delay", &s_delay, nullptr, 0, nullptr},
    {12, "Density", 0, 1.0f, "Density", &EffectTypes::percent, nullptr, 0, nullptr},
    {13, "Ambience", 0, 0.0f, "Ambience", &EffectTypes::percent, nullptr, 0, nullptr},
    {14, "RTimeLow", 0, 0.5f, "Rev Time Low", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {15, "RTFreqLow", 0, 0.5f, "Rev Freq Low", &s_lowFrequency, nullptr, 0, nullptr},
    {16, "OutWidth", 0, 0.5f, "Output Width", &EffectTypes::biPercent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == StereoReverb::kParameterCount);

} // namespace

StereoReverb::StereoReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_wetMix(kParameters[Mix])
{
    m_wetMix.defaultValue = 1.0f;
    m_reflections.prepare(44100.0f);
    m_tank.prepare(44100.0f);
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* StereoReverb::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new StereoReverb(parent, streamInfo);
}

const vqParameterInfo* StereoReverb::getParameterInfo(int32_t index)
{
    if (index == Mix && m_fullyWet.load(std::memory_order_acquire))
        return &m_wetMix;
    return Z6Effect::getParameterInfo(index);
}

void StereoReverb::resetToDefaults()
{
    Z6Effect::resetToDefaults();
    if (m_fullyWet.load(std::memory_order_acquire))
        storeParameter(Mix, 1.0f);
    for (int32_t i = 0; i < kParameterCount; ++i)
        m_pending.mark(i);
}

void StereoReverb::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

bool StereoReverb::setData(int32_t id, const void*, int32_t)
{
    switch (id) {
    case kClearData: m_clearRequest.store(true, std::memory_order_release); return true;
    case kStopTag: m_stop.store(true, std::memory_order_release); return true;
    case kWetTag:
        m_fullyWet.store(true, std::memory_order_release);
        setParameter(Mix, 1.0f);
        return true;
    default: return false;
    }
}

void StereoReverb::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case PreDelay: m_reflections.setPreDelay(v * v); break;
    case ReverbDelay: m_reflections.setReverbDelay(v * v); break;
    case ERGain:
        m_target[Reflections] = reverbMixCurve(v);
        m_target[Tail] = reverbMixCurve(1.0f - v);
        break;
    case RoomSize: m_tank.setRoomSize(v); break;
    case Density: m_tank.setDensity(v); break;
    case RTimeMain: m_tank.setDecayMain(v); break;
    case RTimeLow: m_tank.setDecayLow(v); break;
    case RTimeHigh: m_tank.setDecayHigh(v); break;
    case RTFreqHigh: m_tank.setHighCrossover(2.0f * s_highFrequency.toDisplayValue(v) / sampleRate); break;
    case RTFreqLow: m_tank.setLowCrossover(2.0f * s_lowFrequency.toDisplayValue(v) / sampleRate); break;
    case HighCut:
        m_cut = Reverbs::highCutCoefficient(EffectTypes::highFrequency.toDisplayValue(v), sampleRate);
        m_cutHalf = (1.0f - m_cut) * 0.5f;
        break;
    case Mix:
        m_target[Dry] = reverbMixCurve(v);
        m_target[Wet] = reverbMixCurve(1.0f - v);
        break;
    case InWidth: Reverbs::widthPair(v, m_inD, m_inC); break;
    case OutWidth: Reverbs::widthPair(v, m_outD, m_outC); break;
    case ERType: m_reflections.setType(s_types.toStep(v)); break;
    case ERSpread: m_reflections.setSpread(v); break;
    case Ambience: m_tank.setAmbience(v); break;
    default: break;
    }
}

bool StereoReverb::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    if (info && info->getMaxBlockSize() > m_maxBlock) {
        m_maxBlock = info->getMaxBlockSize();
        for (FloatBuffer& b : m_work)
            b.resize(m_maxBlock, 1);
    }
    m_reflections.prepare(sampleRate);
    m_tank.prepare(sampleRate);
    m_reflections.setReady(false);
    m_tank.setReady(false);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_reflections.setReady(true);
    m_tank.setReady(true);
    for (int g = 0; g < kGains; ++g)
        m_current[g] = m_target[g];
    return true;
}

void StereoReverb::run(float* const* in, float* const* out, int32_t n)
{
    float* path[2] = {m_work[0].data, m_work[1].data};
    float* refl[2] = {m_work[2].data, m_work[3].data};
    for (int32_t i = 0; i < n; ++i) {
        const float l = in[0][i], r = in[1][i];
        path[0][i] = m_inD * l + m_inC * r;
        path[1][i] = m_inC * l + m_inD * r;
    }
    m_reflections.process(path, refl, n);
    m_tank.process(path, n);

    auto step = [this](int g) {
        const float s = (m_target[g] - m_current[g]) * rampStep;
        if (std::fabs(s) < 1e-6f) {
            m_current[g] = m_target[g];
            return 0.0f;
        }
        return s;
    };
    const float tailStep = step(Tail);
    if (m_reflections.tapsActive()) {
        const float reflStep = step(Reflections);
        for (int32_t i = 0; i < n; ++i) {
            m_current[Reflections] += reflStep;
            m_current[Tail] += tailStep;
            for (int c = 0; c < 2; ++c)
                path[c][i] = m_current[Reflections] * refl[c][i] + m_current[Tail] * path[c][i];
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            m_current[Tail] += tailStep;
            for (int c = 0; c < 2; ++c)
                path[c][i] *= m_current[Tail];
        }
        m_current[Reflections] = m_target[Reflections];
    }
    const float dryStep = step(Dry), wetStep = step(Wet);
    for (int32_t i = 0; i < n; ++i) {
        float y[2];
        for (int c = 0; c < 2; ++c) {
            const float x = path[c][i];
            y[c] = m_cut * m_y1[c] + m_cutHalf * (x + m_x1[c]);
            m_x1[c] = x;
            m_y1[c] = y[c];
        }
        const float wetL = m_outD * y[0] + m_outC * y[1];
        const float wetR = m_outC * y[0] + m_outD * y[1];
        const float l = in[0][i], r = in[1][i];
        out[0][i] = m_current[Dry] * l + m_current[Wet] * wetL;
        out[1][i] = m_current[Dry] * r + m_current[Wet] * wetR;
        m_current[Dry] += dryStep;
        m_current[Wet] += wetStep;
    }
}

void StereoReverb::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (m_stop.exchange(false, std::memory_order_acquire)) {
        // A frozen reverb dies away; the shown settings stay.
        if (unitValue(getParameter(RTimeMain)) > 0.7f)
            m_tank.setDecayMain(0.7f);
        if (unitValue(getParameter(RTimeLow)) > 0.5f)
            m_tank.setDecayLow(0.5f);
        if (unitValue(getParameter(RTimeHigh)) > 0.5f)
            m_tank.setDecayHigh(0.5f);
    }
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_maxBlock <= 0)
        return;
    if (m_clearRequest.exchange(false, std::memory_order_acquire)) {
        m_reflections.clear();
        m_tank.clear();
        for (FloatBuffer& b : m_work)
            b.clear();
        m_x1[0] = m_x1[1] = m_y1[0] = m_y1[1] = 0.0f;
    }
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter > 0) {
            tailCounter -= frames;
        } else {
            *flags |= ProcessFlag::OutputSilent;
            // Levels set in the silence are there when the sound comes back.
            for (int g = 0; g < kGains; ++g)
                m_current[g] = m_target[g];
            if (m_reflections.settled() && m_tank.settled())
                return;
        }
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    // A block longer than the buffers runs in pieces.
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, m_maxBlock);
        float* in[2] = {inputs[0] + offset + done, inputs[1] + offset + done};
        float* out[2] = {outputs[0] + offset + done, outputs[1] + offset + done};
        run(in, out, n);
        done += n;
    }
    const float* heard[2] = {outputs[0] + offset, outputs[1] + offset};
    reloadTailWhileHeard(*flags, heard, 2, frames);
}

} // namespace Vesk::Z6
