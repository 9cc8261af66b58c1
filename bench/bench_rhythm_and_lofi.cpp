// The package's heaviest modules per block at 48 kHz, switched on and playing: the trance
// gate in each filter mode (the phaser runs twelve allpass sections per channel), the
// half-time effect (ring reads, crossfades, four biquads), the record simulation and the
// beat cutter freezing grains.
#include "engine/core/modules/ModuleRegistry.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Vesk::Z6;

namespace {

void run(benchmark::State& state, const char* type, const char* setting, float value)
{
    const int frames = static_cast<int>(state.range(0));
    registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(4096);
    info.setTempo(120.0);
    info.setPlaying(true);
    vqDSP* module = findModuleType(type)->factory(nullptr, &info);
    module->setParameter(module->findParameterIndex("On", 0), 1.0f);
    if (setting)
        module->setParameter(module->findParameterIndex(setting, 0), value);
    module->setStreamInfo(&info);
    std::vector<float> in(static_cast<size_t>(frames));
    uint32_t x = 12345;
    for (float& v : in) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
    }
    std::vector<float> l(in.size()), r(in.size());
    for (auto _ : state) {
        l = in;
        r = in;
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        module->process(channels, channels, frames, &flags, 0);
        info.setPosition(info.getPosition() + frames * info.getQuarterNotesPerSample());
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
    module->release();
}

void blockSizes(benchmark::internal::Benchmark* b)
{
    for (int frames : {64, 512, 4096})
        b->Arg(frames);
}

void BM_TranceGateLowPass(benchmark::State& s) { run(s, "TranceGate", "FilterMode", 0.25f); }
void BM_TranceGatePhaser(benchmark::State& s) { run(s, "TranceGate", "FilterMode", 1.0f); }
void BM_HalfTime(benchmark::State& s) { run(s, "HalfTime", "HPF", 0.3f); }
void BM_Vinyl(benchmark::State& s) { run(s, "Vinyl", "Drive", 0.5f); }
// Two players crossfading at every cut, the frozen one restarting its grains.
void BM_BeatCutterFreeze(benchmark::State& s) { run(s, "BeatCutter", "FreezeNow", 1.0f); }

} // namespace

BENCHMARK(BM_TranceGateLowPass)->Apply(blockSizes);
BENCHMARK(BM_TranceGatePhaser)->Apply(blockSizes);
BENCHMARK(BM_HalfTime)->Apply(blockSizes);
BENCHMARK(BM_Vinyl)->Apply(blockSizes);
BENCHMARK(BM_BeatCutterFreeze)->Apply(blockSizes);
