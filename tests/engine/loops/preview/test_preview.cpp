// The preview player measured in a patch: a REX loop plays through the embedded slice
// player, any other file through the embedded stretching player, into the chosen output bus; "Sync" holds a start for
// the next bar line while the host plays; "Duck" pulls the mix under it toward -120 dB with a 1/32 s time constant and
// gives it back; paths and data blocks are checked at the door.
#include "engine/loops/preview/Preview.h"

#include "engine/core/content/rex/RexLoops.h"
#include "engine/core/content/rex/RexLoader.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/AudioFileFixtures.h"
#include "engine/loops/slices/SlicePlayer.h"
#include "engine/loops/stretch/Stretcher.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using enginetest::RigSettings;

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 256;
constexpr int32_t kSliceFrames = kRate / 2; // one beat at 120 bpm

// The module type, for the rig to build it by name.
void registerPreview()
{
    if (!moduleLibraryRegistered())
        registerModuleLibrary();
    registerModuleType("Preview", Preview::create, PartCategory::Instrument);
}

// A folder of loops for one test: a REX loop of four one-beat slices (mono, 120 bpm) under
// the names a case asks for. The decoder stand-in renders slice k as a decaying tone of
// 220 (k + 1) Hz.
class LoopFolder {
public:
    LoopFolder()
    {
        char pattern[] = "/tmp/zuna_preview_XXXXXX";
        if (mkdtemp(pattern))
            folder = pattern;
    }
    ~LoopFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string rex(const std::string& name) const
    {
        std::vector<rexfixtures::Slice> slices;
        for (int32_t k = 0; k < 4; ++k)
            slices.push_back({k * 15360, kSliceFrames});
        const auto bytes = rexfixtures::loop(rexfixtures::info(4, 1), slices);
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // A 16-bit mono tone of the given length under the given name.
    std::string tone(const std::string& name, double seconds, double frequency = 440.0, int32_t rate = kRate) const
    {
        std::vector<int16_t> frames(static_cast<size_t>(seconds * rate));
        for (size_t n = 0; n < frames.size(); ++n)
            frames[n] = static_cast<int16_t>(
                std::lround(12000.0 * std::sin(2.0 * M_PI * frequency * double(n) / rate)));
        fixtures::Bytes chunks = fixtures::fmtChunk(1, 1, uint32_t(rate), 16);
        fixtures::append(chunks, fixtures::chunk("data", fixtures::pcm16(frames)));
        const auto bytes = fixtures::riff("RIFF", chunks);
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string folder;
};

bool setPath(vqDSP* m, const std::string& path)
{
    return m->setData(Preview::Path, path.c_str(), static_cast<int32_t>(path.size() + 1));
}

int playing(vqDSP* m)
{
    int32_t length = 0;
    const auto* answer = static_cast<const uint8_t*>(m->getData(Preview::Playing, &length));
    return answer && length == 1 ? *answer : -1;
}

// The first frame from which |x| exceeds the threshold, or -1.
int64_t onset(const std::vector<float>& x, float threshold = 1e-4f)
{
    for (size_t n = 0; n < x.size(); ++n)
        if (std::fabs(x[n]) > threshold)
            return static_cast<int64_t>(n);
    return -1;
}

// Frequency from the rising zero crossings over [from, to).
double crossingFrequency(const std::vector<float>& x, size_t from, size_t to)
{
    to = std::min(to, x.size());
    size_t first = 0, last = 0, count = 0;
    for (size_t n = from + 1; n < to; ++n)
        if (x[n - 1] <= 0.0f && x[n] > 0.0f) {
            if (count == 0)
                first = n;
            last = n;
            ++count;
        }
    return count > 1 ? (count - 1) * double(kRate) / double(last - first) : 0.0;
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerPreview();
        ASSERT_TRUE(setRexLibraryFolder(ZUNA_REX_STANDINS "/good"));
        ASSERT_FALSE(loops.folder.empty());
    }
    void TearDown() override { setRexLibraryFolder(""); }

    static RigSettings settings(bool playing = false, int32_t auxPairs = 0)
    {
        RigSettings s;
        s.sampleRate = float(kRate);
        s.tempo = 120.0;
        s.playing = playing;
        s.auxPairs = auxPairs;
        return s;
    }

    LoopFolder loops;
};

TEST(PreviewPaths, RexLoopsAreToldByTheirExactExtension)
{
    struct Row {
        const char* path;
        bool rex;
    };
    const Row rows[] = {
        {"/loops/beat.RX2", true},
        {"/loops/beat.rx2", true},
        {"/loops/beat.rex", true},
        {"/loops/beat.REX", true},
        {"/loops/beat.Rx2", false},
        {"/loops/beat.rX2", false},
        {"/loops/beat.Rex", false},
        {"/loops/beat.rx2x", false},
        {"/loops/beat.rx2 ", false},
        {"/loops/beat.wav", false},
        {"a.rx2", true},
        {".rx2", false},
        {"x.RX", false},
        {"", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Preview::isRexPath(r.path, std::strlen(r.path)), r.rex) << r.path;
    EXPECT_FALSE(Preview::isRexPath(nullptr, 8));
    EXPECT_FALSE(Preview::isRexPath(".RX2", 4)) << "a path under five characters is never a REX loop";
}

TEST_F(PreviewTest, RexLoopPlaysThroughTheSlicePlayerOnTheMainBus)
{
    EngineModuleRig rig("Preview", settings());
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    EXPECT_EQ(playing(m), 0);
    ASSERT_TRUE(setPath(m, loops.rex("beat.RX2")));
    EXPECT_FLOAT_EQ(m->getParameter(Preview::Play), 1.0f) << "a path load starts the preview";
    auto out = rig.processSilence(kRate, kBlock);
    const auto& left = out.host[0];
    EXPECT_EQ(playing(m), 1);
    const int64_t start = onset(left);
    ASSERT_GE(start, 0) << "the preview sounds";
    EXPECT_LT(start, kBlock) << "with the host stopped it starts in the next block";
    EXPECT_NEAR(crossingFrequency(left, size_t(start) + 100, size_t(start) + kRate / 10), 220.0, 3.0)
        << "slice 0 of the loop";
    EXPECT_NEAR(crossingFrequency(left, size_t(start) + kSliceFrames + 200, size_t(start) + kSliceFrames + kRate / 10),
                440.0, 5.0)
        << "then slice 1, a beat later";
    EXPECT_LT(measure::peak(out.left), 1e-6f) << "nothing into the patch's own buffers";
    int32_t length = 0;
    const char* info = static_cast<const char*>(m->getData(Preview::InfoText, &length));
    ASSERT_NE(info, nullptr);
    EXPECT_GT(length, 1) << "the slice player's content text";

    m->setParameter(Preview::Play, 0.0f);
    out = rig.processSilence(kRate / 2, kBlock);
    EXPECT_EQ(playing(m), 0);
    EXPECT_LT(measure::rms(out.host[0], kRate / 4), 1e-4) << "\"Stop\" ends the preview";
}

TEST_F(PreviewTest, PitchUpAnOctaveReachesThePlayersAsThreeQuarters)
{
    EngineModuleRig rig("Preview", settings());
    ASSERT_TRUE(rig.ok());
    auto* preview = dynamic_cast<Preview*>(rig.module());
    ASSERT_NE(preview, nullptr);
    preview->setParameter(Preview::Pitch, 1.0f); // +12
    EXPECT_FLOAT_EQ(preview->slicePlayer()->getParameter(SlicePlayer::Pitch), 0.75f);
    EXPECT_FLOAT_EQ(preview->stretcher()->getParameter(Stretcher::Pitch), 0.75f);
    preview->setParameter(Preview::Pitch, 0.0f); // -12
    EXPECT_FLOAT_EQ(preview->slicePlayer()->getParameter(SlicePlayer::Pitch), 0.25f);
    preview->setParameter(Preview::Pitch, 1.0f);

    ASSERT_TRUE(setPath(preview, loops.rex("beat.rx2")));
    const auto out = rig.processSilence(kRate / 4, kBlock);
    const int64_t start = onset(out.host[0]);
    ASSERT_GE(start, 0);
    EXPECT_NEAR(crossingFrequency(out.host[0], size_t(start) + 100, size_t(start) + kRate / 10), 440.0, 6.0)
        << "slice 0 sounds an octave up";
}

TEST_F(PreviewTest, SyncStartsAtTheNextBarLineWhileTheHostPlays)
{
    const std::string path = loops.rex("beat.rex");
    for (const bool sync : {true, false}) {
        EngineModuleRig rig("Preview", settings(true));
        ASSERT_TRUE(rig.ok());
        vqDSP* m = rig.module();
        m->setParameter(Preview::Sync, sync ? 1.0f : 0.0f);
        rig.processSilence(kRate / 2, kBlock); // a quarter of the first bar
        const int64_t asked = rig.framesProcessed();
        ASSERT_TRUE(setPath(m, path));
        const auto out = rig.processSilence(2 * kRate, kBlock);
        const int64_t start = onset(out.host[0]);
        ASSERT_GE(start, 0) << sync;
        const int64_t barLine = 2 * kRate - asked; // 4 beats at 120 bpm
        if (sync) {
            EXPECT_GE(start, barLine) << "no sound before the bar line";
            EXPECT_LT(start, barLine + kBlock) << "the block at the bar line starts it";
        } else {
            EXPECT_LT(start, kBlock) << "unsynchronised, it starts at once";
        }
    }
}

TEST_F(PreviewTest, DuckPullsTheMixDownWhilePreviewingAndGivesItBack)
{
    EngineModuleRig rig("Preview", settings());
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    m->setParameter(Preview::Duck, 1.0f);
    const std::vector<float> mix(kRate, 0.5f);
    auto before = rig.process(mix, mix, kBlock);
    EXPECT_FLOAT_EQ(before.left.back(), 0.5f) << "nothing ducked before the preview plays";

    ASSERT_TRUE(setPath(m, loops.rex("beat.RX2")));
    const auto ducked = rig.process(mix, mix, kBlock);
    const size_t tau = kRate / 32;
    EXPECT_NEAR(ducked.left[tau] / 0.5, std::exp(-1.0), 0.01) << "a time constant of 1/32 s";
    EXPECT_NEAR(ducked.right[2 * tau] / 0.5, std::exp(-2.0), 0.01);
    EXPECT_NEAR(measure::toDb(ducked.left.back() / 0.5), -120.0, 1.0) << "down to -120 dB";

    m->setParameter(Preview::Play, 0.0f);
    const auto back = rig.process(mix, mix, kBlock);
    EXPECT_NEAR(back.left[tau] / 0.5, 1.0 - std::exp(-1.0), 0.01) << "it comes back as fast";
    EXPECT_FLOAT_EQ(back.left.back(), 0.5f) << "and ends exactly at unity";
    EXPECT_FLOAT_EQ(dynamic_cast<Preview*>(m)->duckGain(), 1.0f);
}

TEST_F(PreviewTest, DuckSwitchedOffMidwayStillComesBackSmoothly)
{
    EngineModuleRig rig("Preview", settings());
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    m->setParameter(Preview::Duck, 1.0f);
    const std::vector<float> mix(kRate / 2, 0.5f);
    ASSERT_TRUE(setPath(m, loops.rex("beat.RX2")));
    rig.process(mix, mix, kBlock);
    m->setParameter(Preview::Duck, 0.0f);
    const auto back = rig.process(mix, mix, kBlock);
    EXPECT_LT(back.left[0], 0.01f) << "no jump back to full level";
    EXPECT_FLOAT_EQ(back.left.back(), 0.5f);
    // Later, with the preview still playing and no ducking asked for, the mix stays whole.
    const auto later = rig.process(mix, mix, kBlock);
    EXPECT_FLOAT_EQ(measure::peak(later.left), 0.5f);
    EXPECT_FLOAT_EQ(*std::min_element(later.left.begin(), later.left.end()), 0.5f);
}

TEST_F(PreviewTest, OutputChoosesTheBus)
{
    struct Row {
        float out;
        size_t sounding, silent; // host channels
    };
    // "Output" 1 is the main bus (host 0/1), 2 the first aux bus (host 2/3).
    const Row rows[] = {{0.0f, 0, 2}, {1.0f / 31.0f, 2, 0}};
    const std::string path = loops.rex("beat.RX2");
    for (const Row& r : rows) {
        EngineModuleRig rig("Preview", settings(false, 1));
        ASSERT_TRUE(rig.ok());
        rig.module()->setParameter(Preview::Out, r.out);
        ASSERT_TRUE(setPath(rig.module(), path));
        const auto out = rig.processSilence(kRate / 4, kBlock);
        ASSERT_EQ(out.host.size(), 4u);
        for (size_t c = 0; c < 2; ++c) {
            EXPECT_GT(measure::rms(out.host[r.sounding + c]), 0.01) << r.out;
            EXPECT_LT(measure::peak(out.host[r.silent + c]), 1e-6f) << r.out;
        }
    }
}

TEST_F(PreviewTest, OwnOutputsTakeTheSoundIntoThePatch)
{
    EngineModuleRig rig("Preview", settings());
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    EXPECT_TRUE(m->setData(Preview::OwnOutputs, nullptr, 0));
    ASSERT_TRUE(setPath(m, loops.rex("beat.RX2")));
    const auto out = rig.processSilence(kRate / 4, kBlock);
    EXPECT_GT(measure::rms(out.left), 0.01) << "the sound is in the module's outputs";
    EXPECT_FALSE(out.flags.back() & ProcessFlag::OutputSilent);
}

TEST_F(PreviewTest, PathsAndBlocksAreCheckedAtTheDoor)
{
    EngineModuleRig rig("Preview", settings());
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    EXPECT_FALSE(m->setData(Preview::Path, nullptr, 5));
    EXPECT_FALSE(m->setData(Preview::Path, "", 0));
    const std::string path = loops.rex("beat.RX2");
    EXPECT_FALSE(m->setData(Preview::Path, path.data(), static_cast<int32_t>(path.size())))
        << "a path that does not end within its block is refused";
    EXPECT_FLOAT_EQ(m->getParameter(Preview::Play), 0.0f);
    EXPECT_FALSE(m->setData(77, "x", 2));
    int32_t length = 9;
    EXPECT_EQ(m->getData(77, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(playing(m), 0);

    // A loop that cannot load leaves "Play" at "Stop" each time it is picked, and never
    // plays what the player held before.
    ASSERT_TRUE(setPath(m, path));
    rig.processSilence(kRate / 4, kBlock);
    const std::string missing = loops.folder + "/missing.rx2";
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(setPath(m, missing)) << attempt;
        EXPECT_FLOAT_EQ(m->getParameter(Preview::Play), 0.0f) << attempt;
        const auto out = rig.processSilence(kRate / 4, kBlock);
        EXPECT_LT(measure::rms(out.host[0], kRate / 8), 1e-4) << attempt;
    }
}

TEST_F(PreviewTest, StreamChangesStopThePreviewAndSamePathRestartsIt)
{
    EngineModuleRig rig("Preview", settings());
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    const std::string path = loops.rex("beat.RX2");
    ASSERT_TRUE(setPath(m, path));
    rig.processSilence(kRate / 4, kBlock);
    EXPECT_EQ(playing(m), 1);
    m->setStreamInfo(&rig.info());
    EXPECT_FLOAT_EQ(m->getParameter(Preview::Play), 0.0f);
    auto out = rig.processSilence(kRate / 2, kBlock);
    EXPECT_EQ(playing(m), 0);
    EXPECT_LT(measure::rms(out.host[0], kRate / 4), 1e-4);

    ASSERT_TRUE(setPath(m, path)) << "the same path again starts it without a new load";
    out = rig.processSilence(kRate / 4, kBlock);
    EXPECT_EQ(playing(m), 1);
    const int64_t start = onset(out.host[0]);
    ASSERT_GE(start, 0);
    EXPECT_NEAR(crossingFrequency(out.host[0], size_t(start) + 100, size_t(start) + kRate / 10), 220.0, 3.0)
        << "from the loop's first slice";
}

// The stretching player's view: whether a voice plays, and the frames of what it holds.
double stretcherPosition(Stretcher* s)
{
    int32_t length = 0;
    const auto* view = static_cast<const uint8_t*>(s->getData(Stretcher::View, &length));
    double position = -2.0;
    if (view && length >= 64)
        std::memcpy(&position, view + Preview::kStretcherPlayPosition, 8);
    return position;
}

int32_t stretcherFrames(Stretcher* s)
{
    int32_t length = 0;
    const auto* view = static_cast<const uint8_t*>(s->getData(Stretcher::View, &length));
    int32_t frames = -1;
    if (view && length >= 68)
        std::memcpy(&frames, view + 64, 4);
    return frames;
}

int32_t lastSlicePlayed(SlicePlayer* s)
{
    int32_t length = 0;
    const auto* view = static_cast<const uint8_t*>(s->getData(SlicePlayer::View, &length));
    int32_t last = -2;
    if (view && length >= 16)
        std::memcpy(&last, view + Preview::kSliceLastPlayed, 4);
    return last;
}

TEST_F(PreviewTest, AudioFilePlaysThroughTheStretcherAtItsPitch)
{
    struct Row {
        float sync, pitch;
        double tempo, frequency, position; // where the player is after half a second
    };
    // Unsynchronised the stretcher plays varispeed; synchronised it stretches to the host's
    // tempo (here half the loop's) and keeps the pitch. "Pitch" +12 doubles it.
    const Row rows[] = {
        {0.0f, 0.5f, 120.0, 440.0, 0.25}, {0.0f, 1.0f, 120.0, 880.0, 0.5}, {1.0f, 0.5f, 60.0, 440.0, 0.125}};
    const std::string path = loops.tone("tone.wav", 2.0);
    for (const Row& r : rows) {
        RigSettings s = settings();
        s.tempo = r.tempo;
        EngineModuleRig rig("Preview", s);
        ASSERT_TRUE(rig.ok());
        auto* preview = dynamic_cast<Preview*>(rig.module());
        preview->setParameter(Preview::Sync, r.sync);
        preview->setParameter(Preview::Pitch, r.pitch);
        EXPECT_FLOAT_EQ(preview->stretcher()->getParameter(Stretcher::Mode), r.sync > 0.5f ? 0.0f : 1.0f)
            << "\"Polyphonic\" in sync, else \"Varispeed\"";
        ASSERT_TRUE(setPath(preview, path));
        EXPECT_EQ(playing(preview), 0) << "nothing plays before the next block";
        const auto out = rig.processSilence(kRate / 2, kBlock);
        EXPECT_EQ(playing(preview), 1) << r.sync << " " << r.pitch;
        EXPECT_EQ(lastSlicePlayed(preview->slicePlayer()), -1) << "the slice player stays out of it";
        const int64_t start = onset(out.host[0]);
        ASSERT_GE(start, 0);
        EXPECT_LT(start, kBlock);
        EXPECT_NEAR(crossingFrequency(out.host[0], size_t(start) + kRate / 10, size_t(start) + kRate / 3), r.frequency,
                    0.01 * r.frequency)
            << r.sync << " " << r.pitch;
        EXPECT_NEAR(stretcherPosition(preview->stretcher()), r.position, 0.01) << "half rate at half the loop's tempo";
        int32_t length = 0;
        const char* info = static_cast<const char*>(preview->getData(Preview::InfoText, &length));
        ASSERT_NE(info, nullptr);
        EXPECT_GT(length, 1) << "the stretcher's content text";

        preview->setParameter(Preview::Play, 0.0f);
        const auto after = rig.processSilence(kRate / 2, kBlock);
        EXPECT_EQ(playing(preview), 0);
        EXPECT_LT(measure::rms(after.host[0], kRate / 4), 1e-4);
    }
}

TEST_F(PreviewTest, MixedCaseAndLongerExtensionsPlayThroughTheStretcher)
{
    // The content manager still decodes "Rx2" as a REX loop, and reads a WAV whatever its
    // name: the stretcher plays both.
    for (const std::string& path : {loops.rex("beat.Rx2"), loops.tone("tone.rx2x", 1.0)}) {
        EngineModuleRig rig("Preview", settings());
        ASSERT_TRUE(rig.ok());
        auto* preview = dynamic_cast<Preview*>(rig.module());
        ASSERT_TRUE(setPath(preview, path)) << path;
        const auto out = rig.processSilence(kRate / 4, kBlock);
        EXPECT_GT(measure::rms(out.host[0]), 0.01) << path;
        EXPECT_EQ(playing(preview), 1) << path;
        EXPECT_GE(stretcherPosition(preview->stretcher()), 0.0) << path;
        EXPECT_EQ(lastSlicePlayed(preview->slicePlayer()), -1) << path;
    }
}

TEST_F(PreviewTest, LoadsReadOnlyTheFirstTwentySeconds)
{
    const int32_t rate = 8000;
    const std::string path = loops.tone("long.wav", 30.0, 440.0, rate);
    EngineModuleRig rig("Preview", settings());
    ASSERT_TRUE(rig.ok());
    auto* preview = dynamic_cast<Preview*>(rig.module());
    preview->setParameter(Preview::Sync, 0.0f); // varispeed: no analyses to build
    EXPECT_TRUE(preview->setData(Preview::Unshared, nullptr, 0));
    ASSERT_TRUE(setPath(preview, path));
    EXPECT_EQ(stretcherFrames(preview->stretcher()), 20 * rate);
}

TEST(PreviewAlone, WithoutAPatchItAnswersAndRendersNothing)
{
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(float(kRate));
    info.setMaxBlockSize(kBlock);
    vqDSP* m = Preview::create(nullptr, &info);
    EXPECT_FALSE(setPath(m, "/nowhere/beat.rx2"));
    m->setParameter(Preview::Play, 1.0f);
    m->setParameter(Preview::Duck, 1.0f);
    std::vector<float> l(kBlock, 0.25f), r(kBlock, 0.25f);
    float* outs[2] = {l.data(), r.data()};
    uint32_t flags = 0;
    m->process(outs, outs, kBlock, &flags, 0);
    EXPECT_LT(l.back(), 0.25f) << "ducks what it is given";
    EXPECT_TRUE(measure::allFinite(l));
    m->release();
}

} // namespace
