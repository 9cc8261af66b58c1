// Each shipped library loaded, set up with an instance that plays a few blocks, and
// unloaded again, over and over as a host scanning and reopening plug-ins does: after a few
// rounds to settle, the memory the process holds must not grow by more than 64 bytes a
// round. The thread sanitizer's allocator counts it exactly; the C library's own figures
// move with its caches (a thread's cache of freed chunks counts as in use), so the plain
// build runs the rounds without weighing them. Nor does the address sanitizer's build: it
// adds a permanent exit handler of its own after each one a library registers for a static
// object (to end its initialisation-order checks), so every load of a library with static
// objects strands the C library's blocks of exit handlers, however clean the library is;
// its leak checker still reports at exit whatever nothing points to any more.
// ZUNA_LIBRARY_CYCLES sets the number of measured rounds (200 for the full measurement); the
// test then records the mean time of the first and last ten rounds, to show whether a round
// grows dearer as rounds go by, and says every 20 rounds how far it got.
#include "sanitizers/PluginHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUNA_CYCLES_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define ZUNA_CYCLES_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZUNA_CYCLES_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ZUNA_CYCLES_THREAD_SANITIZER 1
#endif
#if defined(ZUNA_CYCLES_THREAD_SANITIZER)
// The sanitizer's own allocator counts what is allocated (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace pluginharness;

// Bytes the program has allocated and not freed; -1 where nothing counts them exactly.
long long heapInUse()
{
#if defined(ZUNA_CYCLES_THREAD_SANITIZER)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return -1;
#endif
}

int measuredCycles()
{
    const char* text = std::getenv("ZUNA_LIBRARY_CYCLES");
    const int n = text ? std::atoi(text) : 0;
#if defined(ZUNA_CYCLES_THREAD_SANITIZER) || defined(ZUNA_CYCLES_ADDRESS_SANITIZER)
    // A cycle costs seconds under the sanitizers, which watch the loading and the unloading;
    // a leak of 64 bytes shows as well in a few exact counts.
    return n > 0 ? n : 4;
#else
    return n > 0 ? n : 12;
#endif
}

class LibraryCycles : public ::testing::TestWithParam<Library> {};

TEST_P(LibraryCycles, LoadAndUnloadLeaveNoMemoryBehind)
{
    constexpr int kSettling = 3;
    constexpr long long kBytesPerCycle = 64;
    auto cycle = [&] {
        std::string why;
        std::unique_ptr<PluginHost> host = PluginHost::open(GetParam(), why);
        ASSERT_TRUE(host) << why;
        for (int64_t block = 0; block < 4; ++block)
            ASSERT_TRUE(host->processBlock(block));
        host->idle(0);
    };
    for (int i = 0; i < kSettling; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle());
    const int cycles = measuredCycles();
    const bool longRun = std::getenv("ZUNA_LIBRARY_CYCLES") != nullptr;
    std::vector<double> milliseconds;
    const long long before = heapInUse();
    for (int i = 0; i < cycles; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(cycle());
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (longRun && (i + 1) % 20 == 0)
            std::fprintf(stderr, "%s: %d rounds, the last %.0f ms\n", GetParam().name, i + 1, milliseconds.back());
    }
    if (longRun && cycles >= 20) {
        auto mean = [&](size_t from) {
            double sum = 0;
            for (size_t i = from; i < from + 10; ++i)
                sum += milliseconds[i];
            return std::to_string(static_cast<long long>(sum / 10));
        };
        RecordProperty("first_rounds_ms", mean(0));
        RecordProperty("last_rounds_ms", mean(milliseconds.size() - 10));
    }
    if (before < 0)
        return;
    const long long grown = heapInUse() - before;
    RecordProperty("cycles", cycles);
    RecordProperty("bytes_grown", std::to_string(grown));
    EXPECT_LE(grown, kBytesPerCycle * cycles) << grown / cycles << " bytes a cycle over " << cycles << " cycles";
}

INSTANTIATE_TEST_SUITE_P(Libraries, LibraryCycles, ::testing::ValuesIn(libraries()),
                         [](const ::testing::TestParamInfo<Library>& p) { return std::string(p.param.name); });

} // namespace
