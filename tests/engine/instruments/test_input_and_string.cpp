// The audio-input instrument and the plucked-string model in a patch: gating, thru, the
// resonant mode, polyphony and meters; string pitch over the keyboard and at the lowest
// keys, top keys whose period the loop cannot carry, damping, content and the buffer cache
// that feeds its delay lines.
#include "engine/instruments/models/PhysicalModel.h"
#include "engine/instruments/models/RealtimeBufferCache.h"
#include "engine/instruments/simple/AudioInputSynth.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/patch/PartRecord.h"
#include "framework/FourCC.h"

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/SampleMapFixture.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace input_and_string_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using enginetest::RigSettings;
using namespace instrumenttest;

namespace {

int32_t voiceCount(EngineModuleRig& rig) { return dynamic_cast<Z6VoiceUser*>(rig.module())->voiceCount(); }

void noiseInput(EngineModuleRig& rig, float thru, float mode)
{
    rig.set("Input", 1.0f); // "Noise"
    rig.set("Thru", thru);
    rig.set("Mode", mode);
}

} // namespace

TEST(AudioInputSynth, GatePassesTheInputOnlyWhileANoteIsHeld)
{
    EngineModuleRig rig("AudioInputSynth");
    ASSERT_TRUE(rig.ok());
    noiseInput(rig, 0.0f, 0.0f);
    EXPECT_LT(measure::peak(rig.processSilence(24000, 480).left, 19200), 1e-6f); // the thru has faded
    rig.midi(0x90, 60, 127);
    const auto held = rig.processSilence(9600, 480);
    EXPECT_GT(measure::rms(held.left, 2400, 9600), 0.02);
    EXPECT_GT(measure::rms(held.right, 2400, 9600), 0.02);
    rig.midi(0x80, 60, 0);
    const auto after = rig.processSilence(9600, 480).left;
    EXPECT_LT(measure::peak(after, 4800), 1e-6f);
    EXPECT_EQ(voiceCount(rig), 0);
}

TEST(AudioInputSynth, DecayAndReleaseLastTheTimesTheyShow)
{
    // A typed time is the one the envelope's stage takes to fall to silence: the decay to a
    // sustain of 0 from the note's start, the release from its end.
    for (const bool release : {false, true})
        for (const char* typed : {"0.2 s", "0.5 s", "1.00 s"}) {
            EngineModuleRig rig("AudioInputSynth");
            noiseInput(rig, 0.0f, 0.0f);
            rig.set("Hold", 0.0f);
            const char* name = release ? "Release" : "Decay";
            const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex(name))->type;
            rig.set(name, type->parseText(typed, 0.5f));
            if (!release)
                rig.set("Sustain", 0.0f);
            rig.processSilence(24000, 480); // the thru fades
            rig.midi(0x90, 60, 127);
            if (release) {
                rig.processSilence(9600, 480);
                rig.midi(0x80, 60, 0);
            }
            const auto tail = rig.processSilence(96000, 480).left;
            const auto levels = measure::envelope(tail, 240); // 5 ms windows
            size_t end = levels.size();
            for (size_t i = 1; i < levels.size() && end == levels.size(); ++i)
                if (levels[i] < 1e-7)
                    end = i;
            const double seconds = std::atof(typed);
            EXPECT_NEAR(static_cast<double>(end) * 0.005, seconds, 0.05 * seconds + 0.015) << name << " " << typed;
        }
}

TEST(AudioInputSynth, ThruAddsTheInputUntilThePatchStopsIt)
{
    EngineModuleRig rig("AudioInputSynth");
    noiseInput(rig, 0.5f, 0.0f); // Thru at 0 dB
    const auto on = rig.processSilence(4800, 480);
    EXPECT_GT(measure::rms(on.left, 2400), 0.1);
    EXPECT_EQ(on.left, on.right); // the noise is both channels' input
    EXPECT_TRUE(rig.module()->setData(PartTag::StopAndClear, nullptr, 0));
    rig.set("Thru", 1.0f);
    EXPECT_LT(measure::peak(rig.processSilence(4800, 480).left), 1e-6f);
}

// The thru of a silent input adds nothing, so the block stays marked silent; a sounding
// input clears the mark.
TEST(AudioInputSynth, ThruOfASilentInputLeavesTheOutputMarkedSilent)
{
    EngineModuleRig rig("AudioInputSynth");
    ASSERT_TRUE(rig.ok());
    rig.set("Thru", 0.5f); // 0 dB, the host's input (silent here)
    const auto quiet = rig.processSilence(4800, 480);
    EXPECT_EQ(measure::peak(quiet.left), 0.0f);
    size_t sounding = 0;
    for (uint32_t flags : quiet.flags)
        sounding += (flags & ProcessFlag::OutputSilent) ? 0 : 1;
    EXPECT_EQ(sounding, 0u);
    noiseInput(rig, 0.5f, 0.0f);
    const auto noise = rig.processSilence(4800, 480);
    EXPECT_GT(measure::rms(noise.left, 2400), 0.1);
    sounding = 0;
    for (uint32_t flags : noise.flags)
        sounding += (flags & ProcessFlag::OutputSilent) ? 0 : 1;
    EXPECT_EQ(sounding, noise.flags.size());
}

TEST(AudioInputSynth, ResoModeRingsAtTheNotePitch)
{
    EngineModuleRig rig("AudioInputSynth");
    noiseInput(rig, 0.0f, 1.0f); // "Reso"
    rig.midi(0x90, 69, 127);
    const auto out = rig.processSilence(48000, 480).left;
    const double at440 = hannAmplitude(out, 440.0, 48000.0, 4800, 48000);
    EXPECT_GT(at440, 4.0 * hannAmplitude(out, 300.0, 48000.0, 4800, 48000));
    EXPECT_GT(at440, 4.0 * hannAmplitude(out, 650.0, 48000.0, 4800, 48000));
}

TEST(AudioInputSynth, PolyphonyOneTakesTheFirstVoice)
{
    EngineModuleRig rig("AudioInputSynth");
    noiseInput(rig, 0.0f, 0.0f);
    rig.set("Polyphony", 0.0f);
    rig.midi(0x90, 60, 100);
    rig.processSilence(480, 480);
    rig.midi(0x90, 64, 100);
    rig.processSilence(4800, 480);
    EXPECT_EQ(voiceCount(rig), 1);
}

TEST(AudioInputSynth, ReadingTheMeterLetsItFallBack)
{
    EngineModuleRig rig("AudioInputSynth");
    noiseInput(rig, 0.5f, 0.0f);
    rig.processSilence(960, 480);
    rig.set("Thru", 0.0f);
    rig.processSilence(9600, 480);
    int32_t length = 0;
    std::vector<float> meter;
    for (int i = 0; i < 4; ++i) {
        rig.processSilence(480, 480);
        meter.push_back(*static_cast<const float*>(rig.module()->getData(AudioInputSynth::kMeterId, &length)));
    }
    EXPECT_EQ(length, 4);
    for (size_t i = 1; i < meter.size(); ++i)
        EXPECT_LT(meter[i], meter[i - 1]);
    const auto* info = static_cast<const int32_t*>(rig.module()->getData(vesk::fourCC("CADi"), &length));
    ASSERT_EQ(length, 20);
    EXPECT_EQ(info[2], 1);
}

class StringPitch : public ::testing::TestWithParam<int> {};

TEST_P(StringPitch, WithinFiveCentsOfTheKey)
{
    const int key = GetParam();
    SampleMapFixture pluck("pluck", false, SampleMapFixture::pluck());
    EngineModuleRig rig("PhysicalModel");
    ASSERT_TRUE(rig.ok());
    const std::string path = pluck.map();
    ASSERT_TRUE(rig.module()->setData(PhysicalModel::Content, path.c_str(), static_cast<int32_t>(path.size() + 1)));
    rig.midi(0x90, static_cast<uint8_t>(key), 100);
    const auto out = rig.processSilence(48000, 480).left;
    ASSERT_TRUE(measure::allFinite(out));
    const double expected = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    const double measured = fundamental(out, 48000.0, expected, 4800, out.size());
    EXPECT_NEAR(cents(measured, expected), 0.0, key < 20 ? 10.0 : 5.0) << "key " << key << ": " << measured << " Hz";
}

// 48..84 as asked of the model, and keys whose period is longer than 50 ms (below about 19).
INSTANTIATE_TEST_SUITE_P(Keys, StringPitch, ::testing::Values(48, 55, 60, 67, 72, 79, 84, 12, 5));

TEST(PhysicalModel, DampingDecidesHowLongTheStringRings)
{
    SampleMapFixture pluck("damping", false, SampleMapFixture::pluck());
    auto ringing = [&](float damping) {
        EngineModuleRig rig("PhysicalModel");
        const std::string path = pluck.map();
        rig.module()->setData(PhysicalModel::Content, path.c_str(), static_cast<int32_t>(path.size() + 1));
        rig.set("Damping", damping);
        rig.midi(0x90, 60, 100);
        const auto out = rig.processSilence(48000, 480).left;
        return measure::rms(out, 24000, 48000);
    };
    EXPECT_LT(ringing(0.0f), 0.2 * ringing(1.0f));
}

// A sample that sounds on at the string's own pitch drives its loop, which loses next to
// nothing per period, for as long as the note is held. The string's swing is limited (to
// six times full scale), so the output stays within the note's amplitude times that swing
// plus the sample: (a x + 6) a, a = (127^2 + 127) x 0.00002 at velocity 127.
TEST(PhysicalModel, ASustainedExcitationAtTheStringsPitchStaysBounded)
{
    struct Row {
        int key;
        float damping, inharmonic;
    };
    const Row rows[] = {
        {69, 0.95f, 0.0f}, // the default settings at the sample's pitch
        {57, 0.95f, 0.0f}, // an octave down: the sample drives the second partial
        {69, 1.0f, 0.0f},  // no loss at all
        {69, 0.95f, 1.0f}, // the longest stretch
        {100, 1.0f, 1.0f}, // where the stretch's allpass would reach -1
    };
    SampleMapFixture sine("sustained", true, 440.0); // a 440 Hz sine of peak 0.49, looping
    const double a = (127.0 * 127.0 + 127.0) * 0.00002;
    const double bound = (a * 0.49 + 6.0) * a;
    for (const Row& row : rows) {
        EngineModuleRig rig("PhysicalModel");
        const std::string path = sine.map();
        ASSERT_TRUE(rig.module()->setData(PhysicalModel::Content, path.c_str(), static_cast<int32_t>(path.size() + 1)));
        rig.set("Damping", row.damping);
        rig.set("Inharmonic", row.inharmonic);
        rig.midi(0x90, static_cast<uint8_t>(row.key), 127);
        const auto out = rig.processSilence(3 * 48000, 480).left;
        ASSERT_TRUE(measure::allFinite(out)) << "key " << row.key;
        EXPECT_LT(measure::peak(out), bound)
            << "key " << row.key << ", damping " << row.damping << ", stretch " << row.inharmonic;
        // Still a string that rings with what drives it.
        EXPECT_GT(measure::rms(out, 2 * 48000), 0.1) << "key " << row.key;
    }
}

// A top key's period can be one the loop cannot carry: above half the rate, or, at the Damping
// extremes, outlasted by the damping filter's delay or with a fraction the allpass cannot make
// up. Such a string must still die down like any other instead of ringing on at the swing
// limit. Measured is the held note's swing about its mean after the pluck: a high key's first
// milliseconds and the offset its short loop keeps are louder than key 60's anyway, and are
// not what runs away.
TEST(PhysicalModel, ATopKeyRingsNoHarderThanAMidKeyboardNote)
{
    struct Row {
        float rate;
        int key;
        float damping;
    };
    const Row rows[] = {
        {22050.0f, 120, 0.95f}, {22050.0f, 125, 0.95f}, {22050.0f, 127, 0.95f}, // 125 and up above half the rate
        {44100.0f, 120, 0.95f}, {44100.0f, 125, 0.95f}, {44100.0f, 127, 0.95f},
        {44100.0f, 110, 0.0f}, // the heaviest damping's filter outlasts the period
        {22050.0f, 123, 1.0f}, // no loss: the allpass cannot make up the fraction left
    };
    SampleMapFixture pluck("top keys", false, SampleMapFixture::pluck());
    struct Held {
        bool finite;
        double swing;
    };
    auto held = [&](float rate, int key, float damping) {
        RigSettings settings;
        settings.sampleRate = rate;
        EngineModuleRig rig("PhysicalModel", settings);
        const std::string path = pluck.map();
        rig.module()->setData(PhysicalModel::Content, path.c_str(), static_cast<int32_t>(path.size() + 1));
        rig.set("Damping", damping);
        rig.midi(0x90, static_cast<uint8_t>(key), 127);
        const auto out = rig.processSilence(static_cast<int32_t>(0.8f * rate), 480).left;
        const auto from = static_cast<size_t>(0.1f * rate);
        double mean = 0.0;
        for (size_t n = from; n < out.size(); ++n)
            mean += out[n];
        mean /= static_cast<double>(out.size() - from);
        double swing = 0.0;
        for (size_t n = from; n < out.size(); ++n)
            swing = std::max(swing, std::fabs(out[n] - mean));
        return Held{measure::allFinite(out), swing};
    };
    for (const Row& row : rows) {
        const Held top = held(row.rate, row.key, row.damping);
        const Held middle = held(row.rate, 60, 0.95f);
        ASSERT_TRUE(middle.finite && middle.swing > 0.01) << "key 60 at " << row.rate << " Hz";
        EXPECT_TRUE(top.finite) << "key " << row.key << " at " << row.rate << " Hz";
        EXPECT_LE(top.swing, middle.swing) << "key " << row.key << " at " << row.rate << " Hz, damping " << row.damping;
    }
}

// The amplitude fades by a factor per sample, held, released and muted; set for the rate, the
// string fades over the same time at 96 and 192 kHz as at 48. Middle C plays for 2.2 s, then
// is let go by a note-off or all sound off. The held fade is the fundamental's, which the
// loop's low-pass barely touches, from the pluck to 2 s; a release's is the output's gain
// against the same string not let go (the two are the same sound scaled by the fade), 25 ms
// after a note-off and 3 ms after a mute.
TEST(PhysicalModel, AStringFadesAlikeAtEveryRate)
{
    SampleMapFixture pluck("rates", false, SampleMapFixture::pluck());
    enum Ending { Held, NoteOff, SoundOff };
    auto play = [&](float rate, Ending ending) {
        RigSettings settings;
        settings.sampleRate = rate;
        EngineModuleRig rig("PhysicalModel", settings);
        const std::string path = pluck.map();
        rig.module()->setData(PhysicalModel::Content, path.c_str(), static_cast<int32_t>(path.size() + 1));
        rig.midi(0x90, 60, 100);
        auto out = rig.processSilence(static_cast<int32_t>(2.2f * rate), 480).left;
        if (ending == NoteOff)
            rig.midi(0x80, 60, 0);
        if (ending == SoundOff)
            rig.midi(0xB0, 120, 0);
        const auto tail = rig.processSilence(static_cast<int32_t>(0.05f * rate), 480).left;
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    struct Fades {
        double held, released, muted;
    };
    auto fades = [&](float rate) {
        const auto at = [rate](double seconds) { return static_cast<size_t>(std::lround(seconds * rate)); };
        const auto held = play(rate, Held);
        const auto gain = [&](Ending ending, double after) {
            const auto let = play(rate, ending);
            const size_t n = at(2.2 + after);
            double product = 0.0, power = 0.0;
            for (size_t i = n - 1; i <= n + 1; ++i) {
                product += static_cast<double>(let[i]) * held[i];
                power += static_cast<double>(held[i]) * held[i];
            }
            EXPECT_GT(power, 1e-10) << rate << " Hz";
            return 20.0 * std::log10(std::fabs(product) / power);
        };
        const double c4 = 440.0 * std::pow(2.0, -9.0 / 12.0);
        return Fades{20.0
                         * std::log10(hannAmplitude(held, c4, rate, at(1.9), at(2.1))
                                      / hannAmplitude(held, c4, rate, at(0.1), at(0.3))),
                     gain(NoteOff, 0.025), gain(SoundOff, 0.003)};
    };
    const Fades at48 = fades(48000.0f);
    ASSERT_LT(at48.held, -1.0);
    ASSERT_LT(at48.released, -6.0);
    ASSERT_LT(at48.muted, -6.0);
    for (const float rate : {96000.0f, 192000.0f}) {
        const Fades f = fades(rate);
        EXPECT_NEAR(f.held, at48.held, 0.3) << rate << " Hz: held";
        EXPECT_NEAR(f.released, at48.released, 0.3) << rate << " Hz: released";
        EXPECT_NEAR(f.muted, at48.muted, 0.3) << rate << " Hz: muted";
    }
}

TEST(PhysicalModel, NotesBeforeContentStartNothingAndReleasedVoicesEnd)
{
    SampleMapFixture pluck("lifetime", false, SampleMapFixture::pluck());
    EngineModuleRig rig("PhysicalModel");
    rig.midi(0x90, 60, 100);
    rig.processSilence(960, 480);
    EXPECT_EQ(voiceCount(rig), 0);
    const std::string path = pluck.map();
    rig.module()->setData(PhysicalModel::Content, path.c_str(), static_cast<int32_t>(path.size() + 1));
    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(rig.module()->getData(PhysicalModel::Content, &length)), path.c_str());
    rig.midi(0x90, 60, 100);
    rig.processSilence(960, 480);
    EXPECT_EQ(voiceCount(rig), 1);
    rig.midi(0x80, 60, 0);
    rig.processSilence(48000, 480);
    EXPECT_EQ(voiceCount(rig), 0);
    const auto& cache = dynamic_cast<PhysicalModel*>(rig.module())->cache();
    EXPECT_EQ(cache.freeCount(), cache.allocated()); // every line is back
}

TEST(PhysicalModel, ANoteWaitsForTheIdlePathWhenTheCacheRunsDry)
{
    SampleMapFixture pluck("dry", false, SampleMapFixture::pluck());
    EngineModuleRig rig("PhysicalModel");
    auto* model = dynamic_cast<PhysicalModel*>(rig.module());
    const std::string path = pluck.map();
    model->setData(PhysicalModel::Content, path.c_str(), static_cast<int32_t>(path.size() + 1));
    for (uint8_t key = 50; key < 58; ++key)
        rig.midi(0x90, key, 100);
    rig.processSilence(480, 480);
    EXPECT_EQ(model->cache().freeCount(), 0);
    rig.midi(0x90, 70, 100); // the ninth: no line yet
    const double before = measure::rms(rig.processSilence(4800, 480).left);
    model->idle(); // the idle path brings the lines asked for
    EXPECT_GT(model->cache().allocated(), RealtimeBufferCache::kSpare);
    const auto after = rig.processSilence(4800, 480).left;
    EXPECT_EQ(voiceCount(rig), 9);
    EXPECT_GT(hannAmplitude(after, 440.0 * std::pow(2.0, 1.0 / 12.0), 48000.0, 0, after.size()), 0.0);
    EXPECT_GT(before, 0.0);
}

TEST(RealtimeBufferCache, HandsOverWhatTheIdlePathAllocated)
{
    RealtimeBufferCache cache;
    cache.configure(100, 2);
    EXPECT_EQ(cache.allocated(), 2);
    RealtimeBufferCache::Buffer* a = cache.take();
    RealtimeBufferCache::Buffer* b = cache.take();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->length, 100);
    EXPECT_EQ(cache.take(), nullptr); // dry until the idle path runs
    EXPECT_GE(cache.wanted(), 4);
    cache.topUp();
    EXPECT_EQ(cache.allocated(), cache.wanted());
    RealtimeBufferCache::Buffer* c = cache.take();
    ASSERT_NE(c, nullptr);
    cache.giveBack(a);
    cache.giveBack(b);
    cache.giveBack(c);
    cache.configure(0, 0);
    EXPECT_EQ(cache.allocated(), 0);
}

} // namespace input_and_string_unit
