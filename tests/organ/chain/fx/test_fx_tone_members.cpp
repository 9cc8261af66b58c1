// Every insert effect of the tone, modulation, pitch and dynamics range: built by its type
// number, labelled, and run over noise at the usual rates and host block sizes; with extreme
// and random settings at every rate a host runs (8 to 192 kHz) and input up to four times
// full scale; with a stopped tempo and the silent-input protocol.
#include "ToneRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace fx_tone_members_unit {

namespace {

using organ::FX;

struct Member {
    int32_t type;
    const char* label;
};

const Member kMembers[] = {
    {19, "Cho+Rev"},     {20, "Chorus"},         {21, "Quad Chorus"},    {22, "Space Chorus"},   {23, "Ensemble"},
    {30, "Flanger"},     {31, "Step Flanger"},   {40, "Phaser"},         {41, "Deep Phaser"},    {42, "Bi-Phaser"},
    {60, "Pitch Shift"}, {61, "Detune"},         {70, "Vintage Filter"}, {71, "Wah Pedal"},      {72, "TalkBox"},
    {80, "Shelf EQ"},    {81, "Parametric EQ"},  {82, "Hi/Lo Filter"},   {85, "Enhancer"},       {90, "Limiter"},
    {91, "Compressor"},  {92, "Multiband Comp"}, {93, "Punch"},          {94, "Maximizer"},      {95, "Gate"},
    {100, "Distortion"}, {101, "Overdrive"},     {102, "Bit Reduction"}, {103, "Amp Simulator"}, {104, "Tube Drive"},
    {105, "Waveshaper"},
};

std::string nameOf(FX& fx, int32_t index)
{
    char text[FX::kTextCapacity];
    fx.getParameterName(index, text);
    return text;
}

TEST(InsertEffectFamily, FiftyFiveNumbersMakeAnEffect)
{
    int32_t made = 0;
    for (int32_t type = 0; type <= 110; ++type) {
        std::unique_ptr<FX> fx(organ::createFx(type));
        made += fx != nullptr;
    }
    EXPECT_EQ(made, 55);
}

class EveryMember : public ::testing::TestWithParam<Member> {};

TEST_P(EveryMember, IsBuiltByItsNumberWithItsLabelAndDefaults)
{
    const Member m = GetParam();
    std::unique_ptr<FX> fx(organ::createFx(m.type));
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(nameOf(*fx, FX::kEffectName), m.label);
    EXPECT_EQ(fx->sampleRate, 44100.0f);
    EXPECT_EQ(fx->tailCountdown, 0);
    // Every name and value text fits the caller's buffer and is terminated.
    for (int32_t i = -1; i < FX::kParameterCount; ++i) {
        char text[FX::kTextCapacity];
        std::memset(text, 'x', sizeof text);
        fx->getParameterName(i, text);
        EXPECT_LT(std::strlen(text), 32u) << "slot " << i;
        if (i >= 0) {
            std::memset(text, 'x', sizeof text);
            fx->getParameterDisplay(i, text);
            EXPECT_LT(std::strlen(text), 32u) << "slot " << i;
        }
    }
}

TEST_P(EveryMember, NoiseAtEveryRateAndBlockSizeStaysFiniteAndBounded)
{
    const Member m = GetParam();
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (int32_t block : {1, 7, 128, 4096}) {
            auto fx = tonerig::make(m.type, rate);
            ASSERT_NE(fx, nullptr);
            const size_t frames = static_cast<size_t>(rate * 0.3f);
            std::vector<float> x = tonerig::interleave(tonerig::noise(frames, 7u + static_cast<uint32_t>(block)),
                                                       tonerig::noise(frames, 99u));
            tonerig::run(*fx, x, block);
            ASSERT_TRUE(tonerig::allFinite(x)) << m.label << " at " << rate << " Hz, block " << block;
            EXPECT_LT(tonerig::peak(x), 16.0) << m.label << " at " << rate << " Hz, block " << block;
        }
    }
}

TEST_P(EveryMember, ExtremeAndRandomSettingsAtEveryRateStayFiniteAndBounded)
{
    const Member m = GetParam();
    uint32_t state = 12345u + static_cast<uint32_t>(m.type);
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    // Coefficients are frequencies over the rate: the low rates are where they break.
    for (float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        // Every slot at 0, every slot at 1, then random rows where the ends come up often.
        for (int32_t row = 0; row < 6; ++row) {
            tonerig::Settings settings;
            for (int32_t slot = 0; slot < FX::kParameterCount; ++slot) {
                const float r = uniform();
                settings.emplace_back(slot, row == 0   ? 0.0f
                                            : row == 1 ? 1.0f
                                            : r < 0.2f ? 0.0f
                                            : r > 0.8f ? 1.0f
                                                       : uniform());
            }
            for (float amplitude : {1.0f, 4.0f}) {
                auto fx = tonerig::make(m.type, rate, settings);
                float link[2] = {row % 2 ? 1.5f : -10.0f, 0.0f};
                fx->setControlLink(link);
                const size_t frames = static_cast<size_t>(rate * 0.25f);
                std::vector<float> x = tonerig::interleave(
                    tonerig::noise(frames, 3u + static_cast<uint32_t>(row), amplitude),
                    tonerig::noise(frames, 5u, amplitude));
                tonerig::run(*fx, x, 333);
                ASSERT_TRUE(tonerig::allFinite(x))
                    << m.label << " at " << rate << " Hz, row " << row << ", input " << amplitude;
                // 64 dB above the input passes every member's boosts (the parametric EQ's
                // output and two bands reach 20 dB each); a run-away goes far beyond.
                // The punch's make-up gain reaches 70 dB at full drive and ratio, and a slow
                // attack lets the first transients through at that gain.
                const double bound = (m.type == 93 ? 16000.0 : 1600.0) * amplitude;
                EXPECT_LT(tonerig::peak(x), bound)
                    << m.label << " at " << rate << " Hz, row " << row << ", input " << amplitude;
            }
        }
    }
}

TEST_P(EveryMember, AStoppedTempoAndALowRateStillRun)
{
    const Member m = GetParam();
    for (float sync : {0.0f, 1.0f}) {
        std::unique_ptr<FX> fx(organ::createFx(m.type));
        fx->setTempo(0.0f, 0.0f);
        fx->init(32000.0f);
        for (int32_t i = 0; i < FX::kParameterCount; ++i)
            fx->setParameter(i, fx->getParameter(i));
        fx->setParameter(1, sync);
        fx->setTempo(0.0f, 0.0f);
        std::vector<float> x = tonerig::interleave(tonerig::noise(8000, 1u), tonerig::noise(8000, 2u));
        tonerig::run(*fx, x, 256, 1.0e6);
        EXPECT_TRUE(tonerig::allFinite(x)) << m.label;
    }
}

TEST_P(EveryMember, SilentInputEndsAfterTheTailAndIsLeftUntouched)
{
    const Member m = GetParam();
    auto fx = tonerig::make(m.type);
    std::vector<float> x = tonerig::interleave(tonerig::noise(512, 4u), tonerig::noise(512, 6u));
    tonerig::run(*fx, x, 512);
    ASSERT_GE(fx->tailCountdown, 0);

    // Silent blocks are processed (flag cleared) while the tail lasts.
    std::vector<float> block(2 * 512, 0.0f);
    int32_t processed = 0;
    bool silent = true;
    for (int32_t guard = 0; guard < 10000; ++guard) {
        std::fill(block.begin(), block.end(), 0.0f);
        silent = true;
        fx->process(block.data(), 512, 0.0, &silent);
        if (silent)
            break;
        ++processed;
    }
    EXPECT_TRUE(silent) << m.label << ": the tail never ends";
    EXPECT_GT(processed, 0) << m.label;
    EXPECT_LT(fx->tailCountdown, 0);
    // After the tail a silent block stays exactly as it was. (The chorus with reverb hands
    // flagged blocks on to its reverb, which scans them: it gets a truly silent one.)
    const float fill = m.type == 19 ? 0.0f : 0.25f;
    std::fill(block.begin(), block.end(), fill);
    silent = true;
    fx->process(block.data(), 512, 0.0, &silent);
    EXPECT_TRUE(silent);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [fill](float v) { return v == fill; })) << m.label;
}

TEST_P(EveryMember, InitAgainAtAnotherRateStartsClean)
{
    const Member m = GetParam();
    // The bit reduction keeps the phase of its sample hold across init.
    if (m.type == 102)
        GTEST_SKIP();
    auto fx = tonerig::make(m.type, 44100.0f);
    std::vector<float> loud = tonerig::interleave(tonerig::noise(4096, 8u, 0.9f), tonerig::noise(4096, 9u, 0.9f));
    tonerig::run(*fx, loud, 64);
    fx->init(96000.0f);
    EXPECT_EQ(fx->sampleRate, 96000.0f);
    // A fresh effect and a re-initialised one answer the same input alike.
    auto fresh = tonerig::make(m.type, 96000.0f);
    std::vector<float> a = tonerig::interleave(tonerig::noise(4096, 10u), tonerig::noise(4096, 11u));
    std::vector<float> b = a;
    tonerig::run(*fx, a, 64);
    tonerig::run(*fresh, b, 64);
    for (size_t n = 0; n < a.size(); ++n)
        ASSERT_NEAR(a[n], b[n], 1e-4f) << m.label << " at " << n;
}

INSTANTIATE_TEST_SUITE_P(ToneAndModulationEffects, EveryMember, ::testing::ValuesIn(kMembers),
                         [](const ::testing::TestParamInfo<Member>& p) {
                             return "Type" + std::to_string(p.param.type);
                         });

} // namespace

} // namespace fx_tone_members_unit
