#pragma once
// What the shared style asks of a widget that draws its own menu: its frame, its items and
// their sizes, and the colours it draws in. The style finds it by Qt's cast to "vqMenuInfo";
// the toolkit's pop-up menu is one. A unit of its own, so the style and the menu each
// include it and not each other.

#include <QColor>
#include <QSize>

class QPainter;
class QStyleOption;
class QStyleOptionMenuItem;

struct vqMenuColors {
    QColor background{0, 0, 0, 255};
    QColor border{120, 120, 120, 255};
    QColor text{155, 223, 17, 255};
    QColor separator{255, 255, 255, 128};
    QColor disabledText{80, 80, 80, 255};
};

class vqMenuInfo {
public:
    virtual ~vqMenuInfo() = default;
    virtual bool drawsFrame() { return false; }
    virtual bool drawsItems() { return false; }
    virtual bool sizesItems() { return false; }
    virtual bool drawFrame(const QStyleOption* option, QPainter* painter);
    virtual bool drawItem(const QStyleOptionMenuItem* option, QPainter* painter);
    virtual bool itemSize(const QStyleOptionMenuItem* option, QSize contentsSize, QSize* size);

    vqMenuColors colors;
};
