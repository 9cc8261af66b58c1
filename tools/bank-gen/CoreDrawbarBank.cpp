/*
 * Turns the tonewheel sets into a one-bank plan, serialises that plan and wraps the bytes in a
 * stored zip, all in memory.
 */
#include "tools/bank-gen/CoreDrawbarBank.h"

#include "tools/bank-gen/TonewheelSets.h"

namespace corebank {

bankfile::BankPlan bankSpec()
{
    bankfile::BankPlan plan;
    plan.kind = 5;
    plan.version = 0;
    plan.format = "Drawbars 1.0";
    // Items take the order of kSets, so reordering that array moves the sets within the bank.
    for (const tonewheel::SetSpec& set : tonewheel::kSets) {
        bankfile::ItemSpec item;
        item.name = set.name;
        item.data = tonewheel::buildDrawbarItem(set);
        plan.items.push_back(std::move(item));
    }
    return plan;
}

std::vector<uint8_t> container()
{
    std::vector<storedzip::Entry> entries;
    entries.push_back({kFolderEntry, {}});
    entries.push_back({kBankEntry, bankfile::write(bankSpec())});
    return storedzip::write(entries);
}

} // namespace corebank
