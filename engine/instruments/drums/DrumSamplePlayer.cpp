/*
 * Holds two cymbal sources: a player for recorded hits and a synthesiser that mixes three
 * wavetable oscillators and drives them into a clipper. Both work alike: knob rows are turned into
 * coefficients, starting a note copies these and resets the state, and each step returns one
 * sample. The player takes its envelope level from the caller at each step, while the synthesiser
 * runs its own attacks and decays. The sample data is referred to rather than copied, so it must
 * stay loaded while a note sounds.
 */
#include "engine/instruments/drums/DrumSamplePlayer.h"

#include "engine/instruments/drums/DrumWaveTables.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6::Drums {
namespace {

constexpr int kSampleListEntries = 16;
constexpr int kLoopingCymbals = 5; // hits 0..4 loop, 5 and 6 play once

// Keeps the fractional part, also for steps longer than a cycle: 2.3 becomes 0.3 and -0.2 becomes
// 0.8.
float wrap(float phase) noexcept { return phase - std::floor(phase); }

} // namespace

// Rows that use sr hold per-sample factors and have to be set again after a change of sample rate.
void SampleCoefficients::set(int row, float a, float sr) noexcept
{
    switch (row) {
    // The list has 16 entries, but those from 7 up share index 7.
    case 1: sample = std::min(listIndex(a, kSampleListEntries), 7); break;
    // One octave either way: 0 gives 0.5, 0.5 gives 1 and 1 gives 2.
    case 2: tune = a > 0.5f ? 2.0f * a : a + 0.5f; break;
    case 3: level = 16.0f * a * a; break;
    case 4: fadeInMs = expDisplay(a, 0.1f, 500.0f); break;
    case 5:
        // The louder the opening spike, the lower the whole note: 0.5 starts at 8.75 times the
        // gain with a compensation of about 0.21, and 1 at 32 times with 1/16.
        spikeStart = 31.0f * a * a + 1.0f;
        spikeCompensation = 1.0f / (15.0f * a * a + 1.0f);
        break;
    // The approach to 1 has a time constant of about 0.3 ms at 0 and 72 ms at 1.
    case 6: spikeDecay = 1.0f - std::exp(-std::exp(8.16f - 0.6f * 9.21f * a) / sr); break;
    case 7: hold = linearDisplay(a, 0.0f, 500.0f) / 1000.0f; break;
    case 8:
        decay = decayCoefficient(1.0f, 5.5f, 5.5f, a, sr);
        // Covers a range of 1 in a + 0.01 seconds, so 0 still takes 10 ms and the division never
        // meets zero.
        linearStep = 1.0f / ((a + 0.01f) * sr);
        break;
    case 9: holdDecay = decayCoefficient(1.0f, 4.4f, 4.4f, a, sr); break;
    case 10:
        // The release ignores the knob and has a fixed time constant of about 49 ms; the knob's
        // value goes to the swing curve.
        release = std::exp(-20.594007f / sr);
        swingLevel = a;
        break;
    case 11: width = a; break;
    case 12:
        // Kept in two scales: the ladder filters take the stretched value, the Swing filters turn
        // the plain one into hertz.
        highPassPart = 1.1f * a;
        highPassValue = a;
        break;
    case 13: highPassResonance = a; break;
    case 14: trim = 4.0f * a * a; break;
    case 15: clip = clipStep(a); break;
    case 16: lowPassFrequency = a; break;
    // The fourth entry is not a filter of its own: it turns on the linear decay and filters like
    // entry 0.
    case 17: {
        const int mode = listIndex(a, 4);
        linearDecay = mode == 3;
        lowPassMode = mode == 3 ? 0 : mode;
        break;
    }
    case 18: lowPassResonance = a; break;
    default: break;
    }
}

void SamplePlayerVoice::start(const SampleCoefficients& k, float sr, const DrumNoiseContent& content) noexcept
{
    m_k = k;
    // Index 7 names no recorded hit: it plays silence.
    m_data = k.sample >= 0 && k.sample < kCymbalCount ? content.cymbals[k.sample] : DrumSampleView{};
    // A looping hit wraps at its frame count; a hit played once stops at its last frame.
    m_loops = k.sample < kLoopingCymbals;
    m_end = m_loops ? m_data.frames : m_data.frames - 1;
    m_position = 0.0;
    m_step = 44100.0 / sr * k.tune;
    // Also catches a hit of a single frame that plays once, whose end is 0.
    m_stopped = m_data.empty() || m_end <= 0.0;
    m_dither = 1e-8f;

    const bool mono = k.width < 0.01f;
    // At 0 both high-pass stages are skipped in step, though they are set up regardless.
    m_highPass = k.highPassPart > 0.0f;
    m_a.setup(sr, DrumLadder::HighPass6Inverted, k.highPassPart, k.highPassResonance, 1.0f, 0.0f, mono, 1.0f);
    // Computed once per note: step doesn't refresh these filters, so their settings stay fixed.
    // The copy that follows must come after this call to include the result.
    m_a.updateCoefficients();
    m_a2 = m_a;
    m_b.setup(sr / 2.0f, k.lowPassMode, k.lowPassFrequency, k.lowPassResonance, 1.0f, 0.0f, mono, 1.0f);
    m_b.updateCoefficients();
    m_useFirstOrder = false;
    // These filters are read in the Swing branch of step alone, so the other clip modes leave them
    // as they were.
    if (k.clip == SampleCoefficients::Swing) {
        const float lowQ = DrumBiquad::qFromResonance(k.lowPassResonance);
        const float highQ = DrumBiquad::qFromResonance(k.highPassResonance);
        m_useFirstOrder = k.lowPassMode != 2;
        for (int c = 0; c < 2; ++c) {
            // The cutoff runs from 5 kHz to 15 kHz; 0.5 gives 10 kHz.
            m_lowPass[c].setLowPass(k.lowPassFrequency * 10000.0f + 5000.0f, lowQ, sr);
            m_highPass2[c].setHighPass(k.highPassValue * 10000.0f, highQ, sr);
            m_firstOrder[c].setFirstOrderHighPass(k.highPassValue * 10000.0f, sr);
            m_lowPass[c].clear();
            m_highPass2[c].clear();
            m_firstOrder[c].clear();
        }
    }
    // The fade starts at 0 either way. Without a fade-in the step of 1 opens it fully on the first
    // sample, and the max keeps very short fades from stepping past that.
    if (k.fadeInMs > 0.0f) {
        m_fade = 0.0f;
        m_fadeStep = 1.0f / std::max(k.fadeInMs * 0.001f * sr, 1.0f);
    } else {
        m_fade = 0.0f;
        m_fadeStep = 1.0f;
    }
    m_spike = k.spikeStart;
    m_gain = k.trim * k.level * k.spikeCompensation;
    m_previousLeft = m_previousRight = 0.0f;
}

// Fade and level are applied ahead of the filters, spike and gain after them. Returns true from
// the step in which the fade-in is complete. A hit that has run out keeps producing a tiny
// alternating signal, so the end of the note is left to the caller.
bool SamplePlayerVoice::step(float level, float& left, float& right) noexcept
{
    float l, r;
    if (m_stopped) {
        l = r = m_dither;
        m_dither = -m_dither;
    } else {
        m_data.read(m_position, l, r);
        const float w = m_k.width;
        if (w >= 0.01f) {
            // Width 1 gives the channels back unchanged; 0.5 makes the left 0.75 l + 0.25 r. Below
            // 0.01 this is skipped and the filters were set up as mono instead.
            const float sum = l + r, diff = w * (l - r);
            l = (diff + sum) * 0.5f;
            r = (sum - diff) * 0.5f;
        }
        m_position += m_step;
        if (m_position >= m_end) {
            if (m_loops && m_end > 0.0)
                m_position = std::fmod(m_position - m_end, m_end);
            else
                m_stopped = true;
        }
    }
    // A step of 0 doubles as the mark that the fade is over, which the return value tests.
    m_fade += m_fadeStep;
    if (m_fade >= 1.0f) {
        m_fade = 1.0f;
        m_fadeStep = 0.0f;
    }
    const float b = m_fade * level;
    switch (m_k.clip) {
    // Replaces the wave by a pulse that is at the envelope level while the input is positive and 0
    // otherwise. The low-pass runs twice per sample, first on the midpoint from the previous
    // input, whose output is dropped, then on the current one.
    case SampleCoefficients::ClipPulse: {
        float ignoredL, ignoredR;
        m_b.process((m_previousLeft + l) * 0.5f > 0.0f ? b : 0.0f, (m_previousRight + r) * 0.5f > 0.0f ? b : 0.0f,
                    false, ignoredL, ignoredR);
        // Stored before the second pass, which overwrites l and r with filtered values.
        m_previousLeft = l;
        m_previousRight = r;
        m_b.process(l > 0.0f ? b : 0.0f, r > 0.0f ? b : 0.0f, false, l, r);
        if (m_highPass) {
            m_a.process(l, r, false, l, r);
            m_a2.process(l, r, false, l, r);
        }
        break;
    }
    // With a swing level of 0.5 an input of 0.2 gives 0.5, silence gives about 0.15, and large
    // inputs approach 1, twice the level. The guard also avoids dividing by zero.
    case SampleCoefficients::Swing: {
        // A soft curve around the swing level; at level 0 the curve's limit is silence.
        const float e = m_k.swingLevel;
        auto curve = [e](float x) {
            if (e < 1e-6f)
                return 0.0f;
            const float y = 2.5f * x - e;
            return y / std::sqrt(1.0f + (y / e) * (y / e)) + e;
        };
        l = curve(l) * b;
        r = curve(r) * b;
        l = m_highPass2[0].process(m_lowPass[0].process(l));
        r = m_highPass2[1].process(m_lowPass[1].process(r));
        if (m_useFirstOrder) {
            l = m_firstOrder[0].process(l);
            r = m_firstOrder[1].process(r);
        }
        break;
    }
    default:
        l *= b;
        r *= b;
        // The two equal stages run in series, which doubles the slope of one.
        if (m_highPass) {
            m_a.process(l, r, false, l, r);
            m_a2.process(l, r, false, l, r);
        }
        break;
    }
    const float g = m_spike * m_gain;
    left = l * g;
    right = r * g;
    m_spike += (1.0f - m_spike) * m_k.spikeDecay;
    return m_fadeStep == 0.0f;
}

// Oscillators 2 and 3 are tuned as multiples of the first, so a change of row 1 reruns rows 2 and
// 3 from their stored knob values. With the first at 500 Hz, a factor of 4 gives 2000 Hz.
void MetalCoefficients::set(int row, float a, float sr) noexcept
{
    switch (row) {
    case 1:
        frequency1 = linearDisplay(a, 100.0f, 4000.0f);
        set(2, factor2Value, sr);
        set(3, factor3Value, sr);
        break;
    case 2:
        factor2Value = a;
        frequency2 = linearDisplay(a, 1.0f, 20.0f) * frequency1;
        break;
    case 3:
        factor3Value = a;
        frequency3 = linearDisplay(a, 1.0f, 20.0f) * frequency1;
        break;
    // In seconds, so the longest attack is 1 ms.
    case 4: attackTime = a * 0.001f; break;
    case 5: level1 = a * a; break;
    case 6: level2 = a * a; break;
    case 7: level3 = a * a; break;
    case 8: decay1 = decayCoefficient(1.0f, 7.0f, 7.0f, a, sr); break;
    case 9: decay2 = decayCoefficient(1.0f, 7.0f, 7.0f, a, sr); break;
    case 10: decay3 = decayCoefficient(1.0f, 7.0f, 7.0f, a, sr); break;
    // The cube leaves fine control at the low end: 0 gives 1, 0.5 gives 1251 and 1 gives 10001.
    case 11: clipGain = 10000.0f * a * a * a + 1.0f; break;
    case 12: lowPass = a; break;
    case 13: linearStep = -1.0f / ((10.0f * a * a * a + 0.0001f) * sr); break;
    case 14: highPass = a; break;
    case 15: noiseDepth = a; break;
    // Near 0 the fade opens in one sample; above that it takes from 0.1 ms to about 50 ms.
    case 16: fadeInStep = a >= 0.001f ? 1.0f / ((0.05f * a * a + 0.0001f) * sr) : 1.0f; break;
    case 17: flam = 0.05f * a; break;
    case 18: frequencyFactor = a > 0.5f ? 0.5f : 1.0f; break;
    default: break;
    }
}

// ratio multiplies the three frequencies alike, so their intervals are kept.
void MetalVoice::start(const MetalCoefficients& k, float sr, float ratio, const DrumSampleView& noise100) noexcept
{
    m_k = k;
    m_period = 1.0f / sr;
    const float f[3] = {k.frequency1, k.frequency2, k.frequency3};
    for (int i = 0; i < 3; ++i) {
        m_increment[i] = ratio * f[i] * k.frequencyFactor / sr;
        m_phase[i] = 0.75f;
        m_amp[i] = 1.0f;
    }
    m_noise = DrumNoiseReader{};
    // Accepts a loaded noise of one channel; otherwise the reader stays in its default state.
    if (!noise100.empty() && noise100.channels == 1) {
        m_noise.data = noise100.data;
        m_noise.size = noise100.frames;
    }
    m_lowPass.setup(sr / 2.0f, DrumLadder::LowPass24, k.lowPass, 0.0f, 1.0f, 0.0f, true, 1.0f);
    m_lowPass.updateCoefficients();
    m_highPass.setup(sr, DrumLadder::HighPass6Inverted, k.highPass, 0.0f, 1.0f, 0.0f, true, 1.0f);
    m_highPass.updateCoefficients();
    m_fade = 0.0f;
    m_previous = 0.0f;
    m_t1 = m_t2 = 0.0f;
    m_attack1Over = m_attack23Over = false;
}

// Oscillator 1 waits for the flam time while 2 and 3 start at once. Each group rises along a
// parabola during the attack, with phases and amplitudes held, and then runs its oscillators with
// exponential decay.
float MetalVoice::step() noexcept
{
    const float n = m_noise.step(m_k.frequency1);
    // One noise factor bends the three pitches together; a depth of 0 leaves them steady.
    const float wobble = n * m_k.noiseDepth + 1.0f;
    float value = 0.0f;
    if (m_t1 >= m_k.flam) {
        const float t = m_t1 - m_k.flam;
        // An attack time of 0 fails this test, so the division below is not reached with it.
        if (t < m_k.attackTime) {
            // Halfway through the attack c is 0.5 and the rise has reached 0.75 of the level.
            const float c = 1.0f - t / m_k.attackTime;
            value = (1.0f - c * c) * m_k.level1;
        } else {
            value = lookupW0(m_phase[0]) * m_amp[0] * m_k.level1;
            m_amp[0] *= m_k.decay1;
            m_phase[0] = wrap(m_phase[0] + wobble * m_increment[0]);
            m_attack1Over = true;
        }
    }
    // Oscillators 2 and 3 share this attack, so their levels are added as one rise.
    if (m_t2 < m_k.attackTime) {
        const float c = 1.0f - m_t2 / m_k.attackTime;
        value += (1.0f - c * c) * (m_k.level2 + m_k.level3);
    } else {
        value += lookupW0(m_phase[2]) * m_amp[2] * m_k.level3 + lookupW0(m_phase[1]) * m_amp[1] * m_k.level2;
        m_amp[1] *= m_k.decay2;
        m_amp[2] *= m_k.decay3;
        m_phase[1] = wrap(m_phase[1] + wobble * m_increment[1]);
        m_phase[2] = wrap(m_phase[2] + wobble * m_increment[2]);
        m_attack23Over = true;
    }
    const float h = value * 0.25f * m_k.clipGain;
    float y, unused;
    // The low-pass runs twice per sample to soften the clipping: on the midpoint first, then on
    // the current value, whose output is kept.
    m_lowPass.process(std::clamp((h + m_previous) * 0.5f, -1.0f, 1.0f), 0.0f, false, y, unused);
    m_lowPass.process(std::clamp(h, -1.0f, 1.0f), 0.0f, false, y, unused);
    // Stored unclipped, so the next midpoint is taken before clipping: from -3 to 5 it is 1.
    m_previous = h;
    m_highPass.process(y, 0.0f, false, y, unused);
    m_t1 += m_period;
    m_t2 += m_period;
    m_fade = std::min(m_fade + m_k.fadeInStep, 1.0f);
    return m_fade * 3.0f * y;
}

} // namespace Vesk::Z6::Drums
