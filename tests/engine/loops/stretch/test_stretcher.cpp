// The stretching player measured through a patch: a 440 Hz loop tagged 120 bpm keeps its
// pitch at another host tempo while its play position follows the tempo, and a key an
// octave up doubles the pitch over the same duration; varispeed changes both. Loading reads
// the tempo, the root key and the loop; the level curve shapes the gain; notes glide
// legato, end fast on a note-off of velocity 128, and start late inside the sample; a 44.1 kHz
// loop stretches alike at higher host rates.
#include "engine/loops/stretch/Stretcher.h"

#include "engine/core/instance/ContentService.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/loops/stretch/StretcherFixtures.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using enginetest::RigSettings;
using stretchtest::SampleFile;
using stretchtest::SineLoop;

namespace {

// An integer, so fractions of it in the tests are whole frames: kRate / 8 is 5512, the half frame
// dropped.
constexpr int32_t kRate = 44100;

// Pitch as heard within the grains: the median period between upward zero crossings.
double medianPitch(const std::vector<float>& x, size_t from, size_t to)
{
    std::vector<double> periods;
    double last = -1;
    for (size_t n = from + 1; n < std::min(to, x.size()); ++n) {
        if (x[n - 1] < 0.0f && x[n] >= 0.0f) {
            // Places the crossing between the two samples by a straight line: from -0.1 to 0.3 it
            // lies 0.25 past n - 1. The condition above makes the divisor negative, never zero.
            const double at = double(n - 1) + double(x[n - 1]) / double(x[n - 1] - x[n]);
            if (last >= 0)
                periods.push_back(at - last);
            last = at;
        }
    }
    // Fewer than two crossings give no period, so silence reads as 0 Hz and fails the pitch
    // checks.
    if (periods.empty())
        return 0;
    // Only the middle element needs to be in place. The median lets a few odd periods, such as
    // those where grains join, pass without moving the result; at 440 Hz it is about 100.2
    // samples.
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return kRate / periods[periods.size() / 2];
}

// All zero unless a block of the right size was read, so zero frames tells a failed answer from a
// loaded sample.
struct View {
    double regionStart = 0, regionEnd = 0, loopLength = 0, loopEnd = 0, position = 0;
    int32_t frames = 0, changes = 0;
};

View viewOf(vqDSP* m)
{
    int32_t length = 0;
    const auto* p = static_cast<const uint8_t*>(m->getData(Stretcher::View, &length));
    View v;
    if (!p || length != 104)
        return v;
    // Covers the first 64 bytes. Entry 0 is the mark, entries 5 and 6 are skipped, and entry 7, at
    // byte 56, is the play position as a fraction of the sample, or -1 when no note plays.
    double d[8];
    std::memcpy(d, p, sizeof d);
    v.regionStart = d[1];
    v.regionEnd = d[2];
    v.loopLength = d[3];
    v.loopEnd = d[4];
    v.position = d[7];
    std::memcpy(&v.frames, p + 64, 4);
    std::memcpy(&v.changes, p + 88, 4);
    return v;
}

float floatAnswer(vqDSP* m, int32_t id)
{
    int32_t length = 0;
    const void* p = m->getData(id, &length);
    // Stays at -1 when the answer is missing or isn't four bytes long, which none of the expected
    // values is.
    float f = -1.0f;
    if (p && length == 4)
        std::memcpy(&f, p, 4);
    return f;
}

std::string textAnswer(vqDSP* m, int32_t id)
{
    int32_t length = 0;
    const char* text = static_cast<const char*>(m->getData(id, &length));
    // The search for the terminator stops at the reported length, so text without one isn't read
    // past its end.
    return text && length > 0 ? std::string(text, strnlen(text, size_t(length))) : std::string();
}

bool loadPath(vqDSP* m, const std::string& path)
{
    // The length counts the terminating zero, which size() leaves out.
    return m->setData(Stretcher::Path, path.c_str(), int32_t(path.size() + 1));
}

struct Player {
    // Uses EXPECT because gtest's ASSERT macros return from the function and so can't stand in a
    // constructor.
    explicit Player(double tempo = 120.0) : rig("Stretcher", settings(tempo)) { EXPECT_TRUE(rig.ok()); }
    static RigSettings settings(double tempo)
    {
        RigSettings s;
        s.sampleRate = float(kRate);
        s.tempo = tempo;
        s.maxBlock = 512;
        return s;
    }
    vqDSP* module() { return rig.module(); }
    // The cast holds because the rig is always built with the module named "Stretcher".
    int32_t voices() { return static_cast<Stretcher*>(rig.module())->voiceCount(); }
    std::vector<float> render(int32_t frames) { return rig.processSilence(frames, 256).left; }
    EngineModuleRig rig;
};

// Sets "Mode" to one of the five playing modes.
void setMode(Player& p, int32_t mode) { p.rig.set("Mode", float(mode) / 4.0f); }

// Varispeed at its own speed of 1: plain resampling, the clearest view of a pitch.
void plainResampling(Player& p)
{
    // Varispeed moves pitch and speed together, so without tempo sync and at speed 1 the sample
    // plays straight through, and a measured pitch depends only on the key and the tuning.
    setMode(p, Stretcher::Varispeed);
    p.rig.set("TempoSync", 0.0f);
    p.rig.set("Speed", 0.5f);
}

struct TempoRow {
    const char* name;
    int32_t mode;
    double hostTempo;
    uint8_t key;
    double hertz;
    double tolerance;    // relative
    double positionRate; // source frames per output frame
    bool int16;
};

class StretcherTempo : public ::testing::TestWithParam<TempoRow> {};

} // namespace

TEST_P(StretcherTempo, PitchFollowsTheKeyAndThePositionTheTempo)
{
    const TempoRow& row = GetParam();
    SineLoop loop;
    loop.int16 = row.int16;
    SampleFile file(loop, "tempo");
    Player p(row.hostTempo);
    // The mode comes before the load, because loading prepares only the analysis the current mode
    // needs; a later switch would need idle() first.
    setMode(p, row.mode);
    ASSERT_TRUE(loadPath(p.module(), file.path));
    EXPECT_FLOAT_EQ(floatAnswer(p.module(), Stretcher::Beats), 8.0f); // 4 s at 120 bpm
    p.rig.midi(0x90, row.key, 127);
    // The first half second lets the sound settle. The view is read after it and again one second
    // later, so the two positions are exactly kRate output frames apart.
    std::vector<float> out = p.render(kRate / 2);
    const View first = viewOf(p.module());
    const auto more = p.render(kRate);
    const View second = viewOf(p.module());
    out.insert(out.end(), more.begin(), more.end());
    ASSERT_TRUE(measure::allFinite(out));
    const double hz = medianPitch(out, kRate / 2, 3 * kRate / 2);
    EXPECT_NEAR(hz, row.hertz, row.hertz * row.tolerance) << row.name;
    EXPECT_GT(measure::rms(out, kRate / 2, 3 * kRate / 2), 0.04) << row.name;
    // A position of -1 would mean that no voice plays, and the difference below would then measure
    // nothing.
    ASSERT_GE(first.position, 0.0);
    // Positions are fractions, so the frame count turns them into source frames. At half tempo the
    // 4 s loop of 176400 frames moves on by 0.125 in a second, 22050 frames, a rate of 0.5. The
    // 1.5 s rendered stay short of the loop's end, so no wrap upsets the difference.
    const double advanced = (second.position - first.position) * first.frames;
    EXPECT_NEAR(advanced / kRate, row.positionRate, 0.01) << row.name;
}

// Varispeed an octave up at half tempo comes back to 440 Hz, as the key doubles the speed and the
// tempo halves it, and its position moves at 1.0. In the other modes the key leaves the position
// rate at 0.5. The cyclic row allows 4 % instead of 1 % in pitch.
INSTANTIATE_TEST_SUITE_P(Rows, StretcherTempo,
                         ::testing::Values(TempoRow{"polyphonic at half tempo", 0, 60.0, 60, 440.0, 0.01, 0.5, false},
                                           TempoRow{"polyphonic an octave up", 0, 60.0, 72, 880.0, 0.01, 0.5, false},
                                           TempoRow{"16-bit sample", 0, 60.0, 60, 440.0, 0.01, 0.5, true},
                                           TempoRow{"monophonic an octave up", 1, 60.0, 72, 880.0, 0.01, 0.5, false},
                                           TempoRow{"cyclic an octave up", 3, 60.0, 72, 880.0, 0.04, 0.5, false},
                                           TempoRow{"varispeed an octave up", 4, 60.0, 72, 440.0, 0.01, 1.0, false},
                                           TempoRow{"varispeed at 100 bpm", 4, 100.0, 60, 440.0 * 100.0 / 120.0, 0.01,
                                                    100.0 / 120.0, false}),
                         [](const ::testing::TestParamInfo<TempoRow>& row) {
                             // gtest allows only letters, digits and underscores in these names,
                             // so the rows' own names, with their spaces, serve as failure
                             // messages instead.
                             return "Row" + std::to_string(row.index);
                         });

namespace {

// The lag (in 80..220 samples) at which the output best repeats itself, as a frequency.
double repetitionHz(const std::vector<float>& out, double* strength)
{
    // A correlation lies within -1..1, so starting at -2 makes the first lag replace it, and the
    // division at the end never meets a lag of 0.
    double bestLag = 0, best = -2;
    // These lags span about 551 down to 200 Hz. Middle C, near 168.6 samples, lies inside, and so
    // does the loop's own 440 Hz near 100, so a player that merely repeated the sample's pitch
    // would show up as such.
    for (int lag = 80; lag <= 220; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        // Reads up to frame 33074 plus a lag of 220, so the output must hold at least 33295
        // frames; the callers render 44100.
        for (size_t n = kRate / 4; n < size_t(kRate) * 3 / 4; ++n) {
            xy += double(out[n]) * out[n + size_t(lag)];
            xx += double(out[n]) * out[n];
            yy += double(out[n + size_t(lag)]) * out[n + size_t(lag)];
        }
        // Dividing by both energies makes the measure independent of level. The tiny term gives
        // silence a correlation of 0 instead of a division by zero.
        const double c = xy / std::sqrt(xx * yy + 1e-30);
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    *strength = best;
    // Lags are whole samples, so the answer comes in steps: 168 gives 262.5 Hz and 169 gives 260.9
    // Hz, both within the 2 Hz the tests allow around 261.63.
    return kRate / bestLag;
}

} // namespace

TEST(Stretcher, VocoderRepeatsGrainsAtMiddleC)
{
    SampleFile file(SineLoop{}, "vocoder");
    Player p(120.0);
    setMode(p, Stretcher::Vocoder);
    ASSERT_TRUE(loadPath(p.module(), file.path));
    p.rig.midi(0x90, 60, 127);
    double strength = 0;
    EXPECT_NEAR(repetitionHz(p.render(kRate), &strength), 261.63, 2.0);
    // The best lag exists for any signal, so the strength is checked too: a weak maximum would not
    // show real repetition.
    EXPECT_GT(strength, 0.8);
}

TEST(Stretcher, AModeNeedingAMissingAnalysisGetsItOnTheIdlePath)
{
    // Loaded in cyclic mode the sample has no pitch analysis; switching to the vocoder
    // requests it, idle builds it, and the vocoder then plays (not its cyclic fallback).
    SampleFile file(SineLoop{}, "idle");
    Player p(120.0);
    setMode(p, Stretcher::Cyclic);
    ASSERT_TRUE(loadPath(p.module(), file.path));
    setMode(p, Stretcher::Vocoder);
    p.module()->idle();
    p.render(256);
    p.rig.midi(0x90, 60, 127);
    double strength = 0;
    EXPECT_NEAR(repetitionHz(p.render(kRate), &strength), 261.63, 2.0);
}

TEST(Stretcher, RootKeysFoldIntoTheMiddleOctaves)
{
    // Each row pairs a root key with the key that must sound the sample at its recorded pitch.
    // Roots move by whole octaves into 53..64, which holds each note name once: 40 needs two
    // octaves to reach 64, since 52 is still too low, 41 needs one to reach 53, and 70 comes down
    // to 58.
    const struct {
        int32_t root, plays;
    } rows[] = {{40, 64}, {41, 53}, {70, 58}, {60, 60}};
    for (const auto& row : rows) {
        SineLoop loop;
        loop.seconds = 1.0;
        loop.rootKey = row.root;
        SampleFile file(loop, "root");
        Player p;
        plainResampling(p);
        ASSERT_TRUE(loadPath(p.module(), file.path));
        p.rig.midi(0x90, uint8_t(row.plays), 127);
        const auto out = p.render(kRate / 2);
        // The tolerance is 1 %, while a neighbouring key would be about 6 % away.
        EXPECT_NEAR(medianPitch(out, kRate / 10, kRate / 2), 440.0, 4.4) << row.root;
    }
}

TEST(Stretcher, LoadingTakesTheLoopAndTellsThePlayMode)
{
    SineLoop plain;
    plain.frames = 4000;
    SampleFile oneShot(plain, "oneshot");
    SineLoop looped = plain;
    // The loop's end is its last frame, counted in. Of 4000 frames, 1000..1999 is a loop of 1000,
    // hence a length of 0.25 and an end of 2000 / 4000 = 0.5 in the view.
    looped.loopStart = 1000;
    looped.loopEnd = 1999;
    SampleFile withLoop(looped, "looped");
    Player p;
    // Switched on by hand first, so that the 0 read after loading the one-shot can only come from
    // the load.
    p.rig.set("LoopMode", 1.0f);
    ASSERT_TRUE(loadPath(p.module(), oneShot.path));
    View v = viewOf(p.module());
    EXPECT_EQ(p.rig.get("LoopMode"), 0.0f);
    EXPECT_DOUBLE_EQ(v.loopLength, 1.0);
    EXPECT_DOUBLE_EQ(v.loopEnd, 1.0);
    EXPECT_EQ(v.frames, 4000);
    EXPECT_EQ(v.position, -1.0);
    ASSERT_TRUE(loadPath(p.module(), withLoop.path));
    v = viewOf(p.module());
    EXPECT_EQ(p.rig.get("LoopMode"), 1.0f);
    EXPECT_DOUBLE_EQ(v.loopEnd, 0.5);
    EXPECT_DOUBLE_EQ(v.loopLength, 0.25);
    EXPECT_NE(textAnswer(p.module(), Stretcher::InfoText).find("44100 Hz"), std::string::npos);

    // A looped note plays on past the sample's length; a one-shot note ends with it.
    p.rig.midi(0x90, 60, 127);
    // Renders 22050 frames against a sample of 4000, so a voice still sounding, with its position
    // below the loop end of 0.5, must be going round the loop.
    p.render(kRate / 2);
    EXPECT_EQ(p.voices(), 1);
    EXPECT_GE(viewOf(p.module()).position, 0.0);
    EXPECT_LT(viewOf(p.module()).position, 0.5);
    // The looped note is released and given half a second before the sample changes, so the voice
    // count at the end is about the one-shot note.
    p.rig.midi(0x80, 60, 0);
    p.render(kRate / 2);
    ASSERT_TRUE(loadPath(p.module(), oneShot.path));
    p.rig.midi(0x90, 60, 127);
    p.render(kRate / 2);
    EXPECT_EQ(p.voices(), 0);
    EXPECT_EQ(viewOf(p.module()).position, -1.0);
}

TEST(Stretcher, LevelCurveShapesTheGainAlongTheSample)
{
    SineLoop loop;
    loop.seconds = 2.0;
    SampleFile file(loop, "curve");
    // Each curve gets a player of its own, so the two renders differ in nothing but the curve.
    auto render = [&](const std::vector<uint8_t>& curve) {
        Player p;
        plainResampling(p);
        EXPECT_TRUE(loadPath(p.module(), file.path));
        EXPECT_TRUE(p.module()->setData(Stretcher::LevelPoints, curve.data(), int32_t(curve.size())));
        p.rig.midi(0x90, 60, 127);
        return p.render(kRate + kRate / 4);
    };
    // Packs pairs of a 32-bit integer and a float, eight bytes each. The integer of the first pair
    // isn't a position but the number of pairs in the block; that point lies at frame 0. So {1,
    // 1.0} is one point holding 1.0 throughout, and {2, 0.5}, {44100, 1.0} rises from 0.5 to 1.0
    // over the first second.
    auto points = [](std::vector<std::pair<int32_t, float>> list) {
        std::vector<uint8_t> block(list.size() * 8);
        for (size_t i = 0; i < list.size(); ++i) {
            std::memcpy(&block[i * 8], &list[i].first, 4);
            std::memcpy(&block[i * 8 + 4], &list[i].second, 4);
        }
        return block;
    };
    const auto flat = render(points({{1, 1.0f}}));
    const auto shaped = render(points({{2, 0.5f}, {44100, 1.0f}}));
    for (size_t centre : {size_t(800), size_t(22050), size_t(50000)}) {
        // The smallest centre, 800, leaves 300 frames before the window, so the unsigned
        // subtraction can't wrap, and the largest window ends at 50500 of the 55125 frames
        // rendered.
        const size_t from = centre - 500, to = centre + 500;
        // The curve's value is squared to give the gain: at frame 22050 it is 0.75, so the gain is
        // 0.5625, and past frame 44100 the last point holds at 1. Dividing by the flat render
        // cancels the level of the sample itself.
        const double v = std::min(1.0, 0.5 + 0.5 * double(centre) / 44100.0);
        EXPECT_NEAR(measure::rms(shaped, from, to) / measure::rms(flat, from, to), v * v, 0.02 * v * v) << centre;
    }
}

TEST(Stretcher, CurveAndViewBlocksAreCheckedAndReadBack)
{
    Player p;
    vqDSP* m = p.module();
    // Twelve bytes aren't a whole number of eight-byte pairs, so the block is refused although its
    // count of 2 looks plausible.
    const int32_t twelve[3] = {2, 0, 0};
    EXPECT_FALSE(m->setData(Stretcher::LevelPoints, twelve, 12));
    // The count says 3 but 16 bytes hold two pairs; the count must agree with the length.
    const int32_t mismatch[4] = {3, 0, 100, 0};
    EXPECT_FALSE(m->setData(Stretcher::PanPoints, mismatch, 16));
    const int32_t good[4] = {2, 0, 100, 0};
    EXPECT_TRUE(m->setData(Stretcher::PanPoints, good, 16));
    int32_t length = 0;
    ASSERT_NE(m->getData(Stretcher::PanPoints, &length), nullptr);
    EXPECT_EQ(length, 16);

    // Thirteen doubles make the 104 bytes of a full view block, and those not listed are zero.
    double block[13] = {1.0, 0.25, 0.75, 0.5, 0.8};
    EXPECT_TRUE(m->setData(Stretcher::View, block, 104));
    View v = viewOf(m);
    EXPECT_EQ(v.regionStart, 0.25);
    EXPECT_EQ(v.regionEnd, 0.75);
    EXPECT_EQ(v.loopLength, 0.5);
    EXPECT_EQ(v.loopEnd, 0.8);
    // Too short a block still answers true, unlike a wrong mark, so the caller can't tell from the
    // answer that nothing was stored.
    EXPECT_TRUE(m->setData(Stretcher::View, block, 40)); // too short: ignored
    block[0] = 2.0;
    EXPECT_FALSE(m->setData(Stretcher::View, block, 104));
    EXPECT_GT(viewOf(m).changes, v.changes - 1);

    length = 0;
    const auto* display = static_cast<const int32_t*>(m->getData(vesk::fourCC("CADi"), &length));
    ASSERT_EQ(length, 20);
    EXPECT_EQ(display[0], 3);
    EXPECT_EQ(display[4], 0);
    const auto* playing = static_cast<const int32_t*>(m->getData(vesk::fourCC("CADs"), &length));
    ASSERT_EQ(length, 4);
    EXPECT_EQ(*playing, 0);
    // With no sample loaded the length still has an answer: 4 beats, which are 16 sixteenths.
    EXPECT_FLOAT_EQ(floatAnswer(m, Stretcher::Beats), 4.0f);
    EXPECT_FLOAT_EQ(floatAnswer(m, Stretcher::Sixteenths), 16.0f);
    EXPECT_EQ(m->getData(Stretcher::Overview, &length), nullptr);
}

TEST(Stretcher, AMissingFileIsKeptUntilReplaced)
{
    SampleFile file(SineLoop{}, "replace");
    Player p;
    vqDSP* m = p.module();
    const std::string missing = file.path + ".gone";
    // The load fails, yet the path stays, so that the missing file can be named in the list and
    // matched by a later replacement.
    EXPECT_FALSE(loadPath(m, missing));
    EXPECT_EQ(textAnswer(m, Stretcher::Path), missing);
    int32_t length = 0;
    // Each answer to "Z6ms" or "Z6ls" is an entry the caller owns and must delete. A file is in
    // just one of the two lists: "Z6ms" while it is missing, "Z6ls" once it is loaded.
    auto* entry = static_cast<const ContentListEntry*>(m->getData(vesk::fourCC("Z6ms"), &length));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(length, int32_t(sizeof(ContentListEntry)));
    delete entry;
    EXPECT_EQ(m->getData(vesk::fourCC("Z6ls"), &length), nullptr);

    double block[13] = {1.0, 0.1, 0.9, 0.5, 0.5};
    // Set while the file is missing, so the check after the replacement can tell kept fractions
    // from ones the load has reset.
    ASSERT_TRUE(m->setData(Stretcher::View, block, 104));
    // A replacement is a pair of pointers, the old path and then the new. The old one must be the
    // path the player holds, so this pair is turned down even though its new file exists.
    const char* other[2] = {"/not/this/one.wav", file.path.c_str()};
    EXPECT_FALSE(m->setData(vesk::fourCC("Z6sr"), other, int32_t(sizeof other)));
    const char* paths[2] = {missing.c_str(), file.path.c_str()};
    EXPECT_TRUE(m->setData(vesk::fourCC("Z6sr"), paths, int32_t(sizeof paths)));
    EXPECT_EQ(textAnswer(m, Stretcher::Path), file.path);
    const View v = viewOf(m);
    EXPECT_EQ(v.regionStart, 0.1); // kept through the replacement
    EXPECT_EQ(v.regionEnd, 0.9);
    entry = static_cast<const ContentListEntry*>(m->getData(vesk::fourCC("Z6ls"), &length));
    ASSERT_NE(entry, nullptr);
    delete entry;
    EXPECT_EQ(m->getData(vesk::fourCC("Z6ms"), &length), nullptr);
    ASSERT_NE(m->getData(Stretcher::Overview, &length), nullptr);
    EXPECT_EQ(length, 8);

    // Removal unloads: nothing plays.
    const char* removal[2] = {file.path.c_str(), nullptr};
    EXPECT_TRUE(m->setData(vesk::fourCC("Z6sd"), removal, int32_t(sizeof removal)));
    EXPECT_EQ(textAnswer(m, Stretcher::Path), "");
    p.rig.midi(0x90, 60, 127);
    EXPECT_LT(measure::peak(p.render(kRate / 4)), 1e-6f);
    EXPECT_EQ(p.voices(), 0);
}

TEST(Stretcher, UserModeSetsTheGrainSizeThroughThePatch)
{
    Player p;
    // Choosing a user mode writes its grain size into "Window", but only when the mode changes.
    // Sending the same mode again must not undo a size set by hand, which the 0.5 in between
    // shows.
    p.rig.set("UserMode", 0.4f); // "Drum/Perc"
    EXPECT_FLOAT_EQ(p.rig.get("Window"), 0.33f);
    p.rig.set("Window", 0.5f);
    p.rig.set("UserMode", 0.4f); // unchanged: the grain size stays
    EXPECT_FLOAT_EQ(p.rig.get("Window"), 0.5f);
    p.rig.set("UserMode", 0.2f); // "Mix/Chords"
    EXPECT_FLOAT_EQ(p.rig.get("Window"), 0.78f);
}

TEST(Stretcher, SecondKeyRetunesTheSoundingVoiceAndReleaseReturns)
{
    SampleFile file(SineLoop{}, "legato");
    Player p;
    ASSERT_TRUE(loadPath(p.module(), file.path));
    p.rig.midi(0x90, 60, 127);
    const auto a = p.render(kRate / 2);
    // The first key is still down, so the second takes over its voice instead of starting another.
    // Letting go of 72 then falls back to 60, the key still held.
    p.rig.midi(0x90, 72, 127);
    const auto b = p.render(kRate / 2);
    EXPECT_EQ(p.voices(), 1);
    p.rig.midi(0x80, 72, 64);
    const auto c = p.render(kRate / 2);
    EXPECT_EQ(p.voices(), 1);
    // Skips the first eighth of a second of each stretch, so the glide between the keys stays out
    // of the median.
    EXPECT_NEAR(medianPitch(a, kRate / 8, kRate / 2), 440.0, 4.4);
    EXPECT_NEAR(medianPitch(b, kRate / 8, kRate / 2), 880.0, 8.8);
    EXPECT_NEAR(medianPitch(c, kRate / 8, kRate / 2), 440.0, 4.4);
}

TEST(Stretcher, NoteOffOfVelocity128EndsTheNoteFast)
{
    SampleFile file(SineLoop{}, "fast");
    // 128 is one above the highest MIDI velocity, so it can't come from a keyboard; 64 is the
    // ordinary note-off it is compared with.
    for (const uint8_t velocity : {uint8_t(0x80), uint8_t(64)}) {
        Player p;
        // Long enough for an ordinary release to be heard throughout the tail, so only the fast
        // ending can bring silence within 50 ms.
        p.rig.set("Release", 0.6f);
        ASSERT_TRUE(loadPath(p.module(), file.path));
        p.rig.midi(0x90, 60, 127);
        p.render(kRate / 4);
        // An engine note-off: the patch's MIDI input keeps velocities within 0..127.
        const uint8_t off[3] = {0x80, 60, velocity};
        p.module()->handleMidiEvent(off, 0, false);
        const auto tail = p.render(kRate / 10);
        const double level = measure::rms(tail, kRate / 20, kRate / 10);
        if (velocity == 0x80) {
            EXPECT_LT(level, 1e-3);
            EXPECT_EQ(p.voices(), 0);
        } else {
            EXPECT_GT(level, 0.05);
            EXPECT_EQ(p.voices(), 1);
        }
    }
}

TEST(Stretcher, LateNotesStartInsideTheSampleAndAreRefusedPastIt)
{
    SampleFile file(SineLoop{}, "late");
    // A negative length says how late the note is, in quarters. At 120 bpm a quarter lasts 0.5 s,
    // so -3.5 is 1.75 s into the 4 s sample, or 0.4375. At -8.5 the start would be at 4.25 s, past
    // the end, and the note is refused; -1e30 must be too, although it is far beyond any integer
    // frame count. A positive length starts at 0.
    const struct {
        float quarters;
        bool plays;
        double at; // fraction of the sample
    } rows[] = {
        {-1.0f, true, 0.125}, {-3.5f, true, 0.4375}, {-8.5f, false, 0.0}, {-1e30f, false, 0.0}, {2.0f, true, 0.0}};
    for (const auto& row : rows) {
        Player p(120.0);
        ASSERT_TRUE(loadPath(p.module(), file.path));
        p.render(256);
        Z6NoteEvent e = Z6NoteEvent::noteOn(60, 100);
        e.kind = EventKind::ExtendedNoteOn;
        e.length = row.quarters;
        p.module()->handleMidiEvent(e.bytes(), 0, false);
        p.render(256);
        EXPECT_EQ(p.voices(), row.plays ? 1 : 0) << row.quarters;
        if (row.plays) {
            // The margin covers the block rendered since the start: 256 of 176400 frames, about
            // 0.0015.
            EXPECT_NEAR(viewOf(p.module()).position, row.at, 0.01) << row.quarters;
        }
    }
}

TEST(Stretcher, ResonantFiltersStayBoundedInEveryResponse)
{
    SampleFile file(SineLoop{}, "filter");
    for (int mode = 0; mode < 4; ++mode) {
        Player p;
        // Four responses spread over 0..1 in thirds, so 3 lands on exactly 1.
        p.rig.set("FiltMode", float(mode) / 3.0f);
        p.rig.set("Reso", 1.0f);
        p.rig.set("Cutoff", 1.0f);
        ASSERT_TRUE(loadPath(p.module(), file.path));
        p.rig.midi(0x90, 60, 127);
        const auto out = p.render(kRate / 4);
        // Comes before the peak, since comparisons with a NaN are false and a peak could miss it.
        ASSERT_TRUE(measure::allFinite(out)) << mode;
        EXPECT_LT(measure::peak(out), 4.0f) << mode;
    }
}
TEST(Stretcher, DefaultLevelIsTheLevelCurvesQuarterGain)
{
    // The level curve's default 0.5 acts as gain 0.25; filter on or off, each output then
    // carries the read signal at that gain.
    SampleFile file(SineLoop{}, "level");
    for (float on : {0.0f, 1.0f}) {
        Player p;
        plainResampling(p);
        p.rig.set("FiltOn", on);
        ASSERT_TRUE(loadPath(p.module(), file.path));
        p.rig.midi(0x90, 60, 127);
        const auto out = p.rig.processSilence(kRate / 2, 256);
        // A sine of peak 0.5 has an RMS of 0.354, and a quarter of that is 0.088. Both outputs
        // must carry it in full, so the centre position takes nothing off either side.
        const double expected = 0.5 / std::sqrt(2.0) * 0.25;
        EXPECT_NEAR(measure::rms(out.left, 5000), expected, 0.03 * expected) << on;
        EXPECT_NEAR(measure::rms(out.right, 5000), expected, 0.03 * expected) << on;
    }
}

TEST(Stretcher, SlicedLoopKeepsItsOnsetsOnTheStretchedBeat)
{
    // Four 40 ms bursts, one per beat at 120 bpm, played at 60 bpm: each comes one second
    // after the last and starts as sharply as in the sample.
    std::vector<float> x(2 * kRate, 0.0f);
    // The bursts start 22050 frames apart and last 1764. With a decay time of 8 ms, each has
    // fallen by a factor of e^5, about 150, when it is cut off, so the cut makes no onset of its
    // own.
    for (int k = 0; k < 4; ++k)
        for (int n = 0; n < kRate / 25; ++n)
            x[size_t(k * kRate / 2 + n)] = float(0.8 * std::exp(-n / (0.008 * kRate))
                                                 * std::sin(2.0 * M_PI * 1000.0 * n / kRate));
    SineLoop untagged;
    untagged.tempo = 0.0f;
    const SampleFile file(x, untagged, "clicks");
    Player p(60.0);
    ASSERT_TRUE(loadPath(p.module(), file.path));
    // Set after the load, because loading reads the tempo and this file carries none. Against the
    // host's 60 bpm it stretches the 2 s to the 4 s rendered.
    p.module()->setParameter(Stretcher::Tempo, 0.12f); // the clicks' own tempo
    p.rig.midi(0x90, 60, 127);
    const auto out = p.render(4 * kRate);
    ASSERT_TRUE(measure::allFinite(out));
    std::vector<size_t> onsets;
    // Once an onset is found, nothing counts for a third of a second. That swallows the later
    // cycles of the same burst, yet is well short of the one second between bursts.
    for (size_t n = 0; n < out.size(); ++n)
        if (std::fabs(out[n]) > 0.02f && (onsets.empty() || n - onsets.back() > size_t(kRate) / 3))
            onsets.push_back(n);
    // Stops the test here if the number is wrong, as the loop below indexes four onsets.
    ASSERT_EQ(onsets.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(double(onsets[k]), double(k) * kRate, 0.01 * kRate) << k;
        // Full strength within 5 ms of the onset (the burst's own peak, at the curve's gain).
        EXPECT_GT(measure::peak(out, onsets[k], onsets[k] + size_t(kRate) / 200), 0.8f * 0.25f * 0.5f) << k;
    }
}

namespace {

// The RMS of x in windows of `window` frames, one value a window.
std::vector<double> envelope(const std::vector<float>& x, size_t window)
{
    std::vector<double> e;
    // A last window that isn't full is left out, as its value would cover less time than the
    // others.
    for (size_t at = 0; at + window <= x.size(); at += window)
        e.push_back(measure::rms(x, at, at + window));
    return e;
}

// Seconds where the level step near `expected` in envelope e (windows of `seconds`) is 10 %
// and 90 % of the way: the levels on either side from 80 .. 200 ms before and after it.
struct Edge {
    double start = -1.0, end = -1.0;
};

Edge edgeNear(const std::vector<double>& e, double seconds, double expected)
{
    // Turns seconds into a window index held within the envelope. The envelope must not be empty,
    // or size() - 1 would wrap round.
    const auto at = [&](double t) { return std::min(size_t(std::max(t, 0.0) / seconds), e.size() - 1); };
    const auto mean = [&](double from, double to) {
        double sum = 0.0;
        for (size_t k = at(from); k < at(to); ++k)
            sum += e[k];
        // Divides by at least 1, so a range clamped to nothing at the envelope's end gives 0
        // rather than a NaN.
        return sum / double(std::max<size_t>(at(to) - at(from), 1));
    };
    // The 80 ms on either side of the step are left out, so the transition itself doesn't colour
    // the two levels it is measured against.
    const double before = mean(expected - 0.2, expected - 0.08), after = mean(expected + 0.08, expected + 0.2);
    const auto crossing = [&](double fraction) {
        const double level = before + (after - before) * fraction;
        // Multiplying by the direction of the step lets one test serve rises and falls. The index
        // stays below the envelope's last, so e[k + 1] exists. The time returned is the start of
        // the first window beyond the level, and -1 means that none was found.
        for (size_t k = at(expected - 0.1); k < at(expected + 0.1); ++k)
            if ((e[k + 1] - level) * (after - before) >= 0.0 && (e[k] - level) * (after - before) < 0.0)
                return double(k + 1) * seconds;
        return -1.0;
    };
    return {crossing(0.1), crossing(0.9)};
}

class StretcherHostRate : public ::testing::TestWithParam<float> {};

} // namespace

// A 44.1 kHz loop's grains last the time "Grain Size" shows whatever the host's rate, so the
// loop sounds as at its own rate: stretched from 120 to 90 bpm, its level steps land at the
// same times and rise as fast. Cyclic grains: their length is the grain size alone.
TEST_P(StretcherHostRate, LevelStepsLandAndRiseAsAtTheLoopsOwnRate)
{
    const float hostRate = GetParam();
    // Noise stepping between two levels every half second: 0.05, then 0.6.
    std::vector<float> x(4 * kRate);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise on
    // every run.
    uint32_t seed = 12345u;
    for (size_t n = 0; n < x.size(); ++n) {
        seed = seed * 1664525u + 1013904223u;
        // Odd half seconds are loud, so the level rises at 0.5, 1.5, 2.5 and 3.5 s and falls in
        // between.
        const float level = (n / (kRate / 2)) % 2 ? 0.6f : 0.05f;
        // The upper 24 bits of the seed divided by 2^23 run from 0 to just under 2, so the noise
        // lies in -1..1 before the level is applied.
        x[n] = level * (float(seed >> 8) / 8388608.0f - 1.0f);
    }
    const SampleFile file(x, SineLoop{}, "steps");
    const double window = 0.002;
    const auto edges = [&](float rate) {
        // Builds its own rig, because Player fixes the sample rate at 44.1 kHz; only the tempo
        // settings are borrowed.
        RigSettings settings = Player::settings(90.0);
        settings.sampleRate = rate;
        EngineModuleRig rig("Stretcher", settings);
        EXPECT_TRUE(rig.ok());
        rig.set("Mode", float(Stretcher::Cyclic) / 4.0f);
        EXPECT_TRUE(loadPath(rig.module(), file.path));
        rig.midi(0x90, 60, 127);
        // 2.3 s reach past the second rise at 2.0 s and the 200 ms after it that edgeNear
        // averages.
        const auto out = rig.processSilence(int32_t(2.3f * rate), 256).left;
        EXPECT_TRUE(measure::allFinite(out));
        const auto e = envelope(out, size_t(window * rate));
        // The rises at 0.5 and 1.5 s of the loop, at 90 bpm 4/3 as late.
        std::vector<Edge> found;
        for (const double step : {0.5, 1.5})
            found.push_back(edgeNear(e, window, step * 120.0 / 90.0));
        return found;
    };
    // The run at the loop's own rate is the yardstick; the host's rate is then compared with it as
    // well as with the beat.
    const std::vector<Edge> own = edges(float(kRate)), host = edges(hostRate);
    for (size_t k = 0; k < own.size(); ++k) {
        const double beat = k == 0 ? 2.0 / 3.0 : 2.0;
        // The loop's own run must itself be right, within 30 ms of the beat. An edge that wasn't
        // found has a start of -1 and fails here.
        EXPECT_NEAR(own[k].start, beat, 0.03) << k;
        EXPECT_LE(own[k].end - own[k].start, 0.02) << k;
        EXPECT_NEAR(host[k].start, own[k].start, 0.006) << k << " at " << hostRate << " Hz";
        EXPECT_NEAR(host[k].end, own[k].end, 0.006) << k << " at " << hostRate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, StretcherHostRate, ::testing::Values(96000.0f, 192000.0f),
                         [](const ::testing::TestParamInfo<float>& rate) {
                             return "At" + std::to_string(int(rate.param)) + "Hz";
                         });

TEST(Stretcher, TranspositionFineTuneAndBendSetThePitch)
{
    SampleFile file(SineLoop{}, "transpose");
    // Pitch and fine tune rest at 0.5: a quarter of the pitch range is twelve semitones, and the
    // upper half of the fine range is one.
    const struct {
        const char* name;
        float pitch, fine;
        uint8_t wheel; // MIDI pitch wheel, high byte (64 = centre)
        double hertz;
    } rows[] = {{"octave up", 0.75f, 0.5f, 64, 880.0},
                {"octave down", 0.25f, 0.5f, 64, 220.0},
                {"one semitone fine", 0.5f, 1.0f, 64, 440.0 * std::pow(2.0, 1.0 / 12.0)},
                {"wheel up, twelve semitones", 0.5f, 0.5f, 127, 880.0}};
    for (const auto& row : rows) {
        Player p;
        plainResampling(p);
        p.rig.set("Pitch", row.pitch);
        p.rig.set("Fine", row.fine);
        ASSERT_TRUE(loadPath(p.module(), file.path));
        // The low byte goes up with the high one, so the wheel reaches its full 16383 rather than
        // 16256; at rest 64 and 0 make the centre, 8192. It is sent before the note, so the bend
        // must also reach notes that start later.
        p.rig.midi(0xE0, row.wheel == 64 ? 0 : 127, row.wheel);
        p.rig.midi(0x90, 60, 127);
        const auto out = p.render(kRate / 2);
        EXPECT_NEAR(medianPitch(out, kRate / 10, kRate / 2), row.hertz, 0.01 * row.hertz) << row.name;
    }
}

// A note's tuning as a tuning scale sends it (transposition and fine pitch) sets its pitch, and
// a per-note tune event moves the note of its key further.
TEST(Stretcher, ANotesTranspositionFinePitchAndTuneEventMoveIt)
{
    SampleFile file(SineLoop{}, "tuning");
    const struct {
        // The first and last rows both come to -0.5 semitones, about 427.5 Hz, one through the
        // note alone and the other through a transposition plus the event.
        int32_t transpose;
        float fine, tune; // tune: the event's semitones, 0 none
    } rows[] = {{0, -0.5f, 0.0f}, {-1, 0.25f, 0.0f}, {0, 0.0f, 0.5f}, {-1, 0.0f, 0.5f}};
    for (const auto& row : rows) {
        Player p;
        plainResampling(p);
        ASSERT_TRUE(loadPath(p.module(), file.path));
        Z6NoteEvent e = Z6NoteEvent::noteOn(60, 127, row.transpose);
        e.pitchOffset = row.fine;
        p.module()->handleMidiEvent(e.bytes(), 0, false);
        if (row.tune != 0.0f) {
            // The event names its note by the key in byte 1, the key played, not the transposed
            // one, and carries its semitones as a float from byte 4.
            uint8_t tune[32] = {EventKind::KeyPitchOffset, 60};
            std::memcpy(tune + 4, &row.tune, 4);
            // Sent after the note-on, as it moves a note that is already there.
            p.module()->handleMidiEvent(tune, 0, false);
        }
        const auto out = p.render(kRate / 2);
        const double semitones = row.transpose + static_cast<double>(row.fine) + row.tune;
        const double expected = 440.0 * std::pow(2.0, semitones / 12.0);
        // 0.2 % is about 3.5 cents, fine enough to notice if a quarter-semitone part were dropped.
        EXPECT_NEAR(medianPitch(out, kRate / 10, kRate / 2), expected, 0.002 * expected)
            << row.transpose << " " << row.fine << " " << row.tune;
    }
}

TEST(Stretcher, SustainPedalHoldsReleasedNotesUntilItLifts)
{
    SampleFile file(SineLoop{}, "pedal");
    Player p;
    // With the shortest release, a note still heard after its note-off can only be held by the
    // pedal.
    p.rig.set("Release", 0.0f);
    ASSERT_TRUE(loadPath(p.module(), file.path));
    p.rig.midi(0xB0, 64, 127);
    p.rig.midi(0x90, 60, 127);
    p.render(kRate / 10);
    p.rig.midi(0x80, 60, 64);
    // Measures the second half of the 200 ms after the note-off, well after an unheld note would
    // have died away.
    EXPECT_GT(measure::rms(p.render(kRate / 5), kRate / 10), 0.05);
    EXPECT_EQ(p.voices(), 1);
    // Lifting the pedal lets go of the note whose key came up earlier; no second note-off is sent.
    p.rig.midi(0xB0, 64, 0);
    const auto after = p.render(kRate / 5);
    EXPECT_LT(measure::rms(after, kRate / 10), 1e-3);
    EXPECT_EQ(p.voices(), 0);
}

// A note released with the release time typed in dies away over that time: still sounding
// halfway through, silent just after it.
TEST(Stretcher, ReleaseLastsTheTimeShown)
{
    SampleFile file(SineLoop{}, "release");
    for (const double seconds : {0.2, 0.5, 1.0}) {
        Player p;
        const int32_t index = p.rig.parameterIndex("Release");
        const vqParameterType* type = p.module()->getParameterInfo(index)->type;
        const std::string typed = std::to_string(seconds) + " s";
        // The time passes through the parameter's own text parser as "0.200000 s", so the test
        // ties the time a user types to the time heard, not to a raw setting.
        p.module()->setParameter(index, type->parseText(typed.c_str(), 0.0f));
        ASSERT_TRUE(loadPath(p.module(), file.path));
        p.rig.midi(0x90, 60, 127);
        const auto held = p.render(kRate / 4);
        // The held level is the reference, so the limits below don't depend on the player's gain.
        const double sounding = measure::rms(held, kRate / 8, kRate / 4);
        p.rig.midi(0x80, 60, 64);
        // The extra 0.2 s make room for the last window, which ends 0.15 s after the release
        // should be over.
        const auto tail = p.render(static_cast<int32_t>((seconds + 0.2) * kRate));
        const auto at = [&](double t) { return static_cast<size_t>(t * kRate); };
        const double halfway = measure::rms(tail, at(seconds * 0.4), at(seconds * 0.5));
        const double after = measure::rms(tail, at(seconds + 0.05), at(seconds + 0.15));
        // Between 40 and 50 % of the release the note must still be above 1 % of its held level,
        // so a release that ends early fails; from 50 ms after its end it must be below 0.1 %, so
        // one that drags on fails too.
        EXPECT_GT(halfway, sounding * 0.01) << typed;
        EXPECT_LT(after, sounding * 1e-3) << typed;
    }
}
