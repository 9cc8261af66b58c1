// The organ part's stereo DC blocker: every kernel gives the reference's samples and states,
// bit for bit, over lengths and starting points that leave partial fours, and the blocker
// takes a constant away.
#include "organ/voice/StereoDcBlock.h"
#include "organ/voice/VortaMix.h"
#include "platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace stereo_dc_block_unit {

namespace {

// Noise with an offset per channel, from a fixed seed.
std::vector<float> signal(size_t n, uint32_t seed, float offset)
{
    std::vector<float> x(n);
    uint32_t state = seed;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = offset + static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }
    return x;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Kernel {
    const char* name;
    vorta::StereoDcBlockKernel run;
    bool available;
};

} // namespace

TEST(StereoDcBlock, EveryKernelGivesTheReferenceSamplesAndStates)
{
    const Kernel kernels[] = {
        {"paired", vorta::stereoDcBlockPaired, true},
        {"avx", vorta::stereoDcBlockAvx, platform::cpuHasAvx()},
        {"best", vorta::stereoDcBlockBest(), true},
    };
    const std::vector<float> left = signal(600, 5, 0.3f), right = signal(600, 9, -0.7f);
    const float coefficient = 250.0f / 48000.0f;
    for (const Kernel& kernel : kernels) {
        if (!kernel.available)
            continue;
        for (int32_t start : {0, 1, 2, 3, 5}) {
            for (int32_t count : {0, 1, 3, 4, 5, 7, 8, 31, 256, 257, 509}) {
                // Two blocks in a row: the state carries from one to the next.
                std::vector<float> refL(left.begin() + start, left.begin() + start + count);
                std::vector<float> refR(right.begin() + start, right.begin() + start + count);
                std::vector<float> outL = refL, outR = refR;
                float refState[2] = {0.125f, -0.25f}, state[2] = {0.125f, -0.25f};
                for (int block = 0; block < 2; ++block) {
                    vorta::stereoDcBlockScalar(refL.data(), refR.data(), count, coefficient, refState);
                    kernel.run(outL.data(), outR.data(), count, coefficient, state);
                }
                for (int32_t i = 0; i < count; ++i) {
                    ASSERT_TRUE(sameBits(outL[i], refL[i])) << kernel.name << " " << start << " " << count << " " << i;
                    ASSERT_TRUE(sameBits(outR[i], refR[i])) << kernel.name << " " << start << " " << count << " " << i;
                }
                EXPECT_TRUE(sameBits(state[0], refState[0])) << kernel.name << " " << count;
                EXPECT_TRUE(sameBits(state[1], refState[1])) << kernel.name << " " << count;
            }
        }
    }
}

TEST(StereoDcBlock, AddingAndBlockingInOnePassGivesTheMixThenTheBlocker)
{
    if (!platform::cpuHasAvx())
        GTEST_SKIP() << "the one-pass form needs AVX";
    // An interleaved source with zeros and negative zeros among it: from zero, 0 + -0 x gain is
    // +0, which a plain store of the product would not give.
    std::vector<float> source = signal(2 * 520, 3, 0.1f);
    for (size_t i = 0; i < source.size(); i += 7)
        source[i] = (i / 7) % 2 ? -0.0f : 0.0f;
    const std::vector<float> left = signal(520, 5, 0.3f), right = signal(520, 9, -0.7f);
    const float coefficient = 250.0f / 48000.0f;
    const std::vector<float> silence(2 * 520, 0.0f);
    // A state near its rest through a silent source comes out at rest, as the part settles it.
    struct Case {
        const std::vector<float>* source;
        float state[2];
    };
    const Case cases[] = {{&source, {0.125f, -0.25f}}, {&silence, {5e-9f, -9e-9f}}, {&silence, {2e-8f, -0.0f}}};
    for (const Case& c : cases) {
        for (bool fromZero : {false, true}) {
            for (int32_t count : {0, 1, 3, 7, 8, 9, 17, 32, 33, 256, 259}) {
                std::vector<float> refL(left.begin(), left.begin() + count);
                std::vector<float> refR(right.begin(), right.begin() + count);
                if (c.source == &silence)
                    std::fill(refL.begin(), refL.end(), 0.0f), std::fill(refR.begin(), refR.end(), 0.0f);
                std::vector<float> outL = refL, outR = refR;
                if (fromZero)
                    std::fill(refL.begin(), refL.end(), 0.0f), std::fill(refR.begin(), refR.end(), 0.0f);
                float refState[2] = {c.state[0], c.state[1]}, state[2] = {c.state[0], c.state[1]};
                mixBuffer(c.source->data(), count, refL.data(), refR.data(), true, 0.7f, -1.3f);
                vorta::stereoDcBlockScalar(refL.data(), refR.data(), count, coefficient, refState);
                for (float& s : refState)
                    s = std::fabs(s) < vorta::kSettledState ? 0.0f : s;
                vorta::stereoAddDcBlockAvx(c.source->data(), count, outL.data(), outR.data(), 0.7f, -1.3f, fromZero,
                                           coefficient, state);
                for (int32_t i = 0; i < count; ++i) {
                    ASSERT_TRUE(sameBits(outL[i], refL[i])) << fromZero << " " << count << " " << i;
                    ASSERT_TRUE(sameBits(outR[i], refR[i])) << fromZero << " " << count << " " << i;
                }
                EXPECT_TRUE(sameBits(state[0], refState[0])) << fromZero << " " << count << " " << c.state[0];
                EXPECT_TRUE(sameBits(state[1], refState[1])) << fromZero << " " << count << " " << c.state[1];
            }
        }
    }
}

TEST(StereoDcBlock, AConstantDecaysAwayOnBothChannels)
{
    // 1 and -2 held: the output starts at the input and falls by (1 - c) per sample.
    const float coefficient = 250.0f / 48000.0f;
    const int32_t n = 4801;
    std::vector<float> left(n, 1.0f), right(n, -2.0f);
    float state[2] = {0.0f, 0.0f};
    vorta::stereoDcBlockBest()(left.data(), right.data(), n, coefficient, state);
    EXPECT_FLOAT_EQ(left[0], 1.0f);
    EXPECT_FLOAT_EQ(right[0], -2.0f);
    const double expected = std::pow(1.0 - coefficient, n - 1);
    EXPECT_NEAR(left[n - 1], expected, 1e-4);
    EXPECT_NEAR(right[n - 1], -2.0 * expected, 2e-4);
    EXPECT_NEAR(state[0], 1.0 - (1.0 - coefficient) * expected, 1e-4);
}

} // namespace stereo_dc_block_unit
