// The effects whose sound rests on random draws, set where the draws are heard: an instance
// plays alike whether it is the first of its type in the process or comes after others that
// have played, and a prepared instance starts its draws over. (The library's own test
// compares two instances of every type at its defaults.)
#include "ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace random_sources_unit {

using namespace enginetest;

struct Setting {
    const char* name;
    float value;
};

struct Case {
    const char* type;
    std::vector<Setting> settings;
};

std::string caseName(const ::testing::TestParamInfo<Case>& p) { return p.param.type; }

void configure(ModuleDriver& d, const Case& c)
{
    for (const Setting& s : c.settings)
        d.set(s.name, s.value);
    d.prepare();
}

// A second of noise in blocks of 480.
std::pair<std::vector<float>, std::vector<float>> play(ModuleDriver& d)
{
    auto l = measure::noise(48000, 51, 0.5f), r = measure::noise(48000, 52, 0.5f);
    d.run(l, r, 480);
    return {l, r};
}

// Samples where the two renderings part, and the largest difference.
struct Difference {
    size_t count = 0;
    float largest = 0.0f;
};

Difference compare(const std::pair<std::vector<float>, std::vector<float>>& a,
                   const std::pair<std::vector<float>, std::vector<float>>& b)
{
    Difference d;
    for (size_t i = 0; i < a.first.size(); ++i)
        for (float e : {a.first[i] - b.first[i], a.second[i] - b.second[i]})
            if (e != 0.0f) {
                ++d.count;
                d.largest = std::max(d.largest, std::fabs(e));
            }
    return d;
}

class RandomSources : public ::testing::TestWithParam<Case> {};

} // namespace random_sources_unit

using namespace random_sources_unit;

TEST_P(RandomSources, PlayAlikeInEveryInstanceAndStartOverWhenPrepared)
{
    const Case& c = GetParam();
    ModuleDriver first(c.type);
    ASSERT_NE(first.module, nullptr);
    configure(first, c);
    const auto expected = play(first);

    // Six more made and played in between, then the one compared.
    for (int i = 0; i < 6; ++i) {
        ModuleDriver other(c.type);
        configure(other, c);
        play(other);
    }
    ModuleDriver later(c.type);
    configure(later, c);
    const Difference instances = compare(expected, play(later));
    EXPECT_EQ(instances.count, 0u) << c.type << ": largest difference " << instances.largest;

    // The first instance, prepared again, plays as when it was new.
    first.prepare();
    const Difference prepared = compare(expected, play(first));
    EXPECT_EQ(prepared.count, 0u) << c.type << " prepared again: largest difference " << prepared.largest;
}

INSTANTIATE_TEST_SUITE_P(
    Effects, RandomSources,
    ::testing::Values(Case{"TapeDelay", {{"Feedback", 0.6f}}},
                      Case{"GrainCloud",
                           {{"RandomPan", 1.0f}, {"RandomPitch", 1.0f}, {"RandomDelay", 0.5f}, {"Probability", 0.5f}}},
                      Case{"FilterTapDelay", {{"ModMode", 0.6f}, {"ModRate", 0.9f}, {"ModDepth", 1.0f}}}, // S&H
                      Case{"Vinyl", {}}, Case{"Decimator", {{"Noise", 1.0f}, {"SampleRate", 0.5f}, {"LfoWave", 1.0f}}}),
    caseName);
