// The VST 2 adapter over the VST 3 processor and controller, in process, with the recording
// test instance behind them: the effect record, capabilities, vendor-specific calls, host
// recognition, programs, parameters, MIDI and blocks of any length, chunks, automation and
// the idle tick.
#include "frame/vst3/VstTestInstance.h"
#include "frame/vst2/vst2_test_host.h"

#include "frame/vst3/HostContextTables.h"
#include "frame/presets/PresetBrowserBase.h"
#include "frame/presets/ProgramDefaults.h"
#include "framework/StreamInfo.h"
#include "frame/vst3/VeskVstController.h"
#include "frame/vst3/VeskVstProcess.h"
#include "frame/vst2/Vst2Entry.h"
#include "frame/vst2/Vst2VeskWrapper.h"
#include "frame/vst3/VstIds.h"
#include "framework/FourCC.h"
#include "platform/Denormals.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {

using namespace vsttest;
using namespace vst2test;
using namespace Steinberg;
using namespace Steinberg::Vst;
namespace hostTables = veskVst::hostTables;

class Adapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTestClasses();
        currentHost() = &host;
        effect = veskVst::vstPluginMain(&hostCallback);
        ASSERT_NE(effect, nullptr);
        wrapper = static_cast<VESKVst2Wrapper*>(Vst2Wrapper::fromEffect(effect));
        ASSERT_NE(wrapper, nullptr);
        processor = dynamic_cast<VeskVstProcess*>(wrapper->processor());
        ASSERT_NE(processor, nullptr);
        instance = static_cast<Instance*>(processor->pluginInstance());
        dsp = instance->recordingDsp();
    }
    void TearDown() override
    {
        if (effect)
            call(vst2::effClose);
        currentHost() = nullptr;
        // Nothing of this test stays in the process-wide tables.
        EXPECT_EQ(hostTables::processorCount(), 0u);
        EXPECT_EQ(hostTables::controllerCount(), 0u);
        EXPECT_EQ(InfoObject::liveCount(), 0);
    }

    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    void start(float rate = 44100.0f, intptr_t block = 512)
    {
        call(vst2::effOpen);
        call(vst2::effSetSampleRate, 0, 0, nullptr, rate);
        call(vst2::effSetBlockSize, 0, block);
        call(vst2::effMainsChanged, 0, 1);
    }
    // One block of n samples; outputs start as NaN so that unwritten samples show.
    void process(int32_t n, VstEvents* events = nullptr)
    {
        if (events)
            call(vst2::effProcessEvents, 0, 0, events);
        for (int c = 0; c < 2; ++c) {
            out[c].assign(static_cast<std::size_t>(std::max(n, 1)), std::numeric_limits<float>::quiet_NaN());
            in[c].assign(out[c].size(), 0.25f);
        }
        float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        effect->processReplacing(effect, ins, outs, n);
    }
    std::vector<std::string> takeLog()
    {
        std::vector<std::string> log;
        log.swap(dsp->log);
        dsp->chunks.clear();
        return log;
    }
    std::string text(int32_t opcode, int32_t index, std::size_t size = 64)
    {
        std::vector<char> buffer(size + 16, 'x');
        call(opcode, index, 0, buffer.data());
        for (std::size_t i = size; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 'x') << "wrote past " << size << " bytes";
        return buffer.data();
    }

    TestHost host;
    AEffect* effect = nullptr;
    VESKVst2Wrapper* wrapper = nullptr;
    VeskVstProcess* processor = nullptr;
    Instance* instance = nullptr;
    RecordingDsp* dsp = nullptr;
    std::vector<float> out[2];
    std::vector<float> in[2];
};

// ---- The effect record and the host's questions -----------------------------------------

TEST_F(Adapter, EffectRecordDescribesTheInstrument)
{
    EXPECT_EQ(effect->magic, vst2::kEffectMagic);
    EXPECT_EQ(effect->object, static_cast<void*>(wrapper));
    // One VST 2 parameter per router parameter; the hidden MIDI-controller stand-ins stay out.
    EXPECT_EQ(effect->numParams, RecordingDsp::kPublicCount);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->numPrograms, 1);
    EXPECT_EQ(effect->flags, vst2::effFlagsCanReplacing | vst2::effFlagsProgramChunks | vst2::effFlagsIsSynth);
    EXPECT_EQ(effect->uniqueID, veskVst::vst2UniqueIdFromText(QStringLiteral("Zuna")));
    EXPECT_EQ(effect->uniqueID & 0xFF, 'Z');
    EXPECT_EQ(effect->version, 0x01040052);
    EXPECT_NE(effect->processReplacing, nullptr);
    EXPECT_NE(effect->process, nullptr);
    EXPECT_EQ(effect->processDoubleReplacing, nullptr);

    EXPECT_EQ(call(vst2::effGetVendorVersion), 0x01040052);
    EXPECT_EQ(call(vst2::effGetVstVersion), 2400);
    EXPECT_EQ(call(vst2::effGetPlugCategory), vst2::kPlugCategSynth);
    EXPECT_EQ(text(vst2::effGetEffectName, 0, 32), "Zuna");
    EXPECT_EQ(text(vst2::effGetProductString, 0, 64), "Zuna");
    EXPECT_EQ(text(vst2::effGetVendorString, 0, 64), "Veskara");
    EXPECT_EQ(call(vst2::effGetNumMidiInputChannels), 16);
    EXPECT_EQ(call(vst2::effGetNumMidiOutputChannels), 0);
    EXPECT_EQ(text(vst2::effGetProgramName, 0, 24), "Default");
    EXPECT_EQ(text(vst2::effGetProgramNameIndexed, 0, 24), "Default");
    EXPECT_EQ(call(vst2::effGetProgramNameIndexed, 1, 0, std::vector<char>(32).data()), 0);

    VstPinProperties pin{};
    ASSERT_EQ(call(vst2::effGetOutputProperties, 0, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "MainOut1 L");
    EXPECT_EQ(pin.flags & vst2::kVstPinIsStereo, vst2::kVstPinIsStereo);
    ASSERT_EQ(call(vst2::effGetInputProperties, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "In1 R");
    EXPECT_EQ(call(vst2::effGetOutputProperties, 2, 0, &pin), 0);
}

TEST_F(Adapter, WithoutAnEditorTheEditorCallsAnswerNoEditor)
{
    EXPECT_EQ(effect->flags & vst2::effFlagsHasEditor, 0);
    ERect* rect = reinterpret_cast<ERect*>(1);
    EXPECT_EQ(call(vst2::effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    int parent = 0;
    EXPECT_EQ(call(vst2::effEditOpen, 0, 0, &parent), 0);
    EXPECT_EQ(call(vst2::effEditClose), 0);
    EXPECT_EQ(call(vst2::effEditIdle), 0);
}

struct CapabilityCase {
    const char* text;
    intptr_t answer;
};

class Capabilities : public Adapter,
                     public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(Capabilities, AnswerAsTheTableSays)
{
    std::string text = GetParam().text;
    EXPECT_EQ(call(vst2::effCanDo, 0, 0, text.data()), GetParam().answer) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Capabilities,
    ::testing::Values(CapabilityCase{"hasKovExtensions", 0x31415927}, CapabilityCase{"HASKOVEXTENSIONS", 0x31415927},
                      CapabilityCase{"hasKovExtensionsToo", 0}, CapabilityCase{"sendSysexToVelkorPro", -1},
                      CapabilityCase{"sendVstEvents", -1}, CapabilityCase{"sendVstMidiEvent", -1},
                      CapabilityCase{"receiveVstEvents", -1}, CapabilityCase{"receiveVstMidiEvent", 1},
                      CapabilityCase{"RECEIVEVSTMIDIEVENT", 1}, CapabilityCase{"receiveVstTimeInfo", 1},
                      CapabilityCase{"offline", 1}, CapabilityCase{"midiProgramNames", -1},
                      CapabilityCase{"bypass", -1}, CapabilityCase{"supportsViewDpiScaling", 0},
                      CapabilityCase{"", 0}));

TEST_F(Adapter, OfflineAnswersZeroWhileTheEffectProcesses)
{
    start();
    std::string text = "offline";
    EXPECT_EQ(call(vst2::effCanDo, 0, 0, text.data()), 0);
    call(vst2::effMainsChanged, 0, 0);
    EXPECT_EQ(call(vst2::effCanDo, 0, 0, text.data()), 1);
    // The question left the real-time set-up in place.
    EXPECT_FALSE(processor->streamInfo()->isOffline());
}

// ---- Vendor-specific calls ------------------------------------------------------------------

TEST_F(Adapter, VendorSpecificCallsFollowTheirCodes)
{
    const int32_t kov = vesk::fourCC("Kov!");
    char* name = nullptr;
    EXPECT_EQ(call(vst2::effVendorSpecific, kov, vesk::fourCC("gNAM"), &name, -1.0f), 0x31415926);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, ""); // no preset controller yet: the name stays empty
    // Without a place for the address nothing happens.
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("KOV!"), vesk::fourCC("gNAM"), nullptr, 0.0f), 0);

    // The sister hosts' calls go to the processor's extension.
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("Qor!"), 0, nullptr, 1.0f), 0x31415926);
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("QOR!"), 0, nullptr, 1.0f), 0x31415926);
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("Qor!"), 0, nullptr, 0.5f), 0);
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("vekR"), 0, nullptr, 1.0f), 0);
    EXPECT_EQ(call(vst2::effVendorSpecific, kov, vesk::fourCC("othr"), nullptr, 1.0f), 0);

    // The class id, and the editor's wheel.
    Uid id{};
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("stCA"), vesk::fourCC("FUID"), &id), 1);
    EXPECT_EQ(id, veskVst::classIdentity().processorClassId);
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("stCa"), vesk::fourCC("FUID"), nullptr), 0);
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("stCa"), vesk::fourCC("Whee"), nullptr, 1.0f), 1);
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("abcd"), 0, nullptr, 1.0f), 0);
}

TEST_F(Adapter, OwnInterfacesReachTheHostCallback)
{
    // The processor and controller see the adapter as their host context.
    EXPECT_EQ(processor->hostContext(), static_cast<FUnknown*>(static_cast<IComponentHandler*>(wrapper)));
    IPtr<IVstHostVendorSpecific> vendor = queryInterfaceOf<IVstHostVendorSpecific>(processor->hostContext());
    ASSERT_TRUE(vendor);
    EXPECT_EQ(vendor->hostVendorSpecific(3, 4, nullptr, 0.5f), 77);
    ASSERT_EQ(host.count(vst2::audioMasterVendorSpecific), 1);
    EXPECT_EQ(host.calls.back().index, 3);
    EXPECT_EQ(host.calls.back().value, 4);
    EXPECT_FLOAT_EQ(host.calls.back().opt, 0.5f);
    EXPECT_STREQ(vendor->getHostVendor(), "Test Vendor");
    EXPECT_STREQ(vendor->getHostProduct(), "Test Host");
    host.answersStrings = false;
    EXPECT_STREQ(vendor->getHostVendor(), "");

    IPtr<IVstSetCurrentProgram> program = queryInterfaceOf<IVstSetCurrentProgram>(processor->hostContext());
    ASSERT_TRUE(program);
    program->setCurrentProgram(5);
    EXPECT_EQ(call(vst2::effGetProgram), 5);
}

// ---- Host recognition and programs ----------------------------------------------------------

struct HostCase {
    const char* product;
    int32 type;
};

class HostTypes : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostTypes, ClassifyTheProductString)
{
    EXPECT_EQ(VESKVst2Wrapper::classifyHost(GetParam().product), GetParam().type) << GetParam().product;
}

INSTANTIATE_TEST_SUITE_P(Table, HostTypes,
                         ::testing::Values(HostCase{"Qor", 0}, HostCase{"qor", 0}, HostCase{"BASTORN", 0},
                                           HostCase{"Qor 2", 1}, HostCase{"qrx", 4}, HostCase{"My Cubase Pro 12", 2},
                                           HostCase{"CUBASE", 2}, HostCase{"WaveLab", 3},
                                           HostCase{"WaveLab Elements", 3}, HostCase{"wavelab", 1},
                                           HostCase{"Symbiosis", 5}, HostCase{"symbiosis", 1}, HostCase{"Ardour", 1},
                                           HostCase{"", 1}));

TEST_F(Adapter, HostTypeIsAskedForOnceAndKept)
{
    EXPECT_EQ(wrapper->getHostType(), 1); // "Test Host"
    const int asked = host.productQueries;
    EXPECT_GE(asked, 1);
    host.product = "qor";
    EXPECT_EQ(wrapper->getHostType(), 1);
    EXPECT_EQ(host.productQueries, asked);
}

TEST(AdapterHostType, SisterHostInLowerCaseIsTypeZeroAndItsProgramsGoToTheController)
{
    registerTestClasses();
    TestHost host;
    host.product = "bastorn";
    currentHost() = &host;
    AEffect* effect = veskVst::vstPluginMain(&hostCallback);
    ASSERT_NE(effect, nullptr);
    auto* wrapper = static_cast<VESKVst2Wrapper*>(Vst2Wrapper::fromEffect(effect));
    EXPECT_EQ(wrapper->getHostType(), 0);
    effect->dispatcher(effect, vst2::effSetProgram, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(effect->dispatcher(effect, vst2::effGetProgram, 0, 0, nullptr, 0.0f), 0);
    effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
    currentHost() = nullptr;
}

// A preset browser over fixed names and paths, and the preset controller over it as the
// instance offers it under the program list and program change ids.
class Browser : public veskPresetBrowser::PresetBrowserBase {
public:
    std::vector<QString> names{"Default", "Jazz", "Gospel"};
    std::vector<QString> paths{"Default", "Styles/Jazz", "Styles/Gospel"};
    int32_t current = 1;
    std::vector<unsigned int> loads;

    int32_t itemListSize() const override { return static_cast<int32_t>(names.size()); }
    QString itemName(int32_t index) const override { return names[static_cast<std::size_t>(index)]; }
    int32_t itemCount() const override { return static_cast<int32_t>(names.size()); }
    int32_t currentIndex() const override { return current; }
    QString itemPath(unsigned int index) override { return index < paths.size() ? paths[index] : QString(); }
    int indexOfPreset(const QString&) override { return 0; }
    bool loadPatchByIndex(unsigned int index) override
    {
        loads.push_back(index);
        if (index >= names.size())
            return false;
        current = static_cast<int32_t>(index);
        return true;
    }
};

class Programs : public vesk::CInterfaceComponent,
                 public veskPresetBrowser::ProgramChangeDefaultImpl,
                 public veskPresetBrowser::ProgramListDefaultImpl {
public:
    explicit Programs(Browser* b) : browser(b) {}
    veskPresetBrowser::PresetBrowserBase* presetBrowser() override { return browser; }
    Browser* browser;
};

struct ProgramHostCase {
    const char* product;
    std::vector<unsigned int> loads; // what effSetProgram(2) loads
};

class AdapterPrograms : public ::testing::TestWithParam<ProgramHostCase> {};

TEST_P(AdapterPrograms, EveryHostChoosesAndNamesPresets)
{
    static int argc = 1;
    static char name[] = "test_frame_vst2_adapter";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    registerTestClasses();
    TestHost host;
    host.product = GetParam().product;
    currentHost() = &host;
    AEffect* effect = veskVst::vstPluginMain(&hostCallback);
    ASSERT_NE(effect, nullptr);
    auto* wrapper = static_cast<VESKVst2Wrapper*>(Vst2Wrapper::fromEffect(effect));
    auto* processor = dynamic_cast<VeskVstProcess*>(wrapper->processor());
    auto* instance = static_cast<Instance*>(processor->pluginInstance());
    Browser browser;
    Programs programs(&browser);
    instance->insertInterface(&programs, vesk::InterfaceId::ProgramList);
    instance->insertInterface(&programs, vesk::InterfaceId::ProgramChange);
    processor->programListChanged(); // the list is rebuilt and the host told of it
    auto call = [&](int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    };

    // The rebuilt list told the adapter which program is current; its path is the name.
    EXPECT_EQ(call(vst2::effGetProgram, 0, 0, nullptr, 0.0f), 1);
    char* text = nullptr;
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("Kov!"), vesk::fourCC("gNAM"), &text, -1.0f), 0x31415926);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Styles/Jazz");
    EXPECT_EQ(call(vst2::effVendorSpecific, vesk::fourCC("Kov!"), vesk::fourCC("gNAM"), &text, 2.0f), 0x31415926);
    EXPECT_STREQ(text, "Styles/Gospel");

    call(vst2::effSetProgram, 0, 2, nullptr, 0.0f);
    EXPECT_EQ(browser.loads, GetParam().loads);
    EXPECT_EQ(call(vst2::effGetProgram, 0, 0, nullptr, 0.0f), 2);
    EXPECT_EQ(effect->numPrograms, 3);
    char programName[vst2::kVstMaxProgNameLen] = {};
    EXPECT_EQ(call(vst2::effGetProgramNameIndexed, 1, 0, programName, 0.0f), 1);
    EXPECT_STREQ(programName, "Jazz");

    // A program the instance refuses does not become the current one.
    call(vst2::effSetProgram, 0, 7, nullptr, 0.0f);
    EXPECT_EQ(browser.loads.back(), 7u);
    EXPECT_EQ(call(vst2::effGetProgram, 0, 0, nullptr, 0.0f), 2);

    // A MIDI program change selects that program through the controller's program-change
    // parameter; the load is the UI thread's, at the processor's next tick.
    call(vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
    VstMidiEvent change = midiEvent(0, 0xC0, 0, 0);
    EventBlock block({reinterpret_cast<VstEvent*>(&change)});
    call(vst2::effProcessEvents, 0, 0, block.get(), 0.0f);
    std::vector<float> l(64), r(64);
    float* ins[2] = {l.data(), r.data()};
    float* outs[2] = {l.data(), r.data()};
    effect->processReplacing(effect, ins, outs, 64);
    EXPECT_EQ(browser.loads.size(), 2u) << "nothing loads on the audio thread";
    processor->onTick();
    ASSERT_EQ(browser.loads.size(), 3u);
    EXPECT_EQ(browser.loads.back(), 0u);
    EXPECT_EQ(call(vst2::effGetProgram, 0, 0, nullptr, 0.0f), 0);
    call(vst2::effMainsChanged, 0, 0, nullptr, 0.0f);

    instance->removeInterface(vesk::InterfaceId::ProgramList);
    instance->removeInterface(vesk::InterfaceId::ProgramChange);
    call(vst2::effClose, 0, 0, nullptr, 0.0f);
    currentHost() = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Hosts, AdapterPrograms,
                         ::testing::Values(ProgramHostCase{"Qor", {2}}, ProgramHostCase{"QRX", {2}},
                                           ProgramHostCase{"Ardour", {2}}));

TEST(AdapterEntry, NoEffectWhenTheHostAnswersZeroToTheVersionQuery)
{
    registerTestClasses();
    TestHost host;
    host.version = 0;
    currentHost() = &host;
    const int before = InfoObject::createdCount();
    EXPECT_EQ(veskVst::vstPluginMain(&hostCallback), nullptr);
    EXPECT_EQ(veskVst::vstPluginMain(nullptr), nullptr);
    EXPECT_EQ(InfoObject::createdCount(), before) << "nothing was created";
    EXPECT_EQ(hostTables::processorCount(), 0u);
    currentHost() = nullptr;
}

TEST(AdapterEntry, WithoutAHostCallbackTheHostIsOfTypeOneAndAnswersNothing)
{
    registerTestClasses();
    VESKVst2Wrapper* wrapper = veskVst::createEffectInstance(nullptr);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getHostType(), 1);
    EXPECT_STREQ(wrapper->getHostVendor(), "");
    EXPECT_STREQ(wrapper->getHostProduct(), "");
    EXPECT_EQ(wrapper->hostVendorSpecific(1, 2, nullptr, 0.0f), 0);
    AEffect* effect = wrapper->getAeffect();
    effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(hostTables::processorCount(), 0u);
}

TEST(AdapterEntry, VendorVersionOfTheClassVersionText)
{
    EXPECT_EQ(VESKVst2Wrapper::vendorVersionOf("1.4.0.82a3f41"), 0x01040052);
    EXPECT_EQ(VESKVst2Wrapper::vendorVersionOf("2.3"), 0x02030000);
    EXPECT_EQ(VESKVst2Wrapper::vendorVersionOf("x"), 0x01000000);
    EXPECT_EQ(VESKVst2Wrapper::vendorVersionOf("3.300.2.1"), 0x032C0201);
}

// ---- Parameters ---------------------------------------------------------------------------

TEST_F(Adapter, ParametersShowTheirNamesUnitsAndValueTexts)
{
    EXPECT_EQ(text(vst2::effGetParamName, 0, 8), "Volume");
    EXPECT_EQ(text(vst2::effGetParamName, 4, 8), "Output "); // cut to the field
    EXPECT_EQ(text(vst2::effGetParamLabel, 4, 8), "dB");
    effect->setParameter(effect, 4, 1.0f);
    EXPECT_EQ(text(vst2::effGetParamDisplay, 4, 8), "6.0");
    EXPECT_EQ(text(vst2::effGetParamName, 99, 8), "");

    // Full titles through the parameter properties.
    VstParameterProperties p{};
    ASSERT_EQ(call(vst2::effGetParameterProperties, 4, 0, &p), 1);
    EXPECT_STREQ(p.label, "Output Level");
    EXPECT_STREQ(p.shortLabel, "Lvl");
    EXPECT_EQ(p.flags, vst2::kVstParameterCanRamp);
    ASSERT_EQ(call(vst2::effGetParameterProperties, 7, 0, &p), 1); // on/off
    EXPECT_EQ(p.flags, vst2::kVstParameterIsSwitch);
    ASSERT_EQ(call(vst2::effGetParameterProperties, 8, 0, &p), 1); // three speeds
    EXPECT_EQ(p.flags, vst2::kVstParameterUsesIntegerMinMax);
    EXPECT_EQ(p.maxInteger, 2);
    EXPECT_EQ(call(vst2::effGetParameterProperties, 12, 0, &p), 0);

    EXPECT_EQ(call(vst2::effCanBeAutomated, 0), 1);
    EXPECT_EQ(call(vst2::effCanBeAutomated, 3), 0); // not automatable
    EXPECT_EQ(call(vst2::effCanBeAutomated, 12), 0);
}

TEST_F(Adapter, ParameterValuesSetOnTheUiThreadReachTheDspAtOnce)
{
    takeLog();
    effect->setParameter(effect, 5, 0.625f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 5), 0.625f);
    EXPECT_FLOAT_EQ(dsp->getParameter(5), 0.625f);
    // Out of range and not-a-number values.
    effect->setParameter(effect, 5, 3.0f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 5), 1.0f);
    effect->setParameter(effect, 5, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 5), 1.0f);
    effect->setParameter(effect, -1, 0.5f);
    effect->setParameter(effect, RecordingDsp::kPublicCount, 0.5f);
    EXPECT_EQ(effect->getParameter(effect, RecordingDsp::kPublicCount), 0.0f);

    std::string typed = "-6";
    ASSERT_EQ(call(vst2::effString2Parameter, 4, 0, typed.data()), 1);
    EXPECT_EQ(text(vst2::effGetParamDisplay, 4, 8), "-6.0");
}

TEST_F(Adapter, ParameterValuesFromAnotherThreadReachTheDspBeforeTheNextBlock)
{
    start();
    takeLog();
    std::thread([&] { effect->setParameter(effect, 2, 0.375f); }).join();
    // Read back at once, before anything took it.
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 2), 0.375f);
    EXPECT_TRUE(takeLog().empty());
    process(64);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"param 2 0.375", "render 64"}));
    // The controller hears of it at the next idle.
    call(vst2::effIdle);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 2), 0.375f);
}

TEST_F(Adapter, EditsOfTheDspReachTheHostAsAutomation)
{
    start();
    dsp->changeFromDsp(6, 0.5f);
    ASSERT_EQ(host.count(vst2::audioMasterAutomate), 1);
    for (const HostCall& c : host.calls)
        if (c.opcode == vst2::audioMasterAutomate) {
            EXPECT_EQ(c.index, 6);
            EXPECT_FLOAT_EQ(c.opt, 0.5f);
        }
}

// ---- Audio and MIDI -------------------------------------------------------------------------

struct BlockCase {
    int32_t samples;
    std::vector<int32_t> chunks;
};

class Blocks : public Adapter,
               public ::testing::WithParamInterface<BlockCase> {};

TEST_P(Blocks, AnyLengthIsRenderedWhole)
{
    start();
    takeLog();
    process(GetParam().samples);
    EXPECT_EQ(dsp->chunks, GetParam().chunks);
    for (int c = 0; c < 2; ++c)
        for (int32_t i = 0; i < GetParam().samples; ++i)
            ASSERT_FALSE(std::isnan(out[c][static_cast<std::size_t>(i)])) << c << " " << i;
    EXPECT_EQ(dsp->lastInputSample[0], 0.25f) << "the host's inputs reach the DSP";
}

INSTANTIATE_TEST_SUITE_P(Lengths, Blocks,
                         ::testing::Values(BlockCase{1, {1}}, BlockCase{5, {5}}, BlockCase{1537, {1024, 513}},
                                           BlockCase{4096, {1024, 1024, 1024, 1024}},
                                           BlockCase{4097, {1024, 1024, 1024, 1024, 1}},
                                           BlockCase{5000, {1024, 1024, 1024, 1024, 904}},
                                           BlockCase{9000, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 808}}));

TEST_F(Adapter, NotesArriveAtTheirDeltaFramesAcrossTheCut)
{
    start();
    VstMidiEvent on = midiEvent(100, 0x90, 60, 100);
    VstMidiEvent off = midiEvent(4500, 0x80, 60, 0);
    VstMidiEvent quiet = midiEvent(4600, 0x91, 62, 0); // note-on with velocity 0: a release
    EventBlock block(
        {reinterpret_cast<VstEvent*>(&on), reinterpret_cast<VstEvent*>(&off), reinterpret_cast<VstEvent*>(&quiet)});
    takeLog();
    process(5000, block.get());
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"render 100", "midi 90 3C 64", "render 1024", "render 1024",
                                                   "render 1024", "render 924", "render 404", "midi 80 3C 00",
                                                   "render 100", "midi 81 3E 00", "render 400"}));
    // Events are used once.
    process(16);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"render 16"}));
}

TEST_F(Adapter, EventsOutOfOrderOrOutsideTheBlockAreClampedAndSorted)
{
    start();
    VstMidiEvent late = midiEvent(9999, 0x90, 64, 127);
    VstMidiEvent early = midiEvent(-3, 0x90, 65, 1);
    VstMidiEvent middle = midiEvent(10, 0x80, 65, 64);
    EventBlock block({reinterpret_cast<VstEvent*>(&late), reinterpret_cast<VstEvent*>(&middle),
                      reinterpret_cast<VstEvent*>(&early)});
    takeLog();
    process(32, block.get());
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"midi 90 41 01", "render 10", "midi 80 41 00", "render 21",
                                                   "midi 90 40 7F", "render 1"}));
}

struct MidiCase {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    const char* message; // null: nothing reaches the DSP
};

class MidiMessages : public Adapter,
                     public ::testing::WithParamInterface<MidiCase> {};

TEST_P(MidiMessages, ReachTheDspWithTheirBytes)
{
    start();
    const MidiCase& c = GetParam();
    VstMidiEvent e = midiEvent(3, c.status, c.data1, c.data2);
    EventBlock block({reinterpret_cast<VstEvent*>(&e)});
    takeLog();
    process(8, block.get());
    // What does not reach the DSP does not cut the block either; a program change is a
    // program selection (the program-change parameter) at its offset, never MIDI to the DSP.
    std::vector<std::string> expected = c.message
                                            ? std::vector<std::string>{"render 3", std::string("midi ") + c.message,
                                                                       "render 5"}
                                            : std::vector<std::string>{"render 8"};
    if ((c.status & 0xF0) == 0xC0)
        expected = {"render 3", "render 5"};
    EXPECT_EQ(takeLog(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, MidiMessages,
                         ::testing::Values(MidiCase{0x90, 69, 100, "90 45 64"}, MidiCase{0x9F, 0, 1, "9F 00 01"},
                                           MidiCase{0x80, 69, 64, "80 45 00"}, MidiCase{0xB0, 7, 100, "B0 07 64"},
                                           MidiCase{0xB3, 64, 127, "B3 40 7F"}, MidiCase{0xB0, 1, 0, "B0 01 00"},
                                           MidiCase{0xB0, 1, 63, "B0 01 3F"}, MidiCase{0xB0, 1, 64, "B0 01 40"},
                                           MidiCase{0xE0, 0x00, 0x40, "E0 00 40"},
                                           MidiCase{0xE0, 0x7F, 0x7F, "E0 7F 7F"},
                                           MidiCase{0xE5, 0x01, 0x00, "E5 01 00"}, MidiCase{0xD2, 90, 0, "D2 5A"},
                                           MidiCase{0xC0, 5, 0, nullptr}, MidiCase{0xF8, 0, 0, nullptr}));

TEST_F(Adapter, EveryControlChangeValueArrivesUnchanged)
{
    start();
    std::vector<VstMidiEvent> events;
    for (int v = 0; v < 128; ++v)
        events.push_back(midiEvent(v, 0xB0, 74, static_cast<uint8_t>(v)));
    std::vector<VstEvent*> pointers;
    for (VstMidiEvent& e : events)
        pointers.push_back(reinterpret_cast<VstEvent*>(&e));
    EventBlock block(pointers);
    takeLog();
    process(256, block.get());
    int seen = 0;
    for (const std::string& line : takeLog())
        if (line.rfind("midi B0 4A ", 0) == 0) {
            EXPECT_EQ(std::stoi(line.substr(11), nullptr, 16), seen) << line;
            ++seen;
        }
    EXPECT_EQ(seen, 128);
}

TEST_F(Adapter, EveryNoteOnVelocityArrivesUnchanged)
{
    start();
    std::vector<VstMidiEvent> events;
    for (int v = 0; v < 128; ++v)
        events.push_back(midiEvent(v, 0x92, 60, static_cast<uint8_t>(v)));
    std::vector<VstEvent*> pointers;
    for (VstMidiEvent& e : events)
        pointers.push_back(reinterpret_cast<VstEvent*>(&e));
    EventBlock block(pointers);
    takeLog();
    process(256, block.get());
    std::vector<std::string> notes;
    for (const std::string& line : takeLog())
        if (line.rfind("midi", 0) == 0)
            notes.push_back(line);
    ASSERT_EQ(notes.size(), 128u);
    EXPECT_EQ(notes[0], "midi 82 3C 00") << "a note-on of velocity 0 is a release";
    for (int v = 1; v < 128; ++v) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "midi 92 3C %02X", v);
        EXPECT_EQ(notes[static_cast<std::size_t>(v)], expected);
    }
}

TEST_F(Adapter, SystemExclusiveMessagesPassWhole)
{
    start();
    unsigned char bytes[4] = {0xF0, 0x7F, 0x01, 0xF7};
    VstMidiSysexEvent e{};
    e.type = vst2::kVstSysExType;
    e.byteSize = sizeof e;
    e.deltaFrames = 2;
    e.dumpBytes = 4;
    e.sysexDump = reinterpret_cast<char*>(bytes);
    EventBlock block({reinterpret_cast<VstEvent*>(&e)});
    call(vst2::effProcessEvents, 0, 0, block.get());
    bytes[1] = 0; // the host may reuse its buffer once the call returned
    takeLog();
    process(4);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"render 2", "midi F0 7F 01 F7", "render 2"}));
}

TEST_F(Adapter, TheHostsTransportReachesTheDsp)
{
    start();
    host.givesTime = true;
    host.time.sampleRate = 44100.0;
    host.time.tempo = 90.0;
    host.time.timeSigNumerator = 3;
    host.time.timeSigDenominator = 4;
    host.time.flags = vst2::kVstTransportPlaying | vst2::kVstTempoValid | vst2::kVstTimeSigValid;
    takeLog();
    process(16);
    EXPECT_EQ(host.lastTimeRequest & Vst2Wrapper::kTimeInfoRequest, Vst2Wrapper::kTimeInfoRequest);
    EXPECT_DOUBLE_EQ(processor->streamInfo()->getTempo(), 90.0);
    EXPECT_DOUBLE_EQ(processor->streamInfo()->getBarLength(), 3.0);
    EXPECT_TRUE(processor->streamInfo()->isPlaying());
}

// A host's time info is read whatever its numbers: a position or rate that is no number or
// lies beyond every range leaves the rest of the transport as it came.
TEST_F(Adapter, AHostsTimeInfoWithNumbersOutOfEveryRangeIsReadWithoutHarm)
{
    start();
    host.givesTime = true;
    host.time.tempo = 90.0;
    host.time.flags = vst2::kVstTransportPlaying | vst2::kVstTempoValid;
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = {std::nan(""), inf, -inf, 1e300, -1e300, 9.3e18};
    for (double position : odd)
        for (double rate : {44100.0, std::nan(""), inf, -1.0}) {
            host.time.samplePos = position;
            host.time.sampleRate = rate;
            process(16);
            EXPECT_DOUBLE_EQ(processor->streamInfo()->getTempo(), 90.0) << position << " " << rate;
            EXPECT_TRUE(processor->streamInfo()->isPlaying()) << position << " " << rate;
        }
}

TEST_F(Adapter, BeforeResumeAndAfterSuspendTheOutputIsSilence)
{
    call(vst2::effOpen);
    call(vst2::effMainsChanged, 0, 0); // a suspend with no resume before it
    takeLog();
    process(32);
    for (int c = 0; c < 2; ++c)
        for (float v : out[c])
            ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(takeLog().empty());
    start();
    call(vst2::effMainsChanged, 0, 0);
    process(8);
    EXPECT_EQ(out[0][0], 0.0f);
}

TEST_F(Adapter, TheAccumulatingCallAddsToTheOutputs)
{
    Instance::toneMode() = true;
    call(vst2::effClose);
    effect = veskVst::vstPluginMain(&hostCallback);
    Instance::toneMode() = false;
    ASSERT_NE(effect, nullptr);
    wrapper = static_cast<VESKVst2Wrapper*>(Vst2Wrapper::fromEffect(effect));
    start();
    VstMidiEvent on = midiEvent(0, 0x90, 69, 127);
    EventBlock block({reinterpret_cast<VstEvent*>(&on)});
    call(vst2::effProcessEvents, 0, 0, block.get());
    std::vector<float> sum[2] = {std::vector<float>(64, 1.0f), std::vector<float>(64, 1.0f)};
    float* outs[2] = {sum[0].data(), sum[1].data()};
    effect->process(effect, nullptr, outs, 64);
    bool moved = false;
    for (float v : sum[0]) {
        ASSERT_TRUE(std::isfinite(v));
        moved = moved || std::fabs(v - 1.0f) > 1e-3f;
    }
    EXPECT_TRUE(moved);
    EXPECT_FLOAT_EQ(sum[0][0], 1.0f); // a sine starts at zero: the 1 stays
}

#ifdef ZUNA_HAVE_MXCSR
// Both process calls render with denormals flushed to zero and leave the host's control word
// as they found it.
TEST_F(Adapter, BothProcessCallsFlushDenormalsAndGiveTheHostItsControlWordBack)
{
    start();
    const unsigned original = _mm_getcsr();
    const unsigned hostWord = (original & ~0x8040u) | 0x2000u; // no flushing, rounding down
    for (const bool accumulating : {false, true}) {
        SCOPED_TRACE(accumulating ? "process" : "processReplacing");
        std::vector<float> l(64), r(64);
        float* ins[2] = {l.data(), r.data()};
        float* outs[2] = {l.data(), r.data()};
        dsp->flushedDenormals = false;
        _mm_setcsr(hostWord);
        if (accumulating)
            effect->process(effect, ins, outs, 64);
        else
            effect->processReplacing(effect, ins, outs, 64);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(original);
        EXPECT_TRUE(dsp->flushedDenormals);
        EXPECT_EQ(after, hostWord);
    }
}
#endif

// ---- Chunks -------------------------------------------------------------------------------

class AdapterChunks : public Adapter {
protected:
    void SetUp() override
    {
        Adapter::SetUp();
        dsp->dataIds = {vesk::fourCC("prst")};
        dsp->blocks[vesk::fourCC("chnk")] = "organ settings";
        dsp->blocks[vesk::fourCC("midi")] = "assignments";
        dsp->blocks[vesk::fourCC("prst")] = "Root/Presets/Warm.rsq";
        for (int32 i = 0; i < RecordingDsp::kPublicCount; ++i)
            dsp->setParameter(i, 0.07f * static_cast<float>(i + 1));
    }
    std::vector<char> saved(int32_t index = 0)
    {
        void* data = nullptr;
        const auto size = call(vst2::effGetChunk, index, 0, &data);
        EXPECT_GT(size, 16);
        return data ? std::vector<char>(static_cast<char*>(data), static_cast<char*>(data) + size)
                    : std::vector<char>();
    }
    void forget()
    {
        for (int32 i = 0; i < RecordingDsp::kPublicCount; ++i)
            dsp->setParameter(i, 0.0f);
        dsp->blocks.clear();
        takeLog();
    }
    void expectRestored()
    {
        for (int32 i = 0; i < RecordingDsp::kPublicCount; ++i)
            EXPECT_FLOAT_EQ(effect->getParameter(effect, i), 0.07f * static_cast<float>(i + 1)) << i;
        EXPECT_EQ(dsp->blocks[vesk::fourCC("chnk")], "organ settings");
        EXPECT_EQ(dsp->blocks[vesk::fourCC("midi")], "assignments");
        EXPECT_EQ(dsp->blocks[vesk::fourCC("prst")], "Root/Presets/Warm.rsq");
    }
};

TEST_F(AdapterChunks, BankAndProgramChunksRoundTrip)
{
    for (int32_t index : {0, 1}) {
        std::vector<char> chunk = saved(index);
        Vst2Wrapper::ChunkParts parts;
        ASSERT_TRUE(Vst2Wrapper::splitChunk(chunk.data(), static_cast<int64>(chunk.size()), parts));
        EXPECT_EQ(16 + parts.componentSize + parts.controllerSize, static_cast<int64>(chunk.size()));
        int32_t count = 0;
        std::memcpy(&count, parts.component, 4);
        EXPECT_EQ(count, RecordingDsp::kPublicCount) << "the processor's state leads";

        forget();
        ASSERT_EQ(call(vst2::effSetChunk, index, static_cast<intptr_t>(chunk.size()), chunk.data()), 1);
        const std::vector<std::string> log = takeLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "data sess 0");
        expectRestored();
    }
}

TEST_F(AdapterChunks, ValuesOutsideTheRangeAreClampedAndOnesThatAreNoNumberRefuseTheChunk)
{
    const std::vector<char> chunk = saved();
    Vst2Wrapper::ChunkParts parts;
    ASSERT_TRUE(Vst2Wrapper::splitChunk(chunk.data(), static_cast<int64>(chunk.size()), parts));
    // The value sits in both states the chunk carries, the processor's and the controller's.
    const std::ptrdiff_t valuesAt[2] = {parts.component - chunk.data() + 4, parts.controller - chunk.data() + 4};
    struct Case {
        float value;
        float expected; // NaN: the chunk is refused
    };
    const Case cases[] = {{1e30f, 1.0f},
                          {1000.0f, 1.0f},
                          {-5.0f, 0.0f},
                          {std::nanf(""), std::nanf("")},
                          {std::numeric_limits<float>::infinity(), std::nanf("")}};
    for (const Case& c : cases) {
        std::vector<char> edited = chunk;
        for (std::ptrdiff_t at : valuesAt)
            std::memcpy(edited.data() + at + 4 * 3, &c.value, 4);
        forget();
        dsp->setParameter(3, 0.5f);
        const bool refused = std::isnan(c.expected);
        EXPECT_EQ(call(vst2::effSetChunk, 0, static_cast<intptr_t>(edited.size()), edited.data()), refused ? 0 : 1)
            << c.value;
        EXPECT_FLOAT_EQ(dsp->getParameter(3), refused ? 0.5f : c.expected) << c.value;
    }
}

TEST_F(AdapterChunks, DamagedChunksAreRefusedAndTheStateIsKept)
{
    const std::vector<char> chunk = saved();
    auto withSize = [&](int at, int64_t value) {
        std::vector<char> c = chunk;
        std::memcpy(c.data() + at, &value, 8);
        return c;
    };
    Vst2Wrapper::ChunkParts parts;
    ASSERT_TRUE(Vst2Wrapper::splitChunk(chunk.data(), static_cast<int64>(chunk.size()), parts));
    // A processor state cut inside its values, with sizes that agree with it.
    std::vector<char> cut(16, 0);
    const int64_t ten = 10;
    std::memcpy(cut.data(), &ten, 8);
    cut.insert(cut.end(), parts.component, parts.component + 10);

    const std::vector<std::vector<char>> damaged = {
        std::vector<char>(chunk.begin(), chunk.begin() + 15), // shorter than the sizes
        std::vector<char>(chunk.begin(), chunk.end() - 1),    // shorter than the sizes say
        withSize(0, -1),
        withSize(8, -16),
        withSize(0, std::numeric_limits<int64_t>::max()),
        withSize(8, std::numeric_limits<int64_t>::max() - 4),
        cut,
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        forget();
        dsp->setParameter(0, 0.75f);
        takeLog();
        EXPECT_EQ(
            call(vst2::effSetChunk, 0, static_cast<intptr_t>(damaged[i].size()), const_cast<char*>(damaged[i].data())),
            0)
            << "case " << i;
        EXPECT_TRUE(takeLog().empty()) << "case " << i;
        EXPECT_FLOAT_EQ(dsp->getParameter(0), 0.75f) << "case " << i;
        EXPECT_TRUE(dsp->blocks.empty()) << "case " << i;
    }
    EXPECT_EQ(call(vst2::effSetChunk, 0, 100, nullptr), 0);
}

// ---- Idle ---------------------------------------------------------------------------------

TEST_F(Adapter, TheHostsIdleRunsTheInstancesTick)
{
    EXPECT_EQ(host.count(vst2::audioMasterNeedIdle), 0);
    call(vst2::effOpen);
    EXPECT_EQ(host.count(vst2::audioMasterNeedIdle), 1);
    EXPECT_EQ(processor->timer().mode(), veskVst::ProcessorTimer::Mode::HostRunLoop);
    call(vst2::effIdle);
    const int before = instance->ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    call(vst2::effIdle);
    call(vst2::effEditIdle);
    EXPECT_EQ(instance->ticks, before + 1) << "one tick per 40 ms";
}

} // namespace
