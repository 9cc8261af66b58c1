// zuna-host as a whole: it loads the test bundle like a Linux host, renders a two-note MIDI
// file into a WAV, and saves and restores the plug-in's state.
#include "tools/zuna-host/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status;
    std::string output;
};

ToolRun run(const std::string& arguments)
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

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Frequency from the rising zero crossings between from and to.
double frequency(const std::vector<float>& x, std::size_t from, std::size_t to, int rate)
{
    std::size_t first = 0;
    std::size_t last = 0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first) : 0.0;
}

const std::string kBundle = ZUNA_TEST_BUNDLE;
const std::string kMidi = ZUNA_TWO_NOTES;
const std::string kOut = ZUNA_TEST_OUTPUT;

TEST(ZunaHost, RendersTwoNotesThroughTheTestBundle)
{
    const std::string wav = kOut + "/two-notes.wav";
    const ToolRun r = run("render " + kBundle + " " + kMidi + " " + wav + " --rate 48000 --block 1000 --tail 0.5");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Rendered: 72000 frames, 1.500 s at 48000 Hz in blocks of 1000"), std::string::npos)
        << r.output;

    std::vector<std::vector<float>> channels;
    int rate = 0;
    ASSERT_TRUE(zunahost::readWav(wav, channels, rate));
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(channels[0].size(), 72000u); // two beats at 120 bpm and the tail
    const std::vector<float>& left = channels[0];

    // One sine of amplitude 0.25 per note: A4 for the first half second, then E5.
    float peak = 0.0f;
    for (float v : left)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.25f, 0.005f);
    EXPECT_NEAR(rms(left, 2400, 21600), 0.25 / std::sqrt(2.0), 0.005);
    EXPECT_NEAR(frequency(left, 2400, 21600, rate), 440.0, 1.0);
    EXPECT_NEAR(rms(left, 26400, 45600), 0.25 / std::sqrt(2.0), 0.005);
    EXPECT_NEAR(frequency(left, 26400, 45600, rate), 659.26, 1.5);
    // Silent once both notes are off.
    EXPECT_LT(rms(left, 48500, 72000), 1e-6);
    EXPECT_EQ(channels[1], left);
}

TEST(ZunaHost, SavesAndRestoresTheState)
{
    const std::string state = kOut + "/two-notes.state";
    const ToolRun save = run("render " + kBundle + " " + kMidi + " " + kOut + "/save.wav --save-state " + state);
    ASSERT_EQ(save.status, 0) << save.output;
    EXPECT_NE(save.output.find("State saved to"), std::string::npos) << save.output;
    const ToolRun load = run("render " + kBundle + " " + kMidi + " " + kOut + "/load.wav --block 64 --load-state " + state);
    ASSERT_EQ(load.status, 0) << load.output;
    EXPECT_NE(load.output.find("State restored from"), std::string::npos) << load.output;

    // A damaged state file is refused.
    const std::string damaged = kOut + "/damaged.state";
    {
        FILE* f = std::fopen(damaged.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("ZHST garbage", f);
        std::fclose(f);
    }
    const ToolRun refused = run("render " + kBundle + " " + kMidi + " " + kOut + "/x.wav --load-state " + damaged);
    EXPECT_EQ(refused.status, 1) << refused.output;
}

// A Standard MIDI File: one track, 480 ticks a beat, a note whose end comes after delta.
void writeMidi(const std::string& path, uint32_t delta)
{
    std::string track = std::string("\x00\x90\x3C\x64", 4);
    // The delta as a variable-length quantity.
    std::string vlq(1, static_cast<char>(delta & 0x7F));
    for (uint32_t rest = delta >> 7; rest; rest >>= 7)
        vlq.insert(vlq.begin(), static_cast<char>(0x80 | (rest & 0x7F)));
    track += vlq + std::string("\x80\x3C\x00\x00\xFF\x2F\x00", 7);
    std::string file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14);
    file += "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<char>((track.size() >> shift) & 0xFF));
    file += track;
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
}

// A MIDI file whose one delta time spans days is refused with a clear message before
// anything is rendered, and the tool exits normally.
TEST(ZunaHost, RefusesARenderLongerThanItsLimit)
{
    const std::string mid = kOut + "/huge-delta.mid";
    const std::string wav = kOut + "/huge-delta.wav";
    writeMidi(mid, 0x0FFFFFFF);
    std::remove(wav.c_str());
    const ToolRun r = run("render " + kBundle + " " + mid + " " + wav + " --rate 48000");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("renders at most 3600 s"), std::string::npos) << r.output;
    FILE* left = std::fopen(wav.c_str(), "rb");
    EXPECT_EQ(left, nullptr) << "nothing was written";
    if (left)
        std::fclose(left);

    // One just inside the limit's reach renders (a minute here), block by block.
    writeMidi(mid, 480 * 120);
    const ToolRun ok = run("render " + kBundle + " " + mid + " " + wav + " --rate 8000 --block 4096 --tail 0");
    ASSERT_EQ(ok.status, 0) << ok.output;
    std::vector<std::vector<float>> channels;
    int rate = 0;
    ASSERT_TRUE(zunahost::readWav(wav, channels, rate));
    EXPECT_EQ(channels[0].size(), 480000u);
}

TEST(ZunaHost, WrongUsageAnswersTwo)
{
    EXPECT_EQ(run("render").status, 2);
    EXPECT_EQ(run("render " + kBundle + " " + kMidi + " x.wav --block 0").status, 2);
}

} // namespace
