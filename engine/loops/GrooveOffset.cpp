/*
 * Keeps sixteen timing offsets and bends step times by them. idle counts calls down and passes the
 * parent's block to assign, which clamps and stores the values; shiftedTime reads them with the
 * step count from setBarLength and interpolates between neighbours.
 */
#include "engine/loops/GrooveOffset.h"

#include "framework/DSPInterfaces.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

void GrooveOffset::setBarLength(double barLength)
{
    // The extra 0.1 keeps a product just under a whole number from truncating down: 3.5 quarters
    // give 14.1, so 14.
    const double sixteenths = barLength * 4.0 + 0.1;
    int32_t steps = 16;
    if (sixteenths >= 1.0 && sixteenths < 1.0e6)
        steps = static_cast<int32_t>(sixteenths);
    m_stepCount.store(steps, std::memory_order_relaxed);
}

bool GrooveOffset::idle(veskPlugin::IDSPParentInterface* parent)
{
    if (--m_countdown > 0)
        return false;
    m_countdown = kRefreshPeriod;
    if (!parent)
        return false;
    int32_t length = 0;
    const void* block = parent->getData(kTag, &length);
    return assign(block, length);
}

bool GrooveOffset::assign(const void* block, int32_t length)
{
    if (!block || length < kBlockBytes)
        return false;
    float values[16];
    std::memcpy(values, block, sizeof values);
    for (int32_t i = 0; i < 16; ++i) {
        // A groove moves an event within its beat; anything else is a damaged block.
        const float v = std::isfinite(values[i]) ? values[i] : 0.0f;
        m_offsets[i].store(v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v), std::memory_order_relaxed);
    }
    // Repeats slot 0 so that i + 1 is readable when i is 15.
    m_offsets[16].store(m_offsets[0].load(std::memory_order_relaxed), std::memory_order_relaxed);
    return true;
}

double GrooveOffset::shiftedTime(double t) const
{
    const double s = t * 4.0;
    // The negated test also catches NaN and keeps the cast below within int32_t.
    if (!(std::fabs(s) < 2.0e9))
        return t;
    const auto k = static_cast<int32_t>(s);
    const int32_t steps = m_stepCount.load(std::memory_order_relaxed);
    const int32_t i = (steps > 0 ? k % steps : k) & 15;
    const double frac = s - static_cast<double>(static_cast<float>(k));
    const double a = m_offsets[i].load(std::memory_order_relaxed);
    const double b = m_offsets[i + 1].load(std::memory_order_relaxed);
    // With 16 steps and t = 1.125, s is 4.5, so the shift lies halfway between offsets 4 and 5.
    return t + a + (b - a) * frac;
}

} // namespace Vesk::Z6
