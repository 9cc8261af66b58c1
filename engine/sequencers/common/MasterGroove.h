#pragma once
// The master groove curve as a sequencer's audio side takes it from its owner: the 16
// steps the owner answers for 'mgrv' (64 bytes), copied so that the answer may change
// while a note is timed by them.

#include "framework/FourCC.h"
#include "framework/vqDSP.h"

#include <cstdint>
#include <cstring>

namespace Vesk::Z6 {

// The owner's master groove copied into curve and curve returned; null when there is no
// owner or it answers no 64-byte curve.
inline const float* masterGroove(vqDSP_Parent* owner, float (&curve)[16])
{
    int32_t length = 0;
    const void* answer = owner ? owner->getData(vesk::fourCC("mgrv"), &length) : nullptr;
    if (!answer || length != 64)
        return nullptr;
    std::memcpy(curve, answer, sizeof curve);
    return curve;
}

} // namespace Vesk::Z6
