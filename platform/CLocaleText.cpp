#include "platform/CLocaleText.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace platform {

namespace {

// Sets the C locale on this thread for its lifetime. glibc hands out its built-in C locale
// object for "C", so there is nothing to free.
class CLocaleScope {
public:
    CLocaleScope() : m_previous(cLocale() ? uselocale(cLocale()) : nullptr) {}
    ~CLocaleScope()
    {
        if (m_previous)
            uselocale(m_previous);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static locale_t cLocale()
    {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return c;
    }
    locale_t m_previous;
};

} // namespace

int scanInCLocale(const char* text, const char* format, ...)
{
    const CLocaleScope c;
    va_list args;
    va_start(args, format);
    const int read = std::vsscanf(text, format, args);
    va_end(args);
    return read;
}

int formatInCLocale(char* out, std::size_t size, const char* format, ...)
{
    const CLocaleScope c;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(out, size, format, args);
    va_end(args);
    return written;
}

} // namespace platform
