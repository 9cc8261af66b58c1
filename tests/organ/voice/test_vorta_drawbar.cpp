// The drawbar voice, measured as sound: each drawbar's footage, fold-back at the top keys,
// percussion decay and its legato carry-over, the loud-percussion drop, the key click, and
// table readings that stay inside the item at any sample values.
#include "VortaOrganRig.h"

#include "tools/bank-gen/TonewheelSets.h"
#include "organ/voice/VortaGlobalIds.h"

#include <gtest/gtest.h>

namespace vorta_drawbar_unit {

namespace {

using rig::highPass;
using rig::Organ;
using rig::Spectrum;
namespace Global = vorta::Global;

constexpr double kRate = 44100.0;
const char* const kFootageName[9] = {"16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'"};

// Frequencies of key 60's nine footages, in the organ's drawbar order.
std::array<double, 9> footagesOfKey60(double offset)
{
    std::array<double, 9> hz{};
    for (int i = 0; i < 9; ++i)
        hz[i] = rig::keyHz(60 + rig::kFootageSemitones[i]) * std::exp(offset);
    return hz;
}

class DrawbarFootage : public ::testing::TestWithParam<int> {};

TEST_P(DrawbarFootage, OneDrawbarSoundsItsFootageAloneAtTheSetsPitch)
{
    const int drawbar = GetParam();
    const float offset = 0.01f; // the set's pitch offset moves every footage by e^offset
    rig::SetOptions options;
    options.pitchOffset = offset;
    Organ organ(rig::makeDrawbarItem(options));
    std::array<int32_t, 9> n{};
    n[drawbar] = 8;
    organ.setDrawbars(n);
    organ.noteOn(60);
    const std::vector<float> out = organ.renderLeft(8192 + 32768);
    const Spectrum s(out, 8192, 32768, kRate);

    const auto hz = footagesOfKey60(offset);
    const double expected = hz[drawbar];
    const double found = s.peakHz(50.0, 10000.0);
    EXPECT_NEAR(found, expected, expected * 0.001) << kFootageName[drawbar];
    const double level = s.at(expected);
    for (int other = 0; other < 9; ++other) {
        if (other == drawbar)
            continue;
        EXPECT_LT(rig::dB(s.at(hz[other]) / level), -40.0)
            << kFootageName[drawbar] << " leaks into " << kFootageName[other];
    }
}

INSTANTIATE_TEST_SUITE_P(Drawbars, DrawbarFootage, ::testing::Range(0, 9), [](const ::testing::TestParamInfo<int>& p) {
    return "Drawbar" + std::to_string(p.param + 1);
});

TEST(DrawbarVoice, TheOneFootOfKey79FoldsBackOntoTheTwoFootWheel)
{
    Organ organ;
    organ.setDrawbars({0, 0, 0, 0, 0, 0, 0, 0, 8});
    organ.noteOn(79);
    const std::vector<float> out = organ.renderLeft(8192 + 32768);
    const Spectrum s(out, 8192, 32768, kRate);
    EXPECT_NEAR(s.peakHz(50.0, 20000.0), 3135.96, 3.0);
    EXPECT_LT(rig::dB(s.at(6271.93) / s.at(3135.96)), -60.0) << "nothing at the 1' pitch";

    // One key lower the 1' still sounds on its own wheel.
    Organ below;
    below.setDrawbars({0, 0, 0, 0, 0, 0, 0, 0, 8});
    below.noteOn(78);
    const std::vector<float> out78 = below.renderLeft(8192 + 32768);
    const Spectrum s78(out78, 8192, 32768, kRate);
    EXPECT_NEAR(s78.peakHz(50.0, 20000.0), 5919.91, 3.0);
}

TEST(DrawbarVoice, AtTheTopTheOneFootCascadesDownToTheSixteenFootSlot)
{
    // Key 115: R > 114 folds 1' to 2' to 4' to 8' to 16'; the 16' of key 115 is wheel 91.
    Organ organ;
    organ.setDrawbars({0, 0, 0, 0, 0, 0, 0, 0, 8});
    organ.noteOn(115);
    const std::vector<float> out = organ.renderLeft(8192 + 32768);
    const Spectrum s(out, 8192, 32768, kRate);
    EXPECT_NEAR(s.peakHz(50.0, 20000.0), rig::keyHz(115 - 12), 3.0);
}

TEST(DrawbarVoice, FoldedWeightsAreHalvedOnlyWhenTheLoudFactorIsOneHalf)
{
    auto level = [](float loudFactor) {
        Organ organ;
        organ.e().setParameter(0, Global::PercussionGain, loudFactor);
        organ.setDrawbars({0, 0, 0, 0, 0, 0, 0, 0, 8});
        organ.noteOn(79);
        const std::vector<float> out = organ.renderLeft(8192 + 16384);
        return rig::toneAmplitude(out, 8192, 16384, 3135.96, kRate);
    };
    EXPECT_NEAR(level(0.5f) / level(0.75f), 0.5, 0.01);
}

// ---------------------------------------------------------------------------------------
// Percussion

// Time constant of the decay of the component at hz, from its amplitude in 512-sample
// windows between 20 ms and 200 ms.
double decayTime(const std::vector<float>& out, double hz)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t first = 882; first + 512 < 8820; first += 256) {
        const double t = (static_cast<double>(first) + 256.0) / kRate;
        const double y = std::log(rig::toneAmplitude(out, first, 512, hz, kRate));
        sx += t;
        sy += y;
        sxx += t * t;
        sxy += t * y;
        ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -1.0 / slope;
}

struct PercussionCase {
    const char* name;
    bool shortDecay;
    bool third;
    double tau;
    double decayingHz;
    double steadyHz;
};

class Percussion : public ::testing::TestWithParam<PercussionCase> {};

TEST_P(Percussion, DecaysOnItsHarmonicWithItsTimeConstant)
{
    const PercussionCase& c = GetParam();
    Organ organ;
    organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0}); // 8' only: the percussion is heard alone
    organ.setPercussion(true, true, c.shortDecay, c.third);
    organ.noteOn(60);
    const std::vector<float> out = organ.renderLeft(12000);
    EXPECT_NEAR(decayTime(out, c.decayingHz), c.tau, c.tau * 0.1) << c.name;
    // The other percussion harmonic stays silent.
    const double other = c.third ? 523.251 : 783.991;
    EXPECT_LT(rig::toneAmplitude(out, 882, 2048, other, kRate),
              1e-3 * rig::toneAmplitude(out, 882, 2048, c.decayingHz, kRate));
    // The drawbar itself does not decay.
    const double early = rig::toneAmplitude(out, 882, 2048, c.steadyHz, kRate);
    const double late = rig::toneAmplitude(out, 8820, 2048, c.steadyHz, kRate);
    EXPECT_NEAR(late / early, 1.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Modes, Percussion,
                         ::testing::Values(PercussionCase{"SecondShort", true, false, 0.0676, 523.251, 261.626},
                                           PercussionCase{"SecondLong", false, false, 0.184, 523.251, 261.626},
                                           PercussionCase{"ThirdShort", true, true, 0.0676, 783.991, 261.626}),
                         [](const ::testing::TestParamInfo<PercussionCase>& p) { return std::string(p.param.name); });

TEST(Percussion, StepsOncePerControlBlock)
{
    Organ organ;
    organ.setDrawbars({0, 0, 0, 0, 0, 0, 0, 0, 0});
    organ.setPercussion(true, true, true, false);
    organ.noteOn(60);
    (void)organ.renderLeft(32 * 10);
    VQVortaVoice& v = organ.e().voice(organ.e().activeVoices[0].voice);
    const float before = v.percLevel;
    (void)organ.renderLeft(32);
    EXPECT_NEAR(v.percLevel / before, std::exp(-473.428 / kRate), 1e-5);
    EXPECT_EQ(v.percKeyWeight, static_cast<int32_t>(v.percLevel));
    EXPECT_EQ(v.percThirdWeight, 0);
}

TEST(Percussion, ALegatoSecondKeyCarriesOnAtTheRunningLevel)
{
    Organ organ;
    organ.setDrawbars({0, 0, 0, 0, 0, 0, 0, 0, 0});
    organ.setPercussion(true, true, true, false); // mode 0: the running percussion carries over
    const int64_t second = 4410;                  // 100 ms later
    const std::vector<float> out = organ.renderLeft(second + 8192, 256,
                                                    {rig::noteOnAt(0, 60), rig::noteOnAt(second, 64)});
    // Both 4' components are at the same level right after the second key, far below the
    // first key's start.
    const double first60 = rig::toneAmplitude(out, 64, 256, 523.251, kRate);
    const double then60 = rig::toneAmplitude(out, second + 64, 256, 523.251, kRate);
    const double then64 = rig::toneAmplitude(out, second + 64, 256, 659.255, kRate);
    EXPECT_NEAR(then64 / then60, 1.0, 0.1);
    EXPECT_LT(then64, 0.5 * first60);
    EXPECT_NEAR(then60 / first60, std::exp(-0.1 / 0.0676), 0.05);

    // A key struck with no other key held starts at full level.
    Organ detached;
    detached.setDrawbars({0, 0, 0, 0, 0, 0, 0, 0, 0});
    detached.setPercussion(true, true, true, false);
    const std::vector<float> apart = detached.renderLeft(
        second + 8192, 256, {rig::noteOnAt(0, 60), rig::noteOffAt(second - 512, 60), rig::noteOnAt(second, 64)});
    EXPECT_NEAR(rig::toneAmplitude(apart, second + 64, 256, 659.255, kRate) / first60, 1.0, 0.1);
}

TEST(Percussion, LoudPercussionLowersTheDrawbarsByTheLoudFactor)
{
    auto drawbarLevel = [](bool on, bool loud) {
        Organ organ;
        organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
        organ.setPercussion(on, loud, true, true); // on the 2 2/3': the 8' is the drawbar alone
        organ.noteOn(60);
        const std::vector<float> out = organ.renderLeft(4096);
        return rig::toneAmplitude(out, 1024, 2048, 261.626, kRate);
    };
    const double off = drawbarLevel(false, true);
    EXPECT_NEAR(drawbarLevel(true, true) / off, 0.75, 0.005);
    EXPECT_NEAR(drawbarLevel(true, false) / off, 1.0, 0.005) << "soft percussion leaves the drawbars";
}

// ---------------------------------------------------------------------------------------
// Key click

// Energy above 5 kHz (a fourth-order high-pass) in the first 6 ms of a chord of all nine
// drawbars of key 60 on the "New" tonewheel set, against 6 ms of the steady tone, in dB.
double clickExcess(float clickLevel)
{
    Organ organ(tonewheel::buildDrawbarItem(tonewheel::kSets[2]));
    organ.setDrawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
    organ.setClick(clickLevel);
    organ.noteOn(60);
    const std::vector<float> out = highPass(organ.renderLeft(22050), 5000.0, kRate);
    const size_t span = static_cast<size_t>(0.006 * kRate);
    double start = 0.0, steady = 0.0;
    for (size_t i = 0; i < span; ++i) {
        start += static_cast<double>(out[i]) * out[i];
        steady += static_cast<double>(out[11025 + i]) * out[11025 + i];
    }
    return 10.0 * std::log10(start / steady);
}

TEST(KeyClick, AddsHighEnergyInTheFirstMillisecondsOnlyWhenOn)
{
    EXPECT_GT(clickExcess(0.655f), 20.0);
    EXPECT_LT(clickExcess(0.0f), 6.0);
}

TEST(KeyClick, LowVelocitiesClickLongerAndTheReleaseClicksAgain)
{
    Organ organ;
    organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
    organ.setClick(0.655f, 0.8f, 0.35f);
    const int32_t length = organ.part().clickLength;
    ASSERT_GT(length, 1);
    organ.noteOn(60, 100);
    organ.noteOn(62, 5);
    const VQVortaVoice& loud = organ.e().voice(organ.e().activeVoices[0].voice);
    const VQVortaVoice& soft = organ.e().voice(organ.e().activeVoices[1].voice);
    EXPECT_EQ(loud.clickCountdown, length);
    EXPECT_EQ(soft.clickCountdown, length + length / 2);
    (void)organ.renderLeft(4096);
    EXPECT_EQ(loud.clickCountdown, 0);
    EXPECT_EQ(loud.clickLevel, 0.0f);
    organ.noteOff(60);
    EXPECT_EQ(loud.clickCountdown, length);
    EXPECT_FLOAT_EQ(loud.clickLevel, 0.35f * organ.part().clickLevel);
}

// ---------------------------------------------------------------------------------------
// Readings

TEST(DrawbarVoice, FullScaleTablesReadWithoutOverflowAndStayBounded)
{
    rig::SetOptions options;
    options.wheel = rig::Wheel::FullScale;
    Organ organ(rig::makeDrawbarItem(options));
    organ.setDrawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
    organ.setPercussion(true, true, true, false);
    for (int key : {36, 60, 96, 120, 127})
        organ.noteOn(key);
    const std::vector<float> out = organ.renderLeft(44100, 333);
    // Readings stay between the table values: the sum of weights times full scale.
    const double bound = 32768.0 * (9 * 2248 + 12000) * 7.5e-9 * 2.0 * 5 * 0.5 * 3.4 * 0.62 * 1.415;
    EXPECT_LT(rig::peak(out), bound);
    EXPECT_GT(rig::peak(out), 0.01f);
}

TEST(DrawbarVoice, ATableThatWouldReadPastTheItemIsNotPlayed)
{
    // No gap frame after the tables and no padding: the last table's readers would pass the
    // item's end (the first tables read into the next table, which is harmless).
    rig::SetOptions tight;
    tight.gaps = false;
    Organ organ(rig::makeDrawbarItem(tight));
    organ.setDrawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
    organ.noteOn(71); // B: the key reader reads the last table
    const std::vector<float> out = organ.renderLeft(4096);
    EXPECT_LT(rig::peak(out), 1e-5f) << "nothing but the mix buffer's denormal guard";
    EXPECT_EQ(organ.e().activeCount, 0) << "the voice is dropped at once";

    organ.noteOn(60); // C's readers stay inside
    EXPECT_GT(rig::peak(organ.renderLeft(4096)), 0.01f);
}

TEST(DrawbarVoice, HeadersWithEmptyOrMisplacedTablesPlayNothing)
{
    struct Case {
        const char* name;
        std::array<int32_t, 3> override;
    } cases[] = {
        {"empty fifth table", {7, rig::kKeep, 0}}, // key 60's fifth reader (G) has no frames
        {"table inside the header", {0, 8, rig::kKeep}},
        {"table beyond the item", {4, 1 << 30, rig::kKeep}}, // key 60's third reader (E)
        {"table ending past the item", {4, rig::kKeep, 1 << 30}},
        {"length not whole frames", {0, rig::kKeep, 8 * 100 + 3}},
        {"negative length", {7, rig::kKeep, -64}},
        {"negative start", {0, -1000, rig::kKeep}},
    };
    for (const Case& c : cases) {
        rig::SetOptions options;
        options.headerOverrides = {c.override};
        Organ organ(rig::makeDrawbarItem(options));
        organ.setDrawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
        organ.noteOn(60);
        EXPECT_LT(rig::peak(organ.renderLeft(2048)), 1e-5f) << c.name;
    }
}

TEST(DrawbarVoice, KeysOutsideTheTableRangePlayTheEndTablesAtAnotherRate)
{
    // Key 24 plays the tables of key 36 an octave lower; key 127 those of key 120 higher.
    struct Case {
        int key;
        double hz;
    } cases[] = {{24, 32.7032}, {127, 6271.93 /* folded to the 16' slot of key 120's tables */}};
    for (const Case& c : cases) {
        Organ organ;
        organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
        organ.noteOn(c.key);
        const std::vector<float> out = organ.renderLeft(8192 + 32768);
        const Spectrum s(out, 8192, 32768, kRate);
        EXPECT_NEAR(s.peakHz(20.0, 20000.0), c.hz, c.hz * 0.002) << c.key;
    }
}

TEST(DrawbarVoice, ADrawbarPulledDuringANoteGlidesOneUnitPerSample)
{
    Organ organ;
    organ.setDrawbars({0, 0, 0, 0, 0, 0, 0, 0, 0});
    organ.noteOn(60);
    (void)organ.renderLeft(256);
    const VQVortaVoice& v = organ.e().voice(organ.e().activeVoices[0].voice);
    EXPECT_EQ(v.weight[vorta::Footage::F8], 0);
    organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
    // The glide waits until its turn comes round (at most a control period per drawbar).
    int32_t calls = 0;
    while (v.weight[vorta::Footage::F8] == 0 && calls < 20) {
        (void)organ.renderLeft(64, 64);
        ++calls;
    }
    ASSERT_LT(calls, 20);
    const int32_t w0 = v.weight[vorta::Footage::F8];
    (void)organ.renderLeft(64, 64);
    EXPECT_EQ(v.weight[vorta::Footage::F8] - w0, 64);
    (void)organ.renderLeft(4000, 64);
    EXPECT_EQ(v.weight[vorta::Footage::F8], 2248);
}

// How long after a drawbar is moved under held keys the change is first heard, in host blocks
// of block: the frame, counted from the move, from which the render departs from the same render
// with the drawbar left alone. The drawbar moved is each in turn (pulled fully out, the one
// already out pushed in), and the answer the latest of them: the glide check comes to some
// drawbar last, wherever it stands.
int64_t latestHeardAfterAMove(const std::vector<int32_t>& keys, int32_t block)
{
    constexpr int64_t kMovedAt = 8192;   // a whole number of every block here
    constexpr int64_t kListened = 16384; // past eight calls of the engine's largest (1536 frames)
    const std::array<int32_t, 9> bars = {8, 0, 0, 0, 0, 0, 0, 0, 0}; // only the 16' out
    auto play = [&](int32_t moved) {
        Organ organ;
        organ.setDrawbars(bars);
        for (int32_t key : keys)
            organ.noteOn(key);
        (void)organ.renderLeft(kMovedAt, block);
        if (moved >= 0)
            organ.e().setParameter(1, vorta::DrawbarId::Drawbar1 + moved, bars[moved] == 0 ? 1.0f : 0.0f);
        return organ.renderLeft(kListened, block);
    };
    const std::vector<float> unmoved = play(-1);
    const double threshold = 1e-3 * rig::peak(unmoved);
    int64_t latest = 0;
    for (int32_t moved = 0; moved < 9; ++moved) {
        const std::vector<float> out = play(moved);
        int64_t heard = 0;
        while (heard < kListened && std::fabs(out[heard] - unmoved[heard]) <= threshold)
            ++heard;
        latest = std::max(latest, heard);
    }
    return latest;
}

// A drawbar moved under a held key (or a chord, its voices side by side) glides in after its
// turn in the glide check comes round, each drawbar at its target holding the check for one
// control period of 32 frames: within the nine periods of a round and the host block the move
// waits for, whatever the host's block, and no later than in blocks of one period (beyond the
// block, and the few samples a glide from a quiet point of the wave takes to be heard).
TEST(DrawbarVoice, ADrawbarMovedUnderHeldKeysIsHeardAsSoonInEveryHostBlock)
{
    struct Row {
        const char* name;
        std::vector<int32_t> keys;
    };
    const Row rows[] = {{"one key", {60}}, {"a chord of three", {60, 64, 67}}};
    constexpr int64_t kRound = 9 * 32;
    constexpr int64_t kHearing = 16; // the samples a glide takes to be heard
    for (const Row& row : rows) {
        const int64_t inPeriods = latestHeardAfterAMove(row.keys, 32);
        EXPECT_LE(inPeriods, kRound + kHearing) << row.name;
        for (int32_t block : {1, 64, 512, 1024, 4096}) {
            const int64_t heard = latestHeardAfterAMove(row.keys, block);
            EXPECT_LE(heard, kRound + block + kHearing) << row.name << " in blocks of " << block;
            EXPECT_LE(heard, inPeriods + block + kHearing) << row.name << " in blocks of " << block;
        }
    }
}

} // namespace

} // namespace vorta_drawbar_unit
