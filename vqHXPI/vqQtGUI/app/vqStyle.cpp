/*
 * Routes the frame, items and item sizes of a menu to the menu itself when its widget is a
 * vqMenuInfo, and leaves other work to QCommonStyle. The draw and size methods find the menu
 * through menuInfoOf, which gives null for other widgets. One shared instance is made on demand,
 * filters the application's events and is deleted with the application.
 */
#include "vqHXPI/vqQtGUI/app/vqStyle.h"

#include "vqHXPI/vqQtGUI/app/vqMenuInfo.h"

#include <QApplication>
#include <QStyleOption>
#include <QWidget>

namespace {

vqStyle*& sharedInstance()
{
    static vqStyle* instance = nullptr;
    return instance;
}

vqMenuInfo* menuInfoOf(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    // qt_metacast returns a void pointer already adjusted to the vqMenuInfo base, so static_cast
    // is the right cast; it gives null for a widget without that base.
    return static_cast<vqMenuInfo*>(const_cast<QWidget*>(widget)->qt_metacast("vqMenuInfo"));
}

} // namespace

int vqCommonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    return QCommonStyle::pixelMetric(metric, option, widget);
}

vqStyle::vqStyle() = default;
vqStyle::~vqStyle()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

vqStyle* vqStyle::shared()
{
    vqStyle*& instance = sharedInstance();
    if (!instance) {
        instance = new vqStyle;
        // It goes with the application it filters: a plug-in deletes the application it
        // made when its last instance goes, and may be unloaded and loaded again after that.
        if (qApp) {
            // Filter and clean-up are set up only when the instance is made, so the first call
            // belongs after the application object exists.
            qApp->installEventFilter(instance);
            QObject::connect(qApp, &QObject::destroyed, instance, [] { releaseShared(); });
        }
    }
    return instance;
}

void vqStyle::releaseShared()
{
    // Deleting null does nothing, so a second release is harmless; the next shared() makes a new
    // instance.
    delete sharedInstance();
    sharedInstance() = nullptr;
}

void vqStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    if (element == PE_FrameFocusRect) {
        const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
        if (focus && focus->backgroundColor.alpha() == 0)
            return;
    }
    if (element == PE_FrameMenu) {
        vqMenuInfo* menu = menuInfoOf(widget);
        if (menu && menu->drawsFrame() && menu->drawFrame(option, painter))
            return;
    }
    QCommonStyle::drawPrimitive(element, option, painter, widget);
}

void vqStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    if (element == CE_MenuItem) {
        vqMenuInfo* menu = menuInfoOf(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (menu && item) {
            // Unlike a frame, an item of such a menu never falls back to the common style: with
            // drawsItems() false nothing is drawn.
            if (menu->drawsItems())
                menu->drawItem(item, painter);
            return;
        }
    }
    QCommonStyle::drawControl(element, option, painter, widget);
}

QRect vqStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    // The companion is a style object of its own, so metrics and hints it asks for while computing
    // come from it and not from this class's overrides.
    return companion.subElementRect(element, option, widget);
}

QRect vqStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                              const QWidget* widget) const
{
    return companion.subControlRect(control, option, subControl, widget);
}

QSize vqStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                const QWidget* widget) const
{
    if (type == CT_MenuItem) {
        vqMenuInfo* menu = menuInfoOf(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        QSize size;
        if (menu && item && menu->sizesItems() && menu->itemSize(item, contentsSize, &size))
            return size;
    }
    return QCommonStyle::sizeFromContents(type, option, contentsSize, widget);
}

int vqStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_Menu_SubMenuPopupDelay: return 256;
    case SH_ComboBox_ListMouseTracking:
    case SH_Menu_MouseTracking:
    case SH_Menu_SloppySubMenus: return 1;
    default: return QCommonStyle::styleHint(hint, option, widget, returnData);
    }
}
