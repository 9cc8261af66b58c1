/*
 * Converts class ids between 32 hexadecimal digits and 16 bytes. The two directions are not
 * inverses, because parsing reverses the bytes of the first three number groups while printing
 * keeps memory order. A text starting with 01234567 is stored as 67 45 23 01 and printed as
 * 67452301.
 */
#include "platform/vst3/classid.h"

namespace Steinberg {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The number written by digits [first, first + count).
bool readHex(std::string_view text, std::size_t first, std::size_t count, uint32& value)
{
    value = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        const int v = hexValue(text[i]);
        if (v < 0)
            return false;
        // Each digit moves the earlier ones up by four bits, so 1, 2, A, B gives 0x12AB. More than
        // 8 digits would push the first ones out of the 32 bits.
        value = (value << 4) | static_cast<uint32>(v);
    }
    return true;
}

} // namespace

bool parseClassIdText(std::string_view text, Uid& out)
{
    out = Uid{};
    // This check also keeps the indexing in readHex within the text.
    if (text.size() != 32)
        return false;
    Uid parsed{};
    uint32 data1 = 0, data2 = 0, data3 = 0;
    if (!readHex(text, 0, 8, data1) || !readHex(text, 8, 4, data2) || !readHex(text, 12, 4, data3))
        return false;
    for (int b = 0; b < 4; ++b)
        parsed.bytes[b] = static_cast<char>((data1 >> (8 * b)) & 0xFF);
    parsed.bytes[4] = static_cast<char>(data2 & 0xFF);
    parsed.bytes[5] = static_cast<char>(data2 >> 8);
    parsed.bytes[6] = static_cast<char>(data3 & 0xFF);
    parsed.bytes[7] = static_cast<char>(data3 >> 8);
    for (int b = 0; b < 8; ++b) {
        uint32 byte = 0;
        if (!readHex(text, 16 + 2 * b, 2, byte))
            return false;
        parsed.bytes[8 + b] = static_cast<char>(byte);
    }
    out = parsed;
    return true;
}

std::string uidToString(const char* uid16)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    if (!uid16)
        return text;
    text.reserve(32);
    for (int i = 0; i < 16; ++i) {
        // Without the unsigned cast, a byte such as 0xF0 could be negative where char is signed
        // and give a negative index into digits.
        const auto byte = static_cast<unsigned char>(uid16[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace Steinberg
