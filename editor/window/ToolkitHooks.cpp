// The toolkit's side of the information objects' start-up, installed when the editor
// library loads and removed at unload: the toolkit's application object, its query hook
// and the image cache. Final targets link this whole (with the editor's classes).
#include "frame/info/ToolkitHooks.h"
#include "vqHXPI/vqQtGUI/app/vqApplication.h"
#include "vqHXPI/vqQtGUI/render/PixmapCache.h"

namespace {

// The toolkit's application object; its constructor turns the animated UI effects off,
// gives the toolkit's widgets their shared style and sets up the environment (the native
// event filter).
QCoreApplication* makeToolkitApplication(int& argc, char** argv) { return new vqApplication(argc, argv); }

const veskPlugin::ToolkitHooks kToolkitHooks = {&makeToolkitApplication, &vqApplication::setQueryHook,
                                                &reservePixmapCache};

struct ToolkitHookInstaller {
    ToolkitHookInstaller() { veskPlugin::setToolkitHooks(&kToolkitHooks); }
    ~ToolkitHookInstaller()
    {
        if (veskPlugin::toolkitHooks() == &kToolkitHooks)
            veskPlugin::setToolkitHooks(nullptr);
    }
};

const ToolkitHookInstaller s_toolkitHooks;

} // namespace
