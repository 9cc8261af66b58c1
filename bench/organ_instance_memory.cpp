// Memory of instances of the instrument in one process: builds count instances one after
// another (default 8), each set up as the workloads of bench/OrganWorkloads.h are and
// played for a second of W3's keys so that all it touches is in memory, and prints the
// resident size after each and the growth per instance after the first
// (tools/count-instructions.sh reports the last line).
//
// usage: organ_instance_memory [count]
#include "bench/OrganWorkloads.h"
#include "tests/support/ResidentMemory.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 8;
    if (count < 2 || count > 64) {
        std::fprintf(stderr, "usage: %s [count 2..64]\n", argv[0]);
        return 2;
    }
    std::vector<std::unique_ptr<workload::Instrument>> instruments;
    const double before = resident::bytes();
    double first = 0.0;
    double last = 0.0;
    for (int i = 0; i < count; ++i) {
        instruments.push_back(std::make_unique<workload::Instrument>());
        if (!instruments.back()->ready()) {
            std::fprintf(stderr, "the organ was not built\n");
            return 1;
        }
        instruments.back()->render(workload::Kind::Cluster, static_cast<int64_t>(workload::kRate));
        last = resident::bytes();
        if (i == 0)
            first = last;
        std::printf("instance %d: resident %.1f MB\n", i + 1, last / 1048576.0);
    }
    std::printf("memory: first instance %.1f MB, each further instance %.2f MB (%d instances)\n",
                (first - before) / 1048576.0, (last - first) / (count - 1) / 1048576.0, count);
    return 0;
}
