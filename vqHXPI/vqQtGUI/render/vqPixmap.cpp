#include "vqHXPI/vqQtGUI/render/vqPixmap.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A premultiplied deep copy that the builders may write into.
QImage workingCopy(const QImage& image)
{
    QImage copy = image.format() == QImage::Format_ARGB32_Premultiplied
                      ? image.copy()
                      : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    copy.detach();
    return copy;
}

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <typename Fn>
void forEachPixel(QImage& image, Fn&& fn)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = fn(line[x], x, y);
    }
}

} // namespace

vqPixmap::vqPixmap(const QString& name) : QImage(QStringLiteral(":/") + name) { toPremultiplied(); }

void vqPixmap::toPremultiplied()
{
    if (!isNull() && format() != QImage::Format_ARGB32_Premultiplied)
        *this = convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

vqPixmap vqPixmap::colorized(const QImage& image, const QColor& colour, int intensity)
{
    QImage out = workingCopy(image);
    const int k = intensity;
    const int c[3] = {colour.red(), colour.green(), colour.blue()};
    forEachPixel(out, [&](QRgb p, int, int) -> QRgb {
        const int a = qAlpha(p);
        if (a == 0)
            return 0;
        const int v[3] = {qRed(p), qGreen(p), qBlue(p)};
        int r[3];
        for (int i = 0; i < 3; ++i)
            // An intensity outside 0..256 would push bytes out of range; they stay premultiplied.
            r[i] = clampInt((v[i] * (256 - k) * 256 + k * c[i] * a) >> 16, 0, a);
        return qRgba(r[0], r[1], r[2], a);
    });
    return out;
}

vqPixmap vqPixmap::gradient(const QImage& image, const QColor& colourA, const QColor& colourB, double angle,
                            int intensity)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return image;
    QImage out = workingCopy(image);
    const int w = out.width();
    const int h = out.height();
    double s = std::sin(angle * kPi / 180.0);
    double c = std::cos(angle * kPi / 180.0);
    if (std::fabs(s) < 0.00001)
        s = 0.0;
    if (std::fabs(c) < 0.00001)
        c = 0.0;
    const double d = std::fabs(c) * (w - 1) + std::fabs(s) * (h - 1);
    // No extent along the gradient: every pixel takes the first colour.
    const double stepX = d > 0.0 ? c / d : 0.0;
    const double stepY = d > 0.0 ? s / d : 0.0;
    double origin = 0.0;
    if (c < 0.0)
        origin -= (w - 1) * stepX;
    if (s < 0.0)
        origin -= (h - 1) * stepY;
    const int k = intensity;
    const double ca[3] = {double(colourA.red()), double(colourA.green()), double(colourA.blue())};
    const double cb[3] = {double(colourB.red()), double(colourB.green()), double(colourB.blue())};
    forEachPixel(out, [&](QRgb p, int x, int y) -> QRgb {
        const int a = qAlpha(p);
        if (a == 0)
            return 0;
        const double t = x * stepX + y * stepY + origin;
        const int v[3] = {qRed(p), qGreen(p), qBlue(p)};
        int r[3];
        for (int i = 0; i < 3; ++i) {
            const int comp = int(k * (ca[i] + (cb[i] - ca[i]) * t));
            r[i] = clampInt((v[i] * (256 - k) * 256 + a * comp) >> 16, 0, a);
        }
        return qRgba(r[0], r[1], r[2], a);
    });
    return out;
}

vqPixmap vqPixmap::faded(const QImage& image, int intensity)
{
    QImage out = workingCopy(image);
    const int k = clampInt(intensity, 0, 256);
    forEachPixel(out, [&](QRgb p, int, int) -> QRgb {
        return qRgba((k * qRed(p)) >> 8, (k * qGreen(p)) >> 8, (k * qBlue(p)) >> 8, (k * qAlpha(p)) >> 8);
    });
    return out;
}

vqPixmap vqPixmap::lightMap(const QImage& image, int intensity)
{
    QImage out = workingCopy(image);
    const int k = intensity;
    forEachPixel(out, [&](QRgb p, int, int) -> QRgb {
        const int alpha = qAlpha(p);
        if (alpha == 0)
            return p;
        const int l = 11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p);
        const int m = 16 * alpha;
        const int a = clampInt((k * std::abs(l - m)) >> 12, 0, 255);
        const int v = l > m ? a : 0;
        return qRgba(v, v, v, a);
    });
    return out;
}

vqPixmap vqPixmap::shadow(const QImage& image, int blur, int intensity, const QColor& colour)
{
    const double dpr = image.isNull() ? 1.0 : image.devicePixelRatio();
    const int n = std::max(0, int(blur * dpr));
    const int k = intensity;
    const uint32_t cr = uint32_t(colour.red()) * 65536u / 255u;
    const uint32_t cg = uint32_t(colour.green()) * 65536u / 255u;
    const uint32_t cb = uint32_t(colour.blue()) * 65536u / 255u;
    auto shade = [&](int a) -> QRgb {
        if (a == 0)
            return 0;
        return qRgba(int((cr * uint32_t(a)) >> 16), int((cg * uint32_t(a)) >> 16), int((cb * uint32_t(a)) >> 16), a);
    };

    if (image.isNull()) {
        if (n == 0)
            return vqPixmap();
        QImage spot(2 * n, 2 * n, QImage::Format_ARGB32_Premultiplied);
        std::vector<int> ramp(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double sn = std::sin(i * kPi / (2.0 * n));
            ramp[size_t(i)] = int(255.0 * sn * sn);
        }
        forEachPixel(spot, [&](QRgb, int x, int y) -> QRgb {
            const int i = std::min(x, 2 * n - 1 - x);
            const int j = std::min(y, 2 * n - 1 - y);
            return shade(std::min(255, (ramp[size_t(i)] * ramp[size_t(j)] * k) >> 16));
        });
        return spot;
    }

    const QImage src = workingCopy(image);
    const int w = src.width();
    const int h = src.height();
    QImage out(w + 2 * n, h + 2 * n, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    if (n == 0) {
        forEachPixel(out, [&](QRgb, int x, int y) -> QRgb {
            return shade(clampInt((k * qAlpha(src.pixel(x, y))) >> 8, 0, 255));
        });
        return out;
    }

    // Raised-cosine window over 2n samples: weight (1 - cos(i pi / n)) / 2n for the sample i
    // places back. Its sum over the window is a plain running sum minus the real part of a
    // complex sum rotated by pi/n per sample, both updated in constant time per step.
    const int ow = out.width();
    const int oh = out.height();
    const int span = 2 * n;
    const std::complex<double> rot(std::cos(kPi / n), std::sin(kPi / n));
    const double norm = 1.0 / span;
    std::vector<uint8_t> buffer(size_t(ow) * size_t(oh), 0);
    std::vector<double> samples;

    // sink(j, windowed sum whose newest sample is x[j + lead]) for j = 0..count-1. The walk
    // starts at sample 0 with empty accumulators: everything before it is outside the image.
    auto slide = [&](const std::vector<double>& x, int count, int lead, auto&& sink) {
        double sum = 0.0;
        std::complex<double> acc(0.0, 0.0);
        auto at = [&](int j) { return (j >= 0 && j < int(x.size())) ? x[size_t(j)] : 0.0; };
        for (int newest = 0; newest < count + lead; ++newest) {
            // acc holds the sum over i of x[newest - i] * rot^i for i = 0..span-1.
            const double in = at(newest);
            const double outgoing = at(newest - span);
            acc = in + rot * acc - outgoing;
            sum += in - outgoing;
            if (newest >= lead)
                sink(newest - lead, (sum - acc.real()) * norm);
        }
    };

    // Rows: the window for output column j covers source columns j - 2n + 1 .. j. Prime the
    // accumulators so that the first output column sees its full window.
    samples.resize(size_t(w));
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x)
            samples[size_t(x)] = qAlpha(line[x]);
        uint8_t* row = buffer.data() + size_t(y + n) * size_t(ow);
        slide(samples, ow, 0, [&](int j, double v) { row[j] = uint8_t(clampInt(int(v + 1e-7), 0, 255)); });
    }
    // Columns: output row r covers buffer rows r - n + 1 .. r + n.
    samples.resize(size_t(oh));
    for (int x = 0; x < ow; ++x) {
        for (int r = 0; r < oh; ++r)
            samples[size_t(r)] = buffer[size_t(r) * size_t(ow) + size_t(x)];
        slide(samples, oh, n, [&](int r, double v) {
            const int a = clampInt(int(v * k / 256.0 + 1e-7), 0, 255);
            reinterpret_cast<QRgb*>(out.scanLine(r))[x] = shade(a);
        });
    }
    return out;
}

void vqPixmap::clipToSector(const QPointF& centre, const QPointF& a, const QPointF& b)
{
    toPremultiplied();
    if (isNull())
        return;
    const double ax = a.x() - centre.x(), ay = a.y() - centre.y();
    const double bx = b.x() - centre.x(), by = b.y() - centre.y();
    const double lenA = std::hypot(ax, ay);
    // B on the ray through A (in front of the centre): an empty sector.
    const double cross = ax * by - ay * bx;
    const double dot = ax * bx + ay * by;
    if (lenA > 0.0 && std::fabs(cross) / lenA < 0.0001 && dot > 0.0) {
        fill(0u);
        return;
    }
    const double twoPi = 2.0 * kPi;
    auto wrap = [&](double v) {
        v = std::fmod(v, twoPi);
        return v < 0.0 ? v + twoPi : v;
    };
    const double startAngle = std::atan2(ay, ax);
    const double sweep = wrap(std::atan2(by, bx) - startAngle);
    const double eps = 1e-9;
    for (int y = 0; y < height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(scanLine(y));
        for (int x = 0; x < width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            // Pixel centres; the centre itself belongs to every sector.
            const double px = x + 0.5 - centre.x(), py = y + 0.5 - centre.y();
            if (px == 0.0 && py == 0.0)
                continue;
            double rel = wrap(std::atan2(py, px) - startAngle);
            if (rel > twoPi - eps)
                rel = 0.0;
            if (rel > sweep + eps)
                line[x] = 0;
        }
    }
}
