// zuna-host's module commands: listing the library and rendering through one module.
#include "tools/zuna-host/MidiFile.h"
#include "tools/zuna-host/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct ToolRun {
    int status;
    std::string output;
};

ToolRun runTool(const std::string& arguments)
{
    const std::string command = std::string(ZUNA_HOST) + " " + arguments + " 2>&1";
    ToolRun result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        result.output += buffer;
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string output(const std::string& name) { return std::string(ZUNA_TEST_OUTPUT) + "/" + name; }

} // namespace

TEST(HostModules, ListsEveryLibraryTypeWithItsCategory)
{
    const ToolRun run = runTool("modules");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("123 types"), std::string::npos) << run.output;
    for (const char* line : {"Delay                    effect          yes", "FMSynth                  instrument      yes",
                             "DrumSynth                instrument      yes", "Preview                  instrument      yes",
                             "Arpeggiator              MIDI processor  yes"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line;
}

TEST(HostModules, RendersAWaveThroughADelay)
{
    const int rate = 44100;
    std::vector<std::vector<float>> in(2, std::vector<float>(rate, 0.0f));
    in[0][4410] = in[1][4410] = 0.5f;
    const std::string wav = output("impulse.wav"), out = output("impulse-delayed.wav");
    ASSERT_TRUE(zunahost::writeFloatWav(wav, in, rate));
    const ToolRun run = runTool("render-module Delay " + wav + " " + out + " --tail 1");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::vector<float>> rendered;
    int readRate = 0;
    ASSERT_TRUE(zunahost::readWav(out, rendered, readRate));
    EXPECT_EQ(readRate, rate);
    ASSERT_EQ(rendered[0].size(), static_cast<size_t>(2 * rate));
    // The default delay: a quarter note at 120 bpm, half wet.
    size_t echo = 4410 + 1000;
    for (size_t i = echo; i < rendered[0].size(); ++i)
        if (std::fabs(rendered[0][i]) > std::fabs(rendered[0][echo]))
            echo = i;
    EXPECT_NEAR(static_cast<double>(echo), 4410.0 + 22050.0, 2.0);
}

TEST(HostModules, RefusesTypesItCannotBuild)
{
    zunahost::MidiTrackWriter track(480);
    track.message(0, 0x90, 60, 100);
    track.message(480, 0x80, 60, 0);
    const std::string mid = output("one-note.mid");
    ASSERT_TRUE(zunahost::writeFile(mid, track.file()));
    const ToolRun unknown = runTool("render-module NoSuchModule " + mid + " " + output("x.wav"));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("no module type named NoSuchModule"), std::string::npos) << unknown.output;
    const ToolRun wrongCase = runTool("render-module preview " + mid + " " + output("x.wav"));
    EXPECT_EQ(wrongCase.status, 1) << "type names compare with their case";
    EXPECT_NE(wrongCase.output.find("no module type named preview"), std::string::npos) << wrongCase.output;
    const ToolRun midiThroughEffect = runTool("render-module Chorus " + mid + " " + output("chorus.wav"));
    EXPECT_EQ(midiThroughEffect.status, 0) << midiThroughEffect.output;
    EXPECT_EQ(runTool("render-module Delay").status, 2);
}

// A module given its content folder as a data block, as an editor would, plays what it
// loads on the idle path between blocks: the drum synthesizer's kits.
TEST(HostModules, GivesTheModuleItsDataAndRunsTheIdleWork)
{
    zunahost::MidiTrackWriter track(480);
    track.message(0, 0x90, 48, 110);
    track.message(480, 0x80, 48, 0);
    const std::string mid = output("drum-hit.mid");
    ASSERT_TRUE(zunahost::writeFile(mid, track.file()));
    const auto peakOf = [](const std::string& wav) {
        std::vector<std::vector<float>> rendered;
        int rate = 0;
        double peak = -1.0;
        if (zunahost::readWav(wav, rendered, rate))
            for (const auto& channel : rendered)
                for (float x : channel)
                    peak = std::max(peak, static_cast<double>(std::fabs(x)));
        return peak;
    };
    const std::string root = std::string(ZUNA_DRUM_CONTENT) + "/";
    const ToolRun withContent =
        runTool("render-module DrumSynth " + mid + " " + output("drum-hit.wav") + " --data 283=" + root);
    ASSERT_EQ(withContent.status, 0) << withContent.output;
    EXPECT_GT(peakOf(output("drum-hit.wav")), 0.02);
    const ToolRun without = runTool("render-module DrumSynth " + mid + " " + output("drum-none.wav"));
    ASSERT_EQ(without.status, 0) << without.output;
    EXPECT_LT(peakOf(output("drum-none.wav")), 1e-6);
    for (const char* bad : {" --data 283", " --data x=1", " --data -1=a"})
        EXPECT_EQ(runTool("render-module DrumSynth " + mid + " " + output("x.wav") + bad).status, 2) << bad;
    EXPECT_EQ(runTool("render bundle.vst3 " + mid + " " + output("x.wav") + " --data 283=" + root).status, 2);
}

// A MIDI file whose one delta time spans days is refused before anything is rendered or
// held in memory, and the tool exits normally.
TEST(HostModules, RefusesARenderLongerThanItsLimit)
{
    zunahost::MidiTrackWriter track(480);
    track.message(0, 0x90, 60, 100);
    track.message(0x0FFFFFFF, 0x80, 60, 0);
    const std::string mid = output("huge-delta.mid"), wav = output("huge-delta-module.wav");
    ASSERT_TRUE(zunahost::writeFile(mid, track.file()));
    std::remove(wav.c_str());
    const ToolRun run = runTool("render-module Delay " + mid + " " + wav);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("renders at most 3600 s"), std::string::npos) << run.output;
    FILE* left = std::fopen(wav.c_str(), "rb");
    EXPECT_EQ(left, nullptr) << "nothing was written";
    if (left)
        std::fclose(left);
}
