// Arbitrary data blocks into the modules that read them: the equalisers' response point
// counts (the parametric ones' data 26, the three-band EQ's data 9) and the tags the
// effects take ('Z6zz', 'THCC'), then every curve and display read back and a block
// processed. A count outside the buffers must be refused, and nothing may read or write
// outside them.
//
// Input: a module selector byte, then records of {id selector, length, payload}.
#include "engine/core/modules/ModuleRegistry.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vesk::Z6;

namespace {

const char* const kTypes[] = {"ParametricEQ",   "SurroundParametricEQ", "ThreeBandEQ", "Flanger",
                              "VintageFlanger", "AmpSimulator",         "FuzzWah",     "Pumper"};
constexpr int32_t kIds[] = {26, 9, 27, 10, 11, 28, 0x5A367A7A /* 'Z6zz' */, 0x54484343 /* 'THCC' */, 0};
constexpr int32_t kReads[] = {9, 10, 11, 26, 27, 0x6F6D746C /* 'omtl' */, 0x63727073 /* 'crps' */};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setMaxBlockSize(256);
    const ModuleTypeEntry* entry = findModuleType(kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])]);
    if (!entry || !entry->factory)
        __builtin_trap();
    vqDSP* module = entry->factory(nullptr, &info);
    module->setStreamInfo(&info);
    size_t at = 1;
    while (at + 2 <= size) {
        int32_t id = kIds[data[at] % (sizeof kIds / sizeof kIds[0])];
        const size_t length = data[at + 1];
        at += 2;
        if (id == 0 && at + 4 <= size) { // a raw id
            std::memcpy(&id, data + at, 4);
            at += 4;
        }
        const size_t n = std::min(length, size - at);
        // An exact copy, so that a read beyond the given length is a read beyond the block.
        std::vector<uint8_t> block(data + at, data + at + n);
        module->setData(id, n ? block.data() : nullptr, static_cast<int32_t>(n));
        at += n;
    }
    for (int32_t id : kReads) {
        int32_t length = -1;
        const void* answer = module->getData(id, &length);
        if (length < 0 || (length > 0 && !answer) || length > 512 * 4)
            __builtin_trap();
        const auto* bytes = static_cast<const uint8_t*>(answer);
        volatile uint8_t sink = 0;
        for (int32_t i = 0; i < length; ++i)
            sink = sink ^ bytes[i];
        (void)sink;
    }
    std::vector<float> channels[8];
    float* buffers[8];
    for (int c = 0; c < 8; ++c) {
        channels[c].assign(256, 0.25f);
        buffers[c] = channels[c].data();
    }
    uint32_t flags = 0;
    module->process(buffers, buffers, 256, &flags, 0);
    for (const auto& c : channels)
        for (float v : c)
            if (!std::isfinite(v))
                __builtin_trap();
    module->release();
    return 0;
}
