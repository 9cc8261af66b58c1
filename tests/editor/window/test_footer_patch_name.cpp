// The footer's patch name in the real instance: every way a preset comes to sound (the
// footer's arrows, a choice from the preset list, a save under a new name, the host's program
// change, a restored state) shows its name in the footer, as the preset list ticks it.
#include "OrganRig.h"
#include "editor/presets/PresetBrowser.h"
#include "editor/presets/PresetBrowserController.h"
#include "editor/window/ZunaGUI.h"
#include "frame/organ/ZunaPlugin.h"
#include "frame/presets/PresetControllerHook.h"
#include "frame/presets/PresetFile.h"
#include "frame/presets/ProgramInterfaces.h"
#include "framework/FourCC.h"
#include "framework/InterfaceComponent.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <functional>
#include <memory>

namespace test_footer_patch_name_unit {

using namespace organrig;

// The preset controller with the save dialog answered by the test.
class AnsweringController : public PresetBrowserController {
public:
    using PresetBrowserController::PresetBrowserController;
    // The signature is the one registerPresetControllerCreator takes, so the instance builds this
    // class itself wherever it would have built the normal preset controller.
    static veskPresetBrowser::IPresetControllerAssembly* create(vqDSP* dsp, CBrightfoldPlugin* plugin,
                                                                const QString& product)
    {
        return new AnsweringController(dsp, plugin, product);
    }
    // Static because the instance constructs the controller and the test has no say in its
    // arguments; SetUp sets it before a save can ask.
    static QString answer;

protected:
    // The callback runs before this returns, so a click on the save button has the whole save
    // behind it when click() comes back, with no dialog or event loop in between.
    void askSaveFileName(QWidget*, const QString&, std::function<void(const QString&)> chosen) override
    {
        chosen(answer);
    }
};
QString AnsweringController::answer;

// The button's picture as the screen gets it, in a transparent image.
QImage drawn(QWidget& w)
{
    // Pending layout and update events are handled first, so the picture shows the widget's
    // settled state.
    QCoreApplication::processEvents();
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Clearing it makes the parts the widget leaves unpainted
    // equal in two pictures, so a comparison sees only what was drawn.
    image.fill(0u);
    w.render(&image);
    return image;
}

class FooterPatchName : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the Organ is made: the instance creates its preset controller through
        // the registered creator, and the cast below fails for a plain PresetBrowserController.
        veskPresetBrowser::registerPresetControllerCreator(&AnsweringController::create);
        // The factory folder exists before the instance looks for it.
        QDir().mkpath(factoryRoot());
        organ = std::make_unique<Organ>();
        ASSERT_TRUE(organ->initialised);
        ASSERT_NE(organ->editor, nullptr);
        controller = dynamic_cast<AnsweringController*>(organ->instance->presetController());
        ASSERT_NE(controller, nullptr);
        browser = controller->getPresetBrowser();
        // Two factory presets holding the instance's own state, found by a scan.
        for (const char* name : {"Jazz/Full.rsq", "Ballad.rsq"})
            writePreset(factoryRoot() + name);
        // The preset in the folder takes index 0 and the one at the top level index 1, although
        // "Ballad" sorts before "Jazz". The steps of the test rely on these two numbers.
        browser->rescan();
        ASSERT_EQ(browser->indexOfPreset("Full"), 0);
        ASSERT_EQ(browser->indexOfPreset("Ballad"), 1);
        AnsweringController::answer = userRoot() + "MyJazz";
    }
    void TearDown() override
    {
        // The instance goes first, while its folders still exist; then the normal creator is put
        // back, so that later tests in this process get the ordinary controller.
        organ.reset();
        veskPresetBrowser::registerPresetControllerCreator(&PresetBrowserController::create);
        QDir(home().path(QStringLiteral("share/Veskara"))).removeRecursively();
        QDir(home().path(QStringLiteral("data/Veskara/Zuna/Presets"))).removeRecursively();
    }

    static QString factoryRoot() { return home().path(QStringLiteral("share/Veskara/Zuna/Presets/")); }
    static QString userRoot() { return home().path(QStringLiteral("data/Veskara/Zuna/Presets/")); }
    // Saves the instance's present state as a preset file. getChunk hands over an array the caller
    // must free with delete[]; QByteArray has copied it by then.
    void writePreset(const QString& file)
    {
        int32_t length = 0;
        char* state = organ->instance->getChunk(static_cast<uint32_t>(vesk::fourCC("chnk")), &length);
        ASSERT_NE(state, nullptr);
        veskRsqData content;
        content.chunks[veskRsq::Magic] = QByteArray(state, length);
        delete[] state;
        QDir().mkpath(QFileInfo(file).path());
        veskRsqWriter writer(veskRsq::InstrumentVersion);
        ASSERT_TRUE(writer.writeFile(content, file)) << qPrintable(writer.errorString());
    }
    QString shownName() const { return organ->editor->PatchName->layer(0).text; }

    std::unique_ptr<Organ> organ;
    AnsweringController* controller = nullptr;
    PresetBrowser* browser = nullptr;
};

TEST_F(FooterPatchName, FollowsEveryWayAPresetComesToSound)
{
    ZunaGUI* editor = organ->editor;
    organ->tick();
    ASSERT_EQ(shownName(), QStringLiteral("Default"));
    QImage before = drawn(*editor->PatchName);

    auto* programs = vesk::findInterface<veskPlugin::IProgramChangeInterface>(organ->instance,
                                                                              vesk::InterfaceId::ProgramChange);
    ASSERT_NE(programs, nullptr);
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* name;   // in the footer
        const char* ticked; // in the preset list
    };
    // Neighbouring steps lead to different names (Default, Full, Ballad, Full, MyJazz, Ballad,
    // Full), so a footer that missed one step would still show the previous name and fail. With
    // two presets the left arrow goes from index 0 round to index 1. The program number is looked
    // up when its step runs, because the save before it adds a preset and may shift the indices.
    const Step steps[] = {
        {"the footer's right arrow", [&] { editor->PresetRight->click(); }, "Full", "Full"},
        {"the footer's left arrow", [&] { editor->PresetLeft->click(); }, "Ballad", "Ballad"},
        {"a choice from the list", [&] { browser->loadPatchByIndex(0); }, "Full", "Full"},
        {"a save under a new name", [&] { editor->PresetSave->click(); }, "MyJazz", "MyJazz"},
        {"the host's program change", [&] { programs->changeProgram(browser->indexOfPreset("Ballad")); }, "Ballad",
         "Ballad"},
        {"a restored state",
         [&] {
             // The path has no file extension, and the length passed is size() + 1 so that the
             // terminating zero QByteArray keeps is part of the chunk.
             const QByteArray path("Jazz/Full");
             organ->instance->setChunk(static_cast<uint32_t>(vesk::fourCC("prst")), path.constData(), path.size() + 1);
         },
         "Full", "Full"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        organ->tick();
        const int ticked = browser->currentItem(0);
        // Checked before the cast below, which would turn a negative index into a huge unsigned
        // one.
        ASSERT_GE(ticked, 0);
        // Section -1 is the part after the last slash, so a preset inside a folder is compared by
        // its bare name.
        EXPECT_EQ(browser->itemPath(static_cast<unsigned>(ticked)).section(QLatin1Char('/'), -1).toStdString(),
                  step.ticked);
        EXPECT_EQ(shownName().toStdString(), step.name);
        EXPECT_EQ(editor->PatchName->onLayer.text.toStdString(), step.name) << "both looks of the button";
        const QImage now = drawn(*editor->PatchName);
        EXPECT_TRUE(now != before) << "the footer is drawn anew";
        // Each picture is compared with that of the step before, not with the first one.
        before = now;
    }
}

} // namespace test_footer_patch_name_unit
