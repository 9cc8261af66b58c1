// The styled menu and its looks: colours, font and opacity applied, item sizes and drawing
// handed over by the shared style, and the style's own hints.

#include "vqHXPI/vqQtGUI/app/vqContextMenu.h"
#include "vqHXPI/vqQtGUI/app/vqStyle.h"

#include "platform/support/TraceSwitch.h"
#include "vqHXPI/vqQtGUI/ToolkitTestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QStyleOptionMenuItem>

#include <memory>

namespace context_menu_unit {

namespace {

// Checks the menu looks and the shared style without opening a menu on screen. Tests build style
// options by hand, call the style directly with a menu as the widget, and read sizes or single
// pixels from the result. The style takes colours, font and minimum width from that menu. Drawing
// also leaves a trace on it: the area of drawn items is added to its painted region, which the
// frame later leaves out. Items therefore have to be drawn before the frame. The application
// object must exist before any widget, so the fixture creates it first.
class ContextMenu : public ::testing::Test {
protected:
    void SetUp() override { toolkitTestApp(); }

    // The text is a single thin bar, which leaves most of the item showing its bare fill. Whether
    // the menu has checkable items stays at the option's own default, so tests that depend on the
    // check column set it themselves.
    static QStyleOptionMenuItem item(QStyleOptionMenuItem::MenuItemType type, const QRect& rect,
                                     QStyle::State state = QStyle::State_Enabled)
    {
        QStyleOptionMenuItem option;
        option.menuItemType = type;
        option.rect = rect;
        option.state = state;
        option.checkType = QStyleOptionMenuItem::NotCheckable;
        option.text = QStringLiteral("|");
        return option;
    }
    // Draws one item through the shared style onto an image filled with a marker colour.
    static QImage drawn(vqContextMenu& menu, const QStyleOptionMenuItem& option, const QSize& size = {60, 14})
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // The marker is opaque and differs from the menu colours, so a pixel that still has it was
        // not drawn on.
        image.fill(0xff123456);
        QPainter painter(&image);
        vqStyle::shared()->drawControl(QStyle::CE_MenuItem, &option, &painter, &menu);
        return image;
    }
};

// The colours a look must end up with, written out here as literal values instead of being read
// back from the menu.
struct Look {
    int number;
    const char* className;
    QColor background, border, text, separator, disabled;
};

const Look looks[] = {
    {1, "CBrightfoldContextMenu", {0, 0, 0}, {120, 120, 120}, {155, 223, 17}, {120, 120, 120}, {80, 80, 80}},
    {2, "MosslineMenu", {255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}},
    {3, "FerruleMenu", {0, 0, 0}, {69, 162, 56}, {69, 162, 56}, {69, 162, 56, 128}, {80, 80, 80}},
    {4, "DunmoreMenu", {255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}},
    {5, "TesselMenu", {0, 0, 0}, {0, 0, 0}, {82, 184, 255}, {0, 0, 0}, {80, 80, 80}},
    {6, "CorvaneMenu", {255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}},
    {7, "BrumelMenu", {210, 210, 210}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {120, 120, 120}},
    {8, "SkyrelMenu", {0, 0, 0}, {0, 223, 201}, {0, 223, 201}, {0, 223, 201, 128}, {80, 80, 80}},
    {9, "ThudraMenu", {0, 0, 0}, {0, 0, 0}, {2, 193, 235}, {0, 0, 0}, {80, 80, 80}},
};

} // namespace

TEST_F(ContextMenu, EveryLookAppliesItsColoursFontOpacityAndStyle)
{
    QWidget owner;
    for (const Look& look : looks) {
        SCOPED_TRACE(look.className);
        // The menu of look 1 is also a child of owner. Deleting it through the pointer first is
        // fine, because a QObject takes itself off its parent's list when destroyed.
        std::unique_ptr<vqContextMenu> menu(createMenuLook(look.number, &owner));
        ASSERT_TRUE(menu);
        EXPECT_STREQ(menu->metaObject()->className(), look.className);
        EXPECT_TRUE(menu->inherits("vqContextMenu"));
        // Only look 1 keeps the parent it is given; the others end up without one although owner
        // is passed, which the message at destruction below depends on.
        EXPECT_EQ(menu->parent(), look.number == 1 ? &owner : nullptr);
        EXPECT_EQ(menu->colors.background, look.background);
        EXPECT_EQ(menu->colors.border, look.border);
        EXPECT_EQ(menu->colors.text, look.text);
        EXPECT_EQ(menu->colors.separator, look.separator);
        EXPECT_EQ(menu->colors.disabledText, look.disabled);

        const QPalette p = menu->palette();
        EXPECT_EQ(p.color(QPalette::Active, QPalette::ButtonText), look.text);
        EXPECT_EQ(p.color(QPalette::Active, QPalette::WindowText), look.text);
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), look.disabled);
        // The inactive group shares the disabled text colour; just the active one uses the normal
        // text colour.
        EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Text), look.disabled);
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Button), look.background);
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Button), look.background);
        // A selected item swaps the two colours: the text colour becomes the fill and the
        // background colour the writing.
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight), look.text);
        EXPECT_EQ(p.color(QPalette::Active, QPalette::HighlightedText), look.background);
        EXPECT_EQ(p.brush(QPalette::Active, QPalette::Light).style(), Qt::NoBrush);
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Light), look.disabled);
        EXPECT_EQ(p.brush(QPalette::Active, QPalette::Base).style(), Qt::NoBrush);

        EXPECT_EQ(menu->font().pointSize(), 8);
        EXPECT_EQ(menu->font().family(), vqContextMenu::menuFontFamily());
        // Qt stores the window opacity in steps of 1/255, so 0.9 comes back as 229/255, about
        // 0.898, and an exact comparison would fail.
        EXPECT_NEAR(menu->windowOpacity(), 0.9, 0.01);
        EXPECT_EQ(menu->style(), vqStyle::shared());
        EXPECT_EQ(menu->minimumItemWidth, 0);
        EXPECT_TRUE(menu->paintedRegion().isEmpty());
        testsupport::TraceSwitch traces(true);
        testing::internal::CaptureStdout();
        // The message is printed while the menu is destroyed, so the deletion has to happen
        // between starting and ending the capture. Look 1 has a parent and stays silent.
        menu.reset();
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(said, look.number == 1 ? "" : "vqContextMenu has no parent\n");
    }
    // Without traces asked for, a menu without a parent goes quietly.
    testsupport::TraceSwitch traces(false);
    auto orphan = std::unique_ptr<vqContextMenu>(createMenuLook(2));
    testing::internal::CaptureStdout();
    orphan.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Looks are numbered from 1 to 9; a number on either side gives no menu.
    EXPECT_EQ(createMenuLook(0), nullptr);
    EXPECT_EQ(createMenuLook(10), nullptr);
}

TEST_F(ContextMenu, ItemSizesAddMarginsArrowAndCheckColumn)
{
    QWidget owner;
    vqContextMenu menu(&owner);
    QStyle* style = vqStyle::shared();
    const QSize contents(40, 12);
    // The height comes from the menu's font, not from the 12 pixels of the contents passed in.
    const int height = QFontMetrics(menu.font()).height();
    auto size = [&](QStyleOptionMenuItem::MenuItemType type, bool checkable) {
        QStyleOptionMenuItem option = item(type, QRect());
        option.menuHasCheckableItems = checkable;
        return style->sizeFromContents(QStyle::CT_MenuItem, &option, contents, &menu);
    };
    // The contents are 40 wide and the margins add 10. The submenu arrow adds another 10 and the
    // check column 15, so an item with both is 40 + 10 + 10 + 15 = 75 wide.
    EXPECT_EQ(size(QStyleOptionMenuItem::Normal, false), QSize(50, height));
    EXPECT_EQ(size(QStyleOptionMenuItem::DefaultItem, false), QSize(50, height));
    EXPECT_EQ(size(QStyleOptionMenuItem::SubMenu, false), QSize(60, height));
    EXPECT_EQ(size(QStyleOptionMenuItem::Normal, true), QSize(65, height));
    EXPECT_EQ(size(QStyleOptionMenuItem::SubMenu, true), QSize(75, height));
    // Separators are left to the common style.
    EXPECT_NE(size(QStyleOptionMenuItem::Separator, false), QSize(50, height));

    // The minimum set on the menu also becomes the least width of an item: the 50 computed above
    // is raised to 120.
    menu.setMinimumWidth(120);
    EXPECT_EQ(menu.minimumWidth(), 120);
    EXPECT_EQ(size(QStyleOptionMenuItem::Normal, false), QSize(120, height));
}

TEST_F(ContextMenu, ItemsFillWithTheirStateColours)
{
    QWidget owner;
    CBrightfoldContextMenu menu(&owner);
    const QRect r(0, 0, 60, 14);
    const QRgb background = menu.colors.background.rgb(), text = menu.colors.text.rgb();

    // Pixels at the far right lie beyond the text and the arrow.
    EXPECT_EQ(drawn(menu, item(QStyleOptionMenuItem::Normal, r)).pixel(58, 1), background);
    // A selected item is filled with the text colour, while a disabled one, drawn next, keeps the
    // background.
    EXPECT_EQ(
        drawn(menu, item(QStyleOptionMenuItem::Normal, r, QStyle::State_Enabled | QStyle::State_Selected)).pixel(58, 1),
        text);
    EXPECT_EQ(drawn(menu, item(QStyleOptionMenuItem::Normal, r, QStyle::State_None)).pixel(58, 1), background);

    // A disabled checkable item draws its box in the disabled text colour, corners half-strong.
    QStyleOptionMenuItem checkable = item(QStyleOptionMenuItem::Normal, r, QStyle::State_None);
    checkable.checkType = QStyleOptionMenuItem::NonExclusive;
    checkable.menuHasCheckableItems = true;
    const QImage box = drawn(menu, checkable);
    // The box starts at (5, 1), so (9, 1) lies on its top edge, (5, 5) on its left edge and (5, 1)
    // on the corner where both meet.
    EXPECT_EQ(box.pixel(9, 1), menu.colors.disabledText.rgb());
    EXPECT_EQ(box.pixel(5, 5), menu.colors.disabledText.rgb());
    EXPECT_EQ(qRed(box.pixel(5, 1)), 40);   // 80 at half strength over black
    EXPECT_EQ(box.pixel(9, 5), background); // no tick

    checkable.checked = true;
    // The same option, now checked, must put ink inside the box, where the unchecked one showed
    // background. The exact colour is left open.
    EXPECT_NE(drawn(menu, checkable).pixel(10, 6), background);

    // The separator line runs from x + 5 to x2 - 9 at the middle height.
    const QImage separator = drawn(menu, item(QStyleOptionMenuItem::Separator, r));
    EXPECT_EQ(separator.pixel(4, 7), background);
    EXPECT_EQ(separator.pixel(5, 7), menu.colors.separator.rgb());
    EXPECT_EQ(separator.pixel(50, 7), menu.colors.separator.rgb());
    EXPECT_EQ(separator.pixel(51, 7), background);
    EXPECT_EQ(separator.pixel(20, 6), background);
    EXPECT_TRUE(menu.paintedRegion().contains(r));
}

TEST_F(ContextMenu, CheckableItemsMoveEveryItemsTextRight)
{
    QWidget owner;
    CBrightfoldContextMenu menu(&owner);
    const QRect r(0, 0, 60, 14);
    // Finds the leftmost column with a pixel that is not background, or -1 if nothing was drawn.
    // The item itself is not checkable, so no box gets in the way and the first ink is the text.
    auto firstInk = [&](bool hasCheckable) {
        QStyleOptionMenuItem option = item(QStyleOptionMenuItem::Normal, r, QStyle::State_None);
        option.menuHasCheckableItems = hasCheckable;
        const QImage image = drawn(menu, option);
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != menu.colors.background.rgb())
                    return x;
        return -1;
    };
    const int plain = firstInk(false);
    const int shifted = firstInk(true);
    // The text starts at the left margin of 5, and the bar may stand up to 3 pixels further in,
    // depending on the font. A result of -1 fails here as well.
    EXPECT_GE(plain, 5);
    EXPECT_LT(plain, 9);
    // Both images show the same glyph, so its own offset cancels out and the difference is the
    // bare check column, the same 15 that the item size gains.
    EXPECT_EQ(shifted - plain, 15);
}

TEST_F(ContextMenu, FrameSparesPaintedItemsAndDrawsItsBorder)
{
    QWidget owner;
    CBrightfoldContextMenu menu(&owner);
    const QRgb marker = 0xff123456;
    // The returned image is dropped; the call is made for its effect on the menu, whose painted
    // region now covers x 2 to 11 and y 2 to 5.
    drawn(menu, item(QStyleOptionMenuItem::Normal, QRect(2, 2, 10, 4)));

    QImage image(20, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(marker);
    QStyleOption option;
    option.rect = QRect(0, 0, 20, 10);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        vqStyle::shared()->drawPrimitive(QStyle::PE_FrameMenu, &option, &painter, &menu);
    }
    EXPECT_EQ(image.pixel(0, 0), menu.colors.border.rgb());
    EXPECT_EQ(image.pixel(19, 9), menu.colors.border.rgb());
    EXPECT_EQ(image.pixel(10, 0), menu.colors.border.rgb());
    // Inside the border but outside the item, so the frame fills it with the background. The next
    // pixel lies within the item's area and keeps the marker, although the item was drawn on
    // another image.
    EXPECT_EQ(image.pixel(15, 5), menu.colors.background.rgb());
    EXPECT_EQ(image.pixel(4, 3), marker); // inside an item already drawn
}

TEST_F(ContextMenu, StyleHintsAndTransparentFocusRectangles)
{
    QStyle* style = vqStyle::shared();
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_SubMenuPopupDelay), 256);
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_MouseTracking), 1);
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_SloppySubMenus), 1);
    EXPECT_EQ(style->styleHint(QStyle::SH_ComboBox_ListMouseTracking), 1);

    // Returns whether a focus rectangle leaves any mark. The image is black and the text colour
    // white, so a single pixel that is not black means something was drawn.
    auto focusDrawn = [&](const QColor& background) {
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(0xff000000);
        QStyleOptionFocusRect option;
        option.rect = QRect(2, 2, 16, 16);
        option.backgroundColor = background;
        option.palette.setColor(QPalette::WindowText, Qt::white);
        QPainter painter(&image);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
        painter.end();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (image.pixel(x, y) != 0xff000000)
                    return true;
        return false;
    };
    // Both backgrounds are black and differ in alpha alone: a fully transparent one suppresses the
    // rectangle, an opaque one lets it be drawn.
    EXPECT_FALSE(focusDrawn(QColor(0, 0, 0, 0)));
    EXPECT_TRUE(focusDrawn(QColor(0, 0, 0)));
}

} // namespace context_menu_unit
