// The heaviest modules of the modulation, EQ, filter and drive package over host block
// sizes: the frequency shifter (24 allpass sections a channel and sample), the vintage
// filter (four stages at twice the rate and a half-band decimator), the amp simulator in
// stereo, the six-voice chorus and the parametric EQ with every section in.
#include "ModuleBlocks.h"

#include <benchmark/benchmark.h>

namespace {

using moduleblocks::blockSizes;
using moduleblocks::moduleBlocks;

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
