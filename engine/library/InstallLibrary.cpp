// Hands the library's table to the registry when the program or plug-in loads. Programs
// link this library whole (an object nobody names is otherwise dropped); the registry keeps
// the table until its first lookup registers it.

#include "engine/core/modules/ModuleRegistry.h"
#include "engine/library/LibraryTypes.h"

namespace Vesk::Z6 {
namespace {

struct InstallLibrary {
    InstallLibrary()
    {
        int32_t count = 0;
        const ModuleTypeEntry* types = libraryModuleTypes(&count);
        installModuleTable(types, count, TableRole::Library);
    }
};

const InstallLibrary g_installLibrary;

} // namespace
} // namespace Vesk::Z6
