/*
 * Paints a value along a straight track and turns mouse and wheel input on it into signals.
 * Painting goes from the highest layer down to layer 2, then the handle, then the offset marker.
 * The mouse handlers turn a pointer position back into a value with trackValueAt and hand it to
 * applyGestureValue, which emits and stores nothing. The stored value moves when a receiver calls
 * setValue, so code that reads current() after a signal relies on receivers that answer within the
 * emit. m_gestureActive pairs the begin and end signals of a drag across press, move, release,
 * hiding and destruction.
 */
#include "vqHXPI/vqQtGUI/widgets/vqMeter.h"

#include "vqHXPI/vqQtGUI/widgets/vqValueSpan.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace {

// One wheel notch (120) is 0.02.
constexpr double kWheelStep = 0.00016666666666666666;
// The run of unchanged notches stops growing here: the step is far past the whole range
// long before, and the count must not overflow however long the wheel turns.
constexpr int kMaxWheelRun = 1 << 16;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A text alone is enough to make a layer worth painting; callers that need a picture test for
// frames as well.
bool hasLook(const RenderData& layer)
{
    return !layer.pixmapAnimation.isEmpty() || layer.fakePixmap || !layer.text.isEmpty();
}

} // namespace

// ---- vqMeter -----------------------------------------------------------------------------

vqMeter::vqMeter(QWidget* parent, const char* name) : vqFrame(parent, name) {}

vqMeter::~vqMeter() = default;

void vqMeter::setValue(double val)
{
    // The raw argument is compared with the stored, clamped value: 1.5 on a meter already at 1.0
    // passes this test, stores 1.0 again and repaints.
    if (val == m_value)
        return;
    m_value = clamp01(val);
    requestRepaint();
}

void vqMeter::setZeroValue(double val)
{
    if (val == m_zeroValue)
        return;
    m_zeroValue = val;
    requestRepaint();
}

// Stored as given; the fader clamps it to 0..1 when an Alt click applies it.
void vqMeter::setDefaultValue(double defVal)
{
    if (defVal == m_defaultValue)
        return;
    m_defaultValue = defVal;
    requestRepaint();
}

// Each use expands to a setter that returns early on an equal value, so repeating a write costs no
// repaint. The type needs a working == operator.
#define VQ_METER_SETTER(Name, field, Type) \
    void vqMeter::Name(Type v) \
    { \
        if (v == field) \
            return; \
        field = v; \
        requestRepaint(); \
    }

VQ_METER_SETTER(setFaderMode, m_faderMode, FaderMode)
VQ_METER_SETTER(setHandleLayer, m_handleLayer, int)
VQ_METER_SETTER(setCoronaLayer, m_coronaLayer, int)
VQ_METER_SETTER(setOffsetCoronaType, m_offsetCoronaType, vqPoti::OffsetCoronaType)
VQ_METER_SETTER(setBeginHandleOffset, m_beginHandleOffset, int)
VQ_METER_SETTER(setEndHandleOffset, m_endHandleOffset, int)
VQ_METER_SETTER(setEnableOffsetCorona, m_enableOffsetCorona, bool)
VQ_METER_SETTER(setHorizontal, m_horizontal, bool)
VQ_METER_SETTER(setInverted, m_inverted, bool)
VQ_METER_SETTER(setShowMorph, m_showMorph, bool)
#undef VQ_METER_SETTER

void vqMeter::setMorphLength(double value)
{
    if (value == m_morphLength)
        return;
    m_morphLength = value;
    // A length set while the morph is hidden is stored without a repaint; setShowMorph requests
    // one itself when the mode changes, and the new length is used then.
    if (m_showMorph)
        requestRepaint();
}

// Layer numbers count from 1, so the initial 0 matches no layer in drawLayers.
void vqMeter::setMorphEnableLayer(int layerNumber)
{
    m_morphEnableLayer = layerNumber;
    requestRepaint();
}

void vqMeter::setMorphDisableLayer(int layerNumber)
{
    m_morphDisableLayer = layerNumber;
    requestRepaint();
}

void vqMeter::setMorphOffset(QPoint offset)
{
    m_morphOffset = offset;
    requestRepaint();
}

void vqMeter::setValueOffset(double off)
{
    // An offset of 1 either way can carry the value from one end of the range to the other; the
    // sum is clamped again where it is drawn.
    m_valueOffset = std::clamp(off, -1.0, 1.0);
    requestRepaint();
}

// A widget 100 pixels high with offsets of 10 and 10 has a track of 80. The result is zero or
// negative once the offsets reach the widget's extent.
int vqMeter::trackLength() const
{
    return (m_horizontal ? width() : height()) - m_beginHandleOffset - m_endHandleOffset;
}

// With a track of 80 starting at 10, value 0.25 lies at pixel 30, or at pixel 70 when inverted.
// The fraction of a pixel is cut off.
int vqMeter::handlePosition() const { return int(trackLength() * shownValue() + m_beginHandleOffset); }

// Reverses handlePosition: on a track of 80 starting at 10, pixel 30 gives 0.25, or 0.75 when
// inverted. Points in the handle offsets give results below 0 or above 1, so callers clamp before
// emitting. The length test avoids a division by zero.
double vqMeter::trackValueAt(const QPointF& point) const
{
    const double c = m_horizontal ? point.x() : point.y();
    const int length = trackLength();
    double t = length != 0 ? (c - m_beginHandleOffset) / length : 0.0;
    if (m_inverted)
        t = 1.0 - t;
    return t;
}

void vqMeter::paintLayers(QPainter& painter)
{
    // Later calls paint over earlier ones, so the handle covers the layers and the marker covers
    // the handle.
    drawLayers(painter);
    drawHandle(painter);
    if (m_enableOffsetCorona && m_valueOffset != 0.0)
        drawOffsetMarker(painter);
}

void vqMeter::drawLayers(QPainter& painter)
{
    // Layer 1 is drawn only as the handle.
    for (int u = LayerCount; u >= 2; --u) {
        // u is the number used by the layer properties, counted from 1, while layer() counts from
        // 0. The corona layer is left out because drawOffsetMarker paints it.
        RenderData& l = layer(u - 1);
        if (l.drawIntensity <= 0 || !hasLook(l) || u == m_coronaLayer)
            continue;
        // A morph layer that has only a text is not filled, so in its own mode it falls through to
        // the ordinary drawing at the end of the chain.
        const bool filled = l.fakePixmap || !l.frames.isEmpty();
        if (u == automationLayer) {
            // automation is the index of the frame to show; a negative value hides the layer.
            if (automation >= 0)
                l.drawLayer(painter, l.frameImage(automation), l.pixmapOffset);
        } else if (filled && u == (m_showMorph ? m_morphEnableLayer : m_morphDisableLayer)) {
            drawSegment(painter, l);
        } else if (u == (m_showMorph ? m_morphDisableLayer : m_morphEnableLayer)) {
            continue;
        } else {
            paintLayerAtValue(painter, m_value, u - 1);
        }
    }
}

// Shows part of a layer by building its whole image, making the pixels outside the span
// transparent and drawing what is left.
void vqMeter::drawSegment(QPainter& painter, RenderData& l)
{
    QPoint point = l.pixmapOffset;
    vqPixmap image = l.buildWithText(l.frameImage(0), l.text, point);
    if (image.isNull())
        return;
    // The offset is added before the span is computed, so the segment follows the modulated value,
    // held within 0..1.
    const vqValueSpan span = valueSpan(clamp01(m_value + m_valueOffset), m_showMorph, m_morphLength, m_zeroValue,
                                       m_minWidth, m_inverted);
    const double a = span.a, b = span.b;
    const int w = image.width(), h = image.height();
    // The span's ends are fractions of the image's width or height. A QRect made from two points
    // includes both corners, hence the -1: with a width of 100, a span from 0.2 to 0.5 and no
    // offset, columns 20 to 49 stay. m_morphOffset moves this window within the image, not the
    // image on the widget. Equal ends give an empty rectangle and clear everything.
    QRect keep;
    if (m_horizontal)
        keep = QRect(QPoint(int(w * a + m_morphOffset.x()), m_morphOffset.y()),
                     QPoint(int(w * b + m_morphOffset.x()) - 1, m_morphOffset.y() + h - 1));
    else
        keep = QRect(QPoint(m_morphOffset.x(), int(h * a + m_morphOffset.y())),
                     QPoint(m_morphOffset.x() + w - 1, int(h * b + m_morphOffset.y()) - 1));
    for (int y = 0; y < h; ++y) {
        // Reading a line as QRgb requires an image of 32 bits per pixel. Pixels that are already
        // transparent are left alone.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) != 0 && !keep.contains(x, y))
                line[x] = 0;
    }
    // Comes after the clearing, so drawWithShadow receives the cut image.
    l.drawWithShadow(painter, image, point);
}

void vqMeter::drawHandle(QPainter& painter)
{
    // The number comes from a property that accepts any int; out of range it would index past the
    // layers, so no handle is drawn.
    if (m_handleLayer < 1 || m_handleLayer > LayerCount)
        return;
    RenderData& l = layer(m_handleLayer - 1);
    if (l.drawIntensity <= 0 || !hasLook(l))
        return;
    // Opacity and clip set below must not leak into the marker drawn next; each mode leaves the
    // switch by break and so reaches the matching restore().
    painter.save();
    if (l.drawIntensity != 255)
        painter.setOpacity(l.drawIntensity / 255.0);

    const int W = width(), H = height();
    const int begin = m_beginHandleOffset, end = m_endHandleOffset;
    const int length = trackLength();
    const double shown = shownValue();
    // handlePosition is virtual: an override moves the handle in the move and clip modes, whereas
    // the resize and animated modes work from the shown value directly.
    const int p = handlePosition();
    const vqPixmap frame = l.frameImage(0);
    const int iw = frame.width(), ih = frame.height();
    const QPoint offset = l.pixmapOffset;

    switch (m_faderMode) {
    case MoveFader: {
        // The image is centred on the position: one 21 pixels wide at p = 30 covers pixels 20 to
        // 40, before the layer's own offset.
        const vqPixmap image = l.buildImage(frame, iw, ih);
        const int cx = m_horizontal ? p : W / 2;
        const int cy = m_horizontal ? H / 2 : p;
        if (!image.isNull())
            painter.drawImage(QPoint(cx - (iw - 1) / 2 + offset.x(), cy - (ih - 1) / 2 + offset.y()), image);
        break;
    }
    case ResizeFader: {
        // On a vertical track of 80 from 10 to 90, value 0.25 without a layer offset gives top 10
        // and size 20. Inverted, the shown value is 0.75, s is 60, top is 70 and the size is 100 -
        // 70 - 10 = 20, so the handle grows from the far end.
        const int s = int(length * shown);
        if (m_horizontal) {
            const int left = (m_inverted ? s : offset.x()) + begin;
            const int size = m_inverted ? W - left - end : s;
            const vqPixmap image = l.buildImage(frame, size, ih);
            if (!image.isNull())
                painter.drawImage(QRect(left, H / 2 - ih / 2 + offset.y(), size, ih), image);
        } else {
            const int top = (m_inverted ? s : offset.y()) + begin;
            const int size = m_inverted ? H - top - end : s;
            const vqPixmap image = l.buildImage(frame, iw, size);
            if (!image.isNull())
                painter.drawImage(QRect(W / 2 - iw / 2 + offset.x(), top, iw, size), image);
        }
        break;
    }
    case ClipFader:
    case ClipFaderRelative: {
        // The image is stretched over the whole track and a clip band decides how much of it
        // appears, so the picture does not deform as the value moves.
        const bool relative = m_faderMode == ClipFaderRelative;
        const QPoint shift = relative ? offset : QPoint(0, 0);
        QRect target = m_horizontal ? QRect(begin, H / 2 - ih / 2, W - begin - end, ih)
                                    : QRect(W / 2 - iw / 2, begin, iw, H - begin - end);
        target.translate(shift);
        // The band along the track that shows, across the whole widget.
        int from, to;
        // The band starts at the widget's edge, not at the track's start; with p = 30 it covers
        // pixels 0 to 29, or 30 to the last one when inverted.
        if (!relative) {
            from = m_inverted ? p : 0;
            to = m_inverted ? (m_horizontal ? W : H) - 1 : p - 1;
        } else {
            // With a track of 80 starting at 10 the middle is 50: value 0.75 shows pixels 50 to
            // 69, value 0.25 shows 30 to 49.
            const int middle = begin + length / 2;
            from = shown >= 0.5 ? middle : p;
            to = (shown >= 0.5 ? p : middle) - 1;
            // At value 0.5 the band would run from 50 to 49 and be empty; widening it to 49..50
            // keeps a two-pixel mark at the middle.
            if (to == from - 1) {
                --from;
                ++to;
            }
        }
        const QRect band = m_horizontal ? QRect(QPoint(from, 0), QPoint(to, H - 1))
                                        : QRect(QPoint(0, from), QPoint(W - 1, to));
        const vqPixmap image = l.buildImage(frame, target.width(), target.height());
        // ReplaceClip drops the clip the painter had; the restore() below brings it back.
        painter.setClipRect(band, Qt::ReplaceClip);
        if (!image.isNull())
            painter.drawImage(target, image);
        break;
    }
    case AnimatedFader: {
        // Rounds to the nearest frame: 11 frames at 0.26 give int(2.6 + 0.5) = 3. A handle with a
        // single frame draws nothing in this mode.
        const int n = int(l.frames.size());
        if (!l.fakePixmap && n > 1)
            l.drawLayer(painter, l.frameImage(int((n - 1) * shown + 0.5)), offset);
        break;
    }
    }
    painter.restore();
}

void vqMeter::drawOffsetMarker(QPainter& painter)
{
    if (m_coronaLayer < 1 || m_coronaLayer > LayerCount)
        return;
    RenderData& l = layer(m_coronaLayer - 1);
    if (l.drawIntensity <= 0 || !hasLook(l))
        return;
    painter.save();
    if (l.drawIntensity != 255)
        painter.setOpacity(l.drawIntensity / 255.0);
    // Clamped first and mirrored afterwards, so the inverted result stays in 0..1 too.
    double g = clamp01(m_value + m_valueOffset);
    if (m_inverted)
        g = 1.0 - g;
    const int q = int(trackLength() * g + m_beginHandleOffset);
    const vqPixmap frame = l.frameImage(0);
    const int iw = frame.width(), ih = frame.height();
    const vqPixmap image = l.buildImage(frame, iw, ih);
    // The centre is held back at the far end: in a width of 100, a marker 20 wide has its centre
    // at 80 at most and covers pixels 71 to 90.
    const int cx = m_horizontal ? std::min(q, width() - iw) : width() / 2;
    const int cy = m_horizontal ? height() / 2 : std::min(q, height() - ih);
    if (!image.isNull())
        painter.drawImage(QPoint(cx - (iw - 1) / 2 + l.pixmapOffset.x(), cy - (ih - 1) / 2 + l.pixmapOffset.y()),
                          image);
    painter.restore();
}

// ---- vqFader -----------------------------------------------------------------------------

vqFader::vqFader(QWidget* parent, const char* name) : vqMeter(parent, name)
{
    // Moves now arrive without a button held; dragTo ignores those unless a gesture is running.
    setMouseTracking(true);
    // Only the wheel bit: no focus by click or tab.
    setFocusPolicy(Qt::FocusPolicy(4));
}

// A fader that goes (its page replaced under the pointer) ends the gesture it began, so
// the host is not left with the parameter touched.
vqFader::~vqFader() { endGesture(); }

void vqFader::endGesture()
{
    if (!m_gestureActive)
        return;
    // Cleared before the signal, so a receiver that hides the fader in response does not cause a
    // second end.
    m_gestureActive = false;
    emit endValueChange();
}

// Hidden (the host closed the view, a page covered it), the fader gets no release.
void vqFader::hideEvent(QHideEvent* e)
{
    endGesture();
    vqMeter::hideEvent(e);
}

// The choice is made at each press and wheel turn and holds for the moves that follow. Alt, with
// or without Shift, selects the plain value, as does a hidden morph.
void vqFader::chooseDragTarget(Qt::KeyboardModifiers modifiers)
{
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    if (!m_showMorph)
        m_dragTarget = vqPoti::DragValue;
    else if (shift && !alt)
        m_dragTarget = vqPoti::DragMorphEnd;
    else if (!shift && !alt)
        m_dragTarget = vqPoti::DragValueKeepMorphEnd;
    else
        m_dragTarget = vqPoti::DragValue;
}

// The quantity the gesture moves: value 0.3 with morph length 0.2 gives 0.5 when the morph end is
// dragged.
double vqFader::current() const { return m_dragTarget == vqPoti::DragMorphEnd ? m_value + m_morphLength : m_value; }

void vqFader::applyGestureValue(double x)
{
    switch (m_dragTarget) {
    case vqPoti::DragValueKeepMorphEnd: {
        // Computed before the emit, since a receiver may change m_value during it. From value 0.3
        // and length 0.2 the end is 0.5; once x = 0.4 is applied, the length sent is 0.1.
        const double end = m_value + m_morphLength;
        emit valueChanged(x);
        emit changeMorphLength(end - m_value);
        break;
    }
    case vqPoti::DragMorphEnd: emit changeMorphLength(x - m_value); break;
    default: emit valueChanged(x); break;
    }
}

void vqFader::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    chooseDragTarget(e->modifiers());
    if (e->buttons() & Qt::RightButton)
        return;
    const QPointF at(qRound(e->localPos().x()), qRound(e->localPos().y()));
    // The press position becomes the reference from which a Control drag is slowed.
    m_fineReference = trackValueAt(at);
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        // The reset is one touch of the parameter: its begin and end come together, and
        // the release that follows only asks for the value display.
        emit beginValueChange();
        if (m_showMorph)
            emit unassignMorph();
        else
            applyGestureValue(std::clamp(m_defaultValue, 0.0, 1.0));
        emit endValueChange();
    } else if (m_dragTarget == vqPoti::DragMorphEnd) {
        // Grabbing the morph end opens the gesture without moving anything; the end follows from
        // the first move on.
        emit beginValueChange();
        m_gestureActive = true;
    } else {
        dragTo(e);
    }
}

void vqFader::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
    // Keeps small movements after an Alt click from pulling the value off its default.
    if (e->modifiers() == Qt::AltModifier)
        return;
    dragTo(e);
}

void vqFader::dragTo(QMouseEvent* e)
{
    // The first event with the left button held opens the gesture, so a plain press both begins it
    // and jumps to the pointer.
    if (!m_gestureActive) {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        m_gestureActive = true;
        emit beginValueChange();
    }
    const QPointF at(qRound(e->localPos().x()), qRound(e->localPos().y()));
    double v = trackValueAt(at);
    const double now = current();
    // With the reference at 0.5 and the pointer at 0.7, Control gives 0.2 * 0.25 + 0.5 = 0.55.
    // Without Control the reference keeps following the pointer, so pressing the key in mid-drag
    // slows the motion from there without a jump.
    if (e->modifiers() & Qt::ControlModifier)
        v = (v - m_fineReference) * 0.25 + m_fineReference;
    else
        m_fineReference = v;
    if (v != now)
        applyGestureValue(std::clamp(v, 0.0, 1.0));
}

void vqFader::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    // An Alt click leaves no gesture open, so its release takes the second branch.
    if (m_gestureActive) {
        m_gestureActive = false;
        emit endValueChange();
    } else if (e->button() == Qt::LeftButton) {
        emit displayValueRequested();
    }
}

void vqFader::wheelEvent(QWheelEvent* e)
{
    chooseDragTarget(e->modifiers());
    const QPoint angle = e->angleDelta();
    double step = (angle.y() != 0 ? angle.y() : angle.x()) * kWheelStep;
    if (m_invMouseWheel)
        step = -step;
    if (e->modifiers() & Qt::ShiftModifier)
        step *= 0.1;
    // m_wheelRun is a signed count of notches that left the value unchanged, as when a receiver
    // rounds to coarse steps. Its product with the step is positive while the direction holds, and
    // the step then grows; a turn the other way starts afresh.
    if (m_wheelRun * step > 0.0)
        step *= std::abs(m_wheelRun);
    else
        m_wheelRun = 0;
    const double before = current();
    applyGestureValue(std::clamp(before + step, 0.0, 1.0));
    // Reads the value back to see whether a receiver took the step. While it stays put, the run
    // goes 1, 2, 3, 6, 12, so successive full notches try 0.02, 0.02, 0.04, 0.06 and 0.12.
    if (current() == before) {
        const int direction = step > 0.0 ? 1 : -1;
        if (std::abs(m_wheelRun) <= 2)
            m_wheelRun += direction;
        else if (std::abs(m_wheelRun) < kMaxWheelRun)
            m_wheelRun *= 2;
    } else {
        m_wheelRun = 0;
    }
    e->accept();
}
