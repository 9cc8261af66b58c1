// The dynamics insert effects with an output ceiling hold it whatever the order of settings
// and signal: the settings stored before the rate is set (as an engine part writes them
// when it creates the effect), after it (before the first block) or while the sound plays,
// over input that starts with silence or loud from its first sample. The loud input is
// bursts with sharp onsets, so that a gain which does not see a peak coming lets it
// through. The Maximizer looks ahead and holds its ceiling on every sample; the Limiter
// does not look ahead, so an onset passes for its attack time and only what follows it
// is held.
#include "FxRig.h"
#include "organ/chain/fx/FX_Dynamics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace fx_ceilings_unit {

using namespace fxrig;
using organ::FX_Limiter;
using organ::FX_Maximizer;

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 512;

struct CeilingCase {
    const char* label;
    int32_t type;
    Settings fixed;   // stored before the rate is set, in every order
    Settings changed; // made at the time under test
    float ceiling;    // the output's largest magnitude
    size_t onset;     // samples after each onset left out (the Limiter's attack)
    float over;       // dB the output may pass the ceiling by once the attack is over
};

// The Maximizer's Output slot at 0.95 shows -1.0 dB.
const float kMinusOneDb = std::pow(10.0f, -1.0f / 20.0f);
// The Limiter at Output 0.5 holds exp(4.6052 x 0.5 - 3) = 0.498 once its envelope has
// caught the driven level, within 64 samples of an onset at the default attack (Attack at
// 0.5) or faster. Its envelope follows the peaks at the attack's rate, so a peak above the
// last still passes by up to 1 dB (two tones beating, 15 dB or more of drive).
const float kLimiterCeiling = std::exp(4.6052f * 0.5f - 3.0f);
constexpr float kLimiterOver = 1.2f;

const CeilingCase kCases[] = {
    // The Maximizer's Output is its ceiling.
    {"LookAheadOn",
     94,
     {{FX_Maximizer::Output, 0.95f}, {FX_Maximizer::LookAhead, 0.0f}},
     {{FX_Maximizer::LookAhead, 0.5f}},
     kMinusOneDb,
     0,
     0.0f},
    {"LookAheadLonger",
     94,
     {{FX_Maximizer::Output, 0.95f}, {FX_Maximizer::LookAhead, 0.35f}},
     {{FX_Maximizer::LookAhead, 1.0f}},
     kMinusOneDb,
     0,
     0.0f},
    {"LookAheadShorter",
     94,
     {{FX_Maximizer::Output, 0.95f}, {FX_Maximizer::LookAhead, 1.0f}},
     {{FX_Maximizer::LookAhead, 0.3f}},
     kMinusOneDb,
     0,
     0.0f},
    {"LookAheadOff",
     94,
     {{FX_Maximizer::Output, 0.95f}, {FX_Maximizer::LookAhead, 0.5f}},
     {{FX_Maximizer::LookAhead, 0.0f}},
     kMinusOneDb,
     0,
     0.0f},
    {"DriveAndRelease",
     94,
     {{FX_Maximizer::Output, 0.95f}, {FX_Maximizer::LookAhead, 0.5f}},
     {{FX_Maximizer::Drive, 1.0f}, {FX_Maximizer::Release, 0.0f}},
     kMinusOneDb,
     0,
     0.0f},
    {"CeilingUp",
     94,
     {{FX_Maximizer::Drive, 0.5f}, {FX_Maximizer::LookAhead, 0.5f}},
     {{FX_Maximizer::Output, 0.75f}},
     std::pow(10.0f, -5.0f / 20.0f),
     0,
     0.0f},
    {"FullScale",
     94,
     {{FX_Maximizer::Drive, 1.0f}, {FX_Maximizer::LookAhead, 0.2f}},
     {{FX_Maximizer::Output, 1.0f}, {FX_Maximizer::Release, 1.0f}},
     1.0f,
     0,
     0.0f},
    {"FastAttack",
     90,
     {{FX_Limiter::Attack, 0.5f}},
     {{FX_Limiter::Attack, 0.0f}, {FX_Limiter::Drive, 0.5f}},
     kLimiterCeiling,
     64,
     kLimiterOver},
    {"DriveAndRelease",
     90,
     {{FX_Limiter::Attack, 0.5f}},
     {{FX_Limiter::Drive, 1.0f}, {FX_Limiter::Release, 0.0f}},
     kLimiterCeiling,
     64,
     kLimiterOver},
};

enum class When { BeforeRate, AfterRate, DuringSound };
enum class Start { Silence, Loud };

struct Case {
    const CeilingCase* effect;
    When when;
    Start start;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const char* when[] = {"BeforeRate", "AfterRate", "DuringSound"};
    return "type" + std::to_string(info.param.effect->type) + "_" + info.param.effect->label + "_"
           + when[static_cast<int>(info.param.when)]
           + (info.param.start == Start::Silence ? "_AfterSilence" : "_LoudFirst");
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const CeilingCase& c : kCases)
        for (When w : {When::BeforeRate, When::AfterRate, When::DuringSound})
            for (Start s : {Start::Silence, Start::Loud})
                all.push_back({&c, w, s});
    return all;
}

// Bursts of two tones, 30 ms at full scale and 70 ms 26 dB below, with sharp edges; the
// right channel's tones start at other phases.
constexpr size_t kPeriod = static_cast<size_t>(0.1 * kRate), kLoudPart = static_cast<size_t>(0.03 * kRate);

Stereo bursts(size_t frames)
{
    Stereo out(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double level = i % kPeriod < kLoudPart ? 1.0 : 0.05;
        for (int32_t c = 0; c < 2; ++c) {
            const double tone = 0.6 * std::sin(2.0 * kPi * 440.0 * t + c)
                                + 0.4 * std::sin(2.0 * kPi * 1234.0 * t + 2 * c);
            out.data[2 * i + static_cast<size_t>(c)] = static_cast<float>(level * tone);
        }
    }
    return out;
}

class FxCeilings : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(FxCeilings, TheOutputNeverPassesTheCeiling)
{
    const Case& c = GetParam();
    const CeilingCase& m = *c.effect;
    Settings stored = m.fixed;
    if (c.when == When::BeforeRate)
        stored.insert(stored.end(), m.changed.begin(), m.changed.end());
    auto fx = make(m.type, kRate, stored);
    ASSERT_NE(fx, nullptr) << m.type;
    auto apply = [&] {
        for (const auto& s : m.changed)
            fx->setParameter(s.first, s.second);
    };
    if (c.when == When::AfterRate)
        apply();

    // Half a second of silence (or none), then a second and a half of bursts; a change
    // during the sound comes 0.315 s into it, just ahead of a burst.
    const size_t silence = c.start == Start::Silence ? static_cast<size_t>(kRate / 2) : 0;
    const size_t loud = static_cast<size_t>(1.5f * kRate);
    const size_t changeAt = silence + static_cast<size_t>(0.315f * kRate);
    Stereo s(silence);
    const Stereo b = bursts(loud);
    s.data.insert(s.data.end(), b.data.begin(), b.data.end());
    size_t changedAt = s.frames(); // the first frame under the changed settings
    for (size_t at = 0; at < s.frames(); at += kBlock) {
        const auto n = static_cast<int32_t>(std::min<size_t>(kBlock, s.frames() - at));
        if (c.when == When::DuringSound && at <= changeAt && changeAt < at + static_cast<size_t>(n)) {
            apply();
            changedAt = at;
        }
        // Digital silence goes flagged, as the engine flags its mix buffer.
        bool silent = at + static_cast<size_t>(n) <= silence;
        fx->process(s.data.data() + 2 * at, n, 0.0, &silent);
    }
    const auto l = s.channel(0), r = s.channel(1);
    ASSERT_TRUE(allFinite(l) && allFinite(r));
    float peakSeen = 0.0f;
    size_t peakAt = 0, run = 0, longestRun = 0, runAt = 0;
    for (size_t i = 0; i < l.size(); ++i) {
        const float v = std::max(std::fabs(l[i]), std::fabs(r[i]));
        // A gain that comes down in time leaves a tone's peaks touching the ceiling a sample
        // at a time; one that comes too late meets it clipped, flat for several.
        run = v >= 0.9995f * m.ceiling ? run + 1 : 0;
        if (run > longestRun) {
            longestRun = run;
            runAt = i;
        }
        // A Drive raised while the sound plays is an onset of its own.
        if ((i >= silence && (i - silence) % kPeriod < m.onset) || (i >= changedAt && i - changedAt < m.onset))
            continue;
        if (v > peakSeen) {
            peakSeen = v;
            peakAt = i;
        }
    }
    // Sample peaks: only float rounding above the ceiling (0.01 dB).
    EXPECT_LE(peakSeen, m.ceiling * std::pow(10.0f, m.over / 20.0f) * 1.00115f)
        << 20.0 * std::log10(peakSeen / m.ceiling) << " dB over the ceiling at " << peakAt;
    EXPECT_GT(peakSeen, 0.5f * m.ceiling) << "the loud bursts reach the ceiling";
    if (m.onset == 0) {
        EXPECT_LE(longestRun, 2u) << "held at the ceiling for " << longestRun << " samples up to " << runAt;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, FxCeilings, ::testing::ValuesIn(cases()), caseName);

} // namespace fx_ceilings_unit
