// The master groove part: presets, step edits with their normalising, template blocks and
// the decoding of groove template blocks.
#include "GrooveBlocks.h"

#include "engine/sequencers/groove/BrakkaMasterGroove.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/StreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace master_groove_unit {

using namespace Vesk::Z6;
using groovetest::Entry;
using groovetest::grooveBlock;

namespace {

// Tests the master groove through its data and parameter calls, with a stub parent and a counting
// observer around it. Edits, presets and groove blocks change a template of sixteen offsets; the
// depth parameter scales it into the applied groove, and the change is announced both to the
// parent as 'nwgr' and to the observer as 'updt'. The fixture wires these together before each
// test. Refused input has to leave the template and name as they were.
class Owner : public vqDSP_Parent {
public:
    bool setData(int32_t id, const void*, int32_t) override
    {
        // The message is only counted; false is returned for it just as for an id this parent does
        // not know.
        if (id == vesk::fourCC("nwgr"))
            ++newGrooves;
        return false;
    }
    const void* getData(int32_t id, int32_t* length) override
    {
        // A pattern of 0 counts as no answer and falls through to the base class, so a test
        // switches the answer on by setting a non-zero number.
        if (id == vesk::fourCC("carp") && currentPattern) {
            *length = 4;
            return &currentPattern;
        }
        return vqDSP_Parent::getData(id, length);
    }
    int newGrooves = 0;
    int32_t currentPattern = 0;
};

// Counts state notifications that carry 'updt' and ignores the others, so a test can tell how
// often the groove announced a change.
class Updates : public vqObserver {
public:
    void notify(vqDSP*, int32_t kind, int32_t index, float, void*, int32_t) override
    {
        if (kind == vqObserver::KindState && index == vesk::fourCC("updt"))
            ++count;
    }
    int count = 0;
};

class Groove : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.setSampleRate(48000.0f);
        info.setTempo(120.0);
        groove = std::make_unique<BrakkaMasterGroove>(&owner, &info);
        updates = new Updates;
        ASSERT_TRUE(groove->installObserver(updates));
        // Messages sent while the groove was being built do not count, so the tests start from
        // zero.
        owner.newGrooves = 0;
    }
    // Packs a step edit into the 20-byte block: operation at byte 0, step at 4, flags at 8 and
    // value at 12, with the last four bytes zero. The result tells whether the groove accepted it.
    bool edit(int32_t op, int32_t step, uint32_t flags, float value)
    {
        uint8_t block[20] = {};
        std::memcpy(block, &op, 4);
        std::memcpy(block + 4, &step, 4);
        std::memcpy(block + 8, &flags, 4);
        std::memcpy(block + 12, &value, 4);
        return groove->setData(BrakkaMasterGroove::kStepEditId, block, 20);
    }
    bool preset(int32_t n) { return groove->setData(BrakkaMasterGroove::kPresetId, &n, 4); }
    const float* t() const { return groove->grooveTemplate(); }

    veskPlugin::vqStreamInfo info;
    // The groove is given the addresses of info and owner, so both are declared before it; members
    // are destroyed in reverse order, and the groove goes first.
    Owner owner;
    std::unique_ptr<BrakkaMasterGroove> groove;
    Updates* updates = nullptr;
};

TEST_F(Groove, DepthScalesTheTemplateAndTellsTheSequencers)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(t()[i], i % 2 ? 0.083333f : 0.0f);
    EXPECT_EQ(groove->grooveName(), "1/16 Swing");
    // The factor is 2 x depth - 1: depth 0.75 gives 0.5, depth 0.5 flattens the groove, and depth
    // 0 turns it round.
    const struct {
        float depth, factor;
    } rows[] = {{0.5f, 0.0f}, {1.0f, 1.0f}, {0.0f, -1.0f}, {0.75f, 0.5f}};
    for (const auto& row : rows) {
        groove->setParameter(BrakkaMasterGroove::GrooveDepth, row.depth);
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(groove->appliedGroove()[i], row.factor * t()[i]) << row.depth;
    }
    // Four rows set the depth four times, and each change is announced once to the parent and once
    // to the observer.
    EXPECT_EQ(owner.newGrooves, 4);
    EXPECT_EQ(updates->count, 4);
    int32_t length = 0;
    EXPECT_EQ(groove->getData(BrakkaMasterGroove::kAppliedId, &length), groove->appliedGroove());
    EXPECT_EQ(length, 64);
}

TEST_F(Groove, DepthShowsTheFactorItAppliesToTheTemplate)
{
    const vqParameterInfo* info = groove->getParameterInfo(BrakkaMasterGroove::GrooveDepth);
    ASSERT_NE(info, nullptr);
    const struct {
        float depth;
        const char* shown;
    } rows[] = {{0.0f, "-100"}, {0.25f, "-50"}, {0.5f, "0"}, {0.75f, "50"}, {1.0f, "100"}};
    for (const auto& row : rows) {
        groove->setParameter(BrakkaMasterGroove::GrooveDepth, row.depth);
        char text[vqParameterType::TextCapacity];
        info->type->formatValue(text, row.depth);
        EXPECT_STREQ(text, row.shown) << row.depth;
        // The offset of a swung step against the template's own.
        EXPECT_NEAR(100.0f * groove->appliedGroove()[1] / t()[1], std::atof(text), 0.01f) << text;
    }
}

TEST_F(Groove, PresetsZeroToFourOnly)
{
    // Offsets are in beats, so 0.25f times a share means that share of a sixteenth. Preset 0 gives
    // 0.25 x 0.333 = 0.08325, slightly less than the 0.083333 a new groove starts with under the
    // same name.
    const struct {
        int32_t n;
        const char* name;
        float step1, step0;
    } rows[] = {{0, "1/16 Swing", 0.25f * 0.333f, 0.0f},
                {1, "1/8 Swing", 0.55f * 0.167f, 0.0f},
                {2, "1/4 Swing", 0.082f, 0.0f},
                {3, "Laid Back", 0.25f * 0.35f, 0.25f * 0.4f},
                {4, "Ahead", 0.25f * -0.3f, 0.25f * -0.4f}};
    for (const auto& row : rows) {
        // Without an edit before it, the check that a preset clears the modified mark would prove
        // nothing.
        edit(0, 5, 0, 0.1f); // modified first
        ASSERT_TRUE(preset(row.n));
        EXPECT_EQ(groove->grooveName(), row.name);
        EXPECT_FALSE(groove->modified());
        EXPECT_FLOAT_EQ(t()[1], row.step1) << row.name;
        EXPECT_FLOAT_EQ(t()[0], row.step0) << row.name;
    }
    const std::string before = groove->grooveName();
    EXPECT_FALSE(preset(5));
    EXPECT_FALSE(preset(-1)) << "a negative preset would read before the table";
    EXPECT_FALSE(groove->setData(BrakkaMasterGroove::kPresetId, "\x01", 1)) << "too short";
    EXPECT_EQ(groove->grooveName(), before);
}

TEST_F(Groove, StepEditsKeepTheStepsInOrderAndMarkTheName)
{
    ASSERT_TRUE(edit(0, 3, 0, 0.3f));
    EXPECT_FLOAT_EQ(t()[3], 0.3f);
    // Sixteenths lie 0.25 beat apart. With step 3 moved 0.3 late, step 4 needs an offset of at
    // least 0.3 - 0.25 = 0.05 to stay behind it.
    EXPECT_GE(t()[4], 0.05f - 1e-6f) << "step 4 may not lie before step 3";
    EXPECT_EQ(groove->grooveName(), "1/16 Swing*");
    ASSERT_TRUE(edit(0, 8, 0, -0.4f));
    // The same rule works backwards: step 8 at -0.4 pulls step 7 to -0.4 + 0.25 = -0.15 or
    // earlier.
    EXPECT_LE(t()[7], -0.15f + 1e-6f) << "step 7 may not lie after step 8";
    EXPECT_EQ(groove->grooveName(), "1/16 Swing*") << "marked once";

    // Relative edits from the edit base, held within a third of a step.
    ASSERT_TRUE(edit(1, 0, 1u, 1.0f));
    for (int i = 0; i < 16; ++i)
        EXPECT_LE(t()[i], 1.0f / 3.0f + 1e-6f);
    // The value 0.2 sent along is ignored once the flag is set.
    ASSERT_TRUE(edit(0, 2, 4u, 0.2f));
    EXPECT_EQ(t()[2], 0.0f) << "flag bit 2 zeroes";
    EXPECT_FALSE(edit(0, 16, 0, 0.1f)) << "a step outside the bar";
    EXPECT_FALSE(edit(0, -1, 0, 0.1f));
    EXPECT_FALSE(edit(2, 0, 0, 0.1f)) << "no such operation";
    EXPECT_FALSE(edit(0, 1, 0, NAN));
}

TEST_F(Groove, TemplateBlocksInEitherByteOrder)
{
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = 0.01f * i;
    ASSERT_TRUE(groove->setData(BrakkaMasterGroove::GroovePattern, values, 64));
    EXPECT_FLOAT_EQ(t()[15], 0.15f);
    uint8_t swapped[64];
    // Reverses the bytes within each float: byte 0 is taken from 3, and byte 5 from 4 + 3 - 1 = 6.
    for (int i = 0; i < 64; ++i)
        swapped[i] = reinterpret_cast<const uint8_t*>(values)[(i / 4) * 4 + 3 - i % 4];
    // The caller's array changes after it was handed over. That step 15 still reads 0.15 below
    // shows the groove keeps values of its own.
    values[15] = 0.2f;
    ASSERT_TRUE(groove->setData(BrakkaMasterGroove::GroovePattern, swapped, 64));
    EXPECT_FLOAT_EQ(t()[15], 0.15f);
    const float wild[16] = {1.0e20f}; // swapped: about -1.2e27
    EXPECT_FALSE(groove->setData(BrakkaMasterGroove::GroovePattern, wild, 64)) << "in range in neither order";
    // 60 bytes hold only fifteen floats, and a partial template is not accepted.
    EXPECT_FALSE(groove->setData(BrakkaMasterGroove::GroovePattern, values, 60));
    int32_t length = 0;
    const float* copy = static_cast<const float*>(groove->getData(BrakkaMasterGroove::GroovePattern, &length));
    EXPECT_EQ(length, 64);
    EXPECT_FLOAT_EQ(copy[15], 0.15f);
}

std::vector<Entry> evenStepEntries()
{
    std::vector<Entry> e;
    for (int j = 0; j < 16; j += 2) {
        const double p = 0.25 * j;
        e.push_back({p - 0.1, p + 0.1, p + 0.01 * (j / 2 + 1), 100});
    }
    return e; // 8 entries over 4 beats: two per beat
}

TEST_F(Groove, DecodedTemplateFillsEvenStepsAndInterpolatesTheOdd)
{
    for (bool big : {false, true}) {
        // Builds a new groove for the second byte order, so that it cannot pass on the template
        // the first one left.
        SetUp();
        const std::vector<uint8_t> block = grooveBlock(4.0, evenStepEntries(), big, 5);
        ASSERT_TRUE(
            groove->setData(BrakkaMasterGroove::kTemplateBlockId, block.data(), static_cast<int32_t>(block.size())));
        for (int j = 0; j < 16; j += 2)
            EXPECT_NEAR(t()[j], 0.01 * (j / 2 + 1), 1e-5) << "step " << j << (big ? " big" : " little");
        // Odd steps have no entry and take the mean of their neighbours: step 1 gets (0.01 + 0.02)
        // / 2 = 0.015, and step 15 wraps round to (0.08 + 0.01) / 2 = 0.045.
        EXPECT_NEAR(t()[1], 0.5f * (t()[0] + t()[2]), 1e-6f);
        EXPECT_NEAR(t()[15], 0.5f * (t()[14] + t()[0]), 1e-6f) << "step 15 takes steps 14 and 0";
        EXPECT_GE(owner.newGrooves, 1);
    }
    BrakkaMasterGroove::DecodedTemplate decoded;
    const std::vector<uint8_t> block = grooveBlock(4.0, evenStepEntries(), false);
    ASSERT_TRUE(BrakkaMasterGroove::decodeGrooveTemplate(block.data(), static_cast<int32_t>(block.size()), decoded));
    EXPECT_EQ(decoded.header[0], 0xAB);
    EXPECT_EQ(decoded.count, 8);
    EXPECT_FLOAT_EQ(decoded.loopLength, 4.0f);
    EXPECT_NEAR(decoded.entries[1].velocity, 100.0f / 127.0f, 1e-6f);
}

TEST_F(Groove, GrooveBlocksThatLieAboutTheirSizeOrLoopAreRefused)
{
    const std::vector<uint8_t> good = grooveBlock(4.0, evenStepEntries(), false);
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    float before[16];
    // A bytewise copy, so that even the smallest change made by a refused block would show.
    std::memcpy(before, t(), sizeof before);
    EXPECT_FALSE(
        groove->setData(BrakkaMasterGroove::kTemplateBlockId, shorter.data(), static_cast<int32_t>(shorter.size())));
    std::vector<uint8_t> skipping = good;
    skipping[72] = 200; // a variable part that pushes the entries past the end
    EXPECT_FALSE(
        groove->setData(BrakkaMasterGroove::kTemplateBlockId, skipping.data(), static_cast<int32_t>(skipping.size())));
    const std::vector<uint8_t> noLoop = grooveBlock(0.0, evenStepEntries(), false);
    EXPECT_FALSE(
        groove->setData(BrakkaMasterGroove::kTemplateBlockId, noLoop.data(), static_cast<int32_t>(noLoop.size())));
    const std::vector<uint8_t> backwards = grooveBlock(-1.0, evenStepEntries(), true);
    EXPECT_FALSE(groove->setData(BrakkaMasterGroove::kTemplateBlockId, backwards.data(),
                                 static_cast<int32_t>(backwards.size())));
    // The data is good here, but the length given cuts it off, and the length decides.
    EXPECT_FALSE(groove->setData(BrakkaMasterGroove::kTemplateBlockId, good.data(), 85));
    EXPECT_FALSE(groove->setData(BrakkaMasterGroove::kTemplateBlockId, nullptr, 4000));
    EXPECT_EQ(std::memcmp(before, t(), sizeof before), 0) << "nothing changed";
    // A block without entries is well formed, so it is accepted although it has nothing to put in
    // the template.
    const std::vector<uint8_t> empty = grooveBlock(4.0, {}, false);
    EXPECT_TRUE(
        groove->setData(BrakkaMasterGroove::kTemplateBlockId, empty.data(), static_cast<int32_t>(empty.size())));
    EXPECT_EQ(std::memcmp(before, t(), sizeof before), 0) << "no entries: nothing changes";
}

TEST_F(Groove, NamesAndTheCurrentSixteenth)
{
    // The modified state follows the name's closing asterisk, so setting a name can switch it on
    // or off.
    EXPECT_TRUE(groove->setData(BrakkaMasterGroove::GrooveName, "Mine*", 6));
    EXPECT_TRUE(groove->modified());
    EXPECT_TRUE(groove->setData(BrakkaMasterGroove::GrooveName, "Mine", 4)) << "no terminator needed";
    EXPECT_FALSE(groove->modified());
    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(groove->getData(BrakkaMasterGroove::GrooveName, &length)), "Mine");
    // The length returned counts the terminator: four letters and a zero byte.
    EXPECT_EQ(length, 5);
    groove->setData(BrakkaMasterGroove::AccentName, "A", 1);
    EXPECT_EQ(groove->getData(BrakkaMasterGroove::AccentName, &length), nullptr);

    info.setPosition(5.25);
    info.setBarStart(4.0);
    EXPECT_EQ(groove->getData(BrakkaMasterGroove::kCurrentStepId, &length), nullptr) << "no 'carp' answer";
    owner.currentPattern = 1;
    const void* step = groove->getData(BrakkaMasterGroove::kCurrentStepId, &length);
    ASSERT_NE(step, nullptr);
    // Counted in sixteenths from the bar start: (5.25 - 4.0) x 4 = 5.
    EXPECT_EQ(*static_cast<const int32_t*>(step), 5);
}

} // namespace

} // namespace master_groove_unit
