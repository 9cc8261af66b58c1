#pragma once
// Content files the engine carries in itself (generated at build time): the content manager
// serves a relative path from here when no file of that path can be opened, so modules find
// their content without an installed content folder. A file at the path still wins.

#include <cstdint>

namespace Vesk::Z6 {

struct BuiltinContentFile {
    const char* path; // relative, '/'-separated
    const unsigned char* bytes;
    int32_t size;
};

// The table (generated); count receives its length.
const BuiltinContentFile* builtinContentFiles(int32_t& count);

// The built-in file of a relative path, or null.
const BuiltinContentFile* findBuiltinContent(const char* path);

} // namespace Vesk::Z6
