#include "frame/router/Router.h"

#include "frame/router/FrameDoubles.h"
#include "framework/FourCC.h"
#include "framework/ObserverChain.h"
#include "framework/StreamInfo.h"

#include <gtest/gtest.h>

#include <thread>

namespace router_unit {

namespace {

using doubles::Automation;
using doubles::Dispatcher;
using doubles::Dsp;
using doubles::RecordingParent;

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        router = new Router(&parent);
        dsp = new Dsp;
        router->attachDsp(dsp);
        // Two extras: the part's Level (plain) and its Drive (through a translator).
        EXPECT_EQ(router->addParameter(new RouterParameterInfo(dsp->part, 0, "Amp ", nullptr)), 0);
        EXPECT_EQ(router->addParameter(new RouterParameterInfo(dsp->part, 2, "", new doubles::Halving)), 1);
        router->setAutomation(&automation);
        router->setDispatcher(&dispatcher);
    }
    void TearDown() override { router->release(); }

    RecordingParent parent;
    Automation automation;
    Dispatcher dispatcher;
    Router* router = nullptr;
    Dsp* dsp = nullptr;
};

TEST_F(RouterTest, PresentsPublicParametersThenExtras)
{
    EXPECT_EQ(router->getParameterCount(false), 32);
    EXPECT_EQ(router->getParameterCount(true), 36);
    EXPECT_EQ(router->getParameterInfo(3), dsp->getParameterInfo(3));
    EXPECT_EQ(router->getParameterInfo(30), router->extra(0));
    EXPECT_EQ(router->getParameterInfo(32), nullptr);

    router->setParameter(4, 0.9f);
    EXPECT_FLOAT_EQ(dsp->getParameter(4), 0.9f);
    router->setParameter(30, 0.6f);
    EXPECT_FLOAT_EQ(dsp->part->getParameter(0), 0.6f);
    router->setParameter(31, 0.8f); // through the translator
    EXPECT_FLOAT_EQ(dsp->part->getParameter(2), 0.4f);
    EXPECT_FLOAT_EQ(router->getParameter(31), 0.8f);
    EXPECT_FLOAT_EQ(router->getParameter(30), 0.6f);

    router->setParameter(32, 1.0f);
    EXPECT_EQ(router->getParameter(32), 0.0f);

    int32_t valid = 5;
    EXPECT_EQ(router->getParameterOffset(31, &valid), 0.0f);
    EXPECT_EQ(valid, 0);
    EXPECT_TRUE(router->isParameterAutomatable(31));
    EXPECT_EQ(router->indexOfChildParameter(dsp, 0), -1);
}

TEST_F(RouterTest, AParameterPublishedTwiceNamesItsOtherHostIndex)
{
    // The DSP's own parameter 3 again as the third extra (host index 32).
    ASSERT_EQ(router->addParameter(new RouterParameterInfo(dsp, 3, "", nullptr)), 2);
    EXPECT_EQ(router->sameParameterIndex(3), 32);
    EXPECT_EQ(router->sameParameterIndex(32), 3);
    // Shown once, or no host parameter at all.
    for (int32_t hostIndex : {0, 4, 29, 30, 31, 33, -1})
        EXPECT_EQ(router->sameParameterIndex(hostIndex), -1) << hostIndex;

    // Two extras of one part parameter name each other.
    ASSERT_EQ(router->addParameter(new RouterParameterInfo(dsp->part, 0, "", nullptr)), 3);
    EXPECT_EQ(router->sameParameterIndex(30), 33);
    EXPECT_EQ(router->sameParameterIndex(33), 30);
}

TEST_F(RouterTest, ARouterParameterCopiesItsTargetsRecord)
{
    const RouterParameterInfo* level = router->extra(0);
    EXPECT_STREQ(level->name, "Level");
    EXPECT_STREQ(level->displayName, "Amp Level");
    EXPECT_STREQ(level->help, "help");
    EXPECT_EQ(level->shortName, nullptr);
    EXPECT_FLOAT_EQ(level->defaultValue, 0.5f);

    class Renaming : public ParameterTranslator {
    public:
        void apply(RouterParameterInfo* record) override
        {
            record->setName("Organ Input");
            record->setDisplayName("Organ Input");
            record->defaultValue = 1.0f;
        }
    };
    dsp->part->setParameter(1, 0.1f);
    RouterParameterInfo renamed(dsp->part, 1, "", new Renaming);
    EXPECT_STREQ(renamed.name, "Organ Input");
    EXPECT_EQ(renamed.kind, 2);
    // With a translator, making the record sets the target to the record's default.
    EXPECT_FLOAT_EQ(dsp->part->getParameter(1), 1.0f);
    EXPECT_STREQ(dsp->part->getParameterInfo(1)->name, "Tone"); // the part's own record is unchanged

    RouterParameterInfo unnamed(dsp->part, 3, "X ", nullptr);
    EXPECT_EQ(unnamed.name, nullptr);
    EXPECT_EQ(unnamed.displayName, nullptr);
}

TEST_F(RouterTest, GesturesBecomeHostEdits)
{
    router->touchParameter(dsp, 7);
    router->editParameter(dsp, 7, 0.25f);
    router->releaseParameter(dsp, 7);
    router->touchParameter(dsp->part, 2);
    EXPECT_TRUE(router->extra(1)->isTouched());
    EXPECT_EQ(router->touchCount(), 1);
    router->editParameter(dsp->part, 2, 0.5f); // passed as the editor gives it
    router->releaseParameter(dsp->part, 2);
    EXPECT_FALSE(router->extra(1)->isTouched());
    EXPECT_EQ(router->touchCount(), 0);
    const std::vector<std::string> expected = {"begin 7",  "perform 7 0.250000",  "end 7",
                                               "begin 31", "perform 31 0.500000", "end 31"};
    EXPECT_EQ(automation.log, expected);
}

TEST_F(RouterTest, UnmappedGesturesAreDropped)
{
    router->touchParameter(dsp, 33); // internal: searched among the extras, none matches
    router->touchParameter(dsp->part, 1);
    router->touchParameter(nullptr, 1);
    EXPECT_TRUE(automation.log.empty());
    EXPECT_EQ(router->touchCount(), 0);

    router->setAutomation(nullptr);
    router->touchParameter(dsp, 7);
    router->editParameter(dsp, 7, 1.0f);
    router->releaseParameter(dsp, 7);
    EXPECT_EQ(router->touchCount(), 0);
    EXPECT_TRUE(automation.log.empty());
}

TEST_F(RouterTest, TheDspsOwnChildMappingComesBeforeTheExtras)
{
    dsp->mapsDrive = true;
    router->touchParameter(dsp->part, 2);
    EXPECT_FALSE(router->extra(1)->isTouched());
    EXPECT_EQ(automation.log, std::vector<std::string>{"begin 29"});
    // routerIndexOf does not ask the DSP.
    EXPECT_EQ(router->routerIndexOfParameter(dsp->part, 2), 31);
    EXPECT_EQ(router->routerIndexOfParameter(dsp, 30), -1);
    EXPECT_EQ(router->routerIndexOf(vqDSP::vqParameter(dsp, 12)), 12);
}

TEST_F(RouterTest, EditorLockSilencesAndWakesTheWidgets)
{
    const uint8_t on = 1;
    const uint8_t off = 0;
    EXPECT_FALSE(router->setData(vesk::fourCC("elck"), &on, 1));
    EXPECT_FALSE(dispatcher.notifying);
    EXPECT_FALSE(router->setData(vesk::fourCC("elck"), &off, 1));
    EXPECT_TRUE(dispatcher.notifying);
    EXPECT_EQ(dispatcher.resends, 1);
    EXPECT_TRUE(dsp->calls.empty());

    router->setDispatcher(nullptr);
    EXPECT_FALSE(router->setData(vesk::fourCC("elck"), &on, 1));
    EXPECT_FALSE(router->setData(vesk::fourCC("elck"), nullptr, 0));

    EXPECT_TRUE(router->setData(vesk::fourCC("chnk"), "abc", 3));
    ASSERT_EQ(dsp->calls.size(), 1u);
    EXPECT_EQ(dsp->calls[0].bytes, "abc");
}

TEST_F(RouterTest, NoticesReachTheParentUnlessTheStreamIsChanging)
{
    veskPlugin::vqStreamInfo info;
    EXPECT_TRUE(router->setStreamInfo(&info));
    EXPECT_EQ(dsp->getStreamInfo(), &info);
    EXPECT_TRUE(parent.notices.empty());

    dsp->postNotice(dsp, 5);
    dsp->postNotice(dsp->part, 2);
    dsp->postNotice(dsp->part, 3); // no host index
    ASSERT_EQ(parent.notices.size(), 2u);
    EXPECT_EQ(parent.notices[0].child, static_cast<veskPlugin::IDSPInterface*>(router));
    EXPECT_EQ(parent.notices[0].index, 5);
    EXPECT_EQ(parent.notices[1].index, 31);
}

TEST_F(RouterTest, AutomationStatesGrowAndLightTheBoundWidget)
{
    EXPECT_EQ(router->automationStates().size(), 32u);
    router->setAutomationState(40, 1);
    EXPECT_EQ(router->automationStates().size(), 41u);
    EXPECT_TRUE(dispatcher.shown.empty());

    router->setAutomationState(31, 2);
    router->setAutomationState(3, 1);
    ASSERT_EQ(dispatcher.shown.size(), 2u);
    EXPECT_EQ(dispatcher.shown[0].module, static_cast<veskPlugin::IDSPInterface*>(dsp->part));
    EXPECT_EQ(dispatcher.shown[0].index, 2);
    EXPECT_EQ(dispatcher.shown[0].state, 2);
    EXPECT_EQ(dispatcher.shown[1].module, static_cast<veskPlugin::IDSPInterface*>(dsp));
    EXPECT_EQ(dispatcher.shown[1].index, 3);

    dispatcher.shown.clear();
    router->resendAutomationState(dsp->part, 2);
    router->resendAutomationState(dsp->part, 1); // no host index: nothing
    ASSERT_EQ(dispatcher.shown.size(), 1u);
    EXPECT_EQ(dispatcher.shown[0].state, 2);

    dispatcher.shown.clear();
    router->resetAutomationLightsFromCache();
    EXPECT_EQ(dispatcher.shown.size(), 32u); // 41 stored, 32 of them map to a parameter
    router->setAutomationState(-1, 1);
    EXPECT_EQ(router->automationStates().size(), 41u);
}

TEST_F(RouterTest, ResendsEveryHostValueToTheParent)
{
    router->setParameter(31, 0.8f);
    router->resendParametersToHost();
    ASSERT_EQ(parent.changes.size(), 32u);
    EXPECT_EQ(parent.changes[0].child, static_cast<veskPlugin::IDSPInterface*>(router));
    EXPECT_FLOAT_EQ(parent.changes[3].value, 0.03f);
    EXPECT_EQ(parent.changes[31].index, 31);
    EXPECT_FLOAT_EQ(parent.changes[31].value, 0.4f); // the target's own value
}

TEST_F(RouterTest, CompareLightForValuesWithoutAHostIndex)
{
    router->onSomeValueChanged(dsp, 4);
    router->onSomeValueChanged(dsp->part, 2);
    EXPECT_TRUE(parent.changes.empty());
    router->onSomeValueChanged(dsp->part, 1);
    router->onSomeValueChanged(dsp->part, 1);
    router->activateCompareLight();
    ASSERT_EQ(parent.changes.size(), 3u);
    EXPECT_EQ(parent.changes[0].child, nullptr);
    EXPECT_EQ(parent.changes[0].index, -1);
}

TEST_F(RouterTest, PassesMidiIdleAndChildChangesThrough)
{
    const uint8_t noteOn[3] = {0x90, 60, 100};
    EXPECT_TRUE(router->midiEvent(noteOn, 0, true));
    EXPECT_EQ(dsp->midi.size(), 1u);
    int32_t length = 3;
    EXPECT_EQ(router->getMidiOutput(0, 64, &length, nullptr), nullptr);
    EXPECT_EQ(length, 0);

    router->childParameterChanged(dsp, 2, 0.5f);
    router->childNotice(dsp, 9);
    EXPECT_EQ(parent.changes.size(), 1u);
    EXPECT_EQ(parent.notices.size(), 1u);

    // The router's idle is the DSP's: values parked from the audio thread arrive.
    class Later : public vqObserver {
    public:
        void notify(vqDSP*, int32_t kind, int32_t index, float value, void*, int32_t) override
        {
            if (kind == KindParameter)
                heard.push_back(index);
        }
        std::vector<int32_t> heard;
    } later;
    vqDSPProxy proxy(dsp, &later);
    proxy.attach();
    std::thread audio([&] { router->setParameter(6, 0.5f); });
    audio.join();
    EXPECT_TRUE(later.heard.empty());
    router->idle();
    EXPECT_EQ(later.heard, std::vector<int32_t>{6});
}

// The organ builds a second router over the same DSP that must not release it.
class SharingRouter : public Router {
public:
    using Router::Router;
    ~SharingRouter() override { forgetDsp(); }
};

TEST(RouterOwnership, TheOwningRouterReleasesTheDspWhicheverGoesFirst)
{
    for (bool ownerFirst : {true, false}) {
        auto* dsp = new Dsp;
        std::vector<int32_t> kinds;
        class Watch : public vqObserver {
        public:
            explicit Watch(std::vector<int32_t>& k) : kinds(k) {}
            void notify(vqDSP*, int32_t kind, int32_t, float, void*, int32_t) override { kinds.push_back(kind); }
            std::vector<int32_t>& kinds;
        } watch(kinds);
        vqDSPProxy proxy(dsp, &watch);
        proxy.attach();
        auto* owner = new Router(nullptr);
        auto* sharer = new SharingRouter(nullptr);
        owner->attachDsp(dsp);
        sharer->attachDsp(dsp);
        EXPECT_EQ(sharer->getParameterCount(false), 30);
        if (ownerFirst) {
            owner->release();
            EXPECT_EQ(sharer->dsp(), nullptr); // heard the release
            EXPECT_EQ(sharer->getParameterCount(false), 0);
            sharer->idle();
            sharer->release();
        } else {
            sharer->release();
            dsp->setParameter(0, 0.5f); // the chain no longer reaches the gone router
            owner->release();
        }
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.back(), vqObserver::KindRelease);
    }
}

TEST(RouterOwnership, AttachingAnotherDspReleasesTheFirst)
{
    bool released = false;
    class Flag : public vqObserver {
    public:
        explicit Flag(bool& f) : flag(f) {}
        void notify(vqDSP*, int32_t kind, int32_t, float, void*, int32_t) override
        {
            if (kind == KindRelease)
                flag = true;
        }
        bool& flag;
    } flag(released);
    auto* first = new Dsp;
    vqDSPProxy proxy(first, &flag);
    proxy.attach();
    Router router(nullptr);
    router.attachDsp(first);
    router.attachDsp(first); // the same one again: kept
    EXPECT_FALSE(released);
    router.attachDsp(new Dsp);
    EXPECT_TRUE(released);
}

} // namespace

} // namespace router_unit
