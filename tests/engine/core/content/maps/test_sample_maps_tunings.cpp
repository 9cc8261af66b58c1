// SFZ maps loaded through the content manager (zones, ranges, groups, relative paths) and
// the two tuning readers (Scala scales and tuning texts) checked against known pitches.
#include "engine/core/content/Content.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/maps/SampleMapHalion.h"
#include "engine/core/content/maps/SampleMapSFZ.h"
#include "engine/core/content/maps/TuningBlock.h"
#include "engine/core/content/Z6ContentItem.h"

#include "CommaLocale.h"
#include "engine/core/AudioFileFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Vesk::Z6;
using namespace fixtures;

namespace {

uint8_t* copyText(const std::string& text)
{
    auto* bytes = new uint8_t[text.size() ? text.size() : 1];
    std::memcpy(bytes, text.data(), text.size());
    return bytes;
}

TuningBlock readBlock(uint8_t* (*reader)(uint8_t*, uint32_t&), const std::string& text)
{
    uint32_t length = static_cast<uint32_t>(text.size());
    uint8_t* bytes = reader(copyText(text), length);
    TuningBlock block{};
    EXPECT_NE(bytes, nullptr);
    if (bytes) {
        EXPECT_EQ(length, 648u);
        std::memcpy(&block, bytes, sizeof block);
        delete[] bytes;
    }
    return block;
}

// Frequency of note k from a block, with note 69 as 440 Hz in equal temperament.
double frequency(const TuningBlock& b, int k) { return 440.0 * std::pow(2.0, (k + b.offsets[k] - 69) / 12.0); }

class SampleMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zuna_maps_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ASSERT_EQ(mkdir((folder + "/Samples").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        for (Z6ContentItem* item : held)
            Z6ContentItem::release(item);
        held.clear();
        for (int i = 0; i < 6; ++i)
            manager.sweep();
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            std::remove(it->c_str());
        rmdir((folder + "/Samples").c_str());
        rmdir(folder.c_str());
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files.push_back(path);
        return path;
    }
    // loopStart < 0: no loop.
    std::string wav(const std::string& name, int frames, int loopStart = -1, int loopLast = 0)
    {
        Bytes c = fmtChunk(1, 1, 8000, 16);
        append(c, chunk("data", pcm16(std::vector<int16_t>(size_t(frames), 1000))));
        if (loopStart >= 0)
            append(c, smplChunk(60, loopStart, loopLast));
        const Bytes b = riff("RIFF", c);
        return write(name, std::string(b.begin(), b.end()));
    }
    SampleMapSFZ* loadMap(const std::string& name)
    {
        Z6ContentItem* item = manager.load((folder + "/" + name).c_str(), true, false);
        if (item)
            held.push_back(item);
        return dynamic_cast<SampleMapSFZ*>(item);
    }

    std::string folder;
    std::vector<std::string> files;
    std::vector<Z6ContentItem*> held;
    content manager;
};

TEST_F(SampleMapTest, RegionsAndGroupsBecomeSortedZones)
{
    wav("Samples/low.wav", 10);
    wav("Samples/high piano.wav", 20);
    wav("Samples/soft.wav", 30);
    wav("abs.wav", 40, 10, 29);
    const std::string absolute = folder + "/abs.wav";
    write("map.sfz", "// a comment line <region> sample=ignored.wav\n"
                     "<group> lovel=64 volume=-6\n"
                     "<region> sample=Samples/high piano.wav lokey=c5 hikey=127 pitch_keycenter=72 tune=50\n"
                     "<region> sample=Samples/low.wav key=c#4 transpose=-12\n"
                     "<group>\n"
                     "<region>\tsample=Samples\\soft.wav\thivel=63 lokey=0 hikey=60 pitch_keytrack=0\n"
                     "<region> sample="
                         + absolute
                         + "\n"
                           "    lokey=a-1 hikey=b-1 /comment key=99\n"
                           "<region> sample=missing.wav key=100\n"
                           "<region>sample=Samples/low.wav key=101\n");
    SampleMapSFZ* map = loadMap("map.sfz");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size, 0u);
    EXPECT_EQ(map->data, nullptr);
    // The missing sample drops its zone; the glued opcode leaves a region without sample.
    ASSERT_EQ(map->zoneCount(), 4);

    struct Expect {
        int lowKey, highKey, lowVel, highVel, root, frames;
        float pitch, gainDb;
    };
    const Expect expected[] = {
        {0, 60, 0, 63, 0, 30, 0.0f, 0.0f},   // second group: defaults again, no key tracking
        {9, 11, 0, 127, 60, 40, 0.0f, 0.0f}, // absolute path, a-1 .. b-1
        {61, 61, 64, 127, 61, 10, -12.0f, -6.0f},
        {72, 127, 64, 127, 72, 20, 0.5f, -6.0f},
    };
    const SampleZone* z = map->firstZone();
    for (const Expect& e : expected) {
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->lowKey, e.lowKey);
        EXPECT_EQ(z->highKey, e.highKey);
        EXPECT_EQ(z->lowVelocity, e.lowVel);
        EXPECT_EQ(z->highVelocity, e.highVel);
        EXPECT_EQ(z->rootKey, e.root);
        EXPECT_NEAR(z->pitchOffset, e.pitch, 1e-5);
        EXPECT_NEAR(20 * std::log10(z->gain), e.gainDb, 1e-3);
        ASSERT_NE(z->sample, nullptr);
        EXPECT_EQ(z->sample->frames, e.frames);
        z = z->next;
    }
    EXPECT_EQ(z, nullptr);
    // The zone's sample keeps the loop stored in its file.
    const Sample* looped = map->firstZone()->next->sample;
    EXPECT_EQ(looped->loopEnd, 30);
    EXPECT_EQ(looped->loopLength, 20);
    EXPECT_EQ(map->firstZone()->sample->loopLength, 0);

    // Lookups: first zone containing both, bounds included.
    EXPECT_EQ(map->findZone(61, 64)->sample->frames, 10);
    EXPECT_EQ(map->findZone(61, 63), nullptr);
    EXPECT_EQ(map->findZone(60, 63)->sample->frames, 30);
    EXPECT_EQ(map->findZone(127, 127)->sample->frames, 20);
    EXPECT_EQ(map->findZone(100, 10), nullptr);

    // Zones hold shared references: the same sample loaded again is the zone's object.
    Z6ContentItem* again = manager.load((folder + "/Samples/low.wav").c_str(), true, false);
    held.push_back(again);
    EXPECT_EQ(again, map->findZone(61, 100)->sample);
}

TEST_F(SampleMapTest, MapsThatYieldNoZonesAreRefused)
{
    wav("s.wav", 10);
    const char* cases[][2] = {
        {"empty.sfz", ""},
        {"nosample.sfz", "<region> key=60\n"},
        {"missing.sfz", "<region> sample=nothere.wav\n"},
        {"self.sfz", "<region> sample=self.sfz\n"},      // names itself: no endless load
        {"notsample.sfz", "<region> sample=text.sfz\n"}, // a map is no sample
    };
    write("text.sfz", "<region> sample=s.wav\n");
    for (const auto& c : cases) {
        write(c[0], c[1]);
        EXPECT_EQ(loadMap(c[0]), nullptr) << c[0];
    }
    write("binary.sfz", std::string("\x00\xff<region>\x01sample=\x00s.wav", 25));
    EXPECT_EQ(loadMap("binary.sfz"), nullptr);
}

TEST(SfzValues, KeysAndNumbers)
{
    const struct {
        const char* text;
        int key;
    } keys[] = {{"c4", 60},  {"C#4", 61}, {"db4", 61}, {"cb4", 59}, {"a-1", 9},
                {"g9", 127}, {"60", 60},  {"-5", -5},  {"7x", 7},   {"99999999999999", 999999999}};
    for (const auto& k : keys)
        EXPECT_EQ(parseSfzKey(k.text, k.text + std::strlen(k.text)), k.key) << k.text;
    const struct {
        const char* text;
        float value;
    } numbers[] = {{"12.5", 12.5f}, {"-3.25", -3.25f}, {"1.2.3", 1.2f}, {"", 0.0f}, {"--4", 4.0f}};
    for (const auto& n : numbers)
        EXPECT_FLOAT_EQ(parseSfzNumber(n.text, n.text + std::strlen(n.text)), n.value) << n.text;
}

TEST(ScalaTuning, EqualTemperamentAndJustRatios)
{
    // Twelve-tone equal temperament written in cents, closing with the octave as a ratio.
    std::string scl = "! 12tet.scl\n!\nTwelve-tone equal temperament\n 12\n!\n";
    for (int i = 1; i < 12; ++i)
        scl += std::to_string(i * 100) + ".0\n";
    scl += "2/1\n";
    TuningBlock tet = readBlock(readScalaText, scl);
    EXPECT_EQ(tet.count, 12);
    EXPECT_STREQ(tet.description, "Twelve-tone equal temperament");
    for (int k = 0; k < 128; ++k)
        EXPECT_NEAR(tet.offsets[k], 0.0f, 1e-4) << k;
    EXPECT_NEAR(frequency(tet, 69), 440.0, 1e-6);

    // Just intonation: 9/8, 5/4 (386.31 cents), 4/3, 3/2; a bare 2 is the octave.
    TuningBlock just = readBlock(readScalaText, "Just\n5\n9/8\n5/4\n4/3\n3/2\n2\n");
    EXPECT_EQ(just.count, 5);
    const double cents[] = {0, 203.91, 386.31, 498.04, 701.96, 1200.0};
    for (int i = 1; i <= 5; ++i)
        EXPECT_NEAR((i + just.offsets[i]) * 100.0, cents[i], 0.01) << i;
    // Note 2 sounds a just major third above note 0.
    EXPECT_NEAR(frequency(just, 2) / frequency(just, 0), 1.25, 1e-5);
    for (int k = 6; k < 128; ++k)
        EXPECT_EQ(just.offsets[k], 0.0f);
}

TEST(ScalaTuning, MalformedTextIsContained)
{
    // Unreadable, negative, zero-denominator and absurd values leave their degree at 0.
    TuningBlock b = readBlock(readScalaText, "Odd\n6\nxyz\n-3/2\n1/0\n1e40\n100.0\n5/4\n");
    EXPECT_EQ(b.count, 6);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(b.offsets[i], 0.0f) << i;
    EXPECT_NEAR(b.offsets[5], 1.0f - 5.0f, 1e-5);
    EXPECT_NEAR(b.offsets[6], 3.8631371f - 6.0f, 1e-4);

    // A huge count reads at most 127 degrees and no further.
    std::string many = "Many\n100000\n";
    for (int i = 0; i < 300; ++i)
        many += "100.0\n";
    TuningBlock m = readBlock(readScalaText, many);
    EXPECT_EQ(m.count, 100000);
    EXPECT_NEAR(m.offsets[127], 1.0f - 127.0f, 1e-3);

    // A negative count is refused.
    uint32_t length = 12;
    EXPECT_EQ(readScalaText(copyText("Bad\n-12\n1/1\n"), length), nullptr);

    // A long description is cut; a last line without line feed is not read.
    TuningBlock d = readBlock(readScalaText, std::string(300, 'x') + "\n1\n50.0");
    EXPECT_EQ(std::strlen(d.description), 127u);
    EXPECT_EQ(d.offsets[1], 0.0f);
}

TEST(TuningText, PartialTableRepeatsUpwards)
{
    std::string tun = ";\n; A quarter-tone shifted table\n";
    for (int k = 0; k <= 12; ++k)
        tun += "note " + std::to_string(k) + "=" + std::to_string(k * 100 + (k % 12 ? 50 : 0)) + "\n";
    tun += "note 20=15000\n"; // 150 semitones from its key: ignored
    TuningBlock b = readBlock(readTuningText, tun);
    EXPECT_EQ(b.count, 12);
    EXPECT_STREQ(b.description, " A quarter-tone shifted table");
    EXPECT_NEAR(b.offsets[1], 0.5f, 1e-5);
    EXPECT_NEAR(b.offsets[12], 0.0f, 1e-5);
    for (int k = 12; k < 128; ++k)
        EXPECT_EQ(b.offsets[k], b.offsets[k - 12]) << k;

    // A complete table with a base frequency: note 69 at 440 Hz from basefreq 8.1757989.
    std::string full = "basefreq=16.3515978\n";
    for (int k = 0; k < 128; ++k)
        full += "note " + std::to_string(k) + "=" + std::to_string(k * 100) + ".0\n";
    TuningBlock f = readBlock(readTuningText, full);
    EXPECT_EQ(f.count, 127);
    for (int k = 0; k < 128; ++k)
        EXPECT_NEAR(f.offsets[k], 12.0f, 1e-3) << k; // one octave up throughout
    EXPECT_NEAR(frequency(f, 57), 440.0, 0.01);

    // Garbage lines, keys out of range and a bad base frequency change nothing.
    TuningBlock g = readBlock(readTuningText, "basefreq=-1\nnote -1=0\nnote 500=0\nnote x\n\x01\x02\n");
    EXPECT_EQ(g.count, 0);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(g.offsets[k], 0.0f);
}

// A host that adopted the user's locale may run us with a comma as the decimal mark; the
// files are written with a point whatever the locale.
TEST(TuningText, ReadsAlikeInACommaLocale)
{
    const CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale can be made here";
    TuningBlock s = readBlock(readScalaText, "Fifths\n2\n701.955\n1200.0\n");
    EXPECT_NEAR(s.offsets[1], 7.01955f - 1.0f, 1e-4);
    TuningBlock t = readBlock(readTuningText, "basefreq=8.1757989\nnote 0=0\nnote 1=150.5\nnote 2=200\n");
    EXPECT_NEAR(t.offsets[0], 0.0f, 1e-4); // the base frequency as written, not 8 Hz
    EXPECT_NEAR(t.offsets[1], 0.505f, 1e-4);
}

TEST_F(SampleMapTest, TuningFilesLoadAsBlocks)
{
    write("scale.scl", "Scale\n2\n150.0\n2/1\n");
    write("table.tun", "note 0=0\nnote 1=150\nnote 2=200\n");
    for (const char* name : {"scale.scl", "table.tun"}) {
        Z6ContentItem* item = manager.load((folder + "/" + name).c_str(), true, false);
        ASSERT_NE(item, nullptr) << name;
        held.push_back(item);
        ASSERT_EQ(item->size, 648u);
        TuningBlock b;
        std::memcpy(&b, item->data, sizeof b);
        EXPECT_NEAR(b.offsets[1], 0.5f, 1e-5) << name;
    }
    write("bad.scl", "Bad\n-1\n");
    EXPECT_EQ(manager.load((folder + "/bad.scl").c_str(), true, false), nullptr);
}

// One "HaSm" record: version, sample path, a second text, then the fields at their offsets
// from the byte after the second text (or, for ranges of late versions, from the end).
Bytes halionZone(uint32_t version, const char* path, uint32_t recordLength, int lowKey, int highKey, int lowVel,
                 int highVel, int root, int32_t fixedPitch, int32_t octave, int32_t semitone, float fine, double gain)
{
    Bytes d;
    be32(d, version);
    be32(d, 0);
    text(d, path);
    d.push_back(0);
    text(d, "name");
    d.push_back(0);
    const size_t base = d.size();
    const bool late = version >= 4111;
    d.resize(std::max<size_t>(recordLength, base + 800), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            d[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    const size_t rangeBase = late ? recordLength - 1312 : base;
    d[rangeBase + (late ? 1157 : 687)] = uint8_t(lowKey);
    d[rangeBase + (late ? 1161 : 691)] = uint8_t(highKey);
    d[rangeBase + (late ? 1165 : 695)] = uint8_t(lowVel);
    d[rangeBase + (late ? 1169 : 699)] = uint8_t(highVel);
    d[base + (late ? 39 : 715)] = uint8_t(int8_t(root));
    std::memcpy(&d[base + (late ? 52 : 764)], &fixedPitch, 4);
    put32(base + (late ? 40 : 700), uint32_t(octave));
    put32(base + (late ? 44 : 772), uint32_t(semitone));
    put32(base + (late ? 48 : 616), floatBits(fine));
    const uint64_t g = doubleBits(gain);
    put32(base + (late ? 0 : 584), uint32_t(g >> 32));
    put32(base + (late ? 4 : 588), uint32_t(g));
    d.resize(late ? recordLength : d.size());
    Bytes r;
    text(r, "HaSm");
    be32(r, uint32_t(d.size()));
    append(r, d);
    return r;
}

Bytes halionPreset(const std::vector<Bytes>& records)
{
    Bytes b(60, 0);
    std::memcpy(b.data(), "CcnK", 4);
    text(b, "HaPa");
    be32(b, 4);
    be32(b, 0); // four bytes before the first record
    for (const Bytes& r : records)
        append(b, r);
    b.resize(b.size() + 1200, 0); // records must start 1000 bytes before the end
    return b;
}

TEST_F(SampleMapTest, HalionPresetZones)
{
    wav("Samples/pad.wav", 11);
    wav("bass.wav", 22);
    Bytes other;
    text(other, "XXXX");
    be32(other, 3);
    other.insert(other.end(), {1, 2, 3});
    const Bytes preset = halionPreset({
        halionZone(4000, "C:\\Lib\\Samples\\pad.wav", 0, 48, 72, 1, 127, 60, 0, 5, 2, 0.5f, 0.5), other,
        halionZone(4111, "kit/bass.wav", 1400, 0, 47, 0, 127, 40, 1, 4, 0, 0.0f, 1.0),
        halionZone(4000, "pad.wav", 0, 80, 90, 0, 0, 60, 0, 5, 0, 0.0f, 1.0),    // high velocity 0
        halionZone(4000, "gone.wav", 0, 80, 90, 0, 127, 60, 0, 5, 0, 0.0f, 1.0), // no such sample
        halionZone(4000, "pad.wav", 0, 91, 99, 0, 127, 60, 0, 5, 0, 0.0f, 0.0),  // silent
    });
    write("kit.fxp", std::string(preset.begin(), preset.end()));
    auto* map = dynamic_cast<SampleMapHalion*>(manager.load((folder + "/kit.fxp").c_str(), true, false));
    ASSERT_NE(map, nullptr);
    held.push_back(map);
    ASSERT_EQ(map->zoneCount(), 2);
    const SampleZone* bass = map->firstZone();
    EXPECT_EQ(bass->sample->frames, 22);
    EXPECT_EQ(bass->lowKey, 0);
    EXPECT_EQ(bass->highKey, 47);
    EXPECT_EQ(bass->rootKey, 0); // fixed pitch
    EXPECT_NEAR(bass->pitchOffset, -13.0f, 1e-5);
    EXPECT_FLOAT_EQ(bass->gain, 1.0f);
    const SampleZone* pad = bass->next;
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->sample->frames, 11);
    EXPECT_EQ(pad->lowKey, 48);
    EXPECT_EQ(pad->highKey, 72);
    EXPECT_EQ(pad->lowVelocity, 1);
    EXPECT_EQ(pad->rootKey, 60);
    EXPECT_NEAR(pad->pitchOffset, 2.0f, 1e-5);
    EXPECT_FLOAT_EQ(pad->gain, 0.5f);
    EXPECT_EQ(map->findZone(60, 0), nullptr);
    EXPECT_EQ(map->findZone(60, 1), pad);

    // Truncated, foreign and lying presets give no map.
    Bytes lying = halionPreset({});
    lying[64] = 0x7F; // first record far beyond the end
    Bytes huge = halionPreset({});
    std::memcpy(&huge[72], "HaSm", 4);
    huge[76] = 0xFF; // a record longer than the file
    const Bytes cases[] = {Bytes(preset.begin(), preset.begin() + 100), Bytes(64, 0), lying, huge};
    int n = 0;
    for (const Bytes& c : cases) {
        const std::string name = "bad" + std::to_string(n++) + ".fxp";
        write(name, std::string(c.begin(), c.end()));
        EXPECT_EQ(manager.load((folder + "/" + name).c_str(), true, false), nullptr) << name;
    }
}

} // namespace
