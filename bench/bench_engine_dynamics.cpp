// The dynamics modules over host block sizes: the look-ahead maximizer (two delay lines,
// a segment ramp and a blended read), the log-domain compressor (one exponential a
// sample), the keyed gate, the de-esser's crossover and the safety limiter's two passes.
#include "ModuleBlocks.h"

#include <benchmark/benchmark.h>

namespace {

using moduleblocks::blockSizes;
using moduleblocks::moduleBlocks;

void BM_MaximizerLookAhead(benchmark::State& state) { moduleBlocks(state, "Maximizer", {{"LookAhead", 0.35f}}); }
void BM_MaximizerShort(benchmark::State& state) { moduleBlocks(state, "Maximizer", {}); }
void BM_Dyn3Compressor(benchmark::State& state) { moduleBlocks(state, "Dyn3Compressor", {}); }
void BM_GateKeyFilter(benchmark::State& state)
{
    moduleBlocks(state, "Gate", {{"KeyFilter", 0.5f}, {"Highpass", 0.3f}, {"Lowpass", 0.8f}});
}
void BM_DeEsser(benchmark::State& state) { moduleBlocks(state, "DeEsser", {}); }
void BM_SafetyLimiter(benchmark::State& state) { moduleBlocks(state, "SafetyLimiter", {}); }
BENCHMARK(BM_MaximizerLookAhead)->Apply(blockSizes);
BENCHMARK(BM_MaximizerShort)->Apply(blockSizes);
BENCHMARK(BM_Dyn3Compressor)->Apply(blockSizes);
BENCHMARK(BM_GateKeyFilter)->Apply(blockSizes);
BENCHMARK(BM_DeEsser)->Apply(blockSizes);
BENCHMARK(BM_SafetyLimiter)->Apply(blockSizes);

} // namespace
