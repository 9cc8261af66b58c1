#pragma once
// Bank bytes shared by every bank store of the process: the items of the library's embedded
// bank container, read once however many organs play them, and the tonewheel tables made
// from a drawbar item for a rate (DrawbarRateTables.h), made once per item and rate (keyed by
// the item's place in the container for the container's items, which need not be loaded to
// make them, else by the item's bytes). A block lives while some store holds it and is freed
// with its last holder; nothing is kept for later. Blocks are read-only.
//
// Threads: set-up and the idle path ask for blocks (they read files and compute tables), never
// the audio thread; one mutex guards the registry. Holders hand the bytes' address to the
// audio thread and drop their hold only once no voice can read it (VQVortaItem.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorta {

// Read-only bytes and their owner.
using SharedBytes = std::shared_ptr<const uint8_t>;

class SharedBlocks {
public:
    // Reads a block into new bytes (null when it cannot) and gives their length.
    using Loader = std::function<SharedBytes(int32_t* size)>;

    // The block of size bytes at offset of the file named file (a name that stands for the
    // same bytes for the life of the process): the one some store holds, else what load
    // reads, kept for the next store. Null when load fails; size receives the length.
    static SharedBytes fileBlock(const std::string& file, int64_t offset, int32_t size, const Loader& load,
                                 int32_t* sizeOut);
    // Makes the tables of an item of size bytes for rate; null when it cannot. sizeOut
    // receives their length.
    using TableMaker = SharedBytes (*)(const uint8_t* item, int32_t size, double rate, int32_t* sizeOut);

    // The tables of a drawbar item for rate, made by make once while some store holds them;
    // they keep their source alive. Null when make gives none.
    static SharedBytes rateTables(const SharedBytes& item, int32_t itemSize, float rate, TableMaker make,
                                  int32_t* sizeOut);

    // The tables for rate of the block that fileBlock names by file, offset and size, made by
    // make once while some store holds them, whether a store holds the block's bytes or makes
    // them from the file's pieces: the same bytes either way. Null when make gives none.
    using FileTableMaker = std::function<SharedBytes(int32_t* size)>;
    static SharedBytes fileRateTables(const std::string& file, int64_t offset, int32_t size, float rate,
                                      const FileTableMaker& make, int32_t* sizeOut);

    // Blocks alive now of any kind (for tests).
    static int32_t liveBlocks();
};

} // namespace vorta
