#pragma once
// Room for one object that a fuzz target builds afresh for every run. A large object from the
// heap lands on newly mapped pages each time under the address sanitizer, and faulting them in
// costs more than the run; this room keeps its pages. Every run still builds and destroys a
// whole object, so no run sees what an earlier one left, and the room is poisoned between runs,
// so a pointer kept from an earlier run is reported where it is used.

#include <cstddef>
#include <new>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUNA_KEPT_STORAGE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZUNA_KEPT_STORAGE_ASAN 1
#endif
#ifdef ZUNA_KEPT_STORAGE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzzroom {

template <typename T>
class KeptStorage {
public:
    KeptStorage() { poison(); }
    KeptStorage(const KeptStorage&) = delete;
    KeptStorage& operator=(const KeptStorage&) = delete;
    ~KeptStorage() { destroy(); }

    // Builds a new object, destroying the one before if it is still there.
    template <typename... Args>
    T& build(Args&&... args)
    {
        destroy();
        unpoison();
        m_object = new (static_cast<void*>(m_bytes)) T(std::forward<Args>(args)...);
        return *m_object;
    }

    void destroy()
    {
        if (!m_object)
            return;
        m_object->~T();
        m_object = nullptr;
        poison();
    }

private:
    void poison()
    {
#ifdef ZUNA_KEPT_STORAGE_ASAN
        ASAN_POISON_MEMORY_REGION(m_bytes, sizeof m_bytes);
#endif
    }
    void unpoison()
    {
#ifdef ZUNA_KEPT_STORAGE_ASAN
        ASAN_UNPOISON_MEMORY_REGION(m_bytes, sizeof m_bytes);
#endif
    }

    alignas(T) unsigned char m_bytes[sizeof(T)];
    T* m_object = nullptr;
};

} // namespace fuzzroom
