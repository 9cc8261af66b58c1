// The base widget: value as frame or text, rebinding when "target" changes, finding the
// dispatcher, layer text forms and the click.

#include "vqHXPI/vqQtGUI/core/Dispatcher.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include "vqHXPI/vqQtGUI/ToolkitTestSupport.h"

#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

namespace vqframe_unit {

namespace {

// Both table rows share this type, and the tests below write and read their values as plain
// numbers between 0 and 1.
const vqParameterTypeFloat s_plain("%.2f", nullptr, 0.0f, 1.0f);
const vqParameterInfo kTable[] = {
    {0, "Drive", 0, 0.5f, "Drive", &s_plain, nullptr, 0, nullptr},
    {1, "Tone", 0, 0.5f, "Tone", &s_plain, nullptr, 0, nullptr},
};

class Module : public vqDSP {
public:
    explicit Module(vqDSP_Parent* owner) : vqDSP(owner, nullptr)
    {
        // This name and the fixture's "patch" are the middle parts of target paths such as
        // "./patch/Amp/Drive"; renaming either leaves the targets below unmatched.
        setName("Amp");
        setupParameters(kTable, 2, 2);
    }
};

// Answers value texts as a number with one decimal.
class TextAnswer : public QObject {
    Q_OBJECT
public slots:
    // The factor 7 keeps the answer distinct from the raw value: 0.5 becomes "3.5", so a widget
    // that printed the value itself would not pass.
    void answer(QString& text, double value) { text = QString::number(value * 7.0, 'f', 1); }
};

class FrameTest : public ::testing::Test {
protected:
    FrameTest() : patch(&root), amp(&patch)
    {
        patch.setName("patch");
        // The dispatcher travels as a plain void pointer in a dynamic property of the top widget,
        // and findDispatcher gets it back from there for the widget itself and for its children.
        top.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(&dispatcher)));
    }
    void frames(vqFrame& f, int count)
    {
        QVector<vqPixmap> strip;
        // Frame i is a solid grey of level i, so no two frames of a strip look alike.
        for (int i = 0; i < count; ++i)
            strip.push_back(solidImage(4, 4, qRgb(i, i, i)));
        f.layer(0).frames = strip;
    }

    // Members are built in declaration order, so the application must stay first: Qt needs it
    // before the QWidget below. The parents likewise come before the module and the dispatcher
    // that take their addresses.
    QApplication& app = toolkitTestApp();
    vqDSP_Parent root;
    vqDSP_Parent patch;
    Module amp;
    Dispatcher dispatcher{&root};
    QWidget top;
};

} // namespace

TEST_F(FrameTest, AnimatedFirstLayerShowsTheValueAsAFrame)
{
    vqFrame f(nullptr);
    frames(f, 9);
    // Nine frames give positions 0 to 8, and value times 8 is rounded to the nearest: 0.99 gives
    // 7.92 and so 8, while 0.0624 gives 0.4992 and so 0.
    const struct {
        double value;
        int position;
    } cases[] = {{0.5, 4}, {1.0, 8}, {0.0624, 0}, {0.0, 0}, {0.99, 8}};
    for (const auto& c : cases) {
        f.setValue(c.value);
        EXPECT_EQ(f.position(), c.position) << c.value;
    }
}

TEST_F(FrameTest, TextFirstLayerShowsTheAnsweredValueText)
{
    vqFrame plain(nullptr);
    // A single frame leaves no choice of position, and without the text flag the layer's text must
    // stay untouched.
    frames(plain, 1);
    plain.setValue(0.5);
    EXPECT_EQ(plain.position(), 0);
    EXPECT_TRUE(plain.layer(0).text.isEmpty());

    vqFrame f(nullptr);
    f.layer(0).fakePixmap = true;
    f.layer(0).text = QStringLiteral("%v %u");
    TextAnswer answer;
    // The slot fills the text through a reference, which works because a connection within one
    // thread runs before the emit returns.
    QObject::connect(&f, SIGNAL(getValueText(QString&, double)), &answer, SLOT(answer(QString&, double)));
    f.setValue(0.5);
    EXPECT_EQ(f.layer(0).text, QStringLiteral("3.5"));
}

TEST_F(FrameTest, TargetBindsAndRebindsThroughTheDispatcherAbove)
{
    EXPECT_EQ(findDispatcher(&top), &dispatcher);
    vqFrame f(&top);
    EXPECT_EQ(findDispatcher(&f), &dispatcher);
    frames(f, 11);
    // Set before the target, so binding itself has to fetch the current value: 0.3 over eleven
    // frames is position 3.
    amp.setParameter(0, 0.3f);
    f.setProperty("target", QStringLiteral("./patch/Amp/Drive"));
    ASSERT_EQ(dispatcher.parametersOf(&f).size(), 1u);
    EXPECT_EQ(f.position(), 3);

    f.setProperty("target", QStringLiteral("./patch/Amp/Tone"));
    const auto bound = dispatcher.parametersOf(&f);
    // Still one entry: the new target replaces the old binding instead of adding to it.
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].index, 1);

    // A path that matches no parameter must also drop the earlier binding.
    f.setProperty("target", QStringLiteral("./patch/Amp/Nothing"));
    EXPECT_TRUE(dispatcher.parametersOf(&f).empty());

    // A gesture goes into the module and comes back as the position.
    f.setProperty("target", QStringLiteral("./patch/Amp/Drive"));
    // Emitting the signal by hand stands in for a mouse gesture; 0.8 over eleven frames comes back
    // as position 8.
    emit f.valueChanged(0.8);
    EXPECT_FLOAT_EQ(amp.getParameter(0), 0.8f);
    EXPECT_EQ(f.position(), 8);
}

TEST_F(FrameTest, WithoutADispatcherTheTargetStaysUnbound)
{
    // With no parent the widget is not below the top widget, so the fixture's dispatcher exists
    // but cannot be found from here.
    vqFrame orphan(nullptr);
    EXPECT_EQ(findDispatcher(&orphan), nullptr);
    orphan.setProperty("target", QStringLiteral("./patch/Amp/Drive"));
    EXPECT_TRUE(dispatcher.parametersOf(&orphan).empty());
}

TEST_F(FrameTest, LayerTextStateIsClampedToTheEightLayers)
{
    vqFrame f(nullptr);
    f.layer(0).text = QStringLiteral("first");
    f.layer(1).text = QStringLiteral("second");
    f.layer(7).text = QStringLiteral("eighth");
    QStringList sent;
    QObject::connect(&f, &vqFrame::sendRenderDataString, [&](const QString& s) { sent << s; });
    // The argument counts layers from zero: 9 is clamped to 7, the eighth layer, and -3 to 0. The
    // booleans convert to 1 and 0, the second and first layers.
    f.sendRenderDataState(9);
    f.sendRenderDataState(-3);
    f.sendRenderDataState(true);
    f.sendRenderDataState(false);
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0], f.render8Data());
    EXPECT_EQ(sent[1], f.renderData());
    EXPECT_EQ(sent[2], f.render2Data());
    EXPECT_EQ(sent[3], f.renderData());
    // Guards the comparisons above, which would prove nothing if the layers shared one text form.
    EXPECT_NE(sent[0], sent[1]);

    // The text form parses back into another widget's layer.
    vqFrame other(nullptr);
    // The method names count layers from one and layer() from zero, so the third form lands in
    // layer(2).
    other.setRender3DataString(sent[0]);
    EXPECT_EQ(other.layer(2).text, QStringLiteral("eighth"));
}

TEST_F(FrameTest, OnlyTheLeftButtonClicks)
{
    vqFrame f(nullptr);
    int clicks = 0;
    QObject::connect(&f, &vqFrame::clicked, [&] { ++clicks; });
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the count can be checked at once and the event may
    // live on the stack.
    QApplication::sendEvent(&f, &right);
    EXPECT_EQ(clicks, 0);
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &left);
    EXPECT_EQ(clicks, 1);
}

TEST_F(FrameTest, AutomationAndPropertiesGoThroughThePropertySystem)
{
    vqFrame f(nullptr);
    f.setAutomation(2);
    EXPECT_EQ(f.property("automation").toInt(), 2);
    f.setProperty("automationLayer", 5);
    EXPECT_EQ(f.automationLayer, 5);
    f.setProperty("position", 3);
    EXPECT_EQ(f.position(), 3);
    EXPECT_NE(ChildPainter::of(&f), nullptr);
    EXPECT_TRUE(f.property("target").isValid());
}

TEST_F(FrameTest, PaintShowsTheFrameAtThePositionUnderTheText)
{
    vqFrame f(nullptr);
    f.resize(4, 4);
    QVector<vqPixmap> strip;
    // Red is 40 times the frame number, so the pixel tells which frame was painted: 0.75 over five
    // frames is position 3, red 120.
    for (int i = 0; i < 5; ++i)
        strip.push_back(solidImage(4, 4, qRgb(40 * i, 0, 0)));
    f.layer(0).frames = strip;
    f.setValue(0.75);
    ASSERT_EQ(f.position(), 3);
    const QImage shown = f.grab().toImage();
    EXPECT_EQ(qRed(shown.pixel(1, 1)), 120);
}

} // namespace vqframe_unit

#include "test_vqframe.moc"
