// Every parameter of every declared module type: what the knob shows and what the DSP takes
// stand together. A declared module states, per parameter, the quantity its law hands the
// DSP in the units the parameter's type shows (applied), or that the DSP's quantity is a curve
// of its own, or that the value is only stored; this test sweeps each applied parameter over
// its range and holds the applied value to the shown one, at the module's defaults and in
// every state in which a switch gives the parameter another type (a band's shelf or bell
// range, a rate shown as note lengths while synced), at 44.1 and 96 kHz. It lists the own
// curves with their reasons, and the library types not declared yet.
//
// The tolerances are those of engine/support/ParameterLawCheck.h.
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "framework/StreamInfo.h"

#include "engine/support/EngineModuleRig.h"
#include "engine/support/ParameterLawCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {

void holdType(const ModuleTypeEntry& entry, float rate, enginetest::LawSummary& summary)
{
    enginetest::RigSettings settings;
    settings.sampleRate = rate;
    enginetest::EngineModuleRig rig(entry.name, settings);
    ASSERT_TRUE(rig.ok()) << entry.name;
    vqDSP& module = *rig.module();
    // Every value applied as prepare applies it.
    auto reprepare = [&rig] { rig.module()->setStreamInfo(&rig.info()); };
    auto* laws = dynamic_cast<DeclaredParameters*>(&module);
    if (!laws) {
        if (rate == 44100.0f)
            summary.undeclared.push_back(entry.name);
        return;
    }
    enginetest::holdDeclaredModule(entry.name, module, *laws, rate, reprepare, rate == 44100.0f, summary);
}

} // namespace

TEST(ParameterLaws, EveryDeclaredParameterAppliesWhatItShows)
{
    registerModuleLibrary();
    enginetest::LawSummary summary;
    for (float rate : {44100.0f, 96000.0f})
        for (int32_t i = 0; i < moduleRegistrySize(); ++i) {
            const ModuleTypeEntry* entry = moduleRegistryEntry(i);
            if (entry->factory)
                holdType(*entry, rate, summary);
        }
    std::ostringstream report;
    report << enginetest::describeLaws(summary) << summary.undeclared.size() << " types not declared yet:";
    for (const std::string& name : summary.undeclared)
        report << " " << name;
    std::printf("%s\n", report.str().c_str());
    // The equalisers and the stereo and surround utilities were declared first.
    for (const char* type :
         {"ParametricEQ", "SurroundParametricEQ", "ThreeBandEQ", "GraphicEQ", "KillEQ", "ChannelRouter",
          "StereoPanTrim", "StereoWidth", "SurroundDownmix", "SurroundPan", "StereoSurroundPan"})
        EXPECT_EQ(summary.declared.count(type), 1u) << type;
    // The MIDI modules.
    for (const char* type : {"Arpeggiator", "PolyArp", "FilterGroup", "AlternationControl", "ControllerToNote",
                             "LegatoIntervalControl", "MidiChord", "MidiTransformer", "SustainResonance",
                             "SympatheticResonance", "Thru", "TuningScales", "DrumPlayer", "PhrasePlayer", "RexPlayer"})
        EXPECT_EQ(summary.declared.count(type), 1u) << type;
    // The other tone effects: drive, dynamics, filters, lo-fi, reference, vocal and the top level.
    for (const char* type :
         {"AmpSimulator",    "DiodeClip",  "Enhancer",     "FuzzWah",       "TubeDrive",        "DeEsser",
          "Dyn3Compressor",  "Gate",       "Maximizer",    "SafetyLimiter", "SaturationFilter", "VintageFilter",
          "Decimator",       "Vinyl",      "ChordDisplay", "Metronome",     "Oscilloscope",     "SurroundTester",
          "TuningReference", "Spectral",   "Harmonizer",   "TalkBox",       "VocalDoubler",     "Vocoder",
          "MIDIVocoder",     "Compressor", "Distortion",   "Transient"})
        EXPECT_EQ(summary.declared.count(type), 1u) << type;
    // The time effects: the chorus and the tremolo, the delays, the modulation effects, the reverbs and the
    // rotary speakers.
    for (const auto& family :
         {std::vector<const char*>{"Chorus", "VintageTremolo"},
          {"Delay", "DiffuserDelay", "DiffusorDelayMKII", "DynamicDelay", "FerruleDelay", "FilterTapDelay",
           "FinalDelay", "GrainCloud", "MultiTapDelay", "MultiTapSurround", "TapeDelay"},
          {"Ensemble", "Flanger", "FrequencyShifter", "MultiChorus", "Phaser", "Pumper", "VintageChorus",
           "VintageFlanger", "VintagePhaser"},
          {"EconomyReverb", "NonLinearReverb", "SpringReverb", "StereoReverb", "SurroundReverb"},
          {"ConvolutionLeslie", "RotarySpeaker"}})
        for (const char* type : family)
            EXPECT_EQ(summary.declared.count(type), 1u) << type;
    // The loop modules.
    for (const char* type :
         {"AudioRecorder", "AutoTune", "BeatCutter", "HalfTime", "PitchDetector", "PitchShifter", "Preview",
          "Scratcher", "SlicePlayer", "Slicer", "Stretcher", "Stutter", "TranceGate", "VocalHarmonizer", "VocalSynth"})
        EXPECT_EQ(summary.declared.count(type), 1u) << type;
    // The instruments.
    for (const char* type :
         {"AudioInputSynth", "FMSynth", "TestSynth", "BasslineMKII", "VintageBassline", "ElectricPianoModel",
          "PhysicalModel", "VocalCords", "TonewheelOrgan", "SuperAnalog", "Sampler", "AnaloguePoly", "DrumSynth"})
        EXPECT_EQ(summary.declared.count(type), 1u) << type;
}
