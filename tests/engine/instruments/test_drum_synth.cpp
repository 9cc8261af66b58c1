// The drum synthesizer in a patch: a model's kit and macro files setting its parameters, the
// pitch text, the hit cache replaying identical hits and re-rendering after any change, the
// note's pitch reaching the kettle, and the tail voice finishing an interrupted recording.
#include "engine/instruments/drums/DrumSynth.h"

#include "engine/instruments/DrumMeasure.h"
#include "engine/support/EngineModuleRig.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using namespace drumtest;

namespace {

namespace fs = std::filesystem;

DrumSynth* drum(EngineModuleRig& rig) { return dynamic_cast<DrumSynth*>(rig.module()); }

// A content root holding one model of the kick; the root text ends with its separator.
struct KitFolder {
    fs::path root;
    explicit KitFolder(const std::string& tag, const std::string& kit, const std::string* macros)
    {
        root = fs::temp_directory_path() / ("zuna-drumkit-" + tag + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Content" / "Kick");
        std::ofstream(root / "Content" / "Kick" / "Hybrid.adss") << kit;
        if (macros)
            std::ofstream(root / "Content" / "Kick" / "Hybrid.adsm") << *macros;
    }
    ~KitFolder() { fs::remove_all(root); }
    std::string text() const { return root.string() + "/"; }
};

std::string text(DrumSynth* d, int32_t id)
{
    int32_t n = 0;
    const auto* t = static_cast<const char*>(d->getData(id, &n));
    EXPECT_GE(n, 1);
    return t && n > 0 ? std::string(t, strnlen(t, size_t(n))) : std::string();
}

void loadModel(EngineModuleRig& rig, const KitFolder& folder)
{
    const std::string root = folder.text();
    drum(rig)->setData(DrumSynth::kContentRootId, root.c_str(), int32_t(root.size() + 1));
    drum(rig)->loadKit();
    rig.processSilence(64, 64);
    drum(rig)->idle();
}

// A kettle alone: cacheable, and it needs no noise content.
void kettleOnly(EngineModuleRig& rig)
{
    for (const char* name : {"KOn", "MK9On", "MGnOn", "MGn2On", "MKt2On", "MSm1On", "MSm2On", "MSm3On", "MRmOn"})
        rig.module()->setParameter(rig.parameterIndex(name), 0.0f);
    rig.module()->setParameter(rig.parameterIndex("MKtOn"), 1.0f);
    rig.module()->setParameter(rig.parameterIndex("MKtDecay"), 0.2f); // short: the hit ends within 0.5 s
    rig.module()->setParameter(rig.parameterIndex("MKtRelease"), 0.2f);
}

std::vector<float> hit(EngineModuleRig& rig, uint8_t key, uint8_t velocity, int32_t frames = 48000)
{
    rig.midi(0x90, key, velocity);
    return rig.processSilence(frames, 480).left;
}

} // namespace

TEST(DrumSynth, KitAndMacroFilesSetParametersMacrosAndThePitchText)
{
    const std::string macros = "ParamOffset\t16\nMacro\t0\tParam\t5\t0.2\t0.8\t0\tDef\t0.5\tDecay\nPitch\t5\n";
    const KitFolder folder("fixture", "Param 0: 0.5\nParam 237: 0\nParam 28: 1\n", &macros);
    EngineModuleRig rig("DrumSynth");
    ASSERT_TRUE(rig.ok());
    DrumSynth* d = drum(rig);
    ASSERT_NE(d, nullptr);
    loadModel(rig, folder);

    EXPECT_FLOAT_EQ(rig.get("KOn"), 0.5f); // left off: the switch needs more than 0.5
    EXPECT_FLOAT_EQ(rig.get("MK9On"), 0.0f);
    EXPECT_FLOAT_EQ(rig.get("MKtOn"), 1.0f);
    EXPECT_FLOAT_EQ(rig.get("Macro1"), 0.5f);
    EXPECT_FLOAT_EQ(rig.get("KFreq"), 0.5f); // 0.2 + 0.6 x 0.5
    EXPECT_EQ(text(d, DrumSynth::kMacroNameId), "Decay");
    EXPECT_EQ(text(d, DrumSynth::kMacroNameId + 1), "");
    const DrumSynth::Macro& m = d->macroTable().macros[0];
    ASSERT_EQ(m.count, 1);
    EXPECT_EQ(m.entries[0].target, 21);
    EXPECT_EQ(text(d, DrumSynth::kPitchTextId), "A"); // 55 Hz

    // The knob moves its target; the pitch text follows at the next idle.
    rig.set("Macro1", (0.52f - 0.2f) / 0.6f);
    rig.processSilence(64, 64);
    EXPECT_NEAR(rig.get("KFreq"), 0.52f, 1e-5f); // 56 Hz
    d->idle();
    EXPECT_EQ(text(d, DrumSynth::kPitchTextId), "A + 31 cents");

    int32_t n = 0;
    const auto* changed = static_cast<const uint8_t*>(d->getData(DrumSynth::kKitChangedId, &n));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(changed[0], 1);
    changed = static_cast<const uint8_t*>(d->getData(DrumSynth::kKitChangedId, &n));
    EXPECT_EQ(changed[0], 0);
}

TEST(DrumSynth, AKitWithoutMacroFileLoadsWithEmptyMacros)
{
    const KitFolder folder("nomacro", "Param 0: 1\nParam 5: 0.1\n", nullptr);
    EngineModuleRig rig("DrumSynth");
    loadModel(rig, folder);
    EXPECT_FLOAT_EQ(rig.get("KFreq"), 0.1f);
    for (int32_t m = 0; m < 8; ++m) {
        int32_t n = 0;
        const auto* name = static_cast<const char*>(drum(rig)->getData(DrumSynth::kMacroNameId + m, &n));
        EXPECT_EQ(n, 1);
        EXPECT_STREQ(name, "");
    }
}

TEST(DrumSynth, IdenticalHitsReplayTheCacheScaledByTheirGain)
{
    EngineModuleRig rig("DrumSynth");
    kettleOnly(rig);
    const auto first = hit(rig, 48, 100);
    ASSERT_TRUE(drum(rig)->cacheValid());
    const int32_t length = drum(rig)->cacheLength();
    ASSERT_GT(length, 4800);
    const auto second = hit(rig, 48, 50);
    EXPECT_EQ(drum(rig)->cacheLength(), length);
    const double ratio = (50.0 * 50.0) / (100.0 * 100.0);
    double worst = 0.0, peak = 0.0;
    for (int32_t i = 0; i < length; ++i) {
        worst = std::max(worst, std::fabs(second[size_t(i)] - ratio * first[size_t(i)]));
        peak = std::max(peak, double(std::fabs(first[size_t(i)])));
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-6 * peak);

    // Any parameter change renders the next hit anew, even to the same value; a new value
    // is heard.
    rig.set("MKtDecay", 0.2f);
    const auto third = hit(rig, 48, 100, 240);
    EXPECT_FALSE(drum(rig)->cacheValid());
    rig.processSilence(48000, 480);
    EXPECT_TRUE(drum(rig)->cacheValid());
    rig.set("MKtFreq", 0.3f);
    const auto fourth = hit(rig, 48, 100);
    const double f = 30.0 + 970.0 * 0.3;
    EXPECT_NEAR(peakFrequency(fourth, 0.9 * f, 1.1 * f, 2400, 12000), f, 0.005 * f);
}

TEST(DrumSynth, TheNotesPitchReachesTheKettleAndRendersAnew)
{
    EngineModuleRig rig("DrumSynth");
    kettleOnly(rig);
    rig.set("MKtHarmLevel", 0.0f);
    rig.set("MKtPitch", 0.0f);
    rig.set("MKtDecay", 0.6f);
    for (const auto& [key, ratio] : {std::pair<uint8_t, double>{48, 1.0}, {60, 2.0}, {53, std::pow(2.0, 5.0 / 12.0)}}) {
        const auto x = hit(rig, key, 100, 24000);
        const double f = ratio * (30.0 + 970.0 * 0.1);
        EXPECT_NEAR(peakFrequency(x, 0.9 * f, 1.1 * f, 0, 12000), f, 0.005 * f) << int(key);
        rig.midi(0x80, key, 0);
        rig.processSilence(48000, 480);
    }
}

TEST(DrumSynth, ASecondNoteWhileRecordingHandsTheRecordingToTheTailVoice)
{
    EngineModuleRig rig("DrumSynth");
    kettleOnly(rig);
    rig.set("MKtDecay", 0.3f);
    hit(rig, 48, 100, 4800);
    EXPECT_FALSE(drum(rig)->cacheValid());
    rig.midi(0x90, 48, 100);
    rig.processSilence(480, 480);
    EXPECT_TRUE(drum(rig)->tailRunning());
    for (int i = 0; i < 200 && drum(rig)->tailRunning(); ++i)
        drum(rig)->idle();
    EXPECT_FALSE(drum(rig)->tailRunning());
    rig.processSilence(48000, 480);
    EXPECT_TRUE(drum(rig)->cacheValid());
    // The completed recording is the unreleased hit: the replay lasts far past the 0.1 s at
    // which the first voice was cut short.
    EXPECT_GT(drum(rig)->cacheLength(), 9600);
}

TEST(DrumSynth, OneshotIgnoresNoteOffsAndExtremeKeysClamp)
{
    EngineModuleRig rig("DrumSynth");
    kettleOnly(rig);
    rig.set("MKtHarmLevel", 0.0f);
    rig.set("MKtPitch", 0.0f);
    rig.set("MKtDecay", 0.6f);
    rig.set("MKtRelease", 0.0f);
    for (const bool oneshot : {true, false}) {
        rig.set("Oneshot", oneshot ? 1.0f : 0.0f);
        rig.midi(0x90, 48, 100);
        rig.processSilence(4800, 480);
        rig.midi(0x80, 48, 0);
        const auto after = rig.processSilence(9600, 480).left;
        const double late = rmsOf(after, 4800, 9600);
        if (oneshot) {
            EXPECT_GT(late, 0.01);
        } else {
            EXPECT_LT(late, 1e-4);
        }
        rig.processSilence(96000, 480);
    }
    // Keys far below 24 play two octaves down; above 72 two octaves up.
    for (const auto& [key, ratio] : {std::pair<uint8_t, double>{0, 0.25}, {127, 4.0}}) {
        const auto x = hit(rig, key, 100, 24000);
        const double f = ratio * (30.0 + 970.0 * 0.1);
        EXPECT_NEAR(peakFrequency(x, 0.9 * f, 1.1 * f, 0, 12000), f, 0.005 * f) << int(key);
        rig.processSilence(96000, 480);
    }
}

// A released or cut hit fades by a factor per sample; set for the rate, the fade takes the
// same time at 96 and 192 kHz as at 48. A kick plays for 50 ms (Oneshot off) and is then
// let go by a note-off, by all notes off (a cut) or, a hit replayed from the cache, by a
// note-off. Measured is its gain against the same hit not let go (the two are the same hit
// scaled by the fade), 3 ms after a release and 0.5 ms after a cut.
TEST(DrumSynth, AReleaseTakesTheSameTimeAtEveryRate)
{
    enum Ending { None, NoteOff, AllNotesOff };
    struct Row {
        const char* name;
        Ending ending;
        bool replayed;
        double after;
    };
    const Row rows[] = {
        {"released", NoteOff, false, 0.003},
        {"cut", AllNotesOff, false, 0.0005},
        {"replayed and released", NoteOff, true, 0.003},
    };
    const std::string root = std::string(ZUNA_DRUM_CONTENT) + "/";
    auto play = [&](float rate, Ending ending, bool replayed) {
        enginetest::RigSettings settings;
        settings.sampleRate = rate;
        EngineModuleRig rig("DrumSynth", settings);
        DrumSynth* d = drum(rig);
        d->setData(DrumSynth::kContentRootId, root.c_str(), int32_t(root.size() + 1));
        for (const char* name : {"MK9On", "MKtOn", "MGnOn", "MGn2On", "MKt2On", "MSm1On", "MSm2On", "MSm3On", "MRmOn"})
            rig.set(name, 0.0f);
        rig.set("KOn", 1.0f);
        rig.set("Oneshot", 0.0f);
        if (replayed) {
            rig.midi(0x90, 48, 100);
            rig.processSilence(int32_t(3.0f * rate), 480);
            EXPECT_TRUE(d->cacheValid()) << rate << " Hz";
        }
        rig.midi(0x90, 48, 100);
        auto out = rig.processSilence(int32_t(0.05f * rate), 480).left;
        if (ending == NoteOff)
            rig.midi(0x80, 48, 0);
        if (ending == AllNotesOff)
            rig.midi(0xB0, 123, 0);
        const auto tail = rig.processSilence(int32_t(0.01f * rate), 480).left;
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    auto fade = [&](float rate, const Row& row) {
        const auto held = play(rate, None, row.replayed);
        const auto let = play(rate, row.ending, row.replayed);
        const auto n = size_t(std::lround((0.05 + row.after) * rate));
        double product = 0.0, power = 0.0;
        for (size_t i = n - 1; i <= n + 1; ++i) {
            product += double(let[i]) * held[i];
            power += double(held[i]) * held[i];
        }
        EXPECT_GT(power, 1e-8) << row.name << " at " << rate << " Hz";
        return 20.0 * std::log10(std::fabs(product) / power);
    };
    for (const Row& row : rows) {
        const double at48 = fade(48000.0f, row);
        ASSERT_LT(at48, -6.0) << row.name;
        for (const float rate : {96000.0f, 192000.0f})
            EXPECT_NEAR(fade(rate, row), at48, 0.3) << row.name << " at " << rate << " Hz";
    }
}

namespace {

// Share of a signal's energy below (low) or above (high) a corner, by one-pole splits.
double shareBelow(const std::vector<float>& x, double corner)
{
    const double a = std::exp(-2.0 * 3.14159265358979 * corner / kRate);
    double y = 0.0, low = 0.0, all = 0.0;
    for (float s : x) {
        y = (1.0 - a) * s + a * y;
        low += y * y;
        all += double(s) * s;
    }
    return all > 0.0 ? low / all : 0.0;
}

} // namespace

// Every model of the generated content loads and plays, under full scale; kicks sound low and
// cymbals high.
TEST(DrumSynth, EveryGeneratedModelPlaysLikeItsInstrument)
{
    const std::string root = std::string(ZUNA_DRUM_CONTENT) + "/";
    EngineModuleRig rig("DrumSynth");
    DrumSynth* d = drum(rig);
    d->setData(DrumSynth::kContentRootId, root.c_str(), int32_t(root.size() + 1));
    ASSERT_TRUE(d->noiseContentLoaded());
    for (int32_t instrument = 0; instrument < Drums::kInstrumentCount; ++instrument) {
        rig.set("Instrument", float(instrument) / 7.0f);
        const int32_t models = Drums::drumModelCount(instrument);
        for (int32_t model = 0; model < models; ++model) {
            rig.set("Model", models > 1 ? float(model) / float(models - 1) : 0.0f);
            rig.processSilence(64, 64);
            d->idle(); // loads the kit
            rig.processSilence(64, 64);
            const std::string name = std::string(Drums::drumInstrumentName(instrument)) + "/"
                                     + Drums::drumModelName(instrument, model);
            const auto x = hit(rig, 48, 110, 24000);
            double peak = 0.0;
            bool finite = true;
            for (float s : x) {
                finite = finite && std::isfinite(s);
                peak = std::max(peak, double(std::fabs(s)));
            }
            EXPECT_TRUE(finite) << name;
            EXPECT_GT(peak, 0.02) << name;
            // A firm hit stays under full scale, level with the kit's other models.
            EXPECT_LT(peak, 1.0) << name;
            if (instrument == 0) {
                EXPECT_GT(shareBelow(x, 250.0), 0.5) << name;
            }
            if (instrument >= 3 && instrument <= 5) {
                EXPECT_LT(shareBelow(x, 1500.0), 0.3) << name;
            }
            rig.midi(0xB0, 123, 0);
            rig.processSilence(48000, 480);
        }
    }
}

TEST(DrumSynth, ParameterTextsRangesAndTheRestoredModel)
{
    EngineModuleRig rig("DrumSynth");
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    char t[vqParameterType::TextCapacity];
    const vqParameterInfo* glide = m->getParameterInfo(rig.parameterIndex("GlideTime"));
    glide->type->formatValue(t, 0.0f);
    EXPECT_STREQ(t, "Off");
    glide->type->formatUnit(t, 0.0f);
    EXPECT_STREQ(t, "");

    // The kettle's range switch changes what its frequency shows and plays, in this instance.
    const int32_t freq = rig.parameterIndex("MKtFreq");
    EXPECT_FLOAT_EQ(m->getParameterInfo(freq)->type->toDisplayValue(1.0f), 1000.0f);
    rig.set("MKtFreqX10", 1.0f);
    EXPECT_FLOAT_EQ(m->getParameterInfo(freq)->type->toDisplayValue(1.0f), 10000.0f);
    EngineModuleRig other("DrumSynth");
    EXPECT_FLOAT_EQ(other.module()->getParameterInfo(freq)->type->toDisplayValue(1.0f), 1000.0f);

    // An instrument change starts at its first model, except while a song is restored.
    rig.set("Instrument", 1.0f / 7.0f);
    rig.set("Model", 0.5f);
    rig.processSilence(64, 64);
    rig.set("Instrument", 2.0f / 7.0f);
    rig.processSilence(64, 64);
    EXPECT_FLOAT_EQ(rig.get("Model"), 0.0f);
    int32_t n = 0;
    const void* block = m->getData(vesk::fourCC("chnk"), &n);
    ASSERT_EQ(n, DrumSynth::kChunkBytes);
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + n);
    EXPECT_TRUE(m->setData(vesk::fourCC("chnk"), copy.data(), n));
    rig.set("Model", 1.0f);
    rig.set("Instrument", 3.0f / 7.0f);
    rig.processSilence(64, 64);
    EXPECT_FLOAT_EQ(rig.get("Model"), 1.0f);
    // A block of the wrong size or marker is taken (true) and changes nothing.
    copy[0] ^= 1;
    EXPECT_TRUE(m->setData(vesk::fourCC("chnk"), copy.data(), n));
    EXPECT_TRUE(m->setData(vesk::fourCC("chnk"), copy.data(), 12));
}

// With the second kick on, a note while a kick sounds glides that kick to the new pitch
// instead of starting a hit; after a cut, a new note plays again.
TEST(DrumSynth, SecondKickGlidesToANewNoteAndACutEndsTheGlide)
{
    const std::string root = std::string(ZUNA_DRUM_CONTENT) + "/";
    EngineModuleRig rig("DrumSynth");
    DrumSynth* d = drum(rig);
    d->setData(DrumSynth::kContentRootId, root.c_str(), int32_t(root.size() + 1));
    rig.set("KOn", 0.0f);
    rig.set("MK9NoiseLev", 0.0f);
    rig.set("MK9PulseLev", 0.0f);
    rig.set("MK9Decay", 1.0f);
    rig.set("MK9Hold", 1.0f);
    rig.set("MK9StartFreq", 0.0f); // 80 Hz: no sweep above the glide's target
    rig.midi(0x90, 48, 100);
    const auto before = rig.processSilence(24000, 480).left;
    EXPECT_NEAR(peakFrequency(before, 40.0, 50.0, 4800, 24000), 45.0, 0.01 * 45.0);
    rig.midi(0x90, 60, 100);
    const auto after = rig.processSilence(24000, 480).left;
    EXPECT_EQ(d->activeVoices(), 1);
    EXPECT_NEAR(peakFrequency(after, 80.0, 100.0, 4800, 24000), 90.0, 0.01 * 90.0);

    rig.midi(0xB0, 123, 0);
    rig.processSilence(4800, 480);
    EXPECT_EQ(d->activeVoices(), 0);
    rig.midi(0x90, 53, 100);
    const auto again = rig.processSilence(9600, 480).left;
    EXPECT_GT(rmsOf(again, 0, 9600), 0.01);
}

TEST(DrumSynth, TheClipAndNineModesShowTheModeTheyPlay)
{
    // Each value shows a name, and a hit there sounds as one at the value that name is typed
    // as: the clip modes step at 1 / 2.9 and 2 / 2.9, the second kick plays the 808 only
    // between 0.2 and 0.4 and the 909 between 0.6 and 0.8.
    struct Case {
        const char* name;
        const char* on; // the component played alone
        float value;
        const char* shown;
    };
    const Case cases[] = {
        {"MSm1Clip", "MSm1On", 0.3f, "Normal"},   {"MSm1Clip", "MSm1On", 0.4f, "Clip"},
        {"MSm1Clip", "MSm1On", 0.65f, "Clip"},    {"MSm1Clip", "MSm1On", 0.7f, "Swing"},
        {"MSm2Clip", "MSm2On", 0.3f, "Normal"},   {"MSm3Clip", "MSm3On", 0.7f, "Swing"},
        {"MK9NineMode", "MK9On", 0.1f, "80old"},  {"MK9NineMode", "MK9On", 0.3f, "808"},
        {"MK9NineMode", "MK9On", 0.45f, "80old"}, {"MK9NineMode", "MK9On", 0.55f, "90old"},
        {"MK9NineMode", "MK9On", 0.7f, "909"},    {"MK9NineMode", "MK9On", 0.9f, "90old"},
    };
    const std::string root = std::string(ZUNA_DRUM_CONTENT) + "/";
    auto render = [&root](const Case& c, float value) {
        EngineModuleRig rig("DrumSynth");
        drum(rig)->setData(DrumSynth::kContentRootId, root.c_str(), int32_t(root.size() + 1));
        for (const char* name :
             {"KOn", "MK9On", "MGnOn", "MGn2On", "MKtOn", "MKt2On", "MSm1On", "MSm2On", "MSm3On", "MRmOn"})
            rig.set(name, std::strcmp(name, c.on) == 0 ? 1.0f : 0.0f);
        rig.set(c.name, value);
        return hit(rig, 48, 100, 9600);
    };
    for (const Case& c : cases) {
        EngineModuleRig rig("DrumSynth");
        const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex(c.name))->type;
        char shown[vqParameterType::TextCapacity];
        type->formatValue(shown, c.value);
        EXPECT_STREQ(shown, c.shown) << c.name << " at " << c.value;
        const float typed = type->parseText(c.shown, c.value);
        EXPECT_EQ(render(c, c.value), render(c, typed)) << c.name << " at " << c.value << " plays " << c.shown;
    }
    // The modes sound apart, so the renders measure the mode.
    const Case clip{"MSm1Clip", "MSm1On", 0.0f, ""}, nine{"MK9NineMode", "MK9On", 0.0f, ""};
    EXPECT_GT(rmsOf(render(clip, 0.0f), 0, 9600), 1e-3);
    EXPECT_NE(render(clip, 0.0f), render(clip, 0.5f));
    EXPECT_NE(render(clip, 0.5f), render(clip, 1.0f));
    EXPECT_NE(render(nine, 0.0f), render(nine, 1.0f / 3.0f)); // the 909's forms differ only in other settings
    EXPECT_NE(render(nine, 1.0f / 3.0f), render(nine, 1.0f));
}

TEST(DrumSynth, TheLevelsShowTheGainsTheyApply)
{
    // Each level's top shows the gain it applies there (the kicks' 1, the noise generators'
    // 0.5, the sample players' 16), and a hit at a typed level lies that many dB from the hit
    // at the top, the component played alone.
    struct Row {
        const char* name;
        const char* on;
        const char* top;
        double topDecibels;
    };
    const Row rows[] = {
        {"KLevel", "KOn", "0.0", 0.0},
        {"MK9Level", "MK9On", "0.0", 0.0},
        {"MGnLevel", "MGnOn", "-6.0", -6.0206},
        {"MGn2Level", "MGn2On", "-6.0", -6.0206},
        {"MSm1Level", "MSm1On", "+24.1", 24.0824},
        {"MSm2Level", "MSm2On", "+24.1", 24.0824},
        {"MSm3Level", "MSm3On", "+24.1", 24.0824},
    };
    const std::string root = std::string(ZUNA_DRUM_CONTENT) + "/";
    auto peakAt = [&root](const Row& r, float value) {
        EngineModuleRig rig("DrumSynth");
        drum(rig)->setData(DrumSynth::kContentRootId, root.c_str(), int32_t(root.size() + 1));
        for (const char* name :
             {"KOn", "MK9On", "MGnOn", "MGn2On", "MKtOn", "MKt2On", "MSm1On", "MSm2On", "MSm3On", "MRmOn"})
            rig.set(name, std::strcmp(name, r.on) == 0 ? 1.0f : 0.0f);
        rig.set(r.name, value);
        return peakOf(hit(rig, 48, 127, 9600), 0, 9600);
    };
    for (const Row& r : rows) {
        EngineModuleRig rig("DrumSynth");
        const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex(r.name))->type;
        char shown[vqParameterType::TextCapacity];
        type->formatValue(shown, 1.0f);
        EXPECT_STREQ(shown, r.top) << r.name;
        const double top = peakAt(r, 1.0f);
        ASSERT_GT(top, 1e-4) << r.name;
        for (const double below : {6.0, 12.0, 20.0}) {
            const std::string typed = std::to_string(r.topDecibels - below) + " dB";
            const double measured = 20.0 * std::log10(peakAt(r, type->parseText(typed.c_str(), 0.5f)) / top);
            EXPECT_NEAR(measured, -below, 0.2) << r.name << " typed " << typed;
        }
    }
}

// A host that sets "Instrument" and then "Model" before the next block (a preset recall, two
// automation lanes) hears the model it chose; "Model" set before "Instrument" gives way to
// the new instrument's first model. The snare models tune their kettle apart: "Eightish" to
// about 181 Hz, "Ringy" to about 216 Hz.
TEST(DrumSynth, AModelSetAfterTheInstrumentInOneBlockIsTheOneThatPlays)
{
    const std::string root = std::string(ZUNA_DRUM_CONTENT) + "/";
    struct Row {
        const char* name;
        bool modelLast;
        float model;      // normalised value of "Model" left afterwards
        double low, high; // where the kettle's fundamental lies
    };
    const Row rows[] = {{"instrument, then model", true, 0.5f, 205.0, 230.0},
                        {"model, then instrument", false, 0.0f, 170.0, 195.0}};
    for (const Row& row : rows) {
        EngineModuleRig rig("DrumSynth");
        DrumSynth* d = drum(rig);
        d->setData(DrumSynth::kContentRootId, root.c_str(), int32_t(root.size() + 1));
        if (row.modelLast)
            rig.set("Instrument", 1.0f / 7.0f); // Snare
        rig.set("Model", 0.5f);                 // "Ringy", the fourth of seven
        if (!row.modelLast)
            rig.set("Instrument", 1.0f / 7.0f);
        rig.processSilence(64, 64);
        d->idle(); // loads the kit
        rig.processSilence(64, 64);
        EXPECT_FLOAT_EQ(rig.get("Model"), row.model) << row.name;
        const auto x = hit(rig, 48, 110, 24000);
        const double f = peakFrequency(x, 120.0, 300.0, 480, 24000);
        EXPECT_GT(f, row.low) << row.name;
        EXPECT_LT(f, row.high) << row.name;
    }
}

// A song's text names the instrument, then its model, with no block between them: the model
// is read in the new instrument's list as soon as the instrument is set.
TEST(DrumSynth, TheModelListIsTheLastSetInstrumentsBeforeTheNextBlock)
{
    EngineModuleRig rig("DrumSynth");
    vqDSP* m = rig.module();
    rig.set("Instrument", 3.0f / 7.0f); // Hi-Hat, not yet taken by a block
    const vqParameterType* list = m->getParameterInfo(rig.parameterIndex("Model"))->type;
    EXPECT_EQ(list->getStepCount(), 6); // seven models
    EXPECT_EQ(list->toStep(list->parseText("Electric", 0.0f)), 4);
    char t[vqParameterType::TextCapacity];
    list->formatValue(t, list->fromStep(4));
    EXPECT_STREQ(t, "Electric");
}
