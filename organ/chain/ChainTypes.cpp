// Supplies the module library's host input: the library's table lists "AudioInput" in its
// place without a factory, and this table fills it when the registry registers its tables.
// Programs link this library whole (an object nobody names is otherwise dropped).

#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/patch/PartRecord.h"
#include "organ/chain/AudioInput.h"

#include <iterator>

namespace organ {
namespace {

const Vesk::Z6::ModuleTypeEntry kChainTypes[] = {
    {"AudioInput", createAudioInput, Vesk::Z6::PartCategory::Effect},
};

struct InstallChainTypes {
    InstallChainTypes()
    {
        Vesk::Z6::installModuleTable(kChainTypes, static_cast<int32_t>(std::size(kChainTypes)),
                                     Vesk::Z6::TableRole::Supplier);
    }
};

const InstallChainTypes g_installChainTypes;

} // namespace
} // namespace organ
