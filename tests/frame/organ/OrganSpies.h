/*
 * Lets a test see what the organ instance sends to its modules and to its host. Call
 * registerSpies() before the instance makes its modules: the registry then holds make() for each
 * type name, and the modules it creates are these spies. Organ, Cabinet and Host append to public
 * vectors in call order, while Cabinet and Input answer reads from public fields that a test can
 * change. Organ::last() and Organ::listing() are static, so they reach across instances and a test
 * must put the listing switch back itself.
 */
#pragma once
// Spy modules for the organ's four part types, registered in the engine's module registry
// in place of the real ones, and a host adapter that records what the instance tells the
// host.

#include "frame/assignments/AssignmentDoubles.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "frame/router/AutomationInterface.h"
#include "frame/plugin/PluginObjectModel.h"
#include "frame/organ/CabinetResponses.h"
#include "organ/voice/OrganPartEngine.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace spies {

struct EngineWrite {
    int32_t part;
    int32_t id;
    float value;
};

class Organ : public doubles::TableModule,
              public organ::IOrganPartEngine {
public:
    // The engine creates the module, so the test has no pointer of its own; last() gives it the
    // newest one.
    explicit Organ(vqDSP_Parent* owner) : doubles::TableModule(owner, "Plexo", 40, "Organ") { last() = this; }
    ~Organ() override
    {
        // Clears the pointer only if it is still this object's. When a second organ is made before
        // the first is destroyed, last() goes on pointing at the second.
        if (last() == this)
            last() = nullptr;
    }

    bool loadBankContainer() override
    {
        log.push_back("load banks");
        return true;
    }
    // Read through the static switch, so a test can turn listing on before the module exists.
    bool bankListingEnabled() override { return listing(); }
    void writeBankListing(std::FILE* file) override
    {
        log.push_back("listing");
        std::fputs("banks\n", file);
        // The file is closed here, so the caller hands it over and must not use or close it
        // afterwards.
        std::fclose(file);
    }
    void setEngineParameter(int32_t part, int32_t id, float value) override { writes.push_back({part, id, value}); }
    void setActiveParts(int32_t count) override { log.push_back("active parts " + std::to_string(count)); }

    std::vector<std::string> log;
    // Kept apart from log, so the order of a parameter write relative to a logged call is not
    // recorded.
    std::vector<EngineWrite> writes;

    // A static inside the function needs no definition in a source file, and returning a reference
    // lets callers assign to it.
    static Organ*& last()
    {
        static Organ* organ = nullptr;
        return organ;
    }
    static bool& listing()
    {
        static bool on = false;
        return on;
    }
};

class Cabinet : public doubles::TableModule {
public:
    explicit Cabinet(vqDSP_Parent* owner) : doubles::TableModule(owner, "Convolver", 20, "Cab") {}

    bool setData(int32_t id, const void* data, int32_t length) override
    {
        // The pointer is also kept as a plain integer and not read, so a call that carries a
        // number in place of an address can be checked too.
        Call call{id, length, {}, reinterpret_cast<intptr_t>(data)};
        // Here length counts floats, not bytes: a length of 1024 copies 1024 samples. They are
        // copied because the caller's buffer need not outlive the call.
        if (id == organ::kCabinetResponsesData && data && length > 0)
            call.samples.assign(static_cast<const float*>(data), static_cast<const float*>(data) + length);
        // Other ids are accepted but not recorded, so the size of calls counts just these two
        // kinds.
        if (id == organ::kCabinetResponsesData || id == organ::kCabinetCountData)
            calls.push_back(call);
        return true;
    }
    const void* getData(int32_t id, int32_t* length) override
    {
        // One id is answered; for the rest the length is set to 0 as well, so the caller is not
        // left with an old value.
        if (id != 29) {
            *length = 0;
            return nullptr;
        }
        *length = 4;
        // Points at the member itself, so a value the test stores in light is seen at the next
        // read. The 4 is the size of that float in bytes.
        return &light;
    }
    struct Call {
        int32_t id;
        int32_t length;
        std::vector<float> samples;
        intptr_t value;
    };
    std::vector<Call> calls;
    float light = 0.75f;
};

class Input : public doubles::TableModule {
public:
    explicit Input(vqDSP_Parent* owner) : doubles::TableModule(owner, "Input", 4, "In")
    {
        setParameter(0, 0.8f); // a level that the instrument must silence
    }
    const void* getData(int32_t id, int32_t* length) override
    {
        if (id != 2) {
            *length = 0;
            return nullptr;
        }
        *length = 4;
        return &meter;
    }
    // Returned by address from getData(), so a test can change it between two reads.
    float meter = 0.25f;
};

class Amp : public doubles::TableModule {
public:
    explicit Amp(vqDSP_Parent* owner) : doubles::TableModule(owner, "Amp", 10, "Amp") {}
};

// The registry takes plain function pointers; each instantiation is one, building its spy for the
// given parent. The new object belongs to the caller.
template <class M>
vqDSP* make(vqDSP_Parent* parent, veskPlugin::vqStreamInfo*)
{
    return new M(parent);
}

// A fresh registry holding the four spies.
inline void registerSpies()
{
    // Empties the registry first, so no real type stays registered under the names below.
    Vesk::Z6::destroyModuleRegistry();
    // The engine looks types up by these names, which differ from the spies' class names:
    // "PlexoPart" yields an Organ.
    Vesk::Z6::registerModuleType("PlexoPart", &make<Organ>, 2);
    Vesk::Z6::registerModuleType("AudioInput", &make<Input>, 4);
    Vesk::Z6::registerModuleType("LeslieAmp", &make<Amp>, 4);
    Vesk::Z6::registerModuleType("Convolver", &make<Cabinet>, 4);
}

// The processor as the instance sees it: its parent interface and the host's automation.
class Host : public veskPlugin::CExternalInterfaceAdapter,
             public veskPlugin::IDSPParentInterface,
             public veskPlugin::IAutomationInterface {
public:
    Host() : veskPlugin::CExternalInterfaceAdapter(vesk::InterfaceId::Automation) {}

    bool setData(int32_t, const void*, int32_t) override { return false; }
    const void* getData(int32_t, int32_t* length) override
    {
        *length = 0;
        return nullptr;
    }
    int32_t getDataID(int32_t) override { return 0; }
    void childParameterChanged(veskPlugin::IDSPInterface*, int32_t index, float value) override
    {
        changes.push_back({index, value});
    }
    void childNotice(veskPlugin::IDSPInterface*, int32_t) override {}

    void beginEdit(int32_t) override {}
    void performEdit(int32_t, float) override {}
    void endEdit(int32_t) override {}
    bool acceptsAutomationRequests(int32_t) override { return true; }
    void programNameChanged(const char* name) override
    {
        // A null name is stored as text, because building a std::string from a null pointer is
        // undefined.
        programNames.push_back(name ? name : "(null)");
        // Runs after the name is stored, so the callback already finds it at the end of
        // programNames. An empty function is skipped, as calling one would throw.
        if (onProgramName)
            onProgramName();
    }
    void programListChanged() override {}

    struct Change {
        int32_t index;
        float value;
    };
    std::vector<Change> changes;
    std::vector<std::string> programNames;
    // Runs where a host reads the program list again after a new name.
    std::function<void()> onProgramName;
};

} // namespace spies
