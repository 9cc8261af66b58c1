#pragma once
// The module library's one table of types: every type's name, factory and category in
// registration order. The library's installer hands it to the registry, which registers it
// the first time anybody asks for a module; the counts the tests and tools print come from
// it.

#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/ModuleRegistry.h"

#include <cstdint>

namespace Vesk::Z6 {

// The number of rows of the table.
extern const int32_t kLibraryTypeCount;

// The table, kLibraryTypeCount rows in registration order; count (if given) receives that
// number.
const ModuleTypeEntry* libraryModuleTypes(int32_t* count);

// The content ids of a library type, from the module's own table (ended by a record without
// a kind); null for a type that takes no content through its data blocks.
const ModuleDataId* moduleDataIds(const char* name);

} // namespace Vesk::Z6
