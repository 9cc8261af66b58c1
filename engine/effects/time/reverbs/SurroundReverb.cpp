#include "engine/effects/time/reverbs/SurroundReverb.h"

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
                                    "Large Studio|Scoring Stage|Philharmonic|Concert Hall|Large Church|Opera|Stage|"
                                    "Small Church");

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
    {9, "ERType", 0, 0.0f, "ER Type", &s_types, nullptr, 0, nullptr},
    {10, "ERSpread", 0, 1.0f, "ER Length", &EffectTypes::percent, nullptr, 0, nullptr},
    {11, "ReverbDelay", 0, 0.0f, "Reverb Delay", &s_delay, nullptr, 0, nullptr},
    {12, "Density", 0, 1.0f, "Density", &EffectTypes::percent, nullptr, 0, nullptr},
    {13, "Ambience", 0, 0.0f, "Ambience", &EffectTypes::percent, nullptr, 0, nullptr},
    {14, "RTimeLow", 0, 0.5f, "Rev Time Low", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {15, "RTFreqLow", 0, 0.5f, "Rev Freq Low", &s_lowFrequency, nullptr, 0, nullptr},
    {16, "OutWidth", 0, 0.5f, "Output Width", &EffectTypes::biPercent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == SurroundReverb::kParameterCount);

// Host channels (L R Ls Rs C) for each engine line (L R C Ls Rs).
constexpr int kHost[5] = {0, 1, 4, 2, 3};

} // namespace

SurroundReverb::SurroundReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo)
{
    m_reflections.prepare(44100.0f);
    m_tank.prepare(44100.0f);
    setupParameters(kParameters, kPublicCount, kParameterCount);
}

vqDSP* SurroundReverb::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new SurroundReverb(parent, streamInfo);
}

void SurroundReverb::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

bool SurroundReverb::setData(int32_t id, const void*, int32_t)
{
    if (id != kStopTag)
        return false;
    m_stop.store(true, std::memory_order_release);
    return true;
}

void SurroundReverb::derive(int32_t index)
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
    case InWidth:
        if (v < 0.5f) {
            m_self = 2.0f * v;
            m_neighbour = 0.0f;
            m_all = 0.2f * (1.0f - 2.0f * v);
        } else {
            m_self = 2.0f - 2.0f * v;
            m_neighbour = v - 0.5f;
            m_all = 0.0f;
        }
        break;
    case OutWidth:
        Reverbs::widthPair(v, m_outD, m_outC);
        m_widthGain = 1.4125f - 0.7046f * v;
        break;
    case ERType: m_reflections.setType(s_types.toStep(v)); break;
    case ERSpread: m_reflections.setSpread(v); break;
    case Ambience: m_tank.setAmbience(v); break;
    default: break;
    }
}

bool SurroundReverb::prepare(veskPlugin::vqStreamInfo* info)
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

void SurroundReverb::run(float* const* in, float* const* out, int32_t n)
{
    float* path[kLines];
    float* refl[kLines];
    for (int k = 0; k < kLines; ++k) {
        path[k] = m_work[k].data;
        refl[k] = m_work[kLines + k].data;
    }
    // The ring of neighbours, in engine lines: L (Ls, C), R (Rs, C), C (L, R), Ls (Rs, L),
    // Rs (Ls, R).
    static constexpr int kRing[kLines][2] = {{3, 2}, {4, 2}, {0, 1}, {4, 0}, {3, 1}};
    for (int32_t i = 0; i < n; ++i) {
        float x[kLines], t[kLines];
        float all = 0.0f;
        for (int k = 0; k < kLines; ++k) {
            x[k] = in[kHost[k]][i];
            all += x[k];
        }
        float sum = 0.0f;
        for (int k = 0; k < kLines; ++k) {
            t[k] = 0.5f * (m_self * x[k] + m_neighbour * (x[kRing[k][0]] + x[kRing[k][1]]) + m_all * all);
            sum += t[k];
        }
        for (int k = 0; k < kLines; ++k)
            path[k][i] = t[k] + sum;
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
            for (int k = 0; k < kLines; ++k)
                path[k][i] = m_current[Reflections] * refl[k][i] + m_current[Tail] * path[k][i];
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            m_current[Tail] += tailStep;
            for (int k = 0; k < kLines; ++k)
                path[k][i] *= m_current[Tail];
        }
        m_current[Reflections] = m_target[Reflections];
    }
    const float dryStep = step(Dry), wetStep = step(Wet);
    const float d = m_outD, c = m_outC, g = m_widthGain;
    for (int32_t i = 0; i < n; ++i) {
        float y[kLines];
        for (int k = 0; k < kLines; ++k) {
            const float x = path[k][i];
            y[k] = m_cut * m_y1[k] + m_cutHalf * (x + m_x1[k]);
            m_x1[k] = x;
            m_y1[k] = y[k];
        }
        const float L = d * y[0] + c * y[1], R = c * y[0] + d * y[1];
        const float Ls = d * y[3] + c * y[4], Rs = c * y[3] + d * y[4];
        const float wet[5] = {g * (d * L + c * Ls), g * (d * R + c * Rs), g * (c * L + d * Ls), g * (c * R + d * Rs),
                              y[2]};
        for (int h = 0; h < 5; ++h)
            out[h][i] = m_current[Dry] * in[h][i] + m_current[Wet] * wet[h];
        m_current[Dry] += dryStep;
        m_current[Wet] += wetStep;
    }
}

void SurroundReverb::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (m_stop.exchange(false, std::memory_order_acquire)) {
        if (unitValue(getParameter(RTimeMain)) > 0.7f)
            m_tank.setDecayMain(0.7f);
        if (unitValue(getParameter(RTimeLow)) > 0.5f)
            m_tank.setDecayLow(0.5f);
        if (unitValue(getParameter(RTimeHigh)) > 0.5f)
            m_tank.setDecayHigh(0.5f);
    }
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || m_maxBlock <= 0)
        return;
    for (int h = 0; h < 5; ++h)
        if (!inputs[h] || !outputs[h])
            return;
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
    *flags = (*flags & ~ProcessFlag::LayoutMask) | ProcessFlag::Layout5;
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, m_maxBlock);
        float* in[5];
        float* out[5];
        for (int h = 0; h < 5; ++h) {
            in[h] = inputs[h] + offset + done;
            out[h] = outputs[h] + offset + done;
        }
        run(in, out, n);
        done += n;
    }
    const float* heard[5];
    for (int h = 0; h < 5; ++h)
        heard[h] = outputs[h] + offset;
    reloadTailWhileHeard(*flags, heard, 5, frames);
}

} // namespace Vesk::Z6
