#pragma once
// The path handler used when no host-specific one is installed: paths stay as they are,
// files open through stdio (relative paths against the current folder), no folder is known.

#include "engine/core/content/files/Z6PathHandler.h"

namespace Vesk::Z6 {

class DefaultZ6PathHandler : public Z6PathHandler {
public:
    bool relativizePath(char* path, int32_t capacity) override;
    Z6File* openFile(const char* path) override;
    const char* getFolder(const char* key) override;
};

} // namespace Vesk::Z6
