// The organ's voices: one drawbar voice per 32-sample control block, a ten-note chord
// through the engine's render loop per 256-sample block, and held keys rendered as the
// engine chooses (voices side by side in vector lanes) against every voice reading alone,
// on a synthetic tonewheel set.
#include "tests/support/organ/VortaOrganRig.h"

#include <benchmark/benchmark.h>

namespace {

void prepareOrgan(rig::Organ& organ)
{
    organ.setDrawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
    organ.setPercussion(true, true, true, false);
    organ.setClick(0.655f);
}

void BM_DrawbarVoicePerControlBlock(benchmark::State& state)
{
    rig::Organ organ;
    prepareOrgan(organ);
    organ.noteOn(60);
    VQVortaVoice& v = organ.voiceOfEntry(0);
    std::vector<float> mix(2 * 32, 0.0f);
    for (auto _ : state) {
        v.lfoBufferRead = v.lfoBufferStart; // the same LFO pair every block
        v.renderDrawbar(mix.data(), 32);
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_DrawbarVoicePerControlBlock);

void BM_TenNoteChordPer256(benchmark::State& state)
{
    rig::Organ organ;
    prepareOrgan(organ);
    for (int k : {36, 43, 48, 52, 55, 60, 64, 67, 72, 76})
        organ.noteOn(k);
    std::vector<float> left(256), right(256);
    float* out[2] = {left.data(), right.data()};
    for (auto _ : state) {
        organ.e().render(out, 256, 0.0, 0);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 256 * 10);
}
BENCHMARK(BM_TenNoteChordPer256);

// range(0) keys held from 36 up, per 256-sample block; range(1) = 1 makes every voice read
// alone with the fastest per-voice kernel, 2 keeps the voices in lanes but runs each one's
// control update through itself. Items are voice-samples.
void BM_HeldKeysPer256(benchmark::State& state)
{
    rig::Organ organ;
    prepareOrgan(organ);
    const int32_t keys = static_cast<int32_t>(state.range(0));
    for (int32_t k = 0; k < keys; ++k)
        organ.noteOn(36 + k);
    for (int32_t i = 0; i < organ.active(); ++i) {
        if (state.range(1) == 1)
            organ.voiceOfEntry(i).drawbarRead = vorta::drawbarReadBest();
        else if (state.range(1) == 2)
            organ.voiceOfEntry(i).laneControl = false;
    }
    std::vector<float> left(256), right(256);
    float* out[2] = {left.data(), right.data()};
    for (auto _ : state) {
        organ.e().render(out, 256, 0.0, 0);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 256 * keys);
}
BENCHMARK(BM_HeldKeysPer256)->ArgsProduct({{1, 8, 61}, {0, 1, 2}});

} // namespace
