/*
 * Maps type names to module factories and builds modules into part records. Installed tables are
 * only noted at first; registerModuleLibrary later copies their entries into the registry, where
 * registerModuleType merges them by name. createModuleByName triggers that step if it has not run,
 * then looks the name up. Entries live in a vector, so a pointer to one is valid only until the
 * next registration or destroyModuleRegistry.
 */
#include "engine/core/modules/ModuleRegistry.h"

#include <cstring>
#include <vector>

namespace Vesk::Z6 {

namespace {

std::vector<ModuleTypeEntry>& moduleRegistry()
{
    // Built on first use, so a static initialiser in another object can register a type whatever
    // the initialisation order.
    static std::vector<ModuleTypeEntry> registry;
    return registry;
}

bool g_libraryRegistered = false;

ModuleTypeEntry* find(const char* name)
{
    if (!name)
        return nullptr;
    for (ModuleTypeEntry& e : moduleRegistry())
        if (std::strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

// The installed tables, in installation order. Constant-initialised, so an installer running
// from another object's static initialiser finds it ready whatever the link order.
struct InstalledTable {
    const ModuleTypeEntry* types;
    int32_t count;
    TableRole role;
};
constexpr int32_t kMaxTables = 4;
InstalledTable g_tables[kMaxTables] = {};
int32_t g_tableCount = 0;

void registerTables(TableRole role)
{
    // Walks the tables in installation order and takes just the given role, which lets the caller
    // run libraries before suppliers.
    for (int32_t t = 0; t < g_tableCount; ++t)
        if (g_tables[t].role == role)
            for (int32_t i = 0; i < g_tables[t].count; ++i)
                registerModuleType(g_tables[t].types[i].name, g_tables[t].types[i].factory,
                                   g_tables[t].types[i].category);
}

} // namespace

void registerModuleType(const char* name, ModuleFactory factory, int32_t category)
{
    if (!name)
        return;
    if (ModuleTypeEntry* existing = find(name)) {
        // A factory already set is not overwritten, and the category of the first registration
        // stays in either case.
        if (!existing->factory && factory)
            existing->factory = factory; // a library placeholder gets its module
        return;
    }
    moduleRegistry().push_back({name, factory, category});
}

bool installModuleTable(const ModuleTypeEntry* types, int32_t count, TableRole role)
{
    if (!types || count <= 0 || g_tableCount == kMaxTables)
        return false;
    // Tables are told apart by address, not by content.
    for (int32_t t = 0; t < g_tableCount; ++t)
        if (g_tables[t].types == types)
            return true;
    g_tables[g_tableCount++] = {types, count, role};
    return true;
}

void registerModuleLibrary()
{
    // Libraries first, in their order; then the suppliers, which fill the libraries'
    // placeholders or append their own types.
    registerTables(TableRole::Library);
    registerTables(TableRole::Supplier);
    g_libraryRegistered = true;
}

bool moduleLibraryRegistered() { return g_libraryRegistered; }

void createModuleByName(PartRecord& record, const char* typeName, vqDSP_Parent* parent,
                        veskPlugin::vqStreamInfo* streamInfo)
{
    if (!g_libraryRegistered)
        registerModuleLibrary();
    if (!typeName)
        return;
    // Names are unique in the registry, so at most one entry matches. One without a factory is
    // passed over and the record stays as it was.
    for (const ModuleTypeEntry& e : moduleRegistry()) {
        if (!e.factory || std::strcmp(e.name, typeName) != 0)
            continue;
        // Stores the registry's pointer rather than typeName, so the record does not depend on how
        // long the caller's string lives.
        record.typeName = e.name;
        record.module = e.factory(parent, streamInfo);
        record.category = e.category;
        // Both flags rest on the numeric order of PartCategory; the first takes everything from
        // MidiGroup to MidiEffect.
        record.receivesMidi = e.category >= PartCategory::MidiGroup && e.category <= PartCategory::MidiEffect;
        record.isMidiGroup = e.category == PartCategory::MidiGroup || e.category == PartCategory::MidiProcessor;
    }
}

void destroyModuleRegistry()
{
    // Swapping with an empty vector releases the storage, which clear() would keep. Types
    // registered directly are gone too and must be registered again.
    std::vector<ModuleTypeEntry>().swap(moduleRegistry());
    g_libraryRegistered = false;
}

int32_t moduleRegistrySize() { return static_cast<int32_t>(moduleRegistry().size()); }

const ModuleTypeEntry* moduleRegistryEntry(int32_t i)
{
    return i >= 0 && i < moduleRegistrySize() ? &moduleRegistry()[static_cast<size_t>(i)] : nullptr;
}

const ModuleTypeEntry* findModuleType(const char* name) { return find(name); }

} // namespace Vesk::Z6
