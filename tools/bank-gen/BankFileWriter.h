#pragma once
// Writes bank files in the older engine's format: the 88-byte header, the directory (item
// records, name pool, sample table) and the item data after it.

#include <cstdint>
#include <string>
#include <vector>

namespace bankfile {

struct ItemSpec {
    std::string name;
    std::string info;
    std::vector<uint8_t> data;
    std::vector<uint8_t> alternative;
    // 1 to 4: the data lies in an external file (".fxp", ".fxb", ".tun", ".phr") and the
    // record carries this marker as its size.
    int32_t externalMarker = 0;
};

struct BankPlan {
    int32_t kind = 5;
    int32_t version = 0;
    std::string codeWord = "Orvel";
    std::string format = "Drawbars 1.0";
    std::string maker = "Kavix";
    std::string info;
    std::vector<ItemSpec> items;
    std::vector<std::vector<uint8_t>> samples; // entries 1..n of the sample table
    int32_t sharedTable = -1;                  // 0..15: a shared table with this number
};

// Layout facts of a written bank, for tests that edit it.
struct Layout {
    int32_t directorySize = 0;
    int32_t poolOffset = 0;           // within the directory
    int32_t sampleTableOffset = 0;    // within the directory
    int32_t sharedTableOffset = 0;    // within the directory, 0 = none
    std::vector<int32_t> dataOffsets; // of each item's data, from the bank's first byte
};

std::vector<uint8_t> write(const BankPlan& plan, Layout* layout = nullptr);

// Little-endian helpers for the writers and for tests that patch bytes.
void putInt32(std::vector<uint8_t>& bytes, size_t at, int32_t value);
int32_t getInt32(const std::vector<uint8_t>& bytes, size_t at);

} // namespace bankfile
