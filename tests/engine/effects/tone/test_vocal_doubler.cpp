// The vocal doubler measured as sound: the stereo layout of lead and copies, the lead and
// doubler levels, the pitch drift of up and down copies, how far copies lag behind the
// input, and the fades when the voice count changes.
#include "engine/effects/tone/vocal/VocalDoubler.h"

#include "../ModuleDriver.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr double kRate = 44100.0;

// Mean frequency from the upward zero crossings in [from, to), interpolated between samples.
double crossingFrequency(const std::vector<float>& x, size_t from, size_t to)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t n = from + 1; n < to; ++n) {
        if (x[n - 1] < 0.0f && x[n] >= 0.0f) {
            const double t = static_cast<double>(n - 1) + x[n - 1] / static_cast<double>(x[n - 1] - x[n]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * kRate / (last - first) : 0.0;
}

// The normalised value of a voice count.
float voiceNum(int count)
{
    for (int i = 0; i < VocalDoubler::kCountSteps; ++i)
        if (VocalDoubler::kVoiceCounts[i] == count)
            return static_cast<float>(i) / 8.0f;
    return 0.0f;
}

VocalDoubler* doubler(ModuleDriver& d) { return static_cast<VocalDoubler*>(d.module); }

} // namespace

TEST(VocalDoubler, OneVoiceAtFullSpreadSendsTheLeadLeftAndTheCopyRight)
{
    ModuleDriver d("VocalDoubler", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("VoiceNum", voiceNum(1));
    d.set("Spread", 1.0f);
    d.set("Pitch", 0.0f);
    d.set("Delay", 0.0f);
    d.prepare();
    const auto in = measure::sine(220.0, kRate, 44100, 0.5);
    auto l = in, r = in;
    d.run(l, r, 512);
    for (size_t n = 0; n < in.size(); ++n)
        ASSERT_NEAR(l[n], in[n], 1e-4f) << "left is the lead alone, at sample " << n;
    // The copy alone on the right at 0.75 of the read's doubled level, the lead gone.
    EXPECT_NEAR(measure::amplitudeAt(r, 220.0, kRate, 22050), 0.75, 0.75 * 0.03);
}

struct LevelCase {
    const char* what;
    int voices;
    float spread, lead, doubler;
    double expectLead; // the lead's share of the output, per side
    bool copies;
};

class VocalDoublerLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(VocalDoublerLevels, LeadAndCopiesSitWhereTheLevelsAndSpreadPutThem)
{
    const auto c = GetParam();
    ModuleDriver d("VocalDoubler", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("VoiceNum", voiceNum(c.voices));
    d.set("Spread", c.spread);
    d.set("LeadVol", c.lead);
    d.set("DoubVol", c.doubler);
    d.prepare();
    const auto in = measure::sine(220.0, kRate, 88200, 0.5);
    auto l = in, r = in;
    d.run(l, r, 441);
    ASSERT_TRUE(measure::allFinite(l) && measure::allFinite(r));
    if (!c.copies) {
        for (size_t n = 0; n < in.size(); ++n) {
            ASSERT_NEAR(l[n], c.expectLead * in[n], 1e-4) << c.what << " left at " << n;
            ASSERT_NEAR(r[n], c.expectLead * in[n], 1e-4) << c.what << " right at " << n;
        }
    } else {
        // Copies present: centred voices give both sides the same signal.
        for (size_t n = 0; n < in.size(); ++n)
            ASSERT_EQ(l[n], r[n]) << c.what << " at " << n;
        EXPECT_GT(measure::rms(l, 44100), 0.1) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VocalDoublerLevels,
                         ::testing::Values(LevelCase{"lead at 0 dB, no doubler", 4, 0.7f, 0.7071f, 0.0f, 1.0, false},
                                           LevelCase{"lead at -6 dB, no doubler", 8, 1.0f, 0.5f, 0.0f, 0.5, false},
                                           LevelCase{"four centred voices", 4, 0.0f, 0.7071f, 0.7071f, 1.0, true},
                                           LevelCase{"sixteen centred voices, no lead", 16, 0.0f, 0.0f, 0.7071f, 0.0,
                                                     true}));

TEST(VocalDoubler, UpAndDownCopiesDriftAboveAndBelowTheInput)
{
    // Two voices at full spread: the up voice alone on the right, the down voice on the left.
    ModuleDriver d("VocalDoubler", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("VoiceNum", voiceNum(2));
    d.set("Spread", 1.0f);
    d.set("Pitch", 1.0f); // +/- 250 cents
    d.set("PitchSpeed", 1.0f);
    d.set("Delay", 0.0f);
    d.set("LeadVol", 0.0f);
    d.prepare();
    const auto in = measure::sine(220.0, kRate, 44100 * 3, 0.5);
    auto l = in, r = in;
    d.run(l, r, 256);
    const double up = crossingFrequency(r, 4410, r.size());
    const double down = crossingFrequency(l, 4410, l.size());
    const double widest = std::pow(2.0, 250.0 / 1200.0);
    EXPECT_GT(up, 220.5);
    EXPECT_LT(up, 220.0 * widest * 1.005);
    EXPECT_LT(down, 219.5);
    EXPECT_GT(down, 220.0 / widest / 1.005);
    EXPECT_GT(measure::rms(r, 4410), 0.2) << "the copy keeps its level through the splices";
    EXPECT_NEAR(doubler(d)->period(), 44100.0 / 220.0, 2.0) << "the tracker reads the input's period";
}

struct LagCase {
    float delay;     // normalised Timing Vari
    double maxLagMs; // copies end at most this long after the input
};

class VocalDoublerLag : public ::testing::TestWithParam<LagCase> {};

TEST_P(VocalDoublerLag, CopiesEndWithinTheTimingVariationAfterTheInput)
{
    const auto c = GetParam();
    ModuleDriver d("VocalDoubler", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("Delay", c.delay);
    d.set("LeadVol", 0.0f);
    d.prepare();
    const size_t stop = 44100;
    auto l = measure::sine(220.0, kRate, stop * 2, 0.5);
    std::fill(l.begin() + static_cast<long>(stop), l.end(), 0.0f);
    auto r = l;
    d.run(l, r, 512);
    EXPECT_GT(measure::rms(l, stop / 2, stop), 0.1);
    const size_t end = stop + static_cast<size_t>(c.maxLagMs * 0.001 * kRate);
    EXPECT_LT(measure::peak(l, end), 1e-4f);
    EXPECT_LT(measure::peak(r, end), 1e-4f);
}

// Timing 0: the copies stay within about a period and a splice of the input; 200 ms: within
// the largest delay target plus the catch-up allowance.
INSTANTIATE_TEST_SUITE_P(Timings, VocalDoublerLag, ::testing::Values(LagCase{0.0f, 80.0}, LagCase{0.5f, 200.0 + 80.0}));

TEST(VocalDoubler, ASilentInputKeepsTheOutputGoingWhileCopiesStillLag)
{
    ModuleDriver d("VocalDoubler", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("Delay", 1.0f); // 800 ms
    d.prepare();
    auto l = measure::sine(220.0, kRate, 44100, 0.5), r = l;
    d.run(l, r, 441);
    std::vector<float> zl(441, 0.0f), zr(441, 0.0f);
    int silentAfter = -1;
    for (int b = 0; b < 200 && silentAfter < 0; ++b) {
        std::fill(zl.begin(), zl.end(), 0.0f);
        std::fill(zr.begin(), zr.end(), 0.0f);
        if (d.block(zl.data(), zr.data(), 441, ProcessFlag::InputSilent) & ProcessFlag::OutputSilent)
            silentAfter = b * 441;
    }
    EXPECT_GE(silentAfter, static_cast<int>(0.84 * kRate) - 441);
    EXPECT_LE(silentAfter, static_cast<int>(0.84 * kRate) + 441);
}

TEST(VocalDoubler, ChangingTheVoiceCountFadesVoicesInAndOut)
{
    ModuleDriver d("VocalDoubler", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("VoiceNum", voiceNum(8));
    d.set("Spread", 0.0f);
    d.set("LeadVol", 0.0f);
    d.prepare();
    auto* m = doubler(d);
    std::vector<float> out;
    auto run = [&](size_t frames) {
        auto l = measure::sine(220.0, kRate, frames, 0.5), r = l;
        const size_t offset = out.size(); // keep the sine's phase running
        for (size_t n = 0; n < frames; ++n)
            l[n] = r[n] = static_cast<float>(0.5 * std::sin(2.0 * measure::kPi * 220.0 * (offset + n) / kRate));
        d.run(l, r, 64);
        out.insert(out.end(), l.begin(), l.end());
    };
    run(22050);
    ASSERT_EQ(m->activeVoices(), 8);
    d.set("VoiceNum", voiceNum(2));
    const size_t change = out.size();
    run(static_cast<size_t>(0.03 * kRate));
    EXPECT_EQ(m->activeVoices(), 8) << "the surplus fades out before the count drops";
    EXPECT_GT(m->voice(7).fadePos, 0.2f);
    EXPECT_LT(m->voice(7).fadePos, 0.8f);
    run(static_cast<size_t>(0.04 * kRate));
    EXPECT_EQ(m->activeVoices(), 2);
    // No click: the steepest step across the fade is no steeper than in the steady part.
    auto steepest = [&](size_t from, size_t to) {
        float largest = 0.0f;
        for (size_t n = from; n < to; ++n)
            largest = std::max(largest, std::fabs(out[n] - out[n - 1]));
        return largest;
    };
    EXPECT_LT(steepest(change, out.size()), 1.5f * steepest(change - 8000, change));

    d.set("VoiceNum", voiceNum(4));
    run(static_cast<size_t>(0.02 * kRate));
    EXPECT_EQ(m->activeVoices(), 4) << "growth takes effect at once";
    EXPECT_GT(m->voice(3).fadePos, 0.0f);
    EXPECT_LT(m->voice(3).fadePos, 1.0f) << "and fades the new voices in";
    run(static_cast<size_t>(0.05 * kRate));
    EXPECT_EQ(m->voice(3).fadePos, 1.0f);
    EXPECT_TRUE(measure::allFinite(out));
}

// A voice count changed while the input is silent is in place for the next note: the copies
// it drops are gone and the ones it adds sound in full from the first block, where the
// fades used to wait for the note (58 ms of them under its onset).
TEST(VocalDoubler, AVoiceCountChangedInSilenceIsInPlaceForTheNextNote)
{
    for (const auto& [from, to] : {std::pair{8, 2}, std::pair{2, 8}}) {
        ModuleDriver d("VocalDoubler", 44100.0f);
        ASSERT_NE(d.module, nullptr);
        d.set("VoiceNum", voiceNum(from));
        d.set("LeadVol", 0.0f);
        d.prepare();
        auto l = measure::sine(220.0, kRate, 44100, 0.5), r = l;
        d.run(l, r, 441);
        ASSERT_NE(d.silence(22050, 441, true) & ProcessFlag::OutputSilent, 0u) << "the silence is skipped";
        d.set("VoiceNum", voiceNum(to));
        d.silence(22050, 441, true);
        l = measure::sine(220.0, kRate, 441, 0.5);
        r = l;
        d.block(l.data(), r.data(), 441);
        auto* m = doubler(d);
        EXPECT_EQ(m->activeVoices(), to) << from << " to " << to;
        for (int32_t i = 0; i < m->activeVoices(); ++i) {
            EXPECT_EQ(m->voice(i).fadePos, 1.0f) << from << " to " << to << ", voice " << i;
            EXPECT_EQ(m->voice(i).fadeStep, 0.0f) << from << " to " << to << ", voice " << i;
        }
    }
}
