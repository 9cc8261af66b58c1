// The painter part: cached pictures composed over the painted ancestor, deferred and
// coalesced repaints, and the layer stack.

#include "vqHXPI/vqQtGUI/render/ChildPainter.h"

#include "vqHXPI/vqQtGUI/ToolkitTestSupport.h"

#include <gtest/gtest.h>

#include <QCommonStyle>
#include <QPaintEvent>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

namespace child_painter_unit {

namespace {

// A minimal skinned widget: paints through its painter and shows layer frames at position.
class TestFrame : public QWidget,
                  public ChildPainter {
    Q_OBJECT
public:
    explicit TestFrame(QWidget* parent = nullptr) : QWidget(parent), ChildPainter(this)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // The two zeros mean no lowest-layer limit and an empty skip mask, so the whole stack is a
    // candidate for drawing at the given position.
    void paintLayers(QPainter& painter) override { paintLayerStack(painter, position, 0, 0); }
    // Counting rebuilds apart from paints lets a test tell a newly composed picture from a repaint
    // that only copies the cache.
    void cacheRebuilt(const QImage&, int) override { ++rebuilds; }

    int position = 0;
    int paints = 0;
    int rebuilds = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Counted before paint() is asked, so the number covers each paint event whatever paint()
        // answers.
        ++paints;
        if (paint(event))
            QWidget::paintEvent(event);
    }
};

// A layer showing a single solid frame at the widget's full size.
void solidLayer(RenderData& layer, QRgb colour, const QSize& size)
{
    layer.frames = {solidImage(size.width(), size.height(), colour)};
}

class Painter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The repaint queue is shared between tests, so it is emptied before a test counts its
        // entries.
        toolkitTestApp();
        flushPendingRepaints();
        QApplication::processEvents();
    }
    // Shows the window and lets every pending paint and flush happen.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
};

} // namespace

TEST_F(Painter, RepeatedInvalidationsQueueOnceAndOneFlushPaintsOnce)
{
    TestFrame frame;
    frame.resize(20, 20);
    frame.show();
    settle();
    ASSERT_FALSE(frame.isDirty());
    // Showing a window may paint it more than once, so later checks compare with this count and
    // not with a fixed number.
    const int paints = frame.paints;

    frame.invalidate();
    frame.invalidate();
    frame.invalidate();
    EXPECT_EQ(pendingRepaintCount(), 1);
    EXPECT_TRUE(isRepaintPending(&frame));
    // The flush empties the queue at once, but the paint itself is counted only after the event
    // loop has run in settle().
    flushPendingRepaints();
    EXPECT_EQ(pendingRepaintCount(), 0);
    settle();
    EXPECT_EQ(frame.paints, paints + 1);
    // One rebuild belongs to the first showing and one to the three invalidations together.
    EXPECT_EQ(frame.rebuilds, 2);

    // A flush with nothing queued paints nothing.
    flushPendingRepaints();
    settle();
    EXPECT_EQ(frame.paints, paints + 1);
}

TEST_F(Painter, QueuedRepaintsAreFlushedWhenTheEventLoopRuns)
{
    TestFrame frame;
    frame.resize(20, 20);
    frame.show();
    settle();
    const int paints = frame.paints;
    frame.invalidate();
    frame.invalidate();
    // No explicit flush here: the event loop has to empty the queue on its own.
    settle();
    EXPECT_EQ(pendingRepaintCount(), 0);
    EXPECT_EQ(frame.paints, paints + 1);
}

TEST_F(Painter, SuppressionHoldsFlushesUntilItsScopeEnds)
{
    TestFrame frame;
    frame.resize(20, 20);
    frame.show();
    settle();
    {
        RepaintSuppressor outer(true);
        {
            // While suppressors are nested, neither an explicit flush nor the event loop may take
            // the entry out, and the end of the inner scope does not release it either.
            RepaintSuppressor inner;
            frame.invalidate();
            flushPendingRepaints();
            settle();
            EXPECT_EQ(pendingRepaintCount(), 1);
        }
        EXPECT_EQ(pendingRepaintCount(), 1);
    }
    // Nothing flushes or runs the event loop after the scope, so the end of the outer suppressor
    // empties the queue itself.
    EXPECT_EQ(pendingRepaintCount(), 0);
}

TEST_F(Painter, HiddenWidgetsAreMarkedButNotQueuedAndDeadOnesLeaveTheQueue)
{
    auto* hidden = new TestFrame;
    hidden->resize(10, 10);
    // Clears the dirty flag first, so that the flag checked below can only come from invalidate().
    hidden->rebuildCache();
    hidden->invalidate();
    EXPECT_TRUE(hidden->isDirty());
    EXPECT_EQ(pendingRepaintCount(), 0);
    delete hidden;

    auto* shown = new TestFrame;
    shown->resize(10, 10);
    shown->show();
    settle();
    shown->invalidate();
    EXPECT_EQ(pendingRepaintCount(), 1);
    // Deleted while still queued: the entry has to go with the widget, or the flush below would
    // reach freed memory.
    delete shown;
    EXPECT_EQ(pendingRepaintCount(), 0);
    flushPendingRepaints();
}

TEST_F(Painter, InvalidationReachesPaintedWidgetsThroughContainersOnly)
{
    TestFrame root;
    root.resize(100, 100);

    auto* direct = new TestFrame(&root);
    auto* laidOut = new QWidget(&root);
    auto* layout = new QVBoxLayout(laidOut);
    auto* inLayout = new TestFrame(laidOut);
    layout->addWidget(inLayout);
    auto* splitter = new QSplitter(&root);
    auto* inSplitter = new TestFrame(splitter);
    auto* viewport = new QWidget(&root);
    // This is the name Qt gives the viewport of its scroll areas. The widget here is otherwise a
    // bare QWidget, so the name alone makes it count as a container.
    viewport->setObjectName("qt_scrollarea_viewport");
    auto* inViewport = new TestFrame(viewport);
    auto* plain = new QWidget(&root);
    // A plain QWidget without a layout stops the invalidation, so this frame must stay unmarked.
    auto* inPlain = new TestFrame(plain);
    auto* nested = new TestFrame(direct); // reached through its painted parent

    // Each frame starts with a fresh cache. The widgets are not shown, so the test looks at dirty
    // flags and not at the repaint queue.
    for (TestFrame* f : {&root, direct, inLayout, inSplitter, inViewport, inPlain, nested}) {
        f->resize(10, 10);
        f->rebuildCache();
        ASSERT_FALSE(f->isDirty());
    }
    root.invalidate();
    EXPECT_TRUE(root.isDirty());
    EXPECT_TRUE(direct->isDirty());
    EXPECT_TRUE(nested->isDirty());
    EXPECT_TRUE(inLayout->isDirty());
    EXPECT_TRUE(inSplitter->isDirty());
    EXPECT_TRUE(inViewport->isDirty());
    EXPECT_FALSE(inPlain->isDirty());
}

TEST_F(Painter, CacheComposesTheAncestorsPictureUnderTheLayers)
{
    TestFrame parent;
    parent.resize(40, 40);
    solidLayer(parent.layer(7), qRgba(0, 0, 255, 255), parent.size()); // layer 8, the bottom
    auto* child = new TestFrame(&parent);
    child->setGeometry(5, 5, 10, 10);
    // The 4x4 red frame at offset (2, 2) covers child pixels 2 to 5. Pixel (3, 3) is therefore
    // red, while (0, 0) and (9, 9) show the parent's blue.
    child->layer(0).frames = {solidImage(4, 4, qRgba(255, 0, 0, 255))};
    child->layer(0).pixmapOffset = QPoint(2, 2);
    parent.show();
    settle();

    const QImage& cache = child->cachedImage();
    ASSERT_EQ(cache.size(), QSize(10, 10));
    EXPECT_EQ(cache.pixel(0, 0), qRgba(0, 0, 255, 255));
    EXPECT_EQ(cache.pixel(3, 3), qRgba(255, 0, 0, 255));
    EXPECT_EQ(cache.pixel(9, 9), qRgba(0, 0, 255, 255));
    const QImage screen = parent.grab().toImage();
    // The child sits at (5, 5), so parent pixel (8, 8) is child pixel (3, 3).
    EXPECT_EQ(screen.pixel(8, 8), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(30, 30), qRgb(0, 0, 255));

    // Without a painted ancestor the gaps stay transparent.
    TestFrame alone;
    alone.resize(10, 10);
    alone.layer(0).frames = {solidImage(4, 4, 0xffff0000)};
    alone.rebuildCache();
    EXPECT_EQ(alone.cachedImage().pixel(8, 8), 0u);
}

TEST_F(Painter, MovingOverTheAncestorOrResizingRebuildsWithoutInvalidation)
{
    TestFrame parent;
    parent.resize(40, 40);
    // Red is five times the column, at most 195, so a cached pixel tells which parent column lies
    // under it.
    QImage stripes(40, 40, QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y)
            stripes.setPixel(x, y, qRgba(x * 5, 0, 0, 255));
    parent.layer(7).frames = {stripes};
    auto* child = new TestFrame(&parent);
    child->setGeometry(5, 5, 10, 10);
    parent.show();
    settle();
    const int rebuilds = child->rebuilds;
    // The cache must be current here, otherwise a rebuild after the move could be due to an older
    // invalidation.
    ASSERT_FALSE(child->isDirty());

    child->move(6, 5);
    // repaint() paints immediately, so the counters can be read without running the event loop.
    child->repaint();
    EXPECT_EQ(child->rebuilds, rebuilds + 1);
    // Column 6 of the parent now lies under the child's left edge, and 6 * 5 = 30.
    EXPECT_EQ(qRed(child->cachedImage().pixel(0, 0)), 30);

    child->resize(12, 11);
    child->repaint();
    EXPECT_EQ(child->rebuilds, rebuilds + 2);
    EXPECT_EQ(child->cachedImage().size(), QSize(12, 11));

    // A repaint with nothing changed copies the cache only.
    child->repaint();
    EXPECT_EQ(child->rebuilds, rebuilds + 2);
}

TEST_F(Painter, TextLayersRebuildWhenFontOrTextColourChange)
{
    TestFrame frame;
    frame.resize(30, 15);
    frame.layer(0).text = "A";
    frame.rebuildCache();
    // rebuildCache() answers whether it had to compose the picture, and false here shows that
    // nothing had changed since the call above.
    EXPECT_FALSE(frame.rebuildCache());
    QFont font = frame.font();
    // pixelSize() is -1 for a font given in points, and 20 is used then. The size has to change in
    // either case, or there would be nothing to detect.
    font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() + 3 : 20);
    frame.setFont(font);
    EXPECT_TRUE(frame.rebuildCache());
    QPalette palette = frame.palette();
    palette.setColor(QPalette::WindowText, QColor(1, 2, 3));
    frame.setPalette(palette);
    EXPECT_TRUE(frame.rebuildCache());
    EXPECT_FALSE(frame.rebuildCache());
}

namespace {

// Four frames coloured by index in red.
QVector<vqPixmap> indexedFrames(int count, const QSize& size)
{
    QVector<vqPixmap> frames;
    for (int i = 0; i < count; ++i)
        frames.append(solidImage(size.width(), size.height(), qRgba(i, 0, 255, 255)));
    return frames;
}

QImage stack(TestFrame& frame)
{
    QImage out(frame.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined content, so it is cleared before layers with gaps are drawn over
    // it.
    out.fill(0u);
    QPainter painter(&out);
    frame.paintLayers(painter);
    return out;
}

} // namespace

TEST_F(Painter, LayerStackDrawsBottomUpWithAutomationAndSkips)
{
    TestFrame frame;
    frame.resize(10, 10);
    frame.layer(0).frames = {solidImage(2, 2, qRgba(0, 255, 0, 255))};       // layer 1, top-left 2x2
    frame.layer(1).frames = indexedFrames(4, QSize(6, 6));                   // layer 2
    frame.layer(7).frames = {solidImage(10, 10, qRgba(255, 255, 255, 255))}; // layer 8
    frame.position = 1;
    QImage out = stack(frame);
    // Each pixel isolates one layer: (0, 0) lies under the 2x2 top layer, (4, 4) is reached by the
    // 6x6 second layer, and (8, 8) only by the bottom one. Red 1 at (4, 4) is the frame for
    // position 1.
    EXPECT_EQ(out.pixel(0, 0), qRgba(0, 255, 0, 255));
    EXPECT_EQ(qRed(out.pixel(4, 4)), 1);
    EXPECT_EQ(out.pixel(8, 8), 0xffffffffu);

    // automationLayer counts from 1, so 2 means layer(1). A value of -1 hides that layer, and 3
    // selects frame 3 in place of the position's frame 1.
    frame.automationLayer = 2;
    frame.automation = -1;
    out = stack(frame);
    EXPECT_EQ(out.pixel(4, 4), 0xffffffffu);
    frame.automation = 3;
    out = stack(frame);
    EXPECT_EQ(qRed(out.pixel(4, 4)), 3);

    frame.automationLayer = 0;
    // The stack leaves out a layer meant to go above the text, so the white bottom layer shows
    // through, just as it does at zero intensity.
    frame.layer(1).drawMode = RenderMode::AboveText;
    EXPECT_EQ(stack(frame).pixel(4, 4), 0xffffffffu);
    frame.layer(1).drawMode = RenderMode::Normal;
    frame.layer(1).drawIntensity = 0;
    EXPECT_EQ(stack(frame).pixel(4, 4), 0xffffffffu);
    frame.layer(1).drawIntensity = 256;

    // Skip mask and lowest layer.
    QImage partial(frame.size(), QImage::Format_ARGB32_Premultiplied);
    partial.fill(0u);
    {
        QPainter painter(&partial);
        // Starting at index 1 leaves out the green layer(0), and bit 7 skips the white layer(7).
        // Only frame 0 of layer(1) is left, opaque with red 0 and covering pixels 0 to 5.
        frame.paintLayerStack(painter, 0, 1, 1u << 7);
    }
    EXPECT_EQ(qAlpha(partial.pixel(8, 8)), 0);
    EXPECT_EQ(qRed(partial.pixel(4, 4)), 0);
    EXPECT_EQ(qAlpha(partial.pixel(0, 0)), 255);
    EXPECT_EQ(qGreen(partial.pixel(0, 0)), 0);
}

TEST_F(Painter, LayerAtValuePicksTheRoundedFrame)
{
    TestFrame frame;
    frame.resize(4, 4);
    frame.layer(2).frames = indexedFrames(65, QSize(4, 4));
    struct Case {
        double value;
        int frame;
    };
    // With 65 frames the index is the value times 64, rounded: 0.0078 gives 0.4992 and frame 0,
    // 0.0079 gives 0.5056 and frame 1.
    for (const Case& c : {Case{0.0, 0}, Case{1.0, 64}, Case{0.5, 32}, Case{0.0078, 0}, Case{0.0079, 1}}) {
        QImage out(4, 4, QImage::Format_ARGB32_Premultiplied);
        out.fill(0u);
        QPainter painter(&out);
        EXPECT_TRUE(frame.paintLayerAtValue(painter, c.value, 2));
        // The painter is ended before the image is read.
        painter.end();
        EXPECT_EQ(qRed(out.pixel(1, 1)), c.frame) << c.value;
    }
    QImage out(4, 4, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    EXPECT_TRUE(frame.paintLayerAtValue(painter, 0.5, 3)); // empty layer: nothing to draw
    frame.layer(2).drawMode = RenderMode::AboveText;
    // False is kept for a layer in a mode that is not drawn here; an empty layer still answers
    // true.
    EXPECT_FALSE(frame.paintLayerAtValue(painter, 0.5, 2));
}

TEST_F(Painter, SharedStyleComesFromTheInstalledProvider)
{
    // Widgets do not own their style, so this one is left alive for as long as any widget may
    // point to it.
    static QCommonStyle* shared = new QCommonStyle;
    setSharedStyleProvider([]() -> QStyle* { return shared; });
    TestFrame styled;
    EXPECT_EQ(styled.style(), shared);
    // Removes the provider again, so that widgets made later, in other tests too, keep the usual
    // style.
    setSharedStyleProvider(nullptr);
    TestFrame plain;
    EXPECT_NE(plain.style(), shared);
    // ChildPainter is the second base, so its address differs from the widget's and the cast has
    // to adjust the pointer.
    EXPECT_EQ(ChildPainter::of(&styled), static_cast<ChildPainter*>(&styled));
    QWidget other;
    EXPECT_EQ(ChildPainter::of(&other), nullptr);
}

TEST_F(Painter, LayersAreNumberedForPrerenderedNames)
{
    TestFrame frame;
    frame.setObjectName("resetButton");
    EXPECT_EQ(frame.layerNumber(&frame.layer(0)), 1);
    EXPECT_EQ(frame.layerNumber(&frame.layer(7)), 8);
    // Index 4 is layer number 5, and the widget's object name completes the file name.
    EXPECT_EQ(frame.layer(4).prerenderFileName().toStdString(), "prerendered5_resetButton.png");
}

} // namespace child_painter_unit

#include "test_child_painter.moc"
