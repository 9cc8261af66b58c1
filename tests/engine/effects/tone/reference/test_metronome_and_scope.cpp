// The metronome and the oscilloscope measured: clicks on the beat and on the eighth in odd
// bars, the accent's level and pitch, a click starting at its computed sample and on the
// same sample at any block size; the scope's picture of a sine, of silence, and its refusals.
#include "engine/core/modules/ProcessFlags.h"
#include "engine/effects/tone/reference/Oscilloscope.h"

#include "../../ModuleDriver.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// Sample indices where sound starts after at least a gap of silence.
std::vector<size_t> onsets(const std::vector<float>& x, size_t gap)
{
    std::vector<size_t> at;
    size_t quiet = gap;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 1e-6f) {
            if (quiet >= gap)
                at.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return at;
}

// Sign changes of the click in its first n samples.
int signChanges(const std::vector<float>& x, size_t from, size_t n)
{
    int changes = 0;
    for (size_t i = from + 1; i < from + n; ++i)
        if ((x[i] > 0.0f) != (x[i - 1] > 0.0f))
            ++changes;
    return changes;
}

} // namespace

struct MetreCase {
    double barLength;
    size_t spacing;   // samples between clicks at 120 bpm, 48 kHz
    size_t barFrames; // samples per bar
};

class MetronomeMetre : public ::testing::TestWithParam<MetreCase> {};

TEST_P(MetronomeMetre, ClicksOnTheBeatWithAnAccentedDownbeat)
{
    const MetreCase m = GetParam();
    RigSettings settings;
    settings.barLength = m.barLength;
    EngineModuleRig rig("Metronome", settings);
    ASSERT_TRUE(rig.ok());
    rig.set("On", 1.0f);
    rig.setPlaying(true);
    const size_t frames = 2 * m.barFrames;
    std::vector<float> silence(frames, 0.0f);
    auto out = rig.process(silence, silence, 480);
    const auto at = onsets(out.left, 2000);
    ASSERT_EQ(at.size(), frames / m.spacing);
    for (size_t k = 0; k < at.size(); ++k) {
        // The click starts on the boundary (one sample late at most, where it falls exactly
        // on a block's first sample).
        EXPECT_LE(at[k] - k * m.spacing, 1u) << k;
        const bool downbeat = (k * m.spacing) % m.barFrames == 0;
        // Level -12 dB (0.25), accent 20 %: 1.14 and 0.86 of it; the first sample has
        // already decayed once.
        const float first = std::fabs(out.left[at[k]]);
        EXPECT_NEAR(first, (downbeat ? 1.14f : 0.86f) * 0.25f, 0.003f) << k;
        // 500 Hz "Pitch": the sign flips every 48 samples; the accent two octaves up at 100 %,
        // one octave at the default 50 %.
        EXPECT_NEAR(signChanges(out.left, at[k], 480), downbeat ? 19 : 9, 1) << k;
    }
    EXPECT_EQ(out.left, out.right);
}

INSTANTIATE_TEST_SUITE_P(Metres, MetronomeMetre,
                         ::testing::Values(MetreCase{4.0, 24000, 96000}, MetreCase{3.5, 12000, 84000},
                                           MetreCase{3.0, 24000, 72000}));

// The pitch text is the click's pitch: its square flips sign twice a period, at every rate.
TEST(Metronome, TheClickSoundsThePitchItsTextShows)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (const char* text : {"200 Hz", "500 Hz", "1.5 kHz"}) {
            RigSettings settings;
            settings.sampleRate = rate;
            EngineModuleRig rig("Metronome", settings);
            ASSERT_TRUE(rig.ok());
            vqDSP& m = *rig.module();
            const int32_t pitch = m.findParameterIndex("Pitch", 0);
            m.setParameter(pitch, m.getParameterInfo(pitch)->type->parseText(text, 0.5f));
            rig.set("On", 1.0f);
            rig.set("Decay", 1.0f);       // the longest click
            rig.set("AccentPitch", 0.0f); // the downbeat at the same pitch
            rig.setPlaying(true);
            auto out = rig.process(std::vector<float>(static_cast<size_t>(rate), 0.0f),
                                   std::vector<float>(static_cast<size_t>(rate), 0.0f), 480);
            const auto at = onsets(out.left, 200);
            ASSERT_FALSE(at.empty());
            const size_t window = static_cast<size_t>(0.4f * rate);
            ASSERT_LT(at[0] + window, out.left.size());
            const double expected = std::atof(text) * (std::strchr(text, 'k') ? 1000.0 : 1.0);
            const double heard = signChanges(out.left, at[0], window) / 2.0 / (static_cast<double>(window) / rate);
            EXPECT_NEAR(heard, expected, 0.005 * expected) << text << " at " << rate << " Hz";
        }
}

struct BlockCase {
    double tempo;
    int32_t block;
};

class MetronomeBlocks : public ::testing::TestWithParam<BlockCase> {};

// Hosts and the engine's sequencers cut blocks down to a single sample. Each block's position
// is its first sample's, as a host counts it: every beat of 4/4 at 48 kHz (on a whole sample
// at these tempos) still clicks once, on the sample after the beat, whatever the block size.
TEST_P(MetronomeBlocks, EveryBeatClicksOnTheSameSampleAtAnyBlockSize)
{
    const BlockCase b = GetParam();
    ModuleDriver d("Metronome", 48000.0f, 1536, b.tempo);
    d.set("On", 1.0f);
    d.info.setBarLength(4.0);
    d.prepare();
    d.info.setPlaying(true);
    const auto spacing = static_cast<size_t>(48000.0 * 60.0 / b.tempo);
    std::vector<float> left(16 * spacing, 0.0f), right(left.size(), 0.0f);
    for (size_t start = 0; start < left.size(); start += static_cast<size_t>(b.block)) {
        d.info.setPosition(static_cast<double>(start) * b.tempo / 60.0 / 48000.0);
        const auto n = static_cast<int32_t>(std::min(static_cast<size_t>(b.block), left.size() - start));
        d.block(left.data() + start, right.data() + start, n);
    }
    const auto at = onsets(left, spacing / 4);
    ASSERT_EQ(at.size(), 16u) << b.tempo << " bpm, block " << b.block;
    for (size_t k = 0; k < at.size(); ++k) {
        EXPECT_EQ(at[k], k * spacing + 1) << k << ", " << b.tempo << " bpm, block " << b.block;
        // One click from its start: its level and its square's pitch as in a long block.
        const bool downbeat = k % 4 == 0;
        EXPECT_NEAR(std::fabs(left[at[k]]), (downbeat ? 1.14f : 0.86f) * 0.25f, 0.003f) << k;
        EXPECT_NEAR(signChanges(left, at[k], 480), downbeat ? 19 : 9, 1) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, MetronomeBlocks,
                         ::testing::Values(BlockCase{120.0, 1}, BlockCase{120.0, 2}, BlockCase{120.0, 1000},
                                           BlockCase{90.0, 1}, BlockCase{90.0, 3}, BlockCase{90.0, 480}),
                         [](const ::testing::TestParamInfo<BlockCase>& c) {
                             return std::to_string(static_cast<int>(c.param.tempo)) + "bpmBlock"
                                    + std::to_string(c.param.block);
                         });

// A host block longer than the instance's buffers runs in pieces; each piece must see the song
// position of its own first sample, or the beats in the later pieces click late or not at all.
TEST(Metronome, ABlockLongerThanTheInstancesBuffersClicksOnEveryBeat)
{
    for (int32_t block : {1000, 4096, 9000}) {
        RigSettings settings;
        settings.maxBlock = 512;
        EngineModuleRig rig("Metronome", settings);
        ASSERT_TRUE(rig.ok());
        rig.set("On", 1.0f);
        rig.setPlaying(true);
        std::vector<float> silence(8 * 24000, 0.0f); // eight beats at 120 bpm, 48 kHz
        auto out = rig.process(silence, silence, block);
        const auto at = onsets(out.left, 2000);
        ASSERT_EQ(at.size(), 8u) << "block " << block;
        for (size_t k = 0; k < at.size(); ++k)
            EXPECT_LE(at[k] - k * 24000, 1u) << "beat " << k << ", block " << block;
    }
}

TEST(Metronome, AClickStartsAtItsComputedSampleInsideTheBlock)
{
    EngineModuleRig rig("Metronome");
    rig.set("On", 1.0f);
    rig.setPlaying(true);
    std::vector<float> silence(4800, 0.0f);
    rig.process(silence, silence, 480);
    // Quarter note 1 lies 250.5 samples after the block start: with the position taken one
    // sample back, f = int(251.5) = 251.
    for (size_t shift : {0u, 96u, 479u}) {
        rig.setPosition(1.0 - (250.5 + static_cast<double>(shift)) / 24000.0 - 2.0);
        rig.process(std::vector<float>(9600, 0.0f), std::vector<float>(9600, 0.0f), 480);
        rig.setPosition(1.0 - (250.5 + static_cast<double>(shift)) / 24000.0);
        auto out = rig.process(std::vector<float>(960, 0.0f), std::vector<float>(960, 0.0f), 960);
        const auto at = onsets(out.left, 200);
        ASSERT_EQ(at.size(), 1u) << shift;
        EXPECT_EQ(at[0], 251u + shift);
    }
}

TEST(Metronome, OffOrSilentLevelAddsNothing)
{
    for (const char* setting : {"On", "Level"}) {
        ModuleDriver d("Metronome");
        d.set("On", 1.0f);
        d.set(setting, 0.0f);
        d.prepare();
        d.info.setPlaying(true);
        auto l = measure::noise(48000, 3), r = measure::noise(48000, 4);
        const auto inL = l;
        const uint32_t flags = d.run(l, r, 480, ProcessFlag::OutputSilent);
        EXPECT_EQ(l, inL) << setting;
        EXPECT_TRUE(flags & ProcessFlag::OutputSilent) << setting;
    }
}

TEST(Metronome, AbsurdTransportStaysFinite)
{
    for (double tempo : {0.0, -5.0, 1e9, std::nan("")})
        for (double bar : {0.0, 0.1, -3.0, 1e12}) {
            ModuleDriver d("Metronome", 48000.0f, 1536, tempo);
            d.set("On", 1.0f);
            d.info.setBarLength(bar);
            d.prepare();
            std::vector<float> l(4800, 0.0f), r(4800, 0.0f);
            d.run(l, r, 1536);
            EXPECT_TRUE(measure::allFinite(l));
            EXPECT_LE(measure::peak(l), 0.3f);
        }
}

namespace {

struct Scope {
    explicit Scope(float rate = 44100.0f) : d("Oscilloscope", rate) {}
    bool request(int32_t count, std::vector<int16_t>& points, int32_t id = 0, int32_t length = 16)
    {
        ScopeRequest r;
        r.count = count;
        r.points = points.data();
        return d.module->setData(id, &r, length);
    }
    ModuleDriver d;
};

} // namespace

TEST(Oscilloscope, PicturesASineEndingAtARisingCrossing)
{
    Scope s;
    auto l = measure::sine(441.0, 44100.0, 13230, 0.5);
    auto r = l;
    const auto in = l;
    const uint32_t flags = s.d.run(l, r, 441, 0x5u);
    EXPECT_EQ(l, in) << "the outputs are left alone";
    EXPECT_EQ(flags, 0x5u);
    std::vector<int16_t> points(200, 0);
    ASSERT_TRUE(s.request(100, points));
    // The ring holds two channels of two samples: peaks of about +-2, scaled to 32760.
    int lo = 0, hi = 0;
    for (int i = 0; i < 100; ++i) {
        lo = std::min<int>(lo, points[2 * i]);
        hi = std::max<int>(hi, points[2 * i + 1]);
        ASSERT_LE(points[2 * i], points[2 * i + 1]) << i;
    }
    EXPECT_GE(hi, 32600);
    EXPECT_LE(hi, 32760);
    EXPECT_LE(lo, -32500);
    // 100 points over 882 samples (8.82 periods): the last one spans the 32 degrees up to
    // the crossing (down to 2 sin(-32 deg) = -1.06), and a period is 100 / 8.82 = 11.34 points.
    EXPECT_LT(points[2 * 99 + 1], 3000);
    EXPECT_GT(points[2 * 99], -20000);
    EXPECT_LT(points[2 * 99], -10000);
    for (int i = 0; i + 34 < 100; ++i) {
        EXPECT_NEAR(points[2 * i], points[2 * (i + 34)], 2500) << i;
        EXPECT_NEAR(points[2 * i + 1], points[2 * (i + 34) + 1], 2500) << i;
    }
}

TEST(Oscilloscope, SilenceAndOneSamplePerPoint)
{
    Scope s;
    std::vector<float> l(4410, 0.0f), r(4410, 0.0f);
    s.d.run(l, r, 441);
    std::vector<int16_t> points(2000, 7);
    ASSERT_TRUE(s.request(1000, points));
    for (int16_t p : points)
        ASSERT_EQ(p, 0);
    // 1000 points exceed 882 samples: one ring sample each, so minimum equals maximum.
    auto sl = measure::noise(13230, 5, 0.2f), sr = measure::noise(13230, 6, 0.2f);
    s.d.run(sl, sr, 441);
    ASSERT_TRUE(s.request(1000, points));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(points[2 * i], points[2 * i + 1]) << i;
}

TEST(Oscilloscope, RefusesMalformedRequestsAndWritesNothing)
{
    Scope s;
    std::vector<int16_t> points(2 * 1001 + 2, 7);
    struct Case {
        int32_t count, id, length;
    };
    for (Case c : {Case{100, 1, 16}, Case{100, 0, 8}, Case{100, 0, 17}, Case{0, 0, 16}, Case{-5, 0, 16},
                   Case{1001, 0, 16}, Case{1 << 30, 0, 16}}) {
        EXPECT_FALSE(s.request(c.count, points, c.id, c.length)) << c.count << " " << c.id << " " << c.length;
        for (int16_t p : points)
            ASSERT_EQ(p, 7);
    }
    EXPECT_FALSE(s.d.module->setData(0, nullptr, 16));
    int32_t length = 5;
    EXPECT_EQ(s.d.module->getData(0, &length), nullptr);
    EXPECT_EQ(length, 0);
}
