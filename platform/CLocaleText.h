#pragma once
// Numbers in our files and saved state are written with a point. sscanf and snprintf follow
// the process's LC_NUMERIC, which belongs to the host: a host that adopted the user's
// locale reads "701.955" as 701 and writes 0.5 as "0,5". These read and write as the C
// locale does, whatever the host set. They switch this thread's locale only for the call
// (uselocale: no allocation, no lock).

#include <cstddef>

namespace platform {

// vsscanf in the C locale.
int scanInCLocale(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// vsnprintf in the C locale.
int formatInCLocale(char* out, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace platform
