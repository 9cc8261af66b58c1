/*
 * Implements a skinned push button whose state can be two-way or three-way and is reported through
 * valueChanged. User clicks go through Qt's toggled signal to buttonToggled, which emits; values
 * set by the program go through showState, which changes the checked flag with signals blocked, so
 * they are not echoed. Hold and OneShot modes emit straight from the mouse handlers. Painting is
 * layered: ChildPainter first, then state frames of another pixel density, then text.
 * vqMultiStateButton adds a chosen frame index and a right-click signal.
 */
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"

#include "platform/DebugOutput.h"
#include "vqHXPI/vqQtGUI/core/Dispatcher.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <cstdio>

namespace {

// Reports a connection the constructor could not make; construction goes on without it.
void reportFailedConnect(int line, const char* statement)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s(%d): assertion %s\n", "vqHXPI/vqQtGUI/vqButton", line, statement);
    platform::debugOutput(text);
    // Written to stderr only when the debug output does not already end up there, so the message
    // is not printed twice.
    if (!platform::debugOutputGoesToStderr())
        std::fprintf(stderr, "\n%s", text);
}

// A wheel notch (120) adds 0.02; the threshold is passed only by the third.
constexpr float kWheelStep = 0.00016666666f;
constexpr float kWheelThreshold = 0.04f;

} // namespace

vqPushButton::vqPushButton(QWidget* parent) : QPushButton(parent), ChildPainterButton(this)
{
    // With these two attributes Qt does not clear the background before painting, so the button's
    // own painting has to cover its whole area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // String-based connects are resolved at run time, so a misspelt signal or slot shows up only
    // as a false result here.
    if (!QObject::connect(&animationTimer, SIGNAL(timeout()), this, SLOT(animationTimerExpired())))
        reportFailedConnect(325, "connect(&animationTimer, SIGNAL(timeout()), this, SLOT(animationTimerExpired()))");
    if (!QObject::connect(this, SIGNAL(toggled(bool)), this, SLOT(buttonToggled(bool))))
        reportFailedConnect(326, "connect(this, SIGNAL(toggled(bool)), this, SLOT(buttonToggled(bool)))");
    if (!QObject::connect(&m_blinkTimer, SIGNAL(timeout()), this, SLOT(blinkTimerExpired())))
        reportFailedConnect(327, "connect(&m_blinkTimer, SIGNAL(timeout()), this, SLOT(blinkTimerExpired()))");
    setProperty("target", QString());
    setFocusPolicy(Qt::NoFocus);
}

vqPushButton::~vqPushButton() = default;

// A button being held down counts as on even before the release has changed its checked flag.
bool vqPushButton::isOn() const { return isDown() || isChecked(); }

void vqPushButton::setAnimationSpeed(int ms)
{
    animationSpeed = ms;
    requestRepaint();
}

void vqPushButton::setDrawHoverBeforeDown(bool on)
{
    drawHoverBeforeDown = on;
    requestRepaint();
}

// A number of 2 or more also switches showState and buttonToggled to three-state behaviour; below
// 2 the button has two states.
void vqPushButton::setTriStateLayer(int layerNumber)
{
    triStateLayer = layerNumber;
    requestRepaint();
}

void vqPushButton::setAutomationLayer(int layerNumber)
{
    automationLayer = layerNumber;
    requestRepaint();
}

void vqPushButton::setAutomation(int state)
{
    automation = state;
    requestRepaint();
}

void vqPushButton::animationTimerExpired()
{
    stepAnimation();
    invalidateOverlappingButtons();
}

// Stopping the timer first makes each start of it give a single repaint request.
void vqPushButton::blinkTimerExpired()
{
    m_blinkTimer.stop();
    invalidate();
}

// Blocking signals keeps toggled from reaching buttonToggled, which would emit valueChanged and,
// for a three-state button, advance the state again. If the caller had already blocked signals,
// they stay blocked afterwards.
void vqPushButton::setCheckedQuietly(bool checked)
{
    const bool wasBlocked = signalsBlocked();
    if (!wasBlocked)
        blockSignals(true);
    setChecked(checked);
    if (!wasBlocked)
        blockSignals(false);
}

void vqPushButton::showState(double v)
{
    bool wanted;
    int tri = triStateValue;
    if (triStateLayer < 2) {
        wanted = v >= 0.5;
    } else {
        tri = v > 0.666 ? 2 : (v > 0.3333 ? 1 : 0);
        wanted = v > 0.666;
    }
    // Both parts are compared because three-state values 0 and 1 are both unchecked; the flag
    // alone would miss a move between them.
    if (wanted == isChecked() && tri == triStateValue)
        return;
    triStateValue = tri;
    setCheckedQuietly(wanted);
    requestRepaint();
}

void vqPushButton::setValue(double v)
{
    // The value is kept without the offset, so successive offsets do not add up. With 0.4 stored,
    // an offset of 0.2 shows 0.6, which is on for a two-state button, and a later offset of 0
    // shows 0.4, which is off.
    m_value = v;
    if (m_enableOffsetCorona)
        v = std::clamp(v + m_valueOffset, 0.0, 1.0);
    showState(v);
}

void vqPushButton::setEnableOffsetCorona(bool enable)
{
    if (enable == m_enableOffsetCorona)
        return;
    m_enableOffsetCorona = enable;
    requestRepaint();
}

void vqPushButton::setValueOffset(double off)
{
    showState(std::clamp(off + m_value, 0.0, 1.0));
    m_valueOffset = std::clamp(off, -1.0, 1.0);
    requestRepaint();
}

void vqPushButton::buttonToggled(bool on)
{
    if (triStateLayer < 2) {
        emit valueChanged(on ? 1.0 : 0.0);
        return;
    }
    // Qt has already flipped the checked flag by the time a click gets here. From state 0 the
    // click checks the button, the state becomes 1, 0.5 is emitted and the flag is quietly cleared
    // again. The next click gives state 2 and 1.0 and stays checked; the third unchecks it and
    // gives 0.
    triStateValue = (triStateValue + 1) % 3;
    emit valueChanged(triStateValue * 0.5);
    setCheckedQuietly(triStateValue == 2);
    requestRepaint();
}

bool vqPushButton::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    // Returning true ends the handling here, so QPushButton does not see drag and drop events.
    case QEvent::Drop: emit dragAndDropEvent(e); return true;
    case QEvent::DynamicPropertyChange:
        if (static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target")
            if (Dispatcher* dispatcher = findDispatcher(this)) {
                // The existing connection is dropped before the new target text is connected. The
                // event then still goes on to QPushButton.
                dispatcher->disconnectObject(this);
                dispatcher->connect(this, property("target").toString().toUtf8().toStdString());
            }
        break;
    default: break;
    }
    return QPushButton::event(e);
}

void vqPushButton::mousePressEvent(QMouseEvent* e)
{
    m_pressedInside = true;
    m_wheelAccumulator = 0.0f;
    // Hold mode bypasses QPushButton, so the button is neither pressed down nor toggled; its value
    // is 1 from press to release.
    if (m_paramChangeMode == Hold) {
        emit valueChanged(1.0);
        e->accept();
        return;
    }
    QPushButton::mousePressEvent(e);
}

void vqPushButton::mouseReleaseEvent(QMouseEvent* e)
{
    m_pressedInside = false;
    if (m_paramChangeMode == Hold) {
        emit valueChanged(0.0);
        e->accept();
        return;
    }
    // Emitted before the base class handles the release, so this 1.0 precedes any value that a
    // resulting toggle sends.
    if (m_paramChangeMode == OneShot)
        emit valueChanged(1.0);
    QPushButton::mouseReleaseEvent(e);
}

// Qt delivers the second press of a double click here instead of as a press. Normally the first
// release has cleared m_pressedInside, and a press and release are run at once to make a full
// click. If a press is still open, a left-button release is queued to close it; postEvent takes
// ownership of the event, hence the new.
void vqPushButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (m_pressedInside) {
        QCoreApplication::postEvent(this,
                                    new QMouseEvent(QEvent::MouseButtonRelease, e->localPos(), e->windowPos(),
                                                    e->screenPos(), Qt::LeftButton, e->buttons(), e->modifiers()));
        return;
    }
    mousePressEvent(e);
    mouseReleaseEvent(e);
}

void vqPushButton::mouseMoveEvent(QMouseEvent* e)
{
    if (m_paramChangeMode == Hold) {
        e->accept();
        return;
    }
    QPushButton::mouseMoveEvent(e);
}

void vqPushButton::wheelEvent(QWheelEvent* e)
{
    if (!m_useWheel) {
        e->ignore();
        return;
    }
    e->accept();
    const QPoint angle = e->angleDelta();
    // Vertical movement has priority, and horizontal counts only when there is none. Opposite
    // turns cancel out: two notches up and one down leave 0.02, below the threshold.
    m_wheelAccumulator += float(angle.y() != 0 ? angle.y() : angle.x()) * kWheelStep;
    if (m_wheelAccumulator > kWheelThreshold) {
        if (isChecked())
            buttonToggled(false);
        // Reset even when nothing was emitted, so the next step needs the full travel again.
        m_wheelAccumulator = 0.0f;
    } else if (m_wheelAccumulator < -kWheelThreshold) {
        if (!isChecked())
            buttonToggled(true);
        m_wheelAccumulator = 0.0f;
    }
}

void vqPushButton::enterEvent(QEvent* e)
{
    QPushButton::enterEvent(e);
    // The hover animation starts over from its first frame on entering, and likewise on leaving.
    hoverFrame = 0;
    invalidateOverlappingButtons();
    emit enteredPushButton();
}

void vqPushButton::leaveEvent(QEvent* e)
{
    QPushButton::leaveEvent(e);
    hoverFrame = 0;
    invalidateOverlappingButtons();
    emit leftPushButton();
}

void vqPushButton::changeEvent(QEvent* e)
{
    QPushButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange)
        requestRepaint();
}

void vqPushButton::contextMenuEvent(QContextMenuEvent* e) { emit contextMenuRequested(mapToGlobal(e->pos())); }

void vqPushButton::paintEvent(QPaintEvent* e)
{
    // vqPushButton::paint returns false, which keeps QPushButton's native look from being drawn
    // over the skin.
    if (paint(e))
        QPushButton::paintEvent(e);
}

// Returns whether the layer had visible text, which paint uses to decide on falling back to other
// layers. A prerendered image replaces the live text when there is one.
bool vqPushButton::drawLayerText(QPainter& painter, RenderData& l)
{
    if (l.text.isEmpty() || l.drawIntensity <= 0)
        return false;
    if (l.prerender && !l.prerenderedImage.isNull()) {
        painter.drawImage(QPoint(0, 0), l.prerenderedImage);
    } else {
        QColor pen = l.textColor;
        pen.setAlpha(std::min(int(l.drawIntensity), 255));
        painter.setPen(pen);
        painter.setFont(skinFont(font(), painter.device()));
        // The text is fitted to the width left after the horizontal offset in either direction: a
        // 100 pixel button with an offset of -10 leaves 90.
        painter.drawText(QRect(l.textOffset, size()), int(alignmentFlags(l.textAlignment) | Qt::TextSingleLine),
                         fittedLine(l.text, painter.fontMetrics(), width() - std::abs(l.textOffset.x())));
    }
    if (l.drawMode == RenderMode::AboveText) {
        const vqPixmap frame = l.frameImage(0);
        if (!frame.isNull())
            painter.drawImage(l.pixmapOffset, frame);
    }
    return true;
}

bool vqPushButton::paint(QPaintEvent* event)
{
    ChildPainter::paint(event);
    QPainter painter(this);

    // State frames of another pixel density stay out of the cache and are drawn here.
    if (onLayer.frameImage(stateIndex).devicePixelRatio() != 1.0) {
        const bool on = isOn();
        // Below 1 there is no animation, so the shown state follows the real one at once.
        // Otherwise the on frame is drawn only while shownOn and the real state are both on.
        if (animationSpeed < 1)
            shownOn = on;
        if (enabledFlag) {
            if (shownOn && shownOn == on)
                drawOnState(painter, true);
            else
                drawOffState(painter, true);
        }
    }

    if (layer(3).drawMode == RenderMode::AboveText)
        drawLayerText(painter, layer(3));

    // The layer of the current state gets the first chance to supply the text. If it draws none,
    // the layers from 1 upwards are tried, and several may draw until one marked prerender has
    // done so.
    RenderData& state = !enabledFlag ? disabledLayer : (shownOn ? onLayer : layer(0));
    if (!drawLayerText(painter, state)) {
        for (int i = 1; i < LayerCount; ++i) {
            RenderData& l = layer(i);
            if (drawLayerText(painter, l) && l.prerender)
                break;
        }
    }
    return false;
}

// ---- vqMultiStateButton ------------------------------------------------------------------

vqMultiStateButton::vqMultiStateButton(QWidget* parent) : vqPushButton(parent) {}

vqMultiStateButton::~vqMultiStateButton() = default;

void vqMultiStateButton::setStateIndex(int s)
{
    // The requested index is kept even when layer 0 has too few frames; the drawn frame then stays
    // as it was. With 4 frames, 5 is remembered but not shown.
    m_stateIndex = s;
    if (s < frameCount(layer(0)))
        stateIndex = s;
    invalidateOverlappingButtons();
}

void vqMultiStateButton::mousePressEvent(QMouseEvent* e)
{
    // buttons() holds every button currently down, so a left press while the right one is held
    // also counts. The base handler is skipped, leaving the value and the pressed state untouched.
    if ((e->buttons() & Qt::RightButton) && m_specialRightClick) {
        emit rightPressed();
        e->accept();
        return;
    }
    vqPushButton::mousePressEvent(e);
}
