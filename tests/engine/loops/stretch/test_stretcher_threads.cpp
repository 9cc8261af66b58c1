// The stretching player's content, curves and view replaced by a data thread while the
// audio thread starts notes on them and plays them.
#include "engine/loops/stretch/Stretcher.h"

#include "engine/loops/stretch/StretcherFixtures.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using stretchtest::SampleFile;
using stretchtest::SineLoop;

// Stresses a stretching player from two threads: an editor thread keeps swapping sample, level or
// pan curve, view and mode and reads data back, while the test thread sends notes and renders
// blocks. The atomics done and rounds are how the threads coordinate. Output has to stay finite,
// and at least 40 editor rounds must complete.
TEST(StretcherThreads, ContentAndCurvesReplacedWhileVoicesPlayThem)
{
    SineLoop a;
    a.seconds = 0.25;
    SineLoop b = a;
    b.frequency = 330.0;
    b.loopStart = 2000;
    b.loopEnd = 9000;
    SampleFile first(a, "threads-a"), second(b, "threads-b");
    EngineModuleRig rig("Stretcher");
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    ASSERT_TRUE(m->setData(Stretcher::Path, first.path.c_str(), int32_t(first.path.size() + 1)));
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread editor([&] {
        for (int n = 0; !done.load(); ++n) {
            const std::string& path = n % 2 ? second.path : first.path;
            // Loads fall on n = 0, 3, 6, 9, whose parity alternates, so each load switches to the
            // other file.
            if (n % 3 == 0)
                m->setData(Stretcher::Path, path.c_str(), int32_t(path.size() + 1));
            const int32_t points = 1 + n % 5;
            std::vector<uint8_t> curve(size_t(points) * 8);
            for (int32_t i = 0; i < points; ++i) {
                // The first record's position field carries the point count: three points give
                // positions 3, 1500, 3000 with values 0.2, 0.3, 0.4.
                const int32_t position = i == 0 ? points : i * 1500;
                const float value = 0.2f + 0.1f * float(i);
                std::memcpy(&curve[size_t(i) * 8], &position, 4);
                std::memcpy(&curve[size_t(i) * 8 + 4], &value, 4);
            }
            m->setData(n % 2 ? Stretcher::LevelPoints : Stretcher::PanPoints, curve.data(), int32_t(curve.size()));
            // The eight elements not listed are zero; 13 doubles make the 104 bytes passed below.
            double view[13] = {1.0, 0.05 * (n % 4), 1.0 - 0.05 * (n % 3), 0.3 + 0.1 * (n % 5), 0.5 + 0.1 * (n % 4)};
            m->setData(Stretcher::View, view, 104);
            int32_t length = 0;
            m->getData(Stretcher::View, &length);
            m->getData(Stretcher::LevelPoints, &length);
            m->getData(Stretcher::Overview, &length);
            m->setParameter(Stretcher::Mode, float(n % 5) / 4.0f);
            m->idle();
            rounds.fetch_add(1);
        }
    });
    // Until the editor has replaced everything many times meanwhile.
    for (int block = 0; block < 300 || (rounds.load() < 40 && block < 200000); ++block) {
        if (block % 5 == 0)
            rig.midi(0x90, uint8_t(55 + block % 12), 100);
        // Releases the key a note-on seven blocks earlier would have used: block 7 ends key 55
        // from block 0.
        if (block % 7 == 0)
            rig.midi(0x80, uint8_t(55 + (block + 5) % 12), 0);
        const auto out = rig.processSilence(128, 128);
        for (float x : out.left)
            ASSERT_TRUE(std::isfinite(x));
    }
    // Must precede the join, since the editor loops until it sees this flag.
    done.store(true);
    editor.join();
    m->idle();
    EXPECT_GE(rounds.load(), 40);
}
