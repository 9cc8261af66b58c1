// Replaces the global allocation operators with malloc-based ones that count the
// allocations of the thread that arms the counter. Every form is replaced, the
// non-throwing and the over-aligned ones too: a form left to the runtime (or to a
// sanitizer's runtime) would hand out memory that the replaced delete then frees as
// its own, and an allocation through it would go uncounted.
//
// Include it in exactly one source file of a test program.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
// new and delete below pair through malloc and free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace alloccount {
inline thread_local bool counting = false;
inline std::atomic<int64_t> allocations{0};

inline void* take(std::size_t n) noexcept
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}

inline void* takeAligned(std::size_t n, std::align_val_t a) noexcept
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
    const auto alignment = static_cast<std::size_t>(a);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t size = ((n ? n : 1) + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, size);
}

} // namespace alloccount

void* operator new(std::size_t n)
{
    if (void* p = alloccount::take(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return alloccount::take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return alloccount::take(n); }
void* operator new(std::size_t n, std::align_val_t a)
{
    if (void* p = alloccount::takeAligned(n, a))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alloccount::takeAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alloccount::takeAligned(n, a);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
