// The equalisers measured: the parametric bell's gain once its glide is done, transparent
// defaults, the editor's curve against the display formula, the surround form on five
// channels, the three-band EQ's curve bounds and counts, the graphic EQ's neighbours and
// the kill EQ's isolation and its crossovers under a jumping offset.
#include "../ModuleDriver.h"
#include "engine/core/dsp/FilterSection.h"
#include "engine/effects/tone/eq/GraphicEQ.h"
#include "engine/support/Measure.h"
#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>

namespace equalisers_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr float kRate = 48000.0f;

// The normalised value that shows display on an exponential range min..max.
float expValue(double display, double minimum, double maximum)
{
    return static_cast<float>(std::log(display / minimum) / std::log(maximum / minimum));
}

// Gain in dB of a sine at frequency through the module, measured after settle samples.
double gainAt(ModuleDriver& d, double frequency, size_t settle = 9600)
{
    const size_t frames = settle + 9600;
    auto l = measure::sine(frequency, kRate, frames, 0.25);
    auto r = l;
    d.run(l, r, 480);
    const double out = measure::amplitudeAt(l, frequency, kRate, settle, frames);
    return measure::toDb(out / 0.25);
}

bool setData(vqDSP* m, int32_t id, int32_t value) { return m->setData(id, &value, 4); }

// |H| of a second-order set at normalised frequency x (1 = Nyquist), in double.
double magnitude(const FilterCoefficients& c, double x)
{
    const std::complex<double> z1 = std::polar(1.0, -measure::kPi * x);
    const std::complex<double> z2 = z1 * z1;
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, d1 = c.d1, d2 = c.d2;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 - d1 * z1 - d2 * z2));
}

} // namespace

TEST(ParametricEQ, ABellOfTwelveDecibelsMeasuresTwelveOnceItsGlideIsDone)
{
    ModuleDriver d("ParametricEQ", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("LowMidFreq", expValue(1000.0, 40.0, 8000.0));
    d.set("LowMidQ", expValue(1.0, 0.4, 10.0));
    d.set("LowMidGain", (12.0f + 18.0f) / 36.0f);
    // Changed while running: the bell glides in over about 20 ms.
    EXPECT_NEAR(gainAt(d, 1000.0), 12.0, 0.1);
    EXPECT_NEAR(gainAt(d, 100.0), 0.0, 1.0) << "a decade away the bell is nearly flat";
}

TEST(ParametricEQ, DefaultsPassTheSignalUnchanged)
{
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        ModuleDriver d(type, kRate);
        ASSERT_NE(d.module, nullptr) << type;
        std::vector<float> ch[8];
        for (int c = 0; c < 8; ++c)
            ch[c] = measure::noise(4800, static_cast<uint32_t>(c + 1), 0.8f);
        const auto original = ch[0];
        const auto originalCentre = ch[4];
        float* buffers[8];
        for (int c = 0; c < 8; ++c)
            buffers[c] = ch[c].data();
        for (int b = 0; b < 10; ++b) {
            uint32_t flags = 0;
            float* block[8];
            for (int c = 0; c < 8; ++c)
                block[c] = buffers[c] + b * 480;
            d.module->process(block, block, 480, &flags, 0);
        }
        EXPECT_EQ(std::memcmp(ch[0].data(), original.data(), original.size() * 4), 0) << type;
        EXPECT_EQ(std::memcmp(ch[4].data(), originalCentre.data(), original.size() * 4), 0) << type;
    }
}

TEST(ParametricEQ, TheEditorsCurveFollowsTheDisplayFormula)
{
    // Up to 96 kHz the curve is drawn from each design at half its frequency, evaluated at
    // half the point's frequency, so the cramping at the Nyquist frequency stays out of it.
    const float rate = 44100.0f;
    ModuleDriver d("ParametricEQ", rate);
    d.set("LowMidFreq", expValue(1000.0, 40.0, 8000.0));
    d.set("LowMidQ", expValue(1.0, 0.4, 10.0));
    d.set("LowMidGain", (12.0f + 18.0f) / 36.0f);
    d.set("HighCutIn", 1.0f);
    d.set("HighCutFreq", expValue(15000.0, 120.0, 20000.0));
    ASSERT_TRUE(setData(d.module, 26, 101));
    int32_t length = 0;
    const auto* curve = static_cast<const float*>(d.module->getData(27, &length));
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(length, 100 * 4);

    FilterCoefficients bell, cut;
    FilterSection::computeCoefficients(2.0f * 1000.0f / rate * 0.5f, 1.0f, 12.0f, FilterType::Peak, true, bell);
    FilterSection::computeCoefficients(2.0f * 15000.0f / rate * 0.5f, 1.414f, 0.0f, FilterType::LowPass, true, cut);
    const double top = std::min(0.4995 * rate, 20000.0), ratio = std::exp(std::log(top / 20.0) / 100.0);
    double f = 20.0;
    for (int h = 0; h < 100; ++h, f *= ratio) {
        const double x = 2.0 * f / rate * 0.5;
        const double expected = measure::toDb(magnitude(bell, x) * magnitude(cut, x));
        EXPECT_NEAR(curve[h], expected, 0.05) << "point " << h << " at " << f << " Hz";
    }
    // Near the Nyquist frequency the drawn cut is gentler than the rendered one.
    const double drawnAtTop = curve[99];
    EXPECT_GT(drawnAtTop, measure::toDb(magnitude(cut, 2.0 * f / ratio / rate)) + 3.0);
}

TEST(ParametricEQ, PointCountsOutsideTheBufferAreRefused)
{
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        ModuleDriver d(type, kRate);
        for (int32_t bad : {0, 513, -1, INT32_MIN})
            EXPECT_FALSE(setData(d.module, 26, bad)) << type << " " << bad;
        EXPECT_FALSE(d.module->setData(26, "\x05", 1)) << "shorter than a count";
        ASSERT_TRUE(setData(d.module, 26, 5));
        int32_t length = -1;
        d.module->getData(27, &length);
        EXPECT_EQ(length, 16) << "11 points computed, 4 answered";
        ASSERT_TRUE(setData(d.module, 26, 512));
        d.module->getData(27, &length);
        EXPECT_EQ(length, 511 * 4);
        ASSERT_TRUE(setData(d.module, 26, 1));
        d.module->getData(27, &length);
        EXPECT_EQ(length, 0);
    }
}

TEST(ParametricEQ, TheBandTypePutsItsRangeInForce)
{
    ModuleDriver d("ParametricEQ", kRate);
    const int32_t q = d.index("LowQ"), type = d.index("LowType");
    char text[vqParameterType::TextCapacity];
    d.module->getParameterInfo(q)->type->formatValue(text, 0.57f);
    EXPECT_STREQ(text, "1.00");
    d.module->setParameter(type, 1.0f); // Bell
    d.module->getParameterInfo(q)->type->formatValue(text, 0.57f);
    EXPECT_STREQ(text, "2.51");
    d.module->getParameterInfo(d.index("LowGain"))->type->formatValue(text, 0.75f);
    EXPECT_STREQ(text, "+9.0");
}

TEST(ParametricEQ, MetersReadThePeakThenHalfOfIt)
{
    ModuleDriver d("ParametricEQ", kRate);
    int32_t length = 0;
    d.module->getData(0x6F6D746C, &length); // turns metering on
    std::vector<float> l(480, 0.0f), r(480, 0.0f);
    l[100] = 5.0f;
    d.block(l.data(), r.data(), 480);
    EXPECT_NEAR(*static_cast<const float*>(d.module->getData(0x6F6D746C, &length)), 1.0f, 1e-5f);
    EXPECT_NEAR(*static_cast<const float*>(d.module->getData(0x6F6D746C, &length)),
                std::max(20.0f * std::log10(0.5f), -100.0f) * 0.01f + 1.0f, 1e-5f);
}

// A band's frequency jumped by automation while a signal sounds glides there: the output
// goes from one setting's level to the other's without ringing up above the loudest
// setting on the way (a section's glide alone between two distant designs rang up to 26 dB
// above both).
TEST(ParametricEQ, AJumpOfABandsFrequencyStaysWithinTheLevelsOnTheWay)
{
    struct Case {
        const char* frequency;
        float from, to;
        const char* others; // "name=value,..." set before
    };
    auto render = [](const Case& c, float before, float after) {
        ModuleDriver d("ParametricEQ", kRate);
        std::string others = c.others;
        for (size_t at = 0; at < others.size();) {
            const size_t end = std::min(others.find(',', at), others.size());
            const std::string pair = others.substr(at, end - at);
            const size_t eq = pair.find('=');
            d.set(pair.substr(0, eq).c_str(), std::stof(pair.substr(eq + 1)));
            at = end + 1;
        }
        d.set(c.frequency, before);
        d.prepare();
        auto l = measure::sine(220.0, kRate, 48000, 0.3);
        const auto high = measure::sine(1300.0, kRate, 48000, 0.05);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] += high[i];
        auto r = l;
        for (size_t at = 0; at < l.size(); at += 64) {
            if (at == 24000)
                d.set(c.frequency, after);
            d.block(l.data() + at, r.data() + at, 64);
        }
        return l;
    };
    for (const Case& c : {Case{"LowCutFreq", 1.0f, 0.0f, "LowCutIn=1,LowCutType=0.4"},
                          Case{"LowCutFreq", 1.0f, 0.0f, "LowCutIn=1,LowCutType=1"},
                          Case{"LowCutFreq", 0.0f, 1.0f, "LowCutIn=1,LowCutType=1"},
                          Case{"LowMidFreq", 1.0f, 0.0f, "LowMidGain=1,LowMidQ=1"},
                          Case{"HighCutFreq", 0.0f, 1.0f, "HighCutIn=1,HighCutType=1"},
                          Case{"LowFreq", 1.0f, 0.0f, "LowGain=1,LowQ=1"}}) {
        SCOPED_TRACE(std::string(c.frequency) + " " + c.others);
        float loudest = 0.0f;
        for (int k = 0; k <= 16; ++k) {
            const float v = c.from + (c.to - c.from) * static_cast<float>(k) / 16.0f;
            loudest = std::max(loudest, measure::peak(render(c, v, v), 12000));
        }
        const auto jump = render(c, c.from, c.to);
        ASSERT_TRUE(measure::allFinite(jump));
        EXPECT_LT(measure::toDb(measure::peak(jump, 24000) / loudest), 2.0) << c.from << " -> " << c.to;
    }
}

TEST(SurroundParametricEQ, FiltersFiveChannelsAlikeAndLeavesTheLfe)
{
    ModuleDriver d("SurroundParametricEQ", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("LowMidFreq", expValue(1000.0, 40.0, 8000.0));
    d.set("LowMidQ", expValue(1.0, 0.4, 10.0));
    d.set("LowMidGain", 0.0f); // -18 dB
    std::vector<float> ch[8];
    for (int c = 0; c < 8; ++c)
        ch[c] = measure::sine(1000.0, kRate, 19200, 0.25);
    for (int b = 0; b < 40; ++b) {
        float* block[8];
        for (int c = 0; c < 8; ++c)
            block[c] = ch[c].data() + b * 480;
        uint32_t flags = 0;
        d.module->process(block, block, 480, &flags, 0);
    }
    for (int c = 0; c < 5; ++c)
        EXPECT_NEAR(measure::toDb(measure::amplitudeAt(ch[c], 1000.0, kRate, 9600) / 0.25), -18.0, 0.2) << c;
    for (int c = 5; c < 8; ++c)
        EXPECT_NEAR(measure::amplitudeAt(ch[c], 1000.0, kRate, 9600), 0.25, 1e-4) << "channel " << c << " untouched";
}

TEST(ThreeBandEQ, DefaultsAreExactlyTransparentAndTheShelvesReachFifteenDecibels)
{
    ModuleDriver d("ThreeBandEQ", kRate);
    ASSERT_NE(d.module, nullptr);
    auto l = measure::noise(4800, 7), r = measure::noise(4800, 8);
    const auto original = l;
    d.run(l, r, 480);
    EXPECT_EQ(std::memcmp(l.data(), original.data(), l.size() * 4), 0);

    d.set("LowGain", 1.0f);
    d.prepare();
    EXPECT_NEAR(gainAt(d, 25.0, 24000), 15.0, 1.0);
    EXPECT_NEAR(gainAt(d, 10000.0), 0.0, 1.0);
}

TEST(ThreeBandEQ, TheCurveStaysInsideItsBufferAtEveryCountAndSetting)
{
    ModuleDriver d("ThreeBandEQ", kRate);
    for (int32_t bad : {0, 513, -5})
        EXPECT_FALSE(setData(d.module, 9, bad)) << bad;
    const float settings[][6] = {
        {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, // defaults
        {1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f}, // shelves at the extremes, walking past both ends
        {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    };
    const int32_t indices[6] = {d.index("LowGain"),  d.index("LowFreq"), d.index("HighGain"),
                                d.index("HighFreq"), d.index("MidGain"), d.index("MidFreq")};
    for (const auto& s : settings) {
        for (int k = 0; k < 6; ++k)
            d.module->setParameter(indices[k], s[k]);
        for (int32_t count = 1; count <= 512; ++count) {
            ASSERT_TRUE(setData(d.module, 9, count));
            int32_t length = -1;
            const auto* curve = static_cast<const float*>(d.module->getData(10, &length));
            ASSERT_EQ(length, (count - 1) * 4);
            for (int32_t i = 0; i < count - 1; ++i)
                ASSERT_TRUE(std::isfinite(curve[i]) && std::fabs(curve[i]) <= 60.0f) << count << " " << i;
        }
    }
    ASSERT_TRUE(setData(d.module, 9, 512));
    int32_t length = 0;
    const auto* markers = static_cast<const int32_t*>(d.module->getData(11, &length));
    ASSERT_EQ(length, 24);
    const int32_t expected[6] = {0, 289, 51, 494, 341, 511};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(markers[k], expected[k]) << k;
}

TEST(GraphicEQ, ACutBandPullsItsNeighboursDown)
{
    ModuleDriver d("GraphicEQ", kRate);
    auto* eq = dynamic_cast<GraphicEQ*>(d.module);
    ASSERT_NE(eq, nullptr);
    d.set("Band250", 1.0f);
    d.prepare();
    const float beside = eq->targetGain(3);
    d.set("Band125", 0.0f);
    d.prepare();
    EXPECT_LT(eq->targetGain(3), beside) << "a boost beside a cut is lower";
    // Sound: the 1 kHz band at full boost lifts 800 Hz.
    ModuleDriver flat("GraphicEQ", kRate), boost("GraphicEQ", kRate);
    boost.set("Band1k", 1.0f);
    boost.prepare();
    EXPECT_GT(gainAt(boost, 800.0) - gainAt(flat, 800.0), 6.0);
}

TEST(KillEQ, KillingTheLowsCutsSixtyHertzAndLeavesTheHighs)
{
    ModuleDriver d("KillEQ", kRate);
    ASSERT_NE(d.module, nullptr);
    const double low = gainAt(d, 60.0), high = gainAt(d, 5000.0);
    EXPECT_NEAR(low, 0.0, 0.5);
    d.set("Low", 1.0f);
    EXPECT_LE(gainAt(d, 60.0), low - 20.0);
    EXPECT_NEAR(gainAt(d, 5000.0), high, 1.0);
    EXPECT_NEAR(high, 0.0, 1.0);
}

// "Freq Offset" moves both crossovers by up to eight octaves at once: a jump to the bottom of
// the range, or the offset switched to and fro by automation, must not ring the crossovers up
// into a burst or an overflow, and the sound must come back to what it is unmodulated.
TEST(KillEQ, AJumpingFreqOffsetStaysNearTheSignalsLevel)
{
    struct Case {
        const char* what;
        float from, to;
        size_t every; // frames between switches while modulated; 0: one step
    };
    const auto second = static_cast<size_t>(kRate);
    for (const Case& c :
         {Case{"+100 % to -100 %", 1.0f, 0.0f, 0}, Case{"0 to -100 %", 0.5f, 0.0f, 0},
          Case{"switched every 2048 frames", 1.0f, 0.0f, 2048}, Case{"switched every 64 frames", 1.0f, 0.0f, 64}}) {
        SCOPED_TRACE(c.what);
        ModuleDriver d("KillEQ", kRate), still("KillEQ", kRate);
        d.set("FreqOffset", c.from);
        d.prepare();
        // One second held, one second stepped or switched, then the default offset for two.
        auto l = measure::noise(4 * second, 11, 0.5f);
        auto r = l;
        auto sl = l, sr = l;
        for (size_t at = 0; at < l.size(); at += 64) {
            if (at >= second && at < 2 * second)
                d.set("FreqOffset", c.every && (at - second) / c.every % 2 ? c.from : c.to);
            if (at == 2 * second)
                d.set("FreqOffset", 0.5f);
            d.block(l.data() + at, r.data() + at, 64);
        }
        still.run(sl, sr, 64);
        ASSERT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        EXPECT_LT(measure::peak(l, second, 2 * second), 3.0f) << "the input peaks at 0.5";
        EXPECT_NEAR(measure::toDb(measure::rms(l, 3 * second) / measure::rms(sl, 3 * second)), 0.0, 0.5)
            << "the level a second after the modulation";
    }
}

} // namespace equalisers_unit
