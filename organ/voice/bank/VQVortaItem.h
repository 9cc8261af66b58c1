#pragma once
// What the bank store hands out and what holders read: the loadable parts of a bank item,
// the kinds of banks, and the layouts of the two item formats that the store checks before
// a holder may read them (drawbar tables and zone lists).

#include "organ/voice/bank/VortaSharedBlocks.h"

#include <atomic>
#include <cstdint>
#include <cstring>

// Bank kinds.
namespace VQVortaKind {
enum : int32_t {
    None = 0,
    Patch = 1,
    Sample = 2,
    Wavetable = 3,
    Tuning = 4,
    Drawbar = 5,
    Phrase = 6,
    UserSample = 7,
};
constexpr int32_t First = Patch;
constexpr int32_t Last = UserSample;
constexpr int32_t Slots = 128;             // bank numbers 0..127 of kinds 1 to 6
constexpr int32_t UserSampleSlots = 16384; // kind 7: bank + 128 x map
} // namespace VQVortaKind

// One loadable part of a bank item (its data or its alternative) or of a bank's sample
// table. The store hands out a pointer to it; the pointer stays valid for the store's life.
//
// Protocol between the audio thread and the idle pass (UI thread):
// - a holder owns one use count from VQVortaContent::acquire until its release, and reads
//   data() (and drawbar tables()) only while it owns that count;
// - data() is null until an idle pass (or VQVortaContent::preloadBank) has loaded the
//   bytes, and null again for a holder whose count was raised while an unused part was
//   being unloaded: the holder then treats the item as absent until its next acquire;
// - loaded bytes are freed only while no holder owns a count, so bytes a holder has read
//   stay valid until it releases;
// - a drawbar item's tables for the prepared rate are made when a player holds it: at the
//   store's prepare for the items held then, else by the idle pass after the first hold
//   (a voice that starts before reads the item itself, and keeps what it started with);
//   they are replaced or let go only by the store's prepare, while no voice plays;
// - a drawbar item of the library's own container that a player holds at the store's prepare
//   keeps no bytes of its own: its tables, made from the container's pieces, are its loaded
//   bytes too (a valid item of the same layout); the prepare gives it back its own bytes when
//   no player holds it or no rate is prepared.
struct VQVortaItemPart {
    std::atomic<const uint8_t*> slot{nullptr}; // loaded bytes, held by bytes below
    int32_t offset = 0;                        // from the bank's first byte
    int32_t size = 0;                          // 0: none; 1 to 4: an external file (see the bank)
    std::atomic<int32_t> useCount{0};
    int32_t loadedSize = 0; // bytes in slot (an external file's own size)
    // A drawbar item's tables for the store's prepared rate (DrawbarRateTables.h) and their
    // size; null without a prepared rate or when none could be made.
    std::atomic<const uint8_t*> rateTables{nullptr};
    int32_t rateTablesSize = 0;
    // The owners of slot's and rateTables' bytes; touched on the idle path and at set-up only.
    vorta::SharedBytes bytes;
    vorta::SharedBytes tables;
    // Use counts the store keeps itself (a preload's), and the rate tables were last made
    // for; set-up and the idle path only.
    int32_t storeHolds = 0;
    float tablesRate = 0.0f;
    // The loaded bytes are the rate tables themselves (see above); set-up and the idle path only.
    bool bytesAreTables = false;

    // True while a holder other than the store itself holds a use count: a player.
    bool played() const { return useCount.load(std::memory_order_seq_cst) > storeHolds; }

    // The loaded bytes, or null. Only for the owner of a use count.
    const uint8_t* data() const { return slot.load(std::memory_order_seq_cst); }
    bool loaded() const { return data() != nullptr; }
    // What a drawbar voice plays: the tables for the prepared rate when there are some, else
    // the loaded bytes; size receives their length (0 with none).
    const uint8_t* playable(int32_t* sizeOut) const
    {
        if (const uint8_t* t = rateTables.load(std::memory_order_seq_cst)) {
            *sizeOut = rateTablesSize;
            return t;
        }
        const uint8_t* d = data();
        *sizeOut = d ? loadedSize : 0;
        return d;
    }
};

// One item of a bank: its name and info text (name-pool offsets), its data and its
// alternative data.
struct VQVortaItem {
    int32_t nameOffset = 0;
    int32_t infoOffset = 0;
    VQVortaItemPart data;
    VQVortaItemPart alternative;
};

// Drawbar item (kind 5): a tonewheel table set.
//   int32 header[28]: [0] 0; [1] float pitch offset in natural-log frequency units
//   (one semitone = ln 2 / 12); [2], [3] 0; [4 + p] start of the table of pitch class p
//   and [16 + p] its length, both in 16-bit units from the item's first byte, the length
//   a multiple of 8.
//   A table is a run of frames of eight int16 samples: frame f holds sample f of octaves
//   0 to 7 of its pitch class; octave j of class p is the wheel of MIDI note 24 + 12j + p,
//   played at one frame per sample at 44100 Hz times e^(pitch offset). The store plays an
//   item through tables made from it for the host's rate (DrawbarRateTables.h).
//   The voice reads up to 12 units past the last frame of a table (the next frame for the
//   interpolation, and unused slots of the upper readers), so at least that much item
//   data must follow every table; the frame after a table repeats its frame 0, so that the
//   interpolation at the loop point is seamless. Samples keep |s| <= 16383, so that the
//   32-bit interpolation step (next - this) x fraction cannot overflow.
namespace VQVortaDrawbar {
constexpr int32_t HeaderValues = 28;
constexpr int32_t HeaderUnits = 2 * HeaderValues; // 56 int16 units
constexpr int32_t PitchClasses = 12;
constexpr int32_t Octaves = 8;
constexpr int32_t FrameUnits = 8;
constexpr int32_t StartValue = 4;   // header value of pitch class 0's start
constexpr int32_t LengthValue = 16; // header value of pitch class 0's length
constexpr int32_t ReadReach = 12;   // units the voice may read past a table's last frame
constexpr int32_t MinimumFrames = 16;
constexpr int32_t SampleLimit = 16383;

inline int32_t headerValue(const uint8_t* item, int32_t index)
{
    int32_t v;
    std::memcpy(&v, item + 4 * index, 4);
    return v;
}
inline float pitchOffset(const uint8_t* item)
{
    float v;
    std::memcpy(&v, item + 4, 4);
    return v;
}
inline int32_t tableStart(const uint8_t* item, int32_t pitchClass)
{
    return headerValue(item, StartValue + pitchClass);
}
inline int32_t tableLength(const uint8_t* item, int32_t pitchClass)
{
    return headerValue(item, LengthValue + pitchClass);
}

// True when every table lies inside an item of size bytes with its read reach, is a whole
// number of frames (at least MinimumFrames) and the pitch offset is finite. The store
// loads no drawbar item that fails this.
bool valid(const uint8_t* item, int32_t size);
} // namespace VQVortaDrawbar

// Zone list (kinds 2 and 7): 64-byte zones. Range word (int32 at 0): from the most
// significant byte highest key, highest velocity, then lowest key and lowest velocity in
// range form (the first zone carries the tag "ozur" at 60), or only the two upper bytes in
// sorted form. Sample index (int32 at 8) into the bank's sample table, 0 = none. The list
// ends with the first zone whose range word, signed, is at least 127 x 2^24 + 127 x 2^16.
namespace VQVortaZone {
constexpr int32_t Size = 64;
constexpr int32_t RangeWord = 0;
constexpr int32_t SampleIndex = 8;
constexpr int32_t Tag = 60;
constexpr int32_t Terminator = 127 * 16777216 + 127 * 65536;

inline int32_t rangeWord(const uint8_t* zone)
{
    int32_t v;
    std::memcpy(&v, zone + RangeWord, 4);
    return v;
}
inline int32_t sampleIndex(const uint8_t* zone)
{
    int32_t v;
    std::memcpy(&v, zone + SampleIndex, 4);
    return v;
}
inline bool rangeForm(const uint8_t* list) { return std::memcmp(list + Tag, "ozur", 4) == 0; }
inline bool terminates(const uint8_t* zone) { return rangeWord(zone) >= Terminator; }

// The number of zones up to and including the terminating one inside size bytes, or 0
// when the list has none. The store loads no zone list without its terminating zone.
int32_t count(const uint8_t* list, int32_t size);
} // namespace VQVortaZone
