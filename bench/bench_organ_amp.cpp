// The amplifier per 256-sample block with its default settings (nothing ramping, the shaper
// on), and its clipper and shaper over a block on their own, one sample at a time and eight
// at a time.
#include "framework/StreamInfo.h"
#include "organ/chain/AmpClipper.h"
#include "organ/chain/LeslieAmp.h"
#include "platform/CpuFeatures.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kBlock = 256;

std::vector<float> noise(size_t count, uint32_t seed)
{
    std::vector<float> out(count);
    uint32_t state = seed;
    for (float& s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return out;
}

void BM_AmplifierBlock(benchmark::State& state)
{
    veskPlugin::vqStreamInfo stream;
    stream.setSampleRate(48000.0f);
    stream.setMaxBlockSize(kBlock);
    organ::LeslieAmp amp(nullptr, &stream);
    amp.prepare(&stream);
    std::vector<float> in = noise(kBlock, 1);
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state) {
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        amp.process(inputs, outputs, kBlock, nullptr, 0);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_AmplifierBlock);

void clipBlock(benchmark::State& state, organ::AmpClip clip)
{
    // Rectified samples around the clip level, so that every branch comes up.
    std::vector<float> r = noise(kBlock, 2), s = noise(kBlock, 3), sign(kBlock), out(kBlock);
    for (int32_t k = 0; k < kBlock; ++k) {
        r[static_cast<size_t>(k)] = 0.25f + 0.7f * r[static_cast<size_t>(k)];
        s[static_cast<size_t>(k)] = 0.25f + 0.7f * s[static_cast<size_t>(k)];
        sign[static_cast<size_t>(k)] = (k / 3) % 2 ? -1.0f : 1.0f;
    }
    for (auto _ : state) {
        clip(r.data(), s.data(), sign.data(), 19.8f, true, kBlock, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_AmpClipScalar(benchmark::State& state) { clipBlock(state, organ::ampClipScalar); }
void BM_AmpClipAvx2(benchmark::State& state)
{
    if (!platform::cpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2 and FMA on this processor");
        return;
    }
    clipBlock(state, organ::ampClipAvx2);
}
BENCHMARK(BM_AmpClipScalar);
BENCHMARK(BM_AmpClipAvx2);

} // namespace
