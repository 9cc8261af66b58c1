#include "platform/MemoryPages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A block's bytes: 0, 1, 2, ... as bytes, so any page cleared or moved shows.
std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Blocks of whole pages and of none, starting on a page and off it, reaching past one; the
// last holds whole 2 MB stretches, which may get large pages.
struct Span {
    size_t offset;
    size_t size;
};
const Span kSpans[] = {
    {0, 0}, {1, 1}, {0, 4096}, {5, 4096}, {4095, 2}, {3, 3 * 65536 + 17}, {0, 1 << 20}, {12345, (5 << 20) + 7}};

} // namespace

TEST(MemoryPages, BackingForWritingKeepsWhatTheBlockAndItsNeighboursHold)
{
    for (const Span& span : kSpans) {
        const size_t total = span.offset + span.size + 8192;
        std::vector<uint8_t> block = pattern(total);
        platform::backPagesForWriting(block.data() + span.offset, span.size);
        EXPECT_EQ(block, pattern(total)) << "offset " << span.offset << ", size " << span.size;
    }
}

TEST(MemoryPages, MappingForReadingKeepsTheBytesAndTakesReadOnlyData)
{
    constexpr size_t kSize = 6 << 20; // past every span
    static const std::vector<uint8_t> shared = pattern(kSize);
    for (const Span& span : kSpans) {
        platform::mapPagesForReading(shared.data() + span.offset, span.size);
        EXPECT_EQ(shared, pattern(kSize)) << "offset " << span.offset << ", size " << span.size;
    }
    // The program's own read-only data.
    static const char kText[] = "the library's own bytes";
    platform::mapPagesForReading(kText, sizeof(kText));
    EXPECT_STREQ(kText, "the library's own bytes");
}

TEST(MemoryPages, NothingOrAnEmptyBlockIsANoOp)
{
    platform::backPagesForWriting(nullptr, 0);
    platform::backPagesForWriting(nullptr, 1 << 20);
    platform::mapPagesForReading(nullptr, 1 << 20);
    uint8_t byte = 5;
    platform::backPagesForWriting(&byte, 0);
    platform::mapPagesForReading(&byte, 0);
    EXPECT_EQ(byte, 5);
}
