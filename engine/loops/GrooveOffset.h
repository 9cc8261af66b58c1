#pragma once
// The groove timing template the rhythmic modules carry (beat cutter, trance gate,
// time-stretching player): for each sixteenth of the bar, by how much an event that falls
// there moves (quarter notes, positive = later). The module never edits it: every tenth
// idle call it copies the template of its parent sequencer, which answers the data request
// 'grve' with 16 float offsets; where no parent answers, the offsets stay 0 and the module
// runs straight.
//
// Threads: refresh runs on the idle path, setBarLength and shiftedTime on the audio thread.
// The offsets are relaxed atomics: a step computed while a refresh copies may see old and
// new offsets mixed for that one step, which is harmless.

#include <atomic>
#include <cstdint>

namespace veskPlugin {
class IDSPParentInterface;
}

namespace Vesk::Z6 {

class GrooveOffset {
public:
    static constexpr int32_t kTag = 0x67727665; // 'grve'
    static constexpr int32_t kBlockBytes = 64;  // 16 floats
    static constexpr int32_t kRefreshPeriod = 10;

    GrooveOffset() = default;
    virtual ~GrooveOffset() = default;

    // Sixteenths in a bar of barLength quarter notes (a 3/4 bar gives 12, 7/8 gives 14).
    void setBarLength(double barLength);
    int32_t stepCount() const { return m_stepCount.load(std::memory_order_relaxed); }

    // The idle hook: every tenth call (the first call already) asks the parent for 'grve'
    // and copies its 16 offsets. An answer shorter than 64 bytes is ignored. Answers true
    // when it copied.
    bool idle(veskPlugin::IDSPParentInterface* parent);
    // Copies 16 offsets from a 'grve' block of length bytes; false (nothing changes) when
    // the block is shorter than 64 bytes or null.
    bool assign(const void* block, int32_t length);

    // The groove-shifted time of a step boundary t (quarter notes from the bar grid).
    double shiftedTime(double t) const;

    float offset(int32_t i) const { return m_offsets[i & 15].load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_stepCount{16};
    std::atomic<float> m_offsets[17] = {};
    int32_t m_countdown = 1;
};

} // namespace Vesk::Z6
