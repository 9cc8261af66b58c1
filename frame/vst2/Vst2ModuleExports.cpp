// The one symbol a VST 2 host looks up in the library. Only the VST 2 library compiles
// this file; everything else reaches the same work through frame/vst2/Vst2Entry.h.

#include "frame/info/QtApplicationSetup.h"
#include "frame/vst2/Vst2Entry.h"

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    return veskVst::vstPluginMain(host);
}

namespace {

// VST 2 has no module exit: a Qt application object the plug-in made goes when the library
// is unloaded, before its code does. This runs from the library's finalisers, ahead of the
// C++ static destructors of the library, and reads nothing that has a destructor, so it
// does not depend on the order in which the run time destroys static objects.
__attribute__((destructor)) void releaseOwnedApplication() { veskPlugin::deleteOwnedApplication(); }

} // namespace
