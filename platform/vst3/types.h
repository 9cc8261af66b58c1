#pragma once
// Basic types and result codes of the VST 3 binary interface, as laid out on Linux x86-64.
// Our own declarations: only sizes, values and calling convention have to match the hosts.

#include <cstdint>

namespace Steinberg {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

using char8 = char;
// UTF-16 code unit. Not wchar_t, which is 32 bits on Linux.
using char16 = char16_t;
using TBool = uint8;
using tresult = int32;

// A 16-byte interface or class identifier, passed as a pointer to its first byte.
using TUID = char[16];
using FIDString = const char8*;

// Result codes. Linux uses the non-COM values: only ok/true/false agree with Windows.
constexpr tresult kNoInterface = -1;
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = kResultOk;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;

static_assert(sizeof(char16) == 2, "char16 is a UTF-16 unit");
static_assert(sizeof(TBool) == 1, "TBool is one byte");
static_assert(sizeof(TUID) == 16, "an identifier is 16 bytes");

namespace Vst {
using TChar = char16;
using String128 = TChar[128];
static_assert(sizeof(String128) == 256, "String128 is 128 UTF-16 units");
} // namespace Vst

} // namespace Steinberg
