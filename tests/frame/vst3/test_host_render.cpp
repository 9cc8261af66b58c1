// zuna-host as a whole: it loads the test bundle like a Linux host, renders a two-note MIDI
// file into a WAV, and saves and restores the plug-in's state.
#include "tools/zuna-host/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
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
    const ToolRun load = run("render " + kBundle + " " + kMidi + " " + kOut + "/load.wav --block 64 --load-state "
                             + state);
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

// A track of raw events (tick, bytes as they stand in the file), 480 ticks a beat.
void writeTrack(const std::string& path, const std::vector<std::pair<uint32_t, std::string>>& events)
{
    std::string track;
    uint32_t last = 0;
    for (const auto& e : events) {
        uint32_t delta = e.first - last;
        last = e.first;
        std::string vlq(1, static_cast<char>(delta & 0x7F));
        for (delta >>= 7; delta; delta >>= 7)
            vlq.insert(vlq.begin(), static_cast<char>(0x80 | (delta & 0x7F)));
        track += vlq + e.second;
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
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

// A Standard MIDI File: one track, 480 ticks a beat, a note whose end comes after delta.
void writeMidi(const std::string& path, uint32_t delta)
{
    writeTrack(path, {{0, std::string("\x90\x3C\x64", 3)}, {delta, std::string("\x80\x3C\x00", 3)}});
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

// System-exclusive messages in the MIDI file reach the plug-in at their times: the test
// instrument's level follows the universal master volume, sent once whole and once split
// into a first packet and its continuation.
TEST(ZunaHost, PassesSystemExclusiveMessagesToThePlugIn)
{
    const std::string mid = kOut + "/sysex.mid", wav = kOut + "/sysex.wav";
    writeTrack(mid, {
                        {0, std::string("\x90\x45\x7F", 3)},                           // A4
                        {480, std::string("\xF0\x07\x7F\x7F\x04\x01\x00\x40\xF7", 9)}, // volume 1/2
                        {960, std::string("\xF7\x02\xF3\x01", 4)},                     // an escape: not sent
                        {1440, std::string("\xF0\x04\x7F\x7F\x04\x01", 6)},            // volume 1/4 ...
                        {1440, std::string("\xF7\x03\x00\x20\xF7", 5)},                // ... its end
                        {1920, std::string("\x80\x45\x00", 3)},
                    });
    const ToolRun r = run("render " + kBundle + " " + mid + " " + wav + " --rate 48000 --block 256 --tail 0");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::vector<float>> channels;
    int rate = 0;
    ASSERT_TRUE(zunahost::readWav(wav, channels, rate));
    ASSERT_EQ(channels[0].size(), 96000u);
    const double full = 0.25 / std::sqrt(2.0);
    const std::vector<float>& left = channels[0];
    EXPECT_NEAR(rms(left, 2400, 21600), full, 0.003);
    EXPECT_NEAR(rms(left, 26400, 69600), full / 2.0, 0.003);
    EXPECT_NEAR(rms(left, 74400, 93600), full / 4.0, 0.003);
    // The change falls on the message's sample, inside a block.
    double before = 0.0, after = 0.0;
    for (std::size_t i = 24000 - 200; i < 24000; ++i)
        before = std::max(before, static_cast<double>(std::fabs(left[i])));
    for (std::size_t i = 24000; i < 24000 + 200; ++i)
        after = std::max(after, static_cast<double>(std::fabs(left[i])));
    EXPECT_NEAR(after / before, 0.5, 0.05);
}

// Audio comes in: the effect edition plays a sine through its amplifier and cabinet, and
// nothing when its input is silent; the MIDI file may be left out.
TEST(ZunaHost, PlaysAudioIntoThePlugIn)
{
    const int rate = 44100;
    std::vector<std::vector<float>> sine(2, std::vector<float>(rate / 2)), silence = sine;
    for (std::size_t i = 0; i < sine[0].size(); ++i)
        sine[0][i] = sine[1][i] = 0.3f
                                  * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate));
    for (std::size_t i = 0; i < silence[0].size(); ++i)
        silence[0][i] = silence[1][i] = 0.0f;
    const std::string in = kOut + "/fx-in.wav", quiet = kOut + "/fx-quiet.wav", out = kOut + "/fx-out.wav";
    ASSERT_TRUE(zunahost::writeFloatWav(in, sine, rate));
    ASSERT_TRUE(zunahost::writeFloatWav(quiet, silence, rate));

    const ToolRun played = run("render " + std::string(ZUNA_FX_BUNDLE) + " " + out + " --audio-in " + in
                               + " --tail 0.25");
    ASSERT_EQ(played.status, 0) << played.output;
    EXPECT_NE(played.output.find("Rendered: 33075 frames, 0.750 s at 44100 Hz"), std::string::npos) << played.output;
    std::vector<std::vector<float>> channels;
    int readRate = 0;
    ASSERT_TRUE(zunahost::readWav(out, channels, readRate));
    EXPECT_GT(rms(channels[0], 2205, 22050), 0.02);
    EXPECT_GT(rms(channels[1], 2205, 22050), 0.02);

    const ToolRun still = run("render " + std::string(ZUNA_FX_BUNDLE) + " " + kMidi + " " + out + " --audio-in " + quiet
                              + " --tail 0.25");
    ASSERT_EQ(still.status, 0) << still.output;
    ASSERT_TRUE(zunahost::readWav(out, channels, readRate));
    EXPECT_LT(rms(channels[0], 0, channels[0].size()), 1e-4);

    EXPECT_EQ(run("render " + std::string(ZUNA_FX_BUNDLE) + " " + out).status, 2) << "no input at all";
    const ToolRun unreadable = run("render " + std::string(ZUNA_FX_BUNDLE) + " " + out + " --audio-in " + kMidi);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.output.find("not a readable WAV file"), std::string::npos) << unreadable.output;
}

TEST(ZunaHost, WrongUsageAnswersTwo)
{
    EXPECT_EQ(run("render").status, 2);
    EXPECT_EQ(run("render " + kBundle + " " + kMidi + " x.wav --block 0").status, 2);
}

} // namespace
