// The engine instance's cost per 256-sample block with a patch of four pass-through parts:
// the fixed work of the load guard, list upkeep, bus mapping, part crossfade bookkeeping,
// output mixing, metering and fold-down, without any module's own DSP.
#include "engine/core/instance/Z6Instance.h"
#include "framework/StreamInfo.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Vesk::Z6;

static void BM_InstanceFourPassThroughParts(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0));
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(1536);
    Z6Instance instance(nullptr, &info);
    instance.prepare(&info);
    std::string text = "<Z6Patch Version=\"1.0\">";
    for (int i = 0; i < 4; ++i)
        text += "<Z6Part Type=\"Z6Part\" id=\"p" + std::to_string(i) + "\"/>";
    text += "</Z6Patch>";
    Z6Patch* patch = instance.loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    if (!patch || patch->getPartCount() != 4) {
        state.SkipWithError("the patch was not built");
        return;
    }
    instance.setPatch(0, patch);
    std::vector<float> inL(static_cast<size_t>(frames), 0.25f), inR(static_cast<size_t>(frames), -0.25f);
    std::vector<float> outL(static_cast<size_t>(frames)), outR(static_cast<size_t>(frames));
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    uint32_t flags = 0;
    for (auto _ : state) {
        instance.process(ins, outs, frames, &flags, 0);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_InstanceFourPassThroughParts)->Arg(256);
