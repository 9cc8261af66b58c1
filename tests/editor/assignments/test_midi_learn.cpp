// A parameter's MIDI-learn menu and its actions on the instance's assignments, and the
// editor controller's assignment files: load, save and reset, with the file dialogs
// answered by the test.
#include "frame/assignments/AssignmentDoubles.h"
#include "frame/assignments/InstanceAssignments.h"
#include "editor/assignments/AssignmentFileActions.h"
#include "editor/assignments/MidiLearn.h"
#include "editor/controller/BrightfoldController.h"
#include "frame/plugin/QDataStreamQt43.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace midi_learn_unit {

namespace {

// Returns the one application object of the process. Qt allows a single instance, so one that
// another test made first is taken over, and a new one is built only if none of this type is
// there.
QApplication& app()
{
    // QApplication keeps a reference to argc and goes on using argv after its constructor returns,
    // so all three are static and not locals of the call.
    static int argc = 1;
    static char name[] = "midi-learn-test";
    static char* argv[] = {name, nullptr};
    // Runs on the first call only; later calls return the same pointer. The object is never
    // deleted, so it outlives the fixtures that use it.
    static QApplication* instance = qobject_cast<QApplication*>(QCoreApplication::instance())
                                        ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                        : new QApplication(argc, argv);
    return *instance;
}

class MidiLearn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application has to exist before a widget does, and menuOf() builds a QMenu.
        app();
        assignments = std::make_unique<InstanceAssignments>(&parent, nullptr, tree.root.get(), tree.root.get());
        controllerNode.setName("BF_Controller");
    }

    // Plays the part of a MIDI controller: 0xB0 is the status byte of a control change on the
    // first channel, followed by the controller number and its value from 0 to 127.
    void controlChange(uint8_t controller, uint8_t value)
    {
        const uint8_t cc[3] = {0xB0, controller, value};
        assignments->midiEvent(cc, 0, true);
    }
    float organValue(int32_t index) { return tree.organ->getParameter(index); }
    // Each call makes a fresh learn object, as opening the menu anew would, but all of them work
    // on the one InstanceAssignments of the fixture. A learn begun through one object can
    // therefore be seen and cancelled through another.
    std::unique_ptr<CBrightfoldMidiLearn> learnFor(vqDSP* dsp, int32_t index)
    {
        return std::make_unique<CBrightfoldMidiLearn>(&controllerNode, dsp, assignments.get(), index);
    }
    struct Entry {
        QString text;
        bool enabled;
        bool separator;
    };
    // Copies text and flags out of the actions, because the menu ends with this call and pointers
    // to its actions could not be used afterwards.
    std::vector<Entry> menuOf(CBrightfoldMidiLearn& learn)
    {
        QMenu menu;
        learn.fillContextMenu(&menu);
        std::vector<Entry> entries;
        for (QAction* a : menu.actions())
            entries.push_back({a->text(), a->isEnabled(), a->isSeparator()});
        return entries;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // assignments go before the tree and the parent whose addresses they were given in SetUp().
    doubles::OrganTree tree;
    doubles::RecordingParent parent;
    std::unique_ptr<InstanceAssignments> assignments;
    vesk::Node controllerNode;
};

TEST_F(MidiLearn, AnUnassignedParameterOffersOnlyLearning)
{
    auto learn = learnFor(tree.organ.get(), 5);
    const auto entries = menuOf(*learn);
    // A title, a separator and the five actions. The checks below index into this list, hence
    // ASSERT and not EXPECT: with a shorter list they would read past its end.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0].text, QStringLiteral("P5"));
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_TRUE(entries[1].separator);
    const char* names[] = {"Learn MIDI CC", "Forget MIDI CC", "Set Min", "Set Max", "Invert Range"};
    for (int i = 0; i < 5; ++i) {
        // The offset of 2 skips the title and the separator, so names[0] is compared with
        // entries[2].
        EXPECT_EQ(entries[size_t(i) + 2].text, QString::fromLatin1(names[i]));
        EXPECT_EQ(entries[size_t(i) + 2].enabled, i == 0) << names[i];
    }
    for (const Entry& e : entries)
        EXPECT_NE(e.text, QStringLiteral("Learn Key"));
    // The key-learn action exists on the object although the menu does not list it.
    EXPECT_NE(learn->keyLearnAction(), nullptr);
    EXPECT_EQ(learn->getParent(), &controllerNode);
}

TEST_F(MidiLearn, LearningMakesTheNextControllerThePararametersOnlyOne)
{
    // Pairs are controller, then parameter: controller 21 moves parameter 5. The closing {0, 0}
    // adds no assignment. The temporary vector lives until the end of this statement, so its
    // data() is good for the call and no longer.
    assignments->addDefaultAssignments(std::vector<InstanceAssignments::DefaultPair>{{21, 5}, {0, 0}}.data(),
                                       tree.organ.get());
    auto learn = learnFor(tree.organ.get(), 5);
    // Twice before any controller: only the second learn waits.
    learn->performAction(QStringLiteral("Learn MIDI CC"));
    learn->performAction(QStringLiteral("Learn MIDI CC"));
    EXPECT_TRUE(assignments->learnPending());
    controlChange(123, 0);
    EXPECT_TRUE(assignments->learnPending()) << "all notes off does not complete a learn";
    // The first controller that counts completes the learn. Parameter 5 moves from controller 21
    // to 20, so slotOfFirst() gives 20 and the count stays at 1 instead of growing to 2.
    controlChange(20, 127);
    EXPECT_FALSE(assignments->learnPending());
    EXPECT_TRUE(assignments->isChanged());
    EXPECT_EQ(assignments->slotOfFirst(tree.organ.get(), 5), 20);
    EXPECT_EQ(assignments->assignmentCount(), 1) << "controller 21's assignment went";
    // Shows that the new assignment really drives the parameter: value 0 is the bottom of a range
    // that nobody has narrowed.
    controlChange(20, 0);
    EXPECT_FLOAT_EQ(organValue(5), 0.0f);
}

// "Forget MIDI CC" after "Learn MIDI CC" takes the learn back: the next controller moves
// nothing, whether or not the parameter had a controller before.
TEST_F(MidiLearn, ForgettingALearnThatWaitsCancelsIt)
{
    assignments->addDefaultAssignments(std::vector<InstanceAssignments::DefaultPair>{{21, 5}, {0, 0}}.data(),
                                       tree.organ.get());
    // Parameter 5 has controller 21, parameter 6 has none.
    for (const int32_t parameter : {5, 6}) {
        // The learn object is a temporary that ends with this statement, yet the learn still waits
        // on the next line: the waiting state is kept by the assignments, not by the menu's
        // object.
        learnFor(tree.organ.get(), parameter)->performAction(QStringLiteral("Learn MIDI CC"));
        ASSERT_TRUE(assignments->learnPending());
        // The menu opened again while the learn waits.
        auto again = learnFor(tree.organ.get(), parameter);
        const auto entries = menuOf(*again);
        ASSERT_EQ(entries.size(), 7u);
        // Only the start of the label is compared, because a controller number can follow it, as
        // in "Forget MIDI CC 7", and this loop runs with a parameter that had a controller and
        // with one that had none.
        EXPECT_TRUE(entries[3].text.startsWith(QStringLiteral("Forget MIDI CC")));
        EXPECT_TRUE(entries[3].enabled) << "parameter " << parameter;
        again->performAction(QStringLiteral("Forget MIDI CC"));
        EXPECT_FALSE(assignments->learnPending()) << "parameter " << parameter;

        const float before = organValue(parameter);
        // Sends the end of the range farther from the present value, so a learn or assignment left
        // behind would show as a change. A parameter at 0.8 gets 0, one at 0.2 gets 127.
        controlChange(20, before > 0.5f ? 0 : 127);
        EXPECT_FLOAT_EQ(organValue(parameter), before) << "parameter " << parameter;
        EXPECT_EQ(assignments->slotOfFirst(tree.organ.get(), parameter), -1) << "parameter " << parameter;
        // In the first round this also shows that forgetting removed controller 21's assignment
        // along with the waiting learn. The second round starts from an empty set.
        EXPECT_EQ(assignments->assignmentCount(), 0) << "parameter " << parameter;
    }

    // A learn of another parameter still waits.
    learnFor(tree.organ.get(), 7)->performAction(QStringLiteral("Learn MIDI CC"));
    // Forgetting is tied to the parameter of the menu: parameter 5 has nothing waiting here, and
    // the learn of parameter 7 has to survive and take controller 20.
    learnFor(tree.organ.get(), 5)->performAction(QStringLiteral("Forget MIDI CC"));
    EXPECT_TRUE(assignments->learnPending());
    controlChange(20, 127);
    EXPECT_EQ(assignments->slotOfFirst(tree.organ.get(), 7), 20);
}

TEST_F(MidiLearn, ForgetSetMinSetMaxAndInvertWorkOnTheFirstAssignment)
{
    assignments->addDefaultAssignments(std::vector<InstanceAssignments::DefaultPair>{{7, 3}, {0, 0}}.data(),
                                       tree.organ.get());
    auto learn = learnFor(tree.organ.get(), 3);
    const auto entries = menuOf(*learn);
    ASSERT_EQ(entries.size(), 7u);
    // With an assignment present the label names its controller, while performAction() and
    // action() below still go by the plain name without the number.
    EXPECT_EQ(entries[3].text, QStringLiteral("Forget MIDI CC 7"));
    for (size_t i = 2; i < entries.size(); ++i)
        EXPECT_TRUE(entries[i].enabled) << entries[i].text.toStdString();

    // "Set Max" and "Set Min" take the value the parameter has at that moment, so it is set before
    // each of them. The range becomes 0.2 to 0.6: controller value 127 then gives 0.6 and 0 gives
    // 0.2.
    tree.organ->setParameter(3, 0.6f);
    learn->performAction(QStringLiteral("Set Max"));
    tree.organ->setParameter(3, 0.2f);
    learn->performAction(QStringLiteral("Set Min"));
    controlChange(7, 127);
    EXPECT_NEAR(organValue(3), 0.6f, 1e-6f);
    controlChange(7, 0);
    EXPECT_NEAR(organValue(3), 0.2f, 1e-6f);
    // Inverting swaps the ends of the range, so controller value 0, which gave 0.2 a moment ago,
    // now gives 0.6.
    learn->performAction(QStringLiteral("Invert Range"));
    controlChange(7, 0);
    EXPECT_NEAR(organValue(3), 0.6f, 1e-6f);

    // The actions above may have set the flag already. Clearing it makes sure that the forget
    // alone accounts for the true found below.
    assignments->setChanged(false);
    learn->performAction(QStringLiteral("Forget MIDI CC"));
    EXPECT_EQ(assignments->slotOfFirst(tree.organ.get(), 3), -1);
    EXPECT_TRUE(assignments->isChanged());
    // Nothing left to forget: nothing goes, and nothing breaks.
    auto again = learnFor(tree.organ.get(), 3);
    auto* forget = again->action(QStringLiteral("Forget MIDI CC"));
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(forget->name(), QStringLiteral("Forget MIDI CC"));
    EXPECT_TRUE(forget->trigger());
    EXPECT_EQ(assignments->assignmentCount(), 0);
}

TEST_F(MidiLearn, ParametersTheHostMayNotAutomateGetNoEntries)
{
    // A module with three parameters that differ only in name and flags: none, NotAutomatable, and
    // NotAutomatable together with Setting. The base class is handed a pointer to the records, so
    // they are a member that lives as long as the module.
    class Hidden : public vqDSP {
    public:
        Hidden() : vqDSP(nullptr, nullptr)
        {
            m_records[0] = {0, "Free", 0, 0.0f, "Free", nullptr, nullptr, 0, nullptr};
            m_records[1] = {1, "Fixed", 0, 0.0f, "Fixed", nullptr, nullptr, vqParameterInfo::NotAutomatable, nullptr};
            m_records[2] = {2,      "Both",  0,       0.0f,
                            "Both", nullptr, nullptr, vqParameterInfo::NotAutomatable | vqParameterInfo::Setting,
                            nullptr};
            setupParameters(m_records, 3, 3);
        }

    private:
        vqParameterInfo m_records[3];
    } hidden;
    // The object learnFor() returns lives until the end of the full expression, so the reference
    // menuOf() takes stays valid while the menu is filled.
    EXPECT_EQ(menuOf(*learnFor(&hidden, 0)).size(), 7u);
    EXPECT_TRUE(menuOf(*learnFor(&hidden, 1)).empty());
    EXPECT_TRUE(menuOf(*learnFor(&hidden, 2)).empty());
    EXPECT_TRUE(menuOf(*learnFor(&hidden, 9)).empty()) << "a parameter the module does not describe";
}

// ---------------------------------------------------------------------------------------
// Assignment files

class AssignmentFileActions : public MidiLearn {
protected:
    void SetUp() override
    {
        MidiLearn::SetUp();
        // The set has to be there before the controller is built: the reset tests expect
        // controller 7 on parameter 3 back as the set the controller found at its start.
        assignments->addDefaultAssignments(std::vector<InstanceAssignments::DefaultPair>{{7, 3}, {0, 0}}.data(),
                                           tree.organ.get());
        controller = std::make_unique<CBrightfoldController>(tree.root.get(), nullptr, nullptr, assignments.get(),
                                                             true);
        controller->setAssignmentFolder(folder.path());
        controller->setDefaultFileFolder(folder.path());
        // Stands in for the file dialogs: it notes what was asked and returns the prepared answer
        // at once. The chooser is set for the whole process and captures this fixture, so
        // TearDown() must take it out again before the fixture ends.
        AssignmentFiles::setFileChooser([this](AssignmentFiles::Dialog dialog, QWidget*, const QString& caption,
                                               const QString& start, const QString& filter) {
            asked.push_back({dialog, caption, start, filter});
            return answer;
        });
    }
    void TearDown() override { AssignmentFiles::setFileChooser({}); }

    // Builds the bytes of an assignment file by hand: a count, then one record for each
    // controller, all on parameter 3 with a range of 0 to 1. The last test compares a saved file
    // with these bytes, so the layout has to match what the assignments write. For {16, 17} it is
    // the count 2 and two records.
    QByteArray setOf(std::initializer_list<int> controllers)
    {
        QByteArray bytes;
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        out << qint32(controllers.size());
        for (int slot : controllers)
            out << qint32(slot) << QStringLiteral("patch/Plexo/") << qint32(3) << qint32(0) << 0.0f << 1.0f
                << qint32(-1);
        return bytes;
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(folder.path() + QLatin1Char('/') + name);
        // A failed ASSERT leaves only this helper, not the test that called it. The file is closed
        // when f goes out of scope, so its content is on disk before the caller loads it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    struct Asked {
        AssignmentFiles::Dialog dialog;
        QString caption;
        QString start;
        QString filter;
    };
    // Removes itself with its files at the end of the test. It is declared before the controller
    // and so outlives it.
    QTemporaryDir folder;
    std::unique_ptr<CBrightfoldController> controller;
    std::vector<Asked> asked;
    QString answer;
};

TEST_F(AssignmentFileActions, SaveWritesTheSetWithItsSuffixInTheFolderTheDialogStartsIn)
{
    // The answer uses a backslash and has no suffix, yet the file is looked for as
    // "/mine.veskMIDI": the save has to turn the separator round and add the suffix.
    answer = folder.path() + QStringLiteral("\\mine");
    controller->performAction(QStringLiteral("SaveAssignments"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].dialog, AssignmentFiles::Dialog::Save);
    EXPECT_EQ(asked[0].caption, QStringLiteral("Save MIDI Assignments"));
    EXPECT_EQ(asked[0].start, folder.path());
    EXPECT_EQ(asked[0].filter, QStringLiteral("MIDI Assignments (*.veskMIDI)"));
    QFile saved(folder.path() + QStringLiteral("/mine.veskMIDI"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), assignments->toByteArray());

    // A name with the suffix keeps it; a cancelled dialog writes nothing.
    answer = folder.path() + QStringLiteral("/again.veskMIDI");
    controller->performAction(QStringLiteral("SaveAssignments"));
    EXPECT_TRUE(QFile::exists(answer));
    EXPECT_FALSE(QFile::exists(answer + QStringLiteral(".veskMIDI")));
    answer.clear();
    const int files = QDir(folder.path()).entryList(QDir::Files).size();
    controller->performAction(QStringLiteral("SaveAssignments"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), files);
}

TEST_F(AssignmentFileActions, OnlyALoadTheAssignmentsTookIsKeptAsTheLastSet)
{
    // Only a count and no records. The count alone, 5000, is reason enough to refuse the file.
    write(QStringLiteral("huge.veskMIDI"), [] {
        QByteArray b;
        QDataStreamQt43 out(&b, QIODevice::WriteOnly);
        out << qint32(5000);
        return b;
    }());
    const QByteArray before = assignments->toByteArray();
    answer = folder.path() + QStringLiteral("/huge.veskMIDI");
    controller->performAction(QStringLiteral("LoadAssignments"));
    EXPECT_EQ(assignments->toByteArray(), before) << "a count above 4096 leaves the set as it was";
    EXPECT_FALSE(controller->loadedFromFile());
    controller->saveLastAssignments();
    EXPECT_FALSE(QFile::exists(folder.path() + QStringLiteral("/Last.veskMIDI")));

    // Two controllers on the same parameter. The count of 2 afterwards shows that a load replaces
    // the set: had it added to controller 7's assignment, the count would be 3.
    const QByteArray good = setOf({16, 17});
    write(QStringLiteral("good.veskMIDI"), good);
    answer = folder.path() + QStringLiteral("/good.veskMIDI");
    controller->performAction(QStringLiteral("LoadAssignments"));
    EXPECT_EQ(assignments->assignmentCount(), 2);
    EXPECT_TRUE(controller->loadedFromFile());
    controller->saveLastAssignments();
    QFile last(folder.path() + QStringLiteral("/Last.veskMIDI"));
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    EXPECT_EQ(last.readAll(), assignments->toByteArray());
}

TEST_F(AssignmentFileActions, WithoutAFolderNothingIsKept)
{
    controller->setAssignmentFolder(QString());
    // This flag and the next would both speak for saving, so the missing folder is the only thing
    // left to prevent it.
    assignments->setChanged(true);
    controller->setLoadedFromFile(true);
    controller->saveLastAssignments();
    // An empty folder joined with the file name would give a path in the root directory. The next
    // check covers the working directory.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/Last.veskMIDI")));
    EXPECT_FALSE(QFile::exists(QDir::currentPath() + QStringLiteral("/Last.veskMIDI")));
}

TEST_F(AssignmentFileActions, ResetTakesTheFoldersDefaultThenTheEmbeddedOneThenTheStartingSet)
{
    // The folder's own default first.
    write(QStringLiteral("Default.veskMIDI"), setOf({30}));
    controlChange(7, 0);
    controller->performAction(QStringLiteral("ResetAssignments"));
    EXPECT_EQ(assignments->slotOfFirst(tree.organ.get(), 3), 30);
    EXPECT_FALSE(controller->loadedFromFile());

    // Without one, and without the embedded default (not linked here), the set as the
    // editor's controller found it, with a message.
    QFile::remove(folder.path() + QStringLiteral("/Default.veskMIDI"));
    // A precondition of what follows: with an embedded default present, the reset would take that
    // one and never reach the starting set.
    ASSERT_FALSE(QFile::exists(QLatin1String(AssignmentFiles::EmbeddedDefault)));
    testing::internal::CaptureStdout();
    controller->performAction(QStringLiteral("ResetAssignments"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              (folder.path() + QStringLiteral("/Default.veskMIDI not found, reverting to the startup state.\n"))
                  .toStdString());
    EXPECT_EQ(assignments->slotOfFirst(tree.organ.get(), 3), 7);

    // A learn controller made later does not move that starting point.
    auto learn = learnFor(tree.organ.get(), 3);
    learn->performAction(QStringLiteral("Forget MIDI CC"));
    auto another = learnFor(tree.organ.get(), 3);
    testing::internal::CaptureStdout();
    controller->performAction(QStringLiteral("ResetAssignments"));
    // The text is dropped here because it was checked above, but the capture must still be ended:
    // Google Test allows one capture of stdout at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(assignments->slotOfFirst(tree.organ.get(), 3), 7);
}

// A default file in the folder that the assignments refuse must not turn the reset into
// nothing: the next default is taken, here the set the editor's controller found.
TEST_F(AssignmentFileActions, ADamagedFolderDefaultGivesWayToTheNextDefault)
{
    QByteArray damaged = setOf({30});
    // Six bytes take away the closing -1, which has four, and two bytes of the value before it, so
    // the count promises a record that breaks off.
    damaged.chop(6);
    write(QStringLiteral("Default.veskMIDI"), damaged);
    // Three different controllers tell the outcomes apart: 40 would mean the reset did nothing, 30
    // that the damaged file was taken, and 7 is the starting set.
    ASSERT_TRUE(assignments->readFromByteArray(setOf({40})));
    testing::internal::CaptureStdout();
    controller->performAction(QStringLiteral("ResetAssignments"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(assignments->slotOfFirst(tree.organ.get(), 3), 7);
    EXPECT_EQ(assignments->assignmentCount(), 1);
    EXPECT_EQ(printed,
              (folder.path() + QStringLiteral("/Default.veskMIDI is damaged, reverting to the startup state.\n"))
                  .toStdString());
}

// The set a reset gives is the one the next instance starts from, as after a learn: the
// earlier "Last.veskMIDI" does not come back.
TEST_F(AssignmentFileActions, AResetIsKeptAsTheLastSet)
{
    write(QStringLiteral("Last.veskMIDI"), setOf({40}));
    // Begins as an instance with a kept set would, on controller 40, so that the file on disk
    // differs from what the reset brings.
    ASSERT_TRUE(controller->loadAssignmentsFile(folder.path() + QStringLiteral("/Last.veskMIDI")));
    ASSERT_EQ(assignments->slotOfFirst(tree.organ.get(), 3), 40);
    write(QStringLiteral("Default.veskMIDI"), setOf({30}));
    controller->performAction(QStringLiteral("ResetAssignments"));
    ASSERT_EQ(assignments->slotOfFirst(tree.organ.get(), 3), 30);
    controller->saveLastAssignments();
    QFile last(folder.path() + QStringLiteral("/Last.veskMIDI"));
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    // Compared with the bytes of setOf({30}) and not with toByteArray(), so the old content for
    // controller 40 could not pass.
    EXPECT_EQ(last.readAll(), setOf({30}));
}

} // namespace

} // namespace midi_learn_unit
