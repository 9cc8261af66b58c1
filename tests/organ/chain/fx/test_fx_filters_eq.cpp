// The moving filters and the EQs measured as frequency responses: where they pass, where they
// cut, and by how much.
#include "ToneRig.h"
#include "organ/chain/fx/FX_EQ.h"
#include "organ/chain/fx/FX_Filter.h"

#include <gtest/gtest.h>

namespace fx_filters_eq_unit {

namespace {

using organ::FX_Enhancer;
using organ::FX_Filter;
using organ::FX_HiLoFilter;
using organ::FX_ParaEQ;
using organ::FX_ShelfEQ;
using organ::FX_TalkBox;
using organ::FX_Wah;
using tonerig::gainAt;
using tonerig::toDb;
constexpr double kRate = 44100.0;

// Vintage filter, steady: mix 1, no LFO or envelope, Mono.
tonerig::Settings steadyFilter(float cutoff, float mode, float reso = 0.0f)
{
    return {{FX_Filter::Mix, 1.0f},     {FX_Filter::Cutoff, cutoff}, {FX_Filter::Reso, reso},
            {FX_Filter::Mode, mode},    {FX_Filter::LfoDepth, 0.5f}, {FX_Filter::EnvDepth, 0.5f},
            {FX_Filter::EnvMode, 0.0f}, {FX_Filter::Stereo, 0.0f}};
}

// Cutoff slot for a corner near 1 kHz.
constexpr float kCutoff1k = 0.4214f;

TEST(VintageFilter, LowPassPassesBelowTheCutoffAndCutsAbove)
{
    struct Case {
        float mode;
        const char* name;
        double maxAt8k; // dB
    } cases[] = {{0.0f, "LP24", -30.0}, {0.4f, "LP12", -15.0}};
    double previous = 0.0;
    for (const Case& c : cases) {
        auto fx = tonerig::make(70, kRate, steadyFilter(kCutoff1k, c.mode));
        const double low = gainAt(*fx, 100.0, kRate);
        auto fx2 = tonerig::make(70, kRate, steadyFilter(kCutoff1k, c.mode));
        const double high = gainAt(*fx2, 8000.0, kRate);
        EXPECT_NEAR(toDb(low), 0.0, 1.5) << c.name;
        EXPECT_LT(toDb(high), c.maxAt8k) << c.name;
        if (previous != 0.0) {
            EXPECT_GT(toDb(high), previous) << "LP24 is steeper than LP12";
        }
        previous = toDb(high);
    }
}

TEST(VintageFilter, HighPassCutsBelowAndPassesAbove)
{
    auto lowFx = tonerig::make(70, kRate, steadyFilter(kCutoff1k, 1.0f));
    auto highFx = tonerig::make(70, kRate, steadyFilter(kCutoff1k, 1.0f));
    EXPECT_LT(toDb(gainAt(*lowFx, 60.0, kRate)), -20.0);
    EXPECT_GT(toDb(gainAt(*highFx, 8000.0, kRate)), -3.0);
}

TEST(VintageFilter, ResonanceRaisesAPeakNearTheCutoff)
{
    double flatPeak = 0.0, resonantPeak = 0.0;
    for (double f = 300.0; f <= 3000.0; f *= 1.12) {
        auto flat = tonerig::make(70, kRate, steadyFilter(kCutoff1k, 0.0f, 0.0f));
        auto resonant = tonerig::make(70, kRate, steadyFilter(kCutoff1k, 0.0f, 0.9f));
        flatPeak = std::max(flatPeak, gainAt(*flat, f, kRate, 0.05, 16384));
        resonantPeak = std::max(resonantPeak, gainAt(*resonant, f, kRate, 0.05, 16384));
    }
    EXPECT_GT(toDb(resonantPeak) - toDb(flatPeak), 4.0);
}

TEST(VintageFilter, MonoFiltersTheLeftInputOntoBothSides)
{
    // Right-only input at half mix: the right side keeps its dry half, the left side carries
    // only the filtered left input (silence).
    auto fx = tonerig::make(70, kRate,
                            {{FX_Filter::Mix, 0.5f},
                             {FX_Filter::Cutoff, 0.8f},
                             {FX_Filter::LfoDepth, 0.5f},
                             {FX_Filter::EnvDepth, 0.5f},
                             {FX_Filter::Stereo, 0.0f}});
    const auto x = tonerig::sine(440.0, kRate, 8192, 0.3);
    const std::vector<float> zero(x.size(), 0.0f);
    const tonerig::Stereo out = tonerig::runStereo(*fx, zero, x);
    for (size_t n = 0; n < x.size(); ++n) {
        ASSERT_NEAR(out.right[n], 0.5f * x[n], 1e-5f);
        ASSERT_NEAR(out.left[n], 0.0f, 1e-5f);
    }
}

TEST(VintageFilter, ARReleasesWhileNoKeyIsHeldAndAttacksOnANewKey)
{
    // Env Mode A-R with full positive depth opens the filter only while the envelope rises.
    const tonerig::Settings s = {{FX_Filter::Mix, 1.0f},      {FX_Filter::Cutoff, 0.2f},   {FX_Filter::LfoDepth, 0.5f},
                                 {FX_Filter::EnvDepth, 1.0f}, {FX_Filter::EnvMode, 0.25f}, {FX_Filter::Attack, 0.5f},
                                 {FX_Filter::Release, 0.5f}};
    auto fx = tonerig::make(70, kRate, s);
    float link[2] = {-10.0f, 0.0f};
    fx->setControlLink(link);
    const auto x = tonerig::sine(3000.0, kRate, 8192, 0.1);
    const double closed = tonerig::rms(tonerig::runStereo(*fx, x, x).left, 4096, 8192);
    link[0] = 0.0f; // a key goes down: the envelope attacks
    const auto attacked = tonerig::runStereo(*fx, x, x).left;
    EXPECT_GT(tonerig::rms(attacked, 0, 2048), 4.0 * closed);
}

TEST(WahPedal, ThePedalMovesTheBandUp)
{
    // Pedal mode: heel (0) rings low, toe (1) rings high.
    auto gain = [](float pedal, double f) {
        auto fx = tonerig::make(
            71, kRate, {{FX_Wah::Mix, 1.0f}, {FX_Wah::Pedal, pedal}, {FX_Wah::Mode, 0.5f}, {FX_Wah::Reso, 0.8f}});
        return gainAt(*fx, f, kRate, 0.05, 32768);
    };
    EXPECT_GT(gain(0.0f, 300.0), 2.0 * gain(1.0f, 300.0));
    EXPECT_GT(gain(1.0f, 2500.0), 2.0 * gain(0.0f, 2500.0));
}

TEST(TalkBox, TheVowelSetsTheFormants)
{
    // "EE" (second formant near 2.4 kHz) against "AH"/"AA" (second formant near 900 Hz).
    auto gain = [](float vowel, double f) {
        auto fx = tonerig::make(72, kRate,
                                {{FX_TalkBox::Mix, 1.0f},
                                 {FX_TalkBox::Depth, 0.5f},
                                 {FX_TalkBox::Vowel, vowel},
                                 {FX_TalkBox::EnvMod, 0.5f}});
        return gainAt(*fx, f, kRate, 0.05, 16384);
    };
    const float ee = 10.0f / 16.0f;
    const float aa = 4.0f / 16.0f;
    EXPECT_GT(gain(ee, 2450.0), 2.0 * gain(aa, 2450.0));
    EXPECT_GT(gain(aa, 700.0), 1.5 * gain(ee, 700.0));
}

TEST(TalkBox, ASyncedSweepInACountInIsTheSweepOfTheBarAfterIt)
{
    // One sweep a bar, full LFO depth, no envelope: a 110 Hz sawtooth runs from two bars
    // before the song start (a host's count-in) to two bars after it, the position moving on
    // every block. The vowel, read as the signal's RMS frequency, must be the same at each
    // point of the bar before 0 as at that point of the second bar after it.
    auto fx = tonerig::make(72, kRate,
                            {{FX_TalkBox::Mix, 1.0f},
                             {FX_TalkBox::Sync, 1.0f},
                             {FX_TalkBox::Rate, 4.5f / 20.9f},
                             {FX_TalkBox::Depth, 1.0f},
                             {FX_TalkBox::Vowel, 0.25f},
                             {FX_TalkBox::EnvMod, 0.5f}});
    const double quarterNotesPerSample = 2.0 / kRate;
    const size_t bar = 88200; // 4 quarter notes at 120 bpm, 220 cycles of 110 Hz
    std::vector<float> frames(2 * 4 * bar);
    for (size_t n = 0; n < 4 * bar; ++n) {
        const double x = 0.3 * (2.0 * std::fmod(110.0 * static_cast<double>(n) / kRate, 1.0) - 1.0);
        frames[2 * n] = frames[2 * n + 1] = static_cast<float>(x);
    }
    double position = -8.0;
    for (size_t at = 0; at < 4 * bar; at += 256) {
        const auto n = static_cast<int32_t>(std::min<size_t>(256, 4 * bar - at));
        bool silent = false;
        fx->process(frames.data() + 2 * at, n, position, &silent);
        position += n * quarterNotesPerSample;
    }
    // sqrt(mean squared slope / mean square) x rate / 2 pi over a window of the left side.
    auto rmsHz = [&](size_t from) {
        double slope = 0.0, square = 0.0;
        for (size_t n = from; n < from + 2048; ++n) {
            const double d = frames[2 * n] - frames[2 * n - 2];
            slope += d * d;
            square += static_cast<double>(frames[2 * n]) * frames[2 * n];
        }
        return std::sqrt(slope / square) * kRate / (2.0 * tonerig::kPi);
    };
    for (size_t w = 0; w + 2048 < bar; w += 8820) {
        const double countIn = rmsHz(bar + w), after = rmsHz(3 * bar + w);
        EXPECT_NEAR(countIn / after, 1.0, 0.03)
            << "at " << w << ": " << countIn << " Hz, a bar after 0 " << after << " Hz";
    }
}

TEST(ParametricEq, TheGainAtTheBandCentreIsTheSetGain)
{
    struct Case {
        float gain; // slot value: 40 v - 20 dB
        double db;
        float width;
    } cases[] = {{0.8f, 12.0, 0.3f}, {0.2f, -12.0, 0.3f}, {0.65f, 6.0, 0.6f}, {0.35f, -6.0, 0.1f}};
    for (const Case& c : cases) {
        for (double centre : {250.0, 1000.0, 4000.0}) {
            const float freq = static_cast<float>((std::log(centre) - 3.442) / 6.2383);
            double extreme = 1.0;
            for (double f = centre / 2.0; f <= centre * 2.0; f *= 1.03) {
                auto fx = tonerig::make(81, kRate,
                                        {{FX_ParaEQ::Gain1, c.gain},
                                         {FX_ParaEQ::Freq1, freq},
                                         {FX_ParaEQ::Width1, c.width},
                                         {FX_ParaEQ::Gain2, 0.5f}});
                const double g = gainAt(*fx, f, kRate, 0.1, 16384);
                extreme = c.db > 0 ? std::max(extreme, g) : std::min(extreme, g);
            }
            EXPECT_NEAR(toDb(extreme), c.db, 2.0) << c.db << " dB at " << centre << " Hz";
            // Far from the band the signal passes at unity.
            auto far = tonerig::make(81, kRate,
                                     {{FX_ParaEQ::Gain1, c.gain},
                                      {FX_ParaEQ::Freq1, freq},
                                      {FX_ParaEQ::Width1, c.width},
                                      {FX_ParaEQ::Gain2, 0.5f}});
            EXPECT_NEAR(toDb(gainAt(*far, centre < 1000.0 ? 12000.0 : 40.0, kRate, 0.1, 32768)), 0.0, 1.5);
        }
    }
}

// A band's gain, set anew, glides there by a tenth of the way every 32 frames, some 26 ms at
// 44.1 kHz for the level to come nine tenths of the way from +12 to -12 dB, whatever the
// host's block and at any rate: at 96 kHz as at 48, at 22.05 kHz as at 44.1. A 1 kHz tone at
// the band's centre plays for 16384 frames, the band's gain is set from +12 to -12 dB, and
// the glide is timed on the tone's level, read as its peak over each 1.2 ms from every
// 0.25 ms.
TEST(ParametricEq, ABandGainGlidesOverTheSameTimeWhateverTheBlockAndRate)
{
    auto glide = [](float rate, int32_t block) {
        const float freq = static_cast<float>((std::log(1000.0) - 3.442) / 6.2383);
        auto fx = tonerig::make(
            81, rate,
            {{FX_ParaEQ::Gain1, 0.8f}, {FX_ParaEQ::Freq1, freq}, {FX_ParaEQ::Width1, 0.3f}, {FX_ParaEQ::Gain2, 0.5f}});
        const size_t change = 16384, frames = change + static_cast<size_t>(rate);
        const auto x = tonerig::sine(1000.0, rate, frames, 0.1);
        std::vector<float> first = tonerig::interleave(std::vector<float>(x.begin(), x.begin() + change),
                                                       std::vector<float>(x.begin(), x.begin() + change));
        std::vector<float> then = tonerig::interleave(std::vector<float>(x.begin() + change, x.end()),
                                                      std::vector<float>(x.begin() + change, x.end()));
        tonerig::run(*fx, first, block);
        fx->setParameter(FX_ParaEQ::Gain1, 0.2f);
        tonerig::run(*fx, then, block);
        const std::vector<float> before = tonerig::split(first).left, after = tonerig::split(then).left;
        const auto window = static_cast<size_t>(0.0012f * rate), hop = static_cast<size_t>(0.00025f * rate);
        auto level = [window](const std::vector<float>& y, size_t at) {
            float p = 0.0f;
            for (size_t n = at; n < at + window; ++n)
                p = std::max(p, std::fabs(y[n]));
            return toDb(p);
        };
        const double from = level(before, before.size() - window), to = level(after, after.size() - window);
        EXPECT_GT(from - to, 20.0) << rate << " Hz, block " << block;
        const double past = from + 0.9 * (to - from);
        for (size_t at = 0; at + window <= after.size(); at += hop)
            if (level(after, at) <= past)
                return static_cast<double>(at) / rate;
        return 1.0;
    };
    const double at44 = glide(44100.0f, 32), at48 = glide(48000.0f, 32);
    EXPECT_NEAR(at44, 0.026, 0.004);
    const struct {
        float rate;
        int32_t block;
        double expected;
    } rows[] = {{44100.0f, 1, at44},    {44100.0f, 512, at44}, {44100.0f, 4096, at44}, {22050.0f, 32, at44},
                {22050.0f, 4096, at44}, {96000.0f, 32, at48},  {96000.0f, 4096, at48}, {192000.0f, 512, at48}};
    for (const auto& row : rows)
        EXPECT_NEAR(glide(row.rate, row.block), row.expected, 0.002) << row.rate << " Hz, block " << row.block;
}

TEST(ParametricEq, FlatSettingsPassTheBlockUntouched)
{
    // Both gains and the output at their middle (the second gain starts at -20 dB).
    auto fx = tonerig::make(81, kRate, {{FX_ParaEQ::Gain2, 0.5f}});
    const auto x = tonerig::noise(4096, 3u);
    std::vector<float> frames = tonerig::interleave(x, x);
    const std::vector<float> before = frames;
    tonerig::run(*fx, frames, 100);
    EXPECT_EQ(frames, before);
    EXPECT_EQ(static_cast<organ::FX_ParaEQ*>(fx.get())->mode(), 0);
}

TEST(ParametricEq, ATopFrequencyWideCutStaysStable)
{
    // The widest cut at the highest frequency reads the far end of the tuning table.
    for (float rate : {32000.0f, 44100.0f, 48000.0f}) {
        auto fx = tonerig::make(81, rate,
                                {{FX_ParaEQ::Gain1, 0.0f},
                                 {FX_ParaEQ::Freq1, 1.0f},
                                 {FX_ParaEQ::Width1, 1.0f},
                                 {FX_ParaEQ::Gain2, 1.0f},
                                 {FX_ParaEQ::Freq2, 1.0f},
                                 {FX_ParaEQ::Width2, 1.0f}});
        std::vector<float> frames = tonerig::interleave(tonerig::noise(20000, 1u), tonerig::noise(20000, 2u));
        tonerig::run(*fx, frames, 256);
        EXPECT_TRUE(tonerig::allFinite(frames)) << rate;
        EXPECT_LT(tonerig::peak(frames), 20.0) << rate;
    }
}

TEST(ShelfEq, BassAndTrebleShelves)
{
    // Bass at full boost: four times the level low down on top of unity output.
    auto bass = tonerig::make(80, kRate, {{FX_ShelfEQ::Bass, 1.0f}});
    EXPECT_NEAR(gainAt(*bass, 30.0, kRate, 0.1, 65536), 4.0, 0.25);
    auto bassHigh = tonerig::make(80, kRate, {{FX_ShelfEQ::Bass, 1.0f}});
    EXPECT_NEAR(toDb(gainAt(*bassHigh, 8000.0, kRate)), 0.0, 1.0);
    // Bass at full cut: 1 - 0.95 well below the shelf's corner.
    auto cut = tonerig::make(80, kRate, {{FX_ShelfEQ::Bass, 0.0f}});
    EXPECT_NEAR(gainAt(*cut, 10.0, kRate, 0.1, 131072), 0.05, 0.01);
    // Treble boost lifts the top and leaves the bottom.
    auto treble = tonerig::make(80, kRate, {{FX_ShelfEQ::Treble, 1.0f}});
    EXPECT_GT(toDb(gainAt(*treble, 12000.0, kRate)), 6.0);
    auto trebleLow = tonerig::make(80, kRate, {{FX_ShelfEQ::Treble, 1.0f}});
    EXPECT_NEAR(toDb(gainAt(*trebleLow, 100.0, kRate)), 0.0, 1.0);
}

TEST(HiLoFilter, CutsBothEnds)
{
    // Low cut near 130 Hz, high cut near 4 kHz, both 6 dB per octave.
    const tonerig::Settings s = {{FX_HiLoFilter::LoCut, 0.2f}, {FX_HiLoFilter::HiCut, 0.7f}};
    auto low = tonerig::make(82, kRate, s);
    auto mid = tonerig::make(82, kRate, s);
    auto high = tonerig::make(82, kRate, s);
    const double gLow = gainAt(*low, 20.0, kRate, 0.1, 131072);
    const double gMid = gainAt(*mid, 1000.0, kRate);
    const double gHigh = gainAt(*high, 18000.0, kRate);
    EXPECT_GT(toDb(gMid) - toDb(gLow), 10.0);
    EXPECT_GT(toDb(gMid) - toDb(gHigh), 8.0);
}

TEST(Enhancer, NoDepthIsTransparentAndHighDepthLiftsTheTop)
{
    auto flat = tonerig::make(85, kRate, {{FX_Enhancer::HiDepth, 0.0f}, {FX_Enhancer::LoDepth, 0.0f}});
    const auto x = tonerig::noise(4096, 5u);
    const tonerig::Stereo out = tonerig::runStereo(*flat, x, x);
    for (size_t n = 0; n < x.size(); ++n)
        ASSERT_EQ(out.left[n], x[n]);
    auto low = tonerig::make(85, kRate, {{FX_Enhancer::HiDepth, 1.0f}, {FX_Enhancer::LoDepth, 0.0f}});
    auto high = tonerig::make(85, kRate, {{FX_Enhancer::HiDepth, 1.0f}, {FX_Enhancer::LoDepth, 0.0f}});
    EXPECT_GT(toDb(gainAt(*high, 10000.0, kRate)) - toDb(gainAt(*low, 200.0, kRate)), 3.0);
}

} // namespace

} // namespace fx_filters_eq_unit
