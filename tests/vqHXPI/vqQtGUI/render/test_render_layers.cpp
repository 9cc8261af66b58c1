// Render layers drawn: frame series from the embedded images, the image cache, nine-slice
// resizing, alignment, colouring, draw modes, shadow, text images, prerendered images and
// value texts. Images are painted here and checked at meaningful pixels.

#include "vqHXPI/vqQtGUI/render/PixmapCache.h"
#include "vqHXPI/vqQtGUI/render/RenderData.h"
#include "vqHXPI/vqQtGUI/core/ValueStringRequester.h"

#include "vqHXPI/vqQtGUI/ToolkitTestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>
#include <string>
#include <vector>

namespace render_layers_unit {

namespace {

// Every pixel tells where it came from: red = 20 x + 5, green = 10 y + 5.
QImage coordinateImage(int w, int h)
{
    // Colour channels end at 255, so an image can be at most 13 wide and 26 high before the values
    // overflow. The tests use up to 10 columns and 25 rows.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(20 * x + 5, 10 * y + 5, 200, 255));
    return image;
}
// Undoes the coding by integer division: red 65 gives (65 - 5) / 20 = 3. Stretched images hold
// blended values, so there the result is exact only where no blending took place.
int sourceX(QRgb p) { return (qRed(p) - 5) / 20; }
int sourceY(QRgb p) { return (qGreen(p) - 5) / 10; }

std::map<QString, QImage> skinImages()
{
    std::map<QString, QImage> images;
    for (int i = 0; i < 64; ++i)
        images[QString::asprintf("png/t/knob%04d.png", i)] = solidImage(2, 2, qRgba(i, 0, 0, 255));
    // Frame 0000 of this series is missing on purpose, so reading must stop before it has begun.
    images["png/t/gap0001.png"] = solidImage(2, 2, 0xffffffff);
    images["png/t/a.png"] = solidImage(4, 4, qRgba(255, 0, 0, 255));
    images["png/t/a100.png"] = solidImage(1, 1, qRgba(100, 0, 0, 255));
    images["png/t/a101.png"] = solidImage(1, 1, qRgba(101, 0, 0, 255));
    // The name contains a literal %s, which would go wrong if the name itself served as a printf
    // format when the frame number is filled in.
    images["png/t/p%s00.png"] = solidImage(1, 1, 0xffffffff);
    images["png/t/p%s01.png"] = solidImage(1, 1, 0xffffffff);
    // Lies at the resource root and carries number 2, so it belongs to the second layer of a
    // widget named plate.
    images["prerendered2_plate.png"] = solidImage(6, 3, qRgba(0, 0, 255, 255));
    return images;
}

SkinResources& skin()
{
    toolkitTestApp();
    // Destroyed at exit, which removes its temporary folder; the application object outlives it.
    static SkinResources resources(skinImages());
    return resources;
}

class Layers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(skin().ok);
        widget.resize(10, 10);
        // The object name becomes part of the prerendered file names, which the last test relies
        // on.
        widget.setObjectName("plate");
    }
    // Adds a layer on the first call and returns that same layer afterwards.
    RenderData& layer() { return owner.layers.empty() ? owner.add() : *owner.layers.front(); }

    // The layer drawn with drawLayer into a transparent widget-sized picture.
    QImage drawn(RenderData& l, const QImage& source)
    {
        QImage out(widget.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(0u);
        QPainter painter(&out);
        l.drawLayer(painter, source, l.pixmapOffset);
        return out;
    }

    // Members are constructed in the order they are declared. This one creates the application
    // before widget, which Qt does not allow to exist without it, so it has to stay above widget.
    struct AppFirst {
        AppFirst() { toolkitTestApp(); }
    } appFirst;
    QWidget widget;
    LayerOwnerDouble owner{&widget};
};

} // namespace

TEST_F(Layers, FrameSeriesExpandsZeroRunsAndReadsUntilTheFirstMissingFrame)
{
    struct Case {
        const char* name;
        int frames;
    };
    // a100.png is read as a1 followed by the zero run 00, so the next name is a101.png and the
    // series has two frames. A name without zeros, a.png, gives a single frame.
    for (const Case& c : {Case{"png/t/knob0000.png", 64}, Case{"png/t/gap0000.png", 0}, Case{"png/t/a.png", 1},
                          Case{"png/t/missing.png", 0}, Case{"png/t/a100.png", 2}, Case{"png/t/p%s00.png", 2}}) {
        RenderData l(&owner);
        l.setPixmapAnimation(c.name);
        EXPECT_EQ(l.frames.size(), c.frames) << c.name;
        // The name is kept even when no frame could be loaded.
        EXPECT_EQ(l.pixmapAnimation.toStdString(), c.name);
    }
    RenderData knob(&owner);
    knob.setPixmapAnimation("png/t/knob0000.png");
    EXPECT_EQ(qRed(knob.frames[37].pixel(0, 0)), 37);
    EXPECT_EQ(knob.frames[0].format(), QImage::Format_ARGB32_Premultiplied);
    RenderData hundred(&owner);
    hundred.setPixmapAnimation("png/t/a100.png");
    EXPECT_EQ(qRed(hundred.frames[1].pixel(0, 0)), 101);
}

TEST_F(Layers, FrameSeriesStopsAtAThousandFrames)
{
    std::map<QString, QImage> many;
    // Writes 1001 images, 0000 to 1000, so the series ends at the limit and not at a missing file.
    for (int i = 0; i <= 1000; ++i)
        many[QString::asprintf("png/m/many%04d.png", i)] = solidImage(1, 1, 0xff000000);
    SkinResources resources(many);
    ASSERT_TRUE(resources.ok);
    RenderData l(&owner);
    l.setPixmapAnimation("png/m/many0000.png");
    EXPECT_EQ(l.frames.size(), 1000);
}

TEST_F(Layers, SameNameDoesNotReloadAndEveryLoadTellsTheOwner)
{
    RenderData& l = layer();
    l.setPixmapAnimation("png/t/a.png");
    EXPECT_EQ(owner.invalidations, 1);
    l.setPixmapAnimation("png/t/a.png");
    EXPECT_EQ(owner.invalidations, 1);
    // An empty name counts as a change: it drops the frames and tells the owner once more.
    l.setPixmapAnimation("");
    EXPECT_EQ(owner.invalidations, 2);
    EXPECT_TRUE(l.frames.isEmpty());
}

TEST_F(Layers, FrameImageClampsAndFakeImagesFollowTheWidget)
{
    RenderData& l = layer();
    EXPECT_TRUE(l.frameImage(0).isNull());
    l.setPixmapAnimation("png/t/knob0000.png");
    // The index is limited to the last of the 64 frames, so 500 gives frame 63.
    EXPECT_EQ(qRed(l.frameImage(500).pixel(0, 0)), 63);
    EXPECT_EQ(qRed(l.frameImage(3).pixel(0, 0)), 3);

    // A fake image takes the place of the loaded frames, so the index no longer matters and only
    // the widget's size does.
    l.fakePixmap = true;
    widget.resize(10, 6);
    vqPixmap fake = l.frameImage(40);
    EXPECT_EQ(fake.size(), QSize(10, 6));
    EXPECT_EQ(fake.pixel(9, 5), 0xffffffffu);
    widget.resize(12, 6);
    EXPECT_EQ(l.frameImage(0).size(), QSize(12, 6));
    l.setTransparentFakePixmap(true);
    EXPECT_EQ(qAlpha(l.frameImage(0).pixel(3, 3)), 0);

    // Without an owner there is no widget to take a size from, so the result is a null image.
    RenderData orphan;
    orphan.fakePixmap = true;
    EXPECT_TRUE(orphan.frameImage(0).isNull());
}

TEST_F(Layers, CacheSharesDecodedImagesAndClearingKeepsWhatLayersShow)
{
    RenderData& a = owner.add();
    RenderData& b = owner.add();
    a.setPixmapAnimation("png/t/a.png");
    b.setPixmapAnimation("png/t/a.png");
    ASSERT_EQ(a.frames.size(), 1);
    // Equal keys and equal data addresses show that both layers share one decoded image and hold
    // no copies.
    EXPECT_EQ(a.frames[0].cacheKey(), b.frames[0].cacheKey());
    EXPECT_EQ(a.frames[0].constBits(), b.frames[0].constBits());
    EXPECT_EQ(pixmapCache().count("png/t/a.png"), 1u);

    // Clearing drops only the cache's own references. The layers' images are implicitly shared and
    // keep their pixels alive.
    a.parse("#COMMAND:CLEARCACHE;", true);
    EXPECT_TRUE(pixmapCache().empty());
    EXPECT_EQ(a.frames[0].pixel(1, 1), qRgba(255, 0, 0, 255));
    RenderData& c = owner.add();
    c.setPixmapAnimation("png/t/a.png");
    ASSERT_EQ(c.frames.size(), 1);
    // The image was decoded again after the clearing, so the key differs although the pixels
    // match.
    EXPECT_NE(c.frames[0].cacheKey(), a.frames[0].cacheKey());
    EXPECT_EQ(c.frames[0].pixel(1, 1), a.frames[0].pixel(1, 1));
}

TEST_F(Layers, BumpCentre)
{
    RenderData& l = layer();
    const QImage image = coordinateImage(10, 8);
    EXPECT_TRUE(l.bumpCenter(image).isNull());
    l.bumpLeft = 5;
    // Only the left margin is set, so the centre runs from column 5 to the right edge at 9, and a
    // bottom of -1 makes the height zero.
    EXPECT_EQ(l.bumpCenter(image), QRect(QPoint(5, 0), QPoint(9, -1)));
    l.bumpTop = 0;
    l.bumpBottom = 2;
    l.bumpRight = 3;
    // The far edges are 10 - 3 - 1 = 6 and 8 - 2 - 1 = 5.
    EXPECT_EQ(l.bumpCenter(image), QRect(QPoint(5, 0), QPoint(6, 5)));
}

TEST_F(Layers, NineSliceTilesTheMiddleAndKeepsTheCorners)
{
    RenderData& l = layer();
    l.bumpLeft = l.bumpTop = l.bumpRight = l.bumpBottom = 3;
    const vqPixmap built = l.buildImage(coordinateImage(10, 10), 20, 16);
    ASSERT_EQ(built.size(), QSize(20, 16));
    auto expected = [](int t, int target) {
        if (t < 3)
            return t;
        // The end piece is one wider than the margin, because it starts with the last centre
        // column. For a target of 20, columns 0 to 2 are the left margin, 3 to 15 repeat source
        // columns 3 to 6, and 16 to 19 show source columns 6 to 9, cutting the last tile short.
        if (t >= target - 4)
            return 6 + t - (target - 4);
        return 3 + (t - 3) % 4;
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            const QRgb p = built.pixel(x, y);
            ASSERT_EQ(qAlpha(p), 255) << x << "," << y;
            EXPECT_EQ(sourceX(p), expected(x, 20)) << x << "," << y;
            EXPECT_EQ(sourceY(p), expected(y, 16)) << x << "," << y;
        }
}

TEST_F(Layers, OneSidedBumpTilesAlongOneAxisAndKeepsTheOther)
{
    RenderData& l = layer();
    l.bumpLeft = 5;
    const vqPixmap built = l.buildImage(coordinateImage(10, 10), 23, 40);
    // Only the horizontal axis has a margin, so the height stays at the source's 10 although 40
    // was asked for.
    ASSERT_EQ(built.size(), QSize(23, 10));
    for (int x = 0; x < 23; ++x) {
        // The right margin is zero, yet the last centre column 9 still closes the row. The tiling
        // ends at x = 21 with source column 5 + 16 % 5 = 6, and x = 22 shows 9.
        const int expected = x < 5 ? x : (x < 22 ? 5 + (x - 5) % 5 : 9);
        EXPECT_EQ(sourceX(built.pixel(x, 4)), expected) << x;
        EXPECT_EQ(sourceY(built.pixel(x, 4)), 4);
    }
    // bumpShrink applies to the resized axis only.
    l.bumpShrink = QSize(-10, 5);
    // A negative shrink enlarges: 23 + 10 = 33. The 5 for the height has no effect because that
    // axis is not resized.
    EXPECT_EQ(l.buildImage(coordinateImage(10, 10), 23, 40).size(), QSize(33, 10));
    // Shrinking by the full width leaves 23 - 23 = 0 columns, which gives a null image.
    l.bumpShrink = QSize(23, 0);
    EXPECT_TRUE(l.buildImage(coordinateImage(10, 10), 23, 40).isNull());
}

TEST_F(Layers, ShortTargetsFollowTheClipMode)
{
    // 25 rows: top part 10, centre 5, bottom part 10.
    struct Case {
        int mode;
        int height;
        std::vector<int> rows; // source row shown at each target row
    };
    auto range = [](int from, int count) {
        std::vector<int> v;
        for (int i = 0; i < count; ++i)
            v.push_back(from + i);
        return v;
    };
    auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The bottom piece has 11 rows, 14 to 24, since it includes the last centre row. For 15 rows,
    // mode 0 keeps the 10 top rows and the first 5 of that piece, mode 1 takes 7 from the start
    // and 8 from the end, and mode 2 keeps the 11 bottom rows and the last 4 of the top. At 23
    // rows both pieces fit, and 23 - 10 - 11 = 2 centre rows fill the gap.
    const std::vector<Case> cases = {
        {0, 10, range(0, 10)},
        {0, 15, join(range(0, 10), range(14, 5))},
        {1, 10, join(range(0, 5), range(20, 5))},
        {1, 15, join(range(0, 7), range(17, 8))},
        {2, 10, range(15, 10)},
        {2, 15, join(range(6, 4), range(14, 11))},
        {0, 23, join(join(range(0, 10), std::vector<int>{10, 11}), range(14, 11))},
    };
    for (const Case& c : cases) {
        RenderData l(&owner);
        l.bumpTop = 10;
        l.bumpBottom = 10;
        l.bumpClipMode = c.mode;
        const vqPixmap built = l.buildImage(coordinateImage(2, 25), 50, c.height);
        // Only top and bottom margins are set, so the width stays 2 although 50 was asked for.
        ASSERT_EQ(built.size(), QSize(2, c.height)) << c.mode;
        for (int y = 0; y < c.height; ++y)
            EXPECT_EQ(sourceY(built.pixel(1, y)), c.rows[size_t(y)])
                << "mode " << c.mode << " h " << c.height << " row " << y;
    }
    RenderData other(&owner);
    other.bumpTop = 10;
    other.bumpBottom = 10;
    // A mode outside the known ones draws nothing into a target too short for both pieces, so it
    // stays transparent.
    other.bumpClipMode = 7;
    EXPECT_EQ(qAlpha(other.buildImage(coordinateImage(2, 25), 50, 10).pixel(1, 1)), 0);
}

TEST_F(Layers, StretchModeScalesThePiecesAndKeepsTheCorners)
{
    QImage quarters(4, 4, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            quarters.setPixel(x, y, x < 2 ? (y < 2 ? 0xffff0000 : 0xff0000ff) : (y < 2 ? 0xff00ff00 : 0xffffffff));
    RenderData& l = layer();
    // Margins of zero still count as set, so the image is resized, with the whole of it as the
    // centre.
    l.bumpLeft = l.bumpTop = l.bumpRight = l.bumpBottom = 0;
    l.bumpClipMode = 3;
    l.bumpShrink = QSize(2, 2);
    const vqPixmap whole = l.buildImage(quarters, 10, 10);
    // In this mode the shrink applies to both axes: 10 - 2 = 8.
    ASSERT_EQ(whole.size(), QSize(8, 8));
    EXPECT_EQ(whole.pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(whole.pixel(7, 0), 0xff00ff00u);
    EXPECT_EQ(whole.pixel(0, 7), 0xff0000ffu);
    EXPECT_EQ(whole.pixel(7, 7), 0xffffffffu);

    RenderData& framed = owner.add();
    framed.bumpLeft = framed.bumpTop = framed.bumpRight = framed.bumpBottom = 3;
    framed.bumpClipMode = 3;
    const vqPixmap big = framed.buildImage(coordinateImage(8, 8), 30, 20);
    ASSERT_EQ(big.size(), QSize(30, 20));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sourceX(big.pixel(i, i)), i);
        EXPECT_EQ(sourceY(big.pixel(i, i)), i);
        // The 3x3 corner starts at 30 - 3 = 27 and 20 - 3 = 17 in the target, and at 8 - 3 = 5 in
        // the source.
        EXPECT_EQ(sourceX(big.pixel(27 + i, 17 + i)), 5 + i);
        EXPECT_EQ(sourceY(big.pixel(27 + i, 17 + i)), 5 + i);
    }
    // The left edge keeps its columns and stretches down.
    EXPECT_NEAR(qRed(big.pixel(1, 10)), 25, 3);
    EXPECT_GE(qGreen(big.pixel(1, 10)), 35 - 3);
    EXPECT_LE(qGreen(big.pixel(1, 10)), 45 + 3);
}

TEST(Alignment, OffsetsAndFlags)
{
    struct Case {
        Alignment a;
        QPoint offset;
    };
    // The spare room is 10 - 4 = 6 by 7 - 2 = 5, so centring gives 3 and, rounded down, 2. A value
    // outside the enumeration falls back to the top left.
    for (const Case& c :
         {Case{Alignment::TopLeft, {0, 0}}, Case{Alignment::TopCenter, {3, 0}}, Case{Alignment::TopRight, {6, 0}},
          Case{Alignment::CenterLeft, {0, 2}}, Case{Alignment::Center, {3, 2}}, Case{Alignment::CenterRight, {6, 2}},
          Case{Alignment::BottomLeft, {0, 5}}, Case{Alignment::BottomCenter, {3, 5}},
          Case{Alignment::BottomRight, {6, 5}}, Case{Alignment(9), {0, 0}}})
        EXPECT_EQ(alignmentOffset(QSize(4, 2), QSize(10, 7), c.a), c.offset) << int(c.a);
    // Halves round toward zero for images larger than the target.
    EXPECT_EQ(alignmentOffset(QSize(13, 12), QSize(10, 7), Alignment::Center), QPoint(-1, -2));
    EXPECT_EQ(alignmentFlags(Alignment::Center), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(alignmentFlags(Alignment::BottomLeft), Qt::AlignLeft | Qt::AlignBottom);
    // For the flags, an unknown alignment gives AlignJustify and not the top left.
    EXPECT_EQ(alignmentFlags(Alignment(-1)), Qt::AlignJustify);
}

TEST_F(Layers, DrawLayerAlignsInTheWidgetAndAppliesIntensity)
{
    RenderData& l = layer();
    l.setPixmapAnimation("png/t/a.png");
    l.pixmapAlignment = Alignment::Center;
    // The spare room of 6 is halved, so the 4x4 image covers pixels 3 to 6 on both axes.
    QImage out = drawn(l, l.frameImage(0));
    EXPECT_EQ(out.pixel(3, 3), qRgba(255, 0, 0, 255));
    EXPECT_EQ(out.pixel(6, 6), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(out.pixel(2, 3)), 0);
    EXPECT_EQ(qAlpha(out.pixel(7, 7)), 0);

    // The offset is added to the aligned place: 3 - 3 = 0 and 3 + 1 = 4, so the image starts at
    // (0, 4).
    l.pixmapOffset = QPoint(-3, 1);
    out = drawn(l, l.frameImage(0));
    EXPECT_EQ(qAlpha(out.pixel(0, 4)), 255);
    EXPECT_EQ(qAlpha(out.pixel(0, 3)), 0);

    l.pixmapOffset = QPoint(0, 0);
    // Intensity runs to 256, so 128 is half, and the alpha may be off by one from rounding.
    l.drawIntensity = 128;
    out = drawn(l, l.frameImage(0));
    EXPECT_NEAR(qAlpha(out.pixel(4, 4)), 128, 1);
    l.drawIntensity = 0;
    out = drawn(l, l.frameImage(0));
    EXPECT_EQ(qAlpha(out.pixel(4, 4)), 0);
}

TEST_F(Layers, HardlightAndSubtractDrawALightMap)
{
    RenderData& l = layer();
    l.setPixmapAnimation("png/t/a.png");
    // Both modes must turn the image into the same map: for pure red this is black with alpha (256
    // * 1275) >> 12 = 79.
    for (RenderMode mode : {RenderMode::Hardlight, RenderMode::Subtract}) {
        l.drawMode = mode;
        const QImage out = drawn(l, l.frameImage(0));
        // Pure red is darker than mid-grey: black at (256 * |11*255 - 16*255|) >> 12.
        EXPECT_EQ(out.pixel(1, 1), qRgba(0, 0, 0, (256 * (16 * 255 - 11 * 255)) >> 12));
    }
}

TEST_F(Layers, ShadowLandsAroundTheImageByBlurAndOffset)
{
    RenderData& l = layer();
    l.setPixmapAnimation("png/t/a.png");
    l.pixmapOffset = QPoint(3, 3);
    l.shadowIntensity = 256;
    // A blur of 2 adds two pixels on each side, 4 + 2 * 2 = 8, and the offset moves the start from
    // 3 to 1.
    l.shadowBlur = 2;
    l.shadowOffset = QPoint(-2, -2); // centred under the image
    l.shadowColor = QColor(0, 0, 255);
    const QImage out = drawn(l, l.frameImage(0));
    // The 8x8 shadow spans 1..8; the image 3..6 covers its middle.
    EXPECT_EQ(out.pixel(4, 4), qRgba(255, 0, 0, 255));
    EXPECT_GT(qAlpha(out.pixel(2, 5)), 0);
    EXPECT_EQ(qRed(out.pixel(2, 5)), 0);
    EXPECT_GT(qBlue(out.pixel(2, 5)), 0);
    EXPECT_EQ(qAlpha(out.pixel(1, 5)), 0); // the window's first weight is zero
    EXPECT_EQ(qAlpha(out.pixel(0, 5)), 0);
    EXPECT_EQ(qAlpha(out.pixel(9, 5)), 0);
    // The shadow fades outwards, so column 8 is weaker than column 7.
    EXPECT_GT(qAlpha(out.pixel(7, 5)), qAlpha(out.pixel(8, 5)));

    // Without intensity there is no shadow.
    l.shadowIntensity = 0;
    EXPECT_EQ(qAlpha(drawn(l, l.frameImage(0)).pixel(2, 5)), 0);
}

TEST_F(Layers, ColourTintOrGradient)
{
    RenderData& l = layer();
    l.colorIntensity = 256;
    // Equal corner colours give an even tint; once they differ, the colour runs from the first to
    // the second.
    l.colorTL = l.colorBR = QColor(0, 0, 255);
    const vqPixmap tinted = l.buildImage(solidImage(4, 4, 0xffffffff), 10, 10);
    // The fixed-point product loses a little: (256 * 255 * 255) >> 16 is 254, not 255.
    EXPECT_EQ(qBlue(tinted.pixel(2, 2)), (256 * 255 * 255) >> 16);
    EXPECT_EQ(qRed(tinted.pixel(2, 2)), 0);
    l.colorBR = QColor(0, 255, 0);
    const vqPixmap ramp = l.buildImage(solidImage(4, 4, 0xffffffff), 10, 10);
    EXPECT_GT(qBlue(ramp.pixel(0, 2)), 250);
    EXPECT_GT(qGreen(ramp.pixel(3, 2)), 250);
    l.colorIntensity = 0;
    EXPECT_EQ(l.buildImage(solidImage(4, 4, 0xffffffff), 10, 10).pixel(1, 1), 0xffffffffu);
}

TEST(TextImage, CoverageInTheColourAtTheAlignment)
{
    toolkitTestApp();
    QFont font;
    font.setPixelSize(16);
    font.setBold(true);
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    // The image has not been cleared before, so the function must write every pixel, including the
    // empty ones checked for zero below.
    renderTextImage(image, "H", QRect(0, 0, 40, 20), Alignment::TopLeft, font, QColor(200, 100, 0));
    int maxAlpha = 0;
    int inkRight = -1;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0) {
                EXPECT_EQ(p, 0u);
                continue;
            }
            // The colour is stored premultiplied by coverage: full coverage gives (255 * 200) >> 8
            // = 199.
            EXPECT_EQ(qRed(p), (qAlpha(p) * 200) >> 8);
            EXPECT_EQ(qGreen(p), (qAlpha(p) * 100) >> 8);
            EXPECT_EQ(qBlue(p), 0);
            maxAlpha = std::max(maxAlpha, qAlpha(p));
            inkRight = std::max(inkRight, x);
        }
    EXPECT_EQ(maxAlpha, 255);
    EXPECT_LT(inkRight, 20);

    // Draws into the same image again, so the ink from the first call must be gone from the left
    // half.
    renderTextImage(image, "H", QRect(0, 0, 40, 20), Alignment::BottomRight, font, Qt::white);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
}

// The skin's images are drawn for 96 dots per inch. A screen whose fonts are set larger
// (150 %: 144 dpi) must not grow texts given in points out of the fields the images leave
// them: they draw with the pixels they have at 96 dpi, and a size in pixels stays as it is.
TEST(TextImage, ATextInPointsKeepsItsPixelsOnADenserScreen)
{
    toolkitTestApp();
    QFont points;
    points.setPointSize(9);
    QImage usual(120, 24, QImage::Format_ARGB32_Premultiplied);
    // 3780 dots per metre is 96 dots per inch, the density at which point sizes keep their usual
    // pixels.
    usual.setDotsPerMeterX(3780);
    usual.setDotsPerMeterY(3780);
    for (const int dpi : {120, 144, 192}) {
        QImage denser(120, 24, QImage::Format_ARGB32_Premultiplied);
        denser.setDotsPerMeterX(qRound(dpi / 0.0254));
        denser.setDotsPerMeterY(qRound(dpi / 0.0254));
        // The metre value is rounded, so this makes sure that the image really reports the density
        // under test.
        ASSERT_EQ(denser.logicalDpiY(), dpi);
        renderTextImage(usual, "Mic Spread", QRect(0, 0, 120, 24), Alignment::Center, points, Qt::white);
        renderTextImage(denser, "Mic Spread", QRect(0, 0, 120, 24), Alignment::Center, points, Qt::white);
        int differing = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 120; ++x)
                differing += usual.pixel(x, y) != denser.pixel(x, y);
        EXPECT_EQ(differing, 0) << "at " << dpi << " dpi";
        // Compares line heights as well: the adapted font measured on the dense image has to match
        // the plain font at 96 dpi.
        EXPECT_EQ(QFontMetrics(skinFont(points, &denser), &denser).height(), QFontMetrics(points, &usual).height());
    }
    QFont pixels;
    pixels.setPixelSize(11);
    QImage denser(8, 8, QImage::Format_ARGB32_Premultiplied);
    denser.setDotsPerMeterY(qRound(144 / 0.0254));
    // A font given in pixels, a 96 dpi device and no device at all each return the font unchanged.
    EXPECT_EQ(skinFont(pixels, &denser), pixels);
    EXPECT_EQ(skinFont(points, &usual), points);
    EXPECT_EQ(skinFont(points, nullptr), points);
}

TEST(TextImage, CompositeGrowsASmallLayerImageToTheWidget)
{
    QImage text(10, 10, QImage::Format_ARGB32_Premultiplied);
    text.fill(0u);
    text.setPixel(9, 9, 0xffffffff);
    QImage small = solidImage(3, 3, 0xffff0000);
    QPoint point(4, 5);
    // A 3x3 image is smaller than the widget, so it is placed on a 10x10 canvas at its point (4,
    // 5). The point then becomes (0, 0), or the image would be shifted twice.
    compositeText(small, text, point, QSize(10, 10));
    ASSERT_EQ(small.size(), QSize(10, 10));
    EXPECT_EQ(point, QPoint(0, 0));
    EXPECT_EQ(small.pixel(4, 5), 0xffff0000u);
    EXPECT_EQ(small.pixel(0, 0), 0u);
    EXPECT_EQ(small.pixel(9, 9), 0xffffffffu);

    // An image that already covers the widget keeps its size and its point, and the text goes in
    // at the image's own coordinates without being moved by (2, 2).
    QImage large = solidImage(12, 12, 0xff00ff00);
    point = QPoint(2, 2);
    compositeText(large, text, point, QSize(10, 10));
    EXPECT_EQ(large.size(), QSize(12, 12));
    EXPECT_EQ(point, QPoint(2, 2));
    EXPECT_EQ(large.pixel(9, 9), 0xffffffffu);
}

TEST_F(Layers, BuildWithTextPutsTheTextInAWidgetSizedImage)
{
    widget.resize(30, 20);
    QFont font;
    font.setPixelSize(14);
    widget.setFont(font);
    RenderData& l = layer();
    l.textColor = QColor(0, 255, 0);
    QPoint point(0, 0);
    const vqPixmap built = l.buildWithText(solidImage(2, 2, 0xffff0000), "M", point);
    ASSERT_EQ(built.size(), QSize(30, 20));
    EXPECT_EQ(built.pixel(0, 0), 0xffff0000u);
    bool green = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 2; x < 30; ++x)
            green = green || qGreen(built.pixel(x, y)) > 200;
    EXPECT_TRUE(green);
    EXPECT_EQ(layerFont(widget.font()).pixelSize(), 14);
}

namespace {

class Requester : public ValueStringRequester {
public:
    QString getValueText(const QString& format, double value) override
    {
        asked.push_back(format.toStdString());
        // The format is inserted before the value is filled in, so it must not contain a numbered
        // marker such as %2 itself. The formats in this test do not.
        return QString("<%1:%2>").arg(format).arg(value);
    }
    std::vector<std::string> asked;
};

} // namespace

TEST(ValueText, SpecifiersAndLiteralFallbacks)
{
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    // The f specifier runs logarithmically from 20 to 20000 by default: 20 * 1000^0.5 is 632, and
    // with limits 100 and 10000 the middle is 1000. The d specifier gives decibels, 20 *
    // log10(0.5) = -6.0, and treats 2.0 as 1. The l specifier is linear: -20 + 0.75 * 40 = 10.
    // Specifiers that cannot be read are kept as literal text.
    for (const Case& c :
         {Case{"%.0f Hz", 0.5, "632 Hz"}, Case{"%>0<100.0l%%", 0.25, "25%"}, Case{"%+.1d", 0.5, "-6.0"},
          Case{"%+l", 0.5, "+0.50"}, Case{"%<2*3l", 0.5, "3.00"}, Case{"%>-20<20.1l", 0.75, "10.0"},
          Case{"%.1d", 2.0, "0.0"}, Case{"%q", 0.5, "%q"}, Case{"%.f", 0.5, "%.f"}, Case{"100%%", 0.5, "100%"},
          Case{"abc%", 0.5, "abc%"}, Case{"%>x1l", 0.5, "%>x1l"}, Case{"%v", 0.5, "%v"}, Case{"%+.2", 0.5, "%+.2"},
          Case{"a%.0l b %.0f", 1.0, "a1 b 20000"}, Case{"%>100<10000.0f", 0.5, "1000"}})
        EXPECT_EQ(formatWidgetValueText(c.format, c.value, nullptr).toStdString(), c.expected) << c.format;
    // The logarithm of zero is infinite, so the text contains inf and no number.
    EXPECT_NE(formatWidgetValueText("%d", 0.0, nullptr).indexOf("inf"), -1);

    Requester requester;
    // The v and n specifiers are passed to the requester, and the plus sign moves in front of the
    // percent sign on the way.
    EXPECT_EQ(formatWidgetValueText("[%+v|%n]", 0.5, &requester).toStdString(), "[<+%v:0.5>|<%n:0.5>]");
    EXPECT_EQ(requester.asked, (std::vector<std::string>{"+%v", "%n"}));
}

TEST_F(Layers, PrerenderedImagesAreNamedLoadedAndWritten)
{
    // Nine layers are needed to reach number 9; the first layer's file name carries no number.
    for (int i = 0; i < 9; ++i)
        owner.add();
    EXPECT_EQ(owner.layers[0]->prerenderFileName().toStdString(), "prerendered_plate.png");
    EXPECT_EQ(owner.layers[8]->prerenderFileName().toStdString(), "prerendered9_plate.png");

    // Turning prerender on loads the image from the resource root, not the frames.
    RenderData& second = *owner.layers[1];
    const int before = owner.invalidations;
    second.parse("#OBJECT#RenderData:prerender[bool]=1;pixmapAnimation[QString]=png/t/a.png;", true);
    EXPECT_EQ(second.prerenderedImage.size(), QSize(6, 3));
    EXPECT_TRUE(second.frames.isEmpty());
    EXPECT_EQ(second.pixmapAnimation.toStdString(), "png/t/a.png");
    // Loading the prerendered image must not add a notification of its own.
    EXPECT_EQ(owner.invalidations, before + 1); // only the parse itself
    EXPECT_EQ(pixmapCache().count("prerendered2_plate.png"), 1u);
    // A missing file is cached as a null image.
    owner.layers[2]->parse("#OBJECT#RenderData:prerender[bool]=1;", true);
    EXPECT_TRUE(owner.layers[2]->prerenderedImage.isNull());
    EXPECT_EQ(pixmapCache().count("prerendered3_plate.png"), 1u);

    // The command writes the layer at widget size below the form folder.
    QTemporaryDir forms;
    RenderData& first = *owner.layers[0];
    // Centring puts the 4x4 image at pixels 3 to 6 of the 10x10 widget, which the saved file is
    // checked for below.
    first.parse("#OBJECT#RenderData:pixmapAnimation[QString]=png/t/a.png;pixmapAlignment[Alignment]=Center;", true);
    first.parse("#INFO:FormFolder[QString]=" + forms.path() + ";", true);
    first.parse("#COMMAND:PRERENDER;", true);
    const QString written = forms.path() + "/prerendered/prerendered_plate.png";
    EXPECT_FALSE(QFileInfo::exists(written)); // the flag is off
    // Set directly and not through parse(), which would try to load the prerendered image when the
    // flag is switched on.
    first.prerender = true;
    EXPECT_TRUE(first.command("PRERENDER"));
    QImage saved(written);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(10, 10));
    EXPECT_EQ(saved.pixel(4, 4), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(saved.pixel(0, 0)), 0);
    // parse() carries out CLEARCACHE, as the cache test shows, but command() does not accept it
    // and answers false as for an unknown name.
    EXPECT_FALSE(first.command("CLEARCACHE"));
    EXPECT_FALSE(first.command("OTHER"));
}

} // namespace render_layers_unit
