/*
 * Finds the module's part through its owning patch and reads the stored parameter; without a
 * patch, value stays untouched.
 */
#include "vqHXPI/vqQtGUI/core/PatchPartValue.h"

#include "engine/core/patch/Z6Patch.h"

bool patchPartValue(vqDSP* module, int32_t index, float& value)
{
    auto* patch = module ? dynamic_cast<Vesk::Z6::Z6Patch*>(module->getOwner()) : nullptr;
    if (!patch)
        return false;
    const int32_t part = patch->findPart(module);
    value = part >= 0 ? patch->getPartParameter(part, index) : 0.0f;
    return true;
}
