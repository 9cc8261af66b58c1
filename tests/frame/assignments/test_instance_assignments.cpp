/*
 * Drives an InstanceAssignments set with raw MIDI bytes and stored streams and checks what reaches
 * the modules, the next receiver and the host parent. A controller from the host looks up its
 * slot, and the assignments chained there set their parameters, directly without a router or
 * through the parent for parameters in the router's host list. Program changes and learns are
 * taken in midiEvent() but finished by a later idle(), so many tests look at the state on both
 * sides of that tick. The stream tests build blocks by hand, and a block is read whole or refused
 * with the old set kept. The last test runs midiEvent() on one thread while another replaces,
 * edits and ticks the same set.
 */
#include "frame/assignments/InstanceAssignments.h"

#include "frame/assignments/AssignmentDoubles.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "frame/router/Router.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using doubles::OrganTree;
using doubles::RecordingParent;
using Record = InstanceAssignments::Record;
using Pair = InstanceAssignments::DefaultPair;

// Messages count as coming from the host by default, because controllers from elsewhere pass the
// assignments by. Program changes have a single data byte, so d2 is mere padding for them.
void send(InstanceAssignments& a, uint8_t status, uint8_t d1, uint8_t d2, bool fromHost = true)
{
    const uint8_t bytes[3] = {status, d1, d2};
    a.midiEvent(bytes, 0, fromHost);
}

// One record as it is written: slot, path, parameter, mode, minimum, maximum, host index.
struct Raw {
    // The controller number that picks the chain. Slots go beyond the 128 MIDI controllers: 131 is
    // stored and read back below, while 140 and -1 are refused.
    int32_t slot;
    // Module names from below the root, each followed by a slash, as in "patch/Amp/". The root
    // itself is the empty text.
    QString path;
    int32_t parameter;
    int32_t mode;
    // The value at controller 0; maximum is the value at 127. A minimum above the maximum is valid
    // and turns the direction round.
    float minimum;
    float maximum;
    // Written to fill the layout only: the reader takes the index from its router, or -1 when
    // there is none for the parameter.
    int32_t hostIndex;
};

// The count is separate from the records so that a test can announce more than it writes, such as
// a count of 2 over one record, or a negative one.
QByteArray encode(const std::vector<Raw>& records, int32_t count)
{
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    out << static_cast<qint32>(count);
    for (const Raw& r : records)
        out << static_cast<qint32>(r.slot) << r.path << static_cast<qint32>(r.parameter) << static_cast<qint32>(r.mode)
            << r.minimum << r.maximum << static_cast<qint32>(r.hostIndex);
    return bytes;
}

QByteArray encode(const std::vector<Raw>& records) { return encode(records, static_cast<int32_t>(records.size())); }

// Without a router every assignment sets its parameter directly.
class DirectAssignments : public ::testing::Test {
protected:
    // Declared before the set, so it is destroyed after it: the set's assignments point to these
    // modules.
    OrganTree tree;
    // In order: host parent, router, next receiver for messages not taken, and the root from which
    // module paths are resolved. Here the root module plays both last roles.
    InstanceAssignments set{nullptr, nullptr, tree.root.get(), tree.root.get()};

    void assign(int32_t controller, vqDSP* dsp, int32_t parameter)
    {
        // The pair {0, 0} ends the table, so controller 0 on parameter 0 cannot be added this way.
        const Pair pairs[] = {{controller, parameter}, {0, 0}};
        set.addDefaultAssignments(pairs, dsp);
    }
};

TEST_F(DirectAssignments, AControllerMapsOntoTheAssignmentsRange)
{
    struct Case {
        float minimum, maximum;
        uint8_t value;
        float expected;
    } cases[] = {
        {0.2f, 0.8f, 127, 0.8f}, {0.2f, 0.8f, 0, 0.2f},   {0.8f, 0.2f, 127, 0.2f},
        {0.8f, 0.2f, 0, 0.8f},   {0.0f, 1.0f, 127, 1.0f}, {1.0f, 0.0f, 127, 0.0f},
    };
    assign(7, tree.amp.get(), 2);
    for (const Case& c : cases) {
        // One assignment is edited in place for each case, so no second one joins the chain and
        // overwrites the value under test.
        set.editFirst(tree.amp.get(), 2, [&](CBrightfoldAssignment& a) {
            a.min = c.minimum;
            a.max = c.maximum;
        });
        // Status 0xB3 is a controller on the fourth channel and the later 0xB0 on the first; both
        // reach the same assignment, so the channel plays no part.
        send(set, 0xB3, 7, c.value);
        EXPECT_FLOAT_EQ(tree.amp->getParameter(2), c.expected)
            << c.minimum << ".." << c.maximum << " at " << int(c.value);
    }
    // (max - min) * v / 127 + min in the middle; the last case left the range at 1..0.
    send(set, 0xB0, 7, 64);
    // With the range at 1..0 this is (0 - 1) * 64 / 127 + 1, about 0.496.
    EXPECT_NEAR(tree.amp->getParameter(2), 1.0f - 64.0f / 127.0f, 1e-6f);
    EXPECT_TRUE(tree.root->received.empty()) << "an assigned controller is consumed";
}

TEST_F(DirectAssignments, EveryAssignmentOfAChainMovesAndTheLastIsReported)
{
    assign(20, tree.organ.get(), 16);
    // Appended behind the organ's assignment in slot 20, which makes the cabinet the last one
    // moved and so the one reported.
    assign(20, tree.cabinet.get(), 8);
    send(set, 0xB0, 20, 127);
    EXPECT_FLOAT_EQ(tree.organ->getParameter(16), 1.0f);
    EXPECT_FLOAT_EQ(tree.cabinet->getParameter(8), 1.0f);
    veskPlugin::IDSPInterface* dsp = nullptr;
    int32_t parameter = -1;
    ASSERT_TRUE(set.takeLastChanged(&dsp, &parameter));
    EXPECT_EQ(dsp, tree.cabinet.get());
    EXPECT_EQ(parameter, 8);
    // Taking the report clears it, so a change is handed out once.
    EXPECT_FALSE(set.takeLastChanged(&dsp, &parameter));
}

TEST_F(DirectAssignments, MessagesTheAssignmentsDoNotTakeGoOnToTheDsp)
{
    assign(7, tree.amp.get(), 2);
    send(set, 0xB0, 8, 100);        // unassigned controller: on to the DSP's handleMidiEvent
    send(set, 0x90, 60, 100);       // note: on to midiEvent
    send(set, 0xB0, 7, 100, false); // not from the host: the assignments leave it alone
    ASSERT_EQ(tree.root->received.size(), 3u);
    EXPECT_TRUE(tree.root->received[0].handled);
    EXPECT_EQ(tree.root->received[0].data1, 8);
    EXPECT_FALSE(tree.root->received[1].handled);
    EXPECT_EQ(tree.root->received[1].status, 0x90);
    EXPECT_FALSE(tree.root->received[2].handled);
    // Had the message not from the host been applied, the parameter would stand at 100 / 127,
    // about 0.79.
    EXPECT_FLOAT_EQ(tree.amp->getParameter(2), 0.0f);

    set.setAllowController1(false);
    // The refusal concerns the controller, not the parameter: parameter 3 stays at 0 and the
    // message goes on to the root as if unassigned.
    assign(1, tree.amp.get(), 3);
    send(set, 0xB0, 1, 127);
    EXPECT_FLOAT_EQ(tree.amp->getParameter(3), 0.0f) << "a refused controller is not applied";
    EXPECT_EQ(tree.root->received.back().data1, 1);

    // The third argument, the next receiver, is null here, so a note has nowhere to go and
    // midiEvent() reports false.
    InstanceAssignments alone(nullptr, nullptr, nullptr, tree.root.get());
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_FALSE(alone.midiEvent(note, 0, true)) << "no next receiver: not handled";
}

TEST_F(DirectAssignments, ProgramChangesWaitForTheTickAndThenHoldControllersOff)
{
    int delivered = -1;
    // Without a context object the lambda runs directly inside the emitting call, so delivered
    // changes during idle() and not at some later event loop pass.
    QObject::connect(&set, &InstanceAssignments::programChange, [&](int program) { delivered = program; });
    assign(7, tree.amp.get(), 2);

    send(set, 0xC2, 5, 0, false); // from any source
    // midiEvent() only stores the program. The signal is left to idle(), which keeps listeners off
    // the thread that delivers MIDI.
    EXPECT_EQ(set.pendingProgram(), 5);
    EXPECT_EQ(delivered, -1);
    EXPECT_TRUE(tree.root->received.empty()) << "a program change is consumed";

    // One tick does three things: it emits the stored program, sets the pending one back to -1 and
    // starts the hold on controllers.
    set.idle();
    EXPECT_EQ(delivered, 5);
    EXPECT_EQ(set.pendingProgram(), -1);
    EXPECT_TRUE(set.isSuspended());
    send(set, 0xB0, 7, 127);
    EXPECT_FLOAT_EQ(tree.amp->getParameter(2), 0.0f) << "held off after a program change";
    EXPECT_TRUE(tree.root->received.empty()) << "and not passed on either";

    // Ends the hold at once, without waiting for SuspendMilliseconds to pass.
    set.enableAssignments();
    send(set, 0xB0, 7, 127);
    EXPECT_FLOAT_EQ(tree.amp->getParameter(2), 1.0f);
}

TEST_F(DirectAssignments, TheHoldEndsOnTheTickEvenWithoutAnEventLoop)
{
    send(set, 0xC0, 1, 0);
    set.idle();
    ASSERT_TRUE(set.isSuspended());
    // sleep_for() waits at least the time given, so the hold has surely run out; the extra 20 ms
    // keep the check away from the exact limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(InstanceAssignments::SuspendMilliseconds + 20));
    // No program is pending now, so this tick does not start a new hold; it ends the old one by
    // the time elapsed.
    set.idle(); // the timer never ran: no event loop here
    EXPECT_FALSE(set.isSuspended());
}

TEST_F(DirectAssignments, ALearnWaitsForALearnableControllerAndReplacesEarlierAssignments)
{
    assign(21, tree.organ.get(), 17);
    // Shares slot 21 with the organ's assignment but drives another parameter, so it must survive
    // the learn that replaces its neighbour.
    assign(21, tree.amp.get(), 1);
    set.startLearn(tree.organ.get(), 17);
    EXPECT_TRUE(set.learnPending());

    // Controllers from 120 up are channel mode messages in MIDI, not knobs. Learning one would tie
    // the parameter to a message such as all notes off.
    send(set, 0xB0, 123, 0); // all notes off: not learned, goes on
    EXPECT_TRUE(set.learnPending());
    ASSERT_EQ(tree.root->received.size(), 1u);
    EXPECT_EQ(tree.root->received[0].data1, 123);

    send(set, 0xB0, 20, 127); // learned, and applied at once
    EXPECT_FALSE(set.learnPending());
    EXPECT_FLOAT_EQ(tree.organ->getParameter(17), 1.0f);
    EXPECT_TRUE(set.isChanged());

    // Before the tick merges it, the replaced assignment is already out of play.
    tree.organ->setParameter(17, 0.5f);
    // The old assignment would pull the organ's parameter from 0.5 to 0. That it stays at 0.5
    // shows the replacement counts before idle() has merged the learn.
    send(set, 0xB0, 21, 0);
    EXPECT_FLOAT_EQ(tree.organ->getParameter(17), 0.5f);
    EXPECT_FLOAT_EQ(tree.amp->getParameter(1), 0.0f);
    send(set, 0xB0, 20, 0);
    EXPECT_FLOAT_EQ(tree.organ->getParameter(17), 0.0f);

    // After the merge the old organ record is gone from slot 21 and the new one stands in slot 20.
    // Records are listed by slot, whatever order they were made in.
    set.idle();
    const std::vector<Record> records = set.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].slot, 20);
    EXPECT_EQ(records[0].dsp, tree.organ.get());
    EXPECT_EQ(records[0].parameter, 17);
    EXPECT_EQ(records[1].slot, 21);
    EXPECT_EQ(records[1].dsp, tree.amp.get());
}

TEST_F(DirectAssignments, ALearnHeadsItsSlotAndASecondLearnReplacesTheFirst)
{
    assign(30, tree.amp.get(), 4);
    set.startLearn(tree.organ.get(), 18);
    // There is one place for a waiting learn, so this call drops the one for parameter 18.
    set.startLearn(tree.organ.get(), 19);
    send(set, 0xB0, 30, 127);
    EXPECT_FLOAT_EQ(tree.organ->getParameter(18), 0.0f) << "only the second learn was pending";
    EXPECT_FLOAT_EQ(tree.organ->getParameter(19), 1.0f);
    EXPECT_FLOAT_EQ(tree.amp->getParameter(4), 1.0f);
    // No idle() has run since the learn, yet records() already lists the learned assignment, ahead
    // of the older one in slot 30.
    const std::vector<Record> records = set.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].parameter, 19) << "the learned assignment heads the chain";
    EXPECT_EQ(records[1].parameter, 4);
}

TEST_F(DirectAssignments, AKeyLearnSetsTheParameterToTheKeysStep)
{
    set.startKeyLearn(tree.organ.get(), 25);
    // A note-on with velocity 0 means note-off in MIDI. It does not end the learn and goes on to
    // the root, which is the one message counted below.
    send(set, 0x90, 3, 0); // a note-off in disguise: no learn
    EXPECT_TRUE(set.keyLearnPending());
    send(set, 0x91, 64, 90);
    EXPECT_FALSE(set.keyLearnPending());
    // The key number becomes the value: key 64 gives 64 / 127, step 64 of a parameter stepped
    // 0..127. The velocity of 90 has no part in it.
    EXPECT_FLOAT_EQ(tree.organ->getParameter(25), 64.0f / 127.0f);
    ASSERT_EQ(tree.root->received.size(), 1u) << "the learning note is consumed";
    // A key learn serves one note and leaves no assignment behind, so the next note passes through
    // again.
    send(set, 0x90, 10, 90);
    EXPECT_EQ(tree.root->received.size(), 2u);
}

TEST_F(DirectAssignments, EditsTouchTheFirstAssignmentOfTheParameterOnly)
{
    assign(40, tree.amp.get(), 5);
    // Added second but in a lower slot. "First" goes by slot, so the edit and the removal both hit
    // slot 10, and slot 40 keeps its maximum of 1.
    assign(10, tree.amp.get(), 5);
    EXPECT_EQ(set.slotOfFirst(tree.amp.get(), 5), 10);
    EXPECT_TRUE(set.editFirst(tree.amp.get(), 5, [](CBrightfoldAssignment& a) { a.max = 0.5f; }));
    EXPECT_TRUE(set.removeFirst(tree.amp.get(), 5));
    const std::vector<Record> records = set.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].slot, 40);
    EXPECT_FLOAT_EQ(records[0].maximum, 1.0f);
    // When nothing matches, the calls change nothing and return false, and slotOfFirst() gives -1.
    EXPECT_FALSE(set.editFirst(tree.amp.get(), 6, [](CBrightfoldAssignment&) {}));
    EXPECT_FALSE(set.removeFirst(tree.organ.get(), 5));
    EXPECT_EQ(set.slotOfFirst(tree.organ.get(), 5), -1);
}

// With a router, parameters the host list holds go through the host.
class RoutedAssignments : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root's own two parameters take host indices 0 and 1 once it is attached, so those
        // added after it start at 2.
        router = new Router(nullptr);
        router->attachDsp(tree.root.get());
        router->addParameter(new RouterParameterInfo(tree.organ.get(), 16, "", nullptr)); // host 2
        router->addParameter(new RouterParameterInfo(tree.amp.get(), 1, "", nullptr));    // host 3
        set.reset(new InstanceAssignments(&parent, router, tree.root.get(), tree.root.get()));
    }
    void TearDown() override
    {
        // The set goes first because it holds pointers to the router and to the modules.
        set.reset();
        // The router releases the root; the parts go first.
        tree.cabinet.reset();
        tree.amp.reset();
        tree.input.reset();
        tree.organ.reset();
        tree.patch.reset();
        // Gives up ownership without deleting, as the router lets go of the root; deleting it here
        // too would free it twice. The tree's destructor then finds only null pointers.
        tree.root.release();
        router->release();
    }

    OrganTree tree;
    RecordingParent parent;
    Router* router = nullptr;
    // Held by pointer because it can be built only once SetUp() has made the router.
    std::unique_ptr<InstanceAssignments> set;
};

TEST_F(RoutedAssignments, AParameterOfTheHostListMovesThroughTheHost)
{
    const Pair organPairs[] = {{74, 16}, {75, 26}, {0, 0}};
    const Pair rootPairs[] = {{76, 1}, {0, 0}};
    set->addDefaultAssignments(organPairs, tree.organ.get());
    set->addDefaultAssignments(rootPairs, tree.root.get());
    const std::vector<Record> records = set->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].hostIndex, 2);
    EXPECT_EQ(records[1].hostIndex, -1) << "not in the host list";
    EXPECT_EQ(records[2].hostIndex, 1) << "the DSP's own parameter";

    send(*set, 0xB0, 74, 127);
    ASSERT_EQ(parent.changes.size(), 1u);
    EXPECT_EQ(parent.changes[0].child, static_cast<veskPlugin::IDSPInterface*>(router));
    EXPECT_EQ(parent.changes[0].index, 2);
    EXPECT_FLOAT_EQ(parent.changes[0].value, 1.0f);
    // The recording parent notes the change but does not carry it out, so the parameter stays at
    // 0. A second, direct write by the assignment would show here.
    EXPECT_FLOAT_EQ(tree.organ->getParameter(16), 0.0f) << "the host sets it, not the assignment";

    // Parameter 26 is not in the host list, so it is set directly and the parent's count stays at
    // 1.
    send(*set, 0xB0, 75, 127);
    EXPECT_EQ(parent.changes.size(), 1u);
    EXPECT_FLOAT_EQ(tree.organ->getParameter(26), 1.0f);
}

TEST_F(RoutedAssignments, AKeyLearnOfAHostParameterGoesThroughItsHostIndex)
{
    set->startKeyLearn(tree.amp.get(), 1);
    // Key 127 gives the value 127 / 127 = 1, even at the lowest velocity that still counts as a
    // note-on.
    send(*set, 0x90, 127, 1);
    ASSERT_EQ(parent.changes.size(), 1u);
    EXPECT_EQ(parent.changes[0].index, 3) << "the host index, not the module's parameter index";
    EXPECT_FLOAT_EQ(parent.changes[0].value, 1.0f);
}

TEST_F(RoutedAssignments, HostIndicesComeFromTheRouterNotFromTheStream)
{
    // The stored indices 1234, 2 and 3 are all wrong on purpose. Sorted by slot, the records come
    // out as 9, 10, 74 with the router's indices 3 (amp 1), -1 (not listed) and 2 (organ 16).
    const QByteArray bytes = encode({{74, "patch/Plexo/", 16, 0, 1.0f, 0.0f, 1234},
                                     {9, "patch/Amp/", 1, 0, 0.0f, 1.0f, 2},
                                     {10, "patch/Amp/", 7, 0, 0.0f, 1.0f, 3}});
    EXPECT_TRUE(set->readFromByteArray(bytes));
    const std::vector<Record> records = set->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].hostIndex, 3);
    EXPECT_EQ(records[1].hostIndex, -1);
    EXPECT_EQ(records[2].hostIndex, 2);
}

// ---------------------------------------------------------------------------------------
// Stream form

TEST_F(DirectAssignments, WritingAndReadingKeepEveryChainAndField)
{
    assign(7, tree.cabinet.get(), 12);
    assign(7, tree.organ.get(), 6);
    assign(7, tree.amp.get(), 6);
    assign(0, tree.root.get(), 0); // ends the table at once: nothing
    // Slot 131 lies above the MIDI controllers and must survive the stream like the others. With
    // the three in slot 7 and one in 76 this makes five records.
    const Pair rootPairs[] = {{131, 1}, {76, 0}, {0, 0}};
    set.addDefaultAssignments(rootPairs, tree.root.get());
    // Values that differ from the defaults, so a field lost or swapped in the stream would show.
    // 0.25 and 0.125 are exact in binary, which allows the plain comparison below.
    set.editFirst(tree.organ.get(), 6, [](CBrightfoldAssignment& a) {
        a.min = 0.25f;
        a.max = 0.125f;
        a.mode = 7;
    });
    const std::vector<Record> before = set.records();
    ASSERT_EQ(before.size(), 5u);
    const QByteArray bytes = set.toByteArray();

    InstanceAssignments copy(nullptr, nullptr, tree.root.get(), tree.root.get());
    ASSERT_TRUE(copy.readFromByteArray(bytes));
    const std::vector<Record> after = copy.records();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].slot, before[i].slot) << i;
        EXPECT_EQ(after[i].dsp, before[i].dsp) << i;
        EXPECT_EQ(after[i].parameter, before[i].parameter) << i;
        EXPECT_EQ(after[i].mode, before[i].mode) << i;
        EXPECT_EQ(after[i].minimum, before[i].minimum) << i;
        EXPECT_EQ(after[i].maximum, before[i].maximum) << i;
        EXPECT_EQ(after[i].hostIndex, before[i].hostIndex) << i;
    }
    EXPECT_EQ(copy.toByteArray(), bytes);
}

TEST_F(DirectAssignments, TheStreamIsTheVersionNineRecordLayout)
{
    // The length is given because the literal consists of zero bytes; without it the array would
    // end at the first and be empty.
    EXPECT_EQ(set.toByteArray(), QByteArray("\0\0\0\0", 4)) << "an empty set writes the count 0";

    // Slot 76 is added before slot 5, yet the stream must begin with slot 5: records are written
    // by slot.
    assign(76, tree.root.get(), 0);
    assign(5, tree.organ.get(), 22);
    set.editFirst(tree.organ.get(), 22, [](CBrightfoldAssignment& a) { std::swap(a.min, a.max); });
    const QByteArray bytes = set.toByteArray();
    // The path text, built by hand: "patch/Plexo/" as UTF-16BE.
    QByteArray path;
    for (char c : std::string("patch/Plexo/")) {
        path.append('\0');
        path.append(c);
    }
    // Count 2, then slot 5 and a path of 0x18 = 24 bytes for 12 characters. After the path come
    // parameter 0x16 = 22, mode 0, the swapped range 1.0 (3f800000) to 0, and host index -1. The
    // second record is slot 0x4c = 76 with a path length of 0.
    const QByteArray manual = QByteArray::fromHex("00000002"
                                                  "00000005"
                                                  "00000018")
                              + path
                              + QByteArray::fromHex("00000016"
                                                    "00000000"
                                                    "3f800000"
                                                    "00000000"
                                                    "ffffffff"
                                                    "0000004c"
                                                    "00000000"
                                                    "00000000"
                                                    "00000000"
                                                    "00000000"
                                                    "3f800000"
                                                    "ffffffff");
    // QDataStream writes a null QString as the length ffffffff and an empty one as 0, so the two
    // differ in the bytes.
    EXPECT_EQ(bytes.toHex(), manual.toHex()) << "the root's path is an empty text (length 0), never a null one";
    // Seven fields of four bytes, the path's length among them, make 28 per record; the path text
    // adds 24 to the first. In all 4 + 52 + 28 = 84.
    EXPECT_EQ(bytes.size(), 4 + (28 + 2 * 12) + 28);
}

TEST_F(DirectAssignments, DamagedDataLeavesTheSetAsItWas)
{
    assign(7, tree.amp.get(), 2);
    assign(9, tree.organ.get(), 20);
    const QByteArray saved = set.toByteArray();
    const QByteArray good = encode({{1, "patch/Convolver/", 0, 0, 0.0f, 1.0f, -1}, {2, "", 1, 0, 0.0f, 1.0f, -1}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"too many records", encode({}, 5000)},
        {"a negative count", encode({}, -1)},
        {"a count above the records", encode({{1, "", 0, 0, 0.0f, 1.0f, -1}}, 2)},
        {"a NaN range", encode({{1, "", 0, 0, nan, 1.0f, -1}})},
        {"an infinite range", encode({{1, "", 0, 0, 0.0f, inf, -1}})},
        {"a path of bad length", QByteArray::fromHex("00000001"
                                                     "00000001"
                                                     "7ffffff0")},
        {"no count", QByteArray::fromHex("0000")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(set.readFromByteArray(c.bytes)) << c.what;
        // Comparing the whole stream catches a partial change in any slot or field, not just a
        // changed count.
        EXPECT_EQ(set.toByteArray(), saved) << c.what;
    }
    // Cut anywhere, a good stream is refused whole.
    for (int cut = 0; cut < good.size(); ++cut) {
        // Cut 0 is empty input and cut 4 leaves a count of 2 with no records. Later cuts end
        // inside a field or after a complete first record, which must not be kept by itself.
        EXPECT_FALSE(set.readFromByteArray(good.left(cut))) << "cut at " << cut;
        ASSERT_EQ(set.toByteArray(), saved) << "cut at " << cut;
    }
    EXPECT_TRUE(set.readFromByteArray(good));
    // Reading replaces the set and does not add to it: two records remain, not four.
    EXPECT_EQ(set.assignmentCount(), 2);
}

TEST_F(DirectAssignments, ADamagedRecordRefusesTheBlockWholeAndSaysWhy)
{
    assign(7, tree.amp.get(), 2);
    const std::vector<Record> before = set.records();
    // A record of no module is damage too: a flipped bit in "patch/Convolver/" must not
    // quietly cost the block one assignment.
    struct Case {
        const char* what;
        Raw bad;
        // Text that the refusal must contain, so that it names the field at fault and its value.
        const char* why; // in the refusal
    } cases[] = {
        {"slot 140", {140, "patch/Amp/", 1, 0, 0.0f, 1.0f, -1}, "controller 140"},
        {"slot -1", {-1, "patch/Amp/", 1, 0, 0.0f, 1.0f, -1}, "controller -1"},
        {"mode 11", {3, "patch/Amp/", 1, 11, 0.0f, 1.0f, -1}, "mode 11"},
        {"mode -1", {3, "patch/Amp/", 1, -1, 0.0f, 1.0f, -1}, "mode -1"},
        {"parameter 999", {3, "patch/Amp/", 999, 0, 0.0f, 1.0f, -1}, "parameter 999"},
        {"a missing part", {3, "patch/Organ/", 1, 0, 0.0f, 1.0f, -1}, "\"patch/Organ/\", no module"},
        {"a flipped path", {3, "patch/Convolwer/", 1, 0, 0.0f, 1.0f, -1}, "\"patch/Convolwer/\", no module"},
        {"a node that is no DSP", {3, "patch/", 1, 0, 0.0f, 1.0f, -1}, "\"patch/\", no module"},
    };
    for (const Case& c : cases) {
        // The bad record stands third, between good ones, so a reader that applied records as it
        // went would already have changed the set.
        const QByteArray bytes = encode({{1, "patch/Convolver/", 0, 0, 0.0f, 1.0f, -1},
                                         {2, "", 1, 0, 0.25f, 1.0f, -1},
                                         c.bad,
                                         {4, "patch/Amp/", 3, 0, 0.0f, 1.0f, -1}});
        EXPECT_FALSE(set.readFromByteArray(bytes)) << c.what;
        // Records are counted from 1 in the message. The space after the number keeps "record 30"
        // from passing as record 3.
        EXPECT_TRUE(set.refusal().startsWith(QStringLiteral("record 3 ")))
            << c.what << ": " << set.refusal().toStdString();
        EXPECT_TRUE(set.refusal().contains(QString::fromUtf8(c.why))) << c.what << ": " << set.refusal().toStdString();
        const std::vector<Record> records = set.records();
        ASSERT_EQ(records.size(), before.size()) << c.what << ": nothing changed";
        EXPECT_EQ(records[0].dsp, before[0].dsp) << c.what;
        EXPECT_EQ(records[0].slot, 7) << c.what;
    }
    // Without the bad record the block loads, and the refusal is forgotten.
    EXPECT_TRUE(set.readFromByteArray(
        encode({{1, "patch/Convolver/", 0, 0, 0.0f, 1.0f, -1}, {4, "patch/Amp/", 3, 0, 0.0f, 1.0f, -1}})));
    EXPECT_TRUE(set.refusal().isEmpty());
    EXPECT_EQ(set.records().size(), 2u);
}

TEST_F(DirectAssignments, BytesLeftAfterTheRecordsRefuseTheBlock)
{
    assign(7, tree.amp.get(), 2);
    QByteArray bytes = encode({{1, "patch/Convolver/", 0, 0, 0.0f, 1.0f, -1}});
    // The count and its one record are complete, so this single zero byte is the only thing wrong
    // with the block.
    bytes.append('\0');
    EXPECT_FALSE(set.readFromByteArray(bytes));
    ASSERT_EQ(set.records().size(), 1u);
    EXPECT_EQ(set.records()[0].slot, 7);
}

TEST_F(DirectAssignments, RejectedRecordsAreSkippedAndTheRestRead)
{
    class RejectingTwenty : public InstanceAssignments {
    public:
        using InstanceAssignments::InstanceAssignments;
        // Called for the records of a stream as they are read; true drops the record. Unlike
        // damage, a rejected record does not refuse the block, so the read still returns true.
        bool rejectAssignment(const CBrightfoldAssignment* a) override { return a->destinationParameter == 20; }
    } rejecting(nullptr, nullptr, tree.root.get(), tree.root.get());
    const QByteArray bytes = encode(
        {{73, "patch/Plexo/", 20, 0, 1.0f, 0.0f, 7}, {72, "patch/Plexo/", 21, 0, 1.0f, 0.0f, 8}});
    EXPECT_TRUE(rejecting.readFromByteArray(bytes));
    const std::vector<Record> records = rejecting.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].parameter, 21);
}

TEST_F(DirectAssignments, ALongChainFromAFileIsFreedWithoutRecursion)
{
    // Exactly CountLimit records, all in slot 7, make the longest chain a stream may bring; the
    // limit itself is still allowed.
    std::vector<Raw> many(InstanceAssignments::CountLimit, Raw{7, "patch/Amp/", 2, 0, 0.0f, 1.0f, -1});
    EXPECT_TRUE(set.readFromByteArray(encode(many)));
    EXPECT_EQ(set.assignmentCount(), InstanceAssignments::CountLimit);
    send(set, 0xB0, 7, 127);
    EXPECT_FLOAT_EQ(tree.amp->getParameter(2), 1.0f);
    // Replacing the set with an empty one frees the whole chain. Freeing link by link through
    // nested destructors would take stack for each of the CountLimit links.
    EXPECT_TRUE(set.readFromByteArray(encode({})));
    EXPECT_EQ(set.assignmentCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Threads

TEST_F(DirectAssignments, TheAudioThreadPlaysWhileTheUiThreadReplacesTheSet)
{
    const QByteArray a = encode({{7, "patch/Amp/", 2, 0, 0.0f, 1.0f, -1}, {7, "patch/Plexo/", 16, 0, 1.0f, 0.0f, -1}});
    const QByteArray b = encode({{7, "patch/Convolver/", 12, 0, 0.0f, 1.0f, -1}});
    std::atomic<bool> stop{false};
    // This thread calls midiEvent() and nothing else; loading, learning, editing and ticking stay
    // on the main thread.
    std::thread audio([&] {
        uint8_t v = 0;
        while (!stop.load()) {
            const uint8_t cc[3] = {0xB0, 7, v};
            set.midiEvent(cc, 0, true);
            // Neither stream uses controller 33, so it is the one that can pick up a waiting
            // learn, putting learns in a race with the replacement of the set.
            const uint8_t learned[3] = {0xB0, 33, v};
            set.midiEvent(learned, 0, true);
            v = static_cast<uint8_t>((v + 1) & 0x7F);
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Odd rounds load the block with two assignments in slot 7, even rounds the one with a
        // single cabinet assignment, so the chain changes shape under the audio thread.
        ASSERT_TRUE(set.readFromByteArray(i % 2 ? a : b));
        if (i % 10 == 0)
            set.startLearn(tree.organ.get(), 30);
        // Finds its target only after block a was loaded; on the other rounds it returns false,
        // which is expected and not checked.
        set.editFirst(tree.amp.get(), 2, [](CBrightfoldAssignment& x) { x.max = 0.5f; });
        set.idle();
    }
    // Set before join(), as the audio loop runs until it sees the flag.
    stop.store(true);
    audio.join();
    // How the threads interleave decides the final value, so only its range can be checked.
    EXPECT_GE(tree.amp->getParameter(2), 0.0f);
    EXPECT_LE(tree.amp->getParameter(2), 1.0f);
}

} // namespace
