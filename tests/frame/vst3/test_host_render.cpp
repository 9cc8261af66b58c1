// zuna-host as a whole: it loads the test bundle like a Linux host, renders a two-note MIDI
// file into a WAV, and saves and restores the plug-in's state; and its MIDI file reader on
// the files sequencers write.
#include "tests/tools/ZunaHostRun.h"
#include "tools/zuna-host/MidiFile.h"
#include "tools/zuna-host/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using zuna_host_run::runTool;
using zuna_host_run::ToolRun;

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
    const ToolRun r = runTool("render " + kBundle + " " + kMidi + " " + wav + " --rate 48000 --block 1000 --tail 0.5");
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
    const ToolRun save = runTool("render " + kBundle + " " + kMidi + " " + kOut + "/save.wav --save-state " + state);
    ASSERT_EQ(save.status, 0) << save.output;
    EXPECT_NE(save.output.find("State saved to"), std::string::npos) << save.output;
    const ToolRun load = runTool("render " + kBundle + " " + kMidi + " " + kOut + "/load.wav --block 64 --load-state "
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
    const ToolRun refused = runTool("render " + kBundle + " " + kMidi + " " + kOut + "/x.wav --load-state " + damaged);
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

// The order of the file holds on one sample: a controller written before a note reaches the
// plug-in before it, though the plug-in takes a block's notes before its controllers. The
// organ: all notes off, then the next note at the same tick, which sounds; a note, then all
// notes off at its tick, which silences it. Block sizes put the tick inside a block and on
// a block's first sample.
TEST(ZunaHost, AControllerBeforeANoteOnOneTickReachesThePlugInFirst)
{
    const std::string mid = kOut + "/order.mid", wav = kOut + "/order.wav";
    writeTrack(mid, {
                        {0, std::string("\x90\x3C\x64", 3)},    // C4
                        {480, std::string("\xB0\x7B\x00", 3)},  // all notes off ...
                        {480, std::string("\x90\x40\x64", 3)},  // ... then E4
                        {960, std::string("\x80\x40\x00", 3)},  //
                        {1440, std::string("\x90\x43\x64", 3)}, // G4 ...
                        {1440, std::string("\xB0\x7B\x00", 3)}, // ... then all notes off
                        {1920, std::string("\x80\x43\x00", 3)},
                    });
    for (const int block : {256, 64}) {
        SCOPED_TRACE(block);
        const ToolRun r = runTool("render " + std::string(ZUNA_BUNDLE) + " " + mid + " " + wav
                                  + " --rate 48000 --tail 0.25 --block " + std::to_string(block));
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::vector<float>> channels;
        int rate = 0;
        ASSERT_TRUE(zunahost::readWav(wav, channels, rate));
        ASSERT_EQ(channels[0].size(), 108000u);
        const std::vector<float>& left = channels[0];
        const double c4 = rms(left, 2400, 21600);
        EXPECT_GT(c4, 0.01);
        EXPECT_NEAR(rms(left, 26400, 45600) / c4, 1.0, 0.5) << "E4 sounds";
        EXPECT_LT(rms(left, 74400, 93600), c4 * 1e-3) << "G4 is silenced";
    }
}

// A program change in the file selects the organ's program there, as a host maps it onto
// the program list: the same key sounds brighter once the fuller registration of program 3
// ("Full Organ Fast" after "Ballad" 0 and 1 and "Default" 2, which the organ starts on) is in.
TEST(ZunaHost, AProgramChangeSelectsTheProgram)
{
    const std::string mid = kOut + "/program.mid", wav = kOut + "/program.wav";
    writeTrack(mid, {
                        {0, std::string("\x90\x3C\x64", 3)},
                        {480, std::string("\x80\x3C\x00", 3)},
                        {720, std::string("\xC0\x03", 2)},
                        {960, std::string("\x90\x3C\x64", 3)},
                        {1440, std::string("\x80\x3C\x00", 3)},
                    });
    const ToolRun r = runTool("render " + std::string(ZUNA_BUNDLE) + " " + mid + " " + wav
                                  + " --rate 48000 --tail 0.25",
                              std::string("XDG_DATA_DIRS=") + ZUNA_FACTORY_DATA_DIR);
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::vector<float>> channels;
    int rate = 0;
    ASSERT_TRUE(zunahost::readWav(wav, channels, rate));
    // Zero crossings a second: the weight of the upper drawbars.
    const double before = frequency(channels[0], 2400, 21600, rate);
    const double after = frequency(channels[0], 50400, 69600, rate);
    EXPECT_GT(before, 200.0);
    EXPECT_GT(after, 1.5 * before);
}

// A MIDI file whose one delta time spans days is refused with a clear message before
// anything is rendered, and the tool exits normally.
TEST(ZunaHost, RefusesARenderLongerThanItsLimit)
{
    const std::string mid = kOut + "/huge-delta.mid";
    const std::string wav = kOut + "/huge-delta.wav";
    writeMidi(mid, 0x0FFFFFFF);
    std::remove(wav.c_str());
    const ToolRun r = runTool("render " + kBundle + " " + mid + " " + wav + " --rate 48000");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("renders at most 3600 s"), std::string::npos) << r.output;
    FILE* left = std::fopen(wav.c_str(), "rb");
    EXPECT_EQ(left, nullptr) << "nothing was written";
    if (left)
        std::fclose(left);

    // One just inside the limit's reach renders (a minute here), block by block.
    writeMidi(mid, 480 * 120);
    const ToolRun ok = runTool("render " + kBundle + " " + mid + " " + wav + " --rate 8000 --block 4096 --tail 0");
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
    const ToolRun r = runTool("render " + kBundle + " " + mid + " " + wav + " --rate 48000 --block 256 --tail 0");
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

    const ToolRun played = runTool("render " + std::string(ZUNA_FX_BUNDLE) + " " + out + " --audio-in " + in
                                   + " --tail 0.25");
    ASSERT_EQ(played.status, 0) << played.output;
    EXPECT_NE(played.output.find("Rendered: 33075 frames, 0.750 s at 44100 Hz"), std::string::npos) << played.output;
    std::vector<std::vector<float>> channels;
    int readRate = 0;
    ASSERT_TRUE(zunahost::readWav(out, channels, readRate));
    EXPECT_GT(rms(channels[0], 2205, 22050), 0.02);
    EXPECT_GT(rms(channels[1], 2205, 22050), 0.02);

    const ToolRun still = runTool("render " + std::string(ZUNA_FX_BUNDLE) + " " + kMidi + " " + out + " --audio-in "
                                  + quiet + " --tail 0.25");
    ASSERT_EQ(still.status, 0) << still.output;
    ASSERT_TRUE(zunahost::readWav(out, channels, readRate));
    EXPECT_LT(rms(channels[0], 0, channels[0].size()), 1e-4);

    EXPECT_EQ(runTool("render " + std::string(ZUNA_FX_BUNDLE) + " " + out).status, 2) << "no input at all";
    const ToolRun unreadable = runTool("render " + std::string(ZUNA_FX_BUNDLE) + " " + out + " --audio-in " + kMidi);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.output.find("not a readable WAV file"), std::string::npos) << unreadable.output;
}

TEST(ZunaHost, WrongUsageAnswersTwo)
{
    EXPECT_EQ(runTool("render").status, 2);
    EXPECT_EQ(runTool("render " + kBundle + " " + kMidi + " x.wav --block 0").status, 2);
}

// Standard MIDI Files byte by byte, as sequencers write them.
using Bytes = std::vector<uint8_t>;
using TrackEvents = std::vector<std::pair<uint32_t, Bytes>>; // absolute tick, bytes in the file

// A track chunk of the events in the order given, closed by an end of track at endTick (at
// the last event when 0); length overrides the chunk's length field when not 0.
Bytes trackChunk(const TrackEvents& events, uint32_t endTick = 0, bool end = true, uint32_t length = 0)
{
    Bytes body;
    uint32_t last = 0;
    auto delta = [&](uint32_t tick) {
        uint32_t d = tick - last;
        last = tick;
        Bytes vlq(1, static_cast<uint8_t>(d & 0x7F));
        for (d >>= 7; d; d >>= 7)
            vlq.insert(vlq.begin(), static_cast<uint8_t>(0x80 | (d & 0x7F)));
        body.insert(body.end(), vlq.begin(), vlq.end());
    };
    for (const auto& e : events) {
        delta(e.first);
        body.insert(body.end(), e.second.begin(), e.second.end());
    }
    if (end) {
        delta(std::max(endTick, last));
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
    }
    const uint32_t size = length ? length : static_cast<uint32_t>(body.size());
    Bytes chunk = {'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(static_cast<uint8_t>(size >> shift));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// A header (the track count is the number of chunks unless given) and the chunks.
Bytes smf(uint16_t format, uint16_t division, const std::vector<Bytes>& chunks, int tracks = -1)
{
    const auto count = static_cast<uint16_t>(tracks >= 0 ? tracks : static_cast<int>(chunks.size()));
    Bytes file = {'M',
                  'T',
                  'h',
                  'd',
                  0,
                  0,
                  0,
                  6,
                  0,
                  static_cast<uint8_t>(format),
                  static_cast<uint8_t>(count >> 8),
                  static_cast<uint8_t>(count),
                  static_cast<uint8_t>(division >> 8),
                  static_cast<uint8_t>(division)};
    for (const Bytes& c : chunks)
        file.insert(file.end(), c.begin(), c.end());
    return file;
}

Bytes tempoMeta(double bpm)
{
    const auto micros = static_cast<uint32_t>(60.0e6 / bpm + 0.5);
    return {0xFF,
            0x51,
            0x03,
            static_cast<uint8_t>(micros >> 16),
            static_cast<uint8_t>(micros >> 8),
            static_cast<uint8_t>(micros)};
}

struct Timed {
    double seconds;
    uint8_t status, data1, data2;
};

// The channel messages of a sequence, without system-exclusive ones.
std::vector<Timed> channelMessages(const zunahost::MidiSequence& sequence)
{
    std::vector<Timed> out;
    for (const zunahost::MidiMessage& m : sequence.messages)
        if (!m.isSysEx())
            out.push_back({m.seconds, m.bytes[0], m.bytes[1], m.bytes[2]});
    return out;
}

// The channel messages zuna-host plays of a file; none, failing the test, where it refuses it.
std::vector<Timed> playedMessages(const Bytes& file)
{
    zunahost::MidiSequence sequence;
    std::string error;
    EXPECT_TRUE(zunahost::readMidiFile(file, sequence, error)) << error;
    return channelMessages(sequence);
}

// Every division a sequencer may write, in ticks per quarter note and in SMPTE frames: each
// note falls where the tempo map puts it, through tempo changes in the middle of notes, with
// the tempo map in track 0 of a format 1 file or among the notes of a format 0 file. An SMPTE
// file counts ticks per second and ignores tempo; -29 is 29.97 frames a second.
TEST(ZunaHostMidiFile, EveryDivisionTimesTheNotesAsTheTempoMapSays)
{
    struct Division {
        const char* name;
        uint16_t word;
        double ticksPerSecond; // SMPTE; 0 for ticks per quarter note
    };
    const Division divisions[] = {
        {"24 per quarter", 24, 0},        {"96 per quarter", 96, 0},
        {"480 per quarter", 480, 0},      {"960 per quarter", 960, 0},
        {"3840 per quarter", 3840, 0},    {"24 fps x 4", 0xE804, 96.0},
        {"25 fps x 40", 0xE728, 1000.0},  {"29.97 fps x 80", 0xE350, 80.0 * 30000.0 / 1001.0},
        {"30 fps x 100", 0xE264, 3000.0},
    };
    // Beats of the notes (on, off): the second and third span a tempo change.
    const double notes[][2] = {{0, 1}, {1.5, 3}, {4.5, 6}, {7, 7.25}};
    // 120 bpm, 100 from beat 2, 150 from beat 5.
    const auto seconds = [](double beat) {
        return beat <= 2 ? beat * 0.5 : beat <= 5 ? 1.0 + (beat - 2) * 0.6 : 2.8 + (beat - 5) * 0.4;
    };
    for (const Division& d : divisions) {
        for (const int format : {0, 1}) {
            SCOPED_TRACE(std::string(d.name) + ", format " + std::to_string(format));
            // A beat is this many ticks; an SMPTE file's "beat" is just a span of ticks.
            const uint32_t unit = d.ticksPerSecond > 0 ? 4u * (d.word & 0xFF) : d.word;
            const TrackEvents tempos = {{0, tempoMeta(120)}, {2 * unit, tempoMeta(100)}, {5 * unit, tempoMeta(150)}};
            TrackEvents played;
            for (const auto& n : notes) {
                played.push_back({static_cast<uint32_t>(n[0] * unit), {0x90, 60, 100}});
                played.push_back({static_cast<uint32_t>(n[1] * unit), {0x80, 60, 0}});
            }
            TrackEvents merged = tempos;
            merged.insert(merged.end(), played.begin(), played.end());
            std::stable_sort(merged.begin(), merged.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            const Bytes file = format == 0 ? smf(0, d.word, {trackChunk(merged)})
                                           : smf(1, d.word, {trackChunk(tempos), trackChunk(played)});
            zunahost::MidiSequence sequence;
            std::string error;
            ASSERT_TRUE(zunahost::readMidiFile(file, sequence, error)) << error;
            const std::vector<Timed> got = channelMessages(sequence);
            ASSERT_EQ(got.size(), 8u);
            for (size_t i = 0; i < got.size(); ++i) {
                const double beat = notes[i / 2][i % 2];
                const double expected = d.ticksPerSecond > 0 ? beat * unit / d.ticksPerSecond : seconds(beat);
                EXPECT_NEAR(got[i].seconds, expected, 1e-9) << "message " << i;
                EXPECT_EQ(got[i].status, i % 2 ? 0x80 : 0x90) << "message " << i;
            }
            EXPECT_NEAR(sequence.lengthSeconds(), got.back().seconds, 1e-12);
        }
    }
}

// The transport the plug-in is given follows the tempo map: the tempo in force, and the
// quarter notes counted through every change before.
TEST(ZunaHostMidiFile, TheTransportFollowsTheTempoMap)
{
    const Bytes file = smf(1, 480,
                           {trackChunk({{0, tempoMeta(120)}, {960, tempoMeta(100)}, {2400, tempoMeta(150)}}),
                            trackChunk({{0, {0x90, 60, 100}}, {4800, {0x80, 60, 0}}})});
    zunahost::MidiSequence sequence;
    std::string error;
    ASSERT_TRUE(zunahost::readMidiFile(file, sequence, error)) << error;
    // 120 bpm to 1 s (beat 2), 100 to 2.8 s (beat 5), then 150.
    const double points[][3] = {{0.0, 0.0, 120}, {0.5, 1.0, 120}, {1.0, 2.0, 100}, {2.0, 2.0 + 5.0 / 3.0, 100},
                                {2.8, 5.0, 150}, {4.0, 8.0, 150}};
    for (const auto& p : points) {
        SCOPED_TRACE(p[0]);
        EXPECT_NEAR(sequence.quartersAt(p[0]), p[1], 1e-9);
        EXPECT_NEAR(sequence.tempoAt(p[0]), p[2], 1e-9);
    }
    // A first tempo later than the start: the default 120 bpm until then.
    const Bytes late = smf(0, 480, {trackChunk({{0, {0x90, 60, 100}}, {960, tempoMeta(60)}, {1920, {0x80, 60, 0}}})});
    ASSERT_TRUE(zunahost::readMidiFile(late, sequence, error)) << error;
    EXPECT_NEAR(sequence.tempoAt(0.5), 120.0, 1e-9);
    EXPECT_NEAR(sequence.quartersAt(0.5), 1.0, 1e-9);
    EXPECT_NEAR(sequence.tempoAt(2.0), 60.0, 1e-9);
    EXPECT_NEAR(sequence.quartersAt(2.0), 3.0, 1e-9);
}

// Format 2 holds independent patterns: they play one after the other, each from where the
// one before ended (its end of track).
TEST(ZunaHostMidiFile, FormatTwoPlaysItsTracksOneAfterAnother)
{
    const Bytes file = smf(2, 96,
                           {trackChunk({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}, 192),
                            trackChunk({{0, {0x90, 64, 100}}, {48, {0x80, 64, 0}}})});
    const std::vector<Timed> got = playedMessages(file);
    ASSERT_EQ(got.size(), 4u);
    const double expected[] = {0.0, 0.5, 1.0, 1.25};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i].seconds, expected[i], 1e-12) << i;
    EXPECT_EQ(got[2].data1, 64);
}

// Files sequencers get slightly wrong still play when nothing is lost; a file that is cut
// short or cannot be timed is refused with a message that says why.
TEST(ZunaHostMidiFile, DamagedFilesPlayWhenWholeAndAreRefusedWithAReasonWhenNot)
{
    const TrackEvents note = {{0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}};
    struct Case {
        const char* name;
        Bytes file;
        const char* error; // null: read, with the note
    };
    const Case cases[] = {
        {"the last track's length past the file's end", smf(0, 480, {trackChunk(note, 0, true, 100000)}), nullptr},
        {"a header counting more tracks than there are", smf(1, 480, {trackChunk({}), trackChunk(note)}, 3), nullptr},
        {"an unknown chunk between the tracks",
         smf(1, 480, {trackChunk({}), Bytes{'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2}, trackChunk(note)}, 2), nullptr},
        {"bytes after the last track",
         [&] {
             Bytes f = smf(0, 480, {trackChunk(note)});
             f.insert(f.end(), {0, 0, 0, 0, 0x0A});
             return f;
         }(),
         nullptr},
        {"the file cut inside a track", smf(0, 480, {trackChunk(note, 0, false, 100000)}), "cut short"},
        {"a delta time with no event after it",
         [&] {
             Bytes f = smf(0, 480, {trackChunk(note, 0, false)});
             f.push_back(0x10);
             f[21] = static_cast<uint8_t>(f[21] + 1);
             return f;
         }(),
         "ends inside an event"},
        {"SMPTE frames of no ticks", smf(0, 0xE700, {trackChunk(note)}), "no time division"},
        {"format 3", smf(3, 480, {trackChunk(note)}), "format 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zunahost::MidiSequence sequence;
        std::string error;
        const bool read = zunahost::readMidiFile(c.file, sequence, error);
        if (!c.error) {
            EXPECT_TRUE(read) << error;
            const std::vector<Timed> got = channelMessages(sequence);
            EXPECT_EQ(got.size(), 2u);
            if (got.size() == 2) {
                EXPECT_NEAR(got[1].seconds, 0.5, 1e-12);
            }
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }

    // Events after a track's end are not played, and the reader says so.
    Bytes early = smf(0, 480, {trackChunk({{0, {0x90, 60, 100}}})});
    early.insert(early.end(), {0x83, 0x60, 0x80, 60, 0});
    early[21] = static_cast<uint8_t>(early[21] + 5);
    zunahost::MidiSequence sequence;
    std::string error;
    ASSERT_TRUE(zunahost::readMidiFile(early, sequence, error)) << error;
    ASSERT_EQ(sequence.warnings.size(), 1u);
    EXPECT_NE(sequence.warnings[0].find("after the end of a track"), std::string::npos) << sequence.warnings[0];
    EXPECT_TRUE(zunahost::readMidiFile(smf(0, 480, {trackChunk(note)}), sequence, error));
    EXPECT_TRUE(sequence.warnings.empty());
}

// A file may end with keys or the sustain pedal still down (a recording stopped early): they
// are let go where the file ends, its end of track, so a render ends in the release. Every
// note-on of overlapping notes on one key gets its note-off.
TEST(ZunaHostMidiFile, KeysAndPedalStillDownAreLetGoWhereTheFileEnds)
{
    const Bytes file = smf(0, 480,
                           {trackChunk({{0, {0xB1, 64, 127}},
                                        {0, {0x91, 50, 90}},
                                        {240, {0x91, 50, 90}}, // the same key again, overlapping
                                        {480, {0x81, 50, 0}},
                                        {480, {0x90, 62, 100}},
                                        {720, {0x90, 64, 100}},
                                        {960, {0x90, 64, 0}}}, // velocity 0: released
                                       1920)});
    zunahost::MidiSequence sequence;
    std::string error;
    ASSERT_TRUE(zunahost::readMidiFile(file, sequence, error)) << error;
    EXPECT_NEAR(sequence.lengthSeconds(), 2.0, 1e-12);
    const std::vector<Timed> got = channelMessages(sequence);
    EXPECT_EQ(got.size(), 10u);
    std::vector<std::vector<int>> released;
    for (size_t i = 7; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].seconds, 2.0, 1e-12) << i;
        released.push_back({got[i].status, got[i].data1, got[i].data2});
    }
    EXPECT_EQ(released, (std::vector<std::vector<int>>{{0x80, 62, 0}, {0x81, 50, 0}, {0xB1, 64, 0}}));

    // Rendered: the held tone lasts to the end of the file, then the tail is silent.
    const std::string mid = kOut + "/held.mid", wav = kOut + "/held.wav";
    ASSERT_TRUE(zunahost::writeFile(mid, smf(0, 480, {trackChunk({{0, {0x90, 0x45, 127}}}, 960)})));
    const ToolRun r = runTool("render " + kBundle + " " + mid + " " + wav + " --rate 48000 --block 256 --tail 0.5");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::vector<float>> channels;
    int rate = 0;
    ASSERT_TRUE(zunahost::readWav(wav, channels, rate));
    ASSERT_EQ(channels[0].size(), 72000u);
    EXPECT_NEAR(rms(channels[0], 2400, 45600), 0.25 / std::sqrt(2.0), 0.005);
    EXPECT_LT(rms(channels[0], 48000, 72000), 1e-6);
    EXPECT_EQ(r.output.find("plays no notes"), std::string::npos) << r.output;

    // A tempo track alone (the wrong track exported) lasts as long as it says, silent, and
    // the tool says why.
    ASSERT_TRUE(zunahost::writeFile(mid, smf(1, 480, {trackChunk({{0, tempoMeta(100)}}, 1920)})));
    const ToolRun empty = runTool("render " + kBundle + " " + mid + " " + wav + " --rate 48000 --tail 0.5");
    ASSERT_EQ(empty.status, 0) << empty.output;
    EXPECT_NE(empty.output.find("the file plays no notes"), std::string::npos) << empty.output;
    EXPECT_NE(empty.output.find("Rendered: 139200 frames"), std::string::npos) << empty.output;
}

// One track's note ends on the tick where another track's note on the same key begins (a
// line passed between two tracks, on two channels): the end goes first, so the new note is
// not cut off; a track's own note on and off on one tick keep their order.
TEST(ZunaHostMidiFile, ANoteEndingInOneTrackDoesNotCutOffTheSameKeyBegunInAnother)
{
    const Bytes file = smf(
        1, 480,
        {trackChunk({{0, tempoMeta(120)}}),
         trackChunk({{480, {0x90, 0x45, 127}}, {960, {0x80, 0x45, 0}}, {1440, {0x90, 76, 100}}, {1440, {0x80, 76, 0}}}),
         trackChunk({{0, {0x91, 0x45, 127}}, {480, {0x91, 0x45, 0}}})});
    const std::vector<Timed> got = playedMessages(file);
    ASSERT_EQ(got.size(), 6u);
    const Timed expected[] = {{0.0, 0x91, 0x45, 127}, {0.5, 0x91, 0x45, 0}, {0.5, 0x90, 0x45, 127},
                              {1.0, 0x80, 0x45, 0},   {1.5, 0x90, 76, 100}, {1.5, 0x80, 76, 0}};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].seconds, expected[i].seconds, 1e-12) << i;
        EXPECT_EQ(got[i].status, expected[i].status) << i;
        EXPECT_EQ(got[i].data2, expected[i].data2) << i;
    }

    // The same between two channels of one track.
    const Bytes oneTrack = smf(
        0, 480,
        {trackChunk(
            {{0, {0x91, 0x45, 127}}, {480, {0x90, 0x45, 127}}, {480, {0x81, 0x45, 0}}, {960, {0x80, 0x45, 0}}})});
    const std::vector<Timed> merged = playedMessages(oneTrack);
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[1].status, 0x81);
    EXPECT_EQ(merged[2].status, 0x90);

    // Rendered through the test instrument, which ends a key on any channel: A4 sounds for
    // both halves of the second.
    const std::string mid = kOut + "/two-tracks.mid", wav = kOut + "/two-tracks.wav";
    ASSERT_TRUE(zunahost::writeFile(mid, file));
    const ToolRun r = runTool("render " + kBundle + " " + mid + " " + wav + " --rate 48000 --tail 0.25");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::vector<float>> channels;
    int rate = 0;
    ASSERT_TRUE(zunahost::readWav(wav, channels, rate));
    EXPECT_NEAR(rms(channels[0], 2400, 21600), 0.25 / std::sqrt(2.0), 0.005);
    EXPECT_NEAR(rms(channels[0], 26400, 45600), 0.25 / std::sqrt(2.0), 0.005);
}

} // namespace
