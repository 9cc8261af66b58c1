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
    std::map<std::tuple<std::string, int64_t, int32_t, uint32_t>, Entry> fileRateTables;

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

// The block some store holds under key in map, else what make gives (null when it gives
// none), kept there for the next store. The registry's lock is held.
template <class Map, class Make>
SharedBytes heldOrMade(Map& map, const typename Map::key_type& key, Make&& make, int32_t* sizeOut)
{
    Registry::prune(map);
    auto it = map.find(key);
    if (it != map.end()) {
        if (SharedBytes held = it->second.bytes.lock()) {
            *sizeOut = it->second.size;
            return held;
        }
    }
    int32_t made = 0;
    SharedBytes bytes = make(&made);
    if (!bytes)
        return nullptr;
    try {
        map[key] = Entry{bytes, made};
    } catch (const std::bad_alloc&) {
        // Not shared, still usable.
    }
    *sizeOut = made;
    return bytes;
}

} // namespace

SharedBytes SharedBlocks::fileBlock(const std::string& file, int64_t offset, int32_t size, const Loader& load,
                                    int32_t* sizeOut)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return heldOrMade(r.fileBlocks, std::make_tuple(file, offset, size), load, sizeOut);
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
    const auto madeWithItem = [&](int32_t* size) -> SharedBytes {
        try {
            auto made = std::make_shared<TablesOfItem>();
            made->item = item;
            made->tables = make(item.get(), itemSize, static_cast<double>(rate), size);
            return made->tables ? SharedBytes(made, made->tables.get()) : nullptr;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    };
    return heldOrMade(r.rateTables, std::make_tuple(item.get(), rateBits), madeWithItem, sizeOut);
}

SharedBytes SharedBlocks::fileRateTables(const std::string& file, int64_t offset, int32_t size, float rate,
                                         const FileTableMaker& make, int32_t* sizeOut)
{
    if (!make)
        return nullptr;
    uint32_t rateBits;
    std::memcpy(&rateBits, &rate, 4);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return heldOrMade(r.fileRateTables, std::make_tuple(file, offset, size, rateBits), make, sizeOut);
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
    for (const auto& e : r.fileRateTables)
        n += e.second.bytes.expired() ? 0 : 1;
    return n;
}

} // namespace vorta
