// The declared module base on a small probe module: the table its declarations make, the
// hand-over of a change from setParameter to the law at the next block (each marked law
// once, lowest index first, nothing allocated), prepare's laws in index order, a law that
// applies its dependents again, a value stored without a mark, the clamping of the values
// laws take, and what the base tells a table test through DeclaredParameters.
#include "AllocationCounter.h"

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "framework/StreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vesk::Z6;

namespace {

// The rows keep pointers to these types. Static storage makes the addresses constant expressions,
// which the constexpr tables need, and lets a test compare a record's type by address.
const vqParameterTypeCutBoost s_gain("%+.1f", "dB", -12.0f, 12.0f);
// Three choices over 0 to 1: 0 is step 0 and 1 is step 2, "Both", the mode in which Depth has no
// plain applied value.
const vqParameterTypeString s_mode("Soft|Hard|Both");
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);

// What the probe's laws saw: the index and the value each one took, in order.
struct Call {
    int32_t index;
    float x;
};

// A module whose laws only log and store, so a test can read off which ran, in which order and
// with which value. setParameter stores and marks, process takes the marks, and prepare runs all
// the laws whether marked or not.
class Probe : public DeclaredModule<Probe, Z6Effect> {
public:
    // The order here has to match the order of the rows in parameters(), because the enumerators
    // are used as table indices. Hidden comes after the four public rows, so it is counted only
    // when the private ones are asked for too.
    enum Parameter : int32_t { Gain = 0, Mode, Depth, Raw, Hidden, kParameterCount };
    static constexpr int32_t kPublicCount = 4;

    Probe(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
    {
        // The laws append to this vector inside a block, and one test demands that a block
        // allocates nothing. The room is taken here, and clear() keeps it.
        calls.reserve(64);
    }
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override
    {
        Z6Effect::prepare(info);
        applyAll();
        return true;
    }
    // A block does nothing but the hand-over, so the tests can pass null buffers and zero frames.
    void process(float**, float**, int32_t, uint32_t*, int32_t) override { applyPending(); }
    void storeWithoutMark(int32_t index, float value) { storeUnmarked(index, value); }
    // The defaults are stored without setParameter; their marks take them to the laws.
    void resetToDefaults() override
    {
        // The values are stored before the marks are set. The other way round, a block running in
        // between could take a mark, run the law on the old value and leave the default unapplied.
        Z6Effect::resetToDefaults();
        for (int32_t i = -1; i <= kParameterCount; ++i)
            markPending(i);
    }
    // A setting path of its own: stores without telling the observer, then marks.
    void storeQuietly(int32_t index, float value)
    {
        // Value first, then mark, so that whoever takes the mark finds the new value.
        storeParameter(index, value);
        markPending(index);
    }

    std::vector<Call> calls;
    float gain = 0.0f;
    int32_t mode = 0;
    float depth = 0.0f;
};

// Has the signature of a law that takes its index, so it serves both as a helper inside the other
// laws and directly as the law of Raw.
void record(Probe& m, int32_t index, float x) { m.calls.push_back({index, x}); }

const Probe::Parameters& Probe::parameters()
{
    // A constant of the function, built at compile time, so the returned reference stays valid and
    // all instances share one table.
    static constexpr Parameters kList{
        Param(Gain, "Gain", "Gain", &s_gain, 0.5f)
            .law([](Probe& m, float x) {
                record(m, Gain, x);
                // Maps 0, 0.5 and 1 to -12, 0 and 12 dB. The applied() function below states the
                // same formula to table tests, so the two have to change together.
                m.gain = 24.0f * x - 12.0f;
            })
            .applied([](Probe&, float x) { return 24.0f * x - 12.0f; }),
        // The mode changes what Depth means: Depth is applied again with it.
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](Probe& m, float x) {
                record(m, Mode, x);
                // The mode has to be stored before Depth is applied, because Depth's law reads it;
                // the other order would compute the depth for the previous mode.
                m.mode = s_mode.toStep(x);
                m.apply(Depth);
            })
            .appliedThrough(&s_mode),
        Param(Depth, "Depth", "Depth", &s_percent, 0.25f)
            .help("how deep")
            .shortName("Dp")
            .law([](Probe& m, int32_t index, float x) {
                record(m, index, x);
                // kOwnCurve is a NaN, so in mode 2 the tests look for it with isnan; an equality
                // check would fail even against itself.
                m.depth = m.mode == 2 ? kOwnCurve : 100.0f * x;
            })
            .applied([](Probe& m, float x) { return m.mode == 2 ? kOwnCurve : 100.0f * x; })
            .ownCurve("in Both mode the depth is a curve of its own"),
        Param(Raw, "Raw", "Raw", &s_percent, 0.0f).unclamped().law(record).ownCurve("takes the value as stored"),
        Param(Hidden, "Hidden", nullptr, nullptr, 0.0f)
            .tag(0x74657874) // 'text'
            .kind(vqParameterInfo::NotAutomatable)
            .storedOnly("a name kept for the editor"),
    };
    return kList;
}

// A probe module of class P, built, prepared at 48 kHz, its calls forgotten.
template <class P>
class ProbeFixture : public ::testing::Test {
protected:
    ProbeFixture()
    {
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(256);
        // Modules come from create() and go through release(), hence the deleter below in place of
        // a plain delete.
        module.reset(static_cast<P*>(P::create(nullptr, &info)));
        // This leads to prepare, which runs the laws with the defaults. The calls are cleared
        // afterwards, so a test sees only what it causes itself.
        module->setStreamInfo(&info);
        module->calls.clear();
    }

    std::vector<int32_t> indices() const
    {
        std::vector<int32_t> out;
        for (const Call& c : module->calls)
            out.push_back(c.index);
        return out;
    }

    veskPlugin::vqStreamInfo info;
    struct Release {
        void operator()(P* p) const { p->release(); }
    };
    // Declared after info, so it is destroyed first, while the stream info whose address it was
    // given still exists.
    std::unique_ptr<P, Release> module;
};

class DeclaredModuleTest : public ProbeFixture<Probe> {
protected:
    // Stands for one turn of the audio thread: the marks set since the last block are taken here.
    void block()
    {
        uint32_t flags = 0;
        module->process(nullptr, nullptr, 0, &flags, 0);
    }
};

TEST_F(DeclaredModuleTest, TheDeclarationsMakeTheTableRecordByRecord)
{
    vqDSP& m = *module;
    ASSERT_EQ(m.getParameterCount(true), 5);
    EXPECT_EQ(m.getParameterCount(false), 4);
    struct Row {
        const char* name;
        const char* displayName;
        const vqParameterType* type;
        float defaultValue;
        int32_t tag, kind;
        const char* help;
        const char* shortName;
    };
    const Row rows[] = {
        {"Gain", "Gain", &s_gain, 0.5f, 0, 0, nullptr, nullptr},
        {"Mode", "Mode", &s_mode, 0.0f, 0, vqParameterInfo::Setting, nullptr, nullptr},
        {"Depth", "Depth", &s_percent, 0.25f, 0, 0, "how deep", "Dp"},
        {"Raw", "Raw", &s_percent, 0.0f, 0, 0, nullptr, nullptr},
        {"Hidden", nullptr, nullptr, 0.0f, 0x74657874, vqParameterInfo::NotAutomatable, nullptr, nullptr},
    };
    for (int32_t i = 0; i < 5; ++i) {
        const Row& row = rows[i];
        const vqParameterInfo* r = m.getParameterInfo(i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->index, i);
        EXPECT_STREQ(r->name, row.name);
        // A missing text must be a null pointer and not an empty string, so null is checked apart
        // from strcmp, which may not be given one.
        EXPECT_TRUE(row.displayName ? r->displayName && std::strcmp(r->displayName, row.displayName) == 0
                                    : r->displayName == nullptr)
            << i;
        EXPECT_EQ(r->type, row.type) << i;
        EXPECT_EQ(r->defaultValue, row.defaultValue) << i;
        // Reading the values of a module that has had no setParameter call shows that the defaults
        // were stored from the table.
        EXPECT_EQ(m.getParameter(i), row.defaultValue) << i;
        EXPECT_EQ(r->tag, row.tag) << i;
        EXPECT_EQ(r->kind, row.kind) << i;
        EXPECT_TRUE(row.help ? r->help && std::strcmp(r->help, row.help) == 0 : r->help == nullptr) << i;
        EXPECT_TRUE(row.shortName ? r->shortName && std::strcmp(r->shortName, row.shortName) == 0
                                  : r->shortName == nullptr)
            << i;
        EXPECT_EQ(m.findParameterIndex(row.name, 0), i);
    }
    // The table is the one constant table of the class, shared by every instance.
    std::unique_ptr<Probe, Release> other(static_cast<Probe*>(Probe::create(nullptr, &info)));
    EXPECT_EQ(other->getParameterTable(), m.getParameterTable());
    EXPECT_EQ(m.getParameterTable(), Probe::parameters().records());
}

TEST_F(DeclaredModuleTest, PrepareRunsEveryLawInIndexOrderWithItsDependents)
{
    // Leaves a mark as well as a value. Prepare must use the value, giving 24 * 1 - 12 = 12, and
    // also drop the mark, or the next block would run the law a second time.
    module->setParameter(Probe::Gain, 1.0f);
    module->setStreamInfo(&info);
    // Mode applies Depth again; the typeless slot has no law.
    EXPECT_EQ(indices(), (std::vector<int32_t>{Probe::Gain, Probe::Mode, Probe::Depth, Probe::Depth, Probe::Raw}));
    EXPECT_EQ(module->gain, 12.0f);
    // The marks set before it are gone: the next block runs nothing.
    module->calls.clear();
    block();
    EXPECT_TRUE(module->calls.empty());
}

TEST_F(DeclaredModuleTest, AChangeReachesItsLawOnceAtTheNextBlockLowestIndexFirst)
{
    // Set from high index to low with Gain twice, so the expected order can't come from the order
    // of the calls. Gain's two changes share one mark, and its law sees only 0.75, which gives 24
    // * 0.75 - 12 = 6.
    module->setParameter(Probe::Raw, 0.3f);
    module->setParameter(Probe::Gain, 0.25f);
    module->setParameter(Probe::Gain, 0.75f); // the last value wins
    module->setParameter(Probe::Depth, 0.5f);
    module->setParameter(99, 1.0f); // outside the table: ignored
    module->setParameter(-1, 1.0f);
    EXPECT_TRUE(module->calls.empty()) << "no law runs on the setting thread";
    EXPECT_EQ(module->getParameter(Probe::Gain), 0.75f) << "the value is stored at once";
    block();
    EXPECT_EQ(indices(), (std::vector<int32_t>{Probe::Gain, Probe::Depth, Probe::Raw}));
    EXPECT_EQ(module->calls[0].x, 0.75f);
    EXPECT_EQ(module->gain, 6.0f);
    module->calls.clear();
    block();
    EXPECT_TRUE(module->calls.empty());
}

TEST_F(DeclaredModuleTest, AValueStoredAnotherWayReachesItsLawThroughItsMarkAtTheNextBlock)
{
    // Moves Gain and Mode away from their defaults and takes the marks, so that the later calls
    // and values can only come from the reset.
    module->setParameter(Probe::Gain, 1.0f);
    module->setParameter(Probe::Mode, 1.0f);
    block();
    module->calls.clear();
    module->resetToDefaults(); // marks one index outside the table at either end too
    EXPECT_TRUE(module->calls.empty()) << "no law runs on the setting thread";
    EXPECT_EQ(module->getParameter(Probe::Gain), 0.5f);
    block();
    EXPECT_EQ(indices(), (std::vector<int32_t>{Probe::Gain, Probe::Mode, Probe::Depth, Probe::Depth, Probe::Raw}));
    EXPECT_EQ(module->gain, 0.0f);
    EXPECT_EQ(module->mode, 0);
    module->calls.clear();
    block();
    EXPECT_TRUE(module->calls.empty());
}

TEST_F(DeclaredModuleTest, ALawThatAppliesADependentSeesTheDependentsOwnValue)
{
    // Depth is marked before Mode applies it, and that does not use up its mark: the law runs once
    // from Mode and once more on its own turn. A law that others apply must therefore bear being
    // run twice in a block with the same value.
    module->setParameter(Probe::Depth, 0.4f);
    module->setParameter(Probe::Mode, 1.0f); // "Both"
    block();
    // Mode, its Depth, then Depth's own mark.
    EXPECT_EQ(indices(), (std::vector<int32_t>{Probe::Mode, Probe::Depth, Probe::Depth}));
    EXPECT_EQ(module->mode, 2);
    EXPECT_EQ(module->calls[1].x, 0.4f);
    EXPECT_TRUE(std::isnan(module->depth));
}

TEST_F(DeclaredModuleTest, AValueStoredUnmarkedWaitsForALawToReadIt)
{
    // Gain and Depth are both stored unmarked, but only Depth is applied by another law. That
    // difference is what the second half of the test shows.
    module->storeWithoutMark(Probe::Gain, 1.0f);
    module->storeWithoutMark(Probe::Depth, 0.5f);
    EXPECT_EQ(module->getParameter(Probe::Gain), 1.0f);
    block();
    EXPECT_TRUE(module->calls.empty()) << "no mark: no law at the next block";
    EXPECT_EQ(module->gain, 0.0f);
    // A change marked beside it takes only its own law.
    module->setParameter(Probe::Mode, 0.0f);
    // Mode already held 0, so this also shows that setting an equal value still marks it. Its law
    // brings in Depth with the stored 0.5, while Gain keeps the result of its default.
    block();
    EXPECT_EQ(indices(), (std::vector<int32_t>{Probe::Mode, Probe::Depth}));
    EXPECT_EQ(module->calls[1].x, 0.5f);
    EXPECT_EQ(module->gain, 0.0f);
}

TEST_F(DeclaredModuleTest, LawsTakeValuesClampedUnlessDeclaredUnclamped)
{
    // NaN fails every ordered comparison, so a clamp written carelessly would let it through to
    // the law. The expected result is the lower limit, 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int32_t index;
        float stored, taken;
    };
    for (const Case& c : {Case{Probe::Gain, 2.0f, 1.0f}, Case{Probe::Gain, -1.0f, 0.0f}, Case{Probe::Gain, nan, 0.0f},
                          Case{Probe::Raw, 2.5f, 2.5f}, Case{Probe::Raw, -0.5f, -0.5f}}) {
        module->calls.clear();
        module->setParameter(c.index, c.stored);
        block();
        // Stops the test here if no law ran, since the next line would read past the end of an
        // empty vector.
        ASSERT_EQ(module->calls.size(), 1u);
        EXPECT_EQ(module->calls[0].x, c.taken) << c.index << " stored " << c.stored;
    }
}

// A value stored apart from setParameter and marked reaches its law at the next block like
// any other change, and the observer hears nothing of it.
TEST_F(DeclaredModuleTest, AValueStoredApartAndMarkedReachesItsLawAtTheNextBlock)
{
    // The module owns its observer: the count lives outside it.
    static int heard;
    // The static keeps its value when the test is repeated in one process. It is static because a
    // local class can't use the automatic variables of the function around it.
    heard = 0;
    struct Counting : vqObserver {
        void notify(vqDSP*, int32_t kind, int32_t, float, void*, int32_t) override
        {
            // The observer may be told of other things too; only parameter notices count here.
            heard += kind == KindParameter ? 1 : 0;
        }
    };
    ASSERT_TRUE(module->installObserver(new Counting));
    module->storeQuietly(Probe::Gain, 1.0f);
    module->storeQuietly(99, 1.0f); // outside the table: ignored
    EXPECT_TRUE(module->calls.empty()) << "no law runs on the setting thread";
    block();
    EXPECT_EQ(indices(), (std::vector<int32_t>{Probe::Gain}));
    EXPECT_EQ(module->gain, 12.0f);
    EXPECT_EQ(heard, 0);
    module->setParameter(Probe::Gain, 0.5f);
    EXPECT_EQ(heard, 1) << "setParameter tells it";
}

TEST_F(DeclaredModuleTest, TheHandOverAllocatesNothingAndTakesChangesFromAnotherThread)
{
    std::thread writer([this] {
        for (int k = 0; k < 200; ++k)
            module->setParameter(Probe::Gain, static_cast<float>(k % 2));
    });
    // The join puts all 200 writes before the block, so the outcome is fixed: the last one, k =
    // 199, stores 1, and the single mark left behind gives a single call.
    writer.join();
    // Counting starts only after the thread is gone and stops before the first expectation, so
    // that neither the thread nor the test framework adds to the count.
    alloccount::counting = true;
    const int64_t before = alloccount::allocations.load();
    block();
    // The second block covers the case with nothing pending, which must not allocate either.
    block();
    alloccount::counting = false;
    EXPECT_EQ(alloccount::allocations.load(), before);
    ASSERT_EQ(module->calls.size(), 1u);
    EXPECT_EQ(module->calls[0].x, 1.0f);
}

TEST_F(DeclaredModuleTest, ATableTestReadsEachStatementThroughTheModulesFace)
{
    vqDSP* m = module.get();
    // Starts from the plain vqDSP pointer, as a test that walks over many module classes would,
    // and finds the declarations at run time without knowing the class.
    auto* laws = dynamic_cast<DeclaredParameters*>(m);
    ASSERT_NE(laws, nullptr);
    EXPECT_EQ(laws->declaredCount(), 5);
    EXPECT_EQ(laws->lawStatement(Probe::Gain), LawStatement::Applied);
    EXPECT_EQ(laws->appliedValue(Probe::Gain, 0.75f), 6.0f);
    EXPECT_EQ(laws->lawReason(Probe::Gain), nullptr);
    EXPECT_EQ(laws->appliedValue(Probe::Mode, 1.0f), 2.0f) << "through the type: its step";
    EXPECT_EQ(laws->appliedValue(Probe::Depth, 0.5f), 50.0f);
    EXPECT_STREQ(laws->lawReason(Probe::Depth), "in Both mode the depth is a curve of its own");
    // Raw states only a curve of its own, so asking for its applied value gives NaN. Depth has
    // both an applied value and a reason, because just one of its modes departs from the formula.
    EXPECT_EQ(laws->lawStatement(Probe::Raw), LawStatement::OwnCurve);
    EXPECT_TRUE(std::isnan(laws->appliedValue(Probe::Raw, 0.5f)));
    EXPECT_EQ(laws->lawStatement(Probe::Hidden), LawStatement::StoredOnly);
    EXPECT_STREQ(laws->lawReason(Probe::Hidden), "a name kept for the editor");
    // Indices outside the table answer with NaN or null instead of reading beyond the rows.
    EXPECT_TRUE(std::isnan(laws->appliedValue(7, 0.5f)));
    EXPECT_EQ(laws->lawReason(-1), nullptr);
    // The applied value follows the module's state: in "Both" mode Depth has none.
    module->setParameter(Probe::Mode, 1.0f);
    block();
    EXPECT_TRUE(std::isnan(laws->appliedValue(Probe::Depth, 0.5f)));
}

// Rows made by a function, for tables of repeated rows.
class Rows : public DeclaredModule<Rows, Z6Effect> {
public:
    static constexpr int32_t kParameterCount = 6;
    using DeclaredModule::DeclaredModule;
    static const Parameters& parameters()
    {
        // Constant with static storage, because the rows keep the pointers and the captureless
        // lambda below reads the array without capturing it.
        static constexpr const char* kNames[kParameterCount] = {"Step1", "Step2", "Step3", "Step4", "Step5", "Step6"};
        // The function is called for each index up to the table's length, and a row takes its
        // index from its place, so Param is given none here.
        static constexpr Parameters kList(GeneratedRows{}, [](int32_t i) {
            // The defaults differ from row to row, 0 for Step1 up to 0.5 for Step6, so a law that
            // got the wrong index would leave a wrong level behind.
            return Param(kNames[i], kNames[i], &s_percent, 0.1f * static_cast<float>(i))
                .law([](Rows& m, int32_t index, float x) { m.levels[index] = x; })
                .applied([](Rows&, float x) { return 100.0f * x; });
        });
        return kList;
    }
    bool prepare(veskPlugin::vqStreamInfo* info) override
    {
        Z6Effect::prepare(info);
        applyAll();
        return true;
    }
    float levels[kParameterCount] = {};
};

TEST(DeclaredModuleRows, GeneratedRowsStandAtTheirIndexWithTheirLaws)
{
    veskPlugin::vqStreamInfo info;
    vqDSP* module = Rows::create(nullptr, &info);
    // Prepare runs the laws, which is how the defaults get into levels before they are compared.
    module->setStreamInfo(&info);
    for (int32_t i = 0; i < Rows::kParameterCount; ++i) {
        const vqParameterInfo* r = module->getParameterInfo(i);
        EXPECT_EQ(r->index, i);
        EXPECT_EQ(std::string(r->name), "Step" + std::to_string(i + 1));
        EXPECT_FLOAT_EQ(static_cast<Rows*>(module)->levels[i], 0.1f * static_cast<float>(i));
    }
    module->release();
}

// A table longer than a word of marks many times over (a player's key slots), its last row
// as far from the first as the base allows.
class LongTable : public DeclaredModule<LongTable, Z6Effect> {
public:
    static constexpr int32_t kParameterCount = 512;
    using DeclaredModule::DeclaredModule;
    static const Parameters& parameters()
    {
        static constexpr Parameters kList(GeneratedRows{}, [](int32_t) {
            // All the rows have the same name, so only the index that reaches the law tells them
            // apart.
            return Param("Slot", nullptr, &s_percent, 0.0f)
                .law([](LongTable& m, int32_t index, float x) {
                    m.calls.push_back({index, x});
                })
                .applied([](LongTable&, float x) { return 100.0f * x; });
        });
        return kList;
    }
    void process(float**, float**, int32_t, uint32_t*, int32_t) override { applyPending(); }
    std::vector<Call> calls;
};

TEST(DeclaredModuleRows, ChangesFarDownALongTableReachTheirLawsInIndexOrder)
{
    veskPlugin::vqStreamInfo info;
    vqDSP* module = LongTable::create(nullptr, &info);
    auto& table = *static_cast<LongTable*>(module);
    EXPECT_EQ(module->getParameterCount(true), LongTable::kParameterCount);
    // Goes from the last row down to the first, so index order can't come from call order. 255 and
    // 256 lie on either side of a boundary for 32-bit and 64-bit words alike. No prepare has run,
    // so these five marks are the only source of calls.
    for (int32_t index : {511, 300, 256, 255, 0})
        module->setParameter(index, 0.5f);
    uint32_t flags = 0;
    module->process(nullptr, nullptr, 0, &flags, 0);
    ASSERT_EQ(table.calls.size(), 5u);
    const int32_t order[5] = {0, 255, 256, 300, 511};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(table.calls[k].index, order[k]);
        EXPECT_EQ(table.calls[k].x, 0.5f);
    }
    module->release();
}

// A group of rows a module repeats amid its own: each group made by one function of its
// number, its names from a table.
class Groups : public DeclaredModule<Groups, Z6Effect> {
public:
    // One row of its own and two groups of two.
    static constexpr int32_t kParameterCount = 5;
    using DeclaredModule::DeclaredModule;
    static const Parameters& parameters()
    {
        static constexpr const char* kNames[2][2] = {{"Osc1Level", "Osc1Pitch"}, {"Osc2Level", "Osc2Pitch"}};
        // One law serves all five rows, which works because it is handed the index in the whole
        // table, not the place within a group.
        static constexpr auto law = [](Groups& m, int32_t index, float x) { m.applied[index] = x; };
        // Row j of group k ends up at 1 + 2k + j: Osc2Level, with k = 1 and j = 0, stands at 3.
        // The group number goes into the tag, where the test can read it back.
        constexpr auto group = [](int32_t k) {
            return ParameterRows<Groups, 2>{
                Param(kNames[k][0], kNames[k][0], &s_percent, 0.5f).tag(k).law(law).applied([](Groups&, float x) {
                    return 100.0f * x;
                }),
                Param(kNames[k][1], kNames[k][1], &s_percent, 0.25f).tag(k).law(law).ownCurve("a curve of its own"),
            };
        };
        static constexpr Parameters kList{
            Param("Gain", "Gain", &s_percent, 1.0f).law(law).applied([](Groups&, float x) { return 100.0f * x; }),
            group(0),
            group(1),
        };
        return kList;
    }
    bool prepare(veskPlugin::vqStreamInfo* info) override
    {
        Z6Effect::prepare(info);
        applyAll();
        return true;
    }
    void process(float**, float**, int32_t, uint32_t*, int32_t) override { applyPending(); }
    float applied[kParameterCount] = {};
};

TEST(DeclaredModuleRows, RepeatedGroupsStandWhereTheListTakesThemInAndTheirLawsGetTheTablesIndex)
{
    veskPlugin::vqStreamInfo info;
    vqDSP* module = Groups::create(nullptr, &info);
    module->setStreamInfo(&info);
    const char* names[] = {"Gain", "Osc1Level", "Osc1Pitch", "Osc2Level", "Osc2Pitch"};
    const float defaults[] = {1.0f, 0.5f, 0.25f, 0.5f, 0.25f};
    const int32_t tags[] = {0, 0, 0, 1, 1};
    for (int32_t i = 0; i < Groups::kParameterCount; ++i) {
        const vqParameterInfo* r = module->getParameterInfo(i);
        EXPECT_EQ(r->index, i);
        EXPECT_STREQ(r->name, names[i]);
        EXPECT_EQ(r->tag, tags[i]) << names[i];
        EXPECT_FLOAT_EQ(static_cast<Groups*>(module)->applied[i], defaults[i]) << names[i];
    }
    // Index 3 is Osc2Level. Row 1 is its counterpart in the first group with the same law and
    // default, so its unchanged 0.5 shows that the groups don't share a slot.
    module->setParameter(3, 0.75f);
    uint32_t flags = 0;
    module->process(nullptr, nullptr, 0, &flags, 0);
    EXPECT_FLOAT_EQ(static_cast<Groups*>(module)->applied[3], 0.75f);
    EXPECT_FLOAT_EQ(static_cast<Groups*>(module)->applied[1], 0.5f);
    auto* laws = dynamic_cast<DeclaredParameters*>(module);
    ASSERT_NE(laws, nullptr);
    EXPECT_EQ(laws->lawStatement(2), LawStatement::OwnCurve);
    EXPECT_FLOAT_EQ(laws->appliedValue(3, 0.4f), 40.0f);
    module->release();
}

// A base class whose rows its subclasses share, and takes the marks itself: its three rows
// stand at 1..3 of its subclass's table, between the subclass's own.
class SharedBase : public DeclaredBase<SharedBase, Z6Effect> {
public:
    // These count within the run, not within the subclass's table. The table index is kFirst plus
    // the row, so Depth, row 2, stands at 3.
    enum Row : int32_t { Level = 0, Mode, Depth, kRows };
    static constexpr int32_t kFirst = 1; // where the run stands in every subclass
    static constexpr Rows<kRows> sharedParameters();

    SharedBase(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredBase(parent, streamInfo)
    {
        calls.reserve(64);
    }

    // The base's own block: it takes the marks, then counts the block.
    void block()
    {
        applyPending();
        ++blocks;
    }
    // Every law in index order, as a prepare of the base's own.
    void applyEvery()
    {
        // The marks go before the laws run. A change set while the loop is under way then keeps
        // its mark for the next block; clearing afterwards could drop one whose law had already
        // run with the old value.
        clearPending();
        // Walks the whole table, the subclass's rows included, and also applies rows without a
        // law, which still pass through beforeLaw.
        for (int32_t i = 0; i < getParameterCount(true); ++i)
            apply(i);
    }
    // Per-instance copies of the records, as a base whose value types follow its state hands out.
    const vqParameterInfo* getParameterInfo(int32_t index) override
    {
        // Falls back to the module base for an index without a copy, and as long as no table has
        // been taken over.
        return index >= 0 && index < kCopies && getParameterTable() ? &copies[index]
                                                                    : Z6Effect::getParameterInfo(index);
    }

    std::vector<Call> calls;
    int32_t changes = 0; // beforeLaw's count
    int32_t blocks = 0;
    bool tableWasReady = false;
    const vqParameterInfo* firstRecord = nullptr;
    float level = 0.0f, depth = 0.0f;
    int32_t mode = 0;

protected:
    // Called for each index that is applied, also for one applied from within another law and for
    // one that has no law.
    void beforeLaw(int32_t) override { ++changes; }
    void tableReady(const vqParameterInfo* records) override
    {
        tableWasReady = getParameterCount(true) == 0; // before the module base took it
        firstRecord = records;
        // Reads five records without asking for the count, so a subclass's table needs at least
        // that many rows.
        for (int32_t i = 0; i < kCopies; ++i)
            copies[i] = records[i];
    }

private:
    static constexpr int32_t kCopies = 5;
    vqParameterInfo copies[kCopies] = {};
};

constexpr SharedBase::Rows<SharedBase::kRows> SharedBase::sharedParameters()
{
    return Rows<kRows>{
        Param(Level, "Level", "Level", &s_gain, 0.5f)
            .law([](SharedBase& m, int32_t index, float x) {
                // The index received is the one in the subclass's table: Level logs 1, although
                // its row number is 0.
                m.calls.push_back({index, x});
                m.level = 24.0f * x - 12.0f;
            })
            .applied([](SharedBase&, float x) { return 24.0f * x - 12.0f; }),
        // The mode changes what Depth means: Depth is applied again with it.
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](SharedBase& m, int32_t index, float x) {
                m.calls.push_back({index, x});
                m.mode = s_mode.toStep(x);
                // The offset is essential. Plain Depth is 2, which in the full table is Mode
                // itself, so this law would apply itself without end.
                m.apply(kFirst + Depth);
            })
            .appliedThrough(&s_mode),
        Param(Depth, "Depth", "Depth", &s_percent, 0.25f)
            .help("how deep")
            .law([](SharedBase& m, int32_t index, float x) {
                m.calls.push_back({index, x});
                m.depth = 100.0f * x;
            })
            .applied([](SharedBase& m, float x) { return m.mode == 2 ? kOwnCurve : 100.0f * x; })
            .ownCurve("in Both mode the depth is a curve of its own"),
    };
}

class Sharer : public DeclaredModule<Sharer, SharedBase> {
public:
    // The gap from 1 to 3 is left for the base's rows, which have to be listed between Tone and
    // Slot to match. Slot = 4 makes the count 5.
    enum Parameter : int32_t { Tone = 0, Slot = 4, kParameterCount };
    static constexpr int32_t kPublicCount = 4;

    Sharer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
    {
        // Keeps what the base knew at this moment. The flag's own initializer has run by now, so a
        // true value means that tableReady came after the base was constructed and before this
        // body.
        readyBeforeBody = tableWasReady;
    }
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override
    {
        Z6Effect::prepare(info);
        // Uses the base's loop over all rows, so the subclass's laws pass through the same
        // bookkeeping as the shared ones.
        applyEvery();
        return true;
    }

    float tone = 0.0f;
    bool readyBeforeBody = false;
};

const Sharer::Parameters& Sharer::parameters()
{
    static constexpr Parameters kList{
        Param(Tone, "Tone", "Tone", &s_percent, 0.5f)
            .law([](Sharer& m, float x) {
                // A law without an index parameter has to name its row itself; Tone is at 0 in the
                // table.
                m.calls.push_back({Tone, x});
                m.tone = 100.0f * x;
            })
            .applied([](Sharer&, float x) { return 100.0f * x; }),
        SharedBase::sharedParameters(),
        Param(Slot, "Slot", nullptr, nullptr, 0.0f).tag(0x74657874).storedOnly("a name kept for the editor"),
    };
    return kList;
}

class SharedRowsTest : public ProbeFixture<Sharer> {
protected:
    // The fixture's constructor has already prepared the module, which counted changes, and it
    // clears only the calls.
    SharedRowsTest() { module->changes = 0; }
};

TEST_F(SharedRowsTest, TheSubclassTableHoldsTheBaseRowsWhereTheyStandAsOneConstantTable)
{
    vqDSP& m = *module;
    ASSERT_EQ(m.getParameterCount(true), 5);
    EXPECT_EQ(m.getParameterCount(false), 4);
    const char* names[] = {"Tone", "Level", "Mode", "Depth", "Slot"};
    for (int32_t i = 0; i < 5; ++i) {
        const vqParameterInfo* r = m.getParameterInfo(i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->index, i);
        EXPECT_STREQ(r->name, names[i]);
        EXPECT_EQ(m.findParameterIndex(names[i], 0), i);
    }
    EXPECT_EQ(m.getParameterInfo(2)->kind, vqParameterInfo::Setting);
    EXPECT_STREQ(m.getParameterInfo(3)->help, "how deep");
    EXPECT_EQ(m.getParameterInfo(3)->defaultValue, 0.25f);
    EXPECT_EQ(m.getParameterInfo(4)->tag, 0x74657874);
    EXPECT_EQ(m.getParameterInfo(4)->displayName, nullptr);
    EXPECT_EQ(m.getParameterTable(), Sharer::parameters().records());
    // The module base read the defaults through the base's copies.
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(m.getParameter(i), Sharer::parameters().records()[i].defaultValue) << i;
    EXPECT_NE(m.getParameterInfo(1), Sharer::parameters().records() + 1) << "the base's own copy";
    // The base had the table before the module base took it and the subclass's body ran.
    EXPECT_TRUE(module->readyBeforeBody);
    EXPECT_EQ(module->firstRecord, Sharer::parameters().records());
}

TEST_F(SharedRowsTest, TheBaseRunsOwnAndSharedLawsInIndexOrderWithItsBookkeepingForEveryRow)
{
    module->setStreamInfo(&info);
    // Mode applies Depth again; the slot has no law but passes the base's bookkeeping.
    EXPECT_EQ(indices(), (std::vector<int32_t>{Sharer::Tone, 1, 2, 3, 3}));
    // Five indices and Mode's extra Depth make 6, while the list of calls has 5 entries: Slot is
    // counted but has no law to log it.
    EXPECT_EQ(module->changes, 6) << "one for each index and one for Mode's Depth";
    EXPECT_EQ(module->level, 0.0f);
    EXPECT_EQ(module->depth, 25.0f);
}

TEST_F(SharedRowsTest, TheBaseTakesTheMarksOfOwnAndSharedRowsAtItsBlock)
{
    module->setParameter(3, 0.5f);
    module->setParameter(Sharer::Slot, 1.0f);
    module->setParameter(Sharer::Tone, 0.25f);
    module->setParameter(1, 1.0f);
    EXPECT_TRUE(module->calls.empty()) << "no law runs on the setting thread";
    module->block();
    EXPECT_EQ(indices(), (std::vector<int32_t>{Sharer::Tone, 1, 3}));
    // Four rows were marked but three laws ran; the fourth count is Slot's. Mode was not touched,
    // so Depth is applied just once.
    EXPECT_EQ(module->changes, 4);
    EXPECT_EQ(module->tone, 25.0f);
    EXPECT_EQ(module->level, 12.0f);
    EXPECT_EQ(module->depth, 50.0f);
    module->calls.clear();
    module->block();
    EXPECT_TRUE(module->calls.empty());
    EXPECT_EQ(module->blocks, 2);
}

TEST_F(SharedRowsTest, ATableTestReadsTheSharedRowsStatementsThroughTheSubclass)
{
    vqDSP* m = module.get();
    auto* laws = dynamic_cast<DeclaredParameters*>(m);
    ASSERT_NE(laws, nullptr);
    EXPECT_EQ(laws->declaredCount(), 5);
    EXPECT_EQ(laws->appliedValue(Sharer::Tone, 0.5f), 50.0f);
    EXPECT_EQ(laws->appliedValue(1, 0.75f), 6.0f);
    EXPECT_EQ(laws->lawStatement(2), LawStatement::Applied);
    EXPECT_EQ(laws->appliedValue(2, 1.0f), 2.0f) << "through the type: its step";
    EXPECT_STREQ(laws->lawReason(3), "in Both mode the depth is a curve of its own");
    EXPECT_EQ(laws->lawStatement(Sharer::Slot), LawStatement::StoredOnly);
    module->setParameter(2, 1.0f);
    // The mode reaches the module's state only when its law runs, so without this block the
    // applied value would still be 50.
    module->block();
    EXPECT_TRUE(std::isnan(laws->appliedValue(3, 0.5f))) << "the applied value follows the base's state";
}

// A module without parameters: the base gives it its create and an empty table.
class Bare : public DeclaredModule<Bare, Z6Effect> {
public:
    static constexpr int32_t kParameterCount = 0;
    using DeclaredModule::DeclaredModule;
    static const Parameters& parameters()
    {
        static constexpr Parameters kList{};
        return kList;
    }
    bool prepare(veskPlugin::vqStreamInfo* info) override
    {
        Z6Effect::prepare(info);
        applyAll();
        return true;
    }
    // Adds 100 if applyPending reports that something was applied and 1 if not, so one number
    // tells both that the block ran and that it found nothing to do.
    void process(float**, float**, int32_t, uint32_t*, int32_t) override { blocks += applyPending() ? 100 : 1; }
    int32_t blocks = 0;
};

TEST(DeclaredModuleBare, AModuleWithoutParametersHasAnEmptyTableAndTakesNoChange)
{
    veskPlugin::vqStreamInfo info;
    vqDSP* module = Bare::create(nullptr, &info);
    module->setStreamInfo(&info);
    EXPECT_EQ(module->getParameterCount(true), 0);
    EXPECT_EQ(module->getParameterCount(false), 0);
    EXPECT_EQ(module->getParameterInfo(0), nullptr);
    // Even index 0 is out of range here, so no mark may be set and the value reads back as 0.
    module->setParameter(0, 1.0f); // outside the table: ignored
    EXPECT_EQ(module->getParameter(0), 0.0f);
    uint32_t flags = 0;
    module->process(nullptr, nullptr, 0, &flags, 0);
    EXPECT_EQ(static_cast<Bare*>(module)->blocks, 1) << "no law ran";
    auto* laws = dynamic_cast<DeclaredParameters*>(module);
    ASSERT_NE(laws, nullptr);
    EXPECT_EQ(laws->declaredCount(), 0);
    EXPECT_EQ(laws->lawReason(0), nullptr);
    EXPECT_TRUE(std::isnan(laws->appliedValue(0, 0.5f)));
    module->release();
}

} // namespace
