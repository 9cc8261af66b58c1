#pragma once
// The one place where a type name becomes a module. A patch builds each part by type name;
// the organ registers its own part types at start-up; the tables installed by the module
// library (and by those supplying some of its modules) are registered after them, the first
// time anybody asks for a module. Everything here runs
// on the UI thread and takes no lock (only the first creation of the registry is safe
// against a concurrent first use).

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

// What a table installed for the first lookup is: a library lists its types in their order
// (a type whose module another library builds without a factory); a supplier fills such
// types' factories by name, or appends types of its own.
enum class TableRole : int32_t { Library, Supplier };

// Keeps a table (constant, owned by the caller) for registerModuleLibrary; safe from a
// static initialiser. A table installed twice is kept once. False when the table is null or
// empty or four are installed already.
bool installModuleTable(const ModuleTypeEntry* types, int32_t count, TableRole role);

// Registers the installed tables: every library's types in their order, then the suppliers';
// runs once.
void registerModuleLibrary();
bool moduleLibraryRegistered();

// Frees the registry at unload (the names are not owned) and forgets the library
// registration, as a fresh load would find it; the installed tables stay.
void destroyModuleRegistry();

int32_t moduleRegistrySize();
// Entry i in registration order, or null.
const ModuleTypeEntry* moduleRegistryEntry(int32_t i);
// The entry of a name, or null.
const ModuleTypeEntry* findModuleType(const char* name);

} // namespace Vesk::Z6
