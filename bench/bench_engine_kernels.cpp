// Per-sample kernels of the engine core over the block sizes a host hands the DSP (32 up to
// the 1536-sample maximum): the scalar references beside the vector forms in use.
#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/dsp/FilterSection.h"
#include "engine/core/dsp/MixKernels.h"
#include "engine/core/dsp/SmoothedGain.h"
#include "engine/core/instance/StreamManager.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace Vesk::Z6;

namespace {

// The same size and seed give the same samples on every run, so the scalar and vector forms are
// compared on equal data; callers use different seeds where buffers should differ.
std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

void blockSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {32, 64, 128, 256, 512, 1024, 1536})
        b->Arg(n);
}

// Takes the frames handled in one iteration and must be called after the timed loop, when the
// iteration count is complete.
void setFrames(benchmark::State& state, int frames)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

// The kernel is a template argument, so each instance is bound to one function at compile time
// instead of calling through a runtime pointer.
template <void (*Mix)(float*, const float*, int32_t, float)>
void BM_MixAddScaled(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto src = noise(n, 1);
    auto dst = noise(n, 2);
    for (auto _ : state) {
        Mix(dst.data(), src.data(), n, 0.5f);
        // Adding 0.5 and then -0.5 times the source brings the destination back to its start,
        // apart from rounding. With the first call alone, 1000 iterations would pile up 500 times
        // the source.
        Mix(dst.data(), src.data(), n, -0.5f); // keeps the values bounded
        benchmark::ClobberMemory();
    }
    // Two mixes run per iteration, so each frame counts twice.
    setFrames(state, 2 * n);
}
BENCHMARK_TEMPLATE(BM_MixAddScaled, mixAddScaledScalar)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_MixAddScaled, mixAddScaled)->Apply(blockSizes);

template <void (*Copy)(float*, const float*, int32_t, float)>
void BM_CopyScaled(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto src = noise(n, 1);
    std::vector<float> dst(n);
    for (auto _ : state) {
        // The destination is overwritten rather than added to, so nothing builds up and no
        // balancing second call is needed.
        Copy(dst.data(), src.data(), n, 0.7f);
        benchmark::ClobberMemory();
    }
    setFrames(state, n);
}
BENCHMARK_TEMPLATE(BM_CopyScaled, copyScaledScalar)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_CopyScaled, copyScaled)->Apply(blockSizes);

// A stereo peak section at rest (no glide), as an equaliser band runs most of the time.
template <bool Vector>
void BM_FilterSectionStereo(benchmark::State& state)
{
    platform::ScopedNoDenormals noDenormals;
    const int n = static_cast<int>(state.range(0));
    FilterSection s;
    s.init(48000);
    // Cleared before the design is set, so the coefficients apply at once and no glide runs during
    // the timing.
    s.smooth = false;
    s.design(0.05f, 0.7f, 6.0f, FilterType::Peak, true);
    auto left = noise(n, 3), right = noise(n, 4);
    for (auto _ : state) {
        // The flag is known at compile time, so the choice of form need not cost a test in the
        // loop.
        if (Vector)
            s.process(left.data(), right.data(), n);
        else
            s.processScalar(left.data(), right.data(), n);
        benchmark::ClobberMemory();
    }
    setFrames(state, n);
}
BENCHMARK_TEMPLATE(BM_FilterSectionStereo, false)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_FilterSectionStereo, true)->Apply(blockSizes);

// The same section gliding to a new design: coefficients move every sample.
template <bool Vector>
void BM_FilterSectionGlide(benchmark::State& state)
{
    platform::ScopedNoDenormals noDenormals;
    const int n = static_cast<int>(state.range(0));
    FilterSection s;
    s.init(48000);
    auto left = noise(n, 3), right = noise(n, 4);
    int k = 0;
    for (auto _ : state) {
        // A new design is given only once the last glide has ended, so a glide longer than a small
        // block carries on undisturbed. The count moves only then: the targets run 0.2, 0.05, 0.2,
        // each unlike the one before, so there is always a distance to travel.
        if (!s.morphing)
            s.design((k++ % 2) ? 0.05f : 0.2f, 0.7f, 6.0f, FilterType::Peak, true);
        if (Vector)
            s.process(left.data(), right.data(), n);
        else
            s.processScalar(left.data(), right.data(), n);
        benchmark::ClobberMemory();
    }
    setFrames(state, n);
}
BENCHMARK_TEMPLATE(BM_FilterSectionGlide, false)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_FilterSectionGlide, true)->Apply(blockSizes);

// Input and output are separate buffers, so the same noise goes in each time while the filter's
// state carries over from block to block.
void BM_TwoPathAllpass(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    TwoPathAllpass f;
    twoPathAllpassInit(f);
    twoPathAllpassSetCutoff(f, 0.3f);
    auto in = noise(n, 5);
    std::vector<float> out(n);
    for (auto _ : state) {
        twoPathAllpassProcess(f, in.data(), out.data(), n);
        benchmark::ClobberMemory();
    }
    setFrames(state, n);
}
BENCHMARK(BM_TwoPathAllpass)->Apply(blockSizes);

// A gain at rest (the common case) and a gain ramping to a new setting.
template <bool Vector, bool Ramping>
void BM_SmoothedGain(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    SmoothedGain g;
    g.reset(48000);
    // With smoothing off, the gain goes straight to -3 dB; turning it on afterwards makes later
    // settings ramp. In the other order, the case at rest would start with a ramp.
    g.smooth = false;
    g.setDecibels(-3.0f);
    g.smooth = true;
    auto inL = noise(n, 6), inR = noise(n, 7);
    std::vector<float> outL(n), outR(n);
    int k = 0;
    for (auto _ : state) {
        // The first new target is -9 dB, because the gain already stands at -3, and from there the
        // two alternate. Testing morphing first lets each ramp finish before the next begins.
        if (Ramping && !g.morphing)
            g.setDecibels((k++ % 2) ? -3.0f : -9.0f);
        if (Vector)
            g.process(inL.data(), inR.data(), outL.data(), outR.data(), n);
        else
            g.processScalar(inL.data(), inR.data(), outL.data(), outR.data(), n);
        benchmark::ClobberMemory();
    }
    setFrames(state, n);
}
// Both forms are timed at rest, but the ramp only in the vector form.
BENCHMARK_TEMPLATE(BM_SmoothedGain, false, false)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_SmoothedGain, true, false)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_SmoothedGain, true, true)->Apply(blockSizes);

// A block of a stereo host with one six-channel producer: map, write, fold down.
void BM_FoldDownSixToStereo(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Z6StreamManager m;
    // Set up once for the largest block, as are the output buffers, so each smaller n fits without
    // another set-up.
    m.setup(1536, 2, 2);
    std::vector<float> l(1536), r(1536);
    float* outs[2] = {l.data(), r.data()};
    auto source = noise(n, 8);
    for (auto _ : state) {
        // The steps depend on this order: the block is opened with the host's outputs, the
        // channels are fetched for that block, and the fold-down comes after all six are written.
        // The same n goes to each step.
        m.beginBlock(nullptr, outs, n, 0);
        float* const* ch = m.busChannels(0, 6);
        for (int c = 0; c < 6; ++c)
            mixAddScaled(ch[c], source.data(), n, 0.25f);
        m.foldDown(n, 0);
        benchmark::ClobberMemory();
    }
    // Counts host frames, not the six channel writes behind each.
    setFrames(state, n);
}
BENCHMARK(BM_FoldDownSixToStereo)->Apply(blockSizes);

} // namespace
