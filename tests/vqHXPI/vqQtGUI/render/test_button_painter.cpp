// The button painter: which state layer each state draws, the hover layer, the paced
// transition between the off and on looks, and overlapping buttons drawn into each other.

#include "vqHXPI/vqQtGUI/render/ChildPainterButton.h"

#include "vqHXPI/vqQtGUI/ToolkitTestSupport.h"

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QPainter>

namespace button_painter_unit {

namespace {

// Drives a button that is both a QWidget and a ChildPainterButton by filling its layers with solid
// colours and reading single pixels back. The tests set plain fields such as on, stateIndex or
// triStateValue, call show() or invalidate(), and compare the colour that pixelOf() returns after
// running the event loop and grabbing the widget. Transitions need a fixed order: change the
// state, invalidate, look once at the starting picture, then alternate tick() with another look.
// The repaint queue outlives a single test, so SetUp() empties it before each one.
class TestButton : public QWidget,
                   public ChildPainterButton {
    Q_OBJECT
public:
    explicit TestButton(QWidget* parent = nullptr) : QWidget(parent), ChildPainterButton(this)
    {
        // Both attributes tell Qt not to clear the widget before paintEvent, so the button has to
        // cover its whole area itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // Reads a bare flag that announces nothing when it changes, which is why tests follow an
    // assignment to on with invalidate().
    bool isOn() const override { return on; }
    // What the button does on each timeout. The tests call it by hand and leave the timer
    // unconnected: a real timeout between two checks on a slow machine would add a frame.
    void tick()
    {
        // The frame advances first and the repaint is queued second, so the next picture shows the
        // new frame.
        stepAnimation();
        invalidateOverlappingButtons();
    }
    bool on = false;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // A true result from paint() hands the event on to QWidget; on false nothing more is
        // drawn.
        if (paint(event))
            QWidget::paintEvent(event);
    }
};

// Each colour is opaque and differs from the others, so one pixel names both the layer and the
// frame that was drawn last there.
constexpr QRgb Off0 = 0xff100000, Off1 = 0xff200000, Off2 = 0xff300000;
constexpr QRgb On0 = 0xff001000, On1 = 0xff002000;
constexpr QRgb Disabled = 0xff000010, Hover = 0xff808080, TriState = 0xff404000, Base = 0xff050505;
constexpr int Size = 10;

QVector<vqPixmap> solidFrames(std::initializer_list<QRgb> colours, int w = Size, int h = Size)
{
    QVector<vqPixmap> frames;
    for (QRgb c : colours)
        frames.push_back(solidImage(w, h, c));
    return frames;
}

class ButtonPainter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application must exist before a widget is made, and repaints left over from the
        // previous test are flushed so that pending checks start from an empty queue.
        toolkitTestApp();
        flushPendingRepaints();
        QApplication::processEvents();
    }
    static void settle()
    {
        // One pass can queue work that only the next pass delivers, such as a flush that asks for
        // a paint event, hence several passes.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    static QRgb pixelOf(QWidget& widget, int x, int y)
    {
        settle();
        return widget.grab().toImage().pixel(x, y);
    }
};

} // namespace

TEST_F(ButtonPainter, StateLayersAnswerNumbersNineToEleven)
{
    TestButton button;
    // The index is zero-based while the number is one-based, so layer(0) answers 1.
    EXPECT_EQ(button.layerNumber(&button.layer(0)), 1);
    EXPECT_EQ(button.layerNumber(&button.onLayer), 9);
    EXPECT_EQ(button.layerNumber(&button.disabledLayer), 10);
    EXPECT_EQ(button.layerNumber(&button.hoverLayer), 11);
}

TEST_F(ButtonPainter, EachStateDrawsItsLayer)
{
    struct Case {
        const char* name;
        bool on, enabled, hover, hoverBeforeDown, emptyOn, emptyDisabled;
        int triStateValue;
        QRgb left, right; // the hover layer covers the left half only
    };
    // With stateIndex 1, the two "last off frame" rows expect Off2 and not Off1: an empty state
    // layer falls back to the end of the off series, not to the current index. In "hover below on"
    // the opaque On1 is drawn later and hides the hover layer in both halves.
    const Case cases[] = {
        {"off", false, true, false, false, false, false, 0, Off1, Off1},
        {"on", true, true, false, false, false, false, 0, On1, On1},
        {"disabled off", false, false, false, false, false, false, 0, Disabled, Disabled},
        {"disabled on", true, false, false, false, false, false, 0, Disabled, Disabled},
        {"empty on uses last off frame", true, true, false, false, true, false, 0, Off2, Off2},
        {"empty disabled uses last off frame", false, false, false, false, false, true, 0, Off2, Off2},
        {"hover over off", false, true, true, false, false, false, 0, Hover, Off1},
        {"hover over on", true, true, true, false, false, false, 0, Hover, On1},
        {"hover below on", true, true, true, true, false, false, 0, On1, On1},
        {"middle tri-state", false, true, false, false, false, false, 1, TriState, TriState},
        {"outer tri-state", false, true, false, false, false, false, 2, Off1, Off1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestButton button;
        button.resize(Size, Size);
        button.layer(0).frames = solidFrames({Off0, Off1, Off2});
        // Base lies at the bottom of the stack and no row expects it, so a state that draws
        // nothing shows up as a mismatch.
        button.layer(7).frames = solidFrames({Base});
        button.layer(2).frames = solidFrames({TriState});
        // triStateLayer counts from 1, so 3 means layer(2). Only triStateValue 1 brings that layer
        // up; 0 and 2 leave the normal look.
        button.triStateLayer = 3;
        button.triStateValue = c.triStateValue;
        if (!c.emptyOn)
            button.onLayer.frames = solidFrames({On0, On1});
        if (!c.emptyDisabled)
            button.disabledLayer.frames = solidFrames({Disabled});
        // Half of 10 is 5, so hover covers columns 0 to 4: the check at x = 1 falls inside and the
        // one at x = 8 outside.
        button.hoverLayer.frames = solidFrames({Hover}, Size / 2, Size);
        button.drawHoverBeforeDown = c.hoverBeforeDown;
        button.stateIndex = 1;
        button.on = c.on;
        button.setEnabled(c.enabled);
        // Setting the attribute by hand stands in for a real pointer over the widget.
        button.setAttribute(Qt::WA_UnderMouse, c.hover);
        button.show();
        EXPECT_EQ(pixelOf(button, 1, 5), c.left);
        EXPECT_EQ(pixelOf(button, Size - 2, 5), c.right);
    }
}

TEST_F(ButtonPainter, MiddleTriStateHidesItsLayerFromTheStack)
{
    TestButton button;
    button.resize(Size, Size);
    // Only the tri-state layer shows anything; outside the middle state it must stay hidden.
    button.layer(2).frames = solidFrames({TriState});
    button.layer(7).frames = solidFrames({Base});
    button.triStateLayer = 3;
    button.show();
    EXPECT_EQ(pixelOf(button, 5, 5), Base);
    button.triStateValue = 1;
    // The picture is cached, so the new value needs an invalidation before it can be seen.
    button.invalidate();
    EXPECT_EQ(pixelOf(button, 5, 5), TriState);
}

TEST_F(ButtonPainter, TransitionPlaysOffFramesForwardThenOnFramesForward)
{
    TestButton button;
    button.resize(Size, Size);
    button.layer(0).frames = solidFrames({Off0, Off1, Off2});
    button.onLayer.frames = solidFrames({On0, On1});
    button.animationSpeed = 40;
    button.show();
    EXPECT_EQ(pixelOf(button, 5, 5), Off0);
    EXPECT_FALSE(button.animationTimer.isActive());

    button.on = true;
    button.invalidate();
    // The first picture after the change is still Off0; the transition begins at the start of the
    // off series and has its timer running by then.
    EXPECT_EQ(pixelOf(button, 5, 5), Off0);
    EXPECT_TRUE(button.animationTimer.isActive());
    EXPECT_EQ(button.animationTimer.interval(), 40);
    // Three ticks finish it: Off0 to Off1, to Off2, and then to On0, the first frame of the on
    // look.
    const QRgb turningOn[] = {Off1, Off2, On0};
    for (QRgb expected : turningOn) {
        button.tick();
        // This has to come before pixelOf(), which runs the event loop and thereby empties the
        // queue.
        EXPECT_TRUE(isRepaintPending(&button));
        EXPECT_EQ(pixelOf(button, 5, 5), expected);
    }
    EXPECT_TRUE(button.shownOn);
    EXPECT_FALSE(button.animationTimer.isActive());

    button.on = false;
    button.invalidate();
    EXPECT_EQ(pixelOf(button, 5, 5), On0);
    EXPECT_TRUE(button.animationTimer.isActive());
    // The on series has two frames, so after On0 one tick shows On1 and the second lands on Off0.
    const QRgb turningOff[] = {On1, Off0};
    for (QRgb expected : turningOff) {
        button.tick();
        EXPECT_EQ(pixelOf(button, 5, 5), expected);
    }
    EXPECT_FALSE(button.shownOn);
    EXPECT_FALSE(button.animationTimer.isActive());
}

TEST_F(ButtonPainter, WithoutOnFramesTheOffFramesPlayBackward)
{
    TestButton button;
    button.resize(Size, Size);
    button.layer(0).frames = solidFrames({Off0, Off1, Off2});
    button.animationSpeed = 10;
    button.show();
    button.on = true;
    button.invalidate();
    EXPECT_EQ(pixelOf(button, 5, 5), Off0);
    // No picture is taken between these ticks, so stepping alone must carry the transition to its
    // end, without help from a paint.
    for (int i = 0; i < 3; ++i)
        button.tick();
    EXPECT_TRUE(button.shownOn);
    EXPECT_EQ(pixelOf(button, 5, 5), Off2); // the empty on look is the last off frame

    button.on = false;
    button.invalidate();
    // Four entries for three frames: the backward run starts at Off2, which equals the on look,
    // and the final tick replaces its last frame Off0 with the resting off look, also Off0.
    const QRgb turningOff[] = {Off2, Off1, Off0, Off0};
    for (QRgb expected : turningOff) {
        button.tick();
        EXPECT_EQ(pixelOf(button, 5, 5), expected);
    }
    EXPECT_FALSE(button.shownOn);
    EXPECT_FALSE(button.animationTimer.isActive());

    // The next turn-on starts again at the first off frame.
    button.on = true;
    button.invalidate();
    EXPECT_EQ(pixelOf(button, 5, 5), Off0);
    button.tick();
    EXPECT_EQ(pixelOf(button, 5, 5), Off1);
}

TEST_F(ButtonPainter, ZeroSpeedSwitchesAtOnceAndNeverRunsTheTimer)
{
    TestButton button;
    button.resize(Size, Size);
    button.layer(0).frames = solidFrames({Off0, Off1});
    button.onLayer.frames = solidFrames({On0});
    // The second hover frame has another colour, so a hover animation that ran by mistake could be
    // seen.
    button.hoverLayer.frames = solidFrames({Hover, Off1});
    button.setAttribute(Qt::WA_UnderMouse, true);
    button.show();
    button.on = true;
    button.invalidate();
    EXPECT_EQ(pixelOf(button, 5, 5), Hover);
    // No tick() was called, so painting alone completed the switch.
    EXPECT_TRUE(button.shownOn);
    EXPECT_FALSE(button.animationPending());
    EXPECT_FALSE(button.animationTimer.isActive());
}

TEST_F(ButtonPainter, HoverLayerAnimatesWhileThePointerIsOver)
{
    TestButton button;
    button.resize(Size, Size);
    button.layer(0).frames = solidFrames({Off0});
    button.hoverLayer.frames = solidFrames({Hover, Off2});
    button.animationSpeed = 25;
    button.show();
    EXPECT_EQ(pixelOf(button, 5, 5), Off0);
    // A single off frame and no pointer over the button leave nothing to play, so a positive speed
    // alone does not start the timer.
    EXPECT_FALSE(button.animationTimer.isActive());

    button.setAttribute(Qt::WA_UnderMouse, true);
    button.invalidate();
    EXPECT_EQ(pixelOf(button, 5, 5), Hover);
    EXPECT_TRUE(button.animationTimer.isActive());
    // The two hover frames loop: after Hover come Off2, Hover again and Off2.
    const QRgb frames[] = {Off2, Hover, Off2};
    for (QRgb expected : frames) {
        button.tick();
        EXPECT_EQ(pixelOf(button, 5, 5), expected);
    }

    button.setAttribute(Qt::WA_UnderMouse, false);
    button.invalidate();
    EXPECT_EQ(pixelOf(button, 5, 5), Off0);
    EXPECT_FALSE(button.animationTimer.isActive());
}

TEST_F(ButtonPainter, OverlappingButtonsAreDrawnIntoEachOtherInChildOrder)
{
    constexpr QRgb Red = 0xffff0000, Blue = 0xff0000ff, Green = 0xff00ff00;
    QWidget parent;
    parent.resize(60, Size);
    // The buttons are locals declared after their parent, so they are destroyed first and the
    // parent finds no children left to delete.
    TestButton first(&parent), second(&parent), apart(&parent);
    first.setGeometry(0, 0, 20, Size);
    second.setGeometry(10, 0, 20, Size);
    apart.setGeometry(40, 0, 20, Size);
    first.layer(0).frames = solidFrames({Red}, 20, Size);
    second.layer(0).frames = solidFrames({Blue}, 20, Size);
    apart.layer(0).frames = solidFrames({Green}, 20, Size);
    parent.show();
    settle();

    // The later sibling lies over the earlier one in both pictures.
    EXPECT_EQ(pixelOf(first, 5, 5), Red);
    // The buttons share parent columns 10 to 19. Column 15 of the first is column 5 of the second,
    // so both show Blue there.
    EXPECT_EQ(pixelOf(first, 15, 5), Blue);
    EXPECT_EQ(pixelOf(second, 5, 5), Blue);

    // Emptying the queue first makes sure that the checks below see only what the next call adds.
    flushPendingRepaints();
    first.invalidateOverlappingButtons();
    EXPECT_TRUE(isRepaintPending(&first));
    EXPECT_TRUE(isRepaintPending(&second));
    // The first button ends at column 19 and this one starts at 40, so they do not overlap.
    EXPECT_FALSE(isRepaintPending(&apart));
    settle();

    // A hidden sibling is neither drawn nor invalidated.
    second.hide();
    settle();
    // Rebuilds the first button's picture, which had the second one drawn into it.
    first.invalidate();
    EXPECT_EQ(pixelOf(first, 15, 5), Red);
    flushPendingRepaints();
    first.invalidateOverlappingButtons();
    EXPECT_FALSE(isRepaintPending(&second));
}

} // namespace button_painter_unit

#include "test_button_painter.moc"
