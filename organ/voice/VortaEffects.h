#pragma once
// The engine parts' hold on the insert effects of the signal chain: creation by type number
// and the calls a part makes on its effect.

#include "organ/chain/fx/FXFactory.h"

#include <cstdint>

namespace vorta::effects {
constexpr int32_t kParameterCount = organ::FX::kParameterCount;
inline organ::FX* create(int32_t type) { return organ::createFx(type); }
inline void destroy(organ::FX* effect) { delete effect; }
inline void setTempo(organ::FX* effect, float bpm, float quarterNotesPerSample)
{
    effect->setTempo(bpm, quarterNotesPerSample);
}
inline void setControlLink(organ::FX* effect, float* link) { effect->setControlLink(link); }
inline void init(organ::FX* effect, float rate) { effect->init(rate); }
inline void restart(organ::FX* effect) { effect->restart(); }
inline void setParameter(organ::FX* effect, int32_t index, float value) { effect->setParameter(index, value); }
} // namespace vorta::effects
