#include "framework/vqDSP.h"

#include "framework/StreamInfo.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vqdsp_unit {

namespace {

const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);

// Index 1 is unnamed; "Twin" appears at 2 and 7; 8 and 9 are internal.
const vqParameterInfo kTable[] = {
    {0, "Level", 0, 0.8f, "Level", &kPercent, nullptr, 0, nullptr},
    {1, nullptr, 0, 0.25f, "Hidden", nullptr, nullptr, 0, nullptr},
    {2, "Twin", 0, 0.1f, "Twin A", &kPercent, nullptr, 0, nullptr},
    {3, "Pan", 0, 0.5f, "Pan", nullptr, nullptr, 0, nullptr},
    {4, "Mode", 0, 0.0f, "Mode", nullptr, nullptr, vqParameterInfo::Setting, nullptr},
    {5, "Rate", 0, 0.3f, "Rate", nullptr, nullptr, 0, "Rt"},
    {6, "Depth", 0, 0.4f, "Depth", nullptr, nullptr, 0, nullptr},
    {7, "Twin", 0, 0.2f, "Twin B", &kPercent, nullptr, 0, nullptr},
    {8, "Internal", 0, 0.9f, "Internal", nullptr, nullptr, vqParameterInfo::NotAutomatable, nullptr},
    {9, "Tail", vesk::fourCC("text"), 0.0f, "Tail", nullptr, nullptr, 3, nullptr},
};

struct Event {
    vqDSP* source;
    int32_t kind;
    int32_t index;
    float value;
};

// Writes what it hears into a log that outlives it (the module deletes its observer).
class RecordingObserver : public vqObserver {
public:
    explicit RecordingObserver(std::vector<Event>& log, int* idles = nullptr, bool* destroyed = nullptr)
        : m_log(log), m_idles(idles), m_destroyed(destroyed)
    {
    }
    ~RecordingObserver() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    void notify(vqDSP* source, int32_t kind, int32_t index, float value, void*, int32_t) override
    {
        m_log.push_back({source, kind, index, value});
    }
    void idle() override
    {
        if (m_idles)
            ++*m_idles;
    }

private:
    std::vector<Event>& m_log;
    int* m_idles;
    bool* m_destroyed;
};

class TableModule : public vqDSP {
public:
    explicit TableModule(vqDSP_Parent* owner = nullptr, veskPlugin::vqStreamInfo* info = nullptr) : vqDSP(owner, info)
    {
        setupParameters(kTable, 8, 10);
    }
    void onChildParameterChanged(vqDSP* child, int32_t index, float value) override
    {
        childChanges.push_back({child, 1, index, value});
    }
    std::vector<Event> childChanges;
};

TEST(vqDSP, TableRegistrationGivesDefaultsHandlesAndCounts)
{
    TableModule module;
    EXPECT_EQ(module.getParameterCount(false), 8);
    EXPECT_EQ(module.getParameterCount(true), 10);
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(module.getParameter(i), kTable[i].defaultValue) << i;

    // An unnamed record has no handle but keeps its record and default.
    EXPECT_EQ(module.getParameterInfo(1), &kTable[1]);
    EXPECT_FALSE(module.hasAttribute("Hidden"));

    // The later of two records of one name wins.
    auto* twin = dynamic_cast<vqDSP::vqParameter*>(module.getAttribute("Twin"));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->index, 7);
    EXPECT_EQ(twin->module, static_cast<veskPlugin::IDSPInterface*>(&module));
    EXPECT_TRUE(module.hasAttribute("Internal"));
    EXPECT_EQ(module.getAttribute("Nope"), nullptr);
    EXPECT_EQ(module.getParameterInfo(10), nullptr);
    EXPECT_EQ(module.getParameterInfo(-1), nullptr);
}

TEST(vqDSP, HandlesAreFoundByPath)
{
    vqDSP_Parent root;
    TableModule module(&root);
    module.setName("Amp");
    auto* handle = dynamic_cast<vqDSP::vqParameter*>(vesk::resolveAttributePath(&root, "./Amp/Rate"));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->index, 5);
    EXPECT_EQ(module.getOwner(), &root);
}

// A module that registers two tables from its constructor.
struct Registration {
    const vqParameterInfo* table;
    int32_t publicCount;
    int32_t totalCount;
};
class TwoRegistrations : public vqDSP {
public:
    TwoRegistrations(Registration first, Registration second) : vqDSP(nullptr, nullptr)
    {
        setupParameters(first.table, first.publicCount, first.totalCount);
        setupParameters(second.table, second.publicCount, second.totalCount);
    }
};

TEST(vqDSP, ASecondRegistrationCannotRaiseTheTotal)
{
    TwoRegistrations module({kTable, 2, 3}, {kTable, 10, 10});
    EXPECT_EQ(module.getParameterCount(true), 3);
    EXPECT_EQ(module.getParameterCount(false), 3);
    module.setParameter(5, 1.0f);
    EXPECT_EQ(module.getParameter(5), 0.0f);
}

// Every named record is found by its exact name, and only by it; a second registration adds
// its names over the first's.
TEST(vqDSP, HandlesAreFoundByTheirExactNamesAcrossRegistrations)
{
    static const vqParameterInfo kSecond[] = {
        {0, "Rate", 0, 0.0f, "Rate", nullptr, nullptr, 0, nullptr},
        {1, "Zoom", 0, 0.0f, "Zoom", nullptr, nullptr, 0, nullptr},
        {2, "Attack", 0, 0.0f, "Attack", nullptr, nullptr, 0, nullptr},
    };
    TwoRegistrations module({kTable, 10, 10}, {kSecond, 3, 3});
    const struct {
        std::string name;
        int32_t index; // -1: no handle
    } cases[] = {
        {"Level", 0},    {"Twin", 7},  {"Pan", 3},     {"Mode", 4},   {"Rate", 0}, {"Depth", 6},
        {"Internal", 8}, {"Tail", 9},  {"Zoom", 1},    {"Attack", 2}, {"", -1},    {"Rat", -1},
        {"Rates", -1},   {"rate", -1}, {"Hidden", -1}, {"A", -1},     {"Zzz", -1}, {std::string("Pan\0x", 5), -1},
    };
    for (const auto& c : cases) {
        auto* handle = dynamic_cast<vqDSP::vqParameter*>(module.getAttribute(c.name));
        EXPECT_EQ(module.hasAttribute(c.name), c.index >= 0) << c.name;
        if (c.index < 0) {
            EXPECT_EQ(handle, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(handle, nullptr) << c.name;
        EXPECT_EQ(handle->index, c.index) << c.name;
        EXPECT_EQ(handle->module, static_cast<veskPlugin::IDSPInterface*>(&module)) << c.name;
    }
}

TEST(vqDSP, WithoutATableThereAreNoRecords)
{
    vqDSP module(nullptr, nullptr);
    EXPECT_EQ(module.getParameterInfo(0), nullptr);
    EXPECT_EQ(module.getParameterCount(true), 0);
    EXPECT_EQ(module.findParameterIndex("Level", 0), -1);
}

TEST(vqDSP, FindParameterIndexWrapsAroundFromTheStart)
{
    TableModule module;
    EXPECT_EQ(module.findParameterIndex("Level", 5), 0);
    EXPECT_EQ(module.findParameterIndex("Twin", 5), 7); // searches 5..end first
    EXPECT_EQ(module.findParameterIndex("Twin", 8), 2);
    EXPECT_EQ(module.findParameterIndex("Twin", 10), 2); // beyond the total: from 0
    EXPECT_EQ(module.findParameterIndex("Twin", -3), 2);
    EXPECT_EQ(module.findParameterIndex("Tail", 0), 9);
    EXPECT_EQ(module.findParameterIndex(nullptr, 0), -1);
    EXPECT_EQ(module.findParameterIndex("Missing", 4), -1);
}

TEST(vqDSP, SetParameterStoresAndNotifiesOnlyInsideTheTable)
{
    std::vector<Event> log;
    TableModule module;
    auto* observer = new RecordingObserver(log);
    ASSERT_TRUE(module.installObserver(observer));
    EXPECT_FALSE(module.installObserver(observer)); // once only

    module.setParameter(-1, 0.7f);
    module.setParameter(10, 0.7f);
    EXPECT_TRUE(log.empty());

    module.setParameter(9, 0.6f);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].source, &module);
    EXPECT_EQ(log[0].kind, vqObserver::KindParameter);
    EXPECT_EQ(log[0].index, 9);
    EXPECT_FLOAT_EQ(log[0].value, 0.6f);
    EXPECT_FLOAT_EQ(module.getParameter(9), 0.6f);
    EXPECT_EQ(module.getParameter(10), 0.0f);

    module.resetToDefaults();
    EXPECT_FLOAT_EQ(module.getParameter(9), 0.0f);
    EXPECT_EQ(log.size(), 1u); // no notification
}

TEST(vqDSP, ReleaseAnnouncesTheEndBeforeDeleting)
{
    std::vector<Event> log;
    bool destroyed = false;
    auto* module = new TableModule;
    module->installObserver(new RecordingObserver(log, nullptr, &destroyed));
    module->release();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, vqObserver::KindRelease);
    EXPECT_EQ(log[0].index, -1);
    EXPECT_EQ(log[0].value, 0.0f);
    EXPECT_TRUE(destroyed);
}

TEST(vqDSP, ProcessClearsAtMostSixOutputsOnRequest)
{
    veskPlugin::vqStreamInfo info;
    info.setOutputCount(8);
    TableModule module(nullptr, &info);
    std::vector<std::vector<float>> buffers(8, std::vector<float>(16, 1.0f));
    float* outputs[8];
    for (int i = 0; i < 8; ++i)
        outputs[i] = buffers[i].data();

    uint32_t flags = veskPlugin::ProcessFlag::InputSilent;
    module.process(nullptr, outputs, 16, &flags, 0);
    EXPECT_EQ(flags, veskPlugin::ProcessFlag::InputSilent);
    EXPECT_EQ(buffers[0][0], 1.0f);

    flags = veskPlugin::ProcessFlag::ClearOutputs | veskPlugin::ProcessFlag::InputSilent;
    module.process(nullptr, outputs, 8, &flags, 4);
    EXPECT_EQ(flags, veskPlugin::ProcessFlag::InputSilent);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(buffers[i][3], 1.0f) << i;
        EXPECT_EQ(buffers[i][4], i < 6 ? 0.0f : 1.0f) << i;
        EXPECT_EQ(buffers[i][11], i < 6 ? 0.0f : 1.0f) << i;
        EXPECT_EQ(buffers[i][12], 1.0f) << i;
    }
}

TEST(vqDSP, StreamInformationIsTakenOnlyWhenItIsAvqStreamInfo)
{
    class OtherInfo : public veskPlugin::IStreamInfoInterface {
    public:
        bool setTempo(const double&) override { return false; }
        double advance(const int32_t&) override { return 0; }
        float getSampleRate() override { return 0; }
        bool setSampleRate(const float&) override { return false; }
        int32_t getMaxBlockSize() override { return 0; }
        void setMaxBlockSize(const int32_t&) override {}
        int32_t getInputCount() override { return 0; }
        void setInputCount(const int32_t&) override {}
        int32_t getOutputCount() override { return 0; }
        void setOutputCount(const int32_t&) override {}
        double getPosition() override { return 0; }
        void setPosition(const double&) override {}
        double getBarStart() override { return 0; }
        void setBarStart(const double&) override {}
        double getBarLength() override { return 0; }
        void setBarLength(const double&) override {}
        double getTempo() override { return 0; }
        void setTempoValue(const double&) override {}
        double getQuarterNotesPerSample() override { return 0; }
        void setQuarterNotesPerSample(const double&) override {}
        double getSamplesPerQuarterNote() override { return 0; }
        void setSamplesPerQuarterNote(const double&) override {}
        bool isPlaying() override { return false; }
        void setPlaying(const bool&) override {}
        void* reserved25() override { return nullptr; }
        void* reserved26() override { return nullptr; }
        bool isOffline() override { return false; }
        void setOffline(const bool&) override {}
    } other;
    veskPlugin::vqStreamInfo first;
    veskPlugin::vqStreamInfo second;
    TableModule module(nullptr, &first);
    EXPECT_TRUE(module.setStreamInfo(&other));
    EXPECT_EQ(module.getStreamInfo(), &first);
    EXPECT_TRUE(module.setStreamInfo(&second));
    EXPECT_EQ(module.getStreamInfo(), &second);
}

TEST(vqDSP, ChildChangesReachOnlyModules)
{
    class Bare : public veskPlugin::IDSPInterface {
    public:
        bool setData(int32_t, const void*, int32_t) override { return false; }
        const void* getData(int32_t, int32_t*) override { return nullptr; }
        int32_t getDataID(int32_t) override { return 0; }
        void childParameterChanged(IDSPInterface*, int32_t, float) override {}
        void childNotice(IDSPInterface*, int32_t) override {}
        void release() override {}
        bool setStreamInfo(veskPlugin::IStreamInfoInterface*) override { return false; }
        void transportChanged(uint32_t, double) override {}
        void process(float**, float**, int32_t, uint32_t*, int32_t) override {}
        int32_t reserved10() override { return 0; }
        int32_t reserved11() override { return 0; }
        int32_t getParameterCount(bool) override { return 0; }
        void setParameter(int32_t, float) override {}
        float getParameter(int32_t) override { return 0; }
        const vqParameterInfo* getParameterInfo(int32_t) override { return nullptr; }
        float getParameterOffset(int32_t, int32_t*) override { return 0; }
        bool isParameterAutomatable(int32_t) override { return true; }
        int32_t indexOfChildParameter(IDSPInterface*, int32_t) override { return -1; }
    } bare;
    TableModule parent;
    TableModule child(&parent);
    veskPlugin::IDSPParentInterface* asParent = &parent;
    asParent->childParameterChanged(&child, 3, 0.25f);
    asParent->childParameterChanged(&bare, 4, 0.5f);
    asParent->childParameterChanged(nullptr, 4, 0.5f);
    ASSERT_EQ(parent.childChanges.size(), 1u);
    EXPECT_EQ(parent.childChanges[0].source, &child);
    EXPECT_EQ(parent.childChanges[0].index, 3);
}

TEST(vqDSP, DefaultsOfTheRemainingSlots)
{
    std::vector<Event> log;
    int idles = 0;
    TableModule module;
    const uint8_t noteOn[3] = {0x90, 60, 100};
    EXPECT_FALSE(module.midiEvent(noteOn, 0, true));
    int32_t length = 5;
    int32_t offset = 0;
    EXPECT_EQ(module.getMidiOutput(0, 64, &length, &offset), nullptr);
    EXPECT_EQ(length, 0);
    length = 5;
    EXPECT_EQ(module.getData(vesk::fourCC("chnk"), &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(module.setData(vesk::fourCC("chnk"), "x", 1));
    EXPECT_EQ(module.getDataID(0), 0);
    int32_t valid = 7;
    EXPECT_EQ(module.getParameterOffset(0, &valid), 0.0f);
    EXPECT_EQ(valid, 0);
    EXPECT_TRUE(module.isParameterAutomatable(8));
    EXPECT_EQ(module.indexOfChildParameter(&module, 0), -1);

    module.idle(); // no observer: nothing
    module.installObserver(new RecordingObserver(log, &idles));
    module.idle();
    EXPECT_EQ(idles, 1);
}

} // namespace

} // namespace vqdsp_unit
