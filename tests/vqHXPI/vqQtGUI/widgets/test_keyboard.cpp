// The keyboard: geometry and hit test (black keys over white in their upper part),
// velocity by height, glissando, hovering, context menus, the two drawing orders, the
// sounding marks and what they draw.

#include "vqHXPI/vqQtGUI/widgets/vqKeyboardDisplay.h"

#include "vqHXPI/vqQtGUI/widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QPainter>

#include <map>
#include <string>
#include <vector>

using namespace widgettest;

namespace {

// The first page's strip: keys 36..96 on 648 x 119, as its form sets it up.
struct Strip {
    Strip()
    {
        kb.resize(648, 119);
        kb.setLowKey(36);
        kb.setHighKey(96);
        kb.setLowestKey(37);
        kb.setHighestKey(96);
        kb.setDrawLeftToRight(true);
        QObject::connect(&kb, &vqKeyboardDisplay::noteOn, [this](int key, int vel) {
            log.push_back("on " + std::to_string(key) + "/" + std::to_string(vel));
        });
        QObject::connect(&kb, &vqKeyboardDisplay::noteOff,
                         [this](int key) { log.push_back("off " + std::to_string(key)); });
        QObject::connect(&kb, &vqKeyboardDisplay::hoveringKey, [this](int key) { hovered.push_back(key); });
        QObject::connect(&kb, &vqKeyboardDisplay::contextMenuRequested,
                         [this](int key, QPoint) { menus.push_back(key); });
    }
    void sound(int key, bool on)
    {
        if (on)
            QMetaObject::invokeMethod(&kb, "testNoteOn", Q_ARG(int, key), Q_ARG(int, 100));
        else
            QMetaObject::invokeMethod(&kb, "testNoteOff", Q_ARG(int, key));
    }
    QApplication& app = toolkitTestApp();
    vqKeyboardDisplay kb{nullptr};
    std::vector<std::string> log;
    std::vector<int> hovered, menus;
};

// Records the rectangles the keys are drawn into.
class RecordingKeyboard : public vqKeyboardDisplay {
public:
    void drawWhiteKey(QPainter&, int key, const QRect& rect, bool) override { rects[key] = rect; }
    void drawBlackKey(QPainter&, int key, const QRect& rect, bool) override { rects[key] = rect; }
    std::map<int, QRect> rects;
};

} // namespace

TEST(Keyboard, GeometryOfTheFirstPagesStrip)
{
    Strip s;
    EXPECT_DOUBLE_EQ(s.kb.whiteKeyWidth(), 18.0); // 36 white keys
    EXPECT_EQ(s.kb.blackKeyWidth(), 11);          // int(10.8) = 10, lowest bit set
}

TEST(Keyboard, HitTestPutsBlackKeysOverWhiteInTheUpperPart)
{
    struct Case {
        int x, y, key;
    };
    // Boundaries of white keys at multiples of 18; C#2 (37) centred on 18, b / 2 = 5.
    const Case cases[] = {
        {0, 50, 36},    {12, 50, 36},   {17, 72, 36}, {13, 50, 37},  {13, 72, 36}, // 72 > 3H/5 = 71: lower part, white
        {13, 71, 37},   {23, 10, 37},   {24, 10, 38}, {18, 100, 38}, {40, 10, 39},
        {647, 118, 96}, {647, 119, 96}, {5, -1, -1},  {5, 120, -1},  {650, 50, -1},
    };
    Strip s;
    for (const Case& c : cases)
        EXPECT_EQ(s.kb.keyAt(c.x, c.y), c.key) << c.x << "," << c.y;
}

TEST(Keyboard, VelocityComesFromTheHeightOfTheHit)
{
    struct Case {
        QPointF at;
        std::string expected;
    };
    const Case cases[] = {
        {{9, 0}, "on 36/1"},     // the very top of a white key
        {{9, 118}, "on 36/127"}, // its bottom row, H - 1
        {{9, 59}, "on 36/63"},   // 59 * 127 / 118
        {{18, 70}, "on 37/125"}, // a black key's last row, 3H/5 - 1: 70 * 127 / 71
        {{18, 35}, "on 37/62"},
    };
    for (const Case& c : cases) {
        Strip s;
        press(s.kb, c.at);
        release(s.kb, c.at);
        ASSERT_EQ(s.log.size(), 2u);
        EXPECT_EQ(s.log[0], c.expected);
        EXPECT_EQ(s.log[1], "off " + c.expected.substr(3, 2));
        EXPECT_EQ(s.kb.selectedKey(), std::stoi(c.expected.substr(3, 2)));
    }
}

TEST(Keyboard, GlissandoPlaysTheKeysPassed)
{
    Strip s;
    s.kb.setGlissando(true);
    // From C across to E along the lower part (no black keys), then out of the widget.
    press(s.kb, QPointF(5, 100));
    for (int x = 10; x <= 45; x += 5)
        drag(s.kb, QPointF(x, 100));
    drag(s.kb, QPointF(700, 100));
    const std::vector<std::string> expected = {"on 36/107", "off 36", "on 38/107", "off 38", "on 40/107", "off 40"};
    EXPECT_EQ(s.log, expected);
    EXPECT_EQ(s.kb.heldNote(), -1);
    release(s.kb, QPointF(700, 100));
    EXPECT_EQ(s.log.size(), expected.size()) << "nothing held at the release";

    // Across the upper part the black key between sounds too.
    s.log.clear();
    press(s.kb, QPointF(5, 10));
    drag(s.kb, QPointF(18, 10));
    drag(s.kb, QPointF(30, 10));
    release(s.kb, QPointF(30, 10));
    const std::vector<std::string> upper = {"on 36/10", "off 36", "on 37/10", "off 37", "on 38/10", "off 38"};
    EXPECT_EQ(s.log, upper);
}

// The release of a held key never reaches a keyboard that is hidden (the host closes the
// view) or deleted (its page replaced) under the pointer: the note ends there instead.
TEST(Keyboard, AKeyHeldWhenTheKeyboardIsHiddenOrDeletedIsReleased)
{
    Strip s;
    s.kb.setGlissando(true);
    s.kb.show();
    press(s.kb, QPointF(5, 100));
    s.kb.hide();
    EXPECT_EQ(s.log, (std::vector<std::string>{"on 36/107", "off 36"}));
    EXPECT_EQ(s.kb.heldNote(), -1);
    s.kb.show();
    drag(s.kb, QPointF(20, 100));
    release(s.kb, QPointF(20, 100));
    EXPECT_EQ(s.log.size(), 2u) << "nothing plays on after the hide, nothing is released twice";

    std::vector<std::string> log;
    auto* owned = new vqKeyboardDisplay(nullptr);
    owned->resize(648, 119);
    owned->setLowKey(36);
    owned->setHighKey(96);
    QObject::connect(owned, &vqKeyboardDisplay::noteOn,
                     [&](int key, int) { log.push_back("on " + std::to_string(key)); });
    QObject::connect(owned, &vqKeyboardDisplay::noteOff, [&](int key) { log.push_back("off " + std::to_string(key)); });
    press(*owned, QPointF(5, 100));
    delete owned;
    EXPECT_EQ(log, (std::vector<std::string>{"on 36", "off 36"}));
}

TEST(Keyboard, WithoutGlissandoDragsOnlyHover)
{
    Strip s;
    press(s.kb, QPointF(5, 100));
    drag(s.kb, QPointF(25, 100));
    drag(s.kb, QPointF(45, 100), Qt::NoModifier, Qt::NoButton);
    release(s.kb, QPointF(45, 100));
    EXPECT_EQ(s.log, (std::vector<std::string>{"on 36/107", "off 36"}));
    EXPECT_EQ(s.hovered, (std::vector<int>{38, 40}));
}

TEST(Keyboard, OtherButtonsAskForTheMenu)
{
    Strip s;
    press(s.kb, QPointF(5, 100), Qt::NoModifier, Qt::RightButton);
    press(s.kb, QPointF(5, 130), Qt::NoModifier, Qt::RightButton);
    press(s.kb, QPointF(5, 130)); // a left press on no key plays nothing
    EXPECT_EQ(s.menus, (std::vector<int>{36, -1}));
    EXPECT_TRUE(s.log.empty());
}

TEST(Keyboard, BothDrawingOrdersLayTheKeysOutAlike)
{
    toolkitTestApp();
    RecordingKeyboard ltr, rtl;
    for (RecordingKeyboard* kb : {&ltr, &rtl}) {
        kb->resize(648, 119);
        kb->setLowKey(36);
        kb->setHighKey(96);
        QImage image(648, 119, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        kb->paintKeys(painter);
    }
    ltr.setDrawLeftToRight(true);
    ltr.rects.clear();
    {
        QImage image(648, 119, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        ltr.paintKeys(painter);
    }
    ASSERT_EQ(ltr.rects.size(), 61u);
    ASSERT_EQ(rtl.rects.size(), 61u);
    for (const auto& [key, rect] : ltr.rects) {
        EXPECT_NEAR(rect.left(), rtl.rects[key].left(), 1) << key;
        EXPECT_NEAR(rect.right(), rtl.rects[key].right(), 1) << key;
        EXPECT_EQ(rect.height(), vqKeyboardDisplay::isBlack(key) ? 71 : 119) << key;
    }
    EXPECT_EQ(ltr.rects[36], QRect(QPoint(0, 0), QPoint(18, 118)));
    // C#: anchored at 18, mostly left of the boundary: q + 1 - b = 2 + 1 - 11 = -8.
    EXPECT_EQ(ltr.rects[37], QRect(10, 0, 11, 71));
    // D#: mostly right (-q = -2); G#: centred (-5).
    EXPECT_EQ(ltr.rects[39].left(), 36 - 2);
    EXPECT_EQ(ltr.rects[44].left(), 90 - 5);
}

TEST(Keyboard, SoundingMarksRepaintOnceAndDrawThePressedKeys)
{
    Strip s;
    s.kb.layer(0).frames = solidFrames({0xffe0e0e0}, 18, 112);
    s.kb.layer(1).frames = solidFrames({0xff101010}, 12, 66);
    s.kb.layer(2).frames = solidFrames({0xffc0c080}, 18, 112);
    s.kb.layer(3).frames = solidFrames({0xff404020}, 12, 66);
    s.kb.setActiveLowKey(0);
    s.kb.setActiveHighKey(127);
    s.kb.show();
    QImage picture = grabbed(s.kb);
    EXPECT_EQ(picture.pixel(5, 100), 0xffe0e0e0u);
    EXPECT_EQ(picture.pixel(15, 10), 0xff101010u);

    EXPECT_FALSE(s.kb.isDirty());
    s.sound(36, true);
    EXPECT_TRUE(s.kb.isDirty());
    picture = grabbed(s.kb);
    s.sound(36, true); // already sounding: nothing to repaint
    EXPECT_FALSE(s.kb.isDirty());
    s.sound(37, true);
    picture = grabbed(s.kb);
    EXPECT_EQ(picture.pixel(5, 100), 0xffc0c080u);
    EXPECT_EQ(picture.pixel(15, 10), 0xff404020u);
    EXPECT_EQ(picture.pixel(30, 100), 0xffe0e0e0u) << "D does not sound";
    s.sound(36, false);
    s.sound(37, false);
    s.sound(200, true); // outside the tables: ignored
    picture = grabbed(s.kb);
    EXPECT_EQ(picture.pixel(5, 100), 0xffe0e0e0u);
    EXPECT_EQ(picture.pixel(15, 10), 0xff101010u);
    EXPECT_FALSE(s.kb.isSounding(200));
}

TEST(Keyboard, KeysOutsideTheActiveRangeAreFaded)
{
    Strip s;
    s.kb.layer(0).frames = solidFrames({0xffffffff}, 18, 112);
    s.kb.setActiveLowKey(38);
    s.kb.setActiveHighKey(127);
    s.kb.setInactiveDrawIntensity(128);
    s.kb.resize(648, 119);
    QImage picture = grabbed(s.kb);
    EXPECT_EQ(picture.pixel(27, 100), 0xffffffffu) << "D is active";
    EXPECT_NE(picture.pixel(5, 100), 0xffffffffu) << "C is faded";
}
