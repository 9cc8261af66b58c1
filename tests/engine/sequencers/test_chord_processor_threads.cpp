// The chord sequencer edited through its models, randomized and exported on the editing
// thread while the audio thread plays chords through its patterns.
#include "ChildWiring.h"

#include "engine/core/modules/NoteEvent.h"
#include "engine/sequencers/chords/ChordProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace chord_processor_threads_unit {

using namespace Vesk::Z6;

namespace {

// The child at the end of the chain: it accepts whatever it is sent and counts the messages whose
// upper status nibble is NoteOn, whatever their channel.
class ChordListener : public vqDSP {
public:
    ChordListener() : vqDSP(nullptr, nullptr) {}
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        if ((bytes[0] & 0xF0) == EventKind::NoteOn)
            ++notes;
        return true;
    }
    // A plain int is enough for the check, which reads it after the editor has been joined.
    int notes = 0;
};

TEST(ChordProcessorThreads, ModelEditsWhilePlaying)
{
    ChordProcessor chords(nullptr, nullptr);
    chords.prepare(nullptr);
    chords.setParameter(ChordProcessor::Sync, 1.0f);
    ChordListener listener;
    seqtest::ChildWiring wiring(&chords, &listener);
    ChordSeqPatternModel& m = chords.patternModel();
    // Cells at 0, 0.5 up to 3.5 are in place before the second thread starts, so there is
    // something to play however late the editor gets going.
    for (int32_t i = 0; i < 8; ++i)
        m.insertCell(0, 0.5f * static_cast<float>(i), static_cast<float>(i % 5));

    std::atomic<bool> done{false};
    // The lambda captures the locals by reference, so the thread must be joined before they go out
    // of scope.
    std::thread editor([&] {
        for (int i = 0; i < 400; ++i) {
            m.insertCell(0, static_cast<float>(i % 16) * 0.25f, static_cast<float>(i % 5));
            m.setCellValue(0, i % 4, 1, 0.5f);
            // Randomizing and the macro run at different periods, 10 and 7, so they meet only
            // every 70 rounds and mostly hit the pattern separately.
            if (i % 10 == 0)
                m.randomize();
            if (i % 7 == 0)
                m.performMacro(0, 0.0f);
            m.cellCount(0);
            m.activeNotes();
            int32_t length = 0;
            chords.bankModel().exportMidi(0, &length);
            chords.getData(ChordProcessor::ChordNameId, &length);
            chords.setParameter(ChordProcessor::ChordLayout, static_cast<float>(i % 8) / 7.0f);
            chords.idle();
        }
        done = true;
    });
    for (uint8_t key : {60, 64, 67}) {
        const uint8_t on[3] = {0x90, key, 100};
        chords.handleMidiEvent(on, 0, false);
    }
    int blocks = 0;
    // Both conditions must be met to leave: the editor has finished, and at least 200 blocks have
    // run, however fast it was.
    while (!done || blocks < 200) {
        chords.process(nullptr, nullptr, 128, nullptr, 0);
        ++blocks;
    }
    editor.join();
    // What is played depends on how the threads interleave, so only the presence of notes is
    // checked, not their number.
    EXPECT_GT(listener.notes, 0);
}

} // namespace

} // namespace chord_processor_threads_unit
