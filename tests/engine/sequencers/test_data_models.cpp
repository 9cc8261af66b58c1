// The editor-facing model interfaces: listeners, loop positions and the base answers.
#include "engine/sequencers/models/SequencerDataModels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace data_models_unit {

using namespace Vesk::Z6;

namespace {

// Keeps the kinds in the order of the calls, so a test can check both how often and with what a
// listener was called.
struct Calls {
    std::vector<int> kinds;
};
// The user pointer is cast without a check: whoever registers this callback must pass a Calls.
void record(void* data, int kind) { static_cast<Calls*>(data)->kinds.push_back(kind); }
// Registered with the same user pointer as record but leaves no trace, so the kinds collected come
// from record alone.
void other(void*, int) {}

TEST(ModelListeners, DuplicatesAreCalledTwiceAndRemovedOneAtATime)
{
    ModelListenerList list;
    Calls calls;
    // The results 1, 2 and 3 show that a repeated pair is added as an entry of its own and not
    // merged with the first.
    EXPECT_EQ(list.add(record, &calls), 1);
    EXPECT_EQ(list.add(other, &calls), 2);
    EXPECT_EQ(list.add(record, &calls), 3);
    list.notify(1);
    EXPECT_EQ(calls.kinds, (std::vector<int>{1, 1}));
    // One of the two equal entries goes, so the next notify adds a single 0 where the one before
    // added two 1s.
    list.remove(record, &calls);
    list.notify(0);
    EXPECT_EQ(calls.kinds, (std::vector<int>{1, 1, 0}));
    list.remove(record, nullptr); // no exact pair: nothing
    EXPECT_EQ(list.count(), 2);
}

TEST(PatternLoopPositions, FractionsOfSixteenBeatsRoundToWholeBeats)
{
    EXPECT_EQ(PatternLoop::startFromFraction(0.53f, 16), 8) << "0.53 x 16 + 0.5 = 8.98";
    // 0.9 x 16 + 0.5 = 14.9 gives beat 14, which the end at 8 pulls back to 7.
    EXPECT_EQ(PatternLoop::startFromFraction(0.9f, 8), 7) << "at most one beat before the end";
    EXPECT_EQ(PatternLoop::startFromFraction(-1.0f, 8), 0);
    EXPECT_EQ(PatternLoop::startFromFraction(NAN, 8), 0);
    // 0.25 x 16 + 0.5 = 4.5 gives 4, already past the start at 2, so no limit applies.
    EXPECT_EQ(PatternLoop::endFromFraction(0.25f, 2), 4);
    // 0.1 x 16 + 0.5 = 2.1 gives 2, before the start at 4, so the end is raised to 5.
    EXPECT_EQ(PatternLoop::endFromFraction(0.1f, 4), 5) << "at least one beat after the start";
    // Three times the grid would be beat 48; the end stops at the last of the sixteen beats.
    EXPECT_EQ(PatternLoop::endFromFraction(3.0f, 0), 16);

    // The first argument tells whether it plays; if not, the answer is -1 even for a position
    // inside the loop.
    EXPECT_EQ(PatternLoop::playFraction(false, 2.0, 0.0, 4.0), -1.0f);
    // Position 3 in the loop from 2 to 6 is (3 - 2) / 4 = 0.25.
    EXPECT_FLOAT_EQ(PatternLoop::playFraction(true, 3.0, 2.0, 6.0), 0.25f);
    // (1 - 2) / 4 is negative, so one loop length is added: (1 - 2 + 4) / 4 = 0.75.
    EXPECT_FLOAT_EQ(PatternLoop::playFraction(true, 1.0, 2.0, 6.0), 0.75f) << "before the loop: one loop on";
    EXPECT_EQ(PatternLoop::playFraction(true, 1.0, 4.0, 4.0), -1.0f) << "an empty loop";
}

// The smallest pattern model: answers nothing of its own.
class BareModel : public AbstractPatternDataModel,
                  public RandomizableSequencerDataModel {
public:
    virtual ~BareModel() = default;
    int64_t addListener(ModelListenerCallback c, void* u) override { return listeners.add(c, u); }
    void removeListener(ModelListenerCallback c, void* u) override { listeners.remove(c, u); }
    // Listeners tell the two notifications apart by kind alone: 1 for changed contents, 0 for a
    // changed position.
    void contentsChanged() override { listeners.notify(1); }
    void positionChanged() override { listeners.notify(0); }
    int32_t rowCount() override { return 1; }
    PatternRowInfo rowInfo(int32_t) override { return {}; }
    int32_t cellCount(int32_t) override { return 0; }
    int32_t valueColumn(int32_t) override { return -1; }
    PatternCell cell(int32_t, int32_t) override { return {}; }
    PatternCell playCell(int32_t) override { return {}; }
    PatternNoteList activeNotes() override { return {}; }
    int32_t currentPattern() override { return 0; }
    int32_t setCellValue(int32_t, int32_t, int32_t, float) override { return -1; }
    bool setCellFlag(int32_t, int32_t, int32_t, bool) override { return true; }
    int32_t setCellLength(int32_t, int32_t, float) override { return -1; }
    int32_t setCellStart(int32_t, int32_t, float) override { return -1; }
    int32_t moveCell(int32_t, int32_t, float, bool, float) override { return -1; }
    int32_t deleteCell(int32_t, int32_t) override { return -1; }
    int32_t insertCell(int32_t, float, float) override { return -1; }
    void editCommand(int32_t) override {}
    void setLoopStart(float) override {}
    void setLoopEnd(float) override {}
    void auditionNoteOn(int32_t) override {}
    void auditionNoteOff(int32_t) override {}
    float playFraction() override { return -1.0f; }
    std::vector<float> loopRange() override { return {0.0f, 1.0f}; }

    // Sets the inherited flag itself, because the test below needs it raised before it can see
    // endRandomizeSeries clear it.
    void randomize() override { m_randomizeStarted = true; }
    void randomizeBack() override {}
    void randomizeForward() override {}
    std::vector<RandomizeField> randomizeFields() override { return {}; }
    void setRandomizeField(int32_t, float) override {}
    int32_t randomizeSteps(bool) override { return 0; }

    ModelListenerList listeners;
};

TEST(PatternModelBase, KeyRangeIsAllKeysAndEndingASeriesClearsItsFlag)
{
    BareModel model;
    // BareModel does not override keyRange, so the call through this base answers with the
    // interface's own 127.
    AbstractPatternDataModel& pattern = model;
    EXPECT_EQ(pattern.keyRange(), 127);
    // The second base is reached through its own reference: randomize dispatches to BareModel,
    // while endRandomizeSeries is the inherited version.
    RandomizableSequencerDataModel& random = model;
    random.randomize();
    EXPECT_TRUE(model.randomizeStarted());
    random.endRandomizeSeries();
    EXPECT_FALSE(model.randomizeStarted());
}

} // namespace

} // namespace data_models_unit
