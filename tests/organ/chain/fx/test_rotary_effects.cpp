// The rotary speaker members, measured as sound: amplitude and pitch modulation at the set
// rotor rates, parking when stopped, the rotor position published through the link while
// the input is silent, and the dry path.
#include "FxRig.h"
#include "organ/chain/fx/FX_Rotary.h"

#include <gtest/gtest.h>

namespace rotary_effects_unit {

namespace {

using namespace fxrig;
using organ::FX_Rotary;

std::vector<float> envelopeOf(const std::vector<float>& x, size_t window, size_t from)
{
    std::vector<float> part(x.begin() + static_cast<std::ptrdiff_t>(from), x.end());
    return envelope(part, window);
}

// FX_Rotary2's horn turns (speed per 16-frame tick) / 16 / 16 times a second; its
// directivity table swings the level once per turn.
struct HornCase {
    float rateSlot;
    float speedSlot; // the Fast Spd or Slow Spd value
    double turnsPerSecond;
};

class Rotary2Horn : public ::testing::TestWithParam<HornCase> {};

TEST_P(Rotary2Horn, TheLevelSwingsAtTheHornRate)
{
    using R = organ::FX_Rotary2;
    const HornCase c = GetParam();
    const float rate = 44100.0f;
    auto fx = make(R::kType, rate,
                   {{R::Mix, 1.0f},
                    {R::Rate, c.rateSlot},
                    {R::LoHiMix, 1.0f},
                    {R::FastSpd, c.speedSlot},
                    {R::SlowSpd, c.speedSlot},
                    {R::Drive, 0.0f}});
    const size_t seconds = c.turnsPerSecond > 2.0 ? 4 : 10;
    Stereo s = sine(seconds * static_cast<size_t>(rate), 1000.0, 1000.0, rate, 0.25f);
    run(*fx, s, 256);
    ASSERT_TRUE(allFinite(s.data));
    const std::vector<float> env = envelopeOf(s.channel(0), 441, 4410);
    const double f = dominant(env, 100.0, c.turnsPerSecond * 0.5, c.turnsPerSecond * 1.6, 0.01, 0, env.size());
    EXPECT_NEAR(f, c.turnsPerSecond, c.turnsPerSecond * 0.04);
}

INSTANTIATE_TEST_SUITE_P(Speeds, Rotary2Horn,
                         ::testing::Values(HornCase{1.0f, 0.5f, (2503.68 * 0.5 + 417.28) / 256.0},
                                           HornCase{1.0f, 1.0f, (2503.68 + 417.28) / 256.0},
                                           HornCase{0.0f, 0.5f, (326.4 * 0.5 + 54.4) / 256.0}));

TEST(Rotary2, StopParksTheRotorsAndThePositionReachesTheLink)
{
    using R = organ::FX_Rotary2;
    Link link;
    auto fx = make(R::kType, 48000.0f, {{R::Rate, 0.5f}}, &link);
    auto* rotary = static_cast<R*>(fx.get());
    Stereo s = noise(48000, 3);
    run(*fx, s, 480);
    EXPECT_NEAR(rotary->hornPhase(), 2.2f, 0.02f);
    EXPECT_NEAR(rotary->drumPhase(), 0.33f, 0.01f);
    Stereo again(480);
    run(*fx, again, 480);
    EXPECT_NEAR(link.values[1], std::fmod(16.0f - rotary->hornPhase(), 8.0f), 0.02f);
    char text[organ::FX::kTextCapacity];
    for (auto [v, t] : {std::pair<float, const char*>{0.0f, "Slow"},
                        {0.3f, "Slow"},
                        {0.5f, "Stop"},
                        {0.7f, "Fast"},
                        {1.0f, "Fast"}}) {
        fx->setParameter(R::Rate, v);
        fx->getParameterDisplay(R::Rate, text);
        EXPECT_STREQ(text, t) << v;
    }
}

TEST(RotaryFamily, ASilentInputAfterTheTailLeavesTheBufferButTheHornTurnsOn)
{
    for (int32_t type : {FX_Rotary::kType, organ::FX_Rotary2::kType}) {
        Link link;
        auto fx = make(type, 44100.0f, {{2, 1.0f}}, &link);
        Stereo s = noise(4410, 8);
        run(*fx, s, 441);
        std::vector<float> block(2 * 512, 0.25f);
        std::vector<float> positions;
        for (int32_t k = 0; k < 40; ++k) {
            std::fill(block.begin(), block.end(), 0.25f); // left untouched once the tail is over
            bool silent = true;
            fx->process(block.data(), 512, 0.0, &silent);
            if (k > 5) {
                ASSERT_TRUE(silent) << "type " << type;
                ASSERT_EQ(block[0], 0.25f) << "type " << type;
                positions.push_back(link.values[1]);
            }
        }
        int32_t moves = 0;
        for (size_t i = 1; i < positions.size(); ++i)
            moves += positions[i] != positions[i - 1];
        EXPECT_GT(moves, static_cast<int32_t>(positions.size()) / 2) << "type " << type;
    }
}

TEST(Rotary, FastDrumSwingsTheLowBandAndTheHornShiftsThePitch)
{
    using R = organ::FX_Rotary;
    const float rate = 44100.0f;
    const Settings fast = {{R::Mix, 1.0f}, {R::Rate, 1.0f}, {R::Dirt, 0.0f}, {R::HiSpd, 0.5f}, {R::LoSpd, 0.5f}};
    // Drum: 424.32 / 32 per second over a turn of 4 units.
    const double drumRate = 424.32 / 32.0 / 4.0;
    {
        auto fx = make(R::kType, rate, fast);
        Stereo s = sine(6 * static_cast<size_t>(rate), 80.0, 80.0, rate, 0.25f);
        run(*fx, s, 256);
        const std::vector<float> env = envelopeOf(s.channel(0), 441, 4410);
        EXPECT_NEAR(dominant(env, 100.0, 1.0, 6.0, 0.01, 0, env.size()), drumRate, 0.1);
    }
    // Horn: 480 / 32 per second over a turn of 2 units; its swept delay puts Doppler
    // sidebands that far either side of a high tone.
    const double hornRate = 480.0 / 32.0 / 2.0;
    {
        auto fx = make(R::kType, rate, fast);
        Stereo s = sine(8 * static_cast<size_t>(rate), 3000.0, 3000.0, rate, 0.25f);
        run(*fx, s, 256);
        const std::vector<float> left = s.channel(0);
        const size_t from = static_cast<size_t>(rate);
        const double side = amplitudeAt(left, 3000.0 + hornRate, rate, from, left.size());
        const double between = amplitudeAt(left, 3000.0 + hornRate / 2.0, rate, from, left.size());
        const double offLine = amplitudeAt(left, 3000.0 + 1.7 * hornRate, rate, from, left.size());
        EXPECT_GT(side, 10.0 * between);
        EXPECT_GT(side, 10.0 * offLine);
    }
}

// A speed switched while the input is silent is reached through the silence, as the rotors
// of a cabinet reach it: the first note after it swings at the drum rate a note has once
// the rotors have long run at the new speed.
TEST(RotaryFamily, ASpeedSwitchedInSilenceIsReachedThroughIt)
{
    const float rate = 44100.0f;
    struct Member {
        int32_t type;
        Settings settings; // the drum's band, full mix, slow
        int32_t rateSlot;
        size_t windows; // of 10 ms, that the swing's rate is read over
    };
    using R1 = organ::FX_Rotary;
    using R2 = organ::FX_Rotary2;
    // FX_Rotary's drum at its slowest acceleration takes 15 s to reach Fast; FX_Rotary2's
    // drum takes about 2 s.
    const Member members[] = {
        {R1::kType,
         {{R1::Mix, 1.0f}, {R1::Rate, 0.5f}, {R1::Dirt, 0.0f}, {R1::LoSpd, 0.5f}, {R1::LoAcc, 0.0f}},
         R1::Rate,
         400},
        {R2::kType, {{R2::Mix, 1.0f}, {R2::Rate, 0.5f}, {R2::LoHiMix, 0.0f}, {R2::Drive, 0.0f}}, R2::Rate, 200},
    };
    const size_t second = static_cast<size_t>(rate);
    // The swing's rate: the envelope's strongest line, its mean taken out.
    auto drumRate = [&](const Stereo& s, size_t from, size_t windows) {
        std::vector<float> env = envelopeOf(s.channel(0), 441, from);
        env.resize(std::min(env.size(), windows));
        double mean = 0.0;
        for (float e : env)
            mean += e;
        mean /= static_cast<double>(env.size());
        for (float& e : env)
            e -= static_cast<float>(mean);
        return dominant(env, 100.0, 0.5, 12.0, 0.01, 0, env.size());
    };
    for (const Member& m : members) {
        Link link;
        auto steady = make(m.type, rate, m.settings, &link);
        steady->setParameter(m.rateSlot, 1.0f); // from the first block
        Stereo reference = sine(30 * second, 80.0, 80.0, rate, 0.25f);
        run(*steady, reference, 512);
        const double fast = drumRate(reference, 25 * second, m.windows);

        auto fx = make(m.type, rate, m.settings, &link);
        Stereo before = sine(2 * second, 80.0, 80.0, rate, 0.25f);
        run(*fx, before, 512);
        fx->setParameter(m.rateSlot, 1.0f);
        std::vector<float> block(2 * 512, 0.0f);
        for (size_t done = 0; done < 20 * second; done += 512) {
            std::fill(block.begin(), block.end(), 0.0f);
            bool silent = true;
            fx->process(block.data(), 512, 0.0, &silent);
        }
        Stereo after = sine(5 * second, 80.0, 80.0, rate, 0.25f);
        run(*fx, after, 512);
        EXPECT_NEAR(drumRate(after, 0, m.windows), fast, 0.03 * fast) << "type " << m.type;
    }
}

// A mix turned to nothing while the input is silent holds from the next sound's first frame:
// its first 10 ms pass at the level of what follows, not under a dry level fading up.
TEST(RotaryFamily, NoMixSetInSilenceHoldsFromTheNextSoundsStart)
{
    for (int32_t type : {FX_Rotary::kType, organ::FX_Rotary2::kType}) {
        Link link;
        auto fx = make(type, 44100.0f, {{0, 0.5f}, {2, 0.5f}}, &link);
        Stereo s = noise(8820, 3);
        run(*fx, s, 441);
        fx->setParameter(0, 0.0f);
        std::vector<float> block(2 * 441, 0.0f);
        for (int32_t k = 0; k < 100; ++k) {
            std::fill(block.begin(), block.end(), 0.0f);
            bool silent = true;
            fx->process(block.data(), 441, 0.0, &silent);
        }
        Stereo next = noise(8820, 4);
        const std::vector<float> in = next.channel(0);
        run(*fx, next, 441);
        const std::vector<float> out = next.channel(0);
        const double start = rms(out, 0, 441) / rms(in, 0, 441);
        const double later = rms(out, 4410, 8820) / rms(in, 4410, 8820);
        EXPECT_NEAR(20.0 * std::log10(start / later), 0.0, 0.2) << "type " << type;
    }
}

TEST(Rotary, NoMixPassesTheInputAndTheRateTexts)
{
    using R = organ::FX_Rotary;
    auto fx = make(R::kType, 44100.0f, {{R::Mix, 0.0f}, {R::Rate, 1.0f}});
    Stereo s = noise(4096, 12), original = s;
    run(*fx, s, 100);
    EXPECT_EQ(s.data, original.data);
    char text[organ::FX::kTextCapacity];
    for (auto [v, t] : {std::pair<float, const char*>{0.0f, "Stop"}, {0.5f, "Slow"}, {1.0f, "Fast"}}) {
        fx->setParameter(R::Rate, v);
        fx->getParameterDisplay(R::Rate, text);
        EXPECT_STREQ(text, t) << v;
    }
}

TEST(Rotary, LowRatesStayStable)
{
    // Below about 24 kHz the horn's allpass sweep would pass a coefficient of 1.
    auto fx = make(FX_Rotary::kType, 16000.0f, {{FX_Rotary::Mix, 1.0f}, {FX_Rotary::Rate, 1.0f}});
    Stereo s = noise(16000 * 5, 6);
    run(*fx, s, 160);
    EXPECT_TRUE(allFinite(s.data));
    EXPECT_LT(peak(s.data), 8.0);
}

} // namespace

} // namespace rotary_effects_unit
