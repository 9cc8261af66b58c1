// The organ DSP's two inputs outside the host's: the on-screen keyboard's MIDI ring and the
// cabinet's impulse responses chosen by sample rate (here from stand-in sets of the embedded
// sizes).
#include "frame/assignments/AssignmentDoubles.h"
#include "frame/organ/AsyncMidiRing.h"
#include "frame/organ/CabinetResponses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Fills the ring to the brim, empties it, then fills it again across its end, all on one thread,
// so every count can be checked exactly.
TEST(AsyncMidiRing, HoldsThirtyOneMessagesAndRefusesTheNext)
{
    AsyncMidiRing ring;
    for (int i = 0; i < AsyncMidiRing::Capacity; ++i) {
        const uint8_t message[3] = {0x90, static_cast<uint8_t>(i), 100};
        EXPECT_TRUE(ring.post(message)) << i;
    }
    // Key 99 lies outside the 0 to 30 posted above, so it would stand out in the drained keys had
    // it replaced one.
    const uint8_t extra[3] = {0x90, 99, 100};
    EXPECT_FALSE(ring.post(extra)) << "the 32nd is refused, nothing overwritten";
    EXPECT_EQ(ring.waiting(), 31);
    EXPECT_TRUE(ring.anyWaiting()) << "a full ring";

    std::vector<int> keys;
    ring.drain([&](const uint8_t* m) { keys.push_back(m[1]); });
    ASSERT_EQ(keys.size(), 31u);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(keys[static_cast<size_t>(i)], i);
    EXPECT_EQ(ring.waiting(), 0);
    EXPECT_FALSE(ring.anyWaiting()) << "all taken";

    // Around the wrap, then a reset drops what waits.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(ring.post(extra));
    EXPECT_TRUE(ring.anyWaiting()) << "past the wrap";
    // Five more posts after 31 have been taken must reuse slots. The reset has to discard them and
    // still leave the ring able to accept the post at the end.
    ring.reset();
    int delivered = 0;
    ring.drain([&](const uint8_t*) { ++delivered; });
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(ring.post(extra));
}

TEST(AsyncMidiRing, OneProducerAndOneConsumerLoseAndRepeatNothing)
{
    AsyncMidiRing ring;
    constexpr int kMessages = 200000;
    std::atomic<bool> done{false};
    std::vector<int> seen;
    seen.reserve(kMessages);
    std::thread audio([&] {
        for (;;) {
            // Read before draining, not after: once this gives true, every post has already
            // happened, so the drain that follows takes the last of them. Read afterwards,
            // messages posted between the drain and the load would be left behind.
            const bool finished = done.load();
            ring.drain([&](const uint8_t* m) { seen.push_back(m[0] | (m[1] << 7) | (m[2] << 14)); });
            if (finished)
                break;
        }
    });
    for (int i = 0; i < kMessages; ++i) {
        // The counter is split into three 7-bit parts, enough for 2097152 values. 199999 travels
        // as 63, 26, 12 and comes back as 63 + 26 * 128 + 12 * 16384.
        const uint8_t m[3] = {static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>((i >> 7) & 0x7F),
                              static_cast<uint8_t>((i >> 14) & 0x7F)};
        // A full ring refuses the message, so the same one is tried again until the consumer has
        // made room.
        while (!ring.post(m))
            std::this_thread::yield();
    }
    done.store(true);
    // The vector has no lock of its own; only after the join may this thread read it.
    audio.join();
    ASSERT_EQ(seen.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(seen[static_cast<size_t>(i)], i);
}

// A cabinet that keeps what it is given.
class SpyCabinet : public doubles::TableModule {
public:
    explicit SpyCabinet(vqDSP_Parent* owner) : doubles::TableModule(owner, "Convolver", 20) {}
    bool setData(int32_t id, const void* data, int32_t length) override
    {
        Call call{id, length, {}, reinterpret_cast<intptr_t>(data)};
        // Only the responses' pointer is followed, and its length counts floats, not bytes. For
        // the count, the pointer is itself the number, and reading through it would crash.
        if (id == organ::kCabinetResponsesData && data && length > 0)
            call.samples.assign(static_cast<const float*>(data), static_cast<const float*>(data) + length);
        calls.push_back(call);
        return true;
    }
    struct Call {
        int32_t id;
        int32_t length;
        std::vector<float> samples;
        intptr_t value;
    };
    std::vector<Call> calls;
};

TEST(CabinetResponses, TheSampleRatePicksTheSet)
{
    struct Case {
        float rate;
        const char* resource;
    } cases[] = {
        {44100.0f, organ::kResponses44k},
        {88200.0f, organ::kResponses44k},
        {176400.0f, organ::kResponses44k},
        {44100.9f, organ::kResponses44k},
        {48000.0f, organ::kResponses48k},
        {96000.0f, organ::kResponses48k},
        {192000.0f, organ::kResponses48k},
        {22050.0f, ""},
        {32000.0f, ""},
        {11025.0f, ""},
        {1e30f, ""},
    };
    // A fraction of a hertz must not lose the set, as 44100.9 shows, and 1e30 fits no integer, so
    // it must be turned down rather than cast.
    for (const Case& c : cases)
        EXPECT_EQ(organ::impulseResponseResource(c.rate), QString::fromLatin1(c.resource)) << c.rate;
}

TEST(CabinetResponses, PrepareHandsTheWholeSetAndThenTheCount)
{
    SpyCabinet cabinet(nullptr);
    ASSERT_TRUE(organ::loadImpulseResponses(&cabinet, 88200.0f));
    ASSERT_EQ(cabinet.calls.size(), 2u);
    EXPECT_EQ(cabinet.calls[0].id, 27);
    EXPECT_EQ(cabinet.calls[0].length, 65536) << "64 responses of 1024 samples";
    ASSERT_EQ(cabinet.calls[0].samples.size(), 65536u);
    EXPECT_EQ(cabinet.calls[0].samples.front(), 0.0f);
    EXPECT_EQ(cabinet.calls[0].samples.back(), 65535.0f);
    EXPECT_EQ(cabinet.calls[1].id, 28);
    EXPECT_EQ(cabinet.calls[1].value, 64) << "the count travels as the data value";
    EXPECT_EQ(cabinet.calls[1].length, 8);

    ASSERT_TRUE(organ::loadImpulseResponses(&cabinet, 96000.0f));
    ASSERT_EQ(cabinet.calls.size(), 4u);
    // 1115 samples at 48 kHz last as long as 1024 at 44.1 kHz, about 23.2 ms.
    EXPECT_EQ(cabinet.calls[2].length, 64 * 1115);
    EXPECT_EQ(cabinet.calls[2].samples.front(), -1.0f);

    // No set for the rate: false, and the cabinet hears nothing, keeping the 48 kHz set.
    EXPECT_FALSE(organ::loadImpulseResponses(&cabinet, 22050.0f));
    EXPECT_FALSE(organ::loadImpulseResponses(&cabinet, 32000.0f));
    EXPECT_EQ(cabinet.calls.size(), 4u);
    // This rate does have a set, so the false comes from the missing cabinet alone.
    EXPECT_FALSE(organ::loadImpulseResponses(nullptr, 44100.0f));
}

} // namespace
