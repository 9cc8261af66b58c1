// The step sequencer's editor and patch state work on their own thread while the audio
// thread plays: patterns, outputs and gestures reach playback whole through the hand-over,
// the display lists read the playing state without a lock.
#include "ChildWiring.h"

#include "engine/sequencers/step/MonoStepSequencer.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace step_sequencer_threads_unit {

using namespace Vesk::Z6;

namespace {

class Listener : public vqDSP {
public:
    Listener() : vqDSP(nullptr, nullptr) {}
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        // Events of other kinds, or with a zero third byte, are accepted but not kept, so the
        // final check sees only keys that were started.
        if ((bytes[0] & 0xF0) == 0x10 && bytes[2] > 0)
            keys.push_back(bytes[1]);
        return true;
    }
    std::vector<int32_t> keys;
};

TEST(StepSequencerThreads, EditsReachPlaybackWhileItRuns)
{
    MonoStepSequencer seq(nullptr, nullptr);
    Listener listener;
    seqtest::ChildWiring wiring(&seq, &listener);
    seq.prepare(nullptr);

    std::atomic<bool> done{false};
    // The lambda holds references to seq and done, so both must outlive the thread; the join below
    // ensures that.
    std::thread editor([&] {
        for (int32_t round = 0; round < 300; ++round) {
            StepSeq::Pattern p = StepSeq::Pattern::fresh();
            p.lanes[0].on = 1;
            for (int32_t s = 0; s < 16; ++s) {
                p.lanes[0].steps[s].flags = 1;
                // All sixteen steps share one value, so whichever pattern is playing, a step can
                // yield only one of two keys.
                p.lanes[0].steps[s].transpose = round % 2 ? 12 : 0; // keys 24 or 36
            }
            p.lanes[0].stepLength = round % 6;
            seq.setData(MonoStepSequencer::Patt1, &p, sizeof p);
            // The second value runs 5, 31 and so on to 26 * 15 + 5 = 395, then starts over at
            // round 16; the third stays 83.
            const int32_t press[3] = {MonoStepSequencer::Press, 26 * (round % 16) + 5, 53 + 30};
            const int32_t release[3] = {MonoStepSequencer::Release, 0, 0};
            seq.setData(MonoStepSequencer::GestureId, press, sizeof press);
            seq.setData(MonoStepSequencer::GestureId, release, sizeof release);
            int32_t length = 0;
            seq.getData(vesk::fourCC("ele1"), &length);
            seq.getData(vesk::fourCC("ele2"), &length);
            seq.getData(vesk::fourCC("slB2"), &length);
            seq.setParameter(MonoStepSequencer::Speed, (round % 3) * 0.5f);
            if (round % 50 == 0)
                seq.setData(vesk::fourCC("Z6zz"), nullptr, 0);
            seq.idle();
        }
        done.store(true);
    });
    int32_t blocks = 0;
    // Both conditions must be met: playback covers the whole editing run, and lasts at least 200
    // blocks if the editor finishes early.
    while (!done.load() || blocks < 200) {
        if (blocks % 40 == 0) {
            const uint8_t on[3] = {0x90, 36, 100};
            seq.handleMidiEvent(on, 0, true);
        }
        seq.process(nullptr, nullptr, 441, nullptr, 0);
        ++blocks;
    }
    // Join before the assertion: a failing ASSERT returns at once, and destroying a joinable
    // std::thread terminates the program.
    editor.join();
    // With no keys recorded the loop below would check nothing and pass.
    ASSERT_FALSE(listener.keys.empty());
    for (int32_t key : listener.keys)
        EXPECT_TRUE(key == 24 || key == 36) << key;
}

} // namespace

} // namespace step_sequencer_threads_unit
