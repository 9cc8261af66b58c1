/*
 * Draws a piano keyboard from layer images and turns mouse input into note signals. Painting and
 * hit testing share the same geometry: whiteKeyWidth divides the widget among the white keys, and
 * black keys sit on the boundaries between them. paintKeys walks the key range once and passes
 * each key to drawWhiteKey or drawBlackKey, whose images colorKeyImage tints or fades. On the
 * input side m_heldNote is the one note the mouse holds; press, drag, release, hiding and
 * destruction all go through it, so that a started note gets its noteOff.
 */
#include "vqHXPI/vqQtGUI/widgets/vqKeyboardDisplay.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Frame of a white key by note (C D E F G A B) and of a black key (C# D# F# G# A#).
int whiteFrame(int key)
{
    // An entry of -1 marks a black key, which has no white frame; the key must not be negative
    // here.
    static const int frames[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
    return frames[key % 12];
}

int blackFrame(int key)
{
    static const int frames[12] = {-1, 0, -1, 1, -1, -1, 2, -1, 3, -1, 4, -1};
    return frames[key % 12];
}

} // namespace

vqKeyboardDisplay::vqKeyboardDisplay(QWidget* parent) : QWidget(parent), ChildPainter(this)
{
    // The array has no initialiser of its own. State 1 makes colorKeyImage return the image of an
    // active key unchanged.
    m_sliceState.fill(1);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt sends moves only while a button is down, and hoveringKey would stay
    // silent for a plain hover.
    setMouseTracking(true);
}

// A key held when the keyboard goes (its page replaced, the editor closed) would never see
// its release: the note ends with the keyboard.
vqKeyboardDisplay::~vqKeyboardDisplay() { releaseHeldNote(); }

void vqKeyboardDisplay::releaseHeldNote()
{
    m_glissandoActive = false;
    if (m_heldNote < 0)
        return;
    const int key = m_heldNote;
    // Cleared before the signal, so a slot that calls back into releaseHeldNote finds nothing left
    // to release.
    m_heldNote = -1;
    emit noteOff(key);
}

// Hidden, the keyboard gets no release of the button that holds a key: the host closed
// the view under the pointer, or a page covered it.
void vqKeyboardDisplay::hideEvent(QHideEvent* e)
{
    releaseHeldNote();
    QWidget::hideEvent(e);
}

bool vqKeyboardDisplay::isBlack(int key)
{
    // The second modulo brings negative keys into 0..11: -1 becomes 11, a B, and so white.
    const int note = ((key % 12) + 12) % 12;
    return note == 1 || note == 3 || note == 6 || note == 8 || note == 10;
}

bool vqKeyboardDisplay::isSounding(int key) const { return inRange(key) && m_sounding[size_t(key)]; }

void vqKeyboardDisplay::setCurKeyswitch(int key)
{
    // The previous mark is cleared first, so at most one key carries it.
    if (inRange(m_curKeyswitch))
        m_currentKeyswitch[size_t(m_curKeyswitch)] = false;
    m_curKeyswitch = key;
    if (inRange(key) && !m_currentKeyswitch[size_t(key)]) {
        m_currentKeyswitch[size_t(key)] = true;
        invalidate();
    }
}

void vqKeyboardDisplay::testNoteOn(int key, int)
{
    // Repeating a state the key already has causes no repaint.
    if (!inRange(key) || m_sounding[size_t(key)])
        return;
    m_sounding[size_t(key)] = true;
    invalidate();
}

void vqKeyboardDisplay::testNoteOff(int key)
{
    if (!inRange(key) || !m_sounding[size_t(key)])
        return;
    m_sounding[size_t(key)] = false;
    invalidate();
}

// ---- geometry ----------------------------------------------------------------------------

double vqKeyboardDisplay::whiteKeyWidth() const
{
    int whites = 0;
    for (int key = m_lowKey; key <= m_highKey; ++key)
        if (!isBlack(key))
            ++whites;
    // A range without white keys, such as a single black key, takes the whole width instead of
    // dividing by zero. Keys 0 to 11 hold 7 whites, so a width of 140 gives 20 each.
    return whites == 0 ? double(width()) : double(width()) / whites;
}

int vqKeyboardDisplay::blackKeyWidth() const { return int(whiteKeyWidth() * 0.6000000000000001) | 1; }

// C# and F# lean left of the boundary, D# and A# lean right, and G# is centred. For a black width
// of 13, q is 3: C# starts at -9, D# at -3 and G# at -6, before the skin's own offsets are added.
int vqKeyboardDisplay::blackKeyOffset(int key, int blackWidth) const
{
    int q = blackWidth / 4;
    // Keeps at least one pixel across the boundary for black keys narrower than 4 pixels.
    if (q == 0)
        q = 1;
    switch (((key % 12) + 12) % 12) {
    case 1: return q + 1 - blackWidth + m_blackOffset[0];
    case 3: return -q + m_blackOffset[1];
    case 6: return q + 1 - blackWidth + m_blackOffset[2];
    case 8: return -(blackWidth / 2) + m_blackOffset[3];
    case 10: return -q + m_blackOffset[4];
    default: return 0;
    }
}

int vqKeyboardDisplay::keyAt(int x, int y) const
{
    const int H = height();
    if (y < 0 || y > H)
        return -1;
    const double f = whiteKeyWidth();
    const int halfBlack = blackKeyWidth() / 2; // whole pixels either side of the boundary
    // Black keys first, in their upper part; their hit zone is centred on the boundary.
    if (!(y > (3 * H) / 5)) {
        // s is the right edge of the white keys passed so far, which at a black key is the
        // boundary it sits on. With white keys 20 wide, C# is hit from x = 14 to 26. The skin's
        // black offsets do not move this zone.
        double s = 0.0;
        for (int key = m_lowKey; key <= m_highKey; ++key) {
            if (!isBlack(key))
                s += f;
            else if (s - halfBlack <= x && x <= s + halfBlack)
                return key;
        }
    }
    double s = 0.0;
    for (int key = m_lowKey; key <= m_highKey; ++key) {
        if (isBlack(key))
            continue;
        // The right edge is exclusive, so a point on a boundary belongs to the key on its right.
        if (s <= x && x < s + f)
            return key;
        s += f;
    }
    return -1;
}

// ---- drawing -----------------------------------------------------------------------------

vqPixmap vqKeyboardDisplay::colorKeyImage(const vqPixmap& image, int key) const
{
    // The first match wins: current key switch, key switch, beyond the MIDI range, then slice
    // state and active range. The alpha of each tint colour doubles as its strength.
    const bool black = isBlack(key);
    auto tinted = [&](const QColor& colour) { return vqPixmap::colorized(image, colour, colour.alpha()); };
    if (inRange(key) && m_currentKeyswitch[size_t(key)])
        return tinted(black ? m_curKeyswitchBlack : m_curKeyswitchWhite);
    if (inRange(key) && m_keyswitch[size_t(key)])
        return tinted(black ? m_keyswitchBlack : m_keyswitchWhite);
    if (key > 127)
        return vqPixmap::faded(image, m_inactiveDrawIntensity);
    const bool active = key >= m_activeLowKey && key <= m_activeHighKey;
    const int slice = inRange(key) ? m_sliceState[size_t(key)] : 0;
    if (active && slice == 2)
        return tinted(black ? m_rexBlack : m_rexWhite);
    if (active && slice != 0)
        return image;
    return vqPixmap::faded(image, m_inactiveDrawIntensity);
}

void vqKeyboardDisplay::drawKeyImage(QPainter& painter, const RenderData& l, const vqPixmap& image, int key,
                                     const QRect& rect, const QPoint& at) const
{
    // The image is brought to the key's size before it is coloured; an image that cannot be built
    // draws nothing.
    const vqPixmap built = l.buildImage(image, rect.width(), rect.height());
    if (built.isNull())
        return;
    painter.drawImage(at, colorKeyImage(built, key));
}

void vqKeyboardDisplay::drawBlackKey(QPainter& painter, int key, const QRect& rect, bool sounding)
{
    RenderData& l = layer(sounding ? 3 : 1);
    const vqPixmap image = l.frameImage(blackFrame(key));
    if (!image.isNull())
        drawKeyImage(painter, l, image, key, rect, rect.topLeft() + l.pixmapOffset);
}

void vqKeyboardDisplay::drawWhiteKey(QPainter& painter, int key, const QRect& rect, bool sounding)
{
    // The end keys have frames of their own, 7 and 8, which take priority over the note's frame.
    const int frame = key == m_lowestKey ? 7 : (key == m_highestKey ? 8 : whiteFrame(key));
    RenderData& l = layer(sounding ? 2 : 0);
    const vqPixmap image = l.frameImage(frame);
    if (!image.isNull()) {
        drawKeyImage(painter, l, image, key, rect, rect.topLeft() + l.pixmapOffset);

        // The neighbour drawn next, and the white key after it.
        int neighbour = -1;
        if (m_drawLeftToRight) {
            if (key < 127 && key != m_highestKey)
                neighbour = key + 1;
        } else if (key > 0 && key != m_lowestKey) {
            neighbour = key - 1;
        }
        if (neighbour >= 0) {
            int nextWhite = neighbour;
            // Between E and F or B and C the neighbour is itself white, so there is no shade and
            // nextWhite stays as it is.
            if (isBlack(neighbour)) {
                RenderData& shade = layer(4);
                const int shadeFrame = (sounding ? 1 : 0) + (isSounding(neighbour) ? 2 : 0);
                const vqPixmap shadeImage = shade.frameImage(shadeFrame);
                if (!shadeImage.isNull()) {
                    // The shade sits at the boundary with the next key: the right edge of this key
                    // when drawing left to right, the left edge otherwise.
                    const int along = m_drawLeftToRight ? int(whiteKeyWidth()) : 0;
                    const QPoint at(rect.left() + shade.pixmapOffset.x() + blackKeyOffset(neighbour, blackKeyWidth())
                                        + along,
                                    rect.top() + shade.pixmapOffset.y());
                    // Passing the white key makes the shade take that key's tint or fade, not the
                    // black key's.
                    drawKeyImage(painter, shade, shadeImage, key, rect, at);
                }
                nextWhite = m_drawLeftToRight ? neighbour + 1 : neighbour - 1;
            }
            // The edge belongs to the sounding key only; a next key outside 0..127 counts as
            // silent.
            if (sounding && !isSounding(nextWhite)) {
                RenderData& edge = layer(5);
                const vqPixmap edgeImage = edge.frameImage(0);
                if (!edgeImage.isNull())
                    drawKeyImage(painter, edge, edgeImage, key, rect, rect.topLeft() + edge.pixmapOffset);
            }
        }
    }

    // Octave numbers on the C keys.
    if (key % 12 == 0 && key != m_lowestKey && key != m_highestKey && m_octaveNoLayer >= 1
        && m_octaveNoLayer <= LayerCount) {
        const RenderData& numbers = layer(m_octaveNoLayer - 1);
        painter.setPen(numbers.textColor);
        painter.setFont(skinFont(font(), painter.device()));
        // Key 60 is labelled 60 / 12 - 2 = 3.
        painter.drawText(rect.translated(numbers.textOffset),
                         int(alignmentFlags(numbers.textAlignment) | Qt::TextSingleLine),
                         QString::number(key / 12 - 2));
    }
}

void vqKeyboardDisplay::drawBackground(QPainter& painter)
{
    // The range check keeps the shift within the 32 bits of the mask.
    paintLayerStack(painter, 0, 6, m_octaveNoLayer >= 0 && m_octaveNoLayer < 32 ? 1u << m_octaveNoLayer : 0u);
}

void vqKeyboardDisplay::paintKeys(QPainter& painter)
{
    drawBackground(painter);
    const int W = width(), H = height();
    const double f = whiteKeyWidth();
    const int b = blackKeyWidth();
    const int blackHeight = (3 * H) / 5;
    if (m_highKey < m_lowKey)
        return;
    // t is the distance covered by white keys, from the left edge or, when drawing right to left,
    // from the right edge. It grows only on white keys, so at a black key it is the boundary
    // between its neighbours.
    double t = 0.0;
    const int count = m_highKey - m_lowKey + 1;
    for (int i = 0; i < count; ++i) {
        const int key = m_drawLeftToRight ? m_lowKey + i : m_highKey - i;
        if (!isBlack(key)) {
            // Both ends are rounded from the running sum, so fractional widths do not add up to an
            // error. QRect includes its second corner, so neighbours share one column: with a
            // width of 20 the first two keys span 0..20 and 20..40.
            const int from = m_drawLeftToRight ? int(t + 0.5) : W - int(t + f + 0.5);
            const int to = m_drawLeftToRight ? int(t + f + 0.5) : W - int(t + 0.5);
            drawWhiteKey(painter, key, QRect(QPoint(from, 0), QPoint(to, H - 1)), isSounding(key));
            t += f;
        } else {
            const int anchor = m_drawLeftToRight ? int(t + 0.5) : W - int(t + 0.5);
            drawBlackKey(painter, key, QRect(anchor + blackKeyOffset(key, b), 0, b, blackHeight), isSounding(key));
        }
    }
}

void vqKeyboardDisplay::paintLayers(QPainter& painter) { paintKeys(painter); }

bool vqKeyboardDisplay::paint(QPaintEvent* event)
{
    ChildPainter::paint(event);
    // The keys once more, straight onto the widget: sounding marks show at every repaint.
    QPainter painter(this);
    paintKeys(painter);
    return false;
}

void vqKeyboardDisplay::paintEvent(QPaintEvent* e)
{
    // paint returns false here, so QWidget's handler runs only if a subclass's paint returns true.
    if (paint(e))
        QWidget::paintEvent(e);
}

// ---- input -------------------------------------------------------------------------------

void vqKeyboardDisplay::mousePressEvent(QMouseEvent* e)
{
    const QPoint at(qRound(e->localPos().x()), qRound(e->localPos().y()));
    const int key = keyAt(at.x(), at.y());
    if (e->button() != Qt::LeftButton) {
        // The key may be -1 when the point hits none.
        emit contextMenuRequested(key, at);
        return;
    }
    e->accept();
    if (key < 0)
        return;
    const int H = height();
    const int depth = isBlack(key) ? (3 * H) / 5 : H - 1;
    // With a height of 100, a black key is 60 deep, so a hit at y = 30 gives 30 * 127 / 60 = 63.
    // The clamp lifts a hit at the very top to 1, and a widget one pixel high plays white keys at
    // 127.
    const int velocity = depth > 0 ? std::clamp(at.y() * 127 / depth, 1, 127) : 127;
    m_velocity = velocity;
    m_heldNote = key;
    emit noteOn(key, velocity);
    // A press on a key switch does not start a glissando, and a running one skips key switches
    // below.
    if (m_glissando && !(inRange(key) && m_keyswitch[size_t(key)]))
        m_glissandoActive = true;
    if (key != m_selectedKey) {
        m_selectedKey = key;
        invalidate();
    }
}

void vqKeyboardDisplay::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint at(qRound(e->localPos().x()), qRound(e->localPos().y()));
    // Qt keeps sending moves to the pressed widget after the pointer leaves it. The note ends
    // there, but m_glissandoActive stays set, so coming back with the button down starts a note
    // again.
    if (!rect().contains(at)) {
        if (m_heldNote >= 0) {
            emit noteOff(m_heldNote);
            m_heldNote = -1;
        }
        return;
    }
    if (e->button() != Qt::NoButton)
        return;
    const int key = keyAt(at.x(), at.y());
    if (key < 0)
        return;
    if (m_glissandoActive && key != m_heldNote && !(inRange(key) && m_keyswitch[size_t(key)])) {
        // The old note ends before the new one starts, so the mouse holds one note at a time.
        if (m_heldNote >= 0)
            emit noteOff(m_heldNote);
        m_heldNote = key;
        emit noteOn(key, m_velocity);
    }
    emit hoveringKey(key);
}

void vqKeyboardDisplay::mouseReleaseEvent(QMouseEvent* e)
{
    m_glissandoActive = false;
    // After a drag off the keyboard m_heldNote is already -1, so the release sends no second
    // noteOff.
    if (e->button() == Qt::LeftButton && m_heldNote >= 0) {
        emit noteOff(m_heldNote);
        m_heldNote = -1;
    }
}
