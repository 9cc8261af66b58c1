// Tonewheel tables made for the host's rate, and the bank bytes every store of the process
// shares: the tables keep each wheel's pitch and level and loop seamlessly, the voice steps
// them by whole frames at every key and rate, and stores share one copy of the embedded
// bank and one set of tables per rate, freed with their last holder.

#include "VortaOrganRig.h"

#include "engine/core/modules/NoteEvent.h"
#include "framework/StreamInfo.h"
#include "organ/voice/PlexoPart.h"
#include "organ/voice/VQVorta.h"
#include "organ/voice/bank/DrawbarRateTables.h"
#include "organ/voice/bank/VQVortaContent.h"
#include "organ/voice/bank/VortaSharedBlocks.h"
#include "organ/voice/MemoryFile.h"
#include "organ/voice/VortaPartIds.h"
#include "tools/bank-gen/BankFileWriter.h"
#include "tools/bank-gen/StoredZip.h"
#include "tools/bank-gen/TonewheelSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace drawbar_rate_tables_unit {

namespace {

namespace DrawbarId = vorta::DrawbarId;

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

// Tables made from an item read a table at a time (as from the container's pieces) are the
// bytes made from the item in one block, at the same rate and at others; a read that fails
// or an item cut short gives none.
TEST(RateTablesEdges, TablesReadATableAtATimeAreTheSameBytes)
{
    const std::vector<uint8_t> item = tonewheel::buildDrawbarItem(tonewheel::kSets[4]);
    const auto size = static_cast<int32_t>(item.size());
    int32_t reads = 0;
    const VQVortaDrawbar::ItemRead read = [&](int64_t at, int32_t count, uint8_t* out) {
        ++reads;
        if (at < 0 || count < 0 || at + count > size)
            return false;
        std::memcpy(out, item.data() + at, static_cast<size_t>(count));
        return true;
    };
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        const std::vector<uint8_t> whole = tablesOf(item, rate);
        ASSERT_FALSE(whole.empty());
        int32_t length = 0;
        reads = 0;
        const auto made = VQVortaDrawbar::makeSharedRateTablesRead(read, size, rate, &length);
        ASSERT_NE(made, nullptr) << rate;
        EXPECT_EQ(reads, 1 + VQVortaDrawbar::PitchClasses) << "the header, then each table once";
        ASSERT_EQ(static_cast<size_t>(length), whole.size());
        EXPECT_EQ(std::memcmp(made.get(), whole.data(), whole.size()), 0) << rate;
    }

    int32_t length = -1;
    int32_t failAt = 0;
    const VQVortaDrawbar::ItemRead failing = [&](int64_t at, int32_t count, uint8_t* out) {
        return failAt-- > 0 && read(at, count, out);
    };
    for (const int32_t good : {0, 1, 5}) {
        failAt = good;
        EXPECT_EQ(VQVortaDrawbar::makeSharedRateTablesRead(failing, size, 48000.0, &length), nullptr) << good;
        EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(VQVortaDrawbar::makeSharedRateTablesRead(read, size / 2, 48000.0, &length), nullptr);
    EXPECT_EQ(VQVortaDrawbar::makeSharedRateTablesRead(read, 40, 48000.0, &length), nullptr);
    EXPECT_EQ(VQVortaDrawbar::makeSharedRateTablesRead(nullptr, size, 48000.0, &length), nullptr);
}

// ---- The tables against a plain reference -------------------------------------------------

namespace {

// The tables' arithmetic written out plainly, one output frame and one unit at a time: the
// kernel, its rows, the loop's length, the dither and the rounding as the maker defines
// them. The maker's vector forms must give the same bytes.
namespace plain {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kHalfWidth = 16;
constexpr int32_t kSteps = 4096;
constexpr int32_t kUnits = VQVortaDrawbar::FrameUnits;

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int32_t k = 1; k < 200; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

const std::vector<float>& kernel()
{
    static const std::vector<float> table = [] {
        const int32_t points = kHalfWidth * kSteps;
        std::vector<float> k(static_cast<size_t>(points) + 2, 0.0f);
        const double norm = besselI0(12.3);
        for (int32_t i = 0; i <= points; ++i) {
            const double u = static_cast<double>(i) / kSteps;
            const double r = u / kHalfWidth;
            const double window = besselI0(12.3 * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
            const double sinc = i == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
            k[static_cast<size_t>(i)] = static_cast<float>(sinc * window);
        }
        return k;
    }();
    return table;
}

// Tap i of the row for fraction q / kSteps past a frame, at cut-off scale; half taps either side.
float tap(const std::vector<float>& k, double scale, int32_t half, int32_t q, int32_t i)
{
    const double u = std::fabs(static_cast<double>(q) / kSteps + half - 1 - i) * scale * kSteps;
    const auto at = static_cast<size_t>(u);
    if (at + 1 >= k.size())
        return 0.0f;
    return static_cast<float>(scale * (k[at] + (k[at + 1] - k[at]) * (u - static_cast<double>(at))));
}

std::vector<uint8_t> tables(const std::vector<uint8_t>& item, double rate)
{
    using namespace VQVortaDrawbar;
    const double sourceRate = 44100.0 * std::exp(static_cast<double>(pitchOffset(item.data())));
    int64_t frames[PitchClasses];
    int32_t turns[PitchClasses];
    int64_t units = HeaderUnits;
    for (int32_t p = 0; p < PitchClasses; ++p) {
        const double perTurn = static_cast<double>(tableLength(item.data(), p) / kUnits) * rate / sourceRate;
        double best = 1e300;
        frames[p] = 0;
        for (int32_t m = 1; m <= 64; ++m) {
            const double exact = perTurn * m;
            const int64_t n = std::llround(exact);
            if (n > (int64_t{1} << 22))
                break;
            if (n < MinimumFrames)
                continue;
            const double error = std::fabs(static_cast<double>(n) - exact) / exact;
            if (error < best) {
                best = error;
                frames[p] = n;
                turns[p] = m;
            }
            if (error <= kPitchTolerance)
                break;
        }
        units += (frames[p] + 1) * kUnits;
    }
    units += kUnits;

    std::vector<int16_t> out(static_cast<size_t>(units), 0);
    const float offset = rateTablesOffset(rate);
    std::memcpy(out.data() + 2, &offset, 4);
    std::memcpy(out.data() + 4, item.data() + 8, 8);
    const std::vector<float>& k = kernel();
    const double scale = std::min(1.0, rate / sourceRate);
    const auto half = static_cast<int32_t>(std::ceil(kHalfWidth / scale));
    const int32_t taps = 2 * half;
    std::vector<float> rows(static_cast<size_t>((kSteps + 1) * taps));
    for (int32_t q = 0; q <= kSteps; ++q)
        for (int32_t i = 0; i < taps; ++i)
            rows[static_cast<size_t>(q * taps + i)] = tap(k, scale, half, q, i);
    std::vector<float> w(static_cast<size_t>(taps));
    uint64_t dither = 0x9E3779B97F4A7C15ull;
    int64_t start = HeaderUnits;
    for (int32_t p = 0; p < PitchClasses; ++p) {
        const int64_t sourceFrames = tableLength(item.data(), p) / kUnits;
        const int64_t from = tableStart(item.data(), p);
        std::vector<float> loopUnits(static_cast<size_t>(sourceFrames * kUnits));
        for (size_t u = 0; u < loopUnits.size(); ++u)
            loopUnits[u] = unitOf(item, from + static_cast<int64_t>(u));
        auto unit = [&](int64_t frame, int32_t j) {
            frame = ((frame % sourceFrames) + sourceFrames) % sourceFrames;
            return loopUnits[static_cast<size_t>(frame * kUnits + j)];
        };
        const auto start32 = static_cast<int32_t>(start);
        const auto length32 = static_cast<int32_t>(frames[p] * kUnits);
        std::memcpy(out.data() + 2 * (StartValue + p), &start32, 4);
        std::memcpy(out.data() + 2 * (LengthValue + p), &length32, 4);
        const double step = static_cast<double>(sourceFrames) * turns[p] / static_cast<double>(frames[p]);
        const double loop = static_cast<double>(sourceFrames);
        for (int64_t n = 0; n < frames[p]; ++n) {
            int16_t* frame = out.data() + start + n * kUnits;
            if (step == 1.0) {
                for (int32_t j = 0; j < kUnits; ++j)
                    frame[j] = static_cast<int16_t>(unit(n, j));
                continue;
            }
            double t = static_cast<double>(n) * step;
            t -= std::floor(t / loop) * loop;
            const double whole = std::floor(t);
            const double at = (t - whole) * kSteps;
            const auto q = static_cast<int32_t>(at);
            const auto f = static_cast<float>(at - q);
            for (int32_t i = 0; i < taps; ++i) {
                const float a = rows[static_cast<size_t>(q * taps + i)];
                w[static_cast<size_t>(i)] = a + (rows[static_cast<size_t>((q + 1) * taps + i)] - a) * f;
            }
            const auto first = static_cast<int64_t>(whole) - half + 1;
            for (int32_t j = 0; j < kUnits; ++j) {
                float acc = 0.0f;
                for (int32_t i = 0; i < taps; ++i)
                    acc += w[static_cast<size_t>(i)] * unit(first + i, j);
                dither = dither * 6364136223846793005ull + 1442695040888963407ull;
                const float d = static_cast<float>(dither >> 40) * (1.0f / 16777216.0f) - 0.5f;
                const double v = static_cast<double>(acc + d);
                const auto r = static_cast<int64_t>(v < 0.0 ? v - 0.5 : v + 0.5);
                frame[j] = static_cast<int16_t>(std::clamp<int64_t>(r, -SampleLimit, SampleLimit));
            }
        }
        std::memcpy(out.data() + start + frames[p] * kUnits, out.data() + start, kUnits * sizeof(int16_t));
        start += (frames[p] + 1) * kUnits;
    }
    std::vector<uint8_t> bytes(out.size() * 2);
    std::memcpy(bytes.data(), out.data(), bytes.size());
    return bytes;
}

} // namespace plain

} // namespace

class RateTablesExact : public ::testing::TestWithParam<RateCase> {};

// The tables come out byte for byte as the plain arithmetic gives them, at rates that step
// up and down by uneven ratios, with kernels of few and of many taps, and at the source's own
// rate (a copy): made as on this processor, as on processors without AVX-512 or without AVX,
// and into the uncleared memory of the shared form (whose every byte must be written).
TEST_P(RateTablesExact, TheTablesAreThePlainArithmeticsBytes)
{
    const RateCase c = GetParam();
    const std::vector<uint8_t> source = tonewheel::buildDrawbarItem(tonewheel::kSets[c.set]);
    const std::vector<uint8_t> expected = plain::tables(source, c.rate);
    const auto size = static_cast<int32_t>(source.size());
    int32_t sharedSize = 0;
    const std::shared_ptr<const uint8_t> shared = VQVortaDrawbar::makeSharedRateTables(source.data(), size, c.rate,
                                                                                       &sharedSize);
    ASSERT_TRUE(shared);
    const struct {
        const char* name;
        std::vector<uint8_t> tables;
    } forms[] = {{"this processor's", VQVortaDrawbar::makeRateTables(source.data(), size, c.rate)},
                 {"without AVX-512", VQVortaDrawbar::makeRateTablesWithoutAvx512(source.data(), size, c.rate)},
                 {"without AVX", VQVortaDrawbar::makeRateTablesWithoutAvx(source.data(), size, c.rate)},
                 {"shared", std::vector<uint8_t>(shared.get(), shared.get() + sharedSize)}};
    for (const auto& form : forms) {
        ASSERT_EQ(form.tables.size(), expected.size()) << form.name;
        size_t first = 0;
        while (first < expected.size() && form.tables[first] == expected[first])
            ++first;
        EXPECT_EQ(first, expected.size()) << "the first differing byte, " << form.name;
    }
}

std::vector<RateCase> exactCases()
{
    std::vector<RateCase> cases;
    // "New" plays a hair above 44.1 kHz; "Soft" about 29.5 kHz, so that 8 kHz narrows its
    // cut-off and widens the kernel past a whole number of vectors.
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0})
        cases.push_back({2, rate});
    for (double rate : {8000.0, 48000.0})
        cases.push_back({3, rate});
    // "Used" is made at 44.1 kHz: its own rate copies.
    for (double rate : {44100.0, 48000.0})
        cases.push_back({1, rate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SetsAndRates, RateTablesExact, ::testing::ValuesIn(exactCases()),
                         [](const ::testing::TestParamInfo<RateCase>& p) {
                             return std::string(tonewheel::kSets[p.param.set].name) + "_"
                                    + std::to_string(static_cast<int>(p.param.rate));
                         });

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
// bytes, and stores prepared for one rate hold the same tables of the items a player holds,
// and none of the others. Everything is freed with the last store; a store prepared for
// another rate gets tables of its own.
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
        ASSERT_GT(a->itemCount(), 3);
        for (int32_t i = 0; i < a->itemCount(); ++i) {
            ASSERT_NE(a->item(i)->data.data(), nullptr);
            EXPECT_EQ(a->item(i)->data.data(), b->item(i)->data.data()) << "item " << i;
        }
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + a->itemCount());

        // No tables until a rate is prepared: the container loads before the host's prepare.
        const void* part = first->acquirePart(VQVortaKind::Drawbar, 0, 2, false);
        const void* otherPart = second->acquirePart(VQVortaKind::Drawbar, 0, 2, false);
        ASSERT_EQ(part, &a->item(2)->data);
        int32_t size = 0;
        EXPECT_EQ(first->drawbarTables(part, &size), a->item(2)->data.data());

        first->prepareRate(48000.0f);
        second->prepareRate(48000.0f);
        const uint8_t* tables = first->drawbarTables(part, &size);
        ASSERT_NE(tables, a->item(2)->data.data());
        EXPECT_EQ(VQVortaDrawbar::pitchOffset(tables), VQVortaDrawbar::rateTablesOffset(48000.0));
        int32_t otherSize = 0;
        EXPECT_EQ(second->drawbarTables(otherPart, &otherSize), tables);
        EXPECT_EQ(otherSize, size);
        EXPECT_EQ(first->drawbarTables(&a->item(3)->data, &otherSize), a->item(3)->data.data())
            << "no player holds item 3: no tables made for it";
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + a->itemCount() + 1);

        second->prepareRate(96000.0f);
        const uint8_t* higher = second->drawbarTables(otherPart, &otherSize);
        EXPECT_NE(higher, tables);
        EXPECT_EQ(VQVortaDrawbar::pitchOffset(higher), VQVortaDrawbar::rateTablesOffset(96000.0));
        EXPECT_EQ(first->drawbarTables(part, &size), tables) << "the first store keeps its rate's tables";
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + a->itemCount() + 2);

        first.reset();
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + b->itemCount() + 1) << "the 48 kHz tables went";
    }
    EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before);
}

// The organ's order: the host's rate still to come, the embedded container loaded, then the
// host's prepare with a set held. The held set keeps no copy of its own: its tables,
// made from the container's pieces, are its bytes, the same bytes as those made from the item,
// and a second store shares them. The sets nobody plays are loaded then, shared too. A rate
// change makes the held set new tables; once nobody plays it, a prepare gives it its own bytes
// back.
TEST(SharedBanks, AStoreAwaitingTheHostsRateMakesThePlayedSetsTablesStraightFromTheContainer)
{
    const int32_t before = vorta::SharedBlocks::liveBlocks();
    {
        auto first = std::make_unique<VQVortaContent>();
        auto second = std::make_unique<VQVortaContent>();
        for (VQVortaContent* store : {first.get(), second.get()}) {
            store->expectRate();
            ASSERT_TRUE(store->loadEmbeddedContainer());
        }
        VQVortaBank* a = first->getBank(0, VQVortaKind::Drawbar);
        const VQVortaBank* b = second->getBank(0, VQVortaKind::Drawbar);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_GT(a->itemCount(), 3);
        for (int32_t i = 0; i < a->itemCount(); ++i)
            EXPECT_EQ(a->item(i)->data.data(), nullptr) << "item " << i << ": left for the host's prepare";
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before);

        VQVortaItemPart* part = first->acquirePart(VQVortaKind::Drawbar, 0, 1, false);
        VQVortaItemPart* otherPart = second->acquirePart(VQVortaKind::Drawbar, 0, 1, false);
        ASSERT_EQ(part, &a->item(1)->data);
        first->prepareRate(48000.0f);
        second->prepareRate(48000.0f);

        int32_t size = 0;
        const uint8_t* tables = first->drawbarTables(part, &size);
        ASSERT_NE(tables, nullptr);
        EXPECT_EQ(part->data(), tables) << "the tables are the played set's bytes";
        EXPECT_EQ(first->itemSize(part), size);
        EXPECT_TRUE(VQVortaDrawbar::valid(tables, size));
        int32_t itemSize = 0;
        const std::unique_ptr<uint8_t[]> item(a->loadItem(1, &itemSize));
        ASSERT_NE(item, nullptr);
        const std::vector<uint8_t> expected = VQVortaDrawbar::makeRateTables(item.get(), itemSize, 48000.0);
        ASSERT_EQ(static_cast<size_t>(size), expected.size());
        EXPECT_EQ(std::memcmp(tables, expected.data(), expected.size()), 0);
        int32_t otherSize = 0;
        EXPECT_EQ(second->drawbarTables(otherPart, &otherSize), tables) << "one set of tables per rate";
        for (int32_t i = 0; i < a->itemCount(); ++i) {
            if (i == 1)
                continue;
            const uint8_t* own = a->item(i)->data.data();
            ASSERT_NE(own, nullptr) << "item " << i << ": loaded for a player to come";
            EXPECT_EQ(own, b->item(i)->data.data()) << "item " << i;
            EXPECT_EQ(first->drawbarTables(&a->item(i)->data, &otherSize), own) << "item " << i << ": no tables";
        }
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + a->itemCount());

        // Idle passes after a player's take and before the host's prepare load every set: the
        // set played then keeps its copy, and gets the same tables at the host's rate.
        auto third = std::make_unique<VQVortaContent>();
        third->expectRate();
        ASSERT_TRUE(third->loadEmbeddedContainer());
        VQVortaItemPart* thirdPart = third->acquirePart(VQVortaKind::Drawbar, 0, 1, false);
        for (int pass = 0; pass < 4; ++pass)
            third->updateMemory();
        const VQVortaBank* c = third->getBank(0, VQVortaKind::Drawbar);
        ASSERT_NE(c, nullptr);
        for (int32_t i = 0; i < c->itemCount(); ++i) {
            ASSERT_NE(c->item(i)->data.data(), nullptr) << "item " << i;
            if (i != 1) {
                EXPECT_EQ(third->drawbarTables(&c->item(i)->data, &otherSize), c->item(i)->data.data())
                    << "item " << i << ": no player, no tables";
            }
        }
        third->prepareRate(48000.0f);
        EXPECT_EQ(third->drawbarTables(thirdPart, &otherSize), tables);
        EXPECT_NE(thirdPart->data(), tables);
        EXPECT_EQ(third->memoryTotal(), first->memoryTotal());
        third.reset();
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before + a->itemCount());

        first->prepareRate(96000.0f);
        const uint8_t* higher = first->drawbarTables(part, &size);
        ASSERT_NE(higher, nullptr);
        EXPECT_NE(higher, tables);
        EXPECT_EQ(part->data(), higher);
        EXPECT_EQ(VQVortaDrawbar::pitchOffset(higher), VQVortaDrawbar::rateTablesOffset(96000.0));
        EXPECT_EQ(second->drawbarTables(otherPart, &otherSize), tables) << "the second store keeps its rate's";

        first->release(VQVortaKind::Drawbar, 0, 1, false);
        first->prepareRate(96000.0f);
        ASSERT_NE(part->data(), nullptr);
        EXPECT_EQ(first->itemSize(part), itemSize);
        EXPECT_EQ(std::memcmp(part->data(), item.get(), static_cast<size_t>(itemSize)), 0)
            << "nobody plays it: its own bytes again";
        EXPECT_EQ(first->drawbarTables(part, &size), part->data());
    }
    EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), before);
}

// The organ part as the plug-in's initialise and the host's set-up drive it: prepared at the
// default rate with the host's still to come, the embedded container loaded, then prepared
// for the host's rate. The set played keeps only its tables, and a note steps whole frames of
// them, in tune.
TEST(SharedBanks, TheOrganPartsSetIsItsTablesAloneAndSoundsInTune)
{
    veskPlugin::vqStreamInfo stream;
    stream.setMaxBlockSize(256);
    stream.setRateSettled(false);
    auto owned = std::make_unique<VQVortaContent>();
    VQVortaContent* store = owned.get();
    PlexoPart part(nullptr, &stream, std::move(owned));
    part.prepare(&stream);
    ASSERT_TRUE(part.loadBankContainer());
    rig::setUpOrganPart(part);
    const VQVortaBank* bank = store->getBank(0, VQVortaKind::Drawbar);
    ASSERT_NE(bank, nullptr);
    for (int32_t i = 0; i < bank->itemCount(); ++i)
        EXPECT_EQ(bank->item(i)->data.data(), nullptr) << "item " << i << ": left for the host's rate";
    part.process(nullptr, nullptr, 0, nullptr, 0); // the engine takes the set-up's writes and its set

    stream.setSampleRate(48000.0f);
    stream.setRateSettled(true);
    ASSERT_TRUE(part.prepare(&stream));
    int32_t played = -1;
    for (int32_t i = 0; i < bank->itemCount(); ++i) {
        const VQVortaItemPart& set = bank->item(i)->data;
        ASSERT_NE(set.data(), nullptr) << "item " << i;
        int32_t size = 0;
        if (set.played()) {
            played = i;
            EXPECT_EQ(store->drawbarTables(&set, &size), set.data()) << "the played set's bytes are its tables";
            EXPECT_EQ(VQVortaDrawbar::pitchOffset(set.data()), VQVortaDrawbar::rateTablesOffset(48000.0));
        } else {
            EXPECT_EQ(store->drawbarTables(&set, &size), set.data()) << "item " << i << ": its own bytes";
            EXPECT_EQ(VQVortaDrawbar::pitchOffset(set.data()), VQVortaDrawbar::pitchOffset(bank->item(i)->data.data()));
        }
    }
    ASSERT_GE(played, 0);

    // The 8' alone, no percussion: A4's fundamental.
    for (int32_t d = 0; d < 9; ++d)
        part.setParameter(vorta::Plexo::Drawbar1 + d, d == 2 ? 1.0f : 0.0f);
    part.setParameter(vorta::Plexo::PercSwitch, 0.0f);
    std::vector<float> out;
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    for (int32_t block = 0; block < 188; ++block) {
        if (block == 2) {
            const Vesk::Z6::Z6NoteEvent note = Vesk::Z6::Z6NoteEvent::noteOn(69, 100);
            part.handleMidiEvent(note.bytes(), 0, true);
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        uint32_t flags = 0;
        part.process(outs, outs, 256, &flags, 0);
        out.insert(out.end(), left.begin(), left.end());
    }
    VQVorta& engine = part.engine();
    ASSERT_GT(engine.activeCount, 0);
    EXPECT_EQ(engine.voice(engine.activeVoices[engine.activeCount - 1].voice).phaseIncrement, 0x10000)
        << "whole frames of the tables";
    const rig::Spectrum spectrum(out, 12000, 32768, 48000.0);
    EXPECT_NEAR(1200.0 * std::log2(spectrum.peakHz(400.0, 480.0) / 440.0), 0.0, 0.5) << "cents";
}

// An item a player takes after the store's prepare (another tonewheel set chosen) gets its
// tables from the next idle passes. A note that starts before them plays the item itself, in
// tune; one that starts after them steps whole frames of its tables, in tune too. The set left
// behind keeps its tables.
TEST(SharedBanks, ASetChosenAfterThePrepareGetsItsTablesFromTheIdlePass)
{
    auto store = storeOfSets(
        {tonewheel::buildDrawbarItem(tonewheel::kSets[3]), tonewheel::buildDrawbarItem(tonewheel::kSets[2])}, true);
    const VQVortaBank* bank = store->getBank(0, VQVortaKind::Drawbar);
    ASSERT_NE(bank, nullptr);
    const VQVortaItemPart& chosen = bank->item(1)->data;
    rig::Organ organ(*store, 0, 48000.0f);
    organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0}); // the 8' alone
    int32_t size = 0;
    EXPECT_NE(store->drawbarTables(&bank->item(0)->data, &size), bank->item(0)->data.data());
    EXPECT_EQ(store->drawbarTables(&chosen, &size), chosen.data()) << "no tables for a set nobody plays";

    // Set 1 from here on.
    organ.e().setParameter(1, DrawbarId::ToneSet, 1.0f / 127.0f);
    auto pitchOf = [&](const VQVortaVoice*& voice) {
        const std::vector<float> out = organ.renderLeft(48000, 256, {rig::noteOnAt(0, 69)});
        voice = &organ.voiceOfEntry(organ.active() - 1);
        const rig::Spectrum spectrum(out, 12000, 32768, 48000.0);
        const double hz = spectrum.peakHz(400.0, 480.0);
        organ.renderLeft(48000, 256, {rig::noteOffAt(0, 69)});
        return 1200.0 * std::log2(hz / 440.0);
    };
    const VQVortaVoice* voice = nullptr;
    const double early = pitchOf(voice);
    EXPECT_NE(voice->phaseIncrement, 0x10000) << "the item's own frames, between which it reads";
    EXPECT_NEAR(early, 0.0, 0.5) << "cents, read from the item itself";
    EXPECT_EQ(store->drawbarTables(&chosen, &size), chosen.data());

    for (int pass = 0; pass < 4; ++pass)
        store->updateMemory();
    const uint8_t* tables = store->drawbarTables(&chosen, &size);
    ASSERT_NE(tables, chosen.data());
    EXPECT_EQ(VQVortaDrawbar::pitchOffset(tables), VQVortaDrawbar::rateTablesOffset(48000.0));
    EXPECT_NE(store->drawbarTables(&bank->item(0)->data, &size), bank->item(0)->data.data())
        << "the set left behind keeps its tables";
    const double late = pitchOf(voice);
    EXPECT_EQ(voice->phaseIncrement, 0x10000) << "whole frames of the tables";
    EXPECT_NEAR(late, 0.0, 0.5) << "cents, from the tables";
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
