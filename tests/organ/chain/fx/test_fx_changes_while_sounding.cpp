// Insert effects with a setting changed while they sound, as a host's automation changes
// it: between blocks, at once, in the middle of a held tone. Whatever the jump, the member
// must stay as loud as its two settings allow and, once its input stops, die away as it
// does with the new setting held from the start.
#include "FxRig.h"
#include "organ/chain/fx/FX_Dynamics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace fx_changes_while_sounding_unit {

using namespace fxrig;
using organ::FX_Limiter;

namespace {

constexpr int32_t kBlock = 32;

// A tone of 220 Hz left and 330 Hz right at 0.3, the slot at from until jumpAt and at to
// after it, in blocks of kBlock; the input stops at stopAt and silence follows to frames.
Stereo renderJump(int32_t type, float rate, int32_t slot, float from, float to, size_t jumpAt, size_t stopAt,
                  size_t frames)
{
    auto fx = make(type, rate, {{slot, from}});
    Stereo s = sine(frames, 220.0, 330.0, rate, 0.3f);
    for (size_t n = stopAt; n < frames; ++n)
        s.left(n) = s.right(n) = 0.0f;
    for (size_t at = 0; at < frames; at += kBlock) {
        if (at >= jumpAt)
            fx->setParameter(slot, to);
        const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, frames - at));
        bool silent = false;
        fx->process(s.data.data() + 2 * at, n, 0.0, &silent);
    }
    return s;
}

// The level above 5 kHz (two second-order high-passes, Butterworth together), as the
// loudest RMS over 64-frame windows in from..to of either channel, in dB: where a tone's
// steps and clicks show.
double clickLevel(const Stereo& s, double rate, size_t from, size_t to)
{
    struct HighPass {
        double b0, b1, b2, a1, a2, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        HighPass(double hz, double q, double rate)
        {
            const double w = 2.0 * kPi * hz / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
            const double a0 = 1.0 + alpha;
            b0 = b2 = (1.0 + c) / 2.0 / a0;
            b1 = -(1.0 + c) / a0;
            a1 = -2.0 * c / a0;
            a2 = (1.0 - alpha) / a0;
        }
        double run(double x)
        {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    double loudest = 1e-12;
    for (int32_t c = 0; c < 2; ++c) {
        HighPass first(5000.0, 0.5412, rate), second(5000.0, 1.3066, rate);
        std::vector<double> high(s.frames());
        for (size_t n = 0; n < s.frames(); ++n)
            high[n] = second.run(first.run(c == 0 ? s.left(n) : s.right(n)));
        for (size_t n = from; n + 64 <= to; n += 32) {
            double sum = 0.0;
            for (size_t k = n; k < n + 64; ++k)
                sum += high[k] * high[k];
            loudest = std::max(loudest, std::sqrt(sum / 64.0));
        }
    }
    return 20.0 * std::log10(loudest);
}

struct LowCutCase {
    int32_t type;
    int32_t slot;
    const char* label;
};

std::string lowCutName(const ::testing::TestParamInfo<LowCutCase>& info)
{
    std::string name = info.param.label;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The members whose input passes a one-pole low cut that a setting turns off at zero: the
// reverbs' and rooms' Low EQ, and the tape delay's Vintage (its loop's low cut).
const LowCutCase kLowCuts[] = {
    {0, 3, "Reverb Low EQ"},
    {9, 5, "NuVerb Low EQ"},
    {1, 5, "Hall Reverb Low EQ"},
    {2, 5, "Plate Reverb Low EQ"},
    {3, 5, "Tullverb Low EQ"},
    {5, 3, "Non Linear Reverb Low EQ"},
    {6, 3, "Early Reflections Low EQ"},
    {8, 3, "Overheads Low EQ"},
    {13, 4, "Tape Delay Vintage"},
};

class FxLowCutTurnedOffWhileSounding : public ::testing::TestWithParam<LowCutCase> {};

// Turned from full to zero while the tone sounds, the low cut must not leave the level its
// follower had standing at the input: three seconds after the tone stops the member is as
// quiet as with zero held throughout (before, an offset of 0.01 to 0.5 sounded on for ever).
TEST_P(FxLowCutTurnedOffWhileSounding, LeavesNoOffsetAfterTheInputStopsAtAnyRate)
{
    const LowCutCase c = GetParam();
    for (float rate : {8000.0f, 44100.0f, 96000.0f}) {
        const size_t jumpAt = static_cast<size_t>(0.75f * rate) + 7, stopAt = static_cast<size_t>(1.25f * rate);
        const size_t frames = stopAt + static_cast<size_t>(4.0f * rate);
        const Stereo jumped = renderJump(c.type, rate, c.slot, 1.0f, 0.0f, jumpAt, stopAt, frames);
        const Stereo held = renderJump(c.type, rate, c.slot, 0.0f, 0.0f, jumpAt, stopAt, frames);
        ASSERT_TRUE(allFinite(jumped.data)) << c.label << " at " << rate;
        const size_t lastFrom = 2 * (frames - static_cast<size_t>(0.5f * rate));
        const double jumpedTail = rms(jumped.data, lastFrom, jumped.data.size());
        const double heldTail = rms(held.data, lastFrom, held.data.size());
        EXPECT_LT(jumpedTail, std::max(10.0 * heldTail, 1e-4)) << c.label << " at " << rate << ": held " << heldTail;
        // The change itself takes effect while the tone sounds: the member then passes it
        // as it does with zero held (within 3 dB over the last quarter second of tone).
        const size_t toneFrom = 2 * (stopAt - static_cast<size_t>(0.25f * rate)), toneTo = 2 * stopAt;
        const double jumpedTone = rms(jumped.data, toneFrom, toneTo), heldTone = rms(held.data, toneFrom, toneTo);
        EXPECT_NEAR(20.0 * std::log10(jumpedTone / heldTone), 0.0, 3.0) << c.label << " at " << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(Members, FxLowCutTurnedOffWhileSounding, ::testing::ValuesIn(kLowCuts), lowCutName);

} // namespace

struct SweepCase {
    int32_t type;
    int32_t slot;
    const char* label;
};

// The settings that move a read point of a line: the echo members' Delay, the reverbs'
// pre-delay, the pitch taps' offset, the maximizer's look-ahead, the rooms' allpass
// sections, NuVerb's diffuser and nested allpasses, and the diffuser inside the Diffuser
// Delay's line, whose sections follow the shorter tap and Diffusion; and Balance, which
// moves the fed-back longer tap from one side to the other.
const SweepCase kSweeps[] = {
    {10, 2, "Delay Delay"},         {11, 2, "Stereo Delay Delay"},   {12, 2, "Long Delay Delay"},
    {14, 2, "Ducking Delay Delay"}, {1, 3, "Hall Reverb Pre Del"},   {2, 3, "Plate Reverb Pre Del"},
    {3, 3, "Tullverb Pre Del"},     {13, 2, "Tape Delay Delay"},     {13, 5, "Tape Delay Head 1"},
    {60, 5, "Pitch Shift Delay"},   {94, 3, "Maximizer Look-Ahead"}, {6, 2, "Early Reflections Time"},
    {8, 2, "Overheads Time"},       {8, 6, "Overheads Room Size"},   {9, 3, "NuVerb Pre Delay"},
    {9, 7, "NuVerb ER Length"},     {9, 9, "NuVerb Size"},           {16, 2, "Diffuser Delay"},
    {16, 4, "Diffuser Balance"},    {16, 6, "Diffuser Diffusion"},   {10, 4, "Delay Balance"},
    {14, 4, "Ducking Balance"},
};

std::string sweepName(const ::testing::TestParamInfo<SweepCase>& info)
{
    std::string name = info.param.label;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class FxReadPointSweptWhileSounding : public ::testing::TestWithParam<SweepCase> {};

// Swept over its whole range in a second, a step every 32 frames, under a held tone: the
// read point fades from one place of the line to the next, so the sweep adds no clicks.
// Above 5 kHz it stays within 20 dB of the loudest the member gives with the setting held
// anywhere on the way (before, 36 to 38 dB above for the echoes, 41 to 70 dB for the
// pre-delays, 60 to 67 dB for the tape heads, 34 dB for the pitch taps, 32 dB for the
// maximizer's look-ahead, 79 to 89 dB for the rooms' sections, 58 to 77 dB for NuVerb's and
// 42 to 53 dB for the Diffuser Delay's, the read point jumping at every step; and 25 dB for
// the echoes' Balance, the feedback switching to the tap still short at the middle).
TEST_P(FxReadPointSweptWhileSounding, MovesWithoutClicks)
{
    const SweepCase c = GetParam();
    constexpr float kRate = 44100.0f;
    const size_t settle = static_cast<size_t>(0.5f * kRate), sweep = static_cast<size_t>(kRate);
    double held = -300.0;
    for (int32_t k = 0; k <= 10; ++k) {
        const float v = 0.1f * static_cast<float>(k);
        const Stereo h = renderJump(c.type, kRate, c.slot, v, v, 0, 2 * settle, 2 * settle);
        held = std::max(held, clickLevel(h, kRate, settle, h.frames()));
    }
    for (float from : {0.0f, 1.0f}) {
        const float to = 1.0f - from;
        auto fx = make(c.type, kRate, {{c.slot, from}});
        Stereo s = sine(settle + sweep, 220.0, 330.0, kRate, 0.3f);
        for (size_t at = 0; at < s.frames(); at += kBlock) {
            const float t = at < settle ? 0.0f : static_cast<float>(at - settle) / static_cast<float>(sweep);
            fx->setParameter(c.slot, from + (to - from) * t);
            const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, s.frames() - at));
            bool silent = false;
            fx->process(s.data.data() + 2 * at, n, 0.0, &silent);
        }
        ASSERT_TRUE(allFinite(s.data)) << c.label;
        EXPECT_LT(clickLevel(s, kRate, settle, s.frames()), held + 20.0) << c.label << " from " << from;
    }
}

INSTANTIATE_TEST_SUITE_P(Members, FxReadPointSweptWhileSounding, ::testing::ValuesIn(kSweeps), sweepName);

// The limiter's drive jumped over its whole range under a held tone: the output stays near
// the ceiling both settings hold (before, 2.8 at the jump over a ceiling of 0.5, while the
// detector caught up with 30 dB more), and a tenth of a second later it sounds as the new
// drive held from the start.
TEST(FxLimiterDriveChangedWhileSounding, AJumpOfTheWholeRangeStaysAtTheCeilingAndTakesEffectAtOnce)
{
    for (float rate : {44100.0f, 96000.0f}) {
        for (float from : {0.0f, 1.0f}) {
            const float to = 1.0f - from;
            const size_t jumpAt = static_cast<size_t>(0.75f * rate) + 13, frames = static_cast<size_t>(1.5f * rate);
            const Stereo jumped = renderJump(FX_Limiter::kType, rate, FX_Limiter::Drive, from, to, jumpAt, frames,
                                             frames);
            const Stereo before = renderJump(FX_Limiter::kType, rate, FX_Limiter::Drive, from, from, 0, frames, frames);
            const Stereo after = renderJump(FX_Limiter::kType, rate, FX_Limiter::Drive, to, to, 0, frames, frames);
            ASSERT_TRUE(allFinite(jumped.data));
            const size_t settled = 2 * static_cast<size_t>(0.5f * rate);
            const double ceiling = std::max(peak(std::vector<float>(before.data.begin() + settled, before.data.end())),
                                            peak(std::vector<float>(after.data.begin() + settled, after.data.end())));
            const std::vector<float> rest(jumped.data.begin() + 2 * jumpAt, jumped.data.end());
            EXPECT_LT(peak(rest), 1.25 * ceiling) << "drive " << from << " to " << to << " at " << rate;
            const size_t from2 = 2 * (jumpAt + static_cast<size_t>(0.1f * rate));
            const double jumpedLevel = rms(jumped.data, from2, jumped.data.size());
            const double afterLevel = rms(after.data, from2, after.data.size());
            EXPECT_NEAR(20.0 * std::log10(jumpedLevel / afterLevel), 0.0, 0.1)
                << "drive " << from << " to " << to << " at " << rate;
        }
    }
}

} // namespace fx_changes_while_sounding_unit
