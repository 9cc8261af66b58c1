/*
 * Composes a button's picture from its common layers, the look of its current state and an
 * optional hover layer, and draws overlapping sibling buttons into the same picture. The state is
 * settled while shownOn equals isOn(); while they differ, a transition is running and
 * animationFrame selects what is drawn. paintButton draws the current frames, records them and
 * starts or stops the timer; stepAnimation moves the frames on and leaves the timer alone.
 * lookChanged compares the recorded values with the current ones, which lets the base class
 * rebuild a cache that nobody marked dirty.
 */
#include "vqHXPI/vqQtGUI/render/ChildPainterButton.h"

#include <QPainter>
#include <QWidget>

ChildPainterButton::ChildPainterButton(QWidget* widget)
    : ChildPainter(widget), onLayer(this), disabledLayer(this), hoverLayer(this)
{
}

ChildPainterButton::~ChildPainterButton() = default;

ChildPainterButton* ChildPainterButton::buttonOf(QWidget* widget)
{
    // qt_metacast returns an untyped pointer to the class that was named, so the cast must name
    // that same class; converting to a base comes afterwards.
    return widget ? static_cast<ChildPainterButton*>(widget->qt_metacast("ChildPainterButton")) : nullptr;
}

// The base's lookup lives with the buttons: it has to know the button painter's name and
// class, and the base's own file then needs nothing of its derived painters.
ChildPainter* ChildPainter::of(QWidget* widget)
{
    if (!widget)
        return nullptr;
    // Qt's cast knows only a class's direct bases: buttons answer to their own painter name.
    if (void* painter = widget->qt_metacast("ChildPainter"))
        return static_cast<ChildPainter*>(painter);
    return ChildPainterButton::buttonOf(widget);
}

int ChildPainterButton::frameCount(const RenderData& layer) { return layer.fakePixmap ? 1 : int(layer.frames.size()); }

bool ChildPainterButton::isEmptyLayer(const RenderData& layer)
{
    return !layer.fakePixmap && layer.frames.isEmpty() && layer.text.isEmpty();
}

bool ChildPainterButton::underMouse() const { return paintedWidget && paintedWidget->testAttribute(Qt::WA_UnderMouse); }

// The state layers are members outside the base's array, so they are recognised by address first;
// layers 1 to 8, and 0 for a stranger, come from the base.
int ChildPainterButton::layerNumber(const RenderData* layerData) const
{
    if (layerData == &onLayer)
        return OnLayerNumber;
    if (layerData == &disabledLayer)
        return DisabledLayerNumber;
    if (layerData == &hoverLayer)
        return HoverLayerNumber;
    return ChildPainter::layerNumber(layerData);
}

void ChildPainterButton::paintLayers(QPainter& painter)
{
    QWidget* const self = paintedWidget;
    enabledFlag = self->isEnabled();
    QWidget* const parent = self->parentWidget();
    // Without a parent there are no siblings to merge, so the button draws only itself.
    if (!parent) {
        paintButton(painter);
        return;
    }
    const QRect area = self->geometry();
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        auto* sibling = static_cast<QWidget*>(child);
        ChildPainterButton* button = buttonOf(sibling);
        if (!button)
            continue;
        // The widget itself is drawn even while its window is not shown (a grab).
        if (sibling != self && !sibling->isVisibleTo(parent))
            continue;
        if (!sibling->geometry().intersects(area))
            continue;
        // paintButton draws at the painter's origin, so the origin is moved to the sibling and
        // back. With this button at (10, 10) and a sibling at (30, 10) the shift is (20, 0).
        const QPoint shift = sibling->pos() - self->pos();
        painter.translate(shift);
        button->paintButton(painter);
        painter.translate(-shift);
    }
}

void ChildPainterButton::paintButton(QPainter& painter)
{
    // The layer for the middle state must not appear as an ordinary layer too: triStateLayer 3
    // sets bit 2, which hides index 2. The stack also stops at index 1, because layer 1 is the off
    // look and is left to the state drawing below.
    uint32_t skip = 0;
    if (triStateLayer >= 2 && triStateLayer <= LayerCount)
        skip = 1u << (triStateLayer - 1);
    paintLayerStack(painter, 0, 1, skip);

    const bool on = isOn();
    // Without an animation the shown state follows at once, so the transition branches below are
    // not reached.
    if (animationSpeed < 1)
        shownOn = on;

    bool onLater = false;
    if (shownOn == on) {
        if (!on) {
            if (enabledFlag)
                drawOffState(painter);
            else
                drawDisabledState(painter);
        } else if (drawHoverBeforeDown) {
            onLater = true;
        } else if (enabledFlag) {
            drawOnState(painter);
        } else {
            drawDisabledState(painter);
        }
    } else if (shownOn && !isEmptyLayer(onLayer)) {
        drawStateFrame(painter, onLayer, animationFrame, true);
    } else {
        drawStateFrame(painter, layer(0), animationFrame, true);
    }

    // The hover layer normally covers the state look. With drawHoverBeforeDown a settled on state
    // was held back above and is drawn after it, on top.
    if (underMouse() && frameCount(hoverLayer) > 0)
        drawStateFrame(painter, hoverLayer, hoverFrame, true);

    if (onLater) {
        if (enabledFlag)
            drawOnState(painter);
        else
            drawDisabledState(painter);
    }

    lastOn = on;
    lastAnimationFrame = animationFrame;
    lastHoverFrame = hoverFrame;

    // An active timer is not started again, since that would restart its interval and a series of
    // repaints could hold the animation back.
    if (!animationPending()) {
        if (animationTimer.isActive())
            animationTimer.stop();
    } else if (!animationTimer.isActive()) {
        animationTimer.start(animationSpeed);
    }
}

// An image may be null as long as the layer has text, which is then drawn alone. Transition, hover
// and disabled looks pass force as true; settled on and off looks leave it false by default.
void ChildPainterButton::drawStateFrame(QPainter& painter, RenderData& layerData, int frame, bool force)
{
    if (layerData.drawIntensity <= 0)
        return;
    const vqPixmap image = layerData.frameImage(frame);
    if (!force && image.devicePixelRatio() != 1.0)
        return;
    if (!image.isNull() || !layerData.text.isEmpty())
        layerData.drawLayer(painter, image, layerData.pixmapOffset);
}

void ChildPainterButton::drawOffState(QPainter& painter, bool force)
{
    if (triStateLayer >= 2 && triStateLayer <= 7 && triStateValue == 1) {
        drawStateFrame(painter, layer(triStateLayer - 1), 0, force);
        return;
    }
    drawStateFrame(painter, layer(0), stateIndex, force);
}

// Without an on layer the last frame of layer 1 serves as the on look: with 4 frames that is frame
// 3.
void ChildPainterButton::drawOnState(QPainter& painter, bool force)
{
    if (isEmptyLayer(onLayer)) {
        drawStateFrame(painter, layer(0), frameCount(layer(0)) - 1, force);
        return;
    }
    drawStateFrame(painter, onLayer, stateIndex, force);
}

// The fallback is again the last frame of layer 1, whether the button is on or off.
void ChildPainterButton::drawDisabledState(QPainter& painter)
{
    if (isEmptyLayer(disabledLayer))
        drawStateFrame(painter, layer(0), frameCount(layer(0)) - 1, true);
    else
        drawStateFrame(painter, disabledLayer, stateIndex, true);
}

void ChildPainterButton::stepAnimation()
{
    const bool on = isOn();
    if (animationSpeed < 1) {
        shownOn = on;
        animationFrame = 0;
        hoverFrame = 0;
        return;
    }
    if (shownOn != on) {
        if (on) {
            // With 4 frames in layer 1 the fourth step reaches 4 and completes the turn-on.
            // Without frames in the on layer the counter stays at 4, so that the later turn-off
            // counts down from frame 3; with them it restarts at 0 to play the on layer upwards.
            if (++animationFrame >= frameCount(layer(0))) {
                shownOn = true;
                if (frameCount(onLayer) > 0)
                    animationFrame = 0;
            }
        } else if (frameCount(onLayer) > 0) {
            if (++animationFrame >= frameCount(onLayer)) {
                animationFrame = 0;
                shownOn = false;
            }
        } else if (--animationFrame < 0) {
            // Back at the first off frame; start the next turn-on from there, not from a
            // frame that does not exist.
            animationFrame = 0;
            shownOn = false;
        }
    }
    if (underMouse()) {
        const int count = frameCount(hoverLayer);
        // Wraps to 0 after the last frame, so the hover layer loops. The counter keeps its value
        // while the pointer is elsewhere.
        if (++hoverFrame >= count)
            hoverFrame = 0;
    }
}

// True during a transition, and also for as long as the pointer rests on a button whose hover
// layer has a frame.
bool ChildPainterButton::animationPending() const
{
    if (animationSpeed < 1)
        return false;
    return shownOn != isOn() || (underMouse() && frameCount(hoverLayer) > 0);
}

// Frame numbers count only while an animation is pending; a changed on state always counts.
bool ChildPainterButton::lookChanged()
{
    if (ChildPainter::lookChanged() || isOn() != lastOn)
        return true;
    return animationPending() && (animationFrame != lastAnimationFrame || hoverFrame != lastHoverFrame);
}

// Overlapping buttons hold copies of each other, so a change to one makes all those pictures
// stale. The loop meets this widget among its parent's children as well, so it needs no call of
// its own.
void ChildPainterButton::invalidateOverlappingButtons()
{
    QWidget* const self = paintedWidget;
    QWidget* const parent = self->parentWidget();
    if (!parent) {
        if (self->isVisible())
            invalidate();
        return;
    }
    const QRect area = self->geometry();
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        auto* sibling = static_cast<QWidget*>(child);
        ChildPainterButton* button = buttonOf(sibling);
        if (button && sibling->isVisible() && sibling->geometry().intersects(area))
            button->invalidate();
    }
}
