// A saved slice list text as a patch brings it: read, written back and exported.
#include "engine/loops/slices/SliceList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // The first byte picks the sample length the fields are held to.
    const int32_t frames = size ? int32_t(data[0]) * 997 : 0;
    auto list = readSliceText(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), nullptr, frames);
    if (!list)
        return 0;
    for (int32_t k = 0; k < list->count(); ++k) {
        const SliceRecord& r = list->records[size_t(k)];
        if (r.start < 0 || (frames > 0 && r.start >= frames) || r.end < r.start || r.rev < r.start || r.tag < 0
            || r.tag > 2 || list->records[size_t(k) + 1].position < r.position)
            std::abort();
    }
    const std::string text = writeSliceText(*list, "loop.wav");
    auto again = readSliceText(text.c_str(), static_cast<int32_t>(text.size() + 1), nullptr, frames);
    if (!again || again->count() != list->count())
        std::abort();
    const std::vector<int32_t> classes(size_t(list->count()), 3);
    exportSlices(*list, classes, (size & 1) != 0);
    return 0;
}
