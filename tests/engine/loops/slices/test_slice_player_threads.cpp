// The slice player's lists replaced, edited, written out and exported by a data thread while
// the audio thread starts slices from them and plays them.
#include "engine/loops/slices/SlicePlayer.h"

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

TEST(SlicePlayerThreads, ListsReplacedWhileSlicesPlayFromThem)
{
    const std::string path = (std::filesystem::temp_directory_path()
                              / ("zuna-slices-threads-" + std::to_string(::getpid()) + ".wav"))
                                 .string();
    {
        std::vector<int16_t> frames(44100);
        for (size_t n = 0; n < frames.size(); ++n)
            frames[n] = static_cast<int16_t>((n % 11025) < 400 ? std::lround(12000.0 * std::sin(0.2 * n)) : 0);
        fixtures::Bytes chunks = fixtures::fmtChunk(1, 1, 44100, 16);
        fixtures::append(chunks, fixtures::chunk("data", fixtures::pcm16(frames)));
        const auto bytes = fixtures::riff("RIFF", chunks);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    EngineModuleRig rig("SlicePlayer");
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    ASSERT_TRUE(m->setData(SlicePlayer::Path, path.c_str(), static_cast<int32_t>(path.size() + 1)));
    std::atomic<bool> done{false};
    std::atomic<int> replaced{0};
    std::thread editor([&] {
        for (int n = 0; !done.load(); ++n) {
            const int slices = 1 + n % 6;
            std::string text = "v30 " + std::to_string(slices) + " slices " + std::to_string(slices * 500000)
                               + " uBeats:";
            for (int k = 0; k < slices; ++k)
                text += "\r\n" + std::to_string(k * 500000) + " " + std::to_string(k * 7000) + " "
                        + std::to_string(k * 7000) + " " + std::to_string(k * 7000 + 7000) + " "
                        + std::to_string(k * 7000 + 6000) + " 200 " + std::to_string(k % 3) + " 500 0\tx";
            m->setData(SlicePlayer::SliceText, text.c_str(), static_cast<int32_t>(text.size() + 1));
            const double at = 0.37;
            m->setData(n % 2 ? SlicePlayer::Split : SlicePlayer::RemoveBoundary, &at, 8);
            const int32_t k = n % 4;
            m->setData(n % 3 ? SlicePlayer::Audition : SlicePlayer::Preview, &k, 4);
            int32_t length = 0;
            m->getData(SlicePlayer::SliceText, &length);
            m->getData(SlicePlayer::ExportAll, &length);
            m->getData(vesk::fourCC("CADs"), &length);
            if (n % 10 == 0)
                m->setData(SlicePlayer::Path, path.c_str(), static_cast<int32_t>(path.size() + 1));
            m->idle();
            replaced.fetch_add(1);
        }
    });
    // Until the editor has replaced the list many times meanwhile.
    for (int b = 0; b < 300 || (replaced.load() < 50 && b < 3000000); ++b) {
        if (b % 3 == 0)
            rig.midi(0x90, uint8_t(48 + b % 5), 100);
        if (b % 7 == 0)
            rig.midi(0x80, uint8_t(48 + b % 5), 0);
        const auto out = rig.processSilence(128, 128);
        for (float x : out.left)
            ASSERT_TRUE(std::isfinite(x));
    }
    done.store(true);
    editor.join();
    m->idle();
    EXPECT_GE(replaced.load(), 50);
    std::filesystem::remove(path);
}
