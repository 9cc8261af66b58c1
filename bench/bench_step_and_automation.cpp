// The busiest queue users of the step sequencers: the loop automator with twelve gliding
// lanes at 1/32 (a ramp step every few hundred samples per lane) and the step sequencer with
// eight chord lanes at 1/32, each run in 256-sample blocks at 120 quarter notes per minute.
#include "engine/sequencers/automation/LoopAutomator.h"
#include "engine/sequencers/step/MonoStepSequencer.h"
#include "framework/StreamInfo.h"

#include <benchmark/benchmark.h>

using namespace Vesk::Z6;

namespace {

veskPlugin::vqStreamInfo& stream()
{
    static veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setTempo(120.0);
    info.setBarLength(4.0);
    return info;
}

void BM_LoopAutomatorTwelveGlides(benchmark::State& state)
{
    LoopAutomator automator(nullptr, &stream());
    Automation::Pattern p;
    for (Automation::Lane& lane : p.lanes) {
        lane.stepLength = 0;
        lane.glide = 1;
        lane.loopEnd = 32;
        for (int32_t s = 0; s < 32; s += 3) {
            lane.steps[s].flags = 1;
            lane.steps[s].value = static_cast<float>(s * 6 - 100);
        }
    }
    automator.setData(LoopAutomator::PatternId, &p, sizeof p);
    automator.prepare(&stream());
    for (auto _ : state)
        automator.process(nullptr, nullptr, 256, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_LoopAutomatorTwelveGlides);

void BM_StepSequencerEightChordLanes(benchmark::State& state)
{
    MonoStepSequencer seq(nullptr, &stream());
    StepSeq::Pattern p = StepSeq::Pattern::fresh();
    for (StepSeq::Lane& lane : p.lanes) {
        lane.on = 1;
        lane.type = StepSeq::NoteLane;
        lane.stepLength = 0;
        for (StepSeq::Step& s : lane.steps) {
            s.flags = 1;
            s.chord = 3;
        }
    }
    seq.setData(MonoStepSequencer::Patt1, &p, sizeof p);
    seq.prepare(&stream());
    const uint8_t key[3] = {0x90, 36, 100};
    seq.handleMidiEvent(key, 0, true);
    for (auto _ : state)
        seq.process(nullptr, nullptr, 256, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_StepSequencerEightChordLanes);

} // namespace
