#pragma once
// The organ's embedded content: drawbar bank 0 "Core Drawbars" with its five tonewheel sets,
// in a stored zip as the entry "Drawbars/000 Core Drawbars" after the folder entry.

#include "tools/bank-gen/BankFileWriter.h"
#include "tools/bank-gen/StoredZip.h"

#include <vector>

namespace corebank {

constexpr const char* kFolderEntry = "Drawbars/";
constexpr const char* kBankEntry = "Drawbars/000 Core Drawbars";

bankfile::BankPlan bankSpec();
std::vector<uint8_t> container();

} // namespace corebank
