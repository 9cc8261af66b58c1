// The voice effects over host block sizes: the doubler at its full 32 voices (one or two
// integrated ring reads each a sample), the four-voice harmonizer (four period searches and
// grain resyntheses, 3 s delays and the EQ) on a sung-like saw, and the talk box's two
// 20-stage lattices.
#include "engine/core/modules/ModuleRegistry.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace Vesk::Z6;

namespace {

void blockSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {32, 441, 1536})
        b->Arg(n);
}

// A 220 Hz saw, long enough that the block read from it moves on each iteration.
std::vector<float> saw(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0.4f * (2.0f * std::fmod(220.0f * static_cast<float>(i) / 48000.0f, 1.0f) - 1.0f);
    return v;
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
    const auto input = saw(48000);
    std::vector<float> channels[8];
    for (auto& c : channels)
        c.assign(static_cast<size_t>(frames), 0.0f);
    size_t at = 0;
    platform::ScopedNoDenormals noDenormals; // as the audio thread runs
    for (auto _ : state) {
        if (at + static_cast<size_t>(frames) > input.size())
            at = 0;
        std::copy_n(input.begin() + static_cast<long>(at), frames, channels[0].begin());
        std::copy_n(input.begin() + static_cast<long>(at), frames, channels[1].begin());
        at += static_cast<size_t>(frames);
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

void BM_VocalDoubler32(benchmark::State& state) { moduleBlocks(state, "VocalDoubler", {{"VoiceNum", 1.0f}}); }
void BM_VocalHarmonizer(benchmark::State& state) { moduleBlocks(state, "VocalHarmonizer", {{"EQOn", 1.0f}}); }
void BM_TalkBox(benchmark::State& state) { moduleBlocks(state, "TalkBox", {{"LfoDepth", 1.0f}}); }
BENCHMARK(BM_VocalDoubler32)->Apply(blockSizes);
BENCHMARK(BM_VocalHarmonizer)->Apply(blockSizes);
BENCHMARK(BM_TalkBox)->Apply(blockSizes);

} // namespace
