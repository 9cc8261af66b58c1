// The slice player measured: a loop of four clicks is cut into four slices and each key
// replays its own click; the slice list text and the MIDI export read back as their formats
// say; fields of a saved list that point outside the sample are held inside it; the
// preview steps through the slices on the beat; reverse play ends on the beat.
#include "engine/loops/slices/SlicePlayer.h"

#include "engine/core/AudioFileFixtures.h"
#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/analysis/WaveformOverview.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using enginetest::RigSettings;

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kSpacing = kRate / 2; // a click every beat at 120 bpm
const double kClickFrequency[4] = {300.0, 600.0, 1200.0, 2400.0};

// A 40 ms tone burst of click k: a 1.5 ms rise, then a decay.
std::vector<float> click(int k)
{
    std::vector<float> out(static_cast<size_t>(0.04 * kRate));
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = static_cast<float>(0.8 * (1.0 - std::exp(-double(n) / (0.0015 * kRate)))
                                    * std::exp(-double(n) / (0.008 * kRate))
                                    * std::sin(2.0 * M_PI * kClickFrequency[k] * double(n) / kRate));
    return out;
}

// A 16-bit mono WAV file of the frames at kRate.
void writeMono16(const std::string& path, const std::vector<int16_t>& frames)
{
    fixtures::Bytes chunks = fixtures::fmtChunk(1, 1, kRate, 16);
    fixtures::append(chunks, fixtures::chunk("data", fixtures::pcm16(frames)));
    const auto bytes = fixtures::riff("RIFF", chunks);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Two seconds, 16-bit mono, the four clicks one beat apart.
class ClickLoop {
public:
    ClickLoop()
    {
        path =
            (std::filesystem::temp_directory_path() / ("zuna-slices-" + std::to_string(::getpid()) + ".wav")).string();
        std::vector<int16_t> frames(2 * kRate, 0);
        for (int k = 0; k < 4; ++k) {
            const auto c = click(k);
            for (size_t n = 0; n < c.size(); ++n)
                frames[size_t(k) * kSpacing + n] = static_cast<int16_t>(std::lround(c[n] * 32767.0f));
        }
        writeMono16(path, frames);
    }
    ~ClickLoop() { std::filesystem::remove(path); }
    std::string path;
};

std::string textAnswer(vqDSP* m, int32_t id)
{
    int32_t length = 0;
    const char* text = static_cast<const char*>(m->getData(id, &length));
    return text && length > 0 ? std::string(text, strnlen(text, size_t(length))) : std::string();
}

bool setText(vqDSP* m, int32_t id, const std::string& text)
{
    return m->setData(id, text.c_str(), static_cast<int32_t>(text.size() + 1));
}

int32_t sliceCount(vqDSP* m)
{
    int32_t length = 0;
    const auto* count = static_cast<const int32_t*>(m->getData(vesk::fourCC("keyr"), &length));
    return count && length == 4 ? *count : -1;
}

struct Player {
    Player() : rig("SlicePlayer", settings())
    {
        EXPECT_TRUE(rig.ok());
        EXPECT_TRUE(setText(rig.module(), SlicePlayer::Path, loop.path));
    }
    static RigSettings settings()
    {
        RigSettings s;
        s.sampleRate = float(kRate);
        s.tempo = 120.0;
        return s;
    }
    std::vector<float> play(uint8_t key, int32_t frames)
    {
        rig.midi(0x90, key, 127);
        auto out = rig.processSilence(frames, 256).left;
        rig.midi(0x80, key, 0);
        rig.processSilence(kRate, 512); // lets the voice end
        return out;
    }
    ClickLoop loop;
    EngineModuleRig rig;
};

// Largest normalised correlation of x (from its first sound) with y over small lags.
double correlation(const std::vector<float>& x, const std::vector<float>& y)
{
    size_t begin = 0;
    while (begin < x.size() && std::fabs(x[begin]) < 1e-4f)
        ++begin;
    double best = -1.0;
    for (int lag = -4; lag <= 8; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t n = 0; n < y.size(); ++n) {
            const long i = long(begin) + long(n) + lag;
            const double a = i >= 0 && size_t(i) < x.size() ? x[size_t(i)] : 0.0;
            xy += a * y[n];
            xx += a * a;
            yy += double(y[n]) * y[n];
        }
        if (xx > 0 && yy > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

std::vector<size_t> onsets(const std::vector<float>& x, float threshold, size_t gap)
{
    std::vector<size_t> found;
    for (size_t n = 0; n < x.size(); ++n)
        if (std::fabs(x[n]) > threshold && (found.empty() || n - found.back() > gap))
            found.push_back(n);
    return found;
}

} // namespace

TEST(SlicePlayer, CutsFourClicksIntoFourSlicesAndEachKeyReplaysItsOwn)
{
    Player p;
    ASSERT_EQ(sliceCount(p.rig.module()), 4);
    EXPECT_NEAR(p.rig.get("OriginalTempo") * 1000.0f, 120.0f, 1.0f);
    for (int k = 0; k < 4; ++k) {
        const auto out = p.play(uint8_t(48 + k), kSpacing);
        for (int j = 0; j < 4; ++j) {
            const double r = correlation(out, click(j));
            if (j == k)
                EXPECT_GT(r, 0.99) << "key " << 48 + k;
            else
                EXPECT_LT(r, 0.5) << "key " << 48 + k << " against click " << j;
        }
        // Nothing of the next click: the slice ends where it does.
        float late = 0.0f;
        for (size_t n = kSpacing - 2000; n < out.size(); ++n)
            late = std::max(late, std::fabs(out[n]));
        EXPECT_LT(late, 1e-3f);
    }
    // Keys outside the slices play nothing.
    for (uint8_t key : {uint8_t(44), uint8_t(52), uint8_t(100)}) {
        const auto out = p.play(key, 4096);
        EXPECT_LT(*std::max_element(out.begin(), out.end()), 1e-6f) << int(key);
    }
}

TEST(SlicePlayer, SliceListTextWritesReadsAndRefuses)
{
    Player p;
    vqDSP* m = p.rig.module();
    const std::string text = textAnswer(m, SlicePlayer::SliceText);
    ASSERT_EQ(text.rfind("v30 4 slices 4000000 uBeats: uBeat cue start end rev tail tag lev mute path", 0), 0u) << text;
    // One line per slice: a beat apart, starting at its click, ending at the next, the path last.
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        at = text.find("\r\n", at);
        ASSERT_NE(at, std::string::npos);
        at += 2;
        int uBeat = 0, cue = 0, start = 0, end = 0, rev = 0, tail = 0, tag = 0, lev = 0, mute = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "%d %d %d %d %d %d %d %d %d", &uBeat, &cue, &start, &end, &rev, &tail,
                              &tag, &lev, &mute),
                  9);
        EXPECT_NEAR(uBeat, k * 1000000, 1000);
        EXPECT_NEAR(start, k * kSpacing, 16);
        EXPECT_NEAR(end, (k + 1) * kSpacing, 16);
        EXPECT_EQ(lev, 500);
        EXPECT_EQ(mute, 0);
        EXPECT_EQ(text.compare(text.find('\t', at) + 1, p.loop.path.size(), p.loop.path), 0);
    }

    const struct {
        const char* text;
        bool accepted;
    } rows[] = {
        {"v41 2 slices 2000000 uBeats:\r\n0 0 0 100 100 0 0 500 0\tx\r\n1000000 100 100 200 200 0 0 500 0\tx", false},
        {"v30 0 slices 2000000 uBeats:", false},
        {"v30 1001 slices 2000000 uBeats:", false},
        {"v30 2", false}, // seven bytes
        {"v30 2 slices 2000000 uBeats: x\r\n0 0 0 100 100 250 1 500 0\tpath\r\n1000000 100 100 200 200 0 2 250 1\tp",
         true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(setText(m, SlicePlayer::SliceText, row.text), row.accepted) << row.text;
    // The accepted list reads back with its levels and tails; the path column is not taken.
    EXPECT_EQ(sliceCount(m), 2);
    const std::string back = textAnswer(m, SlicePlayer::SliceText);
    EXPECT_EQ(back.rfind("v30 2 slices 2000000 uBeats:", 0), 0u) << back;
    EXPECT_NE(back.find("\r\n       0      0      0    100    100 250 1 500 0\t" + p.loop.path), std::string::npos)
        << back;
    EXPECT_NE(back.find("\r\n 1000000    100    100    200    200 0 2 250 1\t" + p.loop.path), std::string::npos)
        << back;
}

TEST(SlicePlayer, ListFieldsOutsideTheSampleAreHeldInsideIt)
{
    Player p;
    vqDSP* m = p.rig.module();
    // Negative and huge frames, an end before its start, tags, tails and levels out of range.
    const std::string text = "v30 4 slices 4000000 uBeats:"
                             "\r\n0 -50000 -50000 -7 -9 9000 7 99999 0\tx"
                             "\r\n1000000 900000000 900000000 2 900000000 -4 -3 -5 0\tx"
                             "\r\n500000 44100 44100 22050 -1 350 2 1000 0\tx"
                             "\r\n3000000 66150 66150 2147483647 88200 100 1 500 0\tx";
    ASSERT_TRUE(setText(m, SlicePlayer::SliceText, text));
    int32_t length = 0;
    const auto* view = static_cast<const SlicePlayer::SliceView*>(m->getData(SlicePlayer::View, &length));
    ASSERT_EQ(length, 88);
    ASSERT_EQ(view->count, 4);
    const int32_t frames = 2 * kRate;
    float previous = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const SliceRecord& r = view->slices[k];
        EXPECT_GE(r.start, 0);
        EXPECT_LT(r.start, frames);
        EXPECT_GE(r.cue, 0);
        EXPECT_LT(r.cue, frames);
        EXPECT_GE(r.end, r.start);
        EXPECT_LE(r.end, frames);
        EXPECT_GE(r.rev, r.start);
        EXPECT_LE(r.rev, frames);
        EXPECT_GE(r.tag, 0);
        EXPECT_LE(r.tag, 2);
        EXPECT_GE(r.tail, 0.0f);
        EXPECT_LE(r.tail, 0.35f);
        EXPECT_GE(r.lev, 0.0f);
        EXPECT_LE(r.lev, 1.0f);
        EXPECT_GE(r.position, previous);
        previous = r.position;
    }
    // Every slice plays, forward, reversed and lengthened, and stays finite and bounded.
    for (float length01 : {0.5f, 1.0f, 0.0f}) {
        p.rig.set("Extension", length01);
        for (bool reverse : {false, true}) {
            if (reverse)
                p.rig.midi(0x90, 47, 100);
            for (uint8_t key = 48; key < 52; ++key) {
                const auto out = p.play(key, kRate / 2);
                for (float x : out)
                    ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 8.0f) << int(key);
            }
            if (reverse)
                p.rig.midi(0x80, 47, 0);
        }
    }
}

TEST(SlicePlayer, MidiExportParsesAsOneTrackOfSliceNotes)
{
    Player p;
    vqDSP* m = p.rig.module();
    struct Row {
        int32_t slices;
        int32_t id;
        int32_t notes;
    };
    const Row rows[] = {{4, SlicePlayer::ExportAll, 4},
                        {100, SlicePlayer::ExportFirst80, 80},
                        {100, SlicePlayer::ExportAll, 100},
                        {1000, vesk::fourCC("dmf2"), 1000}};
    for (const Row& row : rows) {
        if (row.slices != 4) {
            std::string text = "v30 " + std::to_string(row.slices) + " slices " + std::to_string(row.slices * 250000)
                               + " uBeats:";
            for (int k = 0; k < row.slices; ++k)
                text += "\r\n" + std::to_string(k * 250000) + " " + std::to_string(k * 80) + " "
                        + std::to_string(k * 80) + " " + std::to_string(k * 80 + 80) + " 0 0 1 500 0\tx";
            ASSERT_TRUE(setText(m, SlicePlayer::SliceText, text));
        }
        int32_t length = 0;
        const auto* bytes = static_cast<const uint8_t*>(m->getData(row.id, &length));
        ASSERT_TRUE(bytes && length > 22);
        std::vector<uint8_t> image(bytes, bytes + length);
        MidiFileReader reader(image.data(), length);
        EXPECT_EQ(reader.format(), 0);
        EXPECT_EQ(reader.ticksPerQuarter(), 480);
        EXPECT_STREQ(reader.firstTrackName(), "Slice Sequence");
        int32_t ons = 0, offs = 0, controllers = 0;
        double lastOff = 0.0;
        const MidiFileEvent* e = reader.events(0);
        for (int32_t i = 0; i < reader.eventCount(0); ++i) {
            const int status = e[i].status & 0xF0;
            if (status == 0x90 && e[i].data2 > 0) {
                const int note = (e[i].status & 0x0F) * 128 + e[i].data1;
                EXPECT_EQ(note, 48 + ons);
                EXPECT_NEAR(e[i].time, ons * (row.slices == 4 ? 1.0 : 0.25), 1e-6);
                ++ons;
            } else if ((status == 0x90 && e[i].data2 == 0) || status == 0x80) {
                ++offs;
                lastOff = e[i].time;
            } else if (status == 0xB0 && e[i].data1 == 119) {
                ++controllers;
            }
        }
        EXPECT_EQ(ons, row.notes) << row.slices << " slices, id " << row.id;
        EXPECT_EQ(offs, row.notes);
        EXPECT_EQ(controllers, row.notes);
        // The last note ends at the loop's end.
        EXPECT_NEAR(lastOff, row.slices == 4 ? 4.0 : row.slices * 0.25, 1e-6);
    }
}

TEST(SlicePlayer, PreviewStepsThroughTheSlicesOnTheBeat)
{
    for (bool looped : {true, false}) {
        Player p;
        p.rig.set("PreviewLooped", looped ? 1.0f : 0.0f);
        const int32_t start = 1;
        ASSERT_TRUE(p.rig.module()->setData(SlicePlayer::Preview, &start, 4));
        const auto out = p.rig.processSilence(5 * kSpacing, 333).left;
        const auto found = onsets(out, 0.05f, 2000);
        // Slices 1, 2, 3 then (looped) 0 and 1, one beat apart.
        ASSERT_EQ(found.size(), looped ? 5u : 3u);
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR(double(found[i]), double(i * kSpacing), 40.0) << i;
        const std::vector<float> first(out.begin(), out.begin() + kSpacing);
        EXPECT_GT(correlation(first, click(1)), 0.99);
    }
}

TEST(SlicePlayer, ReversedSliceEndsOnTheBeat)
{
    Player p;
    // Slice 0 lasts one beat at the host tempo: 22050 samples, at 60 bpm 44100.
    for (double tempo : {120.0, 60.0}) {
        p.rig.setTempo(tempo);
        p.rig.midi(0x90, 47, 100);
        const auto out = p.play(48, 2 * kRate);
        p.rig.midi(0x80, 47, 0);
        // The click played backwards, found where it matches best: it ends on the beat.
        const auto c = click(0);
        const std::vector<float> reversed(c.rbegin(), c.rend());
        const long beat = long(60.0 / tempo * kRate);
        double best = 0.0;
        long bestEnd = 0;
        for (long endAt = beat - 600; endAt <= beat + 600; ++endAt) {
            double xy = 0, xx = 0, yy = 0;
            for (size_t n = 0; n < reversed.size(); ++n) {
                const double x = out[size_t(endAt - long(reversed.size()) + long(n))];
                xy += x * reversed[n];
                xx += x * x;
                yy += double(reversed[n]) * reversed[n];
            }
            const double r = xx > 0 ? xy / std::sqrt(xx * yy) : 0.0;
            if (r > best) {
                best = r;
                bestEnd = endAt;
            }
        }
        EXPECT_GT(best, 0.95) << tempo;
        EXPECT_NEAR(double(bestEnd), double(beat), 20.0) << tempo;
        // Nothing before the delayed start but silence.
        float early = 0.0f;
        for (long n = 0; n < beat / 2; ++n)
            early = std::max(early, std::fabs(out[size_t(n)]));
        EXPECT_LT(early, 1e-6f) << tempo;
    }
}

TEST(SlicePlayer, BandSwitchesSilenceTheirSlices)
{
    Player p;
    vqDSP* m = p.rig.module();
    ASSERT_TRUE(setText(m, SlicePlayer::SliceText,
                        "v30 2 slices 2000000 uBeats:\r\n0 0 0 22050 22050 0 0 500 0\tx"
                        "\r\n1000000 22050 22050 44100 44100 0 2 500 0\tx"));
    p.rig.set("Low", 0.0f);
    auto peak = [](const std::vector<float>& x) {
        float top = 0;
        for (float v : x)
            top = std::max(top, std::fabs(v));
        return top;
    };
    EXPECT_LT(peak(p.play(48, 4096)), 1e-6f);
    EXPECT_GT(peak(p.play(49, 4096)), 0.1f);
    p.rig.set("Low", 1.0f);
    EXPECT_GT(peak(p.play(48, 4096)), 0.1f);
}

TEST(SlicePlayer, EditsMakeNewListsThatPlayAsEdited)
{
    Player p;
    vqDSP* m = p.rig.module();
    auto view = [&] {
        int32_t length = 0;
        return *static_cast<const SlicePlayer::SliceView*>(m->getData(SlicePlayer::View, &length));
    };
    auto peak = [](const std::vector<float>& x) {
        float top = 0;
        for (float v : x)
            top = std::max(top, std::fabs(v));
        return top;
    };
    const int32_t changes = view().changeCount;

    // Split inside slice 2 (at 2.5 of 4 beats): a silent new slice 3 from the middle of the gap.
    const double at = 0.625;
    ASSERT_TRUE(m->setData(SlicePlayer::Split, &at, 8));
    SlicePlayer::SliceView v = view();
    ASSERT_EQ(v.count, 5);
    EXPECT_GT(v.changeCount, changes);
    EXPECT_FLOAT_EQ(v.slices[3].position, 2.5f);
    EXPECT_NEAR(v.slices[3].start, 55125, 16);
    EXPECT_EQ(v.slices[2].end, v.slices[3].start);
    EXPECT_LT(peak(p.play(51, 4096)), 1e-3f);
    EXPECT_GT(correlation(p.play(52, kSpacing / 2), click(3)), 0.99);

    // Removing the boundary of the slice around 2.8 beats merges the two halves again.
    const double inside = 0.7;
    ASSERT_TRUE(m->setData(SlicePlayer::RemoveBoundary, &inside, 8));
    v = view();
    ASSERT_EQ(v.count, 4);
    EXPECT_NEAR(v.slices[2].end, 66150, 16);
    const double outside = 1.5;
    EXPECT_FALSE(m->setData(SlicePlayer::Split, &outside, 8));

    // The last played slice replaced by a muted record: its key falls silent; the record's
    // frames and sample are not taken from the block.
    p.play(49, 256);
    SliceRecord muted = v.slices[1];
    muted.mute = 1;
    muted.start = -1000000;
    muted.end = 1 << 30;
    muted.content = reinterpret_cast<const Sample*>(uintptr_t(0x10));
    ASSERT_TRUE(m->setData(SlicePlayer::ReplacePlayed, &muted, sizeof muted));
    v = view();
    EXPECT_EQ(v.slices[1].mute, 1);
    EXPECT_EQ(v.slices[1].start, v.slices[1].cue);
    EXPECT_EQ(v.slices[1].content, v.slices[0].content);
    EXPECT_LE(v.slices[1].end, 2 * kRate);
    EXPECT_LT(peak(p.play(49, 4096)), 1e-6f);

    // Cropping to the middle half keeps slices 1 and 2, moved to the start.
    const double range[2] = {0.25, 0.75};
    ASSERT_TRUE(m->setData(SlicePlayer::Crop, range, 16));
    v = view();
    ASSERT_EQ(v.count, 2);
    EXPECT_FLOAT_EQ(v.slices[0].position, 0.0f);
    EXPECT_NEAR(v.slices[2].position, 2.0, 0.02);
    EXPECT_GT(correlation(p.play(49, kSpacing / 2), click(2)), 0.99);
}

TEST(SlicePlayer, OverviewFillsOnlyTheColumnsTheBufferHolds)
{
    Player p;
    vqDSP* m = p.rig.module();
    int32_t length = 0;
    auto* view = static_cast<SlicePlayer::SliceView*>(const_cast<void*>(m->getData(SlicePlayer::View, &length)));
    ASSERT_NE(view, nullptr);
    view->columns = 64;
    view->height = 200;
    std::vector<WaveformOverview::MinMaxPair> columns(80, {int16_t(-7777), int16_t(7777)});
    // The buffer says 40 columns: the view's 64 must not be written past it.
    ASSERT_TRUE(m->setData(SlicePlayer::Overview, columns.data(), 40 * 4));
    for (size_t c = 40; c < columns.size(); ++c)
        ASSERT_EQ(columns[c].maximum, 7777) << c;
    ASSERT_TRUE(m->setData(SlicePlayer::Overview, columns.data(), 64 * 4));
    // Each click lights the column at its beat (16 columns a beat); between them it is quiet.
    for (int k = 0; k < 4; ++k) {
        EXPECT_GT(columns[size_t(16 * k)].maximum, 20) << k;
        EXPECT_LT(columns[size_t(16 * k + 8)].maximum, 3) << k;
    }
}

namespace {

// The module's parameter set from a typed text, as the editor's text field sets it.
void typeIn(EngineModuleRig& rig, const char* name, const char* text)
{
    const int32_t index = rig.parameterIndex(name);
    ASSERT_GE(index, 0) << name;
    const vqParameterType* type = rig.module()->getParameterInfo(index)->type;
    ASSERT_NE(type, nullptr) << name;
    rig.module()->setParameter(index, type->parseText(text, rig.module()->getParameter(index)));
}

float peakOf(const std::vector<float>& x)
{
    float top = 0.0f;
    for (float v : x)
        top = std::max(top, std::fabs(v));
    return top;
}

} // namespace

// A slice at the level typed in plays its click that many dB from the click's own peak.
TEST(SlicePlayer, LevelPlaysTheSliceAtTheLevelShown)
{
    const float clickPeak = peakOf(click(0));
    const struct {
        const char* typed;
        float decibels;
    } rows[] = {{"0 dB", 0.0f}, {"-6 dB", -6.0f}, {"-20 dB", -20.0f}, {"+6 dB", 6.0f}};
    for (const auto& row : rows) {
        Player p;
        p.rig.set("FiltOn", 0.0f);
        p.rig.set("Decay", 1.0f);
        typeIn(p.rig, "Level", row.typed);
        const float peak = peakOf(p.play(48, kSpacing));
        EXPECT_NEAR(20.0f * std::log10(peak / clickPeak), row.decibels, 0.3f) << row.typed;
    }
}

namespace {

// Two seconds of a steady 500 Hz tone, 16-bit mono, played as one slice.
class ToneLoop {
public:
    ToneLoop()
    {
        path = (std::filesystem::temp_directory_path() / ("zuna-slice-tone-" + std::to_string(::getpid()) + ".wav"))
                   .string();
        std::vector<int16_t> frames(2 * kRate);
        for (size_t n = 0; n < frames.size(); ++n)
            frames[n] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * 500.0 * double(n) / kRate)));
        writeMono16(path, frames);
    }
    ~ToneLoop() { std::filesystem::remove(path); }
    std::string path;
};

} // namespace

// A held slice with the decay time typed in (sustain 0) dies away over that time: still
// sounding at 40 % of it, silent just after it.
TEST(SlicePlayer, DecayLastsTheTimeShown)
{
    ToneLoop tone;
    for (const char* typed : {"0.20 s", "0.50 s", "1.00 s"}) {
        EngineModuleRig rig("SlicePlayer", Player::settings());
        ASSERT_TRUE(rig.ok());
        ASSERT_TRUE(setText(rig.module(), SlicePlayer::Path, tone.path));
        ASSERT_TRUE(setText(rig.module(), SlicePlayer::SliceText,
                            "v30 1 slices 4000000 uBeats:\r\n0 0 0 88200 88200 0 0 500 0\tx"));
        rig.set("FiltOn", 0.0f);
        typeIn(rig, "Decay", typed);
        const double seconds = std::atof(typed);
        rig.midi(0x90, 48, 127);
        const auto out = rig.processSilence(static_cast<int32_t>((seconds + 0.2) * kRate), 256).left;
        const auto at = [](double t) { return static_cast<size_t>(t * kRate); };
        const double start = measure::rms(out, at(0.002), at(0.012));
        const double early = measure::rms(out, at(seconds * 0.3), at(seconds * 0.4));
        const double after = measure::rms(out, at(seconds + 0.05), at(seconds + 0.15));
        EXPECT_GT(early, start * 0.01) << typed;
        EXPECT_LT(after, start * 1e-3) << typed;
    }
}

namespace {

// A held slice of the steady tone with a slow attack and release: the note is held for one
// second (a time that is no whole number of control periods), then let go, the host handing
// the module blocks of the given size.
std::vector<float> slowEnvelopeNote(const ToneLoop& tone, int32_t block)
{
    EngineModuleRig rig("SlicePlayer", Player::settings());
    EXPECT_TRUE(rig.ok());
    EXPECT_TRUE(setText(rig.module(), SlicePlayer::Path, tone.path));
    EXPECT_TRUE(setText(rig.module(), SlicePlayer::SliceText,
                        "v30 1 slices 4000000 uBeats:\r\n0 0 0 88200 88200 0 0 500 0\tx"));
    typeIn(rig, "Attack", "500.0 ms");
    typeIn(rig, "Release", "500 ms");
    typeIn(rig, "Sustain", "100 %");
    rig.midi(0x90, 48, 127);
    std::vector<float> out = rig.processSilence(kRate, block).left;
    rig.midi(0x80, 48, 0);
    const auto after = rig.processSilence(kRate / 2, block).left;
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

struct EnvelopeTimes {
    double attack;  // seconds from the note-on to within 3 dB of the held level
    double release; // seconds from the note-off to 40 dB below it
};

EnvelopeTimes envelopeTimes(const std::vector<float>& out)
{
    constexpr size_t kWindow = kRate / 200; // 5 ms
    const auto level = measure::envelope(out, kWindow);
    const double held = measure::toDb(level[size_t(kRate) / kWindow - 2]);
    EnvelopeTimes t{-1.0, -1.0};
    for (size_t k = 0; k < level.size() && t.attack < 0.0; ++k)
        if (measure::toDb(level[k]) > held - 3.0)
            t.attack = double(k * kWindow) / kRate;
    for (size_t k = size_t(kRate) / kWindow; k < level.size() && t.release < 0.0; ++k)
        if (measure::toDb(level[k]) < held - 40.0)
            t.release = double(k * kWindow) / kRate - 1.0;
    return t;
}

} // namespace

// The envelopes step once per control period of the voice, however the host cuts its blocks:
// the attack and release take the same time at every block size, and the note sounds the same.
TEST(SlicePlayer, EnvelopeTimesDoNotDependOnTheHostBlock)
{
    ToneLoop tone;
    const auto reference = slowEnvelopeNote(tone, 512);
    const EnvelopeTimes expected = envelopeTimes(reference);
    // The typed 500 ms: the attack comes within 3 dB, the release falls 40 dB, before it ends.
    EXPECT_GT(expected.attack, 0.25);
    EXPECT_LT(expected.attack, 0.5);
    EXPECT_GT(expected.release, 0.15);
    EXPECT_LT(expected.release, 0.5);
    for (int32_t block : {1, 7, 100, 512}) {
        const auto out = slowEnvelopeNote(tone, block);
        const EnvelopeTimes t = envelopeTimes(out);
        EXPECT_NEAR(t.attack, expected.attack, 0.006) << "block " << block;
        EXPECT_NEAR(t.release, expected.release, 0.006) << "block " << block;
        ASSERT_EQ(out.size(), reference.size());
        float apart = 0.0f;
        for (size_t n = 0; n < out.size(); ++n)
            apart = std::max(apart, std::fabs(out[n] - reference[n]));
        EXPECT_LT(measure::toDb(apart / peakOf(reference)), -100.0) << "block " << block;
    }
}
