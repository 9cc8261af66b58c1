// The preset controller's creator, registered when the library loads and removed at unload:
// the organ's instance builds its controller by name and never links this library itself.
// Registering creates nothing; the controller and its browser are made per instance.
#include "editor/presets/PresetBrowserController.h"

namespace {

struct PresetControllerClasses {
    PresetControllerClasses() { veskPresetBrowser::registerPresetControllerCreator(&PresetBrowserController::create); }
    ~PresetControllerClasses() { veskPresetBrowser::unregisterPresetControllerCreator(); }
};

const PresetControllerClasses s_classes;

} // namespace
