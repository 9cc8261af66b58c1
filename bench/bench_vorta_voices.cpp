// The organ's voices: one drawbar voice per 32-sample control block, and a ten-note chord
// through the engine's render loop per 256-sample block, on a synthetic tonewheel set.
#include "tests/organ/voice/VortaOrganRig.h"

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

} // namespace
