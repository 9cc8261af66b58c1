#pragma once
// The painter part of every skinned widget. It composes the widget's picture in a cached
// image: first the part of the nearest painted ancestor's picture under the widget, then
// the widget's own render layers (layer 8 at the bottom, layer 1 on top). A paint event
// copies the cache to the screen, so widgets may be shaped and partly transparent.
//
// Changes do not repaint at once: invalidate marks the painter dirty and queues the widget
// in a process-wide set of pending repaints, and flushPendingRepaints updates every queued
// widget. The application object flushes after each outermost event and the editor's idle
// after posted events; a zero-time timer also flushes once the event loop runs again, so
// repaints reach the screen when a host drives the Qt event loop without our application
// object. UI thread only.

#include "vqHXPI/vqQtGUI/render/RenderData.h"

#include <QFont>
#include <QColor>
#include <QImage>
#include <QPoint>

#include <array>
#include <cstdint>
#include <memory>

class QEvent;
class QMoveEvent;
class QPaintEvent;
class QPainter;
class QResizeEvent;
class QChildEvent;
class QStyle;
class QWidget;

class RepaintScheduler {
public:
    explicit RepaintScheduler(QWidget* widget) : scheduledWidget(widget) {}
    virtual ~RepaintScheduler();
    RepaintScheduler(const RepaintScheduler&) = delete;
    RepaintScheduler& operator=(const RepaintScheduler&) = delete;

    // Repaints the whole widget at once.
    virtual void repaintNow();

    QWidget* const scheduledWidget;
};

class ChildPainter : public RepaintScheduler,
                     public RenderDataOwner {
public:
    static constexpr int LayerCount = 8;

    explicit ChildPainter(QWidget* widget);
    ~ChildPainter() override;

    void repaintNow() override;
    // Marks the cache dirty and queues the widget (once, while visible); invalidates the
    // painted widgets below it.
    void invalidate() override;
    virtual void invalidateChildren();
    // Called with the new cache and -1 after a paint that rebuilt it.
    virtual void cacheRebuilt(const QImage& cache, int state);
    // Draws the widget's own layers; each widget class supplies it.
    virtual void paintLayers(QPainter& painter) = 0;
    // True when a texted widget's font or text colour changed since the cache was built.
    virtual bool lookChanged();
    virtual bool isPassThrough() const;
    // The paint-event handler: brings the cache up to date and draws it. Answers whether
    // the widget's own QWidget handler should run as well.
    virtual bool paint(QPaintEvent* event);
    virtual bool childEventHook(QChildEvent* event);
    virtual bool moveEventHook(QMoveEvent* event);
    virtual bool resizeEventHook(QResizeEvent* event);

    // RenderDataOwner
    QWidget* layerWidget() const override { return paintedWidget; }
    int layerNumber(const RenderData* layer) const override;

    // Rebuilds the cache when it is dirty, resized or its text look changed; answers
    // whether it built a new one.
    bool rebuildCache();
    // Layers 8 down to lowestLayer + 1 (0-based index lowestLayer), skipping those whose bit
    // (bit i for layer i + 1) is set in skipMask, hidden ones and AboveText ones. The
    // automation layer shows frame `automation` (nothing while negative), the others `frame`.
    void paintLayerStack(QPainter& painter, int frame, int lowestLayer, uint32_t skipMask);
    // Draws the layer (0-based index) at the frame that shows value; false when the layer is
    // hidden or drawn above the text.
    bool paintLayerAtValue(QPainter& painter, double value, int layerIndex);
    // Draws the painted ancestor's picture under rect (widget coordinates).
    void paintAncestorBackground(QPainter& painter, const QRect& rect);

    RenderData& layer(int index) { return *layers[size_t(index)]; }
    const RenderData& layer(int index) const { return *layers[size_t(index)]; }
    bool isDirty() const { return dirty; }
    const QImage& cachedImage() const { return cache; }

    // The painter of a widget (through Qt's run-time cast), or null. Defined with the
    // button painter, whose name and class it needs.
    static ChildPainter* of(QWidget* widget);
    // A widget whose painted children are reached through it: one with a layout, a splitter
    // or a scroll area's viewport.
    static bool isPassThroughContainer(const QWidget* widget);
    // The nearest ancestor that is not passed through, and the widget's offset inside it.
    static QWidget* findPaintedAncestor(const QWidget* widget, QPoint& offset);

    int32_t automationLayer = 0; // 1-based; 0 = none
    int32_t automation = -1;     // frame shown by that layer; negative hides it

protected:
    bool dirty = true;
    QImage cache;
    QFont savedFont;
    QColor savedTextColour;
    std::array<std::unique_ptr<RenderData>, LayerCount> layers;
    QWidget* const paintedWidget;
    QPoint ancestorOffset{-1, -1};

private:
    void cleanAncestors();
};

// Updates every widget queued for a repaint, unless a suppression scope is open.
void flushPendingRepaints();
// Number of widgets waiting for a flush.
int pendingRepaintCount();
bool isRepaintPending(const QWidget* widget);

// While one exists, flushes do nothing; with flushAtEnd its end flushes.
class RepaintSuppressor {
public:
    explicit RepaintSuppressor(bool flushAtEnd = false);
    ~RepaintSuppressor();
    RepaintSuppressor(const RepaintSuppressor&) = delete;
    RepaintSuppressor& operator=(const RepaintSuppressor&) = delete;

private:
    bool m_flushAtEnd;
};

// The toolkit's shared style, which every painted widget gets. The application object
// installs the function that creates it on first use and answers the one instance; until
// then widgets keep the application's style.
using SharedStyleProvider = QStyle* (*)();
void setSharedStyleProvider(SharedStyleProvider provider);
