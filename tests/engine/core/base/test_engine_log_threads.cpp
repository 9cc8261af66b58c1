// Several producer threads log while the UI thread drains: every line arrives whole or is
// counted as dropped.
#include "engine/core/base/EngineLog.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vesk::Z6;

// Four producers log 2000 lines each while this thread flushes. No line may be lost silently, so
// the distinct lines received and the growth of the drop counter must add up to 4 * 2000 = 8000.
TEST(EngineLogThreads, ConcurrentProducersAndOneDrainingIdle)
{
    std::vector<std::string> lines;
    // The sink appends to an unlocked vector, so it relies on being called only by the thread that
    // flushes. It captures a local by reference, which is why the previous sink goes back in
    // before the test ends.
    auto previous = platform::setDebugSink([&](const std::string& text) { lines.push_back(text); });
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    // The counter may already stand above zero when the test starts, so only its growth is
    // compared.
    const uint64_t droppedBefore = engineLogDroppedCount();
    std::atomic<int> running{kThreads};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([t, &running] {
            for (int k = 0; k < kLines; ++k)
                engineLog(0, "t%d k%d %s", t, k, "payload");
            running.fetch_sub(1);
        });
    while (running.load() > 0)
        engineLogFlush();
    for (auto& p : producers)
        p.join();
    // A producer can publish its last lines after the final flush of the loop above. With the
    // producers joined, this flush collects the rest.
    engineLogFlush();
    platform::setDebugSink(previous);

    std::set<std::string> unique;
    size_t reports = 0;
    for (const auto& line : lines) {
        // The producers' own text never contains this word, so such a line is a report about lost
        // lines and is left out of the count.
        if (line.find("dropped") != std::string::npos) {
            ++reports;
            continue;
        }
        EXPECT_EQ(line.rfind("[Z6] t", 0), 0u) << line;
        EXPECT_NE(line.find(" payload\n"), std::string::npos) << line;
        unique.insert(line);
    }
    EXPECT_EQ(unique.size(), lines.size() - reports) << "no line twice";
    EXPECT_EQ(unique.size() + (engineLogDroppedCount() - droppedBefore), static_cast<size_t>(kThreads * kLines));
}

// A control thread posts filter designs and gains while the audio thread processes: the
// audio side only ever takes up whole posts, and glides end on a posted set.
#include "engine/core/dsp/FilterSection.h"
#include "engine/core/dsp/SmoothedGain.h"
#include "engine/core/modules/VoiceManager.h"
#include "engine/core/modules/VoiceUser.h"

#include <cmath>

TEST(ControlThreadPosts, FilterAndGainPostsCrossThreadsWithoutLocks)
{
    FilterSection section;
    section.init(48000);
    SmoothedGain gain;
    gain.reset(48000);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int k = 0; k < 2000; ++k) {
            section.design(0.01f + 0.0004f * (k % 100), 0.7f, static_cast<float>(k % 24) - 12.0f, 4, true);
            gain.setDecibels(static_cast<float>(k % 40) - 20.0f);
        }
        done.store(true);
    });
    // Every set the control thread can post (its inputs repeat every 600 designs).
    std::vector<FilterCoefficients> sets(600);
    // 100 frequencies and 24 gains come round together after lcm(100, 24) = 600 designs: k = 600
    // gives remainders 0 and 0, as k = 0 does. The arguments match the control thread's exactly,
    // so the sets can be compared bit for bit.
    for (int k = 0; k < 600; ++k)
        FilterSection::computeCoefficients(0.01f + 0.0004f * (k % 100), 0.7f, static_cast<float>(k % 24) - 12.0f, 4,
                                           true, sets[k]);
    auto isPostedSet = [&](const FilterCoefficients& c) {
        for (const FilterCoefficients& p : sets)
            if (p.b0 == c.b0 && p.b1 == c.b1 && p.b2 == c.b2 && p.d1 == c.d1 && p.d2 == c.d2)
                return true;
        return false;
    };
    std::vector<float> l(256, 0.25f), r(256, -0.25f), ol(256), orr(256);
    while (!done.load()) {
        // A changed serial after the call shows that this block took up a new post; only then is
        // the target checked.
        const uint32_t applied = section.appliedSerial;
        section.process(l.data(), r.data(), 256);
        if (section.appliedSerial != applied) {
            ASSERT_TRUE(isPostedSet(section.target)) << "a glide toward a mix of two posts";
        }
        gain.process(l.data(), r.data(), ol.data(), orr.data(), 256);
        for (float v : l)
            ASSERT_TRUE(std::isfinite(v));
        // The filter works in place, so without fresh input each block would filter the output of
        // the one before.
        std::fill(l.begin(), l.end(), 0.25f);
        std::fill(r.begin(), r.end(), -0.25f);
    }
    control.join();
    // 200 blocks of 256 are 51200 frames, a little over a second at 48000 Hz.
    for (int i = 0; i < 200; ++i) { // let the last post land
        section.process(l.data(), r.data(), 256);
        gain.process(l.data(), r.data(), ol.data(), orr.data(), 256);
    }
    FilterCoefficients last;
    FilterSection::computeCoefficients(0.01f + 0.0004f * (1999 % 100), 0.7f, static_cast<float>(1999 % 24) - 12.0f, 4,
                                       true, last);
    EXPECT_EQ(section.current.b0, last.b0);
    EXPECT_EQ(section.current.d1, last.d1);
    // The last k is 1999, and 1999 % 40 - 20 is 19 dB, a factor of about 8.91.
    EXPECT_FLOAT_EQ(gain.gain, static_cast<float>(std::pow(10.0, (1999 % 40 - 20.0) / 20.0)));
}

TEST(ControlThreadPosts, PolyphonyChangesWhileTheAudioThreadTakesVoices)
{
    Vesk::Z6::Z6VoiceManager pool;
    Vesk::Z6::PatchVoices patch(&pool);
    patch.limit = 0;
    Vesk::Z6::Z6VoiceUser user;
    user.bind(&patch);
    std::atomic<bool> done{false};
    std::thread ui([&] {
        for (int k = 0; k < 5000; ++k)
            pool.setPolyphonyLimit(1 + k % 64);
        done.store(true);
    });
    while (!done.load()) {
        // 80 requests exceed the highest limit of 64, so a null voice is an expected answer and is
        // skipped.
        for (int i = 0; i < 80; ++i)
            if (Vesk::Z6::Z6Voice* v = user.allocateVoice(0, nullptr))
                v->level = static_cast<float>(i);
        pool.applyCpuLimit(false, false, 64);
        ASSERT_LE(pool.activeCount(), 1024);
        user.releaseAllVoices();
    }
    ui.join();
    EXPECT_EQ(pool.activeCount(), 0);
}
