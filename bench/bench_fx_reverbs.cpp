// Insert-effect reverbs on a 512-frame stereo block at 48 kHz: the four-chain room
// (the heaviest of the family: 24 allpass sections a frame), with the plain reverb and the
// hall for scale.
#include "organ/chain/fx/FXFactory.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

void runReverb(benchmark::State& state, int32_t type)
{
    const float rate = 48000.0f;
    const int32_t frames = 512;
    std::unique_ptr<organ::FX> fx(organ::createFx(type));
    fx->setTempo(120.0f, 2.0f / rate);
    fx->init(rate);
    fx->setParameter(0, 0.5f);
    fx->setParameter(2, 0.8f);
    std::vector<float> input(2 * frames);
    uint32_t seed = 1;
    for (float& x : input) {
        seed = seed * 1664525u + 1013904223u;
        x = 0.25f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    std::vector<float> block(input.size());
    for (auto _ : state) {
        block = input;
        bool silent = false;
        fx->process(block.data(), frames, 0.0, &silent);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_Tullverb(benchmark::State& state) { runReverb(state, 3); }
void BM_Reverb(benchmark::State& state) { runReverb(state, 0); }
void BM_HallReverb(benchmark::State& state) { runReverb(state, 1); }
void BM_NuVerb(benchmark::State& state) { runReverb(state, 9); }

} // namespace

BENCHMARK(BM_Tullverb);
BENCHMARK(BM_Reverb);
BENCHMARK(BM_HallReverb);
BENCHMARK(BM_NuVerb);
