// The whole organ behind its VST 3 processor at the lowest rate it takes, 8 kHz, in blocks of
// 1024 as a validator plays it: a held chord stays finite sound, within the amplifier's
// bound, whatever a host parameter is set to, and High Cut turned past Nyquist and back
// keeps the organ playing.
#include "frame/organ/OrganVstRig.h"
#include "platform/vst3/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace organ_rates_unit {

using namespace organrig;

namespace {

constexpr double kRate = 8000.0;
constexpr int32 kBlock = 1024;
// The amplifier gives at most 14 (its clipper's 0.25 through the stages after it); below
// 44.1 kHz the cabinet passes it on as it is.
constexpr double kBound = 14.0;
// The organ's own host parameters; the MIDI controllers' stand-ins follow them.
constexpr int32 kHostParameters = 31;

struct Played {
    int64_t nonFinite = 0;
    double peak = 0.0;
    std::vector<float> last; // the left channel of the last block
};

class OrganAt8k : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start(kRate, kBlock));
        auto chord = make<zunahost::EventList>();
        for (int16 key : {36, 48, 60, 64, 67, 72, 84, 96})
            chord->events.push_back(zunahost::noteEvent(true, 0, 0, key, 0.8f));
        rig.process(kBlock, chord.get());
    }

    // Blocks with the value set at the first one's start.
    void play(ParamID id, double value, int32 blocks, Played& p)
    {
        auto changes = make<zunahost::ParameterChanges>();
        changes->add(id, 0, value);
        for (int32 b = 0; b < blocks; ++b) {
            rig.process(kBlock, nullptr, b == 0 ? changes.get() : nullptr);
            for (const std::vector<float>& side : rig.out)
                for (float x : side) {
                    if (!std::isfinite(x))
                        ++p.nonFinite;
                    else
                        p.peak = std::max(p.peak, static_cast<double>(std::fabs(x)));
                }
        }
        p.last = rig.out[0];
    }

    ParamID idOf(const std::string& title)
    {
        for (int32 i = 0; i < rig.controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            rig.controller->getParameterInfo(i, info);
            if (text16ToUtf8(info.title, 128) == title)
                return info.id;
        }
        ADD_FAILURE() << "no host parameter \"" << title << "\"";
        return 0;
    }

    OrganRig rig;
};

TEST_F(OrganAt8k, EveryHostParameterSweptKeepsTheSoundFiniteAndBounded)
{
    ASSERT_GE(rig.controller->getParameterCount(), kHostParameters);
    for (int32 i = 0; i < kHostParameters; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(rig.controller->getParameterInfo(i, info), kResultOk);
        const std::string title = text16ToUtf8(info.title, 128);
        const double initial = rig.controller->getParamNormalized(info.id);
        Played p;
        for (int32 step = 0; step <= 10; ++step)
            play(info.id, step / 10.0, 1, p);
        play(info.id, initial, 2, p);
        EXPECT_EQ(p.nonFinite, 0) << title;
        EXPECT_LT(p.peak, kBound) << title;
        EXPECT_GT(rms(p.last), 1e-3) << title << ": the chord still sounds";
    }
}

// Before, High Cut at 0.8 (11 kHz) drove the amplifier's high cut past where it holds: the
// organ gave infinities and no numbers from then on, back at 0.5 too.
TEST_F(OrganAt8k, HighCutPastNyquistAndBackKeepsPlaying)
{
    const ParamID highCut = idOf("High Cut");
    Played past, back;
    play(highCut, 0.8, 4, past);
    play(highCut, 0.5, 4, back);
    EXPECT_EQ(past.nonFinite, 0);
    EXPECT_EQ(back.nonFinite, 0);
    EXPECT_LT(past.peak, kBound);
    EXPECT_LT(back.peak, kBound);
    EXPECT_GT(rms(back.last), 1e-3) << "the chord still sounds";
}

} // namespace

} // namespace organ_rates_unit
