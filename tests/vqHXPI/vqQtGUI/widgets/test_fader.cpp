// The fader: track positions of presses and drags, the drawbar's nine stops through a
// bound stepped parameter, fine drags, wheel runs, the default reset, the gesture
// brackets, the morph end, and where each fader mode draws its handle.

#include "vqHXPI/vqQtGUI/widgets/vqMeter.h"

#include "vqHXPI/vqQtGUI/widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace fader_unit {

using namespace widgettest;

namespace {

// A drawbar as the first page builds one: 24 x 121, track from 16 to 121 - 38.
void makeDrawbar(vqFader& fader, int width = 24)
{
    fader.resize(width, 121);
    fader.setBeginHandleOffset(16);
    fader.setEndHandleOffset(38);
    fader.setInverted(false);
    fader.setInvMouseWheel(true);
}

// Records what a fader emits; its value comes back at once unless loop is cleared.
struct Recorder {
    explicit Recorder(vqFader& f) : fader(f)
    {
        QObject::connect(&f, &vqFrame::valueChanged, [this](double v) {
            log.push_back("value");
            values.push_back(v);
            if (loop)
                fader.setValue(v);
        });
        QObject::connect(&f, &vqFrame::beginValueChange, [this] { log.push_back("begin"); });
        QObject::connect(&f, &vqFrame::endValueChange, [this] { log.push_back("end"); });
        QObject::connect(&f, &vqMeter::changeMorphLength, [this](double m) {
            log.push_back("morph");
            morphs.push_back(m);
        });
        QObject::connect(&f, &vqMeter::unassignMorph, [this] { log.push_back("unassign"); });
        QObject::connect(&f, &vqFader::displayValueRequested, [this] { log.push_back("display"); });
    }
    int count(const std::string& what) const { return int(std::count(log.begin(), log.end(), what)); }
    vqFader& fader;
    bool loop = true;
    std::vector<std::string> log;
    std::vector<double> values, morphs;
};

} // namespace

// A drag that the fader never sees released (the host closes the view, a preset brought
// in by a program change replaces the page) still ends its gesture once, when the fader is
// hidden or deleted; the release that may come later adds no second end.
TEST(Fader, ADragCutShortByAHideOrTheFadersEndEndsItsGestureOnce)
{
    toolkitTestApp();
    vqFader shown(nullptr);
    makeDrawbar(shown);
    Recorder r(shown);
    shown.show();
    press(shown, QPointF(12, 50));
    drag(shown, QPointF(12, 40));
    shown.hide();
    EXPECT_EQ(r.count("begin"), 1);
    EXPECT_EQ(r.count("end"), 1);
    release(shown, QPointF(12, 40));
    EXPECT_EQ(r.count("end"), 1) << "a second end for one begin";

    int begins = 0, ends = 0;
    auto* owned = new vqFader(nullptr);
    makeDrawbar(*owned);
    QObject::connect(owned, &vqFrame::beginValueChange, [&] { ++begins; });
    QObject::connect(owned, &vqFrame::endValueChange, [&] { ++ends; });
    press(*owned, QPointF(12, 50));
    delete owned;
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
}

TEST(Fader, PressesJumpToTheTrackPosition)
{
    struct Case {
        bool horizontal, inverted;
        int at;
        double expected;
    };
    const Case cases[] = {
        {false, false, 16, 0.0},         {false, false, 83, 1.0},
        {false, false, 100, 1.0},        {false, false, 0, 0.0},
        {false, false, 50, 34.0 / 67.0}, {false, true, 16, 1.0},
        {false, true, 83, 0.0},          {true, false, 16, 0.0},
        {true, false, 83, 1.0},          {true, true, 50, 1.0 - 34.0 / 67.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.horizontal ? "horizontal" : "vertical") << (c.inverted ? " inverted" : "")
                                        << " at " << c.at);
        toolkitTestApp();
        vqFader fader(nullptr);
        makeDrawbar(fader);
        if (c.horizontal)
            fader.resize(121, 24);
        fader.setHorizontal(c.horizontal);
        fader.setInverted(c.inverted);
        fader.setValue(0.5);
        Recorder r(fader);
        const QPointF at = c.horizontal ? QPointF(c.at, 10) : QPointF(10, c.at);
        press(fader, at);
        release(fader, at);
        EXPECT_NEAR(fader.value(), c.expected, 1e-9);
        EXPECT_EQ(r.log.front(), "begin");
        EXPECT_EQ(r.log.back(), "end");
        EXPECT_EQ(r.count("begin"), 1);
        EXPECT_EQ(r.count("display"), 0) << "a release that ends a gesture asks for no display";
    }
}

TEST(Fader, DragsAreOneGestureAndControlMovesAQuarterAsFast)
{
    toolkitTestApp();
    vqFader fader(nullptr);
    makeDrawbar(fader);
    Recorder r(fader);
    drag(fader, QPointF(10, 40), Qt::NoModifier, Qt::NoButton); // tracking moves do nothing
    EXPECT_TRUE(r.log.empty());

    press(fader, QPointF(10, 30), Qt::ControlModifier); // still jumps to the pointer
    EXPECT_NEAR(fader.value(), 14.0 / 67.0, 1e-9);
    drag(fader, QPointF(10, 70), Qt::ControlModifier);
    EXPECT_NEAR(fader.value(), (14.0 + 40.0 / 4) / 67.0, 1e-9);
    drag(fader, QPointF(10, 50)); // without Control the pointer's place again
    EXPECT_NEAR(fader.value(), 34.0 / 67.0, 1e-9);
    release(fader, QPointF(10, 50));
    EXPECT_EQ(r.count("begin"), 1);
    EXPECT_EQ(r.count("end"), 1);
    EXPECT_EQ(r.log.front(), "begin");
    EXPECT_EQ(r.log.back(), "end");

    // A plain click without a drag still is one touch; a move after it does nothing.
    r.log.clear();
    drag(fader, QPointF(10, 60), Qt::NoModifier, Qt::NoButton);
    EXPECT_TRUE(r.log.empty());
}

TEST(Fader, DrawbarSnapsToItsNineStops)
{
    BoundEditor editor;
    vqFader drawbar(&editor.top);
    makeDrawbar(drawbar);
    drawbar.setProperty("target", QStringLiteral("./Organ/Stops"));
    ASSERT_EQ(editor.dispatcher.parametersOf(&drawbar).size(), 1u);
    EXPECT_DOUBLE_EQ(drawbar.value(), 0.5) << "the binding shows the parameter's value";

    for (int stop = 0; stop <= 8; ++stop) {
        SCOPED_TRACE(stop);
        // Just off the stop's exact place; the parameter's steps snap it.
        const double y = std::clamp(16 + std::round(67.0 * stop / 8.0) + (stop % 2 ? 3 : -3), 16.0, 83.0);
        press(drawbar, QPointF(10, y));
        release(drawbar, QPointF(10, y));
        // The module keeps the pointer's place; the drawbar shows it snapped to its stop.
        EXPECT_NEAR(editor.parameter(1), (y - 16) / 67.0, 1e-6);
        EXPECT_EQ(s_stops.toStep(editor.parameter(1)), stop);
        EXPECT_DOUBLE_EQ(drawbar.value(), stop / 8.0);
        EXPECT_EQ(drawbar.handlePosition(), int(67 * (stop / 8.0)) + 16);
    }
}

TEST(Fader, DrawbarHandleIsDrawnAtItsStop)
{
    // The drawbar picture, 31 x 138, at offset (0, -46): its last row lands at p + 23.
    toolkitTestApp();
    QImage bar = solidImage(31, 138, 0xff806040);
    for (int y = 130; y < 138; ++y)
        for (int x = 0; x < 31; ++x)
            bar.setPixel(x, y, 0xffff0000);
    vqFader drawbar(nullptr);
    makeDrawbar(drawbar);
    drawbar.layer(0).frames = {vqPixmap(bar)};
    drawbar.layer(0).pixmapAnimation = QStringLiteral("bar.png");
    drawbar.layer(0).pixmapOffset = QPoint(0, -46);
    for (int stop : {0, 3, 8}) {
        drawbar.setValue(stop / 8.0);
        const QImage picture = grabbed(drawbar);
        const int p = int(67 * (stop / 8.0)) + 16;
        const int lastRow = p - 68 - 46 + 137;
        EXPECT_EQ(picture.pixel(12, lastRow), 0xffff0000u) << stop;
        EXPECT_NE(picture.pixel(12, lastRow + 1), 0xffff0000u) << stop;
        EXPECT_EQ(picture.pixel(12, lastRow - 10), 0xff806040u) << stop;
    }
}

TEST(Fader, WheelRunsGrowAndStayBounded)
{
    toolkitTestApp();
    vqFader fader(nullptr);
    fader.resize(24, 121);
    Recorder r(fader);
    r.loop = false; // a parameter that does not move
    fader.setValue(0.5);
    const double steps[] = {0.02, 0.02, 0.04, 0.06, 0.12, 0.24};
    for (double step : steps) {
        wheel(fader, 120);
        EXPECT_NEAR(r.values.back() - 0.5, step, 1e-9);
    }
    EXPECT_EQ(fader.wheelRun(), 24);
    for (int i = 0; i < 200; ++i)
        wheel(fader, 120);
    EXPECT_GT(fader.wheelRun(), 0) << "the run never overflows";
    EXPECT_EQ(r.count("begin"), 0);

    vqFader fresh(nullptr);
    fresh.resize(24, 121);
    QObject::connect(&fresh, &vqFrame::valueChanged, &fresh, &vqMeter::setValue);
    const std::pair<Qt::KeyboardModifiers, double> cases[] = {{Qt::NoModifier, 0.02}, {Qt::ShiftModifier, 0.002}};
    for (auto [modifiers, step] : cases) {
        fresh.setValue(0.5);
        wheel(fresh, 120, modifiers);
        EXPECT_NEAR(fresh.value(), 0.5 + step, 1e-9);
        fresh.setInvMouseWheel(true);
        fresh.setValue(0.5);
        wheel(fresh, 120, modifiers);
        EXPECT_NEAR(fresh.value(), 0.5 - step, 1e-9);
        fresh.setInvMouseWheel(false);
    }
}

TEST(Fader, AltClickAppliesTheDefaultAsOneTouch)
{
    toolkitTestApp();
    vqFader fader(nullptr);
    makeDrawbar(fader);
    fader.setDefaultValue(0.75);
    fader.setValue(0.1);
    Recorder r(fader);
    press(fader, QPointF(10, 40), Qt::AltModifier);
    drag(fader, QPointF(10, 60), Qt::AltModifier);
    release(fader, QPointF(10, 60), Qt::AltModifier);
    EXPECT_DOUBLE_EQ(fader.value(), 0.75);
    const std::vector<std::string> expected = {"begin", "value", "end", "display"};
    EXPECT_EQ(r.log, expected);
}

TEST(Fader, ShiftDragMovesOnlyTheMorphEnd)
{
    toolkitTestApp();
    vqFader fader(nullptr);
    makeDrawbar(fader);
    fader.setShowMorph(true);
    fader.setValue(0.25);
    Recorder r(fader);
    press(fader, QPointF(10, 30), Qt::ShiftModifier);
    drag(fader, QPointF(10, 50), Qt::ShiftModifier);
    drag(fader, QPointF(10, 60), Qt::ShiftModifier);
    release(fader, QPointF(10, 60), Qt::ShiftModifier);
    EXPECT_EQ(r.count("value"), 0);
    EXPECT_EQ(r.count("begin"), 1);
    EXPECT_EQ(r.count("end"), 1);
    ASSERT_EQ(r.morphs.size(), 2u);
    EXPECT_NEAR(r.morphs[0], 34.0 / 67.0 - 0.25, 1e-9);
    EXPECT_NEAR(r.morphs[1], 44.0 / 67.0 - 0.25, 1e-9);
}

TEST(Fader, ValueIsClampedAndRepaintsOnlyWhenItChanges)
{
    toolkitTestApp();
    vqFader fader(nullptr);
    fader.resize(24, 121);
    fader.show();
    grabbed(fader);
    fader.setValue(1.5);
    EXPECT_DOUBLE_EQ(fader.value(), 1.0);
    EXPECT_TRUE(fader.isDirty());
    grabbed(fader);
    fader.setValue(1.0);
    EXPECT_FALSE(fader.isDirty());
}

TEST(Fader, ModesDrawTheHandleWhereTheValueIs)
{
    // A horizontal meter 100 x 20 with a 10 x 10 red handle, track 10..90.
    struct Case {
        vqMeter::FaderMode mode;
        bool inverted;
        double value;
        std::vector<int> red, notRed; // columns on the middle row
    };
    const Case cases[] = {
        {vqMeter::MoveFader, false, 0.5, {46, 54}, {44, 56}},          // centred on p = 50
        {vqMeter::ResizeFader, false, 0.5, {10, 49}, {9, 51}},         // from the track's start
        {vqMeter::ResizeFader, true, 0.25, {70, 89}, {69, 91}},        // from the value to the end
        {vqMeter::ClipFader, false, 0.25, {10, 29}, {30, 60}},         // shown up to p - 1
        {vqMeter::ClipFader, true, 0.25, {70, 89}, {69, 50}},          // from p on
        {vqMeter::ClipFaderRelative, false, 0.75, {50, 69}, {49, 70}}, // middle to p
        {vqMeter::ClipFaderRelative, false, 0.25, {30, 49}, {29, 50}}, // p to the middle
        {vqMeter::ClipFaderRelative, false, 0.5, {49, 50}, {48, 51}},  // an empty band widens
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " inverted " << c.inverted << " value " << c.value);
        toolkitTestApp();
        vqMeter meter(nullptr);
        meter.resize(100, 20);
        meter.setHorizontal(true);
        meter.setBeginHandleOffset(10);
        meter.setEndHandleOffset(10);
        meter.setFaderMode(c.mode);
        meter.setInverted(c.inverted);
        meter.layer(0).frames = solidFrames({0xffff0000}, 10, 10);
        meter.layer(0).pixmapAnimation = QStringLiteral("handle.png");
        meter.setValue(c.value);
        const QImage picture = grabbed(meter);
        for (int x : c.red)
            EXPECT_EQ(picture.pixel(x, 10), 0xffff0000u) << "column " << x;
        for (int x : c.notRed)
            EXPECT_NE(picture.pixel(x, 10), 0xffff0000u) << "column " << x;
    }
}

TEST(Fader, AnimatedFaderShowsTheFrameOfItsValueOnce)
{
    // The speed switch: 65 frames; layer 1 is drawn only as the handle.
    toolkitTestApp();
    vqFader speed(nullptr);
    speed.resize(60, 60);
    speed.setHorizontal(true);
    speed.setFaderMode(vqMeter::AnimatedFader);
    speed.layer(0).frames = numberedFrames(65, 60, 60);
    speed.layer(0).pixmapAnimation = QStringLiteral("png/Switches/SpeedSwitchPngs/SpeedSwitch0000.png");
    for (auto [value, frame] : {std::pair{0.0, 0}, {0.5, 32}, {1.0, 64}}) {
        speed.setValue(value);
        const QImage picture = grabbed(speed);
        EXPECT_EQ(qRed(picture.pixel(30, 30)), frame) << value;
    }
}

TEST(Fader, OffsetMarkerShowsValuePlusOffset)
{
    toolkitTestApp();
    vqMeter meter(nullptr);
    meter.resize(100, 20);
    meter.setHorizontal(true);
    meter.setBeginHandleOffset(10);
    meter.setEndHandleOffset(10);
    meter.setHandleLayer(-1);
    meter.setCoronaLayer(2);
    meter.layer(1).frames = solidFrames({0xff00ff00}, 3, 3);
    meter.layer(1).pixmapAnimation = QStringLiteral("marker.png");
    meter.setValue(0.25);
    meter.setEnableOffsetCorona(true);
    meter.setValueOffset(0.25); // g = 0.5, q = 50
    const QImage picture = grabbed(meter);
    EXPECT_EQ(picture.pixel(50, 10), 0xff00ff00u);
    EXPECT_NE(picture.pixel(30, 10), 0xff00ff00u);
}

} // namespace fader_unit
