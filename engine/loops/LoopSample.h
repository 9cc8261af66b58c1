#pragma once
// What the slice player and the time-stretcher share in loading a loop: the path a data
// id carries as text, and whether a loaded sample holds data their voices can read.

#include "engine/core/content/audio/Sample.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace Vesk::Z6::LoopSample {

// Float or 16-bit data covering the sample's frames: what the voices can read.
inline bool playable(const Sample* s)
{
    if (!s || !s->data || s->frames < 2 || (s->channels != 1 && s->channels != 2))
        return false;
    const int64_t width = s->dataCode == 16 ? 2 : s->dataCode == 32 ? 4 : 0;
    return width > 0 && static_cast<int64_t>(s->frames) * s->channels * width <= static_cast<int64_t>(s->size);
}

// The text of a data id, up to its first NUL or its length.
inline std::string textOf(const void* data, int32_t length)
{
    if (!data || length <= 0)
        return {};
    const char* text = static_cast<const char*>(data);
    return std::string(text, strnlen(text, static_cast<size_t>(length)));
}

} // namespace Vesk::Z6::LoopSample
