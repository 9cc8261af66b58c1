// The program list and program changes as the host sees them: the preset controller's
// defaults over a preset browser, program changes that load presets into an instance, and
// the VST 3 controller's program list of presets with its program-change parameter.
#include "frame/router/FrameDoubles.h"
#include "frame/plugin/InstanceDoubles.h"
#include "frame/vst3/VstRig.h"
#include "frame/presets/PresetBrowserBase.h"
#include "frame/presets/PresetFile.h"
#include "frame/presets/PresetTransfer.h"
#include "frame/presets/ProgramDefaults.h"
#include "frame/vst3/VeskVstHostInterfaces.h"
#include "framework/FourCC.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace program_list_unit {

namespace {

// A preset browser over a fixed list; an entry may be missing. A load records the index and
// the thread it ran on, and runs the hook (the preset controller's load) for a listed item.
class Browser : public veskPresetBrowser::PresetBrowserBase {
public:
    std::vector<std::optional<QString>> items;
    std::vector<QString> paths;
    int32_t current = 0;
    std::vector<unsigned int> loads;
    std::vector<QThread*> loadThreads;
    std::function<void(unsigned int)> onLoad;

    void setNames(std::initializer_list<const char*> names)
    {
        items.clear();
        for (const char* n : names)
            items.emplace_back(QString::fromUtf8(n));
    }
    int32_t itemListSize() const override { return static_cast<int32_t>(items.size()); }
    QString itemName(int32_t index) const override { return items[static_cast<size_t>(index)].value_or(QString()); }
    int32_t itemCount() const override { return static_cast<int32_t>(items.size()); }
    int32_t currentIndex() const override { return current; }
    QString itemPath(unsigned int index) override { return index < paths.size() ? paths[index] : QString(); }
    int indexOfPreset(const QString& name) override
    {
        asked.push_back(name);
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] && items[i]->compare(name, Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        return 0;
    }
    bool loadPatchByIndex(unsigned int index) override
    {
        loads.push_back(index);
        loadThreads.push_back(QThread::currentThread());
        if (index >= items.size() || !items[index])
            return false;
        current = static_cast<int32_t>(index);
        if (onLoad)
            onLoad(index);
        return true;
    }
    std::vector<QString> asked;
};

// The preset controller as the instance offers it under InterfaceId::ProgramList and
// InterfaceId::ProgramChange.
class Programs : public vesk::CInterfaceComponent,
                 public veskPresetBrowser::ProgramChangeDefaultImpl,
                 public veskPresetBrowser::ProgramListDefaultImpl,
                 public veskPresetBrowser::LoadDefaultPresetImpl {
public:
    explicit Programs(Browser* b) : browser(b) {}
    veskPresetBrowser::PresetBrowserBase* presetBrowser() override { return browser; }
    Browser* browser;
};

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "test_frame_programs";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// ---- Names, paths and counts -------------------------------------------------------------

struct NameCase {
    const char* what;
    int32_t index;
    uint32_t capacity;
    bool answer;
    std::string text; // the buffer up to its first zero, when answered
    uint32_t length;  // length after the call
};

class ProgramNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProgramNames, CopyAsTheHostAsked)
{
    const NameCase& c = GetParam();
    SCOPED_TRACE(c.what);
    Browser browser;
    browser.setNames({"Organ",
                      "Gr\xC3\xBC\xC3\x9F"
                      "e",
                      "Jazz"});
    browser.items.emplace_back(std::nullopt);
    Programs programs(&browser);

    std::vector<char> buffer(64, 'x');
    uint32_t length = c.capacity;
    EXPECT_EQ(programs.programName(c.index, buffer.data(), &length), c.answer);
    EXPECT_EQ(length, c.length);
    if (c.answer) {
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(buffer[c.capacity], 'x'); // nothing past the capacity
    } else {
        EXPECT_EQ(buffer[0], 'x'); // the buffer is not touched
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramNames,
                         ::testing::Values(NameCase{"fits", 0, 24, true, "Organ", 5},
                                           NameCase{"exactly the capacity: cut", 0, 5, true, "Orga", 5},
                                           NameCase{"one more than the text", 0, 6, true, "Organ", 5},
                                           NameCase{"room for the zero only", 0, 1, true, "", 1},
                                           NameCase{"UTF-8 bytes are counted", 1, 24, true,
                                                    "Gr\xC3\xBC\xC3\x9F"
                                                    "e",
                                                    7},
                                           NameCase{"half a character is left out", 1, 4, true, "Gr", 4},
                                           NameCase{"a whole character is kept", 1, 5, true, "Gr\xC3\xBC", 5},
                                           NameCase{"a missing item", 3, 24, false, "", 0},
                                           NameCase{"past the end", 4, 24, false, "", 0},
                                           NameCase{"negative", -1, 24, false, "", 0},
                                           NameCase{"no capacity at all", 0, 0, false, "", 0}));

TEST(ProgramList, CountCurrentAndPathsComeFromTheBrowser)
{
    Browser browser;
    browser.setNames({"Default", "Jazz", "Gospel"});
    browser.paths = {"Default", "Styles/Jazz", "Styles/Gospel"};
    browser.current = 2;
    Programs programs(&browser);
    EXPECT_EQ(programs.programCount(), 3);
    EXPECT_EQ(programs.currentProgram(), 2);

    char buffer[32];
    uint32_t length = sizeof buffer;
    ASSERT_TRUE(programs.programPath(1, buffer, &length));
    EXPECT_STREQ(buffer, "Styles/Jazz");
    EXPECT_EQ(length, 11u);
    length = sizeof buffer;
    EXPECT_FALSE(programs.programPath(3, buffer, &length));
    EXPECT_EQ(length, 0u);
}

// ---- The default preset -------------------------------------------------------------------

TEST(DefaultPreset, LoadsThePresetNamedDefaultInAnyCaseOrTheFirst)
{
    struct Case {
        std::vector<const char*> names;
        std::vector<unsigned int> loads;
    } cases[] = {
        {{}, {}},
        {{"Jazz", "DEFAULT", "Default"}, {1}},
        {{"Jazz", "Gospel"}, {0}},
    };
    for (const Case& c : cases) {
        Browser browser;
        for (const char* n : c.names)
            browser.items.emplace_back(QString(n));
        Programs programs(&browser);
        programs.loadDefaultPreset();
        EXPECT_EQ(browser.loads, c.loads) << c.names.size() << " presets";
        if (!c.names.empty()) {
            EXPECT_EQ(browser.asked, std::vector<QString>{"Default"});
        }
    }
}

// ---- Program changes ----------------------------------------------------------------------

TEST(ProgramChange, OnTheMainThreadTheBrowsersAnswerIsTheAnswer)
{
    application();
    Browser browser;
    browser.setNames({"A", "B"});
    Programs programs(&browser);
    EXPECT_TRUE(programs.changeProgram(1));
    EXPECT_FALSE(programs.changeProgram(2));
    EXPECT_FALSE(programs.changeProgram(-1));
    EXPECT_EQ(browser.loads, (std::vector<unsigned int>{1, 2, 0xFFFFFFFFu}));
    EXPECT_EQ(programs.currentProgram(), 1);
}

TEST(ProgramChange, FromAnotherThreadItAnswersAtOnceAndTheMainThreadLoadsLater)
{
    QCoreApplication& app = application();
    Browser browser;
    browser.setNames({"A", "B", "C"});
    Programs programs(&browser);

    // The main thread runs no event loop meanwhile: a call that waited for it would never
    // return.
    std::vector<bool> answers;
    std::thread worker([&] {
        for (const int32_t index : {7, 2})
            answers.push_back(programs.changeProgram(index));
    });
    worker.join();
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_TRUE(browser.loads.empty()) << "nothing loads on the calling thread";

    // The main thread's next tick loads the last one asked for, once.
    EXPECT_TRUE(programs.deliverPendingProgramChange());
    EXPECT_FALSE(programs.deliverPendingProgramChange());
    EXPECT_EQ(browser.loads, std::vector<unsigned int>{2});
    for (QThread* thread : browser.loadThreads)
        EXPECT_EQ(thread, app.thread());
    EXPECT_EQ(programs.currentProgram(), 2);
}

// A program change loads the preset's file into the instance.
class ProgramLoads : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        router = new Router(&parent);
        dsp = new doubles::Dsp;
        router->attachDsp(dsp);
        instance.setDspInterface(router);
        transfer = std::make_unique<PresetTransfer>(&instance, dsp, router, vesk::fourCC("Zuna"));

        // Two presets whose values differ, and a listed file that is damaged.
        const std::vector<std::pair<const char*, float>> presets = {{"Bright", 0.75f}, {"Dark", 0.25f}};
        for (const auto& preset : presets) {
            veskRsqData content;
            content.values.assign(5, preset.second);
            veskRsqWriter writer(vesk::fourCC("Zuna"));
            ASSERT_TRUE(writer.writeFile(content, folder.filePath(QString(preset.first) + ".rsq")));
            browser.items.emplace_back(QString(preset.first));
        }
        QFile damaged(folder.filePath("Damaged.rsq"));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(70, '\x01'));
        damaged.close();
        browser.items.emplace_back(QString("Damaged"));

        browser.onLoad = [this](unsigned int index) {
            const QString name = *browser.items[index];
            results.push_back(transfer->load(folder.filePath(name + ".rsq"), name + ".rsq"));
        };
    }
    void TearDown() override { router->release(); }

    std::vector<float> firstValues()
    {
        std::vector<float> values;
        for (int32_t i = 0; i < 6; ++i)
            values.push_back(dsp->getParameter(i));
        return values;
    }

    QTemporaryDir folder;
    doubles::RecordingParent parent;
    doubles::Instance instance;
    Router* router = nullptr;
    doubles::Dsp* dsp = nullptr;
    std::unique_ptr<PresetTransfer> transfer;
    Browser browser;
    std::vector<bool> results;
};

TEST_F(ProgramLoads, AProgramChangeAppliesThePresetsValues)
{
    Programs programs(&browser);
    const float untouched = dsp->getParameter(5); // past the presets' five values
    ASSERT_TRUE(programs.changeProgram(0));
    EXPECT_EQ(firstValues(), (std::vector<float>{0.75f, 0.75f, 0.75f, 0.75f, 0.75f, untouched}));
    ASSERT_TRUE(programs.changeProgram(1));
    EXPECT_EQ(firstValues(), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, untouched}));
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
}

TEST_F(ProgramLoads, AnIndexOutsideTheListOrADamagedPresetChangesNothing)
{
    Programs programs(&browser);
    ASSERT_TRUE(programs.changeProgram(1));
    const std::vector<float> before = firstValues();
    const size_t resent = parent.changes.size();
    EXPECT_FALSE(programs.changeProgram(3));
    EXPECT_FALSE(programs.changeProgram(-5));
    programs.changeProgram(2); // the damaged file: the load refuses it
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
    EXPECT_EQ(firstValues(), before);
    EXPECT_EQ(parent.changes.size(), resent);
}

// ---- The VST 3 controller's program list ---------------------------------------------------

using namespace Steinberg;
using namespace Steinberg::Vst;

// A host context that says which kind of VST 2 host it is and keeps the current program,
// as the VST 2 adapter does.
class TypedHost : public zunahost::HostApplication,
                  public IVstHostType,
                  public IVstSetCurrentProgram {
public:
    explicit TypedHost(int32 type) : m_type(type) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (answerInterface<IVstHostType>(this, iid, obj) || answerInterface<IVstSetCurrentProgram>(this, iid, obj))
            return kResultOk;
        return zunahost::HostApplication::queryInterface(iid, obj);
    }
    uint32 addRef() override { return zunahost::HostApplication::addRef(); }
    uint32 release() override { return zunahost::HostApplication::release(); }
    int32 getHostType() override { return m_type; }
    void setCurrentProgram(int32 index) override { currentPrograms.push_back(index); }

    std::vector<int32> currentPrograms;

private:
    int32 m_type;
};

std::string text(const TChar* units)
{
    std::string s;
    for (; *units; ++units)
        s.push_back(*units < 0x80 ? static_cast<char>(*units) : '?');
    return s;
}

std::vector<std::string> hostProgramNames(VeskVstController* controller)
{
    std::vector<std::string> names;
    ProgramListInfo info{};
    if (controller->getProgramListInfo(0, info) != kResultOk)
        return names;
    for (int32 i = 0; i < info.programCount; ++i) {
        String128 name{};
        controller->getProgramName(1, i, name);
        names.push_back(text(name));
    }
    return names;
}

class HostProgramList : public ::testing::Test {
protected:
    void start(int32 hostType)
    {
        vsttest::registerTestClasses();
        host = IPtr<TypedHost>::adopt(new TypedHost(hostType));
        ASSERT_EQ(rig.start(true, host.get()), kResultOk);
        browser.setNames({"Default", "A long name of more than twenty-four bytes", "Jazz"});
        browser.items.insert(browser.items.begin() + 2, std::nullopt);
        rig.instance->insertInterface(&programs, vesk::InterfaceId::ProgramList);
        rig.instance->insertInterface(&programs, vesk::InterfaceId::ProgramChange);
        rig.controller->buildProgramList();
    }
    void TearDown() override
    {
        if (rig.instance) {
            rig.instance->removeInterface(vesk::InterfaceId::ProgramList);
            rig.instance->removeInterface(vesk::InterfaceId::ProgramChange);
        }
        rig.stop();
    }

    IPtr<TypedHost> host;
    vsttest::Rig rig;
    Browser browser;
    Programs programs{&browser};
};

TEST_F(HostProgramList, AProgramListHostSeesThePresets)
{
    start(4);
    // Names cut to 24 bytes; the missing item is skipped.
    EXPECT_EQ(hostProgramNames(rig.controller),
              (std::vector<std::string>{"Default", "A long name of more tha", "Jazz"}));
    EXPECT_TRUE(rig.controller->setProgram(3));
    EXPECT_EQ(browser.loads, std::vector<unsigned int>{3});
    // Out of range: handed on, the browser ignores it, and the host is still told true.
    EXPECT_TRUE(rig.controller->setProgram(9));
    EXPECT_EQ(browser.current, 3);

    // The list follows the browser when the preset list changes, and the adapter hears the
    // current program.
    browser.items.pop_back();
    browser.current = 1;
    static_cast<veskPlugin::IAutomationInterface*>(rig.processor)->programListChanged();
    EXPECT_EQ(hostProgramNames(rig.controller), (std::vector<std::string>{"Default", "A long name of more tha"}));
    // Each program change told the adapter the program then current (the index past the end
    // left it), and so does the rebuilt list.
    EXPECT_EQ(host->currentPrograms, (std::vector<int32>{3, 3, 1}));
    // A new preset name rebuilds the list the same way.
    static_cast<veskPlugin::IAutomationInterface*>(rig.processor)->programNameChanged("Gospel");
    EXPECT_EQ(host->currentPrograms, (std::vector<int32>{3, 3, 1, 1}));
}

// A VST 3 host's list holds short names: one cut inside a character outside ASCII ends
// with the characters that fit, not with a replacement mark.
TEST_F(HostProgramList, ANameCutForTheHostEndsOnAWholeCharacter)
{
    start(4);
    browser.setNames({"Gro\xC3\x9F"
                      "e Orgel f\xC3\xBC"
                      "r Doms\xC3\xA4"
                      "le"});
    rig.controller->buildProgramList();
    String128 name{};
    ASSERT_EQ(rig.controller->getProgramName(1, 0, name), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Gro\u00DFe Orgel f\u00FCr Doms");
}

TEST_F(HostProgramList, SisterHostsGetLongNamesAndPaths)
{
    start(0);
    EXPECT_EQ(hostProgramNames(rig.controller)[1], "A long name of more than twenty-four bytes");
    browser.paths = {"Default", "Long/A long name"};
    char buffer[64];
    uint32 length = sizeof buffer;
    ASSERT_TRUE(rig.controller->getProgramName(1, buffer, &length, false, true));
    EXPECT_STREQ(buffer, "Long/A long name");
    length = sizeof buffer;
    ASSERT_TRUE(rig.controller->getProgramName(1, buffer, &length, false, false));
    EXPECT_STREQ(buffer, "A long name of more tha"); // short names: 24 bytes with the zero
    length = sizeof buffer;
    ASSERT_TRUE(rig.controller->getProgramName(1, buffer, &length, true, false));
    EXPECT_STREQ(buffer, "A long name of more than twenty-four bytes");
}

TEST_F(HostProgramList, EveryHostSeesThePresetsAndChangesPrograms)
{
    start(1);
    EXPECT_EQ(hostProgramNames(rig.controller),
              (std::vector<std::string>{"Default", "A long name of more tha", "Jazz"}));
    EXPECT_TRUE(rig.controller->setProgram(0));
    EXPECT_EQ(browser.loads, std::vector<unsigned int>{0});
    char buffer[32];
    uint32 length = sizeof buffer;
    ASSERT_TRUE(rig.controller->getProgramName(3, buffer, &length, false, false));
    EXPECT_STREQ(buffer, "Jazz");

    // Without presets the host sees the plain list, named after the current preset.
    browser.items.clear();
    static_cast<veskPlugin::IAutomationInterface*>(rig.processor)->programNameChanged("Organ");
    EXPECT_EQ(hostProgramNames(rig.controller), std::vector<std::string>{"Organ"});
    EXPECT_FALSE(rig.controller->setProgram(0));
}

// The program list's program-change parameter, as VST 3 hosts use it for their program
// selection and for the MIDI program changes they map onto it.
TEST_F(HostProgramList, TheProgramChangeParameterSelectsPrograms)
{
    start(1);
    browser.items.erase(browser.items.begin() + 2);
    rig.controller->buildProgramList();
    // Programs: Default, A long name..., Jazz.
    const int32 count = rig.controller->getParameterCount();
    ParameterInfo info{};
    ASSERT_EQ(rig.controller->getParameterInfo(count - 1, info), kResultOk);
    ASSERT_TRUE(info.flags & ParameterInfo::kIsProgramChange);
    EXPECT_FALSE(info.flags & ParameterInfo::kCanAutomate);
    EXPECT_EQ(info.stepCount, 2);
    UnitInfo owner{};
    ASSERT_EQ(rig.controller->getUnitInfo(0, owner), kResultOk);
    EXPECT_EQ(owner.id, info.unitId);
    EXPECT_EQ(owner.programListId, 1);

    // The host's value for program p is p / steps (hosts also send p / count): both select p.
    for (const double value : {1.0, 2.0 / 3.0}) {
        browser.loads.clear();
        browser.current = 0;
        ASSERT_EQ(rig.controller->setParamNormalized(info.id, value), kResultOk);
        EXPECT_EQ(browser.loads, std::vector<unsigned int>{2}) << value;
    }
    EXPECT_NEAR(rig.controller->getParamNormalized(info.id), 1.0, 1e-9);
    String128 shown{};
    ASSERT_EQ(rig.controller->getParamStringByValue(info.id, 0.5, shown), kResultOk);
    EXPECT_EQ(text(shown), "A long name of more tha");

    // The current program is not loaded again when the host sends its value back.
    browser.loads.clear();
    rig.controller->setParamNormalized(info.id, 1.0);
    EXPECT_TRUE(browser.loads.empty());

    // From the audio thread the value waits for the processor's tick.
    auto changes = vsttest::make<zunahost::ParameterChanges>();
    changes->add(info.id, 0, 0.0);
    ASSERT_EQ(rig.process(32, nullptr, changes.get()), kResultOk);
    EXPECT_TRUE(browser.loads.empty());
    rig.processor->onTick();
    EXPECT_EQ(browser.loads, std::vector<unsigned int>{0});
    EXPECT_EQ(host->currentPrograms.back(), 0);
}

} // namespace

} // namespace program_list_unit
