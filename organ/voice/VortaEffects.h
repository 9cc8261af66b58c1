#pragma once
// The engine parts' hold on the insert effects of the signal chain: creation by type number
// and the calls a part makes on its effect. Builds without the insert-effect family make
// no effect of any type.

#include <cstdint>

#if __has_include("organ/chain/fx/FX.h")
#include "organ/chain/fx/FX.h"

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
inline void setParameter(organ::FX* effect, int32_t index, float value) { effect->setParameter(index, value); }
} // namespace vorta::effects

#else

namespace organ {
class FX;
}

namespace vorta::effects {
constexpr int32_t kParameterCount = 12;
inline organ::FX* create(int32_t) { return nullptr; }
inline void destroy(organ::FX*) {}
inline void setTempo(organ::FX*, float, float) {}
inline void setControlLink(organ::FX*, float*) {}
inline void init(organ::FX*, float) {}
inline void setParameter(organ::FX*, int32_t, float) {}
} // namespace vorta::effects

#endif
