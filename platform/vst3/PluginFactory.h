#pragma once
// A class factory for a VST 3 module: the factory information, an ordered list of class
// records, and the creation of instances by class id. It answers IPluginFactory,
// IPluginFactory2 and IPluginFactory3.

#include "platform/vst3/factory.h"
#include "platform/vst3/refcount.h"

#include <vector>

namespace Steinberg {

class PluginFactory : public IPluginFactory3 {
public:
    // Makes a new object with one reference for the caller, or null.
    using CreateFunction = FUnknown* (*)(void* context);

    explicit PluginFactory(const PFactoryInfo& info);
    PluginFactory(const PluginFactory&) = delete;
    PluginFactory& operator=(const PluginFactory&) = delete;
    virtual ~PluginFactory();

    // Appends a class record. A null create function keeps the record visible to hosts
    // while createInstance answers kNotImplemented for it. False when the class id is
    // already registered.
    bool registerClass(const PClassInfo2& info, CreateFunction create, void* context = nullptr);

    // The context last given by the host, or null.
    FUnknown* hostContext() const { return m_hostContext.get(); }
    uint32 referenceCount() const { return m_refs.value(); }

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // IPluginFactory
    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override;
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override;

    // IPluginFactory2
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;

    // IPluginFactory3
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult setHostContext(FUnknown* context) override;

protected:
    RefCount m_refs;

private:
    struct ClassEntry {
        PClassInfo2 info;
        CreateFunction create;
        void* context;
    };
    const ClassEntry* entry(int32 index) const;

    PFactoryInfo m_info;
    std::vector<ClassEntry> m_classes;
    IPtr<FUnknown> m_hostContext;
};

} // namespace Steinberg
