// The scratch player's curves replaced, read back and freed by a data thread while the audio
// thread starts notes on them and plays them.
#include "engine/loops/scratch/Scratcher.h"

#include "engine/core/AudioFileFixtures.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;

TEST(ScratcherThreads, CurvesReplacedWhileNotesPlayThem)
{
    const std::string path = (std::filesystem::temp_directory_path()
                              / ("zuna-scratch-threads-" + std::to_string(::getpid()) + ".wav"))
                                 .string();
    {
        std::vector<int16_t> frames(44100);
        for (size_t n = 0; n < frames.size(); ++n)
            frames[n] = static_cast<int16_t>(std::lround(8000.0 * std::sin(0.1 * n)));
        fixtures::Bytes chunks = fixtures::fmtChunk(1, 1, 44100, 16);
        fixtures::append(chunks, fixtures::chunk("data", fixtures::pcm16(frames)));
        const auto bytes = fixtures::riff("RIFF", chunks);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    EngineModuleRig rig("Scratcher");
    ASSERT_TRUE(rig.ok());
    auto* s = static_cast<Scratcher*>(rig.module());
    ASSERT_TRUE(s->setData(Scratcher::Content, path.c_str(), static_cast<int32_t>(path.size() + 1)));
    std::atomic<bool> done{false};
    std::atomic<int> replaced{0};
    std::thread editor([&] {
        for (int n = 0; !done.load(); ++n) {
            const std::string movement = "2\n0, 0, 0\n" + std::to_string(1 + n % 7) + ", 1, 0";
            const std::string fader = "1\n0, 0." + std::to_string(1 + n % 9) + ", 0";
            s->setData(Scratcher::FirstSlot + 3 * 10, movement.c_str(), static_cast<int32_t>(movement.size() + 1));
            s->setData(Scratcher::FirstSlot + 3 * 10 + 1, fader.c_str(), static_cast<int32_t>(fader.size() + 1));
            int32_t length = 0;
            s->getData(Scratcher::FirstSlot + 3 * 10, &length);
            s->idle();
            replaced.fetch_add(1);
        }
    });
    // Until the editor has replaced the curves a few times meanwhile.
    for (int b = 0; b < 300 || (replaced.load() < 20 && b < 3000000); ++b) {
        if (b % 3 == 0)
            rig.midi(0x90, 10, 100);
        rig.processSilence(128, 128);
    }
    done.store(true);
    editor.join();
    s->idle();
    std::filesystem::remove(path);
}
