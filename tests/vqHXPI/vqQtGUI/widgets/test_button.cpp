// The push and multi-state buttons: the checked state a value gives, two and three states,
// toggles, hold and one-shot triggers, the wheel, an action bound by target, right presses
// and state frames, and the looks drawn for off, on, disabled, hover and transitions.

#include "vqHXPI/vqQtGUI/widgets/vqButton.h"

#include "vqHXPI/vqQtGUI/core/Action.h"
#include "vqHXPI/vqQtGUI/widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QDragEnterEvent>
#include <QMimeData>

#include <map>
#include <vector>

using namespace widgettest;

namespace {

// Opaque and distinct, so one pixel of a grabbed picture tells which look was drawn, and
// premultiplying cannot alter the value.
constexpr QRgb Off = 0xff200000, On = 0xff002000, Disabled = 0xff000020, Hover = 0xff808080, Middle = 0xff404000;

// A checkable push button together with a record of the values it sends, in order. The application
// member is declared before the widget because members are built in that order and a QWidget needs
// an application to exist.
struct Button {
    Button()
    {
        b.resize(20, 20);
        b.setCheckable(true);
        QObject::connect(&b, &vqPushButton::valueChanged, [this](double v) { sent.push_back(v); });
    }
    void click(Qt::MouseButton button = Qt::LeftButton)
    {
        // Press and release hit the same point inside the 20x20 button; a release outside would
        // not count as a click.
        press(b, QPointF(10, 10), Qt::NoModifier, button);
        release(b, QPointF(10, 10), Qt::NoModifier, button);
    }
    QApplication& app = toolkitTestApp();
    vqPushButton b{nullptr};
    std::vector<double> sent;
};

// An action that counts its runs, with the start and end signals sent around the count. Q_OBJECT
// in a source file is why the generated moc file is included at the end of this one.
class Trigger : public Action {
    Q_OBJECT
public:
    bool trigger() override
    {
        emit triggerStart();
        ++triggered;
        emit triggerEnd();
        return true;
    }
    int triggered = 0;
};

// A node whose attributes are the actions put into its map, so that the last part of a target path
// can name one. An unknown name gives null. The map holds plain pointers and does not own the
// actions.
class ActionNode : public vesk::Node {
public:
    ActionNode(vesk::INode* parent, const char* name) : vesk::Node(parent) { setName(name); }
    IAttribute* getAttribute(const std::string& name) override
    {
        auto it = actions.find(name);
        return it == actions.end() ? nullptr : it->second;
    }
    std::map<std::string, Action*> actions;
};

} // namespace

TEST(PushButton, ValuesSetTheCheckedStateWithoutSignals)
{
    struct Case {
        int triStateLayer;
        double value;
        bool checked;
        int triState;
    };
    // With two states the switch is at 0.5 inclusive: 0.4999 is off and 7.0 still counts as on.
    // With three, the middle takes 0.3334 to 0.666, while 0.6661 is already checked and 0.3 is
    // off.
    const Case cases[] = {
        {0, 0.5, true, 0}, {0, 0.4999, false, 0}, {0, 1.0, true, 0},     {0, 7.0, true, 0},    {3, 0.5, false, 1},
        {3, 0.7, true, 2}, {3, 0.3, false, 0},    {3, 0.3334, false, 1}, {3, 0.666, false, 1}, {3, 0.6661, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tri-state layer " << c.triStateLayer << ", value " << c.value);
        Button t;
        t.b.setTriStateLayer(c.triStateLayer);
        int toggles = 0;
        // QAbstractButton emits toggled on an ordinary setChecked, so this is counted next to
        // valueChanged: a value coming in must not look like a click by the user.
        QObject::connect(&t.b, &QAbstractButton::toggled, [&] { ++toggles; });
        t.b.setValue(c.value);
        EXPECT_EQ(t.b.isChecked(), c.checked);
        EXPECT_EQ(t.b.triStateValue, c.triState);
        // value() knows only checked or not, so the middle state reads as 0.0. triStateValue is
        // what tells it from off.
        EXPECT_DOUBLE_EQ(t.b.value(), c.checked ? 1.0 : 0.0);
        EXPECT_TRUE(t.sent.empty());
        EXPECT_EQ(toggles, 0);
    }
}

TEST(PushButton, OffsetAddsToTheValueItShows)
{
    Button t;
    t.b.setValue(0.3);
    // The offset takes effect at once, with no new setValue: 0.3 + 0.3 passes the threshold of
    // 0.5.
    t.b.setValueOffset(0.3); // 0.6 shown
    EXPECT_TRUE(t.b.isChecked());
    // The offset is limited to -1.0 at the lower end, as the getter shows; the sum of -0.7 then
    // turns the button off.
    t.b.setValueOffset(-2.0);
    EXPECT_FALSE(t.b.isChecked());
    EXPECT_DOUBLE_EQ(t.b.valueOffset(), -1.0);
    t.b.setEnableOffsetCorona(true);
    t.b.setValueOffset(0.25);
    t.b.setValue(0.3); // 0.55 with the offset
    EXPECT_TRUE(t.b.isChecked());
}

TEST(PushButton, TogglesEmitTheNewState)
{
    Button two;
    two.click();
    two.click();
    EXPECT_EQ(two.sent, (std::vector<double>{1.0, 0.0}));

    // Three states: from the middle a toggle goes to checked, then round to off.
    Button three;
    three.b.setTriStateLayer(3);
    // Starts in the middle without sending anything, so the record below begins with the first
    // click.
    three.b.setValue(0.5);
    three.click();
    EXPECT_TRUE(three.b.isChecked());
    three.click();
    EXPECT_FALSE(three.b.isChecked());
    // From off the cycle goes to the middle, which sends 0.5 but leaves isChecked false. The full
    // round is off, middle, checked, off.
    three.click();
    EXPECT_FALSE(three.b.isChecked());
    EXPECT_EQ(three.b.triStateValue, 1);
    EXPECT_EQ(three.sent, (std::vector<double>{1.0, 0.0, 0.5}));
}

TEST(PushButton, HoldAndOneShotTriggers)
{
    Button hold;
    hold.b.setParamChangeMode(vqPushButton::Hold);
    // A hold button sends 1.0 on the press itself and 0.0 on the release. The move in between adds
    // nothing, and Qt's own down state stays unset throughout.
    press(hold.b, QPointF(10, 10));
    EXPECT_EQ(hold.sent, std::vector<double>{1.0});
    EXPECT_FALSE(hold.b.isDown());
    drag(hold.b, QPointF(12, 12));
    release(hold.b, QPointF(10, 10));
    EXPECT_EQ(hold.sent, (std::vector<double>{1.0, 0.0}));
    EXPECT_FALSE(hold.b.isChecked()) << "a hold button never toggles";

    Button once;
    // One-shot works without a checked state: the press is silent and each release sends 1.0, with
    // no 0.0 between two clicks. The ordinary clicked signal still arrives both times.
    once.b.setCheckable(false);
    once.b.setParamChangeMode(vqPushButton::OneShot);
    int clicks = 0;
    QObject::connect(&once.b, &QAbstractButton::clicked, [&] { ++clicks; });
    press(once.b, QPointF(10, 10));
    EXPECT_TRUE(once.sent.empty());
    release(once.b, QPointF(10, 10));
    once.click();
    EXPECT_EQ(once.sent, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(clicks, 2);
}

TEST(PushButton, ThreeWheelNotchesSwitch)
{
    Button t;
    t.b.setValue(1.0);
    // This notch must be dropped, not stored. If it counted, the two notches after useWheel is set
    // would make three and switch the button too early.
    wheel(t.b, 120);
    EXPECT_TRUE(t.sent.empty()) << "ignored without useWheel";
    t.b.setUseWheel(true);
    wheel(t.b, 120);
    wheel(t.b, 120);
    EXPECT_TRUE(t.sent.empty()) << "two notches reach the threshold only";
    // The accumulated amount has to go beyond the threshold, which two notches merely meet.
    // Turning the wheel up switches a checked button off.
    wheel(t.b, 120);
    EXPECT_EQ(t.sent, std::vector<double>{0.0});

    t.sent.clear();
    t.b.setValue(0.0);
    // Turning the wheel down switches on, again at the third notch. The accumulator then restarts
    // from exactly zero, so no remainder carries over into the next turn.
    for (int i = 0; i < 3; ++i)
        wheel(t.b, -120);
    EXPECT_EQ(t.sent, std::vector<double>{1.0});
    EXPECT_EQ(t.b.wheelAccumulator(), 0.0f);
}

TEST(PushButton, TargetBindsAClickToAnAction)
{
    BoundEditor editor;
    // The node sits under the root by name and its action is entered before the target is set, so
    // the path can be found whichever moment it is looked up.
    ActionNode controller(&editor.root, "Controller");
    Trigger go;
    controller.actions["Go"] = &go;
    // The button is a child of the top widget but lives on the stack. Declared after the editor,
    // it is destroyed first and leaves its parent, which would otherwise try to delete it.
    vqPushButton button(&editor.top);
    button.resize(20, 20);
    button.setProperty("target", QStringLiteral("./Controller/Go"));
    press(button, QPointF(5, 5));
    release(button, QPointF(5, 5));
    EXPECT_EQ(go.triggered, 1);
    press(button, QPointF(5, 5), Qt::NoModifier, Qt::RightButton);
    release(button, QPointF(5, 5), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(go.triggered, 1) << "only left clicks trigger";
}

TEST(PushButton, TargetBindsTheCheckedStateToAParameter)
{
    BoundEditor editor;
    vqPushButton button(&editor.top);
    button.setCheckable(true);
    button.resize(20, 20);
    // Binding pulls in the current parameter value: 0.25 lies below 0.5, so the button starts off.
    button.setProperty("target", QStringLiteral("./Organ/Level")); // 0.25: off
    EXPECT_FALSE(button.isChecked());
    press(button, QPointF(5, 5));
    release(button, QPointF(5, 5));
    // The click writes the checked state to the parameter as 1.0, and setting the parameter below
    // brings the button back to off. The test runs no event loop between these steps, so both
    // directions must work directly.
    EXPECT_FLOAT_EQ(editor.parameter(0), 1.0f);
    EXPECT_TRUE(button.isChecked());
    editor.organ.setParameter(0, 0.2f);
    EXPECT_FALSE(button.isChecked());
}

TEST(PushButton, DrawsTheLookOfItsState)
{
    struct Case {
        const char* name;
        bool checked, enabled, hover;
        int triStateLayer;
        double value;
        QRgb left, right; // the hover layer covers the left half
    };
    const Case cases[] = {
        {"off", false, true, false, 0, 0.0, Off, Off},
        {"on", true, true, false, 0, 1.0, On, On},
        {"disabled", false, false, false, 0, 0.0, Disabled, Disabled},
        {"hover", false, true, true, 0, 0.0, Hover, Off},
        {"middle of three", false, true, false, 3, 0.5, Middle, Middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Button t;
        // The button gets the frames of all looks in each case, so choosing the wrong one shows up
        // as a wrong colour rather than as an empty picture.
        t.b.layer(0).frames = solidFrames({Off}, 20, 20);
        t.b.onLayer.frames = solidFrames({On}, 20, 20);
        t.b.disabledLayer.frames = solidFrames({Disabled}, 20, 20);
        t.b.hoverLayer.frames = solidFrames({Hover}, 10, 20);
        // The tri-state layer number counts from one while layer() counts from zero, so 3 selects
        // the frames set here.
        t.b.layer(2).frames = solidFrames({Middle}, 20, 20);
        t.b.setTriStateLayer(c.triStateLayer);
        t.b.setValue(c.value);
        t.b.setEnabled(c.enabled);
        // No real pointer is involved, so the attribute that marks a widget as hovered is set by
        // hand.
        t.b.setAttribute(Qt::WA_UnderMouse, c.hover);
        const QImage picture = grabbed(t.b);
        // The hover frame is 10 pixels wide. Column 3 lies under it and column 16 outside, which
        // shows that hover is drawn over the normal look and does not replace it.
        EXPECT_EQ(picture.pixel(3, 10), c.left);
        EXPECT_EQ(picture.pixel(16, 10), c.right);
    }
}

// A name longer than the button (the footer's patch name, a preset's file name) keeps its
// beginning and ends in an ellipsis, rather than losing both ends to the centred line.
TEST(PushButton, ATextTooLongForTheButtonKeepsItsBeginningAndEndsInAnEllipsis)
{
    // The application has to exist before the font and its metrics are used.
    toolkitTestApp();
    const QString name = QStringLiteral("Sunday Morning Walk Down The Long Road");
    QFont font;
    // A size in pixels keeps the text width independent of the screen's resolution.
    font.setPixelSize(13);
    // Draws a text on a fresh button and returns the picture. Comparing whole pictures avoids
    // reading glyphs: a long text must look exactly like its shortened form handed in directly.
    auto picture = [&](const QString& text) {
        vqPushButton b(nullptr);
        b.resize(143, 27);
        b.setFont(font);
        b.layer(0).text = text;
        b.layer(0).textColor = Qt::white;
        b.layer(0).textAlignment = Alignment::Center;
        return grabbed(b);
    };
    const QString cut = QFontMetrics(font).elidedText(name, Qt::ElideRight, 143);
    ASSERT_TRUE(cut.startsWith(QStringLiteral("Sunday"))) << cut.toStdString();
    // If the name happened to fit the 143 pixels, the comparison below would set a text against
    // itself and prove nothing.
    ASSERT_NE(cut, name);
    EXPECT_TRUE(picture(name) == picture(cut)) << "the name is drawn centred, cut at both ends";
    // A text that fits is drawn whole, as it is.
    EXPECT_FALSE(picture(QStringLiteral("Gospel")) == picture(QStringLiteral("Gospe\u2026")));
}

TEST(PushButton, TransitionPlaysTheOffFramesTowardsOn)
{
    Button t;
    t.b.layer(0).frames = solidFrames({0xff100000, 0xff200000, 0xff300000}, 20, 20);
    t.b.onLayer.frames = solidFrames({On}, 20, 20);
    t.b.setAnimationSpeed(100000); // stepped by hand below, never by the clock
    t.b.show();
    grabbed(t.b);
    t.click();
    // The click starts the timer but the first off frame still shows. Each expiry then moves one
    // frame on, so three off frames take three steps, the last one reaching the on look and
    // stopping the timer.
    EXPECT_EQ(grabbed(t.b).pixel(10, 10), 0xff100000u);
    EXPECT_TRUE(t.b.animationTimer.isActive());
    const QRgb steps[] = {0xff200000, 0xff300000, On};
    for (QRgb expected : steps) {
        t.b.animationTimerExpired();
        EXPECT_EQ(grabbed(t.b).pixel(10, 10), expected);
    }
    EXPECT_FALSE(t.b.animationTimer.isActive());
}

TEST(PushButton, ReportsContextMenusHoverAndDragsOutward)
{
    Button t;
    int entered = 0, left = 0, drops = 0;
    QPoint menuAt;
    QObject::connect(&t.b, &vqPushButton::enteredPushButton, [&] { ++entered; });
    QObject::connect(&t.b, &vqPushButton::leftPushButton, [&] { ++left; });
    QObject::connect(&t.b, &vqPushButton::dragAndDropEvent, [&] { ++drops; });
    QObject::connect(&t.b, &vqPushButton::contextMenuRequested, [&](QPoint p) { menuAt = p; });
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(&t.b, &enter);
    QCoreApplication::sendEvent(&t.b, &leave);
    // Built from a local position alone, this event takes its global position from the mouse
    // cursor. The check below therefore holds only if the button maps the local point itself.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(3, 4));
    QCoreApplication::sendEvent(&t.b, &menu);
    // QApplication passes a drag-enter event on only to widgets that accept drops, so without this
    // the signal would never come.
    t.b.setAcceptDrops(true);
    QMimeData data;
    QDragEnterEvent dragEnter(QPoint(3, 3), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&t.b, &dragEnter);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(menuAt, t.b.mapToGlobal(QPoint(3, 4)));
}

TEST(MultiStateButton, RightPressesAndStateFrames)
{
    toolkitTestApp();
    vqMultiStateButton b(nullptr);
    b.resize(20, 20);
    // The red byte is the frame number counted from one, while state indexes count from zero:
    // index 2 shows red 3.
    b.layer(0).frames = solidFrames({0xff010000, 0xff020000, 0xff030000}, 20, 20);
    int right = 0, values = 0;
    QObject::connect(&b, &vqMultiStateButton::rightPressed, [&] { ++right; });
    QObject::connect(&b, &vqPushButton::valueChanged, [&] { ++values; });
    b.setCheckable(true);
    // In this mode a right press is reported through its own signal and must leave the value
    // alone, even though the button is checkable.
    b.setSpecialRightClick(true);
    press(b, QPointF(5, 5), Qt::NoModifier, Qt::RightButton);
    release(b, QPointF(5, 5), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(values, 0);

    b.setStateIndex(2);
    EXPECT_EQ(grabbed(b).pixel(10, 10), 0xff030000u);
    b.setStateIndex(5); // stored, the frame shown stays
    EXPECT_EQ(b.multiStateIndex(), 5);
    EXPECT_EQ(grabbed(b).pixel(10, 10), 0xff030000u);
}

#include "test_button.moc"
