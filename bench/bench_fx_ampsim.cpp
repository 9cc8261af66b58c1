// The amplifier simulator insert effect per 256-frame block: each model in mono and stereo,
// with the note-tuned feedback loop running.
#include "organ/chain/fx/FX_AmpSim.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kBlock = 256;

void ampSimBlock(benchmark::State& state)
{
    const int32_t model = static_cast<int32_t>(state.range(0));
    const bool stereo = state.range(1) != 0;
    organ::FX_AmpSim fx;
    fx.setTempo(120.0f, 2.0f / 44100.0f);
    float link[2] = {3.0f, 0.0f};
    fx.setControlLink(link);
    fx.init(44100.0f);
    fx.setParameter(organ::FX_AmpSim::Mix, 1.0f);
    // The added half keeps the value inside a step and off its edges: model 4 becomes 4.5 / 7.9,
    // about 0.57, and model 7 about 0.95, still below 1.
    fx.setParameter(organ::FX_AmpSim::Model, (static_cast<float>(model) + 0.5f) / 7.9f);
    fx.setParameter(organ::FX_AmpSim::Drive, 0.7f);
    fx.setParameter(organ::FX_AmpSim::Feedback, 0.5f);
    fx.setParameter(organ::FX_AmpSim::Treble, 0.7f);
    fx.setParameter(organ::FX_AmpSim::Stereo, stereo ? 1.0f : 0.0f);

    std::vector<float> input(2 * kBlock);
    uint32_t seed = 1;
    for (float& s : input) {
        // The fixed seed repeats the same noise on every run; the upper 24 bits, scaled, land from
        // -0.5 up to just under 0.5.
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    std::vector<float> buffer(input.size());
    for (auto _ : state) {
        // The effect works in place, so the buffer is refilled here; otherwise it would be fed its
        // own output. The copy counts in the measured time.
        buffer = input;
        bool silent = false;
        fx.process(buffer.data(), kBlock, 0.0, &silent);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(ampSimBlock)->ArgsProduct({{0, 4, 7}, {0, 1}})->ArgNames({"model", "stereo"});

} // namespace
