// Every insert effect of the family with its settings changed while its input is silent,
// all at once and each alone: the first hit after the silence must sound as the second
// does. Past its tail a member leaves silent blocks untouched, so a fade or glide that a
// setting starts has to be done by the next sound, not run under it.
//
// A run: a tenth of a gap of silence, the settings changed, the rest of the gap silent, then
// two hits a gap apart and a gap after them. A gap is 43 blocks of 1024 frames at 44.1 kHz
// (about a second) and a bar at the tempo of the run. Blocks of digital silence go flagged
// silent, as the engine flags its mix buffer; after the first hit the members whose tail
// outlasts the gap process the silence before the second. The second hit's own response is
// the render of both hits less the render of the first alone (a member's randomness
// repeats from instance to instance). The two are compared as levels in windows after each
// hit's start (12 ms, 46 ms, 186 ms, 0.5 s and the rest of the gap), wherever either lies
// within 40 dB of the loudest window and above -80 dB FS.
#include "FxRig.h"
#include "organ/chain/fx/FX_Chorus.h"
#include "organ/chain/fx/FX_Filter.h"
#include "organ/chain/fx/FX_PhaserFlanger.h"
#include "organ/chain/fx/FX_Pitch.h"
#include "organ/chain/fx/FX_ScannerVib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace fx_changes_in_silence_unit {

using namespace fxrig;
using organ::FX_BiPhaser;
using organ::FX_ChoRev;
using organ::FX_Chorus;
using organ::FX_DeepPhaser;
using organ::FX_Detune;
using organ::FX_Ensemble;
using organ::FX_Flanger;
using organ::FX_Phaser;
using organ::FX_Pitch;
using organ::FX_QuadChorus;
using organ::FX_ScannerVib;
using organ::FX_SpaceChorus;
using organ::FX_StepFlange;
using organ::FX_TalkBox;

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 512;
constexpr size_t kGap = 43 * 1024;
constexpr size_t kLead = kGap / 10; // silence before the settings change
constexpr float kTempo = static_cast<float>(4.0 * 60.0 * kRate / kGap);
constexpr double kTolerance = 0.25;

// What a member needs beyond the general change for its two hits to be comparable, and how
// closely they then match. A tolerance below 0 leaves the member out of the pass; the
// reason says why in every case.
struct Rule {
    int32_t type;
    Settings settings;     // made after the change, still in the silence
    double tolerance;      // all settings changed at once
    double aloneTolerance; // each setting changed alone
    const char* why;
};

const char* const kFreeLfo = "its LFO runs free of the hits: at depth 0 every other setting still moves";

const Rule kRules[] = {
    {15,
     {},
     kTolerance,
     -1.0,
     "its grains start on their own clock and draw random pitch, delay and pan: with a pitch or a modulation "
     "set alone the hits meet other grains (0.4 to 9.6 dB)"},
    {19, {{FX_ChoRev::Depth, 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {20, {{FX_Chorus::Depth, 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {21, {{FX_QuadChorus::Depth, 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {22, {{FX_SpaceChorus::Depth, 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {23,
     {{FX_Ensemble::Depth, 0.0f}, {FX_Ensemble::Shimmer, 0.0f}},
     kTolerance,
     kTolerance,
     "its LFO runs free of the hits: at depth and shimmer 0 every "
     "other setting still moves"},
    {30, {{FX_Flanger::Depth, 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {31,
     {{FX_StepFlange::Depth, 0.0f}, {FX_StepFlange::StepDepth, 0.0f}},
     kTolerance,
     kTolerance,
     "its LFO and steps run free of the hits: at depth and step "
     "depth 0 every other setting still moves"},
    {40, {{FX_Phaser::Depth, 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {41, {{FX_DeepPhaser::Depth, 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {42, {{FX_BiPhaser::Depth, 0.0f}}, kTolerance, kTolerance, kFreeLfo},
    {50,
     {},
     -1.0,
     -1.0,
     "its LFO runs free of the hits and no setting stills it (2 dB between hits with nothing changed)"},
    {54,
     {{FX_ScannerVib::Depth, 0.0f}, {FX_ScannerVib::AmpMod, 0.0f}},
     kTolerance,
     kTolerance,
     "its scan runs free of the hits: at depth and amp mod 0 every "
     "other setting still moves"},
    {55,
     {},
     -1.0,
     -1.0,
     "its rotors turn free of the hits (0.6 dB between hits with nothing changed); a speed "
     "switched in silence is tested with the rotary effects"},
    {56,
     {},
     -1.0,
     -1.0,
     "its rotors turn free of the hits at any speed but Stop; a speed switched in silence is "
     "tested with the rotary effects"},
    {60,
     {{FX_Pitch::Left, 0.5f}, {FX_Pitch::Right, 0.5f}},
     kTolerance,
     kTolerance,
     "its taps' splice cycle runs free of the hits: unshifted "
     "every other setting still moves"},
    {61,
     {{FX_Detune::Detune, 0.0f}},
     kTolerance,
     kTolerance,
     "its taps' splice cycle runs free of the hits: undetuned every other "
     "setting still moves"},
    {71,
     {},
     kTolerance,
     0.75,
     "at a depth the second hit meets the follower still falling from the first, over "
     "processed silence (0.5 dB)"},
    {72,
     {{FX_TalkBox::Depth, 0.5f}},
     kTolerance,
     kTolerance,
     "its LFO runs free of the hits: at depth 0 (the middle) every other "
     "setting still moves"},
    {102, {}, 0.5, 0.5, "its sample-and-hold clock runs free of the hits (0.4 dB)"},
};

const Rule* ruleFor(int32_t type)
{
    for (const Rule& r : kRules)
        if (type == r.type)
            return &r;
    return nullptr;
}

std::vector<int32_t> memberTypes()
{
    std::vector<int32_t> out;
    for (int32_t t = 0; t < 128; ++t)
        if (std::unique_ptr<FX> fx(organ::createFx(t)); fx)
            out.push_back(t);
    return out;
}

// The slots a member names: the ones a change can move.
std::vector<int32_t> named(FX& fx)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < FX::kParameterCount; ++i) {
        char text[FX::kTextCapacity] = {};
        fx.getParameterName(i, text);
        if (text[0] != '\0')
            out.push_back(i);
    }
    return out;
}

// A short hit: a decaying tone with some noise on top, the same on both sides.
std::vector<float> hit()
{
    const auto n = static_cast<size_t>(0.06 * kRate);
    std::vector<float> out(n);
    const Stereo noisy = noise(n, 1u, 0.15f);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = std::min(1.0, t / 0.002) * std::exp(-t / 0.02);
        out[i] = static_cast<float>(envelope * (0.45 * std::sin(2.0 * kPi * 220.0 * t) + noisy.left(i)));
    }
    return out;
}

constexpr int32_t kAll = -1;

// The run described above, with one hit or two; `which` is the slot to change, or kAll.
Stereo render(int32_t type, int32_t which, bool second)
{
    Link link;
    auto fx = make(type, kRate, {}, &link, kTempo);
    Stereo out;
    if (!fx)
        return out;
    std::vector<float> input(3 * kGap, 0.0f);
    const auto h = hit();
    std::copy(h.begin(), h.end(), input.begin() + static_cast<std::ptrdiff_t>(kGap));
    if (second)
        std::copy(h.begin(), h.end(), input.begin() + static_cast<std::ptrdiff_t>(2 * kGap));
    out = Stereo(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out.left(i) = out.right(i) = input[i];
    for (size_t at = 0; at < input.size(); at += kBlock) {
        const auto n = static_cast<int32_t>(std::min<size_t>(kBlock, input.size() - at));
        if (at <= kLead && kLead < at + static_cast<size_t>(n)) {
            for (int32_t i : named(*fx))
                if (which == kAll || which == i) {
                    const float v = fx->getParameter(i);
                    fx->setParameter(i, v <= 0.5f ? v + 0.25f : v - 0.25f);
                }
            if (const Rule* rule = ruleFor(type))
                for (const auto& s : rule->settings)
                    fx->setParameter(s.first, s.second);
        }
        bool silent = std::all_of(input.begin() + static_cast<std::ptrdiff_t>(at),
                                  input.begin() + static_cast<std::ptrdiff_t>(at) + n,
                                  [](float x) { return x == 0.0f; });
        fx->process(out.data.data() + 2 * at, n, 0.0, &silent);
    }
    return out;
}

const size_t kWindows[] = {0, 512, 2048, 8192, 22050, kGap};

std::vector<double> levels(const Stereo& s, size_t start)
{
    const auto l = s.channel(0), r = s.channel(1);
    std::vector<double> out;
    for (size_t w = 0; w + 1 < std::size(kWindows); ++w) {
        const double a = rms(l, start + kWindows[w], start + kWindows[w + 1]);
        const double b = rms(r, start + kWindows[w], start + kWindows[w + 1]);
        out.push_back(20.0 * std::log10(std::max(std::sqrt(0.5 * (a * a + b * b)), 1e-30)));
    }
    return out;
}

struct Comparison {
    double worst = 0.0; // dB between the hits in the worst window compared
    std::string text;   // first/second level of every window
    bool heard = false; // the first hit's response rises above -80 dB FS
};

Comparison compare(int32_t type, int32_t which)
{
    const Stereo one = render(type, which, false);
    const Stereo two = render(type, which, true);
    Comparison c;
    if (two.frames() != 3 * kGap || one.frames() != two.frames())
        return c;
    Stereo secondAlone(two.frames());
    for (size_t i = 0; i < two.data.size(); ++i)
        secondAlone.data[i] = two.data[i] - one.data[i];
    const auto first = levels(two, kGap);
    const auto second = levels(secondAlone, 2 * kGap);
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

std::string label(int32_t type)
{
    std::unique_ptr<FX> fx(organ::createFx(type));
    char text[FX::kTextCapacity] = {};
    if (fx)
        fx->getParameterName(FX::kEffectName, text);
    std::string out = "type" + std::to_string(type) + "_";
    for (const char* p = text; *p; ++p)
        out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out;
}

class FxChangesInSilence : public ::testing::TestWithParam<int32_t> {};

} // namespace

TEST_P(FxChangesInSilence, TheFirstHitSoundsAsTheSecondWithAllSettingsChanged)
{
    const int32_t type = GetParam();
    const Rule* rule = ruleFor(type);
    if (rule && rule->tolerance < 0.0)
        GTEST_SKIP() << rule->why;
    const Comparison c = compare(type, kAll);
    ASSERT_TRUE(c.heard) << label(type) << ": the hits are not heard";
    EXPECT_LT(c.worst, rule ? rule->tolerance : kTolerance) << label(type) << ", dB first/second per window:" << c.text;
}

TEST_P(FxChangesInSilence, TheFirstHitSoundsAsTheSecondWithEachSettingChangedAlone)
{
    const int32_t type = GetParam();
    const Rule* rule = ruleFor(type);
    if (rule && rule->aloneTolerance < 0.0)
        GTEST_SKIP() << rule->why;
    std::unique_ptr<FX> fx(organ::createFx(type));
    ASSERT_NE(fx, nullptr);
    for (int32_t i : named(*fx)) {
        const Comparison c = compare(type, i);
        EXPECT_LT(c.worst, rule ? rule->aloneTolerance : kTolerance)
            << label(type) << ", slot " << i << ", dB first/second per window:" << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMember, FxChangesInSilence, ::testing::ValuesIn(memberTypes()),
                         [](const ::testing::TestParamInfo<int32_t>& p) { return label(p.param); });

} // namespace fx_changes_in_silence_unit
