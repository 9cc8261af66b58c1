// The VST 2 adapter's chunk reader on arbitrary bytes: the two 64-bit sizes, then the
// processor's and the controller's states behind them. Input: the chunk as a host hands it
// to effSetChunk; the first byte's low bit picks a bank or a program chunk.
#include "frame/vst3/VstTestInstance.h"
#include "frame/vst2/vst2_test_host.h"

#include "frame/vst2/Vst2Entry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

AEffect* effect()
{
    static AEffect* made = [] {
        vsttest::registerTestClasses();
        static vst2test::TestHost host;
        vst2test::currentHost() = &host;
        AEffect* e = veskVst::vstPluginMain(&vst2test::hostCallback);
        if (!e)
            std::abort();
        std::atexit([] { made->dispatcher(made, vst2::effClose, 0, 0, nullptr, 0.0f); });
        return e;
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AEffect* e = effect();
    if (size < 1)
        return 0;
    // A copy of exactly the given length, so that a read past it shows.
    std::vector<char> chunk(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
    e->dispatcher(e, vst2::effSetChunk, data[0] & 1, static_cast<intptr_t>(chunk.size()), chunk.data(), 0.0f);
    void* saved = nullptr;
    e->dispatcher(e, vst2::effGetChunk, 0, 0, &saved, 0.0f);
    return 0;
}
