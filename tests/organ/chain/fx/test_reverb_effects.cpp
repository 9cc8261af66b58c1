// The reverb, room and gated members, measured as sound: decay time against the Time slot,
// long runs at the longest settings, dry and wet balance, the gate of the non-linear reverb,
// the reverse reverb's swell and the short rooms' early energy.
#include "FxRig.h"
#include "organ/chain/fx/FX_Reverb.h"
#include "organ/chain/fx/FX_Rooms.h"

#include <gtest/gtest.h>

namespace reverb_effects_unit {

namespace {

using namespace fxrig;
using organ::FX_EarlyRef;
using organ::FX_HallRev;
using organ::FX_Overheads;
using organ::FX_PlateRev;
using organ::FX_Reverb;
using organ::FX_Tullverb;

// The impulse response's RT60 at two Time settings: the longer setting rings longer.
struct DecayCase {
    int32_t type;
    int32_t timeSlot;
    Settings extra;
    double minimumRatio;
};

class ReverbDecay : public ::testing::TestWithParam<DecayCase> {};

TEST_P(ReverbDecay, DecayTimeGrowsWithTheTimeSlot)
{
    const DecayCase c = GetParam();
    const float rate = 44100.0f;
    auto measure = [&](float time) {
        Settings settings = c.extra;
        settings.push_back({0, 1.0f});
        settings.push_back({c.timeSlot, time});
        auto fx = make(c.type, rate, settings);
        Stereo s = impulse(static_cast<size_t>(8.0f * rate), 0.5f, 0.5f);
        run(*fx, s, 512);
        EXPECT_TRUE(allFinite(s.data));
        std::vector<float> mono = s.channel(0);
        const std::vector<float> right = s.channel(1);
        for (size_t n = 0; n < mono.size(); ++n)
            mono[n] = std::fabs(mono[n]) + std::fabs(right[n]);
        return decayTime(mono, rate, 882);
    };
    const double shortTime = measure(0.2f);
    const double longTime = measure(0.8f);
    EXPECT_GT(shortTime, 0.05) << "type " << c.type;
    EXPECT_GT(longTime, c.minimumRatio * shortTime)
        << "type " << c.type << ": " << shortTime << " s vs " << longTime << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Reverbs, ReverbDecay,
    ::testing::Values(DecayCase{FX_Reverb::kType, 2, {}, 2.0}, DecayCase{organ::FX_NuVerb::kType, 2, {}, 2.0},
                      DecayCase{FX_HallRev::kType, 2, {{FX_HallRev::PreDel, 0.0f}}, 2.0},
                      DecayCase{FX_PlateRev::kType, 2, {{FX_PlateRev::PreDel, 0.0f}}, 2.0},
                      DecayCase{
                          FX_Tullverb::kType, 2, {{FX_Tullverb::PreDel, 0.0f}, {FX_Tullverb::Shape, 1.0f}}, 2.0}));

TEST(Reverbs, TheLongestSettingsStayFiniteAndBoundedOverALongRun)
{
    const float rate = 48000.0f;
    for (int32_t type : {0, 1, 2, 3, 9}) {
        auto fx = make(type, rate, {{0, 1.0f}, {2, 1.0f}, {4, 1.0f}, {6, 1.0f}, {8, 1.0f}, {9, 1.0f}});
        Stereo s = noise(static_cast<size_t>(rate) * 20, 21, 0.5f);
        run(*fx, s, 1024);
        EXPECT_TRUE(allFinite(s.data)) << "type " << type;
        // Loud but bounded: the loops lose energy on every pass.
        EXPECT_LT(peak(s.data), 30.0) << "type " << type;
        const std::vector<float> left = s.channel(0);
        EXPECT_LT(rms(left, left.size() - 48000, left.size()),
                  4.0 * rms(left, left.size() / 2, left.size() / 2 + 48000) + 1e-3)
            << "type " << type << " keeps growing";
    }
}

TEST(Reverbs, AtTheUsualRateTheDelaysAreTheDesignedOnes)
{
    auto fx = make(FX_Reverb::kType, 44100.0f);
    auto* reverb = static_cast<organ::FX_Reverb*>(fx.get());
    const int32_t diffusers[4] = {2297, 1807, 1422, 1119};
    const int32_t lines[4] = {6760, 5340, 4218, 3332};
    for (int32_t j = 0; j < 4; ++j) {
        EXPECT_EQ(reverb->diffuserDelay(j), diffusers[j]);
        EXPECT_EQ(reverb->lineDelay(j), lines[j]);
    }
    auto hall = make(FX_HallRev::kType, 44100.0f);
    const int32_t combs[6] = {3969, 3663, 3460, 3104, 2849, 2544};
    for (int32_t j = 0; j < 6; ++j)
        EXPECT_EQ(static_cast<organ::FX_HallRev*>(hall.get())->combDelay(j), combs[j]);
}

TEST(Reverbs, MixSetsTheDryShare)
{
    const float rate = 44100.0f;
    // Mix 0 passes the input unchanged.
    for (int32_t type : {0, 1, 2, 9}) {
        auto fx = make(type, rate, {{0, 0.0f}});
        Stereo s = noise(4096, 3), original = s;
        run(*fx, s, 128);
        EXPECT_EQ(s.data, original.data) << "type " << type;
    }
    // Mix 1 removes the undelayed dry signal: an impulse leaves only the diffused echoes.
    auto fx = make(FX_Reverb::kType, rate, {{FX_Reverb::Mix, 1.0f}});
    Stereo s = impulse(4000, 1.0f, 1.0f);
    run(*fx, s, 64);
    EXPECT_LT(std::fabs(s.left(0)), 0.1f);
    EXPECT_LT(std::fabs(s.right(0)), 0.1f);
}

TEST(Reverbs, HallPreDelayHoldsTheTailBack)
{
    const float rate = 44100.0f;
    auto fx = make(FX_HallRev::kType, rate, {{FX_HallRev::Mix, 1.0f}, {FX_HallRev::PreDel, 1.0f}});
    const size_t pre = static_cast<size_t>(0.399f * rate);
    EXPECT_EQ(static_cast<organ::FX_HallRev*>(fx.get())->preDelay(), static_cast<int32_t>(pre));
    Stereo s = impulse(pre + 20000, 1.0f, 1.0f);
    run(*fx, s, 256);
    const std::vector<float> left = s.channel(0);
    EXPECT_LT(rms(left, 1, pre), 1e-6);
    EXPECT_GT(rms(left, pre, pre + 20000), 1e-4);
}

TEST(Reverbs, ThePlatesHFDampChangesNothing)
{
    const float rate = 44100.0f;
    auto a = make(FX_PlateRev::kType, rate, {{FX_PlateRev::HFDamp, 0.0f}});
    auto b = make(FX_PlateRev::kType, rate, {{FX_PlateRev::HFDamp, 1.0f}});
    Stereo x = noise(20000, 9), y = x;
    run(*a, x, 100);
    run(*b, y, 100);
    EXPECT_EQ(x.data, y.data);
}

TEST(Reverbs, ABlockWithSignalKeepsASilentRunGoingUntilTheTailIsQuiet)
{
    const float rate = 44100.0f;
    auto fx = make(FX_Reverb::kType, rate, {{FX_Reverb::Mix, 1.0f}, {FX_Reverb::Time, 1.0f}});
    Stereo s = noise(4096, 4);
    run(*fx, s, 4096);
    // The tail keeps clearing the flag while it is audible.
    std::vector<float> quiet(2 * 4096, 0.0f);
    bool silent = true;
    fx->process(quiet.data(), 4096, 0.0, &silent);
    EXPECT_FALSE(silent);
    EXPECT_GT(peak(quiet), 1e-3);
}

TEST(ReverseReverb, TheSwellRisesAheadOfTheDelayedDrySignal)
{
    const float rate = 44100.0f;
    using R = organ::FX_ReverseVerb;
    auto fx = make(R::kType, rate, {{R::Mix, 1.0f}, {R::Time, 0.5f}, {R::WetMix, 1.0f}, {R::DryMix, 1.0f}});
    const float window = static_cast<R*>(fx.get())->window();
    EXPECT_FLOAT_EQ(window, (0.98f * 0.5f + 0.02f) * rate);
    const size_t late = static_cast<size_t>(window) - 1;
    Stereo s = impulse(late + 2000, 1.0f, 0.0f);
    run(*fx, s, 300);
    const std::vector<float> left = s.channel(0);
    // Dry gone (Mix 1); the impulse itself arrives int(W) - 1 frames late ...
    EXPECT_LT(std::fabs(left[0]), 0.05f);
    EXPECT_EQ(peakIndex(left, 1, left.size()), late);
    EXPECT_NEAR(left[late], 1.0f, 0.1f);
    // ... after a diffused swell that builds up before it.
    EXPECT_GT(rms(left, late / 2, late - 10), 1e-4);
}

TEST(ReverseReverb, ASyncedWindowLongerThanTheBufferIsHalved)
{
    using R = organ::FX_ReverseVerb;
    // 120 beats per minute: "8/4" asks for 176400 frames, halved to 22050 below one second.
    auto fx = make(R::kType, 44100.0f, {{R::Sync, 1.0f}, {R::Time, 1.0f}});
    EXPECT_FLOAT_EQ(static_cast<R*>(fx.get())->window(), 22050.0f);
    EXPECT_EQ(fx->tailLength, 22050);
    // A Time change waits for the hold after the last switch.
    Stereo s = noise(100, 1);
    run(*fx, s, 100); // the first block switches nothing: the window is already in use
    fx->setParameter(R::Sync, 0.0f);
    run(*fx, s, 100);
    EXPECT_FLOAT_EQ(static_cast<R*>(fx.get())->windowInUse(), static_cast<R*>(fx.get())->window());
    fx->setParameter(R::Time, 0.1f);
    run(*fx, s, 100);
    EXPECT_NE(static_cast<R*>(fx.get())->windowInUse(), static_cast<R*>(fx.get())->window());
}

TEST(NonLinearReverb, TheGateEndsTheEchoTrainExactly)
{
    const float rate = 44100.0f;
    using N = organ::FX_NonLinRev;
    auto fx = make(N::kType, rate, {{N::Mix, 1.0f}, {N::Time, 0.5f}, {N::LowEQ, 0.0f}, {N::HighEQ, 1.0f}});
    const size_t T = static_cast<size_t>(static_cast<N*>(fx.get())->gateLength());
    EXPECT_EQ(T, 10080u);
    Stereo s = impulse(3 * T, 1.0f, 1.0f);
    run(*fx, s, 256);
    const std::vector<float> left = s.channel(0);
    const double inside = rms(left, T / 4, 3 * T / 4);
    // The last echo leaves at T; the diffuser's own ringing fades within about 0.25 s more.
    const size_t diffuser = static_cast<size_t>(0.25f * rate);
    const double after = rms(left, T + diffuser, 3 * T);
    EXPECT_GT(inside, 1e-3);
    EXPECT_LT(after, inside * 1e-3);
}

TEST(NonLinearReverb, ATimeChangeClearsTheLines)
{
    using N = organ::FX_NonLinRev;
    auto fx = make(N::kType, 44100.0f, {{N::Mix, 1.0f}});
    Stereo s = noise(8000, 2);
    run(*fx, s, 4000);
    fx->setParameter(N::Time, 0.2f);
    Stereo quiet(4000);
    run(*fx, quiet, 4000);
    EXPECT_LT(peak(quiet.data), 1e-6);
}

// A click through the gate, fully wet, at a rate: the first echo (ms), where the sides first
// differ (the left's line 4 and the right's line 3 carry no direct sound), and the times by
// which half and 90 % of the energy has come out.
struct Gate {
    double firstEchoMs;
    double energyMs[2];
};

Gate gateAt(float rate, float time)
{
    using N = organ::FX_NonLinRev;
    auto fx = make(N::kType, rate, {{N::Mix, 1.0f}, {N::Time, time}, {N::LowEQ, 0.0f}, {N::HighEQ, 1.0f}});
    Stereo s = impulse(static_cast<size_t>((0.25f + 0.6f * time) * rate), 1.0f, 1.0f); // past the tail
    run(*fx, s, 256);
    std::vector<double> side(s.frames()), energy(s.frames());
    double largest = 0.0, total = 0.0;
    for (size_t n = 0; n < s.frames(); ++n) {
        const double l = s.left(n), r = s.right(n);
        side[n] = std::fabs(l - r);
        largest = std::max(largest, side[n]);
        energy[n] = total += l * l + r * r;
    }
    size_t first = 0;
    while (first < side.size() && side[first] < 1e-3 * largest)
        ++first;
    Gate g{1000.0 * static_cast<double>(first) / rate, {}};
    const double share[2] = {0.5, 0.9};
    for (int k = 0; k < 2; ++k) {
        const auto at = std::lower_bound(energy.begin(), energy.end(), share[k] * total) - energy.begin();
        g.energyMs[k] = 1000.0 * static_cast<double>(at) / rate;
    }
    return g;
}

// The gate's unit was counted in samples: above 48 kHz the echoes came up to twice as often,
// and the gate ended up to 26 ms early (Time 0) or 79 ms late (Time 1). At any rate both now
// take the time they take at 44.1 or 48 kHz, whichever is nearer, also where the lines'
// delays cannot all be stretched exactly.
TEST(NonLinearReverb, TheGateAndItsEchoesTakeTheSameTimeAtEveryRate)
{
    struct Case {
        float rate, voiced;
    };
    const Case cases[] = {
        {88200.0f, 48000.0f}, {96000.0f, 48000.0f}, {192000.0f, 48000.0f}, {64000.0f, 48000.0f}, {32000.0f, 44100.0f}};
    for (float time : {0.0f, 0.5f, 1.0f}) {
        const Gate at44 = gateAt(44100.0f, time), at48 = gateAt(48000.0f, time);
        for (const Case& c : cases) {
            const Gate voiced = c.voiced == 44100.0f ? at44 : at48;
            const Gate g = gateAt(c.rate, time);
            EXPECT_NEAR(g.firstEchoMs, voiced.firstEchoMs, 0.2) << "Time " << time << ", " << c.rate << " Hz";
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(g.energyMs[k], voiced.energyMs[k], 2.0 + 0.005 * voiced.energyMs[k])
                    << "energy point " << k << ", Time " << time << ", " << c.rate << " Hz";
        }
    }
}

TEST(Rooms, EarlyReflectionsAreShortAndOverheadsMatchTheDesignedDelays)
{
    const float rate = 44100.0f;
    auto er = make(FX_EarlyRef::kType, rate, {{FX_EarlyRef::Mix, 1.0f}, {FX_EarlyRef::Time, 1.0f}});
    const int32_t erDelays[5] = {416, 313, 812, 1112, 1015};
    for (int32_t j = 0; j < 5; ++j)
        EXPECT_EQ(static_cast<organ::FX_EarlyRef*>(er.get())->sectionDelay(j), erDelays[j]);
    Stereo s = impulse(static_cast<size_t>(rate), 1.0f, 1.0f);
    run(*er, s, 128);
    const std::vector<float> left = s.channel(0);
    // Most of the energy within the first 0.2 s.
    const double early = rms(left, 0, 8820) * std::sqrt(8820.0);
    const double late = rms(left, 8820, left.size()) * std::sqrt(static_cast<double>(left.size() - 8820));
    EXPECT_GT(early, 10.0 * late);

    auto oh = make(FX_Overheads::kType, rate, {{FX_Overheads::Time, 0.5f}, {FX_Overheads::RoomSize, 0.5f}});
    const int32_t ohDelays[8] = {285, 270, 249, 236, 181, 172, 151, 144};
    for (int32_t j = 0; j < 8; ++j)
        EXPECT_EQ(static_cast<organ::FX_Overheads*>(oh.get())->overheadDelay(j), ohDelays[j]);
}

// The rooms' delays take the same time at every rate: their shortest distance was 10 samples
// at any rate, half as long at 96 kHz, which moved the reflections' comb and put the
// overheads' sides 3.5 dB apart.
TEST(Rooms, TheDelaysTakeTheSameTimeAtEveryRate)
{
    for (float time : {0.0f, 0.3f, 1.0f}) {
        auto delays = [time](float rate) {
            auto er = make(FX_EarlyRef::kType, rate, {{FX_EarlyRef::Time, time}});
            auto oh = make(FX_Overheads::kType, rate, {{FX_Overheads::Time, time}});
            std::vector<double> ms;
            for (int32_t j = 0; j < 5; ++j)
                ms.push_back(1000.0 * static_cast<organ::FX_EarlyRef*>(er.get())->sectionDelay(j) / rate);
            for (int32_t j = 0; j < 8; ++j)
                ms.push_back(1000.0 * static_cast<organ::FX_Overheads*>(oh.get())->overheadDelay(j) / rate);
            return ms;
        };
        const std::vector<double> at48 = delays(48000.0f);
        for (float rate : {96000.0f, 192000.0f}) {
            const std::vector<double> ms = delays(rate);
            for (size_t j = 0; j < ms.size(); ++j)
                EXPECT_NEAR(ms[j], at48[j], 0.03) << "delay " << j << " at Time " << time << ", " << rate << " Hz";
        }
    }
}

TEST(Rooms, TullverbSizeWaitsUntilItHasRested)
{
    using T = organ::FX_Tullverb;
    const float rate = 44100.0f;
    auto fx = make(T::kType, rate, {{T::Size, 0.0f}});
    auto* tull = static_cast<T*>(fx.get());
    Stereo s = noise(1000, 3);
    run(*fx, s, 1000); // the first block takes the size at once
    EXPECT_FLOAT_EQ(tull->sizeInUse(), 0.1f);
    fx->setParameter(T::Size, 1.0f);
    run(*fx, s, 1000);
    EXPECT_FLOAT_EQ(tull->sizeInUse(), 0.1f);
    // 0.2 s after the last change the new size takes over.
    Stereo longer = noise(static_cast<size_t>(0.21f * rate), 4);
    run(*fx, longer, 1000);
    EXPECT_FLOAT_EQ(tull->sizeInUse(), 1.0f);
}

} // namespace

} // namespace reverb_effects_unit
