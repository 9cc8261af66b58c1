#pragma once
// The organ's instance builds its preset controller (the editor library's preset browser
// controller) through a creator registered by name in the class registry, so that the
// frame does not link the editor library. Without a registered creator the instance has
// no preset controller: no program list, no program changes, no default preset.
//
// What the instance does with the controller: registers component() under
// InterfaceId::ProgramList and InterfaceId::ProgramChange, gives it the DSP and the
// parameter router, names its node, connects the MIDI assignments' signal
// "programChange(int)" to the slot of the same name on qObject(), asks the component
// (cross-cast to LoadDefaultPresetImpl) to load the default preset after initialisation,
// and deletes the controller with the instance.

#include "frame/plugin/ClassRegistry.h"

#include <QString>

#include <string>

class CBrightfoldPlugin;
class QObject;
class Router;
class vqDSP;

namespace vesk {
class CInterfaceComponent;
}

namespace veskPresetBrowser {

class IPresetControllerAssembly {
public:
    virtual ~IPresetControllerAssembly() = default;
    virtual vesk::CInterfaceComponent* component() = 0;
    // The receiver of "programChange(int)", MIDI program changes delivered on the UI thread.
    virtual QObject* qObject() = 0;
    virtual void setDSP(vqDSP* dsp) = 0;
    // The router whose host indices the presets' value lists follow.
    virtual void setParameterRouter(Router* router) = 0;
    virtual void setNodeName(const std::string& name) = 0;
};

// Creator arguments: the DSP (also the controller node's parent), the instance, the
// product name.
struct PresetControllerFactory {
    using Creator = IPresetControllerAssembly* (*)(vqDSP* dsp, CBrightfoldPlugin* plugin, const QString& productName);
};

inline const char* presetControllerClassName() { return "PresetBrowserController"; }

inline void registerPresetControllerCreator(PresetControllerFactory::Creator creator)
{
    vesk::registerCreator<PresetControllerFactory>(presetControllerClassName(), creator);
}

inline void unregisterPresetControllerCreator()
{
    vesk::unregisterCreator<PresetControllerFactory>(presetControllerClassName());
}

} // namespace veskPresetBrowser
