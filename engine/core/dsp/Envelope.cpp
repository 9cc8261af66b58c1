/*
 * Turns normalised controls into stage settings and runs a voice's envelope through its stages.
 * start() fixes the velocity and key factors and enters Attack; from there advance() moves
 * progress from 1 down past 0 and calls enterStage() for the next stage. The value is target +
 * span * progress, so a stage is set up by choosing those three plus the multiplier and step of
 * its curve. Setters bump changeCount, and refresh() compares it with the count the voice last
 * saw.
 */
#include "engine/core/dsp/Envelope.h"

#include <cmath>

namespace Vesk::Z6 {

EnvelopeParams::EnvelopeParams()
{
    stages[0] = {0.0f, 0.0f, 0.5f, 1.0f};
    stages[1] = {0.0f, 0.0f, 0.0f, 1.0f};
    stages[2] = {0.5f, 0.0f, 0.0f, 0.5f};
    stages[4] = {0.1f, 0.0f, 0.0f, 0.0f};
    stages[5] = {0.05f, 0.0f, 0.0f, 0.0f};
    setParameter(0.5f, 19);
    velCurve = Normal;
    // The setParameter() call above has already bumped the counter.
    changeCount.store(0, std::memory_order_relaxed);
}

void EnvelopeParams::setParameter(float x, int32_t index)
{
    switch (index) {
    case 0: initLevel = x * x; break;
    case 1:
    case 5:
    case 9: stages[(index - 1) / 4].time = x; break;
    case 2:
    case 6:
    case 10: stages[(index - 2) / 4].velocity = 1.0f - 2.0f * x; break;
    case 3:
    case 7:
    case 11: stages[(index - 3) / 4].curve = x; break;
    case 4:
    case 8: stages[(index - 4) / 4].level = x * x; break;
    // Kept unsquared, unlike the other levels: decayLevel() squares it after adding the velocity
    // amount.
    case 12: sustainLevel = x; break;
    case 13: sustainVelocity = 1.0f - 2.0f * x; break;
    case 14: stages[4].time = x; break;
    case 15: stages[4].velocity = (0.5f - x) * 2.0f; break;
    case 16: stages[4].curve = x; break;
    case 17: releaseKey = 1.0f - 2.0f * x; break;
    case 18: keyTrack = 1.0f - 2.0f * x; break;
    case 19: {
        const float exponent = -11.0524f * x * x;
        velSensExponent = exponent;
        velSensFactor = std::exp(exponent);
        break;
    }
    // Maps 0..1 onto curves 0 to 5: 0.5 gives 2 (Normal), 1 gives 5 (Decibels).
    case 20: velCurve = static_cast<int32_t>(x * 5.9f); break;
    case 21: sync = x >= 0.5f; break;
    case 24: stages[5].time = 0.5f * x; break;
    default: break;
    }
    changeCount.fetch_add(1, std::memory_order_release);
}

float EnvelopeParams::stageSamples(float t)
{
    const float floor = minimumTime;
    if (!(t >= floor))
        t = floor;
    // The floor is spent by the first length asked for, whether or not it raised t.
    minimumTime = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    return stageSeconds(t) * sampleRate;
}

// A square law below 0.5 and an exponential above it. Both give 1 s at 0.5, and t = 1 gives 100 s.
float EnvelopeParams::stageSeconds(float t)
{
    if (t < 0.5f)
        return 100.0f * 0.04f * t * t;
    const float d = t - 0.5f;
    return std::exp((d * 12.42068f + 3.0f) * d - 4.60517f) * 100.0f;
}

float EnvelopeState::start(EnvelopeParams* p, float velocity, float keyFactorValue)
{
    params = p;
    seenChangeCount = p->changeCount.load(std::memory_order_acquire);
    velocityOffset = velocity - 1.0f;
    const float v = velocity;
    float a = -1.0f;
    const int32_t curve = p->velCurve;
    switch (curve) {
    case EnvelopeParams::Inverse: a = 1.0f - v * v; break;
    case EnvelopeParams::Linear: a = v; break;
    case EnvelopeParams::Normal: a = (v + 1.0f) * v / 2.0f; break;
    case EnvelopeParams::Squared: a = v * v; break;
    case EnvelopeParams::Cubed: a = v * v * v; break;
    case EnvelopeParams::Decibels: velocityFactor = std::exp((1.0f - v) * p->velSensExponent); break;
    default: break;
    }
    // Decibels has set the factor itself; the other curves blend towards velSensFactor. Normal at
    // velocity 0.5 gives a = 0.375, and with a factor of 0.063 the result is 0.375 + 0.625 * 0.063
    // = 0.414.
    if (curve >= EnvelopeParams::Inverse && curve <= EnvelopeParams::Cubed)
        velocityFactor = a + (1.0f - a) * p->velSensFactor;
    timeScale = std::exp(keyFactorValue * p->keyTrack);
    keyFactor = keyFactorValue;
    released = false;
    gate = 1.0f;
    // enterStage() takes the old target as the attack's starting level, so the initial level has
    // to be in place before the call.
    target = p->initLevel * velocityFactor;
    span = 0.0f;
    progress = 1.0f;
    enterStage(Attack);
    return value();
}

float EnvelopeState::stageLength(int32_t s)
{
    const EnvelopeParams::Stage& q = params->stages[s];
    float length = params->stageSamples(velocityOffset * q.velocity + q.time + offsets[s]) * timeScale;
    if (params->sync)
        length *= params->syncFactor;
    return length;
}

// Picks multiplier and step so that progress runs from 1 to 0 in length steps. Curves from about
// 0.475 to 0.525 take the straight line, because at 0.5 the exponential form would divide 0 by 0.
void EnvelopeState::setCurve(float curve, float length)
{
    const float c = (0.5f - curve) * 2.0f;
    if (c >= -0.05f && c <= 0.05f) {
        multiplier = 1.0f;
        step = -1.0f / length;
        return;
    }
    const float k = -9.21034049987793f * c;
    multiplier = std::exp(k / length);
    step = (multiplier - 1.0f) / (std::exp(-k) - 1.0f);
}

float EnvelopeState::decayLevel() const
{
    float l = velocityOffset * params->sustainVelocity + params->sustainLevel;
    // Clamped before squaring, since a negative sum would come back as a positive level.
    l = l < 0.0f ? 0.0f : (l > 1.0f ? 1.0f : l);
    return l * l;
}

// The stage entered can differ from s: an empty Hold becomes Decay, and Sustain becomes Release
// when released or at level 0. A finished Release asks for FadeOut, finds the level at 0 and turns
// off.
void EnvelopeState::enterStage(int32_t s)
{
    auto turnOff = [this] {
        stage = Off;
        target = span = 0.0f;
        progress = 1.0f;
        multiplier = 1.0f;
        step = 0.0f;
    };
    if (s < Attack || s > FadeOut || !params) {
        turnOff();
        return;
    }
    if (s == Hold) {
        const EnvelopeParams::Stage& q = params->stages[Hold];
        if (velocityOffset * q.velocity + q.time + offsets[Hold] <= 0.0f)
            s = Decay;
    }
    if (s <= Decay) {
        stage = s;
        const EnvelopeParams::Stage& q = params->stages[s];
        float previous = target;
        const float level = s == Decay ? decayLevel() : q.level.get();
        target = level * velocityFactor;
        float length = stageLength(s);
        // An attack shorter than one step starts part of the way up: length 0 starts at the
        // target, 0.5 a quarter of the way there. The length 0.999 takes progress below 0 in a
        // single step, where 1 on a straight line would stop at 0 and need another.
        if (length < 1.0f) {
            if (s == Attack)
                previous += (target - previous) * (1.0f - length) * (1.0f - length);
            length = 0.999f;
        }
        span = previous - target;
        progress = 1.0f;
        setCurve(q.curve, length);
        return;
    }
    if (s == Sustain) {
        if (!released && target > 0.0f) {
            stage = Sustain;
            span = 0.0f;
            progress = 1.0f;
            multiplier = 1.0f;
            step = 0.0f;
            return;
        }
        s = Release;
    }
    // Release and fade-out start from wherever the envelope stands.
    const float current = (progress > 0.0f ? progress : 0.0f) * span + target;
    if (current <= 0.0f) {
        turnOff();
        return;
    }
    stage = s;
    span = current;
    target = 0.0f;
    progress = 1.0f;
    gate = 0.0f;
    // Replaces the key scaling set by start(), and must come before stageLength(), which
    // multiplies by it.
    timeScale = std::exp(params->releaseKey * keyFactor);
    float length = stageLength(s);
    if (length < 1.0f)
        length = 1.0f;
    setCurve(params->stages[s].curve, length);
}

void EnvelopeState::refresh()
{
    if (!params)
        return;
    const int32_t count = params->changeCount.load(std::memory_order_acquire);
    if (count == seenChangeCount)
        return;
    seenChangeCount = count;
    auto atLeastOne = [](float l) { return l < 1.0f ? 1.0f : l; };
    switch (stage) {
    case Attack: setCurve(params->stages[Attack].curve, atLeastOne(stageLength(Attack))); break;
    case Hold:
    case Decay: {
        const float level = stage == Decay ? decayLevel() : params->stages[Hold].level.get();
        const float newTarget = level * velocityFactor;
        if (newTarget != target) {
            // The present value becomes the new starting point. With target 0.25, span 0.75 and
            // progress 0.5 the value is 0.625; a new target of 0.5 gives span 0.125, so the value
            // is still 0.625.
            span = span * progress + target - newTarget;
            progress = 1.0f;
            target = newTarget;
        }
        setCurve(params->stages[stage].curve, atLeastOne(stageLength(stage)));
        break;
    }
    case Sustain: {
        const float newTarget = decayLevel() * velocityFactor;
        if (newTarget != target) {
            // Sustain has no movement of its own, so a changed level is reached by running Decay
            // again, which then leads back to Sustain.
            stage = Decay;
            span = span * progress + target - newTarget;
            progress = 1.0f;
            target = newTarget;
            setCurve(params->stages[Decay].curve, atLeastOne(stageLength(Decay)));
        }
        break;
    }
    case Release: setCurve(params->stages[Release].curve, atLeastOne(stageLength(Release))); break;
    default: break;
    }
}

} // namespace Vesk::Z6
