/*
 * Holds a stereo signal within full scale without delaying it. process cuts a block into pieces
 * that fit m_ahead, and limit runs over each piece twice: backwards to note how large the envelope
 * must be at every frame, then forwards to release it and divide both channels by it. m_envelope
 * carries the reduction from one piece to the next, while the backward pass starts anew in each.
 */
#include "engine/effects/tone/dynamics/SafetyLimiter.h"

#include "engine/core/modules/ProcessFlags.h"
#include "framework/StreamInfo.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp s_attack(nullptr, "s", 0.00001f, 1.0f);
const vqParameterTypeExp s_release(nullptr, "s", 0.001f, 10.0f);

// The time constants in seconds.
float attackTime(float attack) { return 0.00001f * std::exp(11.5129f * attack); }
// From 1 ms at 0 to 10 s at 1; the default of 0.75 gives 0.001 * e^6.908, about 1 s.
float releaseTime(float release) { return 0.001f * std::exp(9.21034f * release); }

constexpr int32_t kDefaultBlock = 1024;

int32_t maximumBlockOf(veskPlugin::vqStreamInfo* info)
{
    const int32_t n = info ? info->getMaxBlockSize() : 0;
    return n > 0 ? n : kDefaultBlock;
}

} // namespace

const SafetyLimiter::Parameters& SafetyLimiter::parameters()
{
    static constexpr Parameters kList{
        Param(Attack, "Attack", "Attack", &s_attack, 0.5f)
            .law([](SafetyLimiter& m, float x) {
                // The envelope's factor per frame of distance from a peak. At 0.5 the time is 3.16
                // ms, 139 samples at 44.1 kHz, so the pole is 0.9929; below 0.01 it is 0 and
                // nothing rises ahead of a peak.
                m.m_pole = x < 0.01f ? 0.0f : std::exp(-1.0f / (attackTime(x) * m.sampleRate));
            })
            .applied([](SafetyLimiter&, float x) { return x < 0.01f ? 0.0f : attackTime(x); }),
        Param(Release, "Release", "Release", &s_release, 0.75f)
            .law([](SafetyLimiter& m, float x) {
                m.m_release = 1.0f - std::exp(-1.0f / (releaseTime(x) * m.sampleRate));
            })
            .applied([](SafetyLimiter&, float x) { return releaseTime(x); }),
    };
    return kList;
}

SafetyLimiter::SafetyLimiter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    m_ahead.resize(maximumBlockOf(streamInfo));
}

bool SafetyLimiter::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // A call without stream info keeps the buffer that is there and sizes it only if it is empty.
    if (info || m_ahead.length <= 0)
        m_ahead.resize(maximumBlockOf(info));
    m_ahead.clear();
    m_envelope = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    applyAll();
    return true;
}

void SafetyLimiter::limit(const float* inL, const float* inR, float* outL, float* outR, int32_t frames)
{
    float* ahead = m_ahead.data;
    float p = 0.0f;
    for (int32_t i = frames - 1; i >= 0; --i) {
        p *= m_pole;
        // With a pole of 0.5 a peak of 2 asks for 1 one frame earlier and 0.5 two frames earlier,
        // unless the samples there are larger.
        const float v = std::max({std::fabs(inL[i]) + 0.01f, std::fabs(inR[i]), p});
        ahead[i] = v;
        p = v;
    }
    float e = m_envelope;
    for (int32_t i = 0; i < frames; ++i) {
        const float b = ahead[i];
        if (b > e)
            e = b;
        else // a fast release must not fall below the sample it is dividing
            e = std::max(e + (0.99f - e) * m_release, b);
        if (e > 1.0f) {
            const float g = 1.0f / e;
            outL[i] = inL[i] * g;
            outR[i] = inR[i] * g;
        } else {
            outL[i] = inL[i];
            outR[i] = inR[i];
        }
    }
    // A non-finite input must not hold the envelope at infinity.
    m_envelope = std::isfinite(e) ? e : 0.0f;
}

void SafetyLimiter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_ahead.length <= 0)
        return;
    if ((*flags & ProcessFlag::InputSilent) && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        // The next sound after skipped silence starts with no reduction left over.
        m_envelope = 0.0f;
        return;
    }
    if (*flags & ProcessFlag::InputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;

    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, m_ahead.length);
        const int32_t at = offset + done;
        limit(inputs[0] + at, inputs[1] + at, outputs[0] + at, outputs[1] + at, n);
        done += n;
    }
}

} // namespace Vesk::Z6
