// The engine's tonewheel organ module: leakage alone, the wheels held keys and drawbars
// choose, blocks of a sample or two, bend, the content files it takes and refuses, and the
// build's own content.
#include "engine/instruments/organ/TonewheelContent.h"
#include "engine/instruments/organ/TonewheelOrgan.h"

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/TonewheelFixture.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace tonewheel_organ_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using enginetest::RigSettings;
using namespace instrumenttest;

namespace {

RigSettings at44()
{
    RigSettings s;
    s.sampleRate = 44100.0f;
    return s;
}

// Group 0, slot 0: a 100 Hz sine of amplitude 10000 (441 frames at 44.1 kHz); all else 0.
std::vector<uint8_t> oneWheel()
{
    return tonewheelFile(441, [](int g, int k, int n) {
        return g == 0 && k == 0
                   ? static_cast<int16_t>(std::lround(10000.0 * std::sin(2.0 * 3.14159265358979 * n / 441.0)))
                   : int16_t{0};
    });
}

bool load(EngineModuleRig& rig, const std::string& path)
{
    return rig.module()->setData(TonewheelOrgan::Content, path.c_str(), static_cast<int32_t>(path.size() + 1));
}

} // namespace

TEST(TonewheelOrgan, WithoutLeakageOrKeysOnlyTheLoopsMove)
{
    const TemporaryFile temporary = writeTemporary("silent.twc", oneWheel());
    EngineModuleRig rig("TonewheelOrgan", at44());
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(load(rig, temporary.path));
    const auto out = rig.processSilence(4410, 441);
    EXPECT_EQ(measure::peak(out.left), 0.0f);
    EXPECT_TRUE(out.flags.back() & 0x2u); // output silent
    auto* organ = dynamic_cast<TonewheelOrgan*>(rig.module());
    EXPECT_EQ(organ->loopPosition(0) % 8, 0);
    EXPECT_GT(organ->loopPosition(0) + organ->loopPosition(5), 0);
}

TEST(TonewheelOrgan, FullLeakageSoundsEveryStreamAtWeightFifty)
{
    const TemporaryFile temporary = writeTemporary("leak.twc", oneWheel());
    EngineModuleRig rig("TonewheelOrgan", at44());
    ASSERT_TRUE(load(rig, temporary.path));
    rig.set("Leakage", 1.0f);
    const auto out = rig.processSilence(44100, 441).left;
    EXPECT_EQ(dynamic_cast<TonewheelOrgan*>(rig.module())->leakage(), 50);
    // Two half-step readings of 50 x 10000 x 1e-9 each.
    EXPECT_NEAR(hannAmplitude(out, 100.0, 44100.0, 4410, 44100), 1e-3, 2e-5);
    EXPECT_NEAR(fundamental(out, 44100.0, 100.0, 4410, 44100), 100.0, 0.05);
}

TEST(TonewheelOrgan, BendMovesTheWheelsAndAFullDownwardBendAlmostStopsThem)
{
    const TemporaryFile temporary = writeTemporary("bend.twc", oneWheel());
    EngineModuleRig rig("TonewheelOrgan", at44());
    ASSERT_TRUE(load(rig, temporary.path));
    rig.set("Leakage", 1.0f);
    for (const auto& [bend, factor] :
         {std::pair<float, double>{1.0f, std::exp(0.11552453)}, {-0.5f, std::exp(-0.5 * 0.11552453) * (1.0 - 0.495)}}) {
        const Z6PitchEvent e = pitchEvent(bend);
        rig.module()->handleMidiEvent(bytes(e), 0, false);
        const auto out = rig.processSilence(88200, 441).left;
        EXPECT_NEAR(fundamental(out, 44100.0, 100.0 * factor, 8820, out.size()) / (100.0 * factor), 1.0, 0.002) << bend;
    }
}

TEST(TonewheelOrgan, HeldKeysSoundTheirDrawbarsWheels)
{
    ASSERT_TRUE(std::filesystem::exists(ZUNA_TONEWHEEL_CONTENT));
    EngineModuleRig rig("TonewheelOrgan", at44());
    ASSERT_TRUE(load(rig, ZUNA_TONEWHEEL_CONTENT));
    auto* organ = dynamic_cast<TonewheelOrgan*>(rig.module());
    rig.midi(0x90, 69, 100); // 8' at full: the A of octave 3 (note 69 = 24 + 12 x 3 + 9)
    const auto out = rig.processSilence(44100, 441).left;
    EXPECT_EQ(organ->weight(9, 3), 1120);
    EXPECT_NEAR(cents(fundamental(out, 44100.0, 440.0, 4410, out.size()), 440.0), 0.0, 2.0);
    rig.set("Drawbar1", 1.0f); // 16': an octave below
    rig.processSilence(441, 441);
    EXPECT_EQ(organ->weight(9, 2), 1120);
    rig.midi(0xB0, 123, 0);
    rig.processSilence(441, 441);
    EXPECT_EQ(organ->weight(9, 3), 0);
    EXPECT_LT(measure::peak(rig.processSilence(4410, 441).left, 2000), 1e-9f);
}

struct SmallBlockCase {
    float rate;
    int32_t block;
};

class TonewheelOrganSmallBlocks : public ::testing::TestWithParam<SmallBlockCase> {};

// The engine's sequencers cut blocks at their events, down to a sample or two. Blocks too
// short to need a new content sample still play the ring: a held key sounds without a gap.
TEST_P(TonewheelOrganSmallBlocks, AHeldKeySoundsWithoutDroppedSamples)
{
    const SmallBlockCase c = GetParam();
    RigSettings settings;
    settings.sampleRate = c.rate;
    EngineModuleRig rig("TonewheelOrgan", settings);
    ASSERT_TRUE(load(rig, ZUNA_TONEWHEEL_CONTENT));
    rig.midi(0x90, 69, 100);
    const auto frames = static_cast<int32_t>(c.rate / 2.0f);
    // What reaches the host: the patch takes a part's output only from blocks it marks sounding.
    const auto out = rig.processSilence(frames, c.block).host.at(0);
    const size_t from = out.size() / 5;
    EXPECT_GT(measure::peak(out, from), 1e-3f);
    size_t zeros = 0;
    for (size_t n = from; n < out.size(); ++n)
        zeros += out[n] == 0.0f ? 1u : 0u;
    EXPECT_LE(zeros, 2u) << c.rate << " Hz, block " << c.block;
}

INSTANTIATE_TEST_SUITE_P(Blocks, TonewheelOrganSmallBlocks,
                         ::testing::Values(SmallBlockCase{48000.0f, 1}, SmallBlockCase{96000.0f, 2},
                                           SmallBlockCase{192000.0f, 2}, SmallBlockCase{48000.0f, 480}),
                         [](const ::testing::TestParamInfo<SmallBlockCase>& c) {
                             return std::to_string(static_cast<int>(c.param.rate)) + "HzBlock"
                                    + std::to_string(c.param.block);
                         });

TEST(TonewheelOrgan, TheKeyClickSwitchLeavesTheSoundAsItIs)
{
    // The switch is kept with the patch; a note sounds the same at every value of it.
    auto render = [](float keyClick) {
        EngineModuleRig rig("TonewheelOrgan", at44());
        EXPECT_TRUE(load(rig, ZUNA_TONEWHEEL_CONTENT));
        rig.set("KeyClick", keyClick);
        rig.midi(0x90, 69, 100);
        return rig.processSilence(8820, 441).left;
    };
    const std::vector<float> off = render(0.0f);
    EXPECT_GT(measure::peak(off), 1e-3f);
    for (const float value : {0.4f, 0.6f, 1.0f})
        EXPECT_EQ(render(value), off) << value;
}

TEST(TonewheelOrgan, RefusesFilesThatDoNotHoldWhatTheirHeaderSays)
{
    EngineModuleRig rig("TonewheelOrgan", at44());
    auto edited = [](uint32_t at, uint32_t value) {
        std::vector<uint8_t> f = oneWheel();
        for (int b = 0; b < 4; ++b)
            f[at + static_cast<uint32_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
        return f;
    };
    const std::vector<uint8_t> whole = oneWheel();
    const std::vector<std::vector<uint8_t>> bad = {
        edited(64, 0),                                             // an empty loop
        edited(64 + 4 * 3, 12),                                    // not whole frames
        edited(16, 10),                                            // starting inside the header
        edited(16 + 4 * 11, 0x7FFFFFF0u),                          // beyond the file
        edited(4, 0x7F800000u),                                    // an infinite rate
        std::vector<uint8_t>(whole.begin(), whole.begin() + 1000), // cut short
        std::vector<uint8_t>(100, 0),
    };
    int i = 0;
    for (const auto& file : bad) {
        const TemporaryFile temporary = writeTemporary("bad" + std::to_string(i) + ".twc", file);
        EXPECT_FALSE(load(rig, temporary.path)) << "case " << i;
        TonewheelContent parsed;
        EXPECT_FALSE(parseTonewheelContent(file.data(), file.size(), parsed)) << "case " << i;
        ++i;
    }
    int32_t length = 0;
    EXPECT_EQ(rig.module()->getData(TonewheelOrgan::Content, &length), nullptr);
    EXPECT_EQ(length, 0);
}

} // namespace tonewheel_organ_unit
