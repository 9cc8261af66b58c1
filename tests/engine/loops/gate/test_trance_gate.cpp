// The trance gate measured: "Offbeats" silencing the even steps in step with the song
// position, "Straight" opening for the hold and releasing, the swing's long step, a pattern
// of 12 steps and the bar line, a start or a jump of the transport starting a step on the
// song grid, the factory load and the pattern blocks, and the refused step counts.
#include "engine/core/modules/ProcessFlags.h"
#include "engine/loops/gate/TranceGate.h"
#include "engine/loops/gate/TranceGatePatterns.h"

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

constexpr int32_t kThcc = 0x54484343;

float patternValue(int slot) { return static_cast<float>(slot) / 31.0f; }

// A playing rig at 48 kHz, 120 bpm (a sixteenth is 6000 samples), filter off, full mix.
struct Gate {
    explicit Gate(double start = 0.0)
    {
        rig.set("FilterMode", 0.0f);
        rig.set("Attack", 0.0f);
        rig.setPlaying(true);
        if (start != 0.0)
            rig.setPosition(start);
    }
    TranceGate& module() { return *static_cast<TranceGate*>(rig.module()); }
    EngineModuleRig::Output run(size_t frames, int32_t block = 480)
    {
        const auto in = measure::sine(1000.0, 48000.0, frames, 0.5);
        return rig.process(in, in, block);
    }
    EngineModuleRig rig{"TranceGate"};
};

} // namespace

TEST(TranceGate, OffbeatsSilencesEvenStepsAlignedToTheSongPosition)
{
    // Starting half a sixteenth into step 0: the grid follows the song position, not the
    // start of playback.
    for (double start : {0.0, 0.125, 2.0 + 0.25 * 1.5}) {
        Gate g(start);
        ASSERT_TRUE(g.rig.module()->setData(kThcc, nullptr, 0));
        g.rig.set("Pattern", patternValue(5));
        const auto out = g.run(6000 * 12);
        const double step0 = start * 4.0;
        const auto firstBoundary = static_cast<size_t>(std::llround((std::floor(step0) + 1.0 - step0) * 6000.0));
        for (int k = 0; k < 10; ++k) {
            const size_t from = firstBoundary + static_cast<size_t>(k) * 6000;
            const int index = static_cast<int>(std::floor(step0)) + 1 + k;
            // The middle of the step: past the previous step's release, before the hold ends.
            const double level = measure::rms(out.left, from + 1200, from + 2800);
            if (index % 2 == 0)
                EXPECT_LT(measure::toDb(level / 0.3536), -40.0) << start << " step " << index;
            else
                EXPECT_NEAR(level, 0.3536, 0.01) << start << " step " << index;
        }
    }
}

TEST(TranceGate, StraightOpensForTheHoldAndReleases)
{
    Gate g;
    g.rig.set("Gate", 0.5f);
    g.rig.set("Release", 0.25f);
    const auto out = g.run(6000 * 8);
    const auto env = measure::envelope(out.left, 48);
    for (int k = 1; k < 7; ++k) {
        const size_t from = static_cast<size_t>(k) * 6000;
        // Open at the input's level until half the step ...
        EXPECT_NEAR(measure::rms(out.left, from + 300, from + 2900), 0.3536, 0.005) << k;
        // ... then a release with a time constant of e^(-4.725) s = 8.9 ms.
        const double a = measure::rms(out.left, from + 3000 + 480, from + 3000 + 960);
        const double b = measure::rms(out.left, from + 3000 + 960, from + 3000 + 1440);
        EXPECT_NEAR(measure::toDb(b / a), -20.0 * std::log10(std::exp(1.0)) * 480.0 / (48000.0 * 0.00887), 1.0) << k;
        EXPECT_LT(measure::rms(out.left, from + 5500, from + 5990), 0.001) << k;
    }
    (void)env;
}

TEST(TranceGate, SwingShowsTheLongStepsShareOfAPair)
{
    // Entered as text, each setting reads back as entered, and the gate's onsets of the
    // steady pattern (from step 4 on, past the first pairs that settle) split every pair of
    // steps into the long share that the control shows.
    struct Rate {
        float value; // "1/16 note", "1/16 triplet"
        double stepFrames;
    };
    for (const Rate rate : {Rate{8.0f / 14.0f, 6000.0}, Rate{13.0f / 14.0f, 4000.0}}) {
        for (const char* entered : {"50.0 %", "52.0 %", "55.0 %", "59.1 %", "60.0 %", "66.7 %"}) {
            Gate g;
            g.rig.set("Rate", rate.value);
            g.rig.set("Release", 0.0f);
            const int32_t i = g.rig.parameterIndex("Swing");
            const vqParameterType* type = g.rig.module()->getParameterInfo(i)->type;
            const float x = type->parseText(entered, 0.0f);
            g.rig.set("Swing", x);
            char shown[64];
            type->formatValueWithUnit(shown, x);
            EXPECT_STREQ(shown, entered);
            const auto out = g.run(static_cast<size_t>(rate.stepFrames * 16.0));
            // An onset: the gate opening after a closed stretch far longer than the sine's
            // zero crossings.
            std::vector<size_t> onsets;
            size_t quiet = 240;
            for (size_t n = 0; n < out.left.size(); ++n) {
                if (std::fabs(out.left[n]) < 1e-3f) {
                    ++quiet;
                    continue;
                }
                if (quiet >= 240)
                    onsets.push_back(n);
                quiet = 0;
            }
            // Step 4, an even one, starts within a tenth of a step before its grid line (the
            // odd step 3 well after its own).
            size_t k = 0;
            while (k < onsets.size() && static_cast<double>(onsets[k]) < 3.5 * rate.stepFrames)
                ++k;
            ASSERT_GE(onsets.size(), k + 11) << entered;
            for (; k + 2 < onsets.size(); k += 2) {
                const double share = 100.0 * static_cast<double>(onsets[k + 1] - onsets[k])
                                     / static_cast<double>(onsets[k + 2] - onsets[k]);
                EXPECT_NEAR(share, std::atof(shown), 0.1) << entered << ", the pair from " << onsets[k];
            }
        }
    }
}

TEST(TranceGate, TwelveStepsCycleEveryThreeQuarterNotesFromTheHostsBarGrid)
{
    // The step index counts from the bar grid the host reports (its first bar line: 0 for a
    // song that starts on one, a quarter note in for a grid shifted by one), so a pattern of
    // twelve sixteenths cycles every three quarter notes, across the bar lines of 4/4.
    for (const double gridStart : {0.0, 1.0}) {
        Gate g;
        g.rig.info().setBarStart(gridStart);
        // Step 0 of twelve closed, the rest open.
        uint8_t slot[TranceGate::kSlotBytes];
        std::memset(slot, 75, sizeof slot);
        slot[0] = 12;
        slot[1 + 3] = 0;
        ASSERT_TRUE(g.rig.module()->setData(TranceGate::kFirstSlot, slot, sizeof slot));
        const auto out = g.run(6000 * 31);
        const int shift = static_cast<int>(gridStart * 4.0);
        for (int k = 1; k < 31; ++k) {
            const size_t from = static_cast<size_t>(k) * 6000;
            const double level = measure::rms(out.left, from + 1200, from + 2800);
            if ((k - shift + 12) % 12 == 0)
                EXPECT_LT(level, 0.003) << "grid at " << gridStart << ", sixteenth " << k;
            else
                EXPECT_GT(level, 0.3) << "grid at " << gridStart << ", sixteenth " << k;
        }
    }
}

TEST(TranceGate, StartAndJumpOfTheTransportStartAStepOnTheSongGrid)
{
    // While the transport stands the host keeps calling process, and the gate keeps stepping
    // at the standing position. At Play, or at a jump while playing, the first step must be
    // the song's, whatever the gate did before and whatever the host's block: "Straight"
    // with Hold 50 % closes halfway to the next grid line and opens on it.
    struct Case {
        const char* how;
        bool jump;     // false: Play after a pre-roll with the transport stopped at the position
        double at;     // the position played from, in quarter notes
        int32_t lead;  // frames processed before: stopped, or playing from 0 before the jump
        int32_t block; // the host's block, before and after
    };
    std::vector<Case> cases;
    for (const int32_t block : {1, 64, 512, 4096})
        for (const int32_t lead : {1, 700, 4000, 9000}) {
            cases.push_back({"play from the song's start", false, 0.0, lead, block});
            cases.push_back({"play from inside a step", false, 2.3, lead, block});
            cases.push_back({"jump into a step", true, 2.3, lead, block});
        }
    // A steady input of 0.5: the output over it is the gate's gain, sample by sample.
    constexpr float kIn = 0.5f;
    std::vector<std::vector<float>> first(3);
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& k = cases[c];
        const std::string name = std::string(k.how) + ", " + std::to_string(k.lead) + " frames before, blocks of "
                                 + std::to_string(k.block);
        EngineModuleRig rig("TranceGate", {48000.0f, 4096});
        rig.set("FilterMode", 0.0f);
        rig.set("Attack", 0.0f);
        rig.set("Release", 0.0f);
        if (k.jump)
            rig.setPlaying(true);
        else
            rig.setPosition(k.at);
        const std::vector<float> lead(static_cast<size_t>(k.lead), kIn);
        rig.process(lead, lead, k.block);
        if (k.jump)
            rig.setPosition(k.at);
        else
            rig.setPlaying(true);
        const std::vector<float> in(6000 * 3, kIn);
        const auto out = rig.process(in, in, k.block);
        std::vector<float> gain(out.left.size());
        for (size_t n = 0; n < gain.size(); ++n)
            gain[n] = out.left[n] / kIn;

        // The first grid line after the position, and the gate's moves: it starts to close
        // on the first sample past the hold and to open on the first sample past the line.
        const double line = std::floor(k.at * 4.0 + 1e-9) + 1.0;
        const double toLine = (line / 4.0 - k.at) * 24000.0;
        auto next = [&](size_t from, auto test) {
            while (from < gain.size() && !test(gain[from]))
                ++from;
            return from;
        };
        const size_t opened = next(0, [](float x) { return x > 0.999f; });
        const size_t fall = next(opened, [](float x) { return x <= 0.999f; });
        const size_t closed = next(fall, [](float x) { return x < 0.01f; });
        const size_t rise = next(closed, [](float x) { return x >= 0.01f; });
        EXPECT_NEAR(static_cast<double>(fall), toLine / 2.0 + 1.0, 1.5) << name;
        EXPECT_NEAR(static_cast<double>(rise), toLine + 1.0, 1.5) << name;

        // Past the previous step's release (a time constant of 0.3 ms), every lead and every
        // block gives the same gate.
        std::vector<float>& reference = first[c % 3];
        if (reference.empty()) {
            reference = gain;
            continue;
        }
        float worst = 0.0f;
        for (size_t n = 240; n < gain.size(); ++n)
            worst = std::max(worst, std::fabs(gain[n] - reference[n]));
        EXPECT_LT(worst, 1e-3f) << name;
    }
}

TEST(TranceGate, FactoryPatternsAndBlocks)
{
    EngineModuleRig rig("TranceGate");
    auto& gate = *static_cast<TranceGate*>(rig.module());
    int32_t length = 0;
    // Before the load: reset slots, an integer "Pattern", no user blocks.
    EXPECT_EQ(rig.module()->getData(TranceGate::kFirstSlot, &length), nullptr);
    EXPECT_EQ(length, 0);
    const auto* full = static_cast<const uint8_t*>(rig.module()->getData(TranceGate::FirstFullSlot + 3, &length));
    ASSERT_EQ(length, 161);
    EXPECT_EQ(full[0], 16);
    EXPECT_EQ(full[160], 75);
    char text[64];
    rig.module()->getParameterInfo(0)->type->formatValue(text, patternValue(5));
    EXPECT_STREQ(text, "6");

    ASSERT_TRUE(rig.module()->setData(kThcc, nullptr, 0));
    rig.module()->getParameterInfo(0)->type->formatValue(text, patternValue(5));
    EXPECT_STREQ(text, "Offbeats");
    uint8_t bytes[161];
    gate.slotBytes(8, bytes); // "LL/RR Pan": four steps, and its own tail of pans
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[1 + 5 * 4 + 4], 0);
    EXPECT_EQ(bytes[1 + 5 * 6 + 4], 150);
    EXPECT_EQ(bytes[1 + 5 * 7 + 2], 0);
    gate.slotBytes(14, bytes); // "Random": 28 steps
    EXPECT_EQ(bytes[0], 28);
    EXPECT_EQ(bytes[1 + 5 * 27 + 3], 144);
    gate.slotBytes(31, bytes);
    EXPECT_EQ(bytes[1 + 5 * 15 + 1], 96);

    // Counter: a slot change and each edit count.
    auto counter = [&] { return *static_cast<const int32_t*>(rig.module()->getData(47, &length)); };
    const int32_t before = counter();
    rig.set("Pattern", patternValue(2));
    EXPECT_EQ(counter(), before + 1);
    const uint8_t count = 7;
    EXPECT_TRUE(rig.module()->setData(48, &count, 1));
    EXPECT_EQ(*static_cast<const int32_t*>(rig.module()->getData(48, &length)), 7);
    EXPECT_EQ(counter(), before + 2);
    const auto* user = static_cast<const uint8_t*>(rig.module()->getData(TranceGate::kFirstSlot + 2, &length));
    ASSERT_EQ(length, 161);
    EXPECT_EQ(user[0], 7);
    // A short block: only its bytes change; a reset block clears the slot and its flag.
    const uint8_t shortBlock[3] = {5, 1, 2};
    EXPECT_TRUE(rig.module()->setData(TranceGate::kFirstSlot + 4, shortBlock, 3));
    gate.slotBytes(4, bytes);
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 75);
    EXPECT_TRUE(rig.module()->setData(TranceGate::kFirstSlot + 4, shortBlock, 1));
    gate.slotBytes(4, bytes);
    EXPECT_EQ(bytes[0], 16);
    EXPECT_EQ(rig.module()->getData(TranceGate::kFirstSlot + 4, &length), nullptr);
}

TEST(TranceGate, RefusesStepCountsOutsideOneToThirtyTwo)
{
    EngineModuleRig rig("TranceGate");
    auto& gate = *static_cast<TranceGate*>(rig.module());
    uint8_t block[162];
    std::memset(block, 75, sizeof block);
    uint8_t before[161], after[161];
    gate.slotBytes(0, before);
    for (uint8_t count : {0, 33, 255}) {
        block[0] = count;
        EXPECT_FALSE(rig.module()->setData(TranceGate::kFirstSlot, block, 161)) << int(count);
        EXPECT_FALSE(rig.module()->setData(48, &count, 1)) << int(count);
    }
    block[0] = 8;
    EXPECT_FALSE(rig.module()->setData(TranceGate::kFirstSlot, block, 162));
    EXPECT_FALSE(rig.module()->setData(48, nullptr, 0));
    gate.slotBytes(0, after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    rig.setPlaying(true);
    const auto in = measure::noise(48000, 3);
    const auto out = rig.process(in, in, 512);
    EXPECT_TRUE(measure::allFinite(out.left));
}

struct ModeCase {
    float mode;
    const char* name;
};

class TranceGateFilters : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TranceGateFilters, StayFiniteOverEveryPatternAndExtreme)
{
    for (float v : {0.0f, 1.0f}) {
        EngineModuleRig rig("TranceGate", {44100.0f});
        rig.module()->setData(kThcc, nullptr, 0);
        rig.set("FilterMode", GetParam().mode);
        for (const char* p : {"Cutoff", "Reso", "EnvMod", "LfoMod", "Attack", "Gate", "Release", "Swing"})
            rig.set(p, v);
        rig.setPlaying(true);
        for (int slot = 0; slot < 32; slot += 3) {
            rig.set("Pattern", patternValue(slot));
            const auto in = measure::noise(22050, 10 + slot, 0.5f);
            const auto out = rig.process(in, in, 441);
            ASSERT_TRUE(measure::allFinite(out.left) && measure::allFinite(out.right)) << GetParam().name << slot;
            ASSERT_LT(measure::peak(out.left), 64.0f) << GetParam().name << " " << slot << " " << v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TranceGateFilters,
                         ::testing::Values(ModeCase{0.25f, "LP"}, ModeCase{0.5f, "BP"}, ModeCase{0.75f, "HP"},
                                           ModeCase{1.0f, "Phaser"}));
