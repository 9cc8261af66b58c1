#pragma once
// How the content manager reaches files: a host-specific handler may rewrite absolute paths
// into its own form, open files from its own storage and name folders such as "%Session".

#include "engine/core/content/files/Z6File.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6PathHandler {
public:
    virtual ~Z6PathHandler() = default;
    // May rewrite path in place (capacity bytes including the terminator); true when it did.
    virtual bool relativizePath(char* path, int32_t capacity) = 0;
    // A file open for reading, or null. The caller deletes it.
    virtual Z6File* openFile(const char* path) = 0;
    // The folder for a key, or null when unknown.
    virtual const char* getFolder(const char* key) = 0;
};

} // namespace Vesk::Z6
