// The value types of the library's modules as their catalogue fixes them: value lists are
// step names in stored patch texts and must read exactly so; the shown defaults match what
// each module's table gives.
#include "CatalogueModule.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/patch/Z6SendAndOutput.h"
#include "engine/instruments/synth/ModMatrix.h"
#include "engine/instruments/synth/SynthParameters.h"
#include "framework/StreamInfo.h"
#include "framework/ParameterType.h"
#include "framework/vqDSP.h"
#include "organ/chain/fx/FXFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Vesk::Z6;

namespace {

using Module = enginetest::CatalogueModule;
using enginetest::joinedValueNames;

struct ListCase {
    const char* type;
    const char* parameter;
    const char* sync; // a parameter switched on first, or null
    const char* names;
};

const ListCase kLists[] = {
    {"Compressor", "Mode", nullptr, "Peak|RMS|Opto"},
    {"Distortion", "Mode", nullptr, "Hard|Soft|Wrap"},
    {"Delay", "Mode", nullptr, "Mono|Stereo|Cross"},
    {"Delay", "Time", "Sync", "16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4"},
    {"Chorus", "LfoWave", nullptr, "Tri|Sine"},
    {"VintageTremolo", "Rate", "Sync", "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"},
    {"VintageTremolo", "Shape", nullptr, "Sine|Square"},
    {"VintageTremolo", "Mode", nullptr, "Trem|Pan"},
    {"VintageBassline", "DriveType", nullptr, "Full|Bright"},
    {"BasslineMKII", "StartPhaseMode", nullptr, "Free|0 Degr|180 Degr"},
    {"BasslineMKII", "DriveType", nullptr, "Overdrive|Clip"},
    {"AudioInputSynth", "Input", nullptr, "Stereo|Left|Right|Noise"},
    {"AudioInputSynth", "Mode", nullptr, "Gate|Ring|Reso"},
    {"AnaloguePoly", "Osc1Range", nullptr, "Wide|32'|16'|8'|4'|2'"},
    {"AnaloguePoly", "Env3Dest", nullptr,
     "Off|Pitch|Osc 2 Pitch|LFO 1 Rate|LFO 2 Rate|Osc1 Quad Det.|Osc 1 Shape|Osc 2 Shape|Osc 1 Vol|Osc 2 Vol|Ring Vol"},
    {"ElectricPianoModel", "TremoloMode", nullptr, "Trem|Pan"},
    {"VocalCords", "Mono", nullptr, "Poly|Mono"},
    {"SuperAnalog", "FilterMode", nullptr, "OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ"},
    {"SuperAnalog", "AmpVelCurve", nullptr, "Inverse|Linear|Normal|Squared|Cubed|dB"},
    {"Sampler", "Mod3Rate", "Mod3Sync", "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"},
    {"Sampler", "ModDest1", nullptr,
     "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|Amp Attack|Amp Hold|Amp Decay|"
     "Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B|Detune"},
    {"ParametricEQ", "LowCutType", nullptr, "6 dB|12 dB|18 dB|24 dB"},
    {"SurroundParametricEQ", "HighType", nullptr, "Shelf|Bell"},
    {"KillEQ", "Low", nullptr, "Thru|Kill"},
    {"VintageFilter", "Mode", nullptr, "LP24|LP18|LP12|BP|HP"},
    {"VintageFilter", "LfoRate", "LfoSync", "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"},
    {"SaturationFilter", "FilterAlgorithm", nullptr,
     "LP4|LP3|LP2|LP1|BP2|BP4|HP2_LP1|HP3_LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2_LP1|BR2_LP2|HP1_BR2|BP2_BR2|HP1_LP2|HP1_LP3|"
     "AP3|AP3_LP1|HP1_AP3"},
    {"SaturationFilter", "DistortionMode", nullptr, "Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive"},
    {"AmpSimulator", "CabModel", nullptr,
     "D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio"},
    {"FuzzWah", "FilterMode", nullptr, "Lowpass|Bandpass|Highpass"},
    {"MultiChorus", "Mode", nullptr, "3|4|6"},
    {"Flanger", "Rate", "Sync", "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"},
    {"Phaser", "Poles", nullptr, "2|4|6|8"},
    {"VintagePhaser", "Model", nullptr, "Vibe|Stone|Ninety|Tron"},
    {"FrequencyShifter", "Mode", nullptr, "Up|Down|Up & Down|Stereo"},
    {"Pumper", "Speed", nullptr, "Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T"},
};

struct TextCase {
    const char* type;
    const char* parameter;
    float value;
    const char* text; // value and unit
};

const TextCase kTexts[] = {
    {"Compressor", "Threshold", 0.5f, "-20.0 dB"},
    {"Compressor", "Ratio", 0.505f, "2.0:1 "},
    {"Compressor", "Output", 0.5f, "0.0 dB"}, // a printed zero loses its sign
    {"Distortion", "Drive", 0.5f, "15 dB"},
    {"Distortion", "Headroom", 0.5f, "-10.0 dB FS"},
    {"Distortion", "HighCut", 1.0f, "20.0 kHz"},
    {"Transient", "SlowEnv", 0.8f, "15.8 ms"},
    {"Transient", "HPFilterCutoff", 0.5f, "100 Hz"},
    {"Delay", "Time", 0.3532f, "500 ms"},
    {"Delay", "Ratio", 0.0f, "50:100 "},
    {"Chorus", "Depth", 0.25f, "1.50 ms"},
    {"Chorus", "Rate", 0.5f, "1.00 Hz"},
    {"Chorus", "LfoPhase", 0.75f, "+90 deg"},
    {"VintageTremolo", "Rate", 0.78f, "5.45 Hz"},
    {"VintageTremolo", "SyncPhase", 0.5f, "0 deg"},
    {"AnaloguePoly", "Osc1Shape", 0.5f, "50% Saw "},
    {"BasslineMKII", "Wave", 0.5f, "67%Sw 33%Squ "}, // the saw's level two thirds of the way from the square
    {"ElectricPianoModel", "Attack", 0.5f, "0% Hard "},
    {"ElectricPianoModel", "PickupType", 0.0f, "El-Magnetic "}, // 0 plays the electromagnetic pickup alone
    {"ParametricEQ", "LowFreq", 0.4114f, "100 Hz"},
    {"ParametricEQ", "LowQ", 0.57f, "1.00 "},
    {"ThreeBandEQ", "MidQ", 0.5f, "0.95 "},
    {"ThreeBandEQ", "HighFreq", 0.5f, "6.32 kHz"},
    {"VintageFilter", "Cutoff", 0.5f, "632 Hz"},
    {"TubeDrive", "Headroom", 0.5f, "-17.4 dB"}, // the input scale 17.4 dB over the top's
    {"VintageChorus", "Rate", 0.5f, "1.80 Hz"},
    {"VintageFlanger", "Rate", 0.5f, "0.40 Hz"},
    {"VintageFlanger", "Headroom", 0.5f, "-25.2 dB FS"}, // where the band state clips
    {"FuzzWah", "MinFreq", 0.49f, "428 Hz"},
    {"Pumper", "Shift", 0.5f, "0.0 ms"},
    {"Flanger", "Feedback", 0.5f, "0 %"},
};

} // namespace

TEST(ValueCatalogue, ValueListsReadAsTheCatalogueGivesThem)
{
    for (const ListCase& c : kLists) {
        Module m(c.type);
        ASSERT_NE(m.dsp, nullptr) << c.type;
        if (c.sync)
            m.dsp->setParameter(m.dsp->findParameterIndex(c.sync, 0), 1.0f);
        const vqParameterInfo* record = m.record(c.parameter);
        ASSERT_NE(record, nullptr) << c.type << " " << c.parameter;
        ASSERT_NE(record->type, nullptr);
        EXPECT_EQ(joinedValueNames(record->type), c.names) << c.type << " " << c.parameter;
        enginetest::expectNamesReadBack(record->type);
    }
}

TEST(ValueCatalogue, DefaultsShowAsTheTablesSay)
{
    for (const TextCase& c : kTexts) {
        Module m(c.type);
        ASSERT_NE(m.dsp, nullptr) << c.type;
        const vqParameterInfo* record = m.record(c.parameter);
        ASSERT_NE(record, nullptr) << c.type << " " << c.parameter;
        if (std::string(c.type) == "Delay" || std::string(c.type) == "VintageTremolo")
            m.dsp->setParameter(m.dsp->findParameterIndex("Sync", 0), 0.0f);
        record = m.record(c.parameter);
        char text[vqParameterType::TextCapacity];
        record->type->formatValueWithUnit(text, c.value);
        EXPECT_STREQ(text, c.text) << c.type << " " << c.parameter;
    }
}

namespace {

// The most derived kind of a value type, as the catalogue names it.
std::string kindOf(const vqParameterType* t)
{
    if (dynamic_cast<const MatrixTypes::vqParameterTypeExpInf*>(t))
        return "ExpInf";
    if (dynamic_cast<const Z6EnvelopeTimeSync*>(t))
        return "EnvelopeTimeSync";
    if (dynamic_cast<const Z6EnvelopeTime*>(t))
        return "EnvelopeTime";
    if (dynamic_cast<const vqParameterTypeLfoRate*>(t))
        return "LfoRate";
    if (dynamic_cast<const vqParameterTypeLin_dB*>(t))
        return "Lin_dB";
    if (dynamic_cast<const vqParameterTypedB*>(t))
        return "dB";
    if (dynamic_cast<const vqParameterTypeSquared*>(t))
        return "Squared";
    if (dynamic_cast<const vqParameterTypeBiSquared*>(t))
        return "BiSquared";
    if (dynamic_cast<const vqParameterTypeBiPercent*>(t))
        return "BiPercent";
    if (dynamic_cast<const vqParameterTypeExp*>(t))
        return "Exp";
    if (dynamic_cast<const vqParameterTypeFloat*>(t))
        return "Float";
    if (dynamic_cast<const vqParameterTypeString*>(t))
        return "String";
    if (dynamic_cast<const vqParameterTypeOff123*>(t))
        return "Off123";
    if (dynamic_cast<const vqParameterTypeInt*>(t))
        return "Int";
    return "?";
}

// One type of the synthesizer family: its kind, then for a list its names; for an integer
// kind its format (an Off123's step-0 text), unit, first and last step and page; for a
// continuous kind its format, unit and range (minimum above maximum where it runs down).
struct SynthTypeCase {
    const char* kind;
    const char* format;
    const char* unit;
    float low, high;
    int32_t page;
    const char* names;
};

const char kOuts[] = "Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|Out 14|"
                     "Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|"
                     "Out 28|Out 29|Out 30|Out 31|Out 32";
const char kSources[] = "-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|Mod Wheel|"
                        "Breath Ctl|Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|Knob 4|Knob 5|Knob 6|"
                        "Bus A|Bus B|Gate|Legato|Vel|Off Vel|Key|Pitch|Constant|Alternate|Random";

const std::string kNone = std::string("None|") + kOuts;
const std::string kPatch = std::string("Patch|") + kOuts;
const std::string kModifiers = std::string(kSources)
                               + "|Switch|Offset|Scale|Clip +|Clip -|Drive|Wrap|X-Fade|Curve|Exp|Quantize|S&H|Drift|"
                                 "Fade In|Fade Out|Lag|Smooth|Peak Hold";

const SynthTypeCase kSynthTypes[SynthTypes::kCatalogueSize] = {
    {"String", nullptr, nullptr, 0, 0, 0, "Last|First|Lowest|Highest"},
    {"String", nullptr, nullptr, 0, 0, 0, "Any|1|2|3|4"},
    {"String", nullptr, nullptr, 0, 0, 0, "Off|On"},
    {"Off123", "Any", nullptr, 0, 256, 8, nullptr},
    {"String", nullptr, nullptr, 0, 0, 0, "Low|Normal|High"},
    {"Off123", "Off", nullptr, 0, 8, 1, nullptr},
    {"Squared", "%.1f", "cents", 0, 100, 0, nullptr},
    {"Exp", nullptr, "Hz", 20, 40000, 0, nullptr},
    {"Squared", "%.0f", "ms", 0, 1000, 0, nullptr}, // the fade of a stolen or muted voice, x^2 s
    {"BiSquared", "%+.1f", "cents", -100, 100, 0, nullptr},
    {"Float", "%.0f", "%", 100, -100, 0, nullptr},
    {"Float", "%.2f", "%", -100, 300, 0, nullptr},
    {"String", nullptr, nullptr, 0, 0, 0, "Off|Legato|On"},
    {"String", nullptr, nullptr, 0, 0, 0, "OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ"},
    {"dB", "%+.1f", "dB", -100, 0, 0, nullptr},
    {"Squared", "%.1f", "dB", 0, 96, 0, nullptr},
    {"String", nullptr, nullptr, 0, 0, 0, "Inverse|Linear|Normal|Squared|Cubed|dB"},
    {"EnvelopeTime", nullptr, "s", 0, 100, 0, nullptr},
    {"EnvelopeTime", nullptr, "s", 0, 30, 0, nullptr},
    {"EnvelopeTimeSync", nullptr, "/16th", 0, 800, 0, nullptr},
    {"String", nullptr, nullptr, 0, 0, 0, kNone.c_str()},
    {"String", nullptr, nullptr, 0, 0, 0, kPatch.c_str()},
    {"Lin_dB", "%+.1f", "dB", -100, 0, 0, nullptr},
    {"String", nullptr, nullptr, 0, 0, 0, "Ramp|Step"},
    {"LfoRate", nullptr, "Hz", 0.01f, 20, 0, nullptr},
    {"String", nullptr, nullptr, 0, 0, 0, "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"},
    {"LfoRate", nullptr, "s", 0, 10, 0, nullptr},
    {"String", nullptr, nullptr, 0, 0, 0, "Off|1st|On"},
    {"String", nullptr, nullptr, 0, 0, 0,
     "Sine|Cosine|Fret|Triangle|Saw|Square|S&&H|S&&H Alt|Random|8-Step|16-Step|Envelope"},
    {"String", nullptr, nullptr, 0, 0, 0, kSources},
    {"String", nullptr, nullptr, 0, 0, 0, kModifiers.c_str()},
    {"String", nullptr, nullptr, 0, 0, 0,
     "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|Amp Attack|Amp Hold|"
     "Amp Decay|Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B"},
    {"BiSquared", "%+.2f", "semi", -12, 12, 0, nullptr},
    {"BiPercent", "%+.1f", "%", -100, 100, 0, nullptr},
    {"String", nullptr, nullptr, 0, 0, 0,
     "1/2|2/2|1/3|2/3|3/3|1/4|2/4|3/4|4/4|1/5|2/5|3/5|4/5|5/5|1/6|2/6|3/6|4/6|5/6|6/6"},
    {"Squared", "%.2f", "x", 1, 10, 0, nullptr},
    {"Int", "%d", "steps", 2, 32, 10, nullptr},
    {"ExpInf", nullptr, "s", 0.01f, 100, 0, nullptr},
};

std::string orNull(const char* text) { return text ? text : "(null)"; }

} // namespace

// The synthesizer family's shared types, one by one in their order: a stored patch text
// names list entries, and the other instruments show these kinds through the same objects.
TEST(ValueCatalogue, SynthesizerFamilyTypesInTheirOrder)
{
    registerModuleLibrary();
    for (int i = 0; i < SynthTypes::kCatalogueSize; ++i) {
        const SynthTypeCase& c = kSynthTypes[i];
        const vqParameterType* t = SynthTypes::kCatalogue[i];
        SCOPED_TRACE("type " + std::to_string(i));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(kindOf(t), c.kind);
        if (c.names) {
            EXPECT_EQ(joinedValueNames(t), c.names);
            continue;
        }
        EXPECT_EQ(orNull(t->format), orNull(c.format));
        EXPECT_EQ(orNull(t->unit), orNull(c.unit));
        if (const auto* stepped = dynamic_cast<const vqParameterTypeInt*>(t)) {
            EXPECT_EQ(stepped->firstStep, static_cast<int32_t>(c.low));
            EXPECT_EQ(stepped->firstStep + stepped->stepCount, static_cast<int32_t>(c.high));
            EXPECT_EQ(stepped->pageStep, c.page);
        } else if (const auto* continuous = dynamic_cast<const vqParameterTypeFloat*>(t)) {
            EXPECT_FLOAT_EQ(continuous->minimum, c.low);
            EXPECT_FLOAT_EQ(continuous->maximum, c.high);
        }
    }
    // The types the descriptor chooses for a matrix row and for the synced times are these
    // same objects, and the audio-input synthesizer's envelope times are too.
    Module input("AudioInputSynth");
    ASSERT_NE(input.dsp, nullptr);
    EXPECT_EQ(input.record("Attack")->type, SynthTypes::kCatalogue[17]);
    EXPECT_EQ(input.record("Decay")->type, SynthTypes::kCatalogue[17]);
    Module sampler("Sampler");
    ASSERT_NE(sampler.dsp, nullptr);
    sampler.dsp->setParameter(sampler.dsp->findParameterIndex("AmpSync", 0), 1.0f);
    EXPECT_EQ(sampler.record("AmpAttack")->type, SynthTypes::kCatalogue[19]);
    // A row's amount shows its modifier's type as soon as the value is stored.
    sampler.dsp->setParameter(sampler.dsp->findParameterIndex("ModModifier1", 0), 43.0f / 50.0f); // "Quantize"
    EXPECT_EQ(sampler.record("ModAmount1")->type, SynthTypes::kCatalogue[36]);
    ModMatrix matrix;
    matrix.setParameter(1, 0.0f, ModMatrix::Quantize);
    EXPECT_EQ(matrix.fieldType(0, 2, nullptr), SynthTypes::kCatalogue[36]);
    matrix.setParameter(1, 0.0f, ModMatrix::SampleHold);
    EXPECT_EQ(matrix.fieldType(0, 2, nullptr), SynthTypes::kCatalogue[37]);
    char text[vqParameterType::TextCapacity];
    SynthTypes::kCatalogue[37]->formatValue(text, 1.0f);
    EXPECT_STREQ(text, "inf");
}

namespace {

bool hasNames(const vqParameterType* type)
{
    int32_t count = 0;
    type->getValueNames(&count);
    return count > 0 || dynamic_cast<const vqParameterTypeOnOff*>(type) != nullptr;
}

// Calls visit(module, record) for every parameter record of every module of the library,
// while the module showing it lives (some types belong to the module). Records may change
// their type with a switch or a list (sync, mode): every such parameter is set to each end
// and the records are visited again.
template <typename Visit>
void forEveryRecord(Visit visit)
{
    registerModuleLibrary();
    for (int32_t i = 0; i < moduleRegistrySize(); ++i) {
        const ModuleTypeEntry* entry = moduleRegistryEntry(i);
        if (!entry->factory)
            continue;
        Module m(entry->name);
        if (!m.dsp)
            continue;
        const int32_t count = m.dsp->getParameterCount(true);
        auto visitAll = [&] {
            for (int32_t p = 0; p < count; ++p) {
                const vqParameterInfo* record = m.dsp->getParameterInfo(p);
                if (record && record->type)
                    visit(entry->name, *record);
            }
        };
        visitAll();
        for (int32_t p = 0; p < count; ++p) {
            const vqParameterInfo* record = m.dsp->getParameterInfo(p);
            if (!record || !record->type || !hasNames(record->type))
                continue;
            const float kept = m.dsp->getParameter(p);
            for (float end : {0.0f, 1.0f}) {
                m.dsp->setParameter(p, end);
                visitAll();
            }
            m.dsp->setParameter(p, kept);
        }
    }
}

std::string whereOf(const char* module, const vqParameterInfo& record)
{
    return std::string(module) + " " + (record.name ? record.name : "?");
}

// Calls check(where, type) once for every value type the library's parameter records show.
// Answers the number of types met.
template <typename Check>
size_t forEveryValueType(Check check)
{
    std::vector<const vqParameterType*> seen;
    forEveryRecord([&](const char* module, const vqParameterInfo& record) {
        if (std::find(seen.begin(), seen.end(), record.type) != seen.end())
            return;
        seen.push_back(record.type);
        check(whereOf(module, record), record.type);
    });
    return seen.size();
}

} // namespace

// Whatever a user types, every value type of the library answers a value inside 0..1, never
// a NaN; a number far below or above the range reads as that end of it.
TEST(ValueCatalogue, EveryTypeReadsAnyTextIntoItsRange)
{
    const char* const texts[] = {"nan",   "-nan", "NaN Hz",  "inf",         "-inf",   "1e30",
                                 "-1e30", "",     " ",       "-",           "x",      "0",
                                 "-0",    "0:0",  "nan:nan", "-5:nan",      "1e30:0", "99999999999999999999 s",
                                 "m",     "k",    "C-99999", "-99999999999"};
    const size_t met = forEveryValueType([&](const std::string& where, const vqParameterType* type) {
        for (const char* text : texts)
            for (float current : {0.0f, 0.5f, 1.0f}) {
                const float v = type->parseText(text, current);
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f)
                    << where << ": \"" << text << "\" from " << current << " gave " << v;
            }
        if (hasNames(type))
            return;
        // The ends of the range by the type's own display values.
        const float d0 = type->toDisplayValue(0.0f), d1 = type->toDisplayValue(1.0f);
        const float bottom = std::min(d0, d1), top = std::max(d0, d1);
        const float tolerance = 1e-3f * std::max(1.0f, top - bottom);
        for (float current : {0.0f, 0.5f, 1.0f}) {
            EXPECT_NEAR(type->toDisplayValue(type->parseText("-999999999", current)), bottom, tolerance)
                << where << " from " << current;
            EXPECT_NEAR(type->toDisplayValue(type->parseText("999999999", current)), top, tolerance)
                << where << " from " << current;
        }
    });
    EXPECT_GT(met, 100u);
}

namespace {

// The normalised values every text is read back at: the ends, a spread between them and the
// values either side of the middle, where a signed display crosses zero.
const float kSpread[] = {0.0f,    0.0001f, 0.001f, 0.005f,  0.01f,   0.02f, 0.05f,   0.1f,    0.2f,    0.25f,
                         0.3333f, 0.4f,    0.49f,  0.4988f, 0.4999f, 0.5f,  0.5001f, 0.5012f, 0.51f,   0.6f,
                         0.6667f, 0.75f,   0.8f,   0.9f,    0.95f,   0.99f, 0.995f,  0.999f,  0.9999f, 1.0f};

// The spread, the default and every step of a stepped type (every n-th of more than 256).
std::vector<float> valuesToRead(int32_t steps, float defaultValue)
{
    std::vector<float> values(std::begin(kSpread), std::end(kSpread));
    values.push_back(defaultValue);
    const int32_t every = steps > 256 ? steps / 256 : 1;
    for (int32_t s = 0; steps > 0 && s <= steps; s += every)
        values.push_back(static_cast<float>(s) / static_cast<float>(steps));
    return values;
}

// What a reading got wrong, for the one report at the end.
struct Misread {
    std::string where;
    float value;
    std::string text;
    float read;
    std::string readText;
};

// Reads every text a parameter shows back through its parser, from each current value, and
// checks that the value read shows the same text, and that an end's text reads as the end
// itself. Answers whether all readings held; the first that did not is kept.
template <typename Show, typename Read>
bool readsBack(const std::string& where, const std::vector<float>& values, std::initializer_list<float> currents,
               Show show, Read read, std::vector<Misread>& misread)
{
    const std::string atBottom = show(0.0f), atTop = show(1.0f);
    std::set<std::string> texts;
    for (const float v : values) {
        const std::string text = show(v);
        if (!texts.insert(text).second)
            continue;
        for (const float current : currents) {
            const float r = read(text, current);
            const std::string back = r >= 0.0f && r <= 1.0f ? show(r) : std::string("(outside 0..1)");
            bool right = back == text;
            if (atBottom != atTop) {
                if (text == atBottom)
                    right = right && r == 0.0f;
                if (text == atTop)
                    right = right && r == 1.0f;
            }
            if (!right) {
                misread.push_back({where, v, text, r, back});
                return false;
            }
        }
    }
    return true;
}

std::string describe(const std::vector<Misread>& misread)
{
    std::string out;
    for (size_t i = 0; i < misread.size(); ++i) {
        const Misread& m = misread[i];
        out += "  " + m.where + ": " + std::to_string(m.value) + " shows \"" + m.text + "\", read as "
               + std::to_string(m.read) + " \"" + m.readText + "\"\n";
    }
    return out;
}

} // namespace

// Every text a parameter shows reads back as a value that shows it, an end's text as that
// end: what the user sees can be typed in again, for every parameter of every type of the
// library and every insert effect of the organ's chain.
TEST(ValueTexts, EveryShownTextReadsBackAsItsValue)
{
    std::vector<Misread> misread;
    std::set<std::string> failed;
    std::set<std::string> parameters;
    // A type shows the same texts wherever it is used: each is read once for each default.
    std::map<std::pair<const vqParameterType*, float>, bool> held;
    forEveryRecord([&](const char* module, const vqParameterInfo& record) {
        const std::string where = whereOf(module, record);
        parameters.insert(where);
        const vqParameterType* type = record.type;
        const auto known = held.find({type, record.defaultValue});
        if (known != held.end()) {
            if (!known->second)
                failed.insert(where);
            return;
        }
        auto show = [type](float v) {
            char text[vqParameterType::TextCapacity];
            type->formatValueWithUnit(text, v);
            return std::string(text);
        };
        auto parse = [type](const std::string& text, float current) { return type->parseText(text.c_str(), current); };
        const bool right = readsBack(where, valuesToRead(type->getStepCount(), record.defaultValue), {0.0f, 1.0f}, show,
                                     parse, misread);
        held[{type, record.defaultValue}] = right;
        if (!right)
            failed.insert(where);
    });
    for (int32_t number = 0; number <= 110; ++number) {
        std::unique_ptr<organ::FX> fx(organ::createFx(number));
        if (!fx)
            continue;
        fx->init(44100.0f);
        char name[organ::FX::kTextCapacity];
        fx->getParameterName(organ::FX::kEffectName, name);
        for (int32_t slot = 0; slot < organ::FX::kParameterCount; ++slot) {
            char slotName[organ::FX::kTextCapacity];
            fx->getParameterName(slot, slotName);
            if (!*slotName)
                continue;
            const std::string where = "fx:" + std::to_string(number) + " " + name + " " + slotName;
            parameters.insert(where);
            organ::FX& effect = *fx;
            auto show = [&effect, slot](float v) {
                const float kept = effect.paramValue[slot];
                effect.setParameter(slot, v);
                char text[organ::FX::kTextCapacity];
                effect.getParameterDisplay(slot, text);
                effect.setParameter(slot, kept);
                return std::string(text);
            };
            // An effect reads a text from the value it holds, its default here.
            auto parse = [&effect, slot](const std::string& text, float) {
                float value = 0.0f;
                return effect.parseParameterDisplay(slot, text.c_str(), value) ? value : -1.0f;
            };
            if (!readsBack(where, valuesToRead(0, fx->paramValue[slot]), {0.0f}, show, parse, misread))
                failed.insert(where);
        }
    }
    EXPECT_GT(parameters.size(), 2000u);
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << parameters.size() << " parameters misread texts:\n"
                                << describe(misread);
}
