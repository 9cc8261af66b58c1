// The three symbols a VST 3 host looks up in the module. Only the bundle compiles this
// file; everything else reaches the same work through frame/vst3/VstEntry.h.

#include "frame/vst3/VstEntry.h"

#define ZUNA_EXPORT extern "C" __attribute__((visibility("default")))

ZUNA_EXPORT Steinberg::IPluginFactory* GetPluginFactory() { return veskVst::getPluginFactory(); }

ZUNA_EXPORT bool ModuleEntry(void* handle) { return veskVst::moduleEntry(handle); }

ZUNA_EXPORT bool ModuleExit() { return veskVst::moduleExit(); }
