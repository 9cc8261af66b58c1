#pragma once
// Integers and floats loaded from byte buffers in a stated byte order: the reads of file,
// bank and state formats. They only assemble the bytes; the caller has checked that the
// bytes lie inside its buffer. The signed loads are the unsigned ones' two's-complement
// value (a 16-bit one sign-extends when widened); the float loads take the word's bits.

#include <cstdint>
#include <cstring>

namespace Vesk::Z6::ByteOrder {

// The value whose object representation is from's bits (std::bit_cast, before C++20).
template <typename To, typename From>
inline To bitCast(const From& from)
{
    static_assert(sizeof(To) == sizeof(From), "bitCast keeps the size");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

inline uint16_t u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t u16be(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t u32le(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t u32be(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t u64le(const uint8_t* p) { return (uint64_t(u32le(p + 4)) << 32) | u32le(p); }
inline uint64_t u64be(const uint8_t* p) { return (uint64_t(u32be(p)) << 32) | u32be(p + 4); }

inline int16_t i16le(const uint8_t* p) { return static_cast<int16_t>(u16le(p)); }
inline int16_t i16be(const uint8_t* p) { return static_cast<int16_t>(u16be(p)); }
inline int32_t i32le(const uint8_t* p) { return static_cast<int32_t>(u32le(p)); }
inline int32_t i32be(const uint8_t* p) { return static_cast<int32_t>(u32be(p)); }

inline float f32le(const uint8_t* p) { return bitCast<float>(u32le(p)); }
inline float f32be(const uint8_t* p) { return bitCast<float>(u32be(p)); }
inline double f64be(const uint8_t* p) { return bitCast<double>(u64be(p)); }

} // namespace Vesk::Z6::ByteOrder
