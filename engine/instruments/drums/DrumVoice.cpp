/*
 * Plays one drum hit: ten generators run through envelopes of their own and are added to the
 * outputs, to a cache, or to both. start() sets the gain and loads hold, decay and release from
 * the settings; render() then takes one component after another over the block, with
 * componentSample() making each sample and stepping the envelope. A component whose level falls to
 * its skip level is zeroed, and the voice ends when none is left. In Replay the cache is read back
 * under a single fade instead. release() and cut() render nothing; they change the decays that the
 * next render() uses.
 */
#include "engine/instruments/drums/DrumVoice.h"

#include "engine/core/dsp/VoicedRate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6::Drums {
namespace {

// A component at or below its level counts as silent. The order is that of Component; 0.0001 is
// -80 dB and 0.00005 is -86 dB.
constexpr float kSkip[kComponentCount] = {0.0001f,  0.0001f,  0.00005f, 0.00005f, 0.00005f,
                                          0.00005f, 0.00005f, 0.00005f, 0.00005f, 0.0001f};
// Below these levels render() swaps a component's own decay for m_fastFade. For Sample1 and
// Sample3 the value equals the skip level, so they are silent before the swap could happen.
constexpr float kFastFadeThreshold[kComponentCount] = {0.001f, 0.001f,   0.001f, 0.001f,   0.001f,
                                                       0.001f, 0.00005f, 0.001f, 0.00005f, 0.001f};

// Relies on the three samples standing next to each other in Component.
bool isSample(int c) { return c >= Sample1 && c <= Sample3; }

// The decays per sample, as voiced at 44.1 and 48 kHz, of a released kick, second kick, metal or hard-released
// kettle (-20 dB in 5 ms) and of a cut voice (-20 dB in 1 ms).
constexpr float kReleaseDecay = 0.99f;
constexpr float kCutDecay = 0.95f;

} // namespace

// Replay needs only the gain and the fade, so it returns before the envelopes and generators are
// touched. The other modes rebuild all ten envelopes.
void DrumVoice::start(const DrumSettings& s, const DrumNoiseContent& content, bool noiseLoaded, Random15& rng,
                      int newMode, int newKey, float velocity, float eventGain, float moduleGain,
                      float velocitySensitivity, float ratio) noexcept
{
    glideFlag = true;
    glideKey = -1;
    mode = newMode;
    m_replayFade = m_replayStep = 1.0f;
    poolState = 4;
    key = newKey;
    // Velocity counts squared, with 100 as the neutral value: at sensitivity 1, 100 gives 1 and 50
    // gives 0.25; at sensitivity 0 velocity drops out.
    gain = (velocity * velocity * velocitySensitivity * 0.0001f + (1.0f - velocitySensitivity)) * eventGain
           * moduleGain;
    // Recomputed only when the rate changes. A first start at 44100 Hz uses the member
    // initialisers, so those must agree with the constants above.
    if (s.sampleRate != m_sr) {
        m_sr = s.sampleRate;
        m_period = 1.0f / s.sampleRate;
        m_releaseDecay = perSampleFactor(kReleaseDecay, m_sr);
        m_cutDecay = perSampleFactor(kCutDecay, m_sr);
    }
    m_fastFade = s.fastFade;
    if (mode == Replay) {
        m_replayPosition = 0;
        return;
    }
    m_elapsed = 0.0f;
    const float sr = s.sampleRate;
    for (int c = 0; c < kComponentCount; ++c) {
        Envelope& e = m_env[c];
        e = Envelope{};
        const bool needsNoise = c != Kettle1 && c != Kettle2;
        // An off component keeps level 0 and its generator is not started below, so render() must
        // not step it; it tests this flag first.
        e.on = s.on[c] && (noiseLoaded || !needsNoise);
        e.level = e.on ? 1.0f : 0.0f;
    }
    auto setEnvelope = [this](int c, float hold, float decay, float release) {
        m_env[c].hold = hold;
        m_env[c].decay = decay;
        m_env[c].release = release;
    };
    // The kicks bring no release of their own; release() gives them m_releaseDecay.
    setEnvelope(Kick, s.kick.hold, s.kick.decay, s.kick.decay);
    setEnvelope(SecondKick, s.secondKick.hold, s.secondKick.decay, s.secondKick.decay);
    for (int k = 0; k < 2; ++k) {
        setEnvelope(k == 0 ? Kettle1 : Kettle2, s.kettle[k].hold, s.kettle[k].decay, s.kettle[k].release);
        setEnvelope(k == 0 ? Noise1 : Noise2, s.noise[k].hold, s.noise[k].decay, s.noise[k].release);
    }
    for (int k = 0; k < 3; ++k) {
        const SampleCoefficients& p = s.sample[k];
        setEnvelope(Sample1 + k, p.hold, p.decay, p.release);
        m_env[Sample1 + k].holdDecay = p.holdDecay;
        m_env[Sample1 + k].linearDecay = p.linearDecay;
        m_env[Sample1 + k].linearStep = p.linearStep;
    }
    // Metal's level stays at 1 while the note is held above the fast fade; its fall comes from
    // m_metalLinear.
    setEnvelope(Metal, 0.0f, 1.0f, 1.0f);
    m_metalLinear = 1.0f;
    m_metalLinearStep = s.metal.linearStep;

    if (m_env[Kick].on)
        m_kick.start(s.kick, sr, ratio, content.band100);
    if (m_env[SecondKick].on)
        m_kick2.start(s.secondKick, sr, ratio, content.bands[0][kBandsPerSet - 1]);
    for (int k = 0; k < 2; ++k) {
        if (m_env[k == 0 ? Kettle1 : Kettle2].on)
            m_kettle[k].start(s.kettle[k], sr, ratio);
        if (m_env[k == 0 ? Noise1 : Noise2].on)
            m_noise[k].start(s.noise[k], sr, content, rng);
    }
    for (int k = 0; k < 3; ++k)
        if (m_env[Sample1 + k].on)
            m_sample[k].start(s.sample[k], sr, content);
    if (m_env[Metal].on)
        m_metal.start(s.metal, sr, ratio, content.band100);
}

float DrumVoice::loudness() const noexcept
{
    // Replay does not run the envelopes, so their levels say nothing about it; the fade answers
    // instead.
    if (mode == Replay)
        return m_replayFade;
    float l = 0.0f;
    for (const Envelope& e : m_env)
        l = std::max(l, e.level);
    return l;
}

// One sample of component c at local time t, its envelope applied and stepped.
float DrumVoice::componentSample(int c, float t, float& left, float& right) noexcept
{
    Envelope& e = m_env[c];
    switch (c) {
    case Kick: left = right = m_kick.step() * e.level; break;
    case SecondKick: left = right = m_kick2.step() * e.level; break;
    case Kettle1:
    case Kettle2:
        m_kettle[c == Kettle1 ? 0 : 1].step(left, right);
        left *= e.level;
        right *= e.level;
        break;
    case Noise1:
    case Noise2:
        m_noise[c == Noise1 ? 0 : 1].step(left, right);
        left *= e.level;
        right *= e.level;
        break;
    case Metal: {
        const float m = m_metal.step() * e.level * m_metalLinear;
        left = right = m;
        e.level *= e.decay;
        // The linear fall waits for the attack to end and snaps to exactly 0, after which render()
        // drops the component.
        if (m_metal.attackOver()) {
            m_metalLinear += m_metalLinearStep;
            if (m_metalLinear < 0.0001f)
                m_metalLinear = 0.0f;
        }
        // Returns before the shared decay below, because the level has been stepped already. The
        // sample case does the same.
        return m;
    }
    default: {
        const bool faded = m_sample[c - Sample1].step(e.level, left, right);
        // The decay needs both the hold to be over and the player to answer true; until then
        // holdDecay applies. The linear kind also subtracts a step and stops at 0.
        if (t > e.hold && faded)
            e.level = e.linearDecay ? std::max(e.level * e.decay - e.linearStep, 0.0f) : e.level * e.decay;
        else
            e.level *= e.holdDecay;
        return left;
    }
    }
    if (t > e.hold)
        e.level *= e.decay;
    return left;
}

bool DrumVoice::render(float* left, float* right, int32_t frames, DrumCacheView cache, int32_t& cacheLength,
                       int32_t cacheValidLength) noexcept
{
    if (frames <= 0)
        return true;
    if (mode == Replay) {
        for (int32_t i = 0; i < frames; ++i) {
            // Running out of valid cache ends the voice; frames mixed so far stay in the output.
            if (m_replayPosition >= cacheValidLength)
                return false;
            const float g = m_replayFade * gain;
            left[i] += g * cache.left[m_replayPosition];
            right[i] += g * cache.right[m_replayPosition];
            ++m_replayPosition;
            m_replayFade *= m_replayStep;
        }
        return m_replayFade > 0.000001f;
    }
    const bool records = mode == Record || mode == Tail;
    const bool plays = mode != Tail;
    float* cl = nullptr;
    float* cr = nullptr;
    if (records) {
        // A recording that would reach the end of the cache silences the whole voice, in Record
        // its live sound too. With size 1000 and length 900, a block of 100 is already refused.
        if (!cache.left || cacheLength < 0 || cacheLength + frames >= cache.size) {
            for (Envelope& e : m_env)
                e.level = 0.0f;
            return false;
        }
        cl = cache.left + cacheLength;
        cr = cache.right + cacheLength;
        // Cleared first, since the components add to the block one after another.
        std::memset(cl, 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(cr, 0, sizeof(float) * static_cast<size_t>(frames));
    }
    for (int c = 0; c < kComponentCount; ++c) {
        Envelope& e = m_env[c];
        const float level = c == Metal ? e.level * m_metalLinear : e.level;
        // The negated test also skips a level that is not a number.
        if (!e.on || !(level > kSkip[c]))
            continue;
        // Each component counts from the same start time, so m_elapsed may move on only after the
        // loop.
        float t = m_elapsed;
        for (int32_t i = 0; i < frames; ++i) {
            t += m_period;
            float l, r;
            componentSample(c, t, l, r);
            if (records) {
                cl[i] += l;
                cr[i] += r;
            }
            if (plays) {
                left[i] += l * gain;
                right[i] += r * gain;
            }
        }
        if (c == Kettle1 || c == Kettle2)
            m_kettle[c == Kettle1 ? 0 : 1].endBlock();
    }
    if (records)
        cacheLength += frames;
    m_elapsed += static_cast<float>(frames) * m_period;
    bool sounds = false;
    for (int c = 0; c < kComponentCount; ++c) {
        Envelope& e = m_env[c];
        const float level = c == Metal ? e.level * m_metalLinear : e.level;
        if (!(level > kSkip[c])) {
            e.level = 0.0f;
            continue;
        }
        sounds = true;
        // The flag makes the swap happen once, and keeps it from replacing a decay set by
        // release() or cut().
        if (!e.fastFaded && level < kFastFadeThreshold[c]) {
            e.decay = m_fastFade;
            e.fastFaded = true;
        }
    }
    return sounds;
}

void DrumVoice::release(bool hard) noexcept
{
    // Recording stops here, so the release fade does not enter the cache.
    if (mode == Record)
        mode = Live;
    poolState = 1;
    m_replayFade = 1.0f;
    m_replayStep = m_releaseDecay;
    for (int c = 0; c < kComponentCount; ++c) {
        Envelope& e = m_env[c];
        e.fastFaded = true;
        e.hold = 0.0f;
        // Kicks and metal take the common release factor, kettles only on a hard release. For the
        // rest the smaller factor wins, so a release never slows a decay: 0.999 against 0.9995
        // gives 0.999.
        if (c == Kick || c == SecondKick || c == Metal)
            e.decay = m_releaseDecay;
        else if ((c == Kettle1 || c == Kettle2) && hard)
            e.decay = m_releaseDecay;
        else
            e.decay = std::min(e.release, e.decay);
        // A sample whose player has not yet answered true still falls by holdDecay, so that must
        // carry the release too.
        if (isSample(c))
            e.holdDecay = e.decay;
    }
}

// Fades all components alike: at 44.1 kHz a level of 1 passes 0.0001 after about 180 samples, some
// 4 ms. Setting holdDecay and clearing linearDecay puts the samples on the same curve.
void DrumVoice::cut() noexcept
{
    poolState = 0;
    m_replayFade = 1.0f;
    m_replayStep = m_cutDecay;
    for (Envelope& e : m_env) {
        e.fastFaded = true;
        e.hold = 0.0f;
        e.decay = m_cutDecay;
        e.holdDecay = m_cutDecay;
        e.linearDecay = false;
    }
}

} // namespace Vesk::Z6::Drums
