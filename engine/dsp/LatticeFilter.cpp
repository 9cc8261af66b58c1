/*
 * Runs an all-pole lattice over audio and derives the reflection coefficients such a lattice needs
 * from an autocorrelation. Without a successful configure, process answers 0 and processBlock
 * leaves its block as it was. Both advance the same state rows and set counter, so calls to the
 * two can follow each other on one stream. The coefficient functions stand apart and touch no
 * filter state.
 */
#include "engine/dsp/LatticeFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Vesk::Z6 {

LatticeFilter::~LatticeFilter() { delete[] m_state; }

bool LatticeFilter::configure(const float* coefficients, int32_t order, const float* gain, int32_t sets)
{
    order = std::clamp(order, 0, kMaximumOrder);
    sets = std::clamp(sets, 1, kMaximumSets);
    m_coefficients = coefficients;
    m_gain = gain;
    // An unchanged size also keeps m_current, so the filter rings on across a repeated set-up.
    // After a failed allocation m_state is null, and the same size is tried again.
    if (m_state && order == m_order && sets == m_sets)
        return true;
    m_order = order;
    m_sets = sets;
    m_current = 0;
    delete[] m_state;
    m_state = new (std::nothrow) float[static_cast<size_t>(sets) * static_cast<size_t>(order + 1)]();
    return m_state != nullptr;
}

void LatticeFilter::clear()
{
    if (m_state)
        std::memset(m_state, 0, sizeof(float) * static_cast<size_t>(m_sets) * static_cast<size_t>(m_order + 1));
}

float LatticeFilter::process(float x)
{
    if (!m_state)
        return 0.0f;
    if (++m_current >= m_sets)
        m_current = 0;
    float* s = m_state + static_cast<size_t>(m_current) * static_cast<size_t>(m_order + 1);
    const float* k = m_coefficients;
    float g = x * (m_gain ? *m_gain : 1.0f);
    // Going from the top stage down lets one row hold old and new state: s[i + 1] is overwritten
    // after stage i + 1 has read it.
    for (int32_t i = m_order - 1; i >= 0; --i) {
        g -= k[i] * s[i];
        s[i + 1] = k[i] * g + s[i];
    }
    s[0] = g;
    return g;
}

void LatticeFilter::processBlock(float* block)
{
    if (!m_state || !block)
        return;
    const float gain = m_gain ? *m_gain : 1.0f;
    const float* k = m_coefficients;
    const size_t row = static_cast<size_t>(m_order + 1);
    for (int32_t n = 0; n < kBlockLength; ++n) {
        float* s = m_state;
        if (m_sets > 1) {
            if (++m_current >= m_sets)
                m_current = 0;
            s += static_cast<size_t>(m_current) * row;
        }
        float g = block[n] * gain;
        for (int32_t i = m_order - 1; i >= 0; --i) {
            g -= k[i] * s[i];
            s[i + 1] = k[i] * g + s[i];
        }
        s[0] = g;
        block[n] = g;
    }
}

float computeReflectionCoefficients(float* k, const float* r, int32_t order)
{
    if (!k || !r || order < 1)
        return 0.0f;
    float a[kLevinsonMaximumOrder];
    float previous[kLevinsonMaximumOrder];
    order = std::min(order, kLevinsonMaximumOrder);
    std::fill(k, k + order, 0.0f);
    float e = r[0] * 1.001f;
    // a holds the direct-form predictor found so far, e its residual energy. With r = {1, 0.5}, e
    // starts at 1.001, k[0] becomes -0.5 / 1.001 = -0.4995 and e drops to 0.7513.
    for (int32_t i = 0; i < order; ++i) {
        float acc = -r[i + 1];
        for (int32_t j = 0; j < i; ++j)
            acc -= a[j] * r[i - j];
        // The negated comparison also stops on a NaN energy, before the division.
        if (!(std::fabs(e) >= 1e-20f))
            return 0.0f;
        const float ki = acc / e;
        k[i] = ki;
        std::copy(a, a + i, previous);
        a[i] = ki;
        for (int32_t j = 0; j < i; ++j)
            a[j] = previous[j] + ki * previous[i - 1 - j];
        e *= 1.0f - ki * ki;
    }
    return e >= 1e-20f ? std::sqrt(e) : 0.0f;
}

float computeReflectionCoefficients(float* k, const float* r) { return computeReflectionCoefficients(k, r, 48); }

} // namespace Vesk::Z6
