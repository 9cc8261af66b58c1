// The preset controller in the organ's instance: built through the creator the library
// registers, loading presets into the instance (and refusing damaged ones), saving the
// instance's state, its named actions, and stepping on MIDI program changes.
#include "frame/organ/OrganSpies.h"
#include "PresetTestSupport.h"
#include "editor/presets/PresetBrowser.h"
#include "editor/presets/PresetBrowserController.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "frame/organ/FakingRouter.h"
#include "frame/organ/ZunaInitObject.h"
#include "frame/organ/ZunaDSP.h"
#include "frame/organ/ZunaPlugin.h"
#include "frame/presets/ProgramInterfaces.h"
#include "framework/FourCC.h"

#include <QDirIterator>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// Stands in for the controller with scripted answers instead of dialogs and the keyboard. The
// callbacks are called before the functions return, so a test can check the outcome right after
// savePreset.
class TestController : public PresetBrowserController {
public:
    using PresetBrowserController::PresetBrowserController;

    // Has the shape of a registered creator, so the plugin builds this class wherever it would
    // build the ordinary controller, and the fixture can cast the result back to it.
    static veskPresetBrowser::IPresetControllerAssembly* create(vqDSP* dsp, CBrightfoldPlugin* plugin,
                                                                const QString& product)
    {
        return new TestController(dsp, plugin, product);
    }

    // The keys savePreset believes are held. With Shift it replaces the current preset's file
    // after a question instead of opening the dialog.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // The path the dialog returns; an empty one counts as a cancelled dialog.
    QString answer;
    bool overwrite = true;
    // The start path of each dialog, so its size is also the number of dialogs opened.
    QStringList asked;
    int confirmations = 0;
    QStringList failures;

protected:
    Qt::KeyboardModifiers keyboardModifiers() const override { return modifiers; }
    void askSaveFileName(QWidget*, const QString& start, std::function<void(const QString&)> chosen) override
    {
        asked << start;
        chosen(answer);
    }
    void confirmOverwrite(QWidget*, std::function<void(bool)> answered) override
    {
        ++confirmations;
        answered(overwrite);
    }
    void reportSaveFailure(QWidget*, const QString& file, const QString&) override { failures << file; }
};

TEST(PresetControllerRegistration, TheLibraryRegistersTheControllerCreator)
{
    // The registered creator is shared by the whole process. This holds whatever the test order
    // because the PresetController fixture puts the ordinary creator back when it ends.
    EXPECT_EQ(vesk::findCreator<veskPresetBrowser::PresetControllerFactory>("PresetBrowserController"),
              &PresetBrowserController::create);
    PresetFolders folders;
    spies::Host host;
    ZunaPlugin plugin(&host);
    plugin.insertInterface(&host, vesk::InterfaceId::Automation);
    ASSERT_NE(plugin.getInterface(vesk::InterfaceId::Router), nullptr);
    auto* controller = dynamic_cast<PresetBrowserController*>(plugin.presetController());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->getPresetBrowser()->factoryRoot(), QString()) << "no factory presets here";
    // Without factory presets a save still has a place to go: the user's folder.
    EXPECT_EQ(controller->saveFolder(), folders.userRoot());
    EXPECT_EQ(controller->presetMenu(), nullptr) << "no widget before an editor asks for one";
    // The editor reaches the actions by path from the DSP.
    vesk::INode* dsp = plugin.dsp();
    for (const char* name : {"OpenPatchMenu", "PresetRight", "PresetLeft", "SavePatch"}) {
        auto* action = dynamic_cast<Action*>(vesk::resolveAttributePath(dsp, std::string("ZunaController/") + name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(action->name(), name);
    }
    // An unknown name resolves to null and not to the controller or some other action.
    EXPECT_EQ(vesk::resolveAttributePath(dsp, "ZunaController/Nothing"), nullptr);
}

// Fixture with an organ instance whose controller is a TestController. Its four presets are listed
// as 0 Jazz/Full, 1 Jazz/Soft, 2 Default and 3 Gospel, and the numbers in the tests below refer to
// that order.
class PresetController : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"Jazz/Full.rsq", "Jazz/Soft.rsq", "Gospel.rsq", "Default.rsq"})
            folders.writePreset(name);
        // Must come before the plugin is made: the instance obtains its controller through the
        // registered creator, and with the ordinary one the cast below would give null.
        veskPresetBrowser::registerPresetControllerCreator(&TestController::create);
        Vesk::Z6::destroyModuleRegistry();
        organ::registerPartTypes();
        plugin = std::make_unique<ZunaPlugin>(&host);
        plugin->insertInterface(&host, vesk::InterfaceId::Automation);
        ASSERT_NE(plugin->getInterface(vesk::InterfaceId::Router), nullptr);
        controller = dynamic_cast<TestController*>(plugin->presetController());
        ASSERT_NE(controller, nullptr);
        browser = controller->getPresetBrowser();
        router = plugin->fakingRouter();
        // Finds the first drawbar by name, so the tests do not depend on its place among the
        // parameters. If it is missing, the index stays -1 and the assertion stops the test.
        for (int32_t i = 0; i < router->getParameterCount(false); ++i)
            if (const vqParameterInfo* info = router->getParameterInfo(i);
                info && info->name && std::strcmp(info->name, "D1_Drawbar") == 0)
                drawbar = i;
        ASSERT_GE(drawbar, 0);
    }
    void TearDown() override
    {
        // The instance ends while the registry it was built from still exists. The ordinary
        // creator is then registered again for the tests that follow in the same process.
        plugin.reset();
        Vesk::Z6::destroyModuleRegistry();
        veskPresetBrowser::registerPresetControllerCreator(&PresetBrowserController::create);
    }

    QString dspPath()
    {
        int32_t length = 0;
        const auto* text = static_cast<const char*>(plugin->dsp()->getData(3001, &length));
        // The last byte is the terminating zero and is dropped. "(none)" sets an instance without
        // a preset path apart from one with a real path.
        return text && length > 0 ? QString::fromUtf8(text, length - 1) : QString("(none)");
    }
    std::vector<float> values()
    {
        // One value per host parameter in index order, which is also the order of a preset's value
        // list. That is why the drawbar's index fits both.
        std::vector<float> out;
        for (int32_t i = 0; i < router->getParameterCount(false); ++i)
            out.push_back(router->getParameter(i));
        return out;
    }
    QByteArray state()
    {
        int32_t length = 0;
        // The caller owns the returned buffer. QByteArray copies the bytes before they are freed,
        // and a null buffer gives an empty array.
        char* bytes = plugin->getChunk(static_cast<uint32_t>(vesk::fourCC("chnk")), &length);
        QByteArray out(bytes, bytes ? length : 0);
        delete[] bytes;
        return out;
    }
    // A preset of the instance's present state with the first drawbar moved to drawbarValue.
    void writeVariant(const QString& name, float drawbarValue)
    {
        // The move goes into the value list alone, while the state stored beside it is the
        // instance as it stands. The rescan is needed before the new file can be found by name or
        // number.
        std::vector<float> list = values();
        list[static_cast<size_t>(drawbar)] = drawbarValue;
        folders.writePreset(name, list, state());
        browser->rescan();
    }
    // The editor's part: the DSP's path announcement makes the loaded preset the current one.
    void followLoads()
    {
        // Call it at most once per test, as each call adds a connection and a load would then be
        // recorded twice. The recorded paths keep their suffix, while the current preset is set
        // without it.
        QObject::connect(browser, &PresetBrowser::loadItem, [this](int caller, QString path, int) {
            loaded << path;
            browser->setCurrentPreset(caller, path.chopped(4));
        });
    }

    PresetFolders folders;
    spies::Host host;
    std::unique_ptr<ZunaPlugin> plugin;
    TestController* controller = nullptr;
    PresetBrowser* browser = nullptr;
    FakingRouter* router = nullptr;
    int32_t drawbar = -1;
    QStringList loaded;
};

TEST_F(PresetController, TheHostsProgramChangeLoadsThePresetsValuesAndPath)
{
    const float before = router->getParameter(drawbar);
    // The target lies on the far side of the present value, at least 0.375 away: 0.6 leads to
    // 0.125 and 0.2 to 0.875. A load that changes nothing cannot pass.
    const float wanted = before > 0.5f ? 0.125f : 0.875f;
    writeVariant("Jazz/Warm.rsq", wanted);
    auto* list = vesk::findInterface<veskPlugin::IProgramListInterface>(plugin.get(), vesk::InterfaceId::ProgramList);
    auto* change = vesk::findInterface<veskPlugin::IProgramChangeInterface>(plugin.get(),
                                                                            vesk::InterfaceId::ProgramChange);
    ASSERT_TRUE(list && change);
    EXPECT_EQ(list->programCount(), 5);
    const int index = browser->indexOfPreset("Warm");
    // Warm comes third in the Jazz folder, at index 2. The path is checked because a missing name
    // would give index 0, and the test would then load Jazz/Full.
    ASSERT_EQ(browser->itemPath(static_cast<unsigned>(index)), "Jazz/Warm");

    EXPECT_TRUE(change->changeProgram(index));
    EXPECT_NEAR(router->getParameter(drawbar), wanted, 1e-6);
    EXPECT_EQ(dspPath(), "Jazz/Warm");
    EXPECT_EQ(change->currentProgram(), index);
}

TEST_F(PresetController, PostInitialisationLoadsTheDefaultPreset)
{
    // Rewrites "Default" with a chosen drawbar, so the value checked below has to come from the
    // file.
    writeVariant("Default.rsq", 0.25f);
    EXPECT_TRUE(plugin->postInitialize());
    EXPECT_EQ(dspPath(), "Default");
    EXPECT_NEAR(router->getParameter(drawbar), 0.25f, 1e-6);
}

TEST_F(PresetController, ADamagedPresetChangesNothing)
{
    writeVariant("Good.rsq", 0.25f);
    QFile good(folders.root() + "Good.rsq");
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    // "Broken" is a valid preset without its last seven bytes, so it begins correctly and fails
    // late. "Garbage" is wrong from its first byte.
    folders.writeRaw("Broken.rsq", bytes.left(bytes.size() - 7));
    folders.writeRaw("Garbage.rsq", QByteArray(100, 'x'));
    browser->rescan();

    const std::vector<float> before = values();
    const QString path = dspPath();
    for (const char* name : {"Broken", "Garbage"}) {
        // True means that the index was valid and the load was asked for. The refusal shows only
        // in what follows: each parameter value and the preset path are exactly as before.
        EXPECT_TRUE(browser->loadPatchByIndex(static_cast<unsigned>(browser->indexOfPreset(name)))) << name;
        EXPECT_EQ(values(), before) << name;
        EXPECT_EQ(dspPath(), path) << name;
    }
}

TEST_F(PresetController, SaveWritesTheStateAndValuesThatReadBack)
{
    browser->setCurrentPreset(0, "Jazz/Full");
    router->setParameter(drawbar, 0.375f);
    // The name is typed without a suffix, and the save adds ".rsq". The folder is the factory
    // root, although the dialog proposes the user's.
    controller->answer = folders.root() + "Mine";
    controller->savePreset(nullptr);
    ASSERT_EQ(controller->asked, QStringList{folders.userRoot() + "Full.rsq"}) << "the current preset's name suggested";
    EXPECT_EQ(controller->confirmations, 0);

    // The file is read back with a reader of its own, so the content is checked apart from the
    // controller's loading. The reader hands over an object that the test must free.
    veskRsqReader reader(veskRsq::InstrumentVersion);
    std::unique_ptr<veskRsqData> content(reader.read(folders.root() + "Mine.rsq"));
    ASSERT_NE(content, nullptr) << qPrintable(reader.errorString());
    EXPECT_EQ(content->values.size(), values().size());
    EXPECT_NEAR(content->values[static_cast<size_t>(drawbar)], 0.375f, 1e-6);
    EXPECT_FALSE(content->chunks[veskRsq::Magic].isEmpty());
    EXPECT_EQ(dspPath(), "Mine") << "a file in the preset root is named by its path below it";
    EXPECT_GE(browser->indexOfPreset("Mine"), 0);
    // This proves the listing: an unknown name would give index 0, whose path is "Jazz/Full".
    EXPECT_EQ(browser->itemPath(static_cast<unsigned>(browser->indexOfPreset("Mine"))), "Mine");

    // Loading it back restores the value.
    router->setParameter(drawbar, 0.0f);
    // The drawbar was set to 0 just before, so 0.375 can only come from the file.
    browser->loadPatchByIndex(static_cast<unsigned>(browser->indexOfPreset("Mine")));
    EXPECT_NEAR(router->getParameter(drawbar), 0.375f, 1e-6);

    // A suffix in capitals is not the suffix.
    controller->answer = folders.root() + "Loud.RSQ";
    controller->savePreset(nullptr);
    // The comparison minds case, as the list does when it skips files ending in ".RSQ". The suffix
    // is therefore added, and the saved preset can be listed.
    EXPECT_TRUE(QFileInfo::exists(folders.root() + "Loud.RSQ.rsq"));
}

// The host reads the program list again when it hears the saved preset's name: by then the
// list holds the new preset, and it is the current program.
TEST_F(PresetController, TheHostHearsOfASavedPresetOnceTheProgramListHoldsIt)
{
    auto* programs = vesk::findInterface<veskPlugin::IProgramListInterface>(plugin.get(),
                                                                            vesk::InterfaceId::ProgramList);
    auto* change = vesk::findInterface<veskPlugin::IProgramChangeInterface>(plugin.get(),
                                                                            vesk::InterfaceId::ProgramChange);
    ASSERT_TRUE(programs && change);
    const int32_t before = programs->programCount();
    // Still -1 after the save if the host was never told, which no real program count could be.
    int32_t heardCount = -1;
    std::string heardCurrent;
    // Reads the list from inside the notification, at the moment a host would. Checking after
    // savePreset returned could not show whether the list was brought up to date before the host
    // heard of it.
    host.onProgramName = [&] {
        heardCount = programs->programCount();
        char name[64] = {};
        uint32_t length = sizeof name;
        programs->programName(change->currentProgram(), name, &length);
        heardCurrent = name;
    };
    controller->answer = folders.root() + "Mine";
    controller->savePreset(nullptr);
    ASSERT_FALSE(host.programNames.empty());
    EXPECT_EQ(host.programNames.back(), "Mine");
    // Four presets before the save, five when the host hears of it.
    EXPECT_EQ(heardCount, before + 1);
    EXPECT_EQ(heardCurrent, "Mine");
}

TEST_F(PresetController, ShiftSaveOverwritesTheCurrentPresetAfterAsking)
{
    controller->modifiers = Qt::ShiftModifier;
    browser->setCurrentPreset(0, "Jazz/Soft");
    const QString file = folders.root() + "Jazz/Soft.rsq";
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray before = in.readAll();
    // Closed so that the second reading starts at the beginning of the file again.
    in.close();

    controller->overwrite = false;
    controller->savePreset(nullptr);
    EXPECT_TRUE(controller->asked.isEmpty()) << "no dialog";
    EXPECT_EQ(controller->confirmations, 1);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), before) << "No keeps the file";
    in.close();

    // The same save with Yes: the question comes a second time, and now the file takes the new
    // drawbar value and becomes the instance's preset path.
    controller->overwrite = true;
    router->setParameter(drawbar, 0.625f);
    controller->savePreset(nullptr);
    EXPECT_EQ(controller->confirmations, 2);
    veskRsqReader reader(veskRsq::InstrumentVersion);
    std::unique_ptr<veskRsqData> content(reader.read(file));
    ASSERT_NE(content, nullptr);
    EXPECT_NEAR(content->values[static_cast<size_t>(drawbar)], 0.625f, 1e-6);
    EXPECT_EQ(dspPath(), "Jazz/Soft");

    // A current preset whose file is gone, or whose path leaves the root, opens the dialog.
    browser->setCurrentPreset(0, "Jazz/Gone");
    controller->savePreset(nullptr);
    browser->setCurrentPreset(0, "../../outside");
    controller->savePreset(nullptr);
    // One dialog for each of the two paths. The answer was never set, so both count as cancelled
    // and nothing is written.
    EXPECT_EQ(controller->asked.size(), 2);
    // This is where "../../outside" would end up: from system/Veskara/Zuna/Presets two levels up
    // is system/Veskara.
    EXPECT_FALSE(QFileInfo::exists(folders.dir.path() + "/system/Veskara/outside.rsq"));
}

// A backslash is a character of the typed name, never a separator: however many ".." it
// holds, the preset lands in the folder the dialog was in, under the name typed, and is
// listed there.
TEST_F(PresetController, ABackslashInATypedNameKeepsThePresetInTheDialogsFolder)
{
    // Makes "a" a real folder. If backslashes were read as separators, "a\..\..\escape" could then
    // be followed out of the user's folder; without "a" the path might fail for another reason and
    // hide that.
    QDir().mkpath(folders.userRoot() + "a");
    for (const QString& typed : {QString("a\\..\\..\\escape"), QString("a\\b"), QString("x\\..\\..\\..\\deep")}) {
        SCOPED_TRACE(typed.toStdString());
        controller->answer = folders.userRoot() + typed;
        controller->savePreset(nullptr);
        EXPECT_TRUE(controller->failures.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(folders.userRoot() + typed + ".rsq"));
        // The four factory presets hold 0 to 3, so the user's begin at 4. A name that was not
        // found would answer 0 and fail here.
        EXPECT_GE(browser->indexOfPreset(typed), 4) << "listed among the user's presets";
    }
    QStringList elsewhere;
    // Walks the whole temporary folder, hidden files included. Allowed are files directly in the
    // user's folder whose names begin with "a\" or "x\", and those in the factory root; whatever
    // else turns up was written in the wrong place.
    QDirIterator files(folders.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (!file.startsWith(folders.userRoot() + "a\\") && !file.startsWith(folders.userRoot() + "x\\")
            && !file.startsWith(folders.root()))
            elsewhere << file;
    }
    EXPECT_EQ(elsewhere, QStringList());
}

// The preset list leaves hidden files out: a typed name that begins with a dot is refused
// and reported, instead of saving a preset that never shows.
TEST_F(PresetController, ANameThatBeginsWithADotIsRefusedAndReported)
{
    writeVariant("Gospel.rsq", 0.5f);
    // Loads a preset first, so that there is a path that a refused save must leave alone.
    browser->loadPatchByIndex(static_cast<unsigned>(browser->indexOfPreset("Gospel")));
    ASSERT_EQ(dspPath(), "Gospel");
    const int items = browser->itemCount();
    // The last name is nothing but the suffix. It must not pass as a suffix already typed, which
    // would save a hidden file without a name.
    for (const QString& typed : {QString(".Intro"), QString("...Fade"), QString(".rsq")}) {
        SCOPED_TRACE(typed.toStdString());
        // Emptied for each name, so the count of 1 belongs to this save alone.
        controller->failures.clear();
        controller->answer = folders.root() + typed;
        controller->savePreset(nullptr);
        EXPECT_EQ(controller->failures.size(), 1);
        EXPECT_EQ(dspPath(), "Gospel");
        EXPECT_EQ(browser->itemCount(), items);
        EXPECT_FALSE(QFileInfo::exists(folders.root() + typed + ".rsq"));
    }
    // In the loop the typed name ".rsq" is checked as ".rsq.rsq". This covers the other outcome,
    // where the suffix is not added a second time.
    EXPECT_FALSE(QFileInfo::exists(folders.root() + ".rsq"));

    // A dot inside the name is fine.
    controller->failures.clear();
    controller->answer = folders.root() + "Intro.2";
    // "Intro.2" becomes "Intro.2.rsq": the ".2" is part of the name and is not taken for a suffix.
    controller->savePreset(nullptr);
    EXPECT_TRUE(controller->failures.isEmpty());
    EXPECT_EQ(browser->itemCount(), items + 1);
}

TEST_F(PresetController, AFailedSaveKeepsThePresetPathAndIsReported)
{
    writeVariant("Gospel.rsq", 0.5f);
    browser->loadPatchByIndex(static_cast<unsigned>(browser->indexOfPreset("Gospel")));
    ASSERT_EQ(dspPath(), "Gospel");
    // The folder does not exist and a save does not make it, so the writing fails and the reported
    // path shows it.
    controller->answer = folders.dir.path() + "/no/such/folder/x";
    controller->savePreset(nullptr);
    EXPECT_EQ(controller->failures.size(), 1);
    EXPECT_EQ(dspPath(), "Gospel");

    // An empty answer is a cancelled dialog, so the count of failures stays at 1.
    controller->answer.clear();
    controller->savePreset(nullptr);
    EXPECT_EQ(controller->failures.size(), 1) << "a cancelled dialog is no failure";
}

TEST_F(PresetController, ProgramChangesStepInTheirDirection)
{
    // Each step starts from the current preset, so the loads have to be followed for the sequence
    // to move on.
    followLoads();
    // Items: Jazz/Full, Jazz/Soft, Default, Gospel.
    struct Step {
        int program;
        const char* expected; // null: nothing loaded
    };
    // The direction comes from comparing a number with the one before it, and a change moves by
    // one preset however far the numbers lie apart: 5 to 127 goes from item 0 to 1. The two ends
    // are neighbours, so 127 to 0 goes on and 0 to 127 goes back.
    const Step steps[] = {
        {5, "Jazz/Full.rsq"},   // on, from no current preset: the first
        {9, "Jazz/Soft.rsq"},   // on
        {9, nullptr},           // the same number again
        {5, "Jazz/Full.rsq"},   // back
        {127, "Jazz/Soft.rsq"}, // on, however far
        {0, "Default.rsq"},     // 127 then 0: on
        {127, "Jazz/Soft.rsq"}, // 0 then 127: back
        {126, "Jazz/Full.rsq"}, // back
        {125, "Gospel.rsq"},    // back from the first: the last
    };
    for (const Step& step : steps) {
        // Counted before each change, so a step that loads twice fails just as one that loads
        // nothing does.
        const int count = loaded.size();
        controller->programChange(step.program);
        if (!step.expected) {
            EXPECT_EQ(loaded.size(), count) << step.program;
            continue;
        }
        ASSERT_EQ(loaded.size(), count + 1) << step.program;
        EXPECT_EQ(loaded.back(), step.expected) << step.program;
    }
}

TEST_F(PresetController, TheActionsStepSaveAndOpenTheMenu)
{
    followLoads();
    controller->triggerAction("PresetRight");
    controller->triggerAction("PresetRight");
    controller->triggerAction("PresetLeft");
    EXPECT_EQ(loaded, (QStringList{"Jazz/Full.rsq", "Jazz/Soft.rsq", "Jazz/Full.rsq"}));
    EXPECT_EQ(dspPath(), "Jazz/Full");

    // Save and the menu need the widget that triggered them.
    auto* save = dynamic_cast<Action*>(controller->getAttribute("SavePatch"));
    auto* open = dynamic_cast<Action*>(controller->getAttribute("OpenPatchMenu"));
    ASSERT_TRUE(save && open);
    // Called directly, the action has no sending widget to place a dialog or menu by, so it
    // returns false and no dialog opens.
    EXPECT_FALSE(save->trigger());
    EXPECT_FALSE(open->trigger());
    EXPECT_TRUE(controller->asked.isEmpty());

    // Held by a pointer so that the editor can be destroyed in the middle of the test.
    auto editorWidget = std::make_unique<QWidget>();
    QWidget& editor = *editorWidget;
    editor.resize(400, 300);
    controller->setEditor(&editor);
    auto* button = new QPushButton("Patch", &editor);
    button->setGeometry(10, 20, 100, 30);
    // Through this connection the action is triggered with the button as its sender, which the
    // direct calls above lacked.
    QObject::connect(button, SIGNAL(clicked()), open, SLOT(trigger()));
    int started = 0;
    int ended = 0;
    QObject::connect(open, &Action::triggerStart, [&started] { ++started; });
    QObject::connect(open, &Action::triggerEnd, [&ended] { ++ended; });
    button->click();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ended, 1);
    QMenu* menu = controller->presetMenu();
    ASSERT_NE(menu, nullptr);
    // The editor's menu, but a window of its own: no child widget of the editor's window.
    EXPECT_EQ(menu->parentWidget(), nullptr);
    ASSERT_EQ(menu->actions().size(), 3); // Jazz, Default, Gospel
    // Position 2 is Gospel. The sub-folder Jazz comes first and counts as a single entry.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(loaded.back(), "Gospel.rsq");
    menu->hide();

    // Reopening reuses the menu and does not load twice per choice.
    button->click();
    EXPECT_EQ(controller->presetMenu(), menu);
    // The same menu has now been filled twice. One more load and no more shows that the first
    // filling left no second connection behind.
    const int count = loaded.size();
    menu->actions().at(1)->trigger();
    EXPECT_EQ(loaded.size(), count + 1);
    menu->hide();

    // It goes with the editor.
    const QPointer<QMenu> kept(menu);
    // The controller lets go of the editor before the widget is destroyed. QPointer turns null
    // when its object is deleted, so the check never touches the deleted menu; the plain pointer
    // must not be used after this.
    controller->setEditor(nullptr);
    editorWidget.reset();
    EXPECT_TRUE(kept.isNull());
    EXPECT_EQ(controller->presetMenu(), nullptr);
}

// Without an editor the browser's current preset follows every load: the host's program
// change, a step, a restored state. Stepping then continues from the preset that sounds.
TEST_F(PresetController, StepsFromThePresetThatSoundsWithoutAnEditor)
{
    // Items: Jazz/Full, Jazz/Soft, Default, Gospel.
    auto* change = vesk::findInterface<veskPlugin::IProgramChangeInterface>(plugin.get(),
                                                                            vesk::InterfaceId::ProgramChange);
    ASSERT_NE(change, nullptr);
    // Loads "Default", item 2, which is where the stepping below starts.
    EXPECT_TRUE(plugin->postInitialize());
    EXPECT_EQ(dspPath(), "Default");
    EXPECT_EQ(browser->currentItem(0), 2);
    // Traced by item: from 2 the rising numbers 5, 9, 12 and 20 lead to 3, 0, 1 and 2, with a wrap
    // after Gospel. The falling 3 and 2 lead back to 1 and 0.
    const struct {
        int program;
        const char* path;
    } steps[] = {{5, "Gospel"},   {9, "Jazz/Full"}, {12, "Jazz/Soft"},
                 {20, "Default"}, {3, "Jazz/Soft"}, {2, "Jazz/Full"}};
    for (const auto& step : steps) {
        controller->programChange(step.program);
        EXPECT_EQ(dspPath(), step.path) << step.program;
        // The number the host sees and the browser's current item have to agree after each step,
        // or the next step would start from the wrong preset.
        EXPECT_EQ(change->currentProgram(), browser->currentItem(0)) << step.program;
    }

    // A host's program change, then a restored state, each become the current preset.
    ASSERT_TRUE(change->changeProgram(3));
    EXPECT_EQ(dspPath(), "Gospel");
    // 30 is above 2, the last number received by MIDI. The host's own program change moved the
    // current preset, and the step starts from there.
    controller->programChange(30);
    EXPECT_EQ(dspPath(), "Jazz/Full") << "on from Gospel, the last, wraps to the first";
    // The text of this chunk is a preset path. The size is one more than the text because the
    // terminating zero goes along, which QByteArray keeps behind its data.
    const QByteArray restored("Default");
    ASSERT_TRUE(
        plugin->setChunk(static_cast<uint32_t>(vesk::fourCC("prst")), restored.constData(), restored.size() + 1));
    EXPECT_EQ(change->currentProgram(), 2);
    controller->programChange(40);
    // 40 is above 30, so the step goes on from the restored "Default" at 2 to Gospel at 3.
    EXPECT_EQ(dspPath(), "Gospel");
}

// A name that holds the suffix inside it ("Jazz.rsq take 2") keeps it: saved or loaded, the
// preset path names the listed preset, which is then the current program and the one a
// Shift-save replaces, and a step goes on from it.
TEST_F(PresetController, APresetWhoseNameHoldsTheSuffixStaysTheCurrentPreset)
{
    auto* change = vesk::findInterface<veskPlugin::IProgramChangeInterface>(plugin.get(),
                                                                            vesk::InterfaceId::ProgramChange);
    ASSERT_NE(change, nullptr);
    const QString name = "Jazz.rsq take 2";
    // Both ways of typing must lead to one file. Only a suffix at the very end is taken off:
    // "Jazz.rsq take 2.rsq" gives the name "Jazz.rsq take 2", whose inner ".rsq" stays.
    for (const QString& typed : {name, name + ".rsq"}) {
        SCOPED_TRACE(typed.toStdString());
        controller->answer = folders.root() + typed;
        controller->savePreset(nullptr);
        ASSERT_TRUE(QFileInfo::exists(folders.root() + name + ".rsq"));
        EXPECT_EQ(dspPath(), name);
        ASSERT_FALSE(host.programNames.empty());
        EXPECT_EQ(host.programNames.back(), name.toStdString());
        EXPECT_EQ(change->currentProgram(), browser->indexOfPreset(name));
        EXPECT_EQ(browser->currentPresetFile(), folders.root() + name + ".rsq");
    }

    // Items: Jazz/Full, Jazz/Soft, Default, Gospel, Jazz.rsq take 2.
    const int index = browser->indexOfPreset(name);
    ASSERT_EQ(index, 4);
    // Goes to "Default" first, so that returning to item 4 is a real change and not a preset that
    // was already current.
    ASSERT_TRUE(change->changeProgram(2));
    ASSERT_TRUE(change->changeProgram(index));
    EXPECT_EQ(dspPath(), name);
    EXPECT_EQ(change->currentProgram(), index);
    EXPECT_EQ(browser->currentItem(0), index);
    controller->programChange(5);
    EXPECT_EQ(dspPath(), "Jazz/Full") << "on from the last preset, wrapping to the first";
}

TEST_F(PresetController, ARefusedPresetNeverBecomesTheCurrentProgram)
{
    folders.writeRaw("Broken.rsq", QByteArray(100, 'x'));
    browser->rescan();
    auto* change = vesk::findInterface<veskPlugin::IProgramChangeInterface>(plugin.get(),
                                                                            vesk::InterfaceId::ProgramChange);
    ASSERT_NE(change, nullptr);
    // Looked up after the rescan, because "Broken" sorts before "Default" and moves Gospel from 3
    // to 4.
    const int gospel = browser->indexOfPreset("Gospel");
    ASSERT_TRUE(change->changeProgram(gospel));
    ASSERT_EQ(change->currentProgram(), gospel);
    // The result is left unchecked: what counts is that the program number, the path and the
    // browser's item still name Gospel.
    change->changeProgram(browser->indexOfPreset("Broken"));
    EXPECT_EQ(change->currentProgram(), gospel);
    EXPECT_EQ(dspPath(), "Gospel");
    EXPECT_EQ(browser->currentItem(0), gospel);
}

// A host that changes programs from a thread other than the UI thread gets its answer at once;
// the load happens at the instance's next tick, on the UI thread.
TEST_F(PresetController, AProgramChangeFromAnotherThreadLoadsAtTheNextTick)
{
    auto* change = vesk::findInterface<veskPlugin::IProgramChangeInterface>(plugin.get(),
                                                                            vesk::InterfaceId::ProgramChange);
    ASSERT_NE(change, nullptr);
    const QString before = dspPath();
    const int gospel = browser->indexOfPreset("Gospel");
    // Written by the other thread and read after join, which orders the two accesses, so no lock
    // is needed.
    bool answer = false;
    std::thread host([&] { answer = change->changeProgram(gospel); });
    host.join(); // would never return if the call waited for the UI thread
    EXPECT_TRUE(answer);
    // The request was accepted but nothing has loaded yet. The preset path changes only once the
    // tick has run on this thread.
    EXPECT_EQ(dspPath(), before);
    plugin->timerTick();
    EXPECT_EQ(dspPath(), "Gospel");
    EXPECT_EQ(change->currentProgram(), gospel);
    plugin->timerTick();
    EXPECT_EQ(dspPath(), "Gospel") << "delivered once";
}

// The user's preset folder appears when the user saves into it, and not before; a cancelled
// save takes it back.
TEST_F(PresetController, TheUsersFolderIsMadeOnlyBySaving)
{
    EXPECT_FALSE(QFileInfo::exists(folders.userRoot()));
    controller->answer.clear();
    controller->savePreset(nullptr);
    ASSERT_EQ(controller->asked.size(), 1);
    EXPECT_TRUE(controller->asked[0].startsWith(folders.userRoot()));
    // The company folder above the user's preset folder is checked, so its parents have to be gone
    // too and not just the innermost one.
    EXPECT_FALSE(QFileInfo::exists(folders.dir.path() + "/data/Veskara")) << "a cancelled save leaves nothing";

    controller->answer = folders.userRoot() + "Mine";
    controller->savePreset(nullptr);
    EXPECT_TRUE(QFileInfo::exists(folders.userRoot() + "Mine.rsq"));
    // Presets of the user's folder are listed below "User/", which keeps them apart from a factory
    // preset of the same name: "Mine" saved into the factory root has the path "Mine".
    EXPECT_EQ(dspPath(), "User/Mine");
    const int mine = browser->indexOfPreset("Mine");
    EXPECT_EQ(browser->itemPath(static_cast<unsigned>(mine)), "User/Mine");
    EXPECT_EQ(browser->currentItem(0), mine);
}

} // namespace
