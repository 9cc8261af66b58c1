// The talk box measured as sound: its generated vowel frames are stable lattices whose
// formant peaks lie near the vowels' published formants; the module puts those formants
// at the same frequencies at every sample rate; Mix 0 passes the input; the LFO sweeps
// the vowel path once per cycle.
#include "engine/effects/tone/vocal/TalkBox.h"
#include "engine/effects/tone/vocal/TalkBoxFrames.h"

#include "../ModuleDriver.h"
#include "engine/dsp/LatticeFilter.h"
#include "engine/support/Measure.h"
#include "tools/formant-gen/VoiceFormants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// The two lowest formants of a magnitude response: the strongest local maximum below
// 1000 Hz and the strongest between 800 and 3000 Hz above it.
struct TwoFormants {
    double f1 = 0.0, f2 = 0.0;
};

TwoFormants formantsOf(const std::vector<float>& response, double rate)
{
    std::vector<double> level;
    const double step = 10.0;
    for (double f = 100.0; f <= 3200.0; f += step)
        level.push_back(measure::amplitudeAt(response, f, rate));
    TwoFormants out;
    double best1 = 0.0, best2 = 0.0;
    for (size_t i = 1; i + 1 < level.size(); ++i) {
        if (level[i] < level[i - 1] || level[i] < level[i + 1])
            continue;
        const double f = 100.0 + static_cast<double>(i) * step;
        if (f < 1000.0 && level[i] > best1) {
            best1 = level[i];
            out.f1 = f;
        }
    }
    for (size_t i = 1; i + 1 < level.size(); ++i) {
        const double f = 100.0 + static_cast<double>(i) * step;
        if (level[i] < level[i - 1] || level[i] < level[i + 1] || f <= out.f1 + 150.0 || f < 800.0)
            continue;
        if (level[i] > best2) {
            best2 = level[i];
            out.f2 = f;
        }
    }
    return out;
}

// The impulse response of one frame's lattice at the rate the table is made for.
std::vector<float> frameResponse(int frame)
{
    float gain = talkBoxVowelFrames[frame][0];
    LatticeFilter lattice;
    lattice.configure(&talkBoxVowelFrames[frame][1], TalkBox::kOrder, &gain, 1);
    lattice.clear();
    std::vector<float> out(4096);
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = lattice.process(n == 0 ? 1.0f : 0.0f);
    return out;
}

int frameOfName(int name) { return static_cast<int>(std::lround(42.0 * name / 12.9)); }

bool isFixedFrame(int frame) { return frame == 0 || frame == 13 || frame == 23; }

} // namespace

TEST(TalkBoxFrames, EveryFrameIsAStableLatticeAndTheVowelsSitAtTheirFormants)
{
    for (int j = 0; j < kTalkBoxFrames; ++j) {
        EXPECT_GT(talkBoxVowelFrames[j][0], 0.1f) << "frame " << j;
        EXPECT_LT(talkBoxVowelFrames[j][0], 0.81f) << "frame " << j;
        for (int i = 1; i <= 20; ++i)
            ASSERT_LT(std::fabs(talkBoxVowelFrames[j][i]), 0.999f) << "frame " << j << " k" << i - 1;
        const auto response = frameResponse(j);
        ASSERT_TRUE(measure::allFinite(response));
        EXPECT_LT(std::fabs(response.back()), 1e-6f) << "frame " << j << " rings on";
    }
    // The hand-voiced frames are taken as they stand: OO, AA and EE.
    EXPECT_FLOAT_EQ(talkBoxVowelFrames[0][1], -0.66f);
    EXPECT_FLOAT_EQ(talkBoxVowelFrames[13][1], -0.7532f);
    EXPECT_FLOAT_EQ(talkBoxVowelFrames[23][20], 0.0884f);
    for (int name = 0; name < zuna::formants::kVowelCount; ++name) {
        const int frame = frameOfName(name);
        if (isFixedFrame(frame))
            continue;
        const auto& v = zuna::formants::kVowels[name];
        const TwoFormants m = formantsOf(frameResponse(frame), 14700.0);
        EXPECT_NEAR(m.f1, v.frequency[0], std::max(0.12 * v.frequency[0], 60.0)) << v.name << " frame " << frame;
        EXPECT_NEAR(m.f2, v.frequency[1], std::max(0.12 * v.frequency[1], 60.0)) << v.name << " frame " << frame;
    }
}

struct VowelCase {
    int name; // index into the vowel table
    float rate;
    int sets;
};

class TalkBoxVowels : public ::testing::TestWithParam<VowelCase> {};

TEST_P(TalkBoxVowels, TheFormantsStayPutAcrossSampleRates)
{
    const auto c = GetParam();
    const auto& v = zuna::formants::kVowels[c.name];
    ModuleDriver d("TalkBox", c.rate);
    ASSERT_NE(d.module, nullptr);
    // Just past the frame, so the dither keeps to it.
    d.set("Vowel", (static_cast<float>(frameOfName(c.name)) + 0.02f) / 42.0f);
    d.prepare();
    EXPECT_EQ(static_cast<TalkBox*>(d.module)->setCount(), c.sets);
    // Settle on the frame with silence, then measure the impulse response.
    std::vector<float> l(static_cast<size_t>(c.rate * 0.2f), 0.0f), r = l;
    d.run(l, r, 256);
    std::vector<float> il(8192, 0.0f), ir(8192, 0.0f);
    il[0] = ir[0] = 1.0f;
    d.run(il, ir, 256);
    const TwoFormants m = formantsOf(il, c.rate);
    EXPECT_NEAR(m.f1, v.frequency[0], std::max(0.15 * v.frequency[0], 80.0)) << v.name << " at " << c.rate;
    EXPECT_NEAR(m.f2, v.frequency[1], std::max(0.15 * v.frequency[1], 80.0)) << v.name << " at " << c.rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, TalkBoxVowels,
                         ::testing::Values(VowelCase{3, 44100.0f, 3}, VowelCase{8, 44100.0f, 3},
                                           VowelCase{11, 44100.0f, 3}, VowelCase{3, 48000.0f, 3},
                                           VowelCase{8, 48000.0f, 3}, VowelCase{3, 88200.0f, 6},
                                           VowelCase{8, 96000.0f, 6}, VowelCase{11, 96000.0f, 6},
                                           VowelCase{3, 192000.0f, 12}));

// A change of vowel glides as quickly at every rate. Over a buzz of 110 Hz harmonics the vowel
// moves from "OO" to "EE"; the 2.2 kHz harmonic, at EE's second formant, rises, and the time
// it takes to come within 3 dB of where it settles is the same at 48 and 192 kHz (the glide's
// share was set per sample but taken once per 0.73 ms step, four times slower at 192 kHz).
TEST(TalkBox, AVowelChangeGlidesAsQuicklyAtEveryRate)
{
    auto settleTime = [](float rate) {
        ModuleDriver d("TalkBox", rate);
        d.set("Vowel", (static_cast<float>(frameOfName(0)) + 0.02f) / 42.0f);
        d.prepare();
        const auto at = [rate](double seconds) { return static_cast<size_t>(seconds * rate); };
        std::vector<float> buzz(at(0.6), 0.0f);
        for (int h = 1; h <= 36; ++h) {
            const auto partial = measure::sine(110.0 * h, rate, buzz.size(), 0.02);
            for (size_t n = 0; n < buzz.size(); ++n)
                buzz[n] += partial[n];
        }
        std::vector<float> l(buzz.begin(), buzz.begin() + static_cast<std::ptrdiff_t>(at(0.2))), r = l;
        d.run(l, r, 256);
        d.set("Vowel", (static_cast<float>(frameOfName(7)) + 0.02f) / 42.0f);
        std::vector<float> after(buzz.begin() + static_cast<std::ptrdiff_t>(at(0.2)), buzz.end()), ar = after;
        d.run(after, ar, 256);
        const size_t window = at(0.01);
        const auto level = [&](size_t from) {
            return measure::toDb(measure::amplitudeAt(after, 2200.0, rate, from, from + window));
        };
        const double settled = level(after.size() - window);
        for (size_t from = 0; from + window <= after.size(); from += at(0.002))
            if (level(from) > settled - 3.0)
                return static_cast<double>(from) / rate;
        return 1.0;
    };
    const double at48 = settleTime(48000.0f);
    ASSERT_LT(at48, 0.3);
    for (float rate : {96000.0f, 192000.0f})
        EXPECT_NEAR(settleTime(rate), at48, 0.25 * at48 + 0.004) << rate << " Hz";
}

TEST(TalkBox, MixZeroPassesTheInputAndTheMixGlides)
{
    ModuleDriver d("TalkBox", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("Mix", 0.0f);
    d.prepare();
    const auto in = measure::noise(4410, 5, 0.5f);
    auto l = in, r = in;
    d.run(l, r, 441);
    for (size_t n = 0; n < in.size(); ++n)
        ASSERT_EQ(l[n], in[n] + 1e-8f) << n;
    // Back to full mix: no jump from one sample to the next beyond the glide's share.
    d.set("Mix", 1.0f);
    const auto ones = std::vector<float>(441, 0.25f);
    auto a = ones, b = ones;
    d.block(a.data(), b.data(), 441);
    EXPECT_NEAR(a[0], 0.25f, 0.01f) << "the first sample is still nearly dry";
}

TEST(TalkBox, ASawLfoSweepsTheWholeVowelPathOncePerCycle)
{
    ModuleDriver d("TalkBox", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("Vowel", 0.0f);
    d.set("LfoWave", 2.0f / 5.0f); // Saw
    d.set("LfoDepth", 1.0f);
    d.set("LfoRate", 0.5f); // 1 Hz
    d.prepare();
    std::set<int> visited;
    int wraps = 0;
    float last = -1.0f;
    std::vector<float> l(32), r(32);
    for (int b = 0; b < 66150 / 32; ++b) { // a cycle and a half
        std::fill(l.begin(), l.end(), 0.1f);
        std::fill(r.begin(), r.end(), 0.1f);
        d.block(l.data(), r.data(), 32);
        int32_t length = 0;
        const auto* p = static_cast<const float*>(d.module->getData(TalkBox::kPositionTag, &length));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(length, 4);
        visited.insert(static_cast<int>(*p * 42.0f) % 42);
        if (last >= 0.0f && *p < last - 0.5f) {
            ++wraps;
        } else if (last >= 0.0f) {
            EXPECT_GE(*p, last - 1e-3f) << "the saw only rises between wraps";
        }
        last = *p;
    }
    EXPECT_EQ(visited.size(), 42u);
    EXPECT_EQ(wraps, 1);
}

// The envelope's attack and release texts are its time constants at every rate, read off the
// vowel position it moves: in silence it rises to the depth by the release, under a loud
// input it falls back by the attack.
class TalkBoxEnvelope : public ::testing::TestWithParam<float> {};

TEST_P(TalkBoxEnvelope, AttackAndReleaseTextsAreItsTimeConstants)
{
    const float rate = GetParam();
    ModuleDriver d("TalkBox", rate);
    ASSERT_NE(d.module, nullptr);
    d.set("Vowel", 0.3f);
    d.set("EnvDepth", 0.8f); // the position rests 0.3 higher in silence
    d.setText("EnvAttack", "20 ms");
    d.setText("EnvRelease", "200 ms");
    d.prepare();
    const double perReading = 8.0 / rate; // a reading every 8 samples
    auto position = [&d] {
        int32_t length = 0;
        return static_cast<double>(*static_cast<const float*>(d.module->getData(TalkBox::kPositionTag, &length)));
    };
    auto follow = [&](float level, double seconds) {
        return d.readings(level, 8, static_cast<size_t>(seconds / perReading), position);
    };
    const auto release = follow(0.0f, 4.0);
    ASSERT_NEAR(release.back() - release.front(), 0.3, 0.01);
    EXPECT_NEAR(measure::timeConstant(release, perReading), 0.2, 0.006) << rate << " Hz";
    auto attack = follow(0.5f, 0.4);
    attack.insert(attack.begin(), release.back()); // where the loud input found it
    ASSERT_NEAR(attack.front() - attack.back(), 0.3, 0.01);
    EXPECT_NEAR(measure::timeConstant(attack, perReading), 0.02, 0.0015) << rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, TalkBoxEnvelope, ::testing::Values(44100.0f, 48000.0f, 96000.0f));

// The first sound through a fresh talk box is no louder than the same sound later on. The
// dither plays a blend of the two frames nearest the vowel; the first notes once ran through
// the nearer frame alone, whose resonance can sit up to 10 dB above the blend's on a saw
// (at 44.1 kHz with the vowel at "AH", +9 dB on a 440 Hz saw in its first 50 ms).
struct FirstSoundCase {
    float rate;
    float vowel;
    double pitch;
    int32_t block;
};

class TalkBoxFirstSound : public ::testing::TestWithParam<FirstSoundCase> {};

TEST_P(TalkBoxFirstSound, TheFirstFiftyMillisecondsPeakNoHigherThanTheSteadyState)
{
    const auto c = GetParam();
    ModuleDriver d("TalkBox", c.rate);
    ASSERT_NE(d.module, nullptr);
    d.set("Vowel", c.vowel);
    d.prepare();
    // A saw at -6 dBFS from the first sample.
    std::vector<float> l(static_cast<size_t>(c.rate));
    for (size_t n = 0; n < l.size(); ++n)
        l[n] = static_cast<float>(std::fmod(c.pitch * static_cast<double>(n) / c.rate, 1.0) - 0.5);
    auto r = l;
    d.run(l, r, c.block);
    ASSERT_TRUE(measure::allFinite(l));
    const auto at = [&c](double seconds) { return static_cast<size_t>(seconds * c.rate); };
    const double first = measure::toDb(measure::peak(l, 0, at(0.05)));
    const double steady = measure::toDb(measure::peak(l, at(0.5), at(0.95)));
    EXPECT_LT(first, steady + 1.5) << c.rate << " Hz, vowel " << c.vowel << ", " << c.pitch << " Hz saw, blocks of "
                                   << c.block << ": first " << first << " dBFS, steady " << steady << " dBFS";
}

INSTANTIATE_TEST_SUITE_P(
    RatesVowelsAndBlocks, TalkBoxFirstSound,
    ::testing::Values(FirstSoundCase{44100.0f, 0.3f, 440.0, 512}, FirstSoundCase{44100.0f, 0.3f, 440.0, 1},
                      FirstSoundCase{44100.0f, 0.3f, 261.6, 7}, FirstSoundCase{44100.0f, 0.3f, 110.0, 64},
                      FirstSoundCase{44100.0f, 0.07f, 261.6, 256}, FirstSoundCase{44100.0f, 0.88f, 261.6, 256},
                      FirstSoundCase{48000.0f, 0.3f, 440.0, 512}, FirstSoundCase{96000.0f, 0.3f, 440.0, 256}));
