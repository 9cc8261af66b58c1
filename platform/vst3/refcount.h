#pragma once
// Small helpers for implementing and holding FUnknown objects.

#include "platform/vst3/funknown.h"

#include <atomic>
#include <utility>

namespace Steinberg {

// The reference count of one object. It starts at 1: a new object belongs to its creator.
class RefCount {
public:
    uint32 retain() noexcept { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Answers the count after the drop; the caller deletes the object at 0.
    uint32 drop() noexcept { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    uint32 value() const noexcept { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<uint32> m_count{1};
};

// The queryInterface answer for one interface I of self, reached through the base Via
// (Via = I unless FUnknown is ambiguous). True when iid named I.
template <class I, class Via = I, class Self>
bool answerInterface(Self* self, const void* iid, void** obj)
{
    if (!sameUid(iid, I::iid.data()))
        return false;
    I* result = static_cast<I*>(static_cast<Via*>(self));
    result->addRef();
    *obj = result;
    return true;
}

// Holds one reference to an FUnknown-derived object.
template <class I>
class IPtr {
public:
    IPtr() = default;
    IPtr(std::nullptr_t) {}
    // Adds a reference of its own.
    explicit IPtr(I* object) : m_object(object)
    {
        if (m_object)
            m_object->addRef();
    }
    // Takes over the reference the caller holds.
    static IPtr adopt(I* object)
    {
        IPtr p;
        p.m_object = object;
        return p;
    }
    IPtr(const IPtr& other) : IPtr(other.m_object) {}
    IPtr(IPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    IPtr& operator=(IPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~IPtr()
    {
        if (m_object)
            m_object->release();
    }

    I* get() const { return m_object; }
    I* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Gives up the reference without releasing it.
    I* take() { return std::exchange(m_object, nullptr); }

private:
    I* m_object = nullptr;
};

// Asks object for interface I; an empty pointer when it is not offered.
template <class I, class From>
IPtr<I> queryInterfaceOf(From* object)
{
    void* result = nullptr;
    if (!object || object->queryInterface(I::iid.data(), &result) != kResultOk || !result)
        return IPtr<I>();
    return IPtr<I>::adopt(static_cast<I*>(result));
}

} // namespace Steinberg
