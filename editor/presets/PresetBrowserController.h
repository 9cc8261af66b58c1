#pragma once
// Joins the preset browser to the plug-in instance: owns the browser, offers the editor the
// named actions "OpenPatchMenu", "PresetRight", "PresetLeft" and "SavePatch" as attributes
// of its node ("./ZunaController/SavePatch"), reads a chosen preset into the instance,
// writes the instance's state into a preset file, steps through the presets on MIDI program
// changes, and answers the host's program list and program changes through the frame's
// defaults.
//
// The instance builds it through the creator registered under "PresetBrowserController"
// (PresetControllerHook.h) and keeps it for its life. Everything runs on the editor's
// thread; a load runs inside the browser's lock, its loadItem being connected directly.
//
// The controller listens to the DSP itself: whenever the DSP takes a preset path (a load
// here, a host's program change, a restored state) the browser's current preset follows,
// with or without an editor, so that stepping continues from the preset that sounds.

#include "frame/presets/PresetControllerHook.h"
#include "frame/presets/ProgramDefaults.h"
#include "framework/Node.h"
#include "framework/ObserverChain.h"
#include "vqHXPI/vqQtGUI/core/Action.h"

#include <QMap>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CBrightfoldPlugin;
class PresetBrowser;
class PresetBrowserController;
class QWidget;
class Router;
class vqDSP;

// A node of the node tree that holds named actions (owned) and answers attribute look-ups
// with them.
class BaseActionController : public vesk::Node,
                             public vesk::CInterfaceComponent {
public:
    explicit BaseActionController(vesk::INode* parent);
    ~BaseActionController() override;

    IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;
    // Stores action under name; one stored there before is deleted.
    virtual bool registerAction(const QString& name, Action* action);
    virtual void triggerAction(const QString& name);

protected:
    QMap<QString, Action*> m_actions;
};

class PresetBrowserController : public QObject,
                                public BaseActionController,
                                public veskPresetBrowser::ProgramChangeDefaultImpl,
                                public veskPresetBrowser::ProgramListDefaultImpl,
                                public veskPresetBrowser::LoadDefaultPresetImpl,
                                public veskPresetBrowser::IPresetControllerAssembly {
    Q_OBJECT
public:
    // parent: the node the controller hangs below (the organ DSP); the browser scans now.
    PresetBrowserController(vesk::INode* parent, CBrightfoldPlugin* plugin, const QString& productName);
    ~PresetBrowserController() override;

    // The creator registered under "PresetBrowserController".
    static veskPresetBrowser::IPresetControllerAssembly* create(vqDSP* dsp, CBrightfoldPlugin* plugin,
                                                                const QString& productName);

    // IPresetControllerAssembly
    vesk::CInterfaceComponent* component() override { return this; }
    QObject* qObject() override { return this; }
    void setDSP(vqDSP* dsp) override;
    void setParameterRouter(Router* router) override { m_router = router; }
    void setNodeName(const std::string& name) override { vesk::Node::setName(name); }

    // The parent of the preset menu.
    void setEditor(QWidget* editor) { m_editor = editor; }

    void openPresetMenu(const QPoint& position, int callerId);
    void savePreset(QWidget* parent);

    veskPresetBrowser::PresetBrowserBase* presetBrowser() override;
    PresetBrowser* getPresetBrowser() const { return m_browser; }
    QMenu* presetMenu() const { return m_presetMenu.data(); }
    QString saveFolder() const { return m_saveFolder; }

public slots:
    // Reads the chosen preset and applies it; a file that cannot be read changes nothing.
    void loadItem(int callerId, QString path, int actionIndex);
    // A MIDI program change (0..127) steps one preset in its direction, whatever its size:
    // 127 then 0 steps on, 0 then 127 steps back.
    void programChange(int index);

protected:
    // What the save asks of the user and of the keyboard; tests replace them. The questions
    // are dialogs of the editor's without a loop of their own (vqWindows): the answer comes
    // later, to the function given, and never when the editor closes first.
    virtual Qt::KeyboardModifiers keyboardModifiers() const;
    // The file chosen in the save dialog, starting at start; empty when cancelled.
    virtual void askSaveFileName(QWidget* parent, const QString& start, std::function<void(const QString&)> chosen);
    // Whether the existing file may be replaced.
    virtual void confirmOverwrite(QWidget* parent, std::function<void(bool)> answered);
    virtual void reportSaveFailure(QWidget* parent, const QString& file, const QString& reason);
    // A new preset menu below parent.
    virtual QMenu* createPresetMenu(QWidget* parent);

private:
    // Hears the DSP's preset-path announcement (data 3001).
    class PathObserver : public vqObserver {
    public:
        explicit PathObserver(PresetBrowserController* owner) : m_owner(owner) {}
        void notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra) override;

    private:
        PresetBrowserController* m_owner;
    };
    void followDspPath();
    struct MadeFolders;
    // The save's steps after the dialog: the overwrite question, then the write.
    void saveInto(QWidget* parent, QString file, std::shared_ptr<MadeFolders> made);
    void writePreset(QWidget* parent, const QString& file);

    vqDSP* m_dsp = nullptr;
    Router* m_router = nullptr;
    QWidget* m_editor = nullptr;
    CBrightfoldPlugin* m_plugin;
    int32_t m_productCode;
    PresetBrowser* m_browser = nullptr;
    QString m_saveFolder;
    QPointer<QMenu> m_presetMenu;
    int m_lastProgram = 0;
    PathObserver m_pathObserver{this};
    vqDSPProxy m_dspProxy;
};
