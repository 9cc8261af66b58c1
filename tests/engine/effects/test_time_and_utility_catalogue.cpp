// The value types of the delays, reverbs, rotary effects and stereo and surround utilities
// as their catalogue fixes them: value lists are step names in stored patch texts and must
// read exactly so, and the tables' defaults show the texts the catalogue gives.
#include "../CatalogueModule.h"
#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vesk::Z6;

namespace {

using Module = enginetest::CatalogueModule;

// One parameter to move before the check. A row without one uses a null name, which both tests
// look for before they call set, so the value beside it is then ignored.
struct Setting {
    const char* name;
    // Normalised, with 1.0 at the top of the range: Sync at 1.0 is switched on, and Mode at 1.0 is
    // the last of its modes.
    float value;
};

// One row of the value list test, which builds a module of its own for it. Rows can therefore
// repeat a type or be reordered without affecting each other.
struct ListCase {
    const char* type;
    const char* parameter;
    // Needed where another parameter decides which list is in force: TapeDelay shows note values
    // for Time once Sync is 1, while FinalDelay lists them with nothing set.
    Setting first; // applied before the record is asked for (name null: none)
    // All step names in step order, joined by '|'. The whole string is compared, so a renamed,
    // added, dropped or moved step fails the row.
    const char* names;
};

// Some of these lists also stand behind rows of kTexts, which pick a step by its position. Adding
// a step to DiffuserDelay's Delay, for example, can shift what 0.4 reads there as well.
const ListCase kLists[] = {
    {"FinalDelay", "Time", {nullptr, 0}, "32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4"},
    {"FerruleDelay", "Time", {nullptr, 0}, "32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4"},
    {"DynamicDelay", "Mode", {nullptr, 0}, "Mono|Stereo|Cross"},
    {"TapeDelay", "Preset", {nullptr, 0}, "Single|Swing|Panning|Chaos|Space Echo"},
    {"TapeDelay", "Time", {"Sync", 1.0f}, "16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4"},
    {"GrainCloud", "Direction", {nullptr, 0}, "Forwards|Reverse|Alternating|Random"},
    {"GrainCloud", "PitchQuantize", {nullptr, 0}, "Off|1 semi|2 semi|Major|Minor|Fifths|Octaves"},
    {"DiffuserDelay",
     "Delay",
     {nullptr, 0},
     "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4"},
    {"DiffusorDelayMKII",
     "Delay",
     {nullptr, 0},
     "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4"},
    {"MultiTapDelay", "From", {nullptr, 0}, "Tap 1|Tap 2|Tap 3|Tap 4|Tap 5"},
    {"MultiTapDelay", "To", {nullptr, 0}, "Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5"},
    {"MultiTapDelay",
     "Preset",
     {nullptr, 0},
     "Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|Four Autopan|Five Fade|"
     "Checkin' It Out|House Pattern|Gallop Cloud|Three Fast|Three Slow|Three Early|Three Swung"},
    {"MultiTapSurround", "Preset", {nullptr, 0}, "Init|One Tap|Ping-Pong|Shuffle|L-C-R|Four Taps"},
    {"FilterTapDelay", "ModMode", {nullptr, 0}, "Off|Sine|Square|S&H|Saw|Pitch"},
    {"FilterTapDelay", "Tap3Filter", {nullptr, 0}, "Off|Lowpass|Bandpass|Highpass"},
    {"FilterTapDelay", "FeedbackDelay", {nullptr, 0}, "16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4|Linked"},
    {"NonLinearReverb", "Shape", {nullptr, 0}, "Gated|Reverse"},
    {"StereoReverb",
     "ERType",
     {nullptr, 0},
     "Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|Large Studio|Scoring Stage|"
     "Philharmonic|Concert Hall|Church|Opera House|Vintage 1|Vintage 2"},
    {"SurroundReverb",
     "ERType",
     {nullptr, 0},
     "Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|Large Studio|Scoring Stage|"
     "Philharmonic|Concert Hall|Large Church|Opera|Stage|Small Church"},
    {"RotarySpeaker", "Speed", {nullptr, 0}, "Slow|Stop|Fast"},
    {"RotarySpeaker", "Model", {nullptr, 0}, "A|B"},
    {"SurroundPan", "Auto", {nullptr, 0}, "Off|Left|Right"},
    {"SurroundPan", "Rate", {"Sync", 1.0f}, "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"},
    {"StereoSurroundPan", "RearOrder", {nullptr, 0}, "LR|RL"},
    {"StereoWidth", "Mode", {nullptr, 0}, "Adjust|Comb|Phase"},
    {"ChannelRouter", "OutC", {nullptr, 0}, "Off|Left|Right|Ls|Rs|Center|LFE"},
    {"StereoPanTrim", "PhaseRL", {nullptr, 0}, "+|-"},
};

// One row of the text test: a single point on a parameter's scale and what the user reads there.
struct TextCase {
    const char* type;
    const char* parameter;
    Setting first;
    // Handed straight to the type for formatting and not set on the module, so only the setting in
    // first changes the module's state.
    float value;
    // The unit follows a space, and that space stays when there is no unit. That is why "Linked ",
    // "50:50 " and "L 100 " end in a blank that must not be trimmed.
    const char* text; // value and unit
};

const TextCase kTexts[] = {
    {"FinalDelay", "Time", {"Sync", 0.0f}, 0.44f, "775 ms"},   // the sounding delay
    {"FerruleDelay", "Time", {"Sync", 0.0f}, 0.44f, "388 ms"}, // half the law: the first echo
    {"FinalDelay", "FdbkResoFreq", {nullptr, 0}, 0.5f, "1.00 kHz"},
    {"DynamicDelay", "EnvFbk", {nullptr, 0}, 0.25f, "-50 %"},
    {"DynamicDelay", "EnvRate", {nullptr, 0}, 0.5f, "49.8 ms"}, // the follower's time constant
    {"TapeDelay", "Speed", {nullptr, 0}, 1.0f, "15.0 ips"},
    {"TapeDelay", "Input", {nullptr, 0}, 0.5f, "0.0 dB"},
    {"TapeDelay", "WowRate", {nullptr, 0}, 0.5f, "0.50 Hz"},
    {"TapeDelay", "Lowpass", {nullptr, 0}, 0.75f, "7.72 kHz"},
    {"GrainCloud", "Rate", {nullptr, 0}, 0.5f, "10.00 Hz"},
    {"GrainCloud", "Length", {nullptr, 0}, 0.5f, "200.0 %"},
    {"GrainCloud", "Attack", {nullptr, 0}, 0.25f, "16 %"}, // the attack's share of the grain
    {"GrainCloud", "Pitch", {nullptr, 0}, 0.5f, "0.00 semi"},
    {"DiffuserDelay", "Delay", {nullptr, 0}, 0.4f, "1/16D "},
    {"DiffusorDelayMKII", "Delay", {"Sync", 0.0f}, 0.4f, "161 ms"},
    {"MultiTapDelay", "Delay", {nullptr, 0}, 0.5f, "8.00 /16th"},
    {"MultiTapDelay", "Tap3Pan", {nullptr, 0}, 0.0f, "L 100 "},
    {"FilterTapDelay", "MasterDelay", {"Sync", 0.0f}, 0.567f, "600 ms"},
    {"FilterTapDelay", "FeedbackDelay", {"Sync", 0.0f}, 1.0f, "Linked "},
    {"FilterTapDelay", "ModRate", {nullptr, 0}, 0.5f, "3.125 Hz"},
    {"FilterTapDelay", "Tap1Cutoff", {nullptr, 0}, 0.2f, "133 Hz"},
    {"EconomyReverb", "RevTime", {nullptr, 0}, 0.5f, "2.9 s"},
    {"SpringReverb", "RevTime", {nullptr, 0}, 0.6f, "4.0 s"},
    {"SpringReverb", "LowCut", {nullptr, 0}, 0.5f, "350 Hz"}, // the shelf's corner
    {"NonLinearReverb", "RevTime", {nullptr, 0}, 0.5f, "250 ms"},
    {"StereoReverb", "RTimeMain", {nullptr, 0}, 0.5f, "1.9 s"},
    {"SurroundReverb", "RTimeMain", {nullptr, 0}, 1.0f, "+inf s"},
    {"RotarySpeaker", "Fast", {nullptr, 0}, 0.5f, "6.52 Hz"}, // the horn's turns
    {"RotarySpeaker", "Slow", {nullptr, 0}, 0.5f, "0.85 Hz"},
    {"RotarySpeaker", "Balance", {nullptr, 0}, 0.5f, "50:50 "},
    {"RotarySpeaker", "Xover", {nullptr, 0}, 0.5f, "630 Hz"},
    {"MultiChorus", "LowCut", {nullptr, 0}, 0.5f, "283 Hz"},
    {"MultiChorus", "LowCut", {nullptr, 0}, 0.0f, "5.00 Hz"},
    {"VintageChorus", "Depth", {nullptr, 0}, 0.5f, "2.45 ms"},
    {"SurroundDownmix", "LevelC", {nullptr, 0}, 0.708f, "-6.0 dB"},
    {"SurroundDownmix", "LevelLFE", {nullptr, 0}, 0.316f, "-20.0 dB"},
    {"SurroundPan", "Rate", {nullptr, 0}, 0.5f, "1.00 Hz"},
    {"StereoWidth", "Delay", {nullptr, 0}, 1.0f, "8.0 ms"},
    {"StereoWidth", "Low", {"Mode", 1.0f}, 0.0f, "63.0 Hz"},
    {"StereoPanTrim", "LevelL", {nullptr, 0}, 1.0f, "+12.0 dB"},
};

} // namespace

// Walks kLists in one test body. A failed ASSERT leaves the function and skips the remaining rows,
// while a failed EXPECT lets them run, so every message names the type to show which row broke.
TEST(TimeAndUtilityCatalogue, ValueListsReadAsTheCatalogueGivesThem)
{
    for (const ListCase& c : kLists) {
        Module m(c.type);
        ASSERT_NE(m.dsp, nullptr) << c.type;
        // Has to come before the record is fetched, since the setting can change which value type
        // the parameter has.
        if (c.first.name)
            m.set(c.first.name, c.first.value);
        const vqParameterInfo* record = m.record(c.parameter);
        // Fatal because the lines below dereference the record and then its type.
        ASSERT_NE(record, nullptr) << c.type << " " << c.parameter;
        ASSERT_NE(record->type, nullptr);
        EXPECT_EQ(enginetest::joinedValueNames(record->type), c.names) << c.type << " " << c.parameter;
        enginetest::expectNamesReadBack(record->type);
    }
}

// Formats one value per row through the parameter's own type. Rows that differ only in value, such
// as the two for MultiChorus LowCut, check two points of the same curve.
TEST(TimeAndUtilityCatalogue, ValuesShowAsTheTablesSay)
{
    for (const TextCase& c : kTexts) {
        Module m(c.type);
        ASSERT_NE(m.dsp, nullptr) << c.type;
        // Switches the scale before the record is read: DiffusorDelayMKII's Delay lists note
        // values as built, but with Sync at 0 it reads in milliseconds, 161 ms at 0.4.
        if (c.first.name)
            m.set(c.first.name, c.first.value);
        const vqParameterInfo* record = m.record(c.parameter);
        ASSERT_NE(record, nullptr) << c.type << " " << c.parameter;
        // Sized by the type's own constant because the formatter is given no length along with the
        // buffer.
        char text[vqParameterType::TextCapacity];
        record->type->formatValueWithUnit(text, c.value);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(text, c.text) << c.type << " " << c.parameter;
    }
}
