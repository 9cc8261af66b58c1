// The patch's own parameters, the shared settings block and the data tags.
#include "engine/core/PatchTestParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace patchtest;

namespace {

// A parent that records the data tags its patch sends it.
class Parent : public vqDSP_Parent {
public:
    // Keeps the tag and drops the data and its length, so a test can compare the exact run of tags
    // a step caused.
    bool setData(int32_t id, const void*, int32_t) override
    {
        tags.push_back(id);
        return true;
    }
    std::vector<int32_t> tags;
};

// Records what the patch reports.
class Listener : public vqObserver {
public:
    void notify(vqDSP*, int32_t kind, int32_t index, float value, void*, int32_t) override
    {
        heard.push_back({kind, index, value});
    }
    struct Entry {
        int32_t kind, index;
        float value;
    };
    std::vector<Entry> heard;
    // Looks at the kind and index only, through everything heard since the list was last cleared;
    // a test that wants to tie a report to one step has to clear heard before it.
    bool has(int32_t kind, int32_t index) const
    {
        for (const Entry& e : heard)
            if (e.kind == kind && e.index == index)
                return true;
        return false;
    }
};

// Holds a patch built directly, with no parts in it, so the tests can check what setParameter and
// setData change at once, without a block rendered in between. Tests that need audio make a Rig of
// their own beside it.
class PatchParameters : public ::testing::Test {
protected:
    // The journal is shared by all tests and still holds the entries of the one before, so it is
    // emptied first. The sample rate and block size are set before the patch is built on info.
    void SetUp() override
    {
        registerTestParts();
        journal().clear();
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(256);
        patch = std::make_unique<Z6Patch>(&parent, &info, nullptr, nullptr, nullptr);
        listener = new Listener;
        patch->installObserver(listener);
    }

    // The patch is given the addresses of info and parent. Members are destroyed in reverse order,
    // so these two have to stay declared above it to outlive it.
    veskPlugin::vqStreamInfo info;
    Parent parent;
    std::unique_ptr<Z6Patch> patch;
    Listener* listener = nullptr;
};

} // namespace

TEST_F(PatchParameters, TableAndDefaults)
{
    EXPECT_EQ(patch->getParameterCount(true), 129);
    EXPECT_EQ(patch->getParameterCount(false), 73);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Mod1Rate), 0.8004f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Mod2Rate), 0.5f);
    EXPECT_EQ(patch->sendAndOutput().outputBus, 1) << "OutputBus 0.03 selects Out 1, the main bus";
    EXPECT_STREQ(patch->getParameterInfo(PatchParam::Mod2Depth)->displayName, "LFO2 Depth");
    EXPECT_EQ(patch->getParameterInfo(PatchParam::Comment)->tag, vesk::fourCC("text"));
    EXPECT_EQ(patch->getParameterInfo(PatchParam::KeyLow)->kind, 3);
    // With 129 parameters the last index is 128, so 129 is the first one past the table.
    EXPECT_EQ(patch->getParameterInfo(129), nullptr);
    // A write outside the table is dropped without harm, and reading the same index back gives 0
    // rather than the 1 just written.
    patch->setParameter(200, 1.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(200), 0.0f);

    const PatchSharedSettings& s = patch->shared();
    // The level enters squared: 0.7072 * 0.5 is 0.3536, its square is 0.12503, and times 8 that
    // makes 1.00026, so the default level is very nearly unity gain.
    EXPECT_NEAR(s.levelGain.get(), 8.0f * (0.7072f * 0.5f) * (0.7072f * 0.5f), 1e-6f);
    EXPECT_FLOAT_EQ(s.masterGain.get(), 1.0f);
    EXPECT_FLOAT_EQ(s.partSendsGain.get(), 1.0f);
    EXPECT_EQ(s.currentKeyswitch.get(), -1);
    EXPECT_FLOAT_EQ(s.knobs[3].get(), 0.5f);
    EXPECT_EQ(patch->getPartCount(), 0);
    int32_t n = 0;
    const auto* voices = static_cast<const int32_t*>(patch->getData(PatchTag::Voices, &n));
    // Sizes are in bytes: 8 is two int32_t values, which makes voices[1] the last one that may be
    // read.
    EXPECT_EQ(n, 8);
    EXPECT_EQ(voices[1], 32) << "MaxPoly 0.125 gives 32 voices";
}

TEST_F(PatchParameters, SettingsReachTheSharedBlock)
{
    const PatchSharedSettings& s = patch->shared();
    patch->setParameter(PatchParam::GlideTime, 0.02f);
    // The curve is exponential around the middle, where 0.5 gives 0.5. Here the exponent is -0.48
    // * 6.1 = -2.928, so the result is about 0.0268, hence the tight tolerance.
    EXPECT_NEAR(s.glideTime.get(), std::exp((0.02f - 0.5f) * 6.1f) * 0.5f, 1e-7f);
    patch->setParameter(PatchParam::MonoMode, 1.0f);
    EXPECT_EQ(s.monoMode.get(), 2);
    patch->setParameter(PatchParam::MasterVolume, 0.25f);
    EXPECT_FLOAT_EQ(s.masterGain.get(), 0.25f);

    patch->setParameter(PatchParam::Mod1Dest, 0.8f); // step 4: Amp
    patch->setParameter(PatchParam::Mod1Source, 0.75f);
    // The shared block holds a number one above the parameter's step: step 4 arrives as 5.
    EXPECT_EQ(s.lfo1Destination.get(), 5);
    EXPECT_EQ(s.lfo1Source[0].get(), 10);
    EXPECT_EQ(s.lfo1Source[1].get(), 1);
    EXPECT_EQ(s.lfo1AmpRoute.get(), 4);
    EXPECT_FLOAT_EQ(s.lfo1Mix.get(), 0.75f);
    patch->setParameter(PatchParam::Mod1Dest, 0.2f); // Pitch
    patch->setParameter(PatchParam::Mod1Depth, 1.0f);
    // 2.7725887 * 0.25 is 0.6931, the natural logarithm of 2, at full depth.
    EXPECT_NEAR(s.lfo1Depth.get(), 2.7725887f * 0.25f, 1e-6f);
    // Only the destination changes here, yet the published depth must change with it, because each
    // destination scales the same depth differently: still at 1.0, it goes from 0.6931 to 7.6009.
    patch->setParameter(PatchParam::Mod1Dest, 0.4f); // Cutoff
    EXPECT_NEAR(s.lfo1Depth.get(), 3.80045f * 2.0f, 1e-5f);
    patch->setParameter(PatchParam::Mod2Dest, 1.0f); // Pan
    patch->setParameter(PatchParam::Mod2Source, 1.0f);
    patch->setParameter(PatchParam::Mod2Depth, 0.25f);
    // The offset runs against the depth: a depth of 0.25, below the centre, gives (0.5 - 0.25) * 2
    // * 0.5 = +0.25.
    EXPECT_FLOAT_EQ(s.panOffset.get(), (0.5f - 0.25f) * 2.0f * 0.5f);
    EXPECT_EQ(s.lfo2Source[0].get(), 8);

    // The counter is read first and only the difference is checked, so the test does not depend on
    // how often it has moved before.
    const int32_t counter = s.knobCounter.get();
    patch->setParameter(PatchParam::Edit2, 0.9f);
    patch->setParameter(PatchParam::Edit2, 0.9f); // no change, no count
    EXPECT_FLOAT_EQ(s.knobs[1].get(), 0.9f);
    EXPECT_EQ(s.knobCounter.get(), counter + 1);
}

TEST_F(PatchParameters, SendParametersReachTheSendStage)
{
    // The parameters count sends from 1 and the arrays from 0, so Send2 lands at index 1 and Send4
    // at index 3.
    patch->setParameter(PatchParam::Send2On, 1.0f);
    patch->setParameter(PatchParam::Send2Pre, 1.0f);
    patch->setParameter(PatchParam::Send2Level, 0.5f);
    patch->setParameter(PatchParam::Send4On, 1.0f);
    const Z6SendAndOutput& sends = patch->sendAndOutput();
    EXPECT_TRUE(sends.sendOn[1]);
    EXPECT_TRUE(sends.sendPre[1]);
    EXPECT_FLOAT_EQ(sends.sendLevel[1], 0.5f);
    EXPECT_FLOAT_EQ(sends.targets[Z6SendAndOutput::Send1 + 1], 0.5f) << "a pre-fader send takes its level";
    EXPECT_TRUE(sends.sendOn[3]);
}

TEST_F(PatchParameters, MuteAndSoloSilenceThePatch)
{
    const PatchSharedSettings& s = patch->shared();
    // A mute has to bring down three separate gains: the level and the part sends in the shared
    // block, and the level of the output stage.
    patch->setParameter(PatchParam::Mute, 1.0f);
    EXPECT_TRUE(patch->isMuted());
    EXPECT_FLOAT_EQ(s.levelGain.get(), 0.0f);
    EXPECT_FLOAT_EQ(s.partSendsGain.get(), 0.0f);
    EXPECT_FLOAT_EQ(patch->sendAndOutput().level, 0.0f);
    // The Mute parameter is still on here. Switching to the master mode alone must bring the level
    // gain back to its unmuted value, while the output bus turns to -1.
    patch->setParameter(PatchParam::AuxEffectPatch, 0.2f); // Master
    EXPECT_EQ(patch->auxMode(), 1);
    EXPECT_NEAR(s.levelGain.get(), 8.0f * (0.7072f * 0.5f) * (0.7072f * 0.5f), 1e-6f)
        << "a muted master-effect patch still passes its input";
    EXPECT_EQ(patch->sendAndOutput().outputBus, -1);
    // Both settings are taken back, so that the solo steps below start from a plain, audible
    // patch.
    patch->setParameter(PatchParam::AuxEffectPatch, 0.0f);
    patch->setParameter(PatchParam::Mute, 0.0f);
    EXPECT_FALSE(patch->isMuted());
    EXPECT_EQ(patch->sendAndOutput().outputBus, 1);

    patch->setParameter(PatchParam::SoloActive, 1.0f); // another patch is soloed
    EXPECT_TRUE(patch->isMuted());
    patch->setParameter(PatchParam::SoloSafe, 1.0f);
    EXPECT_FALSE(patch->isMuted());
    // The exemption is removed again, so that the unmuting further down can only come from the
    // patch's own solo.
    patch->setParameter(PatchParam::SoloSafe, 0.0f);
    parent.tags.clear();
    patch->setParameter(PatchParam::Solo, 1.0f);
    EXPECT_FALSE(patch->isMuted());
    // Comparing the whole list asks for exactly one message: a repeated tag or any other one would
    // fail as well.
    EXPECT_EQ(parent.tags, std::vector<int32_t>{PatchTag::SoloChanged});
}

TEST_F(PatchParameters, RateDisplayFollowsSyncAndDepthFollowsTheDestination)
{
    // The types are compared by address. The parameter points to one of several shared type
    // objects, and a change of display swaps the pointer.
    EXPECT_EQ(patch->getParameterInfo(PatchParam::Mod1Rate)->type, &PatchValueTypes::lfoRateHz());
    // Whatever was reported earlier is dropped, so an entry for the rate can only come from the
    // sync change below.
    listener->heard.clear();
    patch->setParameter(PatchParam::Mod1Sync, 1.0f);
    EXPECT_TRUE(listener->has(vqObserver::KindParameter, PatchParam::Mod1Rate)) << "the rate is announced again";
    EXPECT_EQ(patch->getParameterInfo(PatchParam::Mod1Rate)->type, &PatchValueTypes::lfoRateSynced());
    patch->setParameter(PatchParam::Mod1Dest, 0.2f);
    EXPECT_EQ(patch->getParameterInfo(PatchParam::Mod1Depth)->type, &PatchValueTypes::depthBipolar());
    patch->setParameter(PatchParam::Mod1Dest, 0.6f);
    EXPECT_EQ(patch->getParameterInfo(PatchParam::Mod1Depth)->type, &PatchValueTypes::depthPlain());
    char text[vqParameterType::TextCapacity];
    // The second number is the value in percent and the first is the rest to 100, so 0.25 reads
    // 75:25.
    patch->getParameterInfo(PatchParam::Mod1Source)->type->formatValue(text, 0.25f);
    EXPECT_STREQ(text, "75:25");
}

TEST_F(PatchParameters, SmartKnobDrivesItsAssignmentAndShowsItsTarget)
{
    // The assignment maps the knob's range of 0 to 1 onto 0.25 to 0.75 of the part's Time, which
    // is its parameter 1. The knob at 1.0 therefore sets 0.75, not 1.0.
    const std::string text = patchText(
        part("TestTone", "tone", "", "<Z6Assign Source=\"Edit1\" Dest=\"Time\" Min=\"0.25\" Max=\"0.75\"/>"));
    ASSERT_TRUE(patch->setData(PatchTag::Chunk, text.data(), static_cast<int32_t>(text.size())));
    patch->setParameter(PatchParam::Edit1, 1.0f);
    EXPECT_FLOAT_EQ(patch->getPartModule(0)->getParameter(1), 0.75f);
    patch->setParameter(PatchParam::Edit1Display, 0.0f); // "Value"
    char shown[vqParameterType::TextCapacity];
    patch->getParameterInfo(PatchParam::Edit1)->type->formatValueWithUnit(shown, 1.0f);
    // The text shows the mapped value, 0.750, rather than the knob's own 1.0. The space at the end
    // separates the value from its unit, which is empty here.
    EXPECT_STREQ(shown, "0.750 ") << "the destination's own value text";
    patch->setParameter(PatchParam::Edit1Display, 1.0f); // "Bipolar"
    // In the bipolar display 0.5 is zero and the ends are 100 away, so 0.75 is (0.75 - 0.5) * 200
    // = +50.
    patch->getParameterInfo(PatchParam::Edit1)->type->formatValue(shown, 0.75f);
    EXPECT_STREQ(shown, "+50");
}

TEST_F(PatchParameters, DataBlocksAndAnswers)
{
    // The length passed is 0, yet the text is kept up to its terminator: the block read back is 3
    // bytes, two letters and the closing zero.
    EXPECT_TRUE(patch->setData(PatchParam::Author, "me", 0));
    int32_t n = 0;
    EXPECT_STREQ(static_cast<const char*>(patch->getData(PatchParam::Author, &n)), "me");
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(patch->setData(PatchParam::Author, nullptr, 5)) << "null data leaves the block";
    EXPECT_STREQ(static_cast<const char*>(patch->getData(PatchParam::Author, &n)), "me");
    EXPECT_EQ(patch->getData(PatchParam::Keywords, &n), nullptr);
    // n still held 3 from the read before, so this also shows that an empty answer writes the
    // size.
    EXPECT_EQ(n, 0);
    // This tag is accepted when set but gives nothing back when read, unlike the unknown tag
    // below, which is refused on setting too.
    EXPECT_TRUE(patch->setData(PatchTag::PartTable, "x", 1));
    EXPECT_EQ(patch->getData(PatchTag::PartTable, &n), nullptr);
    EXPECT_FALSE(patch->setData(vesk::fourCC("what"), "x", 1));
    EXPECT_EQ(patch->getData(vesk::fourCC("what"), &n), nullptr);

    const void* host = patch->getData(PartTag::Patch, &n);
    EXPECT_EQ(n, 8);
    // The answer is an untyped pointer to the Z6PartHost base. A base can lie at another address
    // than the whole object, so the cast is needed before comparing.
    EXPECT_EQ(host, static_cast<Z6PartHost*>(patch.get()));
    EXPECT_EQ(patch->getData(PatchTag::SoloActive, &n), patch->soloActiveFlag());
    EXPECT_EQ(patch->getData(PatchTag::Attention, &n), nullptr);
    // shared() only gives read access, so the cast lets the test raise the flag itself. The flag
    // then answers one read with 4 bytes and the next with null.
    const_cast<PatchSharedSettings&>(patch->shared()).attention.set(1);
    EXPECT_NE(patch->getData(PatchTag::Attention, &n), nullptr);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(patch->getData(PatchTag::Attention, &n), nullptr) << "reading clears it";

    EXPECT_EQ(patch->getData(PatchParam::Mod1Data, &n) != nullptr, true);
    // That is 40 bytes: 8 for each of the four points and 8 more.
    EXPECT_EQ(n, 8 * 4 + 8) << "the default shape has four points";
}

TEST_F(PatchParameters, MetersReadPeaksThroughThePan)
{
    Rig rig;
    Z6Patch* p = rig.load(patchText(part("TestConst", "c", "", "<Level>0.25</Level>")));
    ASSERT_NE(p, nullptr);
    p->setParameter(PatchParam::Pan, 0.0f);
    rig.render(256, 256);
    int32_t n = 0;
    const float* meters = static_cast<const float*>(p->getData(PatchTag::StereoMeter, &n));
    ASSERT_EQ(n, 8);
    // The meter is logarithmic: a peak of 0.5 reads 1 + 0.14 * ln(0.5), about 0.903, and a peak of
    // 1 would read 1.
    EXPECT_NEAR(meters[0], 1.0f + 0.14f * std::log(0.5f), 1e-5f) << "left peak fully";
    EXPECT_FLOAT_EQ(meters[1], 0.0f) << "right only from the centre, which is silent";
    meters = static_cast<const float*>(p->getData(PatchTag::MonoMeter, &n));
    EXPECT_FLOAT_EQ(meters[0], 0.0f) << "the stereo read cleared the peaks";
}

TEST_F(PatchParameters, PartsHearTheSharedBlockAndQuietDown)
{
    Rig rig;
    Z6Patch* p = rig.load(patchText(part("TestRecInst", "r")));
    ASSERT_NE(p, nullptr);
    auto* module = static_cast<TestModule*>(p->getPartModule(0));
    EXPECT_EQ(module->shared, &p->shared());
    // This block delivers whatever loading announced to the part. Only after that is the journal
    // cleared, so the count below covers the two changes alone.
    rig.render(64, 64);
    journal().data.clear();
    p->setParameter(PatchParam::GlideMode, 1.0f);
    p->setParameter(PatchParam::MonoMode, 1.0f);
    rig.render(64, 64);
    EXPECT_EQ(std::count(journal().data["r"].begin(), journal().data["r"].end(), PartTag::SharedSettings), 1)
        << "two changes, one announcement at the next block";
}

// Takes LFO 1's clock when it is made, as a synthesiser does, and notes the phases each of its
// blocks finds there.
class LfoReader : public TestModule {
public:
    // The clock is fetched during construction, while the patch is still loading its parts, so it
    // must exist by then. With any other parent the cast gives null and process records nothing.
    LfoReader(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info) : TestModule(parent, info)
    {
        if (auto* p = dynamic_cast<Z6Patch*>(parent))
            clock = p->lfoClock(0);
    }
    // Adds one entry to each list per block and writes no audio, so the length of a list tells how
    // many blocks ran.
    void process(float**, float**, int32_t, uint32_t*, int32_t) override
    {
        if (clock) {
            synced.push_back(clock->syncPhase);
            free.push_back(clock->freePhase);
        }
    }
    const ModulatorParams* clock = nullptr;
    std::vector<double> synced, free;
};

// A part that holds a clock from its start reads, from its first block on, the phases floor
// gives: the synced one of the block's own position while the bar, the position and the rate
// move (phases below 1, at 1, just below 2, before the bar and far ahead), and the free one
// across many wraps, in short and odd blocks.
TEST_F(PatchParameters, APartHoldingAnLfoClockReadsThePhasesOfEveryBlock)
{
    // The type has to be registered before the load, which finds it by the name in the patch text.
    registerModuleType("TestLfoReader", make<LfoReader>, PartCategory::Instrument);
    // floor rounds down below zero too, so -0.25 becomes 0.75, where plain truncation would leave
    // it negative.
    auto wrapped = [](double x) { return x - std::floor(x); };
    for (const int32_t block : {32, 17}) {
        SCOPED_TRACE(block);
        Rig rig;
        rig.info.setBarStart(1.0);
        rig.info.setPosition(2.75);
        Z6Patch* p = rig.load(patchText(part("TestLfoReader", "r")));
        ASSERT_NE(p, nullptr);
        auto* reader = dynamic_cast<LfoReader*>(p->getPartModule(0));
        ASSERT_NE(reader, nullptr);
        ASSERT_NE(reader->clock, nullptr);
        // The synced phase for a bar start and a target value of the phase before it wraps
        // (the position is worked out from the clock's rate).
        struct Step {
            // unwrapped already includes the 8 cycles added to the position: 8.75 lies 0.75 of a
            // cycle after the bar start, 0.5 lies 7.5 cycles before it, and -0.25 has to wrap to
            // 0.75.
            double barStart, unwrapped;
            float rate;
        };
        const Step steps[] = {{1.0, 8.75, 0.8004f}, {1.0, 0.5, 0.8004f},      {4.0, 1.0, 0.8004f},
                              {4.0, 1.5, 0.2f},     {4.0, 1.9999999, 0.2f},   {-2.0, -0.25, 0.9f},
                              {0.0, 2.0, 0.9f},     {2.5, 1.0e9 + 0.3, 0.9f}, {0.0, 0.0, 0.5f}};
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << "phase " << step.unwrapped);
            p->setParameter(PatchParam::Mod1Rate, step.rate);
            rig.render(block, block); // the clock takes the rate at the block's start
            // Read only after the block above, since the factor belongs to the new rate. The next
            // line then solves the phase formula for the position.
            const double cycles = reader->clock->cyclesPerBeat;
            const double position = step.barStart + (step.unwrapped - 8.0) / cycles;
            rig.info.setBarStart(step.barStart);
            rig.info.setPosition(position);
            reader->synced.clear();
            rig.render(block, block);
            ASSERT_EQ(reader->synced.size(), 1u);
            // The expected phase is worked out from the position, not from step.unwrapped: the
            // division above rounds, and the comparison is exact, so both sides must start from
            // the same number.
            EXPECT_EQ(reader->synced[0], wrapped((position - step.barStart) * cycles + 8.0));
        }

        // The free phase: the last block's length at the rate, added and wrapped, block by block.
        p->setParameter(PatchParam::Mod1Rate, 1.0f);
        rig.render(block, block);
        reader->free.clear();
        const double increment = static_cast<double>(block) * reader->clock->speedPerSample;
        rig.render(block, block);
        // The start is taken from the clock once; from here on expected is carried forward by
        // itself, so a deviation in any block shows up instead of being adopted.
        double expected = reader->free.back();
        int wraps = 0;
        for (int b = 0; b < 4000; ++b) {
            reader->free.clear();
            rig.render(block, block);
            ASSERT_EQ(reader->free.size(), 1u);
            const double next = wrapped(expected + increment);
            // The increment is positive, so a phase lower than the one before means a wrap, and
            // the comparison adds 1.
            wraps += next < expected;
            expected = next;
            ASSERT_EQ(reader->free[0], expected) << "block " << b;
        }
        // Makes sure the run really crossed the wrap; without it, too slow a rate would let the
        // loop pass without testing that.
        EXPECT_GE(wraps, 2);
    }
}

// The LFO clocks the parts' voices run on: at each block the free phase moves on by the last
// block's length at its rate and wraps, and the synced phase is the position in the bar in
// cycles (from 8 cycles on), the same to the bit as the floor of each would give, in short and
// odd blocks, before the bar, and far ahead where the truncation leaves 32 bits.
TEST_F(PatchParameters, LfoClocksMoveByTheBlockAndFollowThePositionInTheBar)
{
    auto wrapped = [](double x) { return x - std::floor(x); };
    for (const int32_t block : {32, 17}) {
        SCOPED_TRACE(block);
        Rig rig;
        Z6Patch* p = rig.load(patchText(part("TestConst", "c")));
        ASSERT_NE(p, nullptr);
        p->setParameter(PatchParam::Mod1Rate, 0.9f);
        p->setParameter(PatchParam::Mod2Rate, 0.2f);
        rig.info.setBarStart(1.0);
        rig.render(block, block); // the clocks take the rates
        double free[2], increment[2];
        for (int l = 0; l < 2; ++l) {
            free[l] = p->lfoClock(l)->freePhase;
            increment[l] = static_cast<double>(block) * p->lfoClock(l)->speedPerSample;
            // With an increment of zero the free phase would stand still and the checks below
            // would prove little.
            ASSERT_GT(increment[l], 0.0);
        }
        // Among them, a phase just below zero for each LFO (before its 8 cycles).
        const double positions[] = {0.0,
                                    0.37,
                                    3.999,
                                    1.0 - 8.5 / p->lfoClock(0)->cyclesPerBeat,
                                    4.5,
                                    -0.25,
                                    1.0 - 8.25 / p->lfoClock(1)->cyclesPerBeat,
                                    1.0e9,
                                    7.0e12,
                                    12.125};
        // The positions built from 8.5 and 8.25 cycles come to -0.5 for the first LFO and -0.25
        // for the second, so they must read about 0.5 and 0.75.
        for (const double position : positions) {
            rig.info.setPosition(position);
            rig.render(block, block);
            for (int l = 0; l < 2; ++l) {
                const ModulatorParams* clock = p->lfoClock(l);
                // Uses the increment worked out before this block, because the clock moves on by
                // the length of the block already played.
                free[l] = wrapped(free[l] + increment[l]);
                EXPECT_EQ(clock->freePhase, free[l]) << "LFO " << l + 1 << " at " << position;
                EXPECT_EQ(clock->syncPhase, wrapped((position - 1.0) * clock->cyclesPerBeat + 8.0))
                    << "LFO " << l + 1 << " at " << position;
                // Taken again after each block for use in the next round, so it follows the speed
                // the clock holds now.
                increment[l] = static_cast<double>(block) * clock->speedPerSample;
            }
        }
    }
}
