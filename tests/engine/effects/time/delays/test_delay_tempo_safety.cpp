// Every tempo-locked delay with a host tempo of 0, below zero, infinite or not a number: the
// clamped tempo keeps every length finite and every halving loop short.
#include "engine/core/modules/ModuleRegistry.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace enginetest;

namespace {

struct Case {
    const char* type;
    const char* sync;             // switched on first, or null when the module is always locked
    const char* second = nullptr; // a second switch of the same kind
};

class DelayTempo : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(DelayTempo, BrokenHostTempiGiveFiniteEchoes)
{
    const Case& c = GetParam();
    for (double tempo : {0.0, -10.0, std::nan(""), static_cast<double>(INFINITY), 1e-9, 1e9}) {
        ModuleDriver d(c.type, 48000.0f, 1536, tempo);
        ASSERT_NE(d.module, nullptr) << c.type;
        for (const char* name : {c.sync, c.second})
            if (name)
                d.set(name, 1.0f);
        d.info.setTempoValue(tempo);
        d.prepare();
        d.module->transportChanged(0x20, 0.0);
        auto l = measure::noise(24000, 3), r = measure::noise(24000, 4);
        d.run(l, r, 1536);
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r)) << c.type << " at " << tempo;
        EXPECT_LT(std::max(measure::peak(l), measure::peak(r)), 8.0f) << c.type << " at " << tempo;
    }
}

INSTANTIATE_TEST_SUITE_P(LockedDelays, DelayTempo,
                         ::testing::Values(Case{"Delay", "Sync"}, Case{"FinalDelay", "Sync"},
                                           Case{"DynamicDelay", "Sync"}, Case{"TapeDelay", "Sync"},
                                           Case{"FerruleDelay", "Sync"}, Case{"DiffuserDelay", nullptr},
                                           Case{"DiffusorDelayMKII", "Sync"},
                                           Case{"GrainCloud", "DelaySync", "RateSync"}, Case{"MultiTapDelay", "Sync"},
                                           Case{"FilterTapDelay", "Sync"}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.type); });
