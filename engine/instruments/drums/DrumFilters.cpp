/*
 * Runs the drum voice's filters sample by sample: a bent four-stage ladder whose cutoff follows a
 * built-in sweep, and a biquad with three tunings. Ladder setup zeroes the coefficients, so
 * updateCoefficients must follow it before process can filter, and again once the sweep has moved.
 * The two ladder channels share coefficients but keep their own stage memory. All three biquad
 * set-ups clear the state, so retuning restarts the section.
 */
#include "engine/instruments/drums/DrumFilters.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6::Drums {
namespace {
constexpr float kInputGain = 0.31663677f;
constexpr double kPi = 3.14159265358979323846;
} // namespace

void DrumLadder::setup(float rate, int tap, float cutoff, float resonance, float decay, float depth, bool mono,
                       float mix) noexcept
{
    // A rate below 1 Hz has no meaning and would send the log-cutoff to infinity.
    const float r = rate >= 1.0f ? rate : 1.0f;
    m_tap = std::clamp(tap, 0, 5);
    // Natural log of the cutoff relative to the rate: cutoff 0 gives 23.4 / r, and every 0.1 more
    // multiplies that by about 2.2.
    m_logCutoff = 8.0f * cutoff + 3.1514f + std::log(1.0f / r);
    m_res = 1.06f * resonance;
    m_smooth = 1.0f - std::exp(-std::exp(6.0f - 8.0f * decay) / r);
    m_env = 1.0f;
    m_firstStep = true;
    m_depth = depth;
    m_mono = mono;
    m_mix = mix;
    m_dither = 1e-8f;
    m_left = Channel{};
    m_right = Channel{};
    m_g = m_k = 0.0f;
}

float DrumLadder::tunedCutoff() const noexcept { return std::exp(m_depth * m_env + m_logCutoff); }

void DrumLadder::updateCoefficients() noexcept
{
    // The ceiling holds g at 0.7 or less, however far the sweep or knob pushes the cutoff.
    const float p = std::min(tunedCutoff(), 0.5f);
    m_g = p * (1.0f + 0.8f * (1.0f - p));
    const float u = (p - 0.366f) * (p - 0.366f);
    m_k = (20.0f * u * u + 7.0f * u + 2.5f) * (1.0f - p) * m_res;
}

float DrumLadder::channel(Channel& c, float x) noexcept
{
    // Feedback uses y4 from the sample before. With the dither's sign flipping, the added offset
    // alternates between 2e-8 and 0, so silence still feeds the stages.
    float v = x * kInputGain + m_dither + 1e-8f - m_k * c.y4;
    if (v >= 2.0f)
        v = 2.0f;
    else if (v <= -2.0f)
        v = -2.0f;
    // The cubic's slope reaches zero at v = 2, where u is 1.333; without the clip above it would
    // turn back down.
    const float u = v - v * v * v / 12.0f;
    const float y1 = c.y1 + m_g * (u + c.uPrev - 2.0f * c.y1);
    const float y2 = c.y2 + m_g * (c.y1 + y1 - 2.0f * c.y2);
    const float y3 = c.y3 + m_g * (c.y2 + y2 - 2.0f * c.y3);
    const float y4 = c.y4 + m_g * (c.y3 + y3 - 2.0f * c.y4);
    // Stored only now, because each stage also needs the old output of the one before.
    c.y1 = y1;
    c.y2 = y2;
    c.y3 = y3;
    c.y4 = y4;
    c.uPrev = u;
    float tap;
    switch (m_tap) {
    case LowPass24: tap = y4; break;
    case LowPass18: tap = y3; break;
    case LowPass12: tap = y2; break;
    case LowPass6: tap = y1; break;
    case BandPass: tap = y4 - y2; break;
    default: tap = y1 - u; break;
    }
    return (1.0f - m_mix) * x + m_mix * tap;
}

void DrumLadder::process(float left, float right, bool sweepMayMove, float& outLeft, float& outRight) noexcept
{
    // The sweep heads for 0.5 on its very first step only, then decays towards 0.
    const float target = m_firstStep ? 0.5f : 0.0f;
    // m_env is 1 after setup, so the first call uses up the flag even if the sweep may not move.
    if (m_firstStep && m_env > 0.2f)
        m_firstStep = false;
    if (sweepMayMove)
        m_env += (target - m_env) * m_smooth;
    outLeft = channel(m_left, left);
    outRight = m_mono ? outLeft : channel(m_right, right);
    m_dither = -m_dither;
    if (m_env < 1e-8f)
        m_env = 0.0f;
}

namespace {
struct Warp {
    double cosw, alpha;
};
Warp warp(float freq, float q, float sampleRate) noexcept
{
    const double sr = sampleRate >= 1.0f ? sampleRate : 1.0;
    const double f = std::clamp(static_cast<double>(freq), 1.0, 0.49 * sr);
    const double w = 2.0 * kPi * f / sr;
    const double qq = q > 0.01f ? q : 0.01;
    return {std::cos(w), std::sin(w) / (2.0 * qq)};
}
} // namespace

void DrumBiquad::setLowPass(float freq, float q, float sampleRate) noexcept
{
    const Warp wp = warp(freq, q, sampleRate);
    const double a0 = 1.0 + wp.alpha;
    // Dividing by a0 lets process take the leading denominator term as 1.
    m_b0 = m_b2 = (1.0 - wp.cosw) / (2.0 * a0);
    m_b1 = (1.0 - wp.cosw) / a0;
    m_a1 = -2.0 * wp.cosw / a0;
    m_a2 = (1.0 - wp.alpha) / a0;
    clear();
}

void DrumBiquad::setHighPass(float freq, float q, float sampleRate) noexcept
{
    const Warp wp = warp(freq, q, sampleRate);
    const double a0 = 1.0 + wp.alpha;
    m_b0 = m_b2 = (1.0 + wp.cosw) / (2.0 * a0);
    m_b1 = -(1.0 + wp.cosw) / a0;
    m_a1 = -2.0 * wp.cosw / a0;
    m_a2 = (1.0 - wp.alpha) / a0;
    clear();
}

void DrumBiquad::setFirstOrderHighPass(float freq, float sampleRate) noexcept
{
    const double sr = sampleRate >= 1.0f ? sampleRate : 1.0;
    const double f = std::clamp(static_cast<double>(freq), 1.0, 0.49 * sr);
    const double w = 2.0 * kPi * f / sr;
    const double h = std::sin(kPi / 4.0 - w / 2.0) / std::sin(kPi / 4.0 + w / 2.0);
    m_b0 = (1.0 + h) / 2.0;
    m_b1 = -(1.0 + h) / 2.0;
    m_a1 = -h;
    // Zeroed because the same section may have held a second-order tuning before.
    m_b2 = m_a2 = 0.0;
    clear();
}

} // namespace Vesk::Z6::Drums
