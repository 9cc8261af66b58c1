// The host audio input as a part of a patch: the host's channels added in the engine's
// channel order at the level's gain, DC removed, the peak metered.
#include "ChainSignals.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/instance/StreamManager.h"
#include "framework/StreamInfo.h"
#include "framework/ParameterType.h"
#include "framework/Observer.h"
#include "organ/chain/AudioInput.h"
#include "organ/chain/reference/ReferenceAudioInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

using organ::AudioInput;
using Vesk::Z6::ProcessFlag::InputSilent;
using Vesk::Z6::ProcessFlag::LayoutMask;
using Vesk::Z6::ProcessFlag::OutputSilent;

// Stands in for the patch: answers 'Z6pp' with its part-host side, which hands out a stream
// manager holding the host's inputs.
class PatchDouble : public vqDSP_Parent,
                    public Vesk::Z6::Z6PartHost {
public:
    const void* getData(int32_t id, int32_t* length) override
    {
        if (id == Vesk::Z6::PartTag::Patch) {
            if (length)
                *length = 8;
            return static_cast<Vesk::Z6::Z6PartHost*>(this);
        }
        return vqDSP_Parent::getData(id, length);
    }
    void processPart(float**, int32_t, uint32_t*, int32_t, Vesk::Z6::PartEntry*) override {}
    const bool* soloActiveFlag() override { return &solo; }
    Vesk::Z6::PatchVoices* patchVoices() override { return nullptr; }
    Vesk::Z6::Z6StreamManager* streamManager() override { return &streams; }

    bool solo = false;
    Vesk::Z6::Z6StreamManager streams;
};

template <class Module>
class RigOf {
public:
    explicit RigOf(int32_t hostInputs = 2, float rate = 44100.0f)
    {
        stream.setSampleRate(rate);
        stream.setMaxBlockSize(512);
        stream.setInputCount(hostInputs);
        patch.streams.setup(512, hostInputs, 2);
        if constexpr (std::is_same_v<Module, AudioInput>)
            input.reset(static_cast<AudioInput*>(organ::createAudioInput(&patch, &stream)));
        else
            input.reset(new Module(&patch, &stream));
        input->prepare(&stream);
        host.assign(static_cast<size_t>(hostInputs), std::vector<float>());
    }
    // One block: the host's channels and the part's own 8 buffers (own, silence where it
    // holds nothing) in, the buffers out.
    std::vector<std::vector<float>> block(int32_t frames, uint32_t flags = 0)
    {
        std::vector<float*> hostPointers;
        for (std::vector<float>& h : host) {
            h.resize(static_cast<size_t>(frames), 0.0f);
            hostPointers.push_back(h.data());
        }
        patch.streams.beginBlock(hostPointers.data(), nullptr, frames, 0);
        std::vector<std::vector<float>> buffers = own;
        own.clear();
        buffers.resize(8);
        float* pointers[8];
        for (int i = 0; i < 8; ++i) {
            buffers[i].resize(static_cast<size_t>(frames), 0.0f);
            pointers[i] = buffers[i].data();
        }
        lastFlags = flags;
        input->process(pointers, pointers, frames, &lastFlags, 0);
        return buffers;
    }

    veskPlugin::vqStreamInfo stream;
    PatchDouble patch;
    std::unique_ptr<Module> input;
    std::vector<std::vector<float>> host;
    std::vector<std::vector<float>> own;
    uint32_t lastFlags = 0;
};
using Rig = RigOf<AudioInput>;

TEST(AudioInput, TheRegistryBuildsItAndTheLevelIsItsOneParameter)
{
    Vesk::Z6::destroyModuleRegistry();
    Vesk::Z6::PartRecord record;
    PatchDouble patch;
    veskPlugin::vqStreamInfo stream;
    Vesk::Z6::createModuleByName(record, "AudioInput", &patch, &stream);
    ASSERT_NE(dynamic_cast<AudioInput*>(record.module), nullptr);
    EXPECT_EQ(record.category, 4);
    EXPECT_FALSE(record.receivesMidi);
    const vqParameterInfo* info = record.module->getParameterInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "Level");
    EXPECT_EQ(info->defaultValue, 0.5f);
    char text[vqParameterType::TextCapacity];
    info->type->formatValue(text, 0.5f);
    EXPECT_STREQ(text, "0.0");
    info->type->formatValue(text, 1.0f);
    EXPECT_STREQ(text, "+12.0");
    EXPECT_EQ(record.module->getParameterCount(true), 1);
    record.module->release();
    Vesk::Z6::destroyModuleRegistry();
}

TEST(AudioInput, TheLevelSetsTheGainOfTheHostSignal)
{
    struct Case {
        float level;
        double gain;
    } cases[] = {{0.5f, 1.0}, {1.0f, 4.0}, {0.25f, 0.25}, {0.0f, 0.0}};
    for (const Case& c : cases) {
        Rig rig;
        rig.input->setParameter(AudioInput::kLevel, c.level);
        rig.host[0] = testsignal::sine(1000.0, 44100.0, 8192, 0.25);
        rig.host[1] = testsignal::sine(1000.0, 44100.0, 8192, 0.125);
        rig.block(4096); // the gain glides over 1/32 s
        rig.host[0] = testsignal::sine(1000.0, 44100.0, 8192, 0.25);
        rig.host[1] = testsignal::sine(1000.0, 44100.0, 8192, 0.125);
        const auto out = rig.block(8192);
        EXPECT_NEAR(testsignal::amplitudeAt(out[0], 1000.0, 44100.0, 0), 0.25 * c.gain, 0.003 + 0.002 * c.gain)
            << c.level;
        EXPECT_NEAR(testsignal::amplitudeAt(out[1], 1000.0, 44100.0, 0), 0.125 * c.gain, 0.003 + 0.002 * c.gain)
            << c.level;
    }
}

// A level no host sends (a state's unreadable or out-of-range value) reads as the nearest
// end of the range, and the host input plays on at the next level set.
TEST(AudioInput, ALevelOutsideTheRangeReadsAsItsNearestEnd)
{
    struct Case {
        float level;
        float then; // set after a block at level; NaN: nothing more
        double gain;
    } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.0},
                 {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 0.0},
                 {8.0f, std::numeric_limits<float>::quiet_NaN(), 4.0},
                 {-1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0},
                 {std::numeric_limits<float>::infinity(), 0.25f, 0.25}};
    for (const Case& c : cases) {
        Rig rig;
        rig.input->setParameter(AudioInput::kLevel, c.level);
        rig.host[0] = testsignal::sine(1000.0, 44100.0, 4096, 0.25);
        rig.block(4096);
        if (!std::isnan(c.then))
            rig.input->setParameter(AudioInput::kLevel, c.then);
        rig.host[0] = testsignal::sine(1000.0, 44100.0, 4096, 0.25);
        rig.block(4096); // the gain glides over 1/32 s
        rig.host[0] = testsignal::sine(1000.0, 44100.0, 8192, 0.25);
        const auto out = rig.block(8192);
        EXPECT_NEAR(testsignal::amplitudeAt(out[0], 1000.0, 44100.0, 0), 0.25 * c.gain, 0.003 + 0.002 * c.gain)
            << c.level << " then " << c.then;
    }
}

TEST(AudioInput, OwnSignalPassesAndDirectCurrentIsRemoved)
{
    Rig rig;
    // A constant 1 on the host input settles towards 0.
    rig.host[0].assign(44100, 1.0f);
    const auto out = rig.block(44100);
    const double tau = 44100.0 / 125.0; // 1 / coefficient samples, about 8 ms
    EXPECT_GT(out[0][0], 0.9f) << "the step passes first";
    EXPECT_NEAR(out[0][static_cast<size_t>(5 * tau)], 0.0f, 0.02f);
    EXPECT_LT(std::fabs(out[0].back()), 1e-4f);

    // With the level at 0 the part's own tone passes with only the DC blocker.
    Rig own;
    own.input->setParameter(AudioInput::kLevel, 0.0f);
    own.block(2048);
    own.host[0] = chainsignal::noise(8192, 1);
    const std::vector<float> tone = testsignal::sine(1000.0, 44100.0, 8192, 0.5);
    own.own = {tone};
    const auto passed = own.block(8192);
    EXPECT_NEAR(testsignal::amplitudeAt(passed[0], 1000.0, 44100.0, 4096), 0.5, 0.01);
}

TEST(AudioInput, TheMeterReadsTheLastBlocksPeakOnce)
{
    struct Notices : vqObserver {
        void notify(vqDSP*, int32_t kind, int32_t index, float, void*, int32_t) override
        {
            if (kind == KindState && index == 2)
                ++count;
        }
        int count = 0;
    };
    Rig rig;
    auto* notices = new Notices;
    ASSERT_TRUE(rig.input->installObserver(notices));
    int32_t length = 0;
    const float* meter = static_cast<const float*>(rig.input->getData(AudioInput::kMeterData, &length));
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_NEAR(*meter, std::log(1e-8f) * 0.15f + 1.0f, 1e-4f) << "silence reads about -1.76";

    rig.host[0] = std::vector<float>(256, 0.0f);
    rig.host[0][100] = -0.5f;
    rig.block(256);
    EXPECT_EQ(notices->count, 1) << "one notice per block";
    meter = static_cast<const float*>(rig.input->getData(AudioInput::kMeterData, &length));
    EXPECT_FLOAT_EQ(*meter, std::log(0.5f + 1e-8f) * 0.15f + 1.0f);
    // Read again before the next block: the same value.
    rig.host[0][100] = 0.0f;
    EXPECT_FLOAT_EQ(*static_cast<const float*>(rig.input->getData(AudioInput::kMeterData, &length)),
                    std::log(0.5f + 1e-8f) * 0.15f + 1.0f);

    rig.host[0][7] = 4.0f; // the peak replaces the last one; the meter tops out at 1
    rig.block(256);
    EXPECT_EQ(*static_cast<const float*>(rig.input->getData(AudioInput::kMeterData, &length)), 1.0f);
    EXPECT_EQ(AudioInput::meterOf(1.0f), 1.0f);
    EXPECT_EQ(rig.input->getData(3, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(AudioInput, HostChannelsFollowTheEnginesChannelOrder)
{
    // Host count 3 (L C R) fills five internal channels: L, R from host 2, C from host 1.
    Rig rig(3);
    rig.host[0].assign(64, 0.1f);
    rig.host[1].assign(64, 0.2f);
    rig.host[2].assign(64, 0.3f);
    const auto out = rig.block(64);
    EXPECT_GT(out[0][0], 0.09f);
    EXPECT_GT(out[1][0], 0.29f) << "R is the host's third channel";
    EXPECT_LT(std::fabs(out[2][0]), 1e-6f) << "Ls has no host channel";
    EXPECT_GT(out[4][0], 0.19f) << "C is the host's second channel";
    EXPECT_EQ(out[5][0], 0.0f) << "beyond the count nothing is touched";
    EXPECT_EQ(rig.lastFlags & LayoutMask, LayoutMask) << "more than two channels with signal: all eight in use";

    EXPECT_EQ(AudioInput::channelCountFor(3), 5);
    EXPECT_EQ(AudioInput::channelCountFor(8), 8);
    EXPECT_EQ(AudioInput::channelCountFor(0), 0);
    EXPECT_EQ(AudioInput::hostChannelFor(7, 5), -1);
    EXPECT_EQ(AudioInput::hostChannelFor(8, 5), 7);
    EXPECT_EQ(AudioInput::hostChannelFor(5, 1), 2);

    Rig stereo(2);
    stereo.host[0].assign(64, 0.5f);
    stereo.block(64);
    EXPECT_EQ(stereo.lastFlags & LayoutMask, 0u) << "stereo never announces surround";
}

TEST(AudioInput, SilenceFlagsFollowTheInputAndThePeak)
{
    Rig rig;
    rig.block(128, InputSilent | OutputSilent);
    EXPECT_TRUE(rig.lastFlags & OutputSilent) << "nothing came in";
    rig.host[0].assign(128, 0.5f);
    rig.block(128, InputSilent | OutputSilent);
    EXPECT_FALSE(rig.lastFlags & OutputSilent) << "the host brought signal";
    Rig other;
    other.block(128, OutputSilent);
    EXPECT_FALSE(other.lastFlags & OutputSilent) << "the part's own input has signal";
}

TEST(AudioInput, WithoutAPatchItDoesNothing)
{
    veskPlugin::vqStreamInfo stream;
    AudioInput input(nullptr, &stream);
    input.prepare(&stream);
    std::vector<float> left(64, 0.25f), right(64, 0.25f);
    float* io[2] = {left.data(), right.data()};
    uint32_t flags = 0;
    input.process(io, io, 64, &flags, 0);
    EXPECT_EQ(left, std::vector<float>(64, 0.25f));
}

// A host sample that is no number, infinite, or beyond any audio level at the level's gain
// (+12 dB: 2^30 is 2^32 there) is silence, wherever it falls: among the fours or in a block's
// last samples, on either side. It leaves nothing behind in the DC blockers: this block and
// the next sound as if the host had sent zeros there, and the meter reads the same.
TEST(AudioInput, ASampleThatIsNoNumberIsSilenceAndLeavesNothingBehind)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3e38f, -1073741824.0f}) {
        Rig rig, zeros;
        for (Rig* r : {&rig, &zeros}) {
            r->input->setParameter(AudioInput::kLevel, 1.0f);
            r->block(4096); // the gain glides to +12 dB
        }
        for (int32_t frames : {259, 256, 7}) {
            for (size_t h = 0; h < 2; ++h)
                rig.host[h] = zeros.host[h] = testsignal::sine(440.0 * static_cast<double>(h + 1), 44100.0,
                                                               static_cast<size_t>(frames), 0.25);
            rig.own = zeros.own = {
                chainsignal::noise(static_cast<size_t>(frames), static_cast<uint32_t>(frames), 0.1f)};
            if (frames != 256)
                for (size_t at : {size_t{1}, size_t{130}, static_cast<size_t>(frames - 1)})
                    if (at < static_cast<size_t>(frames)) {
                        rig.host[at % 2][at] = bad;
                        zeros.host[at % 2][at] = 0.0f;
                    }
            const auto out = rig.block(frames);
            EXPECT_EQ(out, zeros.block(frames)) << bad << ", " << frames << " frames";
            EXPECT_EQ(*static_cast<const float*>(rig.input->getData(AudioInput::kMeterData, nullptr)),
                      *static_cast<const float*>(zeros.input->getData(AudioInput::kMeterData, nullptr)))
                << bad << ", " << frames << " frames";
        }
    }
}

// The part's own signal (the organ ahead of it) is not sanitised as the host's is: one of its
// samples that is no number or infinite silences that channel's block, and the DC blocker
// starts again, so the next blocks sound as a newly prepared input's.
TEST(AudioInput, AnOwnSampleThatIsNoNumberSilencesItsBlockAndLeavesNothingBehind)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
        Rig rig;
        std::vector<float> spoilt = chainsignal::noise(259, 4, 0.5f);
        spoilt[130] = bad;
        rig.own = {spoilt, chainsignal::noise(259, 5, 0.5f)};
        const auto out = rig.block(259);
        EXPECT_EQ(out[0], std::vector<float>(259, 0.0f)) << bad;
        for (float v : out[1])
            ASSERT_TRUE(std::isfinite(v)) << bad;

        Rig fresh;
        for (int32_t frames : {256, 7}) {
            rig.own = fresh.own = {chainsignal::noise(static_cast<size_t>(frames), 6, 0.5f)};
            const auto after = rig.block(frames);
            EXPECT_EQ(after[0], fresh.block(frames)[0]) << bad << ", " << frames << " frames";
        }
    }
}

// The first two channels run side by side; with host input or without, any host channel
// count, a level ramp, odd block sizes and silent host blocks (zeros of both signs; longer
// than a chunk, and in one channel only, too) they give what one channel at a time gave.
TEST(AudioInput, SoundsLikeTheChannelByChannelInput)
{
    for (int32_t hostInputs : {0, 1, 2, 3, 8}) {
        RigOf<AudioInput> rig(hostInputs);
        RigOf<chainref::ReferenceAudioInput> reference(hostInputs);
        int32_t seed = 1;
        int32_t block = 0;
        for (int32_t frames : {256, 33, 500, 1, 256, 128, 256, 7, 600, 17, 32, 9}) {
            const int32_t index = block++;
            const bool silentHost = index >= 6;
            const bool oneSilent = index >= 10; // the first host channel's only
            if (frames == 500 || frames == 32) {
                rig.input->setParameter(AudioInput::kLevel, frames == 500 ? 0.8f : 0.3f);
                reference.input->setParameter(AudioInput::kLevel, frames == 500 ? 0.8f : 0.3f);
            }
            for (size_t h = 0; h < rig.host.size(); ++h) {
                rig.host[h] = reference.host[h] = chainsignal::noise(static_cast<size_t>(frames), seed++);
                if (silentHost && (!oneSilent || h == 0))
                    for (size_t k = 0; k < rig.host[h].size(); ++k)
                        rig.host[h][k] = reference.host[h][k] = k % 3 ? 0.0f : -0.0f;
            }
            rig.own = reference.own = {chainsignal::lowNoise(static_cast<size_t>(frames), seed),
                                       chainsignal::noise(static_cast<size_t>(frames), seed + 1, 0.1f)};
            seed += 2;
            const auto out = rig.block(frames);
            const auto expected = reference.block(frames);
            EXPECT_EQ(out, expected) << hostInputs << " host inputs, " << frames << " frames";
            EXPECT_EQ(rig.lastFlags, reference.lastFlags);
            EXPECT_EQ(*static_cast<const float*>(rig.input->getData(AudioInput::kMeterData, nullptr)),
                      *static_cast<const float*>(reference.input->getData(AudioInput::kMeterData, nullptr)));
        }
    }
}

// A stereo host signal that starts within a block, after silent frames (in the first eights,
// in the last ones, past the last eight), in either channel or both, while the level ramps
// and while it holds: the block sounds as the channel-by-channel input's, and the meter reads
// its peak.
TEST(AudioInput, AHostSignalStartingWithinABlockSoundsLikeTheChannelByChannelInput)
{
    struct Start {
        int32_t frames, at;
        bool left, right;
    };
    const Start starts[] = {{32, 24, true, true}, {32, 8, false, true}, {32, 31, true, false},
                            {37, 34, true, true}, {17, 9, false, true}, {17, 16, true, false},
                            {64, 0, true, true},  {32, 32, true, true}, {35, 20, true, true}};
    for (const bool ramping : {true, false}) {
        Rig rig;
        RigOf<chainref::ReferenceAudioInput> reference;
        if (!ramping) {
            rig.block(4096);
            reference.block(4096);
        }
        rig.input->setParameter(AudioInput::kLevel, 0.8f);
        reference.input->setParameter(AudioInput::kLevel, 0.8f);
        uint32_t seed = 7;
        for (const Start& s : starts) {
            const auto frames = static_cast<size_t>(s.frames);
            for (size_t h = 0; h < 2; ++h) {
                rig.host[h] = chainsignal::noise(frames, seed++);
                for (size_t k = 0; k < frames; ++k)
                    if (k < static_cast<size_t>(s.at) || !(h == 0 ? s.left : s.right))
                        rig.host[h][k] = k % 2 ? 0.0f : -0.0f;
                reference.host[h] = rig.host[h];
            }
            rig.own = reference.own = {chainsignal::lowNoise(frames, seed), chainsignal::noise(frames, seed + 1, 0.1f)};
            seed += 2;
            EXPECT_EQ(rig.block(s.frames), reference.block(s.frames))
                << (ramping ? "ramping, " : "") << s.frames << " frames from " << s.at;
            EXPECT_EQ(*static_cast<const float*>(rig.input->getData(AudioInput::kMeterData, nullptr)),
                      *static_cast<const float*>(reference.input->getData(AudioInput::kMeterData, nullptr)))
                << (ramping ? "ramping, " : "") << s.frames << " frames from " << s.at;
        }
        if (ramping) { // the cases ran within the ramp
            EXPECT_NE(rig.input->currentGain(), 4.0f * 0.8f * 0.8f);
        }
    }
}

} // namespace
