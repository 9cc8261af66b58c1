// Variations, commands and display requests from the editor's thread while the REX loop
// player plays: the audio thread takes each new set of variations whole.
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/midi/players/RexPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Vesk::Z6;

namespace {

class NoteListener : public vqDSP {
public:
    NoteListener() : vqDSP(nullptr, nullptr) {}
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        if ((bytes[0] & 0xF0) == EventKind::NoteOn)
            keys.push_back(bytes[1]);
        return true;
    }
    std::vector<uint8_t> keys;
};

RexVariation allOn(uint8_t note)
{
    RexVariation v;
    v.count = RexVariation::kEvents;
    v.loopEnd = 4.0f;
    for (int32_t i = 0; i < v.count; ++i) {
        v.events[i] = RexPattern::sliceEvent(i, static_cast<float>(i) * 0.04f);
        v.events[i].note = note;
    }
    return v;
}

TEST(RexPlayerThreads, VariationsArriveWholeWhilePlaying)
{
    RexPlayer rex(nullptr, nullptr);
    rex.prepare(nullptr);
    rex.setParameter(RexPlayer::Length, 0.0f);
    NoteListener listener;
    PartRecord own, child;
    own.module = &rex;
    child.module = &listener;
    child.receivesMidi = 1;
    PartEntry entries[3];
    entries[0].record = &own;
    entries[0].childCount = 1;
    entries[1].record = &child;
    rex.setData(PartTag::ChildList, &entries[0], sizeof(PartEntry));

    const RexVariation a = allOn(30), b = allOn(70);
    rex.setData(RexPlayer::Variation1, &a, RexVariation::kBytes);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 3000; ++i) {
            rex.setData(RexPlayer::Variation1, i % 2 ? &a : &b, RexVariation::kBytes);
            const int32_t mute[4] = {i % 92, 1, 0, 0};
            rex.setData(RexPlayer::EditEvent, mute, 16);
            int32_t n = 0;
            rex.getData(RexPlayer::Display, &n);
            rex.getData(RexPlayer::Position, &n);
            rex.setParameter(RexPlayer::SwingDepth, static_cast<float>(i % 3) * 0.3f);
        }
        done = true;
    });
    const uint8_t on[3] = {0x90, 60, 100};
    rex.handleMidiEvent(on, 0, false);
    int blocks = 0;
    while (!done || blocks < 200) {
        rex.process(nullptr, nullptr, 64, nullptr, 0);
        ++blocks;
    }
    editor.join();
    EXPECT_FALSE(listener.keys.empty());
    for (uint8_t k : listener.keys)
        ASSERT_TRUE(k == 30 || k == 70) << int(k);
}

} // namespace
