// The VST 3 processor of either edition over the test instance: the effect edition, whose
// description says "IsSynthEffect", hands the DSP copies of the host's input, so a host that
// processes in place (input and output the same buffers) still has its input heard, in
// blocks of any length.
#include "frame/vst3/VstRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace vsttest;

#if defined(ZUNA_EDITION_FX)
constexpr bool kEffect = true;
#else
constexpr bool kEffect = false;
#endif

class EditionProcessor : public ::testing::TestWithParam<int32> {
protected:
    void SetUp() override { ASSERT_EQ(rig.start(), kResultOk); }
    Rig rig;
};

TEST_P(EditionProcessor, AHostProcessingInPlaceHasItsInputHeard)
{
    EXPECT_EQ(rig.processor->isSynthEffect(), kEffect);
    const int32 n = GetParam();
    std::vector<float> left(static_cast<size_t>(n), 0.25f), right(static_cast<size_t>(n), 0.75f);
    float* channels[2] = {left.data(), right.data()};
    AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = n;
    data.numInputs = 1;
    data.inputs = &bus;
    data.numOutputs = 1;
    data.outputs = &bus; // the same buffers
    rig.takeLog();
    ASSERT_EQ(rig.processor->process(data), kResultOk);
    // The test DSP writes silence; its last chunk still read the host's input as it came.
    EXPECT_EQ(rig.dsp->lastInputSample[0], 0.25f);
    EXPECT_EQ(rig.dsp->lastInputSample[1], 0.75f);
    const auto at = reinterpret_cast<std::uintptr_t>(rig.dsp->lastInputs[0]);
    const auto begin = reinterpret_cast<std::uintptr_t>(left.data());
    const bool copied = at < begin || at >= begin + sizeof(float) * static_cast<size_t>(n);
    EXPECT_EQ(copied, kEffect) << "the effect edition works on copies";
    for (int32 i = 0; i < n; ++i)
        ASSERT_EQ(left[static_cast<size_t>(i)], 0.0f) << "every sample written, at " << i;
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, EditionProcessor, ::testing::Values(1, 512, 1537, 4096, 4097, 8192, 9000));

} // namespace
