// The insert-effect base (generic texts, tail protocol, factory) and the scanner vibrato
// and chorus, measured as sound.
#include "ChainSignals.h"
#include "organ/chain/fx/FXFactory.h"
#include "organ/chain/fx/FX_ScannerVib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using organ::FX;
using organ::FX_ScannerVib;

// ---------------------------------------------------------------------------------------
// Factory and base

TEST(InsertEffectFactory, NumbersWithoutAClassMakeNothing)
{
    // The family's 55 type numbers lie between 0 and 110; every other number makes nothing.
    const std::vector<int32_t> classes = {0,  1,  2,  3,  4,  5,  6,   7,   8,   9,   10,  11,  12, 13,
                                          14, 15, 16, 19, 20, 21, 22,  23,  30,  31,  40,  41,  42, 50,
                                          51, 52, 54, 55, 56, 60, 61,  70,  71,  72,  80,  81,  82, 85,
                                          90, 91, 92, 93, 94, 95, 100, 101, 102, 103, 104, 105, 110};
    ASSERT_EQ(classes.size(), 55u);
    for (int32_t type = -5; type <= 130; ++type) {
        if (std::find(classes.begin(), classes.end(), type) != classes.end())
            continue;
        std::unique_ptr<FX> fx(organ::createFx(type));
        EXPECT_EQ(fx, nullptr) << "type " << type;
    }
    std::unique_ptr<FX> scanner(organ::createFx(54));
    EXPECT_NE(scanner, nullptr);
}

TEST(InsertEffectFactory, ANewScannerIsConstructedButNotInitialised)
{
    std::unique_ptr<FX> fx(organ::createFx(54));
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->getParameter(FX_ScannerVib::Mode), 0.5f);
    EXPECT_EQ(fx->sampleRate, 44100.0f);
    EXPECT_FLOAT_EQ(fx->samplePeriod, 1.0f / 44100.0f);
    EXPECT_EQ(fx->tailCountdown, 0);
    EXPECT_EQ(fx->tailLength, 200000);
    EXPECT_EQ(static_cast<FX_ScannerVib*>(fx.get())->lineSize(), 0);

    // Without a line the audio passes untouched.
    std::vector<float> block = {0.5f, -0.25f, 0.125f, 1.0f};
    const std::vector<float> before = block;
    bool silent = false;
    fx->process(block.data(), 2, 0.0, &silent);
    EXPECT_EQ(block, before);
}

TEST(InsertEffectBase, GenericValueTextsFollowTheKind)
{
    struct Case {
        int32_t kind;
        float value;
        const char* text;
    } cases[] = {
        {organ::FXKindRate, 1.0f, "20.00 Hz"}, {organ::FXKindRate, 0.5001f, "1.00 Hz"},
        {organ::FXKindRate, 0.5f, "1.00 s"},   {organ::FXKindRate, 0.0f, "20.00 s"},
        {organ::FXKindGain, 0.0f, "-18.0 dB"}, {organ::FXKindGain, 1.0f, "18.0 dB"},
        {organ::FXKindHFDamp, 0.0f, "100 %"},  {organ::FXKindHFDamp, 0.75f, "25 %"},
        {organ::FXKindSync, 0.6f, "ON"},       {organ::FXKindSync, 0.5f, "OFF"},
        {organ::FXKindDelay, 0.5f, "10.0 ms"}, {organ::FXKindPhase, 0.5f, "180\xB0"},
        {organ::FXKindMix, 0.25f, "25 %"},     {organ::FXKindFeedback, 1.0f, "100 %"},
        {organ::FXKindNone, 0.5f, "50 %"},     {42, 0.5f, "50 %"},
    };
    FX fx;
    for (const Case& c : cases) {
        fx.paramKind[3] = c.kind;
        fx.setParameter(3, c.value);
        char text[FX::kTextCapacity];
        fx.getParameterDisplay(3, text);
        EXPECT_STREQ(text, c.text) << "kind " << c.kind << " at " << c.value;
    }
}

TEST(InsertEffectBase, GenericNamesAndSlotsOutsideTheTwelve)
{
    FX fx;
    char text[FX::kTextCapacity];
    const std::pair<int32_t, const char*> names[] = {
        {organ::FXKindNone, ""}, {organ::FXKindRate, "Rate"}, {organ::FXKindHFDamp, "HF Damp"}, {10, ""}, {-1, ""}};
    for (const auto& n : names) {
        fx.paramKind[0] = n.first;
        fx.getParameterName(0, text);
        EXPECT_STREQ(text, n.second) << n.first;
    }
    fx.getParameterName(FX::kEffectName, text);
    EXPECT_STREQ(text, "") << "the base has no name of its own";
    fx.setParameter(12, 0.7f);
    fx.setParameter(-1, 0.7f);
    EXPECT_EQ(fx.getParameter(12), 0.0f);
    EXPECT_EQ(fx.getParameter(-1), 0.0f);
    fx.getParameterDisplay(99, text);
    EXPECT_STREQ(text, "");
}

// The tail protocol as every member runs it, through the scanner.
TEST(InsertEffectBase, SilentInputIsProcessedUntilTheTailHasRunOut)
{
    FX_ScannerVib fx;
    fx.setParameter(FX_ScannerVib::Mode, 1.0f); // C3: the output differs from the input
    fx.init(44100.0f);
    const int32_t frames = 128;
    std::vector<float> block(2 * frames, 0.0f);

    // A new effect's countdown is 0: the first silent block is still processed.
    bool silent = true;
    fx.process(block.data(), frames, 0.0, &silent);
    EXPECT_FALSE(silent);

    std::vector<float> tone = testsignal::sine(500.0, 44100.0, 2 * frames, 0.5);
    silent = false;
    fx.process(tone.data(), frames, 0.0, &silent);
    EXPECT_EQ(fx.tailCountdown, 441) << "10 ms";

    int32_t processed = 0;
    for (int32_t i = 0; i < 20; ++i) {
        std::vector<float> quiet(2 * frames, 0.0f);
        silent = true;
        fx.process(quiet.data(), frames, 0.0, &silent);
        if (silent)
            break;
        ++processed;
    }
    EXPECT_EQ(processed, 4) << "441 samples of tail in blocks of 128";

    // After the tail the block is not touched, whatever it holds.
    std::vector<float> marked(2 * frames, 0.75f);
    silent = true;
    fx.process(marked.data(), frames, 0.0, &silent);
    EXPECT_TRUE(silent);
    EXPECT_EQ(marked, std::vector<float>(2 * frames, 0.75f));
}

// ---------------------------------------------------------------------------------------
// Scanner

std::vector<float> interleave(const std::vector<float>& mono)
{
    std::vector<float> out(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i)
        out[2 * i] = out[2 * i + 1] = mono[i];
    return out;
}

std::vector<float> leftOf(const std::vector<float>& stereo)
{
    std::vector<float> out(stereo.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = stereo[2 * i];
    return out;
}

// Runs a stereo buffer through in blocks.
void run(FX& fx, std::vector<float>& stereo, int32_t block = 256)
{
    const int32_t frames = static_cast<int32_t>(stereo.size() / 2);
    for (int32_t at = 0; at < frames; at += block) {
        bool silent = false;
        fx.process(stereo.data() + 2 * at, std::min(block, frames - at), 0.0, &silent);
    }
}

std::unique_ptr<FX_ScannerVib> scanner(float mode, float rate = 44100.0f)
{
    auto fx = std::make_unique<FX_ScannerVib>();
    fx->setParameter(FX_ScannerVib::Mode, mode);
    fx->init(rate);
    return fx;
}

TEST(ScannerVibrato, ModeValuesNamesAndTexts)
{
    struct Case {
        float value;
        int32_t mode;
        const char* text;
    } cases[] = {{0.0f, -3, "V3"},  {0.166f, -2, "V2"}, {0.333f, -1, "V1"}, {0.5f, 0, "OFF"},
                 {0.666f, 1, "C1"}, {0.833f, 2, "C2"},  {1.0f, 3, "C3"}};
    char text[FX::kTextCapacity];
    for (const Case& c : cases) {
        auto fx = scanner(c.value);
        EXPECT_EQ(fx->currentMode(), c.mode) << c.text;
        fx->getParameterDisplay(FX_ScannerVib::Mode, text);
        EXPECT_STREQ(text, c.text);
    }
    FX_ScannerVib fx;
    fx.getParameterDisplay(FX_ScannerVib::Rate, text);
    EXPECT_STREQ(text, "6.87 Hz");
    fx.getParameterDisplay(FX_ScannerVib::Depth, text);
    EXPECT_STREQ(text, "1.00 ms");
    fx.getParameterDisplay(FX_ScannerVib::Grit, text);
    EXPECT_STREQ(text, "0 %");
    fx.getParameterName(FX::kEffectName, text);
    EXPECT_STREQ(text, "Scanner Vibrato");
    const char* names[] = {"Mode", "", "Rate", "Depth", "Grit", "Amp Mod", "", "", "", "", "", ""};
    for (int32_t i = 0; i < FX::kParameterCount; ++i) {
        fx.getParameterName(i, text);
        EXPECT_STREQ(text, names[i]) << i;
    }
}

TEST(ScannerVibrato, TheLineHoldsTenMillisecondsAtEitherRate)
{
    EXPECT_EQ(scanner(0.0f, 44100.0f)->lineSize(), 2 * 441 + 2);
    auto fx = scanner(0.0f, 48000.0f);
    EXPECT_EQ(fx->lineSize(), 2 * 480 + 2);
    EXPECT_EQ(fx->tailLength, 480);
    fx->init(48000.0f);
    EXPECT_EQ(fx->lineSize(), 2 * 480 + 2) << "kept for the same rate";
}

// The vibrato's pitch wobble, from the zero crossings of a 1 kHz tone: its strongest
// component and its size.
struct Wobble {
    double frequency;
    double deviation; // Hz
};
Wobble measureWobble(float mode)
{
    auto fx = scanner(mode);
    fx->setParameter(FX_ScannerVib::AmpMod, 0.0f);
    std::vector<float> stereo = interleave(testsignal::sine(1000.0, 44100.0, 4 * 44100, 0.5));
    run(*fx, stereo);
    const chainsignal::Crossings c = chainsignal::upwardCrossings(leftOf(stereo), 44100.0, 4410);
    const double rate = static_cast<double>(c.frequency.size()) / ((c.time.back() - c.time.front()) / 44100.0);
    Wobble w;
    w.frequency = chainsignal::dominantFrequency(c.frequency, rate, 2.0, 20.0, 0.02);
    w.deviation = std::abs(chainsignal::component(c.frequency, w.frequency, rate));
    return w;
}

TEST(ScannerVibrato, V3WobblesTheScanRateWithAboutTwiceTheDeviationOfV1)
{
    const Wobble v1 = measureWobble(0.333f);
    const Wobble v3 = measureWobble(0.0f);
    EXPECT_NEAR(v1.frequency, 6.87, 0.1);
    EXPECT_NEAR(v3.frequency, 6.87, 0.1);
    EXPECT_GT(v1.deviation, 1.0) << "Hz at 1 kHz";
    const double ratio = v3.deviation / v1.deviation;
    EXPECT_GT(ratio, 1.6);
    EXPECT_LT(ratio, 2.4);
}

// Level fluctuation of a steady tone: the spread of its 5 ms RMS over its mean.
double levelFluctuation(float mode)
{
    auto fx = scanner(mode);
    fx->setParameter(FX_ScannerVib::AmpMod, 0.0f);
    std::vector<float> stereo = interleave(testsignal::sine(1000.0, 44100.0, 2 * 44100, 0.5));
    run(*fx, stereo);
    const std::vector<double> env = chainsignal::rmsEnvelope(leftOf(stereo), 220, 4410);
    double low = env[0], high = env[0], mean = 0.0;
    for (double e : env) {
        low = std::min(low, e);
        high = std::max(high, e);
        mean += e;
    }
    return (high - low) / (mean / static_cast<double>(env.size()));
}

TEST(ScannerVibrato, ChorusBeatsWhereVibratoKeepsItsLevel)
{
    // Vibrato moves the pitch; only the crossfade between two taps dips the level a little.
    // Chorus adds the wobbling copy to the dry tone, and the two beat.
    const std::pair<float, float> depths[] = {{0.333f, 0.666f}, {0.166f, 0.833f}, {0.0f, 1.0f}};
    for (const auto& d : depths) {
        const double vibrato = levelFluctuation(d.first);
        const double chorus = levelFluctuation(d.second);
        EXPECT_LT(vibrato, 0.4) << d.first;
        EXPECT_GT(chorus, 0.6) << d.second;
        EXPECT_GT(chorus, 2.5 * vibrato) << d.second;
    }
}

TEST(ScannerVibrato, OffIsExactOnceTheFadeIsOver)
{
    auto fx = scanner(1.0f);
    std::vector<float> warm = interleave(testsignal::sine(700.0, 44100.0, 44100, 0.5));
    run(*fx, warm);
    fx->setParameter(FX_ScannerVib::Mode, 0.5f);
    std::vector<float> fade = interleave(testsignal::sine(700.0, 44100.0, 44100, 0.5));
    run(*fx, fade);
    EXPECT_EQ(fx->currentMode(), 0);
    EXPECT_EQ(fx->wetWeight(), 0.0f);

    const std::vector<float> input = interleave(chainsignal::noise(4096, 7));
    std::vector<float> output = input;
    run(*fx, output);
    EXPECT_EQ(output, input);
}

TEST(ScannerVibrato, AModeChangeFadesByTheBlock)
{
    auto fx = scanner(1.0f);
    EXPECT_EQ(fx->wetWeight(), 1.0f);
    fx->setParameter(FX_ScannerVib::Mode, 0.0f); // C3 to V3
    std::vector<float> block(2 * 100, 0.1f);
    bool silent = false;
    fx->process(block.data(), 100, 0.0, &silent);
    EXPECT_NEAR(fx->wetWeight(), 0.9f, 1e-4f) << "a short block moves a tenth of the way";
    EXPECT_EQ(fx->currentMode(), 3) << "the old mode plays until the fade is down";

    std::vector<float> longBlock(2 * 2000, 0.1f);
    fx->process(longBlock.data(), 2000, 0.0, &silent);
    EXPECT_LT(fx->wetWeight(), 0.01f) << "a long block fades over its whole length";
    fx->process(block.data(), 100, 0.0, &silent);
    EXPECT_EQ(fx->currentMode(), -3);
    EXPECT_GT(fx->wetWeight(), 0.0f) << "and rises again in the new mode";
}

TEST(ScannerVibrato, TheWetPathSoundsRightAfterInit)
{
    for (float mode : {0.333f, 0.0f}) {
        auto fx = scanner(mode);
        const std::vector<float> tone = testsignal::sine(1000.0, 44100.0, 1024, 0.5);
        std::vector<float> stereo = interleave(tone);
        run(*fx, stereo, 64);
        // The first scan step comes after 1/16 of a scan (about 9 ms): the vibrato is
        // heard before it.
        EXPECT_GT(chainsignal::rms(leftOf(stereo), 64, 384), 0.5 * chainsignal::rms(tone, 64, 384)) << mode;
    }
}

// Silence past the tail moves the scan on as sound would, whether its blocks are processed
// (another effect of the chain keeps the engine awake) or skipped (the engine sleeps once the
// scanner's tail is over), in any split: a tone after the silence sounds the same every way.
// A mode set half-way through the silence is the mode the tone starts in, every way.
TEST(ScannerVibrato, SilencePastTheTailMovesTheScanOnHoweverItPasses)
{
    constexpr int32_t kSilence = 30011;
    struct Way {
        const char* name;
        int32_t block; // silent blocks processed until one comes back silent
        int32_t skip;  // then the rest skipped in pieces of this many (0: processed)
    } ways[] = {{"processed in blocks of 64", 64, 0},
                {"processed in blocks of 4096", 4096, 0},
                {"skipped in pieces of 333", 512, 333},
                {"skipped at once", 37, kSilence}};
    auto toneAfterSilence = [](const Way& way, float mode) {
        auto fx = scanner(1.0f); // C3
        std::vector<float> warm = interleave(testsignal::sine(700.0, 44100.0, 4410, 0.5));
        run(*fx, warm, 64);
        std::vector<float> silence(2 * kSilence, 0.0f);
        bool asleep = false;
        for (int32_t at = 0, n = 0; at < kSilence; at += n) {
            n = std::min(asleep ? way.skip : way.block, kSilence - at);
            if (at <= kSilence / 2 && at + n > kSilence / 2)
                fx->setParameter(FX_ScannerVib::Mode, mode); // before the piece with the middle
            if (asleep) {
                fx->skip(n);
                continue;
            }
            bool silent = true;
            fx->process(silence.data() + 2 * at, n, 0.0, &silent);
            asleep = silent && way.skip > 0;
        }
        std::vector<float> tone = interleave(testsignal::sine(700.0, 44100.0, 8820, 0.5));
        run(*fx, tone, 64);
        return tone;
    };
    auto differenceDb = [](const std::vector<float>& a, const std::vector<float>& b) {
        double difference = 0.0, level = 0.0;
        for (size_t i = 0; i < a.size(); ++i) {
            difference += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
            level += static_cast<double>(b[i]) * b[i];
        }
        return 10.0 * std::log10(std::max(difference, 1e-30) / level);
    };
    for (float mode : {1.0f, 0.0f, 0.5f}) {
        const std::vector<float> reference = toneAfterSilence(ways[0], mode);
        for (const Way& way : ways)
            EXPECT_LT(differenceDb(toneAfterSilence(way, mode), reference), -100.0) << way.name << ", mode " << mode;
    }
}

TEST(ScannerVibrato, AbsurdSettingsStayInsideTheLine)
{
    // Any depth, rate and mode, including off while a deep table fades out: reads stay in
    // the line (the sanitizer build checks) and the output stays finite.
    const float values[] = {-1.0f, 0.0f, 0.5f, 1.0f, 4.0f, 1000.0f};
    for (float depth : values) {
        auto fx = scanner(0.0f);
        fx->setParameter(FX_ScannerVib::Depth, depth);
        fx->setParameter(FX_ScannerVib::Rate, depth);
        fx->setParameter(FX_ScannerVib::Grit, depth);
        std::vector<float> stereo = interleave(chainsignal::noise(8192, 3));
        run(*fx, stereo, 100);
        fx->setParameter(FX_ScannerVib::Mode, depth);
        run(*fx, stereo, 1000);
        for (float s : stereo)
            ASSERT_TRUE(std::isfinite(s)) << depth;
        EXPECT_LT(chainsignal::peak(stereo), 10.0) << depth;
    }
}

} // namespace
