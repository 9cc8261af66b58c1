// The organ DSP when the description document is missing (this executable embeds none):
// no patch, no parts, and still the DSP's own two parameters, their host records and their
// default controllers.
#include "frame/organ/ZunaDSP.h"

#include "frame/organ/OrganSpies.h"
#include "frame/router/Router.h"
#include "framework/StreamInfo.h"
#include "frame/organ/HidingInstanceAssignments.h"

#include <gtest/gtest.h>

namespace {

TEST(ZunaDspWithoutPatch, KeepsItsOwnParametersAndDoesNothingElse)
{
    spies::registerSpies(); // parts that would be built if there were a patch
    veskPlugin::vqStreamInfo stream;
    Router* router = new Router(nullptr);
    auto* dsp = new ZunaDSP(router, nullptr, nullptr, &stream);
    router->attachDsp(dsp);
    EXPECT_EQ(dsp->patch(), nullptr);
    EXPECT_EQ(dsp->organPart(), nullptr);
    EXPECT_EQ(dsp->cabinet(), nullptr);
    ASSERT_EQ(router->getParameterCount(false), 4);
    EXPECT_STREQ(router->getParameterInfo(2)->name, "CVPower");
    EXPECT_STREQ(router->getParameterInfo(3)->name, "Vibrato");
    router->setParameter(3, 0.2f);
    EXPECT_FLOAT_EQ(dsp->getParameter(1), 0.2f);

    HidingInstanceAssignments assignments(nullptr, router, dsp, dsp);
    dsp->setAssignments(&assignments);
    const auto records = assignments.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].slot, 76);
    EXPECT_EQ(records[1].slot, 77);

    EXPECT_TRUE(router->setStreamInfo(&stream)) << "no cabinet: nothing to load";
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_TRUE(dsp->postMidi(note));
    EXPECT_FALSE(dsp->midiEvent(note, 0, true)) << "no patch to take it";
    float left[32] = {}, right[32] = {};
    float* buffers[2] = {left, right};
    uint32_t flags = 0;
    router->process(buffers, buffers, 32, &flags, 0);
    EXPECT_EQ(dsp->queuedMidi(), 0);
    router->release();
    Vesk::Z6::destroyModuleRegistry();
}

} // namespace
