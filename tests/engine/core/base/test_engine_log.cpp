/*
 * Checks which engine log lines reach the debugger output, in what form and in what order. A
 * fixture swaps the debug sink for one that collects lines, so each test logs and then compares
 * the collected text. Lines logged on the test thread arrive at once, while those from another
 * thread wait in a bounded queue until engineLogFlush or the next direct line writes them out.
 * Level and sink are shared by the whole process, so the fixture resets both around each test.
 */
#include "engine/core/base/EngineLog.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Captures the debugger output; the test thread is the UI thread.
class EngineLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Flushing before the sink is swapped sends lines left over from earlier work to the old
        // sink, not into this test's list.
        engineLogFlush();
        // The sink captures this, so TearDown must put the previous one back before the fixture is
        // destroyed.
        previous = platform::setDebugSink([this](const std::string& text) { lines.push_back(text); });
        setEngineLogLevel(0);
    }
    void TearDown() override
    {
        engineLogFlush();
        platform::setDebugSink(previous);
        setEngineLogLevel(0);
    }
    std::vector<std::string> lines;
    platform::DebugSink previous;
};

// Joining before returning means everything f logs is already queued when the test goes on, and
// locals captured by reference outlive the thread.
template <class F>
void onOtherThread(F f)
{
    std::thread t(f);
    t.join();
}

} // namespace

TEST_F(EngineLogTest, MaskZeroAlwaysPrintsOtherMasksNeedASharedBit)
{
    // A line prints when its mask is 0 or shares a bit with the level: 4 & 5 is 4, so it prints,
    // while 129 & 4 is 0, so it doesn't.
    const struct {
        int32_t level;
        int32_t mask;
        bool printed;
    } cases[] = {
        {4, 4, true},  {4, 5, true},    {4, 32, false},       {4, 0, true},        {0, 0, true},
        {0, 1, false}, {0, 128, false}, {1 | 128, 128, true}, {1 | 128, 4, false},
    };
    for (const auto& c : cases) {
        lines.clear();
        setEngineLogLevel(c.level);
        engineLog(c.mask, "line %d", c.mask);
        ASSERT_EQ(lines.size(), c.printed ? 1u : 0u) << "level " << c.level << " mask " << c.mask;
        if (c.printed) {
            EXPECT_EQ(lines[0], "[Z6] line " + std::to_string(c.mask) + "\n");
        }
    }
}

TEST_F(EngineLogTest, LongTextsAreCutTo1022Characters)
{
    const std::string text(2000, 'x');
    engineLog(0, "%s", text.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // The limit covers the text alone; the prefix and the line break come on top.
    EXPECT_EQ(lines[0], "[Z6] " + std::string(1022, 'x') + "\n");
}

TEST_F(EngineLogTest, OtherThreadsQueueTheirLinesForTheIdlePath)
{
    int anchor = 0;
    const std::string text = "patch \"A\"";
    onOtherThread([&] {
        // Each star takes an int argument of its own before the value, so 6, 42 and 2, 1.23456 are
        // pairs. A queue that missed one would shift every later argument.
        engineLog(0, "%d|%5.2f|%s|%p|%lld|%c|%x|%-4u|%%|%.3s|%*d|%.*f|%zu|%hhd|%s", -42, 3.14159, text.c_str(),
                  static_cast<void*>(&anchor), -1234567890123LL, 'q', 0xBEEFu, 7u, "abcdef", 6, 42, 2, 1.23456,
                  static_cast<size_t>(99), 300, static_cast<const char*>(nullptr));
    });
    EXPECT_TRUE(lines.empty()) << "nothing is written from the other thread";
    EXPECT_EQ(engineLogFlush(), 1);
    char expected[512];
    // snprintf with the same format supplies the expected text, including 300 cut to 44 by %hhd.
    // The null string is spelled out as "(null)" because passing null to %s is undefined there.
    std::snprintf(expected, sizeof expected, "[Z6] %d|%5.2f|%s|%p|%lld|%c|%x|%-4u|%%|%.3s|%*d|%.*f|%zu|%hhd|%s\n", -42,
                  3.14159, text.c_str(), static_cast<void*>(&anchor), -1234567890123LL, 'q', 0xBEEFu, 7u, "abcdef", 6,
                  42, 2, 1.23456, static_cast<size_t>(99), 300, "(null)");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expected);
}

TEST_F(EngineLogTest, QueuedStringsAreCopiedAtTheCall)
{
    char buffer[32];
    char format[16];
    std::strcpy(buffer, "first");
    std::strcpy(format, "v=%d");
    onOtherThread([&] {
        engineLog(0, "%s", buffer);
        engineLog(0, format, 5); // a format built at run time
        // The caller's buffers are reused before the flush.
        std::strcpy(buffer, "changed");
        // The format must be copied too, not kept as a pointer, or the flush would print "gone".
        std::strcpy(format, "gone");
    });
    engineLogFlush();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[Z6] first\n");
    EXPECT_EQ(lines[1], "[Z6] v=5\n");
}

TEST_F(EngineLogTest, MasksApplyAtTheCallOnEveryThread)
{
    setEngineLogLevel(32);
    onOtherThread([] {
        engineLog(32, "content");
        engineLog(128, "sequencer");
    });
    // Changing the level before the flush must neither drop the queued content line nor bring back
    // the sequencer line refused at the call.
    setEngineLogLevel(128);
    engineLogFlush();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Z6] content\n");
}

TEST_F(EngineLogTest, AFullRingDropsAndReportsTheRest)
{
    const int total = kEngineLogQueueLength + 10;
    // The dropped count runs on across tests, so only the difference is compared.
    const uint64_t droppedBefore = engineLogDroppedCount();
    onOtherThread([] {
        for (int k = 0; k < total; ++k)
            engineLog(0, "n%d", k);
    });
    // The returned count leaves out the closing report about dropped lines, which is why one more
    // line is collected. The oldest lines survive and the newest are lost.
    EXPECT_EQ(engineLogFlush(), kEngineLogQueueLength);
    EXPECT_EQ(engineLogDroppedCount() - droppedBefore, 10u);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kEngineLogQueueLength) + 1);
    EXPECT_EQ(lines.front(), "[Z6] n0\n");
    EXPECT_EQ(lines[kEngineLogQueueLength - 1], "[Z6] n" + std::to_string(kEngineLogQueueLength - 1) + "\n");
    EXPECT_EQ(lines.back(), "[Z6] (10 log lines dropped)\n");
}

TEST_F(EngineLogTest, ALineFromTheUiThreadFollowsLinesQueuedBeforeIt)
{
    onOtherThread([] { engineLog(0, "queued"); });
    // No flush is called: the direct line itself must first write out what is queued, or the order
    // would be reversed.
    engineLog(0, "direct");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[Z6] queued\n");
    EXPECT_EQ(lines[1], "[Z6] direct\n");
}
