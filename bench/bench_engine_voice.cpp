// The voice effects over host block sizes: the doubler at its full 32 voices (one or two
// integrated ring reads each a sample), the four-voice harmonizer (four period searches and
// grain resyntheses, 3 s delays and the EQ) on a sung-like saw, and the talk box's two
// 20-stage lattices.
#include "ModuleBlocks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using moduleblocks::blockSizes;

// A 220 Hz saw, long enough that the block read from it moves on each iteration.
std::vector<float> saw(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0.4f * (2.0f * std::fmod(220.0f * static_cast<float>(i) / 48000.0f, 1.0f) - 1.0f);
    return v;
}

// The saw in both channels, a block further on each time.
void sawBlocks(benchmark::State& state, const char* type, const moduleblocks::Settings& settings)
{
    const auto input = saw(48000);
    size_t at = 0;
    moduleblocks::moduleBlocks(state, type, settings, [&](float* left, float* right, int frames) {
        if (at + static_cast<size_t>(frames) > input.size())
            at = 0;
        std::copy_n(input.begin() + static_cast<long>(at), frames, left);
        std::copy_n(input.begin() + static_cast<long>(at), frames, right);
        at += static_cast<size_t>(frames);
    });
}

void BM_VocalDoubler32(benchmark::State& state) { sawBlocks(state, "VocalDoubler", {{"VoiceNum", 1.0f}}); }
void BM_VocalHarmonizer(benchmark::State& state) { sawBlocks(state, "VocalHarmonizer", {{"EQOn", 1.0f}}); }
void BM_TalkBox(benchmark::State& state) { sawBlocks(state, "TalkBox", {{"LfoDepth", 1.0f}}); }
BENCHMARK(BM_VocalDoubler32)->Apply(blockSizes);
BENCHMARK(BM_VocalHarmonizer)->Apply(blockSizes);
BENCHMARK(BM_TalkBox)->Apply(blockSizes);

} // namespace
