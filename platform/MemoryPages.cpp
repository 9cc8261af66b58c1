#include "platform/MemoryPages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__linux__) && defined(MADV_POPULATE_WRITE) && defined(MADV_POPULATE_READ)
#define ZUNA_HAS_POPULATE 1
#endif

namespace platform {

namespace {

#if defined(ZUNA_HAS_POPULATE)
// Asks for the whole pages inside the block (those it shares at its edges come with the
// first access); kernels without the request refuse it, which leaves the pages as they are.
void populate(const void* bytes, size_t size, int advice) noexcept
{
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (!bytes || page == 0 || (page & (page - 1)) != 0)
        return;
    const auto start = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = size > UINTPTR_MAX - start ? 0 : (start + size) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, advice);
}
#endif

} // namespace

void backPagesForWriting(void* bytes, size_t size) noexcept
{
#if defined(ZUNA_HAS_POPULATE)
    // Large pages for the block's whole 2 MB stretches (the tonewheel sets, the rate tables):
    // a fault and a clearing each instead of 512 of them; every page of it is backed below
    // anyway, so nothing more becomes resident. Refused where large pages are off.
    constexpr uintptr_t large = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t first = (start + large - 1) & ~(large - 1);
    const uintptr_t end = size > UINTPTR_MAX - start ? 0 : (start + size) & ~(large - 1);
    if (bytes && end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    populate(bytes, size, MADV_POPULATE_WRITE);
#else
    (void)bytes;
    (void)size;
#endif
}

void mapPagesForReading(const void* bytes, size_t size) noexcept
{
#if defined(ZUNA_HAS_POPULATE)
    populate(bytes, size, MADV_POPULATE_READ);
#else
    (void)bytes;
    (void)size;
#endif
}

} // namespace platform
