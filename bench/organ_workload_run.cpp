// Renders one workload of bench/OrganWorkloads.h once, for instruction counting
// (tools/count-instructions.sh runs it under callgrind, collecting inside
// workload::Instrument::render only).
//
// usage: organ_workload_run W1|W2|W3
#include "bench/OrganWorkloads.h"

#include <cstdio>

int main(int argc, char** argv)
{
    workload::Kind kind;
    if (argc != 2 || !workload::kindOf(argv[1], &kind)) {
        std::fprintf(stderr, "usage: %s W1|W2|W3\n", argv[0]);
        return 2;
    }
    workload::Instrument instrument;
    if (!instrument.ready()) {
        std::fprintf(stderr, "the organ was not built\n");
        return 1;
    }
    const double checksum = instrument.render(kind);
    std::printf("%s: %.0f audio seconds, checksum %g\n", argv[1], workload::Instrument::seconds(kind), checksum);
    return 0;
}
