// Parses arbitrary bytes as an SFZ map. Sample loads go to a handler that opens nothing,
// so the parser, not the file system, is what runs.
#include "engine/core/content/Content.h"
#include "engine/core/content/maps/SampleMapSFZ.h"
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
    auto* text = new uint8_t[size ? size : 1];
    if (size)
        std::memcpy(text, data, size);
    SampleMapSFZ map("maps/fuzz.sfz", text, static_cast<uint32_t>(size), &manager);
    if (map.firstZone())
        __builtin_trap(); // nothing can load
    for (const char* p = reinterpret_cast<const char*>(data);
         p < reinterpret_cast<const char*>(data) + size && p < reinterpret_cast<const char*>(data) + 64; ++p)
        (void)parseSfzNumber(p, reinterpret_cast<const char*>(data) + size);
    return 0;
}
