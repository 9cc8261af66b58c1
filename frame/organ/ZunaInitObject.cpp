#include "frame/organ/ZunaInitObject.h"

#include "frame/info/QtApplicationSetup.h"
#include "frame/info/ToolkitHooks.h"
#include "organ/OrganTypes.h"

namespace {

// The skin's images: room for all of them in the image cache from the start.
constexpr size_t kImageCacheEntries = 1024;

} // namespace

veskPlugin::CInitObject* ZunaInitObject::create() { return new ZunaInitObject; }

ZunaInitObject::ZunaInitObject()
{
    organ::registerPartTypes();
    insertInterface(this, vesk::InterfaceId::PluginInfo);
    // A host with an application object of its own keeps it. The toolkit makes ours, with
    // its style and event filter, when the editor layer is there.
    const veskPlugin::ToolkitHooks* toolkit = veskPlugin::toolkitHooks();
    veskPlugin::createApplicationIfNone(toolkit ? toolkit->makeApplication : nullptr);
    if (toolkit && toolkit->reserveImages)
        toolkit->reserveImages(kImageCacheEntries);
}

ZunaInitObject::~ZunaInitObject()
{
    veskPlugin::deleteOwnedApplication();
    removeInterface(vesk::InterfaceId::PluginInfo);
}
