#pragma once
// The organ's editor window, on the product line's editor frame: the page actions and the
// notification factory, the main form (page area, footer, preset and page buttons,
// information display), the choice of the first page and the information display's set-up.
//
// The instance builds it, hidden, on the host's first request for InterfaceId::Editor; a
// host view's attach shows it in the host's window. UI thread only.

#include "editor/window/ZunaFrameForm.h"
#include "frame/editor/BrightfoldGUI.h"
#include "frame/editor/EditorHook.h"

class CBrightfoldController;
class NotificationFactory;
class PresetBrowserController;

namespace veskPlugin {
class IDSPInterface;
}

class ZunaGUI : public CBrightfoldGUI,
                public Ui_ZunaFrame,
                public veskPlugin::IProductEditor {
    Q_OBJECT
public:
    // The machine-wide setting that offers the tweak page.
    static constexpr const char* TweakPageSetting = "TweakPage";

    explicit ZunaGUI(veskPlugin::CPlugin* plugin);
    ~ZunaGUI() override;

    // The creator registered for the instance: the editor, wired to the preset controller.
    static veskPlugin::IProductEditor* create(CBrightfoldPlugin* plugin);

    // Hides the footer's tweak page button unless the tweak page is offered.
    void attach(void* parentWindow, int32_t x, int32_t y) override;

    CBrightfoldController* pageController() const;
    bool tweakPageEnabled() const { return m_tweakPageEnabled; }
    NotificationFactory* notificationFactory() const { return m_notificationFactory; }

    // IProductEditor
    vesk::CInterfaceComponent* component() override { return this; }
    veskPlugin::IHXPIGUIInterface* editorInterface() override { return this; }
    void saveLastAssignments() override;
    // Lends the notification factory and the dispatcher to the preset controller: its
    // browser follows the DSP's preset path (3001).
    void connectPresetController(PresetBrowserController* presets);

public slots:
    void uncheckSetupPageButton();
    void checkSecondSetupPageButton();
    // Lights the footer's buttons of the page now shown, however it came (a button, a
    // stored state, the default page after another).
    void followShownPage();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void registerPageActions(CBrightfoldController* controller);

    veskPlugin::IDSPInterface* m_dsp = nullptr;
    bool m_tweakPageEnabled = false;
    NotificationFactory* m_notificationFactory = nullptr; // owned by the dispatcher
    QSize m_reportedSize;
};
