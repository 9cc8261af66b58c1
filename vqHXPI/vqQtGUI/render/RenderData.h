#pragma once
// One render layer of a skinned widget: its mark-up fields (text form in StringifyData) and
// how it is drawn: frames loaded through the image cache, nine-slice resizing by the bump
// values, colouring, alignment, shadow, draw mode and intensity, text into an image, and
// prerendered images. UI thread only.

#include "vqHXPI/vqQtGUI/render/StringifyData.h"
#include "vqHXPI/vqQtGUI/render/vqPixmap.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>
#include <Qt>

#include <cstdint>

class QFontMetrics;
class QPaintDevice;

class QObject;
class QPainter;
class QWidget;
class RenderData;
class ValueStringRequester;

// What a layer needs of the painter that holds it.
class RenderDataOwner {
public:
    virtual ~RenderDataOwner() = default;
    // The layer's look changed: repaint the widget.
    virtual void invalidate() = 0;
    // The widget the layer is drawn for (its size, font and object name); may be null.
    virtual QWidget* layerWidget() const = 0;
    // The layer's number in its painter: 1..8 for the common layers, 9..11 for a button's
    // state layers; 0 when it is not the painter's.
    virtual int layerNumber(const RenderData* layer) const = 0;
};

enum class RenderMode : int32_t { Normal = 0, Hardlight = 1, Subtract = 2, AboveText = 3 };

enum class Alignment : int32_t {
    TopLeft = 0,
    TopCenter,
    TopRight,
    CenterLeft,
    Center,
    CenterRight,
    BottomLeft,
    BottomCenter,
    BottomRight,
};

class RenderData : public StringifyData {
public:
    explicit RenderData(RenderDataOwner* owner = nullptr);
    RenderData(const RenderData&) = delete;
    RenderData& operator=(const RenderData&) = delete;
    ~RenderData() override;

    const char* className() const override { return "RenderData"; }
    QString serialize() const override;
    // Parses, then tells the owner, whatever the parse answered.
    int parse(const QString& text, bool withHeader) override;
    bool setValue(const QString& key, const QString& type, QTextStream& value) override;
    bool setInfo(const QString& key, const QString& type, QTextStream& value) override;
    // "PRERENDER" (answers true) and "CLEARCACHE" (answers false, like any other text).
    bool command(const QString& command) override;

    // Drawing.
    void setPixmapAnimation(const QString& name);
    void setTransparentFakePixmap(bool on);
    vqPixmap frameImage(int index);
    QRect bumpCenter(const QImage& image) const;
    vqPixmap buildImage(const QImage& source, int width, int height) const;
    void drawNineSlice(QPainter& painter, int width, int height, const QImage& source, const QRect& centre,
                       int clipMode) const;
    void drawLayer(QPainter& painter, const QImage& source, const QPoint& point) const;
    void drawWithShadow(QPainter& painter, const QImage& image, const QPoint& point) const;
    vqPixmap buildAligned(const QImage& source, QPoint& point) const;
    vqPixmap buildWithText(const QImage& source, const QString& text, QPoint& point) const;
    QString prerenderFileName() const;
    vqPixmap renderPrerender();

    // The owner widget's size, (-1, -1) without one.
    QSize widgetSize() const;
    QWidget* widget() const { return owner ? owner->layerWidget() : nullptr; }

    QVector<vqPixmap> frames;
    QString pixmapAnimation;
    vqPixmap fakeImage;
    bool fakePixmap = false;
    bool transparentFakePixmap = false;
    bool prerender = false;
    vqPixmap prerenderedImage;
    QPoint pixmapOffset{0, 0};
    QPoint shadowOffset{0, 0};
    int32_t shadowBlur = 0;
    int32_t shadowIntensity = 0;
    int32_t drawIntensity = 256;
    RenderMode drawMode = RenderMode::Normal;
    Alignment pixmapAlignment = Alignment::TopLeft;
    Alignment textAlignment = Alignment::TopLeft;
    QString text;
    QPoint textOffset{0, 0};
    QColor shadowColor{0, 0, 0};
    QColor textColor{255, 255, 255};
    QColor colorTL{0, 0, 0};
    QColor colorBR{255, 255, 255};
    int32_t colorIntensity = 0;
    int32_t gradientAngle = 0;
    int32_t bumpLeft = -1;
    int32_t bumpTop = -1;
    int32_t bumpRight = -1;
    int32_t bumpBottom = -1;
    int32_t bumpClipMode = 0;
    QSize bumpShrink{0, 0};
    RenderDataOwner* owner = nullptr;
    QString formFolder;

private:
    void notifyOwner();
    void loadPrerendered();
};

// Names of the alignments and draw modes as the mark-up writes them.
QString alignmentName(Alignment alignment); // "unknown" outside 0..8
QString renderModeName(RenderMode mode);

// Offset of an image of imageSize placed in targetSize (halves rounded toward zero).
QPoint alignmentOffset(const QSize& imageSize, const QSize& targetSize, Alignment alignment);
// The same placement as Qt flags; Qt::AlignJustify outside 0..8.
Qt::Alignment alignmentFlags(Alignment alignment);

// Fills image (premultiplied) with text in colour as coverage: opaque black, text drawn
// white, then every pixel turned into its luminance as alpha times colour.
void renderTextImage(QImage& image, const QString& text, const QRect& rect, Alignment alignment, const QFont& font,
                     const QColor& colour);
// Puts textImage over image at (0, 0); when image is smaller than textImage both go into a
// new image of size, image at point, and point becomes (0, 0).
void compositeText(QImage& image, const QImage& textImage, QPoint& point, const QSize& size);
// A fresh font with the widget font's attributes.
QFont layerFont(const QFont& widgetFont);
// The font as it draws on device at the density the skin's images are made for (96 dots
// per inch): a size in points keeps the pixels it has there, so texts fit the fields the
// images leave them on a screen whose fonts are set larger. Unchanged at 96 dpi, and for a
// size in pixels.
QFont skinFont(const QFont& font, const QPaintDevice* device);
// A one-line text as it fits width with metrics: whole when it fits, else cut at its end
// with an ellipsis, so a long name keeps its beginning instead of losing both ends.
QString fittedLine(const QString& text, const QFontMetrics& metrics, int width);

// Value text of a knob: printf-like specifiers %l (linear), %d (decibels), %f (frequency)
// with modifiers + . > < *, "%%", and %N %n %t %u %v asked of the requester; anything else
// stays as written.
QString formatWidgetValueText(const QString& format, double value, ValueStringRequester* requester);

// Activates the layouts of object's ancestors from the outermost down, then its own.
void activateLayoutsUpwards(QObject* object);
