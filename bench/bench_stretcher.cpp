// The time-stretching loop player rendering a 440 Hz loop tagged 120 bpm at host tempo 90
// over host block sizes, looped: one legato voice in the period-aligned, pitch-synchronous and
// cyclic grain modes, and a chord of eight varispeed voices.
#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/NoteEvent.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Writes a tempo-tagged sine loop to a temporary WAV file, loads it into a Stretcher module inside
// a running instance and times the module's process calls. The put functions and writeLoop
// assemble the file's bytes, Player sets up and owns the playing side, and run strikes the keys
// before it times one block per pass. The file's 120 bpm against the host's 90 is what gives the
// module stretching to do.
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    // Low byte first, as WAV requires, whatever the machine's own order: 0x12345678 goes out as 78
    // 56 34 12.
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Four seconds of a 440 Hz sine as a 32-bit float WAV file with a 120 bpm tempo chunk.
std::string writeLoop()
{
    // The process id keeps benchmarks run side by side off each other's file. Players within one
    // process share the path, so one must be gone before the next is built.
    const std::string path = (std::filesystem::temp_directory_path()
                              / ("zuna-bench-stretch-" + std::to_string(::getpid()) + ".wav"))
                                 .string();
    const uint32_t rate = 44100, frames = 4 * rate;
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts all that follows it: 68 bytes of tags and chunks plus 705600 of
    // samples, 705668 in all. A changed chunk must be changed here too.
    put32(b, 4 + 8 + 16 + 8 + 24 + 8 + frames * 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    // Format 3 is floating point, here with one channel, so a frame is 4 bytes and a second takes
    // 176400.
    put16(b, 3);
    put16(b, 1);
    put32(b, rate);
    put32(b, rate * 4);
    put16(b, 4);
    put16(b, 32);
    b.insert(b.end(), {'a', 'c', 'i', 'd'});
    // The 24 bytes are one word, four zero words and the tempo as a float, which therefore sits at
    // offset 20.
    put32(b, 24);
    put32(b, 4);
    for (int i = 0; i < 4; ++i)
        put32(b, 0);
    float tempo = 120.0f;
    uint32_t bits = 0;
    std::memcpy(&bits, &tempo, 4);
    put32(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, frames * 4);
    for (uint32_t n = 0; n < frames; ++n) {
        // Four seconds hold exactly 1760 cycles, so the sine runs on without a jump where the loop
        // wraps.
        const float x = float(0.5 * std::sin(2.0 * M_PI * 440.0 * n / rate));
        std::memcpy(&bits, &x, 4);
        put32(b, bits);
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed on.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

class Player {
public:
    Player(int32_t block, int32_t mode)
    {
        info.setSampleRate(44100.0f);
        // Must cover the largest size in blockSizes, also 1536.
        info.setMaxBlockSize(1536);
        info.setInputCount(2);
        info.setOutputCount(2);
        info.setTempo(90.0);
        instance = std::make_unique<Z6Instance>(nullptr, &info);
        instance->prepare(&info);
        const std::string text = "<Z6Patch Version=\"1.0\"/>";
        Z6Patch* patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
        instance->setPatch(0, patch);
        registerModuleLibrary();
        module = findModuleType("Stretcher")->factory(patch, &info);
        module->setStreamInfo(&info);
        // The mode goes in as a fraction of 4: mode 1 as 0.25, mode 3 as 0.75, mode 4 as 1.
        module->setParameter(module->findParameterIndex("Mode", 0), float(mode) / 4.0f);
        path = writeLoop();
        // The extra byte passes the path's terminating zero along.
        module->setData(37, path.c_str(), static_cast<int32_t>(path.size() + 1));
        module->setParameter(module->findParameterIndex("LoopMode", 0), 1.0f); // plays on for as long as measured
        l.assign(static_cast<size_t>(block), 0.0f);
        r.assign(static_cast<size_t>(block), 0.0f);
    }
    ~Player()
    {
        // Runs before the members are destroyed, so the instance and stream info still exist while
        // the module is released.
        module->release();
        std::filesystem::remove(path);
    }

    void note(uint8_t key)
    {
        const Z6NoteEvent e = Z6NoteEvent::noteOn(key, 100);
        module->handleMidiEvent(e.bytes(), 0, false);
    }
    void block()
    {
        // Input and output are the same buffers, and they are not cleared between calls.
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = 0x4;
        module->process(channels, channels, static_cast<int32_t>(l.size()), &flags, 0);
    }

    veskPlugin::vqStreamInfo info;
    std::unique_ptr<Z6Instance> instance;
    vqDSP* module = nullptr;
    std::string path;
    std::vector<float> l, r;
};

void blockSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {32, 441, 1536})
        b->Arg(n);
}

void run(benchmark::State& state, int32_t mode, std::initializer_list<uint8_t> keys)
{
    platform::ScopedNoDenormals denormals;
    Player player(static_cast<int32_t>(state.range(0)), mode);
    for (uint8_t key : keys)
        player.note(key);
    for (auto _ : state) {
        player.block();
        benchmark::DoNotOptimize(player.l.data());
    }
    // Counts frames, not voices, so the chord's rate covers all eight voices together.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StretcherAligned(benchmark::State& state) { run(state, 0, {67}); }
void BM_StretcherSynchronous(benchmark::State& state) { run(state, 1, {67}); }
void BM_StretcherCyclic(benchmark::State& state) { run(state, 3, {67}); }
void BM_StretcherVarispeedChord(benchmark::State& state) { run(state, 4, {48, 55, 60, 64, 67, 71, 74, 79}); }

BENCHMARK(BM_StretcherAligned)->Apply(blockSizes);
BENCHMARK(BM_StretcherSynchronous)->Apply(blockSizes);
BENCHMARK(BM_StretcherCyclic)->Apply(blockSizes);
BENCHMARK(BM_StretcherVarispeedChord)->Apply(blockSizes);

} // namespace
