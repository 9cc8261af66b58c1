/*
 * Builds audio files in memory as byte vectors, from the inside out. The integer writers append to
 * the end of a buffer, the wider ones by calling the narrower, and the sample and header builders
 * turn values into bytes through them. Chunk builders frame those bytes with an identifier and a
 * size, and a container builder puts the file header before the chunks, which the caller has
 * already joined in file order. Nothing checks that the parts agree, so a header may contradict
 * its audio.
 */
#pragma once
// Audio files built byte by byte from each container's documented layout, for the reader,
// content manager and writer tests and the fuzz seeds.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Only the low 16 bits of v are written: 0x12345 gives 45 23.
inline void le16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void le32(Bytes& b, uint32_t v)
{
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
inline void le64(Bytes& b, uint64_t v)
{
    le32(b, uint32_t(v));
    le32(b, uint32_t(v >> 32));
}
inline void be16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void be32(Bytes& b, uint32_t v)
{
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}
inline void be64(Bytes& b, uint64_t v)
{
    be32(b, uint32_t(v >> 32));
    be32(b, uint32_t(v));
}
// Writes no terminating zero and no padding, so an identifier must be passed with its full four
// characters, as in "fmt ".
inline void text(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline uint32_t floatBits(float f)
{
    // Copying the bytes keeps the exact bit pattern, where a cast would convert the number: 1.0f
    // gives 0x3F800000.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline uint64_t doubleBits(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// A RIFF or IFF chunk: id, size in the given byte order, data, pad byte to even length.
inline Bytes chunk(const char* id, const Bytes& data, bool bigEndian = false)
{
    Bytes c;
    text(c, id);
    if (bigEndian)
        be32(c, uint32_t(data.size()));
    else
        le32(c, uint32_t(data.size()));
    append(c, data);
    // The pad byte is not counted in the size field: 3 data bytes give size 3 and a chunk of 12
    // bytes.
    if (data.size() & 1)
        c.push_back(0);
    return c;
}

inline Bytes fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0)
{
    // Zero asks for the derived frame size, with samples rounded up to whole bytes: 2 channels of
    // 12 bits give 2 * 2 = 4. Any other value is written as given.
    if (!blockAlign)
        blockAlign = uint16_t(channels * ((bits + 7) / 8));
    Bytes f;
    le16(f, tag);
    le16(f, channels);
    le32(f, rate);
    le32(f, rate * blockAlign);
    le16(f, blockAlign);
    le16(f, bits);
    return chunk("fmt ", f);
}

// A WAVE_FORMAT_EXTENSIBLE "fmt ": container bits, valid bits, and the sub-format's code
// (1 integer, 3 float) before the GUID's fixed tail.
inline Bytes extensibleFmtChunk(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t validBits,
                                uint16_t blockAlign, uint16_t subFormat)
{
    static const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Bytes f;
    le16(f, 0xFFFE);
    le16(f, channels);
    le32(f, rate);
    le32(f, rate * blockAlign);
    le16(f, blockAlign);
    le16(f, bits);
    // Length of the extension that follows: valid bits 2, speaker mask 4, GUID 16.
    le16(f, 22);
    le16(f, validBits);
    le32(f, channels == 2 ? 3u : 4u); // front left and right, or front centre
    le16(f, subFormat);
    f.insert(f.end(), guidTail, guidTail + 14);
    return chunk("fmt ", f);
}

inline Bytes riff(const char* magic, const Bytes& chunks)
{
    Bytes b;
    text(b, magic);
    // Counts the "WAVE" word but not the magic and the size field itself, so the finished file is
    // 8 bytes longer than this number.
    le32(b, uint32_t(chunks.size() + 4));
    text(b, "WAVE");
    append(b, chunks);
    return b;
}

inline Bytes pcm16(const std::vector<int16_t>& v)
{
    Bytes b;
    for (int16_t s : v)
        le16(b, uint16_t(s));
    return b;
}

inline Bytes pcm24(const std::vector<int32_t>& v, bool bigEndian = false)
{
    Bytes b;
    for (int32_t s : v) {
        // Only the low 24 bits are kept, in two's complement: -2 becomes FE FF FF in little-endian
        // order.
        const auto u = uint32_t(s);
        if (bigEndian) {
            b.push_back(uint8_t(u >> 16));
            b.push_back(uint8_t(u >> 8));
            b.push_back(uint8_t(u));
        } else {
            b.push_back(uint8_t(u));
            b.push_back(uint8_t(u >> 8));
            b.push_back(uint8_t(u >> 16));
        }
    }
    return b;
}

inline Bytes float32(const std::vector<float>& v, bool bigEndian = false)
{
    Bytes b;
    for (float f : v) {
        if (bigEndian)
            be32(b, floatBits(f));
        else
            le32(b, floatBits(f));
    }
    return b;
}

// 32-bit words as they stand (integer samples in any alignment).
inline Bytes words32(const std::vector<uint32_t>& v, bool bigEndian = false)
{
    Bytes b;
    for (uint32_t w : v) {
        if (bigEndian)
            be32(b, w);
        else
            le32(b, w);
    }
    return b;
}

inline Bytes float64(const std::vector<double>& v, bool bigEndian = false)
{
    Bytes b;
    for (double d : v) {
        if (bigEndian)
            be64(b, doubleBits(d));
        else
            le64(b, doubleBits(d));
    }
    return b;
}

// A 'smpl' chunk: root key, one loop from start to end (inclusive) unless end < 0.
inline Bytes smplChunk(uint32_t root, int64_t start, int64_t end, uint32_t pitchFraction = 0)
{
    Bytes s;
    for (int i = 0; i < 3; ++i)
        le32(s, 0);
    le32(s, root);
    le32(s, pitchFraction);
    le32(s, 0);
    le32(s, 0);
    le32(s, end >= 0 ? 1 : 0);
    le32(s, 0);
    // The loop record adds 24 bytes to the 36 before it. With a negative end it is left out and
    // start is ignored.
    if (end >= 0) {
        le32(s, 0);
        le32(s, 0);
        le32(s, uint32_t(start));
        le32(s, uint32_t(end));
        le32(s, 0);
        le32(s, 0);
    }
    return chunk("smpl", s);
}

// IEEE 754 80-bit extended, big-endian, for a positive integer rate.
inline void extended(Bytes& b, double rate)
{
    int exponent = 0;
    double m = std::frexp(rate, &exponent); // rate = m * 2^exponent, m in [0.5, 1)
    const uint64_t mantissa = uint64_t(std::ldexp(m, 64));
    // The format's significand lies in [1, 2) and frexp's in [0.5, 1), hence the minus one. For
    // 44100 the exponent is 16, so 16398 (0x400E) is written, then the mantissa AC44 followed by
    // zeros, its top bit set.
    be16(b, uint32_t(16383 + exponent - 1));
    be64(b, mantissa);
}

inline Bytes commChunk(uint16_t channels, uint32_t frames, uint16_t bits, double rate,
                       const char* compression = nullptr)
{
    Bytes c;
    be16(c, channels);
    be32(c, frames);
    be16(c, bits);
    extended(c, rate);
    // A compression code lengthens the body from 18 to 24 bytes, the AIFF-C layout, which belongs
    // in a form of type "AIFC".
    if (compression) {
        text(c, compression);
        c.push_back(0); // empty name, padded
        c.push_back(0);
    }
    return chunk("COMM", c, true);
}

inline Bytes ssndChunk(const Bytes& audio)
{
    Bytes s;
    // Offset and block size, both zero: the audio starts right after these 8 bytes.
    be32(s, 0);
    be32(s, 0);
    append(s, audio);
    return chunk("SSND", s, true);
}

inline Bytes form(const char* type, const Bytes& chunks)
{
    Bytes b;
    text(b, "FORM");
    be32(b, uint32_t(chunks.size() + 4));
    text(b, type);
    append(b, chunks);
    return b;
}

inline Bytes cafChunk(const char* id, const Bytes& data, int64_t size = -2)
{
    Bytes c;
    text(c, id);
    // A size of -2 means the real length; any other value is written unchanged, so -1 gives eight
    // FF bytes, CAF's mark for a data chunk of unknown length. No pad byte follows.
    be64(c, uint64_t(size == -2 ? int64_t(data.size()) : size));
    append(c, data);
    return c;
}

inline Bytes cafDesc(double rate, uint32_t channels, uint32_t bits, uint32_t flags = 0, const char* format = "lpcm")
{
    Bytes d;
    be64(d, doubleBits(rate));
    text(d, format);
    be32(d, flags);
    // Bytes per packet, with one frame to a packet: 2 channels of 24 bits give 6.
    be32(d, channels * bits / 8);
    be32(d, 1);
    be32(d, channels);
    be32(d, bits);
    return cafChunk("desc", d);
}

inline Bytes caf(const Bytes& chunks)
{
    Bytes b;
    text(b, "caff");
    be16(b, 1);
    be16(b, 0);
    append(b, chunks);
    return b;
}

// The Wave64 identifiers: the four characters followed by the fixed GUID tail.
inline void w64Guid(Bytes& b, const char* fourcc)
{
    static const uint8_t riffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    static const uint8_t chunkTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    text(b, fourcc);
    // The comparison is case-sensitive: only lowercase "riff" gets the first tail.
    const uint8_t* tail = std::strcmp(fourcc, "riff") == 0 ? riffTail : chunkTail;
    b.insert(b.end(), tail, tail + 12);
}

inline Bytes w64Chunk(const char* id, const Bytes& data)
{
    Bytes c;
    w64Guid(c, id);
    // Unlike in RIFF, the size includes the 24-byte chunk header, but not the padding to 8 bytes:
    // 5 data bytes give size 29 and 32 bytes in all.
    le64(c, data.size() + 24);
    append(c, data);
    while (c.size() % 8)
        c.push_back(0);
    return c;
}

inline Bytes wave64(const Bytes& chunks)
{
    Bytes b;
    w64Guid(b, "riff");
    // The size covers the whole file: two 16-byte GUIDs and this 8-byte field make the 40.
    le64(b, chunks.size() + 40);
    w64Guid(b, "wave");
    append(b, chunks);
    return b;
}

} // namespace fixtures
