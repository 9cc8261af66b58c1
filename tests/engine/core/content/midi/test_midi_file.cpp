// Standard MIDI Files: type 0 and type 1 images built byte by byte, read to events at the
// right times; running status, tempo and time-signature metas, texts and SysEx; damaged
// files; merging; and the writer's images read back.
#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/content/midi/MidiFileWriter.h"

#include "engine/core/AudioFileFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Vesk::Z6;
using namespace fixtures;

namespace {

Bytes header(uint16_t format, uint16_t tracks, uint16_t division)
{
    Bytes b;
    text(b, "MThd");
    be32(b, 6);
    be16(b, format);
    be16(b, tracks);
    be16(b, division);
    return b;
}

Bytes track(const Bytes& events)
{
    Bytes b;
    text(b, "MTrk");
    be32(b, uint32_t(events.size()));
    append(b, events);
    return b;
}

// Type 0 at 96 ticks per quarter: tempo 100 bpm, a name, notes with running status, a
// program change, SysEx and the end.
Bytes type0()
{
    Bytes e = {0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'};
    append(e, {0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0});       // 600000 us per quarter
    append(e, {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08}); // 3/4
    append(e, {0x00, 0x90, 0x3C, 0x64});                         // note on C4
    append(e, {0x30, 0x40, 0x50});                               // running status: E4 at 0.5
    append(e, {0x30, 0x3C, 0x00});                               // C4 off (velocity 0) at 1.0
    append(e, {0x00, 0xFF, 0x01, 0x02, 'h', 'i'});               // text between
    append(e, {0x60, 0x40, 0x00});                               // running status survives the meta: 2.0
    append(e, {0x81, 0x00, 0xC2, 0x05});                         // delta 128: program change at 3.333
    append(e, {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7});             // SysEx
    append(e, {0x00, 0xFF, 0x2F, 0x00});
    Bytes file = header(0, 1, 96);
    append(file, track(e));
    return file;
}

Bytes type1()
{
    Bytes t0 = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // 120 bpm
                0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, // 60 bpm at beat 1 (480 ticks)
                0x00, 0xFF, 0x2F, 0x00};
    Bytes t1 = {0x00, 0xFF, 0x03, 0x03, 'B',  'a',  's',  0x00,
                0x91, 0x24, 0x70, 0x83, 0x60, 0x24, 0x00, // on at 0, off at 1
                0x00, 0xFF, 0x2F, 0x00};
    Bytes t2 = {0x81, 0x70, 0x99, 0x26, 0x50, // snare at 0.5 (240 ticks)
                0x87, 0x40, 0x26, 0x00,       // off at 2.5
                0x00, 0xFF, 0x2F, 0x00};
    Bytes file = header(1, 3, 480);
    append(file, track(t0));
    append(file, track(t1));
    append(file, track(t2));
    return file;
}

struct Expect {
    double time;
    uint8_t status, data1, data2;
};

void expectEvents(const MidiFileReader& r, int32_t t, const std::vector<Expect>& expected)
{
    ASSERT_EQ(r.eventCount(t), int32_t(expected.size())) << "track " << t;
    const MidiFileEvent* e = r.events(t);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(e[i].time, expected[i].time, 1e-9) << "track " << t << " event " << i;
        EXPECT_EQ(e[i].status, expected[i].status) << "track " << t << " event " << i;
        EXPECT_EQ(e[i].data1, expected[i].data1) << "track " << t << " event " << i;
        EXPECT_EQ(e[i].data2, expected[i].data2) << "track " << t << " event " << i;
    }
}

} // namespace

TEST(MidiFileReader, TypeZeroWithRunningStatusAndMetas)
{
    Bytes image = type0();
    MidiFileReader r(image.data(), int32_t(image.size()));
    ASSERT_EQ(r.trackCount(), 1);
    EXPECT_EQ(r.format(), 0);
    EXPECT_EQ(r.ticksPerQuarter(), 96);
    EXPECT_FLOAT_EQ(r.tempo(), 100.0f);
    EXPECT_FLOAT_EQ(r.quartersPerBar(), 3.0f);
    ASSERT_NE(r.firstTrackName(), nullptr);
    EXPECT_STREQ(r.firstTrackName(), "Lead"); // terminated in place
    expectEvents(r, 0,
                 {{0, 0x03, 0, 0},
                  {0, 0x51, 0, 0},
                  {0, 0x58, 0, 0},
                  {0, 0x90, 0x3C, 0x64},
                  {0.5, 0x90, 0x40, 0x50},
                  {1.0, 0x90, 0x3C, 0x00},
                  {1.0, 0x01, 0, 0},
                  {2.0, 0x90, 0x40, 0x00},
                  {2.0 + 128.0 / 96, 0xC2, 0x05, 0},
                  {2.0 + 128.0 / 96, 0xF0, 0, 0},
                  {2.0 + 128.0 / 96, 0x2F, 0, 0}});
    const MidiFileEvent* e = r.events(0);
    EXPECT_FLOAT_EQ(e[1].value, 100.0f);
    EXPECT_FLOAT_EQ(e[2].value, 3.0f);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[6].data)), "hi");
    ASSERT_EQ(e[9].length, 4u);
    EXPECT_EQ(Bytes(e[9].data, e[9].data + 4), (Bytes{0xF0, 0x7E, 0x7F, 0xF7}));
}

TEST(MidiFileReader, TypeOneTracksAndTheirMerge)
{
    Bytes image = type1();
    MidiFileReader r(image.data(), int32_t(image.size()));
    ASSERT_EQ(r.trackCount(), 3);
    EXPECT_EQ(r.format(), 1);
    EXPECT_FLOAT_EQ(r.tempo(), 120.0f);
    EXPECT_STREQ(r.firstTrackName(), "Bas");
    // Every tempo event carries the first tempo of the file.
    EXPECT_FLOAT_EQ(r.events(0)[1].value, 120.0f);
    expectEvents(r, 1, {{0, 0x03, 0, 0}, {0, 0x91, 0x24, 0x70}, {1, 0x91, 0x24, 0}, {1, 0x2F, 0, 0}});
    expectEvents(r, 2, {{0.5, 0x99, 0x26, 0x50}, {2.5, 0x99, 0x26, 0}, {2.5, 0x2F, 0, 0}});

    r.mergeTracks();
    ASSERT_EQ(r.trackCount(), 1);
    expectEvents(r, 0,
                 {{0, 0x51, 0, 0},
                  {0, 0x03, 0, 0},
                  {0, 0x91, 0x24, 0x70},
                  {0.5, 0x99, 0x26, 0x50},
                  {1, 0x51, 0, 0},
                  {1, 0x91, 0x24, 0},
                  {2.5, 0x99, 0x26, 0},
                  {1, 0x2F, 0, 0}});
}

TEST(MidiFileReader, DivisionsAndTrackCounts)
{
    // SMPTE time counts ticks a second, read as quarter notes at 120 bpm: a note one second
    // in lies on beat 2 whatever the frame rate (-29 is 29.97 frames a second).
    struct Smpte {
        uint16_t division;
        int32_t ticksPerQuarter;
        uint32_t ticksPerSecond;
    };
    for (const Smpte& f :
         {Smpte{0xE728, 500, 1000}, Smpte{0xE804, 48, 96}, Smpte{0xE350, 1199, 2398}, Smpte{0xE264, 1500, 3000}}) {
        Bytes smpte = header(0, 1, f.division);
        Bytes events = {0x00, 0x90, 0x3C, 0x64};
        events.push_back(uint8_t(0x80 | (f.ticksPerSecond >> 7))); // a second later: C4 off
        append(events, {uint8_t(f.ticksPerSecond & 0x7F), 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
        append(smpte, track(events));
        MidiFileReader s(smpte.data(), int32_t(smpte.size()));
        EXPECT_EQ(s.ticksPerQuarter(), f.ticksPerQuarter) << f.division;
        ASSERT_EQ(s.trackCount(), 1);
        ASSERT_EQ(s.eventCount(0), 3);
        EXPECT_NEAR(s.events(0)[1].time, 2.0, 1e-3) << f.division;
    }

    // 40 tracks announced, 32 read.
    Bytes many = header(1, 40, 96);
    for (int i = 0; i < 40; ++i)
        append(many, track({0x00, uint8_t(0x90 + (i & 15)), 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00}));
    MidiFileReader m(many.data(), int32_t(many.size()));
    EXPECT_EQ(m.trackCount(), 32);
    m.mergeTracks();
    ASSERT_EQ(m.eventCount(0), 33);
    // Track 0 ended at beat 0: its end closes the merged track, timed at 0.
    EXPECT_EQ(m.events(0)[32].status, 0x2F);
    EXPECT_EQ(m.events(0)[32].time, 0.0);

    // No tracks at all is a file too.
    Bytes none = header(0, 0, 96);
    append(none, Bytes(8, 0));
    MidiFileReader z(none.data(), int32_t(none.size()));
    EXPECT_EQ(z.trackCount(), 0);
}

// What sequencers write besides tracks and SysEx: a chunk of their own between the tracks
// and F7 escapes (a SysEx sent in packets, raw bytes) are passed over; the notes around them
// keep their times.
TEST(MidiFileReader, ForeignChunksAndEscapesArePassedOver)
{
    Bytes file = header(1, 2, 96);
    append(file, track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00}));
    text(file, "XFIH"); // a vendor's chunk
    be32(file, 5);
    append(file, {1, 2, 3, 4, 5});
    append(file, track({0x00, 0x90, 0x3C, 0x64,             // C4 on at 0
                        0x30, 0xF0, 0x03, 0x43, 0x10, 0x4C, // SysEx, first packet, at 0.5
                        0x30, 0xF7, 0x03, 0x00, 0x00, 0xF7, // its last packet at 1.0
                        0x30, 0xF7, 0x02, 0xF3, 0x01,       // raw bytes (song select) at 1.5
                        0x30, 0x80, 0x3C, 0x00,             // C4 off at 2.0
                        0x00, 0xFF, 0x2F, 0x00}));
    MidiFileReader r(file.data(), int32_t(file.size()));
    ASSERT_EQ(r.trackCount(), 2);
    expectEvents(r, 1, {{0, 0x90, 0x3C, 0x64}, {0.5, 0xF0, 0, 0}, {2.0, 0x80, 0x3C, 0}, {2.0, 0x2F, 0, 0}});
}

TEST(MidiFileReader, DamagedFilesGiveNoTracks)
{
    struct Case {
        const char* name;
        Bytes file;
    };
    auto withTrack = [](const Bytes& events, uint16_t tracks = 1) {
        Bytes f = header(0, tracks, 96);
        append(f, track(events));
        return f;
    };
    Bytes longTrack = header(0, 1, 96);
    text(longTrack, "MTrk");
    be32(longTrack, 0x00FFFFFF);
    append(longTrack, {0x00, 0x90, 0x40, 0x40});
    const Case cases[] = {
        {"no header", Bytes(30, 0)},
        {"division 0",
         [] {
             Bytes f = header(0, 1, 0);
             append(f, track({0, 0xFF, 0x2F, 0}));
             return f;
         }()},
        {"track length past the end", longTrack},
        {"second track missing", withTrack({0, 0xFF, 0x2F, 0}, 2)},
        {"data before any status", withTrack({0x00, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00})},
        {"meta length past the track", withTrack({0x00, 0xFF, 0x01, 0x7F, 'a', 'b'})},
        {"sysex length past the track", withTrack({0x00, 0xF0, 0x85, 0x00, 0x01})},
        {"note cut short", withTrack({0x00, 0x90, 0x40})},
        {"delta runs out", withTrack({0x81, 0x82})},
        {"system status", withTrack({0x00, 0xF8, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        Bytes image = c.file;
        MidiFileReader r(image.data(), int32_t(image.size()));
        EXPECT_EQ(r.trackCount(), 0) << c.name;
        EXPECT_EQ(r.events(0), nullptr) << c.name;
        EXPECT_EQ(r.firstTrackName(), nullptr) << c.name;
    }
    // Every truncation of the valid files is refused cleanly.
    for (const Bytes& valid : {type0(), type1()}) {
        for (size_t n = 0; n < valid.size(); ++n) {
            Bytes cut(valid.begin(), valid.begin() + long(n));
            MidiFileReader r(cut.data(), int32_t(cut.size()));
            EXPECT_EQ(r.trackCount(), 0) << n;
        }
    }
    MidiFileReader missing("/no/such/file.mid");
    EXPECT_EQ(missing.trackCount(), 0);
}

TEST(MidiFileWriter, WritesWhatTheReaderReads)
{
    MidiFileWriter w(4096);
    w.begin("Phrase", "made here");
    w.writeTempo(90.0f);
    w.writeEvent(0x90, 60, 100);
    w.advanceBeats(0.5);
    w.writeEvent(0x90, 64, 90); // running status: no second 0x90
    w.advanceBeats(0.5);
    w.writeEvent(0x80, 60, 0);
    w.writeEvent(0xC0, 7, 99); // one data byte
    w.writeEvent(0xF8, 0, 0);  // not a channel event: dropped
    w.newTrack("Two");
    w.advanceTicks(16384);
    w.writeEvent(0x91, 36, 127);
    int32_t length = 0;
    const uint8_t* image = w.finish(length);
    ASSERT_NE(image, nullptr);
    Bytes copy(image, image + length);

    // The delta of 16384 ticks is 81 80 00.
    const Bytes delta = {0x81, 0x80, 0x00, 0x91};
    EXPECT_NE(std::search(copy.begin(), copy.end(), delta.begin(), delta.end()), copy.end());
    // Two note-ons on one channel: the status byte appears once in the first track.
    const Bytes running = {0x90, 60, 100, 0x81, 0x70, 64, 90};
    EXPECT_NE(std::search(copy.begin(), copy.end(), running.begin(), running.end()), copy.end());

    MidiFileReader r(copy.data(), int32_t(copy.size()));
    ASSERT_EQ(r.trackCount(), 2);
    EXPECT_EQ(r.format(), 1);
    EXPECT_EQ(r.ticksPerQuarter(), 480);
    EXPECT_NEAR(r.tempo(), 90.0f, 1e-3); // 666666 microseconds per quarter
    EXPECT_STREQ(r.firstTrackName(), "Phrase");
    expectEvents(r, 0,
                 {{0, 0x02, 0, 0},
                  {0, 0x03, 0, 0},
                  {0, 0x51, 0, 0},
                  {0, 0x90, 60, 100},
                  {0.5, 0x90, 64, 90},
                  {1.0, 0x80, 60, 0},
                  {1.0, 0xC0, 7, 0},
                  {1.0, 0x2F, 0, 0}});
    expectEvents(r, 1, {{0, 0x03, 0, 0}, {16384.0 / 480, 0x91, 36, 127}, {16384.0 / 480, 0x2F, 0, 0}});
}

TEST(MidiFileWriter, EmptyAndFullBuffers)
{
    MidiFileWriter empty(1024);
    empty.begin(nullptr, nullptr);
    int32_t length = -1;
    EXPECT_EQ(empty.finish(length), nullptr);
    EXPECT_EQ(length, 0);

    MidiFileWriter named(1024);
    named.begin("only a name", nullptr);
    const uint8_t* image = named.finish(length);
    ASSERT_NE(image, nullptr);
    Bytes copy(image, image + length);
    MidiFileReader r(copy.data(), length);
    EXPECT_EQ(r.trackCount(), 1);
    EXPECT_STREQ(r.firstTrackName(), "only a name");

    // A small buffer takes what fits and still ends as a valid file.
    MidiFileWriter small(100);
    small.begin("x", nullptr);
    for (int i = 0; i < 1000; ++i) {
        small.advanceBeats(0.25);
        small.writeEvent(0x90, i & 127, 64);
    }
    small.writeText(std::string(500, 'a').c_str(), 1);
    image = small.finish(length);
    ASSERT_NE(image, nullptr);
    EXPECT_LE(length, 100);
    copy.assign(image, image + length);
    MidiFileReader s(copy.data(), length);
    EXPECT_EQ(s.trackCount(), 1);
    EXPECT_GT(s.eventCount(0), 10);

    MidiFileWriter tiny(20);
    tiny.begin("x", nullptr);
    tiny.writeEvent(0x90, 1, 1);
    EXPECT_EQ(tiny.finish(length), nullptr);
}
