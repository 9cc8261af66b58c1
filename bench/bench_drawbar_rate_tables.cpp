// Making the tonewheel tables for the host's rate, as every organ load does: the embedded
// bank's drawbar items at 48 kHz (each item once per iteration), and one item at rates of
// other ratios.
#include "organ/voice/bank/DrawbarRateTables.h"
#include "organ/voice/bank/VQVortaBank.h"
#include "organ/voice/bank/VQVortaContent.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Copies of the embedded drawbar items, as the bank store hands them to the table maker.
const std::vector<std::vector<uint8_t>>& embeddedItems()
{
    static const std::vector<std::vector<uint8_t>> items = [] {
        std::vector<std::vector<uint8_t>> all;
        VQVortaContent store;
        if (!store.loadEmbeddedContainer())
            return all;
        for (int32_t slot = 0; slot < VQVortaKind::Slots; ++slot) {
            const VQVortaBank* bank = store.getBank(slot, VQVortaKind::Drawbar);
            if (!bank)
                continue;
            for (int32_t i = 0; i < bank->itemCount(); ++i) {
                const VQVortaItemPart& part = bank->item(i)->data;
                if (const uint8_t* d = part.data())
                    all.emplace_back(d, d + part.loadedSize);
            }
        }
        return all;
    }();
    return items;
}

void BM_EmbeddedDrawbarItemsAt48k(benchmark::State& state)
{
    const auto& items = embeddedItems();
    if (items.empty()) {
        state.SkipWithError("no embedded drawbar items");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state)
        for (const auto& item : items) {
            const std::vector<uint8_t> tables = VQVortaDrawbar::makeRateTables(
                item.data(), static_cast<int32_t>(item.size()), 48000.0);
            bytes += static_cast<int64_t>(tables.size());
            benchmark::DoNotOptimize(tables.data());
        }
    state.counters["items"] = static_cast<double>(items.size());
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_EmbeddedDrawbarItemsAt48k)->Unit(benchmark::kMillisecond);

void BM_OneDrawbarItemAtRate(benchmark::State& state)
{
    const auto& items = embeddedItems();
    if (items.empty()) {
        state.SkipWithError("no embedded drawbar items");
        return;
    }
    const std::vector<uint8_t>& item = items.front();
    const auto rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        const std::vector<uint8_t> tables = VQVortaDrawbar::makeRateTables(item.data(),
                                                                           static_cast<int32_t>(item.size()), rate);
        benchmark::DoNotOptimize(tables.data());
    }
}
BENCHMARK(BM_OneDrawbarItemAtRate)->Arg(22050)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);

} // namespace
