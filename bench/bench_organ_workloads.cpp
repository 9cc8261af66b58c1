// The whole instrument's cost: the three workloads of bench/OrganWorkloads.h through the
// plug-in's processor, one workload per iteration (the time shown is per workload; the
// counter is the real-time factor, audio seconds per second of rendering), in host blocks of
// 256 and, as organists play live, of 32.
#include "bench/OrganWorkloads.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Workload(benchmark::State& state, workload::Kind kind, int32_t block)
{
    workload::Instrument instrument(workload::kRate, block);
    if (!instrument.ready()) {
        state.SkipWithError("the organ was not built");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(instrument.render(kind));
        state.PauseTiming();
        instrument.settle();
        state.ResumeTiming();
    }
    state.counters["realtime"] = benchmark::Counter(workload::Instrument::seconds(kind) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Workload, W1_chord, workload::Kind::Chord, workload::kBlock)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Workload, W2_one_note, workload::Kind::OneNote, workload::kBlock)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Workload, W3_keys_36_to_96, workload::Kind::Cluster, workload::kBlock)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Workload, W1_chord_block_32, workload::Kind::Chord, 32)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Workload, W2_one_note_block_32, workload::Kind::OneNote, 32)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Workload, W3_keys_36_to_96_block_32, workload::Kind::Cluster, 32)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
