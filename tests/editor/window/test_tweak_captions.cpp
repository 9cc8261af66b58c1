// The tweak page's captions as they are drawn: every line whole inside its 81-pixel box, in
// the face the skin bundle carries, so that they read the same on every machine.
#include "OrganRig.h"
#include "editor/controller/Page.h"
#include "editor/pages/TweakPage.h"
#include "vqHXPI/vqQtGUI/render/RenderData.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QRawFont>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace test_tweak_captions_unit {

using namespace organrig;

// The caption's picture as the screen gets it, showing only the given line (0 the upper,
// 1 the lower, -1 none).
QImage drawn(vqFrame& caption, int line)
{
    const QString texts[2] = {caption.layer(0).text, caption.layer(1).text};
    for (int i = 0; i < 2; ++i)
        if (i != line)
            caption.layer(i).text.clear();
    caption.invalidate();
    QCoreApplication::processEvents();
    QImage image(caption.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(0u);
    caption.render(&image);
    for (int i = 0; i < 2; ++i)
        caption.layer(i).text = texts[i];
    caption.invalidate();
    return image;
}

// The columns where the two pictures differ (the letters of a line), or an empty range.
std::pair<int, int> inkColumns(const QImage& with, const QImage& without)
{
    int first = with.width(), last = -1;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
            const int change = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                               + std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
            if (change > 24) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    return {first, last};
}

class TweakCaptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        organ = std::make_unique<Organ>();
        ASSERT_TRUE(organ->initialised);
        parent = std::make_unique<QWidget>();
        made.reset(editorPages::createPage(QStringLiteral("TweakPage"), parent.get()));
        page = dynamic_cast<TweakPage*>(made.get());
        ASSERT_NE(page, nullptr);
    }

    std::unique_ptr<Organ> organ; // the application the widgets need
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<Page> made;
    TweakPage* page = nullptr;
};

TEST_F(TweakCaptions, EveryLineIsDrawnWholeInsideItsBox)
{
    for (const Ui_TweakPage::Group& group : page->groups) {
        vqFrame* caption = group.caption;
        ASSERT_EQ(caption->width(), 81);
        const QFontMetricsF metrics(layerFont(caption->font()));
        const QImage bare = drawn(*caption, -1);
        for (int line = 0; line < 2; ++line) {
            const QString text = caption->layer(line).text;
            SCOPED_TRACE(text.toStdString());
            ASSERT_FALSE(text.isEmpty());
            EXPECT_LE(metrics.horizontalAdvance(text), caption->width() - 4.0) << "fits with room to spare";
            EXPECT_LE(metrics.height() * 2, caption->height()) << "the two lines do not overlap";
            // The line's letters keep clear of both edges of the box: a clipped line runs
            // into them.
            const auto [first, last] = inkColumns(drawn(*caption, line), bare);
            ASSERT_LE(first, last) << "the line is drawn";
            EXPECT_GE(first, 1);
            EXPECT_LE(last, caption->width() - 2);
        }
    }
}

TEST_F(TweakCaptions, AreDrawnInTheFaceTheSkinBundleCarries)
{
    QFile file(QStringLiteral(":/fonts/DejaVuSansCondensed-Bold.ttf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the face travels in the skin bundle";
    const QRawFont bundled(file.readAll(), 11);
    ASSERT_TRUE(bundled.isValid());
    for (const Ui_TweakPage::Group& group : page->groups) {
        const QRawFont used = QRawFont::fromFont(layerFont(group.caption->font()));
        EXPECT_EQ(used.familyName(), bundled.familyName());
        EXPECT_EQ(used.styleName(), bundled.styleName());
        EXPECT_EQ(used.fontTable("head"), bundled.fontTable("head")) << "the same file, version and all";
        EXPECT_GT(group.caption->font().pixelSize(), 0) << "sized in pixels, not points: alike on every screen";
    }
}

} // namespace test_tweak_captions_unit
