// The sound randomizer base: series, back and forward, groups, and what the owner hears.
#include "engine/instruments/randomizer/AbstractRandomizerModel.h"

#include "framework/ParameterType.h"
#include "framework/vqDSP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Vesk::Z6;

namespace {

const vqParameterTypeFloat kUnit("%.2f", "", 0.0f, 1.0f);
const vqParameterInfo kTable[] = {
    {0, "A0", 0, 0.1f, "A0", &kUnit, nullptr, 0, nullptr}, {1, "A1", 0, 0.2f, "A1", &kUnit, nullptr, 0, nullptr},
    {2, "A2", 0, 0.3f, "A2", &kUnit, nullptr, 0, nullptr}, {3, "B0", 0, 0.4f, "B0", &kUnit, nullptr, 0, nullptr},
    {4, "B1", 0, 0.5f, "B1", &kUnit, nullptr, 0, nullptr}, {5, "B2", 0, 0.6f, "B2", &kUnit, nullptr, 0, nullptr},
};
// Must match the rows of kTable; the loops, the size of Owner::applied and the split into threes
// rely on it.
constexpr int32_t kCount = 6;

class Parent : public vqDSP_Parent {
public:
    void childParameterChanged(veskPlugin::IDSPInterface*, int32_t index, float value) override
    {
        changes.push_back({index, value});
    }
    std::vector<std::pair<int32_t, float>> changes;
};

class Owner;

// Two groups of three parameters; each draw is a fresh value 0..1.
class TestRandomizer : public AbstractRandomizerModel {
public:
    explicit TestRandomizer(vqDSP* owner) : AbstractRandomizerModel(owner)
    {
        createHistory();
        addGroup("A", 0);
        addGroup("B", 1);
        // A fixed seed gives the same draws on each run, so the inequality checks below cannot
        // fail by chance.
        m_random.seed(12345);
    }
    void randomize() override
    {
        beginVariation();
        // Index / 3 gives the group: 0 to 2 belong to group 0, 3 to 5 to group 1. A disabled group
        // consumes no random numbers.
        for (int32_t i = 0; i < kCount; ++i)
            if (isGroupEnabled(i / 3))
                setOwnerParameter(i, m_random.unit());
        endVariation();
    }
    void back() override { stepBack(); }
    void forward() override { stepForward(); }
};

class Owner : public vqDSP {
public:
    explicit Owner(Parent* parent) : vqDSP(parent, nullptr)
    {
        setupParameters(kTable, kCount, kCount);
        randomizer = std::make_unique<TestRandomizer>(this);
    }
    void setParameter(int32_t index, float value) override
    {
        vqDSP::setParameter(index, value);
        applied[index] = value; // what the sound follows
        // The pointer is null until the constructor's last statement has finished, so a call
        // during setup must skip this.
        if (randomizer)
            randomizer->clearStarted();
    }
    std::vector<float> values()
    {
        std::vector<float> v;
        for (int32_t i = 0; i < kCount; ++i)
            v.push_back(getParameter(i));
        return v;
    }
    // Starts at the table's values and changes only in setParameter, so it shows what was really
    // applied.
    float applied[kCount] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    std::unique_ptr<TestRandomizer> randomizer;
};

class RandomizerTest : public ::testing::Test {
protected:
    // Declared before the owner, which takes its address; the parent is thus also destroyed after
    // it.
    Parent parent;
    Owner owner{&parent};
    TestRandomizer& r = *owner.randomizer;
};

TEST_F(RandomizerTest, BackAndForwardStepThroughTheVariationsOfASeries)
{
    EXPECT_FALSE(r.canGoBack());
    EXPECT_FALSE(r.canGoForward());
    const std::vector<float> start = owner.values();
    r.randomize();
    const std::vector<float> first = owner.values();
    EXPECT_NE(first, start);
    EXPECT_TRUE(r.started());
    r.randomize();
    const std::vector<float> second = owner.values();
    EXPECT_NE(second, first);
    ASSERT_TRUE(r.canGoBack());
    r.back();
    EXPECT_EQ(owner.values(), first);
    ASSERT_TRUE(r.canGoForward());
    r.forward();
    EXPECT_EQ(owner.values(), second);
    // The series holds start, first and second, so two steps back from second reach the start.
    r.back();
    r.back();
    EXPECT_EQ(owner.values(), start) << "back to the sound the series started from";
    EXPECT_FALSE(r.canGoBack());
    for (int32_t i = 0; i < kCount; ++i)
        EXPECT_EQ(owner.applied[i], start[static_cast<size_t>(i)]) << "every value is applied again";
}

TEST_F(RandomizerTest, EveryVariationOfASeriesStartsFromItsFirstSnapshotAndTellsTheParent)
{
    const std::vector<float> start = owner.values();
    r.randomize();
    r.setGroupEnabled(1, 0); // B off in the middle of the series
    // Drops the first variation's notices, so the flags below reflect only the second one.
    parent.changes.clear();
    r.randomize();
    const std::vector<float> now = owner.values();
    // The first variation moved group B and the second does not draw it, so these values must be
    // restored, not left where they were.
    for (int32_t i = 3; i < kCount; ++i) {
        EXPECT_EQ(now[static_cast<size_t>(i)], start[static_cast<size_t>(i)]) << "group B back at the series start";
        EXPECT_EQ(owner.applied[i], start[static_cast<size_t>(i)]) << "and sounding so";
    }
    bool toldA = false, toldB = false;
    for (const auto& c : parent.changes) {
        toldA = toldA || c.first < 3;
        toldB = toldB || c.first >= 3;
    }
    EXPECT_TRUE(toldA);
    EXPECT_TRUE(toldB);
}

TEST_F(RandomizerTest, AnEditOpensANewSeriesFromTheEditedSound)
{
    r.randomize();
    owner.setParameter(0, 0.99f); // the user turns a knob
    EXPECT_FALSE(r.started());
    r.randomize();
    // The new series must begin at the edited sound; parameter 0 is read as the snapshot's leading
    // float.
    ASSERT_NE(r.history()->firstSnapshot(), nullptr);
    float first = 0.0f;
    std::memcpy(&first, r.history()->firstSnapshot(), sizeof first);
    EXPECT_EQ(first, 0.99f);
    r.back();
    EXPECT_EQ(owner.getParameter(0), 0.99f);
}

TEST_F(RandomizerTest, GroupSwitches)
{
    // State 2 toggles: enabled goes from 1 to 0, then back to 1.
    r.setGroupEnabled(0, 2);
    EXPECT_EQ(r.groups()[0].enabled, 0);
    r.setGroupEnabled(0, 2);
    EXPECT_EQ(r.groups()[0].enabled, 1) << "toggled twice: as it was";
    // Group indices outside 0 to 1 and the state 3 must be ignored, leaving group 1 enabled.
    r.setGroupEnabled(5, 0);
    r.setGroupEnabled(-1, 0);
    r.setGroupEnabled(1, 3);
    EXPECT_EQ(r.groups()[1].enabled, 1);
    r.setAllGroupsEnabled(0);
    EXPECT_EQ(r.groups()[0].enabled + r.groups()[1].enabled, 0);
    EXPECT_EQ(r.reserved(), 0);
}

} // namespace
