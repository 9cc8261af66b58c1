#pragma once
// A published part list of a patch: the flat entries (a part followed by its children),
// one terminating entry more than the parts it lists, and what must be freed together
// with it. Arrays are built and freed on the user-interface thread only; the audio thread
// reads the entries of the array it took over.

#include "engine/core/patch/PartRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

struct Z6Assignment;

// A new record: no module, no names, bypassed and reset (state 3).
PartRecord* newPartRecord();
// Releases the record's module and frees its slots, its name and the record.
void freePartRecord(PartRecord* record);

struct PartArray {
    // size entries, all empty (the last one stays the terminator).
    explicit PartArray(int32_t size);
    // Frees the record of every owned entry and every assignment left with the array.
    ~PartArray();
    PartArray(const PartArray&) = delete;
    PartArray& operator=(const PartArray&) = delete;

    // The index of the entry listing record, or -1.
    int32_t find(const PartRecord* record) const;

    const int32_t size;
    std::unique_ptr<PartEntry[]> entries;
    // Assignments unlinked while the audio thread might still walk them; they die with
    // the array that the audio thread is known to have let go of.
    std::vector<Z6Assignment*> garbage;
    // Arrays retired together (the audio thread only pushes here).
    PartArray* nextRetired = nullptr;
};

// Makes the child counts of count entries follow the grouping by category: a category 0
// part holds at most what is left of its enclosing group, a category 1 part all of it, and
// the other categories none.
void normaliseChildCounts(PartEntry* entries, int32_t count);

} // namespace Vesk::Z6
