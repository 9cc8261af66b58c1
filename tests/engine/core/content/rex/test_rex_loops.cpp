// REX loops: finding, checking and binding the outside decoder library (against stand-ins
// the tests build), and decoding loops into samples with their slices, in both layouts.
#include "engine/core/content/Content.h"
#include "engine/core/content/ContentListener.h"
#include "engine/core/content/rex/RexLoader.h"
#include "engine/core/content/rex/SampleREX.h"

#include "RexLoops.h"
#include "framework/UiThread.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace Vesk::Z6;
using namespace rexfixtures;
namespace fs = std::filesystem;

namespace {

const std::string kStandIns = ZUNA_REX_STANDINS;
const char* const kName = "REX Shared VESK Library.so";

// The loader's use count and its sample flag outlive a single test, so the fixture brings both
// back to nothing before and after each one. A load left over would make the next loadRexLibrary
// answer AlreadyLoaded instead of Loaded.
class RexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        releaseAll();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zuna_rex_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
    }
    void TearDown() override
    {
        releaseAll();
        setRexLibraryFolder("");
        // With an error code passed in, a folder that can't be removed is ignored instead of
        // throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    static void releaseAll()
    {
        // An unload counts only while the sample flag is set, and it clears the flag as it goes,
        // so the flag is set again before each one. With a use count of 2 this takes two rounds;
        // setting the flag once outside the loop would leave it spinning at 1.
        while (rexLibraryUseCount() > 0) {
            setRexSampleHoldsLibrary(true);
            unloadRexLibrary();
        }
        // Needed when the count was already zero: the loop never ran, and a flag set by hand would
        // otherwise stay set.
        setRexSampleHoldsLibrary(false);
    }
    // A folder holding the good stand-in under a versioned file name and the plain name as
    // a link to it, as Linux installs libraries.
    std::string versioned(const std::string& version, const std::string& variant = "good")
    {
        // Each variant and version pair gets a folder of its own. Asking twice for the same pair
        // within a test would throw, because copy_file refuses an existing target.
        const fs::path folder = fs::path(scratch) / (variant + "-" + version);
        fs::create_directories(folder);
        const fs::path file = folder / (std::string(kName) + "." + version);
        // The source is the variant's 1.7.0 file whatever version is asked for, so the copies
        // differ in name alone and a refusal can only come from the name.
        fs::copy_file(fs::path(kStandIns) / variant / (std::string(kName) + ".1.7.0"), file);
        // The link holds just the file name, which resolves inside its own folder.
        fs::create_symlink(file.filename(), folder / kName);
        return folder.string();
    }
    std::string scratch;
};

// Copies the file to a heap buffer, because callers pass temporaries that are gone once the call
// ends. The buffer is handed to the sample and not freed here. The constructor does the decoding
// and loads the library itself, so callers only choose the folder first and then read failed() and
// errorText().
std::unique_ptr<SampleREX> decode(const std::vector<uint8_t>& file, bool endToEnd)
{
    auto* bytes = new uint8_t[file.size()];
    std::memcpy(bytes, file.data(), file.size());
    return std::make_unique<SampleREX>("loop.rx2", bytes, static_cast<int32_t>(file.size()), nullptr, endToEnd);
}

} // namespace

TEST_F(RexTest, WithoutTheLibraryLoopsSayItIsNotFound)
{
    ASSERT_TRUE(setRexLibraryFolder(scratch.c_str())); // an empty folder, and nothing installed
    EXPECT_EQ(loadRexLibrary(), RexCode::NotFound);
    // The loop itself is well formed, so the missing library is the only reason left to fail.
    auto sample = decode(loop(info(1), {{0, 100}}), true);
    EXPECT_TRUE(sample->failed());
    EXPECT_STREQ(sample->errorText(), "REX DLL not found. Please re-install");
    EXPECT_EQ(sample->data, nullptr);
    EXPECT_EQ(sample->frames, 0);
}

TEST_F(RexTest, TheFolderMustBeAbsolute)
{
    EXPECT_FALSE(setRexLibraryFolder("relative/folder"));
    // The empty string is accepted although it is not absolute: it is how TearDown resets the
    // folder.
    EXPECT_TRUE(setRexLibraryFolder(""));
}

TEST_F(RexTest, VersionsAreCheckedFromTheFileName)
{
    // 1.6.999 sits just below the lowest accepted 1.7. 1.12.3 shows that the parts compare as
    // numbers, since as text "1.12" would sort before "1.7". 0.9.0 shows that the major number
    // decides before the minor one.
    const struct {
        const char* version;
        int32_t result;
    } cases[] = {{"1.6.999", RexCode::TooOld},
                 {"1.7.0", RexCode::Loaded},
                 {"1.12.3", RexCode::Loaded},
                 {"2.0.0", RexCode::TooNew},
                 {"0.9.0", RexCode::TooOld}};
    for (const auto& c : cases) {
        ASSERT_TRUE(setRexLibraryFolder(versioned(c.version).c_str()));
        EXPECT_EQ(loadRexLibrary(), c.result) << c.version;
        EXPECT_EQ(rexEntryPoints() != nullptr, c.result == RexCode::Loaded) << c.version;
        // Without this the library loaded for 1.7.0 would still be in use when 1.12.3 is tried,
        // and the answer would be AlreadyLoaded.
        releaseAll();
    }
}

// The count runs 1, 2, then 1 after the first unload, stays 1 through the unload without the flag,
// and reaches 0 only once the flag is set again.
TEST_F(RexTest, ASecondLoadCountsAndTheLibraryStaysUntilTheLastUnload)
{
    ASSERT_TRUE(setRexLibraryFolder((kStandIns + "/good").c_str()));
    EXPECT_EQ(loadRexLibrary(), RexCode::Loaded);
    EXPECT_EQ(loadRexLibrary(), RexCode::AlreadyLoaded);
    EXPECT_EQ(rexLibraryUseCount(), 2);
    setRexSampleHoldsLibrary(true);
    unloadRexLibrary();
    EXPECT_EQ(rexLibraryUseCount(), 1);
    EXPECT_NE(rexEntryPoints(), nullptr) << "kept";
    EXPECT_FALSE(rexSampleHoldsLibrary());
    unloadRexLibrary(); // not held by a sample: nothing happens
    EXPECT_EQ(rexLibraryUseCount(), 1);
    setRexSampleHoldsLibrary(true);
    unloadRexLibrary();
    EXPECT_EQ(rexLibraryUseCount(), 0);
    EXPECT_EQ(rexEntryPoints(), nullptr);
}

TEST_F(RexTest, BrokenLibrariesAreRefusedAndFreed)
{
    // No release between the rounds: a refused load must leave nothing counted, which the Loaded
    // answer for the older names below confirms too.
    for (const char* variant : {"no-entry", "init-fails"}) {
        ASSERT_TRUE(setRexLibraryFolder((kStandIns + "/" + variant).c_str()));
        EXPECT_EQ(loadRexLibrary(), RexCode::Corrupt) << variant;
        EXPECT_EQ(rexEntryPoints(), nullptr) << variant;
        EXPECT_EQ(rexLibraryUseCount(), 0) << variant;
    }
    // The older entry names are bound as well.
    ASSERT_TRUE(setRexLibraryFolder((kStandIns + "/old-names").c_str()));
    EXPECT_EQ(loadRexLibrary(), RexCode::Loaded);
}

TEST_F(RexTest, SlicesEndToEndGiveMarkersAndALoopOfTheWholeSample)
{
    ASSERT_TRUE(setRexLibraryFolder((kStandIns + "/good").c_str()));
    auto sample = decode(loop(info(4), {{0, 1000}, {15360, 1200}, {30720, 800}, {46080, 1000}}), true);
    ASSERT_FALSE(sample->failed()) << sample->errorText();
    // Nothing here called loadRexLibrary: the sample loaded the library and marked it as held
    // while decoding.
    EXPECT_TRUE(rexSampleHoldsLibrary());
    EXPECT_EQ(sample->channels, 2);
    EXPECT_EQ(sample->dataCode, 32);
    EXPECT_FLOAT_EQ(sample->sampleRate, 44100.0f);
    EXPECT_FLOAT_EQ(sample->tempo, 120.0f);
    ASSERT_EQ(sample->markerCount, 4);
    // Marker frames are running sums of the slice lengths: 1000, then 1000 + 1200 = 2200, and so
    // on. Beats come from the positions instead, 30720 / 15360 = 2.
    const int32_t frames[5] = {0, 1000, 2200, 3000, 4000};
    const float beats[5] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
    // Runs to 4 inclusive, one past markerCount: an end marker follows the slices, here at frame
    // 4000 and beat 4, the end of the 4/4 bar.
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(sample->markers[i].frame, frames[i]) << i;
        EXPECT_NEAR(sample->markers[i].beat, beats[i], 1e-4f) << i;
    }
    EXPECT_EQ(sample->frames, 4000);
    EXPECT_EQ(sample->loopEnd, 4000);
    EXPECT_EQ(sample->loopLength, 4000);
    // Data code 32 is interleaved 32-bit float, so frame n of a stereo sample has its left value
    // at 2n and its right at 2n + 1.
    const auto* d = reinterpret_cast<const float*>(sample->data);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(d[2 * frames[i]], 0.9f) << "each slice starts at its marker";
        EXPECT_FLOAT_EQ(d[2 * frames[i] + 1], -0.9f);
    }
}

TEST_F(RexTest, SlicesEndToEndWriteEveryFrameOfTheirOwnInMonoAndStereo)
{
    ASSERT_TRUE(setRexLibraryFolder((kStandIns + "/good").c_str()));
    // What the stand-in renders for slice j: a 0.9 marker, then a decaying sine of
    // 220 (j + 1) Hz; the right channel is the left one negated. An empty slice between
    // two others and a one-frame slice at the end.
    auto expected = [](int32_t j, int32_t i) {
        if (i == 0)
            return 0.9;
        const double w = 6.283185307179586 * 220.0 * (j + 1) / 44100.0;
        return 0.5 * std::sin(w * i) * std::exp(-i / (0.3 * 44100.0));
    };
    // The slices start at 0, 700, 700 and 2000, 2001 frames in all. The empty slice shares its
    // marker frame with the next, which must still sound at its own 660 Hz.
    const std::vector<Slice> slices = {{0, 700}, {15360, 0}, {30720, 1300}, {46080, 1}};
    for (int32_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto sample = decode(loop(info(4, channels), slices), true);
        ASSERT_FALSE(sample->failed()) << sample->errorText();
        ASSERT_EQ(sample->frames, 2001);
        ASSERT_EQ(sample->size, 2001u * static_cast<uint32_t>(channels) * 4u);
        const auto* d = reinterpret_cast<const float*>(sample->data);
        int32_t start = 0;
        for (int32_t j = 0; j < 4; ++j) {
            EXPECT_EQ(sample->markers[j].frame, start);
            for (int32_t i = 0; i < slices[static_cast<size_t>(j)].length; ++i) {
                const float* frame = d + static_cast<size_t>(start + i) * channels;
                ASSERT_NEAR(frame[0], expected(j, i), 1e-6) << "slice " << j << " frame " << i;
                if (channels == 2) {
                    ASSERT_EQ(frame[1], -frame[0]) << "slice " << j << " frame " << i;
                }
            }
            start += slices[static_cast<size_t>(j)].length;
        }
    }
}

TEST_F(RexTest, TheEndBeatIsABarDoubledUntilItHoldsTheLastSlice)
{
    ASSERT_TRUE(setRexLibraryFolder((kStandIns + "/good").c_str()));
    // The last slice is at beat 5, past the 4 beats of one bar, so the end doubles to 8. In the
    // second loop the last slice is at beat 3 and one bar is enough.
    auto late = decode(loop(info(2, 1), {{0, 100}, {5 * 15360, 100}}), true);
    ASSERT_FALSE(late->failed());
    EXPECT_FLOAT_EQ(late->markers[2].beat, 8.0f);
    auto inBar = decode(loop(info(4, 1), {{0, 100}, {15360, 100}, {30720, 100}, {46080, 100}}), true);
    EXPECT_FLOAT_EQ(inBar->markers[4].beat, 4.0f);
}

TEST_F(RexTest, AtTheLoopsTempoSlicesSitOnTheirBeatsAndLongOnesAreCutWithAFade)
{
    ASSERT_TRUE(setRexLibraryFolder((kStandIns + "/good").c_str()));
    // 120 bpm at 44.1 kHz: 22050 frames a beat. Slice 1 is longer than its beat.
    auto sample = decode(loop(info(2, 1), {{0, 1000}, {15360, 30000}}), false);
    ASSERT_FALSE(sample->failed()) << sample->errorText();
    // The length is the whole bar, 4 beats of 22050 frames, not the 31000 frames the slices hold.
    EXPECT_EQ(sample->frames, 4 * 22050);
    EXPECT_EQ(sample->markers[1].frame, 22050);
    EXPECT_EQ(sample->markers[2].frame, 31000) << "the end marker keeps the sum of the slice lengths";
    const auto* d = reinterpret_cast<const float*>(sample->data);
    EXPECT_FLOAT_EQ(d[22050], 0.9f);
    // 44100 * 0.0007 is 30.87, cut to 30 frames.
    const int32_t fade = static_cast<int32_t>(44100.0f * 0.0007f);
    // Its room is three beats (to the end beat 4): 66150 frames, more than its length, so
    // it is not cut; the first slice's 1000 frames are less than its beat.
    EXPECT_EQ(d[1000 + 5], 0.0f);
    // A slice longer than its room: two slices a beat apart, the first 30000 frames long.
    auto cut = decode(loop(info(2, 1), {{0, 30000}, {15360, 100}}), false);
    ASSERT_FALSE(cut->failed());
    const auto* c = reinterpret_cast<const float*>(cut->data);
    EXPECT_FLOAT_EQ(c[22050], 0.9f) << "the second slice starts on its beat";
    // The first slice's last frame before the second is faded to 1/fade of its value.
    const double phase = 6.283185307179586 * 220.0 * 22049 / 44100.0;
    const double raw = 0.5 * std::sin(phase) * std::exp(-22049 / (0.3 * 44100.0));
    // The last of the 30 faded frames keeps 1/30 of its level; the fade does not reach zero before
    // the next slice starts.
    EXPECT_NEAR(c[22049], raw / fade, 1e-6);
}

TEST_F(RexTest, LibraryCodesAndImpossibleLoopsBecomeErrorTexts)
{
    ASSERT_TRUE(setRexLibraryFolder((kStandIns + "/good").c_str()));
    const struct {
        std::vector<uint8_t> file;
        const char* text;
    } cases[] = {
        {loop(info(0), {}), "REX file has no unmuted slices to play"},
        {loop(info(1), {{0, 10}}, 107), "REX file is too new for this REX DLL"},
        {loop(info(1), {{0, 10}}, 108), "REX file bars/beats undefined"},
        {loop(info(1), {{0, 10}}, 3), "REX DLL used incorrectly (error 3)"},
        {{'n', 'o', 'p', 'e'}, "REX file is corrupt, or unknown format"},
        {loop(info(1000000), {{0, 10}}), "REX file is corrupt, or unknown format"},
        {loop(RexInfo{7, 44100, 1, 120000, 120000, 0, 4, 4, 16}, {{0, 10}}), "REX file is corrupt, or unknown format"},
        {loop(RexInfo{2, 0, 1, 120000, 120000, 0, 4, 4, 16}, {{0, 10}}), "REX file is corrupt, or unknown format"},
        {loop(RexInfo{2, 44100, 1, 120000, 120000, 0, 4, 0, 16}, {{0, 10}}), "REX file is corrupt, or unknown format"},
        {loop(info(2), {{0, -5}, {10, 10}}), "REX file is corrupt, or unknown format"},
        {loop(info(2), {{0, 0x7FFFFFFF}, {10, 0x7FFFFFFF}}), "REX file is corrupt, or unknown format"},
        {loop(info(1), {{0, 0}}), "REX file has no unmuted slices to play"},
    };
    for (const auto& c : cases) {
        auto sample = decode(c.file, true);
        EXPECT_TRUE(sample->failed()) << c.text;
        EXPECT_STREQ(sample->errorText(), c.text);
        EXPECT_EQ(sample->data, nullptr);
    }
    // The layout at the loop's tempo turns ticks into frames through that tempo, so a tempo of 0
    // is refused.
    auto tempoless = decode(loop(info(1, 2, 0), {{0, 10}}), false);
    EXPECT_STREQ(tempoless->errorText(), "REX file is corrupt, or unknown format");
}

TEST_F(RexTest, TheContentManagerDecodesRexFilesOrReportsWhy)
{
    // Declared before the manager, so it is destroyed after it and the pointer the manager was
    // given stays valid.
    struct Listener : ContentListener {
        void notify(int kind, const char*) override { kinds.push_back(kind); }
        std::vector<int> kinds;
    } listener;
    const std::string path = scratch + "/beat.rx2";
    const auto file = loop(info(2), {{0, 500}, {15360, 500}});
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    content manager;
    manager.setListener(&listener);
    ASSERT_TRUE(setRexLibraryFolder(scratch.c_str())); // no library there
    EXPECT_EQ(manager.load(path.c_str(), true, false), nullptr);
    ASSERT_FALSE(listener.kinds.empty());
    EXPECT_EQ(listener.kinds.back(), ContentListener::ReadFailed);

    // An empty loop is unreadable before any decoder is asked about it: refused without a
    // word of the missing library.
    const std::string empty = scratch + "/empty.rx2";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    vesk::recordUiThread();
    std::string logged;
    // The sink captures a local string by reference, so the previous one is put back right after
    // the load.
    const platform::DebugSink previous = platform::setDebugSink([&](const std::string& line) { logged += line; });
    listener.kinds.clear();
    EXPECT_EQ(manager.load(empty.c_str(), true, false), nullptr);
    platform::setDebugSink(previous);
    // Compares the whole list, so a second report for the same file would fail as well.
    EXPECT_EQ(listener.kinds, std::vector<int>{ContentListener::ReadFailed});
    EXPECT_EQ(logged.find("REX DLL"), std::string::npos) << logged;
    EXPECT_EQ(manager.listedCount(), 0);

    ASSERT_TRUE(setRexLibraryFolder((kStandIns + "/good").c_str()));
    // The same manager and path that failed above: the earlier failure must not be remembered.
    Z6ContentItem* item = manager.load(path.c_str(), true, false);
    ASSERT_NE(item, nullptr);
    auto* sample = dynamic_cast<Sample*>(item);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->markerCount, 2);
    // 500 + 500 frames is the end to end layout; at the loop's tempo the sample would be 88200
    // frames long.
    EXPECT_EQ(sample->frames, 1000);
    Z6ContentItem::release(item);
}
