#pragma once
// A component for the VST 3 factory's tests: it answers IPluginBase and FUnknown, counts its
// references and deletes itself at the last release, and adds itself to a count of the live
// ones while it lives. Initialising and terminating it succeed.

#include "platform/vst3/pluginbase.h"
#include "platform/vst3/refcount.h"

namespace testsupport {

class CountedComponent : public Steinberg::IPluginBase {
public:
    explicit CountedComponent(int& alive) : m_alive(alive) { ++m_alive; }
    virtual ~CountedComponent() { --m_alive; }
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using namespace Steinberg;
        *obj = nullptr;
        if (answerInterface<IPluginBase>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj))
            return kResultOk;
        return kNoInterface;
    }
    Steinberg::uint32 addRef() override { return m_refs.retain(); }
    Steinberg::uint32 release() override
    {
        const Steinberg::uint32 n = m_refs.drop();
        if (n == 0)
            delete this;
        return n;
    }
    Steinberg::tresult initialize(Steinberg::FUnknown*) override { return Steinberg::kResultOk; }
    Steinberg::tresult terminate() override { return Steinberg::kResultOk; }

private:
    Steinberg::RefCount m_refs;
    int& m_alive;
};

} // namespace testsupport
