// Page backgrounds, the footer, the setup panel and the dialogs. The backgrounds carry the
// lettering and the recesses of the controls the pages place on them, so their layout
// follows the pages' forms: the coordinates below are those of the widgets the forms
// create (x, y, width, height on the 860 x 375 page area).

#include "SkinArt.h"
#include "SkinCanvas.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace skin {

namespace {

using namespace palette;

// Scale factor of the big pictures: fine enough for smooth lettering, cheap enough for
// per-pixel materials.
constexpr int kPageScale = 3;

// The maker's mark and the product's script logo.
void productLogo(QPainter& p, const QRectF& box, const QColor& ink, double size)
{
    QFont f = serifFont(size, true, true);
    f.setLetterSpacing(QFont::PercentageSpacing, 104);
    engrave(p, box, Qt::AlignCenter, QStringLiteral("Zuna"), f, ink, 0.8);
}

void sectionBox(QPainter& p, const QRectF& box, const QString& title, double titleSize = 7.6)
{
    // A thin engraved frame with its title cut into the top line.
    const QFont f = labelFont(titleSize);
    const QFontMetricsF m(f);
    const double textWidth = m.horizontalAdvance(title) + 8;
    const double top = box.top();
    QPainterPath frame;
    frame.moveTo(box.center().x() - textWidth / 2, top);
    frame.lineTo(box.left() + 4, top);
    frame.quadTo(box.left(), top, box.left(), top + 4);
    frame.lineTo(box.left(), box.bottom() - 4);
    frame.quadTo(box.left(), box.bottom(), box.left() + 4, box.bottom());
    frame.lineTo(box.right() - 4, box.bottom());
    frame.quadTo(box.right(), box.bottom(), box.right(), box.bottom() - 4);
    frame.lineTo(box.right(), top + 4);
    frame.quadTo(box.right(), top, box.right() - 4, top);
    frame.lineTo(box.center().x() + textWidth / 2, top);
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 150), 1.0));
    p.drawPath(frame.translated(-0.3, -0.4));
    p.setPen(QPen(withAlpha(engraving, 90), 0.7));
    p.drawPath(frame);
    p.restore();
    engrave(p, QRectF(box.center().x() - textWidth / 2, top - 6, textWidth, 12), Qt::AlignCenter, title, f, engraving);
}

void label(QPainter& p, double cx, double cy, const QString& text, double size = 6.6, const QColor& ink = engraving)
{
    engrave(p, QRectF(cx - 40, cy - 6, 80, 12), Qt::AlignCenter, text, labelFont(size), ink, 0.5);
}

// Wooden rails above and below a lacquered panel, with a nickel trim between.
void trim(QPainter& p, double y, double w)
{
    QLinearGradient g(0, y, 0, y + 3);
    g.setColorAt(0.0, nickelLight);
    g.setColorAt(0.5, nickel);
    g.setColorAt(1.0, nickelDark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(QRectF(0, y, w, 3));
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawRect(QRectF(0, y + 3, w, 1.2));
}

// The place of a knob on a page: the dial's picture is centred on its widget and lifted
// by 9 pixels, so its pivot sits 28.5 pixels below the widget's top.
QPointF knobCentre(double x, double y, double w) { return QPointF(x + w / 2.0, y + 28.5); }

// A dished recess under a knob.
void knobWell(QPainter& p, const QPointF& c, double r)
{
    QRadialGradient g(c + QPointF(0, -1.0), r);
    g.setColorAt(0.0, QColor(0, 0, 0, 110));
    g.setColorAt(0.8, QColor(0, 0, 0, 60));
    g.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

} // namespace

// ---- first page: the playing surface -------------------------------------------------------

QImage organPage(int w, int h)
{
    return supersampled(
        w, h,
        [&](QPainter& p) {
            // Walnut cheek at the top, the lacquered control panel, the key bed, the front rail.
            p.fillRect(QRectF(0, 0, w, h), lacquerDeep);
            fillWood(p, QRectF(0, 0, w, 36), 11u);
            trim(p, 36, w);
            fillLacquer(p, QRectF(0, 40, w, 162), lacquer, 12u);
            fillWood(p, QRectF(0, 202, 131, 119), 13u, Grain::Vertical, 0.15);
            fillWood(p, QRectF(779, 202, w - 779, 119), 14u, Grain::Vertical, 0.15);
            p.fillRect(QRectF(131, 202, 648, 119), QColor(0x14, 0x0c, 0x08));
            // The red felt strip behind the keys and the key slip below them.
            p.fillRect(QRectF(131, 202, 648, 3), QColor(0x6a, 0x14, 0x10));
            fillWood(p, QRectF(0, 321, w, h - 321), 15u);
            trim(p, 318, w);
            // Shadows the cheeks cast on the keys' ends.
            for (double x : {131.0, 779.0}) {
                QLinearGradient s(x, 0, x + (x < 400 ? 6 : -6), 0);
                s.setColorAt(0.0, QColor(0, 0, 0, 150));
                s.setColorAt(1.0, QColor(0, 0, 0, 0));
                p.fillRect(QRectF(x < 400 ? x : x - 6, 202, 6, 116), s);
            }

            // Top cheek: the maker's mark and the product name.
            engrave(p, QRectF(24, 8, 260, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VESKARA"),
                    labelFont(11.0), brass, 0.8);
            engrave(p, QRectF(w - 300, 8, 276, 20), Qt::AlignRight | Qt::AlignVCenter,
                    QStringLiteral("TONEWHEEL  CONSOLE  ORGAN"), labelFont(8.0), withAlpha(brass, 230), 0.6);

            // Tone-wheel set selector (widget 57, 120, 92 x 81; pivot at 104, 150).
            sectionBox(p, QRectF(50, 100, 106, 100), QStringLiteral("TONEWHEELS"));
            const QPointF tw(104.5, 150.5);
            knobWell(p, tw, 15);
            const char* sets[] = {"DIRTY", "USED", "NEW", "SYN 1", "SYN 2"};
            // The legends stay inside the selector's widget, where a click on one selects it: the
            // top one closer in, the four at the sides moved up or down clear of their ticks.
            for (int k = 0; k < 5; ++k) {
                const double a = toneWheelAngle(k);
                const bool side = std::fabs(polar(QPointF(), a, 1.0).x()) > 0.5;
                QPointF at = polar(tw, a, side ? 33.0 : 27.0);
                if (side)
                    at.ry() += at.y() < tw.y() ? -3.0 : 3.0;
                label(p, at.x(), at.y(), QString::fromLatin1(sets[k]), 6.0);
                p.setPen(QPen(withAlpha(engraving, 160), 0.8, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(polar(tw, a, 19.0), polar(tw, a, 21.5));
            }

            // Scanner: its power rocker (183, 124) and the mode dial (pivot at 262, 149).
            sectionBox(p, QRectF(176, 100, 130, 100), QStringLiteral("SCANNER"));
            recess(p, QRectF(182.5, 123.5, 38, 64), 3.5, QColor(0x0c, 0x09, 0x07), 0.8);
            const QPointF cv(262.5, 149.5);
            knobWell(p, cv, 20);
            const char* modes[] = {"V1", "C1", "V2", "C2", "V3", "C3"};
            for (int k = 0; k < 6; ++k) {
                // Inside the dial's widget, where a click on a legend selects it.
                const QPointF at = polar(cv, scannerAngle(k), 32.5);
                label(p, at.x(), at.y(), QString::fromLatin1(modes[k]), 7.0);
            }

            // Drawbars: a nickel header with the footages over nine slots (x 315 .. 522).
            const int bars[9][2] = {{315, 24}, {338, 23}, {361, 23}, {384, 23}, {406, 24},
                                    {429, 24}, {452, 24}, {475, 24}, {498, 24}};
            const char* footage[] = {"16\u2032", "5\u2153\u2032", "8\u2032",       "4\u2032", "2\u2154\u2032",
                                     "2\u2032",  "1\u2157\u2032", "1\u2153\u2032", "1\u2032"};
            const QColor marks[] = {drawbarBrown, drawbarBrown, ivory,        ivory, drawbarBlack,
                                    ivory,        drawbarBlack, drawbarBlack, ivory};
            const QRectF header(309, 52, 219, 30);
            plate(p, header, 2.5, nickel, 1.0);
            fillBrushedMetal(p, header.adjusted(1.2, 1.2, -1.2, -1.2), QColor(0xc9, 0xc6, 0xbe), 16u, 0.05);
            screw(p, QPointF(313.5, 58), 2.0, 20);
            screw(p, QPointF(523.5, 58), 2.0, 70);
            for (int i = 0; i < 9; ++i) {
                const double cx = bars[i][0] + bars[i][1] / 2.0;
                print(p, QRectF(cx - 12, 55, 24, 13), Qt::AlignCenter, QString::fromUtf8(footage[i]), labelFont(8.6),
                      inkDark);
                p.setPen(QPen(QColor(0, 0, 0, 160), 0.5));
                p.setBrush(marks[i]);
                p.drawRoundedRect(QRectF(cx - 4, 70.5, 8, 3.5), 1, 1);
            }
            // The slot the bars come out of, and its rail.
            recess(p, QRectF(311, 79, 215, 7), 2, QColor(0x05, 0x04, 0x03), 1.2);
            p.fillRect(QRectF(310, 86, 217, 116), QColor(0, 0, 0, 40));

            // Key click (544, 122, 55 x 77) and the output (757, 123, 55 x 77).
            sectionBox(p, QRectF(536, 100, 70, 100), QStringLiteral("KEY CLICK"), 7.0);
            knobWell(p, knobCentre(544, 122, 55), 17);
            label(p, 556, 178, QStringLiteral("SOFT"), 5.4, withAlpha(engraving, 190));
            label(p, 587, 178, QStringLiteral("HARD"), 5.4, withAlpha(engraving, 190));
            sectionBox(p, QRectF(751, 100, 67, 100), QStringLiteral("VOLUME"), 7.0);
            knobWell(p, knobCentre(757, 123, 55), 17);
            label(p, 769, 179, QStringLiteral("0"), 5.6, withAlpha(engraving, 190));
            label(p, 799, 179, QStringLiteral("10"), 5.6, withAlpha(engraving, 190));

            // Percussion: four rockers at 608, 642, 676 and 711 (y 124).
            sectionBox(p, QRectF(602, 100, 147, 100), QStringLiteral("PERCUSSION"));
            for (int x : {608, 642, 676, 711})
                recess(p, QRectF(x - 0.5, 123.5, 38, 64), 3.5, QColor(0x0c, 0x09, 0x07), 0.8);

            // The instrument's logo: a click on it (710, 50, 71 x 31) shows the version.
            const QRectF badge(700, 49, 91, 33);
            plate(p, badge, 4, brassDark, 1.0);
            QLinearGradient bg(badge.topLeft(), badge.bottomLeft());
            bg.setColorAt(0.0, brass.lighter(115));
            bg.setColorAt(1.0, brass.darker(125));
            p.setPen(Qt::NoPen);
            p.setBrush(bg);
            p.drawRoundedRect(badge.adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
            productLogo(p, badge.adjusted(0, -2, 0, 0), QColor(0x3a, 0x22, 0x0e), 22);

            // Front rail: the rotor switch (93, 331) under its title.
            engrave(p, QRectF(12, 338, 76, 14), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("ROTOR"),
                    labelFont(8.0), brass, 0.7);
            engrave(p, QRectF(12, 352, 76, 12), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("SPEED"),
                    labelFont(6.6), withAlpha(brass, 210), 0.5);
            recess(p, QRectF(90, 326, 66, 52), 5, QColor(0x1a, 0x10, 0x0a), 0.7);
        },
        kPageScale);
}

// ---- second page: amplifier and rotary cabinet --------------------------------------------

QImage cabinetPage(int w, int h)
{
    return supersampled(
        w, h,
        [&](QPainter& p) {
            p.fillRect(QRectF(0, 0, w, h), lacquerDeep);
            fillWood(p, QRectF(0, 0, w, 36), 21u);
            trim(p, 36, w);
            fillLacquer(p, QRectF(0, 40, w, 178), lacquer, 22u);
            trim(p, 218, w);
            engrave(p, QRectF(24, 8, 260, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VESKARA"),
                    labelFont(11.0), brass, 0.8);
            engrave(p, QRectF(w - 330, 8, 306, 20), Qt::AlignRight | Qt::AlignVCenter,
                    QStringLiteral("AMPLIFIER  &  ROTARY  CABINET"), labelFont(8.0), withAlpha(brass, 230), 0.6);
            productLogo(p, QRectF(24, 44, 140, 40), withAlpha(engraving, 220), 24);

            // Knobs stand at y 123 (40 x 77); their labels sit above the dials.
            struct Knob {
                int x;
                const char* text;
            };
            const Knob knobs[] = {{60, "LEVEL"},     {118, "LEVEL"},     {194, "CHARACTER"}, {249, "DRIVE"},
                                  {302, "HIGH CUT"}, {378, "DRUM/HORN"}, {431, "SPREAD"},    {590, "SLOW"},
                                  {643, "FAST"},     {696, "ACC/DEC"},   {764, "LEVEL"}};
            for (const Knob& k : knobs) {
                const QPointF c = knobCentre(k.x, 123, 40);
                knobWell(p, c, 16);
                label(p, c.x(), 124, QString::fromLatin1(k.text), 6.0);
            }
            sectionBox(p, QRectF(40, 104, 64, 92), QStringLiteral("INPUT"), 7.0);
            sectionBox(p, QRectF(110, 104, 56, 92), QStringLiteral("ORGAN"), 7.0);
            sectionBox(p, QRectF(184, 104, 168, 92), QStringLiteral("AMPLIFIER"), 7.0);
            sectionBox(p, QRectF(366, 104, 117, 92), QStringLiteral("CABINET"), 7.0);
            sectionBox(p, QRectF(488, 104, 94, 92), QStringLiteral("SPEED"), 7.0);
            sectionBox(p, QRectF(586, 104, 154, 92), QStringLiteral("ROTOR"), 7.0);
            sectionBox(p, QRectF(752, 104, 64, 92), QStringLiteral("OUTPUT"), 7.0);
            // The input lamp (48, 116) and the speed lamp over the rotor switch (530, 113).
            recess(p, QRectF(49, 116.5, 16, 17), 8, QColor(0x0a, 0x07, 0x05), 0.7);
            recess(p, QRectF(530, 113.5, 17, 17), 8, QColor(0x0a, 0x07, 0x05), 0.7);

            // The cabinet itself below: a louvred grille over dark cloth, in a walnut frame.
            fillWood(p, QRectF(0, 222, w, h - 222), 23u);
            const QRectF grille(40, 238, w - 80, h - 254);
            recess(p, grille, 6, QColor(0x12, 0x0c, 0x08), 1.4);
            p.save();
            QPainterPath clip;
            clip.addRoundedRect(grille.adjusted(2, 2, -2, -2), 5, 5);
            p.setClipPath(clip);
            fillCloth(p, grille, QColor(0x2e, 0x22, 0x1a), 24u);
            for (double y = grille.top() + 8; y < grille.bottom() - 4; y += 13) {
                QPainterPath slat;
                slat.addRoundedRect(QRectF(grille.left() - 4, y, grille.width() + 8, 7), 3, 3);
                dropShadow(p, slat, QPointF(0, 2), 2, 140);
                p.save();
                p.setClipPath(slat, Qt::IntersectClip);
                fillWood(p, QRectF(grille.left() - 4, y, grille.width() + 8, 7), 25u + uint32_t(y), Grain::Horizontal);
                QLinearGradient round(0, y, 0, y + 7);
                round.setColorAt(0.0, QColor(255, 240, 210, 60));
                round.setColorAt(0.5, QColor(255, 240, 210, 0));
                round.setColorAt(1.0, QColor(0, 0, 0, 90));
                p.fillRect(QRectF(grille.left() - 4, y, grille.width() + 8, 7), round);
                p.restore();
            }
            p.restore();
            const QRectF emblem(w / 2.0 - 50, 290, 100, 30);
            plate(p, emblem, 4, brassDark, 1.0);
            p.setPen(Qt::NoPen);
            p.setBrush(brass);
            p.drawRoundedRect(emblem.adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
            productLogo(p, emblem.adjusted(0, -2, 0, 0), QColor(0x3a, 0x22, 0x0e), 20);
        },
        kPageScale);
}

// ---- tweak page: the light service panel --------------------------------------------------

QImage tweakPage(int w, int h)
{
    return supersampled(
        w, h,
        [&](QPainter& p) {
            fillBrushedMetal(p, QRectF(0, 0, w, h), serviceMetal, 31u, 0.035);
            // Every group (85 x 115) gets a shallow well; the captions (grey) and the value
            // displays are the widgets' own.
            const int groups[24][2] = {{272, 8},   {360, 8},   {448, 8},   {184, 8},   {20, 224},  {110, 224},
                                       {200, 224}, {282, 226}, {448, 228}, {366, 226}, {18, 116},  {352, 118},
                                       {98, 116},  {184, 116}, {268, 118}, {430, 118}, {680, 120}, {598, 120},
                                       {512, 120}, {682, 228}, {18, 10},   {106, 10},  {534, 8},   {620, 8}};
            for (const auto& g : groups) {
                const QRectF well(g[0] + 2.5, g[1] + 2.5, 80, 110);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(255, 255, 255, 120));
                p.drawRoundedRect(well.translated(0, 0.8), 5, 5);
                p.setBrush(QColor(0, 0, 0, 45));
                p.drawRoundedRect(well.translated(0, -0.5), 5, 5);
                QLinearGradient floor(well.topLeft(), well.bottomLeft());
                floor.setColorAt(0.0, serviceMetal.darker(112));
                floor.setColorAt(1.0, serviceMetal.darker(104));
                p.setBrush(floor);
                p.drawRoundedRect(well, 5, 5);
                // A ring where the knob stands (widget 18, 36, 51 x 47 in the group).
                QRadialGradient ring(QPointF(g[0] + 43.5, g[1] + 59.5), 27);
                ring.setColorAt(0.0, QColor(0, 0, 0, 0));
                ring.setColorAt(0.85, QColor(0, 0, 0, 18));
                ring.setColorAt(1.0, QColor(0, 0, 0, 0));
                p.setBrush(ring);
                p.drawEllipse(QPointF(g[0] + 43.5, g[1] + 59.5), 27, 27);
            }
            // Title plate in the free corner, and the panel's screws.
            const QRectF title(712, 14, 136, 94);
            plate(p, title, 5, lacquerLight, 1.2);
            fillLacquer(p, title.adjusted(2, 2, -2, -2), lacquer, 32u);
            productLogo(p, QRectF(title.left(), title.top() + 8, title.width(), 40), withAlpha(engraving, 230), 26);
            engrave(p, QRectF(title.left(), title.top() + 50, title.width(), 14), Qt::AlignCenter,
                    QStringLiteral("FINE ADJUSTMENT"), labelFont(7.6), brass, 0.5);
            engrave(p, QRectF(title.left(), title.top() + 64, title.width(), 14), Qt::AlignCenter,
                    QStringLiteral("SERVICE PANEL"), labelFont(6.2), withAlpha(engraving, 170), 0.4);
            for (QPointF s : {QPointF(8, 8), QPointF(w - 8.0, 8), QPointF(8, h - 8.0), QPointF(w - 8.0, h - 8.0),
                              QPointF(w - 8.0, h / 2.0)})
                screw(p, s, 3.0, s.x() * 0.7 + s.y());
        },
        kPageScale);
}

QImage editorBackground(int w, int h)
{
    return supersampled(
        w, h, [&](QPainter& p) { fillLacquer(p, QRectF(0, 0, w, h), lacquerDeep, 41u); }, 2);
}

// ---- footer ---------------------------------------------------------------------------------

QImage footerFrame(bool withBrowser, int w, int h)
{
    return supersampled(
        w, h,
        [&](QPainter& p) {
            fillLacquer(p, QRectF(0, 0, w, h), lacquerDeep, 51u);
            trim(p, 0, w);
            // Left: the product; right: the maker (the version shows on a click there).
            engrave(p, QRectF(14, 6, 150, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZUNA"),
                    labelFont(12.0), brass, 0.8);
            engrave(p, QRectF(70, 8, 120, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TONEWHEEL ORGAN"),
                    labelFont(6.6), withAlpha(engraving, 170), 0.4);
            engrave(p, QRectF(774, 6, 73, 24), Qt::AlignCenter, QStringLiteral("VESKARA"), labelFont(8.0),
                    withAlpha(brass, 220), 0.6);
            if (withBrowser) {
                // The preset section: save, step buttons and the display (204 .. 434).
                recess(p, QRectF(201, 3.5, 236, 29), 4, QColor(0x08, 0x06, 0x04), 1.0);
            }
            // The page buttons (434 .. 599) and the tweak button (610 .. 665).
            recess(p, QRectF(432, 5, 169, 25), 3.5, QColor(0x08, 0x06, 0x04), 0.9);
            recess(p, QRectF(608, 5, 59, 25), 3.5, QColor(0x08, 0x06, 0x04), 0.9);
        },
        kPageScale);
}

QImage footerStrip(int w, int h)
{
    return supersampled(
        w, h,
        [&](QPainter& p) {
            QLinearGradient g(0, 0, 0, h);
            g.setColorAt(0.0, lacquer.lighter(130));
            g.setColorAt(1.0, lacquerDeep);
            p.fillRect(QRectF(0, 0, w, h), g);
            trim(p, 0, w);
        },
        2);
}

QImage footerButton(FooterButton kind, bool on, int w, int h)
{
    return supersampled(w, h, [&](QPainter& p) {
        const QRectF body(0.8, 0.8, w - 1.6, h - 1.6);
        // Off: a dark raised key; on: pressed in, its legend lit.
        const QColor face = on ? QColor(0x2e, 0x22, 0x18) : QColor(0x3c, 0x30, 0x26);
        if (on) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 160));
            p.drawRoundedRect(body, 3, 3);
            QLinearGradient g(body.topLeft(), body.bottomLeft());
            g.setColorAt(0.0, face.darker(140));
            g.setColorAt(1.0, face.lighter(115));
            p.setBrush(g);
            p.drawRoundedRect(body.adjusted(0.6, 1.0, -0.6, -0.4), 2.5, 2.5);
        } else {
            plate(p, body, 3, face, 1.0);
        }
        const QColor ink = on ? amber : withAlpha(engraving, 215);
        if (on) {
            // The lit legend glows a little.
            QRadialGradient glow(body.center(), std::max(w, h) * 0.55);
            glow.setColorAt(0.0, withAlpha(amber, 45));
            glow.setColorAt(1.0, withAlpha(amber, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawRoundedRect(body.adjusted(1, 1, -1, -1), 2.5, 2.5);
        }
        const QPointF c = body.center() + QPointF(0, on ? 0.5 : 0.0);
        auto arrow = [&](double dir) {
            QPainterPath a;
            a.moveTo(c + QPointF(4.0 * dir, 0));
            a.lineTo(c + QPointF(-3.0 * dir, -4.5));
            a.lineTo(c + QPointF(-3.0 * dir, 4.5));
            a.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 150));
            p.drawPath(a.translated(0, -0.6));
            p.setBrush(ink);
            p.drawPath(a);
        };
        const QFont f = labelFont(7.4);
        switch (kind) {
        case FooterButton::Left: arrow(-1); break;
        case FooterButton::Right: arrow(1); break;
        case FooterButton::Save: engrave(p, body, Qt::AlignCenter, QStringLiteral("SAVE"), f, ink, 0.5); break;
        case FooterButton::Organ: engrave(p, body, Qt::AlignCenter, QStringLiteral("ORGAN"), f, ink, 0.5); break;
        case FooterButton::Cabinet: engrave(p, body, Qt::AlignCenter, QStringLiteral("CABINET"), f, ink, 0.5); break;
        case FooterButton::Setup: {
            // A small gear, then the legend.
            const QPointF g(body.left() + 10.5, c.y());
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            for (int i = 0; i < 8; ++i) {
                p.save();
                p.translate(g);
                p.rotate(45.0 * i);
                p.drawRect(QRectF(-1.1, -5.0, 2.2, 2.2));
                p.restore();
            }
            p.drawEllipse(g, 3.6, 3.6);
            p.setBrush(on ? face.darker(140) : face);
            p.drawEllipse(g, 1.5, 1.5);
            engrave(p, body.adjusted(17, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("SETUP"), f, ink,
                    0.5);
            break;
        }
        }
    });
}

// ---- setup page and dialogs ----------------------------------------------------------------

QImage setupBackground(int w, int h)
{
    // Drawn at the page's size, so the nine-slicing to the page (860 x 375) copies it as it
    // is: a veil over the blurred page and the panel that holds the form's controls
    // ("SetupBox" at 281, 58, 286 x 257).
    return supersampled(
        w, h,
        [&](QPainter& p) {
            p.fillRect(QRectF(0, 0, w, h), QColor(0x08, 0x05, 0x03, 150));
            const QRectF box(281, 58, 286, 257);
            QPainterPath shape;
            shape.addRoundedRect(box, 8, 8);
            dropShadow(p, shape, QPointF(0, 4), 8, 200);
            plate(p, box, 8, nickel, 1.6);
            p.save();
            QPainterPath inner;
            inner.addRoundedRect(box.adjusted(4, 4, -4, -4), 6, 6);
            p.setClipPath(inner);
            fillLacquer(p, box.adjusted(4, 4, -4, -4), lacquer, 61u);
            p.restore();
            for (QPointF s : {box.topLeft() + QPointF(12, 12), box.topRight() + QPointF(-12, 12),
                              box.bottomLeft() + QPointF(12, -12), box.bottomRight() + QPointF(-12, -12)})
                screw(p, s, 2.8, s.x() + s.y());
            engrave(p, QRectF(box.left(), box.top() + 14, box.width(), 22), Qt::AlignCenter, QStringLiteral("SETUP"),
                    labelFont(12), brass, 0.8);
            // The title strip ("CCLabel" 84, 64 in the box) and the three buttons' recess.
            recess(p, QRectF(box.left() + 74, box.top() + 59, 139, 26), 4, QColor(0x0c, 0x09, 0x07), 1.0);
            recess(p, QRectF(box.left() + 108, box.top() + 90, 71, 94), 5, QColor(0x12, 0x0d, 0x0a), 0.8);
            engrave(p, QRectF(box.left(), box.bottom() - 40, box.width(), 14), Qt::AlignCenter,
                    QStringLiteral("CONTROLLERS FOLLOW MIDI LEARN"), labelFont(6.0), withAlpha(engraving, 140), 0.4);
        },
        kPageScale);
}

QImage setupClose(bool on, int w, int h)
{
    return supersampled(w, h, [&](QPainter& p) {
        const QPointF c(w / 2.0, h / 2.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawEllipse(c + QPointF(0, 0.8), w / 2.0 - 1.0, h / 2.0 - 1.0);
        QRadialGradient g(c - QPointF(2, 3), w * 0.7);
        g.setColorAt(0.0, on ? lacquerLight.lighter(130) : lacquerLight);
        g.setColorAt(1.0, lacquerDeep);
        p.setPen(QPen(nickel, 1.0));
        p.setBrush(g);
        p.drawEllipse(c, w / 2.0 - 1.5, h / 2.0 - 1.5);
        const QColor ink = on ? amber : engraving;
        p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
        const double d = w * 0.18;
        p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    });
}

QImage setupButton(bool on, int w, int h)
{
    // Nine-sliced by 10 on the left and right: the middle columns are all alike.
    return supersampled(w, h, [&](QPainter& p) {
        const QRectF body(0.8, 0.8, w - 1.6, h - 1.6);
        if (on) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 150));
            p.drawRoundedRect(body, 4, 4);
            QLinearGradient g(body.topLeft(), body.bottomLeft());
            g.setColorAt(0.0, amber.darker(125));
            g.setColorAt(1.0, amberGlow);
            p.setBrush(g);
            p.drawRoundedRect(body.adjusted(0.6, 1.0, -0.6, -0.4), 3.5, 3.5);
        } else {
            plate(p, body, 4, QColor(0x4a, 0x3c, 0x30), 1.0);
        }
    });
}

QImage dialogBackground(int w, int h, int corner)
{
    // Nine-sliced by corner on every side: the centre is flat lacquer.
    return supersampled(w, h, [&](QPainter& p) {
        const QRectF outer(0.5, 0.5, w - 1.0, h - 1.0);
        const double r = corner * 0.45;
        plate(p, outer, r, nickel, 2.0);
        p.setPen(Qt::NoPen);
        p.setBrush(lacquer);
        p.drawRoundedRect(outer.adjusted(4, 4, -4, -4), r - 3, r - 3);
        for (QPointF s : {QPointF(corner * 0.45, corner * 0.45), QPointF(w - corner * 0.45, corner * 0.45),
                          QPointF(corner * 0.45, h - corner * 0.45), QPointF(w - corner * 0.45, h - corner * 0.45)})
            screw(p, s, corner * 0.12, s.x() + s.y());
    });
}

QImage logo(const QString& name, int w, int h)
{
    return supersampled(w, h, [&](QPainter& p) {
        engrave(p, QRectF(0, 0, w, h), Qt::AlignCenter, name, labelFont(h * 0.55), brass, 0.8);
    });
}

QImage prerenderedText(const QString& text, int w, int h, int dy, QRgb colour, int alpha, bool bold, bool top)
{
    return supersampled(w, h, [&](QPainter& p) {
        QFont f = plainFont(top ? 9.6 : 10.5, bold);
        p.setFont(f);
        p.setPen(QColor(qRed(colour), qGreen(colour), qBlue(colour), alpha));
        p.drawText(QRectF(0, dy, w, h), int((top ? Qt::AlignTop : Qt::AlignVCenter) | Qt::AlignHCenter), text);
    });
}

} // namespace skin
