// The drum synthesizer's voice: each component alone, every component at once, and a hit
// replayed from the cache, per 256-frame block at 48 kHz.
#include "engine/core/base/Random15.h"
#include "engine/instruments/drums/DrumVoice.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Vesk::Z6;
using namespace Vesk::Z6::Drums;

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 256;

// Seeded 16-bit noise standing in for the loaded content.
struct Content {
    // The views in c point into these two vectors, so a copied Content would still refer to the
    // original's samples. The single static instance below avoids that.
    std::vector<int16_t> mono, stereo;
    DrumNoiseContent c;
    Content() : mono(88200), stereo(88200 * 2)
    {
        uint32_t s = 1;
        for (auto* v : {&mono, &stereo})
            for (int16_t& x : *v) {
                // The generator runs on from mono into stereo, so the buffers differ. Its top 15
                // bits, 0 to 32767, become -16384 to 16383, half of the 16-bit range.
                s = s * 1664525u + 1013904223u;
                x = static_cast<int16_t>(static_cast<int32_t>(s >> 17) - 16384);
            }
        c.band100 = {mono.data(), 88200, 1};
        for (auto& set : c.bands)
            for (auto& band : set)
                band = {stereo.data(), 88200, 2};
        for (auto& hit : c.cymbals)
            hit = {stereo.data(), 88200, 2};
        c.loaded = true;
    }
};

// A negative argument switches every component on; otherwise just the one with that index, so 2
// leaves component 2 alone.
DrumSettings settings(int only)
{
    DrumSettings s;
    s.sampleRate = kRate;
    for (int c = 0; c < kComponentCount; ++c)
        s.on[c] = only < 0 || c == only;
    for (auto& k : s.kettle) {
        k.set(17, 0.3f, kRate); // FM and detuned partials: the full stage
        k.set(2, 0.2f, kRate);
    }
    return s;
}

void render(benchmark::State& state, int only, int mode)
{
    // Built on the first call and shared by later benchmarks, outside the timed loop.
    static const Content content;
    const DrumSettings s = settings(only);
    // Ten seconds of cache per channel at 48 kHz, 480000 frames, allocated before timing starts.
    std::vector<float> left(kBlock), right(kBlock), cacheL(48000 * 10), cacheR(48000 * 10, 0.5f);
    const DrumCacheView cache{cacheL.data(), cacheR.data(), int32_t(cacheL.size())};
    Random15 rng(5);
    DrumVoice v;
    int32_t length = 0, blocks = 0;
    for (auto _ : state) {
        // Strikes again every 200 blocks, 51200 frames or about 1.07 s, so the timing does not
        // drift into a voice that has died away. The count starts at zero, so the voice is started
        // before its first render.
        if (blocks++ % 200 == 0) {
            length = 0;
            v.start(s, content.c, true, rng, mode, 48, 100.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        }
        v.render(left.data(), right.data(), kBlock, cache, length, int32_t(cacheL.size()));
        // Outside Replay no block begins with a cache length left by the one before; in Replay the
        // length is kept until the next strike.
        if (mode != DrumVoice::Replay)
            length = 0;
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_DrumComponent(benchmark::State& state) { render(state, static_cast<int>(state.range(0)), DrumVoice::Live); }
void BM_DrumEveryComponent(benchmark::State& state) { render(state, -1, DrumVoice::Record); }
void BM_DrumReplay(benchmark::State& state) { render(state, -1, DrumVoice::Replay); }

} // namespace

// DenseRange includes both ends, hence the minus one.
BENCHMARK(BM_DrumComponent)->DenseRange(0, kComponentCount - 1)->ArgName("component");
BENCHMARK(BM_DrumEveryComponent);
BENCHMARK(BM_DrumReplay);
