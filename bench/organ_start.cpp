// The start of instances of the plug-in: the plug-in object with its DSP side built and
// prepared for 48 kHz, as a host's initialise and set-up build it (without the VST 3 layer
// and the editor), first the process's first instance, then a second beside it. Built for
// both editions (organ_start, organ_start_fx). tools/count-instructions.sh counts the
// instructions of each start under callgrind (collecting inside start::first or
// start::extra); the program prints what each instance adds to the resident set and to the
// heap in use (a later instance may take up pages an earlier one freed).
//
// usage: organ_start
#include "bench/OrganWorkloads.h"
#include "tests/support/ResidentMemory.h"
#include "edition/Edition.h"

#include <cstdio>
#include <memory>

namespace start {

// Never inlined: the instruction count collects inside them by name.
__attribute__((noinline)) std::unique_ptr<workload::Instrument> first()
{
    return std::make_unique<workload::Instrument>();
}
__attribute__((noinline)) std::unique_ptr<workload::Instrument> extra()
{
    return std::make_unique<workload::Instrument>();
}

} // namespace start

int main()
{
    const double before = resident::bytes(), heapBefore = resident::heapBytes();
    const std::unique_ptr<workload::Instrument> first = start::first();
    const double afterFirst = resident::bytes(), heapAfterFirst = resident::heapBytes();
    const std::unique_ptr<workload::Instrument> extra = start::extra();
    const double afterExtra = resident::bytes(), heapAfterExtra = resident::heapBytes();
    if (!first->ready() || !extra->ready()) {
        std::fprintf(stderr, "the organ was not built\n");
        return 1;
    }
    constexpr double kMb = 1048576.0;
    std::printf("%s start: first instance adds %.1f MB resident (%.1f MB heap), an extra one %.2f MB (%.2f MB heap)\n",
                edition::productName(), (afterFirst - before) / kMb, (heapAfterFirst - heapBefore) / kMb,
                (afterExtra - afterFirst) / kMb, (heapAfterExtra - heapAfterFirst) / kMb);
    return 0;
}
