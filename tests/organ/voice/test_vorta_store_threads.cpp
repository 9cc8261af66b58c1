// The bank store between an audio thread and the idle pass: an audio thread acquires items,
// reads their bytes while it holds them and lets them go again, disposes objects, while the
// UI thread runs memory passes that load and free the same items. A holder never reads
// freed or half-written bytes (ASan and TSan watch the same run), and nothing leaks.

#include "organ/voice/bank/VQVortaContent.h"
#include "organ/voice/MemoryFile.h"
#include "tools/bank-gen/BankFileWriter.h"
#include "tools/bank-gen/StoredZip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int32_t kItems = 4;
constexpr int32_t kItemSize = 8192;

uint8_t expectedByte(int32_t item, int32_t index)
{
    return static_cast<uint8_t>(item * 31 + index * 13 + (index >> 8));
}

std::unique_ptr<VQVortaContent> storeWithItems()
{
    bankfile::BankPlan plan;
    plan.kind = 3;
    for (int32_t item = 0; item < kItems; ++item) {
        std::vector<uint8_t> data(kItemSize);
        for (int32_t i = 0; i < kItemSize; ++i)
            data[static_cast<size_t>(i)] = expectedByte(item, i);
        plan.items.push_back({"Wave" + std::to_string(item), "", data, {}, 0});
    }
    auto store = std::make_unique<VQVortaContent>();
    store->loadContainer(new MemoryFile(storedzip::write({{"Waves/000 Waves", bankfile::write(plan)}})));
    return store;
}

struct Disposed {
    explicit Disposed(std::atomic<int>* freed_) : freed(freed_) {}
    ~Disposed() { freed->fetch_add(1); }
    std::atomic<int>* freed;
};

} // namespace

TEST(BankStoreThreads, AHolderNeverReadsFreedBytesWhileThePassLoadsAndFrees)
{
    std::unique_ptr<VQVortaContent> store = storeWithItems();
    ASSERT_NE(store->getBank(0, 3), nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> freed{0};
    int disposed = 0;
    int refused = 0;
    int64_t reads = 0;
    int64_t mismatches = 0;

    std::thread audio([&] {
        // First hold one item until the pass has loaded it, as a sounding voice holds its table.
        // Where the two threads share a core (a busy machine), an item acquired and let go
        // within one time slice is never loaded, and the rounds below would read nothing.
        {
            const void* part = store->acquire(3, 0, 0, false);
            for (int wait = 0; !store->itemData(part) && wait < 100000; ++wait)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (const uint8_t* data = store->itemData(part))
                for (int32_t i = 0; i < store->itemSize(part); ++i, ++reads)
                    if (data[i] != expectedByte(0, i))
                        ++mismatches;
            store->release(3, 0, 0, false);
        }
        for (int32_t round = 0; round < 200000; ++round) {
            const int32_t item = round % kItems;
            const void* part = store->acquire(3, 0, item, false);
            // Hold some items across many reads, as a sounding voice holds its table.
            const int32_t holds = round % 7 == 0 ? 40 : 1;
            for (int32_t h = 0; h < holds; ++h) {
                const uint8_t* data = store->itemData(part);
                if (!data)
                    continue;
                const int32_t size = store->itemSize(part);
                for (int32_t i = (round + h) % 61; i < size; i += 61) {
                    ++reads;
                    if (data[i] != expectedByte(item, i))
                        ++mismatches;
                }
            }
            store->release(3, 0, item, false);
            if (round % 500 == 0) {
                auto* block = new uint8_t[32];
                auto* object = new Disposed(&freed);
                if (store->disposeObject(block, object)) {
                    ++disposed;
                } else { // a full queue leaves both with the caller
                    delete[] block;
                    delete object;
                    ++refused;
                }
            }
            if (round % 64 == 0)
                std::this_thread::yield();
        }
        done.store(true);
    });
    int64_t passes = 0;
    while (!done.load()) {
        store->updateMemory();
        ++passes;
    }
    audio.join();

    EXPECT_GT(reads, 0) << "the audio side saw loaded data";
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(passes, 0);
    // Everything let go of is freed within a few passes once the audio side is quiet.
    for (int pass = 0; pass < 16; ++pass)
        store->updateMemory();
    EXPECT_EQ(store->memoryTotal(), 0);
    for (int32_t item = 0; item < kItems; ++item)
        EXPECT_EQ(store->getBank(0, 3)->item(item)->data.data(), nullptr) << item;
    store.reset();
    EXPECT_EQ(freed.load(), disposed + refused) << "every disposal freed, at the latest with the store";
}
