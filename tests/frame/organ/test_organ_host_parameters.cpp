// The whole organ's host parameters as a VST 3 host reads them: a change the organ makes itself
// (a MIDI controller its assignments map, a gesture in its editor) reaches the host's component
// handler under every host parameter that shows the changed value. The instrument publishes
// the scanner's switch and mode twice, at 0 and 18 and at 1 and 19; the effect edition once.
#include "frame/organ/OrganVstRig.h"
#include "frame/router/Router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace organ_host_parameters_unit {

using namespace organrig;
using Kind = zunahost::ComponentHandler::Kind;

namespace {

constexpr int32 kBlock = 512;
constexpr int kScannerController = 76; // the default map's controller for the scanner switch

struct Shown {
    ParamID first;
    ParamID second; // the same value's other host parameter; kNoParamId for none
};
#if defined(ZUNA_EDITION_FX)
constexpr Shown kScannerSwitch{0, kNoParamId};
constexpr Shown kScannerMode{1, kNoParamId};
#else
constexpr Shown kScannerSwitch{0, 18};
constexpr Shown kScannerMode{1, 19};
#endif

class OrganHostParameters : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start(44100.0, kBlock));
        router = vesk::findInterface<Router>(rig.plugin, vesk::InterfaceId::Router);
        ASSERT_NE(router, nullptr);
        rig.process(kBlock);
        rig.handler->calls.clear();
    }

    // The host parameters the handler heard of with this kind of call, in order; the values
    // performed.
    std::vector<ParamID> heard(Kind kind) const
    {
        std::vector<ParamID> ids;
        for (const auto& call : rig.handler->calls)
            if (call.kind == kind)
                ids.push_back(call.id);
        return ids;
    }
    std::vector<double> performedValues() const
    {
        std::vector<double> values;
        for (const auto& call : rig.handler->calls)
            if (call.kind == Kind::Perform)
                values.push_back(call.value);
        return values;
    }
    static std::vector<ParamID> both(const Shown& shown)
    {
        std::vector<ParamID> ids{shown.first};
        if (shown.second != kNoParamId)
            ids.push_back(shown.second);
        return ids;
    }

    OrganRig rig;
    Router* router = nullptr;
};

} // namespace

TEST_F(OrganHostParameters, AControllerThatSwitchesTheScannerIsReportedUnderEveryHostParameterShowingIt)
{
    ParamID id = 0;
    ASSERT_EQ(rig.controller->getMidiControllerAssignment(0, 0, kScannerController, id), kResultOk);
    auto changes = make<zunahost::ParameterChanges>();
    changes->add(id, 0, 1.0);
    rig.process(kBlock, nullptr, changes.get());

    EXPECT_EQ(heard(Kind::Perform), both(kScannerSwitch));
    for (double value : performedValues())
        EXPECT_DOUBLE_EQ(value, 1.0);
    for (ParamID shown : both(kScannerSwitch))
        EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(shown), 1.0) << shown;
}

TEST_F(OrganHostParameters, AnEditorGestureOnTheScannerIsReportedUnderEveryHostParameterShowingIt)
{
    // The editor's widgets are bound to the DSP's own two parameters; the router maps them.
    for (const Shown& shown : {kScannerSwitch, kScannerMode}) {
        rig.handler->calls.clear();
        const auto index = static_cast<long>(shown.first);
        router->touchParameter(router->dsp(), index);
        router->editParameter(router->dsp(), index, 0.4f);
        router->releaseParameter(router->dsp(), index);

        EXPECT_EQ(heard(Kind::Begin), both(shown));
        EXPECT_EQ(heard(Kind::Perform), both(shown));
        EXPECT_EQ(heard(Kind::End), both(shown));
        for (double value : performedValues())
            EXPECT_DOUBLE_EQ(value, static_cast<double>(0.4f));
        // Each begin comes before its perform, and each end after it.
        ASSERT_FALSE(rig.handler->calls.empty());
        EXPECT_EQ(rig.handler->calls.front().kind, Kind::Begin);
        EXPECT_EQ(rig.handler->calls.back().kind, Kind::End);
    }
}

TEST_F(OrganHostParameters, AParameterShownOnceIsReportedOnce)
{
    // The cabinet's Output, moved by its default controller 7.
    ParamID id = 0;
    ASSERT_EQ(rig.controller->getMidiControllerAssignment(0, 0, 7, id), kResultOk);
    auto changes = make<zunahost::ParameterChanges>();
    changes->add(id, 0, 0.25);
    rig.process(kBlock, nullptr, changes.get());

    const std::vector<ParamID> performed = heard(Kind::Perform);
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(router->sameParameterIndex(static_cast<int32_t>(performed[0])), -1);
}

TEST_F(OrganHostParameters, AValueOutsideTheRangeShowsTheTextOfTheValueItWouldSet)
{
    auto shown = [&](ParamID id, double value) {
        String128 text{};
        EXPECT_EQ(rig.controller->getParamStringByValue(id, value, text), kResultOk);
        std::string narrow;
        for (int i = 0; i < 128 && text[i]; ++i)
            narrow.push_back(static_cast<char>(text[i]));
        return narrow;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto count = static_cast<ParamID>(rig.processor->dspParameterCount());
    ASSERT_GT(count, 0u);
    for (ParamID id = 0; id < count; ++id) {
        // Taken at the nearer end of the range.
        EXPECT_EQ(shown(id, -0.5), shown(id, 0.0)) << id;
        EXPECT_EQ(shown(id, 1.5), shown(id, 1.0)) << id;
        EXPECT_EQ(shown(id, 1e30), shown(id, 1.0)) << id;
        // Refused: the parameter keeps its value.
        const double current = rig.controller->getParamNormalized(id);
        for (double refused : {nan, inf, -inf})
            EXPECT_EQ(shown(id, refused), shown(id, current)) << id;
    }
}

#if !defined(ZUNA_EDITION_FX)
// The scanner switch's text says what is heard: a key played with the switch at a value
// sounds as with the switch fully on exactly where the host reads "On".
TEST(OrganScannerSwitch, ShowsOnWhereverTheScannerPlays)
{
    auto play = [](double power, std::string* text) {
        OrganRig rig;
        EXPECT_TRUE(rig.start(44100.0, kBlock));
        auto changes = make<zunahost::ParameterChanges>();
        changes->add(kScannerSwitch.first, 0, power);
        rig.process(kBlock, nullptr, changes.get());
        if (text) {
            String128 shown{};
            EXPECT_EQ(rig.controller->getParamStringByValue(kScannerSwitch.first, power, shown), kResultOk);
            text->clear();
            for (int i = 0; i < 128 && shown[i]; ++i)
                text->push_back(static_cast<char>(shown[i]));
        }
        auto events = make<zunahost::EventList>();
        events->events.push_back(zunahost::noteEvent(true, 0, 0, 60, 0.8f));
        return rig.render(8192, kBlock, events.get());
    };
    auto differ = [](const std::vector<float>& a, const std::vector<float>& b) {
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (std::fabs(a[i] - b[i]) > 1e-6f)
                return true;
        return false;
    };
    const std::vector<float> off = play(0.0, nullptr);
    const std::vector<float> on = play(1.0, nullptr);
    ASSERT_TRUE(differ(off, on));
    for (double power : {0.25, 0.49, 0.5, 0.51, 0.75}) {
        std::string text;
        const std::vector<float> heard = play(power, &text);
        const bool playsOn = !differ(heard, on);
        EXPECT_TRUE(playsOn || !differ(heard, off)) << power;
        EXPECT_EQ(text, playsOn ? "On" : "Off") << power;
    }
}
#endif

} // namespace organ_host_parameters_unit
