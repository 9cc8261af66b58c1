// The organ's processor state reader (or, built with ZUNA_FUZZ_CONTROLLER, its controller's)
// on arbitrary bytes, with the whole organ behind it: the embedded banks, the real parts and
// the MIDI assignments. A state is applied whole or refused whole: a refused one must leave
// the state exactly as it was, and one taken must save as a state that restores to itself.
#include "frame/organ/OrganVstRig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

organrig::OrganRig& rig()
{
    static organrig::OrganRig* r = [] {
        auto* made = new organrig::OrganRig();
        if (!made->start(44100.0, 512))
            std::abort();
        std::atexit([] { delete &rig(); });
        return made;
    }();
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    organrig::OrganRig& r = rig();
    const std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const std::vector<char> before = r.processorState();
#if defined(ZUNA_FUZZ_CONTROLLER)
    const Steinberg::tresult result = r.setControllerState(bytes);
#else
    const Steinberg::tresult result = r.setProcessorState(bytes);
#endif
    if (result != Steinberg::kResultOk && r.processorState() != before)
        std::abort(); // refused, yet something changed
    if (result == Steinberg::kResultOk) {
        const std::vector<char> saved = r.processorState();
        if (r.setProcessorState(saved) != Steinberg::kResultOk || r.processorState() != saved)
            std::abort(); // a save and a restore lost or changed something
#if defined(ZUNA_FUZZ_CONTROLLER)
        const std::vector<char> controllerSaved = r.controllerState();
        if (r.setControllerState(controllerSaved) != Steinberg::kResultOk || r.controllerState() != controllerSaved)
            std::abort();
#endif
    }
    r.process(64);
    return 0;
}
