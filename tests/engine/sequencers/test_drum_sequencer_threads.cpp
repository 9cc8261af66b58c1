// The drum sequencer's editor models and patch state work on their own thread while the
// audio thread plays: cell edits, pastes and blocks reach playback whole, selections and
// auditions are carried out by the next block, and the models read the playing state
// without a lock.
#include "ChildWiring.h"

#include "engine/sequencers/drumseq/SimpleDrumSequencer.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace drum_sequencer_threads_unit {

using namespace Vesk::Z6;

namespace {

// Runs a sequencer with its editor calls on one thread and its audio blocks on another. The
// listener wired to it keeps the second byte of messages whose status nibble is 0x60, and the test
// checks those keys once the editor thread has been joined.
class Listener : public vqDSP {
public:
    Listener() : vqDSP(nullptr, nullptr) {}
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        if ((bytes[0] & 0xF0) == 0x60)
            keys.push_back(bytes[1]);
        return true;
    }
    std::vector<int32_t> keys;
};

TEST(DrumSequencerThreads, ModelEditsReachPlaybackWhileItRuns)
{
    SimpleDrumSequencer seq(nullptr, nullptr);
    Listener listener;
    // Declared after the sequencer and the listener, so it is destroyed before either of them.
    seqtest::ChildWiring wiring(&seq, &listener);
    seq.prepare(nullptr);
    seq.setParameter(SimpleDrumSequencer::Latch, 1.0f);

    std::atomic<bool> done{false};
    std::thread editor([&] {
        SimpleDrumSeqPatternModel& grid = seq.patternModel();
        SimpleDrumSeqMultiPatternModel& bank = seq.multiPatternModel();
        for (int32_t round = 0; round < 300; ++round) {
            // Row and step come round together every 80 rounds. As 80 is no multiple of 3, a
            // cell's flag can change: round 0 sets cell (0, 0), round 80 clears it.
            grid.setCellFlag(round % 10, round % 16, 1, round % 3 == 0);
            grid.setCellValue(round % 10, (round + 5) % 16, 0, 0.5f);
            grid.cell(round % 10, round % 16);
            grid.playCell(round % 10);
            bank.copyPattern(round % 16);
            // The target wraps, so round 15 copies pattern 15 and pastes it into 0.
            bank.pastePattern((round + 1) % 16);
            bank.selectPattern(round % 16, round % 2);
            int32_t count = 0;
            bank.activePatterns(&count);
            const std::vector<uint8_t> block = DrumSeq::encode(DrumSeq::factoryPattern(round % 16));
            seq.setData(SimpleDrumSequencer::Patt1 + round % 16, block.data(), static_cast<int32_t>(block.size()));
            const int32_t lane = round % 10;
            seq.setData(SimpleDrumSequencer::AuditionId, &lane, 4);
            if (round % 60 == 0)
                seq.setParameter(SimpleDrumSequencer::Play, 1.0f);
            seq.setParameter(SimpleDrumSequencer::Triplets, round % 50 < 25 ? 0.0f : 1.0f);
            int32_t length = 0;
            seq.getData(vesk::fourCC("tran"), &length);
            seq.getData(vesk::fourCC("curp"), &length);
            seq.idle();
        }
        done.store(true);
    });
    int32_t blocks = 0;
    // Both conditions must end: a quick editor still gets 200 blocks, and a slow one has playback
    // running until its last edit.
    while (!done.load() || blocks < 200) {
        if (blocks % 50 == 0) {
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(60 + blocks % 16), 100};
            seq.handleMidiEvent(on, 0, true);
        }
        seq.process(nullptr, nullptr, 441, nullptr, 0);
        ++blocks;
    }
    // Must come before the assertion, which returns on failure: destroying a thread that is still
    // joinable ends the program.
    editor.join();
    // Without a recorded key the loop below would check nothing and pass.
    ASSERT_FALSE(listener.keys.empty());
    for (int32_t key : listener.keys)
        EXPECT_TRUE(key >= 48 && key < 58) << key;
}

} // namespace

} // namespace drum_sequencer_threads_unit
