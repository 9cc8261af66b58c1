/*
 * Keeps the buffer, the target distances and the change count. The setters only move targets; the
 * current distances follow in settle, in applyAtOnce, or when process has faded out.
 */
#include "engine/effects/time/delays/DiffusedLine.h"

#include <algorithm>

namespace Vesk::Z6 {

void DiffusedLine::prepare(float rate)
{
    const auto n = static_cast<int32_t>(kCapacitySeconds * rate);
    if (n != m_capacity || !m_buffer) {
        m_buffer.reset(new float[static_cast<size_t>(n + kSpare)]);
        m_capacity = n;
    }
    m_length = n;
    std::fill(m_buffer.get(), m_buffer.get() + n + kSpare, 0.0f);
}

void DiffusedLine::settle()
{
    m_diffusion = m_diffusionTarget;
    m_dB = m_targetB;
    m_dA = m_targetA;
    m_p = 0;
    m_dampState = 0.0f;
    m_changes = m_applied = 0;
    m_fadeOut = m_fadeIn = false;
    m_fade = 0.0f;
}

void DiffusedLine::applyAtOnce()
{
    if (m_buffer)
        std::fill(m_buffer.get(), m_buffer.get() + m_capacity + kSpare, 0.0f);
    m_applied = m_changes;
    m_diffusion = m_diffusionTarget;
    m_dB = m_targetB;
    m_dA = m_targetA;
    m_dampState = 0.0f;
    m_fadeOut = m_fadeIn = false;
    m_fade = 0.0f;
}

void DiffusedLine::setTime(double t, float rate)
{
    // At 48 kHz the line holds 72480 samples, so 96000 is halved once to 48000, as 1.5 times that
    // fits.
    for (int k = 0; 1.5 * t > m_length - 1 && k < 64; ++k)
        t *= 0.5;
    const auto s = static_cast<int32_t>(m_diffusionTarget * rate * 0.04f);
    const auto whole = static_cast<int32_t>(t);
    const int32_t b = whole + s;
    // If the spread exceeds the time, the shorter tap stays at the time itself: 300 with a spread
    // of 480 gives 300 and 780.
    const int32_t a = whole - s < 0 ? whole : whole - s;
    if (b != m_targetB || a != m_targetA)
        ++m_changes;
    m_targetB = std::clamp(b, 0, m_length - 1);
    m_targetA = std::clamp(a, 0, m_length - 1);
}

void DiffusedLine::setDiffusion(float v)
{
    // Counted even if the taps stay put, because the diffuser lengths in process depend on this
    // value too.
    if (v * v != m_diffusionTarget)
        ++m_changes;
    m_diffusionTarget = v * v;
}

} // namespace Vesk::Z6
