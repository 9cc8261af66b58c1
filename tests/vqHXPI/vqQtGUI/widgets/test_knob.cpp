// The knob: angles and values, the circular, relative and linear drags, wheel runs, fine
// adjustment, the default reset, the gesture brackets, and what it draws: the frame of its
// value, its layers in order, its value arc and its automation LED.

#include "vqHXPI/vqQtGUI/widgets/vqPoti.h"

#include "vqHXPI/vqQtGUI/widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>

#include <cmath>
#include <vector>

namespace knob_unit {

using namespace widgettest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// A knob whose value comes back at once, as through its parameter connection.
struct LoopedKnob {
    explicit LoopedKnob(int frames = 65, int size = 60)
    {
        knob.resize(size, size);
        knob.layer(0).frames = numberedFrames(frames, size, size);
        QObject::connect(&knob, &vqFrame::valueChanged, &knob, [this](double v) {
            sent.push_back(v);
            if (loop)
                knob.setValue(v);
        });
        QObject::connect(&knob, &vqFrame::beginValueChange, &knob, [this] { ++begins; });
        QObject::connect(&knob, &vqFrame::endValueChange, &knob, [this] { ++ends; });
    }
    QApplication& app = toolkitTestApp();
    vqPoti knob{nullptr};
    std::vector<double> sent;
    bool loop = true;
    int begins = 0, ends = 0;
};

// The widget point at an angle (degrees clockwise from six o'clock) and radius from the
// knob's centre.
QPointF pointAt(const vqPoti& knob, double degrees, double radius = 25.0)
{
    const double t = degrees * kDeg;
    return QPointF(knob.width() / 2.0 - std::sin(t) * radius, knob.height() / 2.0 + std::cos(t) * radius);
}

} // namespace

TEST(Knob, AnglesAndValuesAtBothEndsAndTheMiddle)
{
    struct Case {
        int minAngle, maxAngle;
        double value, degrees;
    };
    const Case cases[] = {
        {30, 330, 0.0, 30.0}, {30, 330, 0.5, 180.0}, {30, 330, 1.0, 330.0},  {300, 60, 0.0, 300.0},
        {300, 60, 0.5, 0.0},  {300, 60, 1.0, 60.0},  {-90, 90, 0.25, 315.0}, {0, 359, 1.0, 359.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minAngle << ".." << c.maxAngle << " at " << c.value);
        LoopedKnob k;
        k.knob.setMinAngle(c.minAngle);
        k.knob.setMaxAngle(c.maxAngle);
        EXPECT_NEAR(k.knob.angleForValue(c.value), c.degrees * kDeg, 1e-9);
    }
    // Points around the centre, clockwise from straight down.
    LoopedKnob k;
    EXPECT_NEAR(k.knob.angleAtPoint(30, 55), 2 * kPi, 1e-9);
    EXPECT_NEAR(k.knob.angleAtPoint(5, 30), kPi / 2, 1e-9);
    EXPECT_NEAR(k.knob.angleAtPoint(30, 5), kPi, 1e-9);
    EXPECT_NEAR(k.knob.angleAtPoint(55, 30), 3 * kPi / 2, 1e-9);
}

TEST(Knob, AnglesAreNormalisedIntoOneTurn)
{
    const std::pair<int, int> cases[] = {{-30, 330}, {-360, 360}, {725, 5}, {360, 0}, {0, 0}};
    for (auto [given, stored] : cases) {
        LoopedKnob k;
        k.knob.setMinAngle(given);
        EXPECT_EQ(k.knob.minAngle(), stored) << given;
    }
}

TEST(Knob, ValueShowsItsFrameAndPositionGivesItsValue)
{
    LoopedKnob k;
    const std::pair<double, int> cases[] = {{0.0, 0},    {0.5, 32}, {1.0, 64}, {0.0077, 0},
                                            {0.0079, 1}, {1.7, 64}, {-1, 0}};
    for (auto [value, frame] : cases) {
        k.knob.setValue(value);
        EXPECT_EQ(k.knob.position(), frame) << value;
        EXPECT_EQ(qRed(grabbed(k.knob).pixel(5, 5)), frame) << value;
    }
    EXPECT_TRUE(k.sent.empty()) << "setValue emits nothing";
    k.knob.setPosition(16);
    EXPECT_EQ(k.knob.position(), 16);
    EXPECT_DOUBLE_EQ(k.knob.value(), 0.25);
}

TEST(Knob, CircularDragFollowsThePointerAngle)
{
    struct Case {
        double degrees;
        double before;
        bool inverted;
        double expected;
    };
    const Case cases[] = {
        {90, 0.5, false, 0.2},  {180, 0.1, false, 0.5}, {270, 0.5, false, 0.8}, {30, 0.5, false, 0.0},
        {330, 0.5, false, 1.0}, {0, 0.7, false, 1.0}, // dead zone below the knob: the nearer end of the current value
        {0, 0.3, false, 0.0},   {10, 0.3, false, 0.0},  {350, 0.9, false, 1.0}, {90, 0.5, true, 0.8},
        {0, 0.7, true, 0.0}, // mirrored after the choice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " deg from " << c.before);
        LoopedKnob k;
        k.knob.setKnobMode(vqPoti::Circular);
        k.knob.setInverted(c.inverted);
        k.knob.setValue(c.before);
        press(k.knob, pointAt(k.knob, 180));
        drag(k.knob, pointAt(k.knob, c.degrees));
        ASSERT_FALSE(k.sent.empty());
        EXPECT_NEAR(k.sent.back(), c.expected, 0.02);
        release(k.knob, pointAt(k.knob, c.degrees));
        EXPECT_EQ(k.begins, 1);
        EXPECT_EQ(k.ends, 1);
    }
}

TEST(Knob, RelativeDragTurnsByThePointerAngleChange)
{
    // Three quarters of a pointer turn sweep the range; Control makes it ten times finer.
    struct Case {
        vqPoti::KnobMode mode;
        Qt::KeyboardModifiers modifiers;
        bool inverted;
        double expected;
    };
    const double quarter = 0.25 * 2 * kPi * 0.2122065907891938; // a quarter turn
    const Case cases[] = {
        {vqPoti::RelativeCircular, Qt::NoModifier, false, 0.5 + quarter},
        {vqPoti::RelativeCircular, Qt::ControlModifier, false, 0.5 + quarter * 0.1},
        {vqPoti::RelativeCircular, Qt::NoModifier, true, 0.5 - quarter},
        {vqPoti::Circular, Qt::ControlModifier, false, 0.5 + quarter * 0.1},
    };
    for (const Case& c : cases) {
        LoopedKnob k;
        k.knob.setKnobMode(c.mode);
        k.knob.setInverted(c.inverted);
        k.knob.setValue(0.5);
        press(k.knob, pointAt(k.knob, 90), c.modifiers);
        // Clockwise in small steps (the anchor follows each one).
        for (int deg = 100; deg <= 180; deg += 10)
            drag(k.knob, pointAt(k.knob, deg), c.modifiers);
        EXPECT_NEAR(k.knob.value(), c.expected, 0.01) << c.mode << " " << c.modifiers;
        release(k.knob, pointAt(k.knob, 180), c.modifiers);
    }
}

TEST(Knob, LinearDragsUpOrRight)
{
    struct Case {
        vqPoti::KnobMode mode;
        QPoint move;
        Qt::KeyboardModifiers modifiers;
        double expectedRise;
    };
    const double r = double(0.005f);
    const Case cases[] = {
        {vqPoti::Default, {0, -200}, Qt::NoModifier, 200 * r}, // just under 1
        {vqPoti::UpDown, {0, -40}, Qt::NoModifier, 40 * r},
        {vqPoti::Default, {0, 40}, Qt::NoModifier, -40 * r},
        {vqPoti::Default, {60, -10}, Qt::NoModifier, 60 * r}, // mostly right counts as up
        {vqPoti::Default, {-60, 10}, Qt::NoModifier, -60 * r},
        {vqPoti::Default, {0, -100}, Qt::ControlModifier, 10 * r}, // ten times finer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.move.x() << "," << c.move.y() << " " << c.modifiers);
        LoopedKnob k(65, 300);
        k.knob.setKnobMode(c.mode);
        const double start = c.expectedRise >= 0 ? 0.0 : 0.5;
        k.knob.setValue(start);
        const QPointF from(150, 250);
        press(k.knob, from, c.modifiers);
        drag(k.knob, from + c.move, c.modifiers);
        EXPECT_NEAR(k.knob.value(), std::clamp(start + c.expectedRise, 0.0, 1.0), 1e-9);
        EXPECT_LT(k.knob.value(), 1.0);
        release(k.knob, from + c.move, c.modifiers);
    }
}

TEST(Knob, ContinuousDialWrapsPastItsEnds)
{
    struct Case {
        int steps;
        int pixelsUp;
        double expected;
    };
    // Steps 4: a tolerance of 0.125 beyond either end before wrapping.
    const Case cases[] = {{4, 40, 1.0}, {4, 50, 0.15}, {-1, 40, 0.1}, {4, -200, 0.0}, {-1, -190, 0.95}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << " steps, " << c.pixelsUp << " px");
        LoopedKnob k(65, 300);
        k.knob.setcontinuousDial(true);
        k.knob.setcontinuousDialSteps(c.steps);
        k.knob.setResolution(0.005);
        k.knob.setValue(0.9);
        press(k.knob, QPointF(150, 250));
        drag(k.knob, QPointF(150, 250 - c.pixelsUp));
        EXPECT_NEAR(k.knob.value(), c.expected, 1e-9);
        release(k.knob, QPointF(150, 250 - c.pixelsUp));
    }
}

TEST(Knob, SteppedValueCollectsPixelsUntilItSteps)
{
    // The parameter snaps to quarters; each move of 10 px asks for 0.05 more.
    LoopedKnob k(65, 300);
    k.loop = false;
    QObject::connect(&k.knob, &vqFrame::valueChanged, &k.knob,
                     [&](double v) { k.knob.setValue(std::round(v * 4.0) / 4.0); });
    k.knob.setResolution(0.005);
    k.knob.setValue(0.0);
    press(k.knob, QPointF(150, 250));
    for (int y = 240; y >= 200; y -= 10)
        drag(k.knob, QPointF(150, y));
    // Five moves of 10 px: 0.05 .. 0.25; the value steps to 0.25 at the third (0.15 rounds to 0.25).
    EXPECT_DOUBLE_EQ(k.knob.value(), 0.25);
    release(k.knob, QPointF(150, 200));
}

TEST(Knob, WheelStepsGrowWhileTheValueDoesNotMove)
{
    LoopedKnob k;
    k.loop = false; // a parameter that does not move
    k.knob.setValue(0.5);
    for (int i = 0; i < 3; ++i)
        wheel(k.knob, 120);
    ASSERT_EQ(k.sent.size(), 3u);
    EXPECT_NEAR(k.sent[0] - 0.5, 0.01, 1e-12);
    EXPECT_NEAR(k.sent[1] - 0.5, 0.01, 1e-12);
    EXPECT_NEAR(k.sent[2] - 0.5, 0.02, 1e-12);
    wheel(k.knob, -120); // reversing resets the run
    EXPECT_NEAR(k.sent[3] - 0.5, -0.01, 1e-12);
    EXPECT_EQ(k.begins, 0) << "the wheel emits no gesture brackets";
}

TEST(Knob, WheelNotchesAndFineSteps)
{
    struct Case {
        int delta;
        Qt::KeyboardModifiers modifiers;
        bool horizontal;
        double step;
    };
    const Case cases[] = {
        {120, Qt::NoModifier, false, 0.01},
        {-240, Qt::NoModifier, false, -0.02},
        {120, Qt::ControlModifier, false, 0.001},
        {120, Qt::NoModifier, true, -0.01},
    };
    for (const Case& c : cases) {
        LoopedKnob k;
        k.knob.setValue(0.5);
        wheel(k.knob, c.delta, c.modifiers, c.horizontal);
        EXPECT_NEAR(k.knob.value(), 0.5 + c.step, 1e-12) << c.delta << " " << c.modifiers;
        EXPECT_EQ(k.knob.wheelRun(), 0) << "a value that moved starts no run";
    }
}

TEST(Knob, AltClickResetsToTheDefaultInsideOneGesture)
{
    LoopedKnob k;
    k.knob.setDefaultValue(0.3);
    k.knob.setValue(0.9);
    int unassign = 0;
    QObject::connect(&k.knob, &vqPoti::unassignMorph, [&] { ++unassign; });
    press(k.knob, QPointF(30, 30), Qt::AltModifier);
    release(k.knob, QPointF(30, 30), Qt::AltModifier);
    EXPECT_DOUBLE_EQ(k.knob.value(), 0.3);
    EXPECT_EQ(k.begins, 1);
    EXPECT_EQ(k.ends, 1);
    EXPECT_EQ(unassign, 0);

    // While the morph range shows, the same click unassigns it instead.
    k.knob.setShowMorph(true);
    k.knob.setValue(0.9);
    press(k.knob, QPointF(30, 30), Qt::AltModifier);
    release(k.knob, QPointF(30, 30), Qt::AltModifier);
    EXPECT_DOUBLE_EQ(k.knob.value(), 0.9);
    EXPECT_EQ(unassign, 1);
}

// On X11 the context menu comes with the right button's press and takes the pointer, so
// the knob gets no release: the menu itself ends the gesture the press began, once.
TEST(Knob, AContextMenuEndsTheGestureItsPressBegan)
{
    LoopedKnob k;
    int menus = 0;
    QObject::connect(&k.knob, &vqFrame::contextMenuRequested, [&](QPoint) { ++menus; });
    press(k.knob, QPointF(30, 30), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(k.begins, 1);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(30, 30), k.knob.mapToGlobal(QPoint(30, 30)));
    QCoreApplication::sendEvent(&k.knob, &menu);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(k.ends, 1) << "the host is left with the parameter touched";

    // Where the menu comes after the release, the release has ended it already.
    press(k.knob, QPointF(30, 30), Qt::NoModifier, Qt::RightButton);
    release(k.knob, QPointF(30, 30), Qt::NoModifier, Qt::RightButton);
    QCoreApplication::sendEvent(&k.knob, &menu);
    EXPECT_EQ(k.begins, 2);
    EXPECT_EQ(k.ends, 2);

    // The next drag is a gesture of its own.
    press(k.knob, QPointF(30, 30));
    release(k.knob, QPointF(30, 30));
    EXPECT_EQ(k.begins, 3);
    EXPECT_EQ(k.ends, 3);
}

// A drag that the knob never sees released (the host closes the view, a preset brought in
// by a program change replaces the page) still ends its gesture once, when the knob is
// hidden or deleted; the release that may come later adds no second end.
TEST(Knob, ADragCutShortByAHideOrTheKnobsEndEndsItsGestureOnce)
{
    LoopedKnob k;
    k.knob.show();
    press(k.knob, QPointF(30, 30));
    drag(k.knob, QPointF(30, 20));
    k.knob.hide();
    EXPECT_EQ(k.begins, 1);
    EXPECT_EQ(k.ends, 1);
    release(k.knob, QPointF(30, 20));
    EXPECT_EQ(k.ends, 1) << "a second end for one begin";

    int begins = 0, ends = 0;
    auto* owned = new vqPoti(nullptr);
    owned->resize(60, 60);
    QObject::connect(owned, &vqFrame::beginValueChange, [&] { ++begins; });
    QObject::connect(owned, &vqFrame::endValueChange, [&] { ++ends; });
    press(*owned, QPointF(30, 30));
    delete owned;
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
}

TEST(Knob, SnapToDefaultReleaseEmitsTheDefaultBeforeTheEnd)
{
    LoopedKnob k(65, 300);
    k.knob.setDefaultValue(0.4);
    k.knob.setReleaseMode(vqPoti::snapToDefault);
    std::vector<std::string> order;
    QObject::connect(&k.knob, &vqFrame::valueChanged, [&](double v) { order.push_back("value " + std::to_string(v)); });
    QObject::connect(&k.knob, &vqFrame::endValueChange, [&] { order.push_back("end"); });
    int display = 0;
    QObject::connect(&k.knob, &vqPoti::displayValueRequested, [&] { ++display; });
    press(k.knob, QPointF(150, 250));
    drag(k.knob, QPointF(150, 200));
    order.clear();
    release(k.knob, QPointF(150, 200));
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "value " + std::to_string(0.4));
    EXPECT_EQ(order[1], "end");
    EXPECT_DOUBLE_EQ(k.knob.value(), 0.4);
    EXPECT_EQ(display, 1);
}

TEST(Knob, ShiftDragMovesTheMorphEndAndPlainDragsKeepIt)
{
    LoopedKnob k(65, 300);
    double morph = 0.2;
    QObject::connect(&k.knob, &vqPoti::changeMorphLength, [&](double m) {
        morph = m;
        k.knob.setMorphLength(m);
    });
    k.knob.setShowMorph(true);
    k.knob.setMorphLength(morph);
    k.knob.setValue(0.4);
    // Shift: the end of the range (0.6) moves 40 px * 0.005 up, the value stays.
    press(k.knob, QPointF(150, 250), Qt::ShiftModifier);
    drag(k.knob, QPointF(150, 210), Qt::ShiftModifier);
    release(k.knob, QPointF(150, 210), Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(k.knob.value(), 0.4);
    EXPECT_NEAR(morph, 0.4, 1e-6);
    // A plain drag moves the value and keeps the end at 0.8.
    press(k.knob, QPointF(150, 250));
    drag(k.knob, QPointF(150, 230));
    release(k.knob, QPointF(150, 230));
    EXPECT_NEAR(k.knob.value(), 0.5, 1e-6);
    EXPECT_NEAR(k.knob.value() + morph, 0.8, 1e-6);
}

TEST(Knob, LayersStackWithLayerOneOnTop)
{
    LoopedKnob k(1, 20);
    k.knob.layer(0).frames = solidFrames({0xffff0000}, 10, 20); // left half
    k.knob.layer(1).frames = solidFrames({0xff00ff00}, 20, 20);
    k.knob.layer(4).frames = solidFrames({0xff0000ff, 0xffffff00}, 20, 10); // automation LED, top half
    k.knob.layer(4).pixmapOffset = QPoint(0, 0);
    k.knob.layer(1).pixmapOffset = QPoint(0, 10); // layer 2 covers the bottom half only
    k.knob.setAutomationLayer(5);
    k.knob.show();
    QImage picture = grabbed(k.knob);
    EXPECT_EQ(picture.pixel(2, 15), 0xffff0000u) << "layer 1 over layer 2";
    EXPECT_EQ(picture.pixel(15, 15), 0xff00ff00u);
    EXPECT_NE(picture.pixel(15, 5), 0xffffff00u) << "automation state -1 hides its layer";
    EXPECT_NE(picture.pixel(15, 5), 0xff0000ffu);
    k.knob.setAutomation(1);
    picture = grabbed(k.knob);
    EXPECT_EQ(picture.pixel(15, 5), 0xffffff00u) << "the automation state picks the LED frame";
    EXPECT_EQ(picture.pixel(2, 5), 0xffff0000u);
    k.knob.layer(4).pixmapOffset = QPoint(0, 10);
    k.knob.layer(4).parse(QStringLiteral("#OBJECT#RenderData:pixmapOffset[QPoint]=0 10;"), true);
    picture = grabbed(k.knob);
    EXPECT_EQ(picture.pixel(15, 15), 0xff00ff00u) << "layer 2 over the automation layer 5";
}

TEST(Knob, ValueArcRunsFromTheZeroValueToTheValue)
{
    // A ring image cut to the wedge 0..value (angles 30..330 clockwise from six o'clock).
    LoopedKnob k(1, 60);
    k.knob.layer(0).frames.clear();
    k.knob.layer(2).frames = solidFrames({0xffffffff}, 60, 60);
    k.knob.setMorphDisableLayer(3);
    k.knob.setMinWidth(0.0);
    k.knob.setValue(0.5);
    k.knob.show();
    const QImage picture = grabbed(k.knob);
    auto lit = [&](double degrees) {
        const QPointF p = pointAt(k.knob, degrees, 20);
        return qAlpha(picture.pixel(p.toPoint())) > 0 && qRed(picture.pixel(p.toPoint())) == 255;
    };
    EXPECT_TRUE(lit(60));
    EXPECT_TRUE(lit(120));
    EXPECT_TRUE(lit(170));
    EXPECT_FALSE(lit(200));
    EXPECT_FALSE(lit(300));
    EXPECT_FALSE(lit(5)) << "nothing below the start angle";
}

TEST(Knob, OrbitLayerCirclesTheCentre)
{
    LoopedKnob k(1, 60);
    k.knob.layer(0).frames.clear();
    k.knob.layer(1).frames = solidFrames({0xffff00ff}, 4, 4);
    k.knob.setKnobRadius(20);
    for (double v : {0.0, 0.5, 1.0}) {
        k.knob.setValue(v);
        k.knob.show();
        const QImage picture = grabbed(k.knob);
        const QPointF p = pointAt(k.knob, 30 + 300 * v, 20) + QPointF(2, 2);
        EXPECT_EQ(picture.pixel(p.toPoint()), 0xffff00ffu) << v;
    }
}

TEST(Knob, CoronasAndMorphArcsCoverTheirRanges)
{
    // A white ring image cut to a wedge; the arcs are read at radius 20 around the centre.
    struct Case {
        const char* name;
        bool morph;
        vqPoti::OffsetCoronaType type;
        double value, offset, morphLength;
        double from, to; // the lit values
    };
    const Case cases[] = {
        {"relative corona", false, vqPoti::Relative, 0.5, 0.25, 0.0, 0.5, 0.75},
        {"relative corona below", false, vqPoti::Relative, 0.5, -0.3, 0.0, 0.2, 0.5},
        {"absolute corona", false, vqPoti::Absolute, 0.5, 0.25, 0.0, 0.0, 0.75},
        {"morph range", true, vqPoti::Relative, 0.3, 0.0, 0.4, 0.3, 0.7},
        {"morph range downwards", true, vqPoti::Relative, 0.8, 0.0, -0.5, 0.3, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopedKnob k(1, 60);
        k.knob.layer(0).frames.clear();
        k.knob.layer(3).frames = solidFrames({0xffffffff}, 60, 60);
        k.knob.setMinWidth(0.0);
        if (c.morph) {
            k.knob.setShowMorph(true);
            k.knob.setMorphEnableLayer(4);
            k.knob.setMorphLength(c.morphLength);
        } else {
            k.knob.setCoronaLayer(4);
            k.knob.setEnableOffsetCorona(true);
            k.knob.setOffsetCoronaType(c.type);
            k.knob.setValueOffset(c.offset);
        }
        k.knob.setValue(c.value);
        const QImage picture = grabbed(k.knob);
        for (double v = 0.02; v < 1.0; v += 0.04) {
            const QPointF p = pointAt(k.knob, 30 + 300 * v, 20);
            const bool lit = qRed(picture.pixel(p.toPoint())) == 255;
            if (v > c.from + 0.02 && v < c.to - 0.02) {
                EXPECT_TRUE(lit) << v;
            } else if (v < c.from - 0.02 || v > c.to + 0.02) {
                EXPECT_FALSE(lit) << v;
            }
        }
    }
    // Without the offset corona switched on, its layer stays hidden; the corona background
    // shows its second frame while it is on.
    LoopedKnob k(1, 60);
    k.knob.layer(0).frames.clear();
    k.knob.layer(3).frames = solidFrames({0xffffffff}, 60, 60);
    k.knob.layer(5).frames = solidFrames({0xff102030, 0xff405060}, 60, 60);
    k.knob.setCoronaLayer(4);
    k.knob.setCoronaBackgroundLayer(6);
    k.knob.setValueOffset(0.25);
    EXPECT_EQ(grabbed(k.knob).pixel(pointAt(k.knob, 200, 20).toPoint()), 0xff102030u);
    k.knob.setEnableOffsetCorona(true);
    const QImage on = grabbed(k.knob);
    EXPECT_EQ(on.pixel(pointAt(k.knob, 200, 20).toPoint()), 0xffffffffu);
    EXPECT_EQ(on.pixel(pointAt(k.knob, 100, 20).toPoint()), 0xff405060u);
}

} // namespace knob_unit
