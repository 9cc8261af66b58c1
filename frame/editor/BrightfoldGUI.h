#pragma once
// The product line's editor window, the common base of every product's editor. The instance
// builds it once, when it is first asked for InterfaceId::Editor, and keeps it hidden until
// a host view attaches it. It is at once a top-level Qt widget embedded in the host's
// window, the editor interface the host layer talks to, and the instance's component under
// InterfaceId::Editor.
//
// It owns what every product's editor needs: the main frame form (the product builds its
// own form inside "PluginFrame"), the dispatcher that binds widgets to parameters and feeds
// the router's gestures, the page controller with its actions, the on-screen keyboard
// bridge while attached, the parameter context menu with MIDI learn, and the editor state
// the host stores with the plug-in's state. The toolkit and controller pieces come from the
// product through veskEditor::IEditorParts.
//
// Everything runs on the host's UI thread, the Qt thread; only setEditorState may be called
// from elsewhere, and it then hands the work over.

#include "frame/editor/EditorParts.h"
#include "frame/editor/QtGui.h"
#include "framework/InterfaceComponent.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <memory>

class CBrightfoldGUI;
class QDataStream;
class Router;

namespace veskPlugin {
class IAutomationInterface;
}

// Lives on the editor's thread and restores editor state handed over from another thread.
class BFGUIInterProcess : public QObject {
    Q_OBJECT
public:
    explicit BFGUIInterProcess(CBrightfoldGUI* editor) : m_editor(editor) {}
    // Queues the restore of a copy of bytes to this object's thread.
    void post(const QByteArray& bytes, bool keepPage);

public slots:
    bool restoreState(const QByteArray& bytes, bool keepPage);

private:
    CBrightfoldGUI* m_editor;
};

class CBrightfoldGUI : public vesk::QtGui,
                       public vesk::CInterfaceComponent,
                       public veskPlugin::IIncompatibleSettingsDisplay {
    Q_OBJECT
public:
    static constexpr const char* IncompatibleSettingsPage = "IncompatibleSettingsPage";

    CBrightfoldGUI(veskPlugin::CPlugin* plugin, std::unique_ptr<veskEditor::IEditorParts> parts);
    ~CBrightfoldGUI() override;

    // Editor state through the page controller.
    virtual bool readEditorState(QDataStream& stream, bool keepPage);
    virtual bool writeEditorState(QDataStream& stream);
    virtual void setPitchWheelName(const QString& name) { m_pitchWheelName = name; }
    virtual void setModWheelName(const QString& name) { m_modWheelName = name; }
    // After every wrapped chunk the instance read: false shows the incompatible-settings
    // page, true brings the default page back when that page is up.
    void showIncompatibleSettings(bool compatible) override;
    virtual veskEditor::IDispatcher* dispatcher() const { return m_dispatcher.get(); }

    // IHXPIGUIInterface
    void attach(void* parentWindow, int32_t x, int32_t y) override;
    void detach() override;
    void idle() override;
    void setParameterFromHost(int32_t index, float value) override;
    void setAutomationState(int32_t index, int32_t state) override;
    int32_t parameterAt(int32_t x, int32_t y) override;
    // Off the editor's thread this queues the restore and answers true at once.
    bool setEditorState(const void* data, int32_t length, bool keepPage) override;
    // Null (length untouched) when there is nothing to save. The block stays valid until
    // the next call.
    const void* getEditorState(int32_t* length) override;

    veskPlugin::CPlugin* plugin() const { return m_plugin; }
    Router* router() const;
    InstanceAssignments* assignments() const { return m_assignments; }
    veskEditor::IPageController* controller() const { return m_controller.get(); }
    veskEditor::IKeyboardBridge* keyboardBridge() const { return m_keyboardBridge.get(); }
    veskPlugin::IAutomationInterface* automationRequests() const { return m_automationRequests; }
    QWidget* pluginFrame() const { return m_pluginFrame; }
    QMenu* contextMenu() const;
    const veskEditor::MenuColors& menuColors() const { return m_menuColors; }

public slots:
    virtual void enterPage();
    virtual void leavePage();
    void automationRequestedAt(QWidget* widget, QPoint point);
    virtual void contextMenuRequested(veskPlugin::IDSPInterface* module, long index, QPoint position);

private:
    void setupMainFrame();
    void connectRouter();
    QString productName() const;

    veskPlugin::CPlugin* m_plugin;
    std::unique_ptr<veskEditor::IEditorParts> m_parts;
    QPointer<Router> m_router;
    InstanceAssignments* m_assignments = nullptr;
    std::unique_ptr<veskEditor::IDispatcher> m_dispatcher;
    std::unique_ptr<veskEditor::IPageController> m_controller;
    std::unique_ptr<veskEditor::IKeyboardBridge> m_keyboardBridge;
    veskPlugin::IAutomationInterface* m_automationRequests = nullptr;
    QByteArray m_stateBuffer;
    QString m_modWheelName;
    QString m_pitchWheelName;
    bool m_firstIdle = true;
    veskEditor::MenuColors m_menuColors;
    QPointer<QMenu> m_contextMenu;
    std::unique_ptr<veskEditor::IMidiLearn> m_midiLearn;
    BFGUIInterProcess* m_interProcess;
    QWidget* m_pluginFrame = nullptr;
};
