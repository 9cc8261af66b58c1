// Patch records of the older engine: a whole program (texts, 256 globals, parts and aux
// parts, and optionally a controller map and snapshot blocks) applied to the engine, or the
// engine's patch cleared. Every field is read only within the record's length.
#include "engine/core/base/ByteOrder.h"
#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaModes.h"
#include "organ/voice/VortaPartIds.h"

#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaCurves.h"
#include "organ/voice/VortaLog.h"

#include <algorithm>
#include <cstring>

using namespace vorta;

namespace {

using Vesk::Z6::ByteOrder::f32le;
using Vesk::Z6::ByteOrder::i16le;
using Vesk::Z6::ByteOrder::i32le;

constexpr int32_t kHeaderSkip = 60; // a record may carry a 60-byte header in front
constexpr int32_t kVersionLimit = 220000000;
// Globals are 256 float32 values, so the block ends at 544 + 256 * 4 = 1568, which is where the
// parts begin.
constexpr int32_t kGlobalsAt = 544;
constexpr int32_t kPartsAt = 1568;
constexpr int32_t kPartRecord = 1056; // a 32-byte name, then 256 float32 values


// A zero-terminated text of a fixed field, cut at the field's end.
void copyField(char* out, size_t capacity, const uint8_t* field, size_t fieldSize)
{
    size_t n = 0;
    // One byte of the buffer stays reserved for the terminator, so a full 32-byte field copied
    // into 32 bytes keeps 31 characters. The capacity must be at least 1, or the subtraction
    // wraps.
    const size_t limit = std::min(fieldSize, capacity - 1);
    while (n < limit && field[n])
        ++n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// Where the parts of a record lie, checked against its length.
struct Layout {
    // Points into the caller's record and owns nothing, so a Layout is valid only as long as that
    // record is.
    const uint8_t* r = nullptr; // the record from its magic
    int32_t size = 0;           // bytes from the magic
    int32_t version = 0;
    int32_t partCount = 0;
    bool aux[4] = {};
    int32_t tailAt = 0; // the end mark
};

bool hasMagic(const uint8_t* p) { return std::memcmp(p, "StSS", 4) == 0 || std::memcmp(p, "SStS", 4) == 0; }

// Finds the magic at the start or behind the 60-byte header, then checks the counts before any
// size is computed from them. On false the layout may be half filled and must not be used.
bool readLayout(const uint8_t* record, int32_t length, Layout& out)
{
    if (!record || length < 8)
        return false;
    if (hasMagic(record)) {
        out.r = record;
        out.size = length;
    } else if (length >= kHeaderSkip + 8 && hasMagic(record + kHeaderSkip)) {
        out.r = record + kHeaderSkip;
        out.size = length - kHeaderSkip;
    } else {
        return false;
    }
    out.version = i32le(out.r + 4);
    // Requiring everything up to the parts here lets the count, the aux flags, the texts and the
    // globals be read later without further length checks.
    if (out.version >= kVersionLimit || out.size < kPartsAt)
        return false;
    out.partCount = i32le(out.r + 20);
    if (out.partCount < 0 || out.partCount > kPartCount)
        return false;
    int32_t present = 0;
    for (int32_t i = 0; i < 4; ++i) {
        out.aux[i] = out.r[24 + i] != 0;
        present += out.aux[i] ? 1 : 0;
    }
    // Absent aux parts take no space. With 2 parts and 2 aux flags set, the end mark lies at 1568
    // + 4 * 1056 = 5792.
    out.tailAt = kPartsAt + (out.partCount + present) * kPartRecord;
    // The end mark itself need not fit, so each reader of it tests tailAt + 4 against the size
    // first.
    return out.tailAt <= out.size;
}

// The snapshot blocks after an end mark 2: their offsets and lengths, as far as they lie
// inside the record. Answers n, the highest slot stored, or -1 without snapshots.
int32_t snapshotBlocks(const Layout& l, int32_t* at, int32_t* lengths)
{
    // Skips the 4-byte end mark and the controller map of 128 int16 values, 260 bytes together.
    int32_t pos = l.tailAt + 4 + 128 * 2;
    if (pos + 4 > l.size)
        return -1;
    const int32_t n = i32le(l.r + pos);
    pos += 4;
    if (n < 0)
        return -1;
    // The stored number is the highest slot and not a count, so n = 3 means four entries, 0 to 3.
    for (int32_t slot = 0; slot <= n; ++slot) {
        if (pos + 4 > l.size)
            break;
        // A block's length includes its own 4-byte length word, and an empty slot consists of just
        // that word holding zero.
        const int32_t blockLength = i32le(l.r + pos);
        if (blockLength == 0) {
            pos += 4;
            continue;
        }
        // Comparing with the bytes left, instead of adding the length to pos, keeps a huge length
        // from overflowing.
        if (blockLength < 4 || blockLength > l.size - pos)
            break; // a block that does not fit ends the list
        // Slots beyond the engine's range are stepped over without being reported, so the caller's
        // arrays are not overrun.
        if (slot < kSnapshotCount) {
            at[slot] = pos;
            lengths[slot] = blockLength;
        }
        pos += blockLength;
    }
    // n is returned even when the list broke off early. Slots that were not reached keep the zero
    // lengths the caller put there.
    return n;
}

} // namespace

// Allocates one array per stored block and hands ownership to the caller through out. Slots
// without a block are left as they were, and a valid record without snapshots still answers true.
bool VQVorta::copyPatchSnapshots(const uint8_t* record, int32_t length, PatchSnapshots& out)
{
    Layout l;
    if (!readLayout(record, length, l))
        return false;
    if (l.tailAt + 4 > l.size || i32le(l.r + l.tailAt) != 2)
        return true;
    int32_t at[kSnapshotCount] = {};
    int32_t lengths[kSnapshotCount] = {};
    snapshotBlocks(l, at, lengths);
    for (int32_t slot = 0; slot < kSnapshotCount; ++slot)
        if (lengths[slot] > 0) {
            out.blocks[slot] = new uint8_t[static_cast<size_t>(lengths[slot])];
            std::memcpy(out.blocks[slot], l.r + at[slot], static_cast<size_t>(lengths[slot]));
            out.lengths[slot] = lengths[slot];
        }
    return true;
}

// Reads the texts straight from the record and changes nothing in the engine.
bool VQVorta::readPatchTexts(const uint8_t* record, int32_t length, PatchTexts& out)
{
    Layout l;
    if (!readLayout(record, length, l))
        return false;
    copyField(out.programName, sizeof out.programName, l.r + 32, 32);
    copyField(out.programTextB, sizeof out.programTextB, l.r + 128, 128);
    for (int32_t k = 0; k < kKnobCount; ++k)
        copyField(out.knobName[k], sizeof out.knobName[k], l.r + 448 + 16 * k, 16);
    return true;
}

// Applies a record in a fixed order: globals, parts, aux parts, then the tail. A caller may pass
// copies made beforehand by copyPatchSnapshots from the same record, which spares the allocation
// here. Blocks the engine keeps are nulled in that struct and the rest are disposed of, so no
// pointer in it is left for the caller to free. A null record clears the patch.
bool VQVorta::loadPatch(const uint8_t* record, int32_t length, PatchSnapshots* copies)
{
    voicesTouched();
    PatchSnapshots own;
    PatchSnapshots& blocks = copies ? *copies : own;
    // Whatever the engine does not keep of the copies goes out through the dispose queue.
    auto dropUnused = [this, &blocks]() {
        for (int32_t slot = 0; slot < kSnapshotCount; ++slot)
            if (blocks.blocks[slot]) {
                // Deleting directly is the fallback for when there is no bank store or it does not
                // accept the block.
                if (!bankStore || !bankStore->dispose(blocks.blocks[slot], nullptr))
                    delete[] blocks.blocks[slot];
                blocks.blocks[slot] = nullptr;
            }
    };

    // This runs before the record is checked, so a rejected record also leaves these content items
    // and the snapshot numbers reset.
    for (int32_t p = 1; p <= kPartCount; ++p)
        setParameter(p, PartId::ContentItem, 1.0f);
    currentSnapshot = 0;
    lastSnapshot = 0;

    if (!record) {
        partCount = 0;
        hasParts = 0;
        for (int32_t selector : {0, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1})
            setName(selector, "");
        for (int32_t slot = 0; slot < kSnapshotCount; ++slot)
            setSnapshot(slot, nullptr, 0);
        patchWord = 0;
        dropUnused();
        return true;
    }
    Layout l;
    if (!readLayout(record, length, l)) {
        dropUnused();
        return false;
    }
    if (!copies)
        copyPatchSnapshots(record, length, own);

    const uint8_t* r = l.r;
    patchWord = i32le(r + 16);
    copyField(programName, sizeof programName, r + 32, 32);
    copyField(programTextA, sizeof programTextA, r + 64, 64);
    copyField(programTextB, sizeof programTextB, r + 128, 128);
    copyField(programTextC, sizeof programTextC, r + 256, 128);
    copyField(programTextD, sizeof programTextD, r + 384, 64);
    for (int32_t k = 0; k < kKnobCount; ++k)
        copyField(knobName[k], sizeof knobName[k], r + 448 + 16 * k, 16);

    for (int32_t id = 0; id < kGlobalCount; ++id) {
        float v = f32le(r + kGlobalsAt + 4 * id);
        // Written as a negated range test so that NaN fails it as well. A rejected value leaves
        // the global as it was.
        if (!(v >= 0.0f && v <= 1.0f)) {
            if (id != Global::PhraseGateLength)
                vortaLog("Warning - Patch parameter %d = %.4f", id, static_cast<double>(v));
            continue;
        }
        // Records older than this version get the middle gate length in place of their stored
        // value.
        if (id == Global::PhraseGateLength && l.version < 200050508)
            v = 0.5f;
        if (id == Global::VariationGroup && v > 0.99f)
            v = global84Substitute;
        setParameter(0, id, v);
    }

    partCount = l.partCount;
    hasParts = partCount > 0 ? 1 : 0;
    // The parts loop below tests controllerMode, so a mode of 0 has to be replaced before the
    // parts are read.
    if (controllerMode == 0)
        setParameter(0, Global::ControllerMode, 1.0f / 3.0f);

    float values[kElementParameterCount];
    auto readPart = [&](int32_t at) {
        for (int32_t j = 0; j < kElementParameterCount; ++j)
            values[j] = f32le(r + at + 32 + 4 * j);
    };
    auto namePart = [&](int32_t number, int32_t at) {
        char name[32];
        copyField(name, sizeof name, r + at, 32);
        setName(number, name);
    };
    for (int32_t i = 1; i <= partCount; ++i) {
        const int32_t at = kPartsAt + (i - 1) * kPartRecord;
        namePart(i, at);
        readPart(at);
        // Older records are converted: a stored 1.0 becomes 0, and 0.5 becomes 0.15.
        if (l.version < 11040105)
            values[PartId::InstantAttack] = values[PartId::InstantAttack] > 0.99f
                                                ? 0.0f
                                                : 0.3f * values[PartId::InstantAttack];
        // These overrides go into the buffer before it is applied, so the engine does not see the
        // record's own values for them.
        if (choice(values[PartId::PartType], 15.9f, 15) == PartType::Analog && controllerMode != ControllerMode::Tone
            && controllerMode < 5) {
            values[PartId::InstantAttack] = 0.0f;
            values[AnalogId::PitchBCoarse] = 0.5f;
            values[AnalogId::PitchBFine] = 0.5f;
            values[AnalogId::Osc3Mode] = 0.0f;
            values[AnalogId::CutoffModulation] = 0.0f;
            values[AnalogId::Osc3Level] = 0.0f;
            values[AnalogId::Wave] = 0.333f;
            values[AnalogId::Drive] = 0.0f;
            values[AnalogId::WaveMask] = 0.0f;
            values[AnalogId::Osc1Off] = 0.0f;
        }
        for (int32_t j = 0; j < kElementParameterCount; ++j)
            setParameter(i, j, values[j]);
    }
    // Parts the record does not carry are muted and renamed, or those of the previous patch would
    // remain.
    for (int32_t i = partCount + 1; i <= kPartCount; ++i) {
        setParameter(i, PartId::Muted, 1.0f);
        setParameter(i, PartId::ContentBank, 1.0f);
        setParameter(i, PartId::ContentItem, 1.0f);
        setName(i, "");
    }
    // Aux records are packed but keep their numbers. If just the second and fourth flags are set,
    // the records lie side by side and load as kPartCount + 2 and kPartCount + 4.
    int32_t at = kPartsAt + partCount * kPartRecord;
    for (int32_t a = 0; a < 4; ++a) {
        if (!l.aux[a])
            continue;
        const int32_t number = kPartCount + 1 + a;
        namePart(number, at);
        readPart(at);
        values[PartId::PartType] = 0.0f;
        for (int32_t j = 0; j < kElementParameterCount; ++j)
            setParameter(number, j, values[j]);
        at += kPartRecord;
    }

    // A record that ends before its end mark is treated as having end mark 0.
    const int32_t endMark = l.tailAt + 4 <= l.size ? i32le(r + l.tailAt) : 0;
    if (endMark == 0) {
        setParameter(0, Global::PatchEnd149, 0.0f);
        setParameter(0, Global::PatchEnd150, 0.0f);
        setParameter(0, Global::PatchEnd151, 1.0f);
        setParameter(0, Global::PhraseStored30, 1.0f);
    } else if (endMark == 2) {
        const int32_t mapAt = l.tailAt + 4;
        if (mapAt + 256 <= l.size)
            for (int32_t c = 0; c < 128; ++c)
                ccMap[c] = i16le(r + mapAt + 2 * c);
        int32_t offsets[kSnapshotCount] = {};
        int32_t lengths[kSnapshotCount] = {};
        const int32_t n = snapshotBlocks(l, offsets, lengths);
        // Without snapshots n is -1, which is stored as 0.
        lastSnapshot = std::max(n, 0);
        for (int32_t slot = 0; slot < kSnapshotCount && slot <= n; ++slot) {
            if (!blocks.blocks[slot])
                continue;
            setSnapshot(slot, blocks.blocks[slot], blocks.lengths[slot]);
            // The slot holding the same pointer shows that the engine kept the block. Clearing it
            // here stops dropUnused from freeing memory the engine now owns.
            if (snapshotSlots[slot] == blocks.blocks[slot])
                blocks.blocks[slot] = nullptr;
            if (slot == currentSnapshot)
                recallSnapshot(slot);
        }
        applyGlobal(Global::PatchEnd149, globals[Global::PatchEnd149]);
    } else {
        vortaLog("Warning - unexpected patch data endmark %d", endMark);
    }
    dropUnused();

    // The knobs were first applied before this record's parts and map were in place, so their
    // globals are applied once more.
    for (const KnobGlobalIds& knob : kKnobGlobals)
        applyGlobal(knob.value, globals[knob.value]);
    setParameter(0, Global::MonoModeOverride, 0.0f);
    setParameter(0, Global::FineTuneTrim, 0.5f);
    setParameter(0, Global::PercussionGain, 0.5f);
    // Must follow the reading of the map, which would otherwise overwrite this entry.
    ccMap[95] = Global::MasterGain;
    refreshFlag = 1;
    return true;
}
