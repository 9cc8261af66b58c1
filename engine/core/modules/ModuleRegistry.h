#pragma once
// The one place where a type name becomes a module. A patch builds each part by type name;
// the organ registers its own part types at start-up; the engine's library of module types
// is registered after them, the first time anybody asks for a module. Everything here runs
// on the UI thread and takes no lock (only the first creation of the registry is safe
// against a concurrent first use).

#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/patch/PartRecord.h"

#include <cstdint>

class vqDSP;
class vqDSP_Parent;
namespace veskPlugin {
class vqStreamInfo;
}

namespace Vesk::Z6 {

// Builds a module for a patch: parent is the patch, streamInfo its stream information. The
// caller owns the result and releases it through its release().
using ModuleFactory = vqDSP* (*)(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

struct ModuleTypeEntry {
    const char* name; // constant text owned by the registrant; the registry keeps the pointer
    ModuleFactory factory;
    int32_t category; // PartCategory
};

// Appends an entry; the first registration of a name wins (names compare exactly, with
// case). A library type whose module is not built yet is registered without a factory; a
// later registration of its name supplies the factory and keeps the library's category.
void registerModuleType(const char* name, ModuleFactory factory, int32_t category);

// Registers the library on first use, then builds the named module into the record: its
// module, the registry's name, the category and the MIDI flags. A name no entry carries,
// or whose entry has no factory, leaves the record as the caller prepared it (module null).
void createModuleByName(PartRecord& record, const char* typeName, vqDSP_Parent* parent,
                        veskPlugin::vqStreamInfo* streamInfo);

// The library's 123 types in their registration order; runs once.
void registerModuleLibrary();
bool moduleLibraryRegistered();

// Frees the registry at unload (the names are not owned) and forgets the library
// registration, as a fresh load would find it.
void destroyModuleRegistry();

int32_t moduleRegistrySize();
// Entry i in registration order, or null.
const ModuleTypeEntry* moduleRegistryEntry(int32_t i);
// The entry of a name, or null.
const ModuleTypeEntry* findModuleType(const char* name);

// The content ids of a library type, from the module's own table (ended by a record without
// a kind); null for a type that takes no content through its data blocks.
const ModuleDataId* moduleDataIds(const char* name);

} // namespace Vesk::Z6
