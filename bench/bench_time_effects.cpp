// The heaviest modules of the delays, reverbs, rotary and surround package over host block
// sizes: the convolution cabinet (a 512-tap response a sample, from its built-in content),
// the surround and spring reverbs, the filter tap delay with every tap filtered, the tape
// delay's four heads, the rotary speaker's lattice voicing and the surround panner.
#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {

void blockSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {32, 441, 1536})
        b->Arg(n);
}

// One module in a patch of a running instance (so that content loads), eight channels of
// noise in place.
void moduleBlocks(benchmark::State& state, const char* type, std::vector<std::pair<const char*, float>> settings = {})
{
    const int frames = static_cast<int>(state.range(0));
    registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(1536);
    auto instance = std::make_unique<Z6Instance>(nullptr, &info);
    instance->prepare(&info);
    const std::string text = "<Z6Patch Version=\"1.0\"/>";
    Z6Patch* patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    instance->setPatch(0, patch);
    vqDSP* module = findModuleType(type)->factory(patch, &info);
    for (const auto& s : settings)
        module->setParameter(module->findParameterIndex(s.first, 0), s.second);
    module->setStreamInfo(&info);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<std::vector<float>> in(8, std::vector<float>(static_cast<size_t>(frames)));
    for (auto& c : in)
        for (float& x : c)
            x = u(rng);
    auto buffers = in;
    float* channels[8];
    for (size_t c = 0; c < 8; ++c)
        channels[c] = buffers[c].data();
    platform::ScopedNoDenormals noDenormals;
    for (auto _ : state) {
        for (size_t c = 0; c < 8; ++c)
            std::copy(in[c].begin(), in[c].end(), buffers[c].begin());
        uint32_t flags = 0x300000u;
        module->process(channels, channels, frames, &flags, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
    module->release();
}

void BM_ConvolutionLeslie(benchmark::State& state) { moduleBlocks(state, "ConvolutionLeslie"); }
void BM_SurroundReverb(benchmark::State& state) { moduleBlocks(state, "SurroundReverb", {{"InWidth", 0.3f}}); }
void BM_SpringReverb(benchmark::State& state) { moduleBlocks(state, "SpringReverb"); }
void BM_FilterTapDelay(benchmark::State& state) { moduleBlocks(state, "FilterTapDelay", {{"ModMode", 0.2f}}); }
void BM_TapeDelay(benchmark::State& state)
{
    moduleBlocks(state, "TapeDelay", {{"On1", 1.0f}, {"On2", 1.0f}, {"On3", 1.0f}, {"Wow", 0.5f}});
}
void BM_RotarySpeakerB(benchmark::State& state) { moduleBlocks(state, "RotarySpeaker", {{"Model", 1.0f}}); }
void BM_SurroundPan(benchmark::State& state) { moduleBlocks(state, "SurroundPan", {{"Auto", 1.0f}}); }
BENCHMARK(BM_ConvolutionLeslie)->Apply(blockSizes);
BENCHMARK(BM_SurroundReverb)->Apply(blockSizes);
BENCHMARK(BM_SpringReverb)->Apply(blockSizes);
BENCHMARK(BM_FilterTapDelay)->Apply(blockSizes);
BENCHMARK(BM_TapeDelay)->Apply(blockSizes);
BENCHMARK(BM_RotarySpeakerB)->Apply(blockSizes);
BENCHMARK(BM_SurroundPan)->Apply(blockSizes);

} // namespace
