// A curve block as an editor, a patch or a byte-swapped session brings it, then read by a
// voice at positions the same input picks.
#include "engine/loops/stretch/BreakpointCurve.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    BreakpointCurve curve(0.5f);
    const bool taken = curve.assign(size ? data : nullptr, int32_t(size));
    curve.update();
    const auto& p = curve.active();
    if (p.empty() || p.size() > size_t(BreakpointCurve::kMaxPoints) || p[0].position != int32_t(p.size()))
        std::abort();
    if (taken && size && p.size() * 8 != size)
        std::abort();
    CurveCursor cursor;
    cursor.start(curve);
    for (size_t i = 0; i + 8 <= size && i < 4096; i += 8) {
        double x;
        std::memcpy(&x, data + i, sizeof x);
        const float v = cursor.valueAt(x);
        if (!std::isfinite(v) || v < 0.0f || v > BreakpointCurve::kMaxValue * 1.0001f)
            std::abort();
        const float w = cursor.valueAt(double(int32_t(i) * 131 - 1000));
        if (!std::isfinite(w))
            std::abort();
    }
    // A second block over the first, as the editor sends them.
    if (size > 8)
        curve.assign(data + 8, int32_t(size - 8));
    curve.update();
    cursor.valueAt(double(size));
    return 0;
}
