// The editor's page controller: pages made by name through the page factory, shown one at a
// time in the page area, toggled back to the page that opened them, their states kept
// between visits and through the editor state; full-screen pages over a desaturated,
// blurred grab made on a worker thread; the version and the alert.
#include "editor/controller/BrightfoldController.h"
#include "editor/controller/Page.h"
#include "editor/controller/ShowAlertAction.h"
#include "editor/window/EditorEdition.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "framework/Node.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPainter>

#include <cmath>
#include <memory>

namespace page_controller_unit {

namespace {

// Counts a signal's emissions while it lives.
class Count {
public:
    // Takes a signal with whatever arguments it has, since the connected lambda uses none of them.
    template <class Sender, class Signal>
    Count(Sender* sender, Signal signal)
    {
        // m_context is the receiver, so Qt cuts the connection when this counter ends, and the
        // lambda cannot run with a dangling this even if the sender lives on.
        QObject::connect(sender, signal, &m_context, [this] { ++m_count; });
    }
    int count() const { return m_count; }

private:
    QObject m_context;
    int m_count = 0;
};

// Shares the application with other tests of the same process: an existing one is reused, because
// Qt allows only one, and a new one is never deleted.
QApplication& app()
{
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "controller-test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = qobject_cast<QApplication*>(QCoreApplication::instance())
                                        ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                        : new QApplication(argc, argv);
    return *instance;
}

// A page that keeps one number as its state and paints itself in one colour.
class CountingPage : public Page {
public:
    // As large as the page area the fixture sets up, so a grab of the area shows this page's
    // colour throughout.
    explicit CountingPage(QWidget* parent, QColor colour) : Page(parent), m_colour(colour)
    {
        resize(200, 100);
        ++alive;
    }
    ~CountingPage() override { --alive; }
    bool saveState(QDataStream& stream) override
    {
        stream << number;
        return true;
    }
    bool restoreState(QDataStream& stream) override
    {
        stream >> number;
        ++restores;
        return true;
    }
    // One flat colour makes a grab easy to check: a single pixel tells which page was showing.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_colour);
    }

    qint32 number = 0;
    int restores = 0;
    // Shared by all pages of this class and those derived from it, across tests. A count is only
    // right if earlier pages are really gone, which is why TearDown() runs the deferred deletions.
    static inline int alive = 0;

private:
    QColor m_colour;
};

// Collects the images it is handed instead of showing them. Keeping them in lists lets a test
// check how often each kind arrived as well as what was in it.
class TestFullScreenPage : public FullScreenPage {
public:
    explicit TestFullScreenPage(QWidget* parent) : FullScreenPage(parent) { ++alive; }
    ~TestFullScreenPage() override { --alive; }
    void setBackground(QImage image) override { backgrounds.push_back(image); }
    void setUnalteredBackground(QImage image) override { unaltered.push_back(image); }

    std::vector<QImage> backgrounds;
    std::vector<QImage> unaltered;
    static inline int alive = 0;
};

// Implements the interface through which a page is given its controller. The pointer stays null
// until that happens, so a test can tell whether the controller handed itself over.
class ControllerPage : public CountingPage,
                       public SetControllerInterface {
public:
    using CountingPage::CountingPage;
    void setController(CBrightfoldController* c) override { controller = c; }
    CBrightfoldController* controller = nullptr;
};

Page* makeRed(QWidget* parent) { return new CountingPage(parent, Qt::red); }
Page* makeGreen(QWidget* parent) { return new CountingPage(parent, QColor(0, 200, 0)); }
Page* makeFullScreen(QWidget* parent) { return new TestFullScreenPage(parent); }
Page* makeWithController(QWidget* parent) { return new ControllerPage(parent, Qt::blue); }

// These objects are built before main() runs and thus before there is an application. That works
// because they pass on just a name and a function; the widgets are made later, when a page is
// asked for.
const editorPages::PageRegistration s_red("RedPage", &makeRed);
const editorPages::PageRegistration s_green("GreenPage", &makeGreen);
const editorPages::PageRegistration s_full("FullPage", &makeFullScreen);
const editorPages::PageRegistration s_withController("ControllerPage", &makeWithController);

class PageController : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        area.resize(200, 100);
        controller = std::make_unique<CBrightfoldController>(&root, nullptr, nullptr, nullptr, false);
        controller->setName("BF_Controller");
        controller->setPageArea(&area);
        controller->setDefaultPageName(QStringLiteral("RedPage"));
        // An action carries the same name as the page it opens, so performAction("RedPage") shows
        // RedPage. "FullPage" gets a toggling action instead, which leads back on its second run.
        for (const char* name : {"RedPage", "GreenPage"})
            controller->registerAction(QString::fromLatin1(name),
                                       new CreatePageAction(controller.get(), QString::fromLatin1(name)));
        auto* full = new TogglePageAction(controller.get(), QStringLiteral("FullPage"));
        controller->registerAction(QStringLiteral("FullPage"), full);
        // Kept so that tests can watch the action's signal and its return page; the fixture does
        // not delete it.
        toggle = full;
    }
    void TearDown() override
    {
        // The controller goes first, while the page area and the root it was given still exist.
        // Pages queued for deletion wait for an event loop that a test does not run, so their
        // deletion is carried out here, before the next test counts living pages.
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Null both when no page shows and when the page is not a CountingPage, such as the
    // full-screen one.
    CountingPage* current() const { return dynamic_cast<CountingPage*>(controller->currentPage()); }
    // Waits for the blur worker's result to reach the page.
    void waitForBackground(TestFullScreenPage* page)
    {
        QElapsedTimer clock;
        clock.start();
        // The worker's image reaches the page through this thread's event loop, so events must be
        // processed while waiting; a plain sleep would never see it. After ten seconds the loop
        // gives up, and the caller's check of the list fails instead of the test hanging.
        while (page->backgrounds.empty() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Members are constructed before SetUp() runs, and a QWidget needs the application. This
    // member stands before the page area, so its constructor creates the application in time;
    // moving it below would break the fixture.
    struct ApplicationFirst {
        ApplicationFirst() { app(); }
    } m_application;
    vesk::Node root;
    QWidget area;
    std::unique_ptr<CBrightfoldController> controller;
    TogglePageAction* toggle = nullptr;
};

TEST(PageFactory, CreatesByExactNameAndALaterRegistrationReplacesTheCreator)
{
    app();
    QWidget parent;
    EXPECT_EQ(editorPages::createPage(QStringLiteral("NoSuchPage"), &parent), nullptr);
    // Differs from the registered name only in case, and that is enough for no page to be found.
    EXPECT_EQ(editorPages::createPage(QStringLiteral("redpage"), &parent), nullptr);
    // The page is a child of the widget and is owned here too. It is declared later and so deleted
    // first, and a deleted child takes itself off its parent's list, so it is not deleted twice.
    std::unique_ptr<Page> red(editorPages::createPage(QStringLiteral("RedPage"), &parent));
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->parentWidget(), &parent);

    editorPages::registerPageCreator(QStringLiteral("Replaced"), &makeRed);
    editorPages::registerPageCreator(QStringLiteral("Replaced"), &makeFullScreen);
    std::unique_ptr<Page> replaced(editorPages::createPage(QStringLiteral("Replaced"), &parent));
    EXPECT_NE(dynamic_cast<TestFullScreenPage*>(replaced.get()), nullptr);
    editorPages::unregisterPageCreator(QStringLiteral("Replaced"));
    // The second removal finds nothing under that name and must simply do nothing.
    editorPages::unregisterPageCreator(QStringLiteral("Replaced"));
    EXPECT_EQ(editorPages::createPage(QStringLiteral("Replaced"), &parent), nullptr);
}

TEST_F(PageController, ShowsOnePageAtATimeAndKeepsEachPagesStateBetweenVisits)
{
    Count created(controller.get(), &CBrightfoldController::pageCreated);
    Count leaving(controller.get(), &CBrightfoldController::pageAboutToBeDestroyed);
    controller->performAction(QStringLiteral("RedPage"));
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(controller->currentPageName(), QStringLiteral("RedPage"));
    EXPECT_EQ(controller->openerName(), QStringLiteral("RedPage"));
    EXPECT_EQ(current()->parentWidget(), &area);
    current()->number = 42;

    controller->performAction(QStringLiteral("GreenPage"));
    // The page that was left is only queued for deletion, so without this step both pages would
    // still count as alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CountingPage::alive, 1);
    EXPECT_EQ(controller->currentPageName(), QStringLiteral("GreenPage"));
    // GreenPage has no stored state yet and starts from 0; RedPage's 42 must not reach it.
    EXPECT_EQ(current()->number, 0);

    controller->performAction(QStringLiteral("RedPage"));
    EXPECT_EQ(current()->number, 42) << "the state it had when it was left";
    // Three creations, red, green and red again, since a page is built anew on each visit; two
    // departures, since the last page still shows.
    EXPECT_EQ(created.count(), 3);
    EXPECT_EQ(leaving.count(), 2);

    // "_defaultpage_" is the default page, whatever shows.
    controller->performAction(QStringLiteral("GreenPage"));
    controller->performAction(QString::fromLatin1(CBrightfoldController::DefaultPageAlias));
    EXPECT_EQ(controller->currentPageName(), QStringLiteral("RedPage"));
}

TEST_F(PageController, ANameWithoutAPageLeavesThePageAreaEmptyAfterSavingTheState)
{
    controller->performAction(QStringLiteral("RedPage"));
    current()->number = 7;
    // Registers an action for a name the page factory has no creator for, so triggering it leaves
    // the old page without getting a new one.
    controller->registerPageAction(QStringLiteral("IncompatibleSettingsPage"));
    Count created(controller.get(), &CBrightfoldController::pageCreated);
    controller->performAction(QStringLiteral("IncompatibleSettingsPage"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(controller->currentPage(), nullptr);
    EXPECT_EQ(controller->currentPageName(), QStringLiteral("IncompatibleSettingsPage"));
    // pageCreated() is emitted once even though no page came of it, so a listener has to allow for
    // currentPage() being null.
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(CountingPage::alive, 0);
    EXPECT_TRUE(controller->pageStates().contains(QStringLiteral("RedPage")));

    // An action nobody registered does nothing at all.
    controller->performAction(QStringLiteral("NothingHere"));
    EXPECT_EQ(created.count(), 1);
    EXPECT_FALSE(controller->hasAttribute("NothingHere")) << "asking for an unknown name enters nothing";
    // Looking the name up gives null, and the check after it makes sure that the lookup itself has
    // not entered the name.
    EXPECT_EQ(controller->getAttribute("NothingHere"), nullptr);
    EXPECT_FALSE(controller->hasAttribute("NothingHere"));
}

TEST_F(PageController, AToggledPageReturnsToThePageThatOpenedIt)
{
    controller->performAction(QStringLiteral("GreenPage"));
    Count closed(toggle, &TogglePageAction::pageClosed);
    controller->performAction(QStringLiteral("FullPage"));
    EXPECT_EQ(controller->currentPageName(), QStringLiteral("FullPage"));
    // The toggle remembers the page that was showing when it opened its own. The second run goes
    // back there and emits pageClosed() once.
    EXPECT_EQ(toggle->returnPage(), QStringLiteral("GreenPage"));
    controller->performAction(QStringLiteral("FullPage"));
    EXPECT_EQ(controller->currentPageName(), QStringLiteral("GreenPage"));
    EXPECT_EQ(closed.count(), 1);

    // With no page to return to only pageClosed() happens.
    TogglePageAction lonely(controller.get(), QStringLiteral("GreenPage"));
    Count lonelyClosed(&lonely, &TogglePageAction::pageClosed);
    // GreenPage is already showing and this action did not open it, so it has no page to go back
    // to: the signal comes, and the page stays.
    lonely.trigger();
    EXPECT_EQ(controller->currentPageName(), QStringLiteral("GreenPage"));
    EXPECT_EQ(lonelyClosed.count(), 1);
}

TEST_F(PageController, EditorStateIsTheOpenerAndThePageStatesAndBringsBackOnlyPages)
{
    QByteArray empty;
    {
        QDataStreamQt43 stream(&empty, QIODevice::WriteOnly);
        controller->writeState(stream);
    }
    EXPECT_TRUE(empty.isEmpty()) << "no page shown: nothing written";

    controller->performAction(QStringLiteral("GreenPage"));
    current()->number = 5;
    QByteArray bytes;
    {
        QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
        controller->writeState(stream);
    }
    QDataStreamQt43 reader(bytes);
    QString opener;
    qint32 count = 0;
    QString name;
    QByteArray state;
    // The layout is the opener's name followed by a map from page name to state. A QMap is
    // streamed as its size and then key and value pairs, so with one page the fields can be read
    // singly as count, name and state.
    reader >> opener >> count >> name >> state;
    EXPECT_EQ(opener, QStringLiteral("GreenPage"));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(name, QStringLiteral("GreenPage"));

    // A new editor's controller comes back on that page with that state.
    vesk::Node otherRoot;
    QWidget otherArea;
    CBrightfoldController other(&otherRoot, nullptr, nullptr, nullptr, false);
    other.setPageArea(&otherArea);
    for (const char* page : {"RedPage", "GreenPage"})
        other.registerAction(QString::fromLatin1(page), new CreatePageAction(&other, QString::fromLatin1(page)));
    // Starts the second controller on another page, so that arriving at GreenPage can only be the
    // work of readState().
    other.performAction(QStringLiteral("RedPage"));
    QDataStreamQt43 in(bytes);
    EXPECT_TRUE(other.readState(in, false));
    EXPECT_EQ(other.currentPageName(), QStringLiteral("GreenPage"));
    EXPECT_EQ(dynamic_cast<CountingPage*>(other.currentPage())->number, 5);

    // keepPage only replaces the page states.
    QDataStreamQt43 keep(bytes);
    // A second reader on the same bytes, which again name GreenPage as the opener. With keepPage
    // set, RedPage has to remain.
    other.performAction(QStringLiteral("RedPage"));
    other.readState(keep, true);
    EXPECT_EQ(other.currentPageName(), QStringLiteral("RedPage"));

    // A stored name that is no page's action changes nothing.
    struct Recorder : Action {
        bool trigger() override
        {
            ++runs;
            return true;
        }
        int runs = 0;
    };
    // Registered under a name that in real use runs an action and opens no page. If readState()
    // triggered whatever name the bytes held, the counter would show it.
    auto* reset = new Recorder;
    other.registerAction(QStringLiteral("ResetAssignments"), reset);
    QByteArray hostile;
    {
        QDataStreamQt43 out(&hostile, QIODevice::WriteOnly);
        // The same layout as above with an empty map: a name that is registered, but not as a
        // page's action, and no page states.
        out << QStringLiteral("ResetAssignments") << QMap<QString, QByteArray>();
    }
    QDataStreamQt43 hostileIn(hostile);
    other.readState(hostileIn, false);
    EXPECT_EQ(reset->runs, 0);
    EXPECT_EQ(other.currentPageName(), QStringLiteral("RedPage"));
}

TEST_F(PageController, WhileTheMissingContentPageShowsAStoredStateLeavesItThere)
{
    // The factory is shared by the whole process, so the creator is registered for this test and
    // taken out again at its end; otherwise later tests would find a page under this name.
    editorPages::registerPageCreator(QString::fromLatin1(CBrightfoldController::MissingContentPage),
                                     &makeWithController);
    // The fixture registers no such action, so the controller brings it along itself.
    controller->performAction(QStringLiteral("ShowMissingContentPage"));
    ASSERT_EQ(controller->currentPageName(), QString::fromLatin1(CBrightfoldController::MissingContentPage));
    auto* page = dynamic_cast<ControllerPage*>(controller->currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->controller, controller.get()) << "handed the controller right after creation";
    QByteArray bytes;
    {
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        out << QStringLiteral("GreenPage") << QMap<QString, QByteArray>();
    }
    QDataStreamQt43 in(bytes);
    // The stored state names GreenPage, which has an action here and would normally be opened.
    // Only the page now showing holds it back.
    controller->readState(in, false);
    EXPECT_EQ(controller->currentPageName(), QString::fromLatin1(CBrightfoldController::MissingContentPage));
    controller->performAction(QStringLiteral("RedPage"));
    editorPages::unregisterPageCreator(QString::fromLatin1(CBrightfoldController::MissingContentPage));
}

TEST_F(PageController, AFullScreenPageGetsTheSharpGrabAtOnceAndTheBlurredOneFromTheWorker)
{
    controller->performAction(QStringLiteral("GreenPage"));
    area.show();
    controller->performAction(QStringLiteral("FullPage"));
    auto* page = dynamic_cast<TestFullScreenPage*>(controller->currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->geometry(), QRect(0, 0, 200, 100));
    // Checked before events are processed: the sharp image is handed over within performAction(),
    // while the blurred one has to come through the event loop.
    ASSERT_EQ(page->unaltered.size(), 1u);
    const QImage sharp = page->unaltered.front();
    EXPECT_EQ(sharp.size(), QSize(200, 100));
    // The colour is GreenPage's, so the grab was taken while the old page was showing and not
    // after the full-screen page had covered the area.
    EXPECT_EQ(QColor(sharp.pixel(100, 50)), QColor(0, 200, 0)) << "the page shown before";

    waitForBackground(page);
    ASSERT_EQ(page->backgrounds.size(), 1u);
    const QColor blurred(page->backgrounds.front().pixel(100, 50));
    // The grabbed green has a saturation of 1, since two of its channels are 0. A fifth of that is
    // 0.2, and the extra 0.01 leaves room for rounding to eight bits.
    EXPECT_LT(blurred.hsvSaturationF(), 0.21) << "desaturated";
    area.hide();
}

TEST_F(PageController, AControllerEndingWhileTheWorkerBlursWaitsForIt)
{
    controller->performAction(QStringLiteral("GreenPage"));
    controller->performAction(QStringLiteral("FullPage"));
    // There is no wait here on purpose: the controller is to be destroyed while the worker may
    // still be busy with the grab.
    EXPECT_NE(controller->blurThread(), nullptr);
    controller.reset(); // must neither crash nor leave the worker running
    // No deferred deletions are run before this check, so the page has to be gone as soon as the
    // controller is.
    EXPECT_EQ(TestFullScreenPage::alive, 0);
}

// ---------------------------------------------------------------------------------------
// The blur

TEST(Blur, DesaturatesToAFifthOfTheSaturationAndLeavesTransparentPixelsAlone)
{
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 255, 255));
    // Alpha is 0 but the colour is not, so a desaturation that ignored the alpha would change
    // these bits and be noticed.
    image.setPixel(2, 0, qRgba(10, 200, 30, 0));
    image.setPixel(3, 0, qRgba(128, 128, 128, 255));
    const QImage out = BlurThread::desaturate(image);
    for (int x : {0, 1}) {
        const QColor in(image.pixel(x, 0));
        const QColor c(out.pixel(x, 0));
        // Saturation drops while the HSV value stays: pure red (255, 0, 0) comes out near (255,
        // 204, 204), whose saturation is 51 / 255 = 0.2.
        EXPECT_NEAR(c.hsvSaturationF(), in.hsvSaturationF() * 0.2, 0.01);
        EXPECT_NEAR(c.valueF(), in.valueF(), 0.01);
    }
    EXPECT_EQ(out.pixel(2, 0), image.pixel(2, 0));
    EXPECT_EQ(QColor(out.pixel(3, 0)), QColor(128, 128, 128));
}

TEST(Blur, SpreadsAPointOverTheConeAndKeepsAnEvenFieldEven)
{
    QImage field(9, 9, QImage::Format_ARGB32);
    field.fill(qRgba(80, 90, 100, 255));
    const QImage even = BlurThread::blur(field);
    EXPECT_EQ(even.format(), QImage::Format_ARGB32);
    // In the corner only 9 of the 25 samples lie inside the image. The result must be divided by
    // the weights actually used; dividing by the full sum would give a darker pixel than the field
    // has.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            ASSERT_EQ(even.pixel(x, y), field.pixel(x, y)) << "edges clip the window, they do not darken";

    QImage point(9, 9, QImage::Format_ARGB32);
    point.fill(qRgba(0, 0, 0, 255));
    point.setPixel(4, 4, qRgba(255, 255, 255, 255));
    const QImage spread = BlurThread::blur(point);
    // The image is grey, so red stands for all channels. The pixels read lie at distances 0, 1,
    // 1.41, 2.83 and 3 from the point; the last is outside the window, which reaches two pixels to
    // each side.
    const int centre = qRed(spread.pixel(4, 4));
    const int side = qRed(spread.pixel(5, 4));
    const int diagonal = qRed(spread.pixel(5, 5));
    const int corner = qRed(spread.pixel(6, 6));
    const int outside = qRed(spread.pixel(7, 4));
    EXPECT_GT(centre, side);
    EXPECT_GT(side, diagonal);
    EXPECT_GT(diagonal, 0);
    EXPECT_EQ(corner, 0) << "the cone's corners weigh nothing";
    EXPECT_EQ(outside, 0);
    // The weights: 1 in the middle over their sum.
    float sum = 0.0f;
    // Works out the weights independently of the blur. The factor is 1 / (2 * sqrt(2)), so the
    // cone falls to 0 exactly at the window's corners, and max() keeps a rounding error there from
    // giving sqrt() a negative number. The sum comes to about 12.87.
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            sum += std::sqrt(std::max(0.0f, 1.0f - std::sqrt(float(i * i + j * j)) * 0.35355338f));
    // The middle has weight 1 and the other pixels are black, so about 255 / 12.87 = 19.8 is left
    // of the white point.
    EXPECT_NEAR(centre, 255.0f / sum, 1.0);
}

TEST(Blur, AnImageOfAnotherDepthIsNotBlurredAndANullGrabStaysNull)
{
    QImage rgb16(6, 6, QImage::Format_RGB16);
    rgb16.fill(Qt::white);
    rgb16.setPixel(3, 3, qRgb(0, 0, 0));
    // The black pixel on white would turn grey if the blur touched it, so finding it unchanged
    // shows that the 16-bit image passed through.
    const QImage same = BlurThread::blur(rgb16);
    EXPECT_EQ(same.pixel(3, 3), rgb16.pixel(3, 3));
    EXPECT_TRUE(BlurThread::process(QImage(), 0).isNull());
}

TEST(Blur, ShadingDarkensTheCornersOrTheRimOrNothing)
{
    QImage base(40, 20, QImage::Format_ARGB32);
    base.fill(qRgba(200, 200, 200, 255));
    // shade() changes its argument in place. The copy shares its pixels with base until it is
    // written to, so base stays untouched for the comparisons that follow.
    QImage diagonal = base;
    BlurThread::shade(diagonal, 0);
    // Starting from 200 everywhere, the corner has to fall below 40, while the middle keeps more
    // than 180.
    EXPECT_LT(qRed(diagonal.pixel(1, 1)), 40);
    EXPECT_GT(qRed(diagonal.pixel(20, 10)), 180);
    QImage vignette = base;
    BlurThread::shade(vignette, 1);
    EXPECT_LT(qRed(vignette.pixel(0, 0)), qRed(vignette.pixel(20, 10)));
    // For these values shading has to leave each pixel as it was, so the whole image is compared
    // and not just samples.
    for (int r = 2; r <= 5; ++r) {
        QImage plain = base;
        BlurThread::shade(plain, r);
        EXPECT_EQ(plain, base);
    }
}

// ---------------------------------------------------------------------------------------
// Version and alert

TEST_F(PageController, TheVersionIsTheProductAndItsVersionNumber)
{
    // The number is spelled out here, so a new version of the product needs this text changed as
    // well.
    EXPECT_EQ(ShowVersionAction::versionText(), editorEdition::productName() + QStringLiteral(" V1.4.0.82a3f41"));
}

TEST(Alert, ShowsAModelessWarningAboveOtherWindowsThatGoesWhenClosed)
{
    app();
    ShowAlertAction alert(QString::fromLatin1(ShowAlertAction::IncompatibleTitle),
                          QString::fromLatin1(ShowAlertAction::IncompatibleText));
    Count start(&alert, &Action::triggerStart);
    Count end(&alert, &Action::triggerEnd);
    EXPECT_TRUE(alert.trigger());
    EXPECT_EQ(start.count(), 1);
    // Both signals have come although the box is still open: trigger() shows it and returns
    // without waiting for the user.
    EXPECT_EQ(end.count(), 1);
    QMessageBox* box = ShowAlertAction::lastShown();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("incompatible settings"));
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("The settings you are trying to load are incompatible")));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    box->close();
    // Closing only queues the box for deletion. Once that has run, lastShown() must give null and
    // not the address of the deleted box.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ShowAlertAction::lastShown(), nullptr);
}

} // namespace

} // namespace page_controller_unit
