#include "engine/effects/time/delays/TapeDelay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(kDelayDivisionNames);
const vqParameterTypeSquared s_time("%.0f", "ms", 1.0f, 4000.0f);
const vqParameterTypeFloat s_speed("%.1f", "ips", 0.0f, 15.0f);
const vqParameterTypeExp s_highpass(nullptr, "Hz", 20.0f, 2000.0f);
const vqParameterTypeExp s_lowpass(nullptr, "Hz", 1000.0f, 16000.0f);
const vqParameterTypeExp s_flutterRate(nullptr, "Hz", 10.0f, 1000.0f);
const vqParameterTypeLfoRate s_wowRate(0.1f, 20.0f, "Hz");
const vqParameterTypeString s_preset("Single|Swing|Panning|Chaos|Space Echo");

#define ZUNA_TAPE_HEAD(n, on, del, fbk) \
    {13 + 5 * (n - 1), "On" #n, 0, on, "Tap " #n, &EffectTypes::onOff, nullptr, 0, nullptr}, \
        {14 + 5 * (n - 1), "Del" #n, 0, del, "Tap " #n " Delay", &EffectTypes::percent, nullptr, 0, nullptr}, \
        {15 + 5 * (n - 1), "Mix" #n, 0, 1.0f, "Tap " #n " Mix", &EffectTypes::level0, nullptr, 0, nullptr}, \
        {16 + 5 * (n - 1), "Pan" #n, 0, 0.5f, "Tap " #n " Pan", &EffectTypes::pan, nullptr, 0, nullptr}, \
    { \
        17 + 5 * (n - 1), "Fbk" #n, 0, fbk, "Tap " #n " Feedback", &EffectTypes::biPercent, nullptr, 0, nullptr \
    }

const vqParameterInfo kParameters[] = {
    {0, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {1, "Time", 0, 0.25f, "Delay", &s_time, nullptr, 0, nullptr},
    {2, "Speed", 0, 1.0f, "Tape Speed", &s_speed, nullptr, 0, nullptr},
    {3, "Input", 0, 0.5f, "Tape Input", &EffectTypes::level12, nullptr, 0, nullptr},
    {4, "Output", 0, 0.5f, "Tape Output", &EffectTypes::level12, nullptr, 0, nullptr},
    {5, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {6, "Highpass", 0, 0.5f, "Low Cut", &s_highpass, nullptr, 0, nullptr},
    {7, "Lowpass", 0, 0.75f, "High Cut", &s_lowpass, nullptr, 0, nullptr},
    {8, "FlutRate", 0, 0.5f, "Flutter Rate", &s_flutterRate, nullptr, 0, nullptr},
    {9, "Flutter", 0, 0.5f, "Flutter Depth", &EffectTypes::percent, nullptr, 0, nullptr},
    {10, "WowRate", 0, 0.5f, "Wow Rate", &s_wowRate, nullptr, 0, nullptr},
    {11, "Wow", 0, 0.0f, "Wow Depth", &EffectTypes::percent, nullptr, 0, nullptr},
    {12, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    ZUNA_TAPE_HEAD(1, 0.0f, 0.25f, 0.5f),
    ZUNA_TAPE_HEAD(2, 0.0f, 0.5f, 0.5f),
    ZUNA_TAPE_HEAD(3, 0.0f, 0.75f, 0.5f),
    ZUNA_TAPE_HEAD(4, 1.0f, 1.0f, 1.0f),
    {33, "Preset", 0, 0.0f, "Preset", &s_preset, nullptr, 0, nullptr},
};
#undef ZUNA_TAPE_HEAD
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == TapeDelay::kParameterCount);

// Per preset, per head: On, Del, Mix, Pan, Fbk (the order of parameters 13 .. 32).
const float kPresets[5][20] = {
    {0, 0.25f, 1, 0.5f, 0.5f, 0, 0.5f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {0, 0.25f, 1, 0.5f, 0.5f, 1, 0.67f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {1, 0.25f, 1, 0, 0.5f, 1, 0.5f, 1, 0.3f, 0.5f, 1, 0.75f, 1, 0.7f, 0.5f, 1, 1, 1, 1, 1},
    {1, 0.37f, 1, 0.9f, 1, 1, 0.41f, 1, 0.3f, 1, 1, 0.79f, 1, 0.7f, 1, 1, 1, 1, 0.1f, 1},
    {1, 0.362f, 1, 0.5f, 0.6f, 1, 0.69f, 1, 0.5f, 0.6f, 1, 1, 1, 0.5f, 1, 0, 1, 1, 0.1f, 0.5f},
};

int32_t headOf(int32_t index) { return (index - TapeDelay::On1) / 5; }
int32_t headParameter(int32_t head, int32_t which) { return TapeDelay::On1 + 5 * head + which; }

} // namespace

TapeDelay::TapeDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedTime(kParameters[Time])
{
    m_syncedTime.type = &s_divisions;
    for (TwoPathAllpass* f : {&m_recordFilter, &m_leftFilter, &m_rightFilter, &m_feedbackFilter})
        twoPathAllpassInit(*f);
    setupParameters(kParameters, kPublicCount, kParameterCount);
}

vqDSP* TapeDelay::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new TapeDelay(parent, streamInfo);
}

const vqParameterInfo* TapeDelay::getParameterInfo(int32_t index)
{
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
}

void TapeDelay::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (index < kPublicCount)
        m_pending.mark(index);
}

bool TapeDelay::setData(int32_t id, const void*, int32_t)
{
    if (id != kStopTag)
        return false;
    m_stop.store(true, std::memory_order_release);
    return true;
}

const void* TapeDelay::getData(int32_t id, int32_t* length)
{
    if (id != kPresetData) {
        if (length)
            *length = 0;
        return nullptr;
    }
    if (length)
        *length = static_cast<int32_t>(sizeof kPresets[0]);
    return kPresets[s_preset.toStep(unitValue(getParameter(Preset)))];
}

void TapeDelay::transportChanged(uint32_t flags, double)
{
    if (flags & 0x20) // the tempo changed
        computeTime();
}

void TapeDelay::computeTime()
{
    const float v = unitValue(getParameter(Time));
    double b;
    if (m_sync) {
        // A clamped tempo and a bounded halving: a host tempo of 0 cannot make the tape time
        // infinite and the loop endless.
        b = kDelayDivisionQuarterNotes[delayDivisionStep(v)] * m_tapeRate * 60.0 / moduleTempo(getStreamInfo());
        for (int k = 0; m_length > 0 && b >= m_length && k < 64; ++k)
            b *= 0.5;
    } else {
        b = (3.999 * v * v + 0.001) * m_tapeRate;
    }
    if (m_length > 4)
        b = std::clamp(b, 4.0, static_cast<double>(m_length) - 1.0);
    m_maxDistance = static_cast<float>(std::max(b - 3.0, 0.0));
    for (int32_t h = 0; h < kHeads; ++h)
        derive(headParameter(h, 1));
}

void TapeDelay::computeHeadGain(int32_t h)
{
    const float on = unitValue(getParameter(headParameter(h, 0)));
    const float mix = on >= 0.5f ? unitValue(getParameter(headParameter(h, 2))) : 0.0f;
    const float p = unitValue(getParameter(headParameter(h, 3)));
    m_head[h].target[Gain] = mix * mix * m_wet * (0.7071f + 1.1716f * (p - p * p));
    m_head[h].target[Pan] = p;
}

void TapeDelay::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case Sync:
        m_sync = v >= 0.5f;
        computeTime();
        break;
    case Time: computeTime(); break;
    case Speed: m_target[SpeedG] = v * m_tapeRate / sampleRate; break;
    case Input: m_target[InputG] = 4.0f * v * v; break;
    case Output:
    case Mix: {
        const float o = unitValue(getParameter(Output)), m = unitValue(getParameter(Mix));
        // Below the middle the wet level rises as m^2; above it, on to full wet, linearly
        // from the same point, so the level does not jump at 0.5.
        m_wet = 4.0f * o * o * (m >= 0.5f ? 0.5f * m : m * m);
        m_target[DryG] = m >= 0.5f ? 2.0f * (1.0f - m) : 1.0f;
        for (int32_t h = 0; h < kHeads; ++h)
            computeHeadGain(h);
        break;
    }
    case Highpass: m_lowCut = Delays::onePole(s_highpass.toDisplayValue(v) / sampleRate); break;
    case Lowpass: m_highCut = 0.7f * std::exp(2.77f * (v - 1.0f)); break;
    case FlutRate:
        m_flutterCoefficient = 2.0f * s_flutterRate.toDisplayValue(v) / sampleRate;
        derive(Flutter);
        break;
    case Flutter: {
        const float slow = 1.0f - unitValue(getParameter(FlutRate));
        m_flutterDepth = (0.15f + 0.35f * slow * slow) * v;
        break;
    }
    case WowRate: m_wowIncrement = s_wowRate.toDisplayValue(v) / sampleRate; break;
    case Wow: m_wowDepth = 0.15f * v * v; break;
    default:
        if (index >= On1 && index < kPublicCount) {
            const int32_t h = headOf(index);
            switch ((index - On1) % 5) {
            case 1: m_head[h].target[Distance] = v * m_maxDistance + 1.0f; break;
            case 4: derive(Feedback); break;
            default: computeHeadGain(h); break;
            }
        }
        break;
    }
    if (index == Feedback) {
        float a[kHeads], s = 0.0f;
        for (int32_t h = 0; h < kHeads; ++h) {
            a[h] = 2.0f * unitValue(getParameter(headParameter(h, 4))) - 1.0f;
            s += std::fabs(a[h]);
        }
        // The heads' feedback never adds up to more than 0.7 of Feedback.
        const float k = s > 1.0f ? 0.7f / s : 0.7f;
        for (int32_t h = 0; h < kHeads; ++h)
            m_head[h].target[Fb] = v * k * a[h];
    }
}

bool TapeDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_random.restart();
    m_tapeRate = sampleRate;
    while (m_tapeRate > 65000.0f)
        m_tapeRate *= 0.5f;
    m_length = static_cast<int32_t>(4.0f * m_tapeRate);
    tailSamples = m_length;
    m_tape.resize(m_length, 2);
    m_write = 0;
    m_position = 0.0f;
    m_history[0] = m_history[1] = m_history[2] = 0.0f;
    m_hpL = m_hpR = m_hpRecord = 0.0f;
    m_wowPhase = 0.0f;
    m_flutter = 1.0f;
    m_lastCutoff = -1.0f;
    for (TwoPathAllpass* f : {&m_recordFilter, &m_leftFilter, &m_rightFilter, &m_feedbackFilter})
        twoPathAllpassInit(*f);
    m_pending.clear();
    m_stop.store(false, std::memory_order_relaxed);
    for (int32_t i = 0; i < kPublicCount; ++i)
        derive(i);
    for (int g = 0; g < kGlides; ++g)
        m_current[g] = m_target[g];
    for (Head& h : m_head)
        for (int k = 0; k < kHeadValues; ++k)
            h.current[k] = h.target[k];
    return true;
}

void TapeDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (m_stop.exchange(false, std::memory_order_acquire))
        for (Head& h : m_head)
            h.target[Fb] = std::min(h.target[Fb], 0.25f);
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_tape.data)
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            for (int g = 0; g < kGlides; ++g)
                m_current[g] = m_target[g];
            for (Head& h : m_head)
                for (int k = 0; k < kHeadValues; ++k)
                    h.current[k] = h.target[k];
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    auto increment = [this](float target, float& current, float scale) {
        float s = (target - current) * rampStep;
        if (std::fabs(s) < 1e-6f) {
            current = target;
            return 0.0f;
        }
        return s * scale;
    };
    float step[kGlides];
    step[SpeedG] = increment(m_target[SpeedG], m_current[SpeedG], 0.3f);
    step[InputG] = increment(m_target[InputG], m_current[InputG], 1.0f);
    step[DryG] = increment(m_target[DryG], m_current[DryG], 1.0f);
    for (Head& h : m_head) {
        h.step[Distance] = increment(h.target[Distance], h.current[Distance], 0.3f);
        for (int k = Gain; k < kHeadValues; ++k)
            h.step[k] = increment(h.target[k], h.current[k], 1.0f);
    }
    const float cutoff = m_highCut * m_current[SpeedG];
    if (cutoff != m_lastCutoff) {
        m_lastCutoff = cutoff;
        for (TwoPathAllpass* f : {&m_recordFilter, &m_leftFilter, &m_rightFilter, &m_feedbackFilter})
            twoPathAllpassSetCutoff(*f, cutoff);
    }

    float* B = m_tape.data;
    const int32_t L = m_length;
    const float maxPosition = static_cast<float>(L) - 1.001f;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        float left = 0.0f, right = 0.0f, feedback = 0.0f;
        for (Head& h : m_head) {
            const float g = (h.current[Gain] += h.step[Gain]);
            if (!(g > 0.0f))
                continue;
            const float q = std::clamp(m_position + h.current[Distance], 0.0f, maxPosition);
            h.current[Distance] += h.step[Distance];
            const auto i = static_cast<int32_t>(q);
            int32_t j = m_write + i;
            if (j >= L)
                j -= L;
            const float t = B[j] + (B[j + 1] - B[j]) * (q - static_cast<float>(i));
            const float pan = h.current[Pan];
            left += t * g * (1.0f - pan);
            right += t * g * pan;
            feedback += t * h.current[Fb];
            h.current[Pan] += h.step[Pan];
            h.current[Fb] += h.step[Fb];
        }
        const float l = twoPathAllpassTick(m_leftFilter, left);
        const float yL = l - m_hpL;
        m_hpL += yL * m_lowCut;
        const float r = twoPathAllpassTick(m_rightFilter, right);
        const float yR = r - m_hpR;
        m_hpR += yR * m_lowCut;
        const float fb = twoPathAllpassTick(m_feedbackFilter, feedback);
        const float xL = inL[n], xR = inR[n];
        outL[n] = xL * m_current[DryG] + yL;
        outR[n] = xR * m_current[DryG] + yR;

        // Record path: asymmetric saturation, band limit, low cut.
        const float v = (xL + xR) * m_current[InputG] + fb;
        const float c = std::fabs(v + 0.7f) - std::fabs(v - 1.3f);
        const float c2 = c * c;
        float s = c + 0.57809f + c * c2 * (-0.1025f + 0.002914f * c2);
        s = twoPathAllpassTick(m_recordFilter, s);
        const float rr = s - m_hpRecord;
        m_hpRecord += rr * m_lowCut;
        m_history[2] = m_history[1];
        m_history[1] = m_history[0];
        m_history[0] = rr;

        m_wowPhase += m_wowIncrement;
        if (m_wowPhase > 1.0f)
            m_wowPhase -= 2.0f;
        const float noise = static_cast<float>(m_random.next()) * 6.10370189e-05f - 1.0f;
        m_flutter += (noise * m_flutterDepth + 1.0f - m_flutter) * m_flutterCoefficient;
        const float p = m_wowPhase;
        const float travel = (m_flutter + m_wowDepth * (p - p * p * p)) * m_current[SpeedG];
        if (travel > 0.0f) {
            // One tape sample for every whole unit of travel, interpolated between the last
            // record samples; at most a few per frame.
            m_position -= travel;
            for (int k = 0; m_position < 0.0f && k < 4; ++k) {
                const float x = std::min(-m_position / travel, 1.0f);
                const int32_t w = x >= 1.0f ? 1 : 0;
                B[m_write] = m_history[w] + (m_history[w + 1] - m_history[w]) * (x - static_cast<float>(w));
                m_position += 1.0f;
                if (m_write < 2)
                    B[L + m_write] = B[m_write];
                m_write = m_write == 0 ? L - 1 : m_write - 1;
            }
            if (m_position < 0.0f)
                m_position = 0.0f;
        }
        m_current[SpeedG] += step[SpeedG];
        m_current[InputG] += step[InputG];
        m_current[DryG] += step[DryG];
    }
    if ((*flags & ProcessFlag::InputSilent) && m_target[SpeedG] != 0.0f)
        for (int32_t n = 0; n < frames; ++n)
            if (std::fabs(outL[n]) > 1e-6f || std::fabs(outR[n]) > 1e-6f) {
                tailCounter = tailSamples;
                break;
            }
}

} // namespace Vesk::Z6
