// The drum synthesizer's two threads: the audio thread plays hits that interrupt their own
// recordings while the idle path finishes them in the tail voice, loads kits and moves
// knobs. Run under the thread sanitizer; the checks are that the cache ends whole.
#include "engine/instruments/drums/DrumSynth.h"

#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;

TEST(DrumSynthThreads, TailVoiceKitLoadsAndKnobsMeetTheAudioThreadWithoutLocks)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("zuna-drumthreads-" + std::to_string(::getpid()));
    fs::create_directories(root / "Content" / "Kick");
    std::ofstream(root / "Content" / "Kick" / "Hybrid.adss")
        << "Param 0: 0\nParam 237: 0\nParam 28: 1\nParam 32: 0.3\n";
    std::ofstream(root / "Content" / "Kick" / "Hybrid.adsm")
        << "ParamOffset\t44\nMacro\t0\tParam\t2\t0.05\t0.2\t0\tDef\t0.5\tTune\nPitch\t2\n";

    EngineModuleRig rig("DrumSynth");
    ASSERT_TRUE(rig.ok());
    auto* d = dynamic_cast<DrumSynth*>(rig.module());
    const std::string text = root.string() + "/";
    d->setData(DrumSynth::kContentRootId, text.c_str(), int32_t(text.size() + 1));
    d->loadKit();
    rig.processSilence(480, 480);

    std::atomic<bool> done{false};
    std::thread ui([&] {
        int n = 0;
        while (!done.load()) {
            d->idle();
            if (++n % 50 == 0) {
                rig.module()->setParameter(8, float(n % 100) / 100.0f); // "Macro1"
                rig.module()->setParameter(1, 0.0f);                    // "Model": a kit load
            }
            std::this_thread::yield();
        }
    });
    // Hits every 10 ms: each interrupts the recording of the one before.
    for (int i = 0; i < 300; ++i) {
        rig.midi(0x90, uint8_t(48 + i % 3), 100);
        const auto out = rig.processSilence(480, 240).left;
        for (float s : out)
            ASSERT_TRUE(std::isfinite(s));
    }
    done.store(true);
    ui.join();
    while (d->tailRunning())
        d->idle();
    rig.processSilence(96000, 480);
    EXPECT_LE(d->cacheLength(), int32_t(10 * 48000));
    fs::remove_all(root);
}
