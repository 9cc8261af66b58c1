/*
 * Turns knob values into coefficients and plays a stereo noise note from them, one sample per
 * call. Starting a voice copies the coefficients and points it at a set of recorded bands, so it
 * must come before the first step, and the loaded samples must outlive the note. Each step reads
 * two neighbouring bands, advances the density and grain envelopes, runs the filters in series,
 * and then applies the grain gain, the peak limit, the fade-in and the spike.
 */
#include "engine/instruments/drums/DrumNoiseGenerator.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6::Drums {

// Several rows bake the sample rate into their result, so they must be set again when it changes.
// A row without a case changes nothing.
void NoiseCoefficients::set(int row, float a, float sr) noexcept
{
    switch (row) {
    case 1: level = 0.5f * a * a; break;
    case 2: width = a; break;
    case 3: hold = linearDisplay(a, 0.0f, 500.0f) / 1000.0f; break;
    case 4: decay = decayCoefficient(1.0f, 5.5f, 5.5f, a, sr); break;
    case 5: release = decayCoefficient(1.0f, 4.95f, 3.85f, a, sr); break;
    case 6: midPart = 0.6f * a + 0.3f; break;
    case 7:
        bandwidthValue = a;
        span = 0.65f * a + 0.15f;
        bandwidthPart = 0.6f * a + 0.3f;
        break;
    case 8: resonance = 0.9f * a; break;
    case 9: filterDecay = 0.8f * a; break;
    case 10: filterDepth = 3.5f * a; break;
    // A one-pole step, 1 - exp(-rate / sr). The rate falls from about 8955 per second at 0 to
    // about 22 at 1, so time constants run from roughly 0.1 ms to 46 ms.
    case 11: grainSmoothing = 1.0f - std::exp(-std::exp((a < 0.05f ? 9.1f : 8.6f) - 0.6f * 9.21f * a) / sr); break;
    case 12: grainDecay = a; break;
    case 13: grainSpeed = expDisplay(a, 2.0f, 1000.0f); break;
    case 14: grainVariation = a; break;
    // Grains per second: the voice adds this over the sample rate to a phase and starts a grain
    // when that passes 1.
    case 15:
        speedEnvValue = a;
        // One knob serves two grain modes: the raw value sets the speed envelope, the count the
        // length of a counted train. 0.5 gives 1 + 4 = 5 grains; 10 are reached at exactly 1.
        grainCount = 1 + static_cast<int>(std::clamp(9.0f * a, 0.0f, 9.0f));
        break;
    case 16:
        speedDecay = 1.0f - std::exp(-std::exp(8.16f - (0.7f * a + 0.15f) * 9.21f) / sr);
        perGrainBase = 0.3f * a;
        break;
    case 17: density = a; break;
    case 18: densityDepth = 0.5f * a; break;
    case 19: densityDecay = decayCoefficient(0.3f, 5.2f, 5.2f, a, sr); break;
    // Two octaves either way: 0 gives 0.25, 0.5 gives 1 and 1 gives 4.
    case 20: tune = a > 0.5f ? 6.0f * (a - 0.5f) + 1.0f : 1.0f - 1.5f * (0.5f - a); break;
    case 21: antiBoost = 600.0f - 599.0f * a; break;
    // The upper half of the knob is a fade-in, the lower half a spike. 0.75 gives 20 ms; the two
    // fade slopes meet at 32 ms for 0.9 and end at 132 ms. At 0 the spike starts at 32 times the
    // gain, with the whole note turned down to 1/16. The spike length depends on which half is
    // active, so row 24 is run again from here.
    case 23:
        spikeValue = a;
        if (a >= 0.5f) {
            spikeStart = spikeCompensation = 1.0f;
            const float g = 2.0f * a - 1.0f;
            fadeInMs = g > 0.8f ? (2.0f * a - 1.8f) * 500.0f + 32.0f : 40.0f * g;
        } else {
            const float h = 2.0f * (0.5f - a);
            spikeStart = 31.0f * h * h * h + 1.0f;
            spikeCompensation = 1.0f / (15.0f * h * h * h + 1.0f);
            fadeInMs = 0.0f;
        }
        set(24, spikeLengthValue, sr);
        break;
    case 24:
        spikeLengthValue = a;
        // With no spike the step is 1, which holds the spike gain at 1.
        spikeLength = spikeValue < 0.5f ? 1.0f - std::exp(-std::exp(8.16f - (0.4f * a + 0.15f) * 9.21f) / sr) : 1.0f;
        break;
    case 25: bandSet = listIndex(a, 6); break;
    case 26: startMs = linearDisplay(a, 0.0f, 200.0f); break;
    case 27: arrangement = listIndex(a, 6); break;
    case 28: trim = 4.0f * a * a; break;
    case 29: grainMode = listIndex(a, 3); break;
    default: break;
    }
}

void NoiseGeneratorVoice::start(const NoiseCoefficients& k, float sr, const DrumNoiseContent& content,
                                Random15& rng) noexcept
{
    // The note plays from its own copy, so later knob changes don't reach it.
    m_k = k;
    m_sr = sr;
    // The list names six band sets, three of which exist: the others play the last one.
    const int set = std::clamp(k.bandSet, 0, kBandSetCount - 1);
    m_bands = content.bands[set];
    m_loops = kBandSets[set].loops;
    // Never read past the shortest loaded band of the set, whatever its fixed length says.
    int32_t frames = kBandSets[set].frames;
    for (int j = 0; j < kBandsPerSet; ++j)
        frames = std::min(frames, m_bands[j].empty() ? 0 : m_bands[j].frames);
    m_frames = frames;
    // A looping set wraps at its frame count, while a set played once stops on reaching its last
    // frame: 1000 frames end at 1000 or at 999.
    m_end = m_loops ? frames : frames - 1;
    // The bands are recorded at 44.1 kHz: their frames are counted and read at that rate,
    // whatever the host's.
    m_position = static_cast<double>(k.startMs) * 0.001 * 44100.0;
    // At tune 1 this is 1.2 frames per sample for a 44.1 kHz host and 0.6 for 88.2 kHz.
    m_step = 1.2 * k.tune * (44100.0 / sr);
    m_stopped = frames <= 1;
    m_dither = 1e-8f;
    m_densityEnv = k.densityDepth;
    m_densityPos = std::min(k.density + k.densityDepth, 1.0f);

    m_value = 1.0f;
    m_smoothed = 0.0f;
    m_phase = 0.0f;
    m_grains = 1;
    m_lastGrain = false;
    m_grainDecay = k.grainDecay;
    // The gain factor per sample. A grain decay of 0.5 gives a rate of 0.3 * exp(4), about 16 per
    // second, or a time constant near 61 ms.
    m_decay = std::exp(-0.3f * std::exp(8.0f - 8.0f * m_grainDecay) / sr);
    m_random.seed(1234);
    if (k.grainMode == NoiseCoefficients::EnvRandom)
        m_random.seedRandomly(rng);
    // The envelope starts at this factor and glides to 1, so a value of 0.5 opens the note with
    // grains 26 times as fast.
    const float h = k.grainMode == NoiseCoefficients::Count ? 1.0f : 100.0f * k.speedEnvValue * k.speedEnvValue + 1.0f;
    m_speedEnv = h;
    m_rate = h * k.grainSpeed;
    // nextGrain adds one step per grain and two for the last. Four grains with a base of 0.15 have
    // steps of 0.09 and end 0.36 above the starting decay.
    m_perGrainStep = 3.0f * k.perGrainBase / static_cast<float>(k.grainCount + 1);

    const bool mono = k.width < 0.01f;
    // The two cutoffs lie half the span either side of the middle: 0.6 with a span of 0.8 gives
    // 1.0 and 0.2. The clamp keeps wide spans in range.
    const float upper = std::clamp(k.midPart + k.span / 2.0f, 0.0f, 1.0f);
    const float lower = std::clamp(k.midPart - k.span / 2.0f, 0.0f, 1.0f);
    const float d = k.filterDecay, depth = k.filterDepth, res = k.resonance;
    switch (k.arrangement) {
    case NoiseCoefficients::LowHighResLow:
        m_a.setup(sr, DrumLadder::LowPass24, upper, 0.0f, d, depth, mono, 1.0f);
        m_b.setup(sr, DrumLadder::HighPass6Inverted, lower, res, d, depth, mono, 1.0f);
        // The copy is a second high-pass stage with the same settings and a state of its own; step
        // runs it after m_b.
        m_c = m_b;
        break;
    case NoiseCoefficients::LowHighResHigh:
        m_a.setup(sr, DrumLadder::LowPass24, upper, res, d, depth, mono, 1.0f);
        m_b.setup(sr, DrumLadder::HighPass6Inverted, lower, 0.0f, d, depth, mono, 1.0f);
        m_c = m_b;
        break;
    case NoiseCoefficients::SixLowHigh:
        m_a.setup(sr, DrumLadder::LowPass6, upper, res, d, depth, mono, 1.0f);
        m_b.setup(sr, DrumLadder::HighPass6Inverted, lower, 0.0f, d, depth, mono, 1.0f);
        m_c = m_b;
        break;
    case NoiseCoefficients::Clap:
        m_a.setup(sr, DrumLadder::LowPass12, k.bandwidthPart, 0.0f, d, depth, mono, 1.0f);
        m_b.setup(sr, DrumLadder::BandPass, k.midPart, res, 1.0f, 0.0f, mono, 0.975f);
        m_c.setup(sr, DrumLadder::HighPass6Inverted, k.midPart, 0.0f, 1.0f, 0.0f, mono, 1.0f);
        break;
    // m_c is left alone here because step runs it for arrangements up to Clap. m_b is heard with
    // TwoBandPass and skipped with BandPass.
    default: // the band-pass mixes
        m_a.setup(sr, DrumLadder::BandPass, k.midPart, res, d, depth, mono, k.bandwidthValue);
        m_b = m_a;
        break;
    }
    // A clap holds its filter envelope until nextGrain starts the last grain of a counted train.
    m_envelopeMayMove = k.arrangement != NoiseCoefficients::Clap;
    // Zero makes the first step compute the filter coefficients before any audio passes.
    m_counter = 0;

    m_antiBoost = k.antiBoost;
    if (k.fadeInMs > 0.0f) {
        m_fade = 0.0f;
        m_fadeStep = 1.0f / std::max(k.fadeInMs * 0.001f * sr, 1.0f);
    } else {
        m_fade = 1.0f;
        m_fadeStep = 1.0f;
    }
    m_spike = k.spikeStart;
    m_outGain = k.spikeCompensation * k.level * k.trim;
}

void NoiseGeneratorVoice::bandPair(float& left, float& right) noexcept
{
    if (m_stopped) {
        // A tiny alternating value instead of zero keeps the filters fed with a non-zero signal
        // after the sample has ended.
        left = right = m_dither;
        m_dither = -m_dither;
        return;
    }
    const float d = m_densityPos;
    // A density of 0.5 gives 5.5: bands 5 and 6 in equal parts. At 1 the index is 11 with fraction
    // 0, and the clamp below keeps the second read inside the set.
    const int j = std::clamp(static_cast<int>(11.0f * d), 0, kBandsPerSet - 1);
    const float x = 11.0f * d - static_cast<float>(j);
    float l0, r0, l1, r1;
    m_bands[j].read(m_position, l0, r0);
    m_bands[std::min(j + 1, kBandsPerSet - 1)].read(m_position, l1, r1);
    const float l = (1.0f - x) * l0 + x * l1, r = (1.0f - x) * r0 + x * r1;
    // The sum isn't halved, so width 1 returns each channel doubled and width 0 gives both sides l
    // + r.
    const float mid = l + r, side = (l - r) * m_k.width;
    left = mid + side;
    right = mid - side;
    m_position += m_step;
    if (m_position >= m_end) {
        // Keeping the overshoot keeps the loop in time, and fmod copes with a step longer than the
        // loop.
        if (m_loops && m_end > 0.0)
            m_position = std::fmod(m_position - m_end, m_end);
        else
            m_stopped = true;
    }
}

// Called by step when the phase passes 1. A counted train ends by setting the rate to 0, which
// freezes the phase; the other modes go on restarting the envelope.
void NoiseGeneratorVoice::nextGrain() noexcept
{
    m_phase = 0.0f;
    if (m_k.grainMode == NoiseCoefficients::Count) {
        // start has already begun grain 1, so a count of 1 skips this block and just stops the
        // train.
        if (m_grains < m_k.grainCount) {
            const bool last = m_grains + 1 >= m_k.grainCount;
            m_grainDecay += last ? 2.0f * m_perGrainStep : m_perGrainStep;
            if (last)
                m_lastGrain = m_envelopeMayMove = true;
            const float random = m_random.next();
            m_decay = std::exp(-0.3f * std::exp(8.0f - 8.0f * m_grainDecay) / m_sr);
            ++m_grains;
            m_value = 1.0f;
            m_rate = (1.0f + random * m_k.grainVariation) * m_k.grainSpeed;
        }
        if (m_grains >= m_k.grainCount)
            m_rate = 0.0f;
    } else {
        m_value = 1.0f;
        const float random = m_random.next();
        // The speed envelope is sampled here, so the rate stays fixed until the next grain.
        m_rate = (1.0f + random * m_k.grainVariation) * m_k.grainSpeed * m_speedEnv;
    }
}

void NoiseGeneratorVoice::step(float& left, float& right) noexcept
{
    const int arrangement = m_k.arrangement;
    // Coefficients are refreshed once in eight samples, for the filters this arrangement uses.
    if (m_counter == 0) {
        m_a.updateCoefficients();
        if (arrangement <= NoiseCoefficients::TwoBandPass)
            m_b.updateCoefficients();
        if (arrangement <= NoiseCoefficients::Clap)
            m_c.updateCoefficients();
    }
    m_counter = (m_counter + 1) & 7;

    float l, r;
    bandPair(l, r);
    m_densityEnv *= m_k.densityDecay;
    m_densityPos = std::min(m_densityEnv + m_k.density, 1.0f);

    // Taken before the update, so the note's first sample has a gain of 0.
    const float g = m_smoothed;
    m_value *= m_decay;
    m_smoothed += (m_value - m_smoothed) * m_k.grainSmoothing;
    // Cuts the exponential tail to exact zero, which it would otherwise only creep towards.
    if (m_value < 1e-6f)
        m_value = 0.0f;
    if (m_smoothed < 1e-6f)
        m_smoothed = 0.0f;
    m_phase += m_rate / m_sr;
    if (m_phase > 1.0f)
        nextGrain();
    m_speedEnv += (1.0f - m_speedEnv) * m_k.speedDecay;

    const bool move = m_envelopeMayMove;
    m_a.process(l, r, move, l, r);
    if (arrangement <= NoiseCoefficients::TwoBandPass)
        m_b.process(l, r, move, l, r);
    if (arrangement <= NoiseCoefficients::Clap)
        m_c.process(l, r, move, l, r);

    l *= g * m_antiBoost;
    r *= g * m_antiBoost;
    const float p = std::max(std::fabs(l), std::fabs(r));
    // The gain starts high and can only fall during a note. A peak of 3 at gain 600 lowers it to
    // 200 and scales this sample to 1, so both channels stay within full scale before the output
    // gain.
    if (p > 1.0f) {
        m_antiBoost /= p;
        l /= p;
        r /= p;
    }
    m_fade = std::min(m_fade + m_fadeStep, 1.0f);
    const float gain = m_fade * m_outGain * m_spike;
    left = l * gain;
    right = r * gain;
    // Moved after use, so the first sample gets the full spike.
    m_spike += (1.0f - m_spike) * m_k.spikeLength;
}

} // namespace Vesk::Z6::Drums
