// The heaviest instruments of the engine library, each playing an eight-note chord over
// host block sizes: the analogue polysynth (quad oscillators, doubling on), the
// super-analogue oscillator stack and the electric piano model.
#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/NoteEvent.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {

// One instrument in a running instance's patch (its voice pool), a chord held.
class Player {
public:
    // Builds the surroundings before the module: stream info, instance, then a patch loaded from
    // an empty patch element and put in slot 0. The factory takes that patch, so it has to exist
    // first.
    Player(const char* type, int32_t block)
    {
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(1536);
        info.setInputCount(2);
        info.setOutputCount(2);
        instance = std::make_unique<Z6Instance>(nullptr, &info);
        instance->prepare(&info);
        const std::string text = "<Z6Patch Version=\"1.0\"/>";
        Z6Patch* patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
        instance->setPatch(0, patch);
        // The type lookup below is dereferenced at once, so the library has to be registered by
        // then.
        registerModuleLibrary();
        module = findModuleType(type)->factory(patch, &info);
        module->setStreamInfo(&info);
        l.assign(static_cast<size_t>(block), 0.0f);
        r.assign(static_cast<size_t>(block), 0.0f);
    }
    // The destructor body runs before the members are destroyed, so the module is released while
    // the instance and the stream info still exist.
    ~Player() { module->release(); }

    void set(const char* name, float value) { module->setParameter(module->findParameterIndex(name, 0), value); }
    void chord()
    {
        // No note-off is ever sent, so the chord stays held for the whole run.
        for (uint8_t key : {48, 55, 60, 64, 67, 71, 74, 79}) {
            const Z6NoteEvent e = Z6NoteEvent::noteOn(key, 100);
            module->handleMidiEvent(e.bytes(), 0, false);
        }
    }
    void block()
    {
        // The same two buffers serve as input and output, and their length, fixed in the
        // constructor, is the block size.
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = ProcessFlagClear;
        module->process(channels, channels, static_cast<int32_t>(l.size()), &flags, 0);
    }

    static constexpr uint32_t ProcessFlagClear = 0x4;
    // Declared ahead of the instance, which is given its address, so that it is destroyed after
    // it.
    veskPlugin::vqStreamInfo info;
    std::unique_ptr<Z6Instance> instance;
    vqDSP* module = nullptr;
    std::vector<float> l, r;
};

void blockSizes(benchmark::internal::Benchmark* b)
{
    // The largest size equals the maximum block size that Player announces; a larger one here
    // needs that raised too.
    for (int n : {32, 441, 1536})
        b->Arg(n);
}

void run(benchmark::State& state, Player& player)
{
    // Stays in force until the function returns, so it covers the chord's start as well as the
    // timed blocks.
    platform::ScopedNoDenormals denormals;
    player.chord();
    for (auto _ : state) {
        player.block();
        benchmark::DoNotOptimize(player.l.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AnaloguePolyChord(benchmark::State& state)
{
    Player player("AnaloguePoly", static_cast<int32_t>(state.range(0)));
    // Parameters are set before run() sends the chord, so the notes start with them in place.
    player.set("Osc1Quad", 1.0f);
    player.set("Osc2Quad", 1.0f);
    player.set("Doubling", 1.0f);
    player.set("LFO1Depth", 0.5f);
    player.set("Env2Sus", 1.0f);
    run(state, player);
}
BENCHMARK(BM_AnaloguePolyChord)->Apply(blockSizes);

void BM_SuperAnalogChord(benchmark::State& state)
{
    // No parameters are set here: the module plays with the settings it was created with.
    Player player("SuperAnalog", static_cast<int32_t>(state.range(0)));
    run(state, player);
}
BENCHMARK(BM_SuperAnalogChord)->Apply(blockSizes);

void BM_ElectricPianoChord(benchmark::State& state)
{
    Player player("ElectricPianoModel", static_cast<int32_t>(state.range(0)));
    player.set("Decay", 1.0f);
    run(state, player);
}
BENCHMARK(BM_ElectricPianoChord)->Apply(blockSizes);

} // namespace
