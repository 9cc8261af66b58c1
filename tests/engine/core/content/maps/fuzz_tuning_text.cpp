// Reads arbitrary bytes both as a Scala scale and as a tuning text.
#include "engine/core/content/maps/TuningBlock.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Vesk::Z6;

namespace {

// Takes ownership of a reader's result: null counts as a refusal, and a block that passes is freed
// here.
void check(const uint8_t* block, uint32_t length)
{
    if (!block)
        return;
    if (length != sizeof(TuningBlock))
        __builtin_trap();
    TuningBlock b;
    std::memcpy(&b, block, sizeof b);
    // A zero in the last place keeps string reads of a cut description inside the array.
    if (b.description[127] != 0)
        __builtin_trap();
    for (float f : b.offsets)
        if (!std::isfinite(f))
            __builtin_trap();
    delete[] block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    for (int reader = 0; reader < 2; ++reader) {
        auto* text = new uint8_t[size ? size : 1];
        if (size)
            std::memcpy(text, data, size);
        // Passed by reference: the text's size goes in and the block's size comes out, so each
        // reader needs it set afresh.
        auto length = static_cast<uint32_t>(size);
        const uint8_t* block = reader ? readTuningText(text, length) : readScalaText(text, length);
        check(block, length);
    }
    return 0;
}
