// The value types of the library's modules as their catalogue fixes them: value lists are
// step names in stored patch texts and must read exactly so; the shown defaults match what
// each module's table gives.
#include "engine/core/modules/ModuleRegistry.h"
#include "frame/plugin/StreamInfo.h"
#include "framework/ParameterType.h"
#include "framework/vqDSP.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vesk::Z6;

namespace {

struct Module {
    explicit Module(const char* type)
    {
        registerModuleLibrary();
        const ModuleTypeEntry* e = findModuleType(type);
        if (e && e->factory)
            dsp = e->factory(nullptr, &info);
    }
    ~Module()
    {
        if (dsp)
            dsp->release();
    }
    const vqParameterInfo* record(const char* name) const { return dsp->getParameterInfo(dsp->findParameterIndex(name, 0)); }
    veskPlugin::vqStreamInfo info;
    vqDSP* dsp = nullptr;
};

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
    {"ParametricEQ", "LowCutType", nullptr, "6 dB|12 dB|18 dB|24 dB"},
    {"SurroundParametricEQ", "HighType", nullptr, "Shelf|Bell"},
    {"KillEQ", "Low", nullptr, "Thru|Kill"},
    {"VintageFilter", "Mode", nullptr, "LP24|LP18|LP12|BP|HP"},
    {"VintageFilter", "LfoRate", "LfoSync", "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"},
    {"SaturationFilter", "FilterAlgorithm", nullptr,
     "LP4|LP3|LP2|LP1|BP2|BP4|HP2_LP1|HP3_LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2_LP1|BR2_LP2|HP1_BR2|BP2_BR2|HP1_LP2|HP1_LP3|"
     "AP3|AP3_LP1|HP1_AP3"},
    {"SaturationFilter", "DistortionMode", nullptr, "Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive"},
    {"AmpSimulator", "CabModel", nullptr, "D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio"},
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
    {"ParametricEQ", "LowFreq", 0.4114f, "100 Hz"},
    {"ParametricEQ", "LowQ", 0.57f, "1.00 "},
    {"ThreeBandEQ", "MidQ", 0.5f, "0.95 "},
    {"ThreeBandEQ", "HighFreq", 0.5f, "6.32 kHz"},
    {"VintageFilter", "Cutoff", 0.5f, "632 Hz"},
    {"TubeDrive", "Headroom", 0.5f, "-15.0 dB"},
    {"VintageChorus", "Rate", 0.5f, "1.80 Hz"},
    {"VintageFlanger", "Rate", 0.5f, "0.40 Hz"},
    {"VintageFlanger", "Headroom", 0.5f, "-10.0 dB FS"},
    {"FuzzWah", "MinFreq", 0.49f, "428 Hz"},
    {"Pumper", "Shift", 0.5f, "0.0 ms"},
    {"Flanger", "Feedback", 0.5f, "0 %"},
};

std::string joined(const vqParameterType* type)
{
    int32_t count = 0;
    const char* const* names = type->getValueNames(&count);
    std::string text;
    for (int32_t i = 0; i < count; ++i)
        text += (i ? "|" : "") + std::string(names[i]);
    return text;
}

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
        EXPECT_EQ(joined(record->type), c.names) << c.type << " " << c.parameter;
        // Every name reads back to its own step.
        int32_t count = 0;
        const char* const* names = record->type->getValueNames(&count);
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(record->type->toStep(record->type->parseText(names[i], 0.0f)), i) << names[i];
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
