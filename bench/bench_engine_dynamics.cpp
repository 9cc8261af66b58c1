// The dynamics modules over host block sizes: the look-ahead maximizer (two delay lines,
// a segment ramp and a blended read), the log-domain compressor (one exponential a
// sample), the keyed gate, the de-esser's crossover and the safety limiter's two passes.
#include "engine/core/modules/ModuleRegistry.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

using namespace Vesk::Z6;

namespace {

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

void blockSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {32, 441, 1536})
        b->Arg(n);
}

void moduleBlocks(benchmark::State& state, const char* type, std::vector<std::pair<const char*, float>> settings)
{
    const int frames = static_cast<int>(state.range(0));
    registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(1536);
    vqDSP* module = findModuleType(type)->factory(nullptr, &info);
    for (const auto& [name, value] : settings)
        module->setParameter(module->findParameterIndex(name, 0), value);
    module->setStreamInfo(&info);
    const auto inL = noise(static_cast<size_t>(frames), 3), inR = noise(static_cast<size_t>(frames), 4);
    std::vector<float> channels[8];
    for (auto& c : channels)
        c.assign(static_cast<size_t>(frames), 0.0f);
    platform::ScopedNoDenormals noDenormals; // as the audio thread runs
    for (auto _ : state) {
        std::copy(inL.begin(), inL.end(), channels[0].begin());
        std::copy(inR.begin(), inR.end(), channels[1].begin());
        float* buffers[8];
        for (int c = 0; c < 8; ++c)
            buffers[c] = channels[c].data();
        uint32_t flags = 0;
        module->process(buffers, buffers, frames, &flags, 0);
        benchmark::DoNotOptimize(channels[0].data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
    module->release();
}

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
