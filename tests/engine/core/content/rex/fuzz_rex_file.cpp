// Decodes arbitrary bytes as a REX loop through the stand-in decoder, which passes on
// whatever the bytes claim (slice counts, rates, lengths, positions): the REX sample must
// refuse what no loop can hold, and whatever it keeps must be consistent with its data.
#include "engine/core/content/rex/RexLoader.h"
#include "engine/core/content/rex/SampleREX.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setRexLibraryFolder(ZUNA_REX_STANDINS "/good");
    if (!ready || size > (1u << 16))
        return 0;
    for (bool endToEnd : {true, false}) {
        auto* bytes = new uint8_t[size + 1];
        if (size)
            std::memcpy(bytes, data, size);
        SampleREX sample("fuzz.rx2", bytes, static_cast<int32_t>(size), nullptr, endToEnd);
        if (sample.failed()) {
            if (sample.data || sample.frames)
                __builtin_trap();
            continue;
        }
        if (sample.frames < 1 || (sample.channels != 1 && sample.channels != 2) || !sample.markers
            || static_cast<int64_t>(sample.frames) * sample.channels * 4 != static_cast<int64_t>(sample.size))
            __builtin_trap();
        for (int32_t i = 0; i < sample.markerCount; ++i)
            if (sample.markers[i].frame < 0 || sample.markers[i].frame > sample.frames)
                __builtin_trap();
    }
    return 0;
}
