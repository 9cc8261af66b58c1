// Builds a patch from arbitrary bytes as a state text, runs it, writes its state back and
// builds a second patch from that; also applies the bytes as a parameters-only text and
// as a part text. Whatever the input, nothing may crash, and a text the patch wrote must
// be taken back and written again unchanged.
#include "engine/core/PatchTestParts.h"

#include "engine/core/base/EngineLog.h"
#include "platform/DebugOutput.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace patchtest;

// The address sanitizer keeps a freed block from reuse until 256 MB more have been freed, so
// each run's patches, parts and parsed texts would land on pages untouched for hundreds of
// runs, and faulting those in cost about two fifths of a run. A run frees well under 1 MB
// and nothing of one run is used by the next, so 32 MB still keeps every block freed in a
// run out of use until the run ends.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

namespace {

struct Engine {
    Engine()
    {
        platform::setDebugSink([](const std::string&) {});
        journal().quiet = true;
        rig = std::make_unique<Rig>(44100.0f, 128);
    }
    std::unique_ptr<Rig> rig;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Engine engine;
    Rig& rig = *engine.rig;
    // An exact-size copy: nothing may rely on a terminator after the text.
    std::vector<char> text(data, data + size);
    const auto length = static_cast<int32_t>(size);

    Z6Patch* patch = rig.instance->loadPatchFromState(text.data(), length);
    if (patch) {
        rig.instance->setPatch(0, patch);
        rig.midi({0x90, 60, 100});
        rig.midi({0xB0, 7, 90});
        rig.midi({0xE0, 0, 0x50});
        rig.render(200, 128);
        int32_t written = 0;
        const auto* saved = static_cast<const char*>(patch->getData(PatchTag::Chunk, &written));
        if (!saved)
            __builtin_trap();
        const std::string copy(saved, static_cast<size_t>(written));
        Z6Patch* again = rig.instance->loadPatchFromState(copy.data(), static_cast<int32_t>(copy.size()));
        if (!again)
            __builtin_trap(); // what the patch wrote must read back
        int32_t rewrittenLength = 0;
        const auto* rewritten = static_cast<const char*>(again->getData(PatchTag::Chunk, &rewrittenLength));
        if (!rewritten || std::string(rewritten, static_cast<size_t>(rewrittenLength)) != copy)
            __builtin_trap(); // and lose or change nothing on the way
        rig.instance->setPatch(0, again);
        again->setData(PatchTag::Parameters, text.data(), length);
        again->insertPart(0, text.data(), length, true);
        if (again->getPartCount() > 0) {
            again->replacePart(0, text.data(), length, false, true);
            again->applyPartState(0, text.data(), length, true);
        }
        rig.render(64, 64);
    }
    rig.midi({0x80, 60, 0});
    rig.instance->setPatch(0, nullptr);
    for (int i = 0; i < 4; ++i) {
        rig.render(64, 64);
        rig.instance->idle();
    }
    // A patch that never falls silent would stay listed into the next run, which then
    // depends on this one (and every run would look like a leak to the fuzzer, which
    // then runs it twice and scans the heap): what is left goes out at once, and a patch
    // taken out must be freed within a few idle calls. A patch taken out is neither
    // listed nor retired until the next block unlinks it, so a block runs before the
    // first look.
    for (Z6Patch* left : rig.instance->listedPatches())
        rig.instance->removePatch(left, true);
    for (int i = 0; i < 16; ++i) {
        rig.render(64, 64);
        rig.instance->idle();
        if (rig.instance->listedPatches().empty() && rig.instance->retiredPatchCount() == 0)
            break;
    }
    if (!rig.instance->listedPatches().empty() || rig.instance->retiredPatchCount() > 0 || journal().alive != 0)
        __builtin_trap(); // every patch and part this run built is gone
    setEngineLogLevel(0);
    return 0;
}
