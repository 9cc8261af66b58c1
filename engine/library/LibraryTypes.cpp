/*
 * Holds the library's two constant tables and the functions that hand them out. kLibrary ties a
 * type name to a factory and a category, and libraryModuleTypes returns it with its row count,
 * which the installer passes on at load. kDataTables is a shorter list keyed by the same names,
 * and moduleDataIds searches it for a type's content ids. Both tables are const and no module is
 * created here, so the lookups need no lock. A new type needs its header, a row in kLibrary and,
 * if it takes content, a row in kDataTables.
 */
#include "engine/library/LibraryTypes.h"

#include "engine/core/modules/TestArp.h"
#include "engine/core/modules/Z6Part.h"
#include "engine/effects/time/Chorus.h"
#include "engine/effects/time/VintageTremolo.h"
#include "engine/effects/time/delays/Delay.h"
#include "engine/effects/time/delays/DiffuserDelay.h"
#include "engine/effects/time/delays/DiffusorDelayMKII.h"
#include "engine/effects/time/delays/DynamicDelay.h"
#include "engine/effects/time/delays/FerruleDelay.h"
#include "engine/effects/time/delays/FilterTapDelay.h"
#include "engine/effects/time/delays/FinalDelay.h"
#include "engine/effects/time/delays/GrainCloud.h"
#include "engine/effects/time/delays/MultiTapDelay.h"
#include "engine/effects/time/delays/MultiTapSurround.h"
#include "engine/effects/time/delays/TapeDelay.h"
#include "engine/effects/time/modulation/Ensemble.h"
#include "engine/effects/time/modulation/Flanger.h"
#include "engine/effects/time/modulation/FrequencyShifter.h"
#include "engine/effects/time/modulation/MultiChorus.h"
#include "engine/effects/time/modulation/Phaser.h"
#include "engine/effects/time/modulation/Pumper.h"
#include "engine/effects/time/modulation/VintageChorus.h"
#include "engine/effects/time/modulation/VintageFlanger.h"
#include "engine/effects/time/modulation/VintagePhaser.h"
#include "engine/effects/time/reverbs/EconomyReverb.h"
#include "engine/effects/time/reverbs/NonLinearReverb.h"
#include "engine/effects/time/reverbs/SpringReverb.h"
#include "engine/effects/time/reverbs/StereoReverb.h"
#include "engine/effects/time/reverbs/SurroundReverb.h"
#include "engine/effects/time/rotary/ConvolutionLeslie.h"
#include "engine/effects/time/rotary/RotarySpeaker.h"
#include "engine/effects/tone/Compressor.h"
#include "engine/effects/tone/Distortion.h"
#include "engine/effects/tone/Transient.h"
#include "engine/effects/tone/drive/AmpSimulator.h"
#include "engine/effects/tone/drive/DiodeClip.h"
#include "engine/effects/tone/drive/Enhancer.h"
#include "engine/effects/tone/drive/FuzzWah.h"
#include "engine/effects/tone/drive/TubeDrive.h"
#include "engine/effects/tone/dynamics/DeEsser.h"
#include "engine/effects/tone/dynamics/Dyn3Compressor.h"
#include "engine/effects/tone/dynamics/Gate.h"
#include "engine/effects/tone/dynamics/Maximizer.h"
#include "engine/effects/tone/dynamics/SafetyLimiter.h"
#include "engine/effects/tone/eq/GraphicEQ.h"
#include "engine/effects/tone/eq/KillEQ.h"
#include "engine/effects/tone/eq/ParametricEQ.h"
#include "engine/effects/tone/eq/SurroundParametricEQ.h"
#include "engine/effects/tone/eq/ThreeBandEQ.h"
#include "engine/effects/tone/filters/SaturationFilter.h"
#include "engine/effects/tone/filters/VintageFilter.h"
#include "engine/effects/tone/lofi/Decimator.h"
#include "engine/effects/tone/lofi/Vinyl.h"
#include "engine/effects/tone/reference/ChordDisplay.h"
#include "engine/effects/tone/reference/Metronome.h"
#include "engine/effects/tone/reference/Oscilloscope.h"
#include "engine/effects/tone/reference/SurroundTester.h"
#include "engine/effects/tone/reference/TuningReference.h"
#include "engine/effects/tone/utility/ChannelRouter.h"
#include "engine/effects/tone/utility/StereoPanTrim.h"
#include "engine/effects/tone/utility/StereoSurroundPan.h"
#include "engine/effects/tone/utility/StereoWidth.h"
#include "engine/effects/tone/utility/SurroundDownmix.h"
#include "engine/effects/tone/utility/SurroundPan.h"
#include "engine/effects/tone/vocal/BinEditor.h"
#include "engine/effects/tone/vocal/Harmonizer.h"
#include "engine/effects/tone/vocal/TalkBox.h"
#include "engine/effects/tone/vocal/VocalDoubler.h"
#include "engine/effects/tone/vocal/Vocoder.h"
#include "engine/instruments/analog/AnaloguePoly.h"
#include "engine/instruments/analog/SuperAnalog.h"
#include "engine/instruments/bassline/BasslineMKII.h"
#include "engine/instruments/bassline/VintageBassline.h"
#include "engine/instruments/drums/DrumSynth.h"
#include "engine/instruments/models/ElectricPianoModel.h"
#include "engine/instruments/models/PhysicalModel.h"
#include "engine/instruments/models/VocalCords.h"
#include "engine/instruments/organ/TonewheelOrgan.h"
#include "engine/instruments/sampler/Sampler.h"
#include "engine/instruments/simple/AudioInputSynth.h"
#include "engine/instruments/simple/FMSynth.h"
#include "engine/instruments/simple/TestSynth.h"
#include "engine/loops/buffer/HalfTime.h"
#include "engine/loops/buffer/Slicer.h"
#include "engine/loops/buffer/Stutter.h"
#include "engine/loops/cutter/BeatCutter.h"
#include "engine/loops/gate/TranceGate.h"
#include "engine/loops/pitch/AutoTune.h"
#include "engine/loops/pitch/PitchDetector.h"
#include "engine/loops/pitch/PitchShifter.h"
#include "engine/loops/pitch/VocalHarmonizer.h"
#include "engine/loops/preview/Preview.h"
#include "engine/loops/record/AudioRecorder.h"
#include "engine/loops/scratch/Scratcher.h"
#include "engine/loops/slices/SlicePlayer.h"
#include "engine/loops/stretch/Stretcher.h"
#include "engine/loops/voice/VocalSynth.h"
#include "engine/midi/arp/Arpeggiator.h"
#include "engine/midi/arp/PolyArp.h"
#include "engine/midi/groups/FilterGroup.h"
#include "engine/midi/notes/AlternationControl.h"
#include "engine/midi/notes/ControllerToNote.h"
#include "engine/midi/notes/LegatoIntervalControl.h"
#include "engine/midi/notes/MidiChord.h"
#include "engine/midi/notes/MidiTransformer.h"
#include "engine/midi/notes/SustainResonance.h"
#include "engine/midi/notes/SympatheticResonance.h"
#include "engine/midi/notes/Thru.h"
#include "engine/midi/notes/TuningScales.h"
#include "engine/midi/players/DrumPlayer.h"
#include "engine/midi/players/PhrasePlayer.h"
#include "engine/midi/players/RexPlayer.h"
#include "engine/sequencers/automation/LoopAutomator.h"
#include "engine/sequencers/chords/ChordDetection.h"
#include "engine/sequencers/chords/ChordProcessor.h"
#include "engine/sequencers/drumseq/SimpleDrumSequencer.h"
#include "engine/sequencers/groove/BrakkaMasterGroove.h"
#include "engine/sequencers/phrase/PolyPhraseSeq.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"
#include "engine/sequencers/slices/SliceSequencer.h"
#include "engine/sequencers/step/MonoStepSequencer.h"

#include <cstring>
#include <iterator>

namespace Vesk::Z6 {

namespace {

using C = int32_t;
// These short names copy PartCategory values into int32_t without a cast, so the values must stay
// implicitly convertible; turning them into a scoped enum would stop these lines compiling.
// VocalSynth has this category although it stands between AnaloguePoly and DrumSynth, which are
// instruments, so a row's category cannot be read off its neighbours.
constexpr C kMidiGroup = PartCategory::MidiGroup;
// Arpeggiators, chord types and sequencers share this category, and their rows are interleaved
// with kMidiGroup ones. SimpleDrumSequencer, for instance, is a processor, while PhrasePlayer
// before it and RexPlayer after it are groups.
constexpr C kMidiProcessor = PartCategory::MidiProcessor;
// TuningReference counts as an instrument although its header lies in the effects tree and its row
// stands among effects. The category comes from the row alone, so moving a header to another
// folder changes only the include line.
constexpr C kInstrument = PartCategory::Instrument;
// Five rows carry this category: AmpSimulator, Harmonizer, Pumper, Spectral and VocalHarmonizer.
// They are scattered among kEffect rows, so check the category when a new row is copied from a
// neighbour.
constexpr C kMidiEffect = PartCategory::MidiEffect;
// Vocoder and MIDIVocoder both have this category and the same factory, Vocoder::create, so only
// the name tells the two rows apart; a factory pointer is no unique key for a type. AudioInput has
// this category with a null factory, so whoever walks the table must test the factory before
// calling it.
constexpr C kEffect = PartCategory::Effect;

// The library in registration order. A type whose module lives in another library has no
// factory here and keeps its place: that library supplies the factory by name (the host
// input comes from the organ's signal chain).
const ModuleTypeEntry kLibrary[] = {
    {"Z6Part", Z6Part::create, kEffect},
    {"AudioInputSynth", AudioInputSynth::create, kInstrument},
    {"VintageBassline", VintageBassline::create, kInstrument},
    {"ElectricPianoModel", ElectricPianoModel::create, kInstrument},
    {"FMSynth", FMSynth::create, kInstrument},
    {"PhysicalModel", PhysicalModel::create, kInstrument},
    {"Preview", Preview::create, kInstrument},
    {"Sampler", Sampler::create, kInstrument},
    {"Scratcher", Scratcher::create, kInstrument},
    {"SlicePlayer", SlicePlayer::create, kInstrument},
    {"Stretcher", Stretcher::create, kInstrument},
    {"SuperAnalog", SuperAnalog::create, kInstrument},
    {"TestSynth", TestSynth::create, kInstrument},
    {"TonewheelOrgan", TonewheelOrgan::create, kInstrument},
    {"VocalCords", VocalCords::create, kInstrument},
    {"AnaloguePoly", AnaloguePoly::create, kInstrument},
    {"VocalSynth", VocalSynth::create, kMidiGroup},
    {"DrumSynth", DrumSynth::create, kInstrument},
    {"BasslineMKII", BasslineMKII::create, kInstrument},
    {"AmpSimulator", AmpSimulator::create, kMidiEffect},
    {"AudioInput", nullptr, kEffect},
    {"AudioRecorder", AudioRecorder::create, kEffect},
    {"BeatCutter", BeatCutter::create, kEffect},
    {"ChannelRouter", ChannelRouter::create, kEffect},
    {"Chorus", Chorus::create, kEffect},
    {"ChordDisplay", ChordDisplay::create, kEffect},
    {"Compressor", Compressor::create, kEffect},
    {"ConvolutionLeslie", ConvolutionLeslie::create, kEffect},
    {"Decimator", Decimator::create, kEffect},
    {"DeEsser", DeEsser::create, kEffect},
    {"Delay", Delay::create, kEffect},
    {"Distortion", Distortion::create, kEffect},
    {"Dyn3Compressor", Dyn3Compressor::create, kEffect},
    {"DynamicDelay", DynamicDelay::create, kEffect},
    {"FinalDelay", FinalDelay::create, kEffect},
    {"EconomyReverb", EconomyReverb::create, kEffect},
    {"Enhancer", Enhancer::create, kEffect},
    {"Ensemble", Ensemble::create, kEffect},
    {"FilterTapDelay", FilterTapDelay::create, kEffect},
    {"Flanger", Flanger::create, kEffect},
    {"FrequencyShifter", FrequencyShifter::create, kEffect},
    {"FuzzWah", FuzzWah::create, kEffect},
    {"Gate", Gate::create, kEffect},
    {"GrainCloud", GrainCloud::create, kEffect},
    {"GraphicEQ", GraphicEQ::create, kEffect},
    {"Harmonizer", Harmonizer::create, kMidiEffect},
    {"KillEQ", KillEQ::create, kEffect},
    {"Maximizer", Maximizer::create, kEffect},
    {"Metronome", Metronome::create, kEffect},
    {"MultiChorus", MultiChorus::create, kEffect},
    {"MultiTapDelay", MultiTapDelay::create, kEffect},
    {"MultiTapSurround", MultiTapSurround::create, kEffect},
    {"NonLinearReverb", NonLinearReverb::create, kEffect},
    {"Oscilloscope", Oscilloscope::create, kEffect},
    {"ParametricEQ", ParametricEQ::create, kEffect},
    {"Phaser", Phaser::create, kEffect},
    {"Pumper", Pumper::create, kMidiEffect},
    {"RotarySpeaker", RotarySpeaker::create, kEffect},
    {"SafetyLimiter", SafetyLimiter::create, kEffect},
    {"SaturationFilter", SaturationFilter::create, kEffect},
    {"Spectral", Spectral::create, kMidiEffect},
    {"SpringReverb", SpringReverb::create, kEffect},
    {"StereoPanTrim", StereoPanTrim::create, kEffect},
    {"StereoReverb", StereoReverb::create, kEffect},
    {"StereoSurroundPan", StereoSurroundPan::create, kEffect},
    {"StereoWidth", StereoWidth::create, kEffect},
    {"SurroundDownmix", SurroundDownmix::create, kEffect},
    {"SurroundPan", SurroundPan::create, kEffect},
    {"SurroundParametricEQ", SurroundParametricEQ::create, kEffect},
    {"SurroundReverb", SurroundReverb::create, kEffect},
    {"SurroundTester", SurroundTester::create, kEffect},
    {"TalkBox", TalkBox::create, kEffect},
    {"TapeDelay", TapeDelay::create, kEffect},
    {"ThreeBandEQ", ThreeBandEQ::create, kEffect},
    {"TranceGate", TranceGate::create, kEffect},
    {"TubeDrive", TubeDrive::create, kEffect},
    {"TuningReference", TuningReference::create, kInstrument},
    {"VintageChorus", VintageChorus::create, kEffect},
    {"VintageFilter", VintageFilter::create, kEffect},
    {"VintageFlanger", VintageFlanger::create, kEffect},
    {"VintagePhaser", VintagePhaser::create, kEffect},
    {"VintageTremolo", VintageTremolo::create, kEffect},
    {"Vinyl", Vinyl::create, kEffect},
    {"Vocoder", Vocoder::create, kEffect},
    {"FerruleDelay", FerruleDelay::create, kEffect},
    {"DiffuserDelay", DiffuserDelay::create, kEffect},
    {"DiffusorDelayMKII", DiffusorDelayMKII::create, kEffect},
    {"PitchShifter", PitchShifter::create, kEffect},
    {"Transient", Transient::create, kEffect},
    {"VocalDoubler", VocalDoubler::create, kEffect},
    {"Stutter", Stutter::create, kEffect},
    {"Slicer", Slicer::create, kEffect},
    {"AutoTune", AutoTune::create, kEffect},
    {"VocalHarmonizer", VocalHarmonizer::create, kMidiEffect},
    {"PitchDetector", PitchDetector::create, kEffect},
    {"MIDIVocoder", Vocoder::create, kEffect},
    {"DiodeClip", DiodeClip::create, kEffect},
    {"HalfTime", HalfTime::create, kEffect},
    {"AlternationControl", AlternationControl::create, kMidiGroup},
    {"LegatoIntervalControl", LegatoIntervalControl::create, kMidiGroup},
    {"Arpeggiator", Arpeggiator::create, kMidiProcessor},
    {"ChordDetection", ChordDetection::create, kMidiProcessor},
    {"ChordProcessor", ChordProcessor::create, kMidiProcessor},
    {"PolyPhraseSeq", PolyPhraseSeq::create, kMidiProcessor},
    {"ControllerToNote", ControllerToNote::create, kMidiProcessor},
    {"DrumPlayer", DrumPlayer::create, kMidiGroup},
    {"FilterGroup", FilterGroup::create, kMidiGroup},
    {"BrakkaMasterGroove", BrakkaMasterGroove::create, kMidiProcessor},
    {"LoopAutomator", LoopAutomator::create, kMidiProcessor},
    {"MidiChord", MidiChord::create, kMidiProcessor},
    {"MidiTransformer", MidiTransformer::create, kMidiProcessor},
    {"MonoPianoRoll", MonoPianoRoll::create, kMidiProcessor},
    {"MonoStepSequencer", MonoStepSequencer::create, kMidiProcessor},
    {"PhrasePlayer", PhrasePlayer::create, kMidiGroup},
    {"SimpleDrumSequencer", SimpleDrumSequencer::create, kMidiProcessor},
    {"RexPlayer", RexPlayer::create, kMidiGroup},
    {"SliceSequencer", SliceSequencer::create, kMidiProcessor},
    {"SustainResonance", SustainResonance::create, kMidiGroup},
    {"SympatheticResonance", SympatheticResonance::create, kMidiGroup},
    {"TestArp", TestArp::create, kMidiProcessor},
    {"Thru", Thru::create, kMidiProcessor},
    {"TuningScales", TuningScales::create, kMidiProcessor},
    {"PolyArp", PolyArp::create, kMidiProcessor},
};

// The library types that take content through their data blocks, each with its own table.
struct DataTable {
    // The search key, compared as text. It has to be spelled exactly like the type's name in
    // kLibrary, including case, because nothing at compile time ties the two strings together.
    const char* name;
    // Borrowed from the module class, whose static table it points to; nothing here owns or frees
    // it. No length is stored, so a reader has to walk the records up to the terminating one, and
    // a module's table without that record would be read past its end.
    const ModuleDataId* ids;
};
// The rows follow the order of kLibrary for easy comparison, but the search does not rely on it.
// The two tables are not checked against each other: a type left out here is still in the
// library's list, and the only sign is that moduleDataIds answers null for it. Types without
// content, such as Chorus, are left out on purpose of the lookup and get that same null.
const DataTable kDataTables[] = {
    {"PhysicalModel", PhysicalModel::kDataIds},
    {"Preview", Preview::kDataIds},
    {"Sampler", Sampler::kDataIds},
    {"Scratcher", Scratcher::kDataIds},
    {"SlicePlayer", SlicePlayer::kDataIds},
    {"Stretcher", Stretcher::kDataIds},
    {"TonewheelOrgan", TonewheelOrgan::kDataIds},
    {"VocalSynth", VocalSynth::kDataIds},
    {"DrumSynth", DrumSynth::kDataIds},
    {"AudioRecorder", AudioRecorder::kDataIds},
    {"BeatCutter", BeatCutter::kDataIds},
    {"TranceGate", TranceGate::kDataIds},
    {"ChordDetection", ChordDetection::kDataIds},
    {"ChordProcessor", ChordProcessor::kDataIds},
    {"PolyPhraseSeq", PolyPhraseSeq::kDataIds},
    {"DrumPlayer", DrumPlayer::kDataIds},
    {"BrakkaMasterGroove", BrakkaMasterGroove::kDataIds},
    {"LoopAutomator", LoopAutomator::kDataIds},
    {"MonoPianoRoll", MonoPianoRoll::kDataIds},
    {"MonoStepSequencer", MonoStepSequencer::kDataIds},
    {"PhrasePlayer", PhrasePlayer::kDataIds},
    {"SimpleDrumSequencer", SimpleDrumSequencer::kDataIds},
    {"RexPlayer", RexPlayer::kDataIds},
    {"SliceSequencer", SliceSequencer::kDataIds},
    {"TuningScales", TuningScales::kDataIds},
};

} // namespace

// Taken from the array itself, so adding or removing a row needs no second edit. The value is a
// constant expression and is therefore set before any constructor runs at load, which matters
// because the installer reads it from a global constructor in another source file. A
// namespace-scope const is normally private to its file; the extern declaration in the included
// header is what makes this one visible to others.
const int32_t kLibraryTypeCount = static_cast<int32_t>(std::size(kLibrary));

// Returns the array itself, not a copy. It has static storage, so the pointer stays valid while
// the program or plug-in is loaded, and a caller may keep it but must not free it. This is why the
// registry can hold the table now and register it later.
const ModuleTypeEntry* libraryModuleTypes(int32_t* count)
{
    // A caller that wants only the rows may pass null and take the bound from kLibraryTypeCount.
    if (count)
        *count = kLibraryTypeCount;
    // The array decays to a pointer to its first row, Z6Part, and its size is lost on the way.
    // There is no end marker, and a null factory does not mean the end: AudioInput has one in the
    // middle of the table. Loops must be bounded by the count.
    return kLibrary;
}

// Looks the name up in kDataTables only, so null has two meanings: the type takes no content, or
// no such type exists. "Sampler" fails against the first two rows and matches the third; "Delay"
// is a library type but has no row here, so it gives null, as does "sampler" in lower case.
const ModuleDataId* moduleDataIds(const char* name)
{
    // Must come before the loop, since strcmp on a null pointer is undefined behaviour.
    if (!name)
        return nullptr;
    // A linear search that stops at the first match. The names in the table are distinct, so row
    // order cannot change the answer; if a name were entered twice, the later row would never be
    // reached. The loop takes its bound from the array, so new rows are covered without further
    // changes.
    for (const DataTable& t : kDataTables)
        if (std::strcmp(t.name, name) == 0)
            return t.ids;
    // Reached after all rows have been compared. Callers have to test for null before reading the
    // first record, because a type without content gets no empty table in its place.
    return nullptr;
}

} // namespace Vesk::Z6
