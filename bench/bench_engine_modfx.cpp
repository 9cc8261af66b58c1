// The heaviest modules of the modulation, EQ, filter and drive package over host block
// sizes: the frequency shifter (24 allpass sections a channel and sample), the vintage
// filter (four stages at twice the rate and a half-band decimator), the amp simulator in
// stereo, the six-voice chorus and the parametric EQ with every section in.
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

void BM_FrequencyShifter(benchmark::State& state) { moduleBlocks(state, "FrequencyShifter", {{"Freq", 0.6f}}); }
void BM_VintageFilter(benchmark::State& state)
{
    moduleBlocks(state, "VintageFilter", {{"LfoDepth", 0.5f}, {"EnvDepth", 0.8f}});
}
void BM_AmpSimulatorStereo(benchmark::State& state)
{
    moduleBlocks(state, "AmpSimulator", {{"Stereo", 1.0f}, {"Drive", 0.6f}, {"Feedback", 0.5f}});
}
void BM_MultiChorusSixVoices(benchmark::State& state) { moduleBlocks(state, "MultiChorus", {{"Mode", 1.0f}}); }
void BM_ParametricEQAllSections(benchmark::State& state)
{
    moduleBlocks(state, "ParametricEQ",
                 {{"LowCutIn", 1.0f},
                  {"LowCutType", 1.0f},
                  {"LowGain", 0.7f},
                  {"LowMidGain", 0.3f},
                  {"HighMidGain", 0.7f},
                  {"HighGain", 0.3f},
                  {"HighCutIn", 1.0f},
                  {"HighCutType", 1.0f},
                  {"Gain", 0.6f}});
}
BENCHMARK(BM_FrequencyShifter)->Apply(blockSizes);
BENCHMARK(BM_VintageFilter)->Apply(blockSizes);
BENCHMARK(BM_AmpSimulatorStereo)->Apply(blockSizes);
BENCHMARK(BM_MultiChorusSixVoices)->Apply(blockSizes);
BENCHMARK(BM_ParametricEQAllSections)->Apply(blockSizes);

} // namespace
