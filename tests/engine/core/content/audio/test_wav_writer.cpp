// The WAV writer: header fields as written, the dithered 24-bit path and its clamping,
// the tempo chunk, and sines written and read back, measured as sound.
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/audio/SampleFile.h"
#include "engine/core/content/audio/WavWriter.h"
#include "engine/core/content/files/Z6File_stdio.h"

#include "engine/core/AudioFileFixtures.h"
#include "engine/core/SignalMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vesk::Z6;
using namespace testsignal;

namespace {

// Builds samples in memory, has them write themselves to a WAV file, then checks the result in two
// ways: as raw bytes at fixed offsets, and as audio decoded again by the reader. The fixture gives
// a test its own temporary folder and one output path, which the write and both ways of reading
// share, so a second write in the same test replaces the first. Raw bytes pin the header without
// relying on the reader, while the decoded route turns 16-bit, 24-bit or float data into plain
// floats that can be measured.
class WavWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zuna_wav_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder + "/out.wav";
    }
    void TearDown() override
    {
        // The file goes first because rmdir only removes an empty folder. Results are ignored: a
        // test that never created the file just makes this call fail.
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }

    // A float sample of the given values, as the content manager would hold it.
    static std::unique_ptr<Sample> floatSample(const std::vector<float>& values, int channels, float rate)
    {
        // Allocated with new[] and handed over to the Sample; nothing here frees it.
        auto* bytes = new uint8_t[values.size() * 4];
        std::memcpy(bytes, values.data(), values.size() * 4);
        std::unique_ptr<Sample> s(new Sample("memory", bytes, uint32_t(values.size() * 4), nullptr));
        s->dataCode = 32;
        s->channels = channels;
        // A frame holds one value per channel, so 4 values in 2 channels make 2 frames.
        s->frames = int32_t(values.size()) / channels;
        s->sampleRate = rate;
        return s;
    }

    std::vector<uint8_t> fileBytes() const
    {
        std::vector<uint8_t> b;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return b;
        // Kept as int so that a 0xFF byte stays distinct from EOF; a narrower type could end the
        // read early.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            b.push_back(uint8_t(c));
        std::fclose(f);
        return b;
    }

    // Returns null both when the file can't be opened and when the reader rejects it; only the
    // second case fills in the message.
    std::unique_ptr<Sample> readBack(std::string* message = nullptr) const
    {
        std::unique_ptr<Sample> s(new Sample(path.c_str(), nullptr, 0, nullptr));
        std::unique_ptr<Z6File> file(Z6File_stdio::open(path.c_str(), false));
        if (!file)
            return nullptr;
        SampleFile reader;
        const bool ok = reader.read(s.get(), file.get(), file->size(), true, 0);
        if (message)
            *message = reader.message();
        // The move must be spelled out: inside a conditional expression the local isn't moved
        // implicitly, and a unique_ptr can't be copied.
        return ok ? std::move(s) : nullptr;
    }

    static uint32_t le32At(const std::vector<uint8_t>& b, size_t at)
    {
        // Lowest byte first: 44 AC 00 00 gives 0x44 + 0xAC * 256 = 44100. The top byte is widened
        // to unsigned before the shift so that values from 0x80 up don't run into the sign bit of
        // an int.
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
    }
    static uint16_t le16At(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

    // Decoded samples of whatever layout the reader left.
    static std::vector<float> channel(const Sample& s, int c)
    {
        std::vector<float> out(size_t(s.frames));
        for (int32_t i = 0; i < s.frames; ++i) {
            // Channels are interleaved: frame 1 of channel 1 in a stereo sample is value 3.
            const size_t k = size_t(i) * size_t(s.channels) + size_t(c);
            if (s.dataCode == 16) {
                int16_t v;
                std::memcpy(&v, s.data + 2 * k, 2);
                out[size_t(i)] = v / 32768.0f;
            } else if (s.dataCode == 24) {
                const uint8_t* p = s.data + 3 * k;
                // Shifting up by 8 puts bit 23 into the sign bit, and shifting back down copies it
                // across the top byte, so FF FF FF becomes -1 and not 16777215.
                const int32_t v = ((p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
                out[size_t(i)] = float(v) / 8388608.0f;
            } else {
                std::memcpy(&out[size_t(i)], s.data + 4 * k, 4);
            }
        }
        return out;
    }

    std::string folder;
    std::string path;
};

} // namespace

TEST_F(WavWriterTest, TwentyFourBitRequestWritesIntegerHeaderAndPad)
{
    // An odd count is needed here: 11 samples make 33 data bytes, and RIFF chunks are padded to an
    // even length.
    auto s = floatSample(std::vector<float>(11, 0.1f), 1, 44100);
    ASSERT_TRUE(s->writeWav(path.c_str(), true));
    EXPECT_STREQ(s->name, path.c_str());
    const auto b = fileBytes();
    ASSERT_EQ(b.size(), 44u + 33u + 1u); // 11 samples of 3 bytes, one pad byte
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own 8-byte header but counts the pad, 78 - 8 = 70, whereas the
    // data size checked below stays at 33 without it.
    EXPECT_EQ(le32At(b, 4), b.size() - 8);
    EXPECT_EQ(le16At(b, 20), 1);
    EXPECT_EQ(le16At(b, 22), 1);
    EXPECT_EQ(le32At(b, 24), 44100u);
    EXPECT_EQ(le32At(b, 28), 132300u);
    EXPECT_EQ(le16At(b, 32), 3);
    EXPECT_EQ(le16At(b, 34), 24);
    EXPECT_EQ(le32At(b, 40), 33u);
    EXPECT_EQ(b.back(), 0);
}

TEST_F(WavWriterTest, FloatDataWithoutTheRequestStaysFloat)
{
    auto s = floatSample({0.5f, -0.25f, 0.125f, 1.5f}, 2, 48000);
    ASSERT_TRUE(s->writeWav(path.c_str(), false));
    const auto b = fileBytes();
    // Format tag 3 is IEEE float; integer PCM is tag 1.
    EXPECT_EQ(le16At(b, 20), 3);
    EXPECT_EQ(le16At(b, 32), 8);
    EXPECT_EQ(le16At(b, 34), 32);
    auto back = readBack();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->frames, 2);
    EXPECT_EQ(back->channels, 2);
    // The value 1.5 lies above full scale and must come back exactly, which shows that the float
    // path doesn't clamp.
    EXPECT_EQ(channel(*back, 1)[1], 1.5f);
}

TEST_F(WavWriterTest, FullScaleIsClampedAtAnyMagnitude)
{
    // 1e30 is far outside the range of a 32-bit integer, so clamping has to happen before the
    // conversion to integer.
    auto s = floatSample({2.0f, -2.0f, 1e30f, -1e30f, 1.0f, -1.0f}, 1, 44100);
    ASSERT_TRUE(s->writeWav(path.c_str(), true));
    auto back = readBack();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->dataCode, 24);
    const auto v = channel(*back, 0);
    // 24-bit range is lopsided: the highest code is 8388607, one step short of 1.0, while the
    // lowest reaches -1.0 exactly.
    const float top = 8388607.0f / 8388608.0f;
    EXPECT_EQ(v[0], top);
    EXPECT_EQ(v[1], -1.0f);
    EXPECT_EQ(v[2], top);
    EXPECT_EQ(v[3], -1.0f);
    EXPECT_EQ(v[4], top);
    EXPECT_EQ(v[5], -1.0f);
}

TEST_F(WavWriterTest, MarkersBringTheTempoChunk)
{
    auto s = floatSample(std::vector<float>(8, 0.0f), 1, 44100);
    ASSERT_TRUE(s->allocateMarkers(2));
    s->tempo = 120.0f;
    ASSERT_TRUE(s->writeWav(path.c_str(), false));
    const auto b = fileBytes();
    // Header, 8 floats of 4 bytes, then a 32-byte chunk: 8 for its id and size, 24 of content with
    // the tempo in the last 4.
    ASSERT_EQ(b.size(), 44u + 32u + 32u);
    EXPECT_EQ(le32At(b, 4), b.size() - 8);
    const size_t acid = b.size() - 32;
    EXPECT_EQ(std::memcmp(b.data() + acid, "acid", 4), 0);
    EXPECT_EQ(le32At(b, acid + 4), 24u);
    EXPECT_EQ(le32At(b, acid + 8), 5u);
    float tempo;
    std::memcpy(&tempo, b.data() + b.size() - 4, 4);
    EXPECT_EQ(tempo, 120.0f);
    auto back = readBack();
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->tempo, 120.0f);
}

TEST_F(WavWriterTest, UnwritableFileFailsButTheNameIsTaken)
{
    auto s = floatSample({0.0f}, 1, 44100);
    const std::string bad = folder + "/no/such/folder/x.wav";
    EXPECT_FALSE(s->writeWav(bad.c_str(), true));
    EXPECT_STREQ(s->name, bad.c_str());

    // No file has been opened on this writer, so both calls must report failure.
    WavWriter empty;
    EXPECT_FALSE(empty.writeFloatAs24Bit(nullptr, 0));
    EXPECT_FALSE(empty.writeAcid(100));
}

TEST_F(WavWriterTest, SinesSurviveTheRoundTrip)
{
    struct Case {
        const char* name;
        bool request24;
        bool as16;
        double tolerance; // of the level, in dB
    };
    const Case cases[] = {
        {"24-bit dithered", true, false, 0.01},
        {"32-bit float", false, false, 0.0001},
        {"16-bit", false, true, 0.01},
    };
    // With n equal to the rate, the signal lasts one second and holds whole cycles of both tones,
    // 997 and 1994.
    const double rate = 48000, frequency = 997, amplitude = 0.5;
    const size_t n = 48000;
    const std::vector<float> left = sine(frequency, rate, n, amplitude);
    const std::vector<float> right = sine(2 * frequency, rate, n, amplitude * 0.5);
    for (const Case& c : cases) {
        std::vector<float> interleaved(2 * n);
        for (size_t i = 0; i < n; ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        auto s = floatSample(interleaved, 2, float(rate));
        if (c.as16) {
            auto* pcm = new uint8_t[2 * n * 2];
            for (size_t i = 0; i < 2 * n; ++i) {
                // Scaled by 32767 here but divided by 32768 in channel(), a level loss of about
                // 0.0003 dB, well inside this case's 0.01.
                const auto v = int16_t(std::lround(interleaved[i] * 32767.0));
                std::memcpy(pcm + 2 * i, &v, 2);
            }
            // Replaces the float buffer from floatSample, hence delete[]; size and dataCode must
            // change along with the data, here to 192000 bytes of 16-bit values.
            delete[] s->data;
            s->data = pcm;
            s->size = uint32_t(2 * n * 2);
            s->dataCode = 16;
        }
        ASSERT_TRUE(s->writeWav(path.c_str(), c.request24)) << c.name;
        std::string message;
        auto back = readBack(&message);
        ASSERT_NE(back, nullptr) << c.name << ": " << message;
        EXPECT_EQ(back->frames, int32_t(n)) << c.name;
        EXPECT_EQ(back->sampleRate, float(rate)) << c.name;
        const auto l = channel(*back, 0);
        const auto r = channel(*back, 1);
        EXPECT_NEAR(toDb(amplitudeAt(l, frequency, rate, 0) / amplitude), 0.0, c.tolerance) << c.name;
        EXPECT_NEAR(toDb(amplitudeAt(r, 2 * frequency, rate, 0) / (amplitude * 0.5)), 0.0, c.tolerance) << c.name;
        // Each channel holds its own tone only: the other one is far below.
        EXPECT_LT(amplitudeAt(l, 2 * frequency, rate, 0), 1e-3) << c.name;
        EXPECT_LT(amplitudeAt(r, frequency, rate, 0), 1e-3) << c.name;
        // The frequency: zero crossings per second of the left channel.
        int crossings = 0;
        // A sine changes sign twice per cycle, so about 1994 crossings in this one second halve to
        // 997. A different length would need dividing by the duration.
        for (size_t i = 1; i < l.size(); ++i)
            crossings += (l[i - 1] < 0) != (l[i] < 0);
        EXPECT_NEAR(crossings / 2.0, frequency, 1.0) << c.name;
    }
}

TEST_F(WavWriterTest, DitherIsOneLeastSignificantBitOfNoise)
{
    // Silence written as 24 bits: the dither alone, triangular within one step either way.
    auto s = floatSample(std::vector<float>(20000, 0.0f), 1, 44100);
    ASSERT_TRUE(s->writeWav(path.c_str(), true));
    auto back = readBack();
    ASSERT_NE(back, nullptr);
    const auto v = channel(*back, 0);
    double sum = 0, squares = 0;
    for (float x : v) {
        // Back to whole 24-bit steps; the scaling is by a power of two, so nothing is rounded.
        const double steps = x * 8388608.0;
        ASSERT_GE(steps, -2.0);
        ASSERT_LE(steps, 1.0);
        sum += steps;
        squares += steps * steps;
    }
    const double mean = sum / double(v.size());
    // Spread about the mean, so a constant offset doesn't count as noise. Values split evenly
    // between -1 and 0 give a mean of -0.5 and sqrt(0.5 - 0.25) = 0.5.
    const double rms = std::sqrt(squares / double(v.size()) - mean * mean);
    // Without dither, silence would be all zeros with a spread of 0 and fail here.
    EXPECT_GT(rms, 0.2);
    EXPECT_LT(rms, 0.7);
}
