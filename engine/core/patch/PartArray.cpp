/*
 * Builds and tears down part lists and derives the nesting of their flat entries from the part
 * categories. An array frees only records whose entry is marked owned, plus the assignments parked
 * in garbage. A record listed in several arrays may therefore be marked owned in one at most, or
 * it would be released twice.
 */
#include "engine/core/patch/PartArray.h"

#include "engine/core/patch/Z6Assignment.h"
#include "framework/vqDSP.h"

#include <algorithm>

namespace Vesk::Z6 {

PartRecord* newPartRecord() { return new PartRecord; }

void freePartRecord(PartRecord* record)
{
    if (!record)
        return;
    if (record->module)
        record->module->release();
    delete[] record->parameterSlots;
    delete[] record->partName;
    delete record;
}

// A size of 0 or less still gives one entry, so there is room for the terminator.
PartArray::PartArray(int32_t size_) : size(std::max(size_, 1)), entries(new PartEntry[static_cast<size_t>(size)]) {}

PartArray::~PartArray()
{
    for (int32_t i = 0; i < size; ++i)
        if (entries[i].owned && entries[i].record)
            freePartRecord(entries[i].record);
    for (Z6Assignment* a : garbage) {
        a->nextInSource = nullptr; // the rest of its old chain lives on
        delete a;
    }
}

int32_t PartArray::find(const PartRecord* record) const
{
    for (int32_t i = 0; i < size; ++i)
        if (entries[i].record == record)
            return i;
    return -1;
}

void normaliseChildCounts(PartEntry* entries, int32_t count)
{
    if (!entries || count <= 0)
        return;
    // Open groups by their end (one past their last entry); the whole list is outermost.
    std::vector<int32_t> ends;
    ends.reserve(static_cast<size_t>(count) + 1);
    ends.push_back(count);
    for (int32_t i = 0; i < count; ++i) {
        // Closes the groups that ended at or before i; the outermost stays, so back() is valid.
        while (ends.size() > 1 && ends.back() <= i)
            ends.pop_back();
        const int32_t groupEnd = ends.back();
        PartEntry& e = entries[i];
        const int32_t category = e.record ? e.record->category : PartCategory::Effect;
        if (category == PartCategory::MidiGroup) {
            // With 5 entries, an outermost group at index 0 asking for 9 gets 5 - 0 - 1 = 4.
            e.childCount = std::clamp(e.childCount.get(), 0, groupEnd - i - 1);
            ends.push_back(i + 1 + e.childCount);
        } else if (category == PartCategory::MidiProcessor) {
            e.childCount = groupEnd - i - 1;
            ends.push_back(groupEnd);
        } else {
            e.childCount = 0;
        }
    }
}

} // namespace Vesk::Z6
