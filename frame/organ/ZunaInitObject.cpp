#include "frame/organ/ZunaInitObject.h"

#include "engine/core/modules/ModuleRegistry.h"
#include "frame/info/QtApplicationSetup.h"
#include "organ/chain/Convolver.h"
#include "organ/chain/LeslieAmp.h"
#include "organ/voice/PlexoPart.h"
#include "vqHXPI/vqQtGUI/app/vqApplication.h"
#include "vqHXPI/vqQtGUI/render/PixmapCache.h"

namespace organ {

void registerPartTypes()
{
    using Vesk::Z6::PartCategory::Effect;
    using Vesk::Z6::PartCategory::Instrument;
    // The modules come with the organ voice engine and the signal chain.
    Vesk::Z6::registerModuleType("PlexoPart", &createPlexoPart, Instrument);
    Vesk::Z6::registerModuleType("LeslieAmp", createLeslieAmp, Effect);
    Vesk::Z6::registerModuleType("Convolver", createConvolver, Effect);
}

} // namespace organ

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
