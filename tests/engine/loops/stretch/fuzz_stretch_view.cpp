// A view block as an editor or a byte-swapped session sends it.
#include "engine/loops/stretch/StretchView.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    StretchView view;
    view.read(size ? data : nullptr, int32_t(size));
    for (double f : {view.regionStart, view.regionEnd, view.loopLength, view.loopEnd})
        if (!std::isfinite(f) || f < 0.0 || f > 1.0)
            std::abort();
    if (view.regionStart > view.regionEnd)
        std::abort();
    const auto bytes = view.block(nullptr, nullptr);
    StretchView again;
    if (again.read(bytes.data(), int32_t(bytes.size())) != StretchView::Read::Taken
        || again.regionStart != view.regionStart || again.loopEnd != view.loopEnd)
        std::abort();
    return 0;
}
