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
