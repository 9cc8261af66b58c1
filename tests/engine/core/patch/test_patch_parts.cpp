// The patch's part list: order, mute and solo with their crossfades, and the part edits.
#include "engine/core/PatchTestParts.h"

#include "engine/core/base/XmlTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace patchtest;

namespace {

class PatchParts : public ::testing::Test {
protected:
    void SetUp() override { journal().clear(); }

    Z6Patch* load(const std::string& body)
    {
        Z6Patch* p = rig.load(patchText(body));
        EXPECT_NE(p, nullptr) << (p ? "" : rig.instance->lastPatchMessage());
        return p;
    }
    // The part ids processed during one block, in order.
    std::vector<std::string> order(int32_t frames = 64)
    {
        journal().processed.clear();
        rig.render(frames, frames);
        return journal().processed;
    }

    Rig rig;
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(PatchParts, MutedPartFadesOverAThirtySecondOfASecondEndingAtABlockEnd)
{
    // A constant through an effect that halves it: muting the effect fades to the constant.
    Z6Patch* patch = load(part("TestConst", "src") + part("TestGain", "half", "", "<Level>0.25</Level>"));
    ASSERT_EQ(patch->getPartCount(), 2);
    std::vector<float> out = rig.render(640, 64);
    const float processed = out.back();
    ASSERT_NEAR(processed, 0.5f, 1e-3f);
    EXPECT_EQ(patch->getPartRecord(1)->bypassState, 0);

    patch->setPartParameterAt(1, kMuteCode, 1.0f);
    out = rig.render(64 * 30, 64);
    const float dry = out.back();
    EXPECT_NEAR(dry, 2.0f * processed, 1e-5f);
    const auto reached = std::find_if(out.begin(), out.end(), [&](float v) { return std::fabs(v - dry) < 1e-6f; });
    const long fade = reached - out.begin();
    const double expected = 44100.0 / 32.0; // 1378.1 samples
    EXPECT_GE(fade, expected) << "the fade lasts sample rate / 32";
    EXPECT_LT(fade, expected + 64) << "and ends with the block that reaches it";
    EXPECT_EQ(fade % 64, 0) << "exactly at a block end";
    EXPECT_NEAR(out[0], processed, 1e-5f) << "it starts from the processed signal";
    for (long i = 1; i < fade; ++i)
        ASSERT_GE(out[i], out[i - 1] - 1e-6f) << "a monotonic fade at " << i;
    EXPECT_NEAR(out[fade / 2], 0.75f * dry, 0.02f);
    EXPECT_EQ(patch->getPartRecord(1)->bypassState, 2);

    rig.instance->idle();
    EXPECT_EQ(patch->getPartRecord(1)->bypassState, 3) << "reset on the idle path";
    journal().processed.clear();
    rig.render(64, 64);
    EXPECT_EQ(std::count(journal().processed.begin(), journal().processed.end(), "half"), 0)
        << "a bypassed part does not run";

    patch->setPartParameterAt(1, kMuteCode, 0.0f);
    out = rig.render(64 * 30, 64);
    EXPECT_NEAR(out[0], dry, 1e-5f) << "unmuting starts fully dry";
    EXPECT_NEAR(out[700], 0.75f * dry, 0.02f);
    EXPECT_NEAR(out.back(), processed, 1e-5f);
    EXPECT_EQ(patch->getPartRecord(1)->bypassState, 0);
}

// A patch whose parts have all played plainly runs them without asking each: a mute, a solo
// or the effects' bypass that comes while it runs in short or odd blocks is still heard.
TEST_F(PatchParts, PartsThatPlayedPlainlyStillFollowMuteSoloAndBypassInShortBlocks)
{
    for (const int32_t block : {32, 17}) {
        SCOPED_TRACE(block);
        Rig local;
        Z6Patch* patch = local.load(patchText(part("TestConst", "one")
                                              + part("TestConst", "two", "", "<Level>0.25</Level>")
                                              + part("TestGain", "half", "", "<Level>0.25</Level>")));
        ASSERT_NE(patch, nullptr);
        const float both = local.render(block * 40, block).back();
        ASSERT_NEAR(both, 0.75f, 1e-3f) << "(1 + 0.5) halved";
        const int32_t fade = block * (2000 / block + 2); // past the 1378-sample crossfade

        patch->setPartParameterAt(2, kMuteCode, 1.0f);
        EXPECT_NEAR(local.render(fade, block).back(), 2.0f * both, 1e-5f) << "the effect muted";
        local.instance->idle();
        patch->setPartParameterAt(2, kMuteCode, 0.0f);
        EXPECT_NEAR(local.render(fade, block).back(), both, 1e-5f) << "and back";

        patch->setPartParameterAt(0, kSoloCode, 1.0f);
        EXPECT_NEAR(local.render(fade, block).back(), both / 1.5f, 1e-5f) << "the soloed instrument alone";
        patch->setPartParameterAt(0, kSoloCode, 0.0f);
        local.instance->idle();
        EXPECT_NEAR(local.render(fade, block).back(), both, 1e-5f) << "and back";

        patch->setParameter(PatchParam::BypassAllFX, 1.0f);
        EXPECT_NEAR(local.render(fade, block).back(), 2.0f * both, 1e-5f) << "the effect bypassed";
        patch->setParameter(PatchParam::BypassAllFX, 0.0f);
        local.instance->idle();
        EXPECT_NEAR(local.render(fade, block).back(), both, 1e-5f) << "and back";
    }
}

// The parts that played plainly run from a list of their modules kept since the walk: an
// insert, a replacement or a removal while the patch runs in short or odd blocks is heard at
// once, and a patch with more parts than the list holds plays every one of them.
TEST_F(PatchParts, PartsThatPlayedPlainlyFollowEditsOfTheListInShortBlocks)
{
    for (const int32_t block : {32, 17}) {
        SCOPED_TRACE(block);
        Rig local;
        Z6Patch* patch = local.load(
            patchText(part("TestConst", "one") + part("TestGain", "half", "", "<Level>0.25</Level>")));
        ASSERT_NE(patch, nullptr);
        const int32_t fade = block * (2000 / block + 2); // past the crossfade of a new part
        EXPECT_NEAR(local.render(fade, block).back(), 0.5f, 1e-3f);

        const std::string quarter = part("TestGain", "quarter", "", "<Level>0.125</Level>");
        ASSERT_TRUE(patch->insertPart(2, quarter.data(), static_cast<int32_t>(quarter.size()), false));
        EXPECT_NEAR(local.render(fade, block).back(), 0.125f, 1e-3f) << "the inserted effect";
        const std::string twice = part("TestGain", "twice", "", "<Level>1.0</Level>");
        ASSERT_TRUE(patch->replacePart(1, twice.data(), static_cast<int32_t>(twice.size()), false, true));
        EXPECT_NEAR(local.render(fade, block).back(), 0.5f, 1e-3f) << "the replacement";
        ASSERT_TRUE(patch->removePart(2));
        local.instance->idle();
        EXPECT_NEAR(local.render(fade, block).back(), 2.0f, 1e-3f) << "the removal";
    }
    std::string many;
    for (int k = 0; k < 20; ++k)
        many += part("TestConst", "c" + std::to_string(k), "", "<Level>0.025</Level>");
    Z6Patch* patch = rig.load(patchText(many));
    ASSERT_NE(patch, nullptr);
    const std::vector<float> out = rig.render(32 * 8, 32);
    EXPECT_NEAR(out[31], 1.0f, 1e-3f);
    EXPECT_NEAR(out.back(), 1.0f, 1e-3f) << "all twenty once they play plainly";
}

// The usual block meters its output while it mixes and clears it in one pass: the peak is the
// signal's, read before the clear, in short and odd blocks alike.
TEST_F(PatchParts, TheOnePassBlockMetersTheSignalBeforeItClearsIt)
{
    for (const int32_t block : {32, 17}) {
        SCOPED_TRACE(block);
        Rig local;
        Z6Patch* patch = local.load(patchText(part("TestConst", "c", "", "<Level>0.25</Level>")));
        ASSERT_NE(patch, nullptr);
        local.render(block * 4, block);
        int32_t n = 0;
        patch->getData(PatchTag::MonoMeter, &n); // clears the peaks of the first blocks
        const std::vector<float> out = local.render(block * 4, block);
        EXPECT_NEAR(out.back(), 0.5f, 1e-3f);
        EXPECT_NEAR(out.front(), 0.5f, 1e-3f) << "no signal left over from the block before";
        const float* meters = static_cast<const float*>(patch->getData(PatchTag::MonoMeter, &n));
        EXPECT_NEAR(meters[0], 1.0f + 0.14f * std::log(0.5f), 1e-5f);
    }
}

namespace {

// Writes a block where the samples the meter reads (2, 4, 8, 16 ... from the block's start)
// grow with their position and every other sample is louder than all of them: the reading
// tells which samples were read. The right channel is the left one's negative.
class MeterProbe : public TestModule {
public:
    using TestModule::TestModule;
    static float sampled(int32_t k) { return 0.001f * static_cast<float>(k); }
    void process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        for (int32_t k = 0; k < frames; ++k) {
            const bool read = k >= 2 && (k & (k - 1)) == 0;
            const float v = read ? sampled(k) : 0.9f;
            outputs[0][offset + k] += v;
            outputs[1][offset + k] -= v;
        }
        *flags &= ~ProcessFlag::OutputSilent;
    }
};

} // namespace

// The meter reads the same few samples of every block, short (the live blocks' straight
// path), odd and long alike: its peak is the loudest of them, the last power of two below
// the block's length, and what it read over earlier blocks.
TEST_F(PatchParts, TheMeterReadsThePowersOfTwoOfEachBlock)
{
    registerModuleType("TestMeterProbe", make<MeterProbe>, PartCategory::Instrument);
    for (const int32_t block : {32, 17, 16, 24, 33, 64, 256}) {
        SCOPED_TRACE(block);
        Rig local;
        Z6Patch* patch = local.load(patchText(part("TestMeterProbe", "m")));
        ASSERT_NE(patch, nullptr);
        int32_t last = 2;
        while (last * 2 < block)
            last *= 2;
        local.render(block * 3, block);
        int32_t n = 0;
        const float* meters = static_cast<const float*>(patch->getData(PatchTag::StereoMeter, &n));
        ASSERT_EQ(n, 8);
        const float expected = 1.0f + 0.14f * std::log(0.5f * MeterProbe::sampled(last));
        EXPECT_NEAR(meters[0], expected, 1e-5f) << "left, at the centre pan";
        EXPECT_NEAR(meters[1], expected, 1e-5f) << "right, its magnitude";
    }
}

// What lets the usual block take its one pass is kept from block to block: a pan, a level or
// a send that changes while the patch runs in short or odd blocks is heard all the same.
TEST_F(PatchParts, TheOnePassBlockFollowsThePanTheLevelAndTheSends)
{
    for (const int32_t block : {32, 17}) {
        SCOPED_TRACE(block);
        Rig local;
        Z6Patch* patch = local.load(patchText(part("TestConst", "c", "", "<Level>0.25</Level>")));
        ASSERT_NE(patch, nullptr);
        const int32_t glide = block * (20000 / block + 2); // the gains glide to within 1e-4
        EXPECT_NEAR(local.render(glide, block).back(), 0.5f, 1e-3f);
        patch->setParameter(PatchParam::Pan, 0.0f);
        EXPECT_NEAR(local.render(glide, block).back(), 0.5f * 1.4142137f, 1e-3f) << "panned left";
        EXPECT_NEAR(local.right.back(), 0.0f, 1e-3f);
        patch->setParameter(PatchParam::Pan, 0.5f);
        EXPECT_NEAR(local.render(glide, block).back(), 0.5f, 1e-3f) << "and back";
        EXPECT_NEAR(local.right.back(), 0.5f, 1e-3f);
        patch->setParameter(PatchParam::Level, 0.0f);
        EXPECT_NEAR(local.render(glide, block).back(), 0.0f, 1e-3f) << "silenced by its level";
    }
}

// Disabling every effect reaches parts that ran plainly up to then: the effect fades out as a
// muted one does, the instrument plays on, and the effect fades back in once allowed again.
TEST_F(PatchParts, DisablingAllEffectsFadesTheEffectsOutAndLeavesTheInstrumentsPlaying)
{
    Z6Patch* patch = load(part("TestConst", "src") + part("TestGain", "half", "", "<Level>0.25</Level>"));
    std::vector<float> out = rig.render(640, 64);
    const float processed = out.back();
    ASSERT_NEAR(processed, 0.5f, 1e-3f);

    patch->setParameter(PatchParam::BypassAllFX, 1.0f);
    out = rig.render(64 * 30, 64);
    EXPECT_NEAR(out[0], processed, 1e-5f) << "the fade starts from the processed signal";
    EXPECT_NEAR(out[700], 1.5f * processed, 0.04f) << "half way";
    EXPECT_NEAR(out.back(), 2.0f * processed, 1e-5f) << "the instrument alone at the end";
    EXPECT_EQ(patch->getPartRecord(0)->bypassState, 0);
    EXPECT_EQ(patch->getPartRecord(1)->bypassState, 2);

    patch->setParameter(PatchParam::BypassAllFX, 0.0f);
    rig.instance->idle();
    out = rig.render(64 * 30, 64);
    EXPECT_NEAR(out[0], 2.0f * processed, 1e-5f) << "it comes back from dry";
    EXPECT_NEAR(out.back(), processed, 1e-5f);
    EXPECT_EQ(patch->getPartRecord(1)->bypassState, 0);
}

// The effects' bypass walks the parts one by one while the patch keeps the list of those that
// played plainly before it: once the bypass ends, a faded-out effect waits for the idle reset
// instead of playing as it was left, one caught mid-fade fades back from where it stood, and
// an instrument after an effect still plays once.
TEST_F(PatchParts, TheEffectsBypassEndingBeforeTheIdleResetOrMidFadeLeavesThePartsAsTheyStand)
{
    for (const int32_t block : {32, 17}) {
        SCOPED_TRACE(block);
        const int32_t fade = block * (2000 / block + 2); // past the 1378-sample crossfade
        {
            Rig local;
            Z6Patch* patch = local.load(
                patchText(part("TestConst", "src") + part("TestGain", "half", "", "<Level>0.25</Level>")));
            ASSERT_NE(patch, nullptr);
            const float processed = local.render(fade, block).back();
            ASSERT_NEAR(processed, 0.5f, 1e-3f);
            patch->setParameter(PatchParam::BypassAllFX, 1.0f);
            ASSERT_NEAR(local.render(fade, block).back(), 2.0f * processed, 1e-5f) << "the effect bypassed";
            patch->setParameter(PatchParam::BypassAllFX, 0.0f);
            const std::vector<float> waiting = local.render(fade, block);
            EXPECT_NEAR(*std::min_element(waiting.begin(), waiting.end()), 2.0f * processed, 1e-5f)
                << "the effect stays out until the idle path has reset it";
            EXPECT_EQ(patch->getPartRecord(1)->bypassState, 2);
            local.instance->idle();
            const std::vector<float> back = local.render(fade, block);
            EXPECT_NEAR(back.front(), 2.0f * processed, 1e-5f) << "it comes back from dry";
            EXPECT_NEAR(back.back(), processed, 1e-5f);
        }
        {
            Rig local;
            Z6Patch* patch = local.load(
                patchText(part("TestConst", "src") + part("TestGain", "half", "", "<Level>0.25</Level>")));
            ASSERT_NE(patch, nullptr);
            const float processed = local.render(fade, block).back();
            patch->setParameter(PatchParam::BypassAllFX, 1.0f);
            const float midFade = local.render(block * (320 / block), block).back(); // a quarter in
            ASSERT_GT(midFade, 1.1f * processed);
            ASSERT_LT(midFade, 1.9f * processed);
            patch->setParameter(PatchParam::BypassAllFX, 0.0f);
            const std::vector<float> out = local.render(fade, block);
            EXPECT_NEAR(out.front(), midFade, 0.02f * processed) << "the fade turns back where it stood";
            for (size_t i = 1; i < out.size(); ++i)
                ASSERT_LE(out[i], out[i - 1] + 1e-6f) << "a monotonic fade back at " << i;
            EXPECT_NEAR(out.back(), processed, 1e-5f);
        }
        {
            Rig local;
            Z6Patch* patch = local.load(
                patchText(part("TestGain", "half", "", "<Level>0.25</Level>") + part("TestConst", "src")));
            ASSERT_NE(patch, nullptr);
            const float once = local.render(fade, block).back();
            ASSERT_NEAR(once, 1.0f, 1e-3f) << "the effect ahead hears silence";
            patch->setParameter(PatchParam::BypassAllFX, 1.0f);
            local.render(block * 4, block);
            patch->setParameter(PatchParam::BypassAllFX, 0.0f);
            const std::vector<float> out = local.render(fade, block);
            EXPECT_NEAR(*std::max_element(out.begin(), out.end()), once, 1e-5f) << "the instrument plays once";
        }
    }
}

// Inside a bypassed MIDI processor its children run one level down, where the patch keeps
// its own dry copies: a child's mute still fades over a thirty-second of a second.
TEST_F(PatchParts, AChildOfABypassedProcessorFadesWithTheNextLevelsDryCopy)
{
    Z6Patch* patch = load(part("TestArp", "arp", " Children=\"2\"") + part("TestConst", "src")
                          + part("TestGain", "half", "", "<Level>0.25</Level>"));
    ASSERT_EQ(patch->getPartChildCount(0), 2);
    patch->setPartParameterAt(0, kMuteCode, 1.0f);
    std::vector<float> out = rig.render(640, 64);
    ASSERT_EQ(patch->getPartRecord(0)->bypassState, 2);
    const float processed = out.back();
    ASSERT_NEAR(processed, 0.5f, 1e-3f);

    patch->setPartParameterAt(2, kMuteCode, 1.0f);
    out = rig.render(64 * 30, 64);
    const float dry = out.back();
    EXPECT_NEAR(dry, 2.0f * processed, 1e-5f);
    const auto reached = std::find_if(out.begin(), out.end(), [&](float v) { return std::fabs(v - dry) < 1e-6f; });
    const long fade = reached - out.begin();
    EXPECT_GE(fade, 44100.0 / 32.0) << "a fade, not a switch";
    EXPECT_LT(fade, 44100.0 / 32.0 + 64);
    for (long i = 1; i < fade; ++i)
        ASSERT_GE(out[i], out[i - 1] - 1e-6f) << "a monotonic fade at " << i;
    EXPECT_NEAR(out[fade / 2], 0.75f * dry, 0.02f);
}

TEST_F(PatchParts, PartsRunInListOrder)
{
    load(part("TestRecInst", "a") + part("TestRecFx", "b") + part("TestRecMidiFx", "c") + part("TestRecInst", "d"));
    EXPECT_EQ(order(), (Names{"a", "b", "c", "d"}));
}

TEST_F(PatchParts, SoloedInstrumentSilencesTheOtherInstrumentsOnly)
{
    Z6Patch* patch = load(part("TestConst", "one") + part("TestConst", "two", "", "<Level>0.25</Level>")
                          + part("TestRecFx", "fx"));
    rig.render(256, 64);
    patch->setPartParameterAt(0, kSoloCode, 1.0f);
    std::vector<float> out = rig.render(64 * 40, 64);
    EXPECT_NEAR(out.back(), 1.0f, 1e-3f) << "only the soloed instrument is heard";
    EXPECT_EQ(patch->getPartRecord(1)->bypassState, 2);
    EXPECT_EQ(patch->getPartRecord(2)->bypassState, 0) << "effects are not excluded by solo";
    int32_t n = 0;
    EXPECT_EQ(*static_cast<const uint8_t*>(patch->getData(PatchTag::SoloActive, &n)), 1);

    // The solo ends one block after no soloed instrument ran any more.
    patch->setPartParameterAt(0, kSoloCode, 0.0f);
    rig.render(64, 64);
    EXPECT_EQ(*static_cast<const uint8_t*>(patch->getData(PatchTag::SoloActive, &n)), 0);
}

TEST_F(PatchParts, MutedMidiProcessorIsBypassedAtOnceWhileItsChildrenRun)
{
    Z6Patch* patch = load(part("TestArp", "arp", " Children=\"2\"") + part("TestRecInst", "x")
                          + part("TestRecInst", "y"));
    EXPECT_EQ(order(), (Names{"x", "y"})) << "the processor runs its children";
    patch->setPartParameterAt(0, kMuteCode, 1.0f);
    rig.render(64, 64);
    EXPECT_EQ(patch->getPartRecord(0)->bypassState, 2) << "no fade for a MIDI processor";
    EXPECT_EQ(order(), (Names{"x", "y"})) << "its children still run, each with its own state";
    patch->setPartParameterAt(2, kMuteCode, 1.0f);
    rig.render(64 * 30, 64);
    EXPECT_EQ(patch->getPartRecord(2)->bypassState, 2);
    EXPECT_EQ(patch->getPartRecord(1)->bypassState, 0);
}

TEST_F(PatchParts, MutedGroupStillKeepsTheSoloOfItsChildren)
{
    Z6Patch* patch = load(part("TestGroup", "grp", " Children=\"1\" Mute=\"On\"")
                          + part("TestConst", "soloed", " Solo=\"On\"") + part("TestConst", "other"));
    ASSERT_EQ(patch->getPartChildCount(0), 1);
    std::vector<float> out = rig.render(64 * 40, 64);
    int32_t n = 0;
    EXPECT_EQ(*static_cast<const uint8_t*>(patch->getData(PatchTag::SoloActive, &n)), 1);
    EXPECT_EQ(patch->getPartRecord(2)->bypassState, 2) << "the instrument outside the solo fades out";
    EXPECT_NEAR(out.back(), 0.0f, 1e-6f) << "the group is muted, so nothing sounds";
    EXPECT_EQ(std::count(journal().processed.begin(), journal().processed.end(), "soloed"), 0);
}

TEST_F(PatchParts, InsertAppendsAtTheEndAndGrowsAGroupAtItsLastChild)
{
    Z6Patch* patch = load(part("TestGroup", "g", " Children=\"1\"") + part("TestRecInst", "a")
                          + part("TestRecFx", "tail"));
    const std::string extra = part("TestRecInst", "b");
    ASSERT_TRUE(
        patch->insertPart(patch->getPartChildCount(0), extra.data(), static_cast<int32_t>(extra.size()), false));
    EXPECT_EQ(patch->getPartChildCount(0), 2) << "inserted at the group's last child position";
    EXPECT_STREQ(patch->getPartName(1), "b");
    const std::string last = part("TestRecFx", "end");
    ASSERT_TRUE(patch->insertPart(patch->getPartCount(), last.data(), static_cast<int32_t>(last.size()), false));
    EXPECT_STREQ(patch->getPartName(4), "end");
    EXPECT_EQ(order(), (Names{"g", "b", "a", "tail", "end"}));

    EXPECT_FALSE(patch->insertPart(9, last.data(), static_cast<int32_t>(last.size()), false));
    EXPECT_FALSE(patch->insertPart(-1, last.data(), static_cast<int32_t>(last.size()), false));
}

TEST_F(PatchParts, RemoveShrinksTheGroupAndReleasesThePartOnIdle)
{
    Z6Patch* patch = load(part("TestGroup", "g", " Children=\"2\"") + part("TestRecInst", "a")
                          + part("TestRecInst", "b") + part("TestRecFx", "fx"));
    rig.render(64, 64);
    const int before = journal().destroyed;
    ASSERT_TRUE(patch->removePart(1));
    EXPECT_EQ(patch->getPartCount(), 3);
    EXPECT_EQ(patch->getPartChildCount(0), 1);
    EXPECT_EQ(journal().destroyed, before) << "the audio thread may still run it";
    EXPECT_EQ(order(), (Names{"g", "b", "fx"}));
    rig.instance->idle();
    EXPECT_EQ(journal().destroyed, before + 1);
    EXPECT_FALSE(patch->removePart(3));
}

TEST_F(PatchParts, TwoEditsBeforeTheAudioThreadRunsFreeNothingItStillUses)
{
    Z6Patch* patch = load(part("TestRecInst", "a") + part("TestRecFx", "b"));
    rig.render(64, 64); // the audio thread runs the list [a, b]
    const int before = journal().destroyed;
    const std::string c = part("TestRecFx", "c");
    ASSERT_TRUE(patch->insertPart(2, c.data(), static_cast<int32_t>(c.size()), false)); // pending [a, b, c]
    ASSERT_TRUE(patch->removePart(0)); // built on the pending list: [b, c]
    EXPECT_EQ(journal().destroyed, before) << "a is still listed by the list the audio thread runs";
    EXPECT_EQ(order(), (Names{"b", "c"})) << "the audio thread sees only the second edit";
    rig.instance->idle();
    EXPECT_EQ(journal().destroyed, before + 1);

    // A part inserted and removed again before the audio thread saw it goes at once.
    ASSERT_TRUE(patch->insertPart(0, c.data(), static_cast<int32_t>(c.size()), false));
    ASSERT_TRUE(patch->removePart(0));
    EXPECT_EQ(journal().destroyed, before + 2);
    EXPECT_EQ(order(), (Names{"b", "c"}));
}

TEST_F(PatchParts, RefusedReplacementKeepsThePartAndItsAssignments)
{
    Z6Patch* patch = load(part("TestTone", "tone", "", "<Z6Assign Source=\"CC20\" Dest=\"Level\"/>"));
    ASSERT_NE(patch->assignments(AssignSource::Controller, 20), nullptr);
    const std::string bad[] = {
        part("NoSuchType", "x"),
        "<Z6Part Type=\"TestGain\" id=\"x\"><Level>0.1</Level>", // cut short
        "<Other Type=\"TestGain\"/>",
        "<Z6Part id=\"x\"/>",
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(patch->replacePart(0, text.data(), static_cast<int32_t>(text.size()), false, true)) << text;
        EXPECT_STREQ(patch->getPartTypeName(0), "TestTone");
        EXPECT_NE(patch->assignments(AssignSource::Controller, 20), nullptr) << "nothing lost for " << text;
        EXPECT_FALSE(patch->lastMessage().empty());
    }
    const std::string good = part("TestGain", "gain", "", "<Level>0.25</Level>");
    ASSERT_TRUE(patch->replacePart(0, good.data(), static_cast<int32_t>(good.size()), false, true));
    EXPECT_STREQ(patch->getPartTypeName(0), "TestGain");
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.25f);
    EXPECT_EQ(patch->assignments(AssignSource::Controller, 20), nullptr) << "the old part's assignments go";
    EXPECT_FALSE(patch->replacePart(1, good.data(), static_cast<int32_t>(good.size()), false, true));
}

TEST_F(PatchParts, RelativeModulationAndMuteThroughPartParameters)
{
    Z6Patch* patch = load(part("TestTone", "tone", "",
                               "<Level>0.4</Level><Z6Assign Source=\"CC21\" Dest=\"Level\" Mode=\"Relative\" "
                               "SourceValue=\"0.5\"/><Z6Assign Source=\"CC22\" Dest=\"Mute\" Mode=\"Switch\"/>"));
    vqDSP* tone = patch->getPartModule(0);
    EXPECT_FLOAT_EQ(tone->getParameter(0), 0.4f);
    ASSERT_TRUE(rig.midi({0xB0, 21, 127}));
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.4f) << "the slot keeps the value set";
    EXPECT_FLOAT_EQ(tone->getParameter(0), 1.0f) << "the module gets the sum, clamped";
    ASSERT_TRUE(rig.midi({0xB0, 21, 64}));
    EXPECT_NEAR(tone->getParameter(0), 0.4f + 2.0f * 64.0f / 127.0f - 1.0f, 1e-6f);
    ASSERT_TRUE(rig.midi({0xB0, 22, 127}));
    EXPECT_EQ(patch->getPartRecord(0)->mute, 1);
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, kMuteCode), 1.0f);
    patch->setPartParameterAt(0, 0, 0.7f);
    EXPECT_NEAR(tone->getParameter(0), 0.7f + 2.0f * 64.0f / 127.0f - 1.0f, 1e-6f);
}

TEST_F(PatchParts, PartStateTextsRoundTrip)
{
    Z6Patch* patch = load(part("TestTone", "tone", "", "<Level>0.25</Level><Time>0.75</Time>"));
    int32_t length = 0;
    char* text = patch->getPartState(0, &length, false);
    ASSERT_NE(text, nullptr);
    const std::string saved(text, static_cast<size_t>(length));
    xmlFreeText(text);
    EXPECT_NE(saved.find("<Level>0.25</Level>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Type=\"TestTone\""), std::string::npos);

    patch->setPartParameterAt(0, 0, 0.9f);
    patch->setPartParameterAt(0, 1, 0.1f);
    ASSERT_TRUE(patch->setPartState(0, saved.data(), static_cast<int32_t>(saved.size()), true, false, true));
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 1), 0.75f);

    patch->setPartParameterAt(0, 1, 0.1f);
    const std::string levelOnly = "<Z6Part Type=\"TestTone\" Name=\"renamed\"><Level>0.6</Level></Z6Part>";
    ASSERT_TRUE(patch->applyPartState(0, levelOnly.data(), static_cast<int32_t>(levelOnly.size()), false));
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.6f);
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 1), 0.1f) << "applyPartState resets nothing";
    EXPECT_STREQ(patch->getPartName(0), "renamed");

    const std::string other = "<Z6Part Type=\"TestGain\"/>";
    EXPECT_FALSE(patch->setPartState(0, other.data(), static_cast<int32_t>(other.size()), true, false, true));
    EXPECT_FALSE(patch->applyPartState(0, other.data(), static_cast<int32_t>(other.size()), false));
    EXPECT_EQ(patch->getPartState(5, &length, false), nullptr);
}

TEST_F(PatchParts, LookupsAnswerNothingOutsideTheList)
{
    Z6Patch* patch = load(part("TestRecInst", "a"));
    EXPECT_EQ(patch->getPartModule(1), nullptr);
    EXPECT_EQ(patch->getPartModule(-1), nullptr);
    EXPECT_EQ(patch->findPart(nullptr), -1);
    EXPECT_EQ(patch->findPart(patch->getPartModule(0)), 0);
    patch->setPartChildCount(0, 1); // would reach past the last part
    EXPECT_EQ(patch->getPartChildCount(0), 0);
    EXPECT_EQ(patch->getPartName(3), nullptr);
}
