/*
 * Carries text between UTF-8 strings and the fixed fields of the interface, going through single
 * code points where the encoding changes. copyText16 draws them from decodeUtf8 and writes one or
 * two units for each; text16ToUtf8 joins units into code points and hands them to appendUtf8. Both
 * copy functions zero the whole rest of the field, so no old content stays behind the text.
 */
#include "platform/vst3/strings.h"

#include <cstring>

namespace Steinberg {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at s; advances s. Malformed input gives U+FFFD and one byte.
char32_t decodeUtf8(const unsigned char*& s)
{
    const unsigned char c = *s;
    int length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c < 0x80) {
        ++s;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        length = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, cp = c & 0x07, min = 0x10000;
    } else {
        ++s;
        return 0xFFFD;
    }
    // The terminating zero is no continuation byte, so a sequence cut short by the end of the
    // string stops here before anything past the terminator is read.
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(s[i])) {
            ++s;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    s += length;
    // min catches overlong forms: C0 80 decodes to 0, below 0x80. By now s is past the whole
    // sequence, so it yields a single U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

void copyText8(char8* dst, std::size_t size, const char* src)
{
    if (!dst || size == 0)
        return;
    std::size_t n = src ? std::strlen(src) : 0;
    // src[n] is the first byte left out. With size 4 and the bytes 61 62 C3 A9, n starts at 3,
    // finds A9 and drops to 2, so only "ab" is copied.
    if (n > size - 1) {
        n = size - 1;
        // Back off to the start of the sequence that would be cut.
        while (n > 0 && isContinuation(static_cast<unsigned char>(src[n])))
            --n;
    }
    if (n)
        std::memcpy(dst, src, n);
    std::memset(dst + n, 0, size - n);
}

void copyText16(char16* dst, std::size_t count, const char* utf8)
{
    if (!dst || count == 0)
        return;
    std::size_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    while (*s) {
        const char32_t cp = decodeUtf8(s);
        if (cp >= 0x10000) {
            if (n + 2 > count - 1)
                break;
            // U+1F600 gives v = 0xF600, hence the units D83D and DE00.
            const char32_t v = cp - 0x10000;
            dst[n++] = static_cast<char16>(0xD800 + (v >> 10));
            dst[n++] = static_cast<char16>(0xDC00 + (v & 0x3FF));
        } else {
            if (n + 1 > count - 1)
                break;
            dst[n++] = static_cast<char16>(cp);
        }
    }
    while (n < count)
        dst[n++] = 0;
}

std::string text16ToUtf8(const char16* src, std::size_t count)
{
    std::string out;
    if (!src)
        return out;
    for (std::size_t i = 0; i < count && src[i]; ++i) {
        char32_t cp = src[i];
        // The bound on i + 1 comes before the read, as a field may end without a terminator. A
        // half without its partner becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

} // namespace Steinberg
