// Every effect of the library with its settings changed while its input is silent, all at
// once and each alone: the first hit after the silence must sound as the second does. A
// fade or glide that a setting starts has to run (or be done) whether the input sounds or
// not; one that waits for the sound is heard on the first hit.
//
// A run: a tenth of a gap of silence, the settings changed, the rest of the gap silent, then
// two hits a gap apart and a gap after them. A gap is 43 frames of 1024 at 44.1 kHz (about a
// second): whole blocks of 512 and spectral frames of up to 1024, and a bar at the tempo
// of the run, so that each hit starts a block, a frame and a bar alike. Blocks of digital
// silence go marked silent, as the engine marks them, and the modules skip them as they
// would in a session. The second hit's own response is the render of both hits less the
// render of the first alone (a module's randomness repeats from instance to instance). The
// two are compared as levels in windows after each hit's start (12 ms, 46 ms, 186 ms, 0.5 s
// and the rest of the gap), wherever either lies within 40 dB of the loudest window and
// above -80 dB FS.
#include "engine/core/modules/ModuleRegistry.h"
#include "framework/ParameterType.h"

#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 512;
constexpr size_t kGap = 43 * 1024;
constexpr size_t kLead = kGap / 10; // silence before the settings change
constexpr double kTempo = 4.0 * 60.0 * kRate / kGap;
// Modules without free-running modulation or randomness match within 0.06 dB.
constexpr double kTolerance = 0.25;

struct Setting {
    const char* name;
    float value; // normalised
};

// What a type needs beyond the general change for its two hits to be comparable, and how
// closely they then match. A tolerance below 0 leaves the type out of the pass; the reason
// says why in every case.
struct Rule {
    const char* type;
    std::vector<Setting> settings; // made after the change, still in the silence
    double tolerance;              // all settings changed at once
    double aloneTolerance;         // each setting changed alone
    const char* why;
};

const char* const kFreeLfo = "its LFO runs free of the hits: at depth 0 every other setting still moves";

const Rule kRules[] = {
    {"SurroundTester", {}, -1.0, -1.0, "a test-tone generator: what it plays does not answer the input"},
    {"Metronome", {{"On", 0.0f}}, kTolerance, kTolerance, "its clicks do not answer the input"},
    {"Harmonizer", {{"Test", 0.0f}}, kTolerance, kTolerance, "its test level plays a tone of its own"},
    {"RotarySpeaker",
     {},
     -1.0,
     -1.0,
     "its rotors turn free of the hits, 6 dB between them with nothing changed; a speed switched in the silence "
     "is tested with the rotary effects"},
    {"VocalDoubler",
     {},
     -1.0,
     -1.0,
     "its copies drift at random and their delays move only under sound, 2.5 dB between hits with nothing "
     "changed; its settings in silence are tested with the vocal doubler"},
    {"Stutter", {{"Sync", 1.0f}}, kTolerance, kTolerance, "unsynced, its repeats run on a clock free of the hits"},
    {"AutoTune",
     {},
     0.5,
     1.0,
     "its pitch tracker starts each hit from what the last one left (0.3 dB over processed silence)"},
    {"DynamicDelay",
     {{"Sync", 1.0f}, {"Time", 6.0f / 16.0f}, {"Feedback", 0.2f}},
     kTolerance,
     kTolerance,
     "its envelope ducks the echoes: a quarter note at 20 % lets the first hit's echoes die before the second"},
    {"FrequencyShifter",
     {{"Mix", 1.0f}, {"Feedback", 0.0f}},
     0.5,
     0.5,
     "the shifted signal beats with the dry and the fed-back one at the phase of its oscillator, which runs "
     "free of the hits; what is left (0.35 dB) is the other sideband's residue"},
    {"Vinyl", {{"Noise", 0.0f}, {"Pops", 0.0f}}, kTolerance, kTolerance, "its crackle and rumble are random"},
    {"Transient",
     {{"Attack", 0.5f}, {"Sustain", 0.5f}},
     kTolerance,
     kTolerance,
     "with attack or sustain shaping the first sound after a skipped silence meets its peak follower re-armed "
     "at full scale, by its silence rule, while the second comes within its one-second tail"},
    {"Spectral",
     {{"Dissolve", 0.0f}, {"MinLev", 0.0f}, {"MaxLev", 1.0f}, {"Attack", 0.0f}, {"Release", 0.0f}},
     1.0,
     1.0,
     "dissolve is random, and its bin gates follow the input: a skipped silence holds them where the tail left "
     "them, a processed one closes them; 0.65 dB is left from the frames' gates at the hits"},
    {"GrainCloud",
     {{"RateSync", 1.0f}, {"Probability", 1.0f}, {"RandomPan", 0.0f}, {"RandomPitch", 0.0f}, {"RandomDelay", 0.0f}},
     2.0,
     2.5,
     "its grains start on their own clock: the hits meet their windows at other points (1.5 dB apart over "
     "processed silence too; 2.3 dB with reversed or alternating grains)"},
    {"TalkBox",
     {{"LfoDepth", 0.5f}, {"EnvDepth", 0.5f}},
     0.75,
     1.5,
     "its LFO runs free, and with an envelope depth the vowel rests elsewhere over processed silence than after "
     "a skipped one, where its envelope restarts from 0 by its silence rule; the dithered choice of frames "
     "leaves 0.4 dB (1.3 dB with nothing changed)"},
    {"Dyn3Compressor",
     {},
     1.0,
     1.0,
     "the second hit meets the gain still recovering from the first (0.4 dB over processed silence too)"},
    {"Gate", {}, 1.0, 1.0, "the second hit meets the gate still closing after the first (0.6 dB)"},
    {"Compressor",
     {},
     kTolerance,
     1.0,
     "at a longer release the second hit meets the gain still recovering from the first (0.6 dB over processed "
     "silence too)"},
    {"Decimator", {}, kTolerance, 1.0, "its sample-and-hold clock runs free of the hits (0.5 dB at a lower rate)"},
    {"TranceGate", {}, kTolerance, 1.0, "its LFO modulation draws a random wave (0.5 dB)"},
    {"KillEQ",
     {{"Low", 0.0f}, {"Mid", 0.0f}, {"High", 0.0f}},
     kTolerance,
     kTolerance,
     "all three bands killed at once leave nothing to hear"},
    {"Vocoder", {}, 1.0, 1.0, "the second hit meets the band followers still falling from the first (0.5 dB)"},
    {"MIDIVocoder", {}, 1.0, 1.0, "the second hit meets the band followers still falling from the first (0.5 dB)"},
    {"SpringReverb", {{"Mix", 1.0f}}, kTolerance, kTolerance, "wet alone, so that a re-layout's mute shows"},
    {"Chorus", {{"Depth", 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {"VintageChorus", {{"Depth", 0.0f}}, 0.5, 0.5, kFreeLfo},
    {"MultiChorus", {{"Depth", 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {"Ensemble", {{"Depth", 0.0f}, {"Shimmer", 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {"Flanger", {{"Depth", 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {"VintageFlanger", {{"Depth", 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {"Phaser", {{"Depth", 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {"VintagePhaser", {{"Depth", 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {"VintageTremolo", {{"Depth", 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {"FuzzWah", {{"ModDepth", 0.5f}}, kTolerance, kTolerance, kFreeLfo},
};

const Rule* ruleFor(const std::string& type)
{
    for (const Rule& r : kRules)
        if (type == r.type)
            return &r;
    return nullptr;
}

std::vector<std::string> effectTypes()
{
    registerModuleLibrary();
    std::vector<std::string> names;
    for (int32_t i = 0; i < moduleRegistrySize(); ++i) {
        const ModuleTypeEntry* e = moduleRegistryEntry(i);
        if (e->factory && (e->category == PartCategory::Effect || e->category == PartCategory::MidiEffect)
            && std::string(e->name) != "Z6Part")
            names.push_back(e->name);
    }
    return names;
}

// A short hit: a decaying tone with some noise on top.
std::vector<float> hit()
{
    const auto n = static_cast<size_t>(0.06 * kRate);
    std::vector<float> out(n);
    const auto noise = measure::noise(n, 1, 0.15f);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = std::min(1.0, t / 0.002) * std::exp(-t / 0.02);
        out[i] = static_cast<float>(envelope * (0.45 * std::sin(2.0 * measure::kPi * 220.0 * t) + noise[i]));
    }
    return out;
}

// The public parameters a change can move: named, typed, not buttons or texts.
std::vector<int32_t> changeable(vqDSP& module)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < module.getParameterCount(false); ++i) {
        const vqParameterInfo* info = module.getParameterInfo(i);
        if (info && info->name && info->type && info->tag == 0)
            out.push_back(i);
    }
    return out;
}

// One step of a list or switch, or a quarter of the range, away from where it stands.
void change(vqDSP& module, int32_t index)
{
    const float v = module.getParameter(index);
    const int32_t steps = module.getParameterInfo(index)->type->getStepCount();
    if (steps > 0) {
        const auto k = static_cast<int32_t>(std::lround(v * static_cast<float>(steps)));
        module.setParameter(index, static_cast<float>(k < steps ? k + 1 : k - 1) / static_cast<float>(steps));
    } else {
        module.setParameter(index, v <= 0.5f ? v + 0.25f : v - 0.25f);
    }
}

constexpr int32_t kAll = -1;

// The run described above, with one hit or two; `which` is the parameter to change, or kAll.
EngineModuleRig::Output render(const std::string& type, int32_t which, bool second)
{
    RigSettings settings;
    settings.sampleRate = kRate;
    settings.maxBlock = kBlock;
    settings.tempo = kTempo;
    settings.playing = true;
    EngineModuleRig rig(type, settings);
    EngineModuleRig::Output all;
    if (!rig.ok())
        return all;
    rig.processSilence(static_cast<int32_t>(kLead), kBlock);
    for (int32_t i : changeable(*rig.module()))
        if (which == kAll || which == i)
            change(*rig.module(), i);
    if (const Rule* rule = ruleFor(type)) {
        for (const Setting& s : rule->settings) {
            EXPECT_TRUE(rig.set(s.name, s.value)) << type << " has no " << s.name;
        }
    }

    std::vector<float> input(3 * kGap - kLead, 0.0f);
    const auto h = hit();
    std::copy(h.begin(), h.end(), input.begin() + static_cast<std::ptrdiff_t>(kGap - kLead));
    if (second)
        std::copy(h.begin(), h.end(), input.begin() + static_cast<std::ptrdiff_t>(2 * kGap - kLead));
    for (size_t done = 0; done < input.size(); done += kBlock) {
        const size_t n = std::min<size_t>(kBlock, input.size() - done);
        const std::vector<float> block(input.begin() + static_cast<std::ptrdiff_t>(done),
                                       input.begin() + static_cast<std::ptrdiff_t>(done + n));
        const bool silent = std::all_of(block.begin(), block.end(), [](float x) { return x == 0.0f; });
        const auto out = silent ? rig.processSilence(static_cast<int32_t>(n), kBlock)
                                : rig.process(block, block, kBlock);
        all.left.insert(all.left.end(), out.left.begin(), out.left.end());
        all.right.insert(all.right.end(), out.right.begin(), out.right.end());
    }
    return all;
}

const size_t kWindows[] = {0, 512, 2048, 8192, 22050, kGap};

std::vector<double> levels(const std::vector<float>& l, const std::vector<float>& r, size_t start)
{
    std::vector<double> out;
    for (size_t w = 0; w + 1 < std::size(kWindows); ++w) {
        const double a = measure::rms(l, start + kWindows[w], start + kWindows[w + 1]);
        const double b = measure::rms(r, start + kWindows[w], start + kWindows[w + 1]);
        out.push_back(measure::toDb(std::sqrt(0.5 * (a * a + b * b))));
    }
    return out;
}

struct Comparison {
    double worst = 0.0; // dB between the hits in the worst window compared
    std::string text;   // first/second level of every window
    bool heard = false; // the first hit's response rises above -80 dB FS
};

Comparison compare(const std::string& type, int32_t which)
{
    const auto one = render(type, which, false);
    const auto two = render(type, which, true);
    Comparison c;
    if (two.left.size() != 3 * kGap - kLead || one.left.size() != two.left.size())
        return c;
    std::vector<float> l(two.left.size()), r(two.right.size());
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = two.left[i] - one.left[i];
        r[i] = two.right[i] - one.right[i];
    }
    const auto first = levels(two.left, two.right, kGap - kLead);
    const auto second = levels(l, r, 2 * kGap - kLead);
    const double loudest = std::max(*std::max_element(first.begin(), first.end()),
                                    *std::max_element(second.begin(), second.end()));
    c.heard = loudest > -80.0;
    for (size_t w = 0; w < first.size(); ++w) {
        char s[48];
        std::snprintf(s, sizeof s, " %.1f/%.1f", first[w], second[w]);
        c.text += s;
        if (std::max(first[w], second[w]) > std::max(loudest - 40.0, -80.0))
            c.worst = std::max(c.worst, std::fabs(first[w] - second[w]));
    }
    return c;
}

class ChangesInSilence : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(ChangesInSilence, TheFirstHitSoundsAsTheSecondWithAllSettingsChanged)
{
    const std::string& type = GetParam();
    const Rule* rule = ruleFor(type);
    if (rule && rule->tolerance < 0.0)
        GTEST_SKIP() << rule->why;
    const Comparison c = compare(type, kAll);
    ASSERT_TRUE(c.heard) << type << ": the hits are not heard";
    EXPECT_LT(c.worst, rule ? rule->tolerance : kTolerance) << type << ", dB first/second per window:" << c.text;
}

TEST_P(ChangesInSilence, TheFirstHitSoundsAsTheSecondWithEachSettingChangedAlone)
{
    const std::string& type = GetParam();
    const Rule* rule = ruleFor(type);
    if (rule && rule->aloneTolerance < 0.0)
        GTEST_SKIP() << rule->why;
    std::vector<int32_t> indices;
    {
        EngineModuleRig rig(type, {kRate, kBlock});
        ASSERT_TRUE(rig.ok()) << type;
        indices = changeable(*rig.module());
    }
    for (int32_t i : indices) {
        const Comparison c = compare(type, i);
        EXPECT_LT(c.worst, rule ? rule->aloneTolerance : kTolerance)
            << type << ", parameter " << i << ", dB first/second per window:" << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEffect, ChangesInSilence, ::testing::ValuesIn(effectTypes()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });
