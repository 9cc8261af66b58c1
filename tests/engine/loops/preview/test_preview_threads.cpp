// The preview player fed paths (REX loops and an audio file), switches and questions by the
// browser while the audio thread starts, stops, ducks and renders.
#include "engine/loops/preview/Preview.h"

#include "engine/core/AudioFileFixtures.h"
#include "engine/core/content/rex/RexLoops.h"
#include "engine/core/content/rex/RexLoader.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;

// Runs one module from two threads at once and checks that its output stays finite. The setup
// writes two REX loops and a WAV tone into a scratch folder. A browser thread then cycles through
// those paths, reads answers back and calls idle, while the test's own thread changes parameters
// and renders blocks of silence. Two atomics link the threads: one counts browser passes, the
// other tells the browser to stop.
TEST(PreviewThreads, PathsPickedWhileThePreviewPlays)
{
    if (!moduleLibraryRegistered())
        registerModuleLibrary();
    registerModuleType("Preview", Preview::create, PartCategory::Instrument);
    ASSERT_TRUE(setRexLibraryFolder(ZUNA_REX_STANDINS "/good"));
    char pattern[] = "/tmp/zuna_preview_threads_XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and is copied
    // into the folder name only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    std::string paths[3];
    for (int i = 0; i < 2; ++i) {
        std::vector<rexfixtures::Slice> slices;
        // Loop 0 gets two slices, at 0 and 15360; loop 1 gets a third at 30720.
        for (int32_t k = 0; k < 2 + i; ++k)
            slices.push_back({k * 15360, 4410});
        const auto bytes = rexfixtures::loop(rexfixtures::info(2 + i, 1), slices);
        paths[i] = folder + "/loop" + std::to_string(i) + ".RX2";
        std::ofstream(paths[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    {
        // Half a second at 44100 Hz.
        std::vector<int16_t> frames(22050);
        for (size_t n = 0; n < frames.size(); ++n)
            frames[n] = static_cast<int16_t>(std::lround(9000.0 * std::sin(0.06 * double(n))));
        fixtures::Bytes chunks = fixtures::fmtChunk(1, 1, 44100, 16);
        fixtures::append(chunks, fixtures::chunk("data", fixtures::pcm16(frames)));
        const auto bytes = fixtures::riff("RIFF", chunks);
        paths[2] = folder + "/tone.wav";
        std::ofstream(paths[2], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    enginetest::RigSettings settings;
    settings.playing = true;
    EngineModuleRig rig("Preview", settings);
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    m->setParameter(Preview::Duck, 1.0f);
    std::atomic<bool> done{false};
    std::atomic<int> picked{0};
    std::thread browser([&] {
        for (int n = 0; !done.load(); ++n) {
            const std::string& path = paths[n % 3];
            // The length counts the terminating zero.
            m->setData(Preview::Path, path.c_str(), static_cast<int32_t>(path.size() + 1));
            int32_t length = 0;
            m->getData(Preview::InfoText, &length);
            m->getData(Preview::Playing, &length);
            if (n == 20)
                m->setData(Preview::OwnOutputs, nullptr, 0);
            if (n == 30)
                m->setData(Preview::Unshared, nullptr, 0);
            m->idle();
            picked.fetch_add(1);
        }
    });
    // Renders at least 300 blocks, then goes on until the browser has made 40 passes, which takes
    // it beyond the one-time messages at passes 20 and 30. The upper bound ends the loop if the
    // browser stalls, and the count check below then fails.
    for (int b = 0; b < 300 || (picked.load() < 40 && b < 3000000); ++b) {
        // On at block 0, off at 13, on at 26. The periods 13, 17 and 19 share no factor, so the
        // switches keep meeting in new combinations.
        if (b % 13 == 0)
            m->setParameter(Preview::Play, (b / 13) % 2 ? 0.0f : 1.0f);
        if (b % 17 == 0)
            m->setParameter(Preview::Sync, (b / 17) % 2 ? 0.0f : 1.0f);
        if (b % 19 == 0)
            m->setParameter(Preview::Out, float(b % 3) / 31.0f);
        const auto out = rig.processSilence(128, 128);
        for (float x : out.host[0])
            ASSERT_TRUE(std::isfinite(x));
    }
    // Must come before the join, since the browser loops until it sees this flag.
    done.store(true);
    browser.join();
    m->idle();
    EXPECT_GE(picked.load(), 40);
    setRexLibraryFolder("");
    std::filesystem::remove_all(folder);
}
