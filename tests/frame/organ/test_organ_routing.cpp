// The organ's routing pieces on an organ-shaped module tree: the host list it publishes, the
// preset router's placeholder, the assignments it hides, its default controller map and
// the embedded default assignment file.
#include "frame/assignments/AssignmentDoubles.h"
#include "frame/router/Router.h"
#include "frame/organ/FakingRouter.h"
#include "frame/organ/HidingInstanceAssignments.h"
#include "frame/organ/OrganHostList.h"
#include "frame/plugin/QDataStreamQt43.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QResource>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

using doubles::OrganTree;
using organ::Module;
using Record = InstanceAssignments::Record;

// The tree behind a host-facing Router and the preset router, both publishing the organ's
// list. The Router owns the root.
class OrganRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        modules.dsp = tree.root.get();
        modules.parts[0] = tree.organ.get();
        modules.parts[1] = tree.input.get();
        modules.parts[2] = tree.amp.get();
        modules.parts[3] = tree.cabinet.get();
        router = new Router(nullptr);
        faking = new FakingRouter(nullptr);
        tree.input->setParameter(organ::kInputLevel, 0.7f);
        published = organ::publishHostParameters(*router, modules);
        organ::publishHostParameters(*faking, modules);
        router->attachDsp(tree.root.get());
        faking->attachDsp(tree.root.get());
    }
    void TearDown() override
    {
        if (faking)
            faking->release();
        tree.cabinet.reset();
        tree.amp.reset();
        tree.input.reset();
        tree.organ.reset();
        tree.patch.reset();
        tree.root.release();
        if (router)
            router->release();
    }

    OrganTree tree;
    organ::OrganModules modules;
    Router* router = nullptr;
    FakingRouter* faking = nullptr;
    int32_t published = 0;
};

#if defined(ZUNA_EDITION_FX)
TEST_F(OrganRouting, TheEffectHostListIsTheDspsTwoThenTheInputAmplifierAndCabinet)
{
    EXPECT_EQ(published, 12);
    ASSERT_EQ(router->getParameterCount(false), 14);
    for (int32_t r = 0; r < organ::kEffectHostRecordCount; ++r) {
        const organ::HostRecord& expected = organ::kEffectHostRecords[r];
        const RouterParameterInfo* extra = router->extra(r);
        ASSERT_NE(extra, nullptr) << r;
        EXPECT_EQ(extra->target(), modules.of(expected.module)) << r;
        EXPECT_EQ(extra->targetIndex(), expected.index) << r;
        EXPECT_EQ(router->routerIndexOfParameter(modules.of(expected.module), expected.index), 2 + r);
    }
    for (int32_t p = 0; p < 31; ++p)
        EXPECT_EQ(router->routerIndexOfParameter(tree.organ.get(), p), -1) << "nothing of the organ part: " << p;
    // The input's level under its own name and type, at +12 dB: publishing set it there and
    // silenced the organ part.
    const vqParameterInfo* level = router->getParameterInfo(2);
    EXPECT_STREQ(level->name, "Ext. Level");
    EXPECT_STREQ(level->displayName, "Ext. Level");
    EXPECT_EQ(level->type, &organ::externalLevelType());
    EXPECT_FLOAT_EQ(level->defaultValue, 1.0f);
    EXPECT_FLOAT_EQ(tree.input->getParameter(organ::kInputLevel), 1.0f);
    EXPECT_FLOAT_EQ(router->getParameter(2), 1.0f);
    EXPECT_FLOAT_EQ(tree.organ->getParameter(organ::kOrganLevel), 0.0f);
    char text[vqParameterType::TextCapacity];
    organ::externalLevelType().formatValue(text, 1.0f);
    EXPECT_STREQ(text, "+12.0");
    organ::externalLevelType().formatValue(text, 0.0f);
    EXPECT_STREQ(text, "-Inf");
}

#else
TEST_F(OrganRouting, TheHostListIsTheDspsTwoThenTwentyNineRecords)
{
    EXPECT_EQ(published, 29);
    ASSERT_EQ(router->getParameterCount(false), 31);
    for (int32_t r = 0; r < organ::kHostRecordCount; ++r) {
        const organ::HostRecord& expected = organ::kHostRecords[r];
        const RouterParameterInfo* extra = router->extra(r);
        ASSERT_NE(extra, nullptr) << r;
        EXPECT_EQ(extra->target(), modules.of(expected.module)) << r;
        EXPECT_EQ(extra->targetIndex(), expected.index) << r;
        EXPECT_EQ(router->routerIndexOfParameter(modules.of(expected.module), expected.index),
                  expected.module == Module::Dsp ? expected.index : 2 + r)
            << "the DSP's own parameters keep their public index";
    }
    // The first record is the organ part's level under its own name, type and default, and
    // publishing set the level to that default.
    const vqParameterInfo* level = router->getParameterInfo(2);
    EXPECT_STREQ(level->name, "Organ Input");
    EXPECT_STREQ(level->displayName, "Organ Input");
    EXPECT_EQ(level->type, &organ::organInputType());
    EXPECT_FLOAT_EQ(level->defaultValue, 1.0f);
    EXPECT_FLOAT_EQ(tree.organ->getParameter(organ::kOrganLevel), 1.0f);
    EXPECT_STREQ(tree.organ->getParameterInfo(organ::kOrganLevel)->name, "P6") << "the part's own record stays";
    char text[vqParameterType::TextCapacity];
    organ::organInputType().formatValue(text, 1.0f);
    EXPECT_STREQ(text, "+6.0");
    organ::organInputType().formatValue(text, 0.0f);
    EXPECT_STREQ(text, "-Inf");
    EXPECT_FLOAT_EQ(tree.input->getParameter(organ::kInputLevel), 0.0f) << "the instrument keeps the input silent";
}
#endif

TEST(OrganHostList, OnlyTheModulesPresentArePublished)
{
    OrganTree tree;
    organ::OrganModules modules;
    modules.dsp = tree.root.get();
    modules.parts[3] = tree.cabinet.get();
    Router router(nullptr);
#if defined(ZUNA_EDITION_FX)
    // The effect edition publishes the DSP's own two once, as the Router's own.
    EXPECT_EQ(organ::publishHostParameters(router, modules), 8);
    EXPECT_EQ(router.extra(0)->target(), tree.cabinet.get());
    EXPECT_EQ(router.extra(0)->targetIndex(), 0);
#else
    EXPECT_EQ(organ::publishHostParameters(router, modules), 2 + 8);
    EXPECT_EQ(router.extra(0)->target(), tree.root.get());
    EXPECT_EQ(router.extra(2)->target(), tree.cabinet.get());
    EXPECT_EQ(router.extra(2)->targetIndex(), 0);
#endif
}

#if defined(ZUNA_EDITION_FX)
// Both editions number 32 preset slots; the effect edition's 2 to 19 are placeholders (the
// instrument's level and organ there), 20 is "Ext. Level" and the rest the Router's i - 18.
TEST_F(OrganRouting, ThePresetRouterHasPlaceholdersFromTwoToNineteenAndShiftsTheRest)
{
    ASSERT_EQ(faking->getParameterCount(false), 32);
    EXPECT_EQ(faking->getParameterCount(true), router->getParameterCount(true) + 18);
    for (int32_t i = 0; i < 14; ++i)
        router->setParameter(i, 0.01f * static_cast<float>(i + 1));
    struct Slot {
        int32_t slot;
        int32_t behind; // the Router's index, -1 for a placeholder
    };
    std::vector<Slot> table;
    for (int32_t i = 0; i < 32; ++i)
        table.push_back({i, i <= 1 ? i : (i <= 19 ? -1 : i - 18)});
    for (const Slot& slot : table) {
        EXPECT_EQ(FakingRouter::isPlaceholder(slot.slot), slot.behind < 0) << slot.slot;
        if (slot.behind < 0) {
            EXPECT_EQ(faking->getParameter(slot.slot), 0.0f) << slot.slot;
            EXPECT_EQ(faking->getParameterInfo(slot.slot), &FakingRouter::placeholderRecord()) << slot.slot;
            EXPECT_FALSE(faking->isParameterAutomatable(slot.slot)) << slot.slot;
            continue;
        }
        EXPECT_FLOAT_EQ(faking->getParameter(slot.slot), router->getParameter(slot.behind)) << slot.slot;
        const vqParameterInfo* mine = faking->getParameterInfo(slot.slot);
        const vqParameterInfo* theirs = router->getParameterInfo(slot.behind);
        ASSERT_TRUE(mine && theirs) << slot.slot;
        EXPECT_STREQ(mine->displayName, theirs->displayName) << slot.slot;
    }
    EXPECT_STREQ(faking->getParameterInfo(20)->displayName, "Ext. Level");

    // Writes: a placeholder changes nothing, 20 sets the input's level, 24 the cabinet's speed.
    const std::vector<float> before = [&] {
        std::vector<float> v;
        for (int32_t i = 0; i < 14; ++i)
            v.push_back(router->getParameter(i));
        return v;
    }();
    faking->setParameter(5, 0.9f);
    for (int32_t i = 0; i < 14; ++i)
        EXPECT_EQ(router->getParameter(i), before[static_cast<size_t>(i)]) << "slot 5 wrote host " << i;
    EXPECT_EQ(faking->getParameter(5), 0.0f);
    faking->setParameter(20, 0.25f);
    EXPECT_FLOAT_EQ(tree.input->getParameter(organ::kInputLevel), 0.25f);
    faking->setParameter(24, 0.75f);
    EXPECT_FLOAT_EQ(tree.cabinet->getParameter(0), 0.75f);
    faking->setParameter(31, 0.3f);
    EXPECT_FLOAT_EQ(tree.cabinet->getParameter(17), 0.3f);
    faking->setParameter(1, 0.4f);
    EXPECT_FLOAT_EQ(tree.root->getParameter(1), 0.4f);
    EXPECT_EQ(faking->getParameterInfo(32), nullptr);
}

#else
TEST_F(OrganRouting, ThePresetRouterHasAPlaceholderAtTwentyAndShiftsTheRest)
{
    ASSERT_EQ(faking->getParameterCount(false), 32);
    EXPECT_EQ(faking->getParameterCount(true), router->getParameterCount(true) + 1);
    for (int32_t i = 0; i < 32; ++i)
        router->setParameter(i < 20 ? i : i - 1, 0.01f * static_cast<float>(i + 1));
    for (int32_t i = 0; i < 32; ++i) {
        if (FakingRouter::isPlaceholder(i))
            continue;
        const int32_t behind = i < 20 ? i : i - 1;
        EXPECT_FLOAT_EQ(faking->getParameter(i), router->getParameter(behind)) << i;
        // Each router keeps its own copies of the records: the same parameter behind both.
        const vqParameterInfo* mine = faking->getParameterInfo(i);
        const vqParameterInfo* theirs = router->getParameterInfo(behind);
        ASSERT_TRUE(mine && theirs) << i;
        EXPECT_STREQ(mine->displayName, theirs->displayName) << "record and value agree at " << i;
        EXPECT_EQ(mine->index, theirs->index) << i;
        EXPECT_EQ(mine->defaultValue, theirs->defaultValue) << i;
    }
    EXPECT_EQ(faking->getParameter(20), 0.0f);
    const vqParameterInfo* placeholder = faking->getParameterInfo(20);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->defaultValue, 0.0f);
    EXPECT_FALSE(faking->isParameterAutomatable(20));

    const float character = router->getParameter(20);
    faking->setParameter(20, 0.9f);
    EXPECT_FLOAT_EQ(router->getParameter(20), character) << "writes to the placeholder are ignored";
    faking->setParameter(21, 0.9f);
    EXPECT_FLOAT_EQ(tree.amp->getParameter(1), 0.9f) << "21 is the Router's 20, the amplifier's character";
    faking->setParameter(31, 0.3f);
    EXPECT_FLOAT_EQ(tree.cabinet->getParameter(17), 0.3f);
    EXPECT_EQ(faking->getParameterInfo(32), nullptr);
}
#endif

TEST_F(OrganRouting, EitherRouterMayGoFirstAndOnlyTheHostRouterReleasesTheDsp)
{
    // The host-facing router goes first: the preset router hears the release.
    router->release();
    router = nullptr;
    tree.root.release(); // released with the router
    EXPECT_EQ(faking->dsp(), nullptr);
    EXPECT_EQ(faking->getParameter(3), 0.0f);
}

TEST_F(OrganRouting, ThePresetRouterGoingFirstLeavesTheDspAlone)
{
    faking->release();
    faking = nullptr;
    router->setParameter(3, 0.5f);
#if defined(ZUNA_EDITION_FX)
    EXPECT_FLOAT_EQ(tree.amp->getParameter(1), 0.5f);
#else
    EXPECT_FLOAT_EQ(tree.organ->getParameter(16), 0.5f);
#endif
}

#if defined(ZUNA_EDITION_FX)
// The effect edition reads the instrument's assignments (its default file among them): those
// written for the instrument's slots 2 to 19 (the organ's level and sound, the scanner a
// second time) are dropped; its own, and every other one, stay.
TEST_F(OrganRouting, StoredAssignmentsOfTheInstrumentsOrganSlotsAreHidden)
{
    HidingInstanceAssignments set(nullptr, router, tree.root.get(), tree.root.get());
    QByteArray bytes;
    struct Raw {
        int32_t slot;
        const char* path;
        int32_t parameter;
        int32_t hostIndex;
        bool kept;
    } records[] = {
        {11, "patch/Plexo/", 6, 2, false},     // the instrument's "Organ Input"
        {73, "patch/Plexo/", 20, 7, false},    // a drawbar
        {10, "patch/Plexo/", 30, 17, false},   // the key click
        {76, "", 0, 18, false},                // the scanner under its second instrument index
        {1, "patch/Convolver/", 0, 23, true},  // the cabinet's speed, instrument numbering
        {7, "patch/Convolver/", 12, 29, true}, // the cabinet's output
        {95, "patch/Amp/", 2, 4, true},        // the drive as this edition publishes it
        {30, "patch/Input/", 0, 2, true},      // "Ext. Level", this edition's 2
        {77, "", 1, 1, true},                  // the scanner mode
        {40, "patch/Plexo/", 19, -1, true},    // no host index: nothing to tell it by
    };
    {
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        out << static_cast<qint32>(std::size(records));
        for (const Raw& r : records)
            out << static_cast<qint32>(r.slot) << QString::fromLatin1(r.path) << static_cast<qint32>(r.parameter)
                << static_cast<qint32>(0) << 0.0f << 1.0f << static_cast<qint32>(r.hostIndex);
    }
    ASSERT_TRUE(set.readFromByteArray(bytes));
    std::vector<int32_t> expected;
    for (const Raw& r : records)
        if (r.kept)
            expected.push_back(r.slot);
    std::vector<int32_t> kept;
    for (const Record& r : set.records())
        kept.push_back(r.slot);
    std::sort(expected.begin(), expected.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, expected);
}

#else
TEST_F(OrganRouting, StoredAssignmentsOfTheOldHostIndexTwentyAreHidden)
{
    HidingInstanceAssignments set(nullptr, router, tree.root.get(), tree.root.get());
    QByteArray bytes;
    {
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        struct Raw {
            int32_t slot;
            const char* path;
            int32_t parameter;
            int32_t hostIndex;
        } records[] = {
            {73, "patch/Plexo/", 20, 7},  // Drawbar 5: a module parameter 20, kept
            {92, "patch/Amp/", 1, 20},    // what the host list holds at 20 now, kept
            {30, "patch/Input/", 0, 20},  // the earlier list's parameter 20, hidden
            {31, "patch/Plexo/", 18, 20}, // a wrong 20 is not trusted either
            {93, "patch/Plexo/", 19, 6},  {95, "patch/Amp/", 2, 21},
        };
        out << static_cast<qint32>(std::size(records));
        for (const Raw& r : records)
            out << static_cast<qint32>(r.slot) << QString::fromLatin1(r.path) << static_cast<qint32>(r.parameter)
                << static_cast<qint32>(0) << 0.0f << 1.0f << static_cast<qint32>(r.hostIndex);
    }
    ASSERT_TRUE(set.readFromByteArray(bytes));
    const std::vector<Record> kept = set.records();
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].slot, 73);
    EXPECT_EQ(kept[0].parameter, 20);
    EXPECT_EQ(kept[1].slot, 92);
    EXPECT_EQ(kept[1].hostIndex, 20);
    EXPECT_EQ(kept[2].slot, 93);
    EXPECT_EQ(kept[3].slot, 95);

    HidingInstanceAssignments unrouted(nullptr, nullptr, tree.root.get(), tree.root.get());
    ASSERT_TRUE(unrouted.readFromByteArray(bytes));
    EXPECT_EQ(unrouted.assignmentCount(), 3) << "without a router every stored 20 is hidden";
}
#endif

// The default controller map as the organ's file carries it (slot, part, parameter, range,
// host index with every part present).
struct DefaultRow {
    int32_t slot;
    Module module;
    int32_t parameter;
    float minimum;
    float maximum;
    int32_t hostIndex;
};
#if defined(ZUNA_EDITION_FX)
// The effect edition leaves the organ part out and numbers by its own host list.
const DefaultRow kDefaultMap[] = {
    {1, Module::Cabinet, 0, 0, 1, 6},    {7, Module::Cabinet, 12, 0, 1, 12}, {20, Module::Cabinet, 8, 0, 1, 10},
    {21, Module::Cabinet, 11, 0, 1, 11}, {22, Module::Cabinet, 1, 0, 1, 7},  {23, Module::Cabinet, 2, 0, 1, 8},
    {24, Module::Cabinet, 17, 0, 1, 13}, {76, Module::Dsp, 0, 0, 1, 0},      {77, Module::Dsp, 1, 0, 1, 1},
    {78, Module::Amp, 6, 0, 1, 5},       {92, Module::Amp, 1, 0, 1, 3},      {95, Module::Amp, 2, 0, 1, 4},
};
#else
const DefaultRow kDefaultMap[] = {
    {1, Module::Cabinet, 0, 0, 1, 23},   {5, Module::Organ, 22, 1, 0, 9},    {7, Module::Cabinet, 12, 0, 1, 29},
    {10, Module::Organ, 30, 0, 1, 17},   {11, Module::Organ, 6, 0, 1, 2},    {20, Module::Cabinet, 8, 0, 1, 27},
    {21, Module::Cabinet, 11, 0, 1, 28}, {22, Module::Cabinet, 1, 0, 1, 24}, {23, Module::Cabinet, 2, 0, 1, 25},
    {24, Module::Cabinet, 17, 0, 1, 30}, {71, Module::Organ, 17, 1, 0, 4},   {72, Module::Organ, 21, 1, 0, 8},
    {73, Module::Organ, 20, 1, 0, 7},    {74, Module::Organ, 16, 1, 0, 3},   {75, Module::Organ, 26, 0, 1, 13},
    {76, Module::Dsp, 0, 0, 1, 0},       {77, Module::Dsp, 1, 0, 1, 1},      {78, Module::Amp, 6, 0, 1, 22},
    {79, Module::Organ, 25, 0, 1, 12},   {84, Module::Organ, 23, 1, 0, 10},  {85, Module::Organ, 24, 1, 0, 11},
    {91, Module::Organ, 18, 1, 0, 5},    {92, Module::Amp, 1, 0, 1, 20},     {93, Module::Organ, 19, 1, 0, 6},
    {95, Module::Amp, 2, 0, 1, 21},
};
#endif

void expectDefaultMap(const std::vector<Record>& records, const organ::OrganModules& modules)
{
    ASSERT_EQ(records.size(), std::size(kDefaultMap));
    for (size_t i = 0; i < records.size(); ++i) {
        const DefaultRow& row = kDefaultMap[i];
        EXPECT_EQ(records[i].slot, row.slot) << i;
        EXPECT_EQ(records[i].dsp, modules.of(row.module)) << "slot " << row.slot;
        EXPECT_EQ(records[i].parameter, row.parameter) << "slot " << row.slot;
        EXPECT_EQ(records[i].minimum, row.minimum) << "slot " << row.slot;
        EXPECT_EQ(records[i].maximum, row.maximum) << "slot " << row.slot;
        EXPECT_EQ(records[i].hostIndex, row.hostIndex) << "slot " << row.slot;
        EXPECT_EQ(records[i].mode, 0) << "slot " << row.slot;
        EXPECT_FALSE(records[i].changedMark) << "slot " << row.slot;
    }
}

TEST_F(OrganRouting, TheDefaultMapRunsEveryDrawbarInverted)
{
    HidingInstanceAssignments set(nullptr, router, tree.root.get(), tree.root.get());
    organ::addDefaultAssignments(set, modules);
    expectDefaultMap(set.records(), modules);
}

TEST(OrganDefaults, APartThatIsMissingGetsNoDefaults)
{
    OrganTree tree;
    organ::OrganModules modules;
    modules.dsp = tree.root.get();
    InstanceAssignments set(nullptr, nullptr, tree.root.get(), tree.root.get());
    organ::addDefaultAssignments(set, modules);
    const std::vector<Record> records = set.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].slot, 76);
    EXPECT_EQ(records[0].parameter, organ::kScannerPower);
    EXPECT_EQ(records[1].slot, 77);
    EXPECT_EQ(records[1].parameter, organ::kScannerMode);
}

TEST_F(OrganRouting, TheEmbeddedDefaultFileIsTheDefaultMap)
{
    const QString name = QStringLiteral(":/MIDIAssignments/Default.veskMIDI");
    QResource resource(name);
    ASSERT_TRUE(resource.isValid());
    EXPECT_EQ(resource.compressionAlgorithm(), QResource::ZlibCompression);
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), 1300);

    HidingInstanceAssignments fromFile(nullptr, router, tree.root.get(), tree.root.get());
    ASSERT_TRUE(fromFile.readFromByteArray(bytes));
    expectDefaultMap(fromFile.records(), modules);

    HidingInstanceAssignments made(nullptr, router, tree.root.get(), tree.root.get());
    organ::addDefaultAssignments(made, modules);
#if defined(ZUNA_EDITION_FX)
    // Both editions embed the instrument's file; what the effect edition keeps of it is
    // its own map.
    EXPECT_EQ(made.toByteArray().toHex(), fromFile.toByteArray().toHex());
#else
    // The DSP's own map writes the same bytes.
    EXPECT_EQ(made.toByteArray().toHex(), bytes.toHex());
#endif
}

} // namespace
