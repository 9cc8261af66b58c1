// The effect edition's memory: what its first instance in a process adds to the resident set
// of a host that has loaded its shared library (with dlopen, as hosts do): the processor and
// the controller initialised, processing set up and switched on, a second of the host's audio
// played. It never sounds its organ part, so it holds none of the organ's banks and tables,
// which took most of the 94 MB it once added. Its own program and main: the first instance
// of the process is the one measured.
#include "tests/support/ResidentMemory.h"
#include "tools/zuna-host/MidiFile.h"
#include "tools/zuna-host/PluginSession.h"
#include "tools/zuna-host/Vst3Module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The edition's first instance takes about 15 MB (its editor's images, the controller's
// parameters, the DSP and the pages of code they run). The bound is twice that, so that no
// machine's libraries or allocator meet it by chance, and a third of what the organ's banks
// and tables alone would add.
constexpr double kMostMb = 30.0;

TEST(EditionMemory, TheEffectEditionsFirstInstanceAddsLittleToTheHost)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the edition's";
    double before = 0.0, after = 0.0;
    {
        // The library loaded and its factory read, as a host that scanned it holds it.
        zunahost::Vst3Module module;
        ASSERT_TRUE(module.open(ZUNA_EFFECT_EDITION_LIBRARY)) << module.error();
        before = resident::bytes() / 1048576.0;
        ASSERT_GT(before, 0.0);
        zunahost::PluginSession session;
        ASSERT_TRUE(session.start(module.factory(), 48000.0, 512)) << session.error();
        std::vector<std::vector<float>> audio(2, std::vector<float>(48000));
        for (size_t i = 0; i < audio[0].size(); ++i)
            audio[0][i] = audio[1][i] = 0.25f * static_cast<float>((i / 55) % 2) - 0.125f;
        bool finite = true;
        ASSERT_TRUE(session.render(
            zunahost::MidiSequence{}, 0.0,
            [&](const float* const* block, int32_t n) {
                for (int32_t k = 0; k < n; ++k)
                    finite = finite && std::isfinite(block[0][k]) && std::isfinite(block[1][k]);
                return true;
            },
            &audio))
            << session.error();
        EXPECT_TRUE(finite);
        after = resident::bytes() / 1048576.0;
        session.stop();
    }
    const double added = after - before;
    RecordProperty("added_kB", static_cast<int>(1024.0 * added));
    std::printf("the effect edition's first instance adds %.1f MB to the host's %.1f MB\n", added, before);
    EXPECT_LE(added, kMostMb);
}

} // namespace

int main(int argc, char** argv)
{
    // The same platform on every machine, with or without a display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
