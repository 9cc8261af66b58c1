/*
 * Shows the text of the parameter that changed last, then fades it out. The constructor looks up
 * the parents for a dispatcher, whose signals arrive in someValueChanged; that formats the value
 * and passes it to showText. Each new text restarts a three-second wait, after which a one-second
 * time line lowers the drawing intensity. With m_hidesWhenIdle set, the widget also hides at the
 * end of the fade or on a click, and showingInfoText reports both changes.
 */
#include "editor/window/MultiPurposeDisplay.h"

#include "frame/router/Router.h"
#include "framework/DSPInterfaces.h"
#include "vqHXPI/vqQtGUI/core/Dispatcher.h"
#include "vqHXPI/vqQtGUI/core/vqUtilities.h"

#include <QMouseEvent>
#include <QVariant>

namespace {

// A QObject property is checked by qobject_cast, but a void* is not: whoever sets it must store a
// pointer that was a T* when converted.
template <class T>
T* pointerProperty(QObject* object, const char* name)
{
    const QVariant property = object->property(name);
    if (!property.isValid())
        return nullptr;
    if (property.canConvert<QObject*>())
        if (QObject* o = property.value<QObject*>())
            return qobject_cast<T*>(o);
    if (property.canConvert<void*>())
        return static_cast<T*>(property.value<void*>());
    return nullptr;
}

} // namespace

MultiPurposeDisplay::MultiPurposeDisplay(QWidget* parent) : vqFrame(parent)
{
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(3000);
    m_fadeTimeLine.setDuration(1000);
    m_fadeTimeLine.setLoopCount(1);
    connect(&m_hideTimer, &QTimer::timeout, this, &MultiPurposeDisplay::onTimer);
    connect(&m_fadeTimeLine, &QTimeLine::valueChanged, this, &MultiPurposeDisplay::onTimeLine);
    findDispatcherAndRouter();
}

MultiPurposeDisplay::~MultiPurposeDisplay() = default;

void MultiPurposeDisplay::findDispatcherAndRouter()
{
    // The search ends at the nearest object with a dispatcher. A router found there replaces one
    // found further in, and routers above it are not considered.
    for (QObject* object = this; object; object = object->parent()) {
        if (Router* router = pointerProperty<Router>(object, "router"))
            m_router = router;
        if (Dispatcher* dispatcher = pointerProperty<Dispatcher>(object, "dispatcher")) {
            connect(dispatcher, SIGNAL(valueChanged(veskPlugin::IDSPInterface*, long, float)), this,
                    SLOT(someValueChanged(veskPlugin::IDSPInterface*, long)));
            connect(dispatcher, SIGNAL(displayValueRequested(veskPlugin::IDSPInterface*, long, float)), this,
                    SLOT(someValueChanged(veskPlugin::IDSPInterface*, long)));
            return;
        }
    }
}

QString MultiPurposeDisplay::shownText() const { return layer(0).text; }

int MultiPurposeDisplay::intensity() const { return layer(0).drawIntensity; }

void MultiPurposeDisplay::setIntensity(int intensity)
{
    RenderData& first = layer(0);
    if (first.drawIntensity == intensity)
        return;
    first.drawIntensity = intensity;
    invalidate();
}

void MultiPurposeDisplay::someValueChanged(veskPlugin::IDSPInterface* dsp, long index)
{
    if (!m_acceptsValues || !dsp || index < 0)
        return;
    const vqParameterInfo* info = dsp->getParameterInfo(static_cast<int32_t>(index));
    if (m_router) {
        // A routed parameter is described by the router's info; a negative index keeps the DSP's
        // own.
        const int32_t hostIndex = m_router->routerIndexOfParameter(dsp, static_cast<int32_t>(index));
        if (hostIndex >= 0)
            info = m_router->getParameterInfo(hostIndex);
    }
    if (!info)
        return;
    // The connections drop the signal's float, so the value is read from the DSP, by its own index
    // and not the router's.
    const double value = dsp->getParameter(static_cast<int32_t>(index));
    showText(formatParameterText(info, m_textFormat, value));
}

void MultiPurposeDisplay::showText(const QString& text)
{
    if (!m_acceptsValues)
        return;
    if (m_hidesWhenIdle) {
        emit showingInfoText(true);
        show();
    }
    m_hideTimer.start();
    // Stopped before the intensity is raised, or a running fade would dim the new text again.
    m_fadeTimeLine.stop();
    setIntensity(255);
    RenderData& first = layer(0);
    if (first.text != text) {
        first.text = text;
        invalidate();
    }
}

void MultiPurposeDisplay::onTimer() { m_fadeTimeLine.start(); }

void MultiPurposeDisplay::onTimeLine(qreal t)
{
    // As t runs from 0 to 1 the intensity falls from 255 to 0; t = 0.25 gives 191.
    setIntensity(static_cast<int>((1.0 - t) * 255.0));
    if (m_hidesWhenIdle && t > static_cast<qreal>(0.99f))
        hideDisplay();
}

void MultiPurposeDisplay::hideDisplay()
{
    // The fade can report more than one value above 0.99; this check lets only the first one emit
    // the signal.
    if (!isHidden()) {
        hide();
        emit showingInfoText(false);
    }
}

void MultiPurposeDisplay::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    if (!m_hidesWhenIdle)
        return;
    // Both are stopped so that no wait or fade goes on behind the hidden widget.
    m_fadeTimeLine.stop();
    m_hideTimer.stop();
    hide();
    emit showingInfoText(false);
}
