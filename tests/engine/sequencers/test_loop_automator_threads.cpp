// The loop automator's editor works on its own thread while the audio thread plays: edits,
// blocks, undo and lane toggles reach playback through the hand-over and its requests, and
// the display reads the playing state without a lock.
#include "engine/sequencers/automation/LoopAutomator.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace loop_automator_threads_unit {

using namespace Vesk::Z6;

namespace {

// Runs one LoopAutomator from two threads at once to show that its shared state survives
// concurrent use. The editor thread sends commands, undoes every seventh round, switches toggles
// and reads display data, while the test's own thread feeds notes and processes blocks. Nothing is
// checked during the race, since its outcome depends on timing. Once the editor has joined, the
// test sends a fresh edit and expects lane 0 to be running.
TEST(LoopAutomatorThreads, EditsReachPlaybackWhileItRuns)
{
    LoopAutomator automator(nullptr, nullptr);
    automator.prepare(nullptr);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int32_t round = 0; round < 300; ++round) {
            const LoopAutomator::EditCommand commands[] = {
                {4, 0, 0, 0, 0, 0, 0},
                {13, round % 4, round % 32, round % 200 - 100, 0, 0, 0},
                {2, (round + 1) % 4, (round * 7) % 32, 0, 0, 0, 0},
                {7, round % 4, 0, 0, 0, 0, 0},
                {5, (round + 2) % 4, 0, 0, 0, 0, 0},
                {15, round % 4, 4 + round % 28, 0, 0, 0, 0},
                {30, 0, 0, 0, 0, 0, 0},
                {25, 0, 0, 0, 0, 0, 0},
                {3, round % 4, (round * 7) % 32, 0, 0, 0, 0},
            };
            for (const auto& c : commands)
                automator.setData(LoopAutomator::CommandId, &c, sizeof c);
            if (round % 7 == 0)
                automator.patternModel().undo();
            const int32_t toggle = round % 12;
            automator.setData(LoopAutomator::ToggleId, &toggle, 4);
            int32_t length = 0;
            automator.getData(LoopAutomator::DisplayId, &length);
            automator.getData(LoopAutomator::PlayStepsId, &length);
            automator.getData(LoopAutomator::RunningId, &length);
            automator.getData(vesk::fourCC("CADs"), &length);
            automator.idle();
        }
        done.store(true);
    });
    int32_t blocks = 0;
    // Both conditions matter: blocks go on for as long as the editor works, and at least 200 are
    // processed even if it finishes early.
    while (!done.load() || blocks < 200) {
        // The key walks through the twelve values 12 to 23 and starts again.
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(12 + blocks % 12), 100};
        automator.handleMidiEvent(on, 0, true);
        automator.process(nullptr, nullptr, 441, nullptr, 0);
        ++blocks;
    }
    // From here on, edits and blocks come from one thread, so what is checked below no longer
    // depends on timing.
    editor.join();
    // Whatever the race left, the next edit still reaches playback.
    const LoopAutomator::EditCommand select{30, 0, 0, 0, 0, 0, 0}, clear{47, 0, 0, 0, 0, 0, 0},
        set{13, 0, 0, 60, 0, 0, 0};
    automator.setData(LoopAutomator::CommandId, &select, sizeof select);
    automator.setData(LoopAutomator::CommandId, &clear, sizeof clear);
    automator.setParameter(LoopAutomator::ViewLane, 0.0f);
    automator.setParameter(LoopAutomator::LaneActive1, 1.0f);
    automator.setParameter(LoopAutomator::LaneMode1, 0.0f);
    automator.setData(LoopAutomator::CommandId, &set, sizeof set);
    // The edit shows in the playing state only after processing, so a few blocks run before the
    // checks.
    for (int32_t i = 0; i < 20; ++i)
        automator.process(nullptr, nullptr, 441, nullptr, 0);
    EXPECT_TRUE(automator.laneRunning(0));
    EXPECT_GE(automator.lastStep(0), 0);
}

} // namespace

} // namespace loop_automator_threads_unit
