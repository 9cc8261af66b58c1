// Every MIDI module of the library, built by its type name into a patch, takes a stream of
// random MIDI (system-exclusive messages among it) in blocks of random sizes (1 to 2048),
// with tempo changes down to 0, and every parameter at random values: nothing may crash or
// hang, and every note the modules start during the stream is ended by an all-notes-off at
// its end or lies with the module.
#include "MidiModuleRig.h"

#include "engine/core/base/Random15.h"

#include <gtest/gtest.h>

using namespace miditest;

namespace {

class LibrarySmoke : public ::testing::TestWithParam<const char*> {};

TEST_P(LibrarySmoke, RandomMidiRandomBlocksRandomParameters)
{
    MidiRig rig(44100.0f, 120.0, 4096);
    ASSERT_NE(rig.load(GetParam(), 3), nullptr) << GetParam();
    vqDSP* m = rig.module();
    ASSERT_NE(m, nullptr);
    Random15 random(99);
    const int32_t params = m->getParameterCount(true);
    for (int round = 0; round < 40; ++round) {
        for (int k = 0; k < 3 && params > 0; ++k) {
            const int32_t index = random.next() % params;
            const vqParameterInfo* info = m->getParameterInfo(index);
            if (info && info->type) // data slots take no values
                m->setParameter(index, random.unit());
        }
        for (int e = 0; e < 6; ++e) {
            const int64_t t = rig.nowSample() + random.next() % 3000;
            const uint8_t kind = static_cast<uint8_t>(0x80 + 0x10 * (random.next() % 7));
            rig.at(t, {kind, static_cast<uint8_t>(random.next() & 0x7F), static_cast<uint8_t>(random.next() & 0x7F)});
        }
        // A system-exclusive message, which the patch hands its parts whole.
        std::vector<uint8_t> sysEx = {0xF0, 0x7F, 0x7F, 0x08, 0x08, 0x00, 0x00, 0x01};
        sysEx.resize(2 + random.next() % 40, 0x40);
        for (size_t i = 1 + (round % 2) * 7; i < sysEx.size(); ++i)
            sysEx[i] = static_cast<uint8_t>(random.next() & 0x7F);
        sysEx.push_back(0xF7);
        rig.at(rig.nowSample() + random.next() % 3000, sysEx);
        if (round % 10 == 9)
            rig.setTempo(round == 19 ? 0.0 : 40.0 + random.next() % 200);
        rig.run(3000, 1 + random.next() % 2048);
    }
    rig.controller(rig.nowSample(), 123, 0);
    rig.run(44100, 1024);
    if (std::string(GetParam()) != "BrakkaMasterGroove") { // makes no notes and runs no children
        EXPECT_FALSE(recording().events.empty()) << GetParam();
        EXPECT_GT(recording().pieces.size(), 40u) << "the children ran";
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, LibrarySmoke,
                         ::testing::Values("Arpeggiator", "PolyArp", "MidiChord", "Thru", "TestArp", "ControllerToNote",
                                           "AlternationControl", "LegatoIntervalControl", "SympatheticResonance",
                                           "SustainResonance", "MidiTransformer", "TuningScales", "FilterGroup",
                                           "BrakkaMasterGroove", "MonoPianoRoll", "PolyPhraseSeq", "ChordDetection",
                                           "PhrasePlayer", "DrumPlayer"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

} // namespace
