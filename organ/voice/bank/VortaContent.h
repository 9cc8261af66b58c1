#pragma once
// What the older engine and the organ part use of the bank store: item parts by reference
// count, the deferred disposal of blocks and insert effects, the shared mixing buffers and
// values, and the idle memory pass. The bank store implements it; tests use small doubles.
//
// Threads: acquire, release, dispose, itemData, drawbarTables and the buffer accessors are
// called on the audio thread and must neither block nor allocate; loadItem, updateMemory,
// prepare, prepareRate and the container calls run on the idle path or during set-up.

#include <cstdint>
#include <cstdio>

namespace organ {
class FX;
}

namespace vorta {

// Bank kinds.
namespace BankKind {
enum : int32_t {
    Patch = 1,
    Sample = 2,
    Wavetable = 3,
    Tuning = 4,
    Drawbar = 5,
    Phrase = 6,
    UserSample = 7,
};
}

// Number of shared mixing buffers and of their flags.
constexpr int32_t kMixBufferCount = 10;
constexpr int32_t kMixFlagCount = 64;

// Selector bits of loadItem beyond the index in the low 20 bits.
constexpr int32_t kLoadAlternative = 1 << 24;
constexpr int32_t kLoadSampleEntry = 1 << 25;

} // namespace vorta

class IVortaContent {
public:
    virtual ~IVortaContent() = default;

    // An item part handed out by reference count, or null when the store has no such bank,
    // item or data. The part stays valid as long as the store lives; its data arrives on a
    // later idle pass (itemData answers null until then). Kind 7 means slot bank + 128 item.
    virtual const void* acquire(int32_t kind, int32_t bank, int32_t item, bool alternative) = 0;
    // Gives one use back (kind 4 is never released).
    virtual void release(int32_t kind, int32_t bank, int32_t item, bool alternative) = 0;
    // The loaded bytes of an item part from acquire, or null while they are not loaded.
    virtual const uint8_t* itemData(const void* part) const = 0;
    // The number of loaded bytes of an item part (0 while not loaded, or for null).
    virtual int32_t itemSize(const void* part) const = 0;
    // What a drawbar voice plays of a drawbar item part: its tables for the prepared rate
    // (prepareRate), or its loaded bytes when it has none; size receives their length.
    virtual const uint8_t* drawbarTables(const void* part, int32_t* size) const
    {
        *size = itemSize(part);
        return itemData(part);
    }

    // Queues a block from loadItem and/or an insert effect; both are freed on the idle path.
    // False when the queue is full: the caller keeps both and tries again later.
    virtual bool dispose(uint8_t* block, organ::FX* effect) = 0;
    // Reads an item of a bank of kind (patch records, phrases) into a new block owned by the
    // caller (give it back through dispose or freeBlock); null when there is none. Reads
    // files: never on the audio thread. size receives the block's length in bytes. Blocks
    // are new uint8_t[] arrays, so that the engine's own copies can join them.
    virtual uint8_t* loadItem(int32_t kind, int32_t bank, int32_t selector, int32_t* size) = 0;
    virtual void freeBlock(uint8_t* block) = 0;

    // Zone search and samples of sample-map parts.
    virtual const uint8_t* findZone(int32_t bank, int32_t item, int32_t key, int32_t velocity,
                                    const uint8_t* zoneList) = 0;
    virtual const uint8_t* getSample(int32_t kind, int32_t slot, int32_t sampleIndex) = 0;
    // The name of an item (kind 7: slot bank + 128 item), cut to capacity; empty when none.
    virtual void itemName(int32_t kind, int32_t bank, int32_t item, char* out, int32_t capacity) = 0;

    // The shared gain (1.0) and semitone offset (0.0) the engine reads.
    virtual float* sharedGain() = 0;
    virtual float* sharedSemitoneOffset() = 0;
    // Sizes the mixing buffers for a block (2 x blockSize floats each) and clears them.
    virtual void prepare(int32_t blockSize) = 0;
    // Makes the drawbar items' tables for the host's rate (drawbarTables). Set-up only, while
    // no voice plays: the tables of the rate before are let go.
    virtual void prepareRate(float) {}
    // The host's rate is still to come, with a prepareRate before the first block: what the
    // store would load for it may wait for that call.
    virtual void expectRate() {}
    virtual float* mixBuffer(int32_t index) = 0; // 0..kMixBufferCount-1, null before prepare
    virtual uint8_t* bufferFlags() = 0;          // kMixBufferCount bytes
    virtual uint8_t* furtherFlags() = 0;         // kMixFlagCount bytes

    // The idle pass: loads wanted and frees unwanted item data, ages the dispose queue.
    virtual int32_t updateMemory() = 0;
    // Whether the store's diagnostics (listing, load and unload lines) are on.
    virtual bool diagnostics() const = 0;

    // The organ's embedded bank container: opens and files it; false when it cannot be read.
    virtual bool loadEmbeddedContainer() = 0;
    // Writes the diagnostic listing to an open file and closes it.
    virtual void writeListing(std::FILE* file) = 0;
};
