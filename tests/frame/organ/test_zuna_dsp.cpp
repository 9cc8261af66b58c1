// The organ's instance and DSP, built from the embedded description document through the
// engine's module registry: once with the registry as the product has it (a part type
// without its module is left out of the patch) and once with spy modules for all four parts.
#include "frame/organ/ZunaDSP.h"

#include "frame/organ/OrganSpies.h"
#include "framework/ObserverChain.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "frame/info/QtApplicationSetup.h"
#include "frame/router/Router.h"
#include "framework/StreamInfo.h"
#include "frame/organ/FakingRouter.h"
#include "frame/organ/HidingInstanceAssignments.h"
#include "frame/organ/ZunaInitObject.h"
#include "frame/organ/ZunaPlugin.h"
#include "engine/core/base/EngineLog.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"
#include "organ/chain/AudioInput.h"
#include "organ/chain/Convolver.h"
#include "organ/chain/LeslieAmp.h"
#include "organ/voice/PlexoPart.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaPartIds.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

using organ::Module;
using Record = InstanceAssignments::Record;

// Builds an instance the way a host would and keeps the pointers most tests need. The plugin has
// no DSP side until its router is asked for, so the constructor asks at once and the members can
// then be used directly.
class Instance {
public:
    Instance() : plugin(new ZunaPlugin(&host))
    {
        // The host is attached before the router is requested, so the DSP side finds the
        // automation interface in place while it is built.
        plugin->insertInterface(&host, vesk::InterfaceId::Automation);
        router = vesk::findInterface<Router>(plugin.get(), vesk::InterfaceId::Router);
        // Read after the router request on purpose: dsp() returns null until that request has
        // built the DSP side.
        dsp = plugin->dsp();
    }
    veskPlugin::vqStreamInfo* stream() { return plugin->streamInfo(); }
    // Writes the rate into the plugin's own stream info and hands that to the router, which
    // prepares the chain. The result is false when the cabinet has no response set for the rate,
    // for example 32000.
    bool prepareAt(float rate)
    {
        stream()->setSampleRate(rate);
        return router->setStreamInfo(stream());
    }
    // A block of no samples: the parts take the writes waiting for them.
    void settle()
    {
        uint32_t flags = 0;
        dsp->process(nullptr, nullptr, 0, &flags, 0);
    }

    // Declared ahead of the plugin, so it is constructed before its address is passed on and
    // destroyed after the plugin that holds that address.
    spies::Host host;
    std::unique_ptr<ZunaPlugin> plugin;
    // Taken from the plugin and not deleted here; do not use it or dsp once the plugin is gone.
    Router* router = nullptr;
    ZunaDSP* dsp = nullptr;
};

// One row of the host list: the module behind it and its host name; the default and the
// default's text where the organ DSP fixes them (otherwise they are the part's own); and
// for the real parts (not their spies) the part's own default and its text.
struct HostRow {
    Module module;
    const char* name;
    // A pointer, so that null can mean "not fixed by the organ DSP". A plain 0.0 could not say
    // that, because it is the real default of "Scanner".
    const float* defaultValue;
    const char* defaultText;
    // Counts only where partText is set as well; in the other rows the 0.0 is just the initial
    // value and is not compared.
    float partDefault = 0.0f;
    const char* partText = nullptr;
};
// The rows store the addresses of these two, so they have to be objects that live as long as the
// tables.
const float kZero = 0.0f;
const float kOne = 1.0f;
#if defined(ZUNA_EDITION_FX)
// The effect edition's 14: the DSP's own two and the input's level as "Ext. Level" at
// +12 dB, then the amplifier's and the cabinet's.
const HostRow kEditionRows[3] = {
    {Module::Dsp, "Scanner", &kZero, "Off"},
    {Module::Dsp, "Scanner Mode", &kOne, "C3"},
    {Module::Input, "Ext. Level", &kOne, "+12.0"},
};
#else
// The DSP's own two, then the 29 records, which end with the amplifier's and the cabinet's.
const HostRow kEditionRows[20] = {
    {Module::Dsp, "Scanner", &kZero, "Off"},          {Module::Dsp, "Scanner Mode", &kOne, "C3"},
    {Module::Organ, "Organ Input", &kOne, "+6.0"},    {Module::Organ, "Drawbar 1", nullptr, nullptr},
    {Module::Organ, "Drawbar 2", nullptr, nullptr},   {Module::Organ, "Drawbar 3", nullptr, nullptr},
    {Module::Organ, "Drawbar 4", nullptr, nullptr},   {Module::Organ, "Drawbar 5", nullptr, nullptr},
    {Module::Organ, "Drawbar 6", nullptr, nullptr},   {Module::Organ, "Drawbar 7", nullptr, nullptr},
    {Module::Organ, "Drawbar 8", nullptr, nullptr},   {Module::Organ, "Drawbar 9", nullptr, nullptr},
    {Module::Organ, "Tonewheels", nullptr, nullptr},  {Module::Organ, "Percussion", nullptr, nullptr},
    {Module::Organ, "Perc. Level", nullptr, nullptr}, {Module::Organ, "Perc. Decay", nullptr, nullptr},
    {Module::Organ, "Perc. Harm.", nullptr, nullptr}, {Module::Organ, "Key Click", nullptr, nullptr},
    {Module::Dsp, "Scanner", &kZero, "Off"},          {Module::Dsp, "Scanner Mode", &kOne, "C3"},
};
#endif
// The amplifier's and the cabinet's rows, the last 11 of both editions.
const HostRow kAmpAndCabinetRows[11] = {
    {Module::Amp, "Character", nullptr, nullptr, 0.58f, "+16"},
    {Module::Amp, "Drive", nullptr, nullptr, 0.0f, "0"},
    {Module::Amp, "High Cut", nullptr, nullptr, 1.0f, "20.0"},
    {Module::Cabinet, "Speed", nullptr, nullptr, 0.1f, "Slow"},
    {Module::Cabinet, "Slow Rate", nullptr, nullptr, 0.5f, "1.0"},
    {Module::Cabinet, "Fast Rate", nullptr, nullptr, 0.5f, "6.0"},
    {Module::Cabinet, "Crossover", nullptr, nullptr, 0.142f, "426.0"},
    {Module::Cabinet, "Drum / Horn", nullptr, nullptr, 0.5f, "50:50"},
    {Module::Cabinet, "Mic Spread", nullptr, nullptr, 0.334f, "120"},
    {Module::Cabinet, "Output", nullptr, nullptr, 0.5f, "0.0"},
    {Module::Cabinet, "Acc / Dec", nullptr, nullptr, 0.5f, "100"},
};
// Joins the edition's rows and the shared ones in host order: 20 + 11 = 31 for the instrument, 3 +
// 11 = 14 for the effect. Both arrays are defined above in the same file, so they are initialised
// before this runs.
const std::vector<HostRow> kHostList = [] {
    std::vector<HostRow> rows(std::begin(kEditionRows), std::end(kEditionRows));
    rows.insert(rows.end(), std::begin(kAmpAndCabinetRows), std::end(kAmpAndCabinetRows));
    return rows;
}();

#if !defined(ZUNA_EDITION_FX)
// The instrument plays the organ part at its default level.
constexpr float kOrganLevelPlayed = 1.0f;
#endif

// Checks the host list against the table, for the rows whose module the patch holds; with
// a spy the names are the spy's, so only the fixed rows' names are compared then.
void expectHostList(Instance& in, bool realNames)
{
    // The host index moves on only for rows whose module is in the patch. If the instrument had no
    // organ part, its 16 rows would be skipped and "Character", row 20, would be expected at host
    // index 4.
    int32_t host = 0;
    for (size_t row = 0; row < std::size(kHostList); ++row) {
        const HostRow& r = kHostList[row];
        veskPlugin::IDSPInterface* module = in.dsp->modules().of(r.module);
        if (!module)
            continue;
        // A failed ASSERT in this helper returns from the helper alone; the calling test carries
        // on with its next statement.
        const vqParameterInfo* info = in.router->getParameterInfo(host);
        ASSERT_NE(info, nullptr) << "row " << row;
        const bool fixed = r.defaultValue != nullptr;
        if (realNames || fixed) {
            EXPECT_STREQ(info->displayName, r.name) << "host " << host;
        }
        // Without a fixed default the expected value is the info's own, so what such a row really
        // tests is that the parameter starts at its published default.
        const float expectedDefault = fixed ? *r.defaultValue : info->defaultValue;
        EXPECT_EQ(info->defaultValue, expectedDefault) << r.name;
        const float expectedValue = expectedDefault; // the organ part's level too: "Organ Input" set it
        EXPECT_EQ(in.router->getParameter(host), expectedValue) << r.name << " starts at its default";
        // A parameter may come without a type; its text is then not checked.
        if (info->type) {
            char text[vqParameterType::TextCapacity];
            info->type->formatValue(text, info->defaultValue);
            if (r.defaultText) {
                EXPECT_STREQ(text, r.defaultText) << r.name;
            }
            // A spy publishes its own defaults, so the part's value and text are compared only
            // when the real parts are in the registry.
            if (realNames && r.partText) {
                EXPECT_EQ(info->defaultValue, r.partDefault) << r.name;
                EXPECT_STREQ(text, r.partText) << r.name;
            }
        }
        ++host;
    }
    // After the loop host equals the number of rows present, so this catches extra parameters
    // behind the last expected one.
    EXPECT_EQ(in.router->getParameterCount(false), host);
}

// ---------------------------------------------------------------------------------------
// The product's registry: parts whose module does not exist yet are left out.

class ProductParts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is shared by the whole process; emptying it first keeps part types
        // registered by an earlier test, spies included, out of this one.
        Vesk::Z6::destroyModuleRegistry();
        organ::registerPartTypes();
    }
    void TearDown() override { Vesk::Z6::destroyModuleRegistry(); }
};

TEST_F(ProductParts, TheHostListHoldsTheDspsOwnParametersAndThoseOfThePartsPresent)
{
    Instance in;
    ASSERT_NE(in.router, nullptr);
    ASSERT_NE(in.dsp->patch(), nullptr) << in.dsp->patchMessage();
    expectHostList(in, true);
    // Asked directly, the DSP counts its own two parameters; the router's count above also takes
    // in those of the parts.
    EXPECT_EQ(in.dsp->getParameterCount(true), 2);
    EXPECT_STREQ(in.dsp->getParameterInfo(0)->name, "CVPower");
    EXPECT_STREQ(in.dsp->getParameterInfo(1)->shortName, "ScnMode");
    EXPECT_EQ(in.plugin->fakingRouter()->getParameterCount(false), 32) << "both editions number 32 preset slots";
}

TEST_F(ProductParts, TheSignalChainIsBuiltAndTheCabinetTakesTheSetOfTheRate)
{
    Instance in;
    ASSERT_NE(dynamic_cast<organ::AudioInput*>(in.dsp->input()), nullptr);
    ASSERT_NE(dynamic_cast<organ::LeslieAmp*>(in.dsp->amp()), nullptr);
    auto* cabinet = dynamic_cast<organ::Convolver*>(in.dsp->cabinet());
    ASSERT_NE(cabinet, nullptr);
#if !defined(ZUNA_EDITION_FX)
    // The instrument starts with its audio input at zero, which is why the audio tests below raise
    // the level before they send a tone.
    EXPECT_EQ(in.dsp->input()->getParameter(organ::kInputLevel), 0.0f);
#endif

    ASSERT_TRUE(in.prepareAt(96000.0f));
    EXPECT_EQ(cabinet->responseCount(), 64);
    EXPECT_EQ(cabinet->responseLength(), 1115) << "the 48 kHz set";
    // 96000 / 48000 = 2: the 48 kHz responses serve a host running at twice their rate.
    EXPECT_EQ(cabinet->rateFactor(), 2);
    // The router reports the failure, yet the cabinet stays usable: it marks the rate as
    // unsupported and holds on to its last set until a supported rate arrives, as the 44100 call
    // below shows.
    EXPECT_FALSE(in.prepareAt(32000.0f)) << "no set for this rate";
    EXPECT_FALSE(cabinet->rateSupported()) << "the cabinet passes audio through";
    EXPECT_EQ(cabinet->responseLength(), 1115) << "and keeps the set it had";
    ASSERT_TRUE(in.prepareAt(44100.0f));
    EXPECT_TRUE(cabinet->rateSupported());
    EXPECT_EQ(cabinet->responseLength(), 1024);
}

TEST_F(ProductParts, HostAudioRunsThroughTheAmplifierAndTheCabinet)
{
    Instance in;
    ASSERT_TRUE(in.prepareAt(44100.0f));
    // The instrument's input starts at 0, so without this write the tone would not reach the
    // amplifier.
    in.dsp->input()->setParameter(organ::kInputLevel, 0.5f);
    const int32_t frames = 16384;
    std::vector<float> left(frames), right(frames), outL(frames), outR(frames);
    for (int32_t n = 0; n < frames; ++n)
        left[n] = right[n] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(n) / 44100.0f);
    // 16384 / 512 gives 32 full blocks. The pointers move forward with each block, so the chain
    // sees one unbroken tone.
    for (int32_t at = 0; at < frames; at += 512) {
        float* ins[2] = {left.data() + at, right.data() + at};
        float* outs[2] = {outL.data() + at, outR.data() + at};
        uint32_t flags = 0;
        in.router->process(ins, outs, 512, &flags, 0);
    }
    double energy = 0.0;
    // Only the second half is measured, which leaves the start-up of the filters and the responses
    // out of the level. The input's own RMS is about 0.21, so 0.01 asks for a clearly audible tone
    // and not for a particular gain.
    for (int32_t n = frames / 2; n < frames; ++n)
        energy += static_cast<double>(outL[n]) * outL[n];
    EXPECT_GT(std::sqrt(energy / (frames / 2)), 0.01) << "the tone comes out";
    // Both inputs carry the same samples, so any difference between the outputs was made inside
    // the chain.
    EXPECT_NE(outL, outR) << "heard by the cabinet's two microphones";
}

// Prepared again (what a host's deactivate/activate does), the chain starts over: the rotors,
// the scanner and every filter history forget how long it ran, so a bounce after reloading a
// session equals the first one.
TEST_F(ProductParts, PreparedAgainTheChainRendersAsItDidAfterTheFirstPrepare)
{
    Instance in;
    in.dsp->input()->setParameter(organ::kInputLevel, 0.5f);
    ASSERT_TRUE(in.prepareAt(44100.0f));
    // Each call starts the tone at sample 0, so two calls with the same length feed identical
    // input. A difference between their results can then come only from state kept in the chain.
    const auto render = [&](int32_t frames) {
        std::vector<float> tone(static_cast<size_t>(frames)), outL(tone.size()), outR(tone.size());
        for (int32_t n = 0; n < frames; ++n)
            tone[n] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(n) / 44100.0f);
        for (int32_t at = 0; at < frames; at += 512) {
            // The last block may be short: 30011 samples are 58 blocks of 512 and one of 315.
            const int32_t count = std::min(512, frames - at);
            float* ins[2] = {tone.data() + at, tone.data() + at};
            float* outs[2] = {outL.data() + at, outR.data() + at};
            uint32_t flags = 0;
            in.router->process(ins, outs, count, &flags, 0);
        }
        // The right channel is appended to the left, so one loop below compares both.
        outL.insert(outL.end(), outR.begin(), outR.end());
        return outL;
    };
    const std::vector<float> first = render(16384);
    (void)render(30011);
    // By now the chain has run for 16384 + 30011 samples, so rotors and scanner stand somewhere
    // other than at their start. Preparing at the same rate has to bring them back.
    ASSERT_TRUE(in.prepareAt(44100.0f));
    const std::vector<float> again = render(16384);

    double peak = 0.0, difference = 0.0;
    for (size_t i = 0; i < first.size(); ++i) {
        peak = std::max(peak, static_cast<double>(std::fabs(first[i])));
        // The largest single deviation is kept, not an average, so one click at the start of the
        // second run would be enough to fail.
        difference = std::max(difference, static_cast<double>(std::fabs(first[i] - again[i])));
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(difference, 1e-6 * peak) << "the same to float rounding (the stand-in responses are large)";
}

TEST_F(ProductParts, TheDefaultAssignmentsOfThePartsPresentAreMade)
{
    Instance in;
    const std::vector<Record> records = in.plugin->midiAssignments()->records();
    bool scannerPower = false, scannerMode = false;
    for (const Record& r : records) {
        // Controllers 76 and 77 belong to the scanner switch and its mode, at host indices 0 and
        // 1. All four fields have to match in one record.
        if (r.slot == 76 && r.dsp == in.dsp && r.parameter == organ::kScannerPower && r.hostIndex == 0)
            scannerPower = true;
        if (r.slot == 77 && r.dsp == in.dsp && r.parameter == organ::kScannerMode && r.hostIndex == 1)
            scannerMode = true;
        // Drawbars are assigned with their range reversed, minimum 1 and maximum 0, so the low end
        // of the controller gives the parameter's 1.0. The other records run from 0 to 1.
        const bool drawbar = r.dsp == in.dsp->organPart() && r.parameter >= organ::kFirstDrawbar
                             && r.parameter <= organ::kLastDrawbar;
        EXPECT_EQ(r.minimum, drawbar ? 1.0f : 0.0f) << "slot " << r.slot;
        EXPECT_EQ(r.maximum, drawbar ? 0.0f : 1.0f) << "slot " << r.slot;
    }
    EXPECT_TRUE(scannerPower);
    EXPECT_TRUE(scannerMode);
    // Starts at 2 for the scanner switch and mode just found; the loop skips the DSP's table so
    // that they are not counted twice.
    size_t expected = 2;
    for (const organ::DefaultTable& table : organ::kDefaultTables)
        if (table.module != Module::Dsp && in.dsp->modules().of(table.module)
#if defined(ZUNA_EDITION_FX)
            && table.module != Module::Organ // the effect edition's organ part stays silent
#endif
        )
            for (const DefaultAssignmentPair* p = table.pairs; p->controller; ++p)
                ++expected;
    EXPECT_EQ(records.size(), expected);

    // Controller 77 moves the scanner mode through the host.
    const uint8_t cc[3] = {0xB0, 77, 0};
    // Status 0xB0 is a control change. Value 0 lands on the record's minimum, so the host is told
    // 0.0 for host index 1, and is told once.
    vesk::findInterface<veskPlugin::IMIDIInterface>(in.plugin.get(), vesk::InterfaceId::MidiInput)
        ->midiEvent(cc, 0, true);
    ASSERT_EQ(in.host.changes.size(), 1u);
    EXPECT_EQ(in.host.changes[0].index, 1);
    EXPECT_EQ(in.host.changes[0].value, 0.0f);
}

// Uses a bare plugin, because the Instance helper asks for the router in its constructor and would
// hide the state before that request.
TEST_F(ProductParts, TheFirstRequestForTheRouterBuildsTheDspSideOnce)
{
    spies::Host host;
    ZunaPlugin plugin(&host);
    plugin.insertInterface(&host, vesk::InterfaceId::Automation);
    EXPECT_EQ(plugin.dsp(), nullptr);
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::Dsp), nullptr) << "nothing before the router is asked for";
    vesk::CInterfaceComponent* router = plugin.getInterface(vesk::InterfaceId::Router);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router, static_cast<vesk::CInterfaceComponent*>(plugin.router()));
    // A second request returns the same router; building another would leave earlier callers with
    // a different object.
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::Router), router);
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::Dsp), static_cast<vesk::CInterfaceComponent*>(plugin.dsp()));
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::MidiInput), plugin.midiAssignments());
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::Plugin), &plugin);
    EXPECT_NE(plugin.getInterface(vesk::InterfaceId::StreamInfo), nullptr);
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::Editor), nullptr);
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::ProgramList), nullptr);
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::ProgramChange), nullptr);
    // The interface given out for processing is the router, not the organ DSP behind it, so host
    // calls pass through the host list first.
    EXPECT_EQ(plugin.dspInterface(), static_cast<veskPlugin::IDSPInterface*>(plugin.router()));
    ASSERT_NE(plugin.dspCell(), nullptr);
    // The cell is a place that holds the DSP pointer, so its contents are compared here, not its
    // address.
    EXPECT_EQ(*plugin.dspCell(), plugin.dsp());
    EXPECT_EQ(plugin.dsp()->getName(), "Zuna");
    EXPECT_EQ(plugin.midiAssignments()->pathRoot(), plugin.dsp());
    EXPECT_TRUE(plugin.postInitialize());

    // The stream defaults.
    veskPlugin::vqStreamInfo* stream = plugin.streamInfo();
    EXPECT_EQ(stream->getSampleRate(), 44100.0f);
    EXPECT_EQ(stream->getMaxBlockSize(), 8192);
    EXPECT_EQ(stream->getTempo(), 120.0);
    // At 120 beats a minute a quarter note lasts 0.5 s, and 0.5 × 44100 = 22050 samples.
    EXPECT_DOUBLE_EQ(stream->getSamplesPerQuarterNote(), 22050.0);
}

TEST_F(ProductParts, ThePresetTextsNameTheProgram)
{
    Instance in;
    struct Observer : vqObserver {
        void notify(vqDSP*, int32_t kind, int32_t index, float, void*, int32_t) override
        {
            // Other kinds of notice are dropped, so the list holds just the data ids announced as
            // changed, in their order.
            if (kind == KindState)
                states.push_back(index);
        }
        std::vector<int32_t> states;
    } observer;
    Vesk::Z6::Z6ObserverChain::of(in.dsp)->addProxy(&observer);

    int32_t length = 0;
    const char* name = static_cast<const char*>(in.dsp->getData(3000, &length));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Default");
    // The length counts the closing zero: seven letters and one more.
    EXPECT_EQ(length, 8);
    EXPECT_STREQ(static_cast<const char*>(in.dsp->getData(3001, &length)), "/Default");
    EXPECT_EQ(length, 9);
    EXPECT_EQ(in.dsp->getDataID(0), vesk::fourCC("prst"));
    // An id of 0 marks the end of the list, so "prst" is the only block the DSP offers.
    EXPECT_EQ(in.dsp->getDataID(1), 0);

    const char path[] = "Factory/Gospel/Full Organ";
    EXPECT_TRUE(in.router->setData(vesk::fourCC("prst"), path, sizeof path));
    // The name is what follows the last slash of the path, while "prst" still returns the path in
    // full.
    EXPECT_STREQ(static_cast<const char*>(in.dsp->getData(3000, &length)), "Full Organ");
    EXPECT_STREQ(static_cast<const char*>(in.dsp->getData(vesk::fourCC("prst"), &length)), path);
    ASSERT_EQ(in.host.programNames.size(), 1u);
    EXPECT_EQ(in.host.programNames[0], "Full Organ");
    // The path brings its name: both are announced, so that what shows the name follows.
    EXPECT_EQ(observer.states, std::vector<int32_t>({3001, 3000}));

    const char plain[] = "Plain";
    in.dsp->setData(3001, plain, sizeof plain);
    // A path without a slash is its own name.
    EXPECT_STREQ(static_cast<const char*>(in.dsp->getData(3000, &length)), "Plain");
    // A block without its zero ends at its length.
    in.dsp->setData(3000, "Jazzy", 3);
    EXPECT_STREQ(static_cast<const char*>(in.dsp->getData(3000, &length)), "Jaz");
    // Three letters were taken from the block, and the stored text got its own zero, which makes
    // four.
    EXPECT_EQ(length, 4);
    // Setting the path announces 3001 and then 3000; setting the name announces 3000 alone. Two
    // paths and one name make these five entries.
    EXPECT_EQ(observer.states, std::vector<int32_t>({3001, 3000, 3001, 3000, 3000}));
    // The observer is declared after the instance and so dies first; left in the chain, it would
    // be a dangling pointer while the instance is torn down.
    Vesk::Z6::Z6ObserverChain::of(in.dsp)->removeProxy(&observer);
}

TEST_F(ProductParts, TheDspKeepsNoStateOfItsOwn)
{
    Instance in;
    const char text[] = "<Z6Patch/>";
    for (const char* id : {"chnk", "chna", "sess"}) {
        // Packs the four letters with the first in the highest byte, so "chnk" becomes 0x63686E6B.
        // The cast through uint8_t keeps a signed char from spreading its sign into the upper
        // bytes.
        const int32_t code = static_cast<int32_t>((uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16)
                                                  | (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3])));
        // The state blocks are accepted with true although the DSP keeps nothing of them, so a
        // caller does not see a failure.
        EXPECT_TRUE(in.dsp->setData(code, text, sizeof text)) << id;
    }
    // Starts at a value other than zero, so the check below proves that getData writes the length
    // even when it returns null.
    int32_t length = 5;
    EXPECT_EQ(in.dsp->getData(vesk::fourCC("chnk"), &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_NE(in.dsp->patch(), nullptr) << "the patch never changes";
}

TEST_F(ProductParts, TheTimerTickDeliversProgramChangesAndTheEnginesQueuedLog)
{
    Instance in;
    auto* midi = vesk::findInterface<veskPlugin::IMIDIInterface>(in.plugin.get(), vesk::InterfaceId::MidiInput);
    const uint8_t program[3] = {0xC0, 9, 0};
    EXPECT_TRUE(midi->midiEvent(program, 0, true));
    // The MIDI call only notes program 9; acting on it is left to the timer tick, after which -1
    // stands for nothing pending.
    EXPECT_EQ(in.plugin->midiAssignments()->pendingProgram(), 9);
    std::thread audio([] { Vesk::Z6::engineLog(Vesk::Z6::LogMask::Always, "from the audio thread"); });
    // Joined before the tick, so the message is certain to be in the queue when the tick empties
    // it.
    audio.join();
    in.plugin->timerTick();
    EXPECT_EQ(in.plugin->midiAssignments()->pendingProgram(), -1);
    EXPECT_TRUE(in.plugin->midiAssignments()->isSuspended());
    EXPECT_EQ(Vesk::Z6::engineLogFlush(), 0) << "the tick wrote what was queued";
}

TEST_F(ProductParts, TheOrganDspTurnsTheEngineIntoATwoPartOrgan)
{
    Instance in;
    auto* plexo = dynamic_cast<PlexoPart*>(in.dsp->organPart());
    ASSERT_NE(plexo, nullptr);
    VQVorta& e = plexo->engine();
    EXPECT_EQ(e.partCount, 2);
    EXPECT_EQ(e.hasParts, 1);
    // Part 1: the drawbar part on bank 0, unmuted, with the set-up's part values.
    const VQVortaElement& drawbars = *e.part(1);
    EXPECT_EQ(drawbars.partType, vorta::PartType::Drawbar);
    EXPECT_EQ(drawbars.muted, 0);
    // One reference holds both the bank and the item; the two helpers take it apart.
    EXPECT_EQ(vorta::bankOf(drawbars.toneItemRef), 0);
    EXPECT_EQ(vorta::itemOf(drawbars.toneItemRef), 1) << "the Tonewheels default, Used";
    EXPECT_EQ(drawbars.params[vorta::PartId::AmpPeakVelocity], 0.5f);
    EXPECT_EQ(drawbars.filterType, 0);
    EXPECT_EQ(drawbars.params[vorta::PartId::AmpAttack], 0.0f);
    EXPECT_EQ(drawbars.params[vorta::PartId::FilterAttack], 0.0f);
    // Part 2: an effect part with the scanner (type 54), its mode written by the DSP.
    const VQVortaElement& scanner = *e.part(2);
    EXPECT_EQ(scanner.partType, vorta::PartType::Effect);
    EXPECT_EQ(scanner.muted, 0);
    // The spy test below sees the same choice as a write of 0.42: the DSP writes a value between 0
    // and 1 and the engine turns it into the type number.
    EXPECT_EQ(scanner.insertEffectType, 54);
    EXPECT_EQ(scanner.params[vorta::EffectPartId::ScannerRate], 0.5f);
    EXPECT_EQ(scanner.params[vorta::EffectPartId::ScannerDepth], 0.5f);
    // With the switch at 0 the mode does not matter and the result is 0.5, the value for a scanner
    // that is off.
    EXPECT_EQ(scanner.params[vorta::EffectPartId::ScannerMode], ZunaDSP::scannerModeValue(0.0f, 1.0f));
    // Globals.
    EXPECT_EQ(e.globals[vorta::Global::PercussionGain], 0.75f);
    for (int32_t slot : {5, 7, 9})
        EXPECT_EQ(e.liveValues[slot], -1.0f) << "controller slots 5, 7, 9 at 0";
}

TEST(ZunaScanner, TheModeValueFollowsTheSwitchAndTheSteps)
{
    // Below 0.5 the switch gives 0.5 whatever the mode. Otherwise the mode is clamped to 0..1 and
    // rounded to one of six steps: 0.09 × 5 = 0.45 goes to step 0 and gives 0.333, while 0.1 × 5 =
    // 0.5 goes to step 1 and gives 0.666. The engine's values do not rise with the steps, so they
    // cannot be computed by scaling.
    struct Case {
        float power, mode, expected;
    } cases[] = {
        {0.0f, 1.0f, 0.5f},   {0.0f, 0.0f, 0.5f},   {0.49f, 0.6f, 0.5f},   {1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.333f},
        {1.0f, 0.6f, 0.833f}, {1.0f, 0.2f, 0.666f}, {1.0f, 0.4f, 0.166f},  {1.0f, 0.8f, 0.0f}, {0.5f, 0.09f, 0.333f},
        {1.0f, 0.1f, 0.666f}, {1.0f, 2.0f, 1.0f},   {1.0f, -1.0f, 0.333f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZunaDSP::scannerModeValue(c.power, c.mode), c.expected) << c.power << " " << c.mode;
}

// A transport that starts on a silent organ resets its rotors and scanner; one sample at or
// above -100 dBFS anywhere in the block, in the eight-wide part or the tail, keeps it sounding.
TEST(ZunaSilence, OneSampleAtTheLimitAnywhereMakesABlockSound)
{
    // -100 dBFS is 10^(-100/20) = 1e-5. The limit itself counts as sound, so silence means
    // strictly below it.
    const float limit = 1e-5f;
    const float quietValues[] = {0.0f, -0.0f, 0.99e-5f, -0.99e-5f, 1e-40f};
    // NaN fails every ordered comparison, so a search for samples at or above the limit would miss
    // it; it has to count as sound, and so does infinity.
    const float loudValues[] = {limit, -limit, 0.5f, std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
    // Lengths on both sides of multiples of eight: 7 is all tail, 8 has none, 9 leaves one sample
    // over. An empty block counts as silent.
    for (int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 256}) {
        for (int32_t start : {0, 1, 3}) {
            // The block starts off an aligned address, and its neighbours are loud: nothing
            // outside the block may count.
            std::vector<float> buffer(static_cast<size_t>(start + count + 8), 1.0f);
            float* block = buffer.data() + start;
            for (float q : quietValues) {
                std::fill(block, block + count, q);
                // Samples are judged one by one. 256 samples of 0.99e-5 add up to about 0.0025,
                // far above the limit, and the block is still silent.
                EXPECT_TRUE(ZunaDSP::blockIsSilent(block, count)) << count << " samples of " << q;
            }
            for (int32_t at = 0; at < count; ++at)
                for (float loud : loudValues) {
                    // The rest of the block is quiet but not zero, so the single loud sample has
                    // to be found among samples that carry some signal.
                    std::fill(block, block + count, 0.5e-5f);
                    block[at] = loud;
                    EXPECT_FALSE(ZunaDSP::blockIsSilent(block, count))
                        << loud << " at " << at << " of " << count << ", start " << start;
                }
        }
    }
}

TEST_F(ProductParts, TheKeyboardRingHoldsThirtyOneAndEmptiesOnPrepareAndProcess)
{
    Instance in;
    const uint8_t note[3] = {0x90, 60, 100};
    for (int i = 0; i < 31; ++i)
        EXPECT_TRUE(in.dsp->postMidi(note)) << i;
    EXPECT_FALSE(in.dsp->postMidi(note)) << "the 32nd waits for a drain";
    EXPECT_EQ(in.dsp->queuedMidi(), 31);
    // Prepare throws the waiting notes away, so keys pressed before a restart do not sound after
    // it.
    EXPECT_TRUE(in.prepareAt(44100.0f));
    EXPECT_EQ(in.dsp->queuedMidi(), 0);

    EXPECT_TRUE(in.dsp->postMidi(note));
    float left[64] = {}, right[64] = {};
    float* outs[2] = {left, right};
    // Input and output share their buffers, so this block is processed in place.
    float* ins[2] = {left, right};
    uint32_t flags = 0;
    in.router->process(ins, outs, 64, &flags, 0);
    EXPECT_EQ(in.dsp->queuedMidi(), 0) << "drained at the start of the block";
}

// ---------------------------------------------------------------------------------------
// Spies for all four parts.

class SpyParts : public ::testing::Test {
protected:
    void SetUp() override { spies::registerSpies(); }
    void TearDown() override
    {
        // The flag is static and outlives the test, so it is cleared here; otherwise later spies
        // would write listings too.
        spies::Organ::listing() = false;
        Vesk::Z6::destroyModuleRegistry();
    }
    static spies::Cabinet* cabinetOf(Instance& in) { return dynamic_cast<spies::Cabinet*>(in.dsp->cabinet()); }
};

#if defined(ZUNA_EDITION_FX)
TEST_F(SpyParts, TheEffectHostListHasFourteenAndThePresetRouterThirtyTwo)
{
    Instance in;
    ASSERT_NE(in.dsp->organPart(), nullptr);
    ASSERT_NE(in.dsp->cabinet(), nullptr);
    ASSERT_EQ(in.router->getParameterCount(false), 14);
    expectHostList(in, false);
    // Index 3 is the amplifier's first parameter, after the DSP's two and the input level; with 11
    // shared rows the last one is index 13.
    EXPECT_STREQ(in.router->getParameterInfo(3)->name, "Amp1");
    EXPECT_STREQ(in.router->getParameterInfo(13)->name, "Cab17");
    EXPECT_EQ(in.dsp->organPart()->getParameter(organ::kOrganLevel), 0.0f) << "the organ part is silent";
    EXPECT_EQ(in.dsp->input()->getParameter(organ::kInputLevel), 1.0f) << "Ext. Level reads 1.0 at once";

    FakingRouter* faking = in.plugin->fakingRouter();
    ASSERT_EQ(faking->getParameterCount(false), 32);
    in.router->setParameter(3, 0.3f);
    // The preset router keeps the instrument's numbering. In the effect edition host index 3 lies
    // at slot 21 and index 13 at slot 31, a shift of 18.
    EXPECT_EQ(faking->getParameter(21), 0.3f);
    EXPECT_STREQ(faking->getParameterInfo(21)->name, "Amp1");
    EXPECT_STREQ(faking->getParameterInfo(20)->name, "Ext. Level");
    EXPECT_STREQ(faking->getParameterInfo(31)->name, "Cab17");
    // A slot with no parameter of this edition behind it reads 0.
    EXPECT_EQ(faking->getParameter(19), 0.0f);
}

#else
TEST_F(SpyParts, TheFullHostListHasThirtyOneAndThePresetRouterThirtyTwo)
{
    Instance in;
    ASSERT_NE(in.dsp->organPart(), nullptr);
    ASSERT_NE(in.dsp->input(), nullptr);
    ASSERT_NE(in.dsp->amp(), nullptr);
    ASSERT_NE(in.dsp->cabinet(), nullptr);
    ASSERT_EQ(in.router->getParameterCount(false), 31);
    expectHostList(in, false);
    EXPECT_STREQ(in.router->getParameterInfo(3)->name, "Organ16");
    EXPECT_STREQ(in.router->getParameterInfo(30)->name, "Cab17");
    EXPECT_EQ(in.dsp->organPart()->getParameter(organ::kOrganLevel), kOrganLevelPlayed)
        << "Organ Input reads 1.0 at once";

    FakingRouter* faking = in.plugin->fakingRouter();
    ASSERT_EQ(faking->getParameterCount(false), 32);
    // Slot 20 belongs to the effect edition's "Ext. Level"; the instrument has nothing there and
    // it reads 0. That gap is why host index 20 appears at slot 21 below.
    EXPECT_EQ(faking->getParameter(20), 0.0f);
    in.router->setParameter(20, 0.3f);
    EXPECT_EQ(faking->getParameter(21), 0.3f);
    EXPECT_STREQ(faking->getParameterInfo(21)->name, "Amp1");
    EXPECT_STREQ(faking->getParameterInfo(19)->name, "Vibrato");
    EXPECT_EQ(in.dsp->input()->getParameter(organ::kInputLevel), 0.0f) << "the instrument keeps the input silent";
}
#endif

TEST_F(SpyParts, TheOrganEngineIsSetUpAndFollowsTheScanner)
{
    Instance in;
    spies::Organ* organ = spies::Organ::last();
    // The spy remembers the one built last, so this makes sure the log and writes read below are
    // those of this instance's organ.
    ASSERT_EQ(organ, in.dsp->organPart());
#if defined(ZUNA_EDITION_FX)
    // The effect edition never sounds its organ: it loads no banks.
    EXPECT_EQ(organ->log, std::vector<std::string>({"active parts 2"}));
#else
    EXPECT_EQ(organ->log, std::vector<std::string>({"load banks", "active parts 2"}));
#endif
    // The exact order is tested. Part 0 addresses the engine's globals. Each part gets its type
    // and settings before it is unmuted, and the scanner mode comes last, 0.5 because the switch
    // starts off.
    const spies::EngineWrite expected[] = {
        {1, vorta::DrawbarId::ToneBank, 0.0f},
        {1, vorta::PartId::PartType, 0.1f},
        {1, vorta::PartId::AmpPeakVelocity, 0.5f},
        {1, vorta::PartId::FilterType, 0.0f},
        {1, vorta::PartId::Muted, 0.0f},
        {2, vorta::PartId::PartType, 0.0f},
        {2, vorta::EffectPartId::InsertType, 0.42f},
        {2, vorta::EffectPartId::ScannerRate, 0.5f},
        {2, vorta::EffectPartId::ScannerDepth, 0.5f},
        {2, vorta::PartId::Muted, 0.0f},
        {0, vorta::Global::PercussionGain, 0.75f},
        {1, vorta::PartId::AmpAttack, 0.0f},
        {1, vorta::PartId::FilterAttack, 0.0f},
        {0, vorta::Global::ControllerSlot7, 0.0f},
        {0, vorta::Global::ControllerSlot9, 0.0f},
        {0, vorta::Global::ControllerSlot5, 0.0f},
        {2, vorta::EffectPartId::ScannerMode, 0.5f},
        {2, vorta::EffectPartId::ScannerMode, 0.5f},
    };
    ASSERT_EQ(organ->writes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(organ->writes[i].part, expected[i].part) << i;
        EXPECT_EQ(organ->writes[i].id, expected[i].id) << i;
        EXPECT_EQ(organ->writes[i].value, expected[i].value) << i;
    }
    organ->writes.clear();
    // The engine takes each change at the start of the next block, once however many came.
    in.router->setParameter(0, 1.0f); // Scanner on, mode C3
    // The parameter call itself leaves the engine alone; the write waits for the next block, which
    // settle() supplies without any samples.
    EXPECT_TRUE(organ->writes.empty());
    in.settle();
    in.router->setParameter(1, 0.0f); // V1
#if defined(ZUNA_EDITION_FX)
    in.settle();
    in.router->setParameter(1, 0.6f); // C2 (the effect edition publishes the two once)
    in.settle();
    in.router->setParameter(1, 0.2f);
    in.router->setParameter(0, 0.0f); // off
#else
    in.settle();
    in.router->setParameter(19, 0.6f); // the mode again, through its second host index: C2
    in.settle();
    // Mode and switch change before the same block, so they result in one write. The switch is off
    // by then, so it is 0.5 and not the 0.666 of mode 0.2.
    in.router->setParameter(1, 0.2f);
    in.router->setParameter(18, 0.0f); // off
#endif
    in.settle();
    // A second block with no change in between must add no write; the count below would show it.
    in.settle();
    // On with C3 gives 1.0, V1 gives 0.333, C2 gives 0.833 and switching off gives 0.5.
    const float modes[] = {1.0f, 0.333f, 0.833f, 0.5f};
    ASSERT_EQ(organ->writes.size(), std::size(modes));
    for (size_t i = 0; i < std::size(modes); ++i)
        EXPECT_EQ(organ->writes[i].value, modes[i]) << i;
}

TEST_F(SpyParts, PrepareLoadsTheCabinetsResponsesForTheRate)
{
    Instance in;
    spies::Cabinet* cabinet = cabinetOf(in);
    ASSERT_NE(cabinet, nullptr);
    cabinet->calls.clear();

    ASSERT_TRUE(in.prepareAt(88200.0f));
    ASSERT_EQ(cabinet->calls.size(), 2u);
    // Two writes make up one load: id 27 carries the samples of all responses in one run and id 28
    // tells how many they are. 65536 / 64 = 1024 samples each.
    EXPECT_EQ(cabinet->calls[0].id, 27);
    EXPECT_EQ(cabinet->calls[0].length, 65536);
    EXPECT_EQ(cabinet->calls[0].samples.back(), 65535.0f) << "the 44.1 kHz set";
    EXPECT_EQ(cabinet->calls[1].id, 28);
    EXPECT_EQ(cabinet->calls[1].value, 64);

    ASSERT_TRUE(in.prepareAt(192000.0f));
    ASSERT_EQ(cabinet->calls.size(), 4u);
    // 192000 is a multiple of 48000, so the set with 1115 samples to a response is chosen.
    EXPECT_EQ(cabinet->calls[2].length, 64 * 1115);
    EXPECT_EQ(cabinet->calls[2].samples.front(), -1.0f) << "the 48 kHz set";

    const uint8_t note[3] = {0x90, 64, 90};
    // Queued before a prepare that fails, to show that the ring is emptied even then.
    in.dsp->postMidi(note);
    EXPECT_FALSE(in.prepareAt(22050.0f)) << "no set for this rate";
    EXPECT_FALSE(in.prepareAt(32000.0f));
    EXPECT_EQ(cabinet->calls.size(), 4u) << "the cabinet keeps the set it had";
    EXPECT_EQ(in.dsp->queuedMidi(), 0) << "prepare empties the keyboard ring in any case";
}

TEST_F(SpyParts, TheDefaultMapIsTheEmbeddedDefaultFile)
{
    Instance in;
    QFile file(QStringLiteral(":/MIDIAssignments/Default.veskMIDI"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
#if defined(ZUNA_EDITION_FX)
    // The instrument's file, of which the effect edition keeps what does not reach the organ.
    HidingInstanceAssignments fromFile(nullptr, in.router, in.dsp, in.dsp);
    // Reads the same file through the filtering class, which drops the records that lead to the
    // organ part and leaves 12.
    ASSERT_TRUE(fromFile.readFromByteArray(file.readAll()));
    EXPECT_EQ(fromFile.assignmentCount(), 12);
    EXPECT_EQ(in.plugin->midiAssignments()->toByteArray().toHex(), fromFile.toByteArray().toHex());
#else
    // The default map written out again has to equal the file byte for byte; the hex form only
    // makes a mismatch readable.
    EXPECT_EQ(in.plugin->midiAssignments()->toByteArray().toHex(), file.readAll().toHex());
#endif
}

TEST_F(SpyParts, TheCabinetLightAndInputMeterAndTheKeyboardReachTheParts)
{
    Instance in;
    int32_t length = 0;
    // Id 3 is answered by the cabinet and id 4, asked through the router, by the input. Each
    // returns a pointer to a single float, hence the length of 4.
    const void* light = in.dsp->getData(3, &length);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(*static_cast<const float*>(light), 0.75f);
    const void* meter = in.router->getData(4, &length);
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(*static_cast<const float*>(meter), 0.25f);

    ASSERT_TRUE(in.prepareAt(44100.0f));
    auto* organ = spies::Organ::last();
    // Cleared after prepare, so what is found below came from the posted note.
    organ->received.clear();
    const uint8_t note[3] = {0x90, 61, 100};
    ASSERT_TRUE(in.dsp->postMidi(note));
    EXPECT_TRUE(organ->received.empty()) << "nothing before the block";
    float left[128] = {}, right[128] = {};
    float* outs[2] = {left, right};
    float* ins[2] = {left, right};
    uint32_t flags = 0;
    in.router->process(ins, outs, 128, &flags, 0);
    ASSERT_FALSE(organ->received.empty());
    // The note goes in with status 0x90 and arrives as 0x10, so the DSP translates the event on
    // its way; the key number 61 stays as it was.
    EXPECT_EQ(organ->received.front().status, 0x10) << "a note event of the engine";
    EXPECT_EQ(organ->received.front().data1, 61);
}

TEST_F(SpyParts, TheBankListingGoesToTheCacheFolderNeverTheWorkingFolder)
{
    QTemporaryDir cache;
    QTemporaryDir work;
    ASSERT_TRUE(cache.isValid() && work.isValid());
    // Has to be set before the instance is made, since the listing is written while the DSP side
    // is being built.
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    veskPlugin::setProductIdentity(QStringLiteral("VeskaraTech"), QStringLiteral("Zuna"));
    const QString before = QDir::currentPath();
    // An empty working folder makes a file written to a relative path show up in the check below.
    QDir::setCurrent(work.path());
    spies::Organ::listing() = true;
    {
        Instance in;
#if defined(ZUNA_EDITION_FX)
        // No banks loaded, none listed.
        EXPECT_EQ(spies::Organ::last()->log, std::vector<std::string>({"active parts 2"}));
#else
        EXPECT_EQ(spies::Organ::last()->log, std::vector<std::string>({"load banks", "listing", "active parts 2"}));
#endif
    }
    // Goes back before the temporary folder is deleted at the end of the test; otherwise the
    // process would be left in a folder that no longer exists.
    QDir::setCurrent(before);
    qunsetenv("XDG_CACHE_HOME");
    EXPECT_FALSE(QFile::exists(QDir(work.path()).filePath(QStringLiteral("content.txt"))));
    // The path under the cache folder is made of the two identity names set above.
    QFile listing(QDir(cache.path()).filePath(QStringLiteral("VeskaraTech/Zuna/content.txt")));
#if defined(ZUNA_EDITION_FX)
    EXPECT_FALSE(listing.exists());
#else
    ASSERT_TRUE(listing.open(QIODevice::ReadOnly));
    EXPECT_EQ(listing.readAll(), QByteArray("banks\n"));
#endif
}

} // namespace
