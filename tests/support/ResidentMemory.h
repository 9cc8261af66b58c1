#pragma once
// The resident set of this process (Linux) and its heap in use (glibc), for the memory figures
// of the benchmarks and the tests that hold them.

#include <cstdlib>
#include <fstream>
#include <string>

#include <malloc.h>

namespace resident {

// Bytes resident now; 0 when the system does not say.
inline double bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) * 1024.0;
    return 0.0;
}

// Bytes the allocator has handed out and not had back, its own mappings of large blocks
// included: unlike the resident set, not lowered by freed memory a later allocation reuses.
inline double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

} // namespace resident
