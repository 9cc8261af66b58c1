// Scales set on the editor's or the state's thread reach the audio thread whole: a note
// never meets half of one scale and half of another.
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/midi/notes/TuningScales.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Vesk::Z6;

namespace {

// The child that hears the retuned notes.
class Listener : public vqDSP {
public:
    Listener() : vqDSP(nullptr, nullptr) {}
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        Z6NoteEvent e;
        std::memcpy(e.bytes(), bytes, 32);
        fine.push_back(e.pitchOffset);
        return true;
    }
    std::vector<float> fine;
};

TEST(TuningScalesThreads, ScalesArriveWhole)
{
    TuningScales scales(nullptr, nullptr);
    scales.setParameter(TuningScales::Mode, 1.0f);   // all of the offset as fine tuning
    scales.setParameter(TuningScales::Length, 1.0f); // 128 steps
    Listener listener;
    PartRecord own, child;
    own.module = &scales;
    child.module = &listener;
    child.receivesMidi = 1;
    PartEntry entries[3];
    entries[0].record = &own;
    entries[0].childCount = 1;
    entries[1].record = &child;
    scales.setData(PartTag::ChildList, &entries[0], sizeof(PartEntry));

    // Two scales whose steps all differ from each other's: 0.25 and 0.75 everywhere.
    std::vector<float> a(129, 0.25f), b(129, 0.75f);
    a[0] = b[0] = 1.0f;
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 20000; ++i) {
            const std::vector<float>& s = i % 2 ? a : b;
            scales.setData(TuningScales::ScaleA, s.data(), static_cast<int32_t>(s.size() * 4));
        }
        done = true;
    });
    int notes = 0;
    while (!done || notes < 1000) {
        for (uint8_t key : {0, 64, 127}) {
            const Z6NoteEvent e = Z6NoteEvent::noteOn(key, 100);
            scales.handleMidiEvent(e.bytes(), 0, false);
            ++notes;
        }
    }
    editor.join();
    for (float f : listener.fine)
        ASSERT_TRUE(f == 0.25f || f == 0.75f || f == -1.0f || f == 0.0f) << f;
}

} // namespace
