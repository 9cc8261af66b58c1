/*
 * Checks and edits patterns held in a fixed array whose first count slots are in use. insert
 * appends a note, has sortIntoPlace order the array by start and then resolveOverlaps clear the
 * room the note takes, deleting through deleteEvent. Sorting and deleting move events, so indices
 * held by a caller go stale unless they are passed as tracked or taken from the return value.
 * readBlock fills a pattern from raw bytes, and the remaining functions query the notes or shift
 * their pitch.
 */
#include "engine/sequencers/pianoroll/PianoRollPattern.h"

#include "engine/core/timing/SequencerTiming.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6::PianoRoll {

namespace {
bool finiteEvent(const PianoRollEvent& e)
{
    return std::isfinite(e.start) && std::isfinite(e.length) && std::isfinite(e.velocity) && std::isfinite(e.pan)
           && std::isfinite(e.filter) && std::isfinite(e.decay);
}

int32_t fold(int32_t d)
{
    // The second modulo is needed because % keeps the sign of a negative operand: -8 becomes 4,
    // while 11 becomes -1. A distance of 6 stays positive.
    d = ((d % 12) + 12) % 12;
    return d > 6 ? d - 12 : d;
}
} // namespace

bool readBlock(const void* data, int32_t length, PianoRollPattern& out)
{
    if (!data || length < PianoRollPattern::kHeaderSize)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t count = 0;
    float loopEnd = 0.0f, loopStart = 0.0f;
    std::memcpy(&count, bytes, 4);
    std::memcpy(&loopEnd, bytes + 4, 4);
    std::memcpy(&loopStart, bytes + 8, 4);
    // The count is tested first, so the size is computed only from 0..64; two events need 12 + 2 *
    // 36 = 84 bytes.
    if (count < 0 || count > PianoRollPattern::kMaxEvents
        || static_cast<int64_t>(PianoRollPattern::kHeaderSize) + int64_t{count} * int64_t{sizeof(PianoRollEvent)}
               > length)
        return false;
    if (!SequencerTiming::validLoop(loopStart, loopEnd))
        return false;
    // All events are checked before the copy, because a failure must leave out as it was. Each
    // goes through a local copy since the bytes need not be aligned.
    for (int32_t i = 0; i < count; ++i) {
        PianoRollEvent e;
        std::memcpy(&e, bytes + PianoRollPattern::kHeaderSize + i * static_cast<int32_t>(sizeof e), sizeof e);
        if (!finiteEvent(e))
            return false;
    }
    const int32_t taken = length < static_cast<int32_t>(sizeof(PianoRollPattern))
                              ? length
                              : static_cast<int32_t>(sizeof(PianoRollPattern));
    std::memcpy(&out, bytes, static_cast<size_t>(taken));
    // Per-note values outside their ranges are taken at the nearest end: whoever plays or
    // shows them scales them to integers.
    for (int32_t i = 0; i < count; ++i) {
        PianoRollEvent& e = out.events[i];
        e.velocity = std::fmin(std::fmax(e.velocity, 0.0f), 1.0f);
        e.pan = std::fmin(std::fmax(e.pan, -1.0f), 1.0f);
        e.filter = std::fmin(std::fmax(e.filter, 0.0f), 1.0f);
        e.decay = std::fmin(std::fmax(e.decay, 0.0f), 1.0f);
        e.note = keyboardNote(e.note);
        e.reserved = 0;
        e.flags &= PianoRollEvent::Muted | PianoRollEvent::Glide | PianoRollEvent::HeldWhileRecording;
    }
    return true;
}

int32_t sortIntoPlace(PianoRollPattern& p, int32_t index, int32_t* tracked)
{
    auto follow = [](int32_t& k, int32_t i, int32_t j) {
        if (k == i)
            k = j;
        else if (k == j)
            k = i;
    };
    // Both indices follow each swap: with starts 0, 2, 1 and index 2, the last two events change
    // places and index becomes 1. Strict comparison means that events already in order are not
    // swapped.
    for (int32_t i = 0; i < p.count; ++i)
        for (int32_t j = i + 1; j < p.count; ++j)
            if (p.events[j].start < p.events[i].start) {
                const PianoRollEvent t = p.events[i];
                p.events[i] = p.events[j];
                p.events[j] = t;
                follow(index, i, j);
                if (tracked)
                    follow(*tracked, i, j);
            }
    return index;
}

void deleteEvent(PianoRollPattern& p, int32_t i, int32_t* tracked)
{
    if (i < 0 || i >= p.count)
        return;
    for (int32_t k = i; k < p.count - 1; ++k)
        p.events[k] = p.events[k + 1];
    --p.count;
    if (tracked) {
        if (*tracked == i)
            *tracked = -1;
        else if (*tracked > i)
            --*tracked;
    }
}

int32_t resolveOverlaps(PianoRollPattern& p, int32_t index, float grid, int32_t* tracked)
{
    if (index < 0 || index >= p.count)
        return index;
    int32_t j = 0;
    while (j < p.count) {
        if (j == index) {
            ++j;
            continue;
        }
        // Read again on each pass, since a deletion can move the winner to another slot.
        const float a = p.events[index].start, b = p.events[index].length;
        const float d = p.events[j].start, c = p.events[j].length;
        bool remove = false;
        // The 0.001 keeps notes that merely touch from counting as overlapping: with a winner from
        // 1 to 2, a note at 1.5 goes and a note at 2 stays.
        if (a <= d && a + b > d + 0.001f) {
            remove = true; // starts inside the winner
        } else if ((a + 0.001f <= d + c && a + b >= d + c) || (a + b > d && a + 0.001f < d + c)) {
            // Only the part before the winner survives, even when the note reaches past its end:
            // 0..4 under a winner at 1..2 becomes 0..1. With a grid of 0.25, a note at 0.9 would
            // keep 0.1 and is removed.
            if (a - d >= grid)
                p.events[j].length = a - d;
            else
                remove = true;
        }
        if (remove) {
            deleteEvent(p, j, tracked);
            // Deleting a lower slot shifts the winner down by one. j stays put because the next
            // event has moved into its slot.
            if (index > j)
                --index;
            continue;
        }
        ++j;
    }
    return index;
}

int32_t insert(PianoRollPattern& p, const PianoRollEvent& e, float grid, int32_t* tracked)
{
    // Tested before overlaps are resolved, so a full pattern refuses even a note that would have
    // replaced others.
    if (p.count >= PianoRollPattern::kMaxEvents)
        return -1;
    p.events[p.count] = e;
    // The count is already raised when the sort runs, so the new event takes part in it.
    const int32_t index = sortIntoPlace(p, p.count++, tracked);
    return resolveOverlaps(p, index, grid, tracked);
}

int32_t firstLoopEvent(const PianoRollPattern& p)
{
    // Relies on events being sorted by start: if the first one inside is too close to the loop
    // end, the later ones are as well, and the search can stop.
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].start >= p.loopStart)
            return p.events[i].start < p.loopEnd - 0.05f ? i : -1;
    return -1;
}

int32_t lowestNote(const PianoRollPattern& p, int32_t fallback)
{
    if (p.count <= 0)
        return fallback;
    int32_t low = p.events[0].note;
    for (int32_t i = 1; i < p.count; ++i)
        if (p.events[i].note < low)
            low = p.events[i].note;
    return low;
}

void fitToTriad(PianoRollPattern& p, bool minor)
{
    if (p.count <= 0)
        return;
    // Taken once before any note moves, so the root stays the same throughout; muted notes and
    // notes outside the loop count too.
    const int32_t low = lowestNote(p, 0);
    const int32_t third = minor ? 3 : 4;
    for (int32_t i = 0; i < p.count; ++i) {
        const int32_t e = ((p.events[i].note - low) % 12 + 12) % 12;
        // Distances from the root, the third and the fifth, in -5..6.
        const int32_t distances[3] = {fold(e), fold(e - third), fold(e - 7)};
        int32_t best = distances[0];
        // Strict comparison lets the earlier tone win a tie. In major, 2 semitones above the root
        // gives 2, -2 and -5, so the note drops 2 to the root; 10 gives -2, 6 and 3, so it rises 2
        // to the octave.
        for (int32_t k = 1; k < 3; ++k)
            if (std::abs(distances[k]) < std::abs(best))
                best = distances[k];
        p.events[i].note -= best;
    }
}

} // namespace Vesk::Z6::PianoRoll
