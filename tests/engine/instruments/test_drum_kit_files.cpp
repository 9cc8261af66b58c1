// Reading drum kit and macro files line by line, and naming pitches.

#include "engine/instruments/drums/DrumKitFiles.h"

#include "CommaLocale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Vesk::Z6::Drums;

namespace {

struct Line {
    const char* text;
    bool taken;
    int32_t index;
    float value;
};

std::vector<KitSetting> readKit(const std::string& text)
{
    std::vector<KitSetting> out;
    forEachLine(text.data(), text.size(), [&](const char* line, size_t n) {
        KitSetting s{};
        if (parseKitLine(line, n, s))
            out.push_back(s);
    });
    return out;
}

} // namespace

TEST(DrumKitFile, LinesSetComponentParametersWithinBounds)
{
    const Line rows[] = {
        {"Param 0: 1.000000", true, 16, 1.0f}, // "KOn"
        {"Param 0: 0.5", true, 16, 0.5f},      // leaves the kick off: the switch needs more
        {"Param 237: 1", true, 253, 1.0f},     // "MK9On"
        {"Param 264: 0.25", true, 280, 0.25f}, // the last parameter
        {"Param 265: 0.25", false, 0, 0.0f},   // past the table
        {"Param -1: 0.5", false, 0, 0.0f},     {"Param 3: -1", false, 0, 0.0f},           // values must lie above -1
        {"Param 3: nan", false, 0, 0.0f},      {"Param 2147483647: 0.5", false, 0, 0.0f}, // no wrap into the table
        {"Parm 3: 0.5", false, 0, 0.0f},       {"", false, 0, 0.0f},
    };
    for (const Line& row : rows) {
        KitSetting s{};
        ASSERT_EQ(parseKitLine(row.text, std::strlen(row.text), s), row.taken) << row.text;
        if (row.taken) {
            EXPECT_EQ(s.index, row.index) << row.text;
            EXPECT_FLOAT_EQ(s.value, row.value) << row.text;
        }
    }
    // Carriage returns, empty lines and an unterminated last line.
    const auto settings = readKit("Param 1: 0.7\r\n\nnothing\nParam 5: 0.3");
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[1].index, 21);
    // A line longer than any the file writes is skipped, not read cut.
    const std::string longLine = "Param 1: 0.5" + std::string(400, '0');
    KitSetting s{};
    EXPECT_FALSE(parseKitLine(longLine.data(), longLine.size(), s));
}

TEST(DrumMacroFile, OffsetMacroAndPitchLines)
{
    MacroFileReader reader;
    MacroFileEntry e{};
    int32_t pitch = 0;
    auto read = [&](const char* line) { return reader.readLine(line, std::strlen(line), e, pitch); };

    EXPECT_EQ(read("ParamOffset\t16"), MacroFileReader::Offset);
    ASSERT_EQ(read("Macro\t0\tParam\t5\t0.2\t0.8\t0\tDef\t0.5\tDecay"), MacroFileReader::Macro);
    EXPECT_EQ(e.macro, 0);
    EXPECT_EQ(e.target, 21); // "KFreq"
    EXPECT_FLOAT_EQ(e.minimum, 0.2f);
    EXPECT_FLOAT_EQ(e.maximum, 0.8f);
    EXPECT_EQ(e.curve, 0);
    EXPECT_FLOAT_EQ(e.knob, 0.5f);
    EXPECT_STREQ(e.name, "Decay");
    ASSERT_EQ(read("Pitch\t5"), MacroFileReader::Pitch);
    EXPECT_EQ(pitch, 21);

    // Bounds: macro numbers, values, targets outside the component parameters (a macro
    // aimed at a knob or a general parameter would apply itself again without end).
    for (const char* line :
         {"Macro\t8\tParam\t5\t0\t1\t0\tDef\t0.5\tX", "Macro\t-1\tParam\t5\t0\t1\t0\tDef\t0.5\tX",
          "Macro\t0\tParam\t5\t-1\t1\t0\tDef\t0.5\tX", "Macro\t0\tParam\t5\t0\t1\t-1\tDef\t0.5\tX",
          "Macro\t0\tParam\t5\t0\t1\t0\tDef\t-1\tX", "Macro\t0\tParam\t265\t0\t1\t0\tDef\t0.5\tX",
          "Macro\t0\tParam\t-8\t0\t1\t0\tDef\t0.5\tX", "Pitch\t0", "Pitch\t-3", "Pitch\t265", "something else"})
        EXPECT_EQ(read(line), MacroFileReader::Ignored) << line;

    // A name longer than the table holds is cut, never written past it.
    ASSERT_EQ(read("Macro\t1\tParam\t1\t0\t1\t3\tDef\t0.5\tAVeryLongMacroNameThatGoesOnPastThirtyOne"),
              MacroFileReader::Macro);
    EXPECT_EQ(std::strlen(e.name), 31u);
    // An offset near the integer limit does not wrap back into the table.
    EXPECT_EQ(read("ParamOffset\t2147483647"), MacroFileReader::Offset);
    EXPECT_EQ(read("Pitch\t5"), MacroFileReader::Ignored);
}

// The kits are written with a point; a host in a comma locale must not read 0.75 as 0.
TEST(DrumKitFile, ReadsAlikeInACommaLocale)
{
    const CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale can be made here";
    KitSetting s{};
    const char kit[] = "Param 5: 0.750000";
    ASSERT_TRUE(parseKitLine(kit, std::strlen(kit), s));
    EXPECT_FLOAT_EQ(s.value, 0.75f);

    MacroFileReader reader;
    MacroFileEntry e{};
    int32_t pitch = 0;
    ASSERT_EQ(reader.readLine("ParamOffset\t16", 14, e, pitch), MacroFileReader::Offset);
    const char macro[] = "Macro\t0\tParam\t5\t0.200000\t0.800000\t0\tDef\t0.500000\tDecay";
    ASSERT_EQ(reader.readLine(macro, std::strlen(macro), e, pitch), MacroFileReader::Macro);
    EXPECT_FLOAT_EQ(e.minimum, 0.2f);
    EXPECT_FLOAT_EQ(e.maximum, 0.8f);
    EXPECT_FLOAT_EQ(e.knob, 0.5f);
    EXPECT_STREQ(e.name, "Decay");
}

TEST(DrumPitchText, NamesTheNoteAndItsCents)
{
    struct Row {
        float hertz;
        const char* text;
    };
    for (const Row row :
         {Row{55.0f, "A"}, Row{56.0f, "A + 31 cents"}, Row{440.0f, "A"}, Row{261.6256f, "C"},
          Row{54.0f, "A - 32 cents"}, Row{77.78f, "Eb"}, Row{3.0f, "G - 36 cents"}, Row{0.0f, ""}, Row{-5.0f, ""}})
        EXPECT_EQ(pitchText(row.hertz), row.text) << row.hertz;
}
