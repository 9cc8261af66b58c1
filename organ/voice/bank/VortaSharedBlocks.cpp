#include "organ/voice/bank/VortaSharedBlocks.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace vorta {

namespace {

struct Entry {
    std::weak_ptr<const uint8_t> bytes;
    int32_t size = 0;
};

// A rate's tables with the item they were made from: while the tables live, the item's
// address cannot be taken by other bytes, so it keys the tables safely.
struct TablesOfItem {
    SharedBytes item;
    SharedBytes tables;
};

struct Registry {
    std::mutex mutex;
    std::map<std::tuple<std::string, int64_t, int32_t>, Entry> fileBlocks;
    std::map<std::tuple<const uint8_t*, uint32_t>, Entry> rateTables;

    template <class Map>
    static void prune(Map& map)
    {
        for (auto it = map.begin(); it != map.end();)
            it = it->second.bytes.expired() ? map.erase(it) : std::next(it);
    }
};

Registry& registry()
{
    // Gone with the library: a block is given back through its own deleter, never through
    // the registry, so stores that outlive it still release theirs.
    static Registry r;
    return r;
}

} // namespace

SharedBytes SharedBlocks::fileBlock(const std::string& file, int64_t offset, int32_t size, const Loader& load,
                                    int32_t* sizeOut)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Registry::prune(r.fileBlocks);
    const auto key = std::make_tuple(file, offset, size);
    auto it = r.fileBlocks.find(key);
    if (it != r.fileBlocks.end()) {
        if (SharedBytes held = it->second.bytes.lock()) {
            *sizeOut = it->second.size;
            return held;
        }
    }
    int32_t loaded = 0;
    SharedBytes bytes = load(&loaded);
    if (!bytes)
        return nullptr;
    try {
        r.fileBlocks[key] = Entry{bytes, loaded};
    } catch (const std::bad_alloc&) {
        // Not shared, still usable.
    }
    *sizeOut = loaded;
    return bytes;
}

SharedBytes SharedBlocks::rateTables(const SharedBytes& item, int32_t itemSize, float rate, TableMaker make,
                                     int32_t* sizeOut)
{
    if (!item || !make)
        return nullptr;
    uint32_t rateBits;
    std::memcpy(&rateBits, &rate, 4);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Registry::prune(r.rateTables);
    const auto key = std::make_tuple(item.get(), rateBits);
    auto it = r.rateTables.find(key);
    if (it != r.rateTables.end()) {
        if (SharedBytes held = it->second.bytes.lock()) {
            *sizeOut = it->second.size;
            return held;
        }
    }
    try {
        auto made = std::make_shared<TablesOfItem>();
        made->item = item;
        int32_t size = 0;
        made->tables = make(item.get(), itemSize, static_cast<double>(rate), &size);
        if (!made->tables)
            return nullptr;
        SharedBytes tables(made, made->tables.get());
        r.rateTables[key] = Entry{tables, size};
        *sizeOut = size;
        return tables;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int32_t SharedBlocks::liveBlocks()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    int32_t n = 0;
    for (const auto& e : r.fileBlocks)
        n += e.second.bytes.expired() ? 0 : 1;
    for (const auto& e : r.rateTables)
        n += e.second.bytes.expired() ? 0 : 1;
    return n;
}

} // namespace vorta
