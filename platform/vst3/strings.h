#pragma once
// Filling the fixed text fields of the binary interface.

#include "platform/vst3/types.h"

#include <cstddef>
#include <string>

namespace Steinberg {

// Copies src into a field of size bytes, cut to size - 1 bytes and always terminated.
// A UTF-8 sequence is never cut in the middle.
void copyText8(char8* dst, std::size_t size, const char* src);

template <std::size_t N>
void copyText8(char8 (&dst)[N], const char* src)
{
    copyText8(dst, N, src);
}

// Converts UTF-8 into a UTF-16 field of count units, cut to count - 1 units (never
// between the two halves of a surrogate pair) and always terminated. Malformed input
// bytes become U+FFFD.
void copyText16(char16* dst, std::size_t count, const char* utf8);

template <std::size_t N>
void copyText16(char16 (&dst)[N], const char* utf8)
{
    copyText16(dst, N, utf8);
}

// Reads a terminated UTF-16 field of at most count units as UTF-8.
std::string text16ToUtf8(const char16* src, std::size_t count);

} // namespace Steinberg
