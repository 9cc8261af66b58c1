// Engine events with absurd but finite values reach every instrument: a pitch offset far
// beyond any transposition, the widest bend ranges, a note on the highest key with the
// largest transposition, an extended note with huge gain, pan, brightness, decay and length.
// Every instrument keeps its output finite and bounded.
#include "engine/instruments/InstrumentMeasure.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using namespace instrumenttest;

namespace {

class ExtremeEvents : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(ExtremeEvents, ValuesFarOutOfRangeKeepTheOutputFinite)
{
    for (const float offset : {6.5e28f, -6.5e28f, 3.0e38f, 300.0f}) {
        EngineModuleRig rig(GetParam());
        ASSERT_TRUE(rig.ok()) << GetParam();
        rig.processSilence(256, 256);
        const Z6PitchEvent bend = pitchEvent(1.0f, offset, 255, 255);
        rig.module()->handleMidiEvent(bytes(bend), 0, false);
        const Z6NoteEvent n = note(127, 127, 256, offset);
        rig.module()->handleMidiEvent(n.bytes(), 0, false);
        Z6NoteEvent loud = extendedNote(64, 127, 1e30f, std::fabs(offset), std::fabs(offset), offset);
        loud.gain = std::fabs(offset);
        rig.module()->handleMidiEvent(loud.bytes(), 0, false);
        rig.midi(0x90, 60, 100);
        const auto out = rig.processSilence(4410, 441);
        for (const auto* channel : {&out.left, &out.right})
            for (const float x : *channel) {
                ASSERT_TRUE(std::isfinite(x)) << GetParam() << " offset " << offset;
                ASSERT_LT(std::fabs(x), 64.0f) << GetParam() << " offset " << offset;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Instruments, ExtremeEvents,
                         ::testing::Values("VintageBassline", "FMSynth", "TestSynth", "Sampler", "SuperAnalog",
                                           "AudioInputSynth", "PhysicalModel", "TonewheelOrgan", "ElectricPianoModel",
                                           "VocalCords", "BasslineMKII", "AnaloguePoly"),
                         [](const ::testing::TestParamInfo<const char*>& row) { return std::string(row.param); });
