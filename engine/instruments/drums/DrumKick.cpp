/*
 * Plays the two kick generators, both driven by a pitch that falls from a start frequency to a
 * base along a power curve. Parameter handlers fill the coefficient structs, start copies them and
 * resets the voice, and step returns one mono sample. The sweep and the pitch-dependent zone gain
 * are shared by both kicks. The second kick adds a shaped attack, a saturated triangle and a
 * ladder-filtered noise band, and its base can glide during the note. Sweep speeds and decays
 * include the sample rate, so they must be set again when it changes.
 */
#include "engine/instruments/drums/DrumKick.h"

#include "engine/instruments/drums/DrumShapers.h"
#include "engine/instruments/drums/DrumWaveTables.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6::Drums {
namespace {

constexpr float kPi = 3.14159265358979f;

// The sweep's per-sample speed from its knob and the curve's exponent.
float sweepSpeed(float a, float exponent, float sr) noexcept
{
    // A higher knob or exponent lowers the speed, the latter offsetting the larger powers in
    // sweepStep. Before division by the rate, a = 0 gives about 3498 per second, while a = 1 gives
    // 7.75 at exponent 1 and 0.11 at exponent 2.
    const float b = 1.0f - 0.42f * a;
    return 1.0f - std::exp(-std::exp(8.16f - (1.0f - b * b) * ((exponent - 1.0f) * 0.7f + 1.0f) * 9.21f) / sr);
}

// One step of the power-law fall from f towards the base fb (never below it).
float sweepStep(float f, float fb, float speed, float exponent) noexcept
{
    // With exponent 1 the step is proportional to the distance: f = 145, fb = 45 and speed 0.01
    // give 144. Larger exponents concentrate the fall in its early, distant part. The test keeps
    // fastPow from getting zero or a negative base.
    const float j = f > fb ? fastPow(f - fb, exponent) : 0.0f;
    return std::max(f - j * speed, fb);
}

} // namespace

// Multiplies two blends, each running from 1 towards its own gain. The attack blend starts at 375
// Hz and is complete at 750 Hz. The punch blend rises from 60 to 100 Hz, holds to 750 Hz and is
// gone by 1125 Hz. At 80 Hz z2 is 0.25, so a punch gain of 0.49 yields 0.8725. Callers stop
// calling once leftZone is set and use 1, which is also the value returned below 60 Hz.
float kickZoneGain(float f, float attackGain, float punchGain, bool& leftZone) noexcept
{
    float z1 = 1.0f;
    if (f > 375.0f) {
        const float b = std::min(0.0026666666f * f - 1.0f, 1.0f);
        z1 = b * attackGain + 1.0f - b;
    }
    float z2;
    if (f < 60.0f) {
        z2 = 0.0f;
        leftZone = true;
    } else if (f < 100.0f) {
        z2 = std::min((f - 60.0f) * 0.025f, 1.0f);
        z2 *= z2;
    } else if (f <= 750.0f) {
        z2 = 1.0f;
    } else {
        z2 = std::max(1.0f - (f - 750.0f) * 0.0026666666f, 0.0f);
        z2 *= z2;
    }
    return z1 * (z2 * punchGain + 1.0f - z2);
}

// The sweep speed depends on both row 7 and row 8, so each keeps its own value and recomputes the
// speed; either order gives the same result. Hold and decay are not read by KickVoice.
void KickCoefficients::set(int row, float a, float sr) noexcept
{
    switch (row) {
    case 1: level = a * a; break;
    case 2: hold = linearDisplay(a, 0.0f, 500.0f) / 1000.0f; break;
    case 3: decay = decayCoefficient(0.3f, 4.95f, 4.4f, a, sr); break;
    case 4: click = a; break;
    case 5: baseFrequency = linearDisplay(a, 30.0f, 80.0f); break;
    case 6: startFrequency = expDisplay(a, 80.0f, 14000.0f); break;
    case 7:
        speedValue = a;
        speed = sweepSpeed(a, exponent, sr);
        break;
    case 8:
        exponent = a * a + 1.0f;
        speed = sweepSpeed(speedValue, exponent, sr);
        break;
    case 9: attackGain = a * a; break;
    case 10: punchGain = a * a; break;
    case 11: rumble = 1.8f * a; break;
    case 12: distortion = 0.9f * a; break;
    case 13: alt = a > 0.5f; break;
    case 14: harmonic2 = a * a; break;
    case 15: harmonicTracking = a > 0.5f; break;
    case 16: harmonicDecay = decayCoefficient(0.3f, 4.4f, 3.85f, a, sr); break;
    case 23: harmonic3 = a * a; break;
    case 24: rumbleFadeInMs = 100.0f * a; break;
    case 25: startDecayMs = 50.0f * a; break;
    default: break;
    }
}

void KickVoice::start(const KickCoefficients& k, float sr, float ratio, const DrumSampleView& noise100) noexcept
{
    m_k = k;
    m_sr = sr;
    const float phase = 0.5f + 0.25f * k.click;
    m_osc = DrumThreePhase{};
    m_osc.x = m_osc.y = m_osc.z = phase;
    m_f = k.startFrequency;
    // Only the base is scaled by ratio; the sweep starts from the same frequency for every ratio.
    m_fb = ratio * k.baseFrequency;
    m_h2 = k.harmonic2;
    m_h3 = k.harmonic3;
    m_dist = k.distortion;
    m_rumbleAmp = 1.0f;
    if (k.rumbleFadeInMs > 0.0f) {
        m_fadeIn = 0.0f;
        // Length in samples, at least one: 100 ms at 44100 Hz takes 4410 steps.
        m_fadeStep = 1.0f / std::max(k.rumbleFadeInMs * 0.001f * sr, 1.0f);
    } else {
        m_fadeIn = 1.0f;
        m_fadeStep = 0.0f;
    }
    m_startDecay = 1.0f;
    const float n = k.startDecayMs * 0.001f * sr;
    // Under one sample the step is 1, so step brings m_startDecay to 0 before its first use and
    // the zone gain applies at once.
    m_startStep = n >= 1.0f ? 1.0f / n : 1.0f;
    // Per-sample factors that leave about 0.45 of the distortion and 0.023 of the rumble after a
    // second, at any rate. They act only while the pitch is below 1.5 times the base.
    m_distFall = std::exp(-0.8073704f / sr);
    m_rumbleFall = std::exp(-3.7660515f / sr);
    m_leftZone = false;
    m_noise = DrumNoiseReader{};
    // Only a mono band is accepted; otherwise the reader stays in its default state.
    if (!noise100.empty() && noise100.channels == 1) {
        m_noise.data = noise100.data;
        m_noise.size = noise100.frames;
    }
}

float KickVoice::step() noexcept
{
    // 1. The pitch sweep; a start below the base plays the base at once.
    m_f = sweepStep(m_f, m_fb, m_k.speed, m_k.exponent);
    const float f = m_f;
    const float n = m_noise.step(f);
    float q = m_k.rumble;
    if (f < 100.0f)
        q *= 0.007f * f + 0.3f;
    if (f < 1.5f * m_fb) {
        m_dist *= m_distFall;
        m_rumbleAmp *= m_rumbleFall;
    }
    const float increment = f / m_sr;
    m_osc.dx = (m_rumbleAmp * std::max(q, 0.0f) * m_fadeIn * n + 1.0f) * increment;
    m_fadeIn = std::min(m_fadeIn + m_fadeStep, 1.0f);
    // Without tracking the harmonics sit at multiples of the base from the start. Either way they
    // use the step without rumble.
    const float harmonicBase = m_k.harmonicTracking ? increment : m_fb / m_sr;
    m_osc.dy = 2.0f * harmonicBase;
    m_osc.dz = 3.0f * harmonicBase;
    m_osc.ay = m_h2;
    m_osc.az = m_h3;
    float t, extra;
    m_osc.step(t, extra);
    m_h2 *= m_k.harmonicDecay;
    m_h3 *= m_k.harmonicDecay;
    if (m_osc.x >= 1.0f || m_osc.y >= 1.0f || m_osc.z >= 1.0f)
        m_osc.foldPhases();

    // Saturation: an asymmetric bend, or the odd "alt" curve.
    const float x = 1.5f * t;
    // With no distortion u2 is 0 and both curves reduce to y = x. In the alt curve x = 1 and x =
    // -1 stay fixed while smaller values shrink: u2 = 0.09 makes s about 0.6 and turns 0.5 into
    // 0.35.
    const float u2 = m_dist * m_dist;
    float y;
    if (m_k.alt) {
        const float s = 6.6667f * u2;
        y = (1.0f - s) * x + s * x * std::fabs(x);
    } else {
        const float c = x > 0.0f ? 0.0f : 4.708f * u2;
        y = (c * x + u2 + 1.0f) * x - 1.177f * u2;
    }
    // Undoes the 1.5 scaling, then clips. extra is added afterwards, so it is neither bent nor
    // clipped.
    y = std::clamp(y / 1.5f, -1.0f, 1.0f) + extra;

    const float z = m_leftZone ? 1.0f : kickZoneGain(f, m_k.attackGain, m_k.punchGain, m_leftZone);
    m_startDecay = std::max(m_startDecay - m_startStep, 0.0f);
    // Starts near unity gain and hands over to the zone gain as m_startDecay runs out.
    return ((1.0f - m_startDecay) * z + m_startDecay) * m_k.level * y;
}

void SecondKickCoefficients::set(int row, float a, float sr) noexcept
{
    switch (row) {
    case 1: level = a * a; break;
    case 2: body = a * a; break;
    case 3: hold = linearDisplay(a, 0.0f, 500.0f) / 1000.0f; break;
    case 4: decay = decayCoefficient(0.3f, 4.95f, 4.4f, a, sr); break;
    case 5: frequency = linearDisplay(a, 30.0f, 80.0f); break;
    case 6: postKnee = a; break;
    case 7: startFrequency = expDisplay(a, 80.0f, 14000.0f); break;
    case 8:
        speedValue = a;
        speed = sweepSpeed(a, exponent, sr);
        break;
    case 9:
        exponent = a * a + 1.0f;
        speed = sweepSpeed(speedValue, exponent, sr);
        break;
    case 10: highGain = a * a; break;
    case 11: midGain = a * a; break;
    case 12:
        // The two pieces meet at 3.5 for a = 0.5, and the upper one climbs to 103.5.
        saturatorGain = a >= 0.5f ? 100.0f * (2.0f * a - 1.0f) * (2.0f * a - 1.0f) + 3.5f : 10.0f * a * a + 1.0f;
        break;
    case 13: saturatorKnee = a; break;
    case 14: noiseLevel = 4.0f * a * a; break;
    case 15: noiseCutoff = a; break;
    case 16: noiseResonance = a; break;
    case 17:
        postGain = 100.0f * a * a + 1.0f;
        // Lowers the output as post gain grows, from 1 down to 0.6; a = 0.5 gives 0.7.
        compensation = 1.0f - 0.4f * (1.0f - (1.0f - a) * (1.0f - a));
        break;
    case 18: noiseDecay = decayCoefficient(0.3f, 10.0f, 4.0f, a, sr); break;
    case 19: attack = linearDisplay(a, 0.0f, 5000.0f) * 1e-6f; break;
    case 20: pulse = 8.0f * a * a; break;
    case 21: pulseDecay = decayCoefficient(0.3f, 12.0f, 9.6f, a, sr); break;
    case 22: blend = a * a; break;
    case 23: startPhase = a; break;
    // Both pieces give 1 at a = 0.5, which is all triangle; beyond that the mix overshoots, up to
    // 4.
    case 24: alpha = a > 0.5f ? 6.0f * (a - 0.5f) + 1.0f : 2.0f * a; break;
    case 25: alphaDecay = a > 0.99f ? 1.0f : decayCoefficient(0.3f, 7.0f, 7.0f, a, sr); break;
    case 26:
        family9 = nineModeStep(a) >= 2;
        mode808 = nineModeStep(a) == 1;
        mode909 = nineModeStep(a) == 2;
        break;
    case 27: unbalance = 1.0f - a; break;
    default: break;
    }
}

void SecondKickVoice::start(const SecondKickCoefficients& k, float sr, float ratio, const DrumSampleView& band) noexcept
{
    m_k = k;
    m_sr = sr;
    m_period = 1.0f / sr;
    // With target equal to base the glide does nothing until glideTo is called. That call must
    // come after start, which resets both.
    m_fb = m_target = ratio * k.frequency;
    m_glide = 1.0f;
    m_eightType = !k.family9;
    // The triangle phase is in radians and the sine phase in cycles, yet startPhase moves both by
    // the same part of a cycle: up to a quarter for family9, an eighth otherwise.
    m_triangle.phase = k.family9 ? k.startPhase * kPi * 0.5f + 1.5f * kPi : k.startPhase * kPi * 0.25f;
    m_sinePhase = k.family9 ? 0.25f * k.startPhase + 0.5f : 0.125f * k.startPhase + 0.75f;
    m_ladder.setup(sr, DrumLadder::LowPass12, k.noiseCutoff, k.noiseResonance, 1.0f, 0.0f, true, 1.0f);
    // Needed because setup leaves the coefficients at zero. Once is enough, since depth is 0 and
    // step never lets the sweep move.
    m_ladder.updateCoefficients();
    m_band = band;
    m_bandPos = 0.0;
    // The band is recorded at 44.1 kHz: it is read at that rate, whatever the host's.
    m_bandStep = 1.2 * (44100.0 / static_cast<double>(sr));
    m_f = k.startFrequency;
    m_elapsed = 0.0f;
    m_alpha = k.alpha;
    // blend moves the attack from the knob's time to a quarter period of the start frequency,
    // about 3.1 ms at 80 Hz.
    m_attack = (1.0f - k.blend) * k.attack + k.blend * 0.25f / std::max(k.startFrequency, 1.0f);
    float m = 0.0f;
    if (m_eightType) {
        bool ignored = false;
        // Gain the oscillator will have on its first sweep step, so the attack curve ends at that
        // level. The local flag leaves m_leftZone untouched.
        m = kickZoneGain(sweepStep(k.startFrequency, m_fb, k.speed, k.exponent), k.highGain, k.midGain, ignored);
    }
    m_m = m;
    m_pastHalf = false;
    m_leftZone = false;
    m_norm = 1.0f;
    if (m_eightType) {
        const float w = lookupW0(m_sinePhase);
        // Scales the sine's start value to 1; a start too near zero keeps 1 instead of dividing by
        // it.
        m_norm = std::fabs(w) > 1e-3f ? 1.0f / w : 1.0f;
    }
    m_noiseEnv = 1.0f;
    m_pulse = m_eightType ? 0.0f : k.pulse;
    m_outGain = k.compensation * k.level;
    m_boost = 1.0f;
}

float SecondKickVoice::oscillator(float increment) noexcept
{
    const float tri = kneeSaturate(m_triangle.step(m_f, m_sr), m_k.saturatorGain, m_k.saturatorGain, m_k.saturatorKnee);
    const float m = lookupW0(m_sinePhase);
    m_sinePhase += increment;
    if (m_sinePhase >= 1.0f)
        m_sinePhase -= std::floor(m_sinePhase);
    float o;
    if (m_eightType) {
        // The first half-cycle is bent towards the normalised start so that the wave leaves
        // its start phase without a step.
        float w = 1.0f;
        if (m_pastHalf || m < 0.0f) {
            m_pastHalf = true;
            o = m;
        } else {
            w = 1.0f - m_norm * m;
            // At the start phase m_norm * m is 1, so w is 0 and o is 1, with no triangle yet. As m
            // falls to 0, w reaches 1 and o becomes m. With m_norm = 1.25, m = 0.4 gives 0.45. The
            // first negative value ends the bend for the rest of the note.
            o = (m_norm * m_norm * m + w) * m;
        }
        o += (tri - m) * m_alpha * w;
    } else {
        o = (tri - m) * m_alpha + m;
    }
    m_alpha *= m_k.alphaDecay;
    return o;
}

float SecondKickVoice::step() noexcept
{
    m_elapsed += m_period;
    const bool attack = m_elapsed < m_attack;
    float e = 1.0f, shape = 0.0f;
    if (!attack) {
        m_noiseEnv *= m_k.noiseDecay;
        if (m_noiseEnv < 1e-10f)
            m_noiseEnv = 0.0f;
        m_pulse *= m_k.pulseDecay;
    } else {
        const float c = m_elapsed / m_attack;
        const float r = 1.0f - c;
        // The noise fades in with the square of the attack's progress and the body of the 9 family
        // with its cube, so the body comes up later.
        m_noiseEnv = c * c;
        e = c * c * c;
        if (m_k.mode808)
            shape = 1.0f - r * r * r * r;
        else if (m_k.mode909)
            shape = r;
        else
            shape = (1.0f - r * r * r + 1.0f - r * r) * 0.5f;
        shape *= m_m;
    }
    m_fb += (m_target - m_fb) * m_glide;
    // The pitch waits at the start frequency through the attack; the sweep begins after it.
    if (attack)
        m_f = m_k.startFrequency;
    else
        m_f = sweepStep(m_f, m_fb, m_k.speed, m_k.exponent);
    const float increment = m_f / m_sr;

    float d;
    // The oscillator, noise band and ladder are not run here, so their phases and memory are still
    // at their start when the attack ends.
    if (m_eightType && attack) {
        d = shape * m_k.body;
    } else {
        const float o = oscillator(increment);
        const float z = m_leftZone ? 1.0f : kickZoneGain(m_f, m_k.highGain, m_k.midGain, m_leftZone);
        float bl, br;
        m_band.read(m_bandPos, bl, br);
        m_bandPos += m_bandStep;
        if (m_band.frames > 0 && m_bandPos >= m_band.frames)
            m_bandPos -= m_band.frames;
        float x, unused;
        // The pulse enters before the ladder, so it is filtered along with the noise and then
        // scaled by m_noiseEnv.
        m_ladder.process(4.0f * m_k.noiseLevel * bl + m_pulse, 0.0f, false, x, unused);
        d = e * m_k.body * o * z + x * m_noiseEnv;
    }
    const float p = m_k.postGain;
    // unbalance sets the second gain between 1 and p: with p = 101, 1 gives 101, 0.5 gives 51 and
    // 0 gives 1.
    d = kneeSaturate(d, p, (p - 1.0f) * m_k.unbalance + 1.0f, m_k.postKnee);
    // The first sample gets a gain of 1 + highGain, which sinks back to 1 at the pulse's decay
    // rate, already during the attack.
    const float out = (1.0f + m_k.highGain * m_boost) * d * m_outGain;
    m_boost *= m_k.pulseDecay;
    return out;
}

} // namespace Vesk::Z6::Drums
