#pragma once
// The trance gate's 32 factory patterns, as the texts that 'THCC' decodes into the slots.

#include <cstdint>

namespace Vesk::Z6::TranceGatePatterns {

constexpr int32_t kCount = 32;
constexpr int32_t kTextLength = 322;

struct Factory {
    const char* name;
    const char* text;
};

extern const Factory kFactory[kCount];

} // namespace Vesk::Z6::TranceGatePatterns
