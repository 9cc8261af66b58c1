/*
 * Gives popup menus their own colours, row sizes and painting. A colour set is turned into
 * palette, font and opacity by applyLook(); itemSize(), drawFrame() and drawItem() then measure
 * and paint, returning false for item types they leave to the caller. Painted rows are collected
 * in a region that drawFrame() cuts out of its fill. The derived menus differ in their colours,
 * and createMenuLook() picks one by number.
 */
#include "vqHXPI/vqQtGUI/app/vqContextMenu.h"

#include "platform/DebugOutput.h"
#include "vqHXPI/vqQtGUI/app/vqFonts.h"
#include "vqHXPI/vqQtGUI/app/vqStyle.h"

#include <QPainter>
#include <QRegion>
#include <QStyleOptionMenuItem>

#include <cstdio>

vqContextMenu::vqContextMenu(QWidget* parent) : vqContextMenu(parent, vqMenuColors()) {}

// The colours must be stored before applyLook() runs, since it builds the palette from them.
vqContextMenu::vqContextMenu(QWidget* parent, const vqMenuColors& colours) : QMenu(parent)
{
    colors = colours;
    paintedItems = new QRegion;
    applyLook();
}

vqContextMenu::~vqContextMenu()
{
    delete paintedItems;
    paintedItems = nullptr;
    setVisible(false);
    // A menu without a parent has no QObject to delete it, so whoever created it must do so.
    if (!parent() && platform::tracesWanted()) {
        std::fputs("vqContextMenu has no parent\n", stdout);
        std::fflush(stdout);
    }
}

// Starting from an empty region lets the next drawFrame() fill its whole rectangle again.
void vqContextMenu::resetPaintedItems()
{
    delete paintedItems;
    paintedItems = new QRegion;
}

QString vqContextMenu::menuFontFamily() { return vqFonts::resolveFamily(QStringLiteral("Arial")); }

// Must be run again whenever the colours change: drawItem() takes row and text colours from the
// palette built here, while the frame and separators read the colour set directly. Running it
// repeatedly is harmless.
void vqContextMenu::applyLook()
{
    setStyle(vqStyle::shared());

    QPalette look;
    // A default brush has no pattern, so the roles given it paint nothing when filled.
    const QBrush none;
    const QBrush text(colors.text), background(colors.background), disabled(colors.disabledText);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        look.setBrush(QPalette::Active, role, text);
        look.setBrush(QPalette::Disabled, role, disabled);
        look.setBrush(QPalette::Inactive, role, disabled);
    }
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled, QPalette::Inactive}) {
        look.setBrush(group, QPalette::Button, background);
        // Highlight takes the text colour and, further down, highlighted text takes the background
        // colour, so a selected row appears inverted.
        look.setBrush(group, QPalette::Highlight, text);
        look.setBrush(group, QPalette::Light, group == QPalette::Active ? none : disabled);
        for (QPalette::ColorRole role : {QPalette::Midlight, QPalette::Dark, QPalette::Mid, QPalette::Shadow,
                                         QPalette::Base, QPalette::AlternateBase})
            look.setBrush(group, role, none);
    }
    look.setBrush(QPalette::Active, QPalette::HighlightedText, background);
    setPalette(look);

    QFont menuFont(menuFontFamily());
    menuFont.setPointSize(8);
    setFont(menuFont);
    setWindowOpacity(0.9);
}

// Hides a QWidget method that is not virtual. A call through a QWidget pointer would set the
// widget's minimum but not the row minimum that itemSize() applies.
void vqContextMenu::setMinimumWidth(int width)
{
    minimumItemWidth = width;
    QWidget::setMinimumWidth(width);
}

// On false the size is left untouched. A submenu row with contents 80 wide in a menu with
// checkable items needs 80 + 10 + 10 + 15 = 115; a minimum of 120 would raise it to 120. The
// height is one line of the menu font, whatever the contents ask for.
bool vqContextMenu::itemSize(const QStyleOptionMenuItem* option, QSize contentsSize, QSize* size)
{
    const auto type = option->menuItemType;
    if (type != QStyleOptionMenuItem::Normal && type != QStyleOptionMenuItem::DefaultItem
        && type != QStyleOptionMenuItem::SubMenu)
        return false;
    int width = contentsSize.width() + 10;
    if (type == QStyleOptionMenuItem::SubMenu)
        width += 10;
    if (option->menuHasCheckableItems)
        width += 15;
    *size = QSize(std::max(width, minimumItemWidth), QFontMetrics(font()).height());
    return true;
}

bool vqContextMenu::drawFrame(const QStyleOption* option, QPainter* painter)
{
    const QRect r = option->rect;
    // Without this clip the background fill would wipe out rows that drawItem() has already
    // painted.
    painter->setClipRegion(QRegion(r).subtracted(*paintedItems));
    painter->fillRect(r, colors.background);
    painter->setPen(colors.border);
    // Corners and edges are drawn without overlapping, so a translucent border colour would not be
    // blended twice on a pixel.
    painter->drawPoint(r.left(), r.top());
    painter->drawPoint(r.right(), r.top());
    painter->drawPoint(r.left(), r.bottom());
    painter->drawPoint(r.right(), r.bottom());
    painter->drawLine(r.left() + 1, r.top(), r.right() - 1, r.top());
    painter->drawLine(r.left() + 1, r.bottom(), r.right() - 1, r.bottom());
    painter->drawLine(r.left(), r.top() + 1, r.left(), r.bottom() - 1);
    painter->drawLine(r.right(), r.top() + 1, r.right(), r.bottom() - 1);
    return true;
}

// The row's rectangle is recorded before its type is examined, so the frame spares it even when
// the result is false.
bool vqContextMenu::drawItem(const QStyleOptionMenuItem* option, QPainter* painter)
{
    const QRect r = option->rect;
    const int x = r.left(), y = r.top(), x2 = r.right(), y2 = r.bottom();
    *paintedItems += r;

    const auto type = option->menuItemType;
    if (type == QStyleOptionMenuItem::Separator) {
        painter->fillRect(r, colors.background);
        painter->setPen(colors.separator);
        // A QRect's bottom is its last row, hence the + 1 to get the height: a row from 20 to 28
        // is 9 high and its line falls at 24.
        const int lineY = y + (y2 - y + 1) / 2;
        painter->drawLine(x + 5, lineY, x2 - 9, lineY);
        return true;
    }
    if (type != QStyleOptionMenuItem::Normal && type != QStyleOptionMenuItem::DefaultItem
        && type != QStyleOptionMenuItem::SubMenu)
        return false;

    const QPalette& look = palette();
    const QPalette::ColorGroup group = look.currentColorGroup();
    QBrush fill;
    QColor pen;
    if (!(option->state & QStyle::State_Enabled)) {
        fill = look.brush(group, QPalette::Button);
        pen = look.color(QPalette::Disabled, QPalette::ButtonText);
    } else if (option->state & QStyle::State_Selected) {
        fill = look.brush(group, QPalette::Highlight);
        pen = look.color(group, QPalette::HighlightedText);
    } else {
        fill = look.brush(group, QPalette::Button);
        pen = look.color(group, QPalette::ButtonText);
    }
    painter->fillRect(r, fill);

    QRect textRect(QPoint(x + 5, y), QPoint(x2 - 5, y2));
    // The box spans 10 by 10 pixels, from x + 5 to x + 14, whatever the row height. Its corners
    // are drawn at half opacity, which makes them look rounded.
    if (option->checkType != QStyleOptionMenuItem::NotCheckable) {
        QColor corner = pen;
        corner.setAlpha(128);
        painter->setPen(corner);
        painter->drawPoint(x + 5, y + 1);
        painter->drawPoint(x + 14, y + 1);
        painter->drawPoint(x + 5, y + 10);
        painter->drawPoint(x + 14, y + 10);
        painter->setPen(pen);
        painter->drawLine(x + 6, y + 1, x + 13, y + 1);
        painter->drawLine(x + 6, y + 10, x + 13, y + 10);
        painter->drawLine(x + 5, y + 2, x + 5, y + 9);
        painter->drawLine(x + 14, y + 2, x + 14, y + 9);
        if (option->checked) {
            // Saving and restoring confines antialiasing to the diagonal cross, so later drawing
            // keeps its earlier setting.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->drawLine(x + 6, y + 2, x + 14, y + 10);
            painter->drawLine(x + 14, y + 2, x + 6, y + 10);
            painter->restore();
        }
    }
    // Applies to rows without a box too, so that all labels line up. The shift from x + 5 to x +
    // 20 is the 15 pixels that itemSize() adds.
    if (option->menuHasCheckableItems)
        textRect.setLeft(x + 20);
    painter->setPen(pen);
    painter->drawText(QStyle::visualRect(layoutDirection(), r, textRect), option->text, QTextOption());

    if (type == QStyleOptionMenuItem::SubMenu) {
        QColor arrow = pen;
        arrow.setAlpha(255);
        painter->setPen(arrow);
        const int x0 = x2 - 8;
        // Centres a five-line triangle pointing right. In a row from 0 to 13 the height is 14, so
        // y0 is -3 + 7 = 4 and the widest line falls at 6.
        const int y0 = y - 3 + (y2 - y + 1) / 2;
        const int lengths[] = {1, 2, 3, 2, 1};
        for (int i = 0; i < 5; ++i)
            painter->drawLine(x0, y0 + i, x0 + lengths[i], y0 + i);
    }
    return true;
}

CBrightfoldContextMenu::CBrightfoldContextMenu(QWidget* parent) : vqContextMenu(parent)
{
    // The base constructor has already applied the default colours, so the look has to be applied
    // again after this assignment.
    colors = {QColor(0, 0, 0), QColor(120, 120, 120), QColor(155, 223, 17), QColor(120, 120, 120), QColor(80, 80, 80)};
    applyLook();
    resetPaintedItems();
    minimumItemWidth = 0;
}

// Each colour is passed as a parenthesised list, which keeps its commas together and turns QColor
// bg into a constructor call. A fourth number is the alpha, so 128 is about half opaque.
#define VQ_LOOK(Name, bg, border, text, separator, disabled) \
    Name::Name() : vqContextMenu(nullptr) \
    { \
        colors = {QColor bg, QColor border, QColor text, QColor separator, QColor disabled}; \
        applyLook(); \
    }

VQ_LOOK(MosslineMenu, (255, 255, 255), (120, 120, 120), (0, 0, 0), (0, 0, 0, 128), (80, 80, 80))
VQ_LOOK(FerruleMenu, (0, 0, 0), (69, 162, 56), (69, 162, 56), (69, 162, 56, 128), (80, 80, 80))
VQ_LOOK(DunmoreMenu, (255, 255, 255), (120, 120, 120), (0, 0, 0), (0, 0, 0, 128), (80, 80, 80))
VQ_LOOK(TesselMenu, (0, 0, 0), (0, 0, 0), (82, 184, 255), (0, 0, 0), (80, 80, 80))
VQ_LOOK(CorvaneMenu, (255, 255, 255), (120, 120, 120), (0, 0, 0), (0, 0, 0, 128), (80, 80, 80))
VQ_LOOK(BrumelMenu, (210, 210, 210), (120, 120, 120), (0, 0, 0), (0, 0, 0, 128), (120, 120, 120))
VQ_LOOK(SkyrelMenu, (0, 0, 0), (0, 223, 201), (0, 223, 201), (0, 223, 201, 128), (80, 80, 80))
VQ_LOOK(ThudraMenu, (0, 0, 0), (0, 0, 0), (2, 193, 235), (0, 0, 0), (80, 80, 80))
#undef VQ_LOOK

vqContextMenu* createMenuLook(int look, QWidget* parent)
{
    // The parent reaches look 1 alone. Looks 2 to 9 are created without one, so the caller owns
    // them, and any other number yields null.
    switch (look) {
    case 1: return new CBrightfoldContextMenu(parent);
    case 2: return new MosslineMenu;
    case 3: return new FerruleMenu;
    case 4: return new DunmoreMenu;
    case 5: return new TesselMenu;
    case 6: return new CorvaneMenu;
    case 7: return new BrumelMenu;
    case 8: return new SkyrelMenu;
    case 9: return new ThudraMenu;
    default: return nullptr;
    }
}
