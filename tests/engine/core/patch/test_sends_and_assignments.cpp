// Sends and outputs with their pan law and glides, the assignment modes, and the linear
// decibel value type.
#include "engine/core/dsp/MixKernels.h"
#include "engine/core/instance/StreamManager.h"
#include "engine/core/patch/Z6Assignment.h"
#include "engine/core/patch/Z6SendAndOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vesk::Z6;

namespace {

// A stream manager between stereo host buffers, and a block of signal to mix.
struct Mixer {
    static constexpr int32_t kFrames = 64;
    Z6StreamManager streams;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
    std::vector<float> in0 = std::vector<float>(kFrames, 1.0f), in1 = std::vector<float>(kFrames, 1.0f);
    // These pointers are taken from the vectors above, so the vectors must be declared first. A
    // copied Mixer would still point into the buffers of the one it was copied from.
    float* host[2] = {left.data(), right.data()};
    float* source[2] = {in0.data(), in1.data()};
    Z6SendAndOutput out;

    Mixer()
    {
        streams.setup(512, 2, 2);
        out.streamManager = &streams;
        // A full glide takes longer than one 64-frame block at this step, so tests that compare
        // exact gains call settle() first to put the gains on their targets.
        out.rampStep = 1.0f / 512.0f;
    }
    // Runs one whole block. It zeroes four send buses by hand, so a send that mixes nothing reads
    // as 0 and not as what an earlier block left there. A test about how the sends clear their own
    // buses must therefore not use this helper.
    void block(int32_t channels = 2)
    {
        streams.beginBlock(nullptr, host, kFrames, 0);
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 2; ++c)
                std::fill(streams.sendSet(s).channels[c], streams.sendSet(s).channels[c] + kFrames, 0.0f);
        out.process(source, kFrames, 0, channels);
    }
    // Reads the last frame of the block, where a glide has got furthest.
    float send(int k, int c = 0) { return streams.sendSet(k).channels[c][kFrames - 1]; }
};

} // namespace

TEST(SendAndOutputTest, PanLawKeepsTheCentreAtUnityAndBoostsTheSidePannedTo)
{
    // The factors are relative to the level. At the ends the near side gets the square root of 2
    // and the far side nothing. The quarter position is not a sine and cosine pair, which would
    // give 1.3066 and 0.5412.
    const struct {
        float pan, left, right;
    } cases[] = {{0.5f, 1.0f, 1.0f}, {0.0f, 1.4142137f, 0.0f}, {1.0f, 0.0f, 1.4142137f}, {0.25f, 1.2803f, 0.5732f}};
    for (const auto& c : cases) {
        Z6SendAndOutput out;
        // The level is written straight to the field, and setting the pan then recomputes the
        // targets from both: hard left gives 0.8 * 1.4142 = 1.1314 on the left.
        out.level = 0.8f;
        out.setParameter(Z6SendAndOutput::Pan, c.pan);
        EXPECT_NEAR(out.targets[Z6SendAndOutput::OutLeft], 0.8f * c.left, 1e-4f) << "pan " << c.pan;
        EXPECT_NEAR(out.targets[Z6SendAndOutput::OutRight], 0.8f * c.right, 1e-4f) << "pan " << c.pan;
        // The centre channel takes the level alone, whatever the pan.
        EXPECT_FLOAT_EQ(out.targets[Z6SendAndOutput::OutCentre], 0.8f);
    }
}

TEST(SendAndOutputTest, OutputBusNoneSilencesTheOutputButNotTheSends)
{
    Mixer m;
    m.out.setParameter(Z6SendAndOutput::OutputBus, 0.0f);     // "None"
    m.out.setParameter(Z6SendAndOutput::FirstSend + 0, 1.0f); // send 1 on
    m.out.setParameter(Z6SendAndOutput::FirstSend + 2, 0.5f); // level 0.5 (linear)
    // Without this the gains would still be gliding in the single block below, and the exact 0.5
    // would not be reached.
    m.out.settle();
    m.block();
    EXPECT_EQ(m.out.outputBus, 0);
    EXPECT_FLOAT_EQ(m.left[10], 0.0f);
    EXPECT_FLOAT_EQ(m.send(0), 0.5f);
    // The bus records how many channels were written to it in this block, here both.
    EXPECT_EQ(m.streams.sendSet(0).width, 2);

    m.out.setParameter(Z6SendAndOutput::OutputBus, 0.03f); // "Out 1": the main bus
    EXPECT_EQ(m.out.outputBus, 1);
    // There is deliberately no settle() before this block: the first frame can be at full gain
    // only if the change of bus itself moved the current gains.
    m.block();
    EXPECT_NEAR(m.left[0], 1.0f, 1e-5f) << "a new bus starts at its gain, without a glide";
}

TEST(SendAndOutputTest, PostFaderSendsFollowTheLevelAndPreFaderSendsDoNot)
{
    Mixer m;
    // Each send has three consecutive parameters: on at 3k, pre-fader at 3k + 1 and level at 3k +
    // 2. That is why FirstSend + 4 below is the pre-fader switch of the second send.
    for (int k = 0; k < 2; ++k) {
        m.out.setParameter(Z6SendAndOutput::FirstSend + 3 * k, 1.0f);
        m.out.setParameter(Z6SendAndOutput::FirstSend + 3 * k + 2, 1.0f);
    }
    m.out.setParameter(Z6SendAndOutput::FirstSend + 4, 1.0f); // send 2 pre-fader
    m.out.level = 1.0f;
    // Writing the level field does not touch the targets, so updateGains() has to follow it, and
    // settle() has to come after that to take up the new targets.
    m.out.updateGains();
    m.out.settle();
    m.block();
    EXPECT_FLOAT_EQ(m.send(0), 1.0f) << "post-fader at level 1 adds the signal once";
    EXPECT_FLOAT_EQ(m.send(1), 1.0f);

    m.out.level = 0.0f; // a muted patch
    m.out.updateGains();
    m.out.settle();
    m.block();
    EXPECT_FLOAT_EQ(m.send(0), 0.0f);
    EXPECT_FLOAT_EQ(m.send(1), 1.0f) << "a pre-fader send still carries it";
    // The previous block left 1.0 in this host buffer and the test does not clear it, so the zero
    // also shows that old output does not survive into a new block.
    EXPECT_FLOAT_EQ(m.left[5], 0.0f);
}

TEST(SendAndOutputTest, ASendBusHoldsOnlyThisBlocksSignal)
{
    // Nothing but the sends themselves clears a send bus: with no return patch reading it,
    // its content must still be this block's, not the sum of every block so far.
    Mixer m;
    m.out.setParameter(Z6SendAndOutput::FirstSend + 0, 1.0f);
    m.out.setParameter(Z6SendAndOutput::FirstSend + 2, 0.5f);
    m.out.settle();
    // The block is run by hand because Mixer::block() would zero the buses itself and hide a
    // build-up. If the blocks were summed, the result would be 1.5 in place of 0.5.
    for (int b = 0; b < 3; ++b) {
        m.streams.beginBlock(nullptr, m.host, Mixer::kFrames, 0);
        m.out.process(m.source, Mixer::kFrames, 0, 2);
    }
    EXPECT_FLOAT_EQ(m.send(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(m.send(0, 1), 0.5f);

    // A second writer in the same block adds to the first.
    Z6SendAndOutput second;
    second.streamManager = &m.streams;
    second.rampStep = 1.0f / 512.0f;
    second.setParameter(Z6SendAndOutput::FirstSend + 0, 1.0f);
    second.setParameter(Z6SendAndOutput::FirstSend + 2, 0.25f);
    second.settle();
    m.streams.beginBlock(nullptr, m.host, Mixer::kFrames, 0);
    m.out.process(m.source, Mixer::kFrames, 0, 1); // mono first: channel 1 is cleared by the wider writer
    second.process(m.source, Mixer::kFrames, 0, 2);
    // Channel 0 holds both writers, 0.5 + 0.25. Channel 1 was skipped by the mono writer and still
    // held 0.5 from the block before, so a missing clear would show as 0.75 there.
    EXPECT_FLOAT_EQ(m.send(0, 0), 0.75f);
    EXPECT_FLOAT_EQ(m.send(0, 1), 0.25f);
}

TEST(SendAndOutputTest, GainChangesGlideFromTheLastValue)
{
    Mixer m;
    // Settles at full gain first, then moves the target to 0 without settling, so the block starts
    // with the current gain at 1 and the target at 0.
    m.out.updateGains();
    m.out.settle();
    m.out.level = 0.0f;
    m.out.updateGains();
    m.block();
    EXPECT_NEAR(m.left[0], 1.0f, 1e-5f) << "the glide starts at the gain reached";
    EXPECT_LT(m.left[63], m.left[0]);
    EXPECT_GT(m.left[63], 0.0f);
    // The glide may not step back up at any frame, not just end lower than it began.
    for (int i = 1; i < 64; ++i)
        ASSERT_LE(m.left[i], m.left[i - 1]);
    // 200 blocks are 12800 frames, ample for the glide to finish. The comparison after it is
    // exact, so a gain that merely creeps towards 0 would fail.
    for (int b = 0; b < 200; ++b)
        m.block();
    EXPECT_EQ(m.out.currents[Z6SendAndOutput::OutLeft], 0.0f) << "snaps to the target at the end";

    m.block(0); // no channels: nothing mixed, gains jump
    EXPECT_FLOAT_EQ(m.left[0], 0.0f);
}

TEST(SendAndOutputTest, DisabledOutputAndSendsStopMixing)
{
    Mixer m;
    m.out.setParameter(Z6SendAndOutput::FirstSend, 1.0f);
    m.out.setParameter(Z6SendAndOutput::FirstSend + 2, 1.0f);
    m.out.setParameter(Z6SendAndOutput::OutputEnabled, 0.0f);
    m.out.setParameter(Z6SendAndOutput::SendsEnabled, 0.0f);
    // An index that belongs to no parameter must leave the state as it is.
    m.out.setParameter(99, 1.0f); // ignored
    m.out.settle();
    m.block();
    EXPECT_FLOAT_EQ(m.left[3], 0.0f);
    // block() zeroed the bus beforehand, so any signal here would have come from the disabled
    // send.
    EXPECT_FLOAT_EQ(m.send(0), 0.0f);
}

// The usual block's one pass (mix into the output, clear the source) is taken only while it
// gives what process and a clear give: settled gains, silent sends, and ranges apart, which it
// checks again whenever the buffers or the block length differ from the last ones it checked.
TEST(SendAndOutputTest, OnePassPairOnlyWhereItEqualsTheMixAndTheClear)
{
    Mixer m;
    for (int k = 0; k < Z6SendAndOutput::kSends; ++k)
        m.out.setParameter(Z6SendAndOutput::FirstSend + 3 * k + 1, 1.0f); // pre-fader: the output's own
    m.out.setParameter(Z6SendAndOutput::Pan, 0.0f);
    m.out.settle();
    const float gain = m.out.targets[Z6SendAndOutput::OutLeft];
    // Opens a block and asks for the one-pass job. A refusal returns before anything is mixed, so
    // the caller may still run process() in the same block; a success mixes and leaves the source
    // zeroed, so the source must be refilled before the next level check.
    auto pass = [&](float* const* source, int32_t frames) {
        m.streams.beginBlock(nullptr, m.host, frames, 0);
        Z6SendAndOutput::PairMix job{};
        if (!m.out.takePair(source, frames, 0, job))
            return false;
        mixPairAndClear(job.destination, job.source, frames, job.gain);
        return true;
    };
    // The second length differs from the first, which forces a new range check, and as an odd
    // number it leaves a remainder in any loop that works on several frames at a time.
    for (const int32_t block : {32, 17}) {
        SCOPED_TRACE(block);
        std::fill(m.in0.begin(), m.in0.end(), 1.0f);
        ASSERT_TRUE(pass(m.source, block));
        EXPECT_FLOAT_EQ(m.left[block - 1], gain);
        EXPECT_EQ(m.right[block - 1], 0.0f) << "panned hard left";
        EXPECT_EQ(m.in0[block - 1], 0.0f) << "the source cleared";
        EXPECT_EQ(m.in0[block], 1.0f) << "past the block untouched";

        // This source starts four frames into the left output. Clearing it in the same pass would
        // wipe output already mixed, so the pass has to be refused.
        float* onOutput[2] = {m.left.data() + 4, m.in1.data()};
        EXPECT_FALSE(pass(onOutput, block)) << "a source on the output";
        // A different pointer array holding the original addresses: what counts is where the
        // buffers lie, and the refusal just before must not stick.
        float* const same[2] = {m.source[0], m.source[1]};
        EXPECT_TRUE(pass(same, block)) << "apart again";
    }
    // Apart for a block of 17, not for one of 32: the length is part of what was checked.
    float* nearOutput[2] = {m.left.data() + 20, m.in1.data()};
    // With 17 frames the output covers left[0] to left[16] and the source left[20] to left[36].
    // With 32 frames they cover 0 to 31 and 20 to 51, and share 20 to 31.
    EXPECT_TRUE(pass(nearOutput, 17));
    EXPECT_FALSE(pass(nearOutput, 32));

    // What the gains allow is kept between blocks: a new target, and a glide of process's
    // towards it, are followed, and the pass takes the gains the glide reached.
    m.out.setParameter(Z6SendAndOutput::Pan, 0.5f);
    EXPECT_FALSE(pass(m.source, 32)) << "a gain on its way";
    // Each refused try lets process() carry the glide on by 32 frames, until the pass is accepted
    // or 400 tries are used up. The accepted pass clears the sources, hence the refill after the
    // loop.
    for (int k = 0; k < 400 && !pass(m.source, 32); ++k)
        m.out.process(m.source, 32, 0, 2);
    std::fill(m.in0.begin(), m.in0.end(), 1.0f);
    std::fill(m.in1.begin(), m.in1.end(), 1.0f);
    ASSERT_TRUE(pass(m.source, 32)) << "settled at the centre";
    EXPECT_FLOAT_EQ(m.left[31], m.out.targets[Z6SendAndOutput::OutLeft]);
    EXPECT_FLOAT_EQ(m.right[31], m.out.targets[Z6SendAndOutput::OutRight]);
    EXPECT_NEAR(m.right[31], m.left[31], 1e-6f) << "the centre's gains, not the hard left's";
    m.out.setParameter(Z6SendAndOutput::Level, 0.5f);
    EXPECT_FALSE(pass(m.source, 32)) << "the level on its way";
    m.out.settle();
    std::fill(m.in0.begin(), m.in0.end(), 1.0f);
    ASSERT_TRUE(pass(m.source, 32));
    EXPECT_FLOAT_EQ(m.left[31], m.out.targets[Z6SendAndOutput::OutLeft]);
    // The centre has unity gain, so the level of 0.5 should arrive as about 0.5; the previous gain
    // of 1 would fail here.
    EXPECT_LT(m.left[31], 0.51f);
    m.out.setParameter(Z6SendAndOutput::FirstSend, 1.0f);
    m.out.setParameter(Z6SendAndOutput::FirstSend + 2, 0.5f);
    EXPECT_FALSE(pass(m.source, 32)) << "a send to feed";
}

TEST(LinearDecibelTypeTest, ShowsAndParsesTheGainInDecibels)
{
    const vqParameterTypeLin_dB type("%+.1f", "dB", -100.0f, 0.0f);
    char text[vqParameterType::TextCapacity];
    type.formatValue(text, 1.0f);
    // The format asks for a sign, yet 0 dB is expected without a plus.
    EXPECT_STREQ(text, "0.0");
    type.formatValue(text, 0.5f);
    EXPECT_STREQ(text, "-6.0");
    // Silence has no finite decibel value, so a fixed -200 stands in for it, well below the type's
    // minimum of -100.
    EXPECT_FLOAT_EQ(type.toDisplayValue(0.0f), -200.0f);
    // 10^(-6.0206 / 20) is 0.5. The second argument is the value kept when the text holds no
    // number, as the last check shows.
    EXPECT_NEAR(type.parseText("-6.0206", 1.0f), 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(type.parseText("+3", 0.5f), 1.0f) << "nothing above 0 dB";
    EXPECT_FLOAT_EQ(type.parseText("-150", 0.5f), 0.0f) << "below the minimum: silence";
    EXPECT_FLOAT_EQ(type.parseText("abc", 0.5f), 0.5f) << "nothing read keeps the value";
}

TEST(AssignmentTest, ModesMapInputsAndReleases)
{
    constexpr float kNone = Z6Assignment::kNoChange;
    // Each row feeds its inputs in order to one assignment, with -1 as a release, and ends with
    // the expected stored value. Direct scales into the range: 0.2 + 0.6 * 0.5 = 0.5. Switch turns
    // over at exactly 0.5. Relative stores the input but reports no change. Toggle ignores the
    // release and goes back to the minimum on the second press, while Held does so on the release.
    // Proportional, Velocity, Glide and DrumPad return the input unscaled: 0.3 stays 0.3, not
    // 0.38.
    const struct {
        int32_t mode;
        std::vector<float> inputs;
        std::vector<float> results;
        float current;
    } cases[] = {
        {AssignMode::Direct, {0.5f}, {0.2f + 0.6f * 0.5f}, 0.5f},
        {AssignMode::Switch, {0.49f, 0.5f}, {0.2f, 0.8f}, 0.5f},
        {AssignMode::Relative, {0.7f}, {kNone}, 0.7f},
        {AssignMode::Proportional, {0.3f}, {0.3f}, 0.5f},
        {AssignMode::Current, {-1.0f, 0.1f}, {kNone, 0.8f}, 1.0f},
        {AssignMode::Trigger, {0.1f, -1.0f}, {0.8f, kNone}, 0.0f},
        {AssignMode::Toggle, {0.1f, -1.0f, 0.1f}, {0.8f, kNone, 0.2f}, 0.0f},
        {AssignMode::Held, {0.1f, -1.0f}, {0.8f, 0.2f}, 0.0f},
        {AssignMode::Velocity, {0.5f, -1.0f}, {0.5f, kNone}, 0.0f},
        {AssignMode::Glide, {0.4f}, {0.4f}, 0.5f},
        {AssignMode::DrumPad, {0.9f}, {0.9f}, 0.5f},
    };
    for (const auto& c : cases) {
        // A fresh assignment for each row, because Toggle and others depend on the state left by
        // earlier inputs.
        Z6Assignment a;
        a.mode = c.mode;
        a.min = 0.2f;
        a.max = 0.8f;
        a.untouchedDefault = 1;
        for (size_t i = 0; i < c.inputs.size(); ++i)
            EXPECT_FLOAT_EQ(a.map(c.inputs[i]), c.results[i]) << "mode " << c.mode << " step " << i;
        EXPECT_FLOAT_EQ(a.current, c.current) << "mode " << c.mode;
        EXPECT_EQ(a.untouchedDefault, 0);
    }
    Z6Assignment inactive;
    inactive.active = 0;
    inactive.untouchedDefault = 1;
    EXPECT_EQ(inactive.map(1.0f), kNone);
    EXPECT_EQ(inactive.untouchedDefault, 1) << "an inactive assignment stays untouched";
}

TEST(AssignmentTest, ModeNamesRoundTripAndRelativeOffsetIsBipolar)
{
    for (int32_t mode = 1; mode < AssignMode::Count; ++mode)
        EXPECT_EQ(Z6Assignment::modeFromName(Z6Assignment::modeName(mode)), mode);
    // An unknown name falls back to Direct.
    EXPECT_EQ(Z6Assignment::modeFromName("xyz"), AssignMode::Direct);
    Z6Assignment a;
    a.current = 1.0f;
    EXPECT_FLOAT_EQ(a.relativeOffset(), 1.0f);
    a.current = 0.5f;
    EXPECT_FLOAT_EQ(a.relativeOffset(), 0.0f);
    // The offset is 2 * current - 1, so the MIDI centre value 64 gives 1/127 and is not rounded to
    // zero.
    a.current = 64.0f / 127.0f;
    EXPECT_FLOAT_EQ(a.relativeOffset(), 2.0f * 64.0f / 127.0f - 1.0f);
}

TEST(AssignmentTest, DeletingTheHeadDeletesALongChainWithoutRecursion)
{
    auto* head = new Z6Assignment;
    head->appendToChain(new Z6Assignment);
    Z6Assignment* tail = head->nextInSource;
    // Linking at the tail avoids walking the chain for each new node. A destructor that called
    // itself for the next node would need about 200000 nested calls.
    for (int i = 0; i < 200000; ++i) {
        tail->nextInSource = new Z6Assignment;
        tail = tail->nextInSource;
    }
    AssignmentTables tables;
    *tables.head(AssignSource::Controller, 7) = head;
    // An index outside the source's table gives null, not a pointer past its end.
    EXPECT_EQ(tables.head(AssignSource::Controller, 132), nullptr);
    EXPECT_EQ(tables.head(AssignSource::AutoLane, 11), &tables.autoLanes[11]);
    // The tables own the chains hung on their heads: clear() deletes the nodes and resets the slot
    // to null, so the test deletes nothing itself.
    tables.clear(); // must not overflow the stack
    EXPECT_EQ(tables.controllers[7], nullptr);
}
