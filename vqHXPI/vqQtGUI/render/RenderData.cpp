/*
 * Turns a layer's fields into mark-up text and back. Each value reaches setValue as a stream whose
 * key picks the field and the way it is read, setInfo takes the skin folder the same way, and
 * serialize writes the fields out in a fixed order. Both directions use the same alignment and
 * draw mode names, so a change to one name table changes what can be read as well as what is
 * written. Fields are mostly stored silently; parse tells the owner once at the end, while
 * setPixmapAnimation also loads images and may notify by itself.
 */
#include "vqHXPI/vqQtGUI/render/RenderData.h"

#include <QTextStream>

#include <array>

namespace {

// The position in the table is the Alignment value, row times 3 plus column: "CenterRight" is 1 *
// 3 + 2 = 5. The order must follow the enum.
const std::array<const char*, 9>& alignmentNames()
{
    static const std::array<const char*, 9> names = {"TopLeft",    "TopCenter",    "TopRight",
                                                     "CenterLeft", "Center",       "CenterRight",
                                                     "BottomLeft", "BottomCenter", "BottomRight"};
    return names;
}

// One integer as the mark-up writes it: white space skipped, then "0x" hexadecimal, "0b"
// binary, a leading 0 octal, else decimal; 0 when nothing can be read.
qlonglong readInteger(QTextStream& in)
{
    qlonglong value = 0;
    in >> value;
    // A failed status sticks to the stream until it is reset, so without this the next readable
    // number would be taken for a failure too.
    if (in.status() != QTextStream::Ok) {
        in.resetStatus();
        return 0;
    }
    return value;
}

// Read in 64 bits and then narrowed, so 0xffffffff arrives as -1 instead of failing as too large.
int32_t readInt(QTextStream& in) { return int32_t(readInteger(in)); }

QPoint readPoint(QTextStream& in)
{
    // Two statements fix the reading order; as constructor arguments the two reads could run in
    // either order and swap x and y.
    const int32_t x = readInt(in);
    const int32_t y = readInt(in);
    return QPoint(x, y);
}

QColor readColour(QTextStream& in)
{
    // The top byte is dropped and the colour is opaque: 0x80ff8000 gives red 255, green 128, blue
    // 0.
    const auto argb = uint32_t(readInteger(in));
    return QColor(int((argb >> 16) & 0xff), int((argb >> 8) & 0xff), int(argb & 0xff));
}

QString hexColour(const QColor& colour)
{
    // Alpha is written as ff whatever the colour holds, which loses nothing on reading back, since
    // readColour ignores that byte.
    return QString::asprintf("ff%02x%02x%02x", colour.red(), colour.green(), colour.blue());
}

} // namespace

QString alignmentName(Alignment alignment)
{
    const auto i = int32_t(alignment);
    // "unknown" is not in the table, so reading it back gives TopLeft.
    return i >= 0 && i < 9 ? QString::fromLatin1(alignmentNames()[size_t(i)]) : QStringLiteral("unknown");
}

QString renderModeName(RenderMode mode)
{
    switch (mode) {
    case RenderMode::Hardlight: return QStringLiteral("Hardlight");
    case RenderMode::Subtract: return QStringLiteral("Subtract");
    case RenderMode::AboveText: return QStringLiteral("AboveText");
    // Leaving the switch here lets a value outside the enum share the "Normal" answer.
    case RenderMode::Normal: break;
    }
    return QStringLiteral("Normal");
}

RenderData::RenderData(RenderDataOwner* owner_) : owner(owner_) {}

RenderData::~RenderData() = default;

void RenderData::notifyOwner()
{
    if (owner)
        owner->invalidate();
}

int RenderData::parse(const QString& text, bool withHeader)
{
    const int result = StringifyData::parse(text, withHeader);
    // Comes after the parse so that the owner is told once the new values are in place.
    notifyOwner();
    return result;
}

bool RenderData::setValue(const QString& key, const QString&, QTextStream& in)
{
    // The key alone decides how the value is read; the type is ignored. A number that cannot be
    // read stores 0 and does not keep the old value.
    if (key == QLatin1String("pixmapAnimation")) {
        setPixmapAnimation(in.readAll());
    } else if (key == QLatin1String("fakePixmap")) {
        fakePixmap = readInt(in) != 0;
    } else if (key == QLatin1String("transparentFakePixmap")) {
        // Goes through the setter because the cached fake image was filled for the old flag.
        setTransparentFakePixmap(readInt(in) != 0);
    } else if (key == QLatin1String("prerender")) {
        prerender = readInt(in) != 0;
        // Sends the current name through the setter again, which now loads the prerendered image.
        // The two keys may therefore come in either order.
        if (prerender)
            setPixmapAnimation(pixmapAnimation);
    } else if (key == QLatin1String("pixmapOffset")) {
        pixmapOffset = readPoint(in);
    } else if (key == QLatin1String("shadowOffset")) {
        shadowOffset = readPoint(in);
    } else if (key == QLatin1String("textOffset")) {
        textOffset = readPoint(in);
    } else if (key == QLatin1String("bumpShrink")) {
        const QPoint size = readPoint(in);
        bumpShrink = QSize(size.x(), size.y());
    } else if (key == QLatin1String("shadowBlur")) {
        shadowBlur = readInt(in);
    } else if (key == QLatin1String("shadowIntensity")) {
        shadowIntensity = readInt(in);
    } else if (key == QLatin1String("drawIntensity")) {
        drawIntensity = readInt(in);
    } else if (key == QLatin1String("colorIntensity")) {
        colorIntensity = readInt(in);
    } else if (key == QLatin1String("gradientAngle")) {
        gradientAngle = readInt(in);
    } else if (key == QLatin1String("bumpLeft")) {
        bumpLeft = readInt(in);
    } else if (key == QLatin1String("bumpTop")) {
        bumpTop = readInt(in);
    } else if (key == QLatin1String("bumpRight")) {
        bumpRight = readInt(in);
    } else if (key == QLatin1String("bumpBottom")) {
        bumpBottom = readInt(in);
    } else if (key == QLatin1String("bumpClipMode")) {
        bumpClipMode = readInt(in);
    } else if (key == QLatin1String("text")) {
        text = in.readAll();
    } else if (key == QLatin1String("shadowColor")) {
        shadowColor = readColour(in);
    } else if (key == QLatin1String("textColor")) {
        textColor = readColour(in);
    } else if (key == QLatin1String("colorTL")) {
        colorTL = readColour(in);
    } else if (key == QLatin1String("colorBR")) {
        colorBR = readColour(in);
    } else if (key == QLatin1String("drawMode")) {
        const QString name = in.readAll();
        // Set first, so a name that matches none of the modes below ends as Normal.
        drawMode = RenderMode::Normal;
        for (RenderMode mode : {RenderMode::Hardlight, RenderMode::Subtract, RenderMode::AboveText})
            if (name == renderModeName(mode))
                drawMode = mode;
    } else if (key == QLatin1String("pixmapAlignment") || key == QLatin1String("textAlignment")) {
        const QString name = in.readAll();
        // An unknown name falls back to TopLeft in the same way.
        Alignment alignment = Alignment::TopLeft;
        for (size_t i = 0; i < alignmentNames().size(); ++i)
            if (name == QLatin1String(alignmentNames()[i]))
                alignment = Alignment(int32_t(i));
        (key == QLatin1String("textAlignment") ? textAlignment : pixmapAlignment) = alignment;
    } else {
        return false;
    }
    return true;
}

bool RenderData::setInfo(const QString& key, const QString&, QTextStream& in)
{
    if (key != QLatin1String("FormFolder"))
        return false;
    // The trailing slash lets command append to the folder directly: "skin" becomes "skin/" and
    // then "skin/prerendered/".
    QString folder = in.readLine();
    // An empty value stays empty (the current folder) rather than naming the root folder.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    formFolder = folder;
    return true;
}

QString RenderData::serialize() const
{
    auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    auto point = [](const QPoint& p) { return QStringLiteral("%1 %2").arg(p.x()).arg(p.y()); };
    // Each item is written as name[type]=value and closed by ';'. The two free texts, which may
    // hold such characters themselves, go through escape first.
    QString out = QStringLiteral("#OBJECT#RenderData:");
    auto item = [&out](const char* head, const QString& value) {
        out += QLatin1String(head);
        out += value;
        out += QLatin1Char(';');
    };
    item("fakePixmap[bool]=", flag(fakePixmap));
    item("transparentFakePixmap[bool]=", flag(transparentFakePixmap));
    item("pixmapAnimation[QString]=", escape(pixmapAnimation));
    item("pixmapOffset[QPoint]=", point(pixmapOffset));
    item("drawIntensity[int]=", QString::number(drawIntensity));
    item("drawMode[RenderMode]=", renderModeName(drawMode));
    item("pixmapAlignment[Alignment]=", alignmentName(pixmapAlignment));
    item("shadowOffset[QPoint]=", point(shadowOffset));
    item("shadowBlur[int]=", QString::number(shadowBlur));
    item("shadowIntensity[int]=", QString::number(shadowIntensity));
    // The "0x" in the head is what makes readInteger take the digits as hexadecimal.
    item("shadowColor[QColor]=0x", hexColour(shadowColor));
    item("bumpLeft[int]=", QString::number(bumpLeft));
    item("bumpTop[int]=", QString::number(bumpTop));
    item("bumpRight[int]=", QString::number(bumpRight));
    item("bumpBottom[int]=", QString::number(bumpBottom));
    item("bumpShrink[QSize]=", QStringLiteral("%1 %2").arg(bumpShrink.width()).arg(bumpShrink.height()));
    item("bumpClipMode[int]=", QString::number(bumpClipMode));
    item("text[QString]=", escape(text));
    item("textOffset[QPoint]=", point(textOffset));
    item("textAlignment[Alignment]=", alignmentName(textAlignment));
    item("textColor[QColor]=0x", hexColour(textColor));
    item("colorTL[QColor]=0x", hexColour(colorTL));
    item("colorBR[QColor]=0x", hexColour(colorBR));
    item("colorIntensity[int]=", QString::number(colorIntensity));
    item("gradientAngle[int]=", QString::number(gradientAngle));
    // Written last, so a reader that applies the items in order has loaded the ordinary frames
    // before this flag switches setPixmapAnimation to the prerendered image.
    item("prerender[bool]=", flag(prerender));
    return out;
}
