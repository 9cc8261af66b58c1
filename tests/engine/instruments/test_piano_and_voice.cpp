// The electric piano model and its randomizer, and the singing voice, in a patch: pitch,
// pickups (the low keys' level, a soft note's start), bell, polyphony changes, display data,
// pitch bend at rest, the voice's noise at every rate, mono re-pitching, pedals and the notes
// they refuse.
#include "engine/instruments/models/ElectricPianoModel.h"
#include "engine/instruments/models/ElectricPianoRandomizer.h"
#include "engine/instruments/models/VocalCords.h"
#include "framework/FourCC.h"

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/RandomizerDraws.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

namespace piano_and_voice_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using namespace instrumenttest;

namespace {

int32_t voiceCount(EngineModuleRig& rig) { return dynamic_cast<Z6VoiceUser*>(rig.module())->voiceCount(); }

std::vector<float> sum(const EngineModuleRig::Output& out)
{
    std::vector<float> m(out.left.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = out.left[i] + out.right[i];
    return m;
}

// Seconds between the level falling 20 dB and 60 dB below its level in window `from` (10 ms
// windows): two thirds of a 60 dB fall time, over the part of an exponential fall past its start.
double fortyDecibelFall(const std::vector<double>& levels, size_t from)
{
    size_t at20 = 0, at60 = 0;
    for (size_t i = from; i < levels.size(); ++i) {
        if (at20 == 0 && levels[i] < levels[from] * 0.1)
            at20 = i;
        if (at60 == 0 && levels[i] < levels[from] * 0.001)
            at60 = i;
    }
    return at60 > at20 && at20 > 0 ? static_cast<double>(at60 - at20) * 0.01 : -1.0;
}

// The noise's density per hertz, in dB, between the harmonics of f0 from `low` to `high` Hz:
// the mean power of Hann-windowed bins over the middle half of each gap, over a window of
// fixed length in seconds (bins as wide in hertz at every rate).
double densityBetweenHarmonics(const std::vector<float>& x, double rate, double f0, double low, double high,
                               size_t from, size_t to)
{
    const size_t n = to - from;
    std::vector<double> windowed(n);
    double squares = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * measure::kPi * static_cast<double>(i) / static_cast<double>(n));
        windowed[i] = w * x[from + i];
        squares += w * w;
    }
    double power = 0.0;
    int bins = 0;
    for (double harmonic = std::floor(low / f0); harmonic * f0 < high; ++harmonic)
        for (double offset = 0.25; offset < 0.76; offset += 0.02) {
            const double f = (harmonic + offset) * f0;
            if (f < low || f > high)
                continue;
            const std::complex<double> step = std::polar(1.0, -2.0 * measure::kPi * f / rate);
            std::complex<double> turn = 1.0, sum = 0.0;
            for (double v : windowed) {
                sum += v * turn;
                turn *= step;
            }
            power += std::norm(sum);
            ++bins;
        }
    return 10.0 * std::log10(power / bins / (squares * rate));
}

void typeInto(EngineModuleRig& rig, const char* name, const char* typed)
{
    const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex(name))->type;
    rig.set(name, type->parseText(typed, 0.5f));
}

} // namespace

TEST(ElectricPianoModel, Key60SoundsTwoOctavesBelowItsNominalPitch)
{
    EngineModuleRig rig("ElectricPianoModel");
    ASSERT_TRUE(rig.ok());
    rig.midi(0x90, 60, 127);
    const auto out = sum(rig.processSilence(48000, 480));
    const double expected = 440.0 * std::pow(2.0, (60.0 - 24.0 - 69.0) / 12.0);
    EXPECT_NEAR(cents(fundamental(out, 48000.0, expected, 4800, out.size()), expected), 0.0, 3.0);
    EXPECT_GT(measure::rms(out, 4800), 1e-4);
}

TEST(ElectricPianoModel, PitchBendRestsAtOneAndFollowsThePitchEvent)
{
    veskPlugin::vqStreamInfo info;
    auto* standalone = dynamic_cast<ElectricPianoModel*>(ElectricPianoModel::create(nullptr, &info));
    ASSERT_NE(standalone, nullptr);
    EXPECT_EQ(standalone->bendFactor(), 1.0f);
    const Z6PitchEvent up = pitchEvent(1.0f, 0.0f, 12, 12);
    standalone->handleMidiEvent(bytes(up), 0, false);
    EXPECT_NEAR(standalone->bendFactor(), 2.0f, 1e-4f);
    standalone->release();
}

TEST(ElectricPianoModel, WithoutPickupsOnlyTheBellsPickupShareAndTheNoiseRemain)
{
    auto render = [](float pickupOn, float bellMix) {
        EngineModuleRig rig("ElectricPianoModel");
        rig.set("PickupOn", pickupOn);
        rig.set("BellMix", bellMix);
        rig.set("NoiseMix", 0.0f);
        rig.midi(0x90, 72, 100);
        return measure::rms(sum(rig.processSilence(24000, 480)), 2400);
    };
    EXPECT_GT(render(1.0f, 0.0f), 1e-4);
    EXPECT_LT(render(0.0f, 0.0f), 1e-9); // no pickup, no bell, no noise: nothing
    EXPECT_GT(render(0.0f, 0.9f), 1e-5); // the bell's pickup share
}

TEST(ElectricPianoModel, TheOnSwitchesPlayWhatTheyShow)
{
    // A switch between its ends plays as the end its text names: fully off where it shows
    // "Off", fully on where it shows "On", with its part sounding in each render.
    struct Case {
        const char* name;
        const char* part; // the level that makes the switched part heard
        float value;
        const char* shown;
        float end;
    };
    const Case cases[] = {
        {"PickupOn", nullptr, 0.4f, "Off", 0.0f},        {"PickupOn", nullptr, 0.6f, "On", 1.0f},
        {"BellOn", "BellMix", 0.4f, "Off", 0.0f},        {"BellOn", "BellMix", 0.5f, "Off", 0.0f},
        {"BellOn", "BellMix", 0.6f, "On", 1.0f},         {"NoiseOn", "NoiseMix", 0.4f, "Off", 0.0f},
        {"NoiseOn", "NoiseMix", 0.6f, "On", 1.0f},       {"TremoloOn", "TremoloDepth", 0.4f, "Off", 0.0f},
        {"TremoloOn", "TremoloDepth", 0.6f, "On", 1.0f},
    };
    auto render = [](const Case& c, float value) {
        EngineModuleRig rig("ElectricPianoModel");
        if (c.part)
            rig.set(c.part, 1.0f);
        rig.set("TremoloSync", 0.0f); // free running, without a transport
        rig.set(c.name, value);
        rig.midi(0x90, 72, 100);
        return sum(rig.processSilence(24000, 480));
    };
    for (const Case& c : cases) {
        EngineModuleRig rig("ElectricPianoModel");
        char shown[vqParameterType::TextCapacity];
        rig.module()->getParameterInfo(rig.parameterIndex(c.name))->type->formatValue(shown, c.value);
        EXPECT_STREQ(shown, c.shown) << c.name << " at " << c.value;
        EXPECT_EQ(render(c, c.value), render(c, c.end)) << c.name << " at " << c.value << " shows " << c.shown;
        EXPECT_NE(render(c, 0.0f), render(c, 1.0f)) << c.name;
    }
}

TEST(ElectricPianoModel, TheBellFallsSixtyDecibelsOverTheTimeItShows)
{
    // The bell alone (no pickups, no noise): a typed decay time is the time its level takes
    // to fall 60 dB.
    for (const char* typed : {"0.1 s", "0.3 s", "0.6 s"}) {
        EngineModuleRig rig("ElectricPianoModel");
        rig.set("PickupOn", 0.0f);
        rig.set("NoiseOn", 0.0f);
        rig.set("BellMix", 1.0f);
        rig.set("Decay", 1.0f); // the tine, which keeps the voice alive, outlasts the bell
        typeInto(rig, "BellDecay", typed);
        rig.midi(0x90, 72, 127);
        const auto levels = measure::envelope(sum(rig.processSilence(96000, 480)), 480); // 10 ms windows
        // From 40 ms on, past the strike, to 20 dB below the level there and then 60 dB below
        // it: the fall of the last 40 dB over two thirds of the time shown.
        const double fall = fortyDecibelFall(levels, 4);
        ASSERT_GT(fall, 0.0) << typed;
        const double seconds = std::atof(typed);
        EXPECT_NEAR(fall, seconds * 2.0 / 3.0, 0.06 * seconds + 0.02) << typed;
    }
}


TEST(ElectricPianoModel, HeldAndReleasedNotesFallSixtyDecibelsOverTheTimesShown)
{
    struct Case {
        const char* parameter;
        const char* typed;
        bool release;
    };
    for (const Case& c : {Case{"Decay", "0.3 s", false}, Case{"Decay", "10 s", false}, Case{"Release", "0.1 s", true},
                          Case{"Release", "0.8 s", true}}) {
        // The tine alone, soft enough for the pickups to follow it linearly, at key 84, where
        // the decay keytrack leaves the decay as shown.
        EngineModuleRig rig("ElectricPianoModel");
        rig.set("BellOn", 0.0f);
        rig.set("NoiseOn", 0.0f);
        rig.set("Decay", 1.0f); // a released note falls by the release alone; held, it outlasts the render
        typeInto(rig, c.parameter, c.typed);
        rig.midi(0x90, 84, 20);
        if (c.release) {
            rig.processSilence(4800, 480);
            rig.midi(0x80, 84, 0);
        }
        const double seconds = std::atof(c.typed);
        const auto frames = static_cast<int32_t>(48000.0 * (1.2 * seconds + 0.1));
        const auto levels = measure::envelope(sum(rig.processSilence(frames, 480)), 480);
        EXPECT_NEAR(fortyDecibelFall(levels, 2), seconds * 2.0 / 3.0, 0.06 * seconds + 0.02)
            << c.parameter << " " << c.typed;
    }
}

TEST(ElectricPianoModel, TheNoiseFilterStaysALowPassUpToTheTopKey)
{
    // The brightest noise, tracking the key fully, on the top key: the filter's coefficient
    // would pass 2 there, and a one-pole past 2 runs away.
    EngineModuleRig rig("ElectricPianoModel");
    rig.set("NoiseMix", 1.0f);
    rig.set("NoiseFreq", 1.0f);
    rig.set("NoiseFreqKeytrack", 1.0f);
    rig.set("NoiseDecay", 1.0f);
    rig.midi(0x90, 127, 127);
    const auto out = sum(rig.processSilence(24000, 480));
    double peak = 0.0;
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    }
    EXPECT_LT(peak, 4.0);
}

TEST(ElectricPianoModel, LowKeysStopRisingInLevelBelowTheKeyboardAtAnyPickupDistanceOrKeytrack)
{
    // The pickup keytrack narrows the pickups' gap down the keyboard; the tine passes the
    // magnetic pickup's pole every cycle, so a gap narrowed without end runs the low keys'
    // level away instead of brightening them. The default keytrack voices the keyboard down to
    // its lowest A; a steeper keytrack, and the keys below it, go no louder than that A.
    auto peakDb = [](float keytrack, float distance, uint8_t key) {
        EngineModuleRig rig("ElectricPianoModel");
        rig.set("PickupKeytrack", keytrack);
        rig.set("PickupDistance", distance);
        rig.midi(0x90, key, 127);
        return measure::toDb(measure::peak(sum(rig.processSilence(24000, 480))));
    };
    for (float distance : {0.0f, 0.5f, 1.0f}) {
        const double lowestA = peakDb(0.5f, distance, 21);
        for (float keytrack : {0.5f, 0.75f, 1.0f})
            for (uint8_t key : {0, 12, 21})
                EXPECT_LT(peakDb(keytrack, distance, key), lowestA + 1.0)
                    << "key " << int(key) << " against key 21 at the default keytrack, keytrack " << keytrack
                    << ", distance " << distance;
    }
}

TEST(ElectricPianoModel, ASoftElectrostaticNoteStartsWithoutAThump)
{
    // The electrostatic pickup's term starts at a constant with the tine at rest; its
    // high-pass must start there, or the step sounds at every note, louder the softer the
    // note (the level is scaled up against the character at low velocities).
    struct Case {
        float pickupType;
        uint8_t key, velocity;
    };
    for (const Case& c : {Case{1.0f, 60, 1}, Case{0.5f, 60, 20}, Case{1.0f, 72, 1}, Case{1.0f, 60, 127}}) {
        EngineModuleRig rig("ElectricPianoModel");
        rig.set("PickupType", c.pickupType);
        rig.midi(0x90, c.key, c.velocity);
        const auto out = sum(rig.processSilence(14400, 480));
        double step = 0.0;
        for (size_t i = 0; i < 480; ++i) // the first 10 ms
            step += out[i];
        step = std::fabs(step) / 480.0;
        const double tone = measure::rms(out, 4800, 14400); // 100 to 300 ms
        ASSERT_GT(tone, 0.0);
        EXPECT_LT(measure::toDb(step), measure::toDb(tone))
            << "pickup type " << c.pickupType << ", key " << int(c.key) << ", velocity " << int(c.velocity);
    }
}

TEST(ElectricPianoModel, AnExtendedNoteBrighterThanFullKeepsThePickupsGapOpen)
{
    // An extended note's brightness has no top; past full it would close the pickups' gap
    // through zero, and the pickup terms divide by it. It plays as the closest gap does.
    for (float pickupType : {0.0f, 1.0f}) {
        auto peakDb = [pickupType](float brightness) {
            EngineModuleRig rig("ElectricPianoModel");
            rig.set("PickupType", pickupType);
            rig.set("PickupDistance", 0.0f);
            Z6NoteEvent note = extendedNote(60, 100, 0.5f, brightness, 1.0f);
            EXPECT_TRUE(rig.module()->handleMidiEvent(note.bytes(), 0, false));
            const auto out = sum(rig.processSilence(9600, 480));
            for (float x : out)
                if (!std::isfinite(x))
                    return 1000.0;
            return measure::toDb(measure::peak(out));
        };
        const double full = peakDb(1.0f);
        for (float brightness : {1.2f, 1.2599f, 1.3f, 2.0f, 8.0f})
            EXPECT_LT(peakDb(brightness), full + 1.0) << "pickup type " << pickupType << ", brightness " << brightness;
    }
}

TEST(ElectricPianoModel, APolyphonyChangeFreesEveryVoiceAtTheNextBlock)
{
    EngineModuleRig rig("ElectricPianoModel");
    for (uint8_t key : {60, 64, 67})
        rig.midi(0x90, key, 100);
    rig.processSilence(480, 480);
    EXPECT_EQ(voiceCount(rig), 3);
    rig.set("Polyphony", 0.5f); // a larger limit frees them too
    rig.processSilence(480, 480);
    EXPECT_EQ(voiceCount(rig), 0);
}

TEST(ElectricPianoModel, DisplayDataAndUnknownIds)
{
    EngineModuleRig rig("ElectricPianoModel");
    int32_t length = 0;
    const auto* info = static_cast<const int32_t*>(rig.module()->getData(vesk::fourCC("CADi"), &length));
    ASSERT_EQ(length, 20);
    EXPECT_EQ(info[4], 5);
    rig.midi(0x90, 60, 127);
    rig.processSilence(960, 480);
    EXPECT_GT(*static_cast<const int32_t*>(rig.module()->getData(vesk::fourCC("CADs"), &length)), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(rig.module()->getData(vesk::fourCC("nope"), &length), nullptr);
    EXPECT_EQ(length, 0);
    // Keys that land above 127 after the transposition start nothing: the extended note's
    // negative length asks to be ignored.
    Z6NoteEvent ignored = extendedNote(60, 100, 0.5f, 1.0f, 1.0f, -1.0f);
    EXPECT_FALSE(rig.module()->handleMidiEvent(ignored.bytes(), 0, false));
}

TEST(ElectricPianoRandomizer, OnlyTheEnabledGroupChangesAndPolyphonyStays)
{
    EngineModuleRig rig("ElectricPianoModel");
    int32_t length = 0;
    auto* r = static_cast<ElectricPianoRandomizer*>(
        const_cast<void*>(rig.module()->getData(vesk::fourCC("rand"), &length)));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->groups().size(), 5u);
    r->setAllGroupsEnabled(0);
    r->setGroupEnabled(2, 1); // "Bell"
    rig.set("BellOn", 0.0f);
    std::vector<float> before;
    for (int32_t i = 0; i < ElectricPianoModel::kParameterCount; ++i)
        before.push_back(rig.module()->getParameter(i));
    r->randomize();
    for (int32_t i = 0; i < ElectricPianoModel::kParameterCount; ++i) {
        if (i < ElectricPianoModel::BellOn || i > ElectricPianoModel::BellKey2Tune) {
            EXPECT_EQ(rig.module()->getParameter(i), before[static_cast<size_t>(i)]) << i;
        }
    }
    EXPECT_EQ(rig.module()->getParameter(ElectricPianoModel::BellOn), 1.0f);
    r->setAllGroupsEnabled(1);
    int octaves = 0;
    for (int n = 0; n < 40; ++n) {
        r->randomize();
        const float tune = rig.module()->getParameter(ElectricPianoModel::BellTune);
        octaves += std::fabs(tune * 60.0f - 12.0f * std::round(tune * 5.0f)) < 1e-3f;
        ASSERT_EQ(rig.module()->getParameter(ElectricPianoModel::Polyphony), before[ElectricPianoModel::Polyphony]);
    }
    EXPECT_GE(octaves, 6); // about three in ten land on whole octaves
    EXPECT_LE(octaves, 30);
    const float latest = rig.module()->getParameter(ElectricPianoModel::Decay);
    r->back();
    r->forward();
    EXPECT_EQ(rig.module()->getParameter(ElectricPianoModel::Decay), latest);
}

TEST(VocalCords, SingsAtTheKeysPitchFromItsFirstNote)
{
    EngineModuleRig rig("VocalCords");
    ASSERT_TRUE(rig.ok());
    rig.set("Jitter", 0.0f);
    rig.set("VibDepth", 0.0f);
    rig.set("Breath", 0.0f);
    rig.set("Buzz", 0.0f);
    rig.midi(0x90, 60, 100);
    const auto out = rig.processSilence(48000, 480).left;
    EXPECT_NEAR(cents(fundamental(out, 48000.0, 261.626, 9600, out.size()), 261.626), 0.0, 3.0);
    EXPECT_EQ(dynamic_cast<VocalCords*>(rig.module())->bendFactor(), 1.0f);
}

TEST(VocalCords, VelocityToLevelSoftensSoftNotesByTheShareShownAndNeverRaisesThem)
{
    // The softest note against the hardest, the brightness left alone by velocity.
    auto level = [](float velLevel, uint8_t velocity) {
        EngineModuleRig rig("VocalCords");
        rig.set("Jitter", 0.0f);
        rig.set("VibDepth", 0.0f);
        rig.set("Breath", 0.0f);
        rig.set("Buzz", 0.0f);
        rig.set("VelBright", 0.0f);
        rig.set("VelLevel", velLevel);
        rig.midi(0x90, 60, velocity);
        return measure::rms(rig.processSilence(48000, 480).left, 9600);
    };
    const vqParameterType* type = nullptr;
    {
        EngineModuleRig rig("VocalCords");
        type = rig.module()->getParameterInfo(rig.parameterIndex("VelLevel"))->type;
    }
    struct Case {
        float value;
        double softOverHard;
    };
    for (const Case& c : {Case{0.0f, 1.0}, Case{0.1f, 1.0}, Case{type->parseText("50 %", 0.0f), 0.5},
                          Case{type->parseText("80 %", 0.0f), 0.2}})
        EXPECT_NEAR(level(c.value, 1) / level(c.value, 127), c.softOverHard, 0.03) << c.value;
}

TEST(VocalCords, BreathAndBuzzAreAsDensePerHertzAtEveryRate)
{
    // Middle C, steady (no jitter, no vibrato), with full breath and the buzz: the noise
    // between the harmonics from 0.5 to 4 kHz. A noise of one spread per sample at every rate
    // is 3 dB thinner at each doubling. The one-pole filters it passes are duller at 44.1 kHz
    // than at 96 or 192 (by about 1.5 dB in this band), hence the wider margin there.
    auto density = [](float rate) {
        enginetest::RigSettings settings;
        settings.sampleRate = rate;
        EngineModuleRig rig("VocalCords", settings);
        rig.set("Jitter", 0.0f);
        rig.set("VibDepth", 0.0f);
        rig.set("Breath", 1.0f);
        rig.midi(0x90, 60, 100);
        const auto out = rig.processSilence(static_cast<int32_t>(rate * 1.3f), 512).left;
        return densityBetweenHarmonics(out, rate, 261.626, 500.0, 4000.0, static_cast<size_t>(rate * 0.3f), out.size());
    };
    const double at192 = density(192000.0f);
    EXPECT_NEAR(at192, density(96000.0f), 0.75);
    EXPECT_NEAR(at192, density(44100.0f), 2.5);
}

TEST(VocalCords, MonoRepitchesTheSoundingVoiceAndReturnsToTheHeldKey)
{
    EngineModuleRig rig("VocalCords");
    rig.set("Mono", 1.0f);
    rig.set("Jitter", 0.0f);
    rig.set("VibDepth", 0.0f);
    rig.midi(0x90, 57, 100);
    rig.processSilence(9600, 480);
    rig.midi(0x90, 69, 100);
    const auto high = rig.processSilence(24000, 480).left;
    EXPECT_EQ(voiceCount(rig), 1);
    EXPECT_NEAR(cents(fundamental(high, 48000.0, 440.0, 9600, high.size()), 440.0), 0.0, 5.0);
    rig.midi(0x80, 69, 0);
    const auto back = rig.processSilence(24000, 480).left;
    EXPECT_NEAR(cents(fundamental(back, 48000.0, 220.0, 9600, back.size()), 220.0), 0.0, 5.0);
    EXPECT_EQ(voiceCount(rig), 1);
}

TEST(VocalCords, SustainHoldsAndExtendedNotesStartNothing)
{
    EngineModuleRig rig("VocalCords");
    Z6NoteEvent extended = extendedNote(60, 100, 0.5f, 1.0f, 1.0f);
    EXPECT_FALSE(rig.module()->handleMidiEvent(extended.bytes(), 0, false));
    rig.midi(0xB0, 64, 127);
    rig.midi(0x90, 60, 100);
    rig.processSilence(480, 480);
    rig.midi(0x80, 60, 0);
    rig.processSilence(9600, 480);
    EXPECT_EQ(voiceCount(rig), 1);
    rig.midi(0xB0, 64, 0);
    rig.processSilence(9600, 480);
    EXPECT_EQ(voiceCount(rig), 0);
}

// One strength k = 0.2 + 0.8 a per call (mean 0.6) blends each value from where the series
// started, 0.15 from 0.5 on average. Three in ten calls put the bell's tune on whole octaves
// and its key tracking at 1; the on switches always end on; the pickup switches off when the
// blend passes 0.93, from on in 0.07 ln 5 / 0.8 of the calls; noise levels above 0.5 are
// squared, so only a blend above 0.707 ends above 0.5.
TEST(ElectricPianoRandomizer, DrawsFollowTheStrengthAndTheSwitchesOdds)
{
    EngineModuleRig rig("ElectricPianoModel");
    vqDSP& m = *rig.module();
    auto* r = RandomizerDraws::of(m);
    ASSERT_NE(r, nullptr);
    using E = ElectricPianoModel;
    for (int32_t i = 0; i < E::Polyphony; ++i)
        m.setParameter(i, 0.5f);
    for (int32_t i : {E::BellOn, E::NoiseOn, E::TremoloOn, E::TremoloSync})
        m.setParameter(i, 0.0f);
    m.setParameter(E::PickupOn, 1.0f);
    const float polyphony = m.getParameter(E::Polyphony);
    const RandomizerDraws draws(m, *r, 2000);

    for (int32_t i : {E::PickupHeight, E::PickupDistance, E::Decay, E::Attack, E::Release, E::BellMix, E::NoiseFreq,
                      E::TremoloDepth})
        EXPECT_NEAR(draws.meanChange(i), 0.6 * 0.25, 0.01) << i;
    for (int32_t i : {E::BellOn, E::NoiseOn, E::TremoloOn})
        EXPECT_EQ(draws.share(i, [](float v) { return v == 1.0f; }), 1.0) << i;
    EXPECT_NEAR(draws.share(E::BellTune, [](float v) { return std::fabs(v * 5.0f - std::round(v * 5.0f)) < 1e-5f; }),
                0.3, 0.035);
    EXPECT_NEAR(draws.share(E::BellKey2Tune, [](float v) { return v == 1.0f; }), 0.3, 0.035);
    EXPECT_NEAR(draws.share(E::PickupOn, [](float v) { return v == 0.0f; }), 0.07 * std::log(5.0) / 0.8, 0.025);
    const double above = std::sqrt(0.5) - 0.5; // how far the blend must rise
    const double square = ((0.5 - above) - above * std::log(1.0 / (2.0 * above))) / 0.8;
    EXPECT_NEAR(draws.share(E::NoiseMix, [](float v) { return v > 0.5f; }), square, 0.025);
    EXPECT_NEAR(draws.share(E::TremoloSync, [](float v) { return v == 1.0f; }), (0.5 - 0.5 * std::log(2.0)) / 0.8,
                0.03);
    EXPECT_EQ(draws.share(E::Polyphony, [&](float v) { return v == polyphony; }), 1.0);
}

} // namespace piano_and_voice_unit
