/*
 * Checks the registry that turns a module type's name into a module: which types the library puts
 * in it, in what order and under which categories, and what a lookup writes into a PartRecord. The
 * registry is one state shared by the whole program, so the fixture empties it around each test
 * and the test then registers what it needs. Types come in through registerModuleType or
 * registerModuleLibrary, and a lookup by name brings in the library if it is not there yet. Each
 * test that builds a module calls release on it once its checks are done.
 */
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/TestArp.h"
#include "engine/core/modules/Z6Part.h"
#include "engine/library/LibraryTypes.h"
#include "framework/vqDSP.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Gives each test an empty registry, so that one expecting a size of 3 or an unregistered library
// does not depend on which tests ran before it.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { destroyModuleRegistry(); }
    // Emptied again afterwards, so the probe types registered here do not stay behind for other
    // tests in the same program.
    void TearDown() override { destroyModuleRegistry(); }

    // Records are not copied (their shared fields are atomics): the caller's is filled.
    static void create(PartRecord& record, const char* name) { createModuleByName(record, name, nullptr, nullptr); }
};

// The library by category, as listed for each kind of module.
const std::map<int32_t, std::vector<const char*>> kLibraryByCategory = {
    {0,
     {"VocalSynth", "AlternationControl", "LegatoIntervalControl", "DrumPlayer", "FilterGroup", "PhrasePlayer",
      "RexPlayer", "SustainResonance", "SympatheticResonance"}},
    {1,
     {"Arpeggiator", "ChordDetection", "ChordProcessor", "PolyPhraseSeq", "ControllerToNote", "BrakkaMasterGroove",
      "LoopAutomator", "MidiChord", "MidiTransformer", "MonoPianoRoll", "MonoStepSequencer", "SimpleDrumSequencer",
      "SliceSequencer", "TestArp", "Thru", "TuningScales", "PolyArp"}},
    {2,
     {"AudioInputSynth", "VintageBassline", "ElectricPianoModel", "FMSynth", "PhysicalModel", "Preview", "Sampler",
      "Scratcher", "SlicePlayer", "Stretcher", "SuperAnalog", "TestSynth", "TonewheelOrgan", "VocalCords",
      "AnaloguePoly", "DrumSynth", "BasslineMKII", "TuningReference"}},
    // The pumper takes note-ons as triggers, the spectral editor its harmonize pitch, the
    // vocal harmonizer its triad.
    {3, {"AmpSimulator", "Harmonizer", "Pumper", "Spectral", "VocalHarmonizer"}},
    {4,
     {"Z6Part",
      "AudioInput",
      "AudioRecorder",
      "BeatCutter",
      "ChannelRouter",
      "Chorus",
      "ChordDisplay",
      "Compressor",
      "ConvolutionLeslie",
      "Decimator",
      "DeEsser",
      "Delay",
      "Distortion",
      "Dyn3Compressor",
      "DynamicDelay",
      "FinalDelay",
      "EconomyReverb",
      "Enhancer",
      "Ensemble",
      "FilterTapDelay",
      "Flanger",
      "FrequencyShifter",
      "FuzzWah",
      "Gate",
      "GrainCloud",
      "GraphicEQ",
      "KillEQ",
      "Maximizer",
      "Metronome",
      "MultiChorus",
      "MultiTapDelay",
      "MultiTapSurround",
      "NonLinearReverb",
      "Oscilloscope",
      "ParametricEQ",
      "Phaser",
      "RotarySpeaker",
      "SafetyLimiter",
      "SaturationFilter",
      "SpringReverb",
      "StereoPanTrim",
      "StereoReverb",
      "StereoSurroundPan",
      "StereoWidth",
      "SurroundDownmix",
      "SurroundPan",
      "SurroundParametricEQ",
      "SurroundReverb",
      "SurroundTester",
      "TalkBox",
      "TapeDelay",
      "ThreeBandEQ",
      "TranceGate",
      "TubeDrive",
      "VintageChorus",
      "VintageFilter",
      "VintageFlanger",
      "VintagePhaser",
      "VintageTremolo",
      "Vinyl",
      "Vocoder",
      "FerruleDelay",
      "DiffuserDelay",
      "DiffusorDelayMKII",
      "PitchShifter",
      "Transient",
      "VocalDoubler",
      "Stutter",
      "Slicer",
      "AutoTune",
      "PitchDetector",
      "MIDIVocoder",
      "DiodeClip",
      "HalfTime"}},
};

// Two factories whose results a dynamic_cast can tell apart: this one builds a Z6Part, the next a
// TestArp. A test registers them under chosen names and learns from the class of the module it
// gets which factory the registry kept.
vqDSP* makeProbe(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info) { return new Z6Part(parent, info); }
vqDSP* makeOtherProbe(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info) { return new TestArp(parent, info); }

} // namespace

// Holds the list above and the registry equal from both sides: each listed name must be found,
// none may be listed twice, and the number listed must be the library's own count. The five lists
// hold 9 + 17 + 18 + 5 + 74 = 123 names, so a type added to the library needs its name added here
// as well.
TEST_F(RegistryTest, TheLibraryHoldsEveryTypeUnderItsCategory)
{
    registerModuleLibrary();
    ASSERT_EQ(moduleRegistrySize(), kLibraryTypeCount);
    std::set<std::string> seen;
    size_t listed = 0;
    for (const auto& [category, names] : kLibraryByCategory)
        for (const char* name : names) {
            const ModuleTypeEntry* e = findModuleType(name);
            ASSERT_NE(e, nullptr) << name;
            EXPECT_EQ(e->category, category) << name;
            // The second member is false when the name is already in the set. Without this check a
            // name listed twice could make up for a missing one in the total.
            EXPECT_TRUE(seen.insert(name).second) << name << " listed twice";
            ++listed;
        }
    EXPECT_EQ(listed, static_cast<size_t>(kLibraryTypeCount));
    EXPECT_EQ(kLibraryByCategory.at(4).size(), 74u);
}

// Entries are read by index, so their order matters. The first 21 places are checked one by one,
// the later ones by samples and by the last entry.
TEST_F(RegistryTest, TheLibraryIsRegisteredInItsOrder)
{
    registerModuleLibrary();
    const char* expectedStart[] = {
        "Z6Part",       "AudioInputSynth", "VintageBassline", "ElectricPianoModel", "FMSynth",    "PhysicalModel",
        "Preview",      "Sampler",         "Scratcher",       "SlicePlayer",        "Stretcher",  "SuperAnalog",
        "TestSynth",    "TonewheelOrgan",  "VocalCords",      "AnaloguePoly",       "VocalSynth", "DrumSynth",
        "BasslineMKII", "AmpSimulator",    "AudioInput"};
    for (int i = 0; i < 21; ++i)
        EXPECT_STREQ(moduleRegistryEntry(i)->name, expectedStart[i]);
    // Neighbours of different categories: GraphicEQ is listed under 4 and Harmonizer under 3, so
    // the library's order does not follow the categories.
    EXPECT_STREQ(moduleRegistryEntry(44)->name, "GraphicEQ");
    EXPECT_STREQ(moduleRegistryEntry(45)->name, "Harmonizer");
    EXPECT_STREQ(moduleRegistryEntry(76)->name, "TuningReference");
    EXPECT_STREQ(moduleRegistryEntry(97)->name, "HalfTime");
    EXPECT_STREQ(moduleRegistryEntry(98)->name, "AlternationControl");
    EXPECT_STREQ(moduleRegistryEntry(kLibraryTypeCount - 1)->name, "PolyArp");
    // Valid indices run from 0 to the count less one; the index just past the end answers null.
    EXPECT_EQ(moduleRegistryEntry(kLibraryTypeCount), nullptr);
}

TEST_F(RegistryTest, TheOrgansTypesComeFirstAndTheLibraryFollowsOnFirstLookup)
{
    registerModuleType("PlexoPart", makeProbe, PartCategory::Instrument);
    registerModuleType("LeslieAmp", makeProbe, PartCategory::Effect);
    registerModuleType("Convolver", makeProbe, PartCategory::Effect);
    // Registering types by hand does not bring in the library, so only these three are present.
    EXPECT_EQ(moduleRegistrySize(), 3);
    EXPECT_FALSE(moduleLibraryRegistered());

    PartRecord record;
    // This lookup brings the library in behind the three types: Z6Part, at index 0 when the
    // library stands alone, is now at index 3.
    create(record, "PlexoPart");
    ASSERT_NE(record.module, nullptr);
    EXPECT_TRUE(moduleLibraryRegistered());
    EXPECT_EQ(moduleRegistrySize(), kLibraryTypeCount + 3);
    EXPECT_STREQ(moduleRegistryEntry(0)->name, "PlexoPart");
    EXPECT_STREQ(moduleRegistryEntry(3)->name, "Z6Part");
    EXPECT_EQ(record.category, PartCategory::Instrument);
    EXPECT_TRUE(record.receivesMidi);
    record.module->release();
}

TEST_F(RegistryTest, CreatingByNameFillsTheRecord)
{
    PartRecord record;
    create(record, "Z6Part");
    ASSERT_NE(record.module, nullptr);
    EXPECT_TRUE(moduleLibraryRegistered()) << "the first lookup registers the library";
    EXPECT_NE(dynamic_cast<Z6Part*>(record.module), nullptr);
    EXPECT_EQ(record.category, 4);
    EXPECT_FALSE(record.receivesMidi);
    EXPECT_FALSE(record.isMidiGroup);
    const std::string name = "Z6Part";
    // Both sides are char pointers, so EXPECT_EQ compares addresses and not characters: the record
    // must point at the text held by the registry's entry.
    EXPECT_EQ(record.typeName, findModuleType(name.c_str())->name) << "the registry's own text";
    record.module->release();

    // The counterpart to the effect above: category 1 sets both MIDI flags, where category 4 sets
    // neither.
    PartRecord arp;
    create(arp, "TestArp");
    ASSERT_NE(arp.module, nullptr);
    EXPECT_NE(dynamic_cast<TestArp*>(arp.module), nullptr);
    EXPECT_EQ(arp.category, 1);
    EXPECT_TRUE(arp.receivesMidi);
    EXPECT_TRUE(arp.isMidiGroup);
    arp.module->release();
}

TEST_F(RegistryTest, UnknownNamesLeaveTheRecordAsPrepared)
{
    // Names must match in full and in case, so "thru" does not find Thru. The cast gives the null
    // the same type as the other items, which the braced list needs to deduce its element type.
    for (const char* name : {"thru", "z6part", "", "NoSuchModule", static_cast<const char*>(nullptr)}) {
        PartRecord record;
        // Values that a lookup would not produce by itself, so any write to the record on a failed
        // lookup shows up below.
        record.category = 77;
        record.bypassState = 2;
        createModuleByName(record, name, nullptr, nullptr);
        EXPECT_EQ(record.module, nullptr) << (name ? name : "(null)");
        EXPECT_EQ(record.typeName, nullptr);
        EXPECT_EQ(record.category, 77);
        EXPECT_EQ(record.bypassState, 2);
    }
}

// Two rules for a name registered again: a factory already present is kept, while an entry without
// one takes the first factory to arrive. In both cases the entry keeps its first category and the
// registry does not grow.
TEST_F(RegistryTest, TheFirstRegistrationWins)
{
    registerModuleLibrary();
    // An effect of the library with its module: a later registration replaces neither.
    const ModuleTypeEntry* built = nullptr;
    // The !built condition ends the search at the first match, so the entry found is the earliest
    // one in the registry's order.
    for (int32_t i = 0; i < moduleRegistrySize() && !built; ++i)
        if (moduleRegistryEntry(i)->factory && moduleRegistryEntry(i)->category == PartCategory::Effect)
            built = moduleRegistryEntry(i);
    ASSERT_NE(built, nullptr);
    registerModuleType(built->name, makeOtherProbe, PartCategory::Instrument);
    EXPECT_EQ(moduleRegistrySize(), kLibraryTypeCount);
    PartRecord record;
    create(record, built->name);
    ASSERT_NE(record.module, nullptr);
    EXPECT_EQ(dynamic_cast<TestArp*>(record.module), nullptr) << "the library's own module";
    EXPECT_EQ(record.category, 4);
    record.module->release();

    // A type whose module is not built yet (the library builds all of its own: one that
    // waits is registered here): the first arrival fills it.
    const ModuleTypeEntry* waiting = nullptr;
    for (int32_t i = 0; i < moduleRegistrySize() && !waiting; ++i)
        if (!moduleRegistryEntry(i)->factory)
            waiting = moduleRegistryEntry(i);
    if (!waiting) {
        registerModuleType("NotBuiltYet", nullptr, PartCategory::Effect);
        waiting = findModuleType("NotBuiltYet");
    }
    // Taken after the placeholder may have been added, so the later comparison measures only what
    // the two registrations below do.
    const int32_t size = moduleRegistrySize();
    ASSERT_NE(waiting, nullptr);
    {
        // Copied before the registrations, because reading it afterwards through the entry would
        // compare the category with itself.
        const int32_t category = waiting->category;
        registerModuleType(waiting->name, makeProbe, category); // the module arrives
        // This second factory comes too late: it would build a TestArp, which the cast below would
        // reveal.
        registerModuleType(waiting->name, makeOtherProbe, PartCategory::Instrument);
        EXPECT_EQ(moduleRegistrySize(), size);
        PartRecord arrived;
        create(arrived, waiting->name);
        ASSERT_NE(arrived.module, nullptr);
        EXPECT_EQ(dynamic_cast<TestArp*>(arrived.module), nullptr) << "the first factory";
        EXPECT_EQ(arrived.category, category);
        arrived.module->release();
    }

    // The same rule on a type chosen by name, now with a MIDI category offered: the effect
    // category 4 must stay.
    registerModuleType("Z6Part", makeOtherProbe, PartCategory::MidiGroup);
    PartRecord part;
    create(part, "Z6Part");
    EXPECT_EQ(dynamic_cast<TestArp*>(part.module), nullptr);
    EXPECT_EQ(part.category, 4);
    part.module->release();
}

// The MIDI flag follows the category stored in the entry, not the one passed with a later
// registration: Harmonizer keeps 3 and receives, AudioInput keeps 4 and does not. A category
// outside the known range is stored as given, here 9, and receives no MIDI.
TEST_F(RegistryTest, CategoriesDecideWhoReceivesMidi)
{
    registerModuleLibrary();
    registerModuleType("Harmonizer", makeProbe, 0); // the module arrives; the library's category 3 stays
    registerModuleType("AudioInput", makeProbe, 2); // likewise category 4
    registerModuleType("Oddity", makeProbe, 9);     // outside 0..4
    const struct {
        const char* name;
        int32_t category;
        bool midi;
    } cases[] = {{"Harmonizer", 3, true}, {"AudioInput", 4, false}, {"Oddity", 9, false}};
    for (const auto& c : cases) {
        PartRecord record;
        create(record, c.name);
        ASSERT_NE(record.module, nullptr) << c.name;
        EXPECT_EQ(record.category, c.category) << c.name;
        EXPECT_EQ(static_cast<bool>(record.receivesMidi), c.midi) << c.name;
        record.module->release();
    }
}
