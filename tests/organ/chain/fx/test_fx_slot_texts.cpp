// Typed value texts of the insert effects: a text a slot shows reads as the value that shows
// it and lies nearest the number typed, an end's text as that end, a number no value shows as
// the nearest one; a number that rounds to zero shows as zero does. Reading leaves the slot
// as it was.
#include "FxRig.h"
#include "organ/chain/fx/FX_Reverb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace fxrig;
using organ::FX_Reverb;

std::string shown(FX& fx, int32_t slot, float v)
{
    const float kept = fx.paramValue[slot];
    fx.setParameter(slot, v);
    char text[FX::kTextCapacity];
    fx.getParameterDisplay(slot, text);
    fx.setParameter(slot, kept);
    return text;
}

struct TypedCase {
    int32_t type;
    int32_t slot;
    const char* text;
    float expected;
    float tolerance;
    const char* shows;
};

const TypedCase kTyped[] = {
    {0, 0, "100 %", 1.0f, 0.0f, "100 %"},          // Reverb Mix
    {0, 0, "50 %", 0.5f, 1e-6f, "50 %"},           //
    {0, 0, "0%", 0.0f, 0.0f, "0 %"},               //
    {0, 0, "49.7 %", 0.497f, 0.003f, nullptr},     // no value shows it: the nearest
    {0, 0, "150 %", 1.0f, 0.0f, "100 %"},          // beyond the range: its end
    {0, 0, "50", 0.5f, 1e-6f, "50 %"},             // a bare number
    {0, 4, "0 %", 1.0f, 0.0f, "0 %"},              // Reverb High EQ runs down: its top end
    {80, 0, "+0.0 dB", 0.5f, 1e-6f, "+0.0 dB"},    // Shelf EQ Output
    {80, 0, "0.0 dB", 0.5f, 1e-6f, "+0.0 dB"},     //
    {80, 0, "+12.0 dB", 1.0f, 0.0f, "+12.0 dB"},   //
    {80, 0, "-6.0 dB", 0.25f, 1e-6f, "-6.0 dB"},   //
    {40, 2, "1.00 Hz", 0.5f, 0.002f, "1.00 Hz"},   // Phaser Rate: in Hz above the middle
    {40, 2, "1.00 s", 0.5f, 1e-5f, "1.00 s"},      // and in seconds below it
    {20, 2, "2.00 Hz", 0.760f, 0.002f, "2.00 Hz"}, // Chorus Rate: the rate its sweep is heard at
    {20, 2, "3.00 s", 0.461f, 0.002f, "3.00 s"},   // and the period of a slow one
    {10, 1, "ON", 1.0f, 0.0f, "ON"},               // Delay Sync
    {10, 1, "off", 0.0f, 0.0f, "OFF"},             //
};

TEST(FxSlotTexts, TypedTextsReadAsTheValueThatShowsThem)
{
    for (const TypedCase& c : kTyped) {
        std::unique_ptr<FX> fx = make(c.type, 44100.0f);
        ASSERT_NE(fx, nullptr);
        SCOPED_TRACE("fx:" + std::to_string(c.type) + " slot " + std::to_string(c.slot) + " \"" + c.text + "\"");
        const float kept = fx->paramValue[c.slot];
        float value = -1.0f;
        ASSERT_TRUE(fx->parseParameterDisplay(c.slot, c.text, value));
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(value, c.expected);
        } else {
            EXPECT_NEAR(value, c.expected, c.tolerance);
        }
        if (c.shows) {
            EXPECT_EQ(shown(*fx, c.slot, value), c.shows);
        }
        EXPECT_EQ(fx->paramValue[c.slot], kept) << "reading moved the slot";
    }
    std::unique_ptr<FX> fx = make(0, 44100.0f);
    float value = 0.25f;
    EXPECT_FALSE(fx->parseParameterDisplay(FX_Reverb::Mix, "loud", value));
    EXPECT_FALSE(fx->parseParameterDisplay(FX_Reverb::Mix, "", value));
    EXPECT_FALSE(fx->parseParameterDisplay(FX_Reverb::Mix, nullptr, value));
    EXPECT_FALSE(fx->parseParameterDisplay(12, "50 %", value));
    EXPECT_EQ(value, 0.25f);
}

// Just below the value that shows zero, the number rounds to zero: it shows as zero does,
// never as "-0".
TEST(FxSlotTexts, ZeroFromBelowShowsAsZeroDoes)
{
    const struct {
        int32_t type, slot;
        float zero;
    } slots[] = {{80, 0, 0.5f}, {7, 4, 0.5f},  {51, 0, 0.5f}, {55, 6, 0.5f},
                 {15, 5, 0.5f}, {90, 0, 0.5f}, {94, 2, 1.0f}, {14, 8, 1.0f}};
    for (const auto& s : slots) {
        std::unique_ptr<FX> fx = make(s.type, 44100.0f);
        ASSERT_NE(fx, nullptr);
        const std::string zero = shown(*fx, s.slot, s.zero);
        for (float below : {0.0001f, 0.00002f})
            EXPECT_EQ(shown(*fx, s.slot, s.zero - below), zero)
                << "fx:" << s.type << " slot " << s.slot << " at " << s.zero - below;
    }
    char text[FX::kTextCapacity] = "  -0 %";
    FX::mendNegativeZero(text, "%4.0f %%");
    EXPECT_STREQ(text, "   0 %");
    std::snprintf(text, sizeof text, "L/R -0.0%% x -0.5");
    FX::mendNegativeZero(text, "L/R %.1f%% x %.1f");
    EXPECT_STREQ(text, "L/R 0.0% x -0.5");
}

} // namespace
