// Renders one workload of bench/OrganWorkloads.h, once by default, for instruction counting
// (tools/count-instructions.sh runs it under callgrind, collecting inside
// workload::Instrument::render only) and for timing the whole process from outside: the
// process's time with the workload rendered n times, less its time with 0 renders (the
// set-up alone), over n times the workload's audio seconds, is the render's cost.
//
// usage: organ_workload_run W1|W2|W3 [n] [--rate Hz] [--block frames]
//   (48000 Hz and blocks of 256 unless given)
#include "bench/OrganWorkloads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    workload::Kind kind = workload::Kind::Chord; // set by kindOf when usable
    int times = 1;
    float rate = workload::kRate;
    int32_t block = workload::kBlock;
    bool usable = argc >= 2 && workload::kindOf(argv[1], &kind);
    for (int i = 2; usable && i < argc; ++i) {
        if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::strtof(argv[++i], nullptr);
        else if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc)
            block = std::atoi(argv[++i]);
        else if (i == 2 && argv[i][0] != '-')
            times = std::atoi(argv[i]);
        else
            usable = false;
    }
    if (!usable || times < 0 || !(rate >= 8000.0f && rate <= 384000.0f) || block < 1
        || block > workload::kMaximumBlock) {
        std::fprintf(stderr, "usage: %s W1|W2|W3 [times] [--rate 8000..384000] [--block 1..%d]\n", argv[0],
                     workload::kMaximumBlock);
        return 2;
    }
    workload::Instrument instrument(rate, block);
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
