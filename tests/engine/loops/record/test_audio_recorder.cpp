// The loop recorder measured: the saved WAV has the length of the last bars and carries the
// tempo and the recorded tone, "Play" keeps recording to the bar line and then loops the last
// bars exactly, the overview shapes its peaks and moves its change counter per column, saves
// land only as new files inside the chosen folder, and broken transports stay harmless.
#include "engine/loops/record/AudioRecorder.h"

#include "../../effects/ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

AudioRecorder& recorder(ModuleDriver& d) { return *static_cast<AudioRecorder*>(d.module); }

// Runs the input through the module with the host playing: the song position advances with
// every block.
void play(ModuleDriver& d, std::vector<float>& l, std::vector<float>& r, int32_t blockLength)
{
    d.info.setPlaying(true);
    for (size_t done = 0; done < l.size(); done += static_cast<size_t>(blockLength)) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(blockLength), l.size() - done));
        d.block(l.data() + done, r.data() + done, n);
        d.info.advance(n);
    }
}

void silence(ModuleDriver& d, size_t frames, int32_t blockLength = 512)
{
    std::vector<float> l(frames), r(frames);
    play(d, l, r, blockLength);
}

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/zuna-recorder-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A WAV file read chunk by chunk, as any reader would.
struct ParsedWav {
    bool ok = false;
    uint32_t riffSize = 0;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0, byteRate = 0;
    size_t frames = 0;
    bool hasAcid = false;
    float tempo = 0;
    std::vector<float> left, right;
};

ParsedWav parseWav(const std::vector<uint8_t>& b)
{
    ParsedWav w;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
        return w;
    w.riffSize = le32(b.data() + 4);
    bool fmt = false, data = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(b.data() + at + 4);
        const uint8_t* body = b.data() + at + 8;
        if (at + 8 + size > b.size())
            return w;
        if (!std::memcmp(b.data() + at, "fmt ", 4) && size >= 16) {
            w.format = le16(body);
            w.channels = le16(body + 2);
            w.rate = le32(body + 4);
            w.byteRate = le32(body + 8);
            w.bits = le16(body + 14);
            fmt = true;
        } else if (!std::memcmp(b.data() + at, "data", 4) && fmt && w.channels == 2 && w.bits == 24) {
            w.frames = size / 6;
            for (size_t i = 0; i < w.frames; ++i)
                for (int c = 0; c < 2; ++c) {
                    const uint8_t* s = body + 6 * i + 3 * c;
                    int32_t v = s[0] | s[1] << 8 | s[2] << 16;
                    if (v & 0x800000)
                        v -= 0x1000000;
                    (c ? w.right : w.left).push_back(static_cast<float>(v) / 8388608.0f);
                }
            data = true;
        } else if (!std::memcmp(b.data() + at, "acid", 4) && size >= 24) {
            w.hasAcid = true;
            std::memcpy(&w.tempo, body + 20, 4);
        }
        at += 8 + size + (size & 1);
    }
    w.ok = fmt && data;
    return w;
}

bool saveTo(ModuleDriver& d, const std::string& path)
{
    return d.module->setData(AudioRecorder::SaveWav, path.c_str(), static_cast<int32_t>(path.size() + 1));
}

double crossingFrequency(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = double(i - 1) + x[i - 1] / double(x[i - 1] - x[i]);
            if (first < 0)
                first = t;
            last = t;
            ++count;
        }
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

} // namespace

TEST(AudioRecorder, RingHoldsSixteenSecondsOfStereo)
{
    ModuleDriver d("AudioRecorder", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    EXPECT_EQ(recorder(d).ringLength(), 1411200);
}

// The saved stretch is the last B bars (halved while they do not fit the ring), taken at the
// recorder's rate, with the host tempo in the tempo chunk and the recorded tone inside.
struct SaveCase {
    double tempo;
    float bars; // "Bars" value
    size_t frames;
};

class AudioRecorderSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(AudioRecorderSave, WritesTheLastBarsAsTwentyFourBitStereo)
{
    const SaveCase c = GetParam();
    TempFolder folder;
    ModuleDriver d("AudioRecorder", 44100.0f, 512, c.tempo);
    ASSERT_TRUE(recorder(d).setRecordFolder(folder.path.c_str()));
    d.set("Bars", c.bars);
    d.prepare();
    // Pause at 15 s, mid-bar at both tempos: the take runs on to the bar line (16 s at 120 bpm,
    // 18 s at 40 bpm) and the tone goes on past it.
    auto l = measure::sine(440.0, 44100.0, 44100 * 21, 0.5);
    auto r = measure::sine(440.0, 44100.0, 44100 * 21, 0.25);
    std::vector<float> l1(l.begin(), l.begin() + 44100 * 15), r1(r.begin(), r.begin() + 44100 * 15);
    std::vector<float> l2(l.begin() + 44100 * 15, l.end()), r2(r.begin() + 44100 * 15, r.end());
    play(d, l1, r1, 512);
    d.set("Mode", 0.5f);
    play(d, l2, r2, 512);
    ASSERT_TRUE(saveTo(d, "take.wav"));
    const auto bytes = readAll(folder.path + "/take.wav");
    const ParsedWav w = parseWav(bytes);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.riffSize, bytes.size() - 8);
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, 24);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.byteRate, 44100u * 6);
    EXPECT_EQ(w.frames, c.frames);
    ASSERT_TRUE(w.hasAcid);
    EXPECT_FLOAT_EQ(w.tempo, static_cast<float>(c.tempo));
    // The bars before the bar line that ended the take are all tone.
    EXPECT_NEAR(crossingFrequency(w.left, 0, w.frames, 44100.0), 440.0, 0.5);
    EXPECT_NEAR(measure::peak(w.left), 0.5f, 0.005f);
    EXPECT_NEAR(measure::peak(w.right), 0.25f, 0.005f);
    EXPECT_NEAR(measure::rms(w.left, w.frames - 4410), 0.5 / std::sqrt(2.0), 0.005);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AudioRecorderSave,
                         ::testing::Values(SaveCase{120.0, 1.0f, 352800},  // 4 bars of 2 s
                                           SaveCase{120.0, 0.0f, 88200},   // 1 bar
                                           SaveCase{40.0, 1.0f, 529200})); // 4 bars of 6 s do not fit: 2

// While recording, a save takes the bars before the current bar's start.
TEST(AudioRecorder, SaveWhileRecordingEndsAtTheCurrentBarStart)
{
    TempFolder folder;
    ModuleDriver d("AudioRecorder", 44100.0f, 512, 120.0);
    ASSERT_TRUE(recorder(d).setRecordFolder(folder.path.c_str()));
    d.set("Bars", 0.0f);
    d.prepare();
    // Bar k carries level 0.1 (k + 1); recording stops half-way through bar 5.
    std::vector<float> l(88200 * 5 + 44100), r;
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = 0.1f * static_cast<float>(i / 88200 + 1);
    r = l;
    play(d, l, r, 441);
    ASSERT_TRUE(saveTo(d, "running.wav"));
    const ParsedWav w = parseWav(readAll(folder.path + "/running.wav"));
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames, 88200u);
    // Bar 4 (level 0.5) in full, dither aside.
    for (size_t i : {size_t(0), size_t(44100), size_t(88199)})
        EXPECT_NEAR(w.left[i], 0.5f, 1e-5f) << i;
}

// Record -> Play in the middle of a bar: the input passes and is recorded up to the bar line;
// from there the last bar loops, sample for sample, for as long as "Play" holds.
TEST(AudioRecorder, PlayLoopsTheLastBarsFromTheBarLine)
{
    ModuleDriver d("AudioRecorder", 48000.0f, 512, 120.0);
    d.set("Bars", 0.0f); // one bar = 96000 samples
    d.prepare();
    const size_t bar = 96000;
    auto l = measure::noise(bar * 5 / 2, 7, 0.5f);
    auto r = measure::noise(bar * 5 / 2, 8, 0.5f);
    auto inL = l, inR = r;
    std::vector<float> outL(l.size()), outR(l.size());
    d.info.setPlaying(true);
    const size_t switchAt = bar + bar / 2 + 100;
    for (size_t done = 0; done < l.size(); done += 480) {
        if (done == switchAt - 100)
            d.set("Mode", 1.0f);
        const int32_t n = static_cast<int32_t>(std::min<size_t>(480, l.size() - done));
        d.block(l.data() + done, r.data() + done, n);
        d.info.advance(n);
    }
    // Up to the bar line at 2 bars the input passes unchanged.
    for (size_t i = 0; i < 2 * bar; i += 997)
        ASSERT_EQ(l[i], inL[i]) << i;
    // Then bar 1 (the last complete bar) replays, exactly (gain 1), and loops.
    for (size_t i = 2 * bar; i < l.size(); ++i) {
        const size_t source = bar + (i - 2 * bar) % bar;
        ASSERT_FLOAT_EQ(l[i], inL[source]) << i;
        ASSERT_FLOAT_EQ(r[i], inR[source]) << i;
    }
    int32_t length = 0;
    const float position = *static_cast<const float*>(d.module->getData(AudioRecorder::ReplayPosition, &length));
    EXPECT_EQ(length, 4);
    // Half a bar into the loop, a bar of floats (d) is left to read: 1 - d / (2 x bar).
    EXPECT_NEAR(position, 0.5f, 0.01f);
}

// Overview columns: a steady 0.1 peak shows as 1 - 0.9^8 of full scale; with "1 Bar" and 160
// columns every column moves the change counter and every fourth moves it twice; the handed
// run holds the K newest columns.
TEST(AudioRecorder, OverviewShapesPeaksAndCountsColumns)
{
    ModuleDriver d("AudioRecorder", 48000.0f, 512, 120.0);
    d.set("Bars", 0.0f);
    d.set("OverviewScrollMode", 1.0f); // continuous: no bar shift of the run
    d.prepare();
    int32_t length = 0;
    const int32_t before = *static_cast<const int32_t*>(d.module->getData(AudioRecorder::ChangeCounter, &length));
    EXPECT_EQ(length, 4);
    // 96000 samples per bar / 160 columns = 600 samples per column; 64 columns (and half of
    // one more, for the phase's rounding).
    auto l = measure::sine(1000.0, 48000.0, 600 * 64 + 300, 0.1);
    auto r = l;
    play(d, l, r, 600);
    const int32_t after = *static_cast<const int32_t*>(d.module->getData(AudioRecorder::ChangeCounter, &length));
    EXPECT_EQ(after - before, 64 + 16);
    const auto* run = static_cast<const AudioRecorder::MinMaxPair*>(d.module->getData(AudioRecorder::Overview, &length));
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(length, 4 * 160);
    // Oldest first: 96 empty columns, then the 64 recorded.
    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(run[i].maximum, 0) << i;
    for (int i = 96; i < 160; ++i) {
        EXPECT_NEAR(run[i].maximum, 18661, 3) << i;
        EXPECT_NEAR(run[i].minimum, -18661, 3) << i;
    }
}

TEST(AudioRecorder, ColumnCountOutsideTheArraysIsRefused)
{
    ModuleDriver d("AudioRecorder", 48000.0f);
    struct Row {
        int32_t k;
        int32_t length;
        bool answer;
        int32_t columns;
    };
    for (const Row row : {Row{0, 4, false, 160}, Row{321, 4, false, 160}, Row{-7, 4, false, 160},
                          Row{1 << 30, 4, false, 160}, Row{100, 3, true, 160}, Row{320, 4, true, 320},
                          Row{1, 4, true, 1}}) {
        EXPECT_EQ(d.module->setData(AudioRecorder::ColumnCount, &row.k, row.length), row.answer) << row.k;
        silence(d, 512);
        EXPECT_EQ(recorder(d).columnCount(), row.columns) << row.k;
        int32_t length = 0;
        ASSERT_NE(d.module->getData(AudioRecorder::Overview, &length), nullptr);
        EXPECT_EQ(length, 4 * row.columns);
    }
}

// Saves create new files inside the chosen folder only.
TEST(AudioRecorder, SavesStayInsideTheRecordFolderAndNeverOverwrite)
{
    TempFolder folder, outside;
    ModuleDriver d("AudioRecorder", 44100.0f, 512, 120.0);
    d.set("Bars", 0.0f);
    d.prepare();
    silence(d, 44100);
    EXPECT_FALSE(saveTo(d, folder.path + "/early.wav")) << "no folder chosen yet";
    EXPECT_FALSE(exists(folder.path + "/early.wav"));
    EXPECT_FALSE(recorder(d).setRecordFolder((folder.path + "/missing").c_str()));
    ASSERT_TRUE(recorder(d).setRecordFolder(folder.path.c_str()));
    ASSERT_EQ(::mkdir((folder.path + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(outside.path.c_str(), (folder.path + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((outside.path + "/target.wav").c_str(), (folder.path + "/dangling.wav").c_str()), 0);
    { std::ofstream(folder.path + "/kept.wav") << "precious"; }

    struct Row {
        std::string path;
        bool saved;
        std::string lands; // where the file appears, or must not
    };
    const std::string f = folder.path, o = outside.path;
    const Row rows[] = {
        {"a.wav", true, f + "/a.wav"},
        {f + "/b.wav", true, f + "/b.wav"},
        {"sub/c.wav", true, f + "/sub/c.wav"},
        {f + "/sub/../d.wav", true, f + "/d.wav"},
        {"../escape.wav", false, f + "/../escape.wav"},
        {f + "/sub/../../escape2.wav", false, f + "/../escape2.wav"},
        {o + "/outside.wav", false, o + "/outside.wav"},
        {"link/through.wav", false, o + "/through.wav"},
        {"dangling.wav", false, o + "/target.wav"},
        {"missing/e.wav", false, f + "/missing/e.wav"},
        {"sub/", false, ""},
        {"a.wav", false, ""}, // exists now: never overwritten
        {"kept.wav", false, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(saveTo(d, row.path), row.saved) << row.path;
        if (!row.lands.empty()) {
            EXPECT_EQ(exists(row.lands), row.saved) << row.path;
        }
    }
    const auto kept = readAll(f + "/kept.wav");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_TRUE(parseWav(readAll(f + "/a.wav")).ok);
    // A path without its terminating zero is refused.
    const std::string unterminated = "z.wav";
    EXPECT_FALSE(d.module->setData(AudioRecorder::SaveWav, unterminated.data(), 5));
    EXPECT_FALSE(exists(f + "/z.wav"));
}

// Host tempos and bar lengths that mean nothing: the recorder keeps running on safe values.
TEST(AudioRecorder, BrokenTransportsStayFiniteAndBounded)
{
    TempFolder folder;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double tempo, barLength, position;
    };
    int n = 0;
    for (const Row row : {Row{0.0, 4.0, 0.0}, Row{-5.0, 0.0, -3.0}, Row{nan, nan, nan}, Row{1e9, 1e12, 1e15},
                          Row{120.0, -3.0, 7.5}, Row{5.0, 0.001, 1e-9}}) {
        ModuleDriver d("AudioRecorder", 44100.0f, 512, 120.0);
        ASSERT_TRUE(recorder(d).setRecordFolder(folder.path.c_str()));
        d.info.setTempoValue(row.tempo);
        d.info.setBarLength(row.barLength);
        d.info.setPosition(row.position);
        d.set("Bars", 1.0f);
        d.prepare();
        auto l = measure::noise(44100, 3, 0.5f), r = l;
        for (float mode : {0.0f, 1.0f, 0.5f, 0.0f, 1.0f}) {
            d.set("Mode", mode);
            auto bl = l, br = r;
            d.run(bl, br, 300);
            for (float v : bl)
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 0.5f);
        }
        int32_t length = 0;
        EXPECT_NE(d.module->getData(AudioRecorder::Overview, &length), nullptr);
        EXPECT_TRUE(std::isfinite(*static_cast<const float*>(d.module->getData(AudioRecorder::ReplayPosition, &length))));
        const std::string name = "t" + std::to_string(n++) + ".wav";
        EXPECT_TRUE(saveTo(d, name));
        const ParsedWav w = parseWav(readAll(folder.path + "/" + name));
        EXPECT_TRUE(w.ok);
        EXPECT_LE(w.frames, 705600u);
    }
}
