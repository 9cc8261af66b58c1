#pragma once
// A zip archive of stored (uncompressed) entries, as the bank container needs it: the same
// name and no extra field in the local and central headers, no comments, real CRCs and a
// fixed time stamp so the same entries always give the same bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace storedzip {

struct Entry {
    std::string name; // a folder entry ends in '/' and has no data
    std::vector<uint8_t> data;
};

// Where write put an entry, for tests.
struct Placement {
    int64_t localHeader = 0;
    int64_t data = 0;
};

std::vector<uint8_t> write(const std::vector<Entry>& entries, std::vector<Placement>* placements = nullptr);

} // namespace storedzip
