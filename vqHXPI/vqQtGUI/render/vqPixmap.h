#pragma once
// The toolkit's image: always premultiplied 32-bit ARGB, so that the effect builders below
// can work on the raw bytes (blue, green, red, alpha in memory; colour bytes never exceed
// alpha) with integer arithmetic. Builders return new images and leave their source alone;
// toPremultiplied and clipToSector change the image in place.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>

class vqPixmap : public QImage {
public:
    vqPixmap() = default;
    vqPixmap(const QImage& image) : QImage(image) {} // NOLINT: implicit like QImage's own copies
    // The embedded file ":/" + name, premultiplied; a null image when it cannot be read.
    explicit vqPixmap(const QString& name);

    // Every visible pixel moved towards colour by intensity/256 (256 gives the colour at the
    // pixel's own opacity, 0 leaves the image as it is).
    static vqPixmap colorized(const QImage& image, const QColor& colour, int intensity);
    // As colorized, with the colour taken from a linear gradient from colourA to colourB;
    // 0 degrees runs left to right, 90 top to bottom.
    static vqPixmap gradient(const QImage& image, const QColor& colourA, const QColor& colourB, double angle,
                             int intensity);
    // Every byte, alpha included, scaled by intensity/256.
    static vqPixmap faded(const QImage& image, int intensity);
    // White (above mid-grey) or black (below) pixels whose alpha is the distance of the
    // pixel's luminance from mid-grey at its opacity.
    static vqPixmap lightMap(const QImage& image, int intensity);
    // A blurred silhouette of the image's alpha in colour, blur pixels larger on every side.
    // A null image gives a 2*blur square soft spot.
    static vqPixmap shadow(const QImage& image, int blur, int intensity, const QColor& colour);

    void toPremultiplied();
    // Clears every pixel outside the sector swept clockwise on screen (y down) from the ray
    // centre->a to the ray centre->b, both rays included.
    void clipToSector(const QPointF& centre, const QPointF& a, const QPointF& b);
};
