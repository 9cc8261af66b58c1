#include "engine/effects/tone/vocal/TalkBox.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/dsp/VoicedRate.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/tone/vocal/TalkBoxFrames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeVowel s_vowel;
// The stretch of the vowel's coefficient set, 0.66 x + 0.67, as the table's rate has it.
const vqParameterTypeFloat s_formant("%.2f", "x", 0.67f, 1.33f);
const vqParameterTypeString s_syncRate("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
const vqParameterTypeString s_wave("Sine|Tri|Saw|Square|S&H|Random");
const vqParameterTypeFloat s_threshold("%.1f", "dB", -60.0f, 0.0f);
// The envelope's time constant 32 e^(9 x - 10) s.
const vqParameterTypeExp s_seconds(nullptr, "s", 0.0014527978f, 11.772142f);

// LFO cycles per quarter note of each synced division.
constexpr float kCyclesPerQuarter[16] = {0.125f, 1.0f / 6.0f, 0.2f,  0.25f, 1.0f / 3.0f, 0.375f,
                                         0.5f,   2.0f / 3.0f, 0.75f, 1.0f,  4.0f / 3.0f, 1.5f,
                                         2.0f,   8.0f / 3.0f, 3.0f,  4.0f};

// The free LFO's rate in Hz.
float freeRate(float rate)
{
    const float b = rate - 0.5f;
    const float f = b >= 0.0f ? 1.98f + 64.08f * b * b : 1.98f;
    return f * b + 1.0f;
}
// The stretch of the coefficient set, 0.67 .. 1.33. Lattices whose sets run above 46 kHz take
// kHighRateStretch (44.1 / 48) of it, which keeps the formants where the table's rate has them.
constexpr float kHighRateStretch = 0.91875f;
float coefficientStretch(float x, bool highRate) { return highRate ? 0.60637504f * x + 0.6155625f : 0.66f * x + 0.67f; }
float envelopeThreshold(float thresh) { return std::exp((thresh - 1.0f) * 6.9f); }
// The follower's coefficient per control step: a time constant of 32 e^(9 t - 10) s at every
// rate (the step comes every period samples, 32 of them at 44.1 kHz).
float envelopeStep(float time, float fs, int32_t period)
{
    return 1.0f - std::exp(-std::exp(10.0f - 9.0f * time) / (fs * 32.0f / static_cast<float>(period)));
}
float envelopeTime(float time) { return 32.0f * std::exp(9.0f * time - 10.0f); }

const char* const kVowelNames[13] = {"OO", "OU", "AU", "AH", "AA", "AE", "EA", "EE", "EH", "ER", "UH", "OH", "OO"};

} // namespace

void vqParameterTypeVowel::formatValue(char* text, float value) const
{
    const float x = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    std::snprintf(text, TextCapacity, "%s", kVowelNames[std::clamp(static_cast<int>(x * 12.9f), 0, 12)]);
}

const TalkBox::Parameters& TalkBox::parameters()
{
    static constexpr Parameters kList{
        Param(Vowel, "Vowel", "Vowel", &s_vowel, 0.3f)
            .law([](TalkBox& m, float x) {
                m.m_frameMoved = m.m_frameMoved || x != m.m_vowel;
                m.m_vowel = x;
                m.m_position.store(x, std::memory_order_relaxed);
            })
            .applied([](TalkBox&, float x) { return x; }), // the place on the path of vowels
        Param(Formant, "Formant", "Formant Shift", &s_formant, 0.5f)
            .law([](TalkBox& m, float x) {
                const float scale = coefficientStretch(x, m.m_highRate);
                m.m_frameMoved = m.m_frameMoved || scale != m.m_formantScale;
                m.m_formantScale = scale;
            })
            .applied([](TalkBox& m, float x) {
                return coefficientStretch(x, m.m_highRate) / (m.m_highRate ? kHighRateStretch : 1.0f);
            }),
        Param(LfoSync, "LfoSync", "LFO Sync", &EffectTypes::onOff, 0.0f)
            .law([](TalkBox& m, float x) {
                m.m_sync = EffectTypes::onOff.toStep(x) != 0;
                m.deriveRate();
            })
            .appliedThrough(&EffectTypes::onOff),
        Param(LfoRate, "LfoRate", "LFO Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](TalkBox& m, float) { m.deriveRate(); })
            .applied([](TalkBox& m, float x) {
                if (m.m_sync)
                    return static_cast<float>(std::min(static_cast<int32_t>(15.0f * x + 0.5f), 15));
                return m.doubledRate() ? kOwnCurve : freeRate(x);
            })
            .ownCurve("the random waves (S&H, Random) take a new value every half cycle: twice the rate shown"),
        Param(LfoWave, "LfoWave", "LFO Wave", &s_wave, 0.0f)
            .law([](TalkBox& m, float x) {
                m.m_wave = std::clamp(s_wave.toStep(x), 0, 5);
                m.deriveRate();
            })
            .appliedThrough(&s_wave),
        Param(LfoDepth, "LfoDepth", "LFO Depth", &EffectTypes::biPercent, 0.5f)
            .law([](TalkBox& m, float x) { m.m_lfoDepth = std::fabs(x - 0.5f) * (x - 0.5f) * 4.0f; })
            .ownCurve("a taper of the shown share: the LFO moves the vowel by 4 (x - 0.5) |x - 0.5| of the path, "
                      "a quarter where it shows 50 %, the whole path at the ends"),
        Param(EnvThresh, "EnvThresh", "Env Thresh", &s_threshold, 0.5f)
            .law([](TalkBox& m, float x) { m.m_threshold = envelopeThreshold(x); })
            .applied([](TalkBox&, float x) { return gainInDecibels(envelopeThreshold(x)); }),
        Param(EnvAttack, "EnvAttack", "Env Attack", &s_seconds, 0.33f)
            .law([](TalkBox& m, float x) { m.m_attack = envelopeStep(x, m.sampleRate, m.m_controlPeriod); })
            .applied([](TalkBox&, float x) { return envelopeTime(x); }),
        Param(EnvRelease, "EnvRelease", "Env Release", &s_seconds, 0.33f)
            .law([](TalkBox& m, float x) { m.m_release = envelopeStep(x, m.sampleRate, m.m_controlPeriod); })
            .applied([](TalkBox&, float x) { return envelopeTime(x); }),
        Param(EnvDepth, "EnvDepth", "Env Depth", &EffectTypes::biPercent, 0.5f)
            .law([](TalkBox& m, float x) { m.m_envDepth = std::fabs(x - 0.5f) < 1e-8f ? 1e-8f : x - 0.5f; })
            .ownCurve("a taper of the shown share: the envelope moves the vowel by x - 0.5 of the path, half of it "
                      "at the ends"),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](TalkBox& m, float x) { m.m_mixTarget = 2.0f * x - x * x; })
            .ownCurve("a taper of the shown share: the wet share 2 x - x^2, 75 % where it shows 50 %"),
    };
    return kList;
}

TalkBox::TalkBox(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedRate(parameters().records()[LfoRate]), m_draws(Random15::seedFor(0))
{
    m_syncedRate.type = &s_syncRate;
}

const vqParameterInfo* TalkBox::getParameterInfo(int32_t index)
{
    // Each talk box answers its own record, so instances never rewrite a shared one.
    if (index == LfoRate && getParameter(LfoSync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void TalkBox::deriveRate()
{
    const float a = unitValue(getParameter(LfoRate));
    m_syncFactor = kCyclesPerQuarter[std::min(static_cast<int32_t>(15.0f * a + 0.5f), 15)];
    double cyclesPerSample;
    if (m_sync) {
        cyclesPerSample = quarterNotesPerSample(getStreamInfo(), sampleRate) * m_syncFactor;
    } else {
        cyclesPerSample = static_cast<double>(freeRate(a)) / sampleRate;
    }
    m_lfoIncrement = static_cast<float>(m_controlPeriod * cyclesPerSample);
    if (doubledRate())
        m_lfoIncrement *= 2.0f;
}

void TalkBox::loadFrame(int32_t frame, int32_t next, float share)
{
    const float* f = talkBoxVowelFrames[frame];
    const float* g = talkBoxVowelFrames[next];
    auto coefficient = [this](const float* h, int32_t i) {
        const float t = static_cast<float>(i) * m_formantScale;
        const int32_t n = static_cast<int32_t>(t);
        return n <= 18 ? h[1 + n] + (h[2 + n] - h[1 + n]) * (t - static_cast<float>(n)) : h[20];
    };
    m_gain = f[0] + (g[0] - f[0]) * share;
    for (int32_t i = 0; i < kOrder; ++i) {
        const float a = coefficient(f, i);
        m_k[i] = a + (coefficient(g, i) - a) * share;
    }
    m_frame = frame;
}

void TalkBox::loadSettledFrame()
{
    // The dither picks the two nearest frames in proportion, so the glide settles on their blend.
    const float x = pathPosition() * static_cast<float>(kTalkBoxFrames);
    const int32_t j = std::min(static_cast<int32_t>(x), kTalkBoxFrames - 1);
    loadFrame(j, (j + 1) % kTalkBoxFrames, x - static_cast<float>(j));
}

bool TalkBox::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_draws.restart();
    int32_t sets = 3;
    float r = sampleRate;
    while (r > 64000.0f && sets < LatticeFilter::kMaximumSets) {
        r *= 0.5f;
        sets *= 2;
    }
    m_highRate = r > 46000.0f;
    m_generator = 9999;
    m_controlCountdown = 1;
    m_peak = m_envelope = 0.0f;
    // The frame glides by this share once per control step, every 0.73 ms at any rate: the
    // share of the voiced rates keeps the glide as quick (at 192 kHz it was four times slower).
    m_smoothing = std::min(1000.0f / voicedRate(sampleRate), 1.0f);
    m_controlPeriod = std::max(static_cast<int32_t>(sampleRate * 0.00073f), 1);
    applyAll();
    m_position.store(m_vowel, std::memory_order_relaxed);
    // The first sound starts where the glide settles: the vowel's own frame alone can ring
    // up to 10 dB louder than the blend of it and the next that the dither plays.
    loadSettledFrame();
    m_left.configure(m_k, kOrder, &m_gain, sets);
    m_right.configure(m_k, kOrder, &m_gain, sets);
    m_left.clear();
    m_right.clear();
    m_mix = m_mixTarget;
    return true;
}

const void* TalkBox::getData(int32_t id, int32_t* length)
{
    if (id == kPositionTag) {
        m_positionAnswer = m_position.load(std::memory_order_relaxed);
        if (length)
            *length = 4;
        return &m_positionAnswer;
    }
    return Z6Effect::getData(id, length);
}

float TalkBox::pathPosition() const
{
    const float u = m_lfoPhase;
    float v;
    switch (m_wave) {
    case Sine: v = u < 0.5f ? 1.0f - 8.0f * (u - 0.25f) * (u - 0.25f) : 8.0f * (u - 0.75f) * (u - 0.75f); break;
    case Triangle: v = u < 0.5f ? 2.0f * u : 2.0f - 2.0f * u; break;
    case Saw: v = u; break;
    case Square: v = u < 0.5f ? 1.0f : 0.0f; break;
    case SampleAndHold: v = m_random; break;
    default: v = m_random + (1.0f - u) * m_randomSlope; break;
    }
    const float position = std::fmod(v * m_lfoDepth + m_vowel + m_envelope + 8.0f, 1.0f);
    // A non-finite envelope or phase must not pick a frame.
    return position >= 0.0f && position < 1.0f ? position : m_vowel;
}

void TalkBox::controlStep()
{
    // 1. Envelope: rests at the envelope depth below the threshold, falls back above it.
    if (m_peak > m_threshold)
        m_envelope += std::min(4.0f * m_peak * m_attack, m_attack) * (1e-8f - m_envelope);
    else
        m_envelope += (m_envDepth - m_envelope) * m_release;
    m_peak *= 0.9f;
    // 2.-3. LFO.
    m_lfoPhase += m_lfoIncrement;
    if (m_lfoPhase > 1.0f) {
        m_lfoPhase -= std::floor(m_lfoPhase);
        const float old = m_random;
        m_random = m_draws.unit();
        m_randomSlope = old - m_random;
    }
    // 4. Position on the closed path.
    const float position = pathPosition();
    m_position.store(position, std::memory_order_relaxed);
    // 5. Frame with dither between the two nearest.
    const float x = position * static_cast<float>(kTalkBoxFrames);
    int32_t j = static_cast<int32_t>(x);
    m_generator = (m_generator * 13709u + 13849u) & 0xFFFFu;
    if (x - static_cast<float>(j) > static_cast<float>(m_generator) * 1.5259022e-05f)
        ++j;
    j %= kTalkBoxFrames;
    m_frame = j;
    // 6.-7. Glide towards the frame, its coefficients stretched by the formant scale.
    const float* f = talkBoxVowelFrames[j];
    m_gain += (f[0] - m_gain) * m_smoothing;
    for (int32_t i = 0; i < kOrder; ++i) {
        const float t = static_cast<float>(i) * m_formantScale;
        const int32_t n = static_cast<int32_t>(t);
        const float target = n <= 18 ? f[1 + n] + (f[2 + n] - f[1 + n]) * (t - static_cast<float>(n)) : f[20];
        m_k[i] += (target - m_k[i]) * m_smoothing;
    }
}

void TalkBox::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_left.order() != kOrder || m_right.order() != kOrder)
        return;
    if (m_sync)
        deriveRate(); // follows tempo changes
    if (tailHasEnded(flags, frames)) {
        if (!m_sync) {
            const int32_t periods = frames / m_controlPeriod; // whole control periods skipped
            m_lfoPhase += static_cast<float>(periods) * m_lfoIncrement;
            m_lfoPhase -= std::floor(m_lfoPhase);
        }
        m_peak = m_envelope = 0.0f;
        // A vowel, formant shift or mix set in the silence is there when the sound comes
        // back, not glided to under it.
        if (m_frameMoved)
            loadSettledFrame();
        m_frameMoved = false;
        m_mix = m_mixTarget;
        return;
    }
    m_frameMoved = false;
    if (m_sync && m_wave != Random) {
        veskPlugin::vqStreamInfo* info = getStreamInfo();
        if (info) {
            const double beats = info->getPosition() - info->getBarStart();
            const double p = std::fmod(beats * m_syncFactor + 1.0, 1.0);
            if (std::isfinite(p)) {
                float q = static_cast<float>(p < 0.0 ? p + 1.0 : p);
                if (q < m_lfoPhase - 0.9f)
                    q += 1.0f;
                m_lfoPhase = q;
            }
        }
    }
    float step = (m_mixTarget - m_mix) * rampStep;
    if (std::fabs(step) < 1e-6f) {
        m_mix = m_mixTarget;
        step = 0.0f;
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float wetL = 0.0f, wetR = 0.0f;
    for (int32_t n = 0; n < frames; ++n) {
        const float l = inL[n] + 1e-8f, r = inR[n] + 1e-8f;
        m_peak = std::max(m_peak, std::fabs(l + r));
        if (--m_controlCountdown <= 0) {
            m_controlCountdown = m_controlPeriod;
            controlStep();
        }
        wetL = m_left.process(l);
        wetR = m_right.process(r);
        m_mix += step;
        outL[n] = (wetL - l) * m_mix + l;
        outR[n] = (wetR - r) * m_mix + r;
    }
    // A non-finite input must not leave the lattices or the envelope poisoned.
    if (!std::isfinite(m_peak) || !std::isfinite(m_envelope) || !std::isfinite(wetL) || !std::isfinite(wetR)) {
        m_left.clear();
        m_right.clear();
        m_peak = m_envelope = 0.0f;
    }
}

} // namespace Vesk::Z6
