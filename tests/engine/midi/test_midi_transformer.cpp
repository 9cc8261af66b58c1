// MidiTransformer: the curve, the convert modes, smoothing, randomness and the display.
#include "MidiModuleRig.h"

#include "engine/midi/notes/MidiTransformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace midi_transformer_unit {

using namespace miditest;

namespace {

// Spreads list indices 0 to 8 evenly over the parameter range 0 to 1: index 4 is stored as 0.5,
// index 8 as 1.0.
float kindValue(int32_t index) { return static_cast<float>(index) / 8.0f; } // "Input" / "Output" list
// Four modes, 0 to 3, share the range in the same way, so mode 1 is stored as one third.
float modeValue(int32_t mode) { return static_cast<float>(mode) / 3.0f; }

class Transformer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // module pointer.
        ASSERT_NE(rig.load("MidiTransformer"), nullptr);
        t = rig.moduleAs<MidiTransformer>();
        ASSERT_NE(t, nullptr);
    }
    // What the children get for an event handed straight to the module (as the patch does).
    std::vector<Received> feed(std::vector<uint8_t> bytes)
    {
        // Cleared first, so the returned list holds only what this one event caused.
        recording().clear();
        // Events are 32 bytes long; a short message such as a three-byte controller is filled up
        // with zeros so that the module never reads past its end.
        bytes.resize(std::max<size_t>(bytes.size(), 32), 0);
        t->handleMidiEvent(bytes.data(), 0, true);
        return recording().events;
    }
    std::vector<Received> note(uint8_t key, uint8_t velocity)
    {
        Z6NoteEvent e = Z6NoteEvent::noteOn(key, velocity);
        return feed(std::vector<uint8_t>(e.bytes(), e.bytes() + 32));
    }
    std::string text()
    {
        int32_t length = 0;
        return static_cast<const char*>(t->getData(MidiTransformer::kTextId, &length));
    }
    MidiRig rig{48000.0f};
    MidiTransformer* t = nullptr;
};

TEST_F(Transformer, DefaultCurveMapsNoteVelocitiesInPlace)
{
    const struct {
        uint8_t in, out;
    } rows[] = {{1, 1}, {2, 1}, {64, 64}, {100, 100}, {127, 127}};
    for (const auto& row : rows) {
        const auto ev = note(60, row.in);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].velocity(), row.out) << int(row.in) << " (velocity 1 must not become a release)";
        EXPECT_EQ(ev[0].key(), 60);
    }
    EXPECT_TRUE(note(60, 0).empty()) << "velocity 0 lies below the curve";
    EXPECT_EQ(text(), "Note Off 60");
    note(61, 90);
    EXPECT_EQ(text(), "Note 61, vel = 90");
    int32_t length = 0;
    const float* values = static_cast<const float*>(t->getData(MidiTransformer::kValuesId, &length));
    ASSERT_EQ(length, 8);
    // Velocity 1 sits at 0 and 127 at 1 on the curve's axis, so 90 reads as (90 - 1) / 126.
    EXPECT_NEAR(values[0], 89.0f / 126.0f, 1e-5f);
}

TEST_F(Transformer, ARaisedFirstPointFiltersSoftNotes)
{
    // On the 1 to 127 velocity axis, 20 lies at 19/126 = 0.15, below the new first point, and 40
    // at 39/126 = 0.31, above it.
    t->setParameter(MidiTransformer::X0, 0.2f);
    EXPECT_TRUE(note(60, 20).empty());
    EXPECT_EQ(note(60, 40).size(), 1u);
}

TEST_F(Transformer, ModWheelConvertedToPitchBend)
{
    t->setParameter(MidiTransformer::Input, kindValue(4));
    t->setParameter(MidiTransformer::Output, kindValue(2));
    t->setParameter(MidiTransformer::Convert, modeValue(MidiTransformer::On));
    auto ev = feed({0xB0, 1, 127});
    ASSERT_EQ(ev.size(), 1u) << "the controller is consumed";
    EXPECT_EQ(ev[0].status(), EventKind::Pitch);
    EXPECT_FLOAT_EQ(ev[0].readFloat(4), 1.0f);
    ev = feed({0xB0, 1, 0});
    EXPECT_FLOAT_EQ(ev.at(0).readFloat(4), -1.0f);
    // The text describes the event that came in, not the pitch bend made from it.
    EXPECT_EQ(text(), "Controller 1 = 0");
    ev = feed({0xB0, 7, 50});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].status(), 0xB0) << "other controllers pass";
}

TEST_F(Transformer, ReplaceGivesLaterNotesTheMappedControllerAsVelocity)
{
    t->setParameter(MidiTransformer::Input, kindValue(4));
    t->setParameter(MidiTransformer::Output, kindValue(1));
    t->setParameter(MidiTransformer::Convert, modeValue(MidiTransformer::Replace));
    // Unlike the On mode above, Replace lets the controller through and also keeps its mapped
    // value for the notes that follow.
    auto ev = feed({0xB0, 1, 32});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].velocity(), 32) << "the controller passes unchanged";
    ev = note(60, 120);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].velocity(), 32);

    t->setParameter(MidiTransformer::Convert, modeValue(MidiTransformer::Offset));
    feed({0xB0, 1, 127}); // offset +1: every velocity goes to the top
    EXPECT_EQ(note(60, 10).at(0).velocity(), 127);
}

TEST_F(Transformer, SmoothingResendsTheValueEveryBlockUntilItArrives)
{
    t->setParameter(MidiTransformer::Input, kindValue(4));
    t->setParameter(MidiTransformer::Smooth, 0.1f); // 1 s for the whole range
    feed({0xB0, 1, 0});
    // Two seconds are twice the longest possible ramp, so the value rests at 0 before the measured
    // move begins.
    rig.run(48000 * 2, 480); // settle
    feed({0xB0, 1, 127});
    // Drops whatever the feed itself sent, leaving only the messages sent from the blocks.
    recording().clear();
    // 102 blocks of 480 samples: the 100 blocks of a full one-second ramp and two to spare.
    rig.run(48000 + 960, 480);
    std::vector<std::pair<int64_t, int32_t>> sent;
    for (const Received& r : recording().events)
        if (r.isController(1))
            sent.emplace_back(r.time, r.velocity());
    ASSERT_GT(sent.size(), 90u) << "a message per block while it moves";
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i].second, sent[i - 1].second);
    // The middle message comes about 50 blocks, half a second, into the ramp, where the value is
    // near 127 / 2.
    EXPECT_NEAR(sent[sent.size() / 2].second, 64, 3) << "half-way after half a second";
    EXPECT_EQ(sent.back().second, 127);
    EXPECT_NEAR(static_cast<double>(sent.back().first - sent.front().first), 48000.0, 960.0);
}

TEST_F(Transformer, RandomnessStaysWithinHalfTheRangeEitherWay)
{
    t->setParameter(MidiTransformer::Random, 1.0f);
    int low = 127, high = 0;
    for (int i = 0; i < 400; ++i) {
        // Velocity 64 is exactly the middle of the axis, 63/126 = 0.5, so half the range either
        // way reaches both ends; even the lowest result must still be sent as a note.
        const auto ev = note(60, 64);
        ASSERT_EQ(ev.size(), 1u);
        low = std::min<int>(low, ev[0].velocity());
        high = std::max<int>(high, ev[0].velocity());
    }
    EXPECT_LT(low, 10);
    EXPECT_GT(high, 118);
}

TEST_F(Transformer, PitchInputRewritesTheTransposition)
{
    t->setParameter(MidiTransformer::Input, kindValue(0));
    t->setParameter(MidiTransformer::Y0, 0.5f); // a flat line at key 64 from the first point
    t->setParameter(MidiTransformer::Y1, 0.5f);
    t->setParameter(MidiTransformer::Y2, 0.5f);
    t->setParameter(MidiTransformer::Y3, 0.5f);
    const auto ev = note(40, 100);
    ASSERT_EQ(ev.size(), 1u);
    // The key the listener would sound is checked, since the change may lie in the transposition
    // rather than in the key byte; 0.5 of 127 is 63.5, which comes out as 64.
    EXPECT_EQ(ev[0].soundingKey(), 64);
    // Data bytes 0x00 and 0x40 make 8192, the centre of the 14-bit bend range, hence the 0 in the
    // text.
    const auto bend = feed({0xE0, 0x00, 0x40});
    ASSERT_EQ(bend.size(), 1u) << "other kinds pass";
    EXPECT_EQ(text(), "Pitch Bend = 0");
}

// A stored kind outside 0..1 (a host or an old state may send one) reads as the nearest end
// of the list, as the value text shows it, and never as a code from outside the list.
TEST_F(Transformer, AKindStoredOutsideTheRangeReadsAsTheNearestEnd)
{
    for (float input : {-1.0f, -0.2f, 0.0f}) {
        t->setParameter(MidiTransformer::Input, input);
        t->setParameter(MidiTransformer::X0, 0.5f); // the curve starts at key 64
        // Velocity 100 would pass this curve, at 99/126 = 0.79, so the missing note shows that the
        // key is being read.
        EXPECT_TRUE(note(40, 100).empty()) << "Input " << input << " reads as Note Pitch: key 40 lies below the curve";
        EXPECT_EQ(note(100, 100).size(), 1u) << input;
    }
    for (float output : {2.0f, 1.0f}) {
        // The first loop left Input at Note Pitch and X0 at 0.5. Input is set anew here, while X0
        // stays: velocity 100 still lies above it.
        t->setParameter(MidiTransformer::Input, kindValue(1));
        t->setParameter(MidiTransformer::Output, output);
        t->setParameter(MidiTransformer::Convert, modeValue(1));
        const auto ev = note(60, 100);
        ASSERT_EQ(ev.size(), 1u) << output;
        EXPECT_TRUE(ev[0].isController(67)) << "Output " << output << " reads as Soft Pedal";
    }
}

} // namespace

} // namespace midi_transformer_unit
