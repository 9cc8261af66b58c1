#pragma once
// The insert effects by type number: the one place that knows every member of the family,
// apart from the base they share, so that the members may include the base and the base
// none of them.

#include "organ/chain/fx/FX.h"

#include <cstdint>

namespace organ {

// A new effect of that type, constructed but not yet initialised (rate 44100, no buffers),
// or null for a number without a class. The caller owns it.
FX* createFx(int32_t type);

} // namespace organ
