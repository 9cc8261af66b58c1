// The organ's instance and its preset controller: built through the registered creator,
// offered as the program list and program change, given the DSP and the preset router,
// asked for the default preset and reached by MIDI program changes.
#include "frame/organ/OrganSpies.h"
#include "frame/presets/PresetBrowserBase.h"
#include "frame/presets/PresetControllerHook.h"
#include "frame/presets/ProgramDefaults.h"
#include "frame/organ/FakingRouter.h"
#include "frame/organ/HidingInstanceAssignments.h"
#include "frame/organ/ZunaDSP.h"
#include "frame/organ/ZunaPlugin.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The default preset is written in lower case and stands second, so a search that ignores case
// (index 1) gives a different result from the fallback to the first item (index 0).
class Browser : public veskPresetBrowser::PresetBrowserBase {
public:
    std::vector<QString> names = {"Jazz", "default", "Gospel"};
    std::vector<unsigned int> loads;
    int32_t itemListSize() const override { return static_cast<int32_t>(names.size()); }
    QString itemName(int32_t index) const override { return names[static_cast<size_t>(index)]; }
    int32_t itemCount() const override { return static_cast<int32_t>(names.size()); }
    // The last index asked for counts as current, even one that loadPatchByIndex refused; it is 0
    // until the first load.
    int32_t currentIndex() const override { return loads.empty() ? 0 : static_cast<int32_t>(loads.back()); }
    QString itemPath(unsigned int index) override { return index < names.size() ? names[index] : QString(); }
    // An unknown name also gives 0, so a caller cannot tell it from a match on the first item.
    int indexOfPreset(const QString& name) override
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        return 0;
    }
    bool loadPatchByIndex(unsigned int index) override
    {
        // Recorded before the range check, so refused indices show up too: 5 is noted and then
        // answered with false.
        loads.push_back(index);
        return index < names.size();
    }
};

// What the creator was given and what the instance did with the controller.
struct Record {
    vqDSP* createdWithDsp = nullptr;
    CBrightfoldPlugin* plugin = nullptr;
    QString product;
    vqDSP* dsp = nullptr;
    Router* router = nullptr;
    std::string name;
    std::vector<int> midiPrograms;
    int deleted = 0;
};
// Global because create is a static function with no access to the fixture, and because the
// deletion count must be readable after the controller is gone.
Record g_record;

class Controller : public QObject,
                   public vesk::CInterfaceComponent,
                   public veskPresetBrowser::ProgramChangeDefaultImpl,
                   public veskPresetBrowser::ProgramListDefaultImpl,
                   public veskPresetBrowser::LoadDefaultPresetImpl,
                   public veskPresetBrowser::IPresetControllerAssembly {
    Q_OBJECT
public:
    ~Controller() override { ++g_record.deleted; }
    veskPresetBrowser::PresetBrowserBase* presetBrowser() override { return &browser; }
    vesk::CInterfaceComponent* component() override { return this; }
    QObject* qObject() override { return this; }
    void setDSP(vqDSP* dsp) override { g_record.dsp = dsp; }
    void setParameterRouter(Router* router) override { g_record.router = router; }
    void setNodeName(const std::string& name) override { g_record.name = name; }

    // Static, so that its address can be registered as the creator. It notes its arguments and
    // hands out a raw pointer that the instance has to delete, as TheInstanceDeletesItsController
    // checks.
    static veskPresetBrowser::IPresetControllerAssembly* create(vqDSP* dsp, CBrightfoldPlugin* plugin,
                                                                const QString& product)
    {
        g_record.createdWithDsp = dsp;
        g_record.plugin = plugin;
        g_record.product = product;
        return new Controller;
    }

    Browser browser;

public slots:
    // Notes the program without going through changeProgram, so browser.loads stays as it was.
    void programChange(int index) { g_record.midiPrograms.push_back(index); }
};

class PresetAssembly : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts from an empty record, so nothing an earlier test left behind, such as its
        // deletion count, is counted here.
        g_record = Record();
        veskPresetBrowser::registerPresetControllerCreator(&Controller::create);
        plugin = std::make_unique<ZunaPlugin>(&host);
        plugin->insertInterface(&host, vesk::InterfaceId::Automation);
    }
    void TearDown() override
    {
        // The instance goes first, and its controller's destructor still writes to g_record. The
        // creator is withdrawn afterwards, so a test outside this fixture runs without one.
        plugin.reset();
        veskPresetBrowser::unregisterPresetControllerCreator();
    }
    // The downcast holds because the fixture registers Controller::create as the creator; a null
    // pointer stays null.
    Controller* controller() { return static_cast<Controller*>(plugin->presetController()); }

    // Declared before plugin and so destroyed after it, because the instance is given a pointer to
    // this host.
    spies::Host host;
    std::unique_ptr<ZunaPlugin> plugin;
};

TEST_F(PresetAssembly, TheDspSideBuildsThePresetControllerAsProgramListAndProgramChange)
{
    EXPECT_EQ(plugin->getInterface(vesk::InterfaceId::ProgramList), nullptr) << "nothing before the router";
    // This query is what brings the preset controller into being; the checks below depend on it
    // having run.
    ASSERT_NE(plugin->getInterface(vesk::InterfaceId::Router), nullptr);
    ASSERT_NE(controller(), nullptr);
    EXPECT_EQ(g_record.createdWithDsp, plugin->dsp());
    EXPECT_EQ(g_record.plugin, plugin.get());
    EXPECT_EQ(g_record.product, "Zuna");
    EXPECT_EQ(g_record.dsp, plugin->dsp());
    EXPECT_EQ(g_record.router, plugin->fakingRouter());
    EXPECT_EQ(g_record.name, "ZunaController");

    auto* list = vesk::findInterface<veskPlugin::IProgramListInterface>(plugin.get(), vesk::InterfaceId::ProgramList);
    auto* change = vesk::findInterface<veskPlugin::IProgramChangeInterface>(plugin.get(),
                                                                            vesk::InterfaceId::ProgramChange);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(list->programCount(), 3);
    // Index 2 is within the three names, so the browser answers true, and currentIndex then reads
    // 2 from the end of loads.
    EXPECT_TRUE(change->changeProgram(2));
    EXPECT_EQ(change->currentProgram(), 2);

    // Built once.
    plugin->getInterface(vesk::InterfaceId::Router);
    EXPECT_EQ(static_cast<Controller*>(plugin->presetController()), controller());
}

TEST_F(PresetAssembly, PostInitialisationLoadsTheDefaultPreset)
{
    plugin->getInterface(vesk::InterfaceId::Router);
    EXPECT_TRUE(plugin->postInitialize());
    // Exactly one load is expected, of "default" at index 1; a failed name search would have given
    // 0.
    EXPECT_EQ(controller()->browser.loads, std::vector<unsigned int>{1});
}

TEST_F(PresetAssembly, AMidiProgramChangeReachesTheControllerOnTheTick)
{
    plugin->getInterface(vesk::InterfaceId::Router);
    auto* midi = vesk::findInterface<veskPlugin::IMIDIInterface>(plugin.get(), vesk::InterfaceId::MidiInput);
    ASSERT_NE(midi, nullptr);
    // A MIDI program change: the high half of 0xC3 is the message type, the low half is channel 3
    // counted from zero, and 12 is the program.
    const uint8_t program[2] = {0xC3, 12};
    EXPECT_TRUE(midi->midiEvent(program, 0, true));
    EXPECT_TRUE(g_record.midiPrograms.empty()) << "not on the audio thread";
    // The event was only held back so far; the tick hands it to the controller's slot.
    plugin->timerTick();
    EXPECT_EQ(g_record.midiPrograms, std::vector<int>{12});
}

TEST_F(PresetAssembly, TheInstanceDeletesItsController)
{
    plugin->getInterface(vesk::InterfaceId::Router);
    // Destroys the instance early so the count can be read; the reset in TearDown then finds an
    // empty pointer and does nothing.
    plugin.reset();
    EXPECT_EQ(g_record.deleted, 1);
}

// Uses no fixture, so no creator is registered and the router query leaves the controller null.
// Initialisation must succeed all the same.
TEST(PresetAssemblyWithoutCreator, OffersNoProgramsAndStillInitialises)
{
    spies::Host host;
    ZunaPlugin plugin(&host);
    plugin.getInterface(vesk::InterfaceId::Router);
    EXPECT_EQ(plugin.presetController(), nullptr);
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::ProgramList), nullptr);
    EXPECT_EQ(plugin.getInterface(vesk::InterfaceId::ProgramChange), nullptr);
    EXPECT_TRUE(plugin.postInitialize());
}

} // namespace

#include "test_program_assembly.moc"
