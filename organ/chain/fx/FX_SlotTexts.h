#pragma once
// Small helpers the insert-effect members share for their slot names, value texts and the
// usual value mappings.

#include "organ/chain/fx/FX.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace organ::fxtext {

// printf into a caller's name or value buffer of FX::kTextCapacity bytes; a number that
// rounded to zero from below shows as zero does.
__attribute__((format(printf, 2, 3))) inline void print(char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, FX::kTextCapacity, format, args);
    va_end(args);
    FX::mendNegativeZero(text, format);
}

// The name of a slot from a member's table (null entries fall back to the kind's generic
// name); index -1 gives the member's label.
inline void slotName(const FX& fx, int32_t index, char* text, const char* label,
                     const char* const (&names)[FX::kParameterCount])
{
    if (!text)
        return;
    text[0] = '\0';
    if (index == FX::kEffectName)
        print(text, "%s", label);
    else if (index >= 0 && index < FX::kParameterCount)
        print(text, "%s", names[index] ? names[index] : FX::kindName(fx.paramKind[index]));
}

// Truncation of a scaled choice value, limited to 0..last so that it can index a table.
inline int32_t choice(float scaled, int32_t last)
{
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= static_cast<float>(last) ? last : static_cast<int32_t>(scaled);
}

// The modulation effects' LFO rate: 0.05 .. 20 Hz, 1 Hz in the middle.
inline float modulationRate(float v) { return std::exp(5.991464f * v - 2.995732f); }

} // namespace organ::fxtext
