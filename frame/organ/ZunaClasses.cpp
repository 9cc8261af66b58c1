// The organ's two classes by name, registered when the library loads and removed at
// unload: the host layer creates "VESKInitObject" and "VESKPluginInstance" through the
// class registry and never names them otherwise.
#include "frame/plugin/ClassRegistry.h"
#include "frame/organ/ZunaInitObject.h"
#include "frame/organ/ZunaPlugin.h"

namespace {

struct ZunaClasses {
    ZunaClasses()
    {
        vesk::registerInitObjectCreator("VESKInitObject", &ZunaInitObject::create);
        vesk::registerPluginInstanceCreator("VESKPluginInstance", &ZunaPlugin::create);
    }
    ~ZunaClasses()
    {
        vesk::unregisterPluginInstanceCreator();
        vesk::unregisterCreator<vesk::InitObjectFactory>("VESKInitObject");
    }
};

const ZunaClasses s_classes;

} // namespace
