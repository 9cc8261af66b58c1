// The early-reflection and late-reverb engines of the algorithmic reverbs, measured.
#include "engine/effects/time/reverbs/EarlyReflections.h"
#include "engine/effects/time/reverbs/LateReverb.h"

#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Runs a two-line engine over an impulse on the left line.
struct TwoLines {
    explicit TwoLines(float rate) { er.prepare(rate); }
    // The feed comes back in place in l and r, while the taps go to reflL and reflR; all four need
    // the same length. The last block may be shorter: 4000 frames in blocks of 512 end with one of
    // 416.
    void run(std::vector<float>& l, std::vector<float>& r, std::vector<float>& reflL, std::vector<float>& reflR,
             int32_t block)
    {
        for (size_t done = 0; done < l.size(); done += static_cast<size_t>(block)) {
            const int32_t n = static_cast<int32_t>(std::min(l.size() - done, static_cast<size_t>(block)));
            float* channels[2] = {l.data() + done, r.data() + done};
            float* reflections[2] = {reflL.data() + done, reflR.data() + done};
            er.process(channels, reflections, n);
        }
    }
    EarlyReflections<2> er;
};

} // namespace

TEST(EarlyReflections, BoothTapsSitWhereTheTableSays)
{
    TwoLines t(44100.0f);
    t.er.setReady(false); // applied at once, as an owner does after a stream change
    t.er.setSpread(1.0f);
    t.er.setType(1);
    t.er.setReady(true);
    std::vector<float> l(4000, 0.0f), r(4000, 0.0f), rl(4000, 0.0f), rr(4000, 0.0f);
    l[0] = 1.0f;
    // The first tap at 514 lies two frames into the second block and the last at 1499 in the
    // third, so the line must keep the impulse across process calls.
    t.run(l, r, rl, rr, 512);
    const int32_t expected[8] = {514, 533, 625, 732, 871, 1012, 1082, 1499};
    for (int k = 0; k < 8; ++k) {
        const float stored = kStereoReflectionRooms[1].gain[0][k];
        EXPECT_FLOAT_EQ(rl[static_cast<size_t>(expected[k])], stored * 2.0f) << k;
    }
    int nonZero = 0;
    for (float v : rl)
        nonZero += v != 0.0f;
    EXPECT_EQ(nonZero, 8);
    EXPECT_EQ(measure::peak(rr), 0.0f) << "the left line's impulse stays on the left";
    EXPECT_EQ(l[0], 1.0f) << "no delays: the feed is the input itself";
}

// Pre-delay and reverb delay add up in the feed's offset. At 44100 Hz each full setting is 10980
// frames, just under 249 ms, and the sum of 21960 has to stay below the line length.
TEST(EarlyReflections, LongestDelaysFitTheLine)
{
    TwoLines t(44100.0f);
    t.er.setReady(false);
    t.er.setPreDelay(1.0f);
    t.er.setReverbDelay(1.0f);
    EXPECT_EQ(t.er.feedOffset(0), 10980 + 10980);
    EXPECT_LT(t.er.feedOffset(0), t.er.lineLength());
    t.er.setPreDelay(1e9f); // absurd: clamped into the line
    EXPECT_LE(t.er.feedOffset(0), t.er.lineLength() - 1);
}

TEST(EarlyReflections, ATypeChangeFadesOutSwitchesAndFadesIn)
{
    TwoLines t(48000.0f);
    t.er.setReady(false);
    t.er.setType(3);
    t.er.setReady(true);
    std::vector<float> l(48000), r(48000), rl(48000, 0.0f), rr(48000, 0.0f);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = 0.5f; // a steady feed shows the fade's gain
    t.er.setType(0);        // Off, through the fade
    t.run(l, r, rl, rr, 480);
    // Out over about 20 ms, in over about 20 ms; the switch at a block end in between.
    size_t lowest = measure::argPeak(std::vector<float>(l.begin(), l.end()));
    float minimum = 1.0f;
    // The strict comparison keeps the first frame at the minimum. With blocks of 480 (10 ms) it
    // must lie after the first block and before the sixth ends at 2880.
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i] < minimum) {
            minimum = l[i];
            lowest = i;
        }
    EXPECT_LT(minimum, 0.01f);
    EXPECT_GT(lowest, 480u);
    EXPECT_LT(lowest, 480u * 6);
    EXPECT_NEAR(l.back(), 0.5f, 1e-4f);
    EXPECT_FALSE(t.er.tapsActive());
    EXPECT_FALSE(t.er.fading());
    // With the taps off the reflection outputs are left alone.
    std::vector<float> l2(480, 0.0f), r2(480, 0.0f), rl2(480, 0.25f), rr2(480, 0.25f);
    t.run(l2, r2, rl2, rr2, 480);
    // 0.25 rather than zero tells untouched buffers from cleared ones: with the taps off, a caller
    // can't count on process to silence them.
    EXPECT_EQ(rl2[10], 0.25f);
}

TEST(EarlyReflections, TheFadeOutLastsTwentyMillisecondsAtLowRates)
{
    for (float rate : {16000.0f, 22050.0f}) {
        SCOPED_TRACE(rate);
        TwoLines t(rate);
        t.er.setReady(false);
        t.er.setType(3);
        t.er.setReady(true);
        std::vector<float> l(static_cast<size_t>(rate) / 5, 0.5f), r(l), rl(l.size(), 0.0f), rr(l.size(), 0.0f);
        t.er.setType(0); // the fade starts at the end of the first block
        t.run(l, r, rl, rr, 480);
        // Looks for exact zero, so the gain must really reach 0. If it never does, find returns
        // the end and silent equals the size, which the assertion below catches.
        const auto silent = static_cast<size_t>(std::find(l.begin(), l.end(), 0.0f) - l.begin());
        ASSERT_LT(silent, l.size());
        // The first block is taken off because the fade starts after it. At 16 kHz 20 ms is 320
        // frames, so silence is due near frame 800, give or take 8.
        EXPECT_NEAR(1000.0 * static_cast<double>(silent - 480) / rate, 20.0, 0.5);
    }
}

TEST(EarlyReflections, SurroundRoomsAreCompleteAndUsable)
{
    for (int type = 1; type < 16; ++type)
        for (int line = 0; line < 5; ++line)
            for (int k = 0; k < 8; ++k) {
                const float t = kSurroundReflectionRooms[type].time[line][k];
                const float g = kSurroundReflectionRooms[type].gain[line][k];
                EXPECT_GT(t, 0.0f) << type << " " << line << " " << k;
                EXPECT_LT(t, 0.2f) << type << " " << line << " " << k;
                EXPECT_NE(g, 0.0f) << type << " " << line << " " << k;
                EXPECT_LT(std::fabs(g), 2.0f) << type << " " << line << " " << k;
            }
    // The measured rows stand as given.
    EXPECT_FLOAT_EQ(kSurroundReflectionRooms[1].time[3][0], 0.008452f);
    EXPECT_FLOAT_EQ(kSurroundReflectionRooms[1].gain[4][1], 0.9964f);
    EXPECT_FLOAT_EQ(kSurroundReflectionRooms[12].gain[2][3], -0.1860f);

    EarlyReflections<5> er;
    er.prepare(96000.0f);
    // While not ready, each setType takes effect at once, so the offsets read in the loop belong
    // to the type just set with no block processed in between. An offset equal to the line length
    // would already be outside.
    er.setReady(false);
    er.setPreDelay(1.0f);
    er.setSpread(1.0f);
    for (int type = 0; type < 16; ++type) {
        er.setType(type);
        for (int line = 0; line < 5; ++line)
            for (int k = 0; k < 8; ++k)
                ASSERT_LT(er.tapOffset(line, k), er.lineLength());
    }
}

namespace {

// The left output of a stereo tank fed an impulse on the left.
std::vector<float> tankResponse(LateReverb<4>& tank, size_t frames)
{
    std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
    l[0] = 1.0f;
    for (size_t done = 0; done < frames; done += 512) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(512, frames - done));
        float* channels[2] = {l.data() + done, r.data() + done};
        tank.process(channels, n);
    }
    return l;
}

// Decay in dB per second of the diffuse tail: the energy of 0.5..1 s against 2..2.5 s.
double decayRate(const std::vector<float>& x, float rate)
{
    // x must cover at least 2.5 s; the callers render 3 s. The windows start 1.5 s apart, hence
    // the division: a fall from -20 dB to -50 dB gives 20 dB per second, positive for a dying
    // tail.
    const auto window = static_cast<size_t>(0.5f * rate);
    const double early = measure::rms(x, static_cast<size_t>(0.5f * rate), static_cast<size_t>(0.5f * rate) + window);
    const double late = measure::rms(x, static_cast<size_t>(2.0f * rate), static_cast<size_t>(2.0f * rate) + window);
    return (measure::toDb(early) - measure::toDb(late)) / 1.5;
}

} // namespace

TEST(LateReverb, TheTailLastsLongerAsTheDecayRises)
{
    double previous = 1e9;
    for (float t : {0.3f, 0.6f, 0.9f, 1.0f}) {
        LateReverb<4> tank;
        tank.prepare(48000.0f);
        tank.setDecayMain(t);
        const auto y = tankResponse(tank, 3 * 48000);
        const double rate = decayRate(y, 48000.0f);
        EXPECT_LT(rate, previous) << t;
        previous = rate;
        if (t == 1.0f) {
            EXPECT_LT(rate, 1.0) << "the longest decay loses under 0.1 dB per pass";
        } else {
            EXPECT_GT(rate, 2.0) << t;
        }
    }
}

// Below 32 kHz the stages were timed as at 32 kHz: at 22050 Hz every pass took 45 % longer
// and the tail lasted that much longer with it.
TEST(LateReverb, TheTailDecaysAtTheSameRateAtEveryHostRate)
{
    // The decay per second depends on how many passes fit in a second, so stage lengths in frames
    // must scale with the rate. Lengths fixed for 32 kHz would give 22050 / 32000 = 0.69 of the
    // reference at 22050 Hz, far outside the 4 % allowed.
    const auto decayAt = [](float rate) {
        LateReverb<4> tank;
        tank.prepare(rate);
        tank.setDecayMain(0.6f);
        return decayRate(tankResponse(tank, static_cast<size_t>(3.0f * rate)), rate);
    };
    const double reference = decayAt(44100.0f);
    for (float rate : {16000.0f, 22050.0f, 32000.0f, 48000.0f, 96000.0f})
        EXPECT_NEAR(decayAt(rate) / reference, 1.0, 0.04) << rate << " Hz, " << reference << " dB/s at 44.1 kHz";
}

TEST(LateReverb, WithoutDensityEveryStageIsAPlainDelay)
{
    LateReverb<4> tank;
    tank.prepare(48000.0f);
    tank.setReady(false);
    tank.setDensity(0.0f);
    tank.setReady(true);
    tank.setDecayMain(0.0f); // no feedback: one pass only
    const auto y = tankResponse(tank, 16000);
    // The end sums start at 1 because a line end is heard one frame later than its six offsets add
    // up to; the mid taps have no such extra frame.
    int32_t mid0 = 0, mid2 = 0, end0 = 1, end2 = 1;
    for (int s = 0; s < 3; ++s) {
        mid0 += tank.readOffset(0, s);
        mid2 += tank.readOffset(2, s);
    }
    for (int s = 0; s < 6; ++s) {
        end0 += tank.readOffset(0, s);
        end2 += tank.readOffset(2, s);
    }
    std::vector<size_t> expected = {static_cast<size_t>(mid0), static_cast<size_t>(mid2), static_cast<size_t>(end0),
                                    static_cast<size_t>(end2)};
    std::vector<size_t> found;
    for (size_t i = 0; i < y.size(); ++i)
        if (std::fabs(y[i]) > 1e-6f)
            found.push_back(i);
    // found is in time order, expected is not yet. Comparing whole vectors also rejects extra
    // peaks and two taps on the same frame.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_NEAR(y[static_cast<size_t>(mid0)], 0.70625f, 1e-5f);
}

TEST(LateReverb, AmbienceChoosesBetweenMidTapsAndLineEnds)
{
    for (float ambience : {0.0f, 1.0f}) {
        LateReverb<4> tank;
        tank.prepare(48000.0f);
        tank.setReady(false);
        tank.setDensity(0.0f);
        tank.setReady(true);
        tank.setDecayMain(0.0f);
        tank.setAmbience(ambience);
        const auto y = tankResponse(tank, 16000);
        int32_t mid0 = 0, end0 = 1;
        for (int s = 0; s < 6; ++s) {
            end0 += tank.readOffset(0, s);
            if (s < 3)
                mid0 += tank.readOffset(0, s);
        }
        if (ambience == 0.0f) {
            EXPECT_NEAR(y[static_cast<size_t>(mid0)], 1.0f, 1e-5f);
            EXPECT_NEAR(y[static_cast<size_t>(end0)], 0.0f, 1e-6f);
        } else {
            EXPECT_NEAR(y[static_cast<size_t>(mid0)], 0.0f, 1e-6f);
            EXPECT_NEAR(y[static_cast<size_t>(end0)], 1.0f, 1e-5f);
        }
    }
}

TEST(LateReverb, RoomSizeChangesFadeAndTakeEffect)
{
    LateReverb<5> tank;
    tank.prepare(44100.0f);
    const int32_t before = tank.readOffset(0, 0);
    // Set without setReady(false), so the new size comes in through a fade and needs process calls
    // to take effect.
    tank.setRoomSize(0.0f);
    std::vector<std::vector<float>> ch(5, std::vector<float>(512, 0.1f));
    float* channels[5] = {ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data(), ch[4].data()};
    tank.process(channels, 512);
    EXPECT_TRUE(tank.fading());
    for (int b = 0; b < 20; ++b) {
        // process leaves its output in the buffers, so without the refill the tank would be fed
        // its own output. Twenty blocks of 512 are about 232 ms, by which time the fade must be
        // over.
        for (auto& c : ch)
            std::fill(c.begin(), c.end(), 0.1f);
        tank.process(channels, 512);
        for (auto& c : ch)
            ASSERT_TRUE(measure::allFinite(c));
    }
    EXPECT_FALSE(tank.fading());
    // Size 0 still keeps a hundredth of the stage time: 0.01 x 44100 x 0.009979167 = 4.40, cut to
    // 4, plus 1 gives 5 frames.
    EXPECT_EQ(tank.readOffset(0, 0), 1 + static_cast<int32_t>(0.01f * 44100.0f * 0.009979167f));
    EXPECT_LT(tank.readOffset(0, 0), before);
    LateReverb<4> stereo;
    stereo.prepare(48000.0f);
    // While not ready the size applies at once, so the offset can be read without a process call.
    stereo.setReady(false);
    stereo.setRoomSize(0.0f);
    EXPECT_EQ(stereo.readOffset(0, 0), 5) << "at 48 kHz stage 0 of line 0 shrinks to 5 samples";
}
