/*
 * Checks how audio that producers add to numbered buses ends up in the host's output channels. A
 * block runs in a fixed order: setup has sized the buffers, beginBlock clears the outputs and
 * resets the bus widths, busChannels hands out channel pointers and notes the width asked for, the
 * producer adds its samples, and foldDown mixes a centre or LFE without a host channel into left
 * and right. The private centre and LFE live on between blocks, so the fold must also empty them.
 * Auxiliary buses play into the main bus until they are mapped to a host pair of their own.
 */
#include "engine/core/instance/StreamManager.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vesk::Z6;

namespace {

// Length of the host buffers and the block size in most setups. Some tests run shorter blocks to
// see that the rest stays untouched.
constexpr int32_t kFrames = 64;

// Host channel buffers pre-filled with garbage, so every clear shows.
struct Host {
    // The pointers are collected once all buffers exist, as they point into them. A copied Host
    // would still point at the buffers of the original.
    explicit Host(int channels) : buffers(channels, std::vector<float>(kFrames, 9.0f))
    {
        for (auto& b : buffers)
            pointers.push_back(b.data());
    }
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
};

// A producer adding a distinct constant per channel.
void produce(float* const* channels, int count, float scale = 1.0f)
{
    // Adds rather than assigns, as several producers may share a channel, so the result is right
    // only if the channel was cleared before. Channel c receives scale * (c + 1): 1 for the first,
    // 6 for the sixth.
    for (int c = 0; c < count; ++c)
        for (int i = 0; i < kFrames; ++i)
            channels[c][i] += scale * (c + 1);
}

} // namespace

// With two outputs the surrounds share the pointers of left and right and need no fold. Centre is
// added at 0.7071067 and LFE at 0.1, so left becomes 1 + 3 + 3.536 + 0.6 = 8.136 and right 10.136.
TEST(StreamManager, StereoHostFoldsASixChannelProducer)
{
    Z6StreamManager m;
    m.setup(kFrames, 2, 2);
    Host host(2);
    m.beginBlock(nullptr, host.pointers.data(), kFrames, 0);
    float* const* ch = m.busChannels(0, 6);
    produce(ch, 6); // L 1, R 2, Ls 3 (onto L), Rs 4 (onto R), C 5, LFE 6
    m.foldDown(kFrames, 0);
    const float left = 1 + 3 + 5 * 0.7071067f + 6 * 0.1f;
    const float right = 2 + 4 + 5 * 0.7071067f + 6 * 0.1f;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_FLOAT_EQ(host.buffers[0][i], left);
        ASSERT_FLOAT_EQ(host.buffers[1][i], right);
        // Both must be empty after the fold, or this block's centre and LFE would sound again in
        // the next.
        ASSERT_EQ(m.bus(0).centreBuffer.data[i], 0.0f);
        ASSERT_EQ(m.bus(0).lfeBuffer.data[i], 0.0f);
    }
}

TEST(StreamManager, StereoHostWithFourChannelsFoldsTheCentreOnly)
{
    Z6StreamManager m;
    m.setup(kFrames, 2, 2);
    Host host(2);
    m.beginBlock(nullptr, host.pointers.data(), kFrames, 0);
    // The width asked for here decides what foldDown looks at. The test writes to the LFE
    // regardless, and that sample is neither mixed nor cleared.
    float* const* ch = m.busChannels(0, 4);
    ch[Channel::C][0] = 1.0f;
    ch[Channel::Lfe][0] = 1.0f;
    m.foldDown(kFrames, 0);
    EXPECT_FLOAT_EQ(host.buffers[0][0], 0.7071067f);
    EXPECT_EQ(m.bus(0).centreBuffer.data[0], 0.0f);
    EXPECT_EQ(m.bus(0).lfeBuffer.data[0], 1.0f) << "width 4 does not reach the LFE";
}

// A channel the host layout has is passed straight through at full level, and one it lacks is
// folded. Width 5 carries the centre on host channel 1 but has no LFE, so left gets 0.1; width 4
// has neither and left gets 0.8071.
TEST(StreamManager, SurroundHostsMapAndFoldByLayout)
{
    const struct {
        int width;
        bool centreFolded, lfeFolded;
        int centreHost, lfeHost; // host channel carrying C / LFE, or -1
    } cases[] = {{6, false, false, 1, 5}, {8, false, false, 2, 7}, {5, false, true, 1, -1},
                 {4, true, true, -1, -1}, {3, false, true, 1, -1}, {7, false, true, 2, -1}};
    for (const auto& c : cases) {
        Z6StreamManager m;
        m.setup(kFrames, c.width, c.width);
        Host host(c.width);
        m.beginBlock(nullptr, host.pointers.data(), kFrames, 0);
        float* const* ch = m.busChannels(0, 8);
        ch[Channel::C][0] += 1.0f;
        ch[Channel::Lfe][0] += 1.0f;
        m.foldDown(kFrames, 0);
        const float expectedLeft = (c.centreFolded ? 0.7071067f : 0.0f) + (c.lfeFolded ? 0.1f : 0.0f);
        EXPECT_FLOAT_EQ(host.buffers[0][0], expectedLeft) << "width " << c.width;
        if (c.centreHost >= 0) {
            EXPECT_EQ(host.buffers[c.centreHost][0], 1.0f) << "width " << c.width;
        }
        if (c.lfeHost >= 0) {
            EXPECT_EQ(host.buffers[c.lfeHost][0], 1.0f) << "width " << c.width;
        }
        // Holds in both cases: a folded channel was emptied, and a passed-through one never used
        // the private buffer.
        EXPECT_EQ(m.bus(0).centreBuffer.data[0], 0.0f);
        EXPECT_EQ(m.bus(0).lfeBuffer.data[0], 0.0f);
    }
}

TEST(StreamManager, HostOutputsAreSilentWhenNobodyWrites)
{
    Z6StreamManager m;
    m.setup(kFrames, 2, 4);
    m.setAuxMapped(1, true);
    Host host(4);
    // A block of 32 frames at offset 16 may clear samples 16 to 47 alone. Channels 2 and 3 are
    // cleared too because bus 1 is mapped to them, though no producer asked for it.
    m.beginBlock(nullptr, host.pointers.data(), 32, 16);
    m.foldDown(32, 16);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(host.buffers[c][i], (i >= 16 && i < 48) ? 0.0f : 9.0f) << "channel " << c << " sample " << i;
}

// An unmapped bus hands out the main bus's pointers but keeps its own width. That width has to
// count when the main bus is folded, since here nobody asks for bus 0 itself.
TEST(StreamManager, UnmappedAuxiliaryBusesPlayIntoTheMainBus)
{
    Z6StreamManager m;
    m.setup(kFrames, 2, 2);
    Host host(2);
    m.beginBlock(nullptr, host.pointers.data(), kFrames, 0);
    float* const* aux = m.busChannels(3, 6);
    EXPECT_EQ(aux[Channel::L], host.pointers[0]);
    produce(aux, 6);
    EXPECT_EQ(m.bus(3).width, 6);
    m.foldDown(kFrames, 0);
    EXPECT_FLOAT_EQ(host.buffers[0][0], 1 + 3 + 5 * 0.7071067f + 6 * 0.1f) << "its centre and LFE fold too";
    EXPECT_EQ(m.bus(0).centreBuffer.data[0], 0.0f);
    m.beginBlock(nullptr, host.pointers.data(), kFrames, 0);
    EXPECT_EQ(m.bus(3).width, 0);
    // A bus number beyond the range gives null instead of a channel array.
    EXPECT_EQ(m.busChannels(40, 2), nullptr);
}

// Bus n owns the host pair starting at channel 2n: bus 1 has 2 and 3, bus 2 has 4 and 5. The LFE
// is folded at width 8 but not at 6, unlike on the main bus, where width 6 is enough.
TEST(StreamManager, MappedAuxiliaryBusUsesItsHostPairAndFoldsByItsWidth)
{
    Z6StreamManager m;
    m.setup(kFrames, 2, 6);
    m.setAuxMapped(1, true);
    m.setAuxMapped(2, true);
    Host host(6);
    m.beginBlock(nullptr, host.pointers.data(), kFrames, 0);
    float* const* one = m.busChannels(1, 6);
    float* const* two = m.busChannels(2, 8);
    EXPECT_EQ(one[Channel::L], host.pointers[2]);
    EXPECT_EQ(one[Channel::R], host.pointers[3]);
    EXPECT_EQ(two[Channel::Rc], host.pointers[5]);
    one[Channel::C][0] = 1.0f;
    one[Channel::Lfe][0] = 1.0f;
    two[Channel::C][0] = 1.0f;
    two[Channel::Lfe][0] = 1.0f;
    m.foldDown(kFrames, 0);
    EXPECT_FLOAT_EQ(host.buffers[2][0], 0.7071067f) << "width 6 folds C but not LFE";
    EXPECT_FLOAT_EQ(host.buffers[4][0], 0.7071067f + 0.1f) << "width 8 folds both";
    EXPECT_EQ(m.bus(1).lfeBuffer.data[0], 0.0f) << "an unfolded LFE does not carry into the next block";
    EXPECT_EQ(host.buffers[0][0], 0.0f);
}

// The array itself exists but its entries are null, so a producer has to check a channel pointer
// before writing to it.
TEST(StreamManager, AMappedBusWithoutAHostPairIsNotTouched)
{
    Z6StreamManager m;
    m.setup(kFrames, 2, 2); // no outputs beyond the main pair
    m.setAuxMapped(5, true);
    Host host(2);
    m.beginBlock(nullptr, host.pointers.data(), kFrames, 0);
    float* const* aux = m.busChannels(5, 2);
    EXPECT_EQ(aux[Channel::L], nullptr);
}

// With capture active, requests for bus 0 are diverted to the capture channels, and a negative
// number is the way to reach the real main bus.
TEST(StreamManager, CaptureGathersBusZeroWhileNegativeBusesReachTheMainBus)
{
    Z6StreamManager m;
    m.setup(kFrames, 2, 2);
    m.setCaptureActive();
    Host host(2);
    m.beginBlock(nullptr, host.pointers.data(), kFrames, 0);
    EXPECT_EQ(m.busChannels(0, 4), m.captureChannels());
    EXPECT_EQ(m.captureWidth(), 4);
    // A narrower request must not lower the width noted in this block: it stays at the largest, 4,
    // until beginBlock sets it back to 0.
    m.busChannels(0, 2);
    EXPECT_EQ(m.captureWidth(), 4);
    float* const* main = m.busChannels(-2, 2);
    EXPECT_EQ(main, m.bus(0).channels);
    EXPECT_EQ(main[Channel::L], host.pointers[0]);
    m.beginBlock(nullptr, host.pointers.data(), kFrames, 0);
    EXPECT_EQ(m.captureWidth(), 0);
}

TEST(StreamManager, SetupSizesEveryChannelSet)
{
    Z6StreamManager m;
    m.setup(1536, 2, 2);
    for (int k = 0; k < Channel::Count; ++k) {
        EXPECT_NE(m.workChannels()[k], nullptr);
        EXPECT_NE(m.dryChannels()[k], nullptr);
        EXPECT_NE(m.captureChannels()[k], nullptr);
        EXPECT_EQ(m.sendSet(3).buffers[k].length, 1536);
    }
    EXPECT_EQ(m.bus(0).centreBuffer.length, 1536);
    EXPECT_EQ(m.bus(0).lfeBuffer.length, 1536);
    EXPECT_EQ(m.bus(31).centreBuffer.data, nullptr) << "an unmapped bus plays into the main bus's channels";
    EXPECT_EQ(m.bus(31).lfeBuffer.data, nullptr);
    EXPECT_NE(m.scratch(), nullptr);
    EXPECT_EQ(m.mainWidth(), 2);
    EXPECT_FALSE(m.surround());
    Z6StreamManager empty;
    // A block size of zero allocates nothing, so the channel pointers are null.
    empty.setup(0, 2, 2);
    EXPECT_EQ(empty.workChannels()[0], nullptr);
}

// An auxiliary bus gets its private centre and LFE when it is mapped, whether the host maps
// it before or after setup, and they follow a later setup's larger block: a six-channel
// producer on the bus folds its centre into the host pair over the whole block, and the
// unfolded LFE of a width-6 bus is cleared over all of it too.
TEST(StreamManager, AMappedBusFoldsItsCentreWhenAndHoweverItWasMapped)
{
    struct Case {
        const char* name;
        bool mapBeforeSetup;
        int32_t firstBlock; // a setup before the mapping; 0 for none
        int32_t block;      // the setup the block runs under
    };
    const Case cases[] = {
        {"mapped before setup", true, 0, 512},
        {"mapped after setup", false, 512, 512},
        {"mapped, then set up for a larger block", true, 64, 2048},
        {"mapped after a small setup, then a larger one", false, 64, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Z6StreamManager m;
        // No block size is known yet at this point, so the private buffers have to be made by the
        // setup that follows.
        if (c.mapBeforeSetup)
            m.setAuxMapped(1, true);
        if (c.firstBlock > 0)
            m.setup(c.firstBlock, 2, 4);
        if (!c.mapBeforeSetup)
            m.setAuxMapped(1, true);
        m.setup(c.block, 2, 4);
        ASSERT_EQ(m.bus(1).centreBuffer.length, c.block);
        ASSERT_EQ(m.bus(1).lfeBuffer.length, c.block);
        EXPECT_EQ(m.bus(2).centreBuffer.data, nullptr) << "a bus never mapped has none";

        std::vector<std::vector<float>> host(4, std::vector<float>(static_cast<size_t>(c.block), 9.0f));
        float* outs[4] = {host[0].data(), host[1].data(), host[2].data(), host[3].data()};
        // The host buffers are not refilled between rounds, so the second also needs beginBlock to
        // clear what the first left in them.
        for (int round = 0; round < 2; ++round) { // the second block shows nothing carried over
            m.beginBlock(nullptr, outs, c.block, 0);
            float* const* aux = m.busChannels(1, 6);
            ASSERT_EQ(aux[Channel::L], outs[2]);
            // Covers the whole block, so a buffer still sized for an earlier, smaller setup would
            // be overrun. Left should come to 1 + 4 * 0.7071 = 3.828 and right to 4.828, with the
            // LFE's 8 in neither.
            for (int32_t i = 0; i < c.block; ++i) {
                aux[Channel::L][i] += 1.0f;
                aux[Channel::R][i] += 2.0f;
                aux[Channel::C][i] += 4.0f;
                aux[Channel::Lfe][i] += 8.0f;
            }
            m.foldDown(c.block, 0);
            // Bad samples are counted and reported once per round, since a failure in a 2048-frame
            // block could otherwise print thousands of lines.
            int32_t wrong = 0;
            for (int32_t i = 0; i < c.block; ++i) {
                wrong += host[2][static_cast<size_t>(i)] != 1.0f + 4.0f * 0.7071067f;
                wrong += host[3][static_cast<size_t>(i)] != 2.0f + 4.0f * 0.7071067f;
                wrong += host[0][static_cast<size_t>(i)] != 0.0f;
                wrong += m.bus(1).lfeBuffer.data[i] != 0.0f;
            }
            EXPECT_EQ(wrong, 0) << "round " << round;
        }
    }
}

// A block's start decides whether its end can skip the fold: mapping an auxiliary bus and
// taking it back between blocks of 32 and 17, the pair it plays into follows from the next
// block on, and a six-channel producer on the main bus is folded in every block.
TEST(StreamManager, TheUsualBlockFollowsAMappingMadeBetweenBlocks)
{
    // Both sizes are below the 64 frames set up, and 17 is odd.
    for (const int32_t block : {32, 17}) {
        SCOPED_TRACE(block);
        Z6StreamManager m;
        m.setup(kFrames, 2, 4);
        Host host(4);
        for (int n = 0; n < 8; ++n) {
            // Mapped for blocks 3, 4 and 5. The calls come only at 3 and 6, so the blocks between
            // rely on the state being kept.
            const bool mapped = n >= 3 && n < 6;
            if (n == 3 || n == 6)
                m.setAuxMapped(1, mapped);
            // Refilled for each block, so that an output which beginBlock does not clear shows up
            // as 9.
            for (auto& buffer : host.buffers)
                std::fill(buffer.begin(), buffer.end(), 9.0f);
            m.beginBlock(nullptr, host.pointers.data(), block, 0);
            float* const* aux = m.busChannels(1, 2);
            // Even blocks ask for six channels and odd ones for two, so blocks with and without a
            // fold alternate in each mapping state.
            float* const* main = m.busChannels(0, n % 2 == 0 ? 6 : 2);
            for (int32_t i = 0; i < block; ++i) {
                aux[Channel::L][i] += 1.0f;
                aux[Channel::R][i] += 1.0f;
                main[Channel::L][i] += 2.0f;
                if (n % 2 == 0)
                    main[Channel::C][i] += 4.0f; // folded at the end
            }
            m.foldDown(block, 0);
            const float centre = n % 2 == 0 ? 4.0f * 0.7071067f : 0.0f;
            for (int32_t i = 0; i < block; ++i) {
                // Unmapped, the bus adds its 1 to the main pair: 2 + 1 = 3 on the left and 1 on
                // the right. Mapped, the main pair keeps 2 and 0. Even blocks add 2.828 of centre
                // to both sides.
                ASSERT_FLOAT_EQ(host.buffers[0][i], (mapped ? 2.0f : 3.0f) + centre) << "block " << n;
                ASSERT_FLOAT_EQ(host.buffers[1][i], (mapped ? 0.0f : 1.0f) + centre) << "block " << n;
                // A mapped pair is cleared and then gets the 1. An unmapped one belongs to no bus
                // and keeps the 9 it was filled with.
                ASSERT_EQ(host.buffers[2][i], mapped ? 1.0f : 9.0f) << "block " << n;
            }
            ASSERT_EQ(m.bus(0).centreBuffer.data[0], 0.0f) << "block " << n;
        }
    }
}
