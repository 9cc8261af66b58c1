#pragma once
// One library module alone (no patch) at 48 kHz, timed in place over eight channels of a
// host block; the benchmark's argument is the block's frames.

#include "engine/core/modules/ModuleRegistry.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace moduleblocks {

using Settings = std::vector<std::pair<const char*, float>>;

inline std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

inline void blockSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {32, 441, 1536})
        b->Arg(n);
}

// feed(left, right, frames) writes each block's input into the first two channels; the rest
// stay as the module left them.
template <typename Feed>
void moduleBlocks(benchmark::State& state, const char* type, const Settings& settings, Feed feed)
{
    using namespace Vesk::Z6;
    const int frames = static_cast<int>(state.range(0));
    registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(1536);
    vqDSP* module = findModuleType(type)->factory(nullptr, &info);
    for (const auto& [name, value] : settings)
        module->setParameter(module->findParameterIndex(name, 0), value);
    module->setStreamInfo(&info);
    std::vector<float> channels[8];
    for (auto& c : channels)
        c.assign(static_cast<size_t>(frames), 0.0f);
    platform::ScopedNoDenormals noDenormals; // as the audio thread runs
    for (auto _ : state) {
        feed(channels[0].data(), channels[1].data(), frames);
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

// The same block of stereo noise each time.
inline void moduleBlocks(benchmark::State& state, const char* type, const Settings& settings)
{
    const size_t frames = static_cast<size_t>(state.range(0));
    const auto inL = noise(frames, 3), inR = noise(frames, 4);
    moduleBlocks(state, type, settings, [&](float* left, float* right, int) {
        std::copy(inL.begin(), inL.end(), left);
        std::copy(inR.begin(), inR.end(), right);
    });
}

} // namespace moduleblocks
