#include "engine/core/modules/LoadGuard.h"

#include "engine/core/modules/VoiceManager.h"
#include "platform/MonotonicClock.h"

namespace Vesk::Z6 {

namespace {
int64_t monotonic() { return platform::monotonicTicks(); }
constexpr float kMinimumPercent = 20.0f;
constexpr float kMaximumPercent = 90.0f;
} // namespace

Z6LoadGuard::Z6LoadGuard() : m_clock(monotonic) { setLimit(1.0f, 44100.0f); }

void Z6LoadGuard::setClock(Clock clock) { m_clock = clock ? clock : monotonic; }

float Z6LoadGuard::limitPercent() const { return kMinimumPercent + (kMaximumPercent - kMinimumPercent) * maxCpuUsage; }

void Z6LoadGuard::setLimit(float normalised, float sampleRate)
{
    maxCpuUsage = normalised;
    const double d = limitPercent();
    const double f = static_cast<double>(platform::kMonotonicTicksPerSecond);
    const double r = sampleRate > 0.0f ? sampleRate : 44100.0;
    loadThreshold = static_cast<int64_t>(f * d * 0.01 / r);
    stealThreshold = static_cast<int64_t>(f * (d + 10.0) * 0.01 / r);
}

void Z6LoadGuard::judge(Z6VoiceManager& pool)
{
    const int64_t ticks = lastBlockTicks;
    const int64_t frames = maxBlockFrames;
    const bool overloaded = frames > 0 && ticks > loadThreshold * frames;
    if (overloaded && pool.activeCount() > 0)
        pool.applyCpuLimit(true, ticks <= stealThreshold * frames, 0);
    else
        pool.applyCpuLimit(false, false, 0);
}

void Z6LoadGuard::beginBlock(Z6VoiceManager& pool)
{
    judge(pool);
    m_start = m_clock();
}

void Z6LoadGuard::beginUntimedBlock(Z6VoiceManager& pool)
{
    lastBlockTicks = 0;
    judge(pool);
}

void Z6LoadGuard::endBlock(int32_t frames)
{
    lastBlockTicks = m_clock() - m_start;
    if (frames > maxBlockFrames)
        maxBlockFrames = frames;
}

} // namespace Vesk::Z6
