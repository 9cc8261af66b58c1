// The view block the stretching player's editor reads and writes: region and loop fractions.
#include "engine/loops/stretch/StretchView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Lays the five doubles back to back from byte 0, mark first, and leaves the rest zero. A double
// goes in only if it fits whole: 40 bytes hold exactly the five, 41 the same five and one zero
// byte, the edge two rows below test.
std::vector<uint8_t> viewBlock(double mark, double start, double end, double loopLength, double loopEnd,
                               bool swap = false, size_t length = 104)
{
    std::vector<uint8_t> bytes(length, 0);
    const double d[5] = {mark, start, end, loopLength, loopEnd};
    for (size_t i = 0; i < 5 && i * 8 + 8 <= length; ++i) {
        std::memcpy(bytes.data() + i * 8, &d[i], 8);
        // Turns round the eight bytes of this one double, so the fields keep their order and only
        // the byte order within each changes.
        if (swap)
            std::reverse(bytes.begin() + long(i * 8), bytes.begin() + long(i * 8 + 8));
    }
    return bytes;
}

} // namespace

TEST(StretchView, EditorBlocksHeldInsideTheSample)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        StretchView::Read read;
        double start, end, loopLength, loopEnd; // after the call, starting from the defaults
    };
    // Rows not taken expect 0, 1, 0, 1, the defaults of a fresh view. In the taken rows 3.0, 2.0
    // and 1.5 come down to 1 and -0.5 up to 0, while a start of 0.9 with an end of 0.2 is swapped
    // to 0.2 and 0.9.
    const std::vector<Row> rows = {
        {"plain", viewBlock(1.0, 0.25, 0.75, 0.25, 0.5), StretchView::Read::Taken, 0.25, 0.75, 0.25, 0.5},
        {"byte-swapped", viewBlock(1.0, 0.25, 0.75, 0.25, 0.5, true), StretchView::Read::Taken, 0.25, 0.75, 0.25, 0.5},
        {"41 bytes", viewBlock(1.0, 0.1, 0.2, 0.3, 0.4, false, 41), StretchView::Read::Taken, 0.1, 0.2, 0.3, 0.4},
        {"40 bytes ignored", viewBlock(1.0, 0.1, 0.2, 0.3, 0.4, false, 40), StretchView::Read::Ignored, 0, 1, 0, 1},
        {"bad mark", viewBlock(2.0, 0.1, 0.2, 0.3, 0.4), StretchView::Read::Refused, 0, 1, 0, 1},
        {"end past the sample, start negative", viewBlock(1.0, -0.5, 3.0, 2.0, 1.5), StretchView::Read::Taken, 0, 1, 1,
         1},
        {"start after end", viewBlock(1.0, 0.9, 0.2, 0.1, 0.5), StretchView::Read::Taken, 0.2, 0.9, 0.1, 0.5},
        {"not numbers", viewBlock(1.0, nan, inf, -inf, nan), StretchView::Read::Taken, 0, 1, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StretchView view;
        EXPECT_EQ(view.read(row.bytes.data(), int32_t(row.bytes.size())), row.read);
        EXPECT_EQ(view.regionStart, row.start);
        EXPECT_EQ(view.regionEnd, row.end);
        EXPECT_EQ(view.loopLength, row.loopLength);
        EXPECT_EQ(view.loopEnd, row.loopEnd);
        // Only a block that was taken counts as a change; an ignored or refused one leaves the
        // count at 0.
        EXPECT_EQ(view.changeCount, row.read == StretchView::Read::Taken ? 1 : 0);
    }
    StretchView view;
    // A null block is refused even when the length given with it is a full 104 bytes.
    EXPECT_EQ(view.read(nullptr, 104), StretchView::Read::Refused);
}

TEST(StretchView, BlockReadsBackAsWritten)
{
    StretchView view;
    view.regionStart = 0.125;
    view.regionEnd = 0.875;
    view.loopLength = 0.25;
    view.loopEnd = 0.5;
    view.frames = 4000;
    view.playPosition = 0.3;
    view.changeCount = 7;
    int level = 0, pan = 0;
    const auto bytes = view.block(&level, &pan);
    double mark, play;
    int32_t frames, count;
    uint64_t levelAddress;
    std::memcpy(&mark, bytes.data(), 8);
    std::memcpy(&play, bytes.data() + 56, 8);
    std::memcpy(&frames, bytes.data() + 64, 4);
    std::memcpy(&levelAddress, bytes.data() + 72, 8);
    std::memcpy(&count, bytes.data() + 88, 4);
    EXPECT_EQ(mark, 1.0);
    EXPECT_EQ(play, 0.3);
    EXPECT_EQ(frames, 4000);
    // Goes through uintptr_t so that the pointer compares as a 64-bit number, whatever the pointer
    // size.
    EXPECT_EQ(levelAddress, uint64_t(reinterpret_cast<uintptr_t>(&level)));
    EXPECT_EQ(count, 7);
    // A block the view wrote must pass its own checks on the way back in: the mark is 1.0 and the
    // length above 40.
    StretchView other;
    ASSERT_EQ(other.read(bytes.data(), int32_t(bytes.size())), StretchView::Read::Taken);
    EXPECT_EQ(other.regionStart, 0.125);
    EXPECT_EQ(other.regionEnd, 0.875);
    EXPECT_EQ(other.loopLength, 0.25);
    EXPECT_EQ(other.loopEnd, 0.5);
}
