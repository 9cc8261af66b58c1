// The analogue polysynth in a patch: pitch two octaves below the key at "8'", polyphony
// changes, the module's own voice storage, oscillator increments under extreme modulation,
// doubling's stereo, its value types and macros, display data, and its randomizer.
#include "engine/instruments/analog/AnaloguePoly.h"
#include "engine/instruments/analog/AnalogueRandomizer.h"
#include "framework/FourCC.h"

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/RandomizerDraws.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace analogue_poly_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using namespace instrumenttest;

namespace {

AnaloguePoly* poly(EngineModuleRig& rig) { return dynamic_cast<AnaloguePoly*>(rig.module()); }

std::string text(EngineModuleRig& rig, const char* name, float value)
{
    char t[vqParameterType::TextCapacity];
    rig.module()->getParameterInfo(rig.parameterIndex(name))->type->formatValue(t, value);
    return t;
}

std::string unit(EngineModuleRig& rig, const char* name, float value)
{
    char t[vqParameterType::TextCapacity];
    rig.module()->getParameterInfo(rig.parameterIndex(name))->type->formatUnit(t, value);
    return t;
}

void plain(EngineModuleRig& rig)
{
    rig.set("MixOsc2", 0.0f);
    rig.set("Doubling", 0.0f);
}

// A plain voice whose level a synced LFO sweeps once every two quarter notes.
void syncedLevelSweep(EngineModuleRig& rig)
{
    plain(rig);
    rig.set("LFO1Dest", 0.75f); // Level
    rig.set("LFO1Depth", 1.0f);
    rig.set("ModLfoMode", 0.5f);         // Sync
    rig.set("ModLfoRate", 7.0f / 19.0f); // "2/4"
}

// The level every 10 ms (over 20 ms) from 0.25 s to 1.25 s of a render at 48 kHz and 120 bpm:
// 100 windows, one cycle of that sweep.
std::vector<double> sweepLevels(const std::vector<float>& x)
{
    std::vector<double> level;
    for (size_t at = 12000; at < 60000; at += 480)
        level.push_back(measure::rms(x, at, at + 960));
    return level;
}

} // namespace

TEST(AnaloguePoly, EightFootSoundsTwoOctavesBelowTheKey)
{
    for (const auto& [key, hz] : {std::pair<uint8_t, double>{84, 261.62558}, {60, 65.406395}, {96, 523.25116}}) {
        EngineModuleRig rig("AnaloguePoly");
        ASSERT_TRUE(rig.ok());
        plain(rig);
        rig.midi(0x90, key, 100);
        const auto out = rig.processSilence(48000, 480).left;
        EXPECT_NEAR(cents(fundamental(out, 48000.0, hz, 4800, out.size()), hz), 0.0, 3.0) << int(key);
    }
}

TEST(AnaloguePoly, APolyphonyChangeLeavesNoVoiceAtTheNextBlock)
{
    EngineModuleRig rig("AnaloguePoly");
    for (uint8_t key : {60, 64, 67})
        rig.midi(0x90, key, 100);
    rig.processSilence(480, 480);
    EXPECT_EQ(dynamic_cast<Z6VoiceUser*>(rig.module())->voiceCount(), 3);
    EXPECT_EQ(poly(rig)->storageInUse(), 3);
    rig.set("Polyphony", 0.5f);
    rig.processSilence(480, 480);
    EXPECT_EQ(dynamic_cast<Z6VoiceUser*>(rig.module())->voiceCount(), 0);
    EXPECT_EQ(poly(rig)->storageInUse(), 0);
}

TEST(AnaloguePoly, VoicesLiveInTheModulesStorageAndStealingKeepsItBounded)
{
    EngineModuleRig rig("AnaloguePoly");
    for (uint8_t key = 48; key < 56; ++key)
        rig.midi(0x90, key, 100);
    rig.processSilence(480, 480);
    EXPECT_EQ(poly(rig)->storageInUse(), 8);
    for (int round = 0; round < 6; ++round) {
        for (uint8_t key = 60; key < 64; ++key)
            rig.midi(0x90, static_cast<uint8_t>(key + 4 * round), 100);
        const auto out = rig.processSilence(480, 480);
        ASSERT_TRUE(measure::allFinite(out.left));
        EXPECT_LE(poly(rig)->storageInUse(), AnaloguePoly::kVoiceStorage);
    }
    rig.midi(0xB0, 123, 0);
    rig.processSilence(9600, 480);
    EXPECT_EQ(poly(rig)->storageInUse(), 0);
}

TEST(AnaloguePoly, OscillatorIncrementsStayAtMostFifteenHundredths)
{
    EngineModuleRig rig("AnaloguePoly");
    rig.set("Osc1Fine", 1.0f);
    rig.set("Osc2Fine", 1.0f);
    rig.set("Osc1Range", 1.0f);
    rig.set("Osc2Range", 1.0f);
    rig.set("Osc1Quad", 1.0f);
    rig.set("Env3Dest", 0.1f); // "Pitch"
    rig.set("Env3StartLevel", 1.0f);
    rig.set("LFO1Dest", 0.25f); // "Pitch"
    rig.set("LFO1Depth", 1.0f);
    const Z6NoteEvent high = note(127, 127, 24, 12.0f);
    rig.module()->handleMidiEvent(high.bytes(), 0, false);
    float largest = 0.0f;
    for (int i = 0; i < 20; ++i) {
        const auto out = rig.processSilence(480, 480);
        ASSERT_TRUE(measure::allFinite(out.left));
        largest = std::max(largest, poly(rig)->largestIncrement());
    }
    EXPECT_GT(largest, 0.1f);
    EXPECT_LE(largest, 0.15f);
}

// A held note whose level a synced LFO sweeps once every two quarter notes. The sweep keeps
// to the song's grid when the host moves: looped back by two and a half quarter notes, or
// stopped and started again elsewhere, it sweeps as it did at those song positions before.
TEST(AnaloguePoly, ASyncedLfoOfAHeldNoteFollowsTheHostsJumps)
{
    EngineModuleRig rig("AnaloguePoly", {48000.0f, 1536, 120.0, 4.0, true});
    ASSERT_TRUE(rig.ok());
    syncedLevelSweep(rig);
    rig.midi(0x90, 96, 100); // 523 Hz: ten periods in a window
    const std::vector<double> before = sweepLevels(rig.processSilence(120000, 480).left); // 0 .. 5
    ASSERT_EQ(before.size(), 100u);
    const auto [low, high] = std::minmax_element(before.begin(), before.end());
    ASSERT_GT(*high, 2.0 * *low) << "the LFO sweeps the level";
    rig.setPosition(2.5); // a loop back from 5
    const std::vector<double> looped = sweepLevels(rig.processSilence(60480, 480).left);
    rig.setPlaying(false);
    rig.processSilence(11040, 480);
    rig.setPosition(0.0);
    rig.setPlaying(true);
    const std::vector<double> restarted = sweepLevels(rig.processSilence(60480, 480).left);
    for (size_t w = 0; w < before.size(); ++w) {
        // From 2.5 the windows lie at 3.0 .. 5.0: a quarter of a cycle on from the first run's.
        EXPECT_NEAR(looped[w], before[(w + 25) % 100], 0.05 * *high) << "looped, window " << w;
        EXPECT_NEAR(restarted[w], before[w], 0.05 * *high) << "restarted, window " << w;
    }
}

TEST(AnaloguePoly, ASyncedLfoOfANoteStartedInACountInIsOnTheGrid)
{
    // The same sweep (a cycle every two quarter notes) for a note started at -3, in a host's
    // count-in (the bar grid starting at 0, as the host reports it), and one started at 1, a
    // whole number of cycles later: both sweep alike from their start.
    auto sweepFrom = [](double start) {
        EngineModuleRig rig("AnaloguePoly", {48000.0f, 1536, 120.0, 4.0, true});
        syncedLevelSweep(rig);
        rig.setPosition(start);
        rig.info().setBarStart(0.0);
        rig.midi(0x90, 96, 100);
        return sweepLevels(rig.processSilence(60480, 480).left);
    };
    const std::vector<double> countIn = sweepFrom(-3.0), later = sweepFrom(1.0);
    const double high = *std::max_element(later.begin(), later.end());
    for (size_t w = 0; w < later.size(); ++w)
        EXPECT_NEAR(countIn[w], later[w], 0.05 * high) << "window " << w;
}

TEST(AnaloguePoly, DoublingWidensTheNoteIntoStereo)
{
    auto render = [](bool doubling) {
        EngineModuleRig rig("AnaloguePoly");
        rig.set("Doubling", doubling ? 1.0f : 0.0f);
        rig.midi(0x90, 72, 100);
        return rig.processSilence(24000, 480);
    };
    const auto single = render(false);
    EXPECT_EQ(single.left, single.right);
    const auto doubled = render(true);
    double difference = 0.0;
    for (size_t i = 4800; i < doubled.left.size(); ++i)
        difference += std::fabs(doubled.left[i] - doubled.right[i]);
    EXPECT_GT(difference / static_cast<double>(doubled.left.size() - 4800), 1e-3);
}

TEST(AnaloguePoly, TheDoubledVoiceSitsAboveTheKeyByTheDetuneShown)
{
    // At full width the left channel is the voice alone, its delayed copy the right.
    auto pitch = [](bool doubling, const char* typed) {
        EngineModuleRig rig("AnaloguePoly");
        rig.set("MixOsc2", 0.0f);
        rig.set("Width", 1.0f);
        rig.set("Doubling", doubling ? 1.0f : 0.0f);
        const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex("DoublingDetune"))->type;
        rig.set("DoublingDetune", type->parseText(typed, 0.4f));
        rig.midi(0x90, 84, 100);
        const auto out = rig.processSilence(48000, 480).left;
        return fundamental(out, 48000.0, 261.62558, 4800, out.size());
    };
    const double key = pitch(false, "0 cents");
    for (const char* typed : {"2.5 cents", "8.0 cents"})
        EXPECT_NEAR(cents(pitch(true, typed), key), std::atof(typed), 0.5) << typed;
}

TEST(AnaloguePoly, AGlideCoversNinetyNinePercentOfTheWayInTheTimeShown)
{
    // An octave from key 72 (130.8 Hz) up to 84 (261.6 Hz): 99 % of the way is within 12 cents.
    for (const char* typed : {"200 ms", "500 ms"}) {
        EngineModuleRig rig("AnaloguePoly");
        plain(rig);
        const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex("GlideTime"))->type;
        rig.set("GlideTime", type->parseText(typed, 0.1f));
        rig.processSilence(480, 480);
        const uint8_t from[3] = {0xB0, 84, 72}; // the next note glides from key 72
        rig.module()->handleMidiEvent(from, 0, false);
        rig.midi(0x90, 84, 100);
        const auto out = rig.processSilence(48000, 480).left;
        double reached = -1.0;
        for (size_t at = 0; at + 960 <= out.size() && reached < 0.0; at += 240)
            if (cents(fundamental(out, 48000.0, 261.62558, at, at + 960), 261.62558) > -12.0)
                reached = (static_cast<double>(at) + 480.0) / 48000.0;
        const double seconds = std::atof(typed) / 1000.0;
        EXPECT_NEAR(reached, seconds, 0.1 * seconds + 0.01) << typed;
    }
}

TEST(AnaloguePoly, ValueTypesFollowTheirSwitches)
{
    EngineModuleRig rig("AnaloguePoly");
    EXPECT_EQ(text(rig, "Osc1Shape", 0.5f), "50% Saw");
    EXPECT_EQ(text(rig, "Osc1Shape", 0.51f), "53% Sqr");
    EXPECT_EQ(text(rig, "Osc1Shape", 0.9f), "15% Pulse");
    EXPECT_EQ(text(rig, "Osc1Shape", 0.2f), "60% Saw");
    EXPECT_EQ(text(rig, "Osc1Shape", 0.1f), "70% Tri");
    EXPECT_EQ(text(rig, "Osc2Shape", 0.0f), "Noise");
    EXPECT_EQ(unit(rig, "Osc1Fine", 1.0f), "semi");
    rig.set("Osc1Range", 0.0f); // "Wide"
    EXPECT_EQ(text(rig, "Osc1Fine", 1.0f), "70.00");
    rig.set("Osc2Range", 0.0f); // "Lo"
    EXPECT_EQ(unit(rig, "Osc2Fine", 1.0f), "Hz");
    rig.set("ModLfoMode", 0.5f); // "Sync"
    EXPECT_EQ(text(rig, "ModLfoRate", 0.524f), "1/4");
    rig.set("ModLfoMode", 1.0f); // "Drift"
    EXPECT_EQ(unit(rig, "ModLfoRate", 0.524f), "Hz");
    const vqParameterInfo* attack = rig.module()->getParameterInfo(rig.parameterIndex("Env1Att"));
    EXPECT_NEAR(attack->type->toDisplayValue(0.5f), 0.316f, 0.001f);
    EXPECT_NEAR(attack->type->toDisplayValue(1.0f), 100.0f, 0.01f);
}

TEST(AnaloguePoly, AFreeLfoRateShowsTheRateItIsHeardAt)
{
    // A rate typed in Free mode shows as typed, and a held note whose level that LFO sweeps
    // at full depth swells at that rate, at either host rate.
    struct Case {
        float rate;
        const char* typed;
    };
    for (const Case c : {Case{48000.0f, "2.00"}, Case{48000.0f, "5.50"}, Case{44100.0f, "10.00"},
                         Case{48000.0f, "14.50"}, Case{96000.0f, "14.50"}}) {
        EngineModuleRig rig("AnaloguePoly", {c.rate, 1536, 120.0, 4.0, false});
        plain(rig);
        rig.set("LFO1Dest", 0.75f); // Level
        rig.set("LFO1Depth", 1.0f);
        const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex("ModLfoRate"))->type;
        const float x = type->parseText(c.typed, 0.524f);
        rig.set("ModLfoRate", x);
        EXPECT_EQ(text(rig, "ModLfoRate", x), c.typed);
        EXPECT_EQ(unit(rig, "ModLfoRate", x), "Hz");
        rig.midi(0x90, 84, 100);
        const auto out = rig.processSilence(static_cast<int32_t>(3.0f * c.rate), 480).left;
        // The level every millisecond or so over five of them, from 0.2 s on, less its mean.
        const auto hop = static_cast<size_t>(c.rate / 1000.0f);
        std::vector<float> level;
        for (size_t at = static_cast<size_t>(0.2f * c.rate); at + 5 * hop <= out.size(); at += hop)
            level.push_back(static_cast<float>(measure::rms(out, at, at + 5 * hop)));
        double mean = 0.0;
        for (float l : level)
            mean += l / static_cast<double>(level.size());
        for (float& l : level)
            l -= static_cast<float>(mean);
        double heard = 0.0, strongest = -1.0;
        for (double f = 0.5; f <= 20.0; f += 0.01) {
            const double a = hannAmplitude(level, f, c.rate / static_cast<double>(hop), 0, level.size());
            if (a > strongest) {
                strongest = a;
                heard = f;
            }
        }
        const double shown = std::atof(c.typed);
        EXPECT_NEAR(heard / shown, 1.0, 0.02) << c.typed << " Hz at " << c.rate << " Hz: heard " << heard;
    }
}

TEST(AnaloguePoly, SwitchesShowTheStepTheyPlay)
{
    // Each value shows a name, and a note played there sounds as one played at the value that
    // name is typed as: the quad and sync switches play above 0.8, the LFO syncs above 0.1
    // and drifts above 0.8.
    struct Case {
        const char* name;
        float value;
        const char* shown;
    };
    const Case cases[] = {
        {"Osc1Quad", 0.6f, "Single"},  {"Osc1Quad", 0.8f, "Single"},   {"Osc1Quad", 0.81f, "Quad"},
        {"Osc2Quad", 0.6f, "Single"},  {"Osc2Quad", 0.9f, "Quad"},     {"Osc2Sync", 0.6f, "Off"},
        {"Osc2Sync", 0.8f, "Off"},     {"Osc2Sync", 0.85f, "On"},      {"ModLfoMode", 0.05f, "Free"},
        {"ModLfoMode", 0.2f, "Sync"},  {"ModLfoMode", 0.78f, "Sync"},  {"ModLfoMode", 0.85f, "Drift"},
        {"ModLfo2Mode", 0.2f, "Sync"}, {"ModLfo2Mode", 0.78f, "Sync"},
    };
    auto render = [](const char* name, float value) {
        EngineModuleRig rig("AnaloguePoly", {48000.0f, 1536, 120.0, 4.0, true});
        rig.set("Doubling", 0.0f);
        rig.set("LFO1Dest", 0.75f); // Level
        rig.set("LFO1Depth", 1.0f);
        rig.set("ModLfoRate", 0.3f);
        rig.set(name, value);
        rig.midi(0x90, 60, 100);
        return rig.processSilence(48000, 480).left;
    };
    for (const Case& c : cases) {
        EngineModuleRig rig("AnaloguePoly");
        EXPECT_EQ(text(rig, c.name, c.value), c.shown) << c.name << " at " << c.value;
        const float typed =
            rig.module()->getParameterInfo(rig.parameterIndex(c.name))->type->parseText(c.shown, c.value);
        if (std::strcmp(c.name, "ModLfo2Mode") == 0)
            continue; // nothing routes the second LFO here
        EXPECT_EQ(render(c.name, c.value), render(c.name, typed))
            << c.name << " at " << c.value << " plays " << c.shown << " (" << typed << ")";
    }
    // Each step sounds different from the one below, so the renders measure the step.
    EXPECT_NE(render("Osc1Quad", 0.0f), render("Osc1Quad", 1.0f));
    EXPECT_NE(render("Osc2Sync", 0.0f), render("Osc2Sync", 1.0f));
    EXPECT_NE(render("ModLfoMode", 0.0f), render("ModLfoMode", 0.5f));
    EXPECT_NE(render("ModLfoMode", 0.5f), render("ModLfoMode", 1.0f));
    // Between 0.1 and 0.2 the LFO is synced, and its rate shows a note length.
    EngineModuleRig rig("AnaloguePoly");
    rig.set("ModLfoMode", 0.15f);
    EXPECT_EQ(text(rig, "ModLfoRate", 0.524f), "1/4");
}

TEST(AnaloguePoly, TheAmpLevelShowsTheGainANoteIsPlayedAt)
{
    // A note at the value a level text is typed as is that many dB from the note at the top,
    // where the output gain is 1, and the top shows 0 dB.
    auto peakAt = [](float value) {
        EngineModuleRig rig("AnaloguePoly");
        plain(rig);
        rig.set("AmpLevel", value);
        rig.midi(0x90, 72, 100);
        return measure::peak(rig.processSilence(24000, 480).left, 4800);
    };
    EngineModuleRig rig("AnaloguePoly");
    EXPECT_EQ(text(rig, "AmpLevel", 1.0f), "0.0");
    EXPECT_EQ(text(rig, "AmpLevel", 0.5f), "-12.0");
    const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex("AmpLevel"))->type;
    const double top = peakAt(1.0f);
    ASSERT_GT(top, 1e-3);
    for (const double shown : {0.0, -6.0, -12.0, -24.0}) {
        const std::string typed = std::to_string(shown) + " dB";
        const double measured = 20.0 * std::log10(peakAt(type->parseText(typed.c_str(), 0.5f)) / top);
        EXPECT_NEAR(measured, shown, 0.1) << typed;
    }
}

TEST(AnaloguePoly, NeutralMacrosLeaveEveryValueAndDisplayDataStands)
{
    EngineModuleRig rig("AnaloguePoly");
    rig.set("MixOsc2", 0.0005f);
    rig.set("EASY_COMPLEXITY", 0.75f);
    rig.processSilence(480, 480);
    int32_t length = 0;
    const auto* effective = static_cast<const float*>(rig.module()->getData(AnaloguePoly::kEffectiveId, &length));
    ASSERT_EQ(length, 272);
    EXPECT_EQ(effective[AnaloguePoly::MixOsc2], 0.0005f);             // below 0.001: kind 1 leaves it alone
    EXPECT_FLOAT_EQ(effective[AnaloguePoly::Osc1QuadDetune], 0.125f); // pushed away from the middle
    rig.set("EASY_COMPLEXITY", 0.5f);
    rig.processSilence(480, 480);
    effective = static_cast<const float*>(rig.module()->getData(AnaloguePoly::kEffectiveId, &length));
    for (int32_t i = 0; i < AnaloguePoly::kParameterCount; ++i)
        EXPECT_FLOAT_EQ(effective[i], rig.module()->getParameter(i)) << i;
    const auto* info = static_cast<const int32_t*>(rig.module()->getData(vesk::fourCC("CADi"), &length));
    ASSERT_EQ(length, 20);
    const int32_t expected[5] = {2, 2, 1, 1, 6};
    EXPECT_EQ(std::memcmp(info, expected, sizeof expected), 0);
    EXPECT_NE(rig.module()->getData(vesk::fourCC("esbf"), &length), nullptr);
}

TEST(AnalogueRandomizer, StepsListsAndLeavesPolyphonyAlone)
{
    EngineModuleRig rig("AnaloguePoly");
    int32_t length = 0;
    auto* r = static_cast<AnalogueRandomizer*>(const_cast<void*>(rig.module()->getData(vesk::fourCC("rand"), &length)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->groups().size(), 6u);
    r->setAllGroupsEnabled(0);
    std::vector<float> before;
    for (int32_t i = 0; i < AnaloguePoly::kParameterCount; ++i)
        before.push_back(rig.module()->getParameter(i));
    r->randomize();
    for (int32_t i = 0; i < AnaloguePoly::kParameterCount; ++i)
        EXPECT_EQ(rig.module()->getParameter(i), before[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(r->canGoBack()); // the entry was pushed all the same
    r->setAllGroupsEnabled(1);
    int off = 0;
    for (int n = 0; n < 60; ++n) {
        r->randomize();
        const float range = rig.module()->getParameter(AnaloguePoly::Osc1Range);
        EXPECT_EQ(std::fmod(range * 4.0f, 1.0f), 0.0f) << range;
        off += rig.module()->getParameter(AnaloguePoly::Env3Dest) == 0.0f;
        ASSERT_EQ(rig.module()->getParameter(AnaloguePoly::Polyphony), before[AnaloguePoly::Polyphony]);
    }
    EXPECT_GE(off, 36); // "Off" in at least 70 % of the draws, with some slack
    // Each snapshot holds every parameter: stepping back restores the sound drawn before.
    std::vector<float> drawn;
    for (int32_t i = 0; i < AnaloguePoly::kParameterCount; ++i)
        drawn.push_back(rig.module()->getParameter(i));
    r->randomize();
    ASSERT_TRUE(r->canGoBack());
    r->back();
    for (int32_t i = 0; i < AnaloguePoly::kParameterCount; ++i)
        EXPECT_EQ(rig.module()->getParameter(i), drawn[static_cast<size_t>(i)]) << i;
}

// The draws over many randomizes of one series against the randomizer's law: one strength
// C = 0.1 + 0.9 r^2 per call (mean 0.4), so a blended value moves from 0.5 by 0.1 on average;
// the switches and branches come up as often as their thresholds say.
TEST(AnalogueRandomizer, DrawsFollowTheStrengthAndTheOddsOfEachParameter)
{
    EngineModuleRig rig("AnaloguePoly");
    vqDSP& m = *rig.module();
    auto* r = RandomizerDraws::of(m);
    ASSERT_NE(r, nullptr);
    using P = AnaloguePoly;
    for (int32_t i = P::Complexity; i <= P::Emphasis; ++i)
        m.setParameter(i, 0.5f);
    m.setParameter(P::Env1Att, 0.0f);
    m.setParameter(P::Env3Slope1, 0.0f);
    m.setParameter(P::Env3Dest, 0.5f);
    m.setParameter(P::Osc2Quad, 1.0f);
    m.setParameter(P::Osc2QuadDetune, 0.3f);
    const RandomizerDraws draws(m, *r, 2000);

    for (int32_t i = P::Complexity; i <= P::Emphasis; ++i)
        EXPECT_NEAR(draws.meanChange(i), 0.4 * 0.25, 0.01) << "macro " << i;
    EXPECT_NEAR(draws.share(P::Doubling, [](float v) { return v == 1.0f; }), 0.75, 0.03);
    EXPECT_NEAR(draws.share(P::Osc1Quad, [](float v) { return v == 1.0f; }), 0.25, 0.03);
    // No detune below E = 0.6, and the musical intervals' own unison (k = 12, 1 in 24).
    EXPECT_NEAR(draws.share(P::Osc1Fine, [](float v) { return v == 0.5f; }), 0.6 + 0.2 / 24.0, 0.035);
    EXPECT_NEAR(draws.share(P::Env1Att, [](float v) { return v == 0.0f; }), 0.2, 0.03) << "E above 0.8";
    EXPECT_NEAR(draws.share(P::Env3Slope1, [](float v) { return v == 0.5f; }), 0.75, 0.03) << "flat below 0.75";
    EXPECT_NEAR(draws.share(P::Env3Dest, [](float v) { return v == 0.0f; }), 0.7, 0.03) << "\"Off\"";
    for (int32_t i : {int32_t{P::Osc2Quad}, int32_t{P::Osc2QuadDetune}, int32_t{P::Polyphony}})
        EXPECT_EQ(draws.share(i, [&](float v) { return v == draws.start[static_cast<size_t>(i)]; }), 1.0)
            << i << " is never drawn";
}

} // namespace analogue_poly_unit
