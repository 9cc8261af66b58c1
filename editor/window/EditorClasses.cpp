// What the editor library registers when it loads and removes at unload: the organ's
// editor and its alert for the instance, and the organ's pages for the page factory.
// Final targets link this whole; registering creates nothing.
#include "editor/controller/Page.h"
#include "editor/controller/ShowAlertAction.h"
#include "editor/pages/FirstPage.h"
#include "editor/pages/MissingContentPage.h"
#include "editor/pages/SecondPage.h"
#include "editor/pages/SetupPage.h"
#include "editor/pages/TweakPage.h"
#include "editor/window/ZunaGUI.h"
#include "frame/editor/EditorHook.h"

namespace {

veskPlugin::IInstanceAction* createAlert(const QString& title, const QString& text)
{
    return new ShowAlertAction(title, text);
}

struct EditorClasses {
    EditorClasses()
    {
        vesk::registerCreator<veskPlugin::ProductEditorFactory>(veskPlugin::productEditorClassName(), &ZunaGUI::create);
        vesk::registerCreator<veskPlugin::AlertActionFactory>(veskPlugin::alertActionClassName(), &createAlert);
    }
    ~EditorClasses()
    {
        vesk::unregisterCreator<veskPlugin::ProductEditorFactory>(veskPlugin::productEditorClassName());
        vesk::unregisterCreator<veskPlugin::AlertActionFactory>(veskPlugin::alertActionClassName());
    }
};

const EditorClasses s_classes;

const editorPages::PageRegistration s_firstPage("FirstPage", &FirstPage::create);
const editorPages::PageRegistration s_secondPage("SecondPage", &SecondPage::create);
const editorPages::PageRegistration s_tweakPage("TweakPage", &TweakPage::create);
const editorPages::PageRegistration s_setupPage("SetupPage", &SetupPage::create);
const editorPages::PageRegistration s_missingContentPage("MissingContentPage", &MissingContentPage::create);

} // namespace
