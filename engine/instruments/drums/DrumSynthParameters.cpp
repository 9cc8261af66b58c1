#include "engine/instruments/drums/DrumSynthParameters.h"

#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/ParameterType.h"

#include <cstdio>
#include <deque>
#include <string>

namespace Vesk::Z6::Drums {
namespace {

// Glide time: exponential 1..2000 ms, "Off" (no unit) below 0.001.
class GlideType : public vqParameterTypeExp {
public:
    using vqParameterTypeExp::vqParameterTypeExp;
    void formatValue(char* text, float value) const override
    {
        if (value < 0.001f)
            std::snprintf(text, TextCapacity, "Off");
        else
            vqParameterTypeExp::formatValue(text, value);
    }
    void formatUnit(char* text, float value) const override
    {
        if (value < 0.001f)
            text[0] = 0;
        else
            vqParameterTypeExp::formatUnit(text, value);
    }
};

const char* const kInstruments = "Kick|Snare|Clap|Hi-Hat|Ride|Crash|Tom|Percussion";
const char* const kInstrumentNames[kInstrumentCount] = {"Kick", "Snare", "Clap", "Hi-Hat",
                                                        "Ride", "Crash", "Tom",  "Percussion"};
const char* const kModelLists[kInstrumentCount] = {
    "Hybrid|Trancy|Eightish|Ninish|Hard 1|Hard 2|Clipped|Driven 8|Realish A|Realish B",
    "Eightish|Ninish|Realish|Ringy|Comp A|Comp B|Bandpass",
    "Noisy|Clappy|Clicky",
    "Eightish|Noisy|Ninish|Ninish 2|Electric|Complex|Bandpass",
    "Ninish|Eightish|Complex|Bandpass",
    "Eightish|Ninish|Noisy|Complex|Bandpass",
    "Ninish|Realish|Eightish|Pitchy",
    "Rim-9|Stick-8|Rim|Cowbell|Clave-8|Conga-8|Conga|Bongo|Tambourine|Shaker|Darbuka|Timpani|Tabla|FM-Synth"};

const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent s_bi("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypedB s_dB("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const GlideType s_glide("%.0f", "ms", 1.0f, 2000.0f);
const vqParameterTypeFloat s_ms500("%.0f", "ms", 0.0f, 500.0f);
const vqParameterTypeFloat s_ms100("%.0f", "ms", 0.0f, 100.0f);
const vqParameterTypeFloat s_ms50("%.0f", "ms", 0.0f, 50.0f);
const vqParameterTypeFloat s_ms200("%.0f", "ms", 0.0f, 200.0f);
const vqParameterTypeFloat s_kickFreq("%.0f", "Hz", 30.0f, 80.0f);
const vqParameterTypeExp s_startFreq("%.0f", "Hz", 80.0f, 14000.0f);
const vqParameterTypeFloat s_kettleFreq("%.0f", "Hz", 30.0f, 1000.0f);
const vqParameterTypeFloat s_kettleFreq10("%.0f", "Hz", 300.0f, 10000.0f);
const vqParameterTypeFloat s_attack("%.2f", "ms", 0.0f, 10.0f);
const vqParameterTypeExp s_ratio("%.3f", "*Freq", 0.125f, 100.0f);
const vqParameterTypeExp s_grainSpeed("%.2f", "Hz", 2.0f, 1000.0f);
const vqParameterTypeExp s_fadeIn("%.1f", "ms", 0.1f, 500.0f);
const vqParameterTypeFloat s_metalFreq("%.0f", "Hz", 100.0f, 4000.0f);
const vqParameterTypeFloat s_factor("%.2f", "", 1.0f, 20.0f);
const vqParameterTypeFloat s_us("%.0f", "us", 0.0f, 5000.0f);
const vqParameterTypeString s_instrument(kInstruments);
const vqParameterTypeString s_velo2Target("None|Param 1|Param 2|Param 3|Param 4|Param 5|Param 6|Param 7|Param 8");
const vqParameterTypeString s_spectrum("Kettle|Conga");
const vqParameterTypeString s_spektrum("Noise|OH909|RD909|4|5|6");
const vqParameterTypeString s_bandpass("24LH R:L|24LH R:H|6L24H R:H|CLAP MD|2BP Mix|BP Mix");
const vqParameterTypeString s_grainMode("Count|Env-Rand|Env");
const vqParameterTypeString s_sample("808-1|808-2|808-3|808-4|808-5|909-CL|909-CR|8|9|10|11|12|13|14|15|");
const vqParameterTypeString s_clip("Normal|Clip|Swing");
const vqParameterTypeString s_lpMode("24|18|12|LIN-DEC");
const vqParameterTypeString s_nineMode("80old|808|909|90old");

const vqParameterType* const P = &s_percent;
const vqParameterType* const B = &s_bi;
const vqParameterType* const O = &EffectTypes::onOff;

struct Row {
    const char* name;
    float value;
    const vqParameterType* type;
    const char* display; // null: the name
};

const Row kGeneral[16] = {{"Instrument", 0, &s_instrument, nullptr},
                          {"Model", 0, nullptr, nullptr},
                          {"Volume", 0.7f, P, nullptr},
                          {"Velo", 1, P, nullptr},
                          {"Velo2", 0.5f, B, nullptr},
                          {"Velo2Target", 0, &s_velo2Target, nullptr},
                          {"Oneshot", 1, O, nullptr},
                          {"GlideTime", 0.3f, &s_glide, nullptr},
                          {"Macro1", 0.5f, P, nullptr},
                          {"Macro2", 0.5f, P, nullptr},
                          {"Macro3", 0.5f, P, nullptr},
                          {"Macro4", 0.5f, P, nullptr},
                          {"Macro5", 0.5f, P, nullptr},
                          {"Macro6", 0.5f, P, nullptr},
                          {"Macro7", 0.5f, P, nullptr},
                          {"Macro8", 0.5f, P, nullptr}};

const Row kKick[28] = {{"KOn", 1, O, "Kick On"},
                       {"KLevel", 0.7f, &s_dB, "Kick Level"},
                       {"KHold", 0.25f, &s_ms500, "Kick Hold"},
                       {"KDecay", 0.5f, P, "Kick Decay"},
                       {"KClick", 0, P, nullptr},
                       {"KFreq", 0.3f, &s_kickFreq, "Kick Freq"},
                       {"KStartFreq", 1, &s_startFreq, "Kick Start Pitch"},
                       {"KPitchSpeed", 0.5f, P, "Kick Pitch Speed"},
                       {"KPitchSpeedTweak", 1, P, nullptr},
                       {"KAttack", 0.6f, P, "Kick Attach"},
                       {"KPunch", 0.7f, P, "Kick Punch"},
                       {"KRumble", 0, P, "Kick Rumble"},
                       {"KDist", 0, P, "Kick Dist"},
                       {"KDistType", 0, O, "Kick Dist Alt"},
                       {"KHarm", 0, P, "Kick Harm"},
                       {"KHarmTrack", 0, O, "Kick Harm Track"},
                       {"KHarmDecay", 0.3f, P, "Kick Harm Decay"},
                       {"KClickNoizLev", 0.5f, P, "Kick Click-Noize Level"},
                       {"KClickNoizStyle", 1, P, "Kick Click-Noize Style"},
                       {"KClickNoizFilt", 0.9f, P, "Kick Click-Noize Colour"},
                       {"KClickNoizDec", 0.2f, P, "Kick Click-Noize Decay"},
                       {"KClickNoizFiltDec", 0.5f, P, "Kick Click-Noize Filter Decay"},
                       {"KClickNoizPitch", 0.5f, P, "Kick Click-Noize Tune"},
                       {"KHarm05", 0, P, nullptr},
                       {"KRumbleFadeIn", 0, &s_ms100, nullptr},
                       {"KStartDec", 0, &s_ms50, nullptr},
                       {"KReserved4", 0.5f, P, nullptr},
                       {"KReserved5", 1, P, nullptr}};

// Kettle rows with "MKt" in the name; the second kettle puts "MKt2" in its place.
const Row kKettle[35] = {{"MKtOn", 0, O, nullptr},
                         {"MKtLevel", 0.5f, P, nullptr},
                         {"MKtFreq", 0.1f, &s_kettleFreq, nullptr},
                         {"MKtFreqX10", 0, O, nullptr},
                         {"MKtDecay", 0.45f, P, nullptr},
                         {"MKtRelease", 0.5f, P, nullptr},
                         {"MKtAttack", 0.5f, &s_attack, nullptr},
                         {"MKtSpike", 0, P, nullptr},
                         {"MKtSpikeDecay", 0.2f, P, nullptr},
                         {"MKtHarmLevel", 0.8f, P, nullptr},
                         {"MKtHarmDamp", 0.7f, P, "MKtHarmDecay"},
                         {"MKtHarmHigh", 0.7f, P, nullptr},
                         {"MKtHarmWidth", 0.5f, P, nullptr},
                         {"MKtSpectrum", 0, &s_spectrum, nullptr},
                         {"MKtHarmonizeSpeed", 0, P, "Harmonize Speed"},
                         {"MKtPitch", 0.15f, P, nullptr},
                         {"MKtPitchDecay", 0.3f, P, nullptr},
                         {"MKtFM", 0, P, nullptr},
                         {"MKtFMModFreq", 0.2f, &s_ratio, nullptr},
                         {"MKtFMModShape", 0, P, nullptr},
                         {"MKtFMDecay", 1, P, nullptr},
                         {"MKtFMModPitchTrack", 0, O, nullptr},
                         {"MKtFM2", 0, P, nullptr},
                         {"MKtFM2ModFreq", 0.2f, &s_ratio, nullptr},
                         {"MKtFM2ModShape", 0, P, nullptr},
                         {"MKtFM2Decay", 1, P, nullptr},
                         {"MKtFM2ModPitchTrack", 0, O, nullptr},
                         {"MKtFM2ToFM1", 0, O, nullptr},
                         {"MKtDist", 0, P, nullptr},
                         {"MKtDistDecay", 1, P, nullptr},
                         {"MKtHold", 0, &s_ms500, nullptr},
                         {"MKtReserved2", 0, P, nullptr},
                         {"MKtReserved3", 0, P, nullptr},
                         {"MKtReserved4", 0.5f, P, nullptr},
                         {"MKtReserved5", 1, P, nullptr}};

const Row kNoise[30] = {{"MGnOn", 0, O, nullptr},
                        {"MGnLevel", 0.5f, &s_dB, nullptr},
                        {"MGnWidth", 1, P, "MGnLevel"},
                        {"MGnHold", 0.25f, &s_ms500, nullptr},
                        {"MGnDecay", 0.5f, P, nullptr},
                        {"MGnRelease", 0.5f, P, nullptr},
                        {"MGnMidFreq", 0.5f, P, nullptr},
                        {"MGnBandWidth", 1, P, nullptr},
                        {"MGnFilterReso", 0, P, nullptr},
                        {"MGnFilterDecay", 0.5f, P, nullptr},
                        {"MGnFilterEnvDepth", 0, P, nullptr},
                        {"MGnGrainSmooth", 0, P, nullptr},
                        {"MGnGrainDecay", 0.5f, P, nullptr},
                        {"MGnGrainSpeed", 1, &s_grainSpeed, nullptr},
                        {"MGnGrainSpeedVari", 0.5f, P, nullptr},
                        {"MGnGrainSpeedEnvDepth", 0, P, nullptr},
                        {"MGnGrainSpeedDecay", 0.5f, P, nullptr},
                        {"MGnDensity", 1, P, nullptr},
                        {"MGnDensityEnvDepth", 0, P, nullptr},
                        {"MGnDensityDecay", 0.75f, P, nullptr},
                        {"MGnTune", 0.5f, B, nullptr},
                        {"MGnAntiBoost", 0, P, nullptr},
                        {"MGnUnused", 0.3f, P, nullptr},
                        {"MGnSpike", 0.5f, P, nullptr},
                        {"MGnSpikeLen", 0.5f, P, nullptr},
                        {"MGnSpektrum", 0, &s_spektrum, nullptr},
                        {"MGnStart", 0, &s_ms200, nullptr},
                        {"MGnBandpass", 0, &s_bandpass, nullptr},
                        {"MGnTweakVol", 0.5f, P, nullptr},
                        {"MGnGrainMode", 0.5f, &s_grainMode, nullptr}};

const Row kSample[19] = {{"MSm1On", 0, O, nullptr},
                         {"MSm1Sample", 0, &s_sample, nullptr},
                         {"MSm1Tune", 0.5f, B, nullptr},
                         {"MSm1Level", 0.5f, &s_dB, nullptr},
                         {"MSm1FadeIn", 0, &s_fadeIn, nullptr},
                         {"MSm1Spike", 0, P, nullptr},
                         {"MSm1SpikeDec", 0.5f, P, nullptr},
                         {"MSm1Hold", 0.5f, &s_ms500, nullptr},
                         {"MSm1Decay", 0.5f, P, nullptr},
                         {"MSm1HoldDecay", 0.5f, P, nullptr},
                         {"MSm1Release", 0.5f, P, nullptr},
                         {"MSm1Width", 1, P, nullptr},
                         {"MSm1FilterFreq", 0, P, nullptr},
                         {"MSm1FilterReso", 0, P, "MSm2FilterReso"},
                         {"MSm1LevelTweak", 0.5f, P, nullptr},
                         {"MSm1Clip", 0, &s_clip, nullptr},
                         {"MSm1ClipLPFreq", 0, P, nullptr},
                         {"MSm1ClipLPMode", 1.0f / 3.0f, &s_lpMode, nullptr},
                         {"MSm1ClipLPReso", 1, P, nullptr}};

const Row kMetal[22] = {{"MRmOn", 0, O, nullptr},
                        {"MRmFreq1", 0.0305f, &s_metalFreq, nullptr},
                        {"MRmFreq2", 0.067f, &s_factor, nullptr},
                        {"MRmFreq3", 0.1865f, &s_factor, nullptr},
                        {"MRmAtt", 0, P, nullptr},
                        {"MRmLev1", 0.51f, P, nullptr},
                        {"MRmLev2", 0.56f, P, nullptr},
                        {"MRmLev3", 0.7f, P, nullptr},
                        {"MRmDec1", 0.375f, P, nullptr},
                        {"MRmDec2", 0.345f, P, nullptr},
                        {"MRmDec3", 0.115f, P, nullptr},
                        {"MRmClip", 0.185f, P, nullptr},
                        {"MRmLP", 0.67f, P, nullptr},
                        {"MRmLinDec", 0.215f, P, nullptr},
                        {"MRmHP", 0.5f, P, nullptr},
                        {"MRmNoise", 0, P, nullptr},
                        {"MRmFadeIn", 0, P, nullptr},
                        {"MRmFlam", 0, P, nullptr},
                        {"MRmFreq05", 0, O, nullptr},
                        {"MRmReserved5", 1, P, nullptr},
                        {"MRmReserved6", 0.5f, P, "MRmReserved5"},
                        {"MRmReserved7", 0.5f, P, nullptr}};

const Row kSecondKick[28] = {{"MK9On", 1, O, nullptr},
                             {"MK9Level", 0.7f, &s_dB, nullptr},
                             {"MK9BodyLevel", 0.7f, P, nullptr},
                             {"MK9Hold", 0.25f, &s_ms500, nullptr},
                             {"MK9Decay", 0.5f, P, nullptr},
                             {"MK9Freq", 0.3f, &s_kickFreq, nullptr},
                             {"MK9PostSatSoft", 0.1f, P, nullptr},
                             {"MK9StartFreq", 1, &s_startFreq, nullptr},
                             {"MK9PitchSpeed", 0.5f, P, nullptr},
                             {"MK9PitchSpeedTweak", 1, P, nullptr},
                             {"MK9HiLev", 0.6f, P, nullptr},
                             {"MK9MidLev", 0.7f, P, nullptr},
                             {"MK9Sat", 0.5f, P, nullptr},
                             {"MK9SatShape", 0.5f, P, nullptr},
                             {"MK9NoiseLev", 0.5f, P, nullptr},
                             {"MK9NoiseLP", 0.5f, P, nullptr},
                             {"MK9NoiseReso", 0.2f, P, nullptr},
                             {"MK9PostSat", 0, P, nullptr},
                             {"MK9NoiseDec", 0.5f, P, nullptr},
                             {"MK9NoiseAtt", 0.4f, &s_us, nullptr},
                             {"MK9PulseLev", 0.5f, P, nullptr},
                             {"MK9PulseDec", 0.5f, P, nullptr},
                             {"MK9AttackFromStartFreq", 0, P, nullptr},
                             {"MK9StartPhase", 0, P, nullptr},
                             {"MK9Alpha", 0.5f, P, nullptr},
                             {"MK9AlphaDec", 1, P, nullptr},
                             {"MK9NineMode", 1.0f / 3.0f, &s_nineMode, nullptr},
                             {"MK9PostSatUnbalanced", 0, P, nullptr}};

std::string renamed(const char* text, const char* from, const char* to)
{
    std::string s = text;
    const size_t at = s.find(from);
    if (at != std::string::npos)
        s.replace(at, std::string(from).size(), to);
    return s;
}

struct Table {
    vqParameterInfo records[kDrumParameters] = {};
    vqParameterInfo models[kInstrumentCount] = {};
    vqParameterInfo kettleFrequency[2][2] = {};
    std::deque<std::string> texts;
    std::deque<vqParameterTypeString> modelTypes;

    const char* keep(std::string s)
    {
        texts.push_back(std::move(s));
        return texts.back().c_str();
    }
    void add(int32_t& index, const Row& row, int32_t group, const char* from = nullptr, const char* to = nullptr)
    {
        vqParameterInfo& r = records[index];
        r.index = index;
        r.name = from ? keep(renamed(row.name, from, to)) : row.name;
        r.tag = group;
        r.defaultValue = row.value;
        r.displayName = row.display
                            ? (from && std::string(row.display) != "MKtHold" ? keep(renamed(row.display, from, to))
                                                                             : row.display)
                            : r.name;
        r.type = row.type;
        ++index;
    }

    Table()
    {
        int32_t i = 0;
        for (const Row& row : kGeneral)
            add(i, row, 0);
        for (const Row& row : kKick)
            add(i, row, 1);
        for (const Row& row : kKettle)
            add(i, row, i == MKtOn ? 1 : 2);
        for (const Row& row : kNoise)
            add(i, row, 3);
        for (const Row& row : kKettle)
            add(i, row, 4, "MKt", "MKt2");
        for (const Row& row : kNoise)
            add(i, row, 5, "MGn", "MGn2");
        for (int s = 0; s < 3; ++s) {
            const std::string prefix = "MSm" + std::to_string(s + 1);
            for (const Row& row : kSample) {
                const int32_t at = i;
                add(i, row, 6 + s, "MSm1", prefix.c_str());
                if (std::string(row.name) == "MSm1FilterReso")
                    records[at].displayName = s == 0 ? "MSm2FilterReso" : records[at].name;
                if (s == 2 && std::string(row.name) == "MSm1ClipLPReso")
                    records[at].displayName = "MSm31ClipLPReso";
            }
        }
        for (const Row& row : kMetal)
            add(i, row, 9);
        for (const Row& row : kSecondKick)
            add(i, row, 10);
        for (int32_t k = 0; k < kInstrumentCount; ++k) {
            modelTypes.emplace_back(kModelLists[k]);
            models[k] = records[Model];
            models[k].type = &modelTypes.back();
        }
        records[Model].type = models[0].type;
        for (int k = 0; k < 2; ++k) {
            const int32_t at = k == 0 ? MKtFreq : MKt2Freq;
            kettleFrequency[k][0] = kettleFrequency[k][1] = records[at];
            kettleFrequency[k][1].type = &s_kettleFreq10;
        }
    }
};

const Table& table()
{
    static const Table t;
    return t;
}

} // namespace

const vqParameterInfo* drumParameterTable() { return table().records; }

const vqParameterInfo* drumModelRecord(int32_t instrument)
{
    return &table().models[instrument >= 0 && instrument < kInstrumentCount ? instrument : 0];
}

const vqParameterInfo* drumKettleFrequencyRecord(int32_t kettle, bool range10)
{
    return &table().kettleFrequency[kettle == 1 ? 1 : 0][range10 ? 1 : 0];
}

const char* drumInstrumentName(int32_t instrument)
{
    return instrument >= 0 && instrument < kInstrumentCount ? kInstrumentNames[instrument] : nullptr;
}

int32_t drumModelCount(int32_t instrument)
{
    int32_t n = 0;
    const char* const* names = drumModelRecord(instrument)->type->getValueNames(&n);
    return names ? n : 0;
}

const char* drumModelName(int32_t instrument, int32_t model)
{
    if (instrument < 0 || instrument >= kInstrumentCount)
        return nullptr;
    int32_t n = 0;
    const char* const* names = drumModelRecord(instrument)->type->getValueNames(&n);
    return names && model >= 0 && model < n ? names[model] : nullptr;
}

} // namespace Vesk::Z6::Drums
