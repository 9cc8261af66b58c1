// The content manager between an audio thread that hands over releases and the idle path
// that sweeps them, running at the same time.
#include "engine/core/content/Content.h"
#include "engine/core/content/Z6ContentItem.h"

#include "engine/core/AudioFileFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Vesk::Z6;
using namespace fixtures;

TEST(ContentThreads, AudioThreadReleasesMeetConcurrentSweeps)
{
    char pattern[] = "/tmp/zuna_content_threads_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    Bytes c = fmtChunk(1, 1, 8000, 16);
    append(c, chunk("data", pcm16(std::vector<int16_t>(64, 1))));
    const Bytes file = riff("RIFF", c);
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fd);

    content manager;
    constexpr int kReleases = 20000;
    Z6ContentItem* item = manager.load(pattern, true, false);
    ASSERT_NE(item, nullptr);
    // All references are taken before the audio thread starts. One more than kReleases is held, so
    // the count cannot reach 0 during the run and no sweep can delete the item while the other
    // thread still uses it.
    for (int i = 0; i < kReleases; ++i)
        manager.load(pattern, true, false);
    ASSERT_EQ(item->referenceCount, kReleases + 1);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        int handed = 0;
        while (handed < kReleases) {
            if (manager.releaseFromAudioThread(item))
                ++handed;
            else
                std::this_thread::yield(); // full: the idle path catches up
        }
        done.store(true);
    });
    while (!done.load())
        manager.sweep();
    audio.join();
    // The last releases can enter the ring after the loop's final sweep has emptied it, with done
    // set before the next check. This sweep collects them, which leaves 20001 - 20000 = 1.
    manager.sweep();
    EXPECT_EQ(item->referenceCount, 1);
    EXPECT_EQ(manager.listedCount(), 1);
    Z6ContentItem::release(item);
    for (int i = 0; i < 5; ++i)
        manager.sweep();
    EXPECT_EQ(manager.listedCount(), 0);
    std::remove(pattern);
}
