#pragma once
// What the editor's hand-written forms share, in the manner of generated form classes:
// widgets made with their parent, object name and geometry, and string properties set by
// name through the property system after passing Qt's translation (no translator is
// installed, so the literals apply as written). A "target" set this way arrives as a
// dynamic property change and binds the widget through the dispatcher above it.

#include "vqHXPI/vqQtGUI/widgets/vqMeter.h"

#include <QCoreApplication>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace forms {

template <class W>
W* make(QWidget* parent, const char* objectName, const QRect& geometry)
{
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setGeometry(geometry);
    return widget;
}

// The rotor speed switch's track runs from its picture's slow stop to its fast one. The
// picture (60 pixels wide, its stops 16 and 44 pixels in) stands centred at the top of the
// wider widget: over the whole widget, a press on the SLOW or FAST legend below a stop, or
// on the stop itself, would give brake.
inline void trackSpeedSwitch(vqFader* fader)
{
    constexpr int kPicture = 60, kSlowStop = 16, kFastStop = 44;
    const int left = (fader->width() - kPicture) / 2;
    fader->setBeginHandleOffset(left + kSlowStop);
    fader->setEndHandleOffset(fader->width() - left - kFastStop);
}

// One string property: its name and its literal.
using StringProperty = std::pair<const char*, const char*>;

inline void setStrings(const char* context, QWidget* widget, std::initializer_list<StringProperty> properties)
{
    for (const StringProperty& p : properties)
        widget->setProperty(p.first, QCoreApplication::translate(context, p.second));
}

// The target of one data block of a module: "<module path>/user:<data id>".
inline std::string userTarget(const char* modulePath, int32_t dataId)
{
    return std::string(modulePath) + "/user:" + std::to_string(dataId);
}

inline void setString(const char* context, QWidget* widget, const char* property, const QString& literal)
{
    widget->setProperty(property, QCoreApplication::translate(context, literal.toUtf8().constData()));
}

} // namespace forms
