#pragma once
// The five-channel multi-tap echo ("MultiTapSurround"): the multi-tap delay's line, feedback
// path, crossfades, filters and tempo lock on L R Ls Rs C, with taps that split between the
// front pair and the rear pair by a per-tap rear send. The stereo form's template, on five
// channels.

#include "engine/effects/time/delays/MultiTapDelay.h"

namespace Vesk::Z6 {

using MultiTapSurround = MultiTapEcho<5>;

} // namespace Vesk::Z6
