// MIDI reaching a patch: filters, note events, ranges, controllers, registered parameters,
// keyswitches, held keys and the user-interface queue.
#include "engine/core/PatchTestParts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace patchtest;

namespace {

// Feeds raw MIDI bytes to a patch and checks what its recording parts got and what became of the
// patch's own values. A test builds the patch from a state text with load(), sends bytes with
// send(), and reads the journal back through received() and event(). The rig is new for each test,
// but the journal is shared, so it is emptied before a test, after loading, and wherever a test
// counts afresh. Many effects, such as releases after a bus change or queued notes, appear only
// once a block is rendered, so the place of each render call matters.
class PatchMidi : public ::testing::Test {
protected:
    void SetUp() override { journal().clear(); }

    // A failed load is only recorded as a failure, since a function that returns a value cannot
    // use the ASSERT macros; the caller then still gets the null pointer. Whatever the first block
    // sends to the parts is cleared from the journal, so counts in the tests start at zero.
    Z6Patch* load(const std::string& body)
    {
        Z6Patch* p = rig.load(patchText(body));
        EXPECT_NE(p, nullptr) << (p ? "" : rig.instance->lastPatchMessage());
        rig.render(64, 64); // the first block hands the parts the pitch state
        journal().midi.clear();
        return p;
    }
    // Returns whether the patch took the message, which does not mean that a part got it: a note
    // outside the key range returns true and reaches no part.
    bool send(Z6Patch* patch, uint8_t s, uint8_t d1, uint8_t d2)
    {
        const uint8_t bytes[3] = {s, d1, d2};
        return patch->handleMidiEvent(bytes, 0, true);
    }
    // What the part with this id received, in order.
    std::vector<std::vector<uint8_t>> received(const std::string& id)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& m : journal().midi)
            if (m.part == id)
                out.push_back(m.bytes);
        return out;
    }
    // Fits note events only. Plain messages and pitch events have other layouts, and the tests
    // read those byte by byte.
    static NoteView event(const std::vector<uint8_t>& bytes) { return noteView(bytes.data()); }
    static float patchValue(Z6Patch* patch, int32_t index) { return patch->getParameter(index); }

    Rig rig;
};

} // namespace

TEST_F(PatchMidi, ChannelFilterPassesItsChannelAsEngineNoteEvents)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    // The parameter is normalized, so step 3 of 16 is channel 3. Status bytes count channels from
    // zero: 0x92 is channel 3 and 0x90 is channel 1.
    patch->setParameter(PatchParam::MidiChannel, 3.0f / 16.0f);
    EXPECT_EQ(patch->midiChannel(), 3);
    EXPECT_TRUE(send(patch, 0x92, 60, 100));
    EXPECT_FALSE(send(patch, 0x90, 61, 100)) << "channel 1 is refused";
    auto got = received("inst");
    ASSERT_EQ(got.size(), 1u);
    const NoteView e = event(got[0]);
    EXPECT_EQ(e.kind, EventKind::NoteOn);
    EXPECT_EQ(e.key, 60);
    EXPECT_EQ(e.velocity, 100);
    EXPECT_EQ(e.time, 0);
    EXPECT_FLOAT_EQ(e.gain, 1.0f);

    int32_t n = 0;
    // One, not two: the refused note on channel 1 is not counted.
    EXPECT_EQ(*static_cast<const int32_t*>(patch->getData(PatchTag::MidiCounter, &n)), 1);
    const uint8_t note[3] = {0x92, 62, 1};
    // Here the second argument is the MIDI bus, which handleMidiEvent does not check in the tests
    // above; the same note passes on bus 0 and is refused on bus 1.
    EXPECT_TRUE(patch->midiEvent(note, 0, true));
    EXPECT_FALSE(patch->midiEvent(note, 1, true)) << "another MIDI bus";
}

TEST_F(PatchMidi, VelocityZeroIsANoteOffPassedAsItCame)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    // No channel filter is set, so channel 6 passes. The status stays a note-on with velocity 0
    // instead of becoming 0x80, and only its channel bits are cleared.
    EXPECT_TRUE(send(patch, 0x95, 64, 0));
    auto got = received("inst");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<uint8_t>{0x90, 64, 0})) << "plain message, channel cleared";
}

TEST_F(PatchMidi, KeyRangeFadeScalesTheGain)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    patch->setParameter(PatchParam::KeyLow, 60.0f / 127.0f);
    // A fade of 3 keys gives four steps, (key - 60 + 1) / 4: key 60 gets 1/4, key 61 gets 2/4, and
    // key 63 is the first at full gain.
    patch->setParameter(PatchParam::KeyLowFade, 3.0f / 127.0f);
    const struct {
        uint8_t key;
        float gain;
    } cases[] = {{60, 0.25f}, {61, 0.5f}, {62, 0.75f}, {63, 1.0f}};
    for (const auto& c : cases) {
        journal().midi.clear();
        EXPECT_TRUE(send(patch, 0x90, c.key, 100));
        auto got = received("inst");
        ASSERT_EQ(got.size(), 1u) << int(c.key);
        EXPECT_FLOAT_EQ(event(got[0]).gain, c.gain) << int(c.key);
    }
    journal().midi.clear();
    EXPECT_TRUE(send(patch, 0x90, 59, 100)) << "taken";
    EXPECT_TRUE(received("inst").empty()) << "and dropped";
}

TEST_F(PatchMidi, KeyRangeEndsCannotCross)
{
    Z6Patch* patch = load("");
    // Each end stops at the other. KeyLow asked for 0.8 lands on 0.5, where KeyHigh is; KeyHigh
    // asked for 0.1 then stays at 0.5 because KeyLow now sits there, so the second check depends
    // on the first.
    patch->setParameter(PatchParam::KeyHigh, 0.5f);
    patch->setParameter(PatchParam::KeyLow, 0.8f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::KeyLow), 0.5f);
    patch->setParameter(PatchParam::KeyHigh, 0.1f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::KeyHigh), 0.5f);
}

TEST_F(PatchMidi, SoloLimitsNoteOnsButNotOtherMessages)
{
    Z6Patch* patch = load(part("TestRecInst", "soloed", " Solo=\"On\"") + part("TestRecInst", "other")
                          + part("TestGroup", "group") + part("TestRecInst", "muted", " Mute=\"On\""));
    rig.render(64, 64); // the soloed instrument makes the solo active
    journal().midi.clear();
    send(patch, 0x90, 60, 90);
    EXPECT_EQ(received("soloed").size(), 1u);
    EXPECT_TRUE(received("other").empty());
    EXPECT_EQ(received("group").size(), 1u) << "MIDI groups always hear notes";
    EXPECT_TRUE(received("muted").empty());
    journal().midi.clear();
    // The note-off and the controller make the count of two. Because releases pass a solo, a key
    // that was already sounding on another part can still be let go; a muted part gets neither
    // message.
    send(patch, 0x80, 60, 0);
    send(patch, 0xB0, 1, 20);
    EXPECT_EQ(received("soloed").size(), 2u);
    EXPECT_EQ(received("other").size(), 2u);
    EXPECT_TRUE(received("muted").empty());
}

TEST_F(PatchMidi, PitchBendBecomesThePitchEvent)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    // The bend is a 14-bit number, msb * 128 + lsb, with its centre at 0x40 * 128 = 8192. There
    // are 8192 steps below the centre but only 8191 above, so one divisor of 8192 would give
    // 0.99988 at the top; both ends must come out as exactly 1 and -1.
    const struct {
        uint8_t lsb, msb;
        float bend;
    } cases[] = {{0x00, 0x40, 0.0f}, {0x7F, 0x7F, 1.0f}, {0x00, 0x00, -1.0f}};
    for (const auto& c : cases) {
        journal().midi.clear();
        EXPECT_TRUE(send(patch, 0xE0, c.lsb, c.msb));
        auto got = received("inst");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0][0], EventKind::Pitch);
        EXPECT_EQ(got[0][1], 2) << "bend range up";
        // The pitch event carries the bend as a float starting at its fifth byte, copied out
        // because the bytes are not a float object.
        float bend;
        std::memcpy(&bend, got[0].data() + 4, 4);
        EXPECT_FLOAT_EQ(bend, c.bend);
    }
}

TEST_F(PatchMidi, RegisteredParameterZeroSetsTheBendRange)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    // Controllers 101 and 100 select the registered parameter by its high and low byte, and
    // controller 6 then enters the value. Two semitones out of 24 give 2/24, for both directions
    // at once.
    send(patch, 0xB0, 101, 0);
    send(patch, 0xB0, 100, 0);
    send(patch, 0xB0, 6, 2);
    EXPECT_EQ(patchValue(patch, PatchParam::BendRangeUp), 2.0f / 24.0f);
    EXPECT_EQ(patchValue(patch, PatchParam::BendRangeDown), 2.0f / 24.0f);
    // Data increment acts on the parameter still selected, raising the range from 2 to 3
    // semitones.
    send(patch, 0xB0, 96, 0);
    EXPECT_FLOAT_EQ(patchValue(patch, PatchParam::BendRangeUp), 3.0f / 24.0f);
    // Registered parameter 1 is the fine tuning, where the data entry counts in 128ths: 96 / 128 =
    // 0.75.
    send(patch, 0xB0, 101, 0);
    send(patch, 0xB0, 100, 1);
    send(patch, 0xB0, 6, 96);
    EXPECT_FLOAT_EQ(patchValue(patch, PatchParam::FineTune), 0.75f);
    send(patch, 0xB0, 99, 0); // non-registered: no number any more
    // If fine tuning were still selected, this entry would move it to 10 / 128.
    send(patch, 0xB0, 6, 10);
    EXPECT_FLOAT_EQ(patchValue(patch, PatchParam::FineTune), 0.75f);
}

// Registered parameter 0 as hosts send it, a controller a block, the fine data entry after
// it and the selection closed afterwards: the parts get the data entry as a plain controller
// and the range in every pitch event from then on, never the selection itself.
TEST_F(PatchMidi, TheBendRangeReachesThePartsInThePitchEvent)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    const uint8_t rpn[][3] = {{0xB0, 101, 0}, {0xB0, 100, 0},   {0xB0, 6, 24},
                              {0xB0, 38, 0},  {0xB0, 101, 127}, {0xB0, 100, 127}};
    // Rendering after each message lets the new range go out at a block of its own, before the
    // bend is sent. That gives the first of the two pitch events expected below.
    for (const auto& m : rpn) {
        EXPECT_TRUE(send(patch, m[0], m[1], m[2]));
        rig.render(64, 64);
    }
    EXPECT_TRUE(send(patch, 0xE0, 0x7F, 0x7F));
    std::vector<std::vector<uint8_t>> plain, pitch;
    for (const auto& m : received("inst"))
        (m[0] == EventKind::Pitch ? pitch : plain).push_back(m);
    // Of the six controllers only the coarse data entry arrives. The fine entry, 38, is held back
    // along with the selection.
    EXPECT_EQ(plain, (std::vector<std::vector<uint8_t>>{{0xB0, 6, 24}}));
    ASSERT_EQ(pitch.size(), 2u) << "the new range at the next block, then the bend";
    // The last event is sent after 127/127 has closed the selection, so a range of 24 there shows
    // that closing it does not undo the range.
    for (const auto& p : pitch) {
        EXPECT_EQ(p[1], 24) << "up";
        EXPECT_EQ(p[2], 24) << "down";
    }
    float bend = 0.0f;
    std::memcpy(&bend, pitch.back().data() + 4, 4);
    EXPECT_FLOAT_EQ(bend, 1.0f);
}

TEST_F(PatchMidi, DefaultVolumeControllerDrivesLevelInsteadOfTheParts)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    send(patch, 0xB0, 7, 127);
    EXPECT_FLOAT_EQ(patchValue(patch, PatchParam::Level), 1.0f);
    EXPECT_TRUE(received("inst").empty());
    // With this switch on, the controller does both: it still drives Level, here down to 0, and
    // the part receives it too.
    patch->setParameter(PatchParam::SendAllCCsToParts, 1.0f);
    send(patch, 0xB0, 7, 0);
    EXPECT_FLOAT_EQ(patchValue(patch, PatchParam::Level), 0.0f);
    EXPECT_EQ(received("inst").size(), 1u);
    patch->setParameter(PatchParam::SendAllCCsToParts, 0.0f);
    send(patch, 0xB0, 2, 5); // no assignment: passed on
    // The journal was not cleared, so this counts the earlier controller 7 as well.
    EXPECT_EQ(received("inst").size(), 2u);

    int32_t n = 0;
    const auto* last = static_cast<const int32_t*>(patch->getData(PatchTag::LastController, &n));
    // The length is in bytes: three 32-bit values. The first is the latest controller's number,
    // and the third matches the three controllers sent so far.
    ASSERT_EQ(n, 12);
    EXPECT_EQ(last[0], 2);
    EXPECT_EQ(last[2], 3);
}

TEST_F(PatchMidi, ChangingTheMidiBusReleasesHeldKeysFirst)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    send(patch, 0x90, 60, 100);
    send(patch, 0x90, 64, 100);
    EXPECT_EQ(patch->heldNotes().count, 2);
    patch->setParameter(PatchParam::MidiBus, 1.0f / 8.0f);
    // Clearing after the parameter change shows that the releases come from the next block and not
    // from setParameter itself.
    journal().midi.clear();
    rig.render(64, 64);
    auto got = received("inst");
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], (std::vector<uint8_t>{0x80, 64, 64})) << "the most recent key first";
    EXPECT_EQ(got[1], (std::vector<uint8_t>{0x80, 60, 64}));
    // The sustain pedal is lifted after the key releases. More messages may follow, hence the
    // check for at least three.
    EXPECT_EQ(got[2], (std::vector<uint8_t>{0xB0, 64, 0}));
    EXPECT_EQ(patch->heldNotes().count, 0);
}

TEST_F(PatchMidi, KeyswitchesSelectAndDriveTheirAssignments)
{
    Z6Patch* patch = load(part("TestTone", "tone", "",
                               "<Z6Assign Source=\"Keyswitch1\" Dest=\"Time\" Mode=\"Toggle\" Min=\"0.25\"/>"
                               "<Z6Assign Source=\"Keyswitch2\" Dest=\"Level\" Mode=\"Trigger\" Max=\"0.75\"/>"));
    // Parameter 1 of this part is Time and parameter 0 is Level. The first toggle press goes to
    // the assignment's upper end, 1.0 as the text gives no Max, and the second press to its Min of
    // 0.25.
    vqDSP* tone = patch->getPartModule(0);
    const uint8_t first = 24; // KeyswitchStartNote
    EXPECT_TRUE(send(patch, 0x90, first, 100));
    EXPECT_FLOAT_EQ(tone->getParameter(1), 1.0f);
    EXPECT_EQ(patch->shared().currentKeyswitch.get(), 0);
    send(patch, 0x80, first, 0);
    EXPECT_FLOAT_EQ(tone->getParameter(1), 1.0f) << "a release changes nothing";
    send(patch, 0x90, first, 100);
    EXPECT_FLOAT_EQ(tone->getParameter(1), 0.25f) << "the second press toggles back";

    send(patch, 0x90, first + 1, 100);
    EXPECT_FLOAT_EQ(tone->getParameter(0), 0.75f);
    EXPECT_EQ(patch->shared().currentKeyswitch.get(), 1);
    send(patch, 0x80, first + 1, 0);
    EXPECT_FLOAT_EQ(tone->getParameter(0), 0.75f);
    // Only the assignment's own current value returns to 0; the part's Level keeps the 0.75 that
    // the press gave it.
    EXPECT_EQ(patch->assignments(AssignSource::Keyswitch, 1)->current, 0.0f) << "a trigger resets on release";
    int32_t n = 0;
    const auto* states = static_cast<const int32_t*>(patch->getData(PatchTag::Keyswitches, &n));
    // The length is in bytes, so 128 means 32 entries of 32 bits.
    EXPECT_EQ(n, 128);
    EXPECT_EQ(states[0], 1);
    EXPECT_EQ(states[2], 0);
    EXPECT_TRUE(received("tone").empty()) << "keyswitch keys do not play";
}

TEST_F(PatchMidi, UserInterfaceQueuePlaysPartsAndKeepsTheNewestThirtyTwo)
{
    Z6Patch* patch = load(part("TestRecInst", "a") + part("TestRecInst", "b"));
    // A first byte below 0x80 is not a status but a part index: this plays key 70 at velocity 90
    // on part 1 alone. A queued message that starts with a status byte goes the usual way.
    const uint8_t forPart1[3] = {1, 70, 90};
    EXPECT_TRUE(patch->setData(PatchTag::UiMidi, forPart1, 3));
    rig.render(64, 64);
    auto b = received("b");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(event(b[0]).key, 70);
    EXPECT_TRUE(received("a").empty());

    journal().midi.clear();
    // No block runs during the loop, so nothing empties the queue. Keys 30 to 69 go in, the first
    // 8 of the 40 are overwritten, and 38 is the oldest key left.
    for (int i = 0; i < 40; ++i) {
        const uint8_t note[3] = {0x90, static_cast<uint8_t>(30 + i), 100};
        patch->setData(PatchTag::UiMidi, note, 3);
    }
    rig.render(64, 64);
    auto a = received("a");
    ASSERT_EQ(a.size(), 32u) << "a 33rd message overwrote the oldest";
    EXPECT_EQ(event(a.front()).key, 38);
    EXPECT_EQ(event(a.back()).key, 69);
}

TEST_F(PatchMidi, NonStatusBytesAndSystemMessagesAreRefused)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    EXPECT_FALSE(send(patch, 0x10, 60, 100)) << "an engine event is never taken from outside";
    EXPECT_FALSE(send(patch, 0xF8, 0, 0));
    EXPECT_FALSE(patch->handleMidiEvent(nullptr, 0, true));
    EXPECT_TRUE(received("inst").empty());
}

// A system-exclusive message the instance did not take (the organ's scale tuning) goes on to
// the parts whole, on any channel filter, as plain messages do; one cut short by another
// status byte or too long for a part, and every other system message, goes nowhere.
TEST_F(PatchMidi, SystemExclusiveMessagesReachThePartsWhole)
{
    Z6Patch* patch = load(part("TestRecInst", "a") + part("TestRecInst", "muted", " Mute=\"On\""));
    patch->setParameter(PatchParam::MidiChannel, 3.0f / 16.0f);
    rig.render(64, 64); // the channel change's sustain-off
    journal().midi.clear();
    // Exactly the message's bytes on the heap, so that a read past its end is caught.
    auto sendExact = [&](const std::vector<uint8_t>& m) {
        // No length is handed over with the pointer, so the patch has to find the end of the
        // message from the bytes alone.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[m.size()]);
        std::memcpy(exact.get(), m.data(), m.size());
        return patch->handleMidiEvent(exact.get(), 0, true);
    };
    std::vector<uint8_t> tuning = {0xF0, 0x7F, 0x7F, 0x08, 0x09, 0x00, 0x00, 0x01};
    // Twelve pairs of 0x40 0x00, each the centre of a 14-bit range. With the 8 bytes before them
    // and the closing 0xF7, the message is 33 bytes long.
    for (int i = 0; i < 24; ++i)
        tuning.push_back(i % 2 ? 0x00 : 0x40);
    tuning.push_back(0xF7);
    EXPECT_TRUE(sendExact(tuning));
    auto got = received("a");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], tuning);
    EXPECT_TRUE(received("muted").empty());

    journal().midi.clear();
    // The dump is properly opened and closed and holds only data bytes, so its 100 bytes are the
    // sole reason for refusing it.
    std::vector<uint8_t> dump(100, 0x11);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    const std::vector<uint8_t> refused[] = {{0xF0, 0x7F, 0x90, 0x40, 0xF7}, dump, {0xF8}, {0xF2, 0x10, 0x10}};
    for (const auto& m : refused)
        EXPECT_FALSE(sendExact(m)) << m.size() << " bytes";
    // Nor from the user interface's queue, whose three bytes cannot hold one.
    const uint8_t cut[3] = {0xF0, 0x7F, 0x7F};
    // Queuing succeeds even for a message that will be refused, since it is judged only when a
    // block takes it from the queue.
    EXPECT_TRUE(patch->setData(PatchTag::UiMidi, cut, 3));
    rig.render(64, 64);
    EXPECT_TRUE(received("a").empty());
}

TEST_F(PatchMidi, MutedOrDisabledPatchRefusesNoteOns)
{
    Z6Patch* patch = load(part("TestRecInst", "inst"));
    patch->setParameter(PatchParam::Disabled, 1.0f);
    EXPECT_FALSE(send(patch, 0x90, 60, 100));
    rig.render(64, 64);
    EXPECT_EQ(journal().data["inst"].back(), PartTag::StopAndClear)
        << "turning it on quiets the parts, on the audio thread at its next block";
    // The patch is enabled again before it is muted, so the next refusal can come only from the
    // mute. Note-offs are still taken while muted.
    patch->setParameter(PatchParam::Disabled, 0.0f);
    patch->setParameter(PatchParam::Mute, 1.0f);
    EXPECT_FALSE(send(patch, 0x90, 60, 100));
    EXPECT_TRUE(send(patch, 0x80, 60, 0));
    // This drops the note-off just sent, so the first entry read below is what the block itself
    // sent for the mute.
    journal().midi.clear();
    rig.render(64, 64);
    auto got = received("inst");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], (std::vector<uint8_t>{0xB0, 0x78, 0})) << "muting sends all sound off";
}

TEST_F(PatchMidi, DefaultAssignmentGivesWayUntilItIsUsed)
{
    Z6Patch* patch = load(part("TestTone", "tone"));
    const std::string withCc7 = part("TestGain", "g", "", "<Z6Assign Source=\"CC7\" Dest=\"Level\"/>");
    // A part text's assignment on a source in use comes in inactive unless asked otherwise.
    ASSERT_TRUE(patch->insertPart(1, withCc7.data(), static_cast<int32_t>(withCc7.size()), false));
    const Z6Assignment* a = patch->assignments(AssignSource::Controller, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->destination, patch->getPartRecord(1)) << "the untouched default gave way";
    EXPECT_EQ(a->active, 0);
    // The default assignment is gone from the source's chain, not merely switched off: the part's
    // assignment stands alone there.
    EXPECT_EQ(a->nextInSource, nullptr);

    Z6Patch* fresh = load(part("TestTone", "tone"));
    send(fresh, 0xB0, 7, 100); // the default is used once: no longer untouched
    ASSERT_TRUE(fresh->insertPart(1, withCc7.data(), static_cast<int32_t>(withCc7.size()), true));
    a = fresh->assignments(AssignSource::Controller, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->destination, fresh->ownRecord()) << "the used default stays first";
    ASSERT_NE(a->nextInSource, nullptr);
    EXPECT_EQ(a->nextInSource->active, 1);
    // The earlier value 100 had left Level at about 0.79, so reading 1.0 on both the patch and the
    // part shows that this one message walked the whole chain.
    send(fresh, 0xB0, 7, 127);
    EXPECT_FLOAT_EQ(fresh->getParameter(PatchParam::Level), 1.0f);
    EXPECT_FLOAT_EQ(fresh->getPartParameter(1, 0), 1.0f) << "both act";
}
