#pragma once
// The engine instance's processing-load guard. It times every block with the monotonic
// clock and, at the start of the next block, judges that time against an allowance per
// sample: over the load limit the voice pool sheds one voice (released when the block
// was at most 10 per cent over, stolen when further over); under it the CPU limit is
// lifted again. The allowance is scaled by the largest block seen, so short blocks that
// the host splits off do not count as light.

#include "engine/core/base/RelaxedAtomic.h"
#include "engine/core/modules/VoiceManager.h"
#include "platform/MonotonicClock.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6LoadGuard {
public:
    using Clock = int64_t (*)();

    Z6LoadGuard();
    // Replaces the clock (tests); null restores the monotonic clock.
    void setClock(Clock clock);

    // The limit as the normalised MaxCPUUsage value: 20 to 90 per cent of real time.
    void setLimit(float normalised, float sampleRate);
    // Start of a block: judges the previous block, acts on the pool, starts the timer.
    // Inline with endBlock and the usual judgement (no overload): every block runs them.
    void beginBlock(Z6VoiceManager& pool)
    {
        judge(pool);
        m_start = now();
    }
    // Start of a block rendered offline, where no time is late: lifts the limit, times nothing
    // (no endBlock follows).
    void beginUntimedBlock(Z6VoiceManager& pool);
    // End of a block of frames samples.
    void endBlock(int32_t frames)
    {
        lastBlockTicks = now() - m_start;
        if (frames > maxBlockFrames)
            maxBlockFrames = frames;
    }
    // The judgement of beginBlock without timing (what the pool is told).
    void judge(Z6VoiceManager& pool)
    {
        const int64_t ticks = lastBlockTicks;
        const int64_t frames = maxBlockFrames;
        // A block over the limit with no voice to shed lifts the limit as a light one does.
        if (frames > 0 && ticks > loadThreshold * frames && pool.activeCount() > 0)
            judgeOverload(pool, ticks, frames);
        else
            pool.liftCpuLimit();
    }

    float limitPercent() const;
    // The limit and the thresholds come from the thread that sets MaxCPUUsage, the block
    // measurements from the audio thread (which that thread also clears): each is a value
    // of its own, judged once per block.
    RelaxedAtomic<int64_t> loadThreshold{0};  // ticks one sample may cost at the limit
    RelaxedAtomic<int64_t> stealThreshold{0}; // ... at the limit plus 10 per cent
    RelaxedAtomic<int64_t> lastBlockTicks{0};
    RelaxedAtomic<int32_t> maxBlockFrames{0};
    RelaxedAtomic<float> maxCpuUsage{1.0f};

private:
    // The monotonic clock unless a test set one: the clock's path falls through, a test's is
    // the branch taken.
    int64_t now() const
    {
        if (__builtin_expect(m_clock != nullptr, 0))
            return m_clock();
        return platform::monotonicTicks();
    }
    void judgeOverload(Z6VoiceManager& pool, int64_t ticks, int64_t frames);

    Clock m_clock = nullptr; // set before processing starts; null: the monotonic clock
    int64_t m_start = 0;     // the audio thread's
};

} // namespace Vesk::Z6
