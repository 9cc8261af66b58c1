#pragma once
// What the product line's editor base needs of the widget toolkit and of the editor's page
// controller, MIDI learn and on-screen keyboard, which are built on top of the toolkit.
// The product's editor hands a factory of these parts to the base; the base owns what the
// factory makes.

#include <QColor>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class InstanceAssignments;
class IRouterDispatcher;
class QDataStream;
class QMenu;
class QObject;
class QString;
class QWidget;

namespace vesk {
class INode;
}

namespace veskPlugin {
class CPlugin;
class IDSPInterface;
class IDSPAsyncMidiInterface;
} // namespace veskPlugin

namespace veskEditor {

// The binding hub between widgets and module parameters. Its QObject carries the signals
// the editor connects by signature:
//   beginValueChange(veskPlugin::IDSPInterface*,long)
//   valueChanged(veskPlugin::IDSPInterface*,long,float)
//   endValueChange(veskPlugin::IDSPInterface*,long)
//   stateChanged()
//   automationStateRequested(veskPlugin::IDSPInterface*,long)
//   someValueChanged(veskPlugin::IDSPInterface*,long,float)
//   contextMenuRequested(veskPlugin::IDSPInterface*,long,QPoint)
class IDispatcher {
public:
    struct Binding {
        veskPlugin::IDSPInterface* module;
        int32_t index;
    };

    virtual ~IDispatcher() = default;
    virtual QObject* object() = 0;
    // The side the router talks to (notify flag, automation lights).
    virtual IRouterDispatcher* routerSide() = 0;
    // Delivers the state changes counted since the last idle to the bound widgets.
    virtual void idle() = 0;
    // Every parameter bound to the widget, in binding order; empty for an unbound widget.
    virtual std::vector<Binding> parametersOf(QWidget* widget) = 0;
};

// The editor's page controller. Its QObject carries the signals pageCreated() and
// pageAboutToBeDestroyed().
class IPageController {
public:
    virtual ~IPageController() = default;
    virtual QObject* object() = 0;
    // The controller's node (MIDI learn controllers live under it).
    virtual vesk::INode* node() = 0;
    // Reads the name of the page to show and the page states; with keepPage false it shows
    // that page unless the missing-content page is up.
    virtual bool readState(QDataStream& stream, bool keepPage) = 0;
    // Writes the current page's name and the page states; nothing without an open page.
    virtual bool writeState(QDataStream& stream) = 0;
    // Triggers the action stored under name; nothing when there is none.
    virtual void triggerAction(const QString& name) = 0;
    // Stores, under the page's name, an action that opens that page.
    virtual void registerPageAction(const QString& pageName) = 0;
    // Shows that page from the event loop, not from within the call.
    virtual void showPageLater(const QString& pageName) = 0;
    // The name under which the current page was opened, and the default page's name.
    virtual QString currentPageName() const = 0;
    virtual QString defaultPageName() const = 0;
    // The information display; these do nothing without one.
    virtual bool hasInfoDisplay() const = 0;
    virtual void showInfoText(const QString& text) = 0;
    virtual void showParameter(veskPlugin::IDSPInterface* module, int32_t index) = 0;
};

// The on-screen keyboard and wheels to the DSP's asynchronous MIDI input.
class IKeyboardBridge {
public:
    virtual ~IKeyboardBridge() = default;
    // Connects the keyboard displays and the named wheels below root.
    virtual void connectWidgets(QWidget* root) = 0;
    virtual void disconnectWidgets(QWidget* root) = 0;
    // Shows the DSP's note state on the keyboard displays.
    virtual void idle() = 0;
    virtual void setPitchWheelName(const QString& name) = 0;
    virtual void setModWheelName(const QString& name) = 0;
};

// The MIDI learn controller of one parameter, as its context menu shows it.
class IMidiLearn {
public:
    virtual ~IMidiLearn() = default;
    // Adds the parameter's title and the learn entries; nothing for parameters that take
    // no controller.
    virtual void fillContextMenu(QMenu* menu) = 0;
};

// The context menu's five colours: background, frame, text, separator, disabled text.
using MenuColors = std::array<QColor, 5>;
MenuColors defaultMenuColors();

class IEditorParts {
public:
    virtual ~IEditorParts() = default;
    // A frame widget of the toolkit (it draws itself from its "renderData" property).
    virtual QWidget* createFrame(QWidget* parent) = 0;
    virtual std::unique_ptr<IDispatcher> createDispatcher(vesk::INode* root) = 0;
    virtual std::unique_ptr<IPageController> createPageController(vesk::INode* root, veskPlugin::CPlugin* plugin,
                                                                  veskPlugin::IDSPInterface* router,
                                                                  InstanceAssignments* assignments,
                                                                  bool withAssignmentFiles) = 0;
    virtual std::unique_ptr<IKeyboardBridge> createKeyboardBridge(veskPlugin::IDSPAsyncMidiInterface* midi) = 0;
    virtual std::unique_ptr<IMidiLearn> createMidiLearn(vesk::INode* parent, veskPlugin::IDSPInterface* module,
                                                        InstanceAssignments* assignments, int32_t index) = 0;
    // The toolkit's styled menu with the colour set and look applied, owned by parent.
    virtual QMenu* createContextMenu(QWidget* parent, const MenuColors& colors) = 0;
};

} // namespace veskEditor
