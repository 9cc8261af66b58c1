#include "frame/organ/ZunaInitObject.h"

#include "frame/info/QtApplicationSetup.h"
#include "organ/OrganTypes.h"
#include "vqHXPI/vqQtGUI/app/vqApplication.h"
#include "vqHXPI/vqQtGUI/render/PixmapCache.h"

namespace {

// The toolkit's application object; its constructor turns the animated UI effects off,
// gives the toolkit's widgets their shared style and sets up the environment (the native
// event filter).
QCoreApplication* makeToolkitApplication(int& argc, char** argv) { return new vqApplication(argc, argv); }

// The skin's images: room for all of them in the image cache from the start.
constexpr size_t kImageCacheEntries = 1024;

} // namespace

veskPlugin::CInitObject* ZunaInitObject::create() { return new ZunaInitObject; }

ZunaInitObject::ZunaInitObject()
{
    organ::registerPartTypes();
    insertInterface(this, vesk::InterfaceId::PluginInfo);
    // A host with an application object of its own keeps it.
    veskPlugin::createApplicationIfNone(&makeToolkitApplication);
    reservePixmapCache(kImageCacheEntries);
}

ZunaInitObject::~ZunaInitObject()
{
    veskPlugin::deleteOwnedApplication();
    removeInterface(vesk::InterfaceId::PluginInfo);
}
