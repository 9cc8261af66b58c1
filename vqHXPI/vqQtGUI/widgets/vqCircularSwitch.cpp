/*
 * Turns presses, drags and wheel steps into the value of one of n positions and emits it; no
 * handler moves the switch itself, and a new value enters through setValue, which hands it to
 * vqFrame. A press stores a starting value and an anchor point, each move computes the value
 * afresh from these two, and the release ends the gesture. Presses and drags cut the range 0 to 1
 * into n equal slices and emit k / (n - 1) for slice k.
 */
#include "vqHXPI/vqQtGUI/widgets/vqCircularSwitch.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The switch's own shortened constants for pi/2, pi, 3pi/2, 2pi and pi/180; positions
// chosen by a press depend on them at the edges of the range.
constexpr double kQuarter = 1.57079632675;
constexpr double kHalf = 3.1415926535;
constexpr double kThreeQuarters = 4.71238898025;
constexpr double kFull = 6.283185307;
constexpr double kDegree = 0.017453292519444445;

} // namespace

vqCircularSwitch::vqCircularSwitch(QWidget* parent, const char* name) : vqFrame(parent, name) {}

vqCircularSwitch::~vqCircularSwitch() = default;

int vqCircularSwitch::positionCount() const
{
    const RenderData& first = layer(0);
    return first.fakePixmap ? 1 : int(first.frames.size());
}

double vqCircularSwitch::value() const
{
    const RenderData& first = layer(0);
    if (first.fakePixmap || first.frames.size() < 2)
        return 0.5;
    return double(position()) / double(first.frames.size() - 1);
}

void vqCircularSwitch::setValue(double v) { vqFrame::setValue(v); }

QPoint vqCircularSwitch::switchCentre() const
{
    RenderData& first = const_cast<vqCircularSwitch*>(this)->layer(0);
    // Frame 0 is measured whatever the position, so the centre stays put while the switch turns.
    const vqPixmap frame = first.frameImage(0);
    const int iw = frame.width(), ih = frame.height();
    const int W = width(), H = height();
    // The alignment is read as a three by three grid: 0 to 2 top, 3 to 5 middle, 6 to 8 bottom,
    // and within each row left, centre, right. A 40 pixel wide frame in a 100 pixel wide widget
    // with alignment 4 starts at 30, so its centre is at 50 before the offsets. A frame at least
    // as large as the widget is not shifted.
    const int a = int(first.pixmapAlignment);
    int down = 0;
    if (ih < H && a > 2) {
        if (a <= 5)
            down = (H - ih) / 2;
        else if (a <= 8)
            down = H - ih;
    }
    int across = 0;
    if (iw < W) {
        if (a == 1 || a == 4 || a == 7)
            across = (W - iw) / 2;
        else if (a == 2 || a == 5 || a == 8)
            across = W - iw;
    }
    return QPoint(int(iw * 0.5 + across + first.pixmapOffset.x() + m_centerOffset.x()),
                  int(ih * 0.5 + down + first.pixmapOffset.y() + m_centerOffset.y()));
}

void vqCircularSwitch::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int n = positionCount();
    // This also keeps the divisions by n - 1 below from dividing by zero.
    if (n < 2)
        return;
    // Alt must be the only modifier. Clearing the gesture makes the moves that follow this press
    // do nothing.
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        emit valueChanged(m_defaultValue);
        m_gestureActive = false;
        return;
    }
    const QPoint c = switchCentre();
    const double cx = c.x(), cy = c.y();
    const double px = qRound(e->localPos().x()), py = qRound(e->localPos().y());
    double start;
    bool pointed = false;
    // 18 is a squared distance, about 4.2 pixels: an offset of (3, 3) counts as pointing, (4, 1)
    // does not. It also keeps 0/0 out of the quotients below; a lone zero divisor gives infinity,
    // whose arctangent is the right quarter turn.
    if ((py - cy) * (py - cy) + (cx - px) * (cx - px) >= 18.0) {
        // The pointer's angle, clockwise from six o'clock.
        double theta;
        if (px <= cx && py >= cy)
            theta = std::atan((cx - px) / (py - cy));
        else if (px <= cx)
            theta = std::atan((cy - py) / (cx - px)) + kQuarter;
        else if (py < cy)
            theta = std::atan((px - cx) / (cy - py)) + kHalf;
        else
            theta = std::atan((py - cy) / (px - cx)) + kThreeQuarters;
        // A single wrap is enough as long as turnAngle stays within -360 to 360.
        theta -= m_turnAngle * kDegree;
        if (theta > kFull)
            theta -= kFull;
        else if (theta < 0.0)
            theta += kFull;
        // With a range of 180 degrees the dead zone takes 90 on either side of six o'clock, so
        // nine o'clock gives 0, twelve 0.5 and three 1.
        const double range = m_circularRange * kDegree;
        start = std::clamp((theta - (kFull - range) * 0.5) / range, 0.0, 1.0);
        pointed = true;
    } else {
        // Too close to the centre for an angle: start from where the switch stands.
        start = value();
    }
    m_pressValue = start;
    m_anchorY = py;
    m_anchorX = px;
    m_gestureActive = true;
    // A click on a position's legend selects it: the position a drag would show before it
    // has moved.
    if (pointed)
        emit valueChanged(std::min(double(int(start * n)) / double(n - 1), 1.0));
}

void vqCircularSwitch::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_gestureActive)
        return;
    const int n = positionCount();
    if (n < 2)
        return;
    // Dividing by n makes the pixels per position the same for any number of positions. With n =
    // 5, 15 pixels up from 0.5 give 0.71, which falls in slice 3 and emits 0.75.
    const double step = 0.07 / n;
    const double dy = qRound(e->localPos().y()) - m_anchorY;
    const double dx = qRound(e->localPos().x()) - m_anchorX;
    // Only the longer axis counts, the horizontal one on a tie; y grows downwards, hence the
    // minus.
    const double travel = std::fabs(dy) > std::fabs(dx) ? -dy * step : dx * step;
    double m = m_pressValue + travel;
    if (m_endless) {
        while (m > 1.0)
            m -= 1.0;
        while (m < 0.0)
            m += 1.0;
    } else {
        m = std::clamp(m, 0.0, 1.0);
    }
    // At m = 1.0 the slice is n, one past the last, and the quotient exceeds 1; the minimum brings
    // it back to the last position. The value is emitted at every move, also when the position has
    // not changed.
    emit valueChanged(std::min(double(int(m * n)) / double(n - 1), 1.0));
}

void vqCircularSwitch::mouseReleaseEvent(QMouseEvent*)
{
    m_gestureActive = false;
    emit mouseReleased();
}

void vqCircularSwitch::wheelEvent(QWheelEvent* e)
{
    // Accepted before the count is checked, so a switch with fewer than two positions still keeps
    // the event from its parent.
    e->accept();
    const int n = positionCount();
    if (n < 2)
        return;
    const double c = double(position()) / double(n - 1);
    const QPoint angle = e->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    // The 0.01 keeps the truncation from losing a position when (n - 1) * c lands just below a
    // whole number. The size of delta does not matter, only its sign.
    int k = int((n - 1) * c + 0.01) + (delta > 0 ? 1 : -1);
    if (m_endless) {
        while (k >= n)
            k -= n;
        while (k < 0)
            k += n;
    } else {
        k = std::clamp(k, 0, n - 1);
    }
    emit valueChanged(std::min(double(k) / double(n - 1), 1.0));
}

void vqCircularSwitch::paintLayers(QPainter& painter)
{
    vqFrame::paintLayers(painter);
    if (m_graphicalHelp) {
        const QPoint c = switchCentre();
        // QRect counts both corner points as inside, so this marks a 4 by 4 rectangle around the
        // centre that presses are measured from.
        painter.drawRect(QRect(QPoint(c.x() - 2, c.y() - 2), QPoint(c.x() + 1, c.y() + 1)));
    }
}

bool vqCircularSwitch::paint(QPaintEvent* event)
{
    vqFrame::paint(event);
    RenderData& first = layer(0);
    if (first.drawMode != RenderMode::AboveText)
        return false;
    QPainter painter(this);
    painter.setPen(first.textColor);
    painter.setFont(skinFont(font(), painter.device()));
    painter.drawText(QRect(first.textOffset, size()), int(alignmentFlags(first.textAlignment) | Qt::TextSingleLine),
                     first.text);
    // Drawn after the text, so the frame lies on top of it.
    const vqPixmap frame = first.frameImage(position());
    if (!frame.isNull())
        painter.drawImage(QPoint(0, 0), frame);
    return false;
}
