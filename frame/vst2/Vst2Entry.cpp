#include "frame/vst2/Vst2Entry.h"

#include "frame/vst3/VeskVstController.h"
#include "frame/vst3/VeskVstProcess.h"
#include "frame/vst2/Vst2VeskWrapper.h"
#include "frame/vst3/VstEntry.h"
#include "frame/vst3/VstIds.h"

namespace veskVst {

Steinberg::Vst::VESKVst2Wrapper* createEffectInstance(audioMasterCallback host)
{
    // The adapter wraps these two classes: the factory must be able to make them even where
    // nothing else of the library named them.
    provideClassCreator(FactoryClass::Processor, &Steinberg::Vst::VeskVstProcess::createInstance);
    provideClassCreator(FactoryClass::Controller, &Steinberg::Vst::VeskVstController::createInstance);
    fillClassIdentity();
    const ClassIdentity& id = classIdentity();
    return Steinberg::Vst::VESKVst2Wrapper::create(getPluginFactory(), id.processorClassId, id.vst2UniqueId, host);
}

AEffect* vstPluginMain(audioMasterCallback host)
{
    if (!host || host(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    try {
        Steinberg::Vst::VESKVst2Wrapper* effect = createEffectInstance(host);
        return effect ? effect->getAeffect() : nullptr;
    } catch (...) {
        // Nothing may reach the host as an exception.
        return nullptr;
    }
}

} // namespace veskVst
