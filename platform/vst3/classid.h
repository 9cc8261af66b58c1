#pragma once
// Class identifiers written as text.

#include "platform/vst3/funknown.h"

#include <string>
#include <string_view>

namespace Steinberg {

// Parses a 32-digit hexadecimal class id in the COM-compatible layout the description
// documents use: digits 0-7 are a 32-bit number stored little-endian in bytes 0-3, digits
// 8-11 and 12-15 16-bit numbers stored little-endian in bytes 4-5 and 6-7, digits 16-31 the
// bytes 8-15 in order. Any other length or a non-hexadecimal digit gives false and leaves
// out all zero.
bool parseClassIdText(std::string_view text, Uid& out);

// The 32 upper-case hexadecimal digits of the bytes in memory order, the form hosts print.
std::string uidToString(const char* uid16);
inline std::string uidToString(const Uid& uid) { return uidToString(uid.data()); }

} // namespace Steinberg
