#pragma once
// The engine instance's processing-load guard. It times every block with the monotonic
// clock and, at the start of the next block, judges that time against an allowance per
// sample: over the load limit the voice pool sheds one voice (released when the block
// was at most 10 per cent over, stolen when further over); under it the CPU limit is
// lifted again. The allowance is scaled by the largest block seen, so short blocks that
// the host splits off do not count as light.

#include "engine/core/base/RelaxedAtomic.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6VoiceManager;

class Z6LoadGuard {
public:
    using Clock = int64_t (*)();

    Z6LoadGuard();
    // Replaces the clock (tests); null restores the monotonic clock.
    void setClock(Clock clock);

    // The limit as the normalised MaxCPUUsage value: 20 to 90 per cent of real time.
    void setLimit(float normalised, float sampleRate);
    // Start of a block: judges the previous block, acts on the pool, starts the timer.
    void beginBlock(Z6VoiceManager& pool);
    // Start of a block rendered offline, where no time is late: lifts the limit, times nothing
    // (no endBlock follows).
    void beginUntimedBlock(Z6VoiceManager& pool);
    // End of a block of frames samples.
    void endBlock(int32_t frames);
    // The judgement of beginBlock without timing (what the pool is told).
    void judge(Z6VoiceManager& pool);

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
    Clock m_clock;       // set before processing starts
    int64_t m_start = 0; // the audio thread's
};

} // namespace Vesk::Z6
