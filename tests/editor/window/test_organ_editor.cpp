// The organ's editor inside the real instance, as the VST 3 processor and controller build
// it (offscreen): the window and its form, the three pages' widget trees, the bindings to
// the organ's parameters, the notifications, the information display, the footer's page
// buttons, the on-screen keyboard's mirror of held keys, the alert for newer settings,
// the host's view (size, resize through the frame, ten openings), and the assignments kept
// in "Last.veskMIDI". Folders and settings are a temporary home's.
#include "OrganRig.h"
#include "frame/assignments/InstanceAssignments.h"
#include "editor/controller/BrightfoldController.h"
#include "editor/controller/ShowAlertAction.h"
#include "editor/pages/FirstPage.h"
#include "editor/pages/SecondPage.h"
#include "editor/pages/TweakPage.h"
#include "editor/window/KeyboardController.h"
#include "editor/window/MultiPurposeDisplay.h"
#include "editor/window/Notifications.h"
#include "editor/window/ZunaGUI.h"
#include "frame/organ/ZunaDSP.h"
#include "frame/organ/ZunaPlugin.h"
#include "frame/vst3/VeskVstController.h"
#include "frame/vst3/VeskVstProcess.h"
#include "framework/FourCC.h"
#include "tools/zuna-host/HostApplication.h"
#include "tools/zuna-host/HostObjects.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"
#include "vqHXPI/vqQtGUI/widgets/vqCircularSwitch.h"
#include "vqHXPI/vqQtGUI/widgets/vqKeyboardDisplay.h"
#include "vqHXPI/vqQtGUI/widgets/vqMeter.h"
#include "vqHXPI/vqQtGUI/widgets/vqPoti.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace organrig;

// The host's frame: records what the view asks of the window.
class Frame : public IPlugFrame {
public:
    // Answers for IPlugFrame and for its base FUnknown; for other ids the out pointer is cleared,
    // as the interface convention asks when kNoInterface is returned.
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (answerInterface<IPlugFrame>(this, iid, obj) || answerInterface<FUnknown, IPlugFrame>(this, iid, obj))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    // The frame lives on a test's stack, so references are not counted and release never deletes
    // it. The test must keep it alive longer than the view that uses it.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult resizeView(IPlugView* view, ViewRect* rect) override
    {
        sizes.push_back(QSize(rect->right - rect->left, rect->bottom - rect->top));
        // Plays the host's half of a resize: the view asks through resizeView, and the host
        // answers by calling onSize with the size it granted. Here that is the size asked for.
        return view ? view->onSize(rect) : kResultOk;
    }
    std::vector<QSize> sizes;
    virtual ~Frame() = default;
};

// Each test gets an instance of its own, so pages, parameters and notices left by one test cannot
// reach the next. The ASSERTs in SetUp keep a test body from running with a null editor.
class OrganEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        organ = std::make_unique<Organ>();
        ASSERT_TRUE(organ->initialised);
        ASSERT_NE(organ->editor, nullptr) << "the instance answers the editor interface with the organ's editor";
    }
    void TearDown() override { organ.reset(); }

    std::unique_ptr<Organ> organ;
};

// ---------------------------------------------------------------------------------------
// The window and its form

TEST_F(OrganEditor, BuildsHiddenAtItsSizeWithTheFirstPageInThePageArea)
{
    ZunaGUI* editor = organ->editor;
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->size(), QSize(860, 411));
    EXPECT_EQ(editor->PageFrame->size(), QSize(860, 375));
    EXPECT_EQ(editor->Footer->geometry(), QRect(0, 375, 860, 36));
    EXPECT_EQ(organ->pages()->currentPageName(), QStringLiteral("FirstPage"));
    EXPECT_EQ(organ->pages()->currentPage()->parentWidget(), editor->PageFrame);
    EXPECT_TRUE(editor->FirstPage->isChecked());
    EXPECT_FALSE(editor->SecondPage->isChecked());
    EXPECT_EQ(editor->PatchName->toolTip(), QStringLiteral("See Settings Menu"));
    EXPECT_EQ(editor->PresetSave->toolTip(), QStringLiteral("Save Setting (Shift-click to overwrite)"));
    EXPECT_EQ(editor->Footer->layer(0).drawIntensity, 255);
    EXPECT_EQ(editor->Footer->layer(1).drawIntensity, 0);
    EXPECT_EQ(editor->MultiDisplay->textFormat(), QStringLiteral("%n: %v %u"));

    // The host sees that size before it gives the view a window.
    IPtr<IPlugView> view = IPtr<IPlugView>::adopt(organ->controller->createView(ViewType::kEditor));
    // createView returns a reference the caller owns; adopt takes it over without adding another,
    // so the view is released when the pointer goes out of scope.
    ASSERT_TRUE(view);
    ViewRect rect{};
    ASSERT_EQ(view->getSize(&rect), kResultOk);
    EXPECT_EQ(rect.right - rect.left, 860);
    EXPECT_EQ(rect.bottom - rect.top, 411);
    // Only the editor type has a view; another name yields null rather than a default.
    EXPECT_EQ(organ->controller->createView("other"), nullptr);
}

TEST_F(OrganEditor, TheFirstIdleShowsTheProductNameInTheDisplay)
{
    organ->tick();
    EXPECT_EQ(organ->editor->MultiDisplay->shownText(), QStringLiteral("Zuna"));
    EXPECT_TRUE(organ->editor->PatchName->isHidden()) << "the display covers the patch name";
    // A text set after the first tick must outlast the next one, which shows that the product name
    // is put up once and not at each idle.
    organ->editor->MultiDisplay->showText(QStringLiteral("something else"));
    organ->tick();
    EXPECT_EQ(organ->editor->MultiDisplay->shownText(), QStringLiteral("something else"));
}

// One expected widget: its object name, its class or a base class, the object name of its direct
// parent, its geometry within that parent, and its target path, empty for a widget bound to
// nothing.
struct WidgetRow {
    const char* name;
    const char* className;
    const char* parent;
    QRect geometry;
    const char* target;
};

::testing::AssertionResult matches(QWidget* page, const WidgetRow& row)
{
    // findChild searches all levels below the page, so the name alone does not tell where the
    // widget lies; the direct parent is compared separately below.
    auto* w = page->findChild<QWidget*>(QString::fromLatin1(row.name));
    if (!w)
        return ::testing::AssertionFailure() << row.name << " missing";
    // inherits also accepts a subclass, so a row may name the base class of the widget.
    if (!w->inherits(row.className))
        return ::testing::AssertionFailure() << row.name << " is a " << w->metaObject()->className();
    if (w->parentWidget()->objectName() != QLatin1String(row.parent))
        return ::testing::AssertionFailure()
               << row.name << " lies in " << w->parentWidget()->objectName().toStdString();
    if (w->geometry() != row.geometry)
        return ::testing::AssertionFailure() << row.name << " at " << w->geometry().x() << "," << w->geometry().y()
                                             << " " << w->width() << "x" << w->height();
    // A widget without a target property gives an invalid QVariant, which reads as an empty
    // string; rows with "" therefore pass for it.
    if (w->property("target").toString() != QLatin1String(row.target))
        return ::testing::AssertionFailure()
               << row.name << " targets " << w->property("target").toString().toStdString();
    return ::testing::AssertionSuccess();
}

TEST_F(OrganEditor, TheFirstPageHoldsItsThirtyTwoWidgetsBoundToTheOrgan)
{
    auto* page = organ->page<FirstPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->size(), QSize(860, 375));
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Form"));
    // findChildren is recursive, so the count includes widgets nested in others, such as the frame
    // inside each drawbar.
    EXPECT_EQ(page->findChildren<QWidget*>().size(), 32);
    const WidgetRow rows[] = {
        {"Background", "vqFrame", "FirstPage", QRect(0, 0, 860, 376), ""},
        {"KeyClick", "vqPoti", "Background", QRect(544, 122, 55, 77), "./patch/Plexo/KeyClick"},
        {"Drawbar1", "vqFader", "Background", QRect(315, 81, 24, 121), "./patch/Plexo/D1_Drawbar"},
        {"vqFrame_1", "vqFrame", "Drawbar1", QRect(0, 0, 24, 16), ""},
        {"Drawbar9", "vqFader", "Background", QRect(498, 81, 24, 121), "./patch/Plexo/D9_Drawbar"},
        {"vqFrame_9", "vqFrame", "Drawbar9", QRect(0, 0, 24, 16), ""},
        {"CVPower", "vqMultiStateButton", "Background", QRect(183, 124, 35, 75), "CVPower"},
        {"vqMultiStateButton_5", "vqMultiStateButton", "Background", QRect(711, 124, 35, 74), "./patch/Plexo/Perc2nd"},
        {"Keyboard", "vqKeyboardDisplay", "Background", QRect(131, 202, 648, 119), ""},
        {"vqFader_1", "vqFader", "Background", QRect(78, 331, 91, 57), "./patch/Convolver/Speed"},
        {"SpeedLED", "vqFrame", "vqFader_1", QRect(36, 37, 18, 20), "./patch/Convolver/user:29"},
        {"OutputLevel", "vqPoti", "Background", QRect(757, 123, 55, 77), "./patch/Convolver/Output"},
        {"instrumentNameLogo", "vqFrame", "Background", QRect(710, 50, 71, 31), "./BF_Controller/ShowVersion"},
        {"ToneWheels", "vqCircularSwitch", "Background", QRect(57, 120, 92, 81), "./patch/Plexo/Mode"},
        {"CVDial", "vqCircularSwitch", "Background", QRect(227, 114, 72, 85), "Vibrato"},
    };
    for (const WidgetRow& row : rows)
        EXPECT_TRUE(matches(page, row));
    EXPECT_EQ(page->Drawbar8->render5Data().contains(QStringLiteral("pixmapOffset[QPoint]=1 -4")), true);
    EXPECT_TRUE(page->Drawbar1->renderData().contains(QStringLiteral("bumpClipMode[int]=1")));
    EXPECT_FALSE(page->Drawbar2->renderData().contains(QStringLiteral("bumpClipMode[int]=1")));

    // Bound: the drawbar shows the organ's value and moves it.
    ZunaDSP* dsp = organ->instance->dsp();
    vesk::INode::IAttribute* attribute = vesk::resolveAttributePath(dsp, "./patch/Plexo/D1_Drawbar");
    // A path resolves to a general attribute. The cast gets the parameter, whose module and index
    // are what setParameter needs.
    auto* parameter = dynamic_cast<vqDSP::vqParameter*>(attribute);
    ASSERT_NE(parameter, nullptr);
    // The value is set on the module, past the widget; the tick below is what carries it to the
    // drawbar.
    parameter->module->setParameter(parameter->index, 0.25f);
    organ->tick();
    // The drawbar has eight steps between 0 and 1, so half a step, 1/16, is the furthest a shown
    // stop can lie from the value set.
    EXPECT_NEAR(page->Drawbar1->value(), 0.25, 1.0 / 16);
}

// A host may leave a stepped parameter between its steps; the page built next (a page
// button, a state or preset load) shows the step that sounds: the rotor lever on Brake for
// a speed of 0.3, not leaning between Slow and Brake, a drawbar on its stop.
TEST_F(OrganEditor, APageBuiltAnewShowsStepsHostsLeftBetweenStopsAtTheStepThatSounds)
{
    ZunaDSP* dsp = organ->instance->dsp();
    // The expected value is the nearest step. The lever has stops at 0, 0.5 and 1: 0.3 * 2 = 0.6
    // rounds to 1, which is 0.5, and 0.77 * 2 = 1.54 rounds to 2, which is 1.0. A drawbar has
    // eight steps: 0.3 * 8 = 2.4 rounds to 2, which is 0.25, and 0.77 * 8 = 6.16 rounds to 6,
    // which is 0.75.
    const struct {
        const char* target;
        const char* widget;
        float value;
        double shown;
    } rows[] = {
        {"./patch/Convolver/Speed", "vqFader_1", 0.3f, 0.5},
        {"./patch/Convolver/Speed", "vqFader_1", 0.77f, 1.0},
        {"./patch/Plexo/D1_Drawbar", "Drawbar1", 0.3f, 0.25},
        {"./patch/Plexo/D9_Drawbar", "Drawbar9", 0.77f, 0.75},
    };
    for (const auto& row : rows) {
        auto* parameter = dynamic_cast<vqDSP::vqParameter*>(vesk::resolveAttributePath(dsp, row.target));
        ASSERT_NE(parameter, nullptr) << row.target;
        parameter->module->setParameter(parameter->index, row.value);
        // Leaving for the second page and coming back makes a new first page, whose widgets take
        // their values while they are being built. The value is set before this, so it is that
        // first reading which is tested.
        organ->pages()->performAction(QStringLiteral("SecondPage"));
        organ->pages()->performAction(QStringLiteral("FirstPage"));
        organ->tick();
        // Fetched anew in each round, since the page of the round before has been replaced.
        auto* page = organ->page<FirstPage>();
        ASSERT_NE(page, nullptr);
        auto* widget = page->findChild<QWidget*>(QString::fromLatin1(row.widget));
        ASSERT_NE(widget, nullptr) << row.widget;
        EXPECT_DOUBLE_EQ(widget->property("value").toDouble(), row.shown) << row.target << " at " << row.value;
    }
}

TEST_F(OrganEditor, TheLightsAndThePatchNameTargetTheirModulesDataBlocks)
{
    organ->pages()->performAction(QStringLiteral("SecondPage"));
    auto* second = organ->page<SecondPage>();
    ASSERT_NE(second, nullptr);
    // The patch name's target joins two paths with a bar: the data block its text comes from and
    // the action that opens the menu.
    const std::pair<QWidget*, const char*> rows[] = {
        {second->SpeedLED, "./patch/Convolver/user:29"},
        {second->InputLED, "./patch/Input/user:2"},
        {organ->editor->PatchName, "../Zuna/user:3000|./ZunaController/OpenPatchMenu"},
    };
    for (const auto& [widget, target] : rows)
        EXPECT_EQ(widget->property("target").toString(), QLatin1String(target)) << widget->objectName().toStdString();
}

TEST_F(OrganEditor, TheSecondAndTweakPagesHoldTheirWidgetsAndTheTweakDisplaysShowValueAndUnit)
{
    organ->pages()->performAction(QStringLiteral("SecondPage"));
    auto* second = organ->page<SecondPage>();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->findChildren<QWidget*>().size(), 15);
    EXPECT_TRUE(matches(second, {"vqFader_1", "vqFader", "SpeedLED", QRect(1, 15, 84, 57), "./patch/Convolver/Speed"}));
    EXPECT_TRUE(
        matches(second, {"HornTrim", "vqPoti", "Background", QRect(764, 123, 40, 77), "./patch/Convolver/Output"}));
    EXPECT_TRUE(matches(second, {"Output", "vqPoti", "Background", QRect(118, 123, 40, 77), "./patch/Plexo/P1_LEVEL"}));
    EXPECT_FALSE(second->InputLevel->isEnabled()) << "the instrument's input stays closed";
    EXPECT_EQ(second->InputLevel->layer(0).drawIntensity, 128);
    EXPECT_TRUE(organ->editor->SecondPage->isChecked());
    EXPECT_FALSE(organ->editor->FirstPage->isChecked());

    // Without the machine's setting the tweak page's name leads to the first page.
    organ->pages()->performAction(QStringLiteral("TweakPage"));
    EXPECT_EQ(organ->pages()->currentPageName(), QStringLiteral("FirstPage"));
    // Attaching with a null parent shows the editor without a host window, which is enough to see
    // which footer buttons are hidden; detach ends it before the page is made by hand.
    organ->editor->attach(nullptr, 0, 0);
    EXPECT_TRUE(organ->editor->TweakPage->isHidden());
    organ->editor->detach();

    // The tweak page itself, made directly.
    QWidget parent;
    // Declared after the parent, so it is destroyed first and takes itself out of the parent's
    // children. The other way round the parent would delete the page and the unique_ptr would
    // delete it again.
    std::unique_ptr<Page> made(editorPages::createPage(QStringLiteral("TweakPage"), &parent));
    auto* tweak = dynamic_cast<TweakPage*>(made.get());
    ASSERT_NE(tweak, nullptr);
    EXPECT_EQ(tweak->findChildren<QWidget*>().size(), 97);
    const Ui_TweakPage::Group& threshold = tweak->groups[0];
    EXPECT_EQ(threshold.container->objectName(), QStringLiteral("vqFrame_3"));
    EXPECT_EQ(threshold.container->geometry(), QRect(272, 8, 85, 115));
    EXPECT_EQ(threshold.knob->geometry(), QRect(18, 36, 51, 47));
    EXPECT_EQ(threshold.caption->layer(0).text, QStringLiteral("Amp Comp"));
    EXPECT_EQ(threshold.caption->layer(1).text, QStringLiteral("Threshold"));
    EXPECT_EQ(threshold.caption->font().toString(), Ui_TweakPage::captionFont().toString());
    EXPECT_EQ(tweak->groups[23].caption->font().toString(), threshold.caption->font().toString())
        << "one font on every caption";
    EXPECT_EQ(threshold.knob->automationLayerNumber(), 0);
}

TEST_F(OrganEditor, AValueDisplayOfTheTweakPageShowsItsParametersValueAndUnit)
{
    // The page bound in the editor's page area.
    organ->pages()->registerAction(QStringLiteral("Tweak"),
                                   new CreatePageAction(organ->pages(), QStringLiteral("TweakPage")));
    // The page is reached under the name registered just above, because "TweakPage" itself leads
    // to the first page when the machine lacks the setting.
    organ->pages()->performAction(QStringLiteral("Tweak"));
    auto* tweak = organ->page<TweakPage>();
    ASSERT_NE(tweak, nullptr);
    // "KeyClick Length" (group 21) is a percentage.
    const Ui_TweakPage::Group& length = tweak->groups[20];
    ZunaDSP* dsp = organ->instance->dsp();
    auto* parameter = dynamic_cast<vqDSP::vqParameter*>(
        vesk::resolveAttributePath(dsp, "./patch/Plexo/KeyClickLength"));
    ASSERT_NE(parameter, nullptr);
    // A value of 0.5 on this parameter is displayed as "50 %": the display shows the parameter's
    // own text and unit, not the raw number.
    parameter->module->setParameter(parameter->index, 0.5f);
    organ->tick();
    EXPECT_EQ(length.valueDisplay->layer(0).text, QStringLiteral("50 %"));
    // Turning another knob leaves this display alone.
    auto* grain = dynamic_cast<vqDSP::vqParameter*>(vesk::resolveAttributePath(dsp, "./patch/Plexo/CVGrain"));
    // If the display took up any parameter's change instead of its own, its text would no longer
    // read "50 %" after this.
    grain->module->setParameter(grain->index, 0.9f);
    organ->tick();
    EXPECT_EQ(length.valueDisplay->layer(0).text, QStringLiteral("50 %"));
}

// ---------------------------------------------------------------------------------------
// Footer, setup page, display

TEST_F(OrganEditor, ClosingTheSetupPageThroughItsToggleUnchecksTheFooterButton)
{
    ZunaGUI* editor = organ->editor;
    organ->pages()->performAction(QStringLiteral("SecondPage"));
    // setChecked lights the button but sends no click, so the page has to be opened by its action
    // on the next line. Together they leave the state a user's click on the button would.
    editor->SetupPage->setChecked(true);
    organ->pages()->performAction(QStringLiteral("SetupPage"));
    EXPECT_EQ(organ->pages()->currentPageName(), QStringLiteral("SetupPage"));
    // The page's own close button.
    auto* close = organ->pages()->currentPage()->findChild<vqPushButton*>(QStringLiteral("leaveSetupPage"));
    ASSERT_NE(close, nullptr);
    close->click();
    // Objects given to deleteLater go only when their DeferredDelete event is delivered. No event
    // loop runs in a test, so those events are delivered by hand, for all receivers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing the setup page goes back to the page shown before it, here the second, not to the
    // first page by default.
    EXPECT_EQ(organ->pages()->currentPageName(), QStringLiteral("SecondPage"));
    EXPECT_FALSE(editor->SetupPage->isChecked());
}

// The footer lights the button of the page shown, however the page came: a host's stored
// state, the organ's page after the cabinet's, the setup page opened by a state.
TEST_F(OrganEditor, TheFootersPageButtonsLightThePageShownHoweverItCame)
{
    ZunaGUI* editor = organ->editor;
    // Opens a page and saves the processor's state while it is shown, so that the returned stream
    // brings that page back when it is restored.
    auto stateNaming = [&](const char* page) {
        organ->pages()->performAction(QString::fromLatin1(page));
        auto saved = make<zunahost::MemoryStream>();
        EXPECT_EQ(organ->processor->getState(saved.get()), kResultOk);
        return saved;
    };
    const auto organPage = stateNaming("FirstPage");
    const auto cabinet = stateNaming("SecondPage");
    const auto setup = stateNaming("SetupPage");
    // The setup page lights its button in addition to that of the page it was opened from. Its
    // state was saved with the cabinet behind it, yet the third row expects the organ button: what
    // counts is the page shown just before the restore. The fourth row checks that a restored
    // cabinet page also puts the setup button out.
    const struct {
        const char* before;
        IPtr<zunahost::MemoryStream> state;
        bool first, second, setupLit;
    } rows[] = {
        {"SecondPage", organPage, true, false, false},
        {"FirstPage", cabinet, false, true, false},
        {"FirstPage", setup, true, false, true},
        {"SetupPage", cabinet, false, true, false},
    };
    for (const auto& row : rows) {
        organ->pages()->performAction(QString::fromLatin1(row.before));
        // Reading starts at the stream's position, which saving left at the end. The cabinet state
        // also serves two rows, so it is rewound before each use.
        row.state->position = 0;
        ASSERT_EQ(organ->processor->setState(row.state.get()), kResultOk);
        organ->tick(2);
        // Kept only for the failure messages, so that they name the page that was really shown.
        const std::string shown = organ->pages()->currentPageName().toStdString();
        EXPECT_EQ(editor->FirstPage->isChecked(), row.first) << "organ button, " << shown << " after " << row.before;
        EXPECT_EQ(editor->SecondPage->isChecked(), row.second)
            << "cabinet button, " << shown << " after " << row.before;
        EXPECT_EQ(editor->SetupPage->isChecked(), row.setupLit) << "setup button, " << shown << " after " << row.before;
    }
}

TEST_F(OrganEditor, TheDisplayShowsTheChangedParameterAsTheHostNamesItThenFades)
{
    MultiPurposeDisplay* display = organ->editor->MultiDisplay;
    organ->tick();
    auto* page = organ->page<FirstPage>();
    ZunaDSP* dsp = organ->instance->dsp();
    auto* drawbar = dynamic_cast<vqDSP::vqParameter*>(vesk::resolveAttributePath(dsp, "./patch/Plexo/D1_Drawbar"));
    ASSERT_NE(drawbar, nullptr);
    drawbar->module->setParameter(drawbar->index, 0.5f);
    // The notice is given to the display directly, so the text can be checked at once, without a
    // tick.
    display->someValueChanged(drawbar->module, drawbar->index);
    // The format is "%n: %v %u". The drawbar's 0.5 is the fourth of its eight steps, so %v is 4,
    // and the empty unit leaves the space at the end.
    EXPECT_EQ(display->shownText(), QStringLiteral("Drawbar 1: 4 "));
    EXPECT_EQ(display->intensity(), 255);
    EXPECT_TRUE(display->hideTimer().isActive());
    EXPECT_EQ(display->hideTimer().interval(), 2000);
    (void)page;

    // No index, no module: nothing changes.
    display->someValueChanged(nullptr, 3);
    display->someValueChanged(drawbar->module, -1);
    EXPECT_EQ(display->shownText(), QStringLiteral("Drawbar 1: 4 "));

    // The timer's handler is called directly instead of waiting the two seconds; it starts the
    // fade.
    display->onTimer();
    EXPECT_EQ(display->fadeTimeLine().state(), QTimeLine::Running);
    display->onTimeLine(0.5);
    // Halfway through the fade the intensity is 255 * 0.5 = 127.5, cut to 127. The display stays
    // visible until the fade reaches its end.
    EXPECT_EQ(display->intensity(), 127);
    EXPECT_FALSE(display->isHidden());
    // The value 1.0 is the end of the fade: the display hides, and with that uncovers the patch
    // name lying in the same place.
    display->onTimeLine(1.0);
    EXPECT_TRUE(display->isHidden());
    EXPECT_FALSE(organ->editor->PatchName->isHidden()) << "the patch name is shown again";

    // While pages change the display takes nothing.
    display->setAcceptsValues(false);
    display->showText(QStringLiteral("dropped"));
    EXPECT_NE(display->shownText(), QStringLiteral("dropped"));
    // Switched back on so that the display is left taking values, as it was found.
    display->setAcceptsValues(true);
}

// ---------------------------------------------------------------------------------------
// Notifications

TEST(Notifications, LedsFollowTheirFloatBlockAndThePartNameStopsAtItsZero)
{
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // and not locals of the test.
    static int argc = 1;
    static char name[] = "notifications";
    static char* argv[] = {name, nullptr};
    // This test uses no Organ, so no application may exist yet when it runs first or alone, and
    // widgets cannot be made without one. An existing application is used as it is, since there
    // can be only one.
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);

    // Stands in for the organ's data blocks: getData answers from a map the test fills. A missing
    // id gives null and length 0. The pointer returned belongs to the map and holds until that
    // block is changed or erased.
    struct Blocks : vqDSP {
        Blocks() : vqDSP(nullptr, nullptr) {}
        const void* getData(int32_t id, int32_t* length) override
        {
            auto it = blocks.find(id);
            if (it == blocks.end()) {
                *length = 0;
                return nullptr;
            }
            *length = static_cast<int32_t>(it->second.size());
            return it->second.data();
        }
        std::map<int32_t, std::vector<char>> blocks;
    } dsp;
    auto set = [&](int32_t id, const void* bytes, size_t n) {
        // The bytes are copied into the block, so the variables they come from need not outlive
        // the call.
        dsp.blocks[id].assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + n);
    };

    NotificationFactory factory;
    vqFrame led(nullptr);
    // The caller owns the notification. It reads the block again at each trigger, which is why the
    // test can change the block and trigger the same object.
    std::unique_ptr<Action> ledNotification(factory.createNotification(&led, "", &dsp, 29));
    ASSERT_NE(ledNotification, nullptr);
    const float half = 0.5f;
    set(29, &half, 4);
    EXPECT_TRUE(ledNotification->trigger());
    // The float scales the full intensity: 0.5 * 255 = 127.5, cut to 127, while 1.0 gives 255.
    EXPECT_EQ(led.layer(0).drawIntensity, 127);
    const float full = 1.0f;
    set(29, &full, 4);
    ledNotification->trigger();
    EXPECT_EQ(led.layer(0).drawIntensity, 255);
    // Eight zero bytes: if the first four were read as a float, the light would go out. Because
    // the size is not that of one float, the light has to stay at the 255 set before.
    const double eight = 0.0;
    set(29, &eight, 8);
    ledNotification->trigger();
    EXPECT_EQ(led.layer(0).drawIntensity, 255) << "a block of another size changes nothing";

    vqPushButton button;
    std::unique_ptr<Action> nameNotification(factory.createNotification(&button, "", &dsp, 3000));
    ASSERT_NE(nameNotification, nullptr);
    // An array with a zero in the middle. sizeof text - 1 leaves out only the literal's own final
    // zero, so the block is 12 bytes long: four letters, the zero and seven more letters that must
    // not show.
    const char text[] = "Jazz\0garbage";
    set(3000, text, sizeof text - 1);
    nameNotification->trigger();
    EXPECT_EQ(button.layer(0).text, QStringLiteral("Jazz"));
    // The name goes to both layers of the button, so it reads the same in either of its looks.
    EXPECT_EQ(button.onLayer.text, QStringLiteral("Jazz"));
    const char unterminated[] = {'A', 'b'};
    set(3000, unterminated, 2);
    nameNotification->trigger();
    EXPECT_EQ(button.layer(0).text, QStringLiteral("Ab")) << "never read past the block";
    // With the block gone the name is cleared, not left at the last text. This differs from the
    // light, which keeps its state when the block has the wrong size.
    dsp.blocks.erase(3000);
    nameNotification->trigger();
    EXPECT_TRUE(button.layer(0).text.isEmpty());

    EXPECT_EQ(factory.createNotification(&led, "", &dsp, 2) != nullptr, true);
    // Ids without a notification give null, so a caller has to check the result before it triggers
    // it.
    EXPECT_EQ(factory.createNotification(&led, "", &dsp, 3002), nullptr);
    EXPECT_EQ(factory.createNotification(&led, "", &dsp, 5), nullptr);
}

// ---------------------------------------------------------------------------------------
// Keyboard

class Posted : public veskPlugin::IDSPAsyncMidiInterface {
public:
    // Records what the bridge sends in place of the organ. Exactly three bytes are copied from
    // each message, and true tells the sender that it was taken.
    bool postMidi(const uint8_t* bytes) override
    {
        messages.push_back({bytes[0], bytes[1], bytes[2]});
        return true;
    }
    void drainMidi() override {}
    std::vector<std::array<uint8_t, 3>> messages;
};

TEST_F(OrganEditor, KeysPostNotesAndHeldKeysLightOnTheKeyboard)
{
    Posted posted;
    // This bridge is built on the recorder, so what it posts can be read here byte by byte and
    // does not reach the organ.
    CBrightfoldKeyboardController bridge(&posted);
    auto* page = organ->page<FirstPage>();
    bridge.attachToWidget(organ->editor);
    // Attached twice on purpose: a second connection would post each note twice and break the
    // message count below.
    bridge.attachToWidget(organ->editor);
    EXPECT_EQ(bridge.keyboardCount(), 1) << "a keyboard is connected once";
    // The keyboard's signals are emitted directly, without mouse events, so the note number and
    // velocity are exactly those given.
    emit page->Keyboard->noteOn(60, 100);
    emit page->Keyboard->noteOff(60);
    ASSERT_EQ(posted.messages.size(), 2u);
    EXPECT_EQ(posted.messages[0], (std::array<uint8_t, 3>{0x90, 60, 100}));
    // The note off carries the release velocity 0x40, the middle value, as the keyboard's signal
    // supplies none.
    EXPECT_EQ(posted.messages[1], (std::array<uint8_t, 3>{0x80, 60, 0x40}));
    bridge.movePitchWheel(1.0);
    bridge.movePitchWheel(0.5);
    bridge.releasePitchWheel(nullptr);
    bridge.moveModWheel(0.5);
    // Wheel positions from 0 to 1 are scaled by 127 into the high data byte, with the low byte
    // left at 0: 1.0 gives 0x7F, and 0.5 gives 63.5, cut to 63 or 0x3F. Releasing the pitch wheel
    // sends that middle value again. The modulation wheel uses the same scale, as controller 1.
    EXPECT_EQ(posted.messages[2], (std::array<uint8_t, 3>{0xE0, 0x00, 0x7F}));
    EXPECT_EQ(posted.messages[3], (std::array<uint8_t, 3>{0xE0, 0x00, 0x3F}));
    EXPECT_EQ(posted.messages[4], (std::array<uint8_t, 3>{0xE0, 0x00, 0x3F}));
    EXPECT_EQ(posted.messages[5], (std::array<uint8_t, 3>{0xB0, 0x01, 0x3F}));

    // A note the host plays lights its key at the next idle, and goes dark after it.
    organ->editor->attach(nullptr, 0, 0);
    auto events = make<zunahost::EventList>();
    events->events.push_back(zunahost::noteEvent(true, 0, 0, 64, 0.8f));
    organ->process(events.get());
    organ->tick();
    EXPECT_TRUE(page->Keyboard->isSounding(64));
    // Cleared first, or the next block would play the note on a second time together with its note
    // off.
    events->events.clear();
    events->events.push_back(zunahost::noteEvent(false, 0, 0, 64, 0.0f));
    organ->process(events.get());
    organ->tick();
    EXPECT_FALSE(page->Keyboard->isSounding(64));
    organ->editor->detach();
}

// A key held on the on-screen keyboard when the host closes the view, or when the page
// goes, never sees its release: the note must still end, not sound on unheard of.
TEST_F(OrganEditor, AKeyHeldWhenTheViewClosesOrThePageChangesStopsSounding)
{
    // The window is created but not shown: create() gives it the native id that attached() needs,
    // and nothing has to appear on a screen.
    QWindow hostWindow;
    hostWindow.resize(860, 411);
    hostWindow.create();
    // The two ways a held key can lose its keyboard. Both take the view so that one loop can run
    // them, though the page change has no use for it.
    const std::pair<const char*, std::function<void(IPlugView*)>> ways[] = {
        {"the view closes", [](IPlugView* view) { view->removed(); }},
        {"the page changes", [this](IPlugView*) { organ->pages()->performAction(QStringLiteral("SecondPage")); }},
    };
    for (const auto& way : ways) {
        IPtr<IPlugView> view = IPtr<IPlugView>::adopt(organ->controller->createView(ViewType::kEditor));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(hostWindow.winId()), kPlatformTypeX11EmbedWindowID),
                  kResultOk);
        // The on-screen keyboard lies on the first page, so that page is opened before the key is
        // pressed, and its pointer is fetched only afterwards.
        organ->pages()->performAction(QStringLiteral("FirstPage"));
        organ->tick();
        auto* page = organ->page<FirstPage>();
        ASSERT_NE(page, nullptr);
        const QPointF key(170, 90);
        // Only a press is sent, and no release follows anywhere in the test. The note can end only
        // because the view or page goes.
        QMouseEvent press(QEvent::MouseButtonPress, key, page->Keyboard->mapToGlobal(key.toPoint()), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page->Keyboard, &press);
        float held = 0.0f;
        // Twenty blocks are run and the loudest taken, since a note need not reach its level in
        // the first block after the key goes down.
        for (int block = 0; block < 20; ++block)
            held = std::max(held, organ->process());
        EXPECT_GT(held, 0.01f) << way.first << ": the key sounds while it is held";
        way.second(view.get());
        organ->tick(2);
        // A hundred blocks pass unmeasured so that the note's release and the effects' tails can
        // die away; the level is taken only from the twenty after them. A note still held would
        // not have faded by then.
        for (int block = 0; block < 100; ++block)
            organ->process();
        float after = 0.0f;
        for (int block = 0; block < 20; ++block)
            after = std::max(after, organ->process());
        EXPECT_LT(after, 1e-4f) << way.first << ": the note still sounds";
        // After a page change the view is still open and must be closed before the next round
        // attaches another; after the first way it is already removed, which the visibility check
        // tells apart.
        if (view && organ->editor->isVisible())
            view->removed();
    }
}

// A drag on a knob or a drawbar that never sees its release, because the host closes the
// view or a preset brought in by a program change replaces the page, still ends the host's
// edit: every begin the host heard has its end.
TEST_F(OrganEditor, ADragCutShortByThePageGoingOrTheViewClosingEndsTheHostsEdit)
{
    QWindow hostWindow;
    hostWindow.resize(860, 411);
    hostWindow.create();
    // Four cases: a knob and a drawbar, each interrupted by the page change and by the closing
    // view.
    for (const bool closeView : {false, true})
        for (const char* control : {"KeyClick", "Drawbar1"}) {
            IPtr<IPlugView> view = IPtr<IPlugView>::adopt(organ->controller->createView(ViewType::kEditor));
            ASSERT_TRUE(view);
            ASSERT_EQ(view->attached(reinterpret_cast<void*>(hostWindow.winId()), kPlatformTypeX11EmbedWindowID),
                      kResultOk);
            organ->pages()->performAction(QStringLiteral("FirstPage"));
            organ->tick();
            auto* widget = organ->page<FirstPage>()->findChild<QWidget*>(QString::fromLatin1(control));
            ASSERT_NE(widget, nullptr);
            // Emptied after the view and page are set up, so that the calls counted below come
            // from the drag alone.
            organ->handler->calls.clear();
            const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
            QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at.toPoint()), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(widget, &press);
            // Ten pixels upwards from the middle of the control. The move names no button of its
            // own but lists the left one as held, which is how Qt describes a drag.
            const QPointF to = at - QPointF(0, 10);
            QMouseEvent move(QEvent::MouseMove, to, widget->mapToGlobal(to.toPoint()), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(widget, &move);
            if (closeView)
                view->removed();
            else
                organ->pages()->performAction(QStringLiteral("SecondPage"));
            // The counts are taken after the ticks, so an end that is passed on only at an idle is
            // included.
            organ->tick(2);
            int begins = 0, ends = 0;
            for (const auto& call : organ->handler->calls) {
                // A comparison adds 1 when it holds and 0 when it does not, so each sum is the
                // number of calls of that kind.
                begins += call.kind == zunahost::ComponentHandler::Kind::Begin;
                ends += call.kind == zunahost::ComponentHandler::Kind::End;
            }
            const char* way = closeView ? "the view closing" : "the page going";
            // Exactly one of each is asked for: a second begin or a repeated end would be as wrong
            // for the host as a missing end.
            EXPECT_EQ(begins, 1) << control << ", " << way;
            EXPECT_EQ(ends, 1) << control << ", " << way;
            // In the page case the view is still attached and is closed here, before the next
            // round opens its own.
            if (!closeView)
                view->removed();
        }
}

// ---------------------------------------------------------------------------------------
// The host's view

TEST_F(OrganEditor, TheViewOpensTenTimesAndLeavesNoWidgetBehind)
{
    QWindow hostWindow;
    hostWindow.resize(860, 411);
    hostWindow.create();
    organ->tick();
    // Counted after one tick, so that widgets the instance makes at its first idle belong to the
    // starting number and are not taken for leftovers.
    const int widgets = QApplication::allWidgets().size();
    for (int round = 0; round < 10; ++round) {
        // A new view is made in each round and released at its end, while the editor it shows
        // belongs to the instance and is the same one all ten times.
        IPtr<IPlugView> view = IPtr<IPlugView>::adopt(organ->controller->createView(ViewType::kEditor));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(hostWindow.winId()), kPlatformTypeX11EmbedWindowID),
                  kResultOk);
        organ->tick();
        EXPECT_TRUE(organ->editor->isVisible());
        EXPECT_EQ(organ->editor->windowHandle()->parent(), &hostWindow);
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_FALSE(organ->editor->isVisible());
    }
    organ->tick();
    // Widgets waiting for their deferred deletion would still be counted, so those events are
    // delivered before the comparison.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
}

// A host that restores a state (a session, its own preset, an undo) with the view closed
// turns no Qt event loop: the page each restore replaces must still go at the next ticks,
// not stay hidden with its images for as long as the instance lives.
TEST_F(OrganEditor, StatesRestoredAgainAndAgainLeaveNoPageBehind)
{
    organ->pages()->performAction(QStringLiteral("SecondPage"));
    auto saved = make<zunahost::MemoryStream>();
    ASSERT_EQ(organ->processor->getState(saved.get()), kResultOk);
    // Lets the page replaced by opening the second page go first; otherwise the starting count
    // would be too high and could hide a page left behind later.
    organ->tick(2);
    const int widgets = QApplication::allWidgets().size();
    for (int round = 0; round < 8; ++round) {
        // Each round reads the same stream, so it is rewound first; without this the second
        // restore would start at its end.
        saved->position = 0;
        ASSERT_EQ(organ->processor->setState(saved.get()), kResultOk);
        organ->tick(2);
        EXPECT_EQ(organ->pages()->currentPageName(), QStringLiteral("SecondPage"));
    }
    // Unlike the test of the ten openings, this one delivers no deferred deletions by hand: the
    // ticks alone must have removed the replaced pages. One page kept per restore would leave
    // eight pages' widgets over.
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
}

TEST_F(OrganEditor, ANewEditorSizeReachesTheHostThroughItsFrame)
{
    QWindow hostWindow;
    hostWindow.create();
    // Declared before the view, so it is destroyed after it. The view holds a pointer to the
    // frame, and the frame's reference count does nothing to keep it alive.
    Frame frame;
    IPtr<IPlugView> view = IPtr<IPlugView>::adopt(organ->controller->createView(ViewType::kEditor));
    ASSERT_TRUE(view);
    // The frame is set before attaching, as a host does, so that the view has someone to ask from
    // the moment it opens.
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(hostWindow.winId()), kPlatformTypeX11EmbedWindowID), kResultOk);
    organ->tick(2);
    EXPECT_TRUE(frame.sizes.empty()) << "nothing to ask while the size stays";

    ZunaGUI* editor = organ->editor;
    // Equal minimum and maximum fix the plug-in frame at the new width, so the layout cannot pull
    // it back to the old one when the editor is resized.
    editor->pluginFrame()->setMinimumSize(900, 411);
    editor->pluginFrame()->setMaximumSize(900, 411);
    editor->resize(900, 411);
    // The request to the host goes out at the idle, not inside resize(), so the ticks must come
    // before the frame's record is read.
    organ->tick(2);
    ASSERT_FALSE(frame.sizes.empty());
    EXPECT_EQ(frame.sizes.back(), QSize(900, 411));
    // The view must report the new width too, since a host may ask for the size again instead of
    // remembering the request.
    ViewRect rect{};
    view->getSize(&rect);
    EXPECT_EQ(rect.right - rect.left, 900);
    view->removed();
}

// ---------------------------------------------------------------------------------------
// Settings from a newer version

TEST_F(OrganEditor, RefusedNewerSettingsShowTheIncompatibleSettingsAlertOnTheNextTick)
{
    std::vector<char> chunk;
    // Appends a number with its highest byte first by shifting 24, 16, 8 and 0 bits: 104000000, or
    // 0x0632EA00, becomes 06 32 EA 00.
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            chunk.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    be32(104000000);
    // The length of the text in bytes, not in characters: four characters of two bytes each,
    // written high byte first below.
    be32(8);
    for (char c : std::string("Zuna")) {
        chunk.push_back(0);
        chunk.push_back(c);
    }
    // One more than the number at the start of the chunk, the smallest step that makes the two
    // differ.
    be32(104000001);
    be32(0);
    be32(0xDEADBEEF);
    // setChunk returns true even though the settings are refused; the refusal shows only in
    // incompatibleState().
    EXPECT_TRUE(organ->instance->setChunk(vesk::fourCC("chnk"), chunk.data(), static_cast<int32_t>(chunk.size())));
    EXPECT_TRUE(organ->instance->incompatibleState());
    // The alert comes from the idle, not from setChunk, so a host that is loading a state is not
    // held up by a message box.
    organ->tick();
    QMessageBox* box = ShowAlertAction::lastShown();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("incompatible settings"));
    // Closing the box and delivering deferred deletions here keeps it from staying on into the
    // tests that count widgets.
    box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---------------------------------------------------------------------------------------
// Assignments kept for the next run

TEST(LastAssignments, AreWrittenWhenTheInstanceEndsOnlyWhenSomethingChanged)
{
    // Starts from no folder at all, so a file left by an earlier run can neither pass for this
    // one's nor be loaded by the first instance.
    QDir(assignmentFolder()).removeRecursively();
    {
        // The inner block ends the instance's life before the checks: the assignments are written
        // when it is destroyed, so looking earlier would prove nothing.
        Organ unchanged;
        ASSERT_NE(unchanged.editor, nullptr);
    }
    EXPECT_FALSE(QFile::exists(assignmentFolder() + QStringLiteral("/Last.veskMIDI")));
    EXPECT_FALSE(QDir(assignmentFolder()).exists()) << "nothing written, no folder made";

    QByteArray learned;
    {
        Organ organ;
        InstanceAssignments* assignments = organ.editor->assignments();
        ZunaDSP* dsp = organ.instance->dsp();
        auto* drawbar = dynamic_cast<vqDSP::vqParameter*>(vesk::resolveAttributePath(dsp, "./patch/Plexo/D2_Drawbar"));
        ASSERT_NE(drawbar, nullptr);
        // Learning is armed for the drawbar, and the next controller message is bound to it, here
        // controller 16 on the first channel. That is the change which makes the instance write
        // its file.
        assignments->startLearn(drawbar->module, drawbar->index);
        const uint8_t cc[3] = {0xB0, 16, 64};
        assignments->midiEvent(cc, 0, true);
        // Taken while the instance still lives, to be compared byte for byte with the file written
        // at its end.
        learned = assignments->toByteArray();
    }
    QFile last(assignmentFolder() + QStringLiteral("/Last.veskMIDI"));
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    EXPECT_EQ(last.readAll(), learned);
    last.close();

    // The next instance starts from them.
    {
        // A fresh instance must load the kept file in place of the default map, otherwise its
        // bytes would differ from the learned ones.
        Organ next;
        EXPECT_EQ(next.editor->assignments()->toByteArray(), learned);
    }
    // The folder lies in the home shared by the tests of this process, so a kept file would change
    // the assignments later instances start with.
    QDir(assignmentFolder()).removeRecursively();
}

// Without a "Default.veskMIDI" in the default folder, a reset takes the set the plug-in
// carries, which is the organ's own default map, and reports nothing.
TEST_F(OrganEditor, ResetWithoutAFolderDefaultTakesTheEmbeddedDefaultSet)
{
    QDir(assignmentFolder()).removeRecursively();
    InstanceAssignments* assignments = organ->editor->assignments();
    ASSERT_NE(assignments, nullptr);
    // The set the instance starts with is the measure for the reset. With no kept file in the
    // folder it is expected to equal the embedded one.
    const QByteArray startup = assignments->toByteArray();
    ASSERT_GT(assignments->assignmentCount(), 0) << "the organ starts with its default map";
    // A path starting with ":/" names a Qt resource compiled into the binary, so the default set
    // does not depend on a file on disk.
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/MIDIAssignments/Default.veskMIDI")));

    // Forget every controller.
    ZunaDSP* dsp = organ->instance->dsp();
    auto* drawbar = dynamic_cast<vqDSP::vqParameter*>(vesk::resolveAttributePath(dsp, "./patch/Plexo/D1_Drawbar"));
    ASSERT_NE(drawbar, nullptr);
    // Binding controller 90 to the drawbar makes the set differ from the one at the start. The
    // check below confirms that, because a reset of an unchanged set would pass without doing
    // anything.
    assignments->startLearn(drawbar->module, drawbar->index);
    const uint8_t cc[3] = {0xB0, 90, 0};
    assignments->midiEvent(cc, 0, true);
    ASSERT_NE(assignments->toByteArray(), startup);

    // Standard output is captured around the reset alone, and reading it back ends the capture. An
    // empty string means that falling back to the embedded set prints no complaint about the
    // absent file.
    testing::internal::CaptureStdout();
    organ->pages()->performAction(QStringLiteral("ResetAssignments"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(assignments->toByteArray(), startup);
    QDir(assignmentFolder()).removeRecursively();
}

} // namespace
