// Several producer threads log while the UI thread drains: every line arrives whole or is
// counted as dropped.
#include "engine/core/EngineLog.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vesk::Z6;

TEST(EngineLogThreads, ConcurrentProducersAndOneDrainingIdle)
{
    std::vector<std::string> lines;
    // The sink appends without a lock, which holds as long as it runs on the one thread that calls
    // engineLogFlush(). It refers to the local vector, so the previous sink must be restored
    // before the test returns.
    auto previous = platform::setDebugSink([&](const std::string& text) { lines.push_back(text); });
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    // The drop counter runs on across tests, so only its growth from here counts.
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
    // Picks up lines logged after the last flush in the loop; all producers have finished by now.
    engineLogFlush();
    platform::setDebugSink(previous);

    std::set<std::string> unique;
    size_t reports = 0;
    for (const auto& line : lines) {
        if (line.find("dropped") != std::string::npos) {
            ++reports;
            continue;
        }
        EXPECT_EQ(line.rfind("[Z6] t", 0), 0u) << line;
        EXPECT_NE(line.find(" payload\n"), std::string::npos) << line;
        unique.insert(line);
    }
    EXPECT_EQ(unique.size(), lines.size() - reports) << "no line twice";
    // Lines received plus lines dropped must make up the 4 * 2000 = 8000 that were logged, so none
    // may vanish uncounted.
    EXPECT_EQ(unique.size() + (engineLogDroppedCount() - droppedBefore), static_cast<size_t>(kThreads * kLines));
}
