// The start of instances of the plug-in: the plug-in object with its DSP side built and
// prepared for 48 kHz, as a host's initialise and set-up build it (without the VST 3 layer
// and the editor), first the process's first instance, then a second beside it. Built for
// both editions (organ_start, organ_start_fx). tools/count-instructions.sh counts the
// instructions of each start under callgrind (collecting inside start::first or
// start::extra); the program prints what each instance adds to the resident set and to the
// heap in use (a later instance may take up pages an earlier one freed), and the processor
// time each start took, its own and the system's on its behalf (page faults), with the page
// faults it took (one run's figures: they vary with the machine and its load); the memory
// line comes last.
//
// usage: organ_start
#include "bench/OrganWorkloads.h"
#include "tests/support/ResidentMemory.h"
#include "edition/Edition.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include <sys/resource.h>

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

namespace {

// Processor seconds of this thread so far (the thread's clock, exact), their share in the
// system (counted by the system in ticks, so a rougher figure) and its page faults.
struct Usage {
    double total = 0.0, system = 0.0, faults = 0.0;

    static Usage now()
    {
        timespec t = {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        struct rusage r = {};
        getrusage(RUSAGE_THREAD, &r);
        return Usage{static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec),
                     static_cast<double>(r.ru_stime.tv_sec) + 1e-6 * static_cast<double>(r.ru_stime.tv_usec),
                     static_cast<double>(r.ru_minflt + r.ru_majflt)};
    }
    Usage operator-(const Usage& o) const { return Usage{total - o.total, system - o.system, faults - o.faults}; }
};

} // namespace

int main()
{
    const double before = resident::bytes(), heapBefore = resident::heapBytes();
    const Usage usageBefore = Usage::now();
    const std::unique_ptr<workload::Instrument> first = start::first();
    const Usage usageFirst = Usage::now();
    const double afterFirst = resident::bytes(), heapAfterFirst = resident::heapBytes();
    const Usage usageBetween = Usage::now();
    const std::unique_ptr<workload::Instrument> extra = start::extra();
    const Usage usageExtra = Usage::now();
    const double afterExtra = resident::bytes(), heapAfterExtra = resident::heapBytes();
    if (!first->ready() || !extra->ready()) {
        std::fprintf(stderr, "the organ was not built\n");
        return 1;
    }
    const auto time = [](const char* which, const Usage& u) {
        std::printf("%s start: %s instance takes %.4f s of processor time (about %.3f s of it in the system, %.0f page "
                    "faults)\n",
                    edition::productName(), which, u.total, u.system, u.faults);
    };
    time("first", usageFirst - usageBefore);
    time("an extra", usageExtra - usageBetween);
    constexpr double kMb = 1048576.0;
    std::printf("%s start: first instance adds %.1f MB resident (%.1f MB heap), an extra one %.2f MB (%.2f MB heap)\n",
                edition::productName(), (afterFirst - before) / kMb, (heapAfterFirst - heapBefore) / kMb,
                (afterExtra - afterFirst) / kMb, (heapAfterExtra - heapAfterFirst) / kMb);
    return 0;
}
