// The loop recorder measured: the saved WAV has the length of the last bars and carries the
// tempo and the recorded tone, "Play" keeps recording to the bar line and then loops the last
// bars exactly, the overview shapes its peaks and moves its change counter per column, saves
// land only as new files inside the record folder (chosen, or the default one in the user's
// data folder), and broken transports stay harmless.
#include "engine/loops/record/AudioRecorder.h"

#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/audio/SampleFile.h"
#include "engine/core/content/files/Z6MemoryFile.h"

#include "../../effects/ModuleDriver.h"
#include "engine/loops/LoopSignals.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

using loopsignals::crossingFrequency;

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

// Sets environment variables (null: unset) for its lifetime, then restores them.
class Environment {
public:
    Environment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    ~Environment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The file read back by the engine's own sample reader; null when it refuses it.
std::unique_ptr<Sample> readSample(const std::vector<uint8_t>& bytes)
{
    auto sample = std::make_unique<Sample>("take", nullptr, 0, nullptr);
    Z6MemoryFile file(bytes.data(), static_cast<int32_t>(bytes.size()));
    SampleFile reader;
    if (!reader.read(sample.get(), &file, static_cast<int32_t>(bytes.size()), true, 0))
        return nullptr;
    return sample;
}

double packed24(const Sample& s, int32_t i)
{
    const uint8_t* p = s.data + 3 * i;
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16
                                           | static_cast<uint32_t>(p[2]) << 24)
                      >> 8;
    return v / 8388608.0;
}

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
    const auto* run = static_cast<const AudioRecorder::MinMaxPair*>(
        d.module->getData(AudioRecorder::Overview, &length));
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
    for (const Row row :
         {Row{0, 4, false, 160}, Row{321, 4, false, 160}, Row{-7, 4, false, 160}, Row{1 << 30, 4, false, 160},
          Row{100, 3, true, 160}, Row{320, 4, true, 320}, Row{1, 4, true, 1}}) {
        EXPECT_EQ(d.module->setData(AudioRecorder::ColumnCount, &row.k, row.length), row.answer) << row.k;
        silence(d, 512);
        EXPECT_EQ(recorder(d).columnCount(), row.columns) << row.k;
        int32_t length = 0;
        ASSERT_NE(d.module->getData(AudioRecorder::Overview, &length), nullptr);
        EXPECT_EQ(length, 4 * row.columns);
    }
}

// Saves create new files inside the chosen folder only: nothing outside it, no link
// followed, nothing existing replaced (a taken name gets the next numbered one).
TEST(AudioRecorder, SavesStayInsideTheRecordFolderAndNeverOverwrite)
{
    TempFolder folder, outside, data;
    const Environment environment({{"XDG_DATA_HOME", data.path.c_str()}});
    ModuleDriver d("AudioRecorder", 44100.0f, 512, 120.0);
    d.set("Bars", 0.0f);
    d.prepare();
    silence(d, 44100);
    EXPECT_FALSE(saveTo(d, folder.path + "/early.wav")) << "outside the default folder";
    EXPECT_FALSE(exists(folder.path + "/early.wav"));
    EXPECT_FALSE(recorder(d).setRecordFolder((folder.path + "/missing").c_str()));
    ASSERT_TRUE(recorder(d).setRecordFolder(folder.path.c_str()));
    ASSERT_EQ(::mkdir((folder.path + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((outside.path + "/inner").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(outside.path.c_str(), (folder.path + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((folder.path + "/sub").c_str(), (folder.path + "/sublink").c_str()), 0);
    ASSERT_EQ(::symlink((outside.path + "/target.wav").c_str(), (folder.path + "/dangling.wav").c_str()), 0);
    {
        std::ofstream(folder.path + "/kept.wav") << "precious";
    }

    struct Row {
        std::string path;
        std::string lands; // where the new file appears; empty: the save is refused
        std::string never; // where no file may appear
    };
    const std::string f = folder.path, o = outside.path;
    const Row rows[] = {
        {"a.wav", f + "/a.wav", ""},
        {f + "/b.wav", f + "/b.wav", ""},
        {"sub/c.wav", f + "/sub/c.wav", ""},
        {f + "/sub/../d.wav", f + "/d.wav", ""},
        {"./sub/./e.wav", f + "/sub/e.wav", ""},
        {"../escape.wav", "", f + "/../escape.wav"},
        {f + "/sub/../../escape2.wav", "", f + "/../escape2.wav"},
        {"sub/../../escape3.wav", "", f + "/../escape3.wav"},
        {o + "/outside.wav", "", o + "/outside.wav"},
        {"link/through.wav", "", o + "/through.wav"},
        {"link/inner/../deep.wav", "", o + "/deep.wav"},
        {"sublink/x.wav", "", f + "/sub/x.wav"},
        {"missing/e.wav", "", f + "/missing/e.wav"},
        {"sub/", "", ""},
        {"..", "", ""},
        {"", "", ""},
        {"a.wav", f + "/a-2.wav", ""}, // taken: the next number
        {"a.wav", f + "/a-3.wav", ""},
        {"kept.wav", f + "/kept-2.wav", ""},
        {"dangling.wav", f + "/dangling-2.wav", o + "/target.wav"}, // a link's name is taken too
        {"sub", f + "/sub-2", ""},                                  // a folder's name likewise
    };
    for (const Row& row : rows) {
        EXPECT_EQ(saveTo(d, row.path), !row.lands.empty()) << row.path;
        if (!row.lands.empty()) {
            EXPECT_TRUE(parseWav(readAll(row.lands)).ok) << row.path;
        }
        if (!row.never.empty()) {
            EXPECT_FALSE(exists(row.never)) << row.path;
        }
    }
    const auto kept = readAll(f + "/kept.wav");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    // A path without its terminating zero is refused.
    const std::string unterminated = "z.wav";
    EXPECT_FALSE(d.module->setData(AudioRecorder::SaveWav, unterminated.data(), 5));
    EXPECT_FALSE(exists(f + "/z.wav"));
}

// Without a chosen folder a recording lands in the user's data folder, made when first
// needed, and reads back with the samples that were recorded.
TEST(AudioRecorder, RecordingsLandInTheDefaultFolderAndReadBack)
{
    TempFolder data;
    const std::string folder = data.path + "/share/Veskara/Zuna/Recordings";
    const Environment environment({{"XDG_DATA_HOME", (data.path + "/share").c_str()}});
    ModuleDriver d("AudioRecorder", 48000.0f, 512, 120.0);
    d.set("Bars", 0.0f); // one bar: 96000 frames
    d.prepare();
    EXPECT_EQ(recorder(d).recordFolder(), folder);
    // Two bars of a known signal, then "Pause" on the bar line: the second bar is the take.
    auto l = measure::noise(192000, 5, 0.7f), r = measure::sine(330.0, 48000.0, 192000, 0.6);
    const auto inL = l, inR = r;
    play(d, l, r, 480);
    d.set("Mode", 0.5f);
    silence(d, 4800, 480);
    EXPECT_FALSE(exists(data.path + "/share")) << "made only when needed";
    ASSERT_TRUE(saveTo(d, "take.wav"));
    ASSERT_TRUE(saveTo(d, "take.wav"));
    for (const char* name : {"take.wav", "take-2.wav"}) {
        const auto bytes = readAll(folder + "/" + name);
        auto sample = readSample(bytes);
        ASSERT_NE(sample, nullptr) << name;
        EXPECT_EQ(sample->channels, 2);
        EXPECT_FLOAT_EQ(sample->sampleRate, 48000.0f);
        ASSERT_EQ(sample->frames, 96000) << name;
        ASSERT_EQ(sample->dataCode, 24);
        // 24 bits with a dither of one step: within two steps of what was played.
        double worst = 0.0;
        for (int32_t i = 0; i < sample->frames; ++i) {
            worst = std::max(worst, std::fabs(packed24(*sample, 2 * i) - inL[size_t(96000 + i)]));
            worst = std::max(worst, std::fabs(packed24(*sample, 2 * i + 1) - inR[size_t(96000 + i)]));
        }
        EXPECT_LT(worst, 2.5 / 8388608.0) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Where the default folder lies: the data folder of the base directory rules, or none.
TEST(AudioRecorder, DefaultFolderFollowsTheDataHome)
{
    TempFolder home;
    struct Row {
        const char* dataHome; // null: unset
        const char* home;     // "@": the temporary home
        std::string folder;   // expected; empty: none, and saving fails
    };
    const std::string h = home.path;
    const Row rows[] = {
        {"@/data", "@", h + "/data/Veskara/Zuna/Recordings"},
        {"@/data//", "@", h + "/data/Veskara/Zuna/Recordings"},
        {nullptr, "@", h + "/.local/share/Veskara/Zuna/Recordings"},
        {"relative/data", "@", h + "/.local/share/Veskara/Zuna/Recordings"},
        {nullptr, nullptr, ""},
        {nullptr, "/", ""},
        {nullptr, "@/gone", ""},
        {"@/gone/data", "@/gone", ""}, // never makes a missing home
        {"/", "@", ""},
    };
    auto expand = [&](const char* v) -> std::string {
        if (!v)
            return {};
        std::string s(v);
        return s[0] == '@' ? h + s.substr(1) : s;
    };
    for (const Row& row : rows) {
        const std::string dataHome = expand(row.dataHome), homeValue = expand(row.home);
        const Environment environment({{"XDG_DATA_HOME", row.dataHome ? dataHome.c_str() : nullptr},
                                       {"HOME", row.home ? homeValue.c_str() : nullptr}});
        EXPECT_EQ(AudioRecorder::defaultRecordFolder(), row.folder) << (row.dataHome ? row.dataHome : "-");
        ModuleDriver d("AudioRecorder", 8000.0f, 512, 120.0);
        d.prepare();
        silence(d, 8000);
        EXPECT_EQ(saveTo(d, "t.wav"), !row.folder.empty()) << (row.dataHome ? row.dataHome : "-");
        if (!row.folder.empty()) {
            EXPECT_TRUE(exists(row.folder + "/t.wav"));
        }
    }
    EXPECT_FALSE(exists(h + "/gone"));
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
        EXPECT_TRUE(
            std::isfinite(*static_cast<const float*>(d.module->getData(AudioRecorder::ReplayPosition, &length))));
        const std::string name = "t" + std::to_string(n++) + ".wav";
        EXPECT_TRUE(saveTo(d, name));
        const ParsedWav w = parseWav(readAll(folder.path + "/" + name));
        EXPECT_TRUE(w.ok);
        EXPECT_LE(w.frames, 705600u);
    }
}
