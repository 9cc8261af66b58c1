// The VST 3 processor of either edition over the test instance: the effect edition, whose
// description says "IsSynthEffect", hands the DSP copies of the host's input, so a host that
// processes in place (input and output the same buffers) still has its input heard, in
// blocks of any length.
#include "frame/vst3/VstRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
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

// The effect edition takes the main input in whatever arrangement the host proposes; one
// other than stereo is heard whole: the channels of the left side on the left, of the right
// side on the right, centres on both at -3 dB, the low-frequency effects not at all. Taken as
// stereo, a surround bus lost its centre and rears, and a centre-only signal went silent. The
// instrument plays no host audio and passes the first two channels as they are.
TEST(EditionProcessorBuses, EverySpeakerOfTheMainInputIsHeard)
{
    constexpr float kCentre = 0.70710678f;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        SpeakerArrangement arrangement;
        std::vector<float> channels; // one constant per channel of the arrangement
        float left, right;           // what the DSP hears (the effect edition)
    };
    const Case cases[] = {
        {"stereo", SpeakerArr::kStereo, {0.25f, 0.5f}, 0.25f, 0.5f},
        {"5.1, the centre alone", 0x3F, {0, 0, 0.5f, 0, 0, 0}, 0.5f * kCentre, 0.5f * kCentre},
        {"5.1, the rears alone", 0x3F, {0, 0, 0, 0, 0.25f, 0.125f}, 0.25f, 0.125f},
        {"5.1, every speaker, no number in the LFE",
         0x3F,
         {0.25f, 0.5f, 0.5f, kNaN, 0.125f, 0.25f},
         0.25f + 0.5f * kCentre + 0.125f,
         0.5f + 0.5f * kCentre + 0.25f},
        {"LCR", 0x07, {0.25f, 0.5f, 0.5f}, 0.25f + 0.5f * kCentre, 0.5f + 0.5f * kCentre},
        {"quadraphonic", 0x33, {0.25f, 0.5f, 0.125f, 0.0625f}, 0.375f, 0.5625f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_EQ(rig.start(), kResultOk);
        rig.processor->setProcessing(false);
        rig.processor->setActive(false);
        SpeakerArrangement ins[2] = {c.arrangement, SpeakerArr::kStereo};
        SpeakerArrangement outs[1] = {SpeakerArr::kStereo};
        ASSERT_EQ(rig.processor->setBusArrangements(ins, 2, outs, 1), kResultOk);
        rig.processor->setActive(true);
        rig.processor->setProcessing(true);

        const int32 n = 600;
        std::vector<std::vector<float>> host;
        std::vector<float*> pointers;
        for (float value : c.channels)
            host.emplace_back(static_cast<size_t>(n), value);
        for (std::vector<float>& channel : host)
            pointers.push_back(channel.data());
        std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
        float* outPointers[2] = {left.data(), right.data()};
        AudioBusBuffers input{};
        input.numChannels = static_cast<int32>(pointers.size());
        input.channelBuffers32 = pointers.data();
        AudioBusBuffers output{};
        output.numChannels = 2;
        output.channelBuffers32 = outPointers;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = n;
        data.numInputs = 1;
        data.inputs = &input;
        data.numOutputs = 1;
        data.outputs = &output;
        ASSERT_EQ(rig.processor->process(data), kResultOk);
        const float expectedLeft = kEffect ? c.left : c.channels[0];
        const float expectedRight = kEffect ? c.right : c.channels[1];
        EXPECT_FLOAT_EQ(rig.dsp->lastInputSample[0], expectedLeft);
        EXPECT_FLOAT_EQ(rig.dsp->lastInputSample[1], expectedRight);
    }
}

} // namespace
