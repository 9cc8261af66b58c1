/*
 * Paints procedural materials, lettering and relief shapes with QPainter, and works out the angles
 * at which pointers stand. Drawing code is handed to supersampled, which runs it on an enlarged
 * canvas in logical units and averages the result down to the final size. The material fills share
 * one path: a shader lambda is called per device pixel, builds its pattern from seeded noise
 * (hash, lattice, noise, fbm) and blends palette or base colours with mix. The pattern depends
 * only on coordinates and seed, so repeated runs give the same texture. The relief helpers stack
 * translucent and opaque layers, so the order of their draw calls matters.
 */
#include "SkinCanvas.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace skin {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Negative coordinates are fine: the casts and products wrap modulo 2^32, which is well defined
// for unsigned values. A changed constant or shift alters every texture built on the noise.
uint32_t hash(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Keeps the low 24 bits and divides by 2^24, so the result is at least 0 and always below 1.
double lattice(int32_t x, int32_t y, uint32_t seed) { return double(hash(x, y, seed) & 0xffffff) / double(0x1000000); }

// The slope is zero at t = 0 and t = 1, so neighbouring noise cells meet without a visible crease;
// 0.25 gives 0.15625.
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// Runs shade(x, y) -> colour for every device pixel of rect (logical coordinates are
// passed in) and draws the result into rect.
template <typename Shade>
void fillPerPixel(QPainter& p, const QRectF& rect, Shade shade)
{
    // The texture gets the resolution of the device, not of the logical rect: under a scale of 4 a
    // 10 x 5 rect is shaded as 40 x 20 pixels. The lower bound of 1 below keeps the image valid
    // for an empty rect.
    const QRectF device = p.transform().mapRect(rect);
    const int w = std::max(1, int(std::ceil(device.width())));
    const int h = std::max(1, int(std::ceil(device.height())));
    QImage texture(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int j = 0; j < h; ++j) {
        auto* line = reinterpret_cast<QRgb*>(texture.scanLine(j));
        // Samples at pixel centres: with top 10, height 5 and h = 20 the first row is shaded at y
        // = 10.125.
        const double y = rect.top() + (j + 0.5) * rect.height() / h;
        for (int i = 0; i < w; ++i) {
            const double x = rect.left() + (i + 0.5) * rect.width() / w;
            const QColor c = shade(x, y);
            line[i] = qPremultiply(c.rgba());
        }
    }
    p.drawImage(rect, texture);
}

// Box filter over scale x scale blocks. It sums premultiplied channels, so transparent pixels add
// no colour to an edge. One opaque white pixel in a 2 x 2 block gives (255 + 2) / 4 = 64 in all
// four channels, which is white at a quarter cover.
QImage averageDown(const QImage& big, int scale)
{
    const int w = big.width() / scale, h = big.height() / scale;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const int n = scale * scale;
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int a = 0, r = 0, g = 0, b = 0;
            for (int j = 0; j < scale; ++j) {
                const auto* src = reinterpret_cast<const QRgb*>(big.constScanLine(y * scale + j)) + x * scale;
                for (int i = 0; i < scale; ++i) {
                    a += qAlpha(src[i]);
                    r += qRed(src[i]);
                    g += qGreen(src[i]);
                    b += qBlue(src[i]);
                }
            }
            dst[x] = qRgba((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n, (a + n / 2) / n);
        }
    }
    return out;
}

} // namespace

QImage supersampled(int w, int h, const std::function<void(QPainter&)>& draw, int scale)
{
    QImage big(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and whatever draw leaves untouched has to come out
    // transparent.
    big.fill(0u);
    {
        // The painter's own block ends the painting before averageDown reads the pixels.
        QPainter p(&big);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
        p.scale(scale, scale);
        draw(p);
    }
    return averageDown(big, scale);
}

// Value noise: blends the four lattice values around the point, so the result stays within 0 to 1.
// Using floor instead of a plain cast keeps the cells even below zero: -0.25 lies in cell -1 at
// fraction 0.75.
double noise(double x, double y, uint32_t seed)
{
    const double fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = int32_t(fx), iy = int32_t(fy);
    const double tx = smooth(x - fx), ty = smooth(y - fy);
    const double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    const double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) * (1.0 - ty) + (c + (d - c) * tx) * ty;
}

// Sums octaves of halving weight and roughly doubling frequency, each with its own seed. Dividing
// by the total weight (0.875 for three octaves) keeps the result within 0 to 1, so octaves must be
// at least 1.
double fbm(double x, double y, int octaves, uint32_t seed)
{
    double sum = 0.0, weight = 0.5, total = 0.0;
    for (int i = 0; i < octaves; ++i) {
        sum += noise(x, y, seed + uint32_t(i) * 101u) * weight;
        total += weight;
        x *= 2.03;
        y *= 2.03;
        weight *= 0.5;
    }
    return sum / total;
}

// Callers rely on the clamp: the sum in fillCloth can fall to -0.15, which becomes plain a here.
QColor mix(const QColor& a, const QColor& b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

// The noise takes absolute coordinates, not ones relative to rect, so neighbouring rects with the
// same seed and grain continue one another's figure. Darkness runs from 0, the bare wood, to 1,
// solid lacquerDeep.
void fillWood(QPainter& p, const QRectF& rect, uint32_t seed, Grain grain, double darkness)
{
    fillPerPixel(p, rect, [&](double x, double y) {
        // Along the grain u, across it v: long streaks of varied width and tone, gently
        // wavering, over a slowly changing base.
        const double u = grain == Grain::Horizontal ? x : y;
        const double v = grain == Grain::Horizontal ? y : x;
        const double warp = (fbm(u * 0.003, v * 0.012, 3, seed) - 0.5) * 40.0;
        const double base = fbm(u * 0.002, v * 0.02, 3, seed + 5u);
        const double ring = fbm(u * 0.0015, (v + warp) * 0.16, 3, seed + 7u);
        // The sixth power narrows the sine to thin dark lines, about 9 units apart (pi / 0.35)
        // before ring bends them.
        const double line = std::pow(std::abs(std::sin((v + warp) * 0.35 + ring * 9.0)), 6.0);
        const double streak = fbm(u * 0.03, (v + warp * 0.5) * 0.7, 2, seed + 3u) - 0.5;
        const double t = 0.25 + 0.45 * base + 0.25 * (ring - 0.5) - 0.22 * line + 0.22 * streak;
        // Both branches give plain walnut at t = 0.5, so the tone has no step there; 0.75 is
        // halfway to walnutLight.
        QColor c = t < 0.5 ? mix(palette::walnutDark, palette::walnut, t * 2.0)
                           : mix(palette::walnut, palette::walnutLight, (t - 0.5) * 2.0);
        return mix(c, palette::lacquerDeep, darkness);
    });
}

void fillLacquer(QPainter& p, const QRectF& rect, const QColor& base, uint32_t seed)
{
    fillPerPixel(p, rect, [&](double x, double y) {
        const double ty = (y - rect.top()) / rect.height();
        const double tx = (x - rect.left()) / rect.width();
        // A deep finish: lighter towards the top, a broad soft reflection, faint clouding.
        QColor c = mix(base.lighter(125), base.darker(130), std::pow(ty, 0.8));
        // A slanted band of light, centred at 28 % of the width at the top and 53 % at the bottom,
        // adding at most 0.10.
        const double sheen = std::exp(-std::pow(tx - 0.28 - 0.25 * ty, 2.0) / 0.03) * 0.10;
        const double cloud = (fbm(x * 0.008, y * 0.02, 2, seed) - 0.5) * 0.10;
        return mix(c, QColor(255, 240, 220), std::max(0.0, sheen + cloud * 0.5));
    });
}

// Noise changes slowly along x and quickly along y, which draws it out into horizontal streaks. A
// streak lies within 0.5 of zero, so contrast is the largest share of white or black mixed in.
void fillBrushedMetal(QPainter& p, const QRectF& rect, const QColor& base, uint32_t seed, double contrast)
{
    fillPerPixel(p, rect, [&](double x, double y) {
        const double ty = (y - rect.top()) / rect.height();
        const double streak = fbm(x * 0.004, y * 1.5, 2, seed) - 0.5;
        QColor c = mix(base.lighter(106), base.darker(108), ty);
        return streak > 0 ? mix(c, Qt::white, streak * contrast * 2) : mix(c, Qt::black, -streak * contrast * 2);
    });
}

void fillCloth(QPainter& p, const QRectF& rect, const QColor& base, uint32_t seed)
{
    fillPerPixel(p, rect, [&](double x, double y) {
        // The product of sines repeats about every 2.6 units as the threads; the last term adds a
        // broad diagonal wave.
        const double weave = 0.5 + 0.25 * std::sin(x * 2.4) * std::sin(y * 2.4) + 0.25 * std::sin((x + y) * 0.3);
        const double fleck = fbm(x * 0.2, y * 0.2, 2, seed) - 0.5;
        return mix(base.darker(120), base.lighter(115), weave * 0.6 + fleck * 0.3);
    });
}

QFont labelFont(double pixels, bool bold)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStretch(QFont::SemiCondensed);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    // Converts pixels to points at 96 dots per inch: 12 pixels are 9 points. On a device of
    // another resolution the text comes out at another size.
    f.setPointSizeF(pixels * 0.75);
    f.setLetterSpacing(QFont::PercentageSpacing, 106);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QFont plainFont(double pixels, bool bold)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setPointSizeF(pixels * 0.75);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QFont serifFont(double pixels, bool bold, bool italic)
{
    QFont f(QStringLiteral("DejaVu Serif"));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setItalic(italic);
    f.setPointSizeF(pixels * 0.75);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// The dark copy goes up and left, the light one down and right, and the ink last, so only thin
// rims of the copies remain visible and the text looks cut in. A larger depth widens the rims.
void engrave(QPainter& p, const QRectF& rect, int flags, const QString& text, const QFont& font, const QColor& ink,
             double depth)
{
    p.save();
    p.setFont(font);
    p.setPen(QColor(0, 0, 0, 170));
    p.drawText(rect.translated(-depth * 0.4, -depth * 0.6), flags, text);
    p.setPen(QColor(255, 245, 225, 40));
    p.drawText(rect.translated(depth * 0.4, depth * 0.6), flags, text);
    p.setPen(ink);
    p.drawText(rect, flags, text);
    p.restore();
}

void print(QPainter& p, const QRectF& rect, int flags, const QString& text, const QFont& font, const QColor& ink)
{
    p.save();
    p.setFont(font);
    p.setPen(QColor(0, 0, 0, 60));
    p.drawText(rect.translated(0.0, 0.5), flags, text);
    p.setPen(ink);
    p.drawText(rect, flags, text);
    p.restore();
}

// Three shifted shapes cover one another, leaving a dark strip as high as depth above the floor
// and a light one of 0.8 depth below it. The cap of 1.5 holds the shadow's alpha at 240 or less.
void recess(QPainter& p, const QRectF& rect, double radius, const QColor& floor, double depth)
{
    p.save();
    p.setPen(Qt::NoPen);
    // The lit lower lip, the shadowed upper lip, then the floor.
    p.setBrush(QColor(255, 240, 220, int(45 * depth)));
    p.drawRoundedRect(rect.translated(0, 0.8 * depth), radius, radius);
    p.setBrush(QColor(0, 0, 0, int(160 * std::min(depth, 1.5))));
    p.drawRoundedRect(rect.translated(0, -0.6 * depth), radius, radius);
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    g.setColorAt(0.0, floor.darker(150));
    g.setColorAt(0.25, floor);
    g.setColorAt(1.0, floor.lighter(110));
    p.setBrush(g);
    p.drawRoundedRect(rect.adjusted(0, 0.4 * depth, 0, 0), radius, radius);
    p.restore();
}

// The reverse of recess: the rim is light above and dark below, so the plate stands out. The face
// is inset by bevel and its radius shrinks by as much, down to 0, which keeps the corners
// concentric.
void plate(QPainter& p, const QRectF& rect, double radius, const QColor& face, double bevel)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawRoundedRect(rect.translated(0, bevel * 0.9), radius, radius);
    QLinearGradient edge(rect.topLeft(), rect.bottomLeft());
    edge.setColorAt(0.0, face.lighter(145));
    edge.setColorAt(1.0, face.darker(160));
    p.setBrush(edge);
    p.drawRoundedRect(rect, radius, radius);
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    g.setColorAt(0.0, face.lighter(112));
    g.setColorAt(1.0, face.darker(112));
    p.setBrush(g);
    p.drawRoundedRect(rect.adjusted(bevel, bevel, -bevel, -bevel), std::max(0.0, radius - bevel),
                      std::max(0.0, radius - bevel));
    p.restore();
}

void screw(QPainter& p, const QPointF& c, double r, double slotAngleDegrees)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawEllipse(c + QPointF(0, r * 0.25), r * 1.1, r * 1.1);
    QRadialGradient g(c - QPointF(r * 0.35, r * 0.45), r * 1.6);
    g.setColorAt(0.0, palette::nickelLight);
    g.setColorAt(0.6, palette::nickel);
    g.setColorAt(1.0, palette::nickelDark);
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    // The slot angle is measured clockwise from the horizontal, unlike the angles polar takes.
    const double a = slotAngleDegrees * kPi / 180.0;
    const QPointF d(std::cos(a) * r * 0.8, std::sin(a) * r * 0.8);
    p.setPen(QPen(QColor(40, 38, 35, 220), r * 0.28, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c - d, c + d);
    p.setPen(QPen(QColor(255, 255, 255, 90), r * 0.12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c - d + QPointF(0, r * 0.18), c + d + QPointF(0, r * 0.18));
    p.restore();
}

// Imitates a blur with seven overlapping layers, the widest first, so the shadow darkens towards
// the shape. Each has a seventh of alpha in whole numbers: 70 gives 10 a layer, and below 7
// nothing shows. Call it before painting the shape itself, as the shadow also fills the interior.
void dropShadow(QPainter& p, const QPainterPath& shape, const QPointF& offset, double blur, int alpha)
{
    p.save();
    p.setPen(Qt::NoPen);
    const int steps = 6;
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * i / steps;
        p.setBrush(QColor(0, 0, 0, alpha / (steps + 1)));
        QPainterPathStroker stroker;
        // A stroke straddles the outline, so twice the width reaches grow units outwards.
        stroker.setWidth(grow * 2);
        stroker.setJoinStyle(Qt::RoundJoin);
        const QPainterPath outline = stroker.createStroke(shape).united(shape);
        p.drawPath(outline.translated(offset));
    }
    p.setBrush(QColor(0, 0, 0, alpha / (steps + 1)));
    p.drawPath(shape.translated(offset));
    p.restore();
}

// Zero degrees points down and angles run clockwise with y growing downwards: 90 gives (-radius,
// 0), nine o'clock, and 180 points straight up.
QPointF polar(const QPointF& centre, double degrees, double radius)
{
    const double t = degrees * kPi / 180.0;
    return centre + QPointF(-std::sin(t) * radius, std::cos(t) * radius);
}

// Centres the range about twelve o'clock, adds turn, and returns the middle of slice k of n. With
// n = 5, range 270 and turn 0, the slices are 54 degrees wide from 45 on, so k = 0 gives 72 and k
// = 4 gives 288.
double selectorAngle(int k, int n, double range, double turn)
{
    return (360.0 - range) / 2.0 + turn + range * (k + 0.5) / n;
}

double toneWheelAngle(int k) { return selectorAngle(k, 5, 270.0, 0.0); }

// Runs from -35 to 215 degrees in steps of 50; the negative angle is harmless in polar, whose sine
// and cosine are periodic.
double scannerAngle(int k) { return selectorAngle(k, 6, 300.0, -90.0); }

} // namespace skin
