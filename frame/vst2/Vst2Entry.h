#pragma once
// The VST 2 entry: the adapter over the process's class factory, with the class identity of
// the description document. The exported VSTPluginMain of the VST 2 library calls these.

#include "platform/vst2/abi.h"

namespace Steinberg::Vst {
class VESKVst2Wrapper;
}

namespace veskVst {

// Fills the class identity and builds the adapter over GetPluginFactory's factory; null
// when the processor cannot be made or initialised.
Steinberg::Vst::VESKVst2Wrapper* createEffectInstance(audioMasterCallback host);

// VSTPluginMain: null without a host callback, when the host answers 0 to the version
// query (nothing is created then), or when the adapter cannot be made.
AEffect* vstPluginMain(audioMasterCallback host);

} // namespace veskVst
