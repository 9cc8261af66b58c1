#pragma once
// Shared pieces of the widget suites: pointer and wheel input sent straight to a widget,
// frames of solid colours, grabbing a widget's picture, and an editor frame whose
// dispatcher binds widgets to the parameters of a small module.

#include "vqHXPI/vqQtGUI/ToolkitTestSupport.h"
#include "vqHXPI/vqQtGUI/core/Dispatcher.h"
#include "vqHXPI/vqQtGUI/render/ChildPainter.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include "framework/ParameterType.h"
#include "framework/vqDSP.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QVariant>
#include <QWheelEvent>

#include <initializer_list>
#include <memory>

namespace widgettest {

inline void sendMouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent e(type, at, w.mapToGlobal(at.toPoint()), button, buttons, modifiers);
    QCoreApplication::sendEvent(&w, &e);
}

inline void press(QWidget& w, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(w, QEvent::MouseButtonPress, at, button, button, modifiers);
}

inline void drag(QWidget& w, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                 Qt::MouseButtons buttons = Qt::LeftButton)
{
    sendMouse(w, QEvent::MouseMove, at, Qt::NoButton, buttons, modifiers);
}

inline void release(QWidget& w, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
}

// One wheel event; delta 120 is one notch.
inline void wheel(QWidget& w, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool horizontal = false)
{
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    const QPoint angle = horizontal ? QPoint(delta, 0) : QPoint(0, delta);
    QWheelEvent e(at, w.mapToGlobal(at.toPoint()), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &e);
}

// Frames of the given colours, each w x h.
inline QVector<vqPixmap> solidFrames(std::initializer_list<QRgb> colours, int w, int h)
{
    QVector<vqPixmap> frames;
    for (QRgb c : colours)
        frames.push_back(solidImage(w, h, c));
    return frames;
}

// n frames whose red channel is the frame number, opaque.
inline QVector<vqPixmap> numberedFrames(int n, int w, int h)
{
    QVector<vqPixmap> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back(solidImage(w, h, qRgb(i, 0x40, 0x80)));
    return frames;
}

// The widget's picture as it would reach the screen, after pending repaints, rendered
// into a transparent image. (QWidget::grab leaves an opaque widget's pixmap uninitialised,
// which shows whatever an earlier grab left there wherever the widget paints nothing.)
inline QImage grabbed(QWidget& w)
{
    flushPendingRepaints();
    QCoreApplication::processEvents();
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(0u);
    w.render(&image);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A module with one continuous and one stepped parameter (nine stops, 0..8).
const vqParameterTypeFloat s_level("%.2f", "", 0.0f, 1.0f);
const vqParameterTypeInt s_stops("%d", nullptr, 0, 8, 1);
const vqParameterInfo kModuleTable[] = {
    {0, "Level", 0, 0.25f, "Level", &s_level, nullptr, 0, nullptr},
    {1, "Stops", 0, 0.5f, "Stops", &s_stops, nullptr, 0, nullptr},
};

class Module : public vqDSP {
public:
    explicit Module(vqDSP_Parent* owner) : vqDSP(owner, nullptr)
    {
        setName("Organ");
        setupParameters(kModuleTable, 2, 2);
    }
};

// An editor frame: the root module, a dispatcher over it, and a top widget that carries
// the dispatcher, under which widgets bind through their "target".
struct BoundEditor {
    BoundEditor() : root(nullptr), organ(&root)
    {
        root.setName("Root");
        top.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(&dispatcher)));
        top.resize(400, 300);
    }
    ~BoundEditor() { dispatcher.disconnectObject(nullptr); }
    float parameter(int index) { return organ.getParameter(index); }

    QApplication& app = toolkitTestApp();
    vqDSP_Parent root;
    Module organ;
    Dispatcher dispatcher{&root};
    vqFrame top{nullptr};
};

} // namespace widgettest
