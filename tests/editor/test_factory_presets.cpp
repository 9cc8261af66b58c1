// The factory preset set the build generates, as the organ's instance finds it in a data
// folder: a new instance starts on "Default", and every registration loads with its drawbars,
// percussion, scanner and rotary speed.
#include "frame/organ/OrganSpies.h"
#include "PresetTestSupport.h"
#include "editor/presets/PresetBrowser.h"
#include "editor/presets/PresetBrowserController.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "frame/organ/FakingRouter.h"
#include "frame/organ/ZunaDSP.h"
#include "frame/organ/ZunaInitObject.h"
#include "frame/organ/ZunaPlugin.h"
#include "frame/presets/ProgramInterfaces.h"
#include "framework/ParameterType.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

#ifndef ZUNA_FACTORY_DATA_DIR
#error "ZUNA_FACTORY_DATA_DIR names the build tree's data folder of factory presets"
#endif

namespace {

// Fixture holding one organ instance per test. The folder variable is set before the plugin is
// constructed, so the preset browser built inside it finds the generated presets. A fatal
// assertion in SetUp keeps the test body from running, which is why the tests use controller, list
// and change without checking them again.
class FactoryPresets : public ::testing::Test {
protected:
    void SetUp() override
    {
        folders.setVariable("XDG_DATA_DIRS", ZUNA_FACTORY_DATA_DIR);
        Vesk::Z6::destroyModuleRegistry();
        organ::registerPartTypes();
        plugin = std::make_unique<ZunaPlugin>(&host);
        plugin->insertInterface(&host, vesk::InterfaceId::Automation);
        ASSERT_NE(plugin->getInterface(vesk::InterfaceId::Router), nullptr);
        controller = dynamic_cast<PresetBrowserController*>(plugin->presetController());
        ASSERT_NE(controller, nullptr);
        list = vesk::findInterface<veskPlugin::IProgramListInterface>(plugin.get(), vesk::InterfaceId::ProgramList);
        change = vesk::findInterface<veskPlugin::IProgramChangeInterface>(plugin.get(),
                                                                          vesk::InterfaceId::ProgramChange);
        ASSERT_TRUE(list && change);
    }
    void TearDown() override
    {
        // The instance goes before the registry whose part types it was built from. The host and
        // the folders are declared ahead of the plugin, so they outlive it as well.
        plugin.reset();
        Vesk::Z6::destroyModuleRegistry();
    }

    QString dspPath()
    {
        // The length counts the terminating zero, hence length - 1: "Default" arrives as 8 bytes
        // and gives 7 characters. A null or empty answer becomes an empty path.
        int32_t length = 0;
        const auto* text = static_cast<const char*>(plugin->dsp()->getData(3001, &length));
        return text && length > 0 ? QString::fromUtf8(text, length - 1) : QString();
    }
    // Every host parameter's display text, by parameter name.
    std::map<std::string, std::string> shown()
    {
        std::map<std::string, std::string> texts;
        FakingRouter* router = plugin->fakingRouter();
        for (int32_t i = 0; i < router->getParameterCount(false); ++i) {
            const vqParameterInfo* info = router->getParameterInfo(i);
            if (!info || !info->name || !info->type)
                continue;
            // The buffer starts zeroed, so a type that writes nothing leaves an empty text instead
            // of leftover bytes.
            char text[vqParameterType::TextCapacity] = {};
            info->type->formatValue(text, router->getParameter(i));
            texts[info->name] = text;
        }
        return texts;
    }
    std::string drawbars()
    {
        // Joins the displayed texts of D1 to D9 in that order, so Jazz reads "888000000". A
        // missing drawbar makes at() throw, which fails the test rather than comparing a shorter
        // string.
        const auto texts = shown();
        std::string digits;
        for (int d = 1; d <= 9; ++d)
            digits += texts.at("D" + std::to_string(d) + "_Drawbar");
        return digits;
    }

    PresetFolders folders;
    spies::Host host;
    std::unique_ptr<ZunaPlugin> plugin;
    PresetBrowserController* controller = nullptr;
    veskPlugin::IProgramListInterface* list = nullptr;
    veskPlugin::IProgramChangeInterface* change = nullptr;
};

TEST_F(FactoryPresets, ANewInstanceStartsOnDefault)
{
    EXPECT_EQ(controller->getPresetBrowser()->factoryRoot(), QString(ZUNA_FACTORY_DATA_DIR) + "/Veskara/Zuna/Presets/");
    // Taken after construction but before the default preset loads. The comparison at the end
    // therefore shows that loading "Default" moves no displayed value.
    const auto before = shown();
    // What the processor does once the host side is set up.
    EXPECT_TRUE(plugin->postInitialize());
    EXPECT_EQ(dspPath(), "Default");
    char name[32] = {};
    // Goes in as the capacity of name, so it has to be set before the call.
    uint32_t length = sizeof name;
    ASSERT_TRUE(list->programName(change->currentProgram(), name, &length));
    EXPECT_STREQ(name, "Default");
    EXPECT_EQ(shown(), before) << "Default is the instrument as it starts";
}

TEST_F(FactoryPresets, EveryRegistrationLoadsWithItsRotarySpeed)
{
    const struct {
        const char* name;
        const char* drawbars;
        const char* percussion;
        const char* scanner;
        const char* speed;
    } cases[] = {
        {"Full Organ Slow", "888888888", "Off", "On", "Slow"}, {"Full Organ Fast", "888888888", "Off", "On", "Fast"},
        {"Jazz Slow", "888000000", "On", "On", "Slow"},        {"Jazz Fast", "888000000", "On", "On", "Fast"},
        {"Gospel Slow", "888800000", "Off", "On", "Slow"},     {"Gospel Fast", "888800000", "Off", "On", "Fast"},
        {"Ballad Slow", "808000000", "Off", "On", "Slow"},     {"Ballad Fast", "808000000", "Off", "On", "Fast"},
        {"Percussive Slow", "800000000", "On", "Off", "Slow"}, {"Percussive Fast", "800000000", "On", "Off", "Fast"},
    };
    // Ten registrations plus "Default" make 11. A preset added to the generated set needs a row
    // here, or this count fails.
    EXPECT_EQ(list->programCount(), 1 + static_cast<int32_t>(std::size(cases)));
    PresetBrowser* browser = controller->getPresetBrowser();
    for (const auto& c : cases) {
        // A name that is not found also gives index 0, so the path is compared before the index is
        // used. The registrations lie directly in the preset root, which makes path and name the
        // same text.
        const int index = browser->indexOfPreset(c.name);
        ASSERT_EQ(browser->itemPath(static_cast<unsigned>(index)), c.name);
        ASSERT_TRUE(change->changeProgram(index)) << c.name;
        // An accepted request does not prove that the file loaded. The program number and the
        // DSP's path are what show it.
        EXPECT_EQ(change->currentProgram(), index) << c.name << ": refused";
        EXPECT_EQ(dspPath(), c.name);
        EXPECT_EQ(drawbars(), c.drawbars) << c.name;
        // Read afresh for each registration, as display texts, so the table holds the words a host
        // would show.
        const auto texts = shown();
        EXPECT_EQ(texts.at("PercSwitch"), c.percussion) << c.name;
        EXPECT_EQ(texts.at("CVPower"), c.scanner) << c.name;
        EXPECT_EQ(texts.at("Speed"), c.speed) << c.name;
    }
}

} // namespace
