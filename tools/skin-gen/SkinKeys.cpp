// The keys of the on-screen keyboard: ivory naturals and ebony sharps, released and held
// down. A held key sinks (its front lip narrows, a shadow falls from the key slip) and
// glows warm, so the notes sounding in the organ read at a glance.

#include "SkinArt.h"
#include "SkinCanvas.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace skin {

using namespace palette;

QImage whiteKey(int frame, bool pressed, int w, int h)
{
    return supersampled(
        w, h,
        [&](QPainter& p) {
            const double lip = pressed ? 3.5 : 6.0; // the front face below the playing surface
            const double right = w - 1.0;           // one pixel of gap to the next key
            QPainterPath key;
            // Frame 7 is the last key of the row: its outer corner is rounded.
            const double corner = frame == 7 ? 2.5 : 1.2;
            key.addRoundedRect(QRectF(0.0, -2.0, right, h + 2.0 - 0.5), corner, corner);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x1c, 0x14, 0x0e));
            p.drawRect(QRectF(0, 0, w, h));

            QLinearGradient top(0, 0, 0, h - lip);
            if (pressed) {
                top.setColorAt(0.0, QColor(0x9c, 0x86, 0x62));
                top.setColorAt(0.18, QColor(0xe6, 0xc4, 0x88));
                top.setColorAt(1.0, QColor(0xf3, 0xd9, 0xa6));
            } else {
                top.setColorAt(0.0, ivoryDeep);
                top.setColorAt(0.08, ivoryShade);
                top.setColorAt(0.35, ivory);
                top.setColorAt(1.0, QColor(0xf8, 0xf1, 0xdf));
            }
            p.setBrush(top);
            p.drawPath(key);
            // The front lip, in shade.
            QLinearGradient front(0, h - lip, 0, h);
            front.setColorAt(0.0, pressed ? QColor(0xb0, 0x92, 0x62) : ivoryShade);
            front.setColorAt(1.0, pressed ? QColor(0x70, 0x58, 0x38) : ivoryDeep.darker(110));
            p.setBrush(front);
            p.drawRoundedRect(QRectF(0.0, h - lip, right, lip - 0.5), corner, corner);
            p.setPen(QPen(QColor(255, 255, 255, pressed ? 60 : 140), 0.6));
            p.drawLine(QPointF(0.8, h - lip + 0.3), QPointF(right - 0.8, h - lip + 0.3));
            // Edges: a soft left highlight and a shaded right side.
            p.setPen(QPen(QColor(255, 255, 255, 90), 0.6));
            p.drawLine(QPointF(0.5, 2), QPointF(0.5, h - lip - 1));
            p.setPen(QPen(QColor(0x6a, 0x5a, 0x40, 120), 0.7));
            p.drawLine(QPointF(right - 0.5, 0), QPointF(right - 0.5, h - lip));
        },
        4);
}

QImage blackKey(int frame, bool pressed, int w, int h)
{
    (void)frame; // the five sharps share one shape
    return supersampled(
        w, h,
        [&](QPainter& p) {
            const QRectF body(0.4, -2.0, w - 0.8, h + 2.0 - 0.4);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 150));
            p.drawRoundedRect(body.translated(0.6, 0.6), 1.8, 1.8);
            QLinearGradient side(body.topLeft(), body.topRight());
            side.setColorAt(0.0, QColor(0x3a, 0x34, 0x30));
            side.setColorAt(0.25, QColor(0x14, 0x11, 0x10));
            side.setColorAt(1.0, QColor(0x05, 0x04, 0x04));
            p.setBrush(side);
            p.drawRoundedRect(body, 1.8, 1.8);
            // The playing surface, shorter when held down, and its sloped front.
            const double front = pressed ? 4.0 : 7.5;
            const QRectF surface(1.8, -2.0, w - 3.6, h - front + 1.0);
            QLinearGradient g(surface.topLeft(), surface.bottomLeft());
            if (pressed) {
                g.setColorAt(0.0, QColor(0x10, 0x0c, 0x0a));
                g.setColorAt(1.0, QColor(0x4a, 0x30, 0x18));
            } else {
                g.setColorAt(0.0, QColor(0x0c, 0x0a, 0x09));
                g.setColorAt(0.8, QColor(0x24, 0x20, 0x1d));
                g.setColorAt(1.0, QColor(0x3a, 0x35, 0x31));
            }
            p.setBrush(g);
            p.drawRoundedRect(surface, 1.2, 1.2);
            QLinearGradient slope(0, h - front, 0, h);
            slope.setColorAt(0.0, pressed ? QColor(0x6a, 0x44, 0x1c) : QColor(0x5a, 0x54, 0x4e));
            slope.setColorAt(1.0, QColor(0x10, 0x0e, 0x0c));
            p.setBrush(slope);
            p.drawRoundedRect(QRectF(1.4, h - front, w - 2.8, front - 0.8), 1.2, 1.2);
            // A gloss line down the surface.
            p.setPen(QPen(QColor(255, pressed ? 200 : 255, pressed ? 140 : 255, pressed ? 70 : 55), 0.8));
            p.drawLine(QPointF(3.2, 2), QPointF(3.2, h - front - 2));
        },
        4);
}

} // namespace skin
