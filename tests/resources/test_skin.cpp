// The embedded skin: every image the editor's forms name resolves, through the toolkit's
// own loader, to a series of the frame count and size the forms expect; images that are
// stretched by nine-slicing can be stretched; and the pictures show what their frames
// stand for (a pointer at the value's angle, a lit lamp brighter than an unlit one, a held
// key darker than a released one). Measured on the embedded images, not on the generator.

#include "vqHXPI/vqQtGUI/render/PixmapCache.h"
#include "vqHXPI/vqQtGUI/render/RenderData.h"
#include "vqHXPI/vqQtGUI/widgets/vqMeter.h"
#include "vqHXPI/vqQtGUI/widgets/vqPoti.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QResource>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "skin-test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

QImage rendered(QWidget& w)
{
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(0u);
    w.render(&image);
    return image.convertToFormat(QImage::Format_ARGB32);
}

class Owner : public RenderDataOwner {
public:
    void invalidate() override {}
    QWidget* layerWidget() const override { return nullptr; }
    int layerNumber(const RenderData*) const override { return 1; }
};

// The frames a layer loads for a name, as the widgets load them.
QVector<vqPixmap> framesOf(const char* name)
{
    Owner owner;
    RenderData layer(&owner);
    layer.setPixmapAnimation(QString::fromLatin1(name));
    return layer.frames;
}

struct Named {
    const char* name;
    int frames;
    int width, height;
};

// Every image the forms name, with the frame counts and sizes they state; where a form
// gives only the widget, the size the picture is made for (noted).
const Named kFormImages[] = {
    // First page.
    {"png/Backgrounds/ZunaBackgroundNoKeys.png", 1, 860, 375},
    {"png/Drawbars/BrownDrawbar.png", 1, 31, 138},
    {"png/Drawbars/WhiteDrawbar.png", 1, 31, 138},
    {"png/Drawbars/BlackDrawbar.png", 1, 31, 138},
    {"png/Drawbars/DrawbarShadow.png", 1, 20, 12},
    {"png/Automation/AutoLEDsmall00.png", 4, 6, 6},
    {"png/Dials/organDarkDials/zunadials0000.png", 65, 38, 40},
    {"png/Dials/TWSelector/zunadials0000.png", 5, 38, 40},
    {"png/Dials/CVDial/CVDial_0000.png", 6, 60, 60},
    {"png/Switches/SpeedSwitchPngs/SpeedSwitch0000.png", 65, 60, 60},
    {"png/Switches/OnOffDown.png", 1, 37, 63},
    {"png/Switches/OnOffUp.png", 1, 37, 63},
    {"png/Switches/LoudSoftDown.png", 1, 37, 63},
    {"png/Switches/LoudSoftUp.png", 1, 37, 63},
    {"png/Switches/ShortLongDown.png", 1, 37, 63},
    {"png/Switches/ShortLongUp.png", 1, 37, 63},
    {"png/Switches/3RD2NDDown.png", 1, 37, 63},
    {"png/Switches/3RD2NDUp.png", 1, 37, 63},
    {"png/LEDs/SwitchLEDOn.png", 1, 15, 6},
    {"png/LEDs/SwitchLEDOff.png", 1, 15, 6},
    {"png/Keyboard/released/whiteOff00.png", 8, 18, 112},
    {"png/Keyboard/pressed/whiteON00.png", 8, 18, 112},
    {"png/Keyboard/released/blackOFF00.png", 5, 12, 66},
    {"png/Keyboard/pressed/blackON00.png", 5, 12, 66},
    // Second page.
    {"png/Backgrounds/ZunaCabinetBackground.png", 1, 860, 375},
    {"png/Dials/organLightDials/zunadials0000.png", 65, 38, 40},
    {"png/LEDs/LEDOn.png", 1, 18, 22},
    {"png/LEDs/LEDOff.png", 1, 18, 22},
    // Tweak page.
    {"png/Backgrounds/ZunaTweakPageBackground.png", 1, 860, 375},
    {"png/Dials/BigSmartDial/smart_dial0000.png", 65, 50, 50},
    {"png/Misc/EditorDialDisplay.png", 1, 43, 22},
    // Main form: the footer (860 x 36) and its buttons at their widgets' sizes.
    {"png/Footer/FooterFrame.png", 1, 860, 36},
    {"png/Footer/FooterFrameNoBrowser.png", 1, 860, 36},
    {"png/Footer/MultiPurposeDisplay.png", 1, 20, 27}, // nine-sliced to 153 x 27
    {"png/Footer/ButtonLeftOff.png", 1, 23, 23},
    {"png/Footer/ButtonLeftOn.png", 1, 23, 23},
    {"png/Footer/ButtonRightOff.png", 1, 23, 23},
    {"png/Footer/ButtonRightOn.png", 1, 23, 23},
    {"png/Footer/ButtonSaveOff.png", 1, 41, 23},
    {"png/Footer/ButtonSaveOn.png", 1, 41, 23},
    {"png/Footer/OrganOff.png", 1, 55, 21},
    {"png/Footer/OrganOn.png", 1, 55, 21},
    {"png/Footer/CabinetOff.png", 1, 56, 21},
    {"png/Footer/CabinetOn.png", 1, 56, 21},
    {"png/Footer/SetupOff.png", 1, 55, 21},
    {"png/Footer/SetupOn.png", 1, 55, 21},
    // Setup page: the panel at the page's size, its buttons and texts at their widgets'.
    {"png/Setup/FerruleSetupBackground.png", 1, 860, 375},
    {"png/Setup/SetupXOff.png", 1, 20, 20},
    {"png/Setup/SetupXOn.png", 1, 20, 20},
    {"png/Setup/SetupPageButtonOff.png", 1, 40, 22}, // nine-sliced to 51 wide
    {"png/Setup/SetupPageButtonOn.png", 1, 40, 22},
    {"prerendered_loadButton.png", 1, 51, 24},
    {"prerendered_resetButton.png", 1, 51, 24},
    {"prerendered_saveButton.png", 1, 51, 24},
    {"prerendered9_loadButton.png", 1, 51, 24},
    {"prerendered9_resetButton.png", 1, 51, 24},
    {"prerendered9_saveButton.png", 1, 51, 24},
    {"prerendered8_CCLabel.png", 1, 119, 18},
    // The editor base's background, stretched to the editor.
    {"png/visualized.png", 1, 64, 64},
};

class Skin : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    static QImage image(const char* name) { return QImage(QStringLiteral(":/") + QString::fromLatin1(name)); }
    static double luminance(QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); }
    // Mean of a channel function over a rectangle.
    template <typename F>
    static double mean(const QImage& im, const QRect& r, F f)
    {
        double sum = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                sum += f(im.pixel(x, y));
        return sum / (r.width() * r.height());
    }
    // The circular mean of the angles (degrees clockwise from six o'clock) of the pixels in
    // the ring between two radii around centre that pass a test: where a pointer points.
    template <typename F>
    static double pointerAngle(const QImage& im, QPointF centre, double inner, double outer, F passes)
    {
        double sx = 0, sy = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const double dx = x + 0.5 - centre.x(), dy = y + 0.5 - centre.y();
                const double r = std::hypot(dx, dy);
                if (r < inner || r > outer || !passes(im.pixel(x, y)))
                    continue;
                // Clockwise from straight down, with y pointing down.
                const double a = std::atan2(-dx, dy);
                sx += std::cos(a);
                sy += std::sin(a);
            }
        double degrees = std::atan2(sy, sx) * 180.0 / 3.14159265358979;
        return degrees < 0 ? degrees + 360.0 : degrees;
    }
    static double angleBetween(double a, double b)
    {
        double d = std::fmod(std::fabs(a - b), 360.0);
        return d > 180 ? 360 - d : d;
    }
};

} // namespace

TEST_F(Skin, EveryNameTheFormsUseResolvesToItsFramesAndSize)
{
    for (const Named& n : kFormImages) {
        SCOPED_TRACE(n.name);
        const QVector<vqPixmap> frames = framesOf(n.name);
        ASSERT_EQ(frames.size(), n.frames);
        for (const vqPixmap& f : frames) {
            EXPECT_EQ(f.width(), n.width);
            EXPECT_EQ(f.height(), n.height);
            EXPECT_EQ(f.format(), QImage::Format_ARGB32_Premultiplied);
        }
    }
}

TEST_F(Skin, BundleHoldsTheEditorsImagesAndStaysSmall)
{
    int files = 0;
    qint64 bytes = 0;
    for (const QString& folder : {QStringLiteral(":/png"), QStringLiteral(":/")}) {
        QDirIterator it(folder, {QStringLiteral("*.png")}, QDir::Files,
                        folder == QLatin1String(":/png") ? QDirIterator::Subdirectories
                                                         : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            it.next();
            ++files;
            bytes += QResource(it.filePath()).size();
        }
    }
    // 341 pictures under png/ with the editor base's background, seven prerendered texts.
    EXPECT_EQ(files, 349);
    EXPECT_LT(bytes, 2 * 1024 * 1024) << "compressed pictures, " << bytes << " bytes";
}

TEST_F(Skin, NineSlicedImagesHaveUniformMiddles)
{
    // The middle rows or columns are repeated to stretch an image: each must be alike.
    struct Case {
        const char* name;
        int left, top, right, bottom; // bump values, -1 for none
    };
    const Case cases[] = {
        // Always shown 27 high, its height: only the columns repeat, the glass may shade
        // from top to bottom.
        {"png/Footer/MultiPurposeDisplay.png", 5, -1, 5, -1}, {"png/Misc/EditorDialDisplay.png", 10, 12, 10, 8},
        {"png/Drawbars/DrawbarShadow.png", 5, -1, 4, -1},     {"png/Setup/SetupPageButtonOff.png", 10, -1, 10, -1},
        {"png/Setup/SetupPageButtonOn.png", 10, -1, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage im = image(c.name);
        ASSERT_FALSE(im.isNull());
        const int x1 = std::max(c.left, 0), x2 = im.width() - std::max(c.right, 0) - 1;
        for (int y = 0; y < im.height(); ++y)
            for (int x = x1; x <= x2; ++x)
                ASSERT_EQ(im.pixel(x, y), im.pixel(x1, y)) << x << "," << y;
        if (c.top >= 0) {
            const int y1 = c.top, y2 = im.height() - std::max(c.bottom, 0) - 1;
            for (int y = y1; y <= y2; ++y)
                ASSERT_EQ(im.pixel(x1, y), im.pixel(x1, y1)) << y;
        }
    }
}

TEST_F(Skin, DialPointersTurnThroughTheFrames)
{
    auto bright = [](QRgb p) { return qAlpha(p) > 200 && luminance(p) > 170; };
    auto dark = [](QRgb p) { return qAlpha(p) > 200 && luminance(p) < 90; };
    auto amber = [](QRgb p) { return qAlpha(p) > 200 && qRed(p) - qBlue(p) > 80; };
    struct Case {
        const char* first;
        QPointF centre;
        double inner, outer; // where only the pointer passes the test
        int frames;
        double from, span; // degrees of frame 0 and from the first frame to the last
        std::function<bool(QRgb)> pointer;
    };
    const Case cases[] = {
        {"png/Dials/organDarkDials/zunadials0000.png", {19, 19}, 6, 12, 65, 30, 300, bright},
        {"png/Dials/organLightDials/zunadials0000.png", {19, 19}, 4, 12, 65, 30, 300, dark},
        {"png/Dials/BigSmartDial/smart_dial0000.png", {25, 25}, 5, 14.5, 65, 30, 300, amber},
        // Pointer knobs: the inlaid line on the beak beyond the nickel skirt, each position in
        // the middle of the slice of the selector's range that selects it (5 over 270
        // degrees; 6 over 300, turned by -90).
        {"png/Dials/TWSelector/zunadials0000.png", {18.5, 19.5}, 11.5, 14, 5, 72, 216, bright},
        {"png/Dials/CVDial/CVDial_0000.png", {30.5, 27.5}, 16, 19.5, 6, 325, 250, bright},
    };
    for (const Case& c : cases) {
        const QVector<vqPixmap> frames = framesOf(c.first);
        ASSERT_EQ(frames.size(), c.frames);
        for (int k = 0; k < c.frames; k += (c.frames > 8 ? 4 : 1)) {
            SCOPED_TRACE(testing::Message() << c.first << " frame " << k);
            const QImage im = frames[k].convertToFormat(QImage::Format_ARGB32);
            const double expected = std::fmod(c.from + c.span * k / (c.frames - 1), 360.0);
            const double found = pointerAngle(im, c.centre, c.inner, c.outer, c.pointer);
            EXPECT_LT(angleBetween(found, expected), 3.0) << "found " << found << ", expected " << expected;
        }
    }
}

TEST_F(Skin, SpeedSwitchLeverSwingsFromSlowToFast)
{
    const QVector<vqPixmap> frames = framesOf("png/Switches/SpeedSwitchPngs/SpeedSwitch0000.png");
    ASSERT_EQ(frames.size(), 65);
    for (int k : {0, 8, 16, 32, 48, 56, 64}) {
        QImage im = frames[k].convertToFormat(QImage::Format_ARGB32);
        // The ivory lever against the grey metal plate, above the legends, measured from
        // straight up.
        for (int y = 33; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                im.setPixel(x, y, 0u);
        const double found = pointerAngle(im, {30, 33}, 8, 17,
                                          [](QRgb p) { return qAlpha(p) > 200 && qRed(p) - qBlue(p) > 25 && p != 0; });
        EXPECT_LT(angleBetween(found - 180.0, -52 + 104.0 * k / 64), 4.0) << k << ": found " << found - 180.0;
    }
    // The top rows above the plate stay clear: the second page's speed lamp shows there.
    const QImage first = frames[0].convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(mean(first, QRect(21, 0, 18, 7), [](QRgb p) { return double(qAlpha(p)); }), 0.0);
}

TEST_F(Skin, DrawbarsHangTheirColouredHeadsBelowTheirNumberedShafts)
{
    struct Case {
        const char* name;
        double minHeadLuminance, maxHeadLuminance;
    };
    const Case cases[] = {{"png/Drawbars/BrownDrawbar.png", 40, 120},
                          {"png/Drawbars/WhiteDrawbar.png", 200, 255},
                          {"png/Drawbars/BlackDrawbar.png", 0, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage im = image(c.name).convertToFormat(QImage::Format_ARGB32);
        // The head fills rows 110..135 across the visible columns; the shaft is ivory.
        const QRect head(9, 112, 13, 10);
        const double headLuma = mean(im, head, luminance);
        EXPECT_GT(headLuma, c.minHeadLuminance);
        EXPECT_LT(headLuma, c.maxHeadLuminance);
        EXPECT_EQ(mean(im, QRect(5, 108, 21, 28), [](QRgb p) { return double(qAlpha(p)); }) > 200, true);
        const QRect shaft(12, 30, 7, 70);
        EXPECT_GT(mean(im, shaft, luminance), 150);
        // A number in the band of each stop (the band that shows at the slot when the bar
        // stands at that stop): dark ink on the ivory.
        for (int k = 1; k <= 8; ++k) {
            const int top = int(std::ceil(98 - 8.375 * k)) + 1, bottom = int(98 - 8.375 * (k - 1)) - 1;
            double darkest = 255;
            for (int y = top; y <= bottom; ++y)
                for (int x = 12; x <= 19; ++x)
                    darkest = std::min(darkest, luminance(im.pixel(x, y)));
            EXPECT_LT(darkest, 100) << k;
        }
        // Nothing but the shaft above the head: the sides stay transparent.
        EXPECT_EQ(mean(im, QRect(0, 0, 6, 100), [](QRgb p) { return double(qAlpha(p)); }), 0.0);
    }
}

TEST_F(Skin, LitLampsOutshineUnlitOnesAndKeysShowWhenHeld)
{
    const std::pair<const char*, const char*> pairs[] = {
        {"png/LEDs/LEDOn.png", "png/LEDs/LEDOff.png"},
        {"png/LEDs/SwitchLEDOn.png", "png/LEDs/SwitchLEDOff.png"},
        {"png/Keyboard/released/whiteOff00.png", "png/Keyboard/pressed/whiteON00.png"},
    };
    for (auto [brighter, darker] : pairs) {
        const QImage a = image(brighter).convertToFormat(QImage::Format_ARGB32);
        const QImage b = image(darker).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(a.size(), b.size());
        const QRect r = a.rect().adjusted(a.width() / 4, a.height() / 4, -a.width() / 4, -a.height() / 4);
        EXPECT_GT(mean(a, r, luminance), mean(b, r, luminance) + 8) << brighter << " over " << darker;
    }
    // A page button's legend lights up amber when the button is on.
    auto warmth = [](QRgb p) { return double(qRed(p)) - double(qBlue(p)); };
    for (const char* page : {"Organ", "Cabinet", "Setup"}) {
        const QImage on = image((QByteArray("png/Footer/") + page + "On.png").constData());
        const QImage off = image((QByteArray("png/Footer/") + page + "Off.png").constData());
        EXPECT_GT(mean(on, on.rect(), warmth), mean(off, off.rect(), warmth) + 10) << page;
    }
    // The automation LED's frames: unlit, green, red, amber.
    const QVector<vqPixmap> leds = framesOf("png/Automation/AutoLEDsmall00.png");
    ASSERT_EQ(leds.size(), 4);
    auto centre = [&](int i) { return leds[i].convertToFormat(QImage::Format_ARGB32).pixel(3, 3); };
    EXPECT_LT(luminance(centre(0)), 90);
    EXPECT_GT(qGreen(centre(1)), qRed(centre(1)));
    EXPECT_GT(qRed(centre(2)), 2 * qGreen(centre(2)));
    EXPECT_GT(qRed(centre(3)), qBlue(centre(3)) + 80);
    EXPECT_GT(qGreen(centre(3)), qBlue(centre(3)) + 40);
}

TEST_F(Skin, RockersShowWhichSideIsDown)
{
    for (const char* pair : {"OnOff", "LoudSoft", "ShortLong", "3RD2ND"}) {
        const QImage down = image((QByteArray("png/Switches/") + pair + "Down.png").constData());
        const QImage up = image((QByteArray("png/Switches/") + pair + "Up.png").constData());
        const QRect upper(8, 8, 21, 20), lower(8, 36, 21, 20);
        // The pressed half lies in shade.
        EXPECT_LT(mean(up, upper, luminance), mean(up, lower, luminance)) << pair;
        EXPECT_LT(mean(down, lower, luminance), mean(down, upper, luminance)) << pair;
    }
}

TEST_F(Skin, BackgroundsAreOpaqueAndPrerenderedTextsAreNot)
{
    for (const char* name : {"png/Backgrounds/ZunaBackgroundNoKeys.png", "png/Backgrounds/ZunaCabinetBackground.png",
                             "png/Backgrounds/ZunaTweakPageBackground.png", "png/Footer/FooterFrame.png"}) {
        const QImage im = image(name);
        EXPECT_FALSE(im.hasAlphaChannel()) << name;
    }
    const QImage label = image("prerendered8_CCLabel.png").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(label.pixel(0, label.height() - 1)), 0);
    EXPECT_LE(mean(label, label.rect(), [](QRgb p) { return double(qAlpha(p)); }), 150.0);
}

TEST_F(Skin, FirstPageWidgetsShowTheSkinsFramesWhereTheFormPutsThem)
{
    // A drawbar as the first page sets it up: at stop k the picture's row 114 - p (p the
    // handle's place, int(67 k / 8) + 16) is the widget's first row, which puts the band
    // with the number k (its place is checked above) right under the slot.
    const QImage bar = image("png/Drawbars/BrownDrawbar.png").convertToFormat(QImage::Format_ARGB32);
    vqFader drawbar(nullptr);
    drawbar.resize(24, 121);
    drawbar.setBeginHandleOffset(16);
    drawbar.setEndHandleOffset(38);
    drawbar.setProperty("renderData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Drawbars/"
                                                     "BrownDrawbar.png;pixmapOffset[QPoint]=0 -46;"));
    for (int stop = 0; stop <= 8; ++stop) {
        drawbar.setValue(stop / 8.0);
        const QImage shown = rendered(drawbar);
        const int p = int(67 * (stop / 8.0)) + 16;
        // Widget column 12 is the picture's column 15, widget row y its row y + 114 - p.
        for (int y = 0; y < 121 && y + 114 - p < 138; y += 3) {
            ASSERT_EQ(shown.pixel(12, y), bar.pixel(15, y + 114 - p)) << "stop " << stop << ", row " << y;
        }
    }

    // A knob shows the dial frame of its value, centred and lifted by 9 pixels.
    vqPoti knob(nullptr);
    knob.resize(55, 77);
    knob.setProperty("renderData",
                     QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/organDarkDials/"
                                    "zunadials0000.png;pixmapOffset[QPoint]=0 -9;pixmapAlignment[Alignment]=Center;"));
    const QVector<vqPixmap> dial = framesOf("png/Dials/organDarkDials/zunadials0000.png");
    for (double v : {0.0, 0.3, 0.5, 1.0}) {
        knob.setValue(v);
        const QImage shown = rendered(knob);
        const QImage frame = dial[int(64 * v + 0.5)].convertToFormat(QImage::Format_ARGB32);
        // The frame's opaque pixels land at (8, 9) in the widget.
        for (int y = 0; y < 40; y += 2) {
            for (int x = 0; x < 38; x += 2) {
                if (qAlpha(frame.pixel(x, y)) == 255) {
                    ASSERT_EQ(shown.pixel(x + 8, y + 9), frame.pixel(x, y)) << v << " at " << x << "," << y;
                }
            }
        }
    }
}
