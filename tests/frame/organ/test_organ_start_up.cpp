// The organ started as hosts start it: initialised at the stream's default rate, then set up
// for the host's rate (or, by some hosts, only activated) before it plays. Its tonewheel tables,
// the costly part of a load, are made once, for the rate it plays at, and the keys sound at
// their pitch whichever way it was started.
#include "frame/organ/OrganVstRig.h"
#include "framework/StreamInfo.h"
#include "organ/chain/ChainSignals.h"
#include "organ/voice/bank/VortaSharedBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace organ_start_up_unit {

using namespace organrig;

namespace {

constexpr int32 kBlock = 512;
constexpr int16 kA4 = 69;

TEST(OrganStartUp, TheTonewheelTablesAreMadeOnceForTheRateTheOrganPlaysAt)
{
    struct Case {
        const char* name;
        bool setUp;
        double rate;
    };
    const Case cases[] = {{"set up for 48 kHz", true, 48000.0},
                          {"set up for 44.1 kHz, the default", true, 44100.0},
                          {"activated without a set-up", false, 44100.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrganRig rig;
        ASSERT_TRUE(rig.open());
        const int32_t initialised = vorta::SharedBlocks::liveBlocks();
        if (c.setUp) {
            ProcessSetup setup{kRealtime, kSample32, kBlock, c.rate};
            ASSERT_EQ(rig.processor->setupProcessing(setup), kResultOk);
            EXPECT_GT(vorta::SharedBlocks::liveBlocks(), initialised) << "the tables come with the host's rate";
        }
        const int32_t setUp = vorta::SharedBlocks::liveBlocks();
        ASSERT_EQ(rig.processor->setActive(true), kResultOk);
        rig.processor->setProcessing(true);
        if (c.setUp)
            EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), setUp) << "activation keeps the set-up's tables";
        else
            EXPECT_GT(vorta::SharedBlocks::liveBlocks(), initialised) << "activation makes them";

        // A4's 8' at 440 Hz at the rate played; tables made for another rate would put it a
        // semitone and a half away.
        auto note = make<zunahost::EventList>();
        note->events.push_back(zunahost::noteEvent(true, 0, 0, kA4, 100.0f / 127.0f));
        std::vector<float> out = rig.render(static_cast<int32>(c.rate), kBlock, note.get());
        out.resize(static_cast<size_t>(c.rate));
        const size_t first = static_cast<size_t>(c.rate) / 4, count = 16384;
        const double at440 = chainsignal::windowedAmplitude(out, 440.0, c.rate, first, count);
        for (double wrong : {440.0 * 48000.0 / 44100.0, 440.0 * 44100.0 / 48000.0})
            EXPECT_GT(at440, 10.0 * chainsignal::windowedAmplitude(out, wrong, c.rate, first, count)) << wrong;
        EXPECT_GT(at440, 1e-3);
    }
}

// A host's rate the organ cannot play at (a few hundred hertz gave no numbers from the first
// blocks on, and for good) is refused, and the organ plays on at the rate it had.
TEST(OrganStartUp, RatesItCannotPlayAtAreRefusedAndItPlaysOnAtItsOwn)
{
    OrganRig rig;
    ASSERT_TRUE(rig.start(44100.0, kBlock));
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {500.0, 100.0, 1.0, 0.0, -44100.0, std::nan(""), inf, 7999.0, 768001.0, 1e9}) {
        SCOPED_TRACE(rate);
        rig.processor->setProcessing(false);
        rig.processor->setActive(false);
        ProcessSetup setup{kRealtime, kSample32, kBlock, rate};
        EXPECT_EQ(rig.processor->setupProcessing(setup), kResultFalse);
        EXPECT_FLOAT_EQ(rig.processor->streamInfo()->getSampleRate(), 44100.0f);
        ASSERT_EQ(rig.processor->setActive(true), kResultOk);
        rig.processor->setProcessing(true);
        auto note = make<zunahost::EventList>();
        note->events.push_back(zunahost::noteEvent(true, 0, 0, kA4, 100.0f / 127.0f));
        const std::vector<float> out = rig.render(8192, kBlock, note.get());
        EXPECT_EQ(std::count_if(out.begin(), out.end(), [](float x) { return !std::isfinite(x); }), 0);
        EXPECT_GT(chainsignal::windowedAmplitude(out, 440.0, 44100.0, 4096, 4096), 1e-3);
    }
    // The lowest and the highest rates it is made for are taken.
    for (double rate : {8000.0, 768000.0}) {
        ProcessSetup setup{kRealtime, kSample32, kBlock, rate};
        EXPECT_EQ(rig.processor->setupProcessing(setup), kResultOk) << rate;
        EXPECT_FLOAT_EQ(rig.processor->streamInfo()->getSampleRate(), static_cast<float>(rate));
    }
}

} // namespace

} // namespace organ_start_up_unit
