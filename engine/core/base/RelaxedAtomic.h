#pragma once
// Values that one thread writes while another reads them.
//
// RelaxedAtomic<T> is a value handed over on its own: a relaxed atomic of the plain type's
// size, so records whose layout others read keep it. It reads and writes like the plain
// type, but it orders nothing around it; a value whose writer publishes other data with it
// is a std::atomic with release and acquire instead. A read-modify-write through it
// (x = x + 1) is two separate accesses: right only where one thread writes.
//
// loadAcquire and storeRelease give atomic access to a plain pointer field that must keep
// its type, because code outside the engine links and walks such fields by address (the
// links of assignment chains): what std::atomic_ref does, with the compiler's built-ins.

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Vesk::Z6 {

template <class T>
class RelaxedAtomic {
    static_assert(std::atomic<T>::is_always_lock_free, "the audio thread never waits for a value");

public:
    constexpr RelaxedAtomic(T value = T()) noexcept : m_value(value) {}
    RelaxedAtomic(const RelaxedAtomic& other) noexcept : m_value(other.get()) {}
    RelaxedAtomic& operator=(const RelaxedAtomic& other) noexcept
    {
        set(other.get());
        return *this;
    }
    RelaxedAtomic& operator=(T value) noexcept
    {
        set(value);
        return *this;
    }
    operator T() const noexcept { return get(); }

    T get() const noexcept { return m_value.load(std::memory_order_relaxed); }
    void set(T value) noexcept { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

static_assert(sizeof(RelaxedAtomic<float>) == sizeof(float) && sizeof(RelaxedAtomic<uint8_t>) == 1
                  && sizeof(RelaxedAtomic<bool>) == sizeof(bool) && sizeof(RelaxedAtomic<int32_t>) == 4,
              "a shared value keeps the plain type's size");

template <class T>
inline T* loadAcquire(T* const& field) noexcept
{
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

template <class T>
inline void storeRelease(T*& field, std::common_type_t<T*> value) noexcept
{
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

} // namespace Vesk::Z6
