/*
 * Plays drum hits from a declared parameter list and from kit files, and records a repeatable hit
 * so that the next equal one can be replayed instead of computed. Setting a parameter stores and
 * marks it; the audio side takes the marks before each event and block, runs the parameter's law
 * on the settings, and new voices start from those. Slow work stays in the idle call: it reads kit
 * and macro files, renews the pitch text and finishes an interrupted recording with a tail voice.
 * The two sides share atomics, a two-sided macro table and one cache, which has a single writer at
 * a time. Preparing a stream or destroying the synth first stops the voices and the tail, because
 * they use the cache and the samples.
 */
#include "engine/instruments/drums/DrumSynth.h"

#include "engine/core/content/Content.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/Z6ContentItem.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/modules/EngineEvents.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace Vesk::Z6 {

using namespace Drums;

namespace {

// A content root longer than this is ignored as a whole, since a cut path would name another
// folder.
constexpr size_t kRootCapacity = 1023;
// Unlike the root, a longer name is cut to this many characters and still taken.
constexpr size_t kNameCapacity = 511;
constexpr long kFileLimit = 1L << 20; // kit and macro files are a few kilobytes

// The whole of a small text file, or false when it does not open or is absurdly large.
bool readTextFile(const std::string& path, std::string& out)
{
    // Opened as binary so that the bytes and their count arrive as they stand in the file, with no
    // line-end translation.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // Cleared after the open has succeeded, so a file that does not open leaves the caller's
    // string as it was.
    out.clear();
    char buffer[4096];
    size_t n;
    // The size is tested after each append, so the string can pass the limit by one buffer at
    // most: 256 full reads give exactly 1048576 bytes and go on, the 257th gives 1052672 and ends
    // the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        out.append(buffer, n);
        if (out.size() > static_cast<size_t>(kFileLimit))
            break;
    }
    std::fclose(f);
    // Repeats the loop's test to tell a complete file from one given up halfway. A file of exactly
    // 1048576 bytes still counts as good.
    return out.size() <= static_cast<size_t>(kFileLimit);
}

// Shared by the laws and the displays of Instrument, Model and Velo2Target, so the step that is
// shown is the step that acts.
int32_t stepOf(float a, int32_t count) { return listIndex(a, count); }

// The position in this table is the component's index in m_settings.on, so the order has to follow
// the component enumeration. The component law searches it for the changed parameter, and a kit
// load walks it to switch the components off.
constexpr int32_t kSwitches[kComponentCount] = {KOn,    MK9On,  MKtOn,  MGnOn,  MKt2On,
                                                MGn2On, MSm1On, MSm2On, MSm3On, MRmOn};

// The sample players' list: 16 names, "808-1" .. the empty one.
constexpr int32_t kSampleNames = 16;
// The kettle-and-noise pairs' names, row by row (the kettle's 35, then
// the noise's 30): the two pairs are alike but for these and their groups.
constexpr int32_t kPairRows = MKt2On - MKtOn;
// The builder below reads these by number: 0 to 34 are the kettle's rows, 35 to 64 the noise's.
// The order must follow the parameter enumeration, because the laws derive their row from the
// index. A name too few would compile and leave a null pointer at the end; one too many would not
// compile.
constexpr const char* kPair1Names[kPairRows] = {"MKtOn",
                                                "MKtLevel",
                                                "MKtFreq",
                                                "MKtFreqX10",
                                                "MKtDecay",
                                                "MKtRelease",
                                                "MKtAttack",
                                                "MKtSpike",
                                                "MKtSpikeDecay",
                                                "MKtHarmLevel",
                                                "MKtHarmDamp",
                                                "MKtHarmHigh",
                                                "MKtHarmWidth",
                                                "MKtSpectrum",
                                                "MKtHarmonizeSpeed",
                                                "MKtPitch",
                                                "MKtPitchDecay",
                                                "MKtFM",
                                                "MKtFMModFreq",
                                                "MKtFMModShape",
                                                "MKtFMDecay",
                                                "MKtFMModPitchTrack",
                                                "MKtFM2",
                                                "MKtFM2ModFreq",
                                                "MKtFM2ModShape",
                                                "MKtFM2Decay",
                                                "MKtFM2ModPitchTrack",
                                                "MKtFM2ToFM1",
                                                "MKtDist",
                                                "MKtDistDecay",
                                                "MKtHold",
                                                "MKtReserved2",
                                                "MKtReserved3",
                                                "MKtReserved4",
                                                "MKtReserved5",
                                                "MGnOn",
                                                "MGnLevel",
                                                "MGnWidth",
                                                "MGnHold",
                                                "MGnDecay",
                                                "MGnRelease",
                                                "MGnMidFreq",
                                                "MGnBandWidth",
                                                "MGnFilterReso",
                                                "MGnFilterDecay",
                                                "MGnFilterEnvDepth",
                                                "MGnGrainSmooth",
                                                "MGnGrainDecay",
                                                "MGnGrainSpeed",
                                                "MGnGrainSpeedVari",
                                                "MGnGrainSpeedEnvDepth",
                                                "MGnGrainSpeedDecay",
                                                "MGnDensity",
                                                "MGnDensityEnvDepth",
                                                "MGnDensityDecay",
                                                "MGnTune",
                                                "MGnAntiBoost",
                                                "MGnUnused",
                                                "MGnSpike",
                                                "MGnSpikeLen",
                                                "MGnSpektrum",
                                                "MGnStart",
                                                "MGnBandpass",
                                                "MGnTweakVol",
                                                "MGnGrainMode"};
// Must keep the row order of the first pair, because one builder and one set of laws serve both.
constexpr const char* kPair2Names[kPairRows] = {"MKt2On",
                                                "MKt2Level",
                                                "MKt2Freq",
                                                "MKt2FreqX10",
                                                "MKt2Decay",
                                                "MKt2Release",
                                                "MKt2Attack",
                                                "MKt2Spike",
                                                "MKt2SpikeDecay",
                                                "MKt2HarmLevel",
                                                "MKt2HarmDamp",
                                                "MKt2HarmHigh",
                                                "MKt2HarmWidth",
                                                "MKt2Spectrum",
                                                "MKt2HarmonizeSpeed",
                                                "MKt2Pitch",
                                                "MKt2PitchDecay",
                                                "MKt2FM",
                                                "MKt2FMModFreq",
                                                "MKt2FMModShape",
                                                "MKt2FMDecay",
                                                "MKt2FMModPitchTrack",
                                                "MKt2FM2",
                                                "MKt2FM2ModFreq",
                                                "MKt2FM2ModShape",
                                                "MKt2FM2Decay",
                                                "MKt2FM2ModPitchTrack",
                                                "MKt2FM2ToFM1",
                                                "MKt2Dist",
                                                "MKt2DistDecay",
                                                "MKt2Hold",
                                                "MKt2Reserved2",
                                                "MKt2Reserved3",
                                                "MKt2Reserved4",
                                                "MKt2Reserved5",
                                                "MGn2On",
                                                "MGn2Level",
                                                "MGn2Width",
                                                "MGn2Hold",
                                                "MGn2Decay",
                                                "MGn2Release",
                                                "MGn2MidFreq",
                                                "MGn2BandWidth",
                                                "MGn2FilterReso",
                                                "MGn2FilterDecay",
                                                "MGn2FilterEnvDepth",
                                                "MGn2GrainSmooth",
                                                "MGn2GrainDecay",
                                                "MGn2GrainSpeed",
                                                "MGn2GrainSpeedVari",
                                                "MGn2GrainSpeedEnvDepth",
                                                "MGn2GrainSpeedDecay",
                                                "MGn2Density",
                                                "MGn2DensityEnvDepth",
                                                "MGn2DensityDecay",
                                                "MGn2Tune",
                                                "MGn2AntiBoost",
                                                "MGn2Unused",
                                                "MGn2Spike",
                                                "MGn2SpikeLen",
                                                "MGn2Spektrum",
                                                "MGn2Start",
                                                "MGn2Bandpass",
                                                "MGn2TweakVol",
                                                "MGn2GrainMode"};
// Indexed by the pair's number k, the same 0 or 1 that the laws get by dividing the row by
// kPairRows.
constexpr const char* const* kKettleNoiseNames[2] = {kPair1Names, kPair2Names};
// The sample players' names, row by row: the three are alike but for
// these and their group.
constexpr int32_t kSampleRows = MSm2On - MSm1On;
// Rows 0 to 18, read by number in the sample player's builder; the same order rule holds as for
// the pairs.
constexpr const char* kSamplePlayer1Names[kSampleRows] = {
    "MSm1On",      "MSm1Sample",     "MSm1Tune",       "MSm1Level",      "MSm1FadeIn",
    "MSm1Spike",   "MSm1SpikeDec",   "MSm1Hold",       "MSm1Decay",      "MSm1HoldDecay",
    "MSm1Release", "MSm1Width",      "MSm1FilterFreq", "MSm1FilterReso", "MSm1LevelTweak",
    "MSm1Clip",    "MSm1ClipLPFreq", "MSm1ClipLPMode", "MSm1ClipLPReso"};
constexpr const char* kSamplePlayer2Names[kSampleRows] = {
    "MSm2On",      "MSm2Sample",     "MSm2Tune",       "MSm2Level",      "MSm2FadeIn",
    "MSm2Spike",   "MSm2SpikeDec",   "MSm2Hold",       "MSm2Decay",      "MSm2HoldDecay",
    "MSm2Release", "MSm2Width",      "MSm2FilterFreq", "MSm2FilterReso", "MSm2LevelTweak",
    "MSm2Clip",    "MSm2ClipLPFreq", "MSm2ClipLPMode", "MSm2ClipLPReso"};
constexpr const char* kSamplePlayer3Names[kSampleRows] = {
    "MSm3On",      "MSm3Sample",     "MSm3Tune",       "MSm3Level",      "MSm3FadeIn",
    "MSm3Spike",   "MSm3SpikeDec",   "MSm3Hold",       "MSm3Decay",      "MSm3HoldDecay",
    "MSm3Release", "MSm3Width",      "MSm3FilterFreq", "MSm3FilterReso", "MSm3LevelTweak",
    "MSm3Clip",    "MSm3ClipLPFreq", "MSm3ClipLPMode", "MSm3ClipLPReso"};
// Indexed by the player's number, 0 to 2.
constexpr const char* const* kSamplePlayerNames[3] = {kSamplePlayer1Names, kSamplePlayer2Names, kSamplePlayer3Names};
// A kettle's frequency in either range.
float kettleFrequency(const KettleCoefficients& k, float x)
{
    // Takes the range from the coefficients, that is, from the switch as the audio side last
    // applied it. The parameter record instead follows a flag that is written as soon as the
    // switch is set.
    return k.range10 ? linearDisplay(x, 300.0f, 10000.0f) : linearDisplay(x, 30.0f, 1000.0f);
}

// The records whose type follows the state: "Model" with each instrument's list, the
// kettles' frequency in both ranges.
struct StateRecords {
    // One copy of the Model record per instrument; the copies differ in nothing but the list of
    // names their type shows.
    vqParameterInfo models[kInstrumentCount] = {};
    // First index: the kettle, 0 or 1. Second index: 0 for the normal range, 1 for the tenfold
    // one.
    vqParameterInfo kettleFrequency[2][2] = {};

    // Asking for the declared records here makes sure that the parameter list exists before it is
    // copied, whichever of the two is wanted first.
    StateRecords()
    {
        const vqParameterInfo* records = DrumSynth::parameters().records();
        for (int32_t k = 0; k < kInstrumentCount; ++k) {
            models[k] = records[Model];
            models[k].type = drumModelType(k);
        }
        for (int k = 0; k < 2; ++k) {
            const int32_t at = k == 0 ? MKtFreq : MKt2Freq;
            // Both ranges begin as full copies, so name, default and flags stay alike, and the
            // next line changes the type of the tenfold one alone.
            kettleFrequency[k][0] = kettleFrequency[k][1] = records[at];
            kettleFrequency[k][1].type = &DrumTypes::s_kettleFreq10;
        }
    }
};

// A function-local static: built once on the first call, with the language guarding against two
// threads building it together. It lives until the program ends, so pointers into it may be handed
// out freely.
const StateRecords& stateRecords()
{
    static const StateRecords r;
    return r;
}

} // namespace

// Builds the one list that ties each parameter to its names, display type, default, law and either
// a number for what is applied or a text describing its own curve. A law receives the synth, the
// parameter index and the value; the group laws subtract their group's first index to get a row.
// Each law raises m_needsNewRecording, since a cached hit was made with the former value and must
// not be replayed after a change.
const DrumSynth::Parameters& DrumSynth::parameters()
{
    using namespace DrumTypes;
    // The lambdas declared static here are those that the two row builders name: the builders
    // capture nothing, and a static needs no capture. Those used directly in the list can do
    // without it.
    static constexpr auto percent = [](DrumSynth&, float x) { return 100.0f * x; };
    // The switches read on above 0.5 (off at exactly 0.5, which the display shows as on).
    static constexpr auto switchStep = [](DrumSynth&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    // Index minus Macro1 gives the knob's number, 0 to 7. The macro's targets are only marked by
    // this, so another pass of takePending has to apply them.
    constexpr auto macro = [](DrumSynth& m, int32_t index, float x) {
        m.m_needsNewRecording = true;
        m.applyMacro(index - Macro1, x);
    };
    // One law for the switches of the ten components: it finds the switch's place in kSwitches and
    // sets that component's flag. Exactly 0.5 counts as off.
    static constexpr auto component = [](DrumSynth& m, int32_t index, float x) {
        m.m_needsNewRecording = true;
        for (int c = 0; c < kComponentCount; ++c)
            if (index == kSwitches[c])
                m.m_settings.on[c] = x > 0.5f;
    };
    // Row 0 is the switch and has the component law, so the coefficients are sent rows from 1 on.
    // The sample rate goes along, which is why prepare has to run the laws again after a rate
    // change.
    constexpr auto kick = [](DrumSynth& m, int32_t index, float x) {
        m.m_needsNewRecording = true;
        m.m_settings.kick.set(index - KOn, x, m.m_sampleRate);
    };
    constexpr auto secondKick = [](DrumSynth& m, int32_t index, float x) {
        m.m_needsNewRecording = true;
        m.m_settings.secondKick.set(index - MK9On, x, m.m_sampleRate);
    };
    // The two pairs lie one after the other, 65 rows each, so the quotient picks the kettle and
    // the remainder its row. Row 67, for instance, gives 67 / 65 = 1 and 67 % 65 = 2: the second
    // kettle's frequency.
    static constexpr auto kettle = [](DrumSynth& m, int32_t index, float x) {
        m.m_needsNewRecording = true;
        const int32_t row = index - MKtOn;
        m.m_settings.kettle[row / kPairRows].set(row % kPairRows, x, m.m_sampleRate);
    };
    // Counted from the first noise's switch instead of the pair's start, so the remainder is the
    // noise's own row, 0 to 29. The second noise begins 65 rows later and again gets quotient 1.
    static constexpr auto noise = [](DrumSynth& m, int32_t index, float x) {
        m.m_needsNewRecording = true;
        const int32_t row = index - MGnOn;
        m.m_settings.noise[row / kPairRows].set(row % kPairRows, x, m.m_sampleRate);
    };
    // Same split with 19 rows: row 21 gives 21 / 19 = 1 and 21 % 19 = 2, the second player's
    // tuning.
    static constexpr auto sample = [](DrumSynth& m, int32_t index, float x) {
        m.m_needsNewRecording = true;
        const int32_t row = index - MSm1On;
        m.m_settings.sample[row / kSampleRows].set(row % kSampleRows, x, m.m_sampleRate);
    };
    constexpr auto metal = [](DrumSynth& m, int32_t index, float x) {
        m.m_needsNewRecording = true;
        m.m_settings.metal.set(index - MRmOn, x, m.m_sampleRate);
    };
    constexpr const char* kMacro =
        "a macro knob: sets the values the kit's macro file maps onto it, each along its own range and curve";
    constexpr const char* kNotPlayed = "shown and kept in states, but no component plays it";
    constexpr const char* kSquareLevel = "a level of x^2 of its top (50 % gives 25 %), shown as 0 .. 100 %";
    // The level follows the square of the knob, so 0.7 is a gain of 0.49, about -6.2 dB, and 1 is
    // 0 dB.
    constexpr auto squareGain = [](DrumSynth&, float x) { return gainInDecibels(x * x); };
    constexpr const char* kSweepSpeed =
        "the pitch sweep's speed, a coefficient of e^(8.16 - 9.21 (1 - b^2) ((e - 1) 0.7 + 1)) / fs with b = 1 - 0.42 "
        "x and e the curve's exponent, shown as 0 .. 100 %";
    constexpr const char* kSweepCurve = "the pitch sweep's power-law exponent 1 + x^2, shown as 0 .. 100 %";
    constexpr const char* kSpike =
        "the hit starts 31 x^2 + 1 times louder, the rest 1 / (15 x^2 + 1) as loud, shown as 0 .. 100 %";
    constexpr const char* kNoiseSpikeLength =
        "the spike falls with a time constant of e^(3.68 x - 6.78) s (1.1 ms .. 45 ms) while Spike is below the "
        "middle, shown as 0 .. 100 %";
    constexpr const char* kSpikeDecay =
        "the spike falls with a time constant of e^(5.53 x - 8.16) s (0.3 ms .. 72 ms), shown as 0 .. 100 %";
    // Kettle k's rows, then noise k's.
    constexpr auto kettleAndNoise = [](int32_t k) {
        // The names come from the pair's table, while types, defaults and curves are written once
        // for both pairs. These rows pass no index of their own, so their position is what has to
        // match the enumeration.
        const auto& n = kKettleNoiseNames[k];
        return ParameterRows<DrumSynth, kPairRows>{
            Param(n[0], n[0], &EffectTypes::onOff, 0.0f).tag(k == 0 ? 1 : 4).law(component).applied(switchStep),
            Param(n[1], n[1], &s_percent, 0.5f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve("the kettle at 0.5 x^2 (-6 dB at the top), shown as 0 .. 100 %"),
            Param(n[2], n[2], &s_kettleFreq, 0.1f)
                .tag(2 + 2 * k)
                .law(kettle)
                .applied([](DrumSynth& m, int32_t index, float x) {
                    // One lambda serves both kettles, so it tells them apart by the index it is
                    // called with. The number it gives changes with the range switch even while
                    // the knob stands still.
                    return kettleFrequency(m.m_settings.kettle[index == MKtFreq ? 0 : 1], x);
                }),
            Param(n[3], n[3], &EffectTypes::onOff, 0.0f).tag(2 + 2 * k).law(kettle).applied(switchStep),
            Param(n[4], n[4], &s_percent, 0.45f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve(
                    "falls with a time constant of e^(4.4 x - 4.95) / 0.3 s (24 ms .. 1.9 s), shown as 0 .. 100 %"),
            Param(n[5], n[5], &s_percent, 0.5f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve(
                    "falls with a time constant of e^(3.85 x - 4.95) s (7.1 ms .. 3.3e+02 ms), shown as 0 .. 100 %"),
            Param(n[6], n[6], &s_attack, 0.5f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve(
                    "shows 0 .. 10 ms, rises over x ms (a tenth of the display) up to 0.9, then over 0.9 ms with a "
                    "ramp of (x - 0.9) / 2 s"),
            Param(n[7], n[7], &s_percent, 0.0f).tag(2 + 2 * k).law(kettle).ownCurve(kSpike),
            Param(n[8], n[8], &s_percent, 0.2f).tag(2 + 2 * k).law(kettle).ownCurve(kSpikeDecay),
            Param(n[9], n[9], &s_percent, 0.8f).tag(2 + 2 * k).law(kettle).ownCurve(kSquareLevel),
            Param(n[10], k == 0 ? "MKtHarmDecay" : "MKt2HarmDecay", &s_percent, 0.7f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve(
                    "falls with a time constant of e^(3.3 x - 5.5) / 0.3 s (14 ms .. 3.7e+02 ms), shown as 0 .. 100 %"),
            Param(n[11], n[11], &s_percent, 0.7f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve("keeps 1 - x^2 / 2 of the upper partials, shown as 0 .. 100 %"),
            Param(n[12], n[12], &s_percent, 0.5f).tag(2 + 2 * k).law(kettle).applied(percent),
            Param(n[13], n[13], &s_spectrum, 0.0f).tag(2 + 2 * k).law(kettle).applied([](DrumSynth&, float x) {
                return static_cast<float>(listIndex(x, 2));
            }),
            Param(n[14], "Harmonize Speed", &s_percent, 0.0f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve(
                    "the partials drift together with a time constant of e^(9.21 (1 - x) - 8.16) s (off below 1 %), "
                    "shown as 0 .. 100 %"),
            Param(n[15], n[15], &s_percent, 0.15f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve("a hit starts 7 x + 1 times its pitch, shown as 0 .. 100 %"),
            Param(n[16], n[16], &s_percent, 0.3f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve(
                    "the pitch falls back with a time constant of e^(5.99 x - 8.16) s (0.3 ms .. 0.11 s), shown as 0 "
                    ".. 100 %"),
            Param(n[17], n[17], &s_percent, 0.0f).tag(2 + 2 * k).law(kettle).applied(percent),
            Param(n[18], n[18], &s_ratio, 0.2f).tag(2 + 2 * k).law(kettle).applied([](DrumSynth&, float x) {
                return expDisplay(x, 0.125f, 100.0f);
            }),
            Param(n[19], n[19], &s_percent, 0.0f).tag(2 + 2 * k).law(kettle).applied(percent),
            Param(n[20], n[20], &s_percent, 1.0f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve(
                    "falls with a time constant of e^(5.5 x - 5.5) / 0.3 s (14 ms .. 3.3 s), shown as 0 .. 100 %"),
            Param(n[21], n[21], &EffectTypes::onOff, 0.0f).tag(2 + 2 * k).law(kettle).applied(switchStep),
            Param(n[22], n[22], &s_percent, 0.0f).tag(2 + 2 * k).law(kettle).applied(percent),
            Param(n[23], n[23], &s_ratio, 0.2f).tag(2 + 2 * k).law(kettle).applied([](DrumSynth&, float x) {
                return expDisplay(x, 0.125f, 100.0f);
            }),
            Param(n[24], n[24], &s_percent, 0.0f).tag(2 + 2 * k).law(kettle).applied(percent),
            Param(n[25], n[25], &s_percent, 1.0f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve(
                    "falls with a time constant of e^(5.5 x - 5.5) / 0.3 s (14 ms .. 3.3 s), shown as 0 .. 100 %"),
            Param(n[26], n[26], &EffectTypes::onOff, 0.0f).tag(2 + 2 * k).law(kettle).applied(switchStep),
            Param(n[27], n[27], &EffectTypes::onOff, 0.0f).tag(2 + 2 * k).law(kettle).applied(switchStep),
            Param(n[28], n[28], &s_percent, 0.0f).tag(2 + 2 * k).law(kettle).applied(percent),
            Param(n[29], n[29], &s_percent, 1.0f)
                .tag(2 + 2 * k)
                .law(kettle)
                .ownCurve(
                    "falls with a time constant of e^(5.5 x - 5.5) / 0.3 s (14 ms .. 3.3 s), shown as 0 .. 100 %"),
            Param(n[30], n[30], &s_ms500, 0.0f).tag(2 + 2 * k).law(kettle).applied([](DrumSynth&, float x) {
                return linearDisplay(x, 0.0f, 500.0f);
            }),
            Param(n[31], n[31], &s_percent, 0.0f).tag(2 + 2 * k).law(kettle).ownCurve(kNotPlayed),
            Param(n[32], n[32], &s_percent, 0.0f).tag(2 + 2 * k).law(kettle).ownCurve(kNotPlayed),
            Param(n[33], n[33], &s_percent, 0.5f).tag(2 + 2 * k).law(kettle).ownCurve(kNotPlayed),
            Param(n[34], n[34], &s_percent, 1.0f).tag(2 + 2 * k).law(kettle).ownCurve(kNotPlayed),
            Param(n[35], n[35], &EffectTypes::onOff, 0.0f).tag(3 + 2 * k).law(component).applied(switchStep),
            Param(n[36], n[36], &s_noiseDB, 0.5f).tag(3 + 2 * k).law(noise).applied([](DrumSynth&, float x) {
                // The default of 0.5 gives 0.5 * 0.25 = 0.125, about -18 dB; the top gives 0.5,
                // about -6 dB.
                return gainInDecibels(0.5f * x * x);
            }),
            Param(n[37], n[36], // shown under the level's name
                  &s_percent, 1.0f)
                .tag(3 + 2 * k)
                .law(noise)
                .applied(percent),
            Param(n[38], n[38], &s_ms500, 0.25f).tag(3 + 2 * k).law(noise).applied([](DrumSynth&, float x) {
                return linearDisplay(x, 0.0f, 500.0f);
            }),
            Param(n[39], n[39], &s_percent, 0.5f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve("falls with a time constant of e^(5.5 x - 5.5) s (4.1 ms .. 1 s), shown as 0 .. 100 %"),
            Param(n[40], n[40], &s_percent, 0.5f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve(
                    "falls with a time constant of e^(3.85 x - 4.95) s (7.1 ms .. 3.3e+02 ms), shown as 0 .. 100 %"),
            Param(n[41], n[41], &s_percent, 0.5f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve("the band's middle at 0.6 x + 0.3 of the bands, shown as 0 .. 100 %"),
            Param(n[42], n[42], &s_percent, 1.0f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve("the band's span 0.65 x + 0.15 and its share 0.6 x + 0.3, shown as 0 .. 100 %"),
            Param(n[43], n[43], &s_percent, 0.0f).tag(3 + 2 * k).law(noise).applied(percent),
            Param(n[44], n[44], &s_percent, 0.5f).tag(3 + 2 * k).law(noise).applied(percent),
            Param(n[45], n[45], &s_percent, 0.0f).tag(3 + 2 * k).law(noise).applied(percent),
            Param(n[46], n[46], &s_percent, 0.0f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve("the grains' smoothing, a time constant of e^(5.53 x - 8.6) s (9.1 below 5 %), shown as 0 .. "
                          "100 %"),
            Param(n[47], n[47], &s_percent, 0.5f).tag(3 + 2 * k).law(noise).applied(percent),
            Param(n[48], n[48], &s_grainSpeed, 1.0f).tag(3 + 2 * k).law(noise).applied([](DrumSynth&, float x) {
                return expDisplay(x, 2.0f, 1000.0f);
            }),
            Param(n[49], n[49], &s_percent, 0.5f).tag(3 + 2 * k).law(noise).applied(percent),
            Param(n[50], n[50], &s_percent, 0.0f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve("the grain count, 1 + 9 x in whole grains (1 .. 10), shown as 0 .. 100 %"),
            Param(n[51], n[51], &s_percent, 0.5f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve(
                    "the grain speed's fall, a time constant of e^(9.21 (0.7 x + 0.15) - 8.16) s, and the grains' "
                    "base 0.3 x, shown as 0 .. 100 %"),
            Param(n[52], n[52], &s_percent, 1.0f).tag(3 + 2 * k).law(noise).applied(percent),
            Param(n[53], n[53], &s_percent, 0.0f).tag(3 + 2 * k).law(noise).applied(percent),
            Param(n[54], n[54], &s_percent, 0.75f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve(
                    "falls with a time constant of e^(5.2 x - 5.2) / 0.3 s (18 ms .. 3.3 s), shown as 0 .. 100 %"),
            Param(n[55], n[55], &s_bi, 0.5f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve(
                    "plays at 1 - 1.5 (0.5 - x) times its rate below the middle and 6 (x - 0.5) + 1 above (0.25 .. 4 "
                    "times), shown as -100 .. 100 %"),
            Param(n[56], n[56], &s_percent, 0.0f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve("the boost's limit 600 - 599 x, shown as 0 .. 100 %"),
            Param(n[57], n[57], &s_percent, 0.3f).tag(3 + 2 * k).law(noise).ownCurve(kNotPlayed),
            Param(n[58], n[58], &s_percent, 0.5f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve(
                    "below the middle a spike 31 h^3 + 1 times louder (h = 1 - 2 x), above it a fade-in of 40 (2 x - "
                    "1) ms (longer past 0.9), shown as 0 .. 100 %"),
            Param(n[59], n[59], &s_percent, 0.5f).tag(3 + 2 * k).law(noise).ownCurve(kNoiseSpikeLength),
            Param(n[60], n[60], &s_spektrum, 0.0f).tag(3 + 2 * k).law(noise).applied([](DrumSynth&, float x) {
                return static_cast<float>(listIndex(x, 6));
            }),
            Param(n[61], n[61], &s_ms200, 0.0f).tag(3 + 2 * k).law(noise).applied([](DrumSynth&, float x) {
                return linearDisplay(x, 0.0f, 200.0f);
            }),
            Param(n[62], n[62], &s_bandpass, 0.0f).tag(3 + 2 * k).law(noise).applied([](DrumSynth&, float x) {
                return static_cast<float>(listIndex(x, 6));
            }),
            Param(n[63], n[63], &s_percent, 0.5f)
                .tag(3 + 2 * k)
                .law(noise)
                .ownCurve("a trim of 4 x^2 (+12 dB at the top), shown as 0 .. 100 %"),
            Param(n[64], n[64], &s_grainMode, 0.5f).tag(3 + 2 * k).law(noise).applied([](DrumSynth&, float x) {
                return static_cast<float>(listIndex(x, 3));
            })};
    };
    // Sample player k's rows.
    constexpr auto samplePlayer = [](int32_t k) {
        const auto& n = kSamplePlayerNames[k];
        // The players take tags 6, 7 and 8, which lie between the second noise's 5 and the metal's
        // 9.
        const int32_t tag = 6 + k;
        return ParameterRows<DrumSynth, kSampleRows>{
            Param(n[0], n[0], &EffectTypes::onOff, 0.0f).tag(tag).law(component).applied(switchStep),
            Param(n[1], n[1], &s_sample, 0.0f)
                .tag(tag)
                .law(sample)
                .applied([](DrumSynth&, float x) {
                    // Up to step 7 the step shown is also the one played and is reported as a
                    // number. From step 8 on the shown name and the sound part ways, so kOwnCurve
                    // is returned and the text below explains it.
                    const int32_t step = listIndex(x, kSampleNames);
                    return step <= 7 ? static_cast<float>(step) : kOwnCurve;
                })
                .ownCurve(
                    "shows 16 names, plays the seven recorded hits and silence from the eighth on: the names 9 .. 15 "
                    "and the empty one play as 8 does"),
            Param(n[2], n[2], &s_bi, 0.5f)
                .tag(tag)
                .law(sample)
                .ownCurve(
                    "plays at x + 0.5 times its rate below the middle and 2 x above (an octave either way), shown as "
                    "-100 .. 100 %"),
            Param(n[3], n[3], &s_sampleDB, 0.5f).tag(tag).law(sample).applied([](DrumSynth&, float x) {
                // The default of 0.5 gives 16 * 0.25 = 4, about +12 dB, the same 4 that
                // SampleCoefficients starts its level with; the top gives 16, about +24 dB.
                return gainInDecibels(16.0f * x * x);
            }),
            Param(n[4], n[4], &s_fadeIn, 0.0f).tag(tag).law(sample).applied([](DrumSynth&, float x) {
                return expDisplay(x, 0.1f, 500.0f);
            }),
            Param(n[5], n[5], &s_percent, 0.0f).tag(tag).law(sample).ownCurve(kSpike),
            Param(n[6], n[6], &s_percent, 0.5f).tag(tag).law(sample).ownCurve(kSpikeDecay),
            Param(n[7], n[7], &s_ms500, 0.5f).tag(tag).law(sample).applied([](DrumSynth&, float x) {
                return linearDisplay(x, 0.0f, 500.0f);
            }),
            Param(n[8], n[8], &s_percent, 0.5f)
                .tag(tag)
                .law(sample)
                .ownCurve(
                    "falls with a time constant of e^(5.5 x - 5.5) s (4 ms .. 1 s), or linearly over x + 0.01 s in "
                    "the LIN-DEC mode, shown as 0 .. 100 %"),
            Param(n[9], n[9], &s_percent, 0.5f)
                .tag(tag)
                .law(sample)
                .ownCurve("falls with a time constant of e^(4.4 x - 4.4) s (12 ms .. 1 s), shown as 0 .. 100 %"),
            Param(n[10], n[10], &s_percent, 0.5f)
                .tag(tag)
                .law(sample)
                .ownCurve(
                    "shows 0 .. 100 %, sets the release's swing level x; the release itself always falls with a 49 "
                    "ms time constant"),
            Param(n[11], n[11], &s_percent, 1.0f).tag(tag).law(sample).applied(percent),
            Param(n[12], n[12], &s_percent, 0.0f).tag(tag).law(sample).applied(percent),
            Param(n[13], k == 0 ? "MSm2FilterReso" : n[13], &s_percent, 0.0f).tag(tag).law(sample).applied(percent),
            Param(n[14], n[14], &s_percent, 0.5f)
                .tag(tag)
                .law(sample)
                .ownCurve("a trim of 4 x^2 (+12 dB at the top), shown as 0 .. 100 %"),
            Param(n[15], n[15], &s_clip, 0.0f).tag(tag).law(sample).applied([](DrumSynth&, float x) {
                // Goes through clipStep and not through listIndex, so the mapping from knob to
                // clip mode has a single home.
                return static_cast<float>(clipStep(x));
            }),
            Param(n[16], n[16], &s_percent, 0.0f).tag(tag).law(sample).applied(percent),
            Param(n[17], n[17], &s_lpMode, 1.0f / 3.0f).tag(tag).law(sample).applied([](DrumSynth&, float x) {
                return static_cast<float>(listIndex(x, 4));
            }),
            Param(n[18], k == 2 ? "MSm31ClipLPReso" : n[18], &s_percent, 1.0f).tag(tag).law(sample).applied(percent)};
    };
    static constexpr Parameters kList{
        Param(Instrument, "Instrument", "Instrument", &s_instrument, 0.0f)
            .law([](DrumSynth& m, int32_t, float x) {
                m.m_needsNewRecording = true;
                m.applyInstrument(x);
            })
            .applied([](DrumSynth&, float x) { return static_cast<float>(stepOf(x, kInstrumentCount)); }),
        Param(Model, "Model", "Model", &s_models[0], 0.0f)
            .law([](DrumSynth& m, int32_t, float x) {
                m.m_needsNewRecording = true;
                // The stored instrument can be below 0, hence the floor: the model count is then
                // asked for instrument 0.
                const int32_t i = stepOf(x,
                                         drumModelCount(std::max(m.m_instrument.load(std::memory_order_relaxed), 0)));
                // Comparing the step is not enough when the instrument changes: going from model 0
                // of one instrument to model 0 of another keeps the step but needs another kit.
                // m_instrumentChanging forces the load in that case.
                if (i != m.m_model || m.m_instrumentChanging) {
                    m.m_model = i;
                    // Reading files has no place in a law that runs on the audio side, so this
                    // only leaves a request; the idle call takes it and loads the kit.
                    m.m_kitLoadRequested.store(true, std::memory_order_release);
                }
            })
            .applied([](DrumSynth& m, float x) {
                return static_cast<float>(
                    stepOf(x, drumModelCount(std::max(m.m_instrument.load(std::memory_order_relaxed), 0))));
            }),
        Param(Volume, "Volume", "Volume", &s_percent, 0.7f)
            .law([](DrumSynth& m, int32_t, float x) {
                m.m_needsNewRecording = true;
                // The default of 0.7 gives 2 * 0.49 = 0.98, close to unity. The gain is handed to
                // a voice when it starts.
                m.m_moduleGain = 2.0f * x * x;
            })
            .ownCurve("the module's gain 2 x^2 (+6 dB at the top, -6 dB at 50 %), shown as 0 .. 100 %"),
        Param(Velo, "Velo", "Velo", &s_percent, 1.0f)
            .law([](DrumSynth& m, int32_t, float x) {
                m.m_needsNewRecording = true;
                m.m_velocitySensitivity = x;
            })
            .applied(percent),
        Param(Velo2, "Velo2", "Velo2", &s_bi, 0.5f)
            .law([](DrumSynth& m, int32_t, float x) {
                m.m_needsNewRecording = true;
                // Spreads 0 .. 1 to -1 .. 1 with no effect in the middle; a negative amount lets
                // hard hits lower the macro and soft ones raise it.
                m.m_velo2Amount = 2.0f * x - 1.0f;
            })
            .applied([](DrumSynth&, float x) { return 100.0f * (2.0f * x - 1.0f); }),
        Param(Velo2Target, "Velo2Target", "Velo2Target", &s_velo2Target, 0.0f)
            .law([](DrumSynth& m, int32_t, float x) {
                m.m_needsNewRecording = true;
                // Nine steps: 0 is no target, 1 to 8 are the macros, which is why users of the
                // value subtract 1.
                const int32_t n = stepOf(x, 9);
                // A hit may have left the old target's parameters moved by its velocity. Applying
                // the macros again from their stored knob values takes that shift away before the
                // target changes.
                if (n != m.m_velo2Target) {
                    for (int32_t k = 0; k < kMacroCount; ++k)
                        m.applyMacro(k, m.parameter(Macro1 + k));
                    m.m_velo2Target = n;
                }
            })
            .applied([](DrumSynth&, float x) { return static_cast<float>(stepOf(x, 9)); }),
        Param(Oneshot, "Oneshot", "Oneshot", &EffectTypes::onOff, 1.0f)
            .law([](DrumSynth& m, int32_t, float x) {
                m.m_needsNewRecording = true;
                m.m_oneshot = x > 0.5f;
            })
            .applied(switchStep),
        Param(GlideTime, "GlideTime", "GlideTime", &s_glide, 0.3f)
            .law([](DrumSynth& m, int32_t, float x) {
                m.m_needsNewRecording = true;
                // Below 0.1 % the glide is switched off altogether, and a further note then starts
                // a new hit.
                m.m_glideOn = x >= 0.001f;
                // The share of the remaining distance covered per sample. At the default 0.3 the
                // exponent is 8.16 - 2.21 = 5.95, a rate of about 384 per second; at 44100 Hz that
                // makes about 0.0087. The display shows ln(100) time constants, the time to come
                // within 1 % of the target: 4605 / 384, or about 12 ms.
                m.m_glide = 1.0f - std::exp(-std::exp(8.16f - 0.8f * 9.21f * x) / m.m_sampleRate);
            })
            .applied([](DrumSynth&, float x) {
                // The kick's frequency follows with a time constant of e^(7.37 x - 8.16) s.
                return 1000.0f * std::log(100.0f) / std::exp(8.16f - 0.8f * 9.21f * x);
            }),
        Param(Macro1, "Macro1", "Macro1", &s_percent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Macro1 + 1, "Macro2", "Macro2", &s_percent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Macro1 + 2, "Macro3", "Macro3", &s_percent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Macro1 + 3, "Macro4", "Macro4", &s_percent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Macro1 + 4, "Macro5", "Macro5", &s_percent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Macro1 + 5, "Macro6", "Macro6", &s_percent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Macro1 + 6, "Macro7", "Macro7", &s_percent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Macro1 + 7, "Macro8", "Macro8", &s_percent, 0.5f).law(macro).ownCurve(kMacro),
        Param(KOn, "KOn", "Kick On", &EffectTypes::onOff, 1.0f).tag(1).law(component).applied(switchStep),
        Param(KOn + 1, "KLevel", "Kick Level", &s_dB, 0.7f).tag(1).law(kick).applied(squareGain),
        Param(KOn + 2, "KHold", "Kick Hold", &s_ms500, 0.25f).tag(1).law(kick).applied([](DrumSynth&, float x) {
            return linearDisplay(x, 0.0f, 500.0f);
        }),
        Param(KOn + 3, "KDecay", "Kick Decay", &s_percent, 0.5f)
            .tag(1)
            .law(kick)
            .ownCurve("falls with a time constant of e^(4.4 x - 4.95) / 0.3 s (24 ms .. 1.9 s), shown as 0 .. 100 %"),
        Param(KOn + 4, "KClick", "KClick", &s_percent, 0.0f).tag(1).law(kick).applied(percent),
        Param(KOn + 5, "KFreq", "Kick Freq", &s_kickFreq, 0.3f).tag(1).law(kick).applied([](DrumSynth&, float x) {
            return linearDisplay(x, 30.0f, 80.0f);
        }),
        Param(KOn + 6, "KStartFreq", "Kick Start Pitch", &s_startFreq, 1.0f)
            .tag(1)
            .law(kick)
            .applied([](DrumSynth&, float x) { return expDisplay(x, 80.0f, 14000.0f); }),
        Param(KOn + 7, "KPitchSpeed", "Kick Pitch Speed", &s_percent, 0.5f).tag(1).law(kick).ownCurve(kSweepSpeed),
        Param(KOn + 8, "KPitchSpeedTweak", "KPitchSpeedTweak", &s_percent, 1.0f).tag(1).law(kick).ownCurve(kSweepCurve),
        Param(KOn + 9, "KAttack", "Kick Attach", &s_percent, 0.6f)
            .tag(1)
            .law(kick)
            .ownCurve("the attack zone (above 375 Hz of the sweep) at x^2 of its level, shown as 0 .. 100 %"),
        Param(KOn + 10, "KPunch", "Kick Punch", &s_percent, 0.7f)
            .tag(1)
            .law(kick)
            .ownCurve("the punch zone (60 .. 750 Hz of the sweep) at x^2 of its level, shown as 0 .. 100 %"),
        Param(KOn + 11, "KRumble", "Kick Rumble", &s_percent, 0.0f).tag(1).law(kick).applied(percent),
        Param(KOn + 12, "KDist", "Kick Dist", &s_percent, 0.0f).tag(1).law(kick).applied(percent),
        Param(KOn + 13, "KDistType", "Kick Dist Alt", &EffectTypes::onOff, 0.0f).tag(1).law(kick).applied(switchStep),
        Param(KOn + 14, "KHarm", "Kick Harm", &s_percent, 0.0f).tag(1).law(kick).ownCurve(kSquareLevel),
        Param(KOn + 15, "KHarmTrack", "Kick Harm Track", &EffectTypes::onOff, 0.0f)
            .tag(1)
            .law(kick)
            .applied(switchStep),
        Param(KOn + 16, "KHarmDecay", "Kick Harm Decay", &s_percent, 0.3f)
            .tag(1)
            .law(kick)
            .ownCurve("falls with a time constant of e^(3.85 x - 4.4) / 0.3 s (41 ms .. 1.9 s), shown as 0 .. 100 %"),
        Param(KOn + 17, "KClickNoizLev", "Kick Click-Noize Level", &s_percent, 0.5f)
            .tag(1)
            .law(kick)
            .ownCurve(kNotPlayed),
        Param(KOn + 18, "KClickNoizStyle", "Kick Click-Noize Style", &s_percent, 1.0f)
            .tag(1)
            .law(kick)
            .ownCurve(kNotPlayed),
        Param(KOn + 19, "KClickNoizFilt", "Kick Click-Noize Colour", &s_percent, 0.9f)
            .tag(1)
            .law(kick)
            .ownCurve(kNotPlayed),
        Param(KOn + 20, "KClickNoizDec", "Kick Click-Noize Decay", &s_percent, 0.2f)
            .tag(1)
            .law(kick)
            .ownCurve(kNotPlayed),
        Param(KOn + 21, "KClickNoizFiltDec", "Kick Click-Noize Filter Decay", &s_percent, 0.5f)
            .tag(1)
            .law(kick)
            .ownCurve(kNotPlayed),
        Param(KOn + 22, "KClickNoizPitch", "Kick Click-Noize Tune", &s_percent, 0.5f)
            .tag(1)
            .law(kick)
            .ownCurve(kNotPlayed),
        Param(KOn + 23, "KHarm05", "KHarm05", &s_percent, 0.0f).tag(1).law(kick).ownCurve(kSquareLevel),
        Param(KOn + 24, "KRumbleFadeIn", "KRumbleFadeIn", &s_ms100, 0.0f)
            .tag(1)
            .law(kick)
            .applied([](DrumSynth&, float x) { return linearDisplay(x, 0.0f, 100.0f); }),
        Param(KOn + 25, "KStartDec", "KStartDec", &s_ms50, 0.0f).tag(1).law(kick).applied([](DrumSynth&, float x) {
            return linearDisplay(x, 0.0f, 50.0f);
        }),
        Param(KOn + 26, "KReserved4", "KReserved4", &s_percent, 0.5f).tag(1).law(kick).ownCurve(kNotPlayed),
        Param(KOn + 27, "KReserved5", "KReserved5", &s_percent, 1.0f).tag(1).law(kick).ownCurve(kNotPlayed),
        kettleAndNoise(0),
        kettleAndNoise(1),
        samplePlayer(0),
        samplePlayer(1),
        samplePlayer(2),
        Param(MRmOn, "MRmOn", "MRmOn", &EffectTypes::onOff, 0.0f).tag(9).law(component).applied(switchStep),
        Param(MRmOn + 1, "MRmFreq1", "MRmFreq1", &s_metalFreq, 0.0305f)
            .tag(9)
            .law(metal)
            .applied([](DrumSynth&, float x) { return linearDisplay(x, 100.0f, 4000.0f); }),
        Param(MRmOn + 2, "MRmFreq2", "MRmFreq2", &s_factor, 0.067f).tag(9).law(metal).applied([](DrumSynth&, float x) {
            return linearDisplay(x, 1.0f, 20.0f);
        }),
        Param(MRmOn + 3, "MRmFreq3", "MRmFreq3", &s_factor, 0.1865f).tag(9).law(metal).applied([](DrumSynth&, float x) {
            return linearDisplay(x, 1.0f, 20.0f);
        }),
        Param(MRmOn + 4, "MRmAtt", "MRmAtt", &s_percent, 0.0f)
            .tag(9)
            .law(metal)
            .ownCurve("the partials rise over x ms (up to 1 ms), shown as 0 .. 100 %"),
        Param(MRmOn + 5, "MRmLev1", "MRmLev1", &s_percent, 0.51f).tag(9).law(metal).ownCurve(kSquareLevel),
        Param(MRmOn + 6, "MRmLev2", "MRmLev2", &s_percent, 0.56f).tag(9).law(metal).ownCurve(kSquareLevel),
        Param(MRmOn + 7, "MRmLev3", "MRmLev3", &s_percent, 0.7f).tag(9).law(metal).ownCurve(kSquareLevel),
        Param(MRmOn + 8, "MRmDec1", "MRmDec1", &s_percent, 0.375f)
            .tag(9)
            .law(metal)
            .ownCurve("falls with a time constant of e^(7 x - 7) s (0.91 ms .. 1 s), shown as 0 .. 100 %"),
        Param(MRmOn + 9, "MRmDec2", "MRmDec2", &s_percent, 0.345f)
            .tag(9)
            .law(metal)
            .ownCurve("falls with a time constant of e^(7 x - 7) s (0.91 ms .. 1 s), shown as 0 .. 100 %"),
        Param(MRmOn + 10, "MRmDec3", "MRmDec3", &s_percent, 0.115f)
            .tag(9)
            .law(metal)
            .ownCurve("falls with a time constant of e^(7 x - 7) s (0.91 ms .. 1 s), shown as 0 .. 100 %"),
        Param(MRmOn + 11, "MRmClip", "MRmClip", &s_percent, 0.185f)
            .tag(9)
            .law(metal)
            .ownCurve("the clip's drive 10000 x^3 + 1, shown as 0 .. 100 %"),
        Param(MRmOn + 12, "MRmLP", "MRmLP", &s_percent, 0.67f).tag(9).law(metal).applied(percent),
        Param(MRmOn + 13, "MRmLinDec", "MRmLinDec", &s_percent, 0.215f)
            .tag(9)
            .law(metal)
            .ownCurve("a linear fall over 10 x^3 + 0.0001 s, shown as 0 .. 100 %"),
        Param(MRmOn + 14, "MRmHP", "MRmHP", &s_percent, 0.5f).tag(9).law(metal).applied(percent),
        Param(MRmOn + 15, "MRmNoise", "MRmNoise", &s_percent, 0.0f).tag(9).law(metal).applied(percent),
        Param(MRmOn + 16, "MRmFadeIn", "MRmFadeIn", &s_percent, 0.0f)
            .tag(9)
            .law(metal)
            .ownCurve("a fade-in over 0.05 x^2 + 0.0001 s (none below 0.1 %), shown as 0 .. 100 %"),
        Param(MRmOn + 17, "MRmFlam", "MRmFlam", &s_percent, 0.0f).tag(9).law(metal).applied(percent),
        Param(MRmOn + 18, "MRmFreq05", "MRmFreq05", &EffectTypes::onOff, 0.0f).tag(9).law(metal).applied(switchStep),
        Param(MRmOn + 19, "MRmReserved5", "MRmReserved5", &s_percent, 1.0f).tag(9).law(metal).ownCurve(kNotPlayed),
        Param(MRmOn + 20, "MRmReserved6", "MRmReserved5", &s_percent, 0.5f).tag(9).law(metal).ownCurve(kNotPlayed),
        Param(MRmOn + 21, "MRmReserved7", "MRmReserved7", &s_percent, 0.5f).tag(9).law(metal).ownCurve(kNotPlayed),
        Param(MK9On, "MK9On", "MK9On", &EffectTypes::onOff, 1.0f).tag(10).law(component).applied(switchStep),
        Param(MK9On + 1, "MK9Level", "MK9Level", &s_dB, 0.7f).tag(10).law(secondKick).applied(squareGain),
        Param(MK9On + 2, "MK9BodyLevel", "MK9BodyLevel", &s_percent, 0.7f)
            .tag(10)
            .law(secondKick)
            .ownCurve(kSquareLevel),
        Param(MK9On + 3, "MK9Hold", "MK9Hold", &s_ms500, 0.25f)
            .tag(10)
            .law(secondKick)
            .applied([](DrumSynth&, float x) { return linearDisplay(x, 0.0f, 500.0f); }),
        Param(MK9On + 4, "MK9Decay", "MK9Decay", &s_percent, 0.5f)
            .tag(10)
            .law(secondKick)
            .ownCurve("falls with a time constant of e^(4.4 x - 4.95) / 0.3 s (24 ms .. 1.9 s), shown as 0 .. 100 %"),
        Param(MK9On + 5, "MK9Freq", "MK9Freq", &s_kickFreq, 0.3f)
            .tag(10)
            .law(secondKick)
            .applied([](DrumSynth&, float x) { return linearDisplay(x, 30.0f, 80.0f); }),
        Param(MK9On + 6, "MK9PostSatSoft", "MK9PostSatSoft", &s_percent, 0.1f).tag(10).law(secondKick).applied(percent),
        Param(MK9On + 7, "MK9StartFreq", "MK9StartFreq", &s_startFreq, 1.0f)
            .tag(10)
            .law(secondKick)
            .applied([](DrumSynth&, float x) { return expDisplay(x, 80.0f, 14000.0f); }),
        Param(MK9On + 8, "MK9PitchSpeed", "MK9PitchSpeed", &s_percent, 0.5f)
            .tag(10)
            .law(secondKick)
            .ownCurve(kSweepSpeed),
        Param(MK9On + 9, "MK9PitchSpeedTweak", "MK9PitchSpeedTweak", &s_percent, 1.0f)
            .tag(10)
            .law(secondKick)
            .ownCurve(kSweepCurve),
        Param(MK9On + 10, "MK9HiLev", "MK9HiLev", &s_percent, 0.6f).tag(10).law(secondKick).ownCurve(kSquareLevel),
        Param(MK9On + 11, "MK9MidLev", "MK9MidLev", &s_percent, 0.7f).tag(10).law(secondKick).ownCurve(kSquareLevel),
        Param(MK9On + 12, "MK9Sat", "MK9Sat", &s_percent, 0.5f)
            .tag(10)
            .law(secondKick)
            .ownCurve(
                "the saturator's gain 10 x^2 + 1 below the middle, 100 (2 x - 1)^2 + 3.5 above, shown as 0 .. 100 %"),
        Param(MK9On + 13, "MK9SatShape", "MK9SatShape", &s_percent, 0.5f).tag(10).law(secondKick).applied(percent),
        Param(MK9On + 14, "MK9NoiseLev", "MK9NoiseLev", &s_percent, 0.5f)
            .tag(10)
            .law(secondKick)
            .ownCurve("the noise at 4 x^2 (+12 dB at the top), shown as 0 .. 100 %"),
        Param(MK9On + 15, "MK9NoiseLP", "MK9NoiseLP", &s_percent, 0.5f).tag(10).law(secondKick).applied(percent),
        Param(MK9On + 16, "MK9NoiseReso", "MK9NoiseReso", &s_percent, 0.2f).tag(10).law(secondKick).applied(percent),
        Param(MK9On + 17, "MK9PostSat", "MK9PostSat", &s_percent, 0.0f)
            .tag(10)
            .law(secondKick)
            .ownCurve("the post saturator's gain 100 x^2 + 1 with its compensation, shown as 0 .. 100 %"),
        Param(MK9On + 18, "MK9NoiseDec", "MK9NoiseDec", &s_percent, 0.5f)
            .tag(10)
            .law(secondKick)
            .ownCurve("falls with a time constant of e^(4 x - 10) / 0.3 s (0.15 ms .. 8.3 ms), shown as 0 .. 100 %"),
        Param(MK9On + 19, "MK9NoiseAtt", "MK9NoiseAtt", &s_us, 0.4f)
            .tag(10)
            .law(secondKick)
            .applied([](DrumSynth&, float x) { return linearDisplay(x, 0.0f, 5000.0f); }),
        Param(MK9On + 20, "MK9PulseLev", "MK9PulseLev", &s_percent, 0.5f)
            .tag(10)
            .law(secondKick)
            .ownCurve("the pulse at 8 x^2, shown as 0 .. 100 %"),
        Param(MK9On + 21, "MK9PulseDec", "MK9PulseDec", &s_percent, 0.5f)
            .tag(10)
            .law(secondKick)
            .ownCurve(
                "falls with a time constant of e^(9.6 x - 12) / 0.3 s (0.02 ms .. 3e+02 ms), shown as 0 .. 100 %"),
        Param(MK9On + 22, "MK9AttackFromStartFreq", "MK9AttackFromStartFreq", &s_percent, 0.0f)
            .tag(10)
            .law(secondKick)
            .ownCurve(kSquareLevel),
        Param(MK9On + 23, "MK9StartPhase", "MK9StartPhase", &s_percent, 0.0f).tag(10).law(secondKick).applied(percent),
        Param(MK9On + 24, "MK9Alpha", "MK9Alpha", &s_percent, 0.5f)
            .tag(10)
            .law(secondKick)
            .ownCurve("the body's alpha 2 x below the middle, 6 (x - 0.5) + 1 above, shown as 0 .. 100 %"),
        Param(MK9On + 25, "MK9AlphaDec", "MK9AlphaDec", &s_percent, 1.0f)
            .tag(10)
            .law(secondKick)
            .ownCurve("falls with a time constant of e^(7 x - 7) / 0.3 s (3 ms .. 3.3 s), not at all above 99 %, shown "
                      "as 0 .. 100 %"),
        Param(MK9On + 26, "MK9NineMode", "MK9NineMode", &s_nineMode, 1.0f / 3.0f)
            .tag(10)
            .law(secondKick)
            .applied([](DrumSynth&, float x) { return static_cast<float>(nineModeStep(x)); }),
        Param(MK9On + 27, "MK9PostSatUnbalanced", "MK9PostSatUnbalanced", &s_percent, 0.0f)
            .tag(10)
            .law(secondKick)
            // The post saturation drives the negative half 1 + (g - 1) (1 - x) where the positive
            // half takes g: alike at 0 %, not at all at 100 %.
            .applied(percent),
    };
    return kList;
}

// Hands out the very records of the declared list, so code in the Drums namespace sees the same
// names and types as the module.
const vqParameterInfo* Drums::drumParameterTable() { return DrumSynth::parameters().records(); }

// The data this module asks its owner for; the entry of zeros and a null text closes the list.
const ModuleDataId DrumSynth::kDataIds[] = {
    {DrumSynth::kContentRootId, 1, true, "folder: the content root that holds the kits (Content/) and Noises/"},
    {0, 0, false, nullptr},
};

// Joins an entry of the voice list to the DrumVoice that makes its sound. The DrumVoice lives in
// the synth's own slots, so a record merely borrows it.
struct DrumSynth::Record : Z6Voice {
    // The borrowed slot's number, kept so that the slot can be marked free again; -1 means none.
    int32_t slot = -1;
    // Null once the voice has finished and its slot was given back, so code that walks the records
    // tests it before use.
    DrumVoice* voice = nullptr;
};

// Leaves the synth with a default preset path and name and, through prepare, with its buffers
// allocated and its laws run once. The samples are not loaded here; that waits for the content
// root.
DrumSynth::DrumSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    // Without a patch, or with a service of another type, there is no manager to load from, and
    // loadNoiseContent gives up at once.
    if (Z6Patch* p = patch())
        m_manager = dynamic_cast<content*>(p->contentService());
    // The same bound that takeSlot searches, so the voice list does not outgrow the slots behind
    // it.
    setVoiceLimit(kLiveVoices);
    const char defaultPath[] = "Default";
    // sizeof counts the closing zero, which makes 8 bytes. setData expects that, since it treats a
    // length below 2 as an empty text. The preset name is derived from the path in the same call.
    setData(kPathId, defaultPath, sizeof defaultPath);
    prepare(streamInfo);
}

// The order matters: live voices and the tail may read the loaded samples, so both are ended
// before the content items are given back.
DrumSynth::~DrumSynth()
{
    releaseAllVoices();
    stopTail();
    releaseContent();
}

// Returns once nothing renders the tail and nothing will pick it up. A tail that is waiting is
// dropped, leaving its recording unfinished; one being rendered is waited for.
void DrumSynth::stopTail()
{
    // The idle path may be rendering the tail right now; it hands it back within one call.
    for (;;) {
        // Set anew on each turn, because a failed exchange overwrites it with the state it found.
        int expected = TailHanded;
        // Either the waiting tail was taken away, or the state was free already. What remains is
        // TailRendering, for which the loop goes round again.
        if (m_tailState.compare_exchange_strong(expected, TailFree, std::memory_order_acq_rel) || expected == TailFree)
            return;
        std::this_thread::yield();
    }
}

// Brings the synth to a known start for a new stream: nothing sounding, an empty cache sized for
// the rate, and coefficients computed anew. It allocates and may wait for the tail, so it does not
// belong in the middle of rendering.
bool DrumSynth::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // Voices and tail have to end before the cache is assigned below, since that can move the very
    // buffers they write to.
    releaseAllVoices();
    stopTail();
    takeStream(info);
    m_settings.sampleRate = m_sampleRate;
    // Multiplied in once per sample, this factor falls with a time constant of 1 / 329 s, about 3
    // ms, whatever the rate. At 44100 Hz it is about 0.9926.
    m_settings.fastFade = std::exp(-328.98996f / m_sampleRate);
    // Ten seconds per channel, 441000 samples at 44100 Hz; this size also goes to the voices as
    // the cache's bound.
    m_cacheSize = static_cast<int32_t>(10.0f * m_sampleRate);
    m_cacheLeft.assign(static_cast<size_t>(m_cacheSize), 0.0f);
    m_cacheRight.assign(static_cast<size_t>(m_cacheSize), 0.0f);
    // At least one sample, since a block size below 0 would turn into a huge count when cast to
    // size_t.
    m_scratch.assign(static_cast<size_t>(std::max(m_maxBlock, 1)), 0.0f);
    // A hit recorded at the former rate must not be replayed, so both the length and the valid
    // mark are cleared.
    m_cacheLength.store(0, std::memory_order_relaxed);
    m_cacheValid = m_recording = false;
    m_recorderIsLive = true;
    // This is also a pitch that a note can have, key 47 without fine pitch. What makes the first
    // hit record is therefore m_needsNewRecording below, not this value.
    m_lastPitch = -1.0f;
    m_glideNote = -1;
    // The macro laws read the front table, so the newest one has to be in place before the laws
    // run.
    m_macros.take();
    // Runs the laws again because many coefficients contain the sample rate. The macros among them
    // mark their targets, and the call after this applies those.
    applyAll();
    takePending();
    m_needsNewRecording = true;
    return true;
}

// Can be called away from the audio side: it writes atomics and leaves the settings alone. What
// other callers must know at once, before the law has run, is noted here; the rest waits for
// takePending.
void DrumSynth::setParameter(int32_t index, float value)
{
    // Kit files and macro targets come through here as well, so an index outside the list is
    // dropped instead of reaching the arrays.
    if (index < 0 || index >= kParameterCount)
        return;
    // Notes which of the two was set later. If Instrument gets 1 and Model 2, the model was chosen
    // for that instrument and stays; if Model gets 1 and Instrument 2, applyInstrument puts the
    // model back to the first.
    if (index == Instrument || index == Model)
        (index == Instrument ? m_instrumentSetAt : m_modelSetAt)
            .store(m_setOrder.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Kept apart from the coefficients so that getParameterInfo can answer with the right range as
    // soon as the switch is set, before the audio side has taken it.
    if (index == MKtFreqX10 || index == MKt2FreqX10)
        m_kettleRange10[index == MKtFreqX10 ? 0 : 1].store(unitValue(value) > 0.5f, std::memory_order_relaxed);
    // Raised for whoever polls kKitChangedId. A state being restored does not raise it here.
    if (index == Instrument && !m_restoring.load(std::memory_order_relaxed))
        m_kitChanged.store(true, std::memory_order_relaxed);
    // The pitch text shows this parameter's value, so it has to be written anew; idle does that,
    // keeping string work out of this call.
    if (index == m_pitchParameter.load(std::memory_order_relaxed))
        m_pitchTextDirty.store(true, std::memory_order_release);
    // Stored and marked last: the audio thread that takes the mark sees the order above.
    DeclaredModule::setParameter(index, value);
}

// Answers from the declared list except for Model and the kettles' frequencies, whose type depends
// on other parameters. For those it picks a ready-made copy, so the pointer stays good after the
// state changes.
const vqParameterInfo* DrumSynth::getParameterInfo(int32_t index)
{
    // The list of the instrument last set, taken or not: a song's text names its model
    // right after its instrument, before the next block takes either.
    if (index == Model)
        return &stateRecords().models[stepOf(parameter(Instrument), kInstrumentCount)];
    if (index == MKtFreq || index == MKt2Freq) {
        const int k = index == MKtFreq ? 0 : 1;
        // Uses the flag that setParameter writes, not the coefficients, so a caller that has just
        // set the switch gets the matching range.
        return &stateRecords().kettleFrequency[k][m_kettleRange10[k].load(std::memory_order_relaxed) ? 1 : 0];
    }
    return DeclaredModule::getParameterInfo(index);
}

// Brings the audio side up to date; it runs before an event or a block is handled and after a
// velocity macro.
void DrumSynth::takePending()
{
    // Taken before the marks, because loadKit publishes the table first and sets the macro knobs
    // afterwards. A knob found marked here therefore meets the table it was meant for.
    m_macros.take();
    // Macros set their targets while they apply; take those in the same call.
    for (int pass = 0; pass < 4; ++pass)
        if (!applyPending())
            break;
}

// The law of Instrument. A change also picks a model and asks for the kit; the same instrument set
// again does no more than raise the kit flag.
void DrumSynth::applyInstrument(float a)
{
    const int32_t i = stepOf(a, kInstrumentCount);
    if (i != m_instrument.load(std::memory_order_relaxed)) {
        // Stored before the Model law runs below, because that law asks for this instrument's
        // number of models.
        m_instrument.store(i, std::memory_order_relaxed);
        // While a state is restored the model has its own saved value, which the first model must
        // not overwrite.
        if (!m_restoring.load(std::memory_order_relaxed)) {
            // Stored and told, not marked: its law runs right below.
            if (m_modelSetAt.load(std::memory_order_relaxed) <= m_instrumentSetAt.load(std::memory_order_relaxed)
                && storeParameter(Model, 0.0f))
                notifyObserver(vqObserver::KindParameter, Model, 0.0f);
            // Makes the Model law request a load even if the model's step is unchanged, and is
            // lowered straight after, so later settings of Model are compared normally.
            m_instrumentChanging = true;
            apply(Model);
            m_instrumentChanging = false;
        }
    }
    m_kitChanged.store(true, std::memory_order_relaxed);
}

// Maps one knob position onto the macro's targets, each with its own range and curve. The targets
// are merely set, so the caller or a later block has to take them. The knob's own stored value is
// left as it is, which lets noteOn push a macro by velocity for a moment.
void DrumSynth::applyMacro(int32_t macro, float v)
{
    // The number comes from an index or a velocity target less 1, so it is checked before it
    // reaches the table.
    if (macro < 0 || macro >= kMacroCount)
        return;
    // The front table is the audio side's own; loadKit fills the other one, and take exchanges
    // them.
    const Macro& m = m_macros.front().macros[macro];
    for (int32_t i = 0; i < m.count && i < kMacroEntries; ++i) {
        const MacroEntry& e = m.entries[i];
        float value;
        // With a range of 0.2 .. 0.8 and the knob at 0.25, curve 0 (straight) gives 0.35, curve 1
        // (done by the middle) 0.5, curve 2 (begins at the middle) 0.2 and curve 3 (steep at
        // first) 0.4625. At 0.75 curve 1 stays at 0.8 and curve 2 has reached 0.5. A maximum below
        // the minimum turns the direction round.
        switch (e.curve) {
        case 0: value = e.minimum + (e.maximum - e.minimum) * v; break;
        case 1: value = v <= 0.5f ? e.minimum + (e.maximum - e.minimum) * 2.0f * v : e.maximum; break;
        case 2: value = v < 0.5f ? e.minimum : e.minimum + (e.maximum - e.minimum) * (2.0f * v - 1.0f); break;
        case 3: value = e.minimum + (e.maximum - e.minimum) * (1.0f - (1.0f - v) * (1.0f - v)); break;
        default: value = 0.0f; break;
        }
        // Goes through the public setter, so the range check, the pitch text mark and the
        // observers of the range switch work as for a hand-set value.
        setParameter(e.target, value);
    }
    m_kitChanged.store(true, std::memory_order_relaxed);
}

// ---- voices ----

DrumVoice* DrumSynth::takeSlot(int32_t& slot)
{
    // The lowest free slot wins and is marked before it is returned. With none free the answer is
    // null and the caller's slot number stays untouched.
    for (int32_t i = 0; i < kLiveVoices; ++i)
        if (!m_slotUsed[i]) {
            m_slotUsed[i] = true;
            slot = i;
            return &m_slots[i];
        }
    return nullptr;
}

// Makes room, borrows a slot, enters a record for it and starts the drum voice with the present
// settings. It can end without a voice when slots or records have run out; noteOn does not need to
// know, since an empty recording is not accepted later.
void DrumSynth::startVoice(int mode, int32_t key, int32_t velocity, float eventGain, float ratio)
{
    // Two voices sound at most: the quieter of two gives way.
    Record* quietest = nullptr;
    // Counts voices by their pool state, so one that was cut but not yet collected by process does
    // not count.
    int32_t sounding = 0;
    forEachVoice<Record>([&](Record& r) {
        if (!r.voice || r.voice->poolState == 0)
            return;
        ++sounding;
        // Strictly quieter, so of two equally loud voices the first one visited gives way.
        if (!quietest || r.voice->loudness() < quietest->voice->loudness())
            quietest = &r;
    });
    // One cut is enough: it leaves one voice, and the new one makes two again. The cut voice keeps
    // its slot until process has seen it end, so more than two slots may be taken for a moment.
    if (sounding >= 2 && quietest) {
        quietest->voice->cut();
        quietest->state = 0;
    }
    int32_t slot = -1;
    DrumVoice* v = takeSlot(slot);
    if (!v)
        return; // nothing to play it on
    Record* record = newVoice<Record>();
    if (!record) {
        // With no record to remember it, this slot would otherwise stay marked as used until the
        // next releaseAllVoices.
        m_slotUsed[slot] = false;
        return;
    }
    record->slot = slot;
    record->voice = v;
    // Pairs with the release store in loadNoiseContent: if this reads true, the sample views in
    // m_content are completely written.
    const bool loaded = m_contentLoaded.load(std::memory_order_acquire);
    v->start(m_settings, m_content, loaded, m_rng, mode, key, static_cast<float>(velocity), eventGain, m_moduleGain,
             m_velocitySensitivity, ratio);
    // The voice list judges by the record's state, so it is copied from the drum voice here and
    // after each release and render.
    record->state = v->poolState;
    record->level = 1.0f;
}

// Plays a key with a velocity above 0; the callers turn velocity 0 into a note-off. The steps
// build on one another: sounding hits end first, velocity and pitch then settle whether the cache
// still fits, and after that the note becomes a glide, a replay, a recording or a plain live hit.
void DrumSynth::noteOn(int32_t key, float fine, int32_t velocity, float eventGain)
{
    // Read once, before the velocity step may apply new parameters, so the whole call decides by
    // one answer.
    const bool secondKickOn = m_settings.on[SecondKick];
    const bool tail = tailRuns();
    // 1. Sounding voices end; an unfinished recording moves to the tail voice.
    forEachVoice<Record>([&](Record& r) {
        DrumVoice* v = r.voice;
        if (!v)
            return;
        // The cache should hold the whole hit although its voice is cut short here. The voice is
        // handed over if no other tail runs and the cache is not already complete.
        if (v->mode == DrumVoice::Record && !tailRuns() && !m_cacheValid) {
            // Copied before the release below, so the tail goes on as the undisturbed hit while
            // the audible voice fades.
            m_tail = *v;
            m_tail.mode = DrumVoice::Tail;
            // From now on process takes the recording as finished when the tail ends, not when the
            // live voices do.
            m_recorderIsLive = false;
            // Stored last and with release, so that idle, which acquires this state, finds the
            // copy and its mode complete.
            m_tailState.store(TailHanded, std::memory_order_release);
        }
        // With the first instrument a second kick that can still glide is spared, because the
        // glide step further down wants to bend it to the new key.
        if (!(secondKickOn && v->glideFlag && m_glideOn && m_instrument.load(std::memory_order_relaxed) == 0)) {
            v->release(true);
            r.state = v->poolState;
        }
    });
    (void)tail;
    // 2. Velocity moves a macro.
    if (m_velo2Target > 0) {
        // Velocity turns at 0.8: full velocity gives +1, 0.8 gives 0 and towards 0 it approaches
        // -1. Velocity 64 is 0.504, so d is -0.37; with an amount of 0.5 and the knob at 0.5 the
        // macro is applied at 0.315.
        const float x = static_cast<float>(velocity) / 127.0f;
        const float d = x >= 0.8f ? (x - 0.8f) * 5.0f : (0.8f - x) * -1.25f;
        // Starts from the stored knob and not from the last pushed value, so shifts do not add up
        // from hit to hit.
        const float value = std::clamp(d * m_velo2Amount + parameter(Macro1 + m_velo2Target - 1), 0.0f, 1.0f);
        applyMacro(m_velo2Target - 1, value);
        // Takes the macro's targets now, so that this very hit, and not the next one, sounds with
        // them.
        takePending();
    }
    // 3. Whether the hit can be replayed.
    const bool cacheable = !(m_settings.on[Noise1] && m_settings.noise[0].grainMode == NoiseCoefficients::EnvRandom)
                           && !secondKickOn
                           && !(m_settings.on[Noise2] && m_settings.noise[1].grainMode == NoiseCoefficients::EnvRandom)
                           && m_velo2Target == 0;
    // 4./5. Pitch: semitones from key 48, the note's fine pitch (a tuning's offset) included.
    const float p = std::clamp(static_cast<float>(key - 48) + fine, -24.0f, 24.0f);
    // The base is the twelfth root of 2: key 60 is 12 semitones up and doubles the frequency, key
    // 36 halves it. The limit of 24 keeps the ratio between a quarter and four.
    const float ratio = std::pow(1.0594631f, p);
    // The components whose sound follows the key. A hit made of noise and sample players alone
    // keeps its recording for other keys as well.
    const bool pitched = m_settings.on[Kick] || secondKickOn || m_settings.on[Kettle1] || m_settings.on[Kettle2]
                         || m_settings.on[Metal];
    if (pitched && p != m_lastPitch)
        m_needsNewRecording = true;
    // 6./7. Glide of the second kick instead of a new hit.
    if (voiceCount() > 0 && secondKickOn && m_glideOn) {
        // A voice qualifies while it is live and its glide flag is up; noteOff lowers that flag
        // when its key is let go.
        Record* glider = nullptr;
        forEachVoice<Record>([&](Record& r) {
            if (r.voice && r.voice->mode == DrumVoice::Live && r.voice->glideFlag)
                glider = &r; // the list runs newest first: the last one found is the first started
        });
        if (glider) {
            DrumVoice& v = *glider->voice;
            // Remembers the new key beside the one that started the voice, so letting go of either
            // ends the chance to glide.
            v.glideKey = key;
            // The target is counted from the frequency the hit was started with, not from where an
            // earlier glide has got to, so a chain of glides does not drift.
            v.secondKick().glideTo(ratio * v.secondKick().startedFrequency(), m_glide);
            m_glideNote = key;
            // The sounding voice carries the note, so no hit starts and the pitch of the last
            // recording stays noted as it was.
            return;
        }
    }
    // A glide needs a sounding voice: once every voice has ended (a cut, or no note-off ever
    // came) the held glide note no longer blocks new hits.
    if (voiceCount() == 0)
        m_glideNote = -1;
    // A glide note is still held and something sounds, but no voice was found that could glide:
    // the note is passed over instead of striking again.
    if (m_glideNote >= 0 && secondKickOn && m_glideOn)
        return;
    if (secondKickOn)
        m_glideNote = key;
    // Reached by notes that start a hit, not by glides. If the hit is not recorded,
    // m_needsNewRecording stays raised, so an equal pitch next time does not lead to a stale
    // replay.
    m_lastPitch = p;
    // 9./10. Replay, or play and perhaps record.
    if (m_cacheLength.load(std::memory_order_acquire) > 0 && !m_needsNewRecording && m_cacheValid) {
        // The replay needs a finished recording that is not empty and no change of parameter or
        // pitch since it was begun.
        startVoice(DrumVoice::Replay, key, velocity, eventGain, ratio);
        return;
    }
    // A former recorder still fading out must stop writing, because the cache is about to get a
    // new writer or has one in the tail. As a live voice it sounds on without touching the cache
    // length.
    forEachVoice<Record>([](Record& r) {
        if (r.voice && r.voice->mode == DrumVoice::Record)
            r.voice->mode = DrumVoice::Live;
    });
    // While a tail still writes the cache a second recording would mix with it, so the hit is
    // played live and a later one gets its turn.
    if (cacheable && !tailRuns()) {
        m_cacheLength.store(0, std::memory_order_relaxed);
        startVoice(DrumVoice::Record, key, velocity, eventGain, ratio);
        // Lowered when the recording begins, not when it ends: a parameter changed meanwhile
        // raises it again, and the finished recording is then not replayed.
        m_needsNewRecording = false;
        // Stays false until process sees the recorder end, which keeps a half-written hit from
        // being replayed.
        m_cacheValid = false;
        m_recording = true;
        m_recorderIsLive = true;
    } else {
        startVoice(DrumVoice::Live, key, velocity, eventGain, ratio);
    }
}

// Ends the hit of a key if one-shot is off; in either mode it ends the key's chance to glide.
void DrumSynth::noteOff(int32_t key)
{
    // The voice may have ended before its key was let go. The held glide note then still has to be
    // forgotten.
    if (voiceCount() == 0) {
        if (key == m_glideNote)
            m_glideNote = -1;
        return;
    }
    forEachVoice<Record>([&](Record& r) {
        DrumVoice* v = r.voice;
        if (!v)
            return;
        // Compares with the key that started the voice; a key it merely glided to does not release
        // it.
        if (!m_oneshot && key == v->key) {
            // As in noteOn, an unfinished recording moves to the tail before the release changes
            // the voice, so letting the key go does not shorten what later hits replay.
            if (v->mode == DrumVoice::Record && !tailRuns() && !m_cacheValid) {
                m_tail = *v;
                m_tail.mode = DrumVoice::Tail;
                m_recorderIsLive = false;
                m_tailState.store(TailHanded, std::memory_order_release);
            }
            v->release(false);
            r.state = v->poolState;
            m_glideNote = -1;
        }
        // Outside the one-shot test on purpose: a one-shot hit sounds on, but with its key up the
        // next note has to strike anew.
        if (key == v->key || key == v->glideKey) {
            v->glideFlag = false;
            m_glideNote = -1;
        }
    });
}

// Stops the sound without returning the slots; process does that when the cut voices report
// silence.
void DrumSynth::cutAll()
{
    forEachVoice<Record>([](Record& r) {
        if (r.voice) {
            r.voice->cut();
            r.state = 0;
        }
    });
}

// Ends one voice at the voice list's request. Both handover values are set to 0, and the slot goes
// back later in process.
void DrumSynth::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover)
        handover[0] = handover[1] = 0.0f;
    // The cast holds because startVoice enters nothing but Record objects into this list.
    auto* record = static_cast<Record*>(voice);
    record->state = 0;
    if (record->voice)
        record->voice->cut();
}

// Unlike cutAll this frees slots and records at once, without a further render, so it is meant for
// times when the synth is not rendering.
void DrumSynth::releaseAllVoices()
{
    // The links are undone before the base class drops the records, while they can still be
    // walked.
    forEachVoice<Record>([this](Record& r) {
        if (r.slot >= 0 && r.slot < kLiveVoices)
            m_slotUsed[r.slot] = false;
        r.slot = -1;
        r.voice = nullptr;
    });
    VoiceInstrument::releaseAllVoices();
    // Clears the flags once more over the whole array, so the slots are free even if a record was
    // no longer in the list.
    for (bool& used : m_slotUsed)
        used = false;
}

// Translates the engine's own note events and plain MIDI into noteOn, noteOff and cutAll. It
// answers true for unknown or null events too.
bool DrumSynth::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return true;
    // Values set before the note are taken first, so the hit starts with them and not a block
    // late.
    takePending();
    switch (bytes[0]) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        // The transposition is limited before it is added, so an extreme value cannot overflow the
        // sum; the result is limited again to the MIDI keys. Key 60 with +80 becomes 127. Notes
        // with velocity 0 take the same path, so they release the key that was really played.
        const int32_t key = std::clamp(static_cast<int32_t>(e.key & 0x7F) + std::clamp(e.transpose, -127, 127), 0, 127);
        if (e.velocity == 0)
            noteOff(key);
        else
            noteOn(key, e.pitchOffset, e.velocity & 0x7F, e.gain);
        break;
    }
    // By MIDI convention a note-on with velocity 0 is a note-off.
    case EventKind::MidiNoteOn:
        if ((bytes[2] & 0x7F) == 0)
            noteOff(bytes[1] & 0x7F);
        else
            noteOn(bytes[1] & 0x7F, 0.0f, bytes[2] & 0x7F, 1.0f);
        break;
    case EventKind::MidiNoteOff: noteOff(bytes[1] & 0x7F); break;
    case EventKind::MidiController:
        // MIDI's All Sound Off and All Notes Off are treated alike: both cut the voices instead of
        // releasing them.
        if (bytes[1] == 120 || bytes[1] == 123)
            cutAll();
        break;
    default: break;
    }
    return true;
}

// Renders one block: takes pending values, closes a finished recording, writes silence and lets
// the voices add to it. The recording is looked after before the early returns, so it can end even
// in a call without usable outputs.
void DrumSynth::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takePending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    // The recording ends with its recorder.
    if (m_recording) {
        // A live recorder counts as gone when no voice is left, a handed-over one when the tail
        // has stopped. A voice that ends in this block's render is therefore noticed at the next
        // call.
        const bool gone = m_recorderIsLive ? voiceCount() == 0 : !tailRuns();
        if (gone) {
            m_recording = false;
            // A recording that holds no sample, as when no slot was free for it, is not accepted
            // and the next hit records again.
            m_cacheValid = m_cacheLength.load(std::memory_order_acquire) > 0;
        }
    }
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // Cleared before the test for voices, so a block without any leaves silence and not the
    // buffer's former content.
    std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
    std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
    if (voiceCount() == 0)
        return;
    // Lowered only when voices are there; otherwise the flag stays as the caller set it.
    if (flags)
        *flags &= ~ProcessFlag::OutputSilent;
    const DrumCacheView cache{m_cacheLeft.data(), m_cacheRight.data(), m_cacheSize};
    // A tail voice still recording owns the cache length; replay reads only a finished cache.
    const int32_t valid = m_cacheValid ? m_cacheLength.load(std::memory_order_acquire) : 0;
    renderVoices<Record>([&](Record& r) {
        DrumVoice* v = r.voice;
        if (!v)
            return false;
        // Each voice gets the present length, but only the recorder's result is written back
        // below, so live and replaying voices cannot disturb it.
        int32_t length = m_cacheLength.load(std::memory_order_relaxed);
        const bool records = v->mode == DrumVoice::Record;
        // For a recorder this also writes samples to the cache and moves the local length on; the
        // release store after it publishes the length together with those samples.
        const bool sounds = v->render(left, right, frames, cache, length, valid);
        if (records)
            m_cacheLength.store(length, std::memory_order_release);
        r.state = v->poolState;
        // The normal way for a slot to come free. The pointer is cleared with it, because another
        // record may borrow the slot before this one has left the list.
        if (!sounds && r.slot >= 0 && r.slot < kLiveVoices) {
            m_slotUsed[r.slot] = false;
            r.voice = nullptr;
        }
        return sounds;
    });
}

// Does the work too slow for the audio side, in an order that lets a change be told within the
// same call. The tail comes last because its loop leaves the function as soon as there is nothing
// to render.
void DrumSynth::idle()
{
    vqDSP::idle();
    // Comes before the notification, because updating raises the flag that the next step looks at.
    if (m_pitchTextDirty.exchange(false, std::memory_order_acquire))
        updatePitchText();
    if (m_pitchTextChanged.exchange(false, std::memory_order_acq_rel))
        notifyObserver(5, kPitchTextId, 0.0f);
    // The request is taken before the load starts, so one that arrives during the load survives
    // until the next call.
    if (m_kitLoadRequested.exchange(false, std::memory_order_acq_rel)) {
        loadKit();
        // Lowered only after the load, since loadKit has to know that a state is being restored to
        // keep its macro knobs.
        m_restoring.store(false, std::memory_order_relaxed);
    }
    // The tail voice finishes an interrupted recording, a few blocks at a time.
    for (int32_t n = 0; n < kTailBlocks; ++n) {
        // Claims the tail for one block. If stopTail has taken it back, or none was handed over,
        // the exchange fails and there is nothing to do.
        int expected = TailHanded;
        if (!m_tailState.compare_exchange_strong(expected, TailRendering, std::memory_order_acq_rel))
            return;
        int32_t length = m_cacheLength.load(std::memory_order_relaxed);
        // Both channels render into the same throwaway buffer: what counts is what the tail writes
        // into the cache, not this output.
        float scratch[kTailFrames];
        const DrumCacheView cache{m_cacheLeft.data(), m_cacheRight.data(), m_cacheSize};
        // The last argument says that no finished recording can be read, as the cache is still
        // being filled.
        const bool sounds = m_tail.render(scratch, scratch, kTailFrames, cache, length, 0);
        // Stored before the state below, whose release store publishes it: whoever sees the tail
        // free also sees the final length.
        m_cacheLength.store(length, std::memory_order_relaxed);
        // Handed back after each block, which keeps stopTail's wait short and lets it step in
        // between blocks.
        m_tailState.store(sounds ? TailHanded : TailFree, std::memory_order_release);
        if (!sounds)
            return;
    }
}

// ---- kits, macros, pitch text ----

void DrumSynth::loadKit()
{
    // Fills the side of the table that the audio thread is not reading; publish hands it over when
    // it is complete.
    MacroTable& table = m_macros.back();
    // Emptied first, so a macro that the new kit does not mention moves nothing, instead of
    // keeping the former kit's targets.
    table = MacroTable{};
    std::memset(m_macroNames, 0, sizeof m_macroNames);
    const int32_t instrument = std::max(m_instrument.load(std::memory_order_relaxed), 0);
    const char* instrumentName = drumInstrumentName(instrument);
    // Uses the stored parameter and not the step that the audio side took, so a model set since
    // the request is the one that loads.
    const char* modelName = drumModelName(instrument, stepOf(parameter(Model), drumModelCount(instrument)));
    std::string kit;
    if (instrumentName && modelName && !m_root.empty()
        && readTextFile(m_root + "Content/" + instrumentName + "/" + modelName + ".adss", kit)) {
        // The kit's own lines follow and switch on what they need; a component the file leaves out
        // is thereby silent and not left over from the kit before.
        for (int c = 0; c < kComponentCount; ++c)
            setParameter(kSwitches[c], 0.0f);
        setParameter(Velo, 1.0f);
        setParameter(Velo2, 0.5f);
        setParameter(Velo2Target, 0.0f);
        // 0 stands for no pitch parameter, as updatePitchText ignores it; the macro file may name
        // another.
        m_pitchParameter.store(0, std::memory_order_relaxed);
        // A line that does not parse is passed over, and setParameter drops an index outside the
        // list, so one bad line does not spoil the rest of the kit.
        forEachLine(kit.data(), kit.size(), [this](const char* line, size_t n) {
            KitSetting s{};
            if (parseKitLine(line, n, s))
                setParameter(s.index, s.value);
        });
        std::string macros;
        // The knob positions are held back here until the table is published, because a knob set
        // earlier could be applied through the old mapping.
        struct Knob {
            bool set = false;
            float value = 0.5f;
        } knobs[kMacroCount];
        // The macro file is optional: without it an empty table is published and the knobs stay
        // where they are.
        if (readTextFile(m_root + "Content/" + instrumentName + "/" + modelName + ".adsm", macros)) {
            MacroFileReader reader;
            forEachLine(macros.data(), macros.size(), [&](const char* line, size_t n) {
                MacroFileEntry e{};
                int32_t pitch = 0;
                switch (reader.readLine(line, n, e, pitch)) {
                case MacroFileReader::Macro: {
                    Macro& m = table.macros[e.macro];
                    // Entries beyond the table's room are dropped. The check comes before the knob
                    // is noted, so a dropped entry does not move the knob either.
                    if (m.count >= kMacroEntries)
                        break;
                    m.entries[m.count++] = {e.target, e.minimum, e.maximum, e.curve};
                    // A macro takes its name from its first entry; further entries add targets
                    // under the same name.
                    if (m.count == 1)
                        std::memcpy(m_macroNames[e.macro], e.name, kMacroNameCapacity);
                    knobs[e.macro].set = true;
                    // Each accepted entry brings a knob position, and the last one counts.
                    knobs[e.macro].value = e.knob;
                    break;
                }
                case MacroFileReader::Pitch: m_pitchParameter.store(pitch, std::memory_order_relaxed); break;
                default: break;
                }
            });
        }
        // Has to come before the knobs are set: takePending takes the table first and then the
        // marked knobs, which therefore go through the new mapping.
        m_macros.publish();
        const bool restoring = m_restoring.load(std::memory_order_relaxed);
        // In a restored state a knob is set to the value it already has. That looks idle but marks
        // it, so its law runs and maps the saved position through the new table.
        for (int32_t m = 0; m < kMacroCount; ++m)
            if (knobs[m].set)
                setParameter(Macro1 + m, restoring ? getParameter(Macro1 + m) : knobs[m].value);
    } else {
        // The kit could not be read. The empty table still goes out, so the former kit's macros
        // stop acting, while the parameters keep their values.
        m_macros.publish();
    }
    updatePitchText();
    m_kitChanged.store(true, std::memory_order_relaxed);
}

// Writes the text for the parameter the kit named as its pitch and raises the flag on which idle
// notifies the observer.
void DrumSynth::updatePitchText()
{
    const int32_t p = m_pitchParameter.load(std::memory_order_relaxed);
    if (p <= 0 || p >= kParameterCount)
        return;
    // Asked through the member and not the plain list, so a kettle in its tenfold range is shown
    // with that range's type.
    const vqParameterInfo* info = getParameterInfo(p);
    const float a = parameter(p);
    if (!info || !info->type)
        return;
    // For these the displayed value is a frequency and goes to pitchText; others are written as
    // value and unit by their own type.
    if (p == KFreq || p == MKtFreq || p == MKt2Freq || p == MRmFreq1 || p == MK9Freq) {
        m_pitchText = pitchText(info->type->toDisplayValue(a));
    } else {
        char text[vqParameterType::TextCapacity * 2 + 2] = {};
        info->type->formatValueWithUnit(text, a);
        m_pitchText = text;
    }
    m_pitchTextChanged.store(true, std::memory_order_release);
}

// ---- content ----

void DrumSynth::releaseContent()
{
    // Gives back items the synth holds a reference to. The sample views point into them, so
    // nothing may be reading the content at this point.
    for (Z6ContentItem* item : m_items)
        Z6ContentItem::release(item);
    m_items.clear();
}

// Loads the noise bands and cymbals as one set, all or nothing: a missing or unfit file leaves
// m_content untouched and the loaded flag down, and a later root may try again.
bool DrumSynth::loadNoiseContent()
{
    // Loaded once: voices may be reading the first set, which is never replaced under them.
    if (m_contentLoaded.load(std::memory_order_acquire) || !m_manager)
        return false;
    // Returns what an earlier attempt collected before it failed. No voice uses those items, as
    // the loaded flag was not raised for them.
    releaseContent();
    // Filled on the side and copied at the end, so a half-loaded set is not seen by a voice.
    DrumNoiseContent c;
    // Loads one file, checks it and points the view at its samples. With mono set, a stereo file
    // is refused.
    auto load = [&](const std::string& name, DrumSampleView& view, bool mono) {
        Z6ContentItem* item = m_manager->load((m_root + "Noises/" + name).c_str(), true, false);
        auto* s = dynamic_cast<Sample*>(item);
        if (!s) {
            Z6ContentItem::release(item);
            return false;
        }
        // Kept before the format is checked, so that even a refused sample is in the list and gets
        // released later.
        m_items.push_back(item);
        // Two bytes per value, so 44100 stereo frames need 176400 bytes. Counted in 64 bits to
        // keep a large frame count from overflowing, then compared with the size the sample really
        // has.
        const int64_t bytes = static_cast<int64_t>(s->frames) * s->channels * 2;
        if (!s->data || s->dataCode != 16 || s->frames <= 0 || (s->channels != 1 && s->channels != 2)
            || bytes > static_cast<int64_t>(s->size) || (mono && s->channels != 1))
            return false;
        // Not a copy: the view stays good as long as the item in m_items is held.
        view.data = reinterpret_cast<const int16_t*>(s->data);
        view.frames = s->frames;
        view.channels = s->channels;
        return true;
    };
    if (!load("NoiseBand100Hz.wav", c.band100, true))
        return false;
    // In the order of the first index of c.bands, so the position here is the set's number.
    static const char* const kSets[kBandSetCount] = {"NoiseBand", "OP", "RD"};
    char name[32];
    for (int set = 0; set < kBandSetCount; ++set)
        for (int j = 0; j < kBandsPerSet; ++j) {
            // The number is padded to two digits, which gives names such as NoiseBand00.wav and
            // OP07.wav.
            std::snprintf(name, sizeof name, "%s%02d.wav", kSets[set], j);
            if (!load(name, c.bands[set][j], false))
                return false;
        }
    for (int j = 0; j < kCymbalCount; ++j) {
        std::snprintf(name, sizeof name, "CY%02d.wav", j);
        if (!load(name, c.cymbals[j], false))
            return false;
    }
    c.loaded = true;
    // Copied before the flag is stored with release, so a voice that reads the flag as true finds
    // the finished set.
    m_content = c;
    m_contentLoaded.store(true, std::memory_order_release);
    return true;
}

// Takes the content root, the preset name and path, or a saved preset block; other ids go to the
// base class. Path and block pass on to the simpler ids by calling this method again, so name and
// notifications are handled in one place.
bool DrumSynth::setData(int32_t id, const void* data, int32_t length)
{
    const char* text = static_cast<const char*>(data);
    switch (id) {
    case kContentRootId:
        if (text && length > 0 && text[0] != 0) {
            // The text need not end in a zero within the given length, so the search for its end
            // is bounded by it.
            const size_t n = strnlen(text, static_cast<size_t>(length));
            if (n <= kRootCapacity) {
                // The kits and noises are found below the root whether or not it ends
                // with its separator.
                m_root.assign(text, n);
                // Text is not empty here, as its first character was tested, so back() has
                // something to look at.
                if (m_root.back() != '/')
                    m_root += '/';
                // Its answer is not used: false also means that the samples were loaded before,
                // which is no failure. The return below tells what counts.
                loadNoiseContent();
            }
        }
        // Taken when the noises loaded from it (or from an earlier root).
        return noiseContentLoaded();
    case kNameId:
        // One byte can hold no more than the closing zero, so a length below 2 means no name.
        if (!text || length < 2)
            m_name.clear();
        else
            m_name.assign(text, std::min(strnlen(text, static_cast<size_t>(length)), kNameCapacity));
        notifyObserver(5, kNameId, 0.0f);
        return true;
    case kPathId: {
        if (!text || length < 2)
            m_path.clear();
        else
            m_path.assign(text, strnlen(text, static_cast<size_t>(length)));
        // The visible name follows from the path, and its observers are told before those of the
        // path.
        const std::string name = presetPath::fileName(m_path);
        setData(kNameId, name.c_str(), static_cast<int32_t>(name.size() + 1));
        notifyObserver(5, kPathId, 0.0f);
        return true;
    }
    default:
        if (presetPath::isBlockId(id)) {
            // A saved block carries the preset's path. The restoring mark goes up for the
            // parameter values of that state, so a new instrument does not throw away the saved
            // model; idle lowers it after the next kit load.
            std::string path;
            if (presetPath::read(data, length, path)) {
                setData(kPathId, path.c_str(), static_cast<int32_t>(path.size() + 1));
                m_restoring.store(true, std::memory_order_relaxed);
            }
            return true;
        }
        return vqDSP::setData(id, data, length);
    }
}

// The pointers returned here belong to the synth and hold until the data behind them changes or is
// asked for again; callers that keep the text must copy it. The length counts the closing zero of
// a text.
const void* DrumSynth::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    // Lets a caller that does not want the length pass null, without a test at each return.
    if (!length)
        length = &unused;
    *length = 0;
    if (id == kKitChangedId) {
        // Asking also clears the flag, so a change is reported once. The answer lives in a member
        // because the caller gets a pointer to it.
        m_kitChangedAnswer = m_kitChanged.exchange(false, std::memory_order_relaxed) ? 1 : 0;
        *length = 1;
        return &m_kitChangedAnswer;
    }
    if (id == kNameId) {
        // Cut to what fits with the closing zero, in case the name is longer than the buffer.
        const size_t n = std::min(m_name.size(), sizeof m_nameBuffer - 1);
        std::memcpy(m_nameBuffer, m_name.data(), n);
        m_nameBuffer[n] = 0;
        *length = static_cast<int32_t>(n + 1);
        return m_nameBuffer;
    }
    if (id == kPathId) {
        // An empty path is answered with null and length 0, unlike an empty name, which gives an
        // empty text of length 1.
        if (m_path.empty())
            return nullptr;
        *length = static_cast<int32_t>(m_path.size() + 1);
        return m_path.c_str();
    }
    if (id >= kMacroNameId && id < kMacroNameId + kMacroCount) {
        // Names are cleared at each kit load, so a macro without a file entry gives an empty text
        // and not the last kit's name.
        const char* name = m_macroNames[id - kMacroNameId];
        *length = static_cast<int32_t>(strnlen(name, kMacroNameCapacity - 1) + 1);
        return name;
    }
    if (id == kPitchTextId) {
        *length = static_cast<int32_t>(m_pitchText.size() + 1);
        return m_pitchText.c_str();
    }
    if (presetPath::isBlockId(id)) {
        *length = presetPath::write(m_chunk, m_path);
        return m_chunk;
    }
    return vqDSP::getData(id, length);
}

} // namespace Vesk::Z6
