/*
 * Converts the load setting into clock ticks allowed per sample, which judge multiplies by the
 * largest block size before comparing.
 */
#include "engine/core/modules/LoadGuard.h"

namespace Vesk::Z6 {

namespace {
constexpr float kMinimumPercent = 20.0f;
constexpr float kMaximumPercent = 90.0f;
} // namespace

Z6LoadGuard::Z6LoadGuard() { setLimit(1.0f, 44100.0f); }

void Z6LoadGuard::setClock(Clock clock) { m_clock = clock; }

float Z6LoadGuard::limitPercent() const { return kMinimumPercent + (kMaximumPercent - kMinimumPercent) * maxCpuUsage; }

void Z6LoadGuard::setLimit(float normalised, float sampleRate)
{
    maxCpuUsage = normalised;
    const double d = limitPercent();
    const double f = static_cast<double>(platform::kMonotonicTicksPerSecond);
    // A rate that is zero, negative or NaN falls back to 44100, avoiding a division by zero.
    const double r = sampleRate > 0.0f ? sampleRate : 44100.0;
    loadThreshold = static_cast<int64_t>(f * d * 0.01 / r);
    stealThreshold = static_cast<int64_t>(f * (d + 10.0) * 0.01 / r);
}

void Z6LoadGuard::judgeOverload(Z6VoiceManager& pool, int64_t ticks, int64_t frames)
{
    // The second argument separates a mild overrun from one above stealThreshold.
    pool.applyCpuLimit(true, ticks <= stealThreshold * frames, 0);
}

void Z6LoadGuard::beginUntimedBlock(Z6VoiceManager& pool)
{
    // Zero ticks cannot exceed the threshold, so judge lifts the limit.
    lastBlockTicks = 0;
    judge(pool);
}

} // namespace Vesk::Z6
