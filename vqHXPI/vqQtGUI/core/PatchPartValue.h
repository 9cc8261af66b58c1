#pragma once
// The value a patch keeps for a parameter of one of its parts. Kept apart from the Qt code:
// the engine's part records use names that Qt defines as macros.

#include <cstdint>

class vqDSP;

// True when module's owner is a patch; value then holds the patch's stored value of the
// parameter (mute and solo codes included), or 0 when module is not among its parts.
bool patchPartValue(vqDSP* module, int32_t index, float& value);
