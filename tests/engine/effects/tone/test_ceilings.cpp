// The modules with an output ceiling hold it whatever the order of settings and signal: the
// settings made before the stream is prepared, after it (before the first block, as a host
// sends its parameters after activation, and as the first latency query does), or while
// the sound plays, over input that starts with silence or loud from its first sample. The
// loud input is bursts with sharp onsets, so that a gain which does not see a peak coming
// lets it through.
#include "engine/core/modules/ProcessFlags.h"

#include "../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ceilings_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 512;
constexpr int32_t kLatencyTag = 0x6C746379; // 'ltcy', which a host asks once the module is placed

struct Setting {
    const char* name;
    float value; // normalised
};

struct CeilingCase {
    const char* label;
    const char* type;
    std::vector<Setting> fixed;   // made before the stream is prepared, in every order
    std::vector<Setting> changed; // made at the time under test
    float ceiling;                // the output's largest magnitude
    float loudness;               // peak of the loud bursts
};

// -1 dB FS as the maximizer's ceiling: 0.99 of its amplitude.
const float kMaximizerCeiling = 0.99f * std::pow(10.0f, -1.0f / 20.0f);

const CeilingCase kCases[] = {
    // A look-ahead taken up late read the first onset ahead of its gain.
    {"LookAheadOn", "Maximizer", {{"Ceiling", 0.95f}}, {{"LookAhead", 0.5f}}, kMaximizerCeiling, 1.0f},
    {"LookAheadLonger",
     "Maximizer",
     {{"Ceiling", 0.95f}, {"LookAhead", 0.35f}},
     {{"LookAhead", 1.0f}},
     kMaximizerCeiling,
     1.0f},
    {"LookAheadShorter",
     "Maximizer",
     {{"Ceiling", 0.95f}, {"LookAhead", 1.0f}},
     {{"LookAhead", 0.3f}},
     kMaximizerCeiling,
     1.0f},
    {"ShortModeOn",
     "Maximizer",
     {{"Ceiling", 0.95f}, {"LookAhead", 0.5f}},
     {{"LookAhead", 0.0f}},
     kMaximizerCeiling,
     1.0f},
    {"DriveAndShape",
     "Maximizer",
     {{"Ceiling", 0.95f}, {"LookAhead", 0.5f}},
     {{"Threshold", 0.0f}, {"Release", 0.0f}, {"Knee", 1.0f}, {"LowMono", 1.0f}},
     kMaximizerCeiling,
     1.0f},
    {"ShortModeFastRelease",
     "Maximizer",
     {{"Ceiling", 0.95f}},
     {{"Threshold", 0.0f}, {"Release", 0.0f}},
     kMaximizerCeiling,
     1.0f},
    // Full scale, for input up to four times over it.
    {"AttackAndRelease", "SafetyLimiter", {}, {{"Attack", 1.0f}, {"Release", 0.0f}}, 1.0f, 4.0f},
    {"NoLookAhead", "SafetyLimiter", {{"Attack", 1.0f}}, {{"Attack", 0.0f}, {"Release", 0.0f}}, 1.0f, 4.0f},
    {"LimitedBoost", "Transient", {}, {{"Output", 1.0f}, {"Attack", 1.0f}, {"Limit", 1.0f}}, 1.0f, 1.0f},
};

enum class When { BeforePrepare, AfterPrepare, DuringSound };
enum class Start { Silence, Loud };

struct Case {
    const CeilingCase* module;
    When when;
    Start start;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const char* when[] = {"BeforePrepare", "AfterPrepare", "DuringSound"};
    return std::string(info.param.module->type) + "_" + info.param.module->label + "_"
           + when[static_cast<int>(info.param.when)]
           + (info.param.start == Start::Silence ? "_AfterSilence" : "_LoudFirst");
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const CeilingCase& c : kCases)
        for (When w : {When::BeforePrepare, When::AfterPrepare, When::DuringSound})
            for (Start s : {Start::Silence, Start::Loud})
                all.push_back({&c, w, s});
    return all;
}

// Bursts of two tones, 30 ms at the full level and 70 ms 26 dB below, with sharp edges.
std::vector<float> bursts(size_t frames, float level, double phase)
{
    std::vector<float> out(frames);
    const size_t period = static_cast<size_t>(0.1 * kRate), loud = static_cast<size_t>(0.03 * kRate);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double tone = 0.6 * std::sin(2.0 * measure::kPi * 440.0 * t + phase)
                            + 0.4 * std::sin(2.0 * measure::kPi * 1234.0 * t + 2.0 * phase);
        out[i] = static_cast<float>(level * tone * (i % period < loud ? 1.0 : 0.05));
    }
    return out;
}

class Ceilings : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(Ceilings, TheOutputNeverPassesTheCeiling)
{
    const Case& c = GetParam();
    const CeilingCase& m = *c.module;
    ModuleDriver d(m.type, kRate, kBlock);
    ASSERT_NE(d.module, nullptr) << m.type;
    auto apply = [&](const std::vector<Setting>& settings) {
        for (const Setting& s : settings) {
            ASSERT_GE(d.index(s.name), 0) << m.type << " has no " << s.name;
            d.set(s.name, s.value);
        }
    };
    apply(m.fixed);
    if (c.when == When::BeforePrepare)
        apply(m.changed);
    d.prepare();
    int32_t length = 0;
    d.module->getData(kLatencyTag, &length);
    if (c.when == When::AfterPrepare)
        apply(m.changed);

    // Half a second of silence (or none), then a second and a half of bursts; a change
    // during the sound comes 0.315 s into it, just ahead of a burst.
    const size_t silence = c.start == Start::Silence ? static_cast<size_t>(kRate / 2) : 0;
    const size_t loud = static_cast<size_t>(1.5f * kRate);
    const size_t changeAt = silence + static_cast<size_t>(0.315f * kRate);
    std::vector<float> l(silence, 0.0f), r(silence, 0.0f);
    const auto bl = bursts(loud, m.loudness, 0.0), br = bursts(loud, m.loudness, 1.0);
    l.insert(l.end(), bl.begin(), bl.end());
    r.insert(r.end(), br.begin(), br.end());
    for (size_t at = 0; at < l.size(); at += kBlock) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, l.size() - at));
        if (c.when == When::DuringSound && at <= changeAt && changeAt < at + static_cast<size_t>(n))
            apply(m.changed);
        const bool silent = at + static_cast<size_t>(n) <= silence;
        const uint32_t flags = d.block(l.data() + at, r.data() + at, n, silent ? ProcessFlag::InputSilent : 0u);
        if (flags & ProcessFlag::OutputSilent) {
            std::fill(l.begin() + static_cast<std::ptrdiff_t>(at), l.begin() + static_cast<std::ptrdiff_t>(at) + n,
                      0.0f);
            std::fill(r.begin() + static_cast<std::ptrdiff_t>(at), r.begin() + static_cast<std::ptrdiff_t>(at) + n,
                      0.0f);
        }
    }
    ASSERT_TRUE(measure::allFinite(l) && measure::allFinite(r));
    const float peak = std::max(measure::peak(l), measure::peak(r));
    // Sample peaks: only float rounding above the ceiling (0.01 dB).
    EXPECT_LE(peak, m.ceiling * 1.00115f) << measure::toDb(peak / m.ceiling) << " dB over the ceiling at "
                                          << measure::argPeak(measure::peak(l) >= measure::peak(r) ? l : r);
    EXPECT_GT(peak, 0.5f * m.ceiling) << "the loud bursts reach the ceiling";
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, Ceilings, ::testing::ValuesIn(cases()), caseName);

} // namespace ceilings_unit
