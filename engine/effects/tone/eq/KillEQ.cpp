#include "engine/effects/tone/eq/KillEQ.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/CutoffGlide.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_kill("Thru|Kill");
const vqParameterTypeExp s_lowFreq(nullptr, "Hz", 50.0f, 800.0f);
const vqParameterTypeExp s_highFreq(nullptr, "Hz", 500.0f, 8000.0f);

const vqParameterInfo kParameters[] = {
    {0, "Low", 0, 0.0f, "Low", &s_kill, nullptr, 0, nullptr},
    {1, "Mid", 0, 0.0f, "Mid", &s_kill, nullptr, 0, nullptr},
    {2, "High", 0, 0.0f, "High", &s_kill, nullptr, 0, nullptr},
    {3, "LowGain", 0, 0.5f, "Low Gain", &EffectTypes::level12, nullptr, 0, nullptr},
    {4, "LowFreq", 0, 0.5f, "Low Freq", &s_lowFreq, nullptr, 0, nullptr},
    {5, "MidGain", 0, 0.5f, "Mid Gain", &EffectTypes::level12, nullptr, 0, nullptr},
    {6, "HighFreq", 0, 0.5f, "High Freq", &s_highFreq, nullptr, 0, nullptr},
    {7, "HighGain", 0, 0.5f, "High Gain", &EffectTypes::level12, nullptr, 0, nullptr},
    {8, "FreqOffset", 0, 0.5f, "Freq Offset", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {9, "Output", 0, 0.5001f, "Output", &EffectTypes::cutBoost20, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == KillEQ::kParameterCount);

} // namespace

KillEQ::KillEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassInit(m_highSplit[c]);
        twoPathAllpassInit(m_lowSplit[c]);
    }
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* KillEQ::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new KillEQ(parent, streamInfo);
}

void KillEQ::reannounce(int32_t index)
{
    vqDSP::setParameter(index, getParameter(index));
    m_pending.mark(index);
}

void KillEQ::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
    // The values that depend on this one are set again, which the observer hears too.
    switch (index) {
    case Low: reannounce(LowGain); break;
    case Mid: reannounce(MidGain); break;
    case High: reannounce(HighGain); break;
    case FreqOffset:
        reannounce(LowFreq);
        reannounce(HighFreq);
        break;
    case Output:
        reannounce(LowGain);
        reannounce(MidGain);
        reannounce(HighGain);
        break;
    default: break;
    }
}

void KillEQ::derive(int32_t index)
{
    auto v = [this](int32_t i) { return unitValue(getParameter(i)); };
    m_changed = true;
    const float p = 0.4f * std::exp(4.60517f * v(Output));
    auto gain = [&](int32_t level, int32_t kill) {
        const float x = v(level);
        // Exactly 0.5 still passes the band, although the list shows "Kill" there.
        return getParameter(kill) > 0.5f ? 0.0f : x * x * p;
    };
    auto cutoff = [&](int32_t freq, const vqParameterTypeExp& type) {
        // The offset moves both crossovers beyond their ranges, up to 256 times either way;
        // the crossovers stop at their lowest cutoff anyway, and a glide should not linger below.
        const float x = v(freq) + 4.0f * (v(FreqOffset) - 0.5f);
        return std::clamp(2.0f * type.minimum * std::exp(type.logRange * x) / sampleRate, kTwoPathAllpassLowestCutoff,
                          0.9f);
    };
    switch (index) {
    case LowGain: m_target[BLow] = gain(LowGain, Low); break;
    case MidGain: m_target[BMid] = gain(MidGain, Mid); break;
    case HighGain: m_target[BHigh] = gain(HighGain, High); break;
    case LowFreq:
        m_lowCutoff = cutoff(LowFreq, s_lowFreq);
        m_retune = true;
        break;
    case HighFreq:
        m_highCutoff = cutoff(HighFreq, s_highFreq);
        m_retune = true;
        break;
    default: break;
    }
}

void KillEQ::retune()
{
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassSetCutoff(m_lowSplit[c], m_lowTuned);
        twoPathAllpassSetCutoff(m_highSplit[c], m_highTuned);
    }
}

// One glide step of both crossovers; false once they run at their targets.
bool KillEQ::glideCrossovers()
{
    if (m_lowTuned == m_lowCutoff && m_highTuned == m_highCutoff)
        return false;
    m_lowTuned = CutoffGlide::towards(m_lowTuned, m_lowCutoff);
    m_highTuned = CutoffGlide::towards(m_highTuned, m_highCutoff);
    retune();
    return true;
}

bool KillEQ::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassInit(m_highSplit[c]);
        twoPathAllpassInit(m_lowSplit[c]);
    }
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_lowTuned = m_lowCutoff;
    m_highTuned = m_highCutoff;
    m_retune = false;
    m_glideCountdown = 0;
    retune();
    std::copy(std::begin(m_target), std::end(m_target), m_gain);
    m_changed = false;
    return true;
}

void KillEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            std::copy(std::begin(m_target), std::end(m_target), m_gain);
            m_changed = false;
            if (m_retune) {
                // Nothing rings through the crossovers: they can take the targets at once.
                m_lowTuned = m_lowCutoff;
                m_highTuned = m_highCutoff;
                m_retune = false;
                retune();
            }
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    float step[kBands] = {};
    bool gliding = false;
    if (m_changed) {
        m_changed = false;
        for (int b = 0; b < kBands; ++b) {
            step[b] = (m_target[b] - m_gain[b]) * rampStep;
            if (std::fabs(step[b]) >= 1e-6f) {
                m_changed = true;
            } else {
                m_gain[b] = m_target[b];
                step[b] = 0.0f;
            }
        }
        gliding = m_changed;
    }
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t n = 0; n < frames; ++n) {
        if (m_retune && --m_glideCountdown <= 0) {
            m_retune = glideCrossovers();
            m_glideCountdown = m_retune ? CutoffGlide::kFrames : 0;
        }
        if (gliding)
            for (int b = 0; b < kBands; ++b)
                m_gain[b] += step[b];
        for (int c = 0; c < 2; ++c) {
            TwoPathAllpass& h = m_highSplit[c];
            TwoPathAllpass& l = m_lowSplit[c];
            twoPathAllpassTick(h, in[c][n] + 1e-8f);
            const float high = static_cast<float>(h.lastA - h.lastC);
            const float rest = static_cast<float>(h.lastA + h.lastC);
            twoPathAllpassTick(l, rest);
            const float low = static_cast<float>(l.lastA + l.lastC);
            const float mid = static_cast<float>(l.lastA - l.lastC);
            out[c][n] = mid * m_gain[BMid] + low * m_gain[BLow] + high * m_gain[BHigh];
        }
    }
}

} // namespace Vesk::Z6
