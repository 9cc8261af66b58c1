// Parses arbitrary bytes as a preset-file sample map. Sample loads go to a handler that
// opens nothing, so the record walk and the zone reader are what runs.
#include "engine/core/content/Content.h"
#include "engine/core/content/maps/SampleMapHalion.h"
#include "engine/core/content/files/Z6PathHandler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Vesk::Z6;

namespace {

class NoFiles : public Z6PathHandler {
public:
    bool relativizePath(char*, int32_t) override { return false; }
    Z6File* openFile(const char*) override { return nullptr; }
    const char* getFolder(const char*) override { return nullptr; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static content manager(new NoFiles);
    auto* bytes = new uint8_t[size ? size : 1];
    if (size)
        std::memcpy(bytes, data, size);
    SampleMapHalion map("maps/fuzz.fxp", bytes, static_cast<uint32_t>(size), &manager);
    if (map.firstZone())
        __builtin_trap(); // nothing can load
    return 0;
}
