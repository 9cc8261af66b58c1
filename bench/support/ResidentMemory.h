#pragma once
// The resident set of this process (Linux), for the memory figures of the benchmarks and the
// tests that hold them.

#include <cstdlib>
#include <fstream>
#include <string>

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

} // namespace resident
