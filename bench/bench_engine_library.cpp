// The heaviest work of the first engine-library package: the reverb engines (the late tank
// runs 24 allpass stages a sample), the overlapped FFT engine, the delay and chorus modules
// over host block sizes, and the sample analyses a loop player runs when it loads a loop.
#include "bench/ModuleBlocks.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/dsp/OverlapFFT.h"
#include "engine/effects/time/reverbs/EarlyReflections.h"
#include "engine/effects/time/reverbs/LateReverb.h"
#include "engine/core/analysis/BeatAnalysis.h"
#include "engine/core/analysis/PitchEstimator.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Vesk::Z6;

namespace {

using moduleblocks::blockSizes;
using moduleblocks::noise;

// Runs both engines on one stereo block. The early reflections go to buffers of their own, and the
// late reverb then works in place on the input channels, so it must come second or the early
// engine would read reverberated sound.
void BM_ReverbEnginesStereo(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    EarlyReflections<2> early;
    LateReverb<4> late;
    early.prepare(48000.0f);
    late.prepare(48000.0f);
    early.setType(11);
    late.setDecayMain(0.8f);
    const auto in = noise(static_cast<size_t>(frames), 1);
    std::vector<float> l(static_cast<size_t>(frames)), r(l.size()), rl(l.size()), rr(l.size());
    for (auto _ : state) {
        // Restores the dry noise that the late reverb overwrote in the last iteration; without
        // this the tank would be fed its own output again and again. The copies count towards the
        // time.
        std::copy(in.begin(), in.end(), l.begin());
        std::copy(in.begin(), in.end(), r.begin());
        float* channels[2] = {l.data(), r.data()};
        float* reflections[2] = {rl.data(), rr.data()};
        early.process(channels, reflections, frames);
        late.process(channels, frames);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_ReverbEnginesStereo)->Apply(blockSizes);

// Leaves each frame as it is, so the time shown is the engine's own work around the frame and not
// that of an effect.
class Untouched : public OverlapFFT {
protected:
    void processFrame(float*, int32_t) override {}
};

void BM_OverlapFFT(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    Untouched engine;
    // Puts the engine in its starting state before any samples arrive; the loop then runs on
    // without another reset, so state carries across blocks.
    engine.reset();
    const auto in = noise(static_cast<size_t>(frames), 2);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        engine.process(in.data(), out.data(), nullptr, frames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_OverlapFFT)->Apply(blockSizes);

// Times one module at its default settings, with the same noise in both channels. The type must be
// a registered name, because the lookup's result is used straight away.
void moduleBlocks(benchmark::State& state, const char* type)
{
    const int frames = static_cast<int>(state.range(0));
    // The registry has to be filled before a type can be looked up in it.
    registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(1536);
    // The stream description is a local object that the module is given by address; it outlives
    // the module, which is released at the end of this function.
    vqDSP* module = findModuleType(type)->factory(nullptr, &info);
    module->setStreamInfo(&info);
    const auto in = noise(static_cast<size_t>(frames), 3);
    std::vector<float> l(in.size()), r(in.size());
    for (auto _ : state) {
        // Processing is in place, so the input is written again for each block.
        std::copy(in.begin(), in.end(), l.begin());
        std::copy(in.begin(), in.end(), r.begin());
        float* channels[2] = {l.data(), r.data()};
        // Cleared for each block, so flags set by one call do not reach the next.
        uint32_t flags = 0;
        module->process(channels, channels, frames, &flags, 0);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
    module->release();
}

void BM_DelayModule(benchmark::State& state) { moduleBlocks(state, "Delay"); }
void BM_ChorusModule(benchmark::State& state) { moduleBlocks(state, "Chorus"); }
void BM_CompressorModule(benchmark::State& state) { moduleBlocks(state, "Compressor"); }
BENCHMARK(BM_DelayModule)->Apply(blockSizes);
BENCHMARK(BM_ChorusModule)->Apply(blockSizes);
BENCHMARK(BM_CompressorModule)->Apply(blockSizes);

// A loop player loading a ten-second drum loop: the beat and pitch analyses.
void BM_LoopAnalyses(benchmark::State& state)
{
    // Ten seconds at 44.1 kHz.
    const size_t frames = 441000;
    std::vector<float> x(frames, 0.0f);
    uint32_t seed = 5;
    // A hit starts every 11025 samples, a quarter of a second, which makes 40 hits at an even 240
    // a minute and gives the beat analysis a steady pulse. Each lasts 4000 samples and leaves 7025
    // of silence.
    for (size_t s = 0; s < frames; s += 11025)
        for (size_t i = 0; i < 4000 && s + i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits are scaled to -1 up to just under 1, then faded by the exponential:
            // after 600 samples about 0.37 of the level is left, and at the end of the hit about
            // 0.001, so it stops without an audible step.
            x[s + i] = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * std::exp(-static_cast<float>(i) / 600.0f);
        }
    auto* bytes = new uint8_t[frames * 4];
    // The sample receives the raw float bytes, four per frame, while the analyses below read the
    // separate array x.
    std::memcpy(bytes, x.data(), frames * 4);
    Sample sample("loop.wav", bytes, static_cast<uint32_t>(frames * 4), nullptr);
    // The bytes carry no file header, so the format is filled in by hand. The channel count, frame
    // count and rate must agree with x, which the beat analysis receives together with this
    // sample.
    sample.channels = 1;
    sample.frames = static_cast<int32_t>(frames);
    sample.dataCode = 32;
    sample.sampleRate = 44100.0f;
    for (auto _ : state) {
        // Both analyses are made and destroyed within the iteration, so each pass does the whole
        // work again and the cost of freeing the results is included.
        BeatAnalysis beats(x.data(), sample, nullptr);
        std::unique_ptr<PitchAnalysis> pitch(analysePitch(x.data(), static_cast<int32_t>(frames), 44100.0f, nullptr));
        benchmark::DoNotOptimize(beats.tempo());
        benchmark::DoNotOptimize(pitch->pairs);
    }
    // Counts the loop's frames once per iteration, though two analyses go over them.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames));
}
BENCHMARK(BM_LoopAnalyses)->Unit(benchmark::kMillisecond);

} // namespace
