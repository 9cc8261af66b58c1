// Each shipped library driven from two threads, as hosts drive it: the audio thread plays
// notes (the effect edition: a tone at its input) and automation block after block, while
// the host's UI thread, every few blocks, restores a saved state, changes the program,
// writes host parameters and runs the plug-in's timers. The sanitizer builds watch every
// access; in every build the output stays finite, the organ sounds, and the state restored
// last is the one the plug-in holds afterwards, byte for byte.
#include "sanitizers/PluginHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace pluginharness;

class HostThreads : public ::testing::TestWithParam<Library> {};

// Every host parameter moved, as a user moving the host's own controls does.
void writeEvery(PluginHost& host, int shift)
{
    for (int i = 0; i < host.parameterCount(); ++i)
        host.setParameter(i, static_cast<double>((i + shift) % 5) / 4.0);
}

TEST_P(HostThreads, StatesProgramsAndParametersFromTheUiThreadWhileAudioPlays)
{
    constexpr int kRounds = 64;
    std::string why;
    std::unique_ptr<PluginHost> host = PluginHost::open(GetParam(), why);
    ASSERT_TRUE(host) << why;
    host->idle(50);
    const std::vector<char> first = host->saveState();
    writeEvery(*host, 1);
    host->idle(50);
    const std::vector<char> second = host->saveState();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    {
        AudioThread audio(*host);
        for (int round = 0; round < kRounds; ++round) {
            audio.waitBlocks(2);
            switch (round % 4) {
            case 0: EXPECT_TRUE(host->restoreState(first)) << "round " << round; break;
            case 1: host->changeProgram(round / 4); break;
            case 2: writeEvery(*host, round); break;
            case 3: EXPECT_TRUE(host->restoreState(second)) << "round " << round; break;
            }
            host->idle(3);
        }
        audio.waitBlocks(8);
        audio.stop();
        EXPECT_TRUE(audio.finite());
        EXPECT_GT(audio.blocks(), kRounds * 2);
    }
    if (!GetParam().effect) {
        EXPECT_GT(host->soundingFrames.load(), 0) << "the organ played";
    }
    // Whatever ran meanwhile, a restore leaves the state it carried (once a program
    // change the audio thread took last has loaded: one still waiting loads after it).
    host->idle(100);
    ASSERT_TRUE(host->restoreState(second));
    host->idle(50);
    EXPECT_EQ(host->saveState(), second);
}

INSTANTIATE_TEST_SUITE_P(Libraries, HostThreads, ::testing::ValuesIn(libraries()),
                         [](const ::testing::TestParamInfo<Library>& p) { return std::string(p.param.name); });

} // namespace
