// Renders one workload of bench/OrganWorkloads.h, once by default, for instruction counting
// (tools/count-instructions.sh runs it under callgrind, collecting inside
// workload::Instrument::render only) and for timing the whole process from outside: the
// process's time with the workload rendered n times, less its time with 0 renders (the
// set-up alone), over n times the workload's audio seconds, is the render's cost.
//
// usage: organ_workload_run W1|W2|W3 [n]
#include "bench/OrganWorkloads.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    workload::Kind kind;
    if (argc < 2 || argc > 3 || !workload::kindOf(argv[1], &kind)) {
        std::fprintf(stderr, "usage: %s W1|W2|W3 [times]\n", argv[0]);
        return 2;
    }
    const int times = argc == 3 ? std::atoi(argv[2]) : 1;
    workload::Instrument instrument;
    if (!instrument.ready()) {
        std::fprintf(stderr, "the organ was not built\n");
        return 1;
    }
    double checksum = 0.0;
    for (int i = 0; i < times; ++i) {
        if (i > 0)
            instrument.settle();
        checksum += instrument.render(kind);
    }
    std::printf("%s: %.0f audio seconds, checksum %.17g\n", argv[1], times * workload::Instrument::seconds(kind),
                checksum);
    return 0;
}
