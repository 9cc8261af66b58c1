// Every member of the delay, reverb, room, stereo, resonator and rotary families: created by
// its type number, prepared at any rate a host runs (8 to 192 kHz), fed noise in odd block
// sizes, it stays finite and bounded, also at extreme and random settings and with input
// four times full scale; fed silence flagged silent afterwards, it runs out its tail and
// then leaves the buffer alone.
#include "AllocationCounter.h"
#include "FxRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

using namespace fxrig;

struct Member {
    int32_t type;
    const char* label;
};

const Member kMembers[] = {
    {10, "Delay"},           {11, "Stereo Delay"},     {12, "Long Delay"},       {13, "Tape Delay"},
    {14, "Ducking Delay"},   {15, "Grain Delay"},      {16, "Diffuser Delay"},   {0, "Reverb"},
    {1, "Hall Reverb"},      {2, "Plate Reverb"},      {4, "Reverse Reverb"},    {9, "NuVerb"},
    {3, "Tullverb"},         {5, "Non-Linear Reverb"}, {6, "Early Reflections"}, {8, "Overheads"},
    {50, "Pan / Tremolo"},   {51, "Stereo Width"},     {52, "Stereo Enhancer"},  {110, "Modulate L->R"},
    {7, "Tuned Resonators"}, {55, "Rotary"},           {56, "Rotary Speaker 2"},
};

struct RobustCase {
    Member member;
    float rate;
};

std::string caseName(const ::testing::TestParamInfo<RobustCase>& info)
{
    return "type" + std::to_string(info.param.member.type) + "_" + std::to_string(static_cast<int>(info.param.rate));
}

// The rates hosts run at, from telephone quality up.
const float kRates[] = {8000.0f, 11025.0f, 16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};

std::vector<RobustCase> allCases()
{
    std::vector<RobustCase> out;
    for (const Member& m : kMembers)
        for (float rate : kRates)
            out.push_back({m, rate});
    return out;
}

// The loudest a member may get for input of peak a: 42 dB above it leaves room for every
// member's resonances at extreme settings, a run-away goes far beyond. Modulate L->R
// multiplies one channel by the other's level, with up to 40 dB of drive.
double loudest(const Member& m, double a) { return m.type == 110 ? 512.0 * a * a : 128.0 * a; }

class FamilyRobustness : public ::testing::TestWithParam<RobustCase> {};

TEST_P(FamilyRobustness, CreatesWithItsLabelAndKeepsBufferlessAudioUntouched)
{
    const RobustCase c = GetParam();
    std::unique_ptr<FX> fx(organ::createFx(c.member.type));
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->sampleRate, 44100.0f);
    EXPECT_EQ(fx->tailCountdown, 0);
    char text[FX::kTextCapacity];
    fx->getParameterName(FX::kEffectName, text);
    EXPECT_STREQ(text, c.member.label);
    for (int32_t i = 0; i < FX::kParameterCount; ++i) {
        fx->getParameterName(i, text);
        EXPECT_LT(std::strlen(text), 32u);
        fx->getParameterDisplay(i, text);
        EXPECT_LT(std::strlen(text), 32u);
    }
    // Members that work from buffers leave the audio alone until init has made them; the
    // pan, enhancer and cross-channel members have none and process at the default rate.
    const bool bufferless = c.member.type == 50 || c.member.type == 52 || c.member.type == 110;
    Stereo s = noise(256, 1), original = s;
    bool silent = false;
    fx->process(s.data.data(), 256, 0.0, &silent);
    if (!bufferless) {
        EXPECT_EQ(s.data, original.data) << c.member.label;
    }
    EXPECT_TRUE(allFinite(s.data));
}

TEST_P(FamilyRobustness, NoiseInOddBlocksStaysFiniteAndBoundedThenSilenceRunsOut)
{
    const RobustCase c = GetParam();
    Link link;
    link.values[0] = 3.4657f; // a held key: members that follow the keyboard track it
    auto fx = make(c.member.type, c.rate, {}, &link);
    ASSERT_NE(fx, nullptr);

    // Two seconds of noise, in blocks of 1, 7, 128 and 4096 frames in turn.
    const size_t total = static_cast<size_t>(2.0f * c.rate);
    Stereo s = noise(total, 11u + static_cast<uint32_t>(c.member.type), 0.5f);
    const int32_t blocks[] = {1, 7, 128, 4096};
    size_t at = 0;
    for (int32_t turn = 0; at < total; ++turn) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(blocks[turn % 4]), total - at));
        bool silent = false;
        fx->process(s.data.data() + 2 * at, n, 0.0, &silent);
        EXPECT_FALSE(silent);
        at += static_cast<size_t>(n);
    }
    ASSERT_TRUE(allFinite(s.data)) << c.member.label;
    EXPECT_LT(peak(s.data), 16.0) << c.member.label;
    EXPECT_GT(rms(s.data, 0, s.data.size()), 1e-3) << c.member.label;

    // Then silence flagged silent, up to a minute: the tail must end with the buffer left
    // untouched and the flag still set.
    const int32_t block = 4096;
    std::vector<float> quiet(2 * block, 0.0f);
    bool ranOut = false;
    for (int32_t k = 0; k * block < 60.0f * c.rate; ++k) {
        std::fill(quiet.begin(), quiet.end(), 0.0f);
        bool silent = true;
        fx->process(quiet.data(), block, 0.0, &silent);
        ASSERT_TRUE(allFinite(quiet));
        if (silent) {
            const double level = peak(quiet);
            if (level == 0.0) {
                ranOut = true;
                break;
            }
        }
    }
    EXPECT_TRUE(ranOut) << c.member.label << " never let a silent block pass";
}

TEST_P(FamilyRobustness, SurvivesAZeroTempoExtremeSettingsAndLoudInput)
{
    const RobustCase c = GetParam();
    // Every slot at 0, every slot at 1, then random rows where the ends come up often:
    // that is where coefficients break.
    uint32_t seed = 4321u + static_cast<uint32_t>(c.member.type);
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int32_t row = 0; row < 6; ++row) {
        float values[FX::kParameterCount];
        for (float& v : values) {
            const float r = uniform();
            v = row == 0 ? 0.0f : row == 1 ? 1.0f : r < 0.2f ? 0.0f : r > 0.8f ? 1.0f : uniform();
        }
        for (float amplitude : {1.0f, 4.0f}) {
            Link link;
            link.values[0] = row % 2 ? 1.5f : -10.0f;
            auto fx = make(c.member.type, c.rate, {}, &link, 0.0f);
            ASSERT_NE(fx, nullptr);
            for (int32_t i = 0; i < FX::kParameterCount; ++i)
                fx->setParameter(i, values[i]);
            fx->setTempo(0.0f, 0.0f);
            fx->init(c.rate);
            Stereo s = noise(static_cast<size_t>(c.rate / 2.0f), 5, amplitude);
            run(*fx, s, 500);
            ASSERT_TRUE(allFinite(s.data)) << c.member.label << " row " << row << " at " << amplitude;
            EXPECT_LT(peak(s.data), loudest(c.member, amplitude))
                << c.member.label << " row " << row << " at " << amplitude;
        }
    }
}

TEST_P(FamilyRobustness, ProcessingParameterAndTempoChangesAllocateNothing)
{
    const RobustCase c = GetParam();
    Link link;
    link.values[0] = 3.0f;
    auto fx = make(c.member.type, c.rate, {}, &link);
    Stereo s = noise(4096, 9);
    uint32_t seed = 77;
    alloccount::allocations = 0;
    alloccount::counting = true;
    for (int32_t block = 0; block < 8; ++block) {
        for (int32_t i = 0; i < FX::kParameterCount; ++i) {
            seed = seed * 1664525u + 1013904223u;
            fx->setParameter(i, static_cast<float>(seed >> 8) / 16777216.0f);
        }
        fx->setTempo(90.0f + 10.0f * static_cast<float>(block), 1.5f / c.rate);
        link.values[0] = block % 2 ? -10.0f : 3.0f;
        bool silent = block % 3 == 2;
        fx->process(s.data.data() + 2 * 512 * block, 512, 0.0, &silent);
    }
    alloccount::counting = false;
    EXPECT_EQ(alloccount::allocations.load(), 0) << c.member.label;
}

INSTANTIATE_TEST_SUITE_P(Members, FamilyRobustness, ::testing::ValuesIn(allCases()), caseName);

} // namespace
