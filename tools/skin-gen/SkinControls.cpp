// Knobs, drawbars, switches, lamps and displays.

#include "SkinArt.h"
#include "SkinCanvas.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <cmath>

namespace skin {

namespace {

using namespace palette;

// A spun-metal disc: a conical gradient of alternating light and shade.
QBrush spunMetal(const QPointF& centre, const QColor& base, double angle)
{
    // The nine stops sit roughly an eighth of a turn apart. Even indices are light and odd ones
    // dark, which makes four highlights around the disc. The first and last stops are both even,
    // so the colours meet without a seam where the gradient closes; an even number of stops would
    // leave a hard edge there.
    QConicalGradient g(centre, angle);
    const double stops[] = {0.0, 0.12, 0.25, 0.38, 0.5, 0.62, 0.75, 0.88, 1.0};
    for (int i = 0; i < 9; ++i)
        g.setColorAt(stops[i], (i % 2 == 0) ? base.lighter(128) : base.darker(135));
    return QBrush(g);
}

// The shadow is a disc 1.25 times the radius, moved down by drop. Its alpha has only fallen to
// half at 0.75 of that size, close to the edge of the body, and the rest fades out beyond it. For
// radius 16.5 and drop 2.2 the disc reaches 20.6 around a point 2.2 lower. The painter is left
// with no pen and this gradient as its brush, so callers set both before they draw the body on
// top.
void softShadow(QPainter& p, const QPointF& centre, double radius, double drop, int alpha)
{
    QRadialGradient g(centre + QPointF(0, drop), radius * 1.25);
    g.setColorAt(0.0, QColor(0, 0, 0, alpha));
    g.setColorAt(0.75, QColor(0, 0, 0, alpha / 2));
    g.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre + QPointF(0, drop), radius * 1.25, radius * 1.25);
}

// The scale around a knob: ticks from 30 to 330 degrees.
void scale(QPainter& p, const QPointF& c, double inner, double outer, int ticks, const QColor& ink, double width,
           int majorEvery)
{
    // Both ends of the range get a tick, hence the division by ticks - 1, which needs at least two
    // ticks; majorEvery must not be zero. With 31 ticks the step is 10 degrees, with 11 it is 30.
    // The free 60 degrees are centred on six o'clock, where polar has its zero.
    for (int i = 0; i < ticks; ++i) {
        const double a = 30.0 + 300.0 * i / (ticks - 1);
        const bool major = i % majorEvery == 0;
        p.setPen(QPen(ink, major ? width * 1.35 : width, Qt::SolidLine, Qt::RoundCap));
        // A major tick grows by 0.8 towards the knob and keeps the same outer end, so the outside
        // of the scale stays an even circle.
        p.drawLine(polar(c, a, major ? inner - 0.8 : inner), polar(c, a, outer));
    }
}

// Fluted skirt: a disc with grooves that turn with the knob.
void fluted(QPainter& p, const QPointF& c, double r, const QColor& body, double turn, int flutes)
{
    // The gradient centre is moved up and to the left, so the body looks lit from there. It
    // doesn't depend on turn: the light stays put while the grooves move.
    QRadialGradient g(c - QPointF(r * 0.35, r * 0.45), r * 1.7);
    g.setColorAt(0.0, body.lighter(150));
    g.setColorAt(0.55, body);
    g.setColorAt(1.0, body.darker(170));
    p.setPen(QPen(body.darker(220), r * 0.06));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    for (int i = 0; i < flutes; ++i) {
        // turn moves the grooves, but their brightness comes from the final angle a, so each one
        // gets lighter or darker as it passes through the fixed light. The cosine peaks at 135
        // degrees, which is the upper left when counting clockwise from six o'clock: lit is 1
        // there and 0 opposite, at 315.
        const double a = turn + 360.0 * i / flutes;
        // Grooves facing the light are lighter.
        const double lit = 0.5 + 0.5 * std::cos((a - 135.0) * 3.14159265358979 / 180.0);
        p.setPen(
            QPen(mix(QColor(0, 0, 0, 120), QColor(255, 250, 235, 70), lit), r * 0.07, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(polar(c, a, r * 0.84), polar(c, a, r * 0.99));
    }
}

// A chicken-head pointer knob: a round body with a long beak towards the angle.
QPainterPath chickenHead(double body, double beak, double tail)
{
    // The outline is built around the origin, which becomes the turning point. The right side runs
    // from the tip to the tail and the left side mirrors it back, ending on the starting point, so
    // the path is closed without an extra edge. A change to one side has to be mirrored in the
    // other.
    QPainterPath path;
    path.moveTo(0, beak); // the tip, pointing down at angle 0
    path.cubicTo(body * 0.45, beak * 0.55, body * 1.02, body * 0.55, body, 0);
    path.cubicTo(body * 0.98, -body * 0.8, body * 0.45, -tail, 0, -tail);
    path.cubicTo(-body * 0.45, -tail, -body * 0.98, -body * 0.8, -body, 0);
    path.cubicTo(-body * 1.02, body * 0.55, -body * 0.45, beak * 0.55, 0, beak);
    return path;
}

// Paints the knob from the bottom up: soft shadow, metal skirt, shadow of the head, head, then
// ridge and pointer line. angle follows the convention of polar, so the head, the pointer line and
// marks that a caller places with polar all agree.
void drawChickenHead(QPainter& p, const QPointF& c, double angle, double body, double beak, double tail, double skirt)
{
    softShadow(p, c, skirt, skirt * 0.18, 150);
    // The nickel skirt under the head.
    p.setPen(QPen(nickelDark, 0.6));
    p.setBrush(spunMetal(c, nickel, 40));
    p.drawEllipse(c, skirt, skirt);
    p.setPen(Qt::NoPen);
    // Darkens the skirt inside 0.82 of its radius, so only the outer ring keeps the full shine and
    // the head stands out against it.
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawEllipse(c, skirt * 0.82, skirt * 0.82);

    // QTransform applies the last call to the points first: the head is turned about its own
    // origin and then moved to c. In the other order it would swing around the corner of the
    // image. Positive angles turn clockwise with y down, as in polar.
    QTransform t;
    t.translate(c.x(), c.y());
    t.rotate(angle);
    // The path is mapped instead of turning the painter. The shadow offset and the gradient below
    // therefore stay in image coordinates, and the light comes from the same side at every angle.
    const QPainterPath head = t.map(chickenHead(body, beak, tail));
    // Its shadow, then the bakelite with a light from the upper left.
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawPath(head.translated(0.4, body * 0.16));
    QRadialGradient g(c - QPointF(body * 0.45, body * 0.6), beak * 1.3);
    g.setColorAt(0.0, bakeliteLight);
    g.setColorAt(0.5, bakelite.lighter(140));
    g.setColorAt(1.0, bakelite);
    p.setPen(QPen(QColor(0, 0, 0, 200), body * 0.06));
    p.setBrush(g);
    p.drawPath(head);
    // A glossy ridge along the beak and the inlaid pointer line.
    p.setPen(QPen(QColor(255, 255, 255, 45), body * 0.35, Qt::SolidLine, Qt::RoundCap));
    // The ridge starts 8 degrees clockwise of the pointer and ends 4 degrees off it, so it runs
    // beside the ivory line and closes in on it towards the tip.
    p.drawLine(polar(c, angle + 8, body * 0.2), polar(c, angle + 4, beak * 0.7));
    // The width has a floor of one final pixel, which takes effect for a body under 6.25, so a
    // small knob keeps a readable pointer.
    p.setPen(QPen(ivory, std::max(1.0, body * 0.16), Qt::SolidLine, Qt::RoundCap));
    // The line stops short of the tip so that its round cap stays on the head. With body 7.2 and
    // beak 15 it ends at 13.4, and half its width of 1.15 takes it to 14.0.
    p.drawLine(polar(c, angle, body * 0.35), polar(c, angle, beak - body * 0.22));
}

} // namespace

QImage dial(DialKind kind, int frame, int frames, int w, int h)
{
    // Frame 0 is at 30 degrees and the last frame at 330, the same span that scale draws, so the
    // pointer ends on the outer ticks. With 101 frames, frame 50 gives 180, straight up. frames
    // must be at least 2, as frames - 1 is the divisor.
    const double angle = 30.0 + 300.0 * frame / double(frames - 1);
    return supersampled(w, h, [&](QPainter& p) {
        if (kind == DialKind::Smart) {
            const QPointF c(w / 2.0, h / 2.0);
            scale(p, c, 20.2, 23.0, 31, QColor(0x3a, 0x34, 0x2c, 230), 0.7, 5);
            // The value marker on the scale.
            p.setPen(Qt::NoPen);
            p.setBrush(amber.darker(110));
            QPainterPath marker;
            // The triangle points inwards. Its tip at 18.6 clears the knob's edge at 16.5, and its
            // base at 21.5 covers the inner ends of the ticks, which is why it is drawn after the
            // scale.
            marker.moveTo(polar(c, angle, 18.6));
            marker.lineTo(polar(c, angle - 5.5, 21.5));
            marker.lineTo(polar(c, angle + 5.5, 21.5));
            marker.closeSubpath();
            p.drawPath(marker);
            softShadow(p, c, 16.5, 2.2, 170);
            p.setPen(QPen(QColor(0x2c, 0x29, 0x25), 1.2));
            // The reflections keep the same 25 degrees in every frame, because they belong to the
            // light and not to the knob. The knurling, the marker and the pointer show the
            // rotation.
            p.setBrush(spunMetal(c, QColor(0xc4, 0xc2, 0xbc), 25 + angle * 0.0));
            p.drawEllipse(c, 16.5, 16.5);
            // Knurled edge.
            for (int i = 0; i < 48; ++i) {
                // 48 notches of 7.5 degrees make a full turn. Counting from angle ties them to the
                // knob, with the first one in line with the pointer.
                const double a = angle + 7.5 * i;
                p.setPen(QPen(QColor(0, 0, 0, 70), 0.45));
                p.drawLine(polar(c, a, 15.0), polar(c, a, 16.4));
            }
            QRadialGradient cap(c - QPointF(3, 4), 14);
            cap.setColorAt(0.0, QColor(255, 255, 255, 120));
            cap.setColorAt(1.0, QColor(255, 255, 255, 0));
            p.setPen(QPen(QColor(0, 0, 0, 80), 0.6));
            p.setBrush(spunMetal(c, QColor(0xd4, 0xd1, 0xca), 70));
            p.drawEllipse(c, 11.5, 11.5);
            // The cap is painted twice because a brush holds one gradient: first the spun metal
            // with its outline, then a transparent white highlight of the same size without a pen.
            p.setBrush(cap);
            p.setPen(Qt::NoPen);
            p.drawEllipse(c, 11.5, 11.5);
            p.setPen(QPen(amber.darker(115), 2.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(polar(c, angle, 4.5), polar(c, angle, 14.6));
            // Leaves only the drawing callback, as the Smart knob is complete. Below, Dark gets
            // the bakelite look and any other kind the ivory one.
            return;
        }
        const bool dark = kind == DialKind::Dark;
        // This knob hangs from the top edge: its centre is 19 down whatever h is. The top tick
        // reaches 18.2 up and is about 1 wide, so it ends some 0.3 below the edge. A larger scale
        // or a higher centre would cut it off.
        const QPointF c(w / 2.0, 19.0);
        scale(p, c, 15.8, 18.2, 11, withAlpha(engraving, 210), 0.75, 5);
        softShadow(p, c, 13.2, 1.8, 170);
        const QColor body = dark ? bakelite.lighter(115) : ivory.darker(104);
        // Passing angle as the turn makes the flutes move with the pointer from frame to frame.
        fluted(p, c, 13.2, body, angle, 28);
        // The cap: bakelite with a spun nickel insert, or plain ivory.
        QRadialGradient capLight(c - QPointF(3.5, 4.5), 13);
        if (dark) {
            capLight.setColorAt(0.0, bakeliteLight);
            capLight.setColorAt(1.0, bakelite);
        } else {
            capLight.setColorAt(0.0, QColor(0xfb, 0xf6, 0xea));
            capLight.setColorAt(1.0, ivoryShade);
        }
        p.setPen(QPen(dark ? QColor(0, 0, 0, 200) : ivoryDeep, 0.6));
        p.setBrush(capLight);
        p.drawEllipse(c, 10.0, 10.0);
        if (dark) {
            p.setPen(QPen(QColor(0, 0, 0, 150), 0.4));
            // The insert has radius 5.2, which is why the dark knob's pointer below begins at 5.6
            // while the ivory one can start further in, at 3.5.
            p.setBrush(spunMetal(c, nickel, 60));
            p.drawEllipse(c, 5.2, 5.2);
        }
        const QColor pointer = dark ? ivory : inkDark;
        p.setPen(QPen(QColor(0, 0, 0, dark ? 140 : 40), 2.4, Qt::SolidLine, Qt::RoundCap));
        // The pointer is drawn first as a wider dark line, 0.4 lower. The offset is added after
        // polar, so this shadow falls downwards at every angle. Both lines need the same end
        // points to stay parallel.
        p.drawLine(polar(c, angle, dark ? 5.6 : 3.5) + QPointF(0, 0.4), polar(c, angle, 12.4) + QPointF(0, 0.4));
        p.setPen(QPen(pointer, 1.55, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(polar(c, angle, dark ? 5.6 : 3.5), polar(c, angle, 12.4));
    });
}

// Each frame is one position of the selector. Taking the angle from toneWheelAngle, with no
// formula of its own here, keeps the drawn pointer tied to the selector's geometry. The centre and
// sizes are fixed pixels and don't follow w and h.
QImage toneWheelSelector(int frame, int w, int h)
{
    const double angle = toneWheelAngle(frame);
    return supersampled(w, h,
                        [&](QPainter& p) { drawChickenHead(p, QPointF(18.5, 19.5), angle, 7.2, 15.0, 9.0, 11.0); });
}

QImage scannerDial(int frame, int w, int h)
{
    const double angle = scannerAngle(frame);
    return supersampled(w, h, [&](QPainter& p) {
        const QPointF c(30.5, 27.5);
        // Stops for the six positions.
        for (int k = 0; k < 6; ++k) {
            // The dots use the same scannerAngle as the head, so the beak points exactly at the
            // amber one. The beak ends at 20.5 and the dots begin at 22.2, which leaves a gap. A
            // frame outside 0 to 5 would light none of them.
            p.setPen(Qt::NoPen);
            p.setBrush(k == frame ? amber : withAlpha(engraving, 200));
            p.drawEllipse(polar(c, scannerAngle(k), 23.5), 1.3, 1.3);
        }
        drawChickenHead(p, c, angle, 9.5, 20.5, 12.0, 15.5);
    });
}

QImage speedSwitch(int frame, int frames, int w, int h)
{
    // With three frames this gives -52, 0 and 52, the same angles as the stop marks below; another
    // count would put the lever between marks. frames must be at least 2.
    const double swing = -52.0 + 104.0 * frame / double(frames - 1); // from vertical, right positive
    return supersampled(w, h, [&](QPainter& p) {
        const QPointF pivot(30.0, 33.0);
        // The half-moon plate.
        QPainterPath moon;
        moon.moveTo(pivot + QPointF(-23, 1.5));
        // Qt counts arc angles anticlockwise from three o'clock, so starting at 180 with a sweep
        // of -180 goes from the left over the top to the right. A positive sweep would draw the
        // lower half. The points 1.5 below the pivot give the plate a short straight foot.
        moon.arcTo(QRectF(pivot.x() - 23, pivot.y() - 23, 46, 46), 180, -180);
        moon.lineTo(pivot + QPointF(23, 1.5));
        moon.closeSubpath();
        dropShadow(p, moon, QPointF(0, 1.2), 1.5, 120);
        QLinearGradient g(0, 10, 0, 35);
        g.setColorAt(0.0, nickelLight);
        g.setColorAt(1.0, nickelDark);
        p.setPen(QPen(QColor(0x30, 0x2c, 0x28), 0.7));
        p.setBrush(g);
        p.drawPath(moon);
        p.setPen(Qt::NoPen);
        p.setBrush(spunMetal(pivot, QColor(0x9a, 0x96, 0x8e), 20));
        QPainterPath inner;
        inner.moveTo(pivot + QPointF(-20, 0.5));
        inner.arcTo(QRectF(pivot.x() - 20, pivot.y() - 20, 40, 40), 180, -180);
        inner.lineTo(pivot + QPointF(20, 0.5));
        inner.closeSubpath();
        p.drawPath(inner);
        // Stops: slow, brake, fast.
        for (double a : {-52.0, 0.0, 52.0}) {
            // a is measured from straight up, and a = 0 gives the direction (0, -1). The three
            // values are symmetric, so left and right can be exchanged without changing the marks.
            const double t = (180.0 + a) * 3.14159265358979 / 180.0;
            const QPointF dir(std::sin(t), std::cos(t));
            p.setPen(QPen(inkDark, 1.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(pivot + dir * 16.5, pivot + dir * 19.0);
        }
        // The lever: a tapered ivory paddle.
        QPainterPath lever;
        // The lever stands upright around the origin, its foot at the pivot and its tip in
        // negative y. That is why swing counts from vertical and a positive value leans it to the
        // right.
        lever.moveTo(-3.2, 0);
        lever.lineTo(-2.0, -17.0);
        lever.quadTo(0, -19.5, 2.0, -17.0);
        lever.lineTo(3.2, 0);
        lever.closeSubpath();
        QTransform t;
        t.translate(pivot.x(), pivot.y());
        t.rotate(swing);
        const QPainterPath shown = t.map(lever);
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawPath(shown.translated(0.8, 1.0));
        // The gradient's ends go through the same transform as the lever, so the shading runs
        // across the blade at every swing. Fixed ends would make it slide over the ivory as the
        // lever moves.
        QLinearGradient lg(t.map(QPointF(-3, -8)), t.map(QPointF(3, -8)));
        lg.setColorAt(0.0, ivory);
        lg.setColorAt(1.0, ivoryDeep);
        p.setPen(QPen(ivoryDeep.darker(140), 0.5));
        p.setBrush(lg);
        p.drawPath(shown);
        p.setPen(Qt::NoPen);
        p.setBrush(spunMetal(pivot, nickel, 10));
        // The hub comes last, as it has to hide the foot of the lever: 8 wide over a foot of 6.4.
        p.drawEllipse(pivot, 4.0, 4.0);
        // Legends below the plate, clear of the lamp between them.
        const QFont f = labelFont(6.2);
        // The two boxes leave the strip from 21 to 39 free, centred on the pivot at 30. They start
        // 1 below the plate, whose foot ends at 34.5.
        engrave(p, QRectF(0, 35.5, 21, 8), Qt::AlignCenter, QStringLiteral("SLOW"), f, engraving, 0.5);
        engrave(p, QRectF(39, 35.5, 21, 8), Qt::AlignCenter, QStringLiteral("FAST"), f, engraving, 0.5);
    });
}

QImage drawbar(DrawbarColour colour, int w, int h)
{
    return supersampled(w, h, [&](QPainter& p) {
        const double cx = 15.5;
        // The ivory shaft with its stop numbers: stop k shows at the slot when pulled to it.
        const QRectF shaft(cx - 5.5, -1, 11, 106);
        QLinearGradient sg(shaft.topLeft(), shaft.topRight());
        sg.setColorAt(0.0, ivoryDeep);
        sg.setColorAt(0.35, ivory);
        sg.setColorAt(0.7, ivory.darker(103));
        sg.setColorAt(1.0, ivoryDeep.darker(115));
        p.setPen(Qt::NoPen);
        p.setBrush(sg);
        p.drawRect(shaft);
        const QFont numbers = labelFont(7.2);
        for (int k = 1; k <= 8; ++k) {
            // The numbers count upwards from the head: stop 1 has its line near 90 and stop 8 near
            // 31. The text box of 8.4 is about as high as the step of 8.375, so neighbouring
            // numbers don't run into each other.
            const double top = 98.0 - 8.375 * k;
            p.setPen(QPen(QColor(0x5a, 0x48, 0x30, 120), 0.5));
            p.drawLine(QPointF(shaft.left() + 1.5, top + 0.3), QPointF(shaft.right() - 1.5, top + 0.3));
            print(p, QRectF(shaft.left(), top + 0.3, shaft.width(), 8.4), Qt::AlignCenter, QString::number(k), numbers,
                  inkDark);
        }

        // The head: a collar, then the coloured tab with a finger ridge.
        QColor face;
        // A colour without a case here leaves face as a default QColor, which is invalid, so a new
        // drawbar colour needs its own case.
        switch (colour) {
        case DrawbarColour::Brown: face = drawbarBrown; break;
        case DrawbarColour::White: face = QColor(0xf7, 0xf2, 0xe6); break;
        case DrawbarColour::Black: face = drawbarBlack; break;
        }
        const QRectF collar(cx - 7.5, 102.5, 15, 6);
        QLinearGradient cg(collar.topLeft(), collar.topRight());
        cg.setColorAt(0.0, face.darker(150));
        cg.setColorAt(0.4, face.lighter(120));
        cg.setColorAt(1.0, face.darker(170));
        p.setBrush(cg);
        p.drawRoundedRect(collar, 1.5, 1.5);
        QPainterPath tab;
        tab.addRoundedRect(QRectF(cx - 10.5, 107.0, 21, 30.5), 5.5, 5.5);
        dropShadow(p, tab, QPointF(0.8, 1.0), 1.0, 90);
        QLinearGradient tg(QPointF(cx - 10.5, 0), QPointF(cx + 10.5, 0));
        tg.setColorAt(0.0, face.darker(colour == DrawbarColour::White ? 118 : 150));
        // lighter multiplies the brightness, which does little to a near-black colour: the black
        // tab's 27 would become 30 at 112 percent, but reaches 70 at 260. White goes the other way
        // and gets milder darkening at its edges, so that it doesn't turn grey.
        tg.setColorAt(0.3, colour == DrawbarColour::Black ? face.lighter(260) : face.lighter(112));
        tg.setColorAt(0.65, face);
        tg.setColorAt(1.0, face.darker(colour == DrawbarColour::White ? 125 : 170));
        p.setPen(QPen(face.darker(colour == DrawbarColour::White ? 150 : 220), 0.6));
        p.setBrush(tg);
        p.drawPath(tab);
        // The ridge fingers pull on, and a gloss along the top.
        p.setPen(QPen(QColor(0, 0, 0, colour == DrawbarColour::Black ? 160 : 70), 1.0));
        p.drawLine(QPointF(cx - 8.5, 125.5), QPointF(cx + 8.5, 125.5));
        p.setPen(QPen(QColor(255, 255, 255, colour == DrawbarColour::Black ? 55 : 110), 0.9));
        p.drawLine(QPointF(cx - 8.5, 126.6), QPointF(cx + 8.5, 126.6));
        QLinearGradient gloss(0, 107, 0, 118);
        gloss.setColorAt(0.0, QColor(255, 255, 255, colour == DrawbarColour::Black ? 70 : 90));
        gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        // The gloss ends at 118, exactly where its gradient reaches zero, so its lower edge can't
        // be seen.
        p.drawRoundedRect(QRectF(cx - 8.5, 108.0, 17, 10), 4, 4);
    });
}

QImage drawbarShadow(int w, int h)
{
    // The pixels are written directly, without supersampling, since the image holds only smooth
    // ramps. The loops set every pixel, so the image needs no clearing first. Black has the same
    // premultiplied form at any alpha, so qRgba can be stored as it is.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        // Strongest in the top row and fading downwards, faster than a straight line: halfway down
        // about a third is left.
        const double down = std::pow(1.0 - double(y) / h, 1.6);
        for (int x = 0; x < w; ++x) {
            // Full strength over the stretched middle, fading into the fixed edges.
            const double edge = x < 5 ? (x + 0.5) / 5.5 : (x > w - 5 ? (w - x - 0.5) / 4.5 : 1.0);
            // Adding 0.5 rounds to the nearest whole alpha. The peak is 175, and the first column
            // of the top row gets 16.
            const int a = int(175.0 * down * std::clamp(edge, 0.0, 1.0) + 0.5);
            image.setPixel(x, y, qRgba(0, 0, 0, a));
        }
    }
    return image;
}

QImage rocker(const QString& upper, const QString& lower, bool up, int w, int h)
{
    return supersampled(w, h, [&](QPainter& p) {
        const QRectF bezel(1.0, 1.0, w - 2.0, h - 2.0);
        plate(p, bezel, 3.5, bakeliteLight.darker(160), 1.2);
        const QRectF opening(4.5, 4.5, w - 9.0, h - 9.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x08, 0x07, 0x06));
        p.drawRoundedRect(opening, 2, 2);

        // The gap of 0.8 lets the dark opening show as a thin line around the moving part.
        const QRectF tab = opening.adjusted(0.8, 0.8, -0.8, -0.8);
        const double mid = tab.center().y();
        const QRectF top(tab.left(), tab.top(), tab.width(), mid - tab.top());
        const QRectF bottom(tab.left(), mid, tab.width(), tab.bottom() - mid);
        // The pressed half sinks in towards the pivot; the raised half catches the light.
        auto half = [&](const QRectF& r, bool pressed, bool isTop) {
            // Both gradients run from the outer end to the pivot, so one set of stops serves both
            // halves, mirrored.
            QLinearGradient g(isTop ? r.topLeft() : r.bottomLeft(), isTop ? r.bottomLeft() : r.topLeft());
            if (pressed) {
                g.setColorAt(0.0, ivoryShade);
                g.setColorAt(1.0, ivoryDeep.darker(125));
            } else {
                g.setColorAt(0.0, QColor(0xfd, 0xf8, 0xec));
                g.setColorAt(1.0, ivory.darker(108));
            }
            p.setBrush(g);
            p.drawRoundedRect(r, 1.6, 1.6);
        };
        // up means that the upper half is pressed and the lower one raised. The shadow, the lit
        // edge and the legends below all follow this reading and have to change together.
        half(top, up, true);
        half(bottom, !up, false);
        // The raised half throws a shadow over the middle onto the pressed half.
        const QRectF pressed = up ? top : bottom;
        // The shadow starts at the pivot line and fades out 6 pixels into the pressed half:
        // upwards when up is set, otherwise downwards. The rectangle that follows covers just
        // those 6 pixels.
        QLinearGradient shade(QPointF(0, mid), QPointF(0, up ? mid - 6 : mid + 6));
        shade.setColorAt(0.0, QColor(0, 0, 0, 110));
        shade.setColorAt(1.0, QColor(0, 0, 0, 0));
        p.setBrush(shade);
        p.drawRect(up ? QRectF(pressed.left(), mid - 6, pressed.width(), 6)
                      : QRectF(pressed.left(), mid, pressed.width(), 6));
        // A lit edge on the far end of the raised half.
        p.setPen(QPen(QColor(255, 255, 255, 150), 0.8));
        if (up)
            p.drawLine(QPointF(tab.left() + 1.5, tab.bottom() - 0.6), QPointF(tab.right() - 1.5, tab.bottom() - 0.6));
        else
            p.drawLine(QPointF(tab.left() + 1.5, tab.top() + 0.6), QPointF(tab.right() - 1.5, tab.top() + 0.6));
        p.setPen(QPen(QColor(0x6a, 0x58, 0x3c, 160), 0.5));
        p.drawLine(QPointF(tab.left() + 1, mid), QPointF(tab.right() - 1, mid));
        // Legends: the selected one dark, the other faded.
        const QFont f = labelFont(6.6);
        print(p, top.adjusted(0, 2, 0, -2), Qt::AlignCenter, upper, f, up ? inkDark : withAlpha(ivoryDeep, 230));
        print(p, bottom.adjusted(0, 2, 0, -2), Qt::AlignCenter, lower, f, up ? withAlpha(ivoryDeep, 230) : inkDark);
    });
}

QImage lamp(bool on, int w, int h)
{
    return supersampled(w, h, [&](QPainter& p) {
        // The vertical centre also comes from w, so the lamp stays at the top and a taller image
        // only adds space below it.
        const QPointF c(w / 2.0, w / 2.0 + 1.0);
        if (on) {
            // The halo is drawn before the metal ring, which covers it up to 7.4. Only its rim out
            // to 9.5 remains visible, where its alpha starts at about 35.
            QRadialGradient halo(c, 9.5);
            halo.setColorAt(0.0, withAlpha(amber, 160));
            halo.setColorAt(1.0, withAlpha(amber, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(halo);
            p.drawEllipse(c, 9.5, 9.5);
        }
        softShadow(p, c, 7.2, 1.2, 140);
        p.setPen(QPen(nickelDark, 0.5));
        p.setBrush(spunMetal(c, nickel, 30));
        p.drawEllipse(c, 7.4, 7.4);
        QRadialGradient jewel(c - QPointF(1.4, 1.8), 6.5);
        if (on) {
            jewel.setColorAt(0.0, QColor(0xff, 0xf2, 0xc8));
            jewel.setColorAt(0.35, amberGlow);
            jewel.setColorAt(0.7, lampRed);
            jewel.setColorAt(1.0, lampRed.darker(170));
        } else {
            jewel.setColorAt(0.0, lampOff.lighter(180));
            jewel.setColorAt(0.6, lampOff);
            jewel.setColorAt(1.0, lampOff.darker(200));
        }
        p.setPen(QPen(QColor(0, 0, 0, 160), 0.5));
        p.setBrush(jewel);
        p.drawEllipse(c, 5.0, 5.0);
        // Facets and a highlight.
        p.setPen(QPen(QColor(255, 255, 255, on ? 70 : 35), 0.35));
        for (int i = 0; i < 6; ++i)
            p.drawLine(polar(c, 30.0 + 60 * i, 1.6), polar(c, 30.0 + 60 * i, 4.8));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, on ? 200 : 110));
        p.drawEllipse(c + QPointF(-1.7, -2.0), 1.2, 0.9);
    });
}

QImage switchLed(bool on, int w, int h)
{
    return supersampled(w, h, [&](QPainter& p) {
        const QRectF body(0.3, 0.3, w - 0.6, h - 0.6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x0c, 0x0a, 0x08));
        p.drawRoundedRect(body, 2.6, 2.6);
        QLinearGradient g(0, 1, 0, h - 1);
        if (on) {
            g.setColorAt(0.0, amberGlow);
            g.setColorAt(0.5, amber);
            g.setColorAt(1.0, lampRed);
        } else {
            g.setColorAt(0.0, lampOff.lighter(150));
            g.setColorAt(1.0, lampOff.darker(150));
        }
        p.setBrush(g);
        // The inset of 1.1 leaves the dark body visible as a frame around the lens.
        p.drawRoundedRect(body.adjusted(1.1, 1.1, -1.1, -1.1), 1.6, 1.6);
        p.setBrush(QColor(255, 255, 255, on ? 150 : 50));
        p.drawRoundedRect(QRectF(2.5, 1.6, w - 5.0, 1.0), 0.5, 0.5);
    });
}

QImage automationLed(int state, int w, int h)
{
    const QColor colours[] = {QColor(0x3a, 0x2e, 0x26), ledGreen, lampRed, amber};
    // The order of the table is the meaning of state. The clamp keeps the index inside it: a state
    // above 3 takes the amber entry.
    const QColor c = colours[std::clamp(state, 0, 3)];
    return supersampled(w, h, [&](QPainter& p) {
        const QPointF centre(w / 2.0, h / 2.0);
        p.setPen(QPen(QColor(0, 0, 0, 180), 0.5));
        QRadialGradient g(centre - QPointF(0.7, 0.8), 3.0);
        g.setColorAt(0.0, state == 0 ? c.lighter(160) : c.lighter(150));
        g.setColorAt(1.0, state == 0 ? c.darker(130) : c.darker(140));
        p.setBrush(g);
        p.drawEllipse(centre, 2.55, 2.55);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, state == 0 ? 60 : 170));
        p.drawEllipse(centre + QPointF(-0.8, -0.9), 0.7, 0.55);
    });
}

QImage dialDisplay(int w, int h)
{
    // Nine-sliced by 10, 12, 10, 8: the face inside those borders must stay flat.
    return supersampled(
        w, h,
        [&](QPainter& p) {
            const QRectF outer(0.5, 0.5, w - 1.0, h - 1.0);
            // Dark at the top and light at the bottom makes the rim look sunken under light from
            // above.
            QLinearGradient bezel(outer.topLeft(), outer.bottomLeft());
            bezel.setColorAt(0.0, QColor(0x1a, 0x16, 0x12));
            bezel.setColorAt(1.0, QColor(0x8a, 0x84, 0x78));
            p.setPen(Qt::NoPen);
            p.setBrush(bezel);
            p.drawRoundedRect(outer, 4.5, 4.5);
            const QRectF face(2.5, 2.5, w - 5.0, h - 5.0);
            // One flat colour, because this area is stretched when the image is sliced, and a
            // gradient would be stretched with it.
            p.setBrush(QColor(0xea, 0xdb, 0xa8));
            p.drawRoundedRect(face, 2.5, 2.5);
            // A shadow under the bezel's upper lip, inside the fixed border rows.
            QLinearGradient lip(0, face.top(), 0, face.top() + 4);
            lip.setColorAt(0.0, QColor(0, 0, 0, 90));
            lip.setColorAt(1.0, QColor(0, 0, 0, 0));
            p.setBrush(lip);
            p.drawRect(QRectF(face.left(), face.top(), face.width(), 4));
        },
        4);
}

QImage footerDisplay(int w, int h)
{
    // Nine-sliced by 5 on every side; the glass between the borders varies only downwards.
    return supersampled(
        w, h,
        [&](QPainter& p) {
            const QRectF outer(0.5, 0.5, w - 1.0, h - 1.0);
            QLinearGradient bezel(outer.topLeft(), outer.bottomLeft());
            bezel.setColorAt(0.0, QColor(0x06, 0x05, 0x04));
            bezel.setColorAt(1.0, QColor(0x62, 0x5c, 0x52));
            p.setPen(Qt::NoPen);
            p.setBrush(bezel);
            p.drawRoundedRect(outer, 3.5, 3.5);
            // The gradient has no horizontal part, so the columns between the side borders are
            // alike and can be stretched in width unseen. The corners of the glass end at 4.5,
            // inside the border of 5.
            QLinearGradient glass(0, 2.5, 0, h - 2.5);
            glass.setColorAt(0.0, lcdGlass.darker(160));
            glass.setColorAt(0.45, lcdGlass);
            glass.setColorAt(1.0, lcdGlass.lighter(150));
            p.setBrush(glass);
            p.drawRoundedRect(QRectF(2.5, 2.5, w - 5.0, h - 5.0), 2, 2);
            p.setBrush(QColor(255, 255, 255, 14));
            // This faint reflection reaches down to 9.5, past the upper border, but it spans the
            // full width of the glass and so keeps the columns alike.
            p.drawRect(QRectF(2.5, 3.5, w - 5.0, 6.0));
        },
        4);
}

} // namespace skin
