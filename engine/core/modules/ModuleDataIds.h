#pragma once
// What a module takes through its data blocks to know what to play: each content id with the
// form of its block and the kind of content it wants. A module that takes content keeps one
// such table next to its parameter table, ended by a record without a kind; the library
// answers it by type name (moduleDataIds, engine/library/LibraryTypes.h).

#include <cstdint>

namespace Vesk::Z6 {

struct ModuleDataId {
    int32_t first;    // the id, or the first of a run of ids that take the same content
    int32_t count;    // ids in the run
    bool text;        // a zero-terminated text (a path, a folder, a text); else bytes
    const char* kind; // the content it wants ("folder", "SFZ/bank sample map", ...); null ends
};

} // namespace Vesk::Z6
