/*
 * Keeps the process's one class factory and counts module entries, both under a single mutex. The
 * first request for a factory fills the class identity from the description document, builds the
 * two class records from it and registers them; later requests share that factory until its last
 * release. Creators sit in a static table that registration points into, so creating an object
 * reads the table at that moment.
 */
#include "frame/vst3/VstEntry.h"

#include "frame/info/QtApplicationSetup.h"
#include "frame/vst3/VstIds.h"
#include "framework/UiThread.h"
#include "platform/vst3/PluginFactory.h"
#include "platform/vst3/strings.h"

#include <cstring>
#include <mutex>

namespace veskVst {

using namespace Steinberg;

namespace {

// Not recursive: code that holds it must not call release, moduleEntry or another function here
// that locks it.
std::mutex& entryMutex()
{
    static std::mutex m;
    return m;
}

// Constant-initialised: safe to fill from other translation units' static initialisers.
ClassCreator g_creators[2] = {nullptr, nullptr};
int g_moduleEntries = 0;

class EntryFactory;
// Holds no reference of its own, so it must be cleared before the object is deleted.
EntryFactory* g_factory = nullptr;

// The process's factory. Its last release clears the process-wide pointer, so the next
// GetPluginFactory makes a new one.
class EntryFactory final : public PluginFactory {
public:
    using PluginFactory::PluginFactory;

    uint32 release() override
    {
        uint32 count = 0;
        {
            // The count drops and the pointer clears under the lock getPluginFactory takes;
            // otherwise it could add a reference to a factory already at zero. The delete waits
            // until the lock is released.
            std::lock_guard<std::mutex> lock(entryMutex());
            count = m_refs.drop();
            if (count == 0 && g_factory == this)
                g_factory = nullptr;
        }
        if (count == 0)
            delete this;
        return count;
    }
};

FUnknown* createProvided(void* context)
{
    // The context is the address of a table slot, not a creator, so a creator withdrawn after
    // registration gives null here.
    const ClassCreator creator = *static_cast<ClassCreator*>(context);
    return creator ? creator() : nullptr;
}

PFactoryInfo makeFactoryInfo()
{
    PFactoryInfo info{};
    copyText8(info.vendor, kFactoryVendor);
    copyText8(info.url, kFactoryUrl);
    copyText8(info.email, kFactoryEmail);
    info.flags = PFactoryInfo::kUnicode;
    return info;
}

struct ClassRecords {
    PClassInfo2 processor;
    PClassInfo2 controller;
};

PClassInfo2 makeRecord(const Uid& cid, const char* category, uint32 flags, const char* subCategories)
{
    const ClassIdentity& id = classIdentity();
    PClassInfo2 info{};
    std::memcpy(info.cid, cid.data(), sizeof(TUID));
    info.cardinality = PClassInfo::kManyInstances;
    copyText8(info.category, category);
    copyText8(info.name, id.className.c_str());
    info.classFlags = flags;
    copyText8(info.subCategories, subCategories);
    copyText8(info.vendor, ""); // hosts show the factory's vendor
    copyText8(info.version, id.classVersion.c_str());
    copyText8(info.sdkVersion, kSdkVersionText);
    return info;
}

// Built once per process; the host matches createInstance against these ids, so the
// identity is filled first.
const ClassRecords& classRecords()
{
    // A function-local static is initialised once even with several threads calling; if the
    // initialiser throws, the next call tries again.
    static const ClassRecords records = [] {
        fillClassIdentity();
        const ClassIdentity& id = classIdentity();
        return ClassRecords{
            makeRecord(id.processorClassId, "Audio Module Class", kDistributable, id.classSubCategories.c_str()),
            makeRecord(id.controllerClassId, "Component Controller Class", 0, ""),
        };
    }();
    return records;
}

void registerRecord(PluginFactory& factory, const PClassInfo2& record, FactoryClass cls)
{
    // The slot is static and outlives every factory. If it is empty now, the class is registered
    // without a callback, and a creator provided later does not reach this factory.
    ClassCreator* slot = &g_creators[static_cast<int>(cls)];
    factory.registerClass(record, *slot ? &createProvided : nullptr, slot);
}

} // namespace

void provideClassCreator(FactoryClass cls, ClassCreator creator) { g_creators[static_cast<int>(cls)] = creator; }

IPluginFactory* getPluginFactory()
{
    try {
        std::lock_guard<std::mutex> lock(entryMutex());
        if (g_factory) {
            g_factory->addRef();
            return g_factory;
        }
        static const PFactoryInfo info = makeFactoryInfo();
        auto* factory = new EntryFactory(info);
        const ClassRecords& records = classRecords();
        registerRecord(*factory, records.processor, FactoryClass::Processor);
        registerRecord(*factory, records.controller, FactoryClass::Controller);
        // Published only after both classes are registered, so an exception before this leaves no
        // half-filled factory to share. The caller takes over the reference the new object starts
        // with.
        g_factory = factory;
        return factory;
    } catch (...) {
        // Nothing may reach the host as an exception.
        return nullptr;
    }
}

bool moduleEntry(void* handle)
{
    (void)handle;
    std::lock_guard<std::mutex> lock(entryMutex());
    // After two entries and two exits, only the first entry has recorded the thread and only the
    // second exit deletes the application.
    if (g_moduleEntries++ == 0)
        vesk::recordUiThread();
    return true;
}

bool moduleExit()
{
    std::lock_guard<std::mutex> lock(entryMutex());
    if (g_moduleEntries == 0)
        return false;
    if (--g_moduleEntries == 0)
        veskPlugin::deleteOwnedApplication();
    return true;
}

int moduleEntryCount()
{
    std::lock_guard<std::mutex> lock(entryMutex());
    return g_moduleEntries;
}

} // namespace veskVst
