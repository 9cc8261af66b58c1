// Parses arbitrary bytes as an SFZ map. Sample loads go to a handler that opens nothing,
// so the parser, not the file system, is what runs.
#include "NoFilesMap.h"
#include "engine/core/content/maps/SampleMapSFZ.h"

#include <cstddef>
#include <cstdint>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    nofilesmap::readMap<SampleMapSFZ>("maps/fuzz.sfz", data, size);
    for (const char* p = reinterpret_cast<const char*>(data);
         p < reinterpret_cast<const char*>(data) + size && p < reinterpret_cast<const char*>(data) + 64; ++p)
        (void)parseSfzNumber(p, reinterpret_cast<const char*>(data) + size);
    return 0;
}
