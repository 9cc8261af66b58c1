// Sound tests of the sampled and oscillator voices: an engine part of each type plays notes
// over a bank-store double that holds small samples built here; the output is measured
// (pitch, harmonics, aliasing, loop continuity, release).

#include "VortaOrganRig.h"

#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaGlobalIds.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using rig::kPi;
namespace AnalogId = vorta::AnalogId;
namespace FmId = vorta::FmId;
namespace Global = vorta::Global;
namespace PartId = vorta::PartId;
namespace SampleMapId = vorta::SampleMapId;
namespace WavetableId = vorta::WavetableId;
// The engine runs at this rate and the built blocks declare it too, so a note at the root key
// reads one frame per output sample. A sine of 110 frames then sounds at 44100 / 110 = 400.909 Hz,
// the figure the sampled tests expect.
constexpr float kRate = 44100.0f;
constexpr int32_t kSampleBank = 20; // banks below 10 take a fixed pitch
constexpr int32_t kSampleItem = 3;

// A bank store whose sample table hands out one block.
class SampleStore : public doubles::FakeContent {
public:
    // The three indices are ignored, so whichever sample a zone asks for, it gets this block. The
    // pointer leads into the vector: replacing `sample` while a voice still reads it would leave
    // that voice with a stale address. An empty vector stands for a missing sample.
    const uint8_t* getSample(int32_t, int32_t, int32_t) override { return sample.empty() ? nullptr : sample.data(); }
    std::vector<uint8_t> sample;
};

// Copies four bytes at any offset, aligned or not, in the machine's own byte order. There is no
// bounds check, so the caller must size the buffer first.
void put32(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
void putF(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }

// One zone covering every key, root key `root`, with a loop of `loop` frames.
std::vector<uint8_t> zoneList(int32_t root, int32_t playLength, int32_t loop)
{
    // Two records of 64 bytes: the zone itself, then one that carries only the terminator. Fields
    // not written below stay 0.
    std::vector<uint8_t> z(2 * 64, 0);
    put32(z, 0, 0);
    put32(z, 4, root);
    put32(z, 16, playLength);
    // The loop length counts back from the end of the play length: a length of 3100 with a loop of
    // 1100 repeats frames 2000 to 3099. A loop of 0 makes the zone a one-shot.
    put32(z, 20, loop);
    putF(z, 36, 1.0f);
    put32(z, 64, vorta::kZoneTerminator);
    return z;
}

// A mono 16-bit block of a sine of `period` frames.
std::vector<uint8_t> sineBlock16(int32_t frames, double period, double amplitude = 0.5)
{
    // A 16-byte header, then two bytes a frame. Byte 12 is the channel count and byte 13 the
    // format: 2 here for 16-bit frames, 1 for the delta code and 5 for a block with its own loop
    // header.
    std::vector<uint8_t> b(16 + 2 * static_cast<size_t>(frames), 0);
    put32(b, 4, frames);
    put32(b, 8, static_cast<int32_t>(kRate));
    b[12] = 1;
    b[13] = 2;
    for (int32_t i = 0; i < frames; ++i) {
        const int16_t s = static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(2.0 * kPi * i / period)));
        std::memcpy(b.data() + 16 + 2 * i, &s, 2);
    }
    return b;
}

// A mono delta-coded block of the same sine, encoded greedily against the decoder's rules.
std::vector<uint8_t> sineBlockDelta(int32_t frames, double period, double amplitude = 0.5)
{
    // Behind the 16-byte header come 64 seek words of four bytes (256 bytes), then one code byte
    // per frame.
    std::vector<uint8_t> b(16 + 256 + static_cast<size_t>(frames), 0);
    put32(b, 4, 0);
    put32(b, 8, static_cast<int32_t>(kRate)); // rate = word 8 + 2 x word 4
    b[12] = 1;
    b[13] = 1;
    b[14] = 0;
    // Values are counted in steps of 2^-21. Adding 0x200000 (2^21) to a value in a seek word keeps
    // it positive for anything from -1 up, so it stays clear of the shift in the top byte: 0.5
    // becomes 0x100000 + 0x200000 = 0x300000.
    const double unit = std::ldexp(1.0, -21);
    int32_t shift = 0;
    double value = 0.0;
    int32_t seek = 0;
    double lastStep = 0.0;
    for (int32_t i = 0; i < frames; ++i) {
        // Seek point k holds the decoder's state at frame k^2 x length / 4096.
        while (seek < 64 && static_cast<int64_t>(seek) * seek * frames / 4096 == i) {
            // Written before frame i is encoded, so the word holds the state the decoder needs on
            // entering that frame. For 8800 frames, points 0 to 3 fall on frames 0, 2, 8 and 19.
            // In a sample shorter than 4096 frames several points share frame 0, which is why this
            // is a loop and not a single test.
            const int32_t word = (shift << 24) | (static_cast<int32_t>(std::lround(value / unit)) + 0x200000);
            put32(b, 16 + 4 * static_cast<size_t>(seek), word);
            ++seek;
        }
        // The difference is taken from the value the decoder will have reached, not from the
        // previous ideal sample. Rounding and clamping errors are therefore made up by later codes
        // instead of adding up over the sample.
        const double target = amplitude * std::sin(2.0 * kPi * i / period);
        const double d = target - value;
        const double before = value;
        uint8_t code;
        // Codes 0 to 127 are fine steps centred on 64, and codes 128 to 255 are steps of twice the
        // size centred on 192 that also raise the shift by one. The steepest step of the default
        // sine is about 59,900 units, while 63 x 2^9 is only 32,256, so the shift has to climb to
        // at least 10. It gains one a frame, and until then the output lags behind the target.
        if (std::fabs(d) > 63.0 * std::ldexp(unit, shift)) {
            const double scale = std::ldexp(unit, shift + 1);
            code = static_cast<uint8_t>(192 + std::clamp<long>(std::lround(d / scale), -64, 63));
            ++shift;
            value += (static_cast<int32_t>(code) - 192) * scale;
        } else {
            // The scale must be taken before the shift is changed below, because the decoder
            // applies the step at the old shift and adapts afterwards.
            const double scale = std::ldexp(unit, shift);
            code = static_cast<uint8_t>(64 + std::clamp<long>(std::lround(d / scale), -64, 63));
            value += (static_cast<int32_t>(code) - 64) * scale;
            // A step of -32 to 31 would still fit at half the scale (-64 to 62), so the shift
            // falls by one and the next frame gains resolution. At shift 0 there is nothing finer
            // to go to.
            if (code >= 32 && code < 96 && shift > 0)
                --shift;
        }
        b[16 + 256 + static_cast<size_t>(i)] = code;
        lastStep = value - before;
    }
    // A loop back to the start keeps the last step as its first delta: seek point 0, which
    // the wrap reloads, takes it off so that a loop of the whole sample is seamless.
    put32(b, 16, static_cast<int32_t>(std::lround(-lastStep / unit)) + 0x200000);
    return b;
}

// The engine with part 1 of one type, no filter, instant attack, full sustain and a short
// release (0.04 s); the parameters that would move pitch or start point by velocity are neutral.
class Tone {
public:
    explicit Tone(int32_t type)
    {
        // Parameters are set before `start()` prepares the engine. A test may override them with
        // `set()` in between, since the later value replaces the one given here.
        engine = std::make_unique<VQVorta>(&store);
        VQVorta& e = *engine;
        // A fixed seed makes whatever the engine draws from this generator the same on every run,
        // so the measured levels and limits are repeatable.
        e.random.seed(0x5EEDu);
        e.setParameter(1, PartId::PartType, static_cast<float>(type) / 15.0f);
        e.setParameter(1, PartId::Muted, 0.0f);
        e.setParameter(1, PartId::FilterType, 0.0f);
        e.setParameter(1, PartId::AmpAttack, 0.0f);
        e.setParameter(1, PartId::AmpSustain, 1.0f);
        e.setParameter(1, PartId::AmpRelease, 0.1f);
        e.setParameter(1, PartId::StartVelocity, 0.5f);
        // The controllers that scale attack, decay and release stand at their middle.
        e.setParameter(0, Global::ControllerSlot5, 0.5f);
        e.setParameter(0, Global::ControllerSlot7, 0.5f);
        e.setParameter(0, Global::ControllerSlot9, 0.5f);
        e.partCount = 1;
        e.hasParts = 1;
        if (type == vorta::PartType::Analog) {
            // Oscillator 1 alone: oscillators 2 and 3 in saw mode at level 0.
            e.setParameter(1, AnalogId::Osc2Mode, 0.0f);
            e.setParameter(1, AnalogId::Osc3Mode, 0.0f);
            e.setParameter(1, AnalogId::Osc3Level, 0.0f);
        }
        if (type == vorta::PartType::SampleMap) {
            e.setParameter(1, SampleMapId::KeyOffset, 0.5f);
            e.setParameter(1, SampleMapId::VelocityToKey, 0.5f);
            e.setParameter(1, SampleMapId::VelocityOffset, 0.25f);
            e.setParameter(1, SampleMapId::VelocityDepth, 0.25f);
        }
        store.prepare(512);
    }
    void loadSample(std::vector<uint8_t> zones, std::vector<uint8_t> block)
    {
        // The block goes to the store and the zone list to the bank entry that the two parameters
        // below select. Bank and map are normalised by different divisors: 20 / 128 = 0.15625 and
        // 3 / 127 = 0.0236.
        store.sample = std::move(block);
        store.add(vorta::BankKind::Sample, kSampleBank, kSampleItem, std::move(zones));
        engine->setParameter(1, SampleMapId::Bank, kSampleBank / 128.0f);
        engine->setParameter(1, SampleMapId::Map, kSampleItem / 127.0f);
    }
    void set(int32_t id, float v) { engine->setParameter(1, id, v); }
    void start() { engine->prepare(kRate, 512); }
    void noteOn(int32_t key)
    {
        // A MIDI note-on for the first channel at velocity 100. The note-off below uses status
        // 0x80 with the same key, which is what ties it to this note.
        const uint8_t ev[4] = {0x90, static_cast<uint8_t>(key), 100, 0};
        engine->handleEvent(ev, false);
    }
    void noteOff(int32_t key)
    {
        const uint8_t ev[4] = {0x80, static_cast<uint8_t>(key), 0, 0};
        engine->handleEvent(ev, false);
    }
    std::vector<float> render(int32_t frames, int32_t block = 256)
    {
        // `right` is built as a copy of the zeroed `left`, so it has the same length. The engine
        // needs both channels, but only the left is returned; `renderBoth` serves the stereo test.
        std::vector<float> left(static_cast<size_t>(frames), 0.0f), right(left);
        for (int32_t pos = 0; pos < frames; pos += block) {
            // The last block is cut to what remains: 1000 frames are rendered as three blocks of
            // 256 and one of 232. Successive calls continue the same note, which the release and
            // loop tests rely on.
            const int32_t n = std::min(block, frames - pos);
            float* ch[2] = {left.data() + pos, right.data() + pos};
            engine->render(ch, n, 0.0, 0);
        }
        return left;
    }
    std::array<std::vector<float>, 2> renderBoth(int32_t frames)
    {
        std::array<std::vector<float>, 2> out{std::vector<float>(static_cast<size_t>(frames), 0.0f),
                                              std::vector<float>(static_cast<size_t>(frames), 0.0f)};
        float* ch[2] = {out[0].data(), out[1].data()};
        engine->render(ch, frames, 0.0, 0);
        return out;
    }
    int32_t active() const { return engine->activeCount; }
    // Needs at least one active voice, since entry 0 of the list means nothing otherwise. Tests in
    // which the note may have ended by itself check `active()` first.
    VQVortaVoice& firstVoice() { return engine->voice(engine->activeVoices[0].voice); }

    // The store is declared before the engine that is given its address. Members are destroyed in
    // reverse order, so the store outlives the engine.
    SampleStore store;
    std::unique_ptr<VQVorta> engine;
};

// Frequency by interpolated rising zero crossings over a stretch.
double zeroCrossingHz(const std::vector<float>& x, size_t first, size_t count)
{
    // The first crossing only starts the clock, so `crossings` counts whole periods between the
    // first and last one. This gives the pitch only for a wave that rises through zero once per
    // period; the oscillator pitch test, with its richer waves, looks for a spectral peak instead.
    double firstCross = -1.0, lastCross = -1.0;
    int32_t crossings = 0;
    for (size_t i = first + 1; i < first + count; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // A straight line between the two samples places the crossing between frames: from
            // -0.2 to 0.6 it lies at -0.2 / -0.8 = 0.25 of a frame after i - 1.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (firstCross < 0.0)
                firstCross = t;
            else
                ++crossings;
            lastCross = t;
        }
    }
    // With fewer than two crossings there is no period to measure. The result is then 0 Hz, which
    // fails a pitch check instead of dividing by zero.
    return crossings > 0 ? kRate * crossings / (lastCross - firstCross) : 0.0;
}

double rms(const std::vector<float>& x, size_t first, size_t count)
{
    return std::sqrt(rig::energy(x, first, count) / static_cast<double>(count));
}

double maxStep(const std::vector<float>& x, size_t first, size_t count)
{
    // The largest jump between neighbours serves two ends: a click shows as a jump bigger than the
    // wave's own, and a held output shows as nearly none.
    double m = 0.0;
    for (size_t i = first + 1; i < first + count; ++i)
        m = std::max(m, static_cast<double>(std::fabs(x[i] - x[i - 1])));
    return m;
}

// ---------------------------------------------------------------------------------------
// Sampled voices

struct SampleCase {
    const char* name;
    bool delta;
    int32_t key;
    double expectedHz;
};

class SampledPitch : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampledPitch, PlaysTheSampleAtItsRootAndTransposesByKey)
{
    const SampleCase& c = GetParam();
    Tone t(vorta::PartType::SampleMap);
    // The loop is the whole sample and holds whole periods, so the wrap does not disturb the
    // phase. In each case the measured stretch crosses the loop point at least once; even a fifth
    // down, output frame 14048 has read about 9,380 source frames.
    const int32_t frames = 8800; // 80 periods of 110 frames
    t.loadSample(zoneList(60, frames, frames), c.delta ? sineBlockDelta(frames, 110.0) : sineBlock16(frames, 110.0));
    t.start();
    t.noteOn(c.key);
    ASSERT_EQ(t.active(), 1);
    const std::vector<float> y = t.render(16384);
    // The tolerance of 0.2 % is about 3.5 cents. The expected values follow from the distance to
    // root key 60: an octave up doubles 400.909 Hz, and seven semitones down multiply it by
    // 2^(-7/12) = 0.6674, giving 267.6 Hz.
    EXPECT_NEAR(zeroCrossingHz(y, 2048, 12000), c.expectedHz, c.expectedHz * 0.002) << c.name;
    EXPECT_GT(rms(y, 2048, 12000), 0.05) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SampledPitch,
                         ::testing::Values(SampleCase{"int16 root", false, 60, 400.909},
                                           SampleCase{"int16 octave up", false, 72, 801.818},
                                           SampleCase{"int16 fifth down", false, 53, 267.6},
                                           SampleCase{"delta root", true, 60, 400.909},
                                           SampleCase{"delta octave up", true, 72, 801.818}),
                         [](const ::testing::TestParamInfo<SampleCase>& p) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "int16 root" becomes "int16_root".
                             std::string s = p.param.name;
                             for (char& ch : s)
                                 if (ch == ' ')
                                     ch = '_';
                             return s;
                         });

TEST(SampledVoice, ALoopOfWholePeriodsRunsOnWithoutAClickAtTheLoopPoint)
{
    Tone t(vorta::PartType::SampleMap);
    // 2000 frames of attack, then a loop of the last 1100 frames (10 periods).
    t.loadSample(zoneList(60, 3100, 1100), sineBlock16(3100, 110.0));
    t.start();
    t.noteOn(60);
    // The first wrap comes at frame 3100 and others follow every 1100 frames, so the render holds
    // more than thirty. The level windows of 1100 and 8800 frames are 10 and 80 whole periods,
    // which makes their levels comparable whatever phase they start in.
    const std::vector<float> y = t.render(44100);
    // Long after the sample's end the loop still plays at full level and pitch.
    EXPECT_NEAR(rms(y, 30000, 8800), rms(y, 500, 1100), 0.02 * rms(y, 500, 1100));
    EXPECT_NEAR(zeroCrossingHz(y, 30000, 8800), 400.909, 1.0);
    // No sample-to-sample step beyond what the sine itself makes: no click at the wraps.
    const double sineStep = maxStep(y, 500, 1100);
    EXPECT_LT(maxStep(y, 2000, 40000), 1.1 * sineStep);
}

TEST(SampledVoice, ADeltaCodedLoopRestartsFromItsSeekPointWithoutDrift)
{
    Tone t(vorta::PartType::SampleMap);
    t.loadSample(zoneList(60, 8800, 8800), sineBlockDelta(8800, 110.0));
    t.start();
    t.noteOn(60);
    const std::vector<float> y = t.render(44100);
    // Four passes through the loop later: the same level, no offset, the same pitch.
    double mean = 0.0;
    // The window is one full loop of 80 periods, over which a sine sums to zero. A delta decoder
    // keeps a running sum, so an error made at a wrap would stay as an offset in the passes after
    // it and show up in this mean.
    for (size_t i = 30000; i < 38800; ++i)
        mean += y[i];
    mean /= 8800.0;
    EXPECT_NEAR(rms(y, 30000, 8800), rms(y, 500, 8000), 0.02 * rms(y, 500, 8000));
    EXPECT_LT(std::fabs(mean), 0.01 * rms(y, 500, 8000));
    EXPECT_NEAR(zeroCrossingHz(y, 30000, 8800), 400.909, 1.0);
}

TEST(SampledVoice, AOneShotHoldsItsLastValueAfterTheEnd)
{
    Tone t(vorta::PartType::SampleMap);
    t.loadSample(zoneList(60, 2000, 0), sineBlock16(2000, 110.0));
    t.start();
    t.noteOn(60);
    const std::vector<float> y = t.render(8192);
    EXPECT_GT(rms(y, 200, 1500), 0.05);
    // After the end the output stands still (the last value held, stride 0).
    EXPECT_LT(maxStep(y, 2600, 5000), 1e-4 * rms(y, 200, 1500));
    // The engine may keep the finished voice or free it; both are accepted. Only a voice that is
    // still there can be asked for its stride.
    if (t.active() > 0) {
        EXPECT_EQ(t.firstVoice().phaseIncrement, 0);
    }
}

TEST(SampledVoice, AReleasedNoteDecaysAndItsVoiceIsFreed)
{
    Tone t(vorta::PartType::SampleMap);
    t.loadSample(zoneList(60, 8800, 8800), sineBlock16(8800, 110.0));
    t.start();
    t.noteOn(60);
    std::vector<float> held = t.render(4096);
    const double level = rms(held, 2048, 2048);
    t.noteOff(60);
    std::vector<float> after = t.render(44100);
    // The release lasts 0.04 s, about 1,760 frames, so the first window starts after its nominal
    // end. The second check, much later, demands near silence, and the count then shows that the
    // voice has gone back to the pool.
    EXPECT_LT(rms(after, 2048, 2048), level * 0.5);
    EXPECT_LT(rms(after, 40000, 4000), level * 1e-3);
    EXPECT_EQ(t.active(), 0);
}

TEST(SampledVoice, AStartOffsetBeyondTheSampleEndsItInsteadOfReadingOn)
{
    Tone t(vorta::PartType::SampleMap);
    // The zone says 4096 frames but the block has 1000: a late start point must stay inside.
    t.loadSample(zoneList(60, 4096, 0), sineBlock16(1000, 110.0));
    t.set(PartId::StartPosition, 1.0f); // start point S = 63
    t.start();
    t.noteOn(60);
    // In a zone of 4096 frames this start point lies at frame 3968, as the next test shows, far
    // past the 1000 frames in the block. The read position may equal 1000, one past the last
    // frame, but must not exceed it.
    const std::vector<float> y = t.render(4096);
    for (float v : y)
        ASSERT_TRUE(std::isfinite(v));
    if (t.active() > 0) {
        EXPECT_LE(t.firstVoice().readPosition, 1000);
    }
}

TEST(SampledVoice, AStartPointOf63OnA4096FrameZoneStartsAtElement3968)
{
    Tone t(vorta::PartType::SampleMap);
    t.loadSample(zoneList(60, 4096, 0), sineBlock16(4096, 110.0));
    t.set(PartId::StartPosition, 1.0f);
    t.start();
    t.noteOn(60);
    ASSERT_EQ(t.active(), 1);
    // Read before anything is rendered, so this is the start position itself, 128 frames short of
    // the zone's end.
    EXPECT_EQ(t.firstVoice().readPosition, 3968);
}

TEST(SampledVoice, AStereoSampleKeepsItsChannelsApart)
{
    Tone t(vorta::PartType::SampleMap);
    const int32_t frames = 8800;
    std::vector<uint8_t> b(16 + 4 * static_cast<size_t>(frames), 0);
    put32(b, 4, frames);
    put32(b, 8, static_cast<int32_t>(kRate));
    b[12] = 2;
    b[13] = 2;
    // Frames are interleaved, left then right, four bytes a frame. The right channel runs an
    // octave above the left, so swapped or mixed channels would show up as a wrong pitch. Both
    // periods, 110 and 55, divide 8800, which keeps the loop seamless on both sides.
    for (int32_t i = 0; i < frames; ++i) {
        const int16_t l = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * kPi * i / 110.0)));
        const int16_t r = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * kPi * i / 55.0)));
        std::memcpy(b.data() + 16 + 4 * i, &l, 2);
        std::memcpy(b.data() + 18 + 4 * i, &r, 2);
    }
    t.loadSample(zoneList(60, frames, frames), b);
    t.start();
    t.noteOn(60);
    ASSERT_EQ(t.active(), 1);
    EXPECT_EQ(t.firstVoice().renderKind, vorta::RenderKind::Sample16StereoLean);
    const auto y = t.renderBoth(16384);
    EXPECT_NEAR(zeroCrossingHz(y[0], 2048, 12000), 400.909, 0.8);
    EXPECT_NEAR(zeroCrossingHz(y[1], 2048, 12000), 801.818, 1.6);
}

// A format-5 block: its own loop header (end 3000, loop mode as given), 3000 frames.
std::vector<uint8_t> loopedBlock(int32_t loopMode)
{
    const int32_t frames = 3000;
    // The layout is a 16-byte header, a 64-byte loop header, the frames from byte 80 on, and 16
    // zero bytes after them. The loop header holds the end frame in its first word and the mode as
    // a 16-bit value at its byte 6.
    std::vector<uint8_t> b(16 + 64 + 2 * static_cast<size_t>(frames) + 16, 0);
    put32(b, 4, frames);
    put32(b, 8, static_cast<int32_t>(kRate));
    b[12] = 1;
    b[13] = 5;
    put32(b, 16, frames);
    const uint16_t mode = static_cast<uint16_t>(loopMode);
    std::memcpy(b.data() + 16 + 6, &mode, 2);
    for (int32_t i = 0; i < frames; ++i) {
        const int16_t s = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * kPi * i / 100.0)));
        std::memcpy(b.data() + 80 + 2 * i, &s, 2);
    }
    return b;
}

// Mode 0 loops whether the key is held or released, mode 1 loops only while it is held, and mode 2
// plays through to the end once.
struct LoopCase {
    int32_t mode;
    bool release;
    bool loopsOn;
};

class LoopedSample : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopedSample, LoopsByItsLoopMode)
{
    const LoopCase& c = GetParam();
    Tone t(vorta::PartType::SampleMap);
    t.set(PartId::AmpRelease, 1.0f); // a long release, so that the source decides what is heard
    t.loadSample(zoneList(60, 3000, 1000), loopedBlock(c.mode));
    t.start();
    t.noteOn(60);
    ASSERT_EQ(t.active(), 1);
    EXPECT_EQ(t.firstVoice().renderKind, vorta::RenderKind::SampleLooped);
    // The note is released at frame 1000, well before the source's end at 3000, so mode 1 has left
    // its loop by the time the end comes.
    t.render(1000);
    if (c.release)
        t.noteOff(60);
    // The source's end lies 2000 frames on; look 600 frames past it.
    const std::vector<float> y = t.render(2600);
    ASSERT_EQ(t.active(), 1);
    const VQVortaVoice& v = t.firstVoice();
    // The window starts 50 frames past the source's end. A loop of 1000 frames is ten periods of
    // 100, so a looping voice goes on at 441 Hz. The window holds only five or so periods, hence
    // the wide tolerance of 3 Hz.
    if (c.loopsOn) {
        EXPECT_NE(v.phaseIncrement, 0);
        EXPECT_NEAR(zeroCrossingHz(y, 2050, 550), 441.0, 3.0);
    } else {
        EXPECT_EQ(v.phaseIncrement, 0); // played to its end and stopped
        EXPECT_LT(maxStep(y, 2050, 550), 1e-3 * maxStep(y, 0, 1000));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopedSample,
                         ::testing::Values(LoopCase{0, false, true}, LoopCase{0, true, true}, LoopCase{1, false, true},
                                           LoopCase{1, true, false}, LoopCase{2, false, false}));

// ---------------------------------------------------------------------------------------
// Oscillator voices

double harmonic(const std::vector<float>& y, double f, int32_t n)
{
    // Skips the first 8192 frames, so that the start of the note does not colour the result. The
    // caller must supply at least 24576 frames.
    return rig::toneAmplitude(y, 8192, 16384, f * n, kRate);
}

// 261.63 Hz at key 60.
constexpr double kMiddleC = 261.625565;

// The parameters are applied after those of `Tone`, so a case can raise an oscillator that the
// constructor has set to level 0. Values such as 3.5 / 7.9 have the form (n + 0.5) / 7.9 and aim
// at the middle of step n of a selector, away from its edges.
struct OscCase {
    const char* name;
    int32_t type;
    std::vector<std::pair<int32_t, float>> params;
    int32_t key;
    double hz;
};

class OscillatorPitch : public ::testing::TestWithParam<OscCase> {};

TEST_P(OscillatorPitch, SoundsAtTheKeysPitch)
{
    const OscCase& c = GetParam();
    Tone t(c.type);
    for (auto [id, v] : c.params)
        t.set(id, v);
    t.start();
    t.noteOn(c.key);
    ASSERT_EQ(t.active(), 1) << c.name;
    const std::vector<float> y = t.render(32768);
    const rig::Spectrum s(y, 8192, 16384, kRate, 65536);
    // The search runs from 0.7 to 1.4 times the expected pitch, which leaves out the octaves on
    // either side. A voice sounding an octave off therefore cannot pass on its own strongest
    // partial.
    EXPECT_NEAR(s.peakHz(c.hz * 0.7, c.hz * 1.4), c.hz, c.hz * 0.003) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OscillatorPitch,
    ::testing::Values(
        OscCase{"analog_saw_C4", vorta::PartType::Analog, {{WavetableId::Mix, 1.0f}}, 60, kMiddleC},
        OscCase{"analog_saw_A4", vorta::PartType::Analog, {{WavetableId::Mix, 1.0f}}, 69, 440.0},
        OscCase{"analog_square_A3",
                vorta::PartType::Analog,
                {{WavetableId::Mix, 1.0f}, {WavetableId::ShapeMode, 1.0f / 7.0f}},
                57,
                220.0},
        OscCase{"analog_ladder_saw",
                vorta::PartType::Analog,
                {{WavetableId::Mix, 1.0f},
                 {AnalogId::LadderFilter, 1.0f},
                 {PartId::FilterType, 1.0f / 15.0f},
                 {PartId::Cutoff, 1.0f}},
                60,
                kMiddleC},
        // A third oscillator (a saw at the same pitch) makes the fuller kinds.
        OscCase{"analog_three_oscillators",
                vorta::PartType::Analog,
                {{WavetableId::Mix, 1.0f}, {AnalogId::Osc3Level, 1.0f}, {AnalogId::Osc3Mode, 3.5f / 7.9f}},
                60,
                kMiddleC},
        OscCase{"analog_three_oscillators_ladder",
                vorta::PartType::Analog,
                {{WavetableId::Mix, 1.0f},
                 {AnalogId::Osc3Level, 1.0f},
                 {AnalogId::Osc3Mode, 3.5f / 7.9f},
                 {AnalogId::LadderFilter, 1.0f},
                 {PartId::FilterType, 1.0f / 15.0f},
                 {PartId::Cutoff, 1.0f}},
                57,
                220.0},
        // Oscillator 1 off: oscillator 2 or 3 alone, as a saw or a square, at pitch
        // ratio 1 and with the detune (the two wave values) in the middle.
        OscCase{"analog_second_oscillator_saw",
                vorta::PartType::Analog,
                {{AnalogId::Osc1Off, 1.0f},
                 {AnalogId::Osc2Level, 1.0f},
                 {AnalogId::Osc2Mode, 3.5f / 7.9f},
                 {WavetableId::PitchACoarse, 0.5f},
                 {WavetableId::PitchAFine, 0.5f},
                 {PartId::WaveValue, 0.5f}},
                60,
                kMiddleC},
        OscCase{"analog_second_oscillator_square",
                vorta::PartType::Analog,
                {{AnalogId::Osc1Off, 1.0f},
                 {AnalogId::Osc2Level, 1.0f},
                 {AnalogId::Osc2Mode, 4.5f / 7.9f},
                 {WavetableId::PitchACoarse, 0.5f},
                 {WavetableId::PitchAFine, 0.5f},
                 {PartId::WaveValue, 0.5f}},
                57,
                220.0},
        OscCase{"analog_third_oscillator_saw",
                vorta::PartType::Analog,
                {{AnalogId::Osc1Off, 1.0f},
                 {AnalogId::Osc3Level, 1.0f},
                 {AnalogId::Osc3Mode, 3.5f / 7.9f},
                 {PartId::Wave2Value, 0.5f}},
                69,
                440.0},
        OscCase{"fm_carrier", vorta::PartType::FM, {}, 69, 440.0},
        OscCase{"wavetable_shape_saw", vorta::PartType::Wavetable, {{WavetableId::Mix, 1.0f}}, 69, 440.0}),
    [](const ::testing::TestParamInfo<OscCase>& p) { return std::string(p.param.name); });

TEST(OscillatorVoice, ASawHasEveryHarmonicAtOneOverN)
{
    Tone t(vorta::PartType::Analog);
    t.set(WavetableId::Mix, 1.0f);
    t.start();
    t.noteOn(57); // 220 Hz
    const std::vector<float> y = t.render(32768);
    // Harmonic n of a saw has 1/n of the fundamental's amplitude, so multiplying by n and dividing
    // by the first gives 1, or 0 dB. The assertion below keeps a silent voice from turning these
    // ratios into noise.
    const double h1 = harmonic(y, 220.0, 1);
    ASSERT_GT(h1, 0.01);
    for (int32_t n = 2; n <= 8; ++n)
        EXPECT_NEAR(rig::dB(harmonic(y, 220.0, n) * n / h1), 0.0, 1.5) << "harmonic " << n;
}

TEST(OscillatorVoice, ASquareHasOnlyOddHarmonics)
{
    Tone t(vorta::PartType::Analog);
    t.set(WavetableId::Mix, 1.0f);
    t.set(WavetableId::ShapeMode, 1.0f / 7.0f);
    t.start();
    t.noteOn(57);
    const std::vector<float> y = t.render(32768);
    const double h1 = harmonic(y, 220.0, 1);
    ASSERT_GT(h1, 0.01);
    for (int32_t n : {3, 5, 7, 9})
        EXPECT_NEAR(rig::dB(harmonic(y, 220.0, n) * n / h1), 0.0, 1.5) << "harmonic " << n;
    // A symmetric square has no even harmonics; -35 dB leaves them at most about 1.8 % of the
    // fundamental.
    for (int32_t n : {2, 4, 6, 8})
        EXPECT_LT(rig::dB(harmonic(y, 220.0, n) / h1), -35.0) << "harmonic " << n;
}

// Energy away from the harmonics below Nyquist, relative to all energy: what aliasing adds.
double aliasRatio(const std::vector<float>& y, double f0)
{
    const rig::Spectrum s(y, 8192, 16384, kRate, 16384);
    double total = 0.0, alias = 0.0;
    for (size_t i = 2; i < s.magnitude.size(); ++i) {
        const double hz = static_cast<double>(i) * s.binHz;
        const double e = s.magnitude[i] * s.magnitude[i];
        total += e;
        // Partials above Nyquist fold back between the true harmonics. At 1046.5 Hz the 22nd lies
        // at 23023 Hz and folds to 21077 Hz, some 147 Hz from the nearest harmonic, the 20th, so
        // it counts as aliasing. The six bins around a harmonic allow for the width of its own
        // peak.
        const double n = std::round(hz / f0);
        if (std::fabs(hz - n * f0) > 6.0 * s.binHz)
            alias += e;
    }
    return alias / total;
}

class OscillatorAliasing : public ::testing::TestWithParam<int32_t> {};

TEST_P(OscillatorAliasing, HighNotesStayBandLimited)
{
    const int32_t key = GetParam();
    const double f0 = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    for (float mode : {0.0f, 1.0f / 7.0f}) {
        Tone t(vorta::PartType::Analog);
        t.set(WavetableId::Mix, 1.0f);
        t.set(WavetableId::ShapeMode, mode);
        t.start();
        t.noteOn(key);
        const std::vector<float> y = t.render(32768);
        // The ratio is one of energies, so the square root makes it an amplitude ratio before the
        // conversion to dB. The limit of -40 dB means less than a ten-thousandth of the energy.
        EXPECT_LT(rig::dB(std::sqrt(aliasRatio(y, f0))), -40.0) << "key " << key << " mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, OscillatorAliasing, ::testing::Values(84, 96, 103));

TEST(OscillatorVoice, AnFmVoiceWithAFixedIncrementIgnoresTheKey)
{
    double hz[2];
    int32_t i = 0;
    // Two keys two octaves apart, each on a fresh engine: if the key still had an effect, the
    // frequencies would differ by a factor of four.
    for (int32_t key : {48, 72}) {
        Tone t(vorta::PartType::FM);
        t.set(FmId::FixedFrequency, 1.0f); // a fixed increment of 100 / rate: 50 Hz
        t.start();
        t.noteOn(key);
        const std::vector<float> y = t.render(32768);
        hz[i++] = zeroCrossingHz(y, 8192, 16384);
    }
    EXPECT_NEAR(hz[0], 50.0, 0.5);
    EXPECT_NEAR(hz[1], 50.0, 0.5);
}

TEST(OscillatorVoice, TheFullerAnalogueKindsAreChosenByTheThirdOscillator)
{
    Tone plain(vorta::PartType::Analog), full(vorta::PartType::Analog);
    full.set(AnalogId::Osc3Level, 1.0f);
    for (Tone* t : {&plain, &full}) {
        t->set(WavetableId::Mix, 1.0f);
        t->start();
        t->noteOn(60);
        ASSERT_EQ(t->active(), 1);
    }
    // The kinds are read straight after the note-on, with nothing rendered: the choice is made
    // when the note starts. The plain part keeps the third oscillator at the level 0 set by
    // `Tone`.
    EXPECT_EQ(plain.firstVoice().renderKind, vorta::RenderKind::Analog);
    EXPECT_EQ(full.firstVoice().renderKind, vorta::RenderKind::AnalogFull);
}

TEST(OscillatorVoice, AWavetableVoiceWithoutDataIsSilentInTheShapeModesThatMultiplyByTheTable)
{
    for (int32_t mode : {5, 6, 7}) {
        Tone t(vorta::PartType::Wavetable);
        // The store is given no table in this test, so a product with the table has to come out as
        // silence. The half step puts the value mid-range: mode 5 is 5.5 / 7.9 = 0.696.
        t.set(WavetableId::ShapeMode, (static_cast<float>(mode) + 0.5f) / 7.9f);
        t.set(WavetableId::Mix, 1.0f);
        t.start();
        t.noteOn(60);
        const std::vector<float> y = t.render(8192);
        EXPECT_LT(rms(y, 0, 8192), 1e-6) << "mode " << mode;
    }
}

TEST(OscillatorVoice, WavetableNoiseStaysWithinAQuarter)
{
    Tone t(vorta::PartType::Wavetable);
    t.set(WavetableId::ShapeMode, 4.0f / 7.0f); // noise
    t.set(WavetableId::Mix, 1.0f);
    t.start();
    t.noteOn(60);
    VQVortaVoice& v = t.firstVoice();
    std::vector<float> y = t.render(44100);
    EXPECT_GT(rms(y, 1000, 40000), 1e-4);
    // The noise state is carried around an offset of 64.25, which has to come off before it is
    // compared with the quarter. The key is held throughout, so the reference taken before
    // rendering still belongs to the sounding voice.
    EXPECT_GE(v.noiseState - 64.25f, -0.25f);
    EXPECT_LE(v.noiseState - 64.25f, 0.25f);
}

} // namespace
