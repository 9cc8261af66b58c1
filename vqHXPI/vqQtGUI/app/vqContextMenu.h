#pragma once
// The toolkit's pop-up menu: a QMenu that draws its own frame, items, separators, check
// boxes and sub-menu arrows in five colours, with a small font and slight transparency.
// The shared style hands the drawing to any widget that is a vqMenuInfo. The looks below
// only choose colours.

#include "vqHXPI/vqQtGUI/app/vqMenuInfo.h"

#include <QColor>
#include <QMenu>
#include <QSize>

class QPainter;
class QRegion;
class QStyleOptionMenuItem;

class vqContextMenu : public QMenu,
                      public vqMenuInfo {
    Q_OBJECT
public:
    explicit vqContextMenu(QWidget* parent);
    vqContextMenu(QWidget* parent, const vqMenuColors& colours);
    ~vqContextMenu() override;

    // Style, palette, font and opacity from the colour set.
    void applyLook();
    // Also the lower bound of every item's width.
    virtual void setMinimumWidth(int width);

    bool drawsFrame() override { return true; }
    bool drawsItems() override { return true; }
    bool sizesItems() override { return true; }
    bool drawFrame(const QStyleOption* option, QPainter* painter) override;
    bool drawItem(const QStyleOptionMenuItem* option, QPainter* painter) override;
    bool itemSize(const QStyleOptionMenuItem* option, QSize contentsSize, QSize* size) override;

    const QRegion& paintedRegion() const { return *paintedItems; }
    int minimumItemWidth = 0;

    // The family the menus use: "Arial" as the toolkit draws it, the bundled face
    // metric-compatible with it.
    static QString menuFontFamily();

protected:
    // Starts a fresh painted-items region.
    void resetPaintedItems();

private:
    QRegion* paintedItems = nullptr; // every item rectangle drawn so far
};

class CBrightfoldContextMenu : public vqContextMenu {
    Q_OBJECT
public:
    explicit CBrightfoldContextMenu(QWidget* parent);
};

// Looks 2..9, built without a parent.
class MosslineMenu : public vqContextMenu {
    Q_OBJECT
public:
    MosslineMenu();
};

class FerruleMenu : public vqContextMenu {
    Q_OBJECT
public:
    FerruleMenu();
};

class DunmoreMenu : public vqContextMenu {
    Q_OBJECT
public:
    DunmoreMenu();
};

class TesselMenu : public vqContextMenu {
    Q_OBJECT
public:
    TesselMenu();
};

class CorvaneMenu : public vqContextMenu {
    Q_OBJECT
public:
    CorvaneMenu();
};

class BrumelMenu : public vqContextMenu {
    Q_OBJECT
public:
    BrumelMenu();
};

class SkyrelMenu : public vqContextMenu {
    Q_OBJECT
public:
    SkyrelMenu();
};

class ThudraMenu : public vqContextMenu {
    Q_OBJECT
public:
    ThudraMenu();
};

// The menu of look 1..9 (look 1 with the given parent, the others without); null for any
// other number.
vqContextMenu* createMenuLook(int look, QWidget* parent = nullptr);
