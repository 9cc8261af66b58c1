#pragma once
// The fuzz drivers' sample maps: a map of the given type read from arbitrary bytes, against
// a content manager whose handler opens no file, so the map's own reader is what runs and no
// zone can load.

#include "engine/core/content/Content.h"
#include "engine/core/content/files/Z6PathHandler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nofilesmap {

class NoFiles : public Vesk::Z6::Z6PathHandler {
public:
    bool relativizePath(char*, int32_t) override { return false; }
    Vesk::Z6::Z6File* openFile(const char*) override { return nullptr; }
    const char* getFolder(const char*) override { return nullptr; }
};

// Map takes the copy of the bytes it is given; a zone out of it traps.
template <typename Map>
void readMap(const char* path, const uint8_t* data, size_t size)
{
    static Vesk::Z6::content manager(new NoFiles);
    auto* bytes = new uint8_t[size ? size : 1];
    if (size)
        std::memcpy(bytes, data, size);
    Map map(path, bytes, static_cast<uint32_t>(size), &manager);
    if (map.firstZone())
        __builtin_trap(); // nothing can load
}

} // namespace nofilesmap
