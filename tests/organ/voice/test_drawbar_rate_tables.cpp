// Tonewheel tables made for the host's rate, and the bank bytes every store of the process
// shares: the tables keep each wheel's pitch and level and loop seamlessly, the voice steps
// them by whole frames at every key and rate, and stores share one copy of the embedded
// bank and one set of tables per rate, freed with their last holder.

#include "VortaOrganRig.h"

#include "organ/voice/bank/DrawbarRateTables.h"
#include "organ/voice/bank/VQVortaContent.h"
#include "organ/voice/bank/VortaSharedBlocks.h"
#include "organ/voice/MemoryFile.h"
#include "tools/bank-gen/BankFileWriter.h"
#include "tools/bank-gen/StoredZip.h"
#include "tools/bank-gen/TonewheelSets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace drawbar_rate_tables_unit {

namespace {

int16_t unitOf(const std::vector<uint8_t>& item, int64_t index)
{
    int16_t v;
    std::memcpy(&v, item.data() + 2 * index, 2);
    return v;
}

// One slot of one table as numbers.
std::vector<double> slot(const std::vector<uint8_t>& item, int32_t pitchClass, int32_t j)
{
    const int32_t start = VQVortaDrawbar::tableStart(item.data(), pitchClass);
    const int32_t frames = VQVortaDrawbar::tableLength(item.data(), pitchClass) / 8;
    std::vector<double> s(static_cast<size_t>(frames));
    for (int32_t n = 0; n < frames; ++n)
        s[static_cast<size_t>(n)] = unitOf(item, start + 8 * static_cast<int64_t>(n) + j);
    return s;
}

int32_t risingCrossings(const std::vector<double>& s)
{
    int32_t count = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] < 0.0 && s[(i + 1) % s.size()] >= 0.0)
            ++count;
    return count;
}

// Amplitude of the component that runs k cycles over the loop.
double amplitudeAt(const std::vector<double>& s, int32_t k)
{
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < s.size(); ++n) {
        const double w = 2.0 * 3.14159265358979323846 * k * static_cast<double>(n) / static_cast<double>(s.size());
        re += s[n] * std::cos(w);
        im -= s[n] * std::sin(w);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(s.size());
}

// Frequency a slot plays at: its whole cycles over the loop's time, the loop playing one
// frame per sample at 44.1 kHz times e^offset.
double playedHz(const std::vector<uint8_t>& item, int32_t pitchClass, int32_t j)
{
    const std::vector<double> s = slot(item, pitchClass, j);
    const double rate = 44100.0 * std::exp(static_cast<double>(VQVortaDrawbar::pitchOffset(item.data())));
    return risingCrossings(s) * rate / static_cast<double>(s.size());
}

std::vector<uint8_t> tablesOf(const std::vector<uint8_t>& item, double rate)
{
    return VQVortaDrawbar::makeRateTables(item.data(), static_cast<int32_t>(item.size()), rate);
}

// A store over a container of one drawbar bank holding the given items, loaded now when
// preloaded, else on the idle passes after an acquire.
std::unique_ptr<VQVortaContent> storeOfSets(const std::vector<std::vector<uint8_t>>& items, bool preloaded)
{
    bankfile::BankPlan plan;
    plan.kind = VQVortaKind::Drawbar;
    for (const auto& item : items)
        plan.items.push_back({"Set", "", item, {}, 0});
    auto store = std::make_unique<VQVortaContent>();
    EXPECT_TRUE(store->loadContainer(new MemoryFile(storedzip::write({{"Drawbars/000 Sets", bankfile::write(plan)}}))));
    if (preloaded) {
        EXPECT_EQ(store->preloadBank(VQVortaKind::Drawbar, 0), static_cast<int32_t>(items.size()));
    }
    return store;
}

} // namespace

// ---- The tables --------------------------------------------------------------------------

struct RateCase {
    int32_t set;
    double rate;
};

class RateTables : public ::testing::TestWithParam<RateCase> {};

// Every slot of every table runs whole cycles of its wheel at the source's pitch (within the
// tolerance the frame count allows) and keeps the level of its wheel's fundamental; the
// frame after each table repeats its first; the header plays it at one frame per sample at
// the rate.
TEST_P(RateTables, EverySlotKeepsItsWheelsPitchAndLevel)
{
    const RateCase c = GetParam();
    const std::vector<uint8_t> source = tonewheel::buildDrawbarItem(tonewheel::kSets[c.set]);
    const std::vector<uint8_t> tables = tablesOf(source, c.rate);
    ASSERT_FALSE(tables.empty());
    ASSERT_TRUE(VQVortaDrawbar::valid(tables.data(), static_cast<int32_t>(tables.size())));
    const float offset = VQVortaDrawbar::pitchOffset(tables.data());
    EXPECT_EQ(offset, VQVortaDrawbar::rateTablesOffset(c.rate));
    // One frame per sample: 44.1 kHz times e^offset is the rate, a hair above.
    EXPECT_NEAR(44100.0 * std::exp(static_cast<double>(offset)) / c.rate, 1.0, 2e-5);
    for (int32_t p = 0; p < 12; ++p) {
        const int32_t start = VQVortaDrawbar::tableStart(tables.data(), p);
        const int32_t length = VQVortaDrawbar::tableLength(tables.data(), p);
        for (int32_t j = 0; j < 8; ++j)
            EXPECT_EQ(unitOf(tables, start + length + j), unitOf(tables, start + j)) << "class " << p;
        for (int32_t j : {0, 3, 6, 7}) {
            const double expected = playedHz(source, p, j);
            const std::vector<double> original = slot(source, p, j);
            const std::vector<double> s = slot(tables, p, j);
            const int32_t cycles = risingCrossings(s);
            const double played = cycles * c.rate / static_cast<double>(s.size());
            EXPECT_NEAR(played / expected, 1.0, VQVortaDrawbar::kPitchTolerance) << "class " << p << " slot " << j;
            const double level = 20.0
                                 * std::log10(amplitudeAt(s, cycles)
                                              / amplitudeAt(original, risingCrossings(original)));
            EXPECT_NEAR(level, 0.0, 0.01) << "class " << p << " slot " << j;
        }
    }
}

std::vector<RateCase> rateCases()
{
    std::vector<RateCase> cases;
    for (int32_t set : {1, 2, 4})
        for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
            cases.push_back({set, rate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SetsAndRates, RateTables, ::testing::ValuesIn(rateCases()),
                         [](const ::testing::TestParamInfo<RateCase>& p) {
                             return std::string(tonewheel::kSets[p.param.set].name) + "_"
                                    + std::to_string(static_cast<int>(p.param.rate));
                         });

// A set made at 44.1 kHz without detuning is its own table at 44.1 kHz; items that are not
// valid tables, and rates outside 8 to 384 kHz, give none.
TEST(RateTablesEdges, TheSameRateCopiesAndBadInputGivesNone)
{
    const std::vector<uint8_t> used = tonewheel::buildDrawbarItem(tonewheel::kSets[1]);
    ASSERT_EQ(VQVortaDrawbar::pitchOffset(used.data()), 0.0f);
    const std::vector<uint8_t> same = tablesOf(used, 44100.0);
    ASSERT_EQ(same.size(), used.size());
    EXPECT_EQ(std::memcmp(same.data() + 4 * VQVortaDrawbar::StartValue, used.data() + 4 * VQVortaDrawbar::StartValue,
                          used.size() - 4 * VQVortaDrawbar::StartValue),
              0);

    EXPECT_TRUE(tablesOf(used, 7999.0).empty());
    EXPECT_TRUE(tablesOf(used, 384001.0).empty());
    EXPECT_TRUE(tablesOf(used, std::nan("")).empty());
    std::vector<uint8_t> cut(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(used.size() / 2));
    EXPECT_TRUE(tablesOf(cut, 48000.0).empty());
    std::vector<uint8_t> nanOffset = used;
    const float nan = std::nanf("");
    std::memcpy(nanOffset.data() + 4, &nan, 4);
    EXPECT_TRUE(tablesOf(nanOffset, 48000.0).empty());
}

// ---- The voice over them -----------------------------------------------------------------

// The voice steps its tables by exactly one frame per sample at every key of the tables'
// range and every common rate, with its fraction at 0: its linear reading reads the frames
// themselves. (A phase increment of 65535 would move the fraction by one every sample.)
TEST(RateTablesVoice, TheReadersStepWholeFramesAtEveryKeyAndRate)
{
    // Every set's tables for a rate carry the same offset: one set stands for all.
    auto store = storeOfSets({tonewheel::buildDrawbarItem(tonewheel::kSets[3])}, true);
    for (double rate : {32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
        rig::Organ organ(*store, 0, static_cast<float>(rate));
        organ.setDrawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
        std::vector<rig::Event> keys;
        for (int32_t key = 36; key <= 120; key += 3)
            keys.push_back(rig::noteOnAt(0, key));
        organ.renderLeft(512, 256, keys);
        ASSERT_EQ(organ.active(), static_cast<int32_t>(keys.size()));
        for (int32_t i = 0; i < organ.active(); ++i) {
            const VQVortaVoice& v = organ.voiceOfEntry(i);
            EXPECT_EQ(v.phaseIncrement, 0x10000) << "voice " << i << " at " << rate << " Hz";
            EXPECT_EQ(v.phaseAccumulator, 0) << "voice " << i << " at " << rate << " Hz";
        }
    }
}

// ---- Sharing -----------------------------------------------------------------------------

// Stores over the embedded container read its items once: a second store holds the same
// bytes, and stores prepared for one rate hold the same tables. Everything is freed with the
// last store; a store prepared for another rate gets tables of its own.
TEST(SharedBanks, StoresOverTheEmbeddedContainerShareItsItemsAndTheirTables)
{
    const int32_t before = vorta::SharedBlocks::liveBlocks();
    {
        auto first = std::make_unique<VQVortaContent>();
        auto second = std::make_unique<VQVortaContent>();
        ASSERT_TRUE(first->loadEmbeddedContainer());
        ASSERT_TRUE(second->loadEmbeddedContainer());
        const VQVortaBank* a = first->getBank(0, VQVortaKind::Drawbar);
        const VQVortaBank* b = second->getBank(0, VQVortaKind::Drawbar);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        for (int32_t i = 0; i < a->itemCount(); ++i) {
            ASSERT_NE(a->item(i)->data.data(), nullptr);
            EXPECT_EQ(a->item(i)->data.data(), b->item(i)->data.data()) << "item " << i;
        }
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + a->itemCount());

        // No tables until a rate is prepared: the container loads before the host's prepare.
        int32_t size = 0;
        const void* part = &a->item(2)->data;
        EXPECT_EQ(first->drawbarTables(part, &size), a->item(2)->data.data());

        first->prepareRate(48000.0f);
        second->prepareRate(48000.0f);
        const uint8_t* tables = first->drawbarTables(part, &size);
        ASSERT_NE(tables, a->item(2)->data.data());
        EXPECT_EQ(VQVortaDrawbar::pitchOffset(tables), VQVortaDrawbar::rateTablesOffset(48000.0));
        int32_t otherSize = 0;
        EXPECT_EQ(second->drawbarTables(&b->item(2)->data, &otherSize), tables);
        EXPECT_EQ(otherSize, size);
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + 2 * a->itemCount());

        second->prepareRate(96000.0f);
        const uint8_t* higher = second->drawbarTables(&b->item(2)->data, &otherSize);
        EXPECT_NE(higher, tables);
        EXPECT_EQ(VQVortaDrawbar::pitchOffset(higher), VQVortaDrawbar::rateTablesOffset(96000.0));
        EXPECT_EQ(first->drawbarTables(part, &size), tables) << "the first store keeps its rate's tables";
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + 3 * a->itemCount());

        first.reset();
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + 2 * b->itemCount()) << "the 48 kHz tables went";
    }
    EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before);
}

// Containers that may change (files, memory) share nothing: each store reads its own bytes.
// An item the idle pass loads after the store's prepare gets its tables before it is
// published.
TEST(SharedBanks, OtherContainersKeepTheirOwnBytesAndLaterLoadsGetTables)
{
    const std::vector<uint8_t> set = tonewheel::buildDrawbarItem(tonewheel::kSets[3]);
    auto first = storeOfSets({set}, false);
    auto second = storeOfSets({set}, false);
    first->prepareRate(48000.0f);
    VQVortaItemPart* a = first->acquirePart(VQVortaKind::Drawbar, 0, 0, false);
    VQVortaItemPart* b = second->acquirePart(VQVortaKind::Drawbar, 0, 0, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int32_t size = 0;
    EXPECT_EQ(first->drawbarTables(a, &size), nullptr) << "not loaded yet";
    for (int pass = 0; pass < 4; ++pass) {
        first->updateMemory();
        second->updateMemory();
    }
    ASSERT_NE(a->data(), nullptr);
    ASSERT_NE(b->data(), nullptr);
    EXPECT_NE(a->data(), b->data());
    const uint8_t* tables = first->drawbarTables(a, &size);
    ASSERT_NE(tables, nullptr);
    EXPECT_NE(tables, a->data());
    EXPECT_EQ(VQVortaDrawbar::pitchOffset(tables), VQVortaDrawbar::rateTablesOffset(48000.0));
    EXPECT_TRUE(VQVortaDrawbar::valid(tables, size));
    EXPECT_EQ(second->drawbarTables(b, &size), b->data()) << "no rate prepared: the item's own bytes";
}

} // namespace drawbar_rate_tables_unit
