// The sequencers' editing side (patch state, pattern models, banks, editor commands, idle)
// runs on its own thread while the audio thread plays: patterns and phrases reach the audio
// thread whole, recorded notes come back, and nothing is shared without a hand-over.
#include "ChildWiring.h"

#include "engine/core/modules/NoteEvent.h"
#include "engine/sequencers/chords/ChordDetection.h"
#include "engine/sequencers/phrase/PolyPhraseSeq.h"
#include "engine/sequencers/phrase/PolyPhraseSeqModels.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace sequencer_threads_unit {

using namespace Vesk::Z6;

namespace {

// The child that hears the notes; audio thread only.
class Listener : public vqDSP {
public:
    Listener() : vqDSP(nullptr, nullptr) {}
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        // The high nibble is the message kind and the low nibble is dropped. Of the kinds 0x60 and
        // 0x10 a message counts only when its third byte is above 0.
        const uint8_t kind = bytes[0] & 0xF0;
        if ((kind == 0x60 || kind == 0x10) && bytes[2] > 0)
            keys.push_back(bytes[1]);
        return true;
    }
    // No lock is needed: playWhile runs the module on the test's own thread, and the test reads
    // the list on that same thread once playing is over.
    std::vector<int32_t> keys;
};

// Wires a module to one listening child, as the patch does.
struct Wiring {
    explicit Wiring(vqDSP* module) : wires(module, &listener) {}
    // The listener stands before the wires because members are built in order and destroyed in
    // reverse: the wires take its address and must go first.
    Listener listener;
    seqtest::ChildWiring wires;
};

// Packs a pattern as count, loop end and loop start, 4 bytes each, then the events' raw bytes.
// Four events give 12 + 4 x sizeof(Event) bytes. The events are copied as memory, so Event has to
// be a plain record without pointers of its own.
template <class Event>
std::vector<uint8_t> blockOf(float loopEnd, const std::vector<Event>& events)
{
    std::vector<uint8_t> b(12);
    const int32_t count = static_cast<int32_t>(events.size());
    const float loopStart = 0.0f;
    std::memcpy(b.data(), &count, 4);
    std::memcpy(b.data() + 4, &loopEnd, 4);
    std::memcpy(b.data() + 8, &loopStart, 4);
    for (const Event& e : events) {
        const auto* p = reinterpret_cast<const uint8_t*>(&e);
        b.insert(b.end(), p, p + sizeof e);
    }
    return b;
}

// The audio thread: keys and blocks while the editing side works, and for a while after.
template <class Module>
void playWhile(Module& module, const std::atomic<bool>& done, int blocksAfter, std::vector<uint8_t> keys)
{
    int after = 0;
    for (int block = 0; after < blocksAfter; ++block) {
        // Counting starts once the editor has finished, so at least blocksAfter blocks are played
        // with the final state. 2000 blocks are 40 key presses, enough to be heard even if the
        // editor ends early.
        if (done)
            ++after;
        if (block % 50 == 0) {
            const uint8_t on[3] = {0x90, keys[static_cast<size_t>(block / 50) % keys.size()], 100};
            module.handleMidiEvent(on, 0, true);
        }
        // Blocks 0 to 39 of each 50 hold a key and 40 to 49 are silent. Block 50 presses keys[1]
        // and block 90 releases it, since both divide to 1.
        if (block % 50 == 40) {
            const uint8_t off[3] = {0x80, keys[static_cast<size_t>(block / 50) % keys.size()], 0};
            module.handleMidiEvent(off, 0, true);
        }
        // Block lengths run from 64 to 363 samples, so hand-overs fall at ever different places in
        // the pattern.
        module.process(nullptr, nullptr, 64 + block % 300, nullptr, 0);
    }
}

TEST(SequencerThreads, PianoRollPatternsArriveWholeWhileItPlays)
{
    auto roll = std::make_unique<MonoPianoRoll>(nullptr, nullptr);
    roll->prepare(nullptr);
    roll->setParameter(MonoPianoRoll::Sync, 1.0f);
    roll->setParameter(MonoPianoRoll::Speed, 0.0f);
    Wiring wiring(roll.get());
    auto note = [](float start, int32_t n) {
        PianoRollEvent e;
        e.start = start;
        e.length = 0.2f;
        e.note = n;
        return e;
    };
    // Pattern A plays key 60 only, pattern B key 72 only.
    const std::vector<uint8_t> a = blockOf(
        4.0f, std::vector<PianoRollEvent>{note(0, 12), note(1, 12), note(2, 12), note(3, 12)});
    const std::vector<uint8_t> b = blockOf(2.0f, std::vector<PianoRollEvent>{note(0.5f, 24), note(1.5f, 24)});
    std::atomic<bool> done{false};
    std::thread editor([&] {
        // Even turns write pattern B to the first phrase and odd turns pattern A to the second, so
        // each phrase keeps its own key while being replaced again and again.
        for (int i = 0; i < 3000; ++i) {
            const std::vector<uint8_t>& block = i % 2 ? a : b;
            roll->setData(MonoPianoRoll::Phrase1 + i % 2, block.data(), static_cast<int32_t>(block.size()));
            const int32_t command[4] = {i % 3 == 0 ? 5 : 15, 0, 50, 0}; // mute toggle, copy
            roll->setData(MonoPianoRoll::EditCommandId, command, sizeof command);
            int32_t length = 0;
            roll->getData(MonoPianoRoll::ViewBlockId, &length);
            roll->getData(MonoPianoRoll::PositionId, &length);
            roll->getData(MonoPianoRoll::Phrase1, &length);
            // Recording toggles every 100 turns: on at 100, off at 200, and so on. The bound keeps
            // it off from 2400, because turn 2500 would otherwise switch it on again.
            if (i % 100 == 0) {
                const uint8_t on = (i / 100) % 2 && i < 2500;
                roll->setData(MonoPianoRoll::RecordId, &on, 1);
            }
            roll->idle();
        }
        done = true;
    });
    playWhile(*roll, done, 2000, {36, 37, 60, 62});
    // The join comes before the assertions: an ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    editor.join();
    EXPECT_FALSE(wiring.listener.keys.empty());
    // Besides 60 and 72 the set holds each of them two semitones up, as played key 62 is two above
    // 60, and the octaves 48 and 84. Any other key fails the test.
    for (int32_t k : wiring.listener.keys)
        ASSERT_TRUE(k == 60 || k == 72 || k == 62 || k == 74 || k == 48 || k == 84) << k;
}

TEST(SequencerThreads, PhraseModelAndBankEditWhileItPlays)
{
    auto seq = std::make_unique<PolyPhraseSeq>(nullptr, nullptr);
    seq->prepare(nullptr);
    seq->setParameter(PolyPhraseSeq::Speed, 0.0f);
    Wiring wiring(seq.get());
    PolyPhraseSeqPatternModel& model = seq->patternModel();
    PolyPhraseSeqMultiPatternModel& bank = seq->bank();
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 400; ++i) {
            // Cells go to beats 0 to 7.5 in half-beat steps with notes 0 to 23. Both wrap, so
            // later turns hit times that already hold cells.
            model.insertCell(0, static_cast<float>(i % 16) * 0.5f, static_cast<float>(i % 24));
            model.setCellValue(0, 0, 2, 0.5f);
            model.activeNotes();
            model.playFraction();
            if (i % 20 == 0)
                model.randomize();
            if (i % 20 == 10)
                model.undo();
            bank.copyPattern(0);
            bank.pastePattern(1 + i % 3);
            int32_t length = 0;
            // The block is copied before it is loaded into slot 5, so the bank is not handed a
            // pointer that came out of the module it is changing.
            const uint8_t* block = static_cast<const uint8_t*>(seq->getData(PolyPhraseSeq::Phrase1, &length));
            std::vector<uint8_t> copy(block, block + length);
            bank.loadPatternBlock(5, copy.data(), length, "copy", 0, 1.0f);
            if (i % 50 == 0)
                bank.selectPattern(i % 3, 0);
            seq->getData(vesk::fourCC("CADs"), &length);
            seq->getData(PolyPhraseSeq::SoundingId, &length);
            // Recording is on from turn 125 to 224 only: 25 and 225 give an even quotient, and 325
            // is past the bound.
            if (i % 100 == 25) {
                const uint8_t on = (i / 100) % 2 && i < 300;
                seq->setData(PolyPhraseSeq::RecordId, &on, 1);
            }
            seq->idle();
        }
        done = true;
    });
    playWhile(*seq, done, 2000, {36, 37, 60, 64});
    editor.join();
    // Random edits leave no fixed set of keys to compare with, so the test asks just that notes
    // were heard.
    EXPECT_FALSE(wiring.listener.keys.empty());
}

TEST(SequencerThreads, ChordPhrasesLoadWhileItPlays)
{
    auto det = std::make_unique<ChordDetection>(nullptr, nullptr);
    det->prepare(nullptr);
    Wiring wiring(det.get());
    // A one-bar phrase over C: C, E, G.
    const std::vector<uint8_t> file = {'M',  'T', 'h', 'd',  0,    0,    0,  6,   0,    0,    0,    1,   0x01, 0xE0,
                                       'M',  'T', 'r', 'k',  0,    0,    0,  18,  0x00, 0x90, 60,   100, 0x83, 0x60,
                                       0x90, 64,  100, 0x83, 0x60, 0x90, 67, 100, 0x00, 0xFF, 0x2F, 0x00};
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; i < 2000; ++i) {
            // The file's delta 0x83 0x60 is 3 x 128 + 96 = 480 ticks, one quarter note at the
            // header's 0x01E0 = 480, so the three notes start on beats 0, 1 and 2.
            det->setData(ChordDetection::Phrase1 + i % 2, file.data(), static_cast<int32_t>(file.size()));
            int32_t length = 0;
            det->getData(ChordDetection::kChordTextId, &length);
        }
        done = true;
    });
    playWhile(*det, done, 2000, {60, 64, 67, 69});
    loader.join();
    EXPECT_FALSE(wiring.listener.keys.empty());
}

} // namespace

} // namespace sequencer_threads_unit
