/*
 * Draws a rotary knob in layers and turns pointer and wheel input into value signals. Setters
 * normalise what they store and request a repaint; setValue also picks the matching frame, and
 * setPosition goes the other way. A press chooses the drag target and stores an anchor, moves
 * compute a new value from the angle or the distance to it, and applyGestureValue emits the
 * result. Receivers are expected to answer through setValue during the emit, because anchors and
 * wheel runs read the value back. Painting lays down the layers, then the texts, then the layers
 * marked to lie above them.
 */
#include "vqHXPI/vqQtGUI/widgets/vqPoti.h"

#include "vqHXPI/vqQtGUI/widgets/vqValueSpan.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// One over 1.5 pi: three quarters of a pointer turn sweep the whole range.
constexpr double kRelativeTurn = 0.2122065907891938;
// One wheel notch (120) is 0.01.
constexpr double kWheelStep = 8.333333333333333e-05;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

bool isFilled(const RenderData& layer) { return layer.fakePixmap || !layer.frames.isEmpty(); }

// Frame of a value on a layer: its animation frame, else frame 0.
int frameAtValue(const RenderData& layer, double value)
{
    // Rounds to the nearest frame: 5 frames at 0.4 give int(1.6 + 0.5) = 2.
    const int n = int(layer.frames.size());
    return (!layer.fakePixmap && n > 1) ? int((n - 1) * value + 0.5) : 0;
}

} // namespace

vqPoti::vqPoti(QWidget* parent, const char* name) : vqFrame(parent, name)
{
    setProperty("target", QString());
    // Only the wheel bit: the knob takes focus neither by click nor by tab.
    setFocusPolicy(Qt::FocusPolicy(4));
}

// A knob that goes (its page replaced under the pointer) ends the gesture it began, so the
// host is not left with the parameter touched.
vqPoti::~vqPoti() { endGesture(); }

void vqPoti::endGesture()
{
    if (!m_gestureActive)
        return;
    // Cleared before the signal, so a receiver that hides the knob in response does not trigger a
    // second end.
    m_gestureActive = false;
    emit endValueChange();
}

// Hidden (the host closed the view, a page covered it), the knob gets no release.
void vqPoti::hideEvent(QHideEvent* e)
{
    endGesture();
    vqFrame::hideEvent(e);
}

// Brings degrees into one turn: 450 gives 90 and -90 gives 270. Multiples of a full turn differ by
// sign: 360 gives 0, -360 gives 360.
int vqPoti::normaliseAngle(int degrees) { return degrees >= 0 ? degrees % 360 : 360 - ((-degrees) % 360); }

void vqPoti::setMinAngle(int angle)
{
    // Normalised before the comparison, so setting -90 on a knob at 270 counts as no change. The
    // minimum may exceed the maximum; angleForValue then runs the sweep through the bottom.
    angle = normaliseAngle(angle);
    if (angle == m_minAngle)
        return;
    m_minAngle = angle;
    requestRepaint();
}

void vqPoti::setMaxAngle(int angle)
{
    angle = normaliseAngle(angle);
    if (angle == m_maxAngle)
        return;
    m_maxAngle = angle;
    requestRepaint();
}

void vqPoti::setMorphLength(double value)
{
    if (value == m_morphLength)
        return;
    m_morphLength = value;
    // While the morph is hidden the new length is just stored; setShowMorph repaints when the mode
    // changes.
    if (m_showMorph)
        requestRepaint();
}

void vqPoti::setShowMorph(bool on)
{
    if (on == m_showMorph)
        return;
    m_showMorph = on;
    requestRepaint();
}

void vqPoti::setMorphEnableLayer(int layerNumber)
{
    if (layerNumber == m_morphEnableLayer)
        return;
    m_morphEnableLayer = layerNumber;
    requestRepaint();
}

void vqPoti::setMorphDisableLayer(int layerNumber)
{
    if (layerNumber == m_morphDisableLayer)
        return;
    m_morphDisableLayer = layerNumber;
    requestRepaint();
}

void vqPoti::setMorphOffset(QPoint offset)
{
    if (offset == m_morphOffset)
        return;
    m_morphOffset = offset;
    requestRepaint();
}

void vqPoti::setKnobOffset(QPoint offset)
{
    if (offset == m_knobOffset)
        return;
    m_knobOffset = offset;
    requestRepaint();
}

void vqPoti::setKnobRadius(int r)
{
    if (r == m_knobRadius)
        return;
    m_knobRadius = r;
    requestRepaint();
}

void vqPoti::setInverted(bool inv)
{
    if (inv == m_inverted)
        return;
    m_inverted = inv;
    requestRepaint();
}

void vqPoti::setMinWidth(double width)
{
    m_minWidth = clamp01(width);
    requestRepaint();
}

void vqPoti::setCoronaLayer(int layerNumber)
{
    if (layerNumber == m_coronaLayer)
        return;
    m_coronaLayer = layerNumber;
    requestRepaint();
}

void vqPoti::setCoronaBackgroundLayer(int layerNumber)
{
    if (layerNumber == m_coronaBackgroundLayer)
        return;
    m_coronaBackgroundLayer = layerNumber;
    requestRepaint();
}

void vqPoti::setEnableOffsetCorona(bool enable)
{
    if (enable == m_enableOffsetCorona)
        return;
    m_enableOffsetCorona = enable;
    requestRepaint();
}

void vqPoti::setOffsetCoronaType(OffsetCoronaType type)
{
    if (type == m_offsetCoronaType)
        return;
    m_offsetCoronaType = type;
    requestRepaint();
}

void vqPoti::setValueOffset(double off)
{
    // The offset may be negative; its sum with the value is clamped where it is drawn.
    m_valueOffset = std::clamp(off, -1.0, 1.0);
    requestRepaint();
}

void vqPoti::setZeroValue(double value)
{
    m_zeroValue = clamp01(value);
    requestRepaint();
}

// Clamped on entry because the Alt click and the snap on release emit it without a further check.
void vqPoti::setDefaultValue(double value) { m_defaultValue = clamp01(value); }

void vqPoti::setCautionLayer(int layerNumber)
{
    m_cautionLayer = layerNumber;
    requestRepaint();
}

// The number of the frame to show on the caution layer; a negative one hides that layer.
void vqPoti::setCaution(int frame)
{
    m_caution = frame;
    requestRepaint();
}

// Layer 1 sets how many positions the knob has. A fake pixmap counts as one frame, and the result
// is 0 for a layer without frames.
int vqPoti::valueFrames() const
{
    const RenderData& first = layer(0);
    return first.fakePixmap ? 1 : int(first.frames.size());
}

void vqPoti::setValue(double value)
{
    m_value = clamp01(value);
    // Rounds to the nearest frame: 64 frames at 0.5 give int(31.5 + 0.5) = 32. With no frames the
    // factor is -1, and the cast still yields 0 for values in 0..1.
    setPositionWithoutValue(int((valueFrames() - 1) * m_value + 0.5));
    requestRepaint();
}

void vqPoti::setPosition(int pos)
{
    if (pos != position())
        setPositionWithoutValue(pos);
    // Frame 32 of 64 becomes 32 / 63, about 0.508, which setValue turns back into frame 32. With
    // fewer than two frames there is no scale to divide by, so the value becomes 0.
    const int n = valueFrames();
    if (layer(0).fakePixmap || n < 2)
        setValue(0.0);
    else
        setValue(double(pos) / double(n - 1));
}

// Angles run clockwise from straight down: left is half pi, the top is pi, right is 1.5 pi and the
// bottom itself is 2 pi. Widget y grows downwards, hence height() / 2.0 - y. The two branches move
// the jump of atan2 from the left side to the bottom.
double vqPoti::angleAtPoint(double x, double y) const
{
    const double a = std::atan2(height() / 2.0 - y, x - width() / 2.0);
    return a >= -kPi / 2.0 ? 3.0 * kPi / 2.0 - a : -kPi / 2.0 - a;
}

// Uses the same convention as angleAtPoint. From 45 to 315 degrees, value 0.5 lands on 180, the
// top.
double vqPoti::angleForValue(double x) const
{
    const double lo = m_minAngle * kPi / 180.0;
    // A maximum below the minimum means the sweep passes the bottom: 300 to 60 is treated as 300
    // to 420, so 0.5 gives 360, which wraps to the bottom again.
    double hi = m_maxAngle * kPi / 180.0;
    if (hi < lo)
        hi += kTwoPi;
    double theta = (hi - lo) * x + lo;
    if (theta >= kTwoPi)
        theta -= kTwoPi;
    return theta;
}

// Value 0.2 with morph length 0.5 gives 0.7 while the morph end is dragged, else 0.2.
double vqPoti::current() const { return m_dragTarget == DragMorphEnd ? m_value + m_morphLength : m_value; }

// Shift alone selects the morph end even while the morph is hidden; Alt, with or without Shift,
// selects the plain value.
void vqPoti::chooseDragTarget(Qt::KeyboardModifiers modifiers)
{
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    if (shift && !alt)
        m_dragTarget = DragMorphEnd;
    else if (!shift && !alt && m_showMorph)
        m_dragTarget = DragValueKeepMorphEnd;
    else
        m_dragTarget = DragValue;
}

// The value is read back through current(), so an anchor stored after an emit holds what the
// receivers made of it. Positions are rounded to whole pixels, as the moves are.
void vqPoti::storeAnchor(const QPointF& pos)
{
    m_anchorY = qRound(pos.y());
    m_anchorX = qRound(pos.x());
    m_anchorValue = current();
}

void vqPoti::applyGestureValue(double x)
{
    switch (m_dragTarget) {
    case DragValueKeepMorphEnd: {
        // With value 0.2 and length 0.5 the end is 0.7; after x = 0.3 is applied, the length sent
        // is 0.4.
        const double end = m_value + m_morphLength;
        emit valueChanged(x);
        // Read after the receivers have applied x, so the morph range's end stays put.
        emit changeMorphLength(end - m_value);
        break;
    }
    case DragMorphEnd: emit changeMorphLength(x - m_value); break;
    default: emit valueChanged(x); break;
    }
}

void vqPoti::emitValueChangedBy(double by) { emit valueChangedBy(0.0, by); }

void vqPoti::mousePressEvent(QMouseEvent* e)
{
    vqFrame::mousePressEvent(e); // the frame's click
    // A second button pressed during a gesture does not begin another one, so one end still
    // matches one begin.
    if (!m_gestureActive)
        emit beginValueChange();
    m_gestureActive = true;
    chooseDragTarget(e->modifiers());
    // The equality test requires Alt as the sole modifier; with Control added, the click is an
    // ordinary press.
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        if (m_showMorph)
            emit unassignMorph();
        else
            applyGestureValue(m_defaultValue);
    }
    // Stored after the reset above, so a drag that follows starts from the value then in force.
    storeAnchor(e->localPos());
}

void vqPoti::mouseMoveEvent(QMouseEvent* e)
{
    // Movement with Alt held does nothing, so the default just applied by a click is not
    // disturbed.
    if (e->modifiers() == Qt::AltModifier)
        return;
    QWidget::mouseMoveEvent(e);
    if (!m_gestureActive || !(e->buttons() & Qt::LeftButton))
        return;
    const bool control = e->modifiers() & Qt::ControlModifier;
    const double px = qRound(e->localPos().x()), py = qRound(e->localPos().y());

    if (m_knobMode == Circular || m_knobMode == RelativeCircular) {
        const double theta = angleAtPoint(px, py);
        double m;
        // Plain circular dragging takes the value from where the pointer is; holding Control
        // switches it to the relative branch, where fine steps are possible.
        if (m_knobMode == Circular && !control) {
            const double lo = m_minAngle * kPi / 180.0;
            double hi = m_maxAngle * kPi / 180.0;
            if (hi < lo)
                hi += kTwoPi;
            // Lifts angles past the bottom into the extended sweep: with 300 to 60 degrees, a
            // pointer at 20 counts as 380 and gives (380 - 300) / 120, about 0.67.
            double t = theta;
            if (t < lo && t > 0.0)
                t += kTwoPi;
            if (t >= lo && t <= hi)
                m = (t - lo) / (hi - lo);
            else // the dead zone goes to the nearer end
                m = current() > 0.5 ? 1.0 : 0.0;
            if (m_inverted)
                m = 1.0 - m;
        } else {
            // Takes the short way round: going from 350 to 10 degrees is a difference of -340,
            // which the loops turn into +20. Without them, crossing the bottom would throw the
            // value nearly the whole range the other way.
            double delta = theta - angleAtPoint(m_anchorX, m_anchorY);
            while (delta > kPi)
                delta -= kTwoPi;
            while (delta <= -kPi)
                delta += kTwoPi;
            if (control)
                delta *= 0.1;
            if (m_inverted)
                delta = -delta;
            // A pointer turn of 27 degrees changes the value by 0.1, or by 0.01 with Control.
            m = current() + delta * kRelativeTurn;
        }
        applyGestureValue(clamp01(m));
        // Each move is measured from the one before it, which keeps the angle differences small.
        storeAnchor(QPointF(px, py));
        return;
    }

    // UpDown and Default: travel up or right raises the value.
    const int dx = int(px) - m_anchorX, dy = int(py) - m_anchorY;
    // Only the longer of the two movements counts, and ties go to the vertical one. Down and left
    // are positive here, so 10 pixels up and 4 right give d = -10 and raise the value by ten times
    // the resolution.
    const int d = std::abs(dx) <= std::abs(dy) ? dy : -dx;
    const double r = control ? m_resolution * 0.1 : m_resolution;
    // Starts from the anchor's value rather than the present one, so movement a receiver has not
    // yet acted on is kept.
    double m = m_anchorValue - d * r;
    if (m_continuousDial) {
        // An endless dial jumps to the other end once m passes the limit by more than half a step.
        // With 10 steps the tolerance is 0.05: 1.04 is clamped to 1.0, while 1.06 becomes 0.06. A
        // step count of -1 means no steps, and 1.02 becomes 0.02 at once.
        const double tolerance = m_continuousDialSteps == -1 ? 0.0 : 0.5 / m_continuousDialSteps;
        if (m > 1.0 + tolerance)
            m -= 1.0;
        else if (m < -tolerance)
            m += 1.0;
    }
    applyGestureValue(clamp01(m));
    // Sends the movement itself, unclamped, so receivers of relative changes still hear of it when
    // the value is at its end.
    emitValueChangedBy(-d * r);
    // A stepped value that did not move keeps its anchor, so the pixels add up until it steps.
    if (m_anchorValue != m_value)
        storeAnchor(QPointF(px, py));
}

void vqPoti::mouseReleaseEvent(QMouseEvent* e)
{
    QWidget::mouseReleaseEvent(e);
    // Sent ahead of endValueChange, so the jump back to the default still belongs to the gesture.
    // Here the knob also writes its own value.
    if (m_releaseMode == snapToDefault) {
        setValue(m_defaultValue);
        emit valueChanged(m_defaultValue);
    }
    if (m_gestureActive) {
        emit endValueChange();
        m_gestureActive = false;
    }
    if (e->button() == Qt::LeftButton)
        emit displayValueRequested();
    // Puts back the target of a press without modifiers, so current() means the value again after
    // a morph end drag.
    m_dragTarget = m_showMorph ? DragValueKeepMorphEnd : DragValue;
}

// Where the menu comes with the press (X11), it takes the pointer and the knob never sees
// the release: the gesture the press began ends here, so the host is not left with the
// parameter touched.
void vqPoti::contextMenuEvent(QContextMenuEvent* e)
{
    endGesture();
    vqFrame::contextMenuEvent(e);
}

void vqPoti::wheelEvent(QWheelEvent* e)
{
    chooseDragTarget(e->modifiers());
    const QPoint angle = e->angleDelta();
    // The horizontal angle is used when there is no vertical one, and its sign is reversed below.
    const bool horizontal = angle.y() == 0 && angle.x() != 0;
    double step = (horizontal ? angle.x() : angle.y()) * kWheelStep;
    if (e->modifiers() & Qt::ControlModifier)
        step *= 0.1;
    if (horizontal)
        step = -step;
    // The run counts successive notches in one direction that left the value unchanged. Full
    // notches then try 0.01, 0.01, 0.02, 0.03 and so on until a stepped receiver moves; a turn the
    // other way starts again.
    if (m_wheelRun * step > 0.0)
        step *= std::abs(m_wheelRun);
    else
        m_wheelRun = 0;
    const double before = current();
    applyGestureValue(clamp01(before + step));
    // The relative signal carries the step after scaling and before clamping. Wheel turns send no
    // begin or end.
    emitValueChangedBy(step);
    if (current() == before)
        m_wheelRun += step > 0.0 ? 1 : -1;
    else
        m_wheelRun = 0;
    e->accept();
}

// ---- painting ----------------------------------------------------------------------------

void vqPoti::drawWedge(QPainter& painter, RenderData& l, double a, double b, const QPoint& centreShift)
{
    QPoint point = l.pixmapOffset;
    vqPixmap image = l.buildWithText(l.frameImage(0), l.text, point);
    if (image.isNull())
        return;
    const QPointF centre = QPointF(image.width() / 2.0, image.height() / 2.0) + QPointF(centreShift);
    // The larger side exceeds half the widget's diagonal, so with a centred picture of widget size
    // the two edge points lie outside its corners.
    const double radius = std::max(width(), height());
    auto at = [&](double x) {
        const double theta = angleForValue(x);
        // Zero points down and the angle grows clockwise: 90 degrees gives (-radius, 0), the left
        // side.
        return centre + QPointF(-std::sin(theta) * radius, std::cos(theta) * radius);
    };
    image.clipToSector(centre, at(a), at(b));
    l.drawWithShadow(painter, image, point);
}

// The relative type marks the stretch between the value and the value plus offset, ordered by min
// and max: 0.6 with -0.2 gives 0.4 to 0.6. Otherwise the span is taken from the zero value to the
// sum.
void vqPoti::drawOffsetCorona(QPainter& painter, RenderData& l)
{
    double a, b;
    if (m_offsetCoronaType == Relative) {
        a = clamp01(std::min(m_value, m_value + m_valueOffset));
        b = clamp01(std::max(m_value, m_value + m_valueOffset));
    } else {
        const vqValueSpan span = spanFromZero(clamp01(m_value + m_valueOffset), m_zeroValue, m_minWidth);
        a = span.a;
        b = span.b;
    }
    drawWedge(painter, l, a, b, QPoint(0, 0));
}

// The morph offset shifts the centre of the cut within the image; the offset corona is cut around
// the image's own centre.
void vqPoti::drawValueWedge(QPainter& painter, RenderData& l)
{
    const vqValueSpan span = valueSpan(clamp01(m_value + m_valueOffset), m_showMorph, m_morphLength, m_zeroValue,
                                       m_minWidth, m_inverted);
    drawWedge(painter, l, span.a, span.b, m_morphOffset);
}

void vqPoti::drawOnOrbit(QPainter& painter, RenderData& l, double shown)
{
    if (!l.fakePixmap && l.frames.isEmpty() && l.text.isEmpty())
        return;
    const double theta = angleForValue(shown);
    // The centre on whole pixels, as the knob's frames are drawn.
    const QPoint middle(width() / 2, height() / 2);
    const QPointF centre(middle.x() + m_knobOffset.x(), middle.y() + m_knobOffset.y());
    // With a radius of 20, an angle of 90 degrees puts the layer 20 pixels left of the centre.
    const QPointF on = centre + QPointF(-std::sin(theta), std::cos(theta)) * m_knobRadius;
    l.drawLayer(painter, l.frameImage(frameAtValue(l, shown)), QPoint(int(on.x()), int(on.y())) + l.pixmapOffset);
}

void vqPoti::drawOrdinary(QPainter& painter, int index, double shown)
{
    // A positive radius sends the layers drawn here round the orbit; otherwise they show the value
    // in place.
    if (m_knobRadius > 0)
        drawOnOrbit(painter, layer(index), shown);
    else
        paintLayerAtValue(painter, shown, index);
}

void vqPoti::paintLayers(QPainter& painter)
{
    const double shown = m_inverted ? 1.0 - m_value : m_value;
    // Layer 1 is painted last and so lies on top. The first matching role decides how a layer is
    // drawn: a number given to both caution and corona acts as caution. Layers marked AboveText
    // wait for the end of paint().
    for (int u = LayerCount; u >= 1; --u) {
        RenderData& l = layer(u - 1);
        if (l.drawIntensity <= 0 || l.drawMode == RenderMode::AboveText)
            continue;
        const bool filled = isFilled(l);
        const int n = int(l.frames.size());
        if (u == automationLayer) {
            if (automation >= 0) {
                const vqPixmap image = l.frameImage(automation);
                if (!image.isNull() || !l.text.isEmpty())
                    l.drawLayer(painter, image, l.pixmapOffset);
            }
        } else if (u == m_cautionLayer) {
            if (m_caution >= 0) {
                const vqPixmap image = l.frameImage(m_caution);
                if (!image.isNull())
                    l.drawLayer(painter, image, l.pixmapOffset);
            }
        } else if (u == m_coronaBackgroundLayer && filled) {
            // With two or more frames, the second one is the look for an enabled offset corona and
            // the first the look for a disabled one.
            const int frame = (!l.fakePixmap && n > 1 && m_enableOffsetCorona) ? 1 : 0;
            l.drawLayer(painter, l.frameImage(frame), l.pixmapOffset);
        } else if (u == m_coronaLayer && filled) {
            if (!m_enableOffsetCorona)
                continue;
            // Several frames already picture the values, so the layer shows the frame for the
            // value; a single picture is cut to a wedge instead.
            if (n > 1 && !l.fakePixmap)
                drawOrdinary(painter, u - 1, shown);
            else
                drawOffsetCorona(painter, l);
        } else if (filled && u == (m_showMorph ? m_morphEnableLayer : m_morphDisableLayer)) {
            drawValueWedge(painter, l);
        } else if (u == (m_showMorph ? m_morphDisableLayer : m_morphEnableLayer)) {
            continue; // the arc of the other mode is hidden
        } else {
            drawOrdinary(painter, u - 1, shown);
        }
    }
}

bool vqPoti::paint(QPaintEvent* event)
{
    ChildPainter::paint(event);
    QPainter painter(this);
    const double shown = m_inverted ? 1.0 - m_value : m_value;

    // Texts, layer 1 first; a prerendered layer replaces the whole text pass.
    for (int i = 0; i < LayerCount; ++i) {
        RenderData& l = layer(i);
        if (l.text.isEmpty())
            continue;
        // Texts of lower-numbered layers have been drawn by the time this is reached; the break
        // leaves out those that follow.
        if (l.prerender && !l.prerenderedImage.isNull()) {
            painter.drawImage(QPoint(0, 0), l.prerenderedImage);
            const vqPixmap frame = l.frameImage(position());
            if (!frame.isNull())
                painter.drawImage(l.pixmapOffset, frame);
            break;
        }
        const QString text = formatWidgetValueText(l.text, shown, this);
        QColor pen = l.textColor;
        // The intensity replaces the alpha textColor had, capped at 255, the highest QColor
        // accepts.
        pen.setAlpha(std::min(int(l.drawIntensity), 255));
        painter.save();
        painter.setOpacity(std::clamp(l.drawIntensity / 255.0, 0.0, 1.0));
        painter.setPen(pen);
        painter.setFont(skinFont(font(), painter.device()));
        painter.drawText(QRect(l.textOffset, size()), int(alignmentFlags(l.textAlignment) | Qt::TextSingleLine), text);
        painter.restore();
    }

    // Layers drawn above the texts.
    for (int i = LayerCount - 1; i >= 0; --i) {
        RenderData& l = layer(i);
        if (l.drawMode != RenderMode::AboveText || l.prerender)
            continue;
        const vqPixmap frame = l.frameImage(position());
        if (frame.isNull())
            continue;
        // An alignment outside 0 to 8 falls back to the top left corner.
        const Alignment placement = (int(l.pixmapAlignment) >= 0 && int(l.pixmapAlignment) <= 8) ? l.pixmapAlignment
                                                                                                 : Alignment::TopLeft;
        painter.drawImage(alignmentOffset(frame.size(), size(), placement) + l.pixmapOffset, frame);
    }
    return false;
}
