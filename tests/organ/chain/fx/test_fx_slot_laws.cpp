// Every slot of every declared insert effect: what the slot's text shows and what its law hands
// the DSP stand together. A declared member states, per slot, the number its text shows at a
// value computed from what the law applies (applied), the step a stepped slot acts on
// (appliedChoice), or that the DSP's quantity is a curve of its own, or that the value is only
// stored; this test sweeps each applied slot over its range at 44.1 and 96 kHz, reads the
// number off the text and holds it to the applied one. It lists the own curves with their
// reasons, and requires every member of the family declared.
//
// Tolerances are what a musician reads off the display: 0.1 dB for a level, 0.5 % of the
// value for other quantities, or half the last digit the text prints where that is coarser;
// the exact text of the step for a stepped slot.
#include "organ/chain/fx/FXFactory.h"
#include "organ/chain/fx/FX_Declared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using organ::FX;
using organ::FXSlotLaws;
using organ::LawStatement;

// The first number a value text shows and half a unit of its last digit; kHz read in Hz.
struct ShownNumber {
    bool found = false;
    double value = 0.0;
    double halfDigit = 0.0;
    bool decibels = false;
};

ShownNumber numberIn(const std::string& text)
{
    ShownNumber n;
    const char* s = text.c_str();
    for (const char* p = s; *p; ++p) {
        const bool digit = std::isdigit(static_cast<unsigned char>(*p)) != 0;
        const bool lead = (*p == '-' || *p == '+' || *p == '.') && std::isdigit(static_cast<unsigned char>(p[1]));
        if (!digit && !lead)
            continue;
        char* end = nullptr;
        n.value = std::strtod(p, &end);
        const char* dot = std::find(p, static_cast<const char*>(end), '.');
        const auto decimals = dot < end ? static_cast<int>(end - dot - 1) : 0;
        n.halfDigit = 0.5 * std::pow(10.0, -decimals);
        n.decibels = std::strstr(end, "dB") != nullptr;
        if (std::strncmp(end, " kHz", 4) == 0) { // read in Hz
            n.value *= 1000.0;
            n.halfDigit *= 1000.0;
        }
        n.found = true;
        return n;
    }
    return n;
}

struct Summary {
    std::set<std::string> declared;
    std::set<std::string> undeclared;
    std::set<std::string> ownCurves;
    int32_t held = 0; // slot sweeps held to their text
};

std::string shownText(FX& fx, int32_t slot)
{
    char text[FX::kTextCapacity];
    fx.getParameterDisplay(slot, text);
    return text;
}

void holdSlot(const std::string& where, FX& fx, FXSlotLaws& laws, int32_t slot, Summary& summary)
{
    const float kept = fx.paramValue[slot];
    int32_t count = 0;
    const char* const* choices = laws.slotChoices(slot, count);
    if (choices) {
        // Fine enough to land inside every step of a dozen.
        std::set<int32_t> reached;
        for (int32_t i = 0; i <= 200; ++i) {
            const float v = static_cast<float>(i) / 200.0f;
            fx.setParameter(slot, v);
            const float step = laws.slotApplied(slot, v);
            ASSERT_TRUE(step >= 0.0f && step < static_cast<float>(count)) << where << " at " << v << ": step " << step;
            const auto k = static_cast<int32_t>(step);
            reached.insert(k);
            EXPECT_EQ(shownText(fx, slot), choices[k]) << where << " at " << v << " applies step " << k;
        }
        EXPECT_EQ(static_cast<int32_t>(reached.size()), count) << where << ": a step no value reaches";
    } else {
        std::vector<ShownNumber> shown;
        std::vector<float> applied;
        for (int32_t i = 0; i <= 40; ++i) {
            const float v = static_cast<float>(i) / 40.0f;
            fx.setParameter(slot, v);
            const std::string text = shownText(fx, slot);
            const float a = laws.slotApplied(slot, v);
            if (std::isnan(a)) {
                EXPECT_NE(laws.slotReason(slot), nullptr)
                    << where << " answers no applied value at " << v << " (\"" << text << "\") and gives no reason";
                continue;
            }
            const ShownNumber n = numberIn(text);
            ASSERT_TRUE(n.found) << where << " at " << v << " shows no number: \"" << text << "\"";
            shown.push_back(n);
            applied.push_back(a);
        }
        for (size_t k = 0; k < shown.size(); ++k) {
            const ShownNumber& n = shown[k];
            const double a = applied[k];
            // A value on a rounding edge reads either way: the half digit with a hair to spare.
            const double printed = n.halfDigit * 1.0001;
            const double tolerance = n.decibels ? std::max(0.1, printed)
                                                : std::max(0.005 * std::fabs(n.value), printed);
            EXPECT_LE(std::fabs(a - n.value), tolerance)
                << where << " shows " << n.value << " and applies " << a << " (sample " << k << ")";
        }
    }
    fx.setParameter(slot, kept);
    ++summary.held;
}

void holdType(int32_t type, float rate, Summary& summary)
{
    std::unique_ptr<FX> fx(organ::createFx(type));
    if (!fx)
        return;
    fx->init(rate);
    char label[FX::kTextCapacity];
    fx->getParameterName(FX::kEffectName, label);
    const std::string name = "fx:" + std::to_string(type) + " " + label;
    auto* laws = dynamic_cast<FXSlotLaws*>(fx.get());
    if (!laws) {
        summary.undeclared.insert(name);
        return;
    }
    summary.declared.insert(name);
    for (int32_t slot = 0; slot < FX::kParameterCount; ++slot) {
        if (!laws->slotUsed(slot))
            continue;
        char slotName[FX::kTextCapacity];
        fx->getParameterName(slot, slotName);
        if (!*slotName) // a slot without a name (a hidden alias): its number
            std::snprintf(slotName, sizeof slotName, "#%d", static_cast<int>(slot));
        const std::string where = name + " slot " + std::to_string(slot) + " " + slotName + " at "
                                  + std::to_string(static_cast<int>(rate)) + " Hz";
        const char* reason = laws->slotReason(slot);
        if (laws->slotStatement(slot) != LawStatement::Applied) {
            ASSERT_NE(reason, nullptr) << where;
            EXPECT_GT(std::strlen(reason), 0u) << where;
        }
        if (reason)
            summary.ownCurves.insert(
                name + " " + slotName
                + (laws->slotStatement(slot) == LawStatement::StoredOnly ? " (stored only): " : ": ") + reason);
        if (laws->slotStatement(slot) == LawStatement::Applied)
            holdSlot(where, *fx, *laws, slot, summary);
    }
}

} // namespace

TEST(FxSlotLaws, EveryDeclaredSlotAppliesWhatItShows)
{
    Summary summary;
    for (float rate : {44100.0f, 96000.0f})
        for (int32_t type = 0; type <= 110; ++type)
            holdType(type, rate, summary);
    std::ostringstream report;
    report << summary.declared.size() << " declared members, " << summary.held << " slot sweeps held to their text;\n"
           << summary.ownCurves.size() << " slots with a curve of their own, or only stored:\n";
    for (const std::string& line : summary.ownCurves)
        report << "  " << line << "\n";
    report << summary.undeclared.size() << " members not declared yet:";
    for (const std::string& name : summary.undeclared)
        report << " " << name;
    std::printf("%s\n", report.str().c_str());
    // The filters.
    for (const char* member : {"fx:70 Vintage Filter", "fx:71 Wah Pedal", "fx:72 TalkBox"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The dynamics.
    for (const char* member :
         {"fx:90 Limiter", "fx:91 Compressor", "fx:92 Multiband Comp", "fx:93 Punch", "fx:94 Maximizer", "fx:95 Gate"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The choruses.
    for (const char* member :
         {"fx:19 Cho+Rev", "fx:20 Chorus", "fx:21 Quad Chorus", "fx:22 Space Chorus", "fx:23 Ensemble"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The flangers and phasers.
    for (const char* member :
         {"fx:30 Flanger", "fx:31 Step Flanger", "fx:40 Phaser", "fx:41 Deep Phaser", "fx:42 Bi-Phaser"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The equalisers.
    for (const char* member : {"fx:80 Shelf EQ", "fx:81 Parametric EQ", "fx:82 Hi/Lo Filter", "fx:85 Enhancer"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The distortions and the amplifier.
    for (const char* member : {"fx:100 Distortion", "fx:101 Overdrive", "fx:102 Bit Reduction", "fx:103 Amp Simulator",
                               "fx:104 Tube Drive", "fx:105 Waveshaper"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The reverbs, rooms, delays and resonators.
    for (const char* member :
         {"fx:0 Reverb", "fx:1 Hall Reverb", "fx:2 Plate Reverb", "fx:3 Tullverb", "fx:4 Reverse Reverb",
          "fx:5 Non-Linear Reverb", "fx:6 Early Reflections", "fx:7 Tuned Resonators", "fx:8 Overheads", "fx:9 NuVerb",
          "fx:10 Delay", "fx:11 Stereo Delay", "fx:12 Long Delay", "fx:13 Tape Delay", "fx:14 Ducking Delay",
          "fx:15 Grain Delay", "fx:16 Diffuser Delay"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The scanner and the rotaries.
    for (const char* member : {"fx:54 Scanner Vibrato", "fx:55 Rotary", "fx:56 Rotary Speaker 2"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The stereo members.
    for (const char* member :
         {"fx:50 Pan / Tremolo", "fx:51 Stereo Width", "fx:52 Stereo Enhancer", "fx:110 Modulate L->R"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The pitch members.
    for (const char* member : {"fx:60 Pitch Shift", "fx:61 Detune"})
        EXPECT_EQ(summary.declared.count(member), 1u) << member;
    // The family is declared whole: a member added later declares its slots too.
    EXPECT_TRUE(summary.undeclared.empty()) << report.str();
}
