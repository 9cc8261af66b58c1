// The audio file reader against files built from each container's documented layout:
// formats, sample values, loops and root keys, refusals with their texts, and every
// truncation of a valid file.
#include "engine/core/content/audio/PitchAnalysis.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/audio/SampleFile.h"
#include "engine/core/content/files/Z6MemoryFile.h"

#include "engine/core/AudioFileFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

using namespace Vesk::Z6;
using namespace fixtures;

namespace {

// What one read leaves behind. The sample is kept after a refusal too, so a test can check that no
// data or frames remain in it.
struct ReadResult {
    bool ok = false;
    std::string message;
    std::unique_ptr<Sample> sample;
};

// Reads a file image from memory into a new sample. A negative length stands for the real size; a
// test may pass a larger one to claim more bytes than there are. The memory file and the reader
// are locals, and the bytes are often a temporary of the caller, so the sample must hold its own
// copy of the audio. The message is copied out before the reader goes.
ReadResult readBytes(const Bytes& bytes, bool wide = true, float limit = 0, int32_t length = -1)
{
    ReadResult r;
    r.sample.reset(new Sample("test", nullptr, 0, nullptr));
    Z6MemoryFile file(bytes.data(), static_cast<int32_t>(bytes.size()));
    SampleFile reader;
    r.ok = reader.read(r.sample.get(), &file, length < 0 ? static_cast<int32_t>(bytes.size()) : length, wide, limit);
    r.message = reader.message();
    return r;
}

// The index counts single values, not frames: in stereo, frame n has its channels at 2n and 2n +
// 1. Copying the bytes avoids reading a 16-bit value through a byte pointer that may not be
// aligned for it.
int16_t s16(const Sample& s, int i)
{
    int16_t v;
    std::memcpy(&v, s.data + 2 * i, 2);
    return v;
}

// Puts three little-endian bytes together, then shifts up and down by 8 so that bit 23 fills the
// top byte. For -5 the bytes give 0x00FFFFFB, the shift up 0xFFFFFB00, and the shift down -5.
int32_t s24(const Sample& s, int i)
{
    const uint8_t* p = s.data + 3 * i;
    const int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v << 8) >> 8;
}

float f32(const Sample& s, int i)
{
    float v;
    std::memcpy(&v, s.data + 4 * i, 4);
    return v;
}

// Eight values make four stereo frames and include both ends of the 16-bit range, so a wrong sign
// or a swapped byte shows.
const std::vector<int16_t> kStereo16 = {0, 1000, -1000, 32767, -32768, 12345, 7, -7};

// A small valid file with room for more chunks on either side of the audio: the first argument
// goes between format and data, the second after the data. Tests use both places because the
// reader has to accept some chunks in either.
Bytes wav16Stereo(const Bytes& extra = {}, const Bytes& after = {})
{
    Bytes c = fmtChunk(1, 2, 48000, 16);
    append(c, extra);
    append(c, chunk("data", pcm16(kStereo16)));
    append(c, after);
    return riff("RIFF", c);
}

} // namespace

// ---------------------------------------------------------------------------------------
// RIFF WAVE

TEST(AudioFileReader, Wav16BitStereoKeepsEverySample)
{
    const ReadResult r = readBytes(wav16Stereo());
    ASSERT_TRUE(r.ok) << r.message;
    const Sample& s = *r.sample;
    EXPECT_EQ(s.channels, 2);
    EXPECT_FLOAT_EQ(s.sampleRate, 48000.0f);
    EXPECT_EQ(s.frames, 4);
    EXPECT_EQ(s.dataCode, 16);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s16(s, i), kStereo16[size_t(i)]) << i;
    // Without a chunk that gives them, the sample has no loop and its root key stays at 60.
    EXPECT_EQ(s.loopLength, 0);
    EXPECT_EQ(s.rootKey, 60);
}

TEST(AudioFileReader, Wav24BitIsKeptPackedWithItsSign)
{
    // The values include both ends of the 24-bit range, 2^23 - 1 and -2^23, and -1, whose three
    // bytes are 0xFF. Six values take 18 bytes and give six mono frames.
    const std::vector<int32_t> values = {0, 8388607, -8388608, -1, 123456, -654321};
    const ReadResult r = readBytes(riff("RIFF", [&] {
        Bytes c = fmtChunk(1, 1, 44100, 24);
        append(c, chunk("data", pcm24(values)));
        return c;
    }()));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.sample->dataCode, 24);
    EXPECT_EQ(r.sample->frames, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s24(*r.sample, i), values[size_t(i)]);
}

TEST(AudioFileReader, WavFloatStereoHoldsFloats)
{
    std::vector<float> values(2000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = std::sin(0.01f * float(i)) * 0.75f;
    Bytes c = fmtChunk(3, 2, 44100, 32);
    append(c, chunk("data", float32(values)));
    const ReadResult r = readBytes(riff("RIFF", c));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.sample->frames, 1000); // 8000 bytes of stereo float
    EXPECT_EQ(r.sample->dataCode, 32);
    std::string text;
    r.sample->describe(text);
    // 1000 frames at 44100 Hz last about 0.02 seconds, which prints as 0.0.
    EXPECT_EQ(text, "32 bit, 2 channel, 44100 Hz, 0.0 sec (1000 frames)");
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(f32(*r.sample, int(i)), values[i]);

    // The same file is refused where only integer formats are allowed.
    const ReadResult narrow = readBytes(riff("RIFF", c), false);
    EXPECT_FALSE(narrow.ok);
    EXPECT_EQ(narrow.message, "Unsupported bit depth (48)");
    EXPECT_EQ(narrow.sample->data, nullptr);
}

TEST(AudioFileReader, WavIntegerFormatsConvert)
{
    // 8-bit offset binary becomes 16-bit.
    Bytes c8 = fmtChunk(1, 1, 8000, 8);
    // The middle of offset binary is 0x80. Each byte has 128 taken off and is scaled by 256: 0xFF
    // gives 127 * 256 = 32512, and 0x00 gives -128 * 256 = -32768.
    append(c8, chunk("data", Bytes{0x80, 0xFF, 0x00}));
    const ReadResult r8 = readBytes(riff("RIFF", c8));
    ASSERT_TRUE(r8.ok);
    EXPECT_EQ(r8.sample->dataCode, 16);
    EXPECT_EQ(s16(*r8.sample, 0), 0);
    EXPECT_EQ(s16(*r8.sample, 1), 32512);
    EXPECT_EQ(s16(*r8.sample, 2), -32768);

    // 32-bit integers are presented as floats like every other 32-bit sample.
    Bytes c32 = fmtChunk(1, 1, 8000, 32);
    Bytes d;
    // Full scale is 2^31, so 0x40000000 is 0.5, and 0x80000000, read as a signed number, is -1.
    le32(d, 0x40000000u);
    le32(d, 0x80000000u);
    append(c32, chunk("data", d));
    const ReadResult r32 = readBytes(riff("RIFF", c32));
    ASSERT_TRUE(r32.ok);
    EXPECT_EQ(r32.sample->dataCode, 32);
    EXPECT_FLOAT_EQ(f32(*r32.sample, 0), 0.5f);
    EXPECT_FLOAT_EQ(f32(*r32.sample, 1), -1.0f);
}

// 24 valid bits in 4-byte slots are integers whatever the format chunk calls them: in the top
// three bytes as the extensible layout places them, or in the lowest three as some writers
// do. Only a float format tag makes such slots floats.
TEST(AudioFileReader, TwentyFourBitsInFourByteSlotsAreIntegers)
{
    // The same eight values are laid out in three ways and must give the same floats each time.
    // 4194304 is 2^22, half of the 24-bit full scale, so it reads as 0.5 wherever its bytes stand
    // in the slot.
    const std::vector<int32_t> values = {0, 4194304, -4194304, 8388607, -8388608, 1, -1, 123456};
    std::vector<uint32_t> top, bottom;
    for (int32_t v : values) {
        top.push_back(static_cast<uint32_t>(v) << 8);
        bottom.push_back(static_cast<uint32_t>(v)); // sign-extended into the top byte
    }
    std::vector<uint32_t> bottomUnsigned = bottom; // the top byte left zero
    // Clearing the top byte turns -1 from 0xFFFFFFFF into 0x00FFFFFF. The reader then has to take
    // the sign from bit 23, as the top byte no longer carries it.
    for (uint32_t& w : bottomUnsigned)
        w &= 0xFFFFFFu;
    // Holds the words by reference, so the three vectors above must outlive the table.
    struct Case {
        const char* name;
        Bytes fmt;
        const std::vector<uint32_t>& words;
    };
    // The first, fourth and sixth rows have the same format chunk but differently placed bits. The
    // format alone therefore cannot tell the layouts apart; the reader has to find out from the
    // samples.
    const Case cases[] = {
        {"integer tag, 24 bits, top", fmtChunk(1, 2, 48000, 24, 8), top},
        {"extensible integer, 24 bits, top", extensibleFmtChunk(2, 48000, 24, 24, 8, 1), top},
        {"extensible integer, 32 bits holding 24, top", extensibleFmtChunk(2, 48000, 32, 24, 8, 1), top},
        {"integer tag, 24 bits, bottom", fmtChunk(1, 2, 48000, 24, 8), bottom},
        {"extensible integer, 24 bits, bottom", extensibleFmtChunk(2, 48000, 24, 24, 8, 1), bottom},
        {"integer tag, 24 bits, bottom without sign", fmtChunk(1, 2, 48000, 24, 8), bottomUnsigned},
    };
    for (const Case& c : cases) {
        Bytes chunks = c.fmt;
        append(chunks, chunk("data", words32(c.words)));
        const ReadResult r = readBytes(riff("RIFF", chunks));
        ASSERT_TRUE(r.ok) << c.name << ": " << r.message;
        EXPECT_EQ(r.sample->dataCode, 32) << c.name;
        EXPECT_EQ(r.sample->channels, 2) << c.name;
        ASSERT_EQ(r.sample->frames, 4) << c.name;
        // A 24-bit integer fits a float's significand and the divisor is 2^23, so the quotients
        // are exact and can be compared for equality.
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(f32(*r.sample, int(i)), static_cast<float>(values[i]) / 8388608.0f) << c.name << ", sample " << i;
    }

    // A float tag keeps the slots floats.
    Bytes c24 = fmtChunk(3, 1, 8000, 24, 4);
    // Here the format chunk again gives 24 bits in 4-byte slots, but the tag is 3, so the bytes
    // are taken as they are.
    append(c24, chunk("data", float32({0.25f, -0.5f})));
    const ReadResult r24 = readBytes(riff("RIFF", c24));
    ASSERT_TRUE(r24.ok);
    EXPECT_EQ(r24.sample->dataCode, 32);
    EXPECT_FLOAT_EQ(f32(*r24.sample, 0), 0.25f);
    EXPECT_FLOAT_EQ(f32(*r24.sample, 1), -0.5f);
}

// Float samples that no sound can be (not a number, infinite, 20 dB and more over full
// scale) are silenced wherever they stand, in every container that holds floats; the
// others stay as they are.
TEST(AudioFileReader, FloatSamplesNoSoundCanBeAreSilenced)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // The limit is a factor of 10 in either direction, which is 20 dB: 9.5 and -9.5 stay, while
    // 10.0 itself is already silenced. Good values stand at both ends and among the bad ones, so a
    // reader that stops at the first bad sample or drops the whole block fails.
    const std::vector<double> stored = {0.25, nan, inf, -inf, 1e30, -1e30, 9.5, -9.5, 10.0, 1e300, -0.5, 0.75};
    const std::vector<float> expected = {0.25f, 0, 0, 0, 0, 0, 9.5f, -9.5f, 0, 0, -0.5f, 0.75f};
    std::vector<float> narrow; // the same as floats: 1e300 becomes infinite
    // Converting a double beyond the float range is undefined in C++, so values above 1e38 become
    // an infinity with their sign by hand. NaN fails the comparison and takes the plain
    // conversion, which keeps it NaN.
    for (double d : stored)
        narrow.push_back(std::fabs(d) > 1e38 ? std::copysign(HUGE_VALF, static_cast<float>(d > 0 ? 1 : -1))
                                             : static_cast<float>(d));
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"WAV float", riff("RIFF",
                           [&] {
                               Bytes c = fmtChunk(3, 2, 44100, 32);
                               append(c, chunk("data", float32(narrow)));
                               return c;
                           }())},
        {"WAV double", riff("RIFF",
                            [&] {
                                Bytes c = fmtChunk(3, 2, 44100, 64);
                                append(c, chunk("data", float64(stored)));
                                return c;
                            }())},
        {"WAV extensible float", riff("RIFF",
                                      [&] {
                                          Bytes c = extensibleFmtChunk(2, 44100, 32, 32, 8, 3);
                                          append(c, chunk("data", float32(narrow)));
                                          return c;
                                      }())},
        {"Wave64 float", wave64([&] {
             const Bytes fmt = fmtChunk(3, 2, 44100, 32);
             // Drops the 8-byte chunk header, the name and 32-bit size, because Wave64 puts its
             // own longer header in front of the same fields.
             Bytes c = w64Chunk("fmt ", Bytes(fmt.begin() + 8, fmt.end()));
             append(c, w64Chunk("data", float32(narrow)));
             return c;
         }())},
        {"AIFC fl32", form("AIFC",
                           [&] {
                               Bytes c = commChunk(2, 6, 32, 44100, "fl32");
                               // The second argument asks for big-endian floats, the order these
                               // AIFC types use.
                               append(c, ssndChunk(float32(narrow, true)));
                               return c;
                           }())},
        {"AIFC fl64", form("AIFC",
                           [&] {
                               Bytes c = commChunk(2, 6, 64, 44100, "fl64");
                               append(c, ssndChunk(float64(stored, true)));
                               return c;
                           }())},
    };
    for (const Case& c : cases) {
        const ReadResult r = readBytes(c.file);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.message;
        EXPECT_EQ(r.sample->dataCode, 32) << c.name;
        // Twelve values in two channels make six frames: silenced samples keep their places and
        // shorten nothing.
        ASSERT_EQ(r.sample->frames, 6) << c.name;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(f32(*r.sample, int(i)), expected[i]) << c.name << ", sample " << i;
    }
}

// Builds the 40-byte extensible format chunk by hand: the tag 0xFFFE only says that the real
// format is in the 16-byte identifier at the end. That identifier starts with 3 and is filled up
// with zeros, so the reader must recognise float from its first two bytes.
TEST(AudioFileReader, ExtensibleFloatIsReadAsFloat)
{
    Bytes f;
    le16(f, 0xFFFE);
    le16(f, 1);
    le32(f, 44100);
    le32(f, 44100 * 4);
    le16(f, 4);
    le16(f, 32);
    le16(f, 22);
    le16(f, 32);
    le32(f, 4);
    le16(f, 3); // sub-format: IEEE float
    for (int i = 0; i < 14; ++i)
        f.push_back(0);
    Bytes c = chunk("fmt ", f);
    append(c, chunk("data", float32({0.125f})));
    const ReadResult r = readBytes(riff("RIFF", c));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FLOAT_EQ(f32(*r.sample, 0), 0.125f);
}

// Each refusal must give its exact text, since callers can show it. An empty message is expected
// where the file is not recognised or its format chunk is too short to read.
TEST(AudioFileReader, RefusedFormatsSayWhy)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    Bytes shortFmt;
    {
        // One byte short of the 16 that a WAVE format chunk needs at least.
        Bytes f(15, 0);
        shortFmt = chunk("fmt ", f);
        append(shortFmt, chunk("data", pcm16({1, 2})));
    }
    Bytes adpcm = fmtChunk(2, 1, 8000, 4);
    append(adpcm, chunk("data", pcm16({1})));
    Bytes odd = fmtChunk(1, 1, 8000, 40);
    append(odd, chunk("data", pcm16({1, 2, 3, 4, 5})));
    Bytes dataFirst = chunk("data", pcm16({1, 2}));
    append(dataFirst, fmtChunk(1, 1, 8000, 16));
    Bytes noChannels = fmtChunk(1, 0, 8000, 16);
    append(noChannels, chunk("data", pcm16({1})));
    Bytes noRate = fmtChunk(1, 1, 0, 16);
    append(noRate, chunk("data", pcm16({1})));
    // The veki chunk lies inside a LIST, so it is found only if the reader descends into lists.
    Bytes cairnet = chunk("LIST", [] {
        Bytes l;
        text(l, "INFO");
        append(l, chunk("veki", Bytes{1, 2, 3, 4}));
        return l;
    }());
    append(cairnet, fmtChunk(1, 1, 8000, 16));
    append(cairnet, chunk("data", pcm16({1})));
    const Case cases[] = {
        {"fmt shorter than 16 bytes", riff("RIFF", shortFmt), ""},
        {"compressed tag", riff("RIFF", adpcm), "Unsupported data format (2)"},
        {"40-bit", riff("RIFF", odd), "Unsupported bit depth (40)"},
        {"data before fmt", riff("RIFF", dataFirst), "Unknown data format"},
        {"no channels", riff("RIFF", noChannels), "Bad channel count (0)"},
        {"rate 0", riff("RIFF", noRate), "Invalid sample rate"},
        {"veki inside a list", riff("RIFF", cairnet), "Unsupported Cairnet file"},
        {"veki after the data", wav16Stereo({}, chunk("veki", Bytes{0, 0})), "Unsupported Cairnet file"},
        {"not audio", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, ""},
    };
    for (const Case& c : cases) {
        const ReadResult r = readBytes(c.file);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        // In the case with veki behind the data, the audio has already been passed when the
        // refusal comes. The sample must still end up empty, as it does after an early refusal.
        EXPECT_EQ(r.sample->data, nullptr) << c.name;
        EXPECT_EQ(r.sample->frames, 0) << c.name;
    }
}

TEST(AudioFileReader, AFormatChunkAfterTheDataChangesNothing)
{
    Bytes c = fmtChunk(3, 1, 48000, 32);
    append(c, chunk("data", float32({0.5f, 0.25f, 0.125f})));
    // This second format would make a frame 480 bytes long, and the 12 bytes of audio would not
    // fill one. The sample must keep the channels and rate that were in force when its data was
    // read.
    append(c, fmtChunk(3, 120, 8000, 32));
    const ReadResult r = readBytes(riff("RIFF", c));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.sample->channels, 1);
    EXPECT_EQ(r.sample->frames, 3);
    EXPECT_FLOAT_EQ(r.sample->sampleRate, 48000.0f);
}

// The pitch fraction is a part of 2^32 of a semitone, so 0x40000000 is 0.25. The stored loop end
// names the last frame played, while loopEnd lies one past it: frames 1 to 2 give loopEnd 3 and
// loopLength 2.
TEST(AudioFileReader, SmplGivesRootKeyTuneAndLoop)
{
    const ReadResult r = readBytes(wav16Stereo(smplChunk(64, 1, 2, 0x40000000u)));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.sample->rootKey, 64);
    EXPECT_FLOAT_EQ(r.sample->fineTune, 0.25f);
    EXPECT_EQ(r.sample->loopEnd, 3);
    EXPECT_EQ(r.sample->loopLength, 2);
    EXPECT_TRUE(r.message.empty());

    // A negative fraction raises the root key: the tune stays within half a semitone.
    const ReadResult down = readBytes(wav16Stereo(smplChunk(64, 0, 1, 0xC0000000u)));
    // 0xC0000000 is 0.75 of a semitone above key 64. That is nearer to 65, so the key goes up by
    // one and the tune becomes 0.75 - 1 = -0.25.
    EXPECT_EQ(down.sample->rootKey, 65);
    EXPECT_FLOAT_EQ(down.sample->fineTune, -0.25f);

    // A loop past the data is cut to the data and said so; the file still loads.
    const ReadResult beyond = readBytes(wav16Stereo(smplChunk(60, 2, 99)));
    // A loop from frame 2 to 99 would be 98 frames long. The end is cut to the 4 frames there are,
    // and the length to that end, so the loop covers the whole sample. The message is a warning
    // here: it is set although the read succeeds.
    ASSERT_TRUE(beyond.ok);
    EXPECT_EQ(beyond.sample->loopEnd, 4);
    EXPECT_EQ(beyond.sample->loopLength, 4);
    EXPECT_EQ(beyond.message, "Invalid loop end");

    // A loop ending before its start is no loop.
    const ReadResult reversed = readBytes(wav16Stereo(smplChunk(60, 3, 1)));
    ASSERT_TRUE(reversed.ok);
    EXPECT_EQ(reversed.sample->loopLength, 0);
}

TEST(AudioFileReader, AcidGivesTempoAndRoot)
{
    Bytes a;
    le32(a, 6); // root note and tempo given
    // The root note is in the low seven bits, so 0x80 | 57 must read as 57 and not as 185.
    le32(a, 0x80 | 57);
    le32(a, floatBits(0.5f));
    le32(a, 0);
    le32(a, 0);
    le32(a, floatBits(98.5f));
    const ReadResult r = readBytes(wav16Stereo(chunk("acid", a)));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->rootKey, 57);
    EXPECT_FLOAT_EQ(r.sample->fineTune, 0.5f);
    EXPECT_FLOAT_EQ(r.sample->tempo, 98.5f);
}

// The size field at byte 4 should count everything after the first 8 bytes. Set 4 too low, it puts
// the end of the data chunk outside the declared range, and the reader has to go by the bytes
// really present.
TEST(AudioFileReader, RiffSizeFourShortIsWalkedToTheEnd)
{
    Bytes file = wav16Stereo();
    // Declares 4 bytes less than it holds: the data chunk at the end is still read.
    const uint32_t declared = uint32_t(file.size() - 8 - 4);
    std::memcpy(file.data() + 4, &declared, 4);
    const ReadResult r = readBytes(file);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.sample->frames, 4);
}

TEST(AudioFileReader, KexoRestoresThePitchAnalysis)
{
    // 300 frames: 300 / 256 + 2 = 3 pairs.
    Bytes c = fmtChunk(1, 1, 8000, 16);
    append(c, chunk("data", pcm16(std::vector<int16_t>(300, 5))));
    Bytes k;
    text(k, "StPi");
    // A block the pitch reader does not need stands first; its length of 4 tells the reader how
    // far to step to reach the next tag.
    le32(k, 4);
    le32(k, 7);
    text(k, "PitA");
    le32(k, 24);
    for (float f : {100.0f, 0.9f, 101.0f, 0.8f, 102.0f, 0.7f})
        le32(k, floatBits(f));
    le32(k, 0);
    append(c, chunk("Kexo", k));
    const ReadResult r = readBytes(riff("RIFF", c));
    ASSERT_TRUE(r.ok);
    auto* pitch = dynamic_cast<PitchAnalysis*>(r.sample->findAnalysis(PitchAnalysis::kTag));
    ASSERT_NE(pitch, nullptr);
    // Three pairs are stored, yet count is 2, one less. Index 4 is the first number of the third
    // pair, so that last pair must be present as well.
    EXPECT_EQ(pitch->count, 2);
    EXPECT_FLOAT_EQ(pitch->pairs[4], 102.0f);
    // Once the pitch block has been taken up as an analysis, the raw chunk is not kept beside it.
    EXPECT_EQ(r.sample->rawMetadata, nullptr);
    int32_t tag = 0, size = 0;
    // The block returned is the analysis's own array and not a copy, so it must not be freed by
    // the caller. Its size is in bytes: six floats make 24.
    EXPECT_EQ(pitch->getBlock(tag, size), pitch->pairs);
    EXPECT_EQ(size, 24);

    // A block of the wrong size for the frames is dropped.
    Bytes c2 = fmtChunk(1, 1, 8000, 16);
    // 600 frames need 600 / 256 + 2 = 4 pairs, or 32 bytes, so the 24-byte block cannot belong to
    // this audio.
    append(c2, chunk("data", pcm16(std::vector<int16_t>(600, 5))));
    append(c2, chunk("Kexo", k));
    const ReadResult wrong = readBytes(riff("RIFF", c2));
    ASSERT_TRUE(wrong.ok);
    EXPECT_EQ(wrong.sample->findAnalysis(PitchAnalysis::kTag), nullptr);

    // Without a pitch block the chunk stays with the sample as it was stored.
    Bytes c3 = fmtChunk(1, 1, 8000, 16);
    append(c3, chunk("data", pcm16({1})));
    // The first 12 bytes are one whole block: tag, length and a 4-byte value. The closing zero is
    // left out too, and the bytes must still be kept exactly.
    const Bytes kept(k.begin(), k.begin() + 12);
    append(c3, chunk("Kexo", kept));
    const ReadResult raw = readBytes(riff("RIFF", c3));
    ASSERT_TRUE(raw.ok);
    ASSERT_NE(raw.sample->rawMetadata, nullptr);
    EXPECT_EQ(raw.sample->rawMetadataSize, kept.size());
    EXPECT_EQ(std::memcmp(raw.sample->rawMetadata, kept.data(), kept.size()), 0);
}

// A stored beat tempo ('B3ta', one float) becomes the sample's tempo only when the file
// gave none; anything but a positive finite tempo is ignored.
TEST(AudioFileReader, KexoBeatTempoFillsAMissingTempo)
{
    const float nan = std::nanf("");
    const struct {
        const char* what;
        float stored;
        bool acidTempo; // an acid chunk with 98.5 bpm comes first
        uint32_t blockLength;
        float expected;
    } cases[] = {
        {"no tempo yet", 95.0f, false, 4, 95.0f},
        {"the file's tempo stays", 95.0f, true, 4, 98.5f},
        {"zero", 0.0f, false, 4, 0.0f},
        {"negative", -120.0f, false, 4, 0.0f},
        {"not a number", nan, false, 4, 0.0f},
        {"infinite", INFINITY, false, 4, 0.0f},
        {"a block of another size", 95.0f, false, 8, 0.0f},
    };
    // Builds the chunk anew for each row: tag, declared length, the float, then the closing zero.
    // An expected 0 means that the sample was left without a tempo.
    for (const auto& t : cases) {
        Bytes c = fmtChunk(1, 1, 8000, 16);
        append(c, chunk("data", pcm16(std::vector<int16_t>(300, 5))));
        if (t.acidTempo) {
            Bytes a;
            // Flag 4 alone announces a tempo; the bit for the root note, 2, is not set.
            le32(a, 4);
            le32(a, 0);
            le32(a, 0);
            le32(a, 0);
            le32(a, 0);
            le32(a, floatBits(98.5f));
            append(c, chunk("acid", a));
        }
        Bytes k;
        text(k, "B3ta");
        le32(k, t.blockLength);
        le32(k, floatBits(t.stored));
        // Pads the block to the length it declares. With 8 declared, four zero bytes follow the
        // float, so the block is well formed and is ignored for its size alone.
        for (uint32_t extra = 4; extra < t.blockLength; ++extra)
            k.push_back(0);
        le32(k, 0);
        append(c, chunk("Kexo", k));
        const ReadResult r = readBytes(riff("RIFF", c));
        ASSERT_TRUE(r.ok) << t.what;
        EXPECT_FLOAT_EQ(r.sample->tempo, t.expected) << t.what;
    }
}

// A stored pitch block whose periods a player could not walk (0, negative, not finite) is
// refused as a whole, so the analysis is made again; a beat tempo after it is still read.
TEST(AudioFileReader, KexoPitchBlockWithUnusablePeriodsIsRefused)
{
    // A period of 1.0 is refused as well, although it is positive and finite. With 300 frames the
    // block has the right size of three pairs, so only the value can be the reason for the
    // refusal.
    for (float bad : {0.0f, -100.0f, std::nanf(""), INFINITY, 1.0f}) {
        Bytes c = fmtChunk(1, 1, 8000, 16);
        append(c, chunk("data", pcm16(std::vector<int16_t>(300, 5))));
        Bytes k;
        text(k, "PitA");
        le32(k, 24);
        // Only the middle pair is bad. The good pairs around it must not be kept, because a
        // shorter list would no longer match the frames.
        for (float f : {100.0f, 0.9f, bad, 0.8f, 102.0f, 0.7f})
            le32(k, floatBits(f));
        text(k, "B3ta");
        le32(k, 4);
        le32(k, floatBits(133.0f));
        le32(k, 0);
        append(c, chunk("Kexo", k));
        const ReadResult r = readBytes(riff("RIFF", c));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.sample->findAnalysis(PitchAnalysis::kTag), nullptr) << bad;
        EXPECT_FLOAT_EQ(r.sample->tempo, 133.0f) << bad;
    }
}

// At 1000 Hz the limit of 20 seconds keeps 20000 of the 30000 frames, and the other 10000 are only
// counted. The description gives the full 30.0 seconds from both numbers together but lists just
// the loaded frames.
TEST(AudioFileReader, PreviewKeepsTwentySecondsAndCountsTheRest)
{
    Bytes c = fmtChunk(1, 1, 1000, 16);
    append(c, chunk("data", pcm16(std::vector<int16_t>(30000, 3))));
    const ReadResult r = readBytes(riff("RIFF", c), true, 20.0f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->frames, 20000);
    EXPECT_EQ(r.sample->skippedFrames, 10000);
    std::string text;
    r.sample->describe(text);
    EXPECT_EQ(text, "16 bit, 1 channel, 1000 Hz, 30.0 sec (20000 frames)");
}

// ---------------------------------------------------------------------------------------
// RF64 and Wave64

TEST(AudioFileReader, Rf64TakesTheDataSizeFromDs64)
{
    const Bytes audio = pcm16(kStereo16);
    Bytes ds;
    le64(ds, 0); // RIFF size (not needed for reading)
    // The audio's 16 bytes are declared here, in 64 bits. The size field of the data chunk itself
    // holds 0xFFFFFFFF, which in RF64 means that the real size is in this chunk.
    le64(ds, audio.size());
    le64(ds, audio.size() / 4);
    le32(ds, 0);
    Bytes c = chunk("ds64", ds);
    append(c, fmtChunk(1, 2, 96000, 16));
    text(c, "data");
    le32(c, 0xFFFFFFFFu);
    append(c, audio);
    Bytes file;
    text(file, "RF64");
    le32(file, 0xFFFFFFFFu);
    text(file, "WAVE");
    append(file, c);
    const ReadResult r = readBytes(file);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FLOAT_EQ(r.sample->sampleRate, 96000.0f);
    EXPECT_EQ(r.sample->frames, 4);
    EXPECT_EQ(s16(*r.sample, 3), 32767);
}

TEST(AudioFileReader, Wave64ChunksWithGuidsAndEightBytePadding)
{
    const Bytes fmt = fmtChunk(1, 1, 22050, 24);
    const std::vector<int32_t> values = {1, -2, 3, -4, 5}; // 15 bytes: padded to 16
    Bytes c = w64Chunk("fmt ", Bytes(fmt.begin() + 8, fmt.end()));
    append(c, w64Chunk("data", pcm24(values)));
    // The loop chunk comes after the padded audio, so it is found only if the reader steps over
    // the padding byte. Its frames 1 to 3 give loopEnd 4 and loopLength 3.
    append(c, w64Chunk("smpl", [] {
               const Bytes s = smplChunk(48, 1, 3);
               return Bytes(s.begin() + 8, s.end());
           }()));
    const ReadResult r = readBytes(wave64(c));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FLOAT_EQ(r.sample->sampleRate, 22050.0f);
    EXPECT_EQ(r.sample->frames, 5);
    EXPECT_EQ(s24(*r.sample, 3), -4);
    EXPECT_EQ(r.sample->rootKey, 48);
    EXPECT_EQ(r.sample->loopEnd, 4);
    EXPECT_EQ(r.sample->loopLength, 3);
}

// ---------------------------------------------------------------------------------------
// AIFF and AIFC

namespace {

// Builds a stereo AIFF of three frames whose loop is given indirectly: the instrument chunk names
// marker ids 1 and 2, and the marker chunk places them at frames 1 and 3. The reader has to join
// the two chunks to get positions. The names differ in length, so the second marker is found only
// if the padding of the names is counted correctly.
Bytes aiffWithLoop()
{
    Bytes c = commChunk(2, 3, 16, 44100);
    Bytes mark;
    be16(mark, 2);
    be16(mark, 1); // id 1 at frame 1, name "a"
    be32(mark, 1);
    mark.push_back(1);
    mark.push_back('a');
    be16(mark, 2); // id 2 at frame 3, name "bc" (length byte and text padded to even)
    be32(mark, 3);
    mark.push_back(2);
    mark.push_back('b');
    mark.push_back('c');
    mark.push_back(0);
    append(c, chunk("MARK", mark, true));
    // The base note is 62 and the detune -10 cents; the other four bytes are the lowest and
    // highest note and velocity.
    Bytes inst = {62, static_cast<uint8_t>(-10), 0, 127, 0, 127};
    be16(inst, 0); // gain
    be16(inst, 1); // sustain loop: forward
    be16(inst, 1);
    be16(inst, 2);
    // Three zeros in a row stand for a release loop that is switched off.
    be16(inst, 0);
    be16(inst, 0);
    be16(inst, 0);
    append(c, chunk("INST", inst, true));
    Bytes audio;
    for (int16_t v : {100, -100, 200, -200, 300, -300})
        be16(audio, uint16_t(v));
    append(c, ssndChunk(audio));
    return form("AIFF", c);
}

} // namespace

TEST(AudioFileReader, AiffBigEndianWithExtendedRateAndMarkerLoop)
{
    const ReadResult r = readBytes(aiffWithLoop());
    ASSERT_TRUE(r.ok) << r.message;
    const Sample& s = *r.sample;
    EXPECT_FLOAT_EQ(s.sampleRate, 44100.0f);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.frames, 3);
    EXPECT_EQ(s16(s, 0), 100);
    EXPECT_EQ(s16(s, 5), -300);
    EXPECT_EQ(s.rootKey, 62);
    EXPECT_FLOAT_EQ(s.fineTune, -0.1f);
    // AIFF markers lie between frames, so the end marker at 3 is already one past the last frame
    // of the loop. Nothing is added, unlike for the smpl chunk, and the length is 3 - 1 = 2.
    EXPECT_EQ(s.loopEnd, 3);
    EXPECT_EQ(s.loopLength, 2);
}

// AIFF stores its rate as an 80-bit extended float, so several rates are tried to exercise
// different exponents and fractions. Its 8-bit samples are signed, unlike those in WAVE: 0x7F
// becomes 127 * 256 = 32512 and 0x80 becomes -32768.
TEST(AudioFileReader, AiffRatesAndEightBitSigned)
{
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        Bytes c = commChunk(1, 1, 16, rate);
        append(c, ssndChunk(Bytes{0, 1}));
        const ReadResult r = readBytes(form("AIFF", c));
        ASSERT_TRUE(r.ok);
        EXPECT_FLOAT_EQ(r.sample->sampleRate, float(rate));
    }
    Bytes c = commChunk(1, 3, 8, 8000);
    append(c, ssndChunk(Bytes{0x00, 0x7F, 0x80}));
    const ReadResult r = readBytes(form("AIFF", c));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(s16(*r.sample, 0), 0);
    EXPECT_EQ(s16(*r.sample, 1), 32512);
    EXPECT_EQ(s16(*r.sample, 2), -32768);
}

TEST(AudioFileReader, AifcCompressionTypes)
{
    // "sowt": little-endian 24-bit data.
    Bytes sowt = commChunk(1, 2, 24, 48000, "sowt");
    append(sowt, ssndChunk(pcm24({-5, 70000})));
    const ReadResult rs = readBytes(form("AIFC", sowt));
    ASSERT_TRUE(rs.ok) << rs.message;
    EXPECT_EQ(rs.sample->dataCode, 24);
    EXPECT_EQ(s24(*rs.sample, 0), -5);
    EXPECT_EQ(s24(*rs.sample, 1), 70000);

    Bytes fl32 = commChunk(1, 1, 32, 48000, "fl32");
    append(fl32, ssndChunk(float32({-0.375f}, true)));
    const ReadResult rf = readBytes(form("AIFC", fl32));
    ASSERT_TRUE(rf.ok) << rf.message;
    EXPECT_FLOAT_EQ(f32(*rf.sample, 0), -0.375f);

    Bytes ulaw = commChunk(1, 1, 16, 48000, "ulaw");
    append(ulaw, ssndChunk(Bytes{0, 0}));
    const ReadResult ru = readBytes(form("AIFC", ulaw));
    EXPECT_FALSE(ru.ok);
    EXPECT_EQ(ru.message, "Unsupported data format (ulaw)");

    Bytes sowt8 = commChunk(1, 1, 8, 48000, "sowt");
    append(sowt8, ssndChunk(Bytes{0}));
    EXPECT_EQ(readBytes(form("AIFC", sowt8)).message, "Unsupported bit depth (-8)");
}

// The common chunk promises a million frames, but the sound chunk holds 4 bytes, which is two
// 16-bit mono frames. The smaller number has to win, or playback would read past the data.
TEST(AudioFileReader, AiffFrameCountNeverReachesPastTheData)
{
    Bytes c = commChunk(1, 1000000, 16, 8000);
    append(c, ssndChunk(Bytes{0, 1, 0, 2}));
    const ReadResult r = readBytes(form("AIFF", c));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->frames, 2);
}

// ---------------------------------------------------------------------------------------
// CAF

namespace {

// Builds a mono CAF of five frames. Bit 2 of the flags makes the samples little-endian, while the
// header fields stay big-endian either way. The loop is given by two typed markers, at frames 1
// and 4, and the base note is a float with a fraction.
Bytes cafWithLoop(uint32_t flags = 0)
{
    Bytes c = cafDesc(32000, 1, 16, flags);
    Bytes inst;
    be32(inst, floatBits(69.75f));
    for (int i = 0; i < 5; ++i)
        be32(inst, 0);
    append(c, cafChunk("inst", inst));
    Bytes mark;
    be32(mark, 0);
    be32(mark, 2);
    for (auto [type, at] : {std::pair<const char*, double>{"slbg", 1.0}, {"slen", 4.0}}) {
        text(mark, type);
        be64(mark, doubleBits(at));
        be32(mark, 0);
        for (int i = 0; i < 3; ++i)
            be32(mark, 0);
    }
    append(c, cafChunk("mark", mark));
    Bytes data;
    // These four bytes precede the audio inside the data chunk. Reading them as sound would add
    // two silent frames at the front.
    be32(data, 0); // edit count
    for (int16_t v : {10, 20, 30, 40, 50}) {
        if (flags & 2)
            le16(data, uint16_t(v));
        else
            be16(data, uint16_t(v));
    }
    append(c, cafChunk("data", data));
    return caf(c);
}

} // namespace

TEST(AudioFileReader, CafWithEditCountInstrumentAndLoopMarkers)
{
    // Both byte orders must lead to the same sample. The base note 69.75 rounds to key 70 with a
    // tune of -0.25, and the markers at 1 and 4 give loopEnd 4 and loopLength 3.
    for (uint32_t flags : {0u, 2u}) {
        const ReadResult r = readBytes(cafWithLoop(flags));
        ASSERT_TRUE(r.ok) << r.message;
        const Sample& s = *r.sample;
        EXPECT_FLOAT_EQ(s.sampleRate, 32000.0f);
        EXPECT_EQ(s.frames, 5);
        EXPECT_EQ(s16(s, 0), 10);
        EXPECT_EQ(s16(s, 4), 50);
        EXPECT_EQ(s.rootKey, 70);
        EXPECT_FLOAT_EQ(s.fineTune, -0.25f);
        EXPECT_EQ(s.loopEnd, 4);
        EXPECT_EQ(s.loopLength, 3);
    }
}

TEST(AudioFileReader, CafRefusals)
{
    Bytes fl = cafDesc(44100, 1, 32, 1);
    append(fl, cafChunk("data", Bytes(8, 0)));
    EXPECT_EQ(readBytes(caf(fl)).message, "Unsupported bit depth (32)");
    Bytes aac = cafDesc(44100, 1, 16, 0, "aac ");
    append(aac, cafChunk("data", Bytes(8, 0)));
    EXPECT_EQ(readBytes(caf(aac)).message, "Unsupported data format (aac )");
}

// ---------------------------------------------------------------------------------------
// Damaged files

TEST(AudioFileReader, EveryTruncationIsRefusedOrKeepsTheWholeData)
{
    struct Case {
        const char* name;
        Bytes file;
    };
    // The two WAVE rows differ in where the loop chunk stands. With the audio at the end, a cut
    // damages the sound; with the loop chunk at the end, some cuts leave the sound whole, and
    // those files may still load.
    const Case cases[] = {
        {"wav", wav16Stereo(smplChunk(60, 0, 1))},
        {"wav with trailing loop", wav16Stereo({}, smplChunk(60, 0, 1))},
        {"aiff", aiffWithLoop()},
        {"caf", cafWithLoop()},
        {"wave64", wave64([] {
             const Bytes fmt = fmtChunk(1, 1, 22050, 16);
             Bytes c = w64Chunk("fmt ", Bytes(fmt.begin() + 8, fmt.end()));
             append(c, w64Chunk("data", pcm16({1, 2, 3})));
             return c;
         }())},
    };
    for (const Case& c : cases) {
        const ReadResult whole = readBytes(c.file);
        ASSERT_TRUE(whole.ok) << c.name << ": " << whole.message;
        // Tries each length from 0 up to one byte short of the whole file. A refused cut must
        // leave the sample empty, and an accepted one must have the same audio, byte for byte, as
        // the whole file.
        for (size_t n = 0; n < c.file.size(); ++n) {
            const Bytes cut(c.file.begin(), c.file.begin() + long(n));
            const ReadResult r = readBytes(cut);
            if (!r.ok) {
                EXPECT_EQ(r.sample->data, nullptr) << c.name << " " << n;
                EXPECT_EQ(r.sample->frames, 0) << c.name << " " << n;
                continue;
            }
            // Only a damaged tail after the audio may still load, and then all of it.
            ASSERT_EQ(r.sample->frames, whole.sample->frames) << c.name << " " << n;
            ASSERT_EQ(r.sample->size, whole.sample->size) << c.name << " " << n;
            EXPECT_EQ(std::memcmp(r.sample->data, whole.sample->data, whole.sample->size), 0) << c.name << " " << n;
            // A cut may lose the loop, so the loop is not compared with the whole file's, but what
            // remains of it must lie inside the audio.
            EXPECT_LE(r.sample->loopEnd, r.sample->frames);
        }
        // A caller that claims more bytes than the file holds reads only what is there.
        const ReadResult longer = readBytes(c.file, true, 0, int32_t(c.file.size() * 3));
        EXPECT_TRUE(longer.ok) << c.name;
    }
}

TEST(AudioFileReader, AbsurdSizesAreCaughtBeforeAnyAllocation)
{
    Bytes c = fmtChunk(1, 2, 44100, 16);
    text(c, "data");
    // The chunk declares almost 2 GiB while 4 bytes follow. The size has to be checked against the
    // file before memory is asked for.
    le32(c, 0x7FFFFFF0u); // far beyond the file
    append(c, pcm16({1, 2}));
    const ReadResult r = readBytes(riff("RIFF", c));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "File is corrupt");

    // Nested lists deeper than any real file stop descending instead of recursing on.
    Bytes nested = chunk("data", pcm16({1}));
    // Wraps the only audio in 200 lists. The reader gives up on the way down, never reaches the
    // data chunk, and therefore refuses the file.
    for (int i = 0; i < 200; ++i) {
        Bytes l;
        text(l, "INFO");
        append(l, nested);
        nested = chunk("LIST", l);
    }
    Bytes deep = fmtChunk(1, 1, 8000, 16);
    append(deep, nested);
    const ReadResult rd = readBytes(riff("RIFF", deep));
    EXPECT_FALSE(rd.ok);

    // A Wave64 header may declare up to 2^64 - 1 bytes: any size beyond the file reads what
    // the file holds, as a RIFF size does.
    Bytes w = w64Chunk("fmt ", [] {
        const Bytes f = fmtChunk(1, 1, 8000, 16);
        return Bytes(f.begin() + 8, f.end());
    }());
    append(w, w64Chunk("data", pcm16({5, -5, 7})));
    // The sizes are chosen for their bit patterns: 2^32 becomes 0 when cut to 32 bits, 2^63 - 1 is
    // the largest signed value and overflows when something is added to it, and the last two turn
    // negative when read as signed.
    for (uint64_t declared : {uint64_t(1) << 32, (uint64_t(1) << 63) - 1, (uint64_t(1) << 63) + 38, ~uint64_t(0)}) {
        Bytes file = wave64(w);
        // The size follows the 16-byte identifier at the start of the file and is stored with its
        // lowest byte first.
        for (int i = 0; i < 8; ++i)
            file[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(declared >> (8 * i));
        const ReadResult wr = readBytes(file);
        ASSERT_TRUE(wr.ok) << declared << ": " << wr.message;
        EXPECT_EQ(wr.sample->frames, 3) << declared;
        EXPECT_EQ(s16(*wr.sample, 2), 7) << declared;
    }
}

TEST(AudioFileReader, LargeFilesAreReadThroughTheFile)
{
    // Above the 5 MiB memory limit: fields are fetched one by one.
    std::vector<int16_t> audio(3 * 1024 * 1024);
    // The values wrap at 16 bits, so neighbouring samples differ across the whole file and a block
    // read from the wrong place would show. The 3 * 1024 * 1024 values take 6 MiB.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = int16_t(i * 7);
    Bytes c = fmtChunk(1, 2, 44100, 16);
    append(c, smplChunk(61, 10, 20));
    append(c, chunk("data", pcm16(audio)));
    const Bytes file = riff("RIFF", c);
    const ReadResult r = readBytes(file);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.sample->frames, int32_t(audio.size() / 2));
    EXPECT_EQ(s16(*r.sample, 1234567), int16_t(1234567 * 7));
    EXPECT_EQ(r.sample->rootKey, 61);
    EXPECT_EQ(r.sample->loopEnd, 21);

    // The audio is the last chunk and has an even length, so the byte removed belongs to the
    // sound. The check against the file's end must hold on this path as well as on the in-memory
    // one.
    const Bytes cut(file.begin(), file.end() - 1);
    EXPECT_FALSE(readBytes(cut).ok);
}
