// How a render layer draws: frames, nine-slice resizing, colouring, alignment, shadow, draw
// mode and intensity, text in an image, prerendered images, and the knobs' value texts.

#include "vqHXPI/vqQtGUI/render/PixmapCache.h"
#include "vqHXPI/vqQtGUI/render/RenderData.h"
#include "vqHXPI/vqQtGUI/core/ValueStringRequester.h"
#include "vqHXPI/vqQtGUI/core/vqUtilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLayout>
#include <QLocale>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Upper bound on one series, which otherwise ends at the first image that cannot be loaded; the
// numbers run from 0 to 999.
constexpr int kMaxFrames = 1000;

// The numbered-series pattern of a skin name: each run of zeros (longest first, six down to
// two) becomes a decimal field of that width.
QString framePattern(const QString& name)
{
    QString pattern = name;
    // A single zero is not a counter, so "knob10.png" stays one fixed name.
    if (!pattern.contains(QLatin1String("00")))
        return pattern;
    // "knob_0000.png" becomes "knob_%04d.png"; trying "00" first would give two fields of width
    // two. An inserted field holds just one zero in a row, so the later, shorter runs leave it
    // alone.
    static const char* const runs[] = {"000000", "00000", "0000", "000", "00"};
    static const char* const fields[] = {"%06d", "%05d", "%04d", "%03d", "%02d"};
    for (int i = 0; i < 5; ++i)
        pattern.replace(QLatin1String(runs[i]), QLatin1String(fields[i]));
    return pattern;
}

// Fills the pattern's "%0Nd" fields with number. Nothing else in the name is a format: a
// '%' that a skin name carries stays as it is.
QString frameName(const QString& pattern, int number)
{
    QString out;
    out.reserve(pattern.size() + 4);
    for (int i = 0; i < pattern.size(); ++i) {
        // The length test comes before the look-ahead, so a '%' near the end of the name is copied
        // as plain text.
        if (pattern.at(i) == QLatin1Char('%') && i + 3 < pattern.size() && pattern.at(i + 1) == QLatin1Char('0')
            && pattern.at(i + 2) >= QLatin1Char('2') && pattern.at(i + 2) <= QLatin1Char('6')
            && pattern.at(i + 3) == QLatin1Char('d')) {
            // The width is a minimum: in a field of four, 7 gives "0007", while 100 in a field of
            // two gives "100".
            out += QStringLiteral("%1").arg(number, pattern.at(i + 2).digitValue(), 10, QLatin1Char('0'));
            // Together with the loop's own step this passes the four characters of the field.
            i += 3;
            continue;
        }
        out += pattern.at(i);
    }
    return out;
}

} // namespace

// ---- loading ----------------------------------------------------------------------------

void RenderData::setPixmapAnimation(const QString& name)
{
    // In prerender mode the name is only remembered, so that serialize still writes it. No frames
    // are loaded, those already held stay, and the owner is not told.
    if (prerender) {
        loadPrerendered();
        pixmapAnimation = name;
        return;
    }
    // The same name again costs nothing, and it also reloads nothing, even after the cache was
    // cleared.
    if (name == pixmapAnimation)
        return;
    pixmapAnimation = name;
    const QString pattern = framePattern(name);
    frames.clear();
    // An empty name means a layer without frames, which is still a change of look.
    if (pattern.isEmpty()) {
        notifyOwner();
        return;
    }
    PixmapCache& cache = pixmapCache();
    // Numbering starts at 0 and must have no gaps: with images 00, 01 and 02 present and 03
    // missing, the layer gets three frames. If 00 is missing it gets none.
    for (int i = 0; i < kMaxFrames; ++i) {
        const QString frame = frameName(pattern, i);
        vqPixmap image;
        auto found = cache.find(frame);
        if (found != cache.end()) {
            image = found->second;
        } else {
            image = vqPixmap(frame);
            // The missing image that ends a series is not put in the cache, so a later call tries
            // to load it again.
            if (image.width() <= 0 || image.height() <= 0)
                break;
            // Inserting into a flat_map moves its elements, so found must not be used after this
            // point.
            cache.emplace(frame, image);
        }
        // A cached entry can be empty too, because loadPrerendered stores its result without
        // testing it.
        if (image.width() <= 0 || image.height() <= 0)
            break;
        frames.append(image);
        // A name without a counter field gives the same frame for every number, so one image is
        // the whole animation; without this stop it would be added a thousand times.
        if (frame == pattern)
            break;
    }
    notifyOwner();
}

void RenderData::loadPrerendered()
{
    // An image once held is kept, even if the name it would be looked up by has changed since.
    if (!prerenderedImage.isNull())
        return;
    // The name is made from the layer's number and the widget's object name, so both must be set
    // before the first load.
    const QString name = prerenderFileName();
    PixmapCache& cache = pixmapCache();
    auto found = cache.find(name);
    if (found != cache.end()) {
        prerenderedImage = found->second;
        return;
    }
    prerenderedImage = vqPixmap(name);
    // Stored even when loading failed; later requests for this name then get the empty image from
    // the cache until it is cleared.
    cache.emplace(name, prerenderedImage);
}

void RenderData::setTransparentFakePixmap(bool on)
{
    // The fill depends on the flag, so the old image is dropped and frameImage builds a new one
    // when next asked.
    if (on != transparentFakePixmap)
        fakeImage = vqPixmap();
    transparentFakePixmap = on;
}

QSize RenderData::widgetSize() const
{
    const QWidget* w = widget();
    return w ? w->size() : QSize(-1, -1);
}

vqPixmap RenderData::frameImage(int index)
{
    if (fakePixmap) {
        if (!widget())
            return vqPixmap();
        const QSize size = widgetSize();
        // The fake image follows the widget: it is built on first use and again whenever the size
        // differs.
        if (fakeImage.isNull() || fakeImage.size() != size) {
            if (transparentFakePixmap) {
                QImage image(size, QImage::Format_ARGB32);
                // White with zero alpha needs the plain format, since a premultiplied pixel cannot
                // have colour above its alpha.
                image.fill(0x00ffffffu);
                fakeImage = image;
            } else {
                QImage image(size, QImage::Format_ARGB32_Premultiplied);
                image.fill(0xffffffffu);
                fakeImage = image;
            }
        }
        return fakeImage;
    }
    // An index past the end shows the last frame: with three frames, 5 becomes 2. Without frames
    // the index becomes -1, and any negative index gives an empty pixmap.
    index = std::min(index, int(frames.size()) - 1);
    return index < 0 ? vqPixmap() : frames.at(index);
}

// ---- building ---------------------------------------------------------------------------

QRect RenderData::bumpCenter(const QImage& image) const
{
    // Bumps count from 0 upwards; with all four negative the image is not resized at all.
    if (bumpLeft < 0 && bumpTop < 0 && bumpRight < 0 && bumpBottom < 0)
        return QRect();
    const int w = image.width();
    const int h = image.height();
    const int x1 = std::max(bumpLeft, 0);
    const int y1 = std::max(bumpTop, 0);
    // One bump is enough to make an axis resizable, and the other side then counts as 0. For a
    // width of 20 with left and right 5 the centre is columns 5 to 14. Without a bump on the axis
    // x2 is x1 - 1, an empty span that the callers read as "do not resize this way".
    const int x2 = (bumpLeft >= 0 || bumpRight >= 0) ? w - std::max(bumpRight, 0) - 1 : x1 - 1;
    const int y2 = (bumpTop >= 0 || bumpBottom >= 0) ? h - std::max(bumpBottom, 0) - 1 : y1 - 1;
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

vqPixmap RenderData::buildImage(const QImage& source, int width, int height) const
{
    vqPixmap result;
    const QRect centre = bumpCenter(source);
    // The rectangle is null without bumps, and also when the bumps use up the image exactly on
    // both axes. Either way the source keeps its own size.
    if (centre.isNull()) {
        result = source;
    } else {
        // An axis with an empty centre keeps the source's length. The other takes the widget's
        // length less the shrink: 100 with a shrink of 4 gives 96.
        const bool across = centre.right() >= centre.left();
        const bool down = centre.bottom() >= centre.top();
        const int w = across ? width - bumpShrink.width() : source.width();
        const int h = down ? height - bumpShrink.height() : source.height();
        // Also catches a missing widget, whose size is -1 each way, if that axis is resized.
        if (w <= 0 || h <= 0)
            return vqPixmap();
        QImage target(w, h, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(source.devicePixelRatio());
        target.fill(0u);
        {
            // The block ends the painter, and with it the drawing, before target is handed on.
            QPainter painter(&target);
            drawNineSlice(painter, w, h, source, centre, bumpClipMode);
        }
        result = target;
    }
    // Colouring comes after the resize, so a gradient runs once over the final size and is not
    // repeated with the tiles.
    if (colorIntensity > 0) {
        if (colorTL == colorBR)
            result = vqPixmap::colorized(result, colorTL, colorIntensity);
        else
            result = vqPixmap::gradient(result, colorTL, colorBR, gradientAngle, colorIntensity);
    }
    return result;
}

namespace {

// One axis of the one-sided resize: copies pieces of the source along that axis.
// piece(sourceStart, length, targetStart) copies `length` rows (or columns).
template <typename Piece>
void resizeAxis(int size, int target, int c1, int c2, int clipMode, Piece&& piece)
{
    // The numbers in the comments below are for a source of 20 rows with c1 = 5 and c2 = 14, so
    // centre is 10 and end is 6.
    const int centre = c2 - c1 + 1;
    const int end = size - c2; // the centre's last row and everything after it
    if (target >= size - centre) {
        piece(0, c1, 0);
        // Tiles the centre up to where the tail starts, cutting the last tile. For target 30 that
        // is rows 5 to 14, then 9 more rows up to row 23, and the tail fills 24 to 29.
        for (int y = c1; y < target - end; y += centre)
            piece(c1, std::min(centre, target - end - y), y);
        piece(c2, end, target - end);
        return;
    }
    // Here the target is too short for both ends, and clipMode chooses which of them gives way.
    switch (clipMode) {
    // The head is kept and the tail loses its last rows: target 8 takes 5 rows from the head and
    // the first 3 of the tail.
    case 0: {
        const int top = std::min(c1, target);
        piece(0, top, 0);
        if (top < target)
            piece(c2, target - top, top);
        break;
    }
    case 1: {
        // Both ends shrink in proportion and keep their outer rows: for target 8, m is 8 * 5 / 10
        // = 4, so rows 0 to 3 and 16 to 19 are used. The divisor is greater than target here, so
        // it is above zero for any real size.
        const int m = target * c1 / (size - centre);
        piece(0, m, 0);
        if (m < target)
            piece(size - (target - m), target - m, m);
        break;
    }
    // The tail is kept whole and the head gives its inner rows: target 8 takes rows 3 and 4, then
    // 14 to 19. When even the tail is too long, only its last rows remain.
    case 2:
        if (end < target) {
            piece(c1 - (target - end), target - end, 0);
            piece(c2, end, target - end);
        } else {
            piece(size - target, target, 0);
        }
        break;
    // Any other mode draws nothing, leaving the target transparent. Mode 3 does not get here, as
    // drawNineSlice handles it first.
    default: break;
    }
}

} // namespace

void RenderData::drawNineSlice(QPainter& painter, int width, int height, const QImage& source, const QRect& centre,
                               int clipMode) const
{
    const int w = source.width();
    const int h = source.height();
    const int x1 = centre.left(), x2 = centre.right();
    const int y1 = centre.top(), y2 = centre.bottom();
    const bool across = x2 >= x1;
    const bool down = y2 >= y1;
    if (!across && !down) {
        painter.drawImage(0, 0, source);
        return;
    }
    // A bump of 0 makes an empty piece. It is skipped here because Qt can take a zero source size
    // to mean the rest of the image.
    auto copy = [&](int sx, int sy, int sw, int sh, int tx, int ty) {
        if (sw > 0 && sh > 0)
            painter.drawImage(QPoint(tx, ty), source, QRect(sx, sy, sw, sh));
    };

    // Mode 3 stretches the edges and the centre smoothly where the other modes tile them; the
    // corners keep their size. It works from the bumps themselves, and save and restore keep the
    // render hint from leaking into later drawing.
    if (clipMode == 3) {
        const int l = std::max(bumpLeft, 0), t = std::max(bumpTop, 0);
        const int r = std::max(bumpRight, 0), b = std::max(bumpBottom, 0);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        auto scaled = [&](int tx, int ty, int tw, int th, int sx, int sy, int sw, int sh) {
            if (tw > 0 && th > 0 && sw > 0 && sh > 0)
                painter.drawImage(QRect(tx, ty, tw, th), source, QRect(sx, sy, sw, sh));
        };
        // With a source width of 20, bumps of 5 and a target of 100, the middle 10 columns are
        // stretched over 90. In a target smaller than the bumps these lengths go negative and
        // scaled skips the pieces.
        const int tcw = width - l - r, tch = height - t - b;
        const int scw = w - l - r, sch = h - t - b;
        if (l > 0 && t > 0)
            scaled(0, 0, l, t, 0, 0, l, t);
        if (r > 0 && t > 0)
            scaled(width - r, 0, r, t, w - r, 0, r, t);
        if (l > 0 && b > 0)
            scaled(0, height - b, l, b, 0, h - b, l, b);
        if (r > 0 && b > 0)
            scaled(width - r, height - b, r, b, w - r, h - b, r, b);
        if (l > 0)
            scaled(0, t, l, tch, 0, t, l, sch);
        if (r > 0)
            scaled(width - r, t, r, tch, w - r, t, r, sch);
        if (t > 0)
            scaled(l, 0, tcw, t, l, 0, scw, t);
        if (b > 0)
            scaled(l, height - b, tcw, b, l, h - b, scw, b);
        scaled(l, t, tcw, tch, l, t, scw, sch);
        painter.restore();
        return;
    }

    if (across && down) {
        const int cw = x2 - x1 + 1, ch = y2 - y1 + 1;
        // As in resizeAxis, the right and bottom ends include the last column or row of the
        // centre. For a width of 20 with x2 = 14, rw is 6, and in a target of 30 the bands stop at
        // 24.
        const int rw = w - x2, bh = h - y2;
        const int bandEndX = width - rw, bandEndY = height - bh;
        // Corners.
        copy(0, 0, x1, y1, 0, 0);
        copy(x2, 0, rw, y1, bandEndX, 0);
        copy(0, y2, x1, bh, 0, bandEndY);
        copy(x2, y2, rw, bh, bandEndX, bandEndY);
        // Top and bottom bands, left and right bands, then the centre, tiled.
        for (int x = x1; x < bandEndX; x += cw) {
            // The last tile is cut so that it does not run under the right-hand corner.
            const int pw = std::min(cw, bandEndX - x);
            copy(x1, 0, pw, y1, x, 0);
            copy(x1, y2, pw, bh, x, bandEndY);
        }
        for (int y = y1; y < bandEndY; y += ch) {
            const int ph = std::min(ch, bandEndY - y);
            copy(0, y1, x1, ph, 0, y);
            copy(x2, y1, rw, ph, bandEndX, y);
            for (int x = x1; x < bandEndX; x += cw)
                copy(x1, y1, std::min(cw, bandEndX - x), ph, x, y);
        }
        return;
    }

    // One axis is resized; the other is copied at its full source length, which buildImage gave
    // the target as well.
    if (down)
        resizeAxis(h, height, y1, y2, clipMode, [&](int from, int count, int to) { copy(0, from, w, count, 0, to); });
    else
        resizeAxis(w, width, x1, x2, clipMode, [&](int from, int count, int to) { copy(from, 0, count, h, to, 0); });
}

// ---- drawing ----------------------------------------------------------------------------

void RenderData::drawLayer(QPainter& painter, const QImage& source, const QPoint& point) const
{
    // Zero intensity hides the whole layer. The test belongs here because drawWithShadow would
    // still draw the shadow.
    if (drawIntensity <= 0)
        return;
    const QSize size = widgetSize();
    const vqPixmap image = buildImage(source, size.width(), size.height());
    // The offset is taken from the built image, whose size may differ from the source's: a result
    // 60 wide, centred in a widget of 100, moves right by 20.
    drawWithShadow(painter, image, point + alignmentOffset(image.size(), size, pixmapAlignment));
}

void RenderData::drawWithShadow(QPainter& painter, const QImage& image, const QPoint& point) const
{
    vqPixmap shade;
    // Made from the image before it is faded, so drawIntensity does not weaken the shadow;
    // shadowIntensity alone sets its strength.
    if (shadowIntensity != 0)
        shade = vqPixmap::shadow(image, shadowBlur, shadowIntensity, shadowColor);
    vqPixmap shown = image;
    // The light modes need a light map even at full intensity, while other modes use the image
    // untouched from 256 up. No composition mode is set here, so the painter's current one
    // applies.
    if (drawMode == RenderMode::Hardlight || drawMode == RenderMode::Subtract)
        shown = vqPixmap::lightMap(image, drawIntensity);
    else if (drawIntensity < 256)
        shown = vqPixmap::faded(image, drawIntensity);
    // Drawn first so that it lies under the image.
    if (!shade.isNull())
        painter.drawImage(point + shadowOffset, shade);
    if (!shown.isNull())
        painter.drawImage(point, shown);
}

vqPixmap RenderData::buildAligned(const QImage& source, QPoint& point) const
{
    const QSize size = widgetSize();
    vqPixmap image = buildImage(source, size.width(), size.height());
    // The offset is added to what the caller passed in, so the same point must not go through here
    // twice.
    point += alignmentOffset(image.size(), size, pixmapAlignment);
    return image;
}

vqPixmap RenderData::buildWithText(const QImage& source, const QString& layerText, QPoint& point) const
{
    vqPixmap image = buildAligned(source, point);
    if (layerText.isEmpty())
        return image;
    const QSize size = widgetSize();
    // Without a widget or a real size there is no area to lay the text out in.
    if (size.width() <= 0 || size.height() <= 0)
        return image;
    QImage textImage(size, QImage::Format_ARGB32_Premultiplied);
    const QWidget* w = widget();
    // The text is aligned within the whole widget, shifted by textOffset, and not within the
    // layer's image.
    renderTextImage(textImage, layerText, QRect(QPoint(0, 0), size).translated(textOffset), textAlignment,
                    layerFont(w ? w->font() : QFont()), textColor);
    // May replace the image with one of the widget's size and reset point, so both must be used
    // together afterwards.
    compositeText(image, textImage, point, size);
    return image;
}

QPoint alignmentOffset(const QSize& imageSize, const QSize& targetSize, Alignment alignment)
{
    // The differences are negative when the image is larger than the target: 120 in 100 gives -20
    // at the right and -10 when centred, so the overhang is cut on the matching side.
    const int dx = targetSize.width() - imageSize.width();
    const int dy = targetSize.height() - imageSize.height();
    switch (alignment) {
    case Alignment::TopLeft: return QPoint(0, 0);
    case Alignment::TopCenter: return QPoint(dx / 2, 0);
    case Alignment::TopRight: return QPoint(dx, 0);
    case Alignment::CenterLeft: return QPoint(0, dy / 2);
    case Alignment::Center: return QPoint(dx / 2, dy / 2);
    case Alignment::CenterRight: return QPoint(dx, dy / 2);
    case Alignment::BottomLeft: return QPoint(0, dy);
    case Alignment::BottomCenter: return QPoint(dx / 2, dy);
    case Alignment::BottomRight: return QPoint(dx, dy);
    }
    return QPoint(0, 0);
}

Qt::Alignment alignmentFlags(Alignment alignment)
{
    const auto i = int32_t(alignment);
    // The value splits into row and column: 5 is column 2 and row 1, so right and vertically
    // centred. The range test protects the two tables.
    if (i < 0 || i > 8)
        return Qt::AlignJustify;
    static const Qt::Alignment horizontal[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    static const Qt::Alignment vertical[3] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    return horizontal[i % 3] | vertical[i / 3];
}

void renderTextImage(QImage& image, const QString& text, const QRect& rect, Alignment alignment, const QFont& font,
                     const QColor& colour)
{
    if (image.isNull())
        return;
    // The loop below reads each line as 32-bit pixels, so any other format has to be converted
    // first.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.fill(0xff000000u);
    {
        // The painter must be finished before the pixels are read and changed directly.
        QPainter painter(&image);
        painter.setFont(skinFont(font, &image));
        painter.setPen(Qt::white);
        painter.drawText(rect, int(alignmentFlags(alignment)), text);
    }
    const int cr = colour.red(), cg = colour.green(), cb = colour.blue();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // The weights add up to 32, so the shift by 5 keeps white at 255. It also melts
            // coloured subpixel edges into a single coverage value.
            const int c = (16 * qGreen(p) + 5 * qBlue(p) + 11 * qRed(p)) >> 5;
            // The shift by 8 keeps each channel at or below alpha, as the premultiplied format
            // requires: coverage 128 with red 255 gives 127. The colour's own alpha is not used.
            line[x] = c == 0 ? 0u : qRgba((c * cr) >> 8, (c * cg) >> 8, (c * cb) >> 8, c);
        }
    }
}

void compositeText(QImage& image, const QImage& textImage, QPoint& point, const QSize& size)
{
    // The text fits, so it goes straight onto the image. Its origin is then the image's corner,
    // and it moves with point.
    if (image.width() >= textImage.width() && image.height() >= textImage.height()) {
        if (image.format() != QImage::Format_ARGB32_Premultiplied)
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.drawImage(0, 0, textImage);
        return;
    }
    // A smaller image would cut the text off at its edge. An empty one also comes this way and
    // leaves the text alone on a transparent ground.
    QImage combined(size, QImage::Format_ARGB32_Premultiplied);
    combined.fill(0u);
    {
        QPainter painter(&combined);
        if (!image.isNull())
            painter.drawImage(point, image);
        painter.drawImage(0, 0, textImage);
    }
    image = combined;
    // The old offset is now part of the picture; leaving it in point would shift the image twice.
    point = QPoint(0, 0);
}

QFont skinFont(const QFont& font, const QPaintDevice* device)
{
    constexpr int kSkinDpi = 96;
    const int dpi = device ? device->logicalDpiY() : kSkinDpi;
    // A font sized in pixels reports a point size of -1 and so is returned unchanged.
    if (dpi <= 0 || dpi == kSkinDpi || font.pointSizeF() <= 0)
        return font;
    QFont scaled(font);
    // 12 points at 144 dpi become 8 points, which draw 16 pixels high, just as 12 points do at 96
    // dpi.
    scaled.setPointSizeF(font.pointSizeF() * kSkinDpi / dpi);
    return scaled;
}

QString fittedLine(const QString& text, const QFontMetrics& metrics, int width)
{
    // A width of zero or less means no limit, so the text comes back whole.
    if (width <= 0 || metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, width);
}

QFont layerFont(const QFont& widgetFont)
{
    QFont font;
    font.setFamily(widgetFont.family());
    font.setWeight(widgetFont.weight());
    font.setStyle(widgetFont.style());
    font.setStretch(widgetFont.stretch());
    // A font has its size either in points or in pixels and reports -1 for the other, which must
    // not be passed to the setter.
    if (widgetFont.pointSizeF() > 0)
        font.setPointSizeF(widgetFont.pointSizeF());
    if (widgetFont.pixelSize() > 0)
        font.setPixelSize(widgetFont.pixelSize());
    font.setUnderline(widgetFont.underline());
    font.setOverline(widgetFont.overline());
    font.setStrikeOut(widgetFont.strikeOut());
    font.setFixedPitch(widgetFont.fixedPitch());
    font.setKerning(widgetFont.kerning());
    font.setStyleStrategy(widgetFont.styleStrategy());
    // The strategy is given again because setStyleHint also sets it, and its default would undo
    // the line above.
    font.setStyleHint(widgetFont.styleHint(), widgetFont.styleStrategy());
    font.setCapitalization(widgetFont.capitalization());
    font.setLetterSpacing(widgetFont.letterSpacingType(), widgetFont.letterSpacing());
    font.setWordSpacing(widgetFont.wordSpacing());
    font.setHintingPreference(widgetFont.hintingPreference());
    return font;
}

// ---- prerendered images -----------------------------------------------------------------

QString RenderData::prerenderFileName() const
{
    // Layers 0 and 1 get no number: for a widget called knob, layer 1 is "prerendered_knob.png"
    // and layer 3 "prerendered3_knob.png". loadPrerendered looks images up by this name and
    // command writes them under it, so a change here loses the images already made.
    const int number = owner ? owner->layerNumber(this) : 0;
    const QWidget* w = widget();
    QString name = QStringLiteral("prerendered");
    if (number >= 2)
        name += QString::number(number);
    name += QLatin1Char('_');
    if (w)
        name += w->objectName();
    name += QLatin1String(".png");
    return name;
}

void activateLayoutsUpwards(QObject* object)
{
    std::vector<QObject*> chain;
    for (QObject* o = object; o; o = o->parent())
        chain.push_back(o);
    // The chain was gathered from the inside out and is walked backwards, since an outer layout
    // has to size its children before their own layouts can divide that space.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if ((*it)->isWidgetType())
            if (QLayout* layout = static_cast<QWidget*>(*it)->layout())
                layout->activate();
}

vqPixmap RenderData::renderPrerender()
{
    QWidget* w = widget();
    if (w)
        activateLayoutsUpwards(w);
    // Delivers pending resize and layout events, so that the size read next is the settled one.
    QCoreApplication::sendPostedEvents();
    const QSize size = widgetSize();
    if (size.width() <= 0 || size.height() <= 0)
        return vqPixmap();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(0u);
    const vqPixmap first = frameImage(0);
    if (!first.isNull() || !text.isEmpty()) {
        QPainter painter(&image);
        drawLayer(painter, first, pixmapOffset);
    }
    // With nothing to draw this is a transparent image, not an empty one, so command still writes
    // a file for it.
    return image;
}

bool RenderData::command(const QString& commandText)
{
    if (commandText == QLatin1String("PRERENDER")) {
        // A layer that is not prerendered has nothing to do and still counts as having handled the
        // command.
        if (!prerender)
            return true;
        const vqPixmap image = renderPrerender();
        // An empty folder stands for the current one. mkdir adds a single level, so the form's
        // folder itself must already exist.
        QDir base(formFolder.isEmpty() ? QStringLiteral(".") : formFolder);
        const QString folder = formFolder + QStringLiteral("prerendered/");
        if (!QDir(folder.isEmpty() ? QStringLiteral(".") : folder).exists())
            base.mkdir(QStringLiteral("prerendered"));
        const QString path = folder + prerenderFileName();
        // PNG stores colour that is not multiplied by alpha, hence the conversion. An empty image
        // or a failed save is only logged, and the answer stays true.
        if (image.isNull() || !image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG"))
            debugLog("prerendered image not written: %s\n", path.toLocal8Bit().constData());
        return true;
    }
    if (commandText == QLatin1String("CLEARCACHE"))
        pixmapCache().clear();
    return false;
}

// ---- value texts ------------------------------------------------------------------------

namespace {

// The number of a '>', '<' or '*' modifier at text[i]: a sign, digits and an exponent,
// read in the C locale. It takes no '.', which always starts the decimals modifier, so
// "%<100.0l" is a maximum of 100 shown with no decimals.
bool readNumber(const QString& text, int& i, double& value)
{
    // Checks the end of the text as well, and accepts ASCII digits only.
    auto digit = [&](int k) { return k < text.size() && text.at(k).unicode() >= '0' && text.at(k).unicode() <= '9'; };
    int j = i;
    if (j < text.size() && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
        ++j;
    if (!digit(j))
        return false;
    while (digit(j))
        ++j;
    // An 'e' belongs to the number only if digits follow: "1e3" is 1000, but "5e" reads 5 and
    // leaves the 'e' for the caller.
    if (j < text.size() && (text.at(j) == QLatin1Char('e') || text.at(j) == QLatin1Char('E'))) {
        int k = j + 1;
        if (k < text.size() && (text.at(k) == QLatin1Char('+') || text.at(k) == QLatin1Char('-')))
            ++k;
        if (digit(k)) {
            while (digit(k))
                ++k;
            j = k;
        }
    }
    value = QLocale::c().toDouble(text.mid(i, j - i));
    // Moved only on success; after a failure i still points at the number's start.
    i = j;
    return true;
}

} // namespace

QString formatWidgetValueText(const QString& format, double value, ValueStringRequester* requester)
{
    QString out;
    int i = 0;
    const int n = format.size();
    while (i < n) {
        const QChar ch = format.at(i);
        if (ch != QLatin1Char('%')) {
            out += ch;
            ++i;
            continue;
        }
        // Remembered so that a specifier that cannot be used is copied out exactly as written.
        const int start = i++;
        bool sign = false;
        int decimals = 2;
        double minimum = 0.0, maximum = 1.0, scale = 1.0;
        bool haveMinimum = false, haveMaximum = false;
        bool bad = false;
        QChar code;
        // Modifiers may come in any order, and a repeated one replaces the earlier value. The
        // first other character is taken as the code.
        while (i < n) {
            const QChar m = format.at(i);
            if (m == QLatin1Char('+')) {
                sign = true;
                ++i;
            } else if (m == QLatin1Char('.')) {
                ++i;
                int d = 0, count = 0;
                // isDigit also accepts digits of other scripts, so the range is narrowed to ASCII.
                // The cap of 100 keeps a long run of digits from overflowing.
                while (i < n && format.at(i).isDigit() && format.at(i).unicode() < 128) {
                    d = std::min(d * 10 + format.at(i).digitValue(), 100);
                    ++i;
                    ++count;
                }
                if (count == 0) {
                    bad = true;
                    break;
                }
                decimals = d;
            } else if (m == QLatin1Char('>') || m == QLatin1Char('<') || m == QLatin1Char('*')) {
                ++i;
                double number = 0.0;
                if (!readNumber(format, i, number)) {
                    bad = true;
                    break;
                }
                if (m == QLatin1Char('>')) {
                    minimum = number;
                    haveMinimum = true;
                } else if (m == QLatin1Char('<')) {
                    maximum = number;
                    haveMaximum = true;
                } else {
                    scale = number;
                }
            } else {
                code = m;
                break;
            }
        }
        // The text ended before a code letter, so "50%" keeps its percent sign.
        if (i >= n) {
            out += format.mid(start);
            break;
        }
        // Includes the character that stopped the scan: "%>xl" gives "%>x" here, and the "l"
        // follows as plain text.
        const QString original = format.mid(start, i - start + 1);
        ++i; // past the code letter or the character that stopped the specifier
        if (bad) {
            out += original;
            continue;
        }
        auto signed_ = [&](QString text) {
            // Adds the plus to zero as well, but not to a text that already has a sign.
            if (sign && !text.startsWith(QLatin1Char('-')) && !text.startsWith(QLatin1Char('+')))
                text.prepend(QLatin1Char('+'));
            return text;
        };
        auto fixed = [&](double v) { return signed_(QString::asprintf("%.*f", decimals, v)); };
        switch (code.unicode()) {
        case '%': out += QLatin1Char('%'); break;
        // Scale stretches the range and not the minimum: "%>-10<10.1l" with 0.75 gives 20 * 0.75 -
        // 10, shown as "5.0".
        case 'l': out += fixed((maximum - minimum) * scale * value + minimum); break;
        case 'd': {
            const double y = haveMinimum ? minimum : -144.0;
            const double x = haveMaximum ? maximum : 0.0;
            // The value is a gain: 0.5 shows as -6.02. Gains above the maximum are held there, so
            // 2.0 shows 0.00 by default. The minimum is no lower limit, only the point that scale
            // stretches from, and with scale 1 it cancels out.
            const double v = value > std::pow(10.0, x * 0.05) ? x : 20.0 * std::log10(value);
            out += fixed((v - y) * scale + y);
            break;
        }
        case 'f': {
            // The limits are kept above zero because their ratio is taken below.
            const double y = haveMinimum ? std::max(minimum, 1e-10) : 20.0;
            const double x = haveMaximum ? std::max(maximum, 1e-10) : 20000.0;
            // Equal steps of value multiply the frequency equally: 0.5 between 20 and 20000 gives
            // 20 * sqrt(1000), shown as 632.46.
            out += fixed((y * std::pow(x / y, value) - y) * scale + y);
            break;
        }
        case 'N':
        case 'n':
        case 't':
        case 'u':
        case 'v':
            // The requester gets just the code, with a plus in front if asked for, as in "+%v";
            // decimals, limits and scale are not passed on. Without a requester the specifier
            // stays as written.
            if (requester)
                out += requester->getValueText(signed_(QStringLiteral("%") + code), value);
            else
                out += original;
            break;
        default: out += original; break;
        }
    }
    return out;
}
