#pragma once
// Drawing helpers of the skin generator: the palette every image shares, supersampled
// rendering, deterministic noise, the materials (wood, lacquer, metal, ivory) and
// engraved text. Every image is drawn at a multiple of its size with antialiasing and
// averaged down, so edges are smooth at the final size. Nothing here is random: the
// noise is a hash of the coordinates and a seed, so every run writes the same pixels.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>

class QPainter;

namespace skin {

// One palette for the whole skin: a warm tonewheel console of dark walnut and lacquer,
// ivory, nickel and amber light.
namespace palette {
inline const QColor walnutDark{0x2a, 0x17, 0x0e};
inline const QColor walnut{0x5a, 0x33, 0x1c};
inline const QColor walnutLight{0x86, 0x52, 0x2c};
inline const QColor lacquerDeep{0x16, 0x0f, 0x0b};
inline const QColor lacquer{0x26, 0x1a, 0x13};
inline const QColor lacquerLight{0x3a, 0x29, 0x1e};
inline const QColor ivory{0xf1, 0xe7, 0xcf};
inline const QColor ivoryShade{0xcf, 0xc0, 0x9e};
inline const QColor ivoryDeep{0xa8, 0x96, 0x72};
inline const QColor engraving{0xe6, 0xd6, 0xb0}; // cream lettering on the dark panel
inline const QColor inkDark{0x24, 0x1a, 0x12};   // lettering on ivory and metal
inline const QColor nickelLight{0xee, 0xec, 0xe6};
inline const QColor nickel{0xb8, 0xb5, 0xad};
inline const QColor nickelDark{0x5e, 0x5b, 0x55};
inline const QColor brass{0xc8, 0x9b, 0x52};
inline const QColor brassDark{0x7a, 0x55, 0x24};
inline const QColor bakelite{0x14, 0x12, 0x11};
inline const QColor bakeliteLight{0x4a, 0x44, 0x3e};
inline const QColor drawbarBrown{0x6b, 0x33, 0x17};
inline const QColor drawbarBlack{0x1b, 0x18, 0x16};
inline const QColor amber{0xff, 0xa3, 0x2e};
inline const QColor amberGlow{0xff, 0xd8, 0x8a};
inline const QColor lampRed{0xff, 0x3b, 0x1c};
inline const QColor lampOff{0x4a, 0x14, 0x0c};
inline const QColor ledGreen{0x6c, 0xf0, 0x4a};
inline const QColor lcd{0x9b, 0xdf, 0x11}; // the footer display's text colour
inline const QColor lcdGlass{0x10, 0x16, 0x0b};
inline const QColor serviceMetal{0xd9, 0xd5, 0xca}; // the light panel of the tweak page
} // namespace palette

// Draws with draw (in final pixels) onto a transparent image scale times larger, then
// averages it down to w x h; premultiplied ARGB32.
QImage supersampled(int w, int h, const std::function<void(QPainter&)>& draw, int scale = 4);

// Smooth value noise in 0..1 and its sum over octaves (each half the size and weight).
double noise(double x, double y, uint32_t seed);
double fbm(double x, double y, int octaves, uint32_t seed);

// Mixes a and b, t = 0 gives a.
QColor mix(const QColor& a, const QColor& b, double t);
QColor withAlpha(QColor c, int alpha);

// Per-pixel materials, filled into rect and clipped to the painter's current clip. They
// are computed at the painter's device resolution, so they stay sharp when supersampled.
enum class Grain { Horizontal, Vertical };
void fillWood(QPainter& p, const QRectF& rect, uint32_t seed, Grain grain = Grain::Horizontal, double darkness = 0.0);
void fillLacquer(QPainter& p, const QRectF& rect, const QColor& base, uint32_t seed);
void fillBrushedMetal(QPainter& p, const QRectF& rect, const QColor& base, uint32_t seed, double contrast = 0.06);
void fillCloth(QPainter& p, const QRectF& rect, const QColor& base, uint32_t seed);

// Fonts by pixel size: the condensed sans for panel lettering, the serif for the maker's
// script-like marks.
QFont labelFont(double pixels, bool bold = true);
QFont plainFont(double pixels, bool bold = false);
QFont serifFont(double pixels, bool bold = true, bool italic = false);

// Lettering cut into the surface: a dark shadow above-left, a light edge below-right,
// then the ink. flags are Qt alignment flags within rect.
void engrave(QPainter& p, const QRectF& rect, int flags, const QString& text, const QFont& font, const QColor& ink,
             double depth = 0.6);
// Lettering printed on a surface, with a faint shadow.
void print(QPainter& p, const QRectF& rect, int flags, const QString& text, const QFont& font, const QColor& ink);

// A recess: a rounded rectangle darker than its surround, lit from above.
void recess(QPainter& p, const QRectF& rect, double radius, const QColor& floor, double depth = 1.0);
// A raised plate with a bevel lit from above.
void plate(QPainter& p, const QRectF& rect, double radius, const QColor& face, double bevel = 1.0);
// A screw head.
void screw(QPainter& p, const QPointF& centre, double radius, double slotAngleDegrees);
// A soft drop shadow under a shape.
void dropShadow(QPainter& p, const QPainterPath& shape, const QPointF& offset, double blur, int alpha);

// The point at an angle (degrees clockwise from six o'clock, y down) and radius.
QPointF polar(const QPointF& centre, double degrees, double radius);

// Where a rotary selector's position k of n is drawn: the middle of the equal slice of its
// range that a press selects it in (the range spans `range` degrees centred on twelve
// o'clock, turned by `turn`, as the selector widget measures it).
double selectorAngle(int k, int n, double range, double turn);
// The first page's two selectors as their form sets them up.
double toneWheelAngle(int k);
double scannerAngle(int k);

} // namespace skin
