// The circular switch: the starting value a press takes from its angle and the position it
// selects, drag steps, the wheel with and without wrapping, the default, the centre the
// angle is measured around, and the frame it shows.

#include "vqHXPI/vqQtGUI/widgets/vqCircularSwitch.h"

#include "vqHXPI/vqQtGUI/widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace widgettest;

namespace {

struct Switch {
    explicit Switch(int positions, int size = 40)
    {
        sw.resize(size, size);
        sw.layer(0).frames = numberedFrames(positions, size, size);
        QObject::connect(&sw, &vqFrame::valueChanged, [this](double v) { sent.push_back(v); });
        QObject::connect(&sw, &vqCircularSwitch::mouseReleased, [this] { ++released; });
    }
    QApplication& app = toolkitTestApp();
    vqCircularSwitch sw{nullptr};
    std::vector<double> sent;
    int released = 0;
};

constexpr double kPi = 3.14159265358979323846;

// A point at an angle (degrees clockwise from six o'clock) around a centre.
QPointF around(QPoint centre, double degrees, double radius = 15)
{
    const double t = degrees * kPi / 180.0;
    return QPointF(centre.x() - std::sin(t) * radius, centre.y() + std::cos(t) * radius);
}

} // namespace

TEST(CircularSwitch, PressTakesItsStartFromTheAngleAndSelectsThePositionThere)
{
    struct Case {
        QPointF at;
        double start;
        std::vector<double> selected;
    };
    // Three positions over 180 degrees around (20, 20), each owning 60 degrees.
    const Case cases[] = {
        {{5, 20}, 0.0, {0.0}},                         // straight left
        {{20, 5}, 0.5, {0.5}},                         // straight up
        {{35, 20}, 1.0, {1.0}},                        // straight right
        {{19, 35}, 0.0, {0.0}},                        // below, left of the centre: the dead zone's nearer end
        {{21, 35}, 1.0, {1.0}}, {{9, 9}, 0.25, {0.0}}, // up-left: still the first position's slice
        {{31, 9}, 0.75, {1.0}},                        // up-right: the last one's
        {{21, 21}, 0.5, {}},                           // too close to the centre: where the switch stands, nothing sent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        Switch s(3);
        s.sw.setValue(0.5);
        press(s.sw, c.at);
        EXPECT_NEAR(s.sw.pressValue(), c.start, 1e-6);
        EXPECT_EQ(s.sent, c.selected);
        release(s.sw, c.at);
        EXPECT_EQ(s.released, 1);
        EXPECT_EQ(s.sent, c.selected) << "the release sends nothing";
    }
}

TEST(CircularSwitch, EachPositionOfTheFormsSelectorsOwnsAnEqualSliceOfTheRange)
{
    // The tone-wheel selector (5 positions over 270 degrees) and the scanner dial (6 over
    // 300, turned by -90): a press in the middle of position k's slice, or just inside
    // either of its edges, selects k; a drag that has not moved keeps it.
    struct Case {
        int positions, range, turn;
    };
    for (const Case& c : {Case{5, 270, 0}, Case{6, 300, -90}, Case{3, 180, 0}}) {
        const double slice = double(c.range) / c.positions;
        for (int k = 0; k < c.positions; ++k) {
            for (const double within : {0.5, 0.05, 0.95}) {
                SCOPED_TRACE(testing::Message() << c.positions << " positions, k = " << k << ", " << within);
                Switch s(c.positions, 60);
                s.sw.setCircularRange(c.range);
                s.sw.setTurnAngle(c.turn);
                const double degrees = (360.0 - c.range) / 2 + c.turn + slice * (k + within);
                const QPointF at = around(s.sw.switchCentre(), degrees, 20);
                press(s.sw, at);
                drag(s.sw, at);
                ASSERT_EQ(s.sent.size(), 2u);
                EXPECT_NEAR(s.sent[0], double(k) / (c.positions - 1), 1e-9) << "selected by the press";
                EXPECT_EQ(s.sent[1], s.sent[0]) << "and kept by a drag that has not moved";
                release(s.sw, at);
            }
        }
    }
}

TEST(CircularSwitch, DragsStepOnePositionPerFourteenPixels)
{
    struct Case {
        QPoint move;
        bool endless;
        double expected;
    };
    const Case cases[] = {
        {{15, 0}, false, 0.5},                          // m = 0.35: position 1
        {{0, -15}, false, 0.5},                         // up counts like right
        {{14, 0}, false, 0.0},                          // m = 0.3266
        {{29, 0}, false, 1.0},  {{100, 0}, false, 1.0}, // clamped
        {{-10, 0}, false, 0.0}, {{-10, 0}, true, 1.0},  // wraps below 0 to the last position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.move.x() << "," << c.move.y() << (c.endless ? " endless" : ""));
        Switch s(3);
        s.sw.setEndless(c.endless);
        press(s.sw, QPointF(5, 20)); // starts at 0
        ASSERT_EQ(s.sent, std::vector<double>{0.0});
        drag(s.sw, QPointF(5, 20) + c.move);
        ASSERT_EQ(s.sent.size(), 2u);
        EXPECT_NEAR(s.sent.back(), c.expected, 1e-9);
        drag(s.sw, QPointF(5, 20) + c.move);
        EXPECT_EQ(s.sent.size(), 3u) << "every move emits, also without a change";
        release(s.sw, QPointF(5, 20) + c.move);
        drag(s.sw, QPointF(30, 30));
        EXPECT_EQ(s.sent.size(), 3u) << "no drag after the release";
    }
}

TEST(CircularSwitch, WheelStepsOnePositionAndWrapsWhenEndless)
{
    struct Case {
        double from;
        int delta;
        bool endless;
        double expected;
    };
    const Case cases[] = {
        {0.5, 120, false, 1.0}, {0.5, -120, false, 0.0}, {0.5, 960, false, 1.0}, // one step per event
        {1.0, 120, false, 1.0}, {1.0, 120, true, 0.0},   {0.0, -120, true, 1.0}, {0.5, 0, false, 0.0},
    };
    for (const Case& c : cases) {
        Switch s(3);
        s.sw.setEndless(c.endless);
        s.sw.setValue(c.from);
        wheel(s.sw, c.delta);
        ASSERT_EQ(s.sent.size(), 1u);
        EXPECT_DOUBLE_EQ(s.sent[0], c.expected) << c.from << " " << c.delta << " " << c.endless;
    }
}

TEST(CircularSwitch, AltClickSendsTheDefaultAsStored)
{
    Switch s(3);
    s.sw.setDefaultValue(1.7);
    press(s.sw, QPointF(5, 20), Qt::AltModifier);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_DOUBLE_EQ(s.sent[0], 1.7);
    EXPECT_FALSE(s.sw.gestureActive());
}

TEST(CircularSwitch, OneFrameIgnoresAllInput)
{
    Switch s(1);
    press(s.sw, QPointF(5, 20));
    drag(s.sw, QPointF(30, 20));
    wheel(s.sw, 120);
    press(s.sw, QPointF(5, 20), Qt::AltModifier);
    EXPECT_TRUE(s.sent.empty());
    EXPECT_DOUBLE_EQ(s.sw.value(), 0.5);
}

TEST(CircularSwitch, CentreFollowsTheFirstFramesPlacement)
{
    struct Case {
        Alignment alignment;
        QPoint offset, centreOffset, centre;
    };
    // A 20 x 10 frame in a 60 x 40 widget.
    const Case cases[] = {
        {Alignment::TopLeft, {0, 0}, {0, 0}, {10, 5}},      {Alignment::Center, {0, 0}, {0, 0}, {30, 20}},
        {Alignment::BottomRight, {0, 0}, {0, 0}, {50, 35}}, {Alignment::TopCenter, {29, 11}, {-1, -1}, {58, 15}},
        {Alignment::Center, {-1, -4}, {0, -3}, {29, 13}},
    };
    for (const Case& c : cases) {
        Switch s(2, 60);
        s.sw.resize(60, 40);
        s.sw.layer(0).frames = solidFrames({0xff000000, 0xffffffff}, 20, 10);
        s.sw.layer(0).pixmapAlignment = c.alignment;
        s.sw.layer(0).pixmapOffset = c.offset;
        s.sw.setCenterOffset(c.centreOffset);
        EXPECT_EQ(s.sw.switchCentre(), c.centre) << int(c.alignment);
    }
}

TEST(CircularSwitch, ShowsTheFrameOfItsPosition)
{
    Switch s(6, 30);
    for (int k = 0; k < 6; ++k) {
        s.sw.setValue(k / 5.0);
        EXPECT_DOUBLE_EQ(s.sw.value(), k / 5.0);
        EXPECT_EQ(qRed(grabbed(s.sw).pixel(15, 15)), k);
    }
}
