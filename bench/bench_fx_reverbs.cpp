// Insert-effect reverbs on a 512-frame stereo block at 48 kHz: the four-chain room
// (the heaviest of the family: 24 allpass sections a frame), with the plain reverb and the
// hall for scale. Then the cost of a decaying tail: a second of silence after loud sound,
// against a second of the sound, with denormals flushed to zero (as the plug-ins' process
// sets it) and without (as a host that leaves the mode alone would run the effect).
#include "organ/chain/fx/FXFactory.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// Argument 0: 0 the loud second, 1 the silent second after it. Argument 1: 1 flushes
// denormals to zero. Each iteration plays half a second of noise untimed, which buries what
// the iteration before left; the timed second follows in 512-frame blocks. The tail is
// granted for longer than the run, so the effect keeps processing its own decay.
void runTail(benchmark::State& state, int32_t type)
{
    const float rate = 44100.0f;
    const int32_t frames = 512;
    const int32_t blocksPerSecond = 86;
    const bool silence = state.range(0) != 0;
    std::unique_ptr<platform::ScopedNoDenormals> flush;
    if (state.range(1) != 0)
        flush = std::make_unique<platform::ScopedNoDenormals>();
    std::unique_ptr<organ::FX> fx(organ::createFx(type));
    fx->setTempo(120.0f, 2.0f / rate);
    fx->init(rate);
    fx->tailLength = 1 << 30;
    std::vector<float> noise(2 * frames * blocksPerSecond);
    uint32_t seed = 1;
    for (float& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        x = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    const std::vector<float> quiet(2 * frames, 0.0f);
    std::vector<float> block(2 * frames);
    const auto play = [&](int32_t index, bool loud) {
        if (loud)
            std::copy_n(noise.begin() + 2 * frames * index, 2 * frames, block.begin());
        else
            block = quiet;
        bool silent = !loud;
        fx->process(block.data(), frames, 0.0, &silent);
        benchmark::DoNotOptimize(block.data());
    };
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t b = 0; b < blocksPerSecond / 2; ++b)
            play(b, true);
        state.ResumeTiming();
        for (int32_t b = 0; b < blocksPerSecond; ++b)
            play(b, !silence);
    }
    state.SetItemsProcessed(state.iterations() * frames * blocksPerSecond);
}

void BM_TailPhaser(benchmark::State& state) { runTail(state, 40); }
void BM_TailBiPhaser(benchmark::State& state) { runTail(state, 42); }
void BM_TailQuadChorus(benchmark::State& state) { runTail(state, 21); }
void BM_TailOverheads(benchmark::State& state) { runTail(state, 8); }

} // namespace

#define TAIL_ARGS ArgNames({"silence", "ftz"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_TailPhaser)->TAIL_ARGS;
BENCHMARK(BM_TailBiPhaser)->TAIL_ARGS;
BENCHMARK(BM_TailQuadChorus)->TAIL_ARGS;
BENCHMARK(BM_TailOverheads)->TAIL_ARGS;

BENCHMARK(BM_Tullverb);
BENCHMARK(BM_Reverb);
BENCHMARK(BM_HallReverb);
BENCHMARK(BM_NuVerb);
