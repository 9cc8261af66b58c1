// The slice sequencer edited, randomized, recorded into and read on the editing thread while
// the audio thread plays: each variation the audio thread takes is whole.
#include "ChildWiring.h"

#include "engine/core/modules/NoteEvent.h"
#include "engine/sequencers/slices/SliceSequencer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace slice_sequencer_threads_unit {

using namespace Vesk::Z6;

namespace {

class SliceListener : public vqDSP {
public:
    SliceListener() : vqDSP(nullptr, nullptr) {}
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        if ((bytes[0] & 0xF0) == EventKind::ExtendedNoteOn)
            keys.push_back(bytes[1]);
        return true;
    }
    std::vector<uint8_t> keys;
};

// 64 events all on one slice, so a torn variation would show another note.
std::vector<uint8_t> oneSlice(int32_t slice)
{
    SliceVariation v;
    v.count = 64;
    v.loopEnd = 4.0f;
    for (int32_t i = 0; i < v.count; ++i)
        v.events[i] = SlicePattern::defaultEvent(0.0625f * static_cast<float>(i), slice, 0.8f);
    std::vector<uint8_t> b(static_cast<size_t>(v.blockLength()));
    v.writeBlock(b.data());
    return b;
}

TEST(SliceSequencerThreads, VariationsArriveWholeWhilePlaying)
{
    SliceSequencer seq(nullptr, nullptr);
    seq.prepare(nullptr);
    seq.setParameter(SliceSequencer::Sync, 1.0f);
    SliceListener listener;
    seqtest::ChildWiring wiring(&seq, &listener);

    const auto a = oneSlice(2), b = oneSlice(20);
    seq.setData(SliceSequencer::Variation1, a.data(), static_cast<int32_t>(a.size()));
    // Playing starts before the editor does: once the editor has turned recording on, key 36
    // would be recorded as a slice (key 36, slice -12) instead of starting variation 1.
    const uint8_t start[3] = {0x90, 36, 100};
    seq.handleMidiEvent(start, 0, false);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 1500; ++i) {
            const auto& block = i % 2 ? a : b;
            seq.setData(SliceSequencer::Variation1, block.data(), static_cast<int32_t>(block.size()));
            int32_t edit[5] = {10, i % 64, 0, 0, 0};
            seq.setData(SliceSequencer::EditId, edit, 20);
            int32_t n = 0;
            seq.getData(SliceSequencer::DisplayId, &n);
            seq.getData(SliceSequencer::PositionId, &n);
            seq.getData(SliceSequencer::TransportId, &n);
            seq.setParameter(SliceSequencer::HQDepth, static_cast<float>(i % 3) * 0.3f);
            if (i % 100 == 0) {
                const uint8_t on = (i / 100) % 2;
                seq.setData(SliceSequencer::RecordId, &on, 1);
            }
            seq.idle();
        }
        done = true;
    });
    int blocks = 0;
    while (!done || blocks < 200) {
        seq.process(nullptr, nullptr, 64, nullptr, 0);
        if (blocks % 50 == 0) {
            const uint8_t key[3] = {0x90, 60, 100};
            seq.handleMidiEvent(key, 0, false);
        }
        ++blocks;
    }
    editor.join();
    EXPECT_FALSE(listener.keys.empty());
    // Slices 2 and 20 of the two blocks, and slice 12 that key 60 records while recording.
    for (uint8_t k : listener.keys)
        ASSERT_TRUE(k == 50 || k == 68 || k == 60) << int(k);
}

} // namespace

} // namespace slice_sequencer_threads_unit
