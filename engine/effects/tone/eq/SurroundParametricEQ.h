#pragma once
// The six-band equaliser for surround signals ("SurroundParametricEQ"): the parametric
// equaliser's bands and output gain run with one set of filters over the first five channels
// (L R Ls Rs C); the LFE channel and any after it are left alone. An editor reads the
// combined magnitude response (data 27). The stereo form's template, on five channels.

#include "engine/effects/tone/eq/ParametricEQ.h"

namespace Vesk::Z6 {

using SurroundParametricEQ = ParametricEqualiser<5>;

} // namespace Vesk::Z6
