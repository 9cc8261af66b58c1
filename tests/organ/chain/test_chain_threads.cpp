// The signal-chain modules while a user-interface thread sets parameters, reads the meter
// and the drum position and runs the idle notice, and the audio thread renders.
#include "ChainSignals.h"
#include "framework/StreamInfo.h"
#include "framework/Observer.h"
#include "organ/chain/AudioInput.h"
#include "organ/chain/Convolver.h"
#include "organ/chain/LeslieAmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Renders blocks on this thread while `poke` runs on another, until the blocks are done and
// the other thread has poked a few times (on a busy machine it may start late).
template <class Poke>
void renderWhile(vqDSP& module, int32_t blocks, Poke poke)
{
    std::atomic<bool> done{false};
    // Counts finished pokes. Only the other thread writes it, so a plain store of i + 1 after each
    // call is enough.
    std::atomic<int32_t> pokes{0};
    std::thread ui([&] {
        for (int32_t i = 0; !done.load(std::memory_order_acquire); ++i) {
            poke(i);
            pokes.store(i + 1, std::memory_order_release);
        }
    });
    std::vector<float> left = chainsignal::noise(256, 1), right = chainsignal::noise(256, 2);
    // Both conditions must be met: with 400 blocks done but only 12 pokes counted, rendering goes
    // on until the count reaches 20.
    for (int32_t b = 0; b < blocks || pokes.load(std::memory_order_acquire) < 20; ++b) {
        float* io[2] = {left.data(), right.data()};
        uint32_t flags = 0;
        // Input and output are the same buffers, so the module works in place.
        module.process(io, io, 256, &flags, 0);
        // Each output block, halved, becomes the next input. The 0.01 offset keeps the left side
        // from dying away: at unity gain it would settle at 0.02.
        for (float& s : left)
            s = std::isfinite(s) ? 0.5f * s + 0.01f : 0.0f;
        for (float& s : right)
            s = std::isfinite(s) ? -0.5f * s : 0.0f;
    }
    done.store(true, std::memory_order_release);
    // The thread uses poke, done and pokes by reference, so it has to end before this function
    // returns; destroying a joinable std::thread would also terminate the program.
    ui.join();
    for (float s : left)
        EXPECT_TRUE(std::isfinite(s));
}

// The count is atomic so that a notice may arrive on either thread.
struct CountingObserver : vqObserver {
    void notify(vqDSP*, int32_t, int32_t, float, void*, int32_t) override { count.fetch_add(1); }
    std::atomic<int> count{0};
};

TEST(ChainThreads, TheCabinetTakesParametersFromAnotherThread)
{
    veskPlugin::vqStreamInfo stream;
    stream.setMaxBlockSize(256);
    organ::Convolver cabinet(nullptr, &stream);
    cabinet.prepare(&stream);
    std::vector<float> responses(64 * 400);
    // 64 responses of 400 samples laid end to end, each decaying from its own start. The sign
    // pattern runs on the whole index, and 400 % 3 is 1, so neighbouring responses differ: the
    // first starts at 1, the second at -0.3.
    for (size_t i = 0; i < responses.size(); ++i)
        responses[i] = std::exp(-static_cast<float>(i % 400) * 0.05f) * (i % 3 == 0 ? 1.0f : -0.3f);
    ASSERT_TRUE(
        cabinet.setData(organ::Convolver::kResponsesData, responses.data(), static_cast<int32_t>(responses.size())));
    // The count travels as the pointer value itself, not as memory to read, and must match the 64
    // responses laid out above.
    ASSERT_TRUE(cabinet.setData(organ::Convolver::kResponseCountData, reinterpret_cast<const void*>(intptr_t(64)), 8));
    auto* observer = new CountingObserver;
    ASSERT_TRUE(cabinet.installObserver(observer));

    renderWhile(cabinet, 400, [&](int32_t i) {
        // Values step through 0 to 1 inclusive: i = 3 gives 0.5, i = 6 gives 1, i = 7 starts over
        // at 0.
        cabinet.setParameter(i % organ::Convolver::kParameterCount, static_cast<float>(i % 7) / 6.0f);
        int32_t length = 0;
        const float* position = static_cast<const float*>(
            cabinet.getData(organ::Convolver::kDrumPositionData, &length));
        (void)position;
        (void)cabinet.drumPosition();
        cabinet.idle();
    });
    // One notice during the run is enough, whichever thread delivered it.
    EXPECT_GT(observer->count.load(), 0);
}

TEST(ChainThreads, TheAmplifierTakesParametersFromAnotherThread)
{
    veskPlugin::vqStreamInfo stream;
    stream.setMaxBlockSize(256);
    organ::LeslieAmp amp(nullptr, &stream);
    amp.prepare(&stream);
    renderWhile(amp, 400, [&](int32_t i) {
        amp.setParameter(i % organ::LeslieAmp::kParameterCount, static_cast<float>(i % 5) / 4.0f);
    });
}

TEST(ChainThreads, TheInputsLevelAndMeterCrossThreads)
{
    veskPlugin::vqStreamInfo stream;
    stream.setMaxBlockSize(256);
    organ::AudioInput input(nullptr, &stream);
    input.prepare(&stream);
    renderWhile(input, 400, [&](int32_t i) {
        input.setParameter(organ::AudioInput::kLevel, static_cast<float>(i % 3) / 2.0f);
        int32_t length = 0;
        const float* meter = static_cast<const float*>(input.getData(organ::AudioInput::kMeterData, &length));
        // The meter is read through the pointer while blocks render; a NaN would fail this
        // comparison too.
        EXPECT_LE(*meter, 1.0f);
    });
}

} // namespace
