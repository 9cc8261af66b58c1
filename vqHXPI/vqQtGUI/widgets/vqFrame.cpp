/*
 * Shows values, positions and layer texts on a layered Qt widget. setValue turns a value into
 * either a frame position or the text of the first layer; a changed position, automation state or
 * value text calls invalidate(). paintEvent goes through paint(), which lets ChildPainter draw
 * first and then puts the layer texts on top. Writing the "target" property arrives in event(),
 * which looks for a dispatcher along the parent chain and binds the widget to it.
 */
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include "vqHXPI/vqQtGUI/core/Dispatcher.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>
#include <cstdlib>

Dispatcher* findDispatcher(QObject* start)
{
    for (QObject* object = start; object; object = object->parent()) {
        const QVariant property = object->property("dispatcher");
        if (!property.isValid())
            continue;
        // The editor frame hands it over as an object; older forms as a plain pointer.
        if (property.userType() == QMetaType::QObjectStar) {
            // An object of another class casts to null, and the search goes on with the parent.
            if (auto* dispatcher = qobject_cast<Dispatcher*>(property.value<QObject*>()))
                return dispatcher;
        } else if (property.canConvert<void*>()) {
            // A void pointer carries no type, so this cast is unchecked: whoever sets the property
            // must store the address of the Dispatcher itself.
            if (void* pointer = property.value<void*>())
                return static_cast<Dispatcher*>(pointer);
        }
    }
    return nullptr;
}

vqFrame::vqFrame(QWidget* parent, const char* name) : QWidget(parent), ChildPainter(this)
{
    if (name)
        setObjectName(QString::fromUtf8(name));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_WState_ExplicitShowHide);
    setAttribute(Qt::WA_NoSystemBackground);
    // Creating the property already sends a DynamicPropertyChange event; during construction it
    // reaches vqFrame::event, not a subclass override.
    setProperty("target", QString());
}

vqFrame::~vqFrame() = default;

QString vqFrame::layerText(int number) const
{
    if (number < 1 || number > LayerCount)
        return QString();
    return layer(number - 1).serialize();
}

// The format is kept apart from the layer because setValue overwrites the layer's text with the
// finished value text.
void vqFrame::setLayerText(int number, const QString& text)
{
    if (number >= 1 && number <= LayerCount)
        layer(number - 1).parse(text, true);
    // A first layer whose text holds placeholders ("%v %u") is the template of the value
    // text; any other text is replaced by the bare value.
    if (number == 1)
        m_valueFormat = layer(0).text.contains(QLatin1Char('%')) ? layer(0).text : QStringLiteral("%v");
}

void vqFrame::setAutomationLayer(int layerNumber)
{
    if (automationLayer == layerNumber)
        return;
    automationLayer = layerNumber;
    invalidate();
}

void vqFrame::setAutomation(int state)
{
    if (automation == state)
        return;
    automation = state;
    invalidate();
}

void vqFrame::setPosition(int pos)
{
    if (pos != m_position)
        setPositionWithoutValue(pos);
}

void vqFrame::setPositionWithoutValue(int pos)
{
    if (pos == m_position)
        return;
    m_position = pos;
    invalidate();
}

void vqFrame::sendRenderDataState(bool on) { emit sendRenderDataString(layerText(on ? 2 : 1)); }

void vqFrame::sendRenderDataState(int state)
{
    emit sendRenderDataString(layerText(std::clamp(state, 0, LayerCount - 1) + 1));
}

void vqFrame::setValue(double value)
{
    RenderData& first = layer(0);
    const int frames = first.frames.size();
    if (!first.fakePixmap && frames > 1) {
        // Rounds to the nearest frame: 11 frames and a value of 0.5 give int(10 * 0.5 + 0.5) = 5.
        setPosition(int((frames - 1) * value + 0.5));
        return;
    }
    if (first.text.isEmpty())
        return;
    // The cast to const selects the overload that returns a string. A plain m_valueFormat would
    // match the signal of the same name, which returns nothing and would let slots edit the format
    // itself.
    const QString text = getValueText(static_cast<const QString&>(m_valueFormat), value);
    if (text != first.text) {
        first.text = text;
        invalidate();
    }
    invalidate();
}

QString vqFrame::getValueText(const QString& format, double value)
{
    QString text = format;
    // Slots edit the local copy through the reference, so they must be connected directly; with
    // none connected the format comes back unchanged.
    emit getValueText(text, value);
    return text;
}

bool vqFrame::event(QEvent* e)
{
    if (e->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target") {
        if (Dispatcher* dispatcher = findDispatcher(this)) {
            e->accept();
            // Old bindings go first, so a changed target never leaves the widget bound to both.
            dispatcher->disconnectObject(this);
            const std::string target = property("target").toString().toUtf8().toStdString();
            if (dispatcher->connect(this, target))
                return true;
        }
    }
    return QWidget::event(e);
}

void vqFrame::childEvent(QChildEvent* e)
{
    if (childEventHook(e))
        QWidget::childEvent(e);
}

void vqFrame::mousePressEvent(QMouseEvent* e)
{
    QWidget::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) {
        emit clicked();
        // QWidget's handler ignores the press, so accepting must come after it; other buttons stay
        // ignored and pass on to the parent.
        e->accept();
    }
}

void vqFrame::enterEvent(QEvent*) { emit enteredFrame(); }

void vqFrame::leaveEvent(QEvent*) { emit leftFrame(); }

void vqFrame::contextMenuEvent(QContextMenuEvent* e) { emit contextMenuRequested(mapToGlobal(e->pos())); }

void vqFrame::moveEvent(QMoveEvent* e)
{
    if (moveEventHook(e))
        QWidget::moveEvent(e);
    invalidate();
}

void vqFrame::resizeEvent(QResizeEvent* e)
{
    if (resizeEventHook(e))
        QWidget::resizeEvent(e);
    invalidate();
}

void vqFrame::paintEvent(QPaintEvent* e)
{
    if (paint(e))
        QWidget::paintEvent(e);
}

void vqFrame::paintLayers(QPainter& painter) { paintLayerStack(painter, m_position, 0, 0); }

bool vqFrame::paint(QPaintEvent* event)
{
    ChildPainter::paint(event);
    // Texts are drawn over the cached picture on every paint, so a value text set by
    // setValue is always current.
    QPainter painter(this);
    for (int i = 0; i < LayerCount; ++i) {
        RenderData& l = layer(i);
        if (l.text.isEmpty())
            continue;
        // A prerendered layer never falls back to live text, even while its image is null.
        if (l.prerender) {
            if (!l.prerenderedImage.isNull())
                painter.drawImage(QPoint(0, 0), l.prerenderedImage);
            continue;
        }
        QColor pen = l.textColor;
        pen.setAlpha(std::clamp(int(l.drawIntensity), 0, 255));
        painter.setPen(pen);
        painter.setFont(skinFont(font(), painter.device()));
        // The offset moves the text's rectangle, so the line has less room: a width of 100 and an
        // offset of -10 leave 90 pixels.
        painter.drawText(QRect(l.textOffset, size()), int(alignmentFlags(l.textAlignment) | Qt::TextSingleLine),
                         fittedLine(l.text, painter.fontMetrics(), width() - std::abs(l.textOffset.x())));
    }
    return false;
}
