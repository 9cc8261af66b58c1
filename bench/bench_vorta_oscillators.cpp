// The older engine's oscillator and sampled voices, one voice per 256-sample block: the
// band-limited analogue saw and square (an impulse of 32 taps per step), the FM pair, the
// wavetable's shape oscillator and a looped 16-bit sample.
#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaPartIds.h"

#include "tests/support/organ/VortaDoubles.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Sets up an engine with a single part, strikes one key and times that voice's render call
// directly, without the engine's own render loop around it. Each benchmark constructs an Engine,
// writes the settings of its part type, calls start and then run; run needs the active voice that
// start creates. This store answers every sample request with the same bytes, so they must be
// filled in before the key is struck and left unresized afterwards.
class SampleStore : public doubles::FakeContent {
public:
    const uint8_t* getSample(int32_t, int32_t, int32_t) override { return sample.data(); }
    std::vector<uint8_t> sample;
};

struct Engine {
    explicit Engine(int32_t type)
    {
        e = std::make_unique<VQVorta>(&store);
        // Part types go in as a fraction of 15.
        e->setParameter(1, vorta::PartId::PartType, static_cast<float>(type) / 15.0f);
        e->setParameter(1, vorta::PartId::Muted, 0.0f);
        e->setParameter(1, vorta::PartId::FilterType, 2.0f / 15.0f); // a two-pole low-pass
        e->setParameter(1, vorta::PartId::Cutoff, 0.7f);
        e->setParameter(1, vorta::PartId::AmpAttack, 0.0f);
        e->setParameter(1, vorta::PartId::AmpSustain, 1.0f);
        e->partCount = 1;
        e->hasParts = 1;
        store.prepare(256);
    }
    void start(int32_t key)
    {
        // Comes after the settings and before the note-on, so the key is struck on a prepared
        // engine.
        e->prepare(44100.0f, 256);
        const uint8_t on[4] = {0x90, static_cast<uint8_t>(key), 100, 0};
        e->handleEvent(on, false);
    }
    // Declared before the engine, which is given its address, so that it is destroyed after it.
    SampleStore store;
    std::unique_ptr<VQVorta> e;
};

void run(benchmark::State& state, Engine& engine)
{
    VQVortaVoice& v = engine.e->voice(engine.e->activeVoices[0].voice);
    std::vector<float> mix(2 * 256, 0.0f);
    for (auto _ : state) {
        // Nothing here refills the LFO buffer between blocks, so reading goes back to its start;
        // otherwise the position could move on past the values that are there.
        v.lfoBufferRead = v.lfoBufferStart;
        // The voice's kind picks the renderer: 3, 4, 5 and anything below -1 are oscillators,
        // while the rest, such as -1 or 0, read a sample.
        if (v.renderKind == 3 || v.renderKind == 4 || v.renderKind == 5 || v.renderKind < -1)
            v.renderOscillator(mix.data(), 256);
        else
            v.renderSample(mix.data(), 256);
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

void BM_AnalogVoice(benchmark::State& state)
{
    Engine engine(vorta::PartType::Analog);
    engine.e->setParameter(1, vorta::WavetableId::Mix, 1.0f);
    engine.e->setParameter(1, vorta::WavetableId::ShapeMode,
                           static_cast<float>(state.range(0)) / 7.0f); // 0 saw, 1 square
    engine.start(static_cast<int32_t>(state.range(1)));
    run(state, engine);
}
// Each pair is shape and key: the saw at 48 and 96, the square at 96 only.
BENCHMARK(BM_AnalogVoice)->Args({0, 48})->Args({0, 96})->Args({1, 96});

void BM_FmVoice(benchmark::State& state)
{
    Engine engine(vorta::PartType::FM);
    engine.start(60);
    run(state, engine);
}
BENCHMARK(BM_FmVoice);

void BM_WavetableShapeVoice(benchmark::State& state)
{
    Engine engine(vorta::PartType::Wavetable);
    engine.e->setParameter(1, vorta::WavetableId::Mix, 1.0f);
    engine.start(60);
    run(state, engine);
}
BENCHMARK(BM_WavetableShapeVoice);

void BM_Sample16Voice(benchmark::State& state)
{
    Engine engine(vorta::PartType::SampleMap);
    const int32_t frames = 44100;
    std::vector<uint8_t>& b = engine.store.sample;
    // A 16-byte header and 2 bytes per frame, 88216 bytes for one second.
    b.assign(16 + 2 * frames, 0);
    std::memcpy(b.data() + 4, &frames, 4);
    const int32_t rate = 44100;
    std::memcpy(b.data() + 8, &rate, 4);
    b[12] = 1;
    b[13] = 2;
    for (int32_t i = 0; i < frames; ++i) {
        // A step of 0.0628 radians makes a cycle about 100 frames long, near 441 Hz, and the peak
        // of 16000 fits 16 bits.
        const int16_t s = static_cast<int16_t>(16000.0 * std::sin(i * 0.0628));
        std::memcpy(b.data() + 16 + 2 * i, &s, 2);
    }
    std::vector<uint8_t> zones(128, 0);
    const int32_t root = 60, terminator = vorta::kZoneTerminator;
    const float one = 1.0f;
    std::memcpy(zones.data() + 4, &root, 4);
    std::memcpy(zones.data() + 16, &frames, 4);
    std::memcpy(zones.data() + 20, &frames, 4);
    std::memcpy(zones.data() + 36, &one, 4);
    // Ends the table after its single zone.
    std::memcpy(zones.data() + 64, &terminator, 4);
    // Bank 20 and map 3 must match the two settings below, which scale differently: the bank by
    // 128, the map by 127.
    engine.store.add(vorta::BankKind::Sample, 20, 3, zones);
    engine.e->setParameter(1, vorta::SampleMapId::Bank, 20.0f / 128.0f);
    engine.e->setParameter(1, vorta::SampleMapId::Map, 3.0f / 127.0f);
    // Four semitones above the root of 60, a pitch ratio of about 1.26, so the voice has to
    // resample rather than copy frames.
    engine.start(64);
    run(state, engine);
}
BENCHMARK(BM_Sample16Voice);

} // namespace
