// Parses arbitrary bytes as a preset-file sample map. Sample loads go to a handler that
// opens nothing, so the record walk and the zone reader are what runs.
#include "NoFilesMap.h"
#include "engine/core/content/maps/SampleMapHalion.h"

#include <cstddef>
#include <cstdint>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    nofilesmap::readMap<SampleMapHalion>("maps/fuzz.fxp", data, size);
    return 0;
}
