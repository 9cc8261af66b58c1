/*
 * Keeps a picture of each widget and rebuilds it only when a paint needs it. A change enters
 * through invalidate, which sets the dirty flag, queues a visible widget in a process-wide set and
 * descends to the painted children, whose pictures contain a copy of this one. A flush turns the
 * set into Qt update requests; the paint events that follow reach paint, which calls rebuildCache
 * and copies the result to the screen. Rebuilding climbs the other way: the painted ancestor's
 * cache is brought up to date first, then the part under the widget is copied and the widget's
 * layers go over it.
 */
#include "vqHXPI/vqQtGUI/render/ChildPainter.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QWidget>

#include <set>

namespace {

// Being a set, it holds a widget once however often it is queued, so one flush gives it one
// update.
std::set<QWidget*>& pendingSet()
{
    static std::set<QWidget*> pending;
    return pending;
}

int& suppressionCount()
{
    static int count = 0;
    return count;
}

SharedStyleProvider& styleProvider()
{
    static SharedStyleProvider provider = nullptr;
    return provider;
}

// The zero-time timer that flushes once control returns to the event loop. It is a child
// of the application object and goes with it; when the library unloads first, the holder
// deletes it so that no pending timeout can call into unloaded code.
struct FlushTimerHolder {
    ~FlushTimerHolder() { delete timer.data(); }
    QPointer<QTimer> timer;
};

// Null while there is no application object; a widget queued then waits for an explicit flush or
// for a later queue call that finds one. The QPointer turns null when the application deletes the
// timer, so a later application object gets a new timer.
QTimer* flushTimer()
{
    static FlushTimerHolder holder;
    if (!holder.timer && QCoreApplication::instance()) {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, [] { flushPendingRepaints(); });
        holder.timer = timer;
    }
    return holder.timer.data();
}

void queue(QWidget* widget)
{
    pendingSet().insert(widget);
    if (QTimer* timer = flushTimer(); timer && !timer->isActive())
        timer->start();
}

} // namespace

RepaintScheduler::~RepaintScheduler() = default;

// Paints synchronously and bypasses the pending set: a widget that was already queued stays
// queued.
void RepaintScheduler::repaintNow()
{
    if (scheduledWidget)
        scheduledWidget->repaint(0, 0, scheduledWidget->width(), scheduledWidget->height());
}

void setSharedStyleProvider(SharedStyleProvider provider) { styleProvider() = provider; }

ChildPainter::ChildPainter(QWidget* widget) : RepaintScheduler(widget), paintedWidget(widget)
{
    for (auto& l : layers)
        l = std::make_unique<RenderData>(this);
    if (widget && styleProvider())
        if (QStyle* style = styleProvider()())
            widget->setStyle(style);
}

ChildPainter::~ChildPainter()
{
    // The layers go first, then the cache; a widget that dies while queued leaves the set.
    for (auto& l : layers)
        l.reset();
    pendingSet().erase(scheduledWidget);
}

void ChildPainter::repaintNow() { RepaintScheduler::repaintNow(); }

// Compares addresses and counts from 1; 0 means the layer is not one of the eight in the array,
// such as a state layer held by a derived class.
int ChildPainter::layerNumber(const RenderData* layerData) const
{
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].get() == layerData)
            return int(i) + 1;
    return 0;
}

bool ChildPainter::isPassThroughContainer(const QWidget* widget)
{
    return widget->layout() || widget->inherits("QSplitter")
           || widget->objectName() == QLatin1String("qt_scrollarea_viewport");
}

void ChildPainter::invalidate()
{
    // While the painter is dirty, the rebuild still to come covers further changes, so neither the
    // queue nor the children are visited again.
    if (dirty)
        return;
    dirty = true;
    // A hidden widget is not queued. Its dirty flag stays set, so its next paint rebuilds the
    // picture.
    if (paintedWidget && paintedWidget->testAttribute(Qt::WA_WState_Visible))
        queue(scheduledWidget);
    invalidateChildren();
}

namespace {

// Descends until it meets painters: a child that has one carries on through its own invalidate, a
// pass-through container is searched further, and the branch below any other widget is left alone.
void invalidateBelow(QWidget* parent)
{
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        auto* w = static_cast<QWidget*>(child);
        if (ChildPainter* painter = ChildPainter::of(w))
            painter->invalidate();
        else if (ChildPainter::isPassThroughContainer(w))
            invalidateBelow(w);
    }
}

} // namespace

void ChildPainter::invalidateChildren()
{
    if (paintedWidget)
        invalidateBelow(paintedWidget);
}

void ChildPainter::cacheRebuilt(const QImage&, int) {}

// Lets rebuildCache notice a new font or palette without an invalidate. Only the text of layer 1
// is tested; without it the answer is false.
bool ChildPainter::lookChanged()
{
    if (!paintedWidget || layer(0).text.isEmpty())
        return false;
    return paintedWidget->font() != savedFont
           || paintedWidget->palette().brush(QPalette::WindowText) != QBrush(savedTextColour);
}

bool ChildPainter::isPassThrough() const { return false; }
bool ChildPainter::childEventHook(QChildEvent*) { return true; }
bool ChildPainter::moveEventHook(QMoveEvent*) { return true; }
bool ChildPainter::resizeEventHook(QResizeEvent*) { return true; }

// Sums positions on the way up. A widget at (5, 5) in a viewport at (2, 10) of a painted parent
// gets offset (7, 15). The result may be null or a widget without a painter, so callers still ask
// of().
QWidget* ChildPainter::findPaintedAncestor(const QWidget* widget, QPoint& offset)
{
    offset = widget->pos();
    QWidget* ancestor = widget->parentWidget();
    while (ancestor && !of(ancestor) && isPassThroughContainer(ancestor) && !ancestor->isWindow()) {
        offset += ancestor->pos();
        ancestor = ancestor->parentWidget();
    }
    return ancestor;
}

void ChildPainter::paintAncestorBackground(QPainter& painter, const QRect& rect)
{
    QPoint offset;
    QWidget* ancestor = findPaintedAncestor(paintedWidget, offset);
    if (ChildPainter* parentPainter = of(ancestor)) {
        // The ancestor does the same with its own ancestor, so a whole chain of stale pictures is
        // renewed from the top down before anything is copied here.
        parentPainter->rebuildCache();
        const QImage& picture = parentPainter->cache;
        if (!picture.isNull())
            painter.drawImage(rect.topLeft(), picture, QRect(rect.topLeft() + offset, rect.size()));
    }
    ancestorOffset = offset;
}

bool ChildPainter::rebuildCache()
{
    if (!paintedWidget)
        return false;
    // A resize needs no invalidate, because the size mismatch alone forces the rebuild. A widget
    // of zero size ends with a null cache, which paint handles separately.
    if (cache.size() != paintedWidget->size())
        dirty = true;
    else if (!dirty && !lookChanged())
        return false;
    QImage image(paintedWidget->size(), QImage::Format_ARGB32_Premultiplied);
    // Cleared first: where neither the ancestor nor a layer covers a pixel it is transparent.
    image.fill(0u);
    if (!image.isNull()) {
        QPainter painter(&image);
        paintAncestorBackground(painter, QRect(QPoint(0, 0), image.size()));
        paintLayers(painter);
    }
    cache = image;
    savedFont = paintedWidget->font();
    savedTextColour = paintedWidget->palette().color(QPalette::WindowText);
    dirty = false;
    cleanAncestors();
    return true;
}

void ChildPainter::cleanAncestors()
{
    for (QWidget* w = paintedWidget->parentWidget(); w; w = w->parentWidget()) {
        ChildPainter* painter = of(w);
        if (!painter)
            continue;
        if (!painter->dirty)
            break;
        painter->dirty = false;
    }
}

bool ChildPainter::paint(QPaintEvent* event)
{
    QPoint offset;
    QWidget* ancestor = findPaintedAncestor(paintedWidget, offset);
    // After a move the cache holds the wrong part of the ancestor's picture although nothing was
    // invalidated. Going from offset (7, 15) to (9, 15), for example, forces a rebuild.
    if (of(ancestor) && offset != ancestorOffset)
        dirty = true;
    const bool rebuilt = rebuildCache();
    {
        // The inner scope ends this painter before cacheRebuilt runs, since a widget can have only
        // one active painter and an override may want to open its own.
        QPainter painter(paintedWidget);
        const QRect rect = event ? event->rect() : paintedWidget->rect();
        if (cache.isNull())
            paintAncestorBackground(painter, rect);
        else
            painter.drawImage(rect.topLeft(), cache, rect);
    }
    if (rebuilt)
        cacheRebuilt(cache, -1);
    return false;
}

// Runs from the highest index down so that lower layer numbers land on top. With lowestLayer 1 and
// skipMask 4 it draws layers 8 to 4 and then 2.
void ChildPainter::paintLayerStack(QPainter& painter, int frame, int lowestLayer, uint32_t skipMask)
{
    for (int i = LayerCount - 1; i >= lowestLayer && i >= 0; --i) {
        RenderData& l = layer(i);
        if ((skipMask >> i) & 1u)
            continue;
        if (l.drawIntensity <= 0 || l.drawMode == RenderMode::AboveText)
            continue;
        int shown = frame;
        if (i + 1 == automationLayer) {
            if (automation < 0)
                continue;
            shown = automation;
        }
        const vqPixmap image = l.frameImage(shown);
        if (!image.isNull() || !l.text.isEmpty())
            l.drawLayer(painter, image, l.pixmapOffset);
    }
}

// An empty layer counts as handled: nothing is drawn, yet the answer is true. An index outside 0
// to 7 answers false.
bool ChildPainter::paintLayerAtValue(QPainter& painter, double value, int layerIndex)
{
    if (layerIndex < 0 || layerIndex >= LayerCount)
        return false;
    RenderData& l = layer(layerIndex);
    if (l.drawIntensity < 1 || l.drawMode == RenderMode::AboveText)
        return false;
    const int n = int(l.frames.size());
    if (!l.fakePixmap && n > 1) {
        // Adding 0.5 before the cut rounds to the nearest frame: with 5 frames, 0.6 gives 2.9 and
        // so frame 2, while 0.7 gives 3.3 and frame 3. The value is not clamped here, so callers
        // should pass 0 to 1.
        l.drawLayer(painter, l.frameImage(int((n - 1) * value + 0.5)), l.pixmapOffset);
        return true;
    }
    if (!l.fakePixmap && n == 0 && l.text.isEmpty())
        return true;
    l.drawLayer(painter, l.frameImage(0), l.pixmapOffset);
    return true;
}

void flushPendingRepaints()
{
    // The widgets stay in the set, ready for the first flush after the last scope has closed.
    if (suppressionCount() > 0)
        return;
    std::set<QWidget*>& pending = pendingSet();
    while (!pending.empty()) {
        // Each entry is removed before its widget is touched, and the loop starts again at
        // begin(), so no iterator is held across a call that might change the set.
        QWidget* widget = *pending.begin();
        pending.erase(pending.begin());
        // A widget inside its own paint event already shows the latest layers.
        if (!widget->testAttribute(Qt::WA_WState_InPaintEvent))
            widget->update(0, 0, widget->width(), widget->height());
    }
}

int pendingRepaintCount() { return int(pendingSet().size()); }

bool isRepaintPending(const QWidget* widget) { return pendingSet().count(const_cast<QWidget*>(widget)) != 0; }

RepaintSuppressor::RepaintSuppressor(bool flushAtEnd) : m_flushAtEnd(flushAtEnd) { ++suppressionCount(); }

// The count drops before the flush, which would otherwise block itself. In nested scopes an inner
// flush still finds a count above zero and does nothing, so only the outermost scope can flush.
RepaintSuppressor::~RepaintSuppressor()
{
    --suppressionCount();
    if (m_flushAtEnd)
        flushPendingRepaints();
}
