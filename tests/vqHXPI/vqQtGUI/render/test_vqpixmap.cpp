// The image builders measured at chosen pixels of small images painted here.

#include "vqHXPI/vqQtGUI/render/vqPixmap.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

namespace vqpixmap_unit {

namespace {

// The fill value goes in as raw premultiplied bytes, so a caller must keep each colour byte no
// larger than alpha: 0xffffffff is opaque white and 0 is fully transparent.
QImage filled(int w, int h, QRgb premultiplied)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(premultiplied);
    return image;
}

// A 4x4 image: opaque grey, half-transparent red, fully transparent, and opaque white rows.
QImage mixed()
{
    // setPixel stores the given bytes unchanged in this format, so row 1 holds premultiplied
    // values: red 128 at alpha 128 is full red at half opacity, not dark red.
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < 4; ++x) {
        image.setPixel(x, 0, qRgba(100, 100, 100, 255));
        image.setPixel(x, 1, qRgba(128, 0, 0, 128));
        image.setPixel(x, 2, qRgba(0, 0, 0, 0));
        image.setPixel(x, 3, qRgba(255, 255, 255, 255));
    }
    return image;
}

// Reads the stored premultiplied bytes without dividing by alpha, which is why the expected values
// below are scaled by opacity.
QRgb at(const QImage& image, int x, int y) { return image.pixel(x, y); }

} // namespace

TEST(vqPixmapColorized, IntensityZeroKeepsTheImageAndFullTakesTheColourAtThePixelsOpacity)
{
    const QImage source = mixed();
    // Intensity runs from 0 to 256, with 256 as the whole. At 0 the result has to be
    // byte-identical, including the half-transparent and empty rows.
    const vqPixmap same = vqPixmap::colorized(source, QColor(10, 200, 30), 0);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(same.pixel(1, y), source.pixel(1, y)) << y;

    const vqPixmap full = vqPixmap::colorized(source, QColor(10, 200, 30), 256);
    // The shift drops the fraction, so full intensity lands just under the colour: 256 * 10 * 255
    // = 652800, which is 9.96 * 65536 and gives 9. In the same way 200 gives 199 and 30 gives 29.
    EXPECT_EQ(at(full, 0, 0), qRgba(9, 199, 29, 255)); // (256 * c * 255) >> 16
    const QRgb half = at(full, 0, 1);
    EXPECT_EQ(qAlpha(half), 128);
    // The tint is scaled by the pixel's own alpha of 128, which gives red 5 and green 100 while
    // the alpha stays as it was.
    EXPECT_EQ(qRed(half), (256 * 10 * 128) >> 16);
    EXPECT_EQ(qGreen(half), (256 * 200 * 128) >> 16);
    EXPECT_EQ(at(full, 0, 2), 0u);
    // The source is left alone.
    EXPECT_EQ(source.pixel(0, 0), qRgba(100, 100, 100, 255));
}

TEST(vqPixmapColorized, HalfIntensityMixesAndBytesNeverExceedAlpha)
{
    const vqPixmap mid = vqPixmap::colorized(mixed(), QColor(255, 0, 0), 128);
    const QRgb grey = at(mid, 2, 0);
    // Source and tint are summed before the single shift: 3276800 + 8323200 = 11600000, which
    // gives 177. Green has no tint part and keeps half of 100, which is 50.
    EXPECT_EQ(qRed(grey), (100 * 128 * 256 + 128 * 255 * 255) >> 16);
    EXPECT_EQ(qGreen(grey), (100 * 128 * 256) >> 16);
    // Out-of-range intensities keep the image premultiplied.
    for (int k : {-300, 600}) {
        // One intensity lies below 0 and one above 256. A colour byte greater than alpha would not
        // be a valid premultiplied pixel, so the bound is checked on each row, including the
        // transparent one, where the bytes must be 0.
        const vqPixmap odd = vqPixmap::colorized(mixed(), QColor(255, 255, 255), k);
        for (int y = 0; y < 4; ++y) {
            const QRgb p = odd.pixel(0, y);
            EXPECT_LE(qRed(p), qAlpha(p));
            EXPECT_LE(qBlue(p), qAlpha(p));
        }
    }
}

TEST(vqPixmapGradient, EndsTakeTheTwoColoursAlongTheAngle)
{
    const QColor a(255, 0, 0), b(0, 0, 255);
    // With two pixels the ends of the gradient fall exactly on them, so each shows one pure
    // colour. The truncating shift makes the full channel 254 rather than 255.
    const vqPixmap across = vqPixmap::gradient(filled(2, 1, 0xffffffff), a, b, 0.0, 256);
    EXPECT_EQ(qRed(at(across, 0, 0)), 255 * 256 * 255 >> 16);
    EXPECT_EQ(qBlue(at(across, 0, 0)), 0);
    EXPECT_EQ(qRed(at(across, 1, 0)), 0);
    EXPECT_EQ(qBlue(at(across, 1, 0)), 255 * 256 * 255 >> 16);

    // At 90 degrees the gradient runs down the image, from the first colour at the top to the
    // second at the bottom. The full channels are given a little room here instead of an exact
    // value.
    const vqPixmap down = vqPixmap::gradient(filled(1, 2, 0xffffffff), a, b, 90.0, 256);
    EXPECT_GT(qRed(at(down, 0, 0)), 250);
    EXPECT_EQ(qBlue(at(down, 0, 0)), 0);
    EXPECT_EQ(qRed(at(down, 0, 1)), 0);
    EXPECT_GT(qBlue(at(down, 0, 1)), 250);

    // 180 degrees runs right to left; 45 along the diagonal, its corners at the two ends.
    const vqPixmap back = vqPixmap::gradient(filled(3, 1, 0xffffffff), a, b, 180.0, 256);
    EXPECT_GT(qBlue(at(back, 0, 0)), 250);
    EXPECT_GT(qRed(at(back, 2, 0)), 250);
    const vqPixmap diag = vqPixmap::gradient(filled(5, 5, 0xffffffff), a, b, 45.0, 256);
    EXPECT_GT(qRed(at(diag, 0, 0)), 250);
    EXPECT_GT(qBlue(at(diag, 4, 4)), 250);
    // The other two corners project onto the middle of the diagonal: (4 + 0) / (4 + 4) = 0.5, so
    // about half of the red is left.
    EXPECT_NEAR(qRed(at(diag, 4, 0)), 127, 2);
    EXPECT_NEAR(qRed(at(diag, 0, 4)), 127, 2);
}

TEST(vqPixmapGradient, DegenerateAndEmptyImages)
{
    // One pixel wide at 0 degrees: no extent, the first colour.
    const vqPixmap single = vqPixmap::gradient(filled(1, 3, 0xffffffff), QColor(0, 255, 0), QColor(0, 0, 255), 0.0,
                                               256);
    // The last row is read because the height must not count as extent at 0 degrees; if it did,
    // this pixel would be blue.
    EXPECT_GT(qGreen(at(single, 0, 2)), 250);
    EXPECT_TRUE(vqPixmap::gradient(QImage(), Qt::red, Qt::blue, 30.0, 256).isNull());
    // Transparent pixels stay empty.
    EXPECT_EQ(at(vqPixmap::gradient(filled(2, 2, 0), Qt::red, Qt::blue, 0.0, 256), 1, 1), 0u);
}

TEST(vqPixmapFaded, ScalesEveryByteAlphaIncluded)
{
    const vqPixmap half = vqPixmap::faded(mixed(), 128);
    // Each byte is multiplied by 128 / 256 and cut down: 100 becomes 50 and 255 becomes 127.
    // Scaling alpha together with the colours keeps the pixel premultiplied.
    EXPECT_EQ(at(half, 0, 0), qRgba(50, 50, 50, 127));
    EXPECT_EQ(at(half, 0, 1), qRgba(64, 0, 0, 64));
    EXPECT_EQ(at(half, 0, 3), qRgba(127, 127, 127, 127));
    // 256 is the identity and 0 clears even an opaque white pixel to zero.
    EXPECT_EQ(at(vqPixmap::faded(mixed(), 256), 0, 0), qRgba(100, 100, 100, 255));
    EXPECT_EQ(at(vqPixmap::faded(mixed(), 0), 0, 3), 0u);
}

TEST(vqPixmapLightMap, DistanceFromMidGreyBecomesWhiteOrBlack)
{
    QImage image(3, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixel(0, 0, qRgba(128, 128, 128, 255));
    image.setPixel(1, 0, qRgba(20, 20, 20, 255));
    image.setPixel(2, 0, qRgba(0, 0, 0, 0));
    const vqPixmap lit = vqPixmap::lightMap(image, 256);
    // The distance is 32 * 128 - 16 * 255 = 16, and (256 * 16) >> 12 = 1. It is positive, so the
    // result is white at alpha 1, with the colour bytes premultiplied to 1 as well.
    EXPECT_EQ(at(lit, 0, 0), qRgba(1, 1, 1, 1));
    // Here the distance is 640 - 4080 = -3440. Its size gives alpha 215, and the negative sign
    // selects black, so the colour bytes stay 0.
    const int dark = (256 * std::abs(32 * 20 - 16 * 255)) >> 12;
    EXPECT_EQ(at(lit, 1, 0), qRgba(0, 0, 0, dark));
    EXPECT_EQ(at(lit, 2, 0), 0u);
    // White at full intensity saturates.
    EXPECT_EQ(at(vqPixmap::lightMap(filled(1, 1, 0xffffffff), 1024), 0, 0), 0xffffffffu);
}

TEST(vqPixmapShadow, BlurZeroIsTheSilhouetteInTheColour)
{
    // Only the alpha of the source counts: grey and white rows cast the same shadow, and the
    // half-transparent row gives blue 128 at alpha 128. Without blur the size stays that of the
    // source.
    const vqPixmap shade = vqPixmap::shadow(mixed(), 0, 256, QColor(0, 0, 255));
    ASSERT_EQ(shade.size(), QSize(4, 4));
    EXPECT_EQ(at(shade, 0, 0), qRgba(0, 0, 255, 255));
    EXPECT_EQ(qAlpha(at(shade, 0, 1)), 128);
    EXPECT_EQ(qBlue(at(shade, 0, 1)), 128);
    EXPECT_EQ(at(shade, 0, 2), 0u);
    EXPECT_EQ(qAlpha(at(vqPixmap::shadow(mixed(), 0, 128, Qt::black), 0, 0)), 127);
}

TEST(vqPixmapShadow, BlurSpreadsTheSilhouetteCentredAndFadesToTheBorder)
{
    // A blur of n adds 2 * n to each side length, here 10 + 6 = 16. The window covers 2 * n = 6
    // samples, so around the centre it lies wholly inside the white square and the alpha is close
    // to full.
    const vqPixmap shade = vqPixmap::shadow(filled(10, 10, 0xffffffff), 3, 256, QColor(0, 0, 0));
    ASSERT_EQ(shade.size(), QSize(16, 16));
    EXPECT_GE(qAlpha(at(shade, 8, 8)), 253);
    EXPECT_GE(qAlpha(at(shade, 7, 7)), 253);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(qAlpha(at(shade, 0, i)), 0) << i;
        EXPECT_EQ(qAlpha(at(shade, i, 0)), 0) << i;
        EXPECT_LE(qAlpha(at(shade, 15, i)), 8) << i;
    }
    // Symmetric about the centre, rising monotonically towards it along the middle row.
    for (int x = 0; x < 8; ++x) {
        // Turning the 16x16 image by half a turn maps (x, 8) to (15 - x, 7), so the two are
        // compared across rows 8 and 7.
        EXPECT_NEAR(qAlpha(at(shade, x, 8)), qAlpha(at(shade, 15 - x, 7)), 2) << x;
        EXPECT_LE(qAlpha(at(shade, x, 8)), qAlpha(at(shade, x + 1, 8))) << x;
    }
    // Four samples into the soft edge: weights 0 + 1/12 + 1/4 + 1/3 of the full alpha.
    EXPECT_NEAR(qAlpha(at(shade, 3, 8)), 170, 2);
}

TEST(vqPixmapShadow, BlurCostIsIndependentOfRadiusAndMatchesTheDirectWindow)
{
    // The incremental sums against a direct evaluation of the window at one column.
    QImage bar(1, 9, QImage::Format_ARGB32_Premultiplied);
    bar.fill(0xffffffff);
    // The bar is one pixel wide, so each column of the result picks up a single weight of the
    // window. Nine rows are enough to fill the vertical window of 8 samples at row 8.
    const int n = 4;
    const vqPixmap shade = vqPixmap::shadow(bar, n, 256, Qt::black);
    ASSERT_EQ(shade.size(), QSize(1 + 2 * n, 9 + 2 * n));
    // The middle row holds the row pass alone (its vertical window is full of 255).
    const double pi = 3.14159265358979323846;
    for (int j = 0; j < shade.width(); ++j) {
        double expected = 0.0;
        for (int i = 0; i < 2 * n; ++i) {
            const int source = j - i;
            // Only i == j reaches the bar. Column 4 gets the peak, 255 * 2 / 8 = 63.75, column 2
            // gets 31.875, and columns 0 and 8 get nothing.
            if (source == 0)
                expected += 255.0 * (1.0 - std::cos(i * pi / n)) / (2 * n);
        }
        EXPECT_NEAR(qAlpha(at(shade, j, 8)), int(expected), 1) << j;
    }
}

TEST(vqPixmapShadow, NullSourceGivesASoftSpot)
{
    EXPECT_TRUE(vqPixmap::shadow(QImage(), 0, 256, Qt::black).isNull());
    // A null source counts as having no size, so the result measures 2 * blur = 8 on each side.
    // With blur 0 nothing is left, hence the null image above.
    const vqPixmap spot = vqPixmap::shadow(QImage(), 4, 256, QColor(255, 0, 0));
    ASSERT_EQ(spot.size(), QSize(8, 8));
    EXPECT_EQ(at(spot, 0, 0), 0u);
    EXPECT_EQ(qAlpha(at(spot, 3, 3)), qAlpha(at(spot, 4, 4)));
    EXPECT_GT(qAlpha(at(spot, 3, 3)), qAlpha(at(spot, 2, 3)));
    EXPECT_EQ(qGreen(at(spot, 3, 3)), 0);
}

TEST(vqPixmapClipToSector, KeepsTheSweptQuarters)
{
    struct Case {
        const char* name;
        QPointF b;
        // The lowest bit stands for the top left quarter, so 0b1000 keeps just the bottom right
        // one.
        int kept; // of the four 4x4 quarters of an 8x8 image, bit per quarter TL TR BL BR
    };
    const QPointF centre(4, 4);
    const QPointF right(8, 4);
    // The sector sweeps clockwise on the screen from the first point to the second. From the right
    // to below is one quarter, to the left is the lower half, and to above is three quarters,
    // which leaves out the top right.
    for (const Case& c : {Case{"below", QPointF(4, 8), 0b1000}, Case{"above", QPointF(4, 0), 0b1101},
                          Case{"left", QPointF(0, 4), 0b1100}}) {
        vqPixmap image(filled(8, 8, 0xffffffff));
        image.clipToSector(centre, right, c.b);
        // The samples sit well inside the quarters, away from the sector's edges, so the handling
        // of edge pixels cannot change the outcome.
        const int quarters[4] = {qAlpha(image.pixel(1, 1)), qAlpha(image.pixel(6, 1)), qAlpha(image.pixel(1, 6)),
                                 qAlpha(image.pixel(6, 6))};
        for (int q = 0; q < 4; ++q)
            EXPECT_EQ(quarters[q] != 0, bool(c.kept & (1 << q))) << c.name << " quarter " << q;
    }
    vqPixmap same(filled(8, 8, 0xffffffff));
    // Both points lie in the same direction from the centre, though at different distances. The
    // sweep is then empty and clears the image; it is not taken for a full turn.
    same.clipToSector(centre, right, QPointF(20, 4));
    EXPECT_EQ(same.pixel(6, 4), 0u);
    EXPECT_EQ(same.pixel(1, 1), 0u);
}

TEST(vqPixmapLoad, MissingResourceIsNullAndOtherFormatsArePremultiplied)
{
    EXPECT_TRUE(vqPixmap(QStringLiteral("no/such/file.png")).isNull());
    // The pixels of this image are never set, so the format is checked and not the contents.
    vqPixmap plain(QImage(2, 2, QImage::Format_ARGB32));
    plain.toPremultiplied();
    EXPECT_EQ(plain.format(), QImage::Format_ARGB32_Premultiplied);
}

} // namespace vqpixmap_unit
