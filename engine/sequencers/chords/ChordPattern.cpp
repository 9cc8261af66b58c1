/*
 * Turns chord patterns from raw data blocks and MIDI files into a fixed-size block of note-on and
 * note-off events with a loop range, and edits them. Whole-note edits take one path: notes() pairs
 * the events into a list with lengths, the list is changed, and write() replaces the events with
 * it in time order. insertChord and deleteChord work on the events directly. The functions keep no
 * state of their own, so the caller's block carries everything. Pairing and the early loop exits
 * rely on events being in time order.
 */
#include "engine/sequencers/chords/ChordPattern.h"

#include "engine/core/content/midi/MidiFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6::ChordPattern {

namespace {

// NaN fails both tests and comes back unchanged, so times from a data block or MIDI file are
// tested with isfinite first.
float clampTime(float t) { return t < 0.0f ? 0.0f : (t > 16.0f ? 16.0f : t); }

// Overlapping chords of one key: the later one goes, unless it is the protected note; then
// the earlier one goes when both start together, else it ends just before.
void repairOverlaps(std::vector<ChordNote>& n, int32_t protectedNote)
{
    // Notes are marked, not erased, during the scan, because protectedNote is an index into the
    // list as passed in. With -1 no note is protected.
    std::vector<bool> gone(n.size(), false);
    for (size_t a = 0; a < n.size(); ++a) {
        if (gone[a])
            continue;
        // Both orders of each pair are tried, since a note moved by setChord can stand in the list
        // out of time order.
        for (size_t b = 0; b < n.size(); ++b) {
            if (a == b || gone[b] || gone[a] || n[a].key != n[b].key)
                continue;
            const float end = n[a].start + n[a].length;
            const bool together = std::fabs(n[b].start - n[a].start) < 0.0001f;
            if (!(together || (n[b].start >= n[a].start && n[b].start < end)))
                continue;
            if (static_cast<int32_t>(b) != protectedNote) {
                gone[b] = true;
            } else if (together) {
                gone[a] = true;
            } else {
                // An earlier note from 1.0 to 2.0 with the protected one at 1.5 is cut to length
                // 0.4999.
                n[a].length = n[b].start - 0.0001f - n[a].start;
            }
        }
    }
    std::vector<ChordNote> kept;
    for (size_t i = 0; i < n.size(); ++i)
        if (!gone[i])
            kept.push_back(n[i]);
    n.swap(kept);
}

} // namespace

void clear(ChordPatternBlock& p)
{
    p.count = 0;
    p.loopStart = 0.0f;
    p.loopEnd = 4.0f;
    for (ChordEvent& e : p.events)
        e = ChordEvent{0, 0, 0, 0, 0.0f, 0};
}

// Data that does not fit leaves out as a cleared pattern, not as it was. Single bad events are
// only skipped, so the resulting count can be lower than the stored one.
bool read(const void* data, int32_t length, ChordPatternBlock& out)
{
    int32_t count = -1;
    float loop[2] = {0.0f, 0.0f};
    if (data && length >= 12) {
        std::memcpy(&count, data, 4);
        std::memcpy(loop, static_cast<const uint8_t*>(data) + 4, 8);
    }
    // The starting count of -1 makes null or too short data fail here. The upper bound is tested
    // before 12 * count is computed, which keeps a huge count from overflowing.
    const bool fits = count >= 0 && count <= ChordPatternBlock::kEvents && length >= 12 + 12 * count
                      && (length > 20 || count == 0) && std::isfinite(loop[0]) && std::isfinite(loop[1]);
    if (!fits) {
        clear(out);
        return false;
    }
    ChordPatternBlock p;
    clear(p);
    p.loopStart = clampTime(loop[0]);
    p.loopEnd = clampTime(loop[1]);
    const auto* bytes = static_cast<const uint8_t*>(data) + 12;
    for (int32_t i = 0; i < count; ++i) {
        ChordEvent e;
        // Each record is copied straight over a ChordEvent, so the struct's field order and
        // 12-byte size are part of the data format.
        std::memcpy(&e, bytes + 12 * i, 12);
        if (e.key >= kCommands || !std::isfinite(e.time) || (!e.noteOn() && !e.noteOff()))
            continue; // no command to play it with, or neither a note-on nor a note-off
        e.time = clampTime(e.time);
        e.velocity = e.noteOn() ? std::clamp<uint8_t>(e.velocity, 1, 127) : std::min<uint8_t>(e.velocity, 127);
        e.strum = std::min<uint8_t>(e.strum, 2);
        e.flags &= 1;
        p.events[p.count++] = e;
    }
    out = p;
    return true;
}

// The first match decides: if it starts less than about 0.05 beat before loopEnd, the answer is -1
// without looking further. With loopEnd 4, an event at 3.96 gives -1.
int32_t firstPlayable(const ChordPatternBlock& p, bool fromLoopStart)
{
    for (int32_t i = 0; i < p.count; ++i) {
        const ChordEvent& e = p.events[i];
        if (!e.playable() || (fromLoopStart && e.time < p.loopStart))
            continue;
        return e.time < p.loopEnd - 0.05f ? i : -1;
    }
    return -1;
}

int32_t noteOffAfter(const ChordPatternBlock& p, int32_t i)
{
    for (int32_t j = i + 1; j < p.count; ++j)
        if (p.events[j].noteOff() && p.events[j].key == p.events[i].key)
            return j;
    return -1;
}

// Counts note-ons from 0; n drops only on a note-on. It is the inverse of noteOnOrdinal: for on,
// off, on, n = 1 gives index 2.
int32_t noteOnIndex(const ChordPatternBlock& p, int32_t n)
{
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].noteOn() && n-- == 0)
            return i;
    return -1;
}

int32_t noteOnOrdinal(const ChordPatternBlock& p, int32_t i)
{
    int32_t n = 0;
    for (int32_t j = 0; j < i && j < p.count; ++j)
        n += p.events[j].noteOn() ? 1 : 0;
    return n;
}

// Note-ons with key 0 or without a later note-off are left out, so an edit that goes through this
// list and write() removes them from the pattern. Positions here can therefore differ from
// noteOnIndex's count.
std::vector<ChordNote> notes(const ChordPatternBlock& p)
{
    std::vector<ChordNote> out;
    for (int32_t i = 0; i < p.count; ++i) {
        const ChordEvent& e = p.events[i];
        if (!e.noteOn() || e.key == 0)
            continue;
        const int32_t off = noteOffAfter(p, i);
        if (off < 0)
            continue;
        out.push_back({e.time, p.events[off].time - e.time, e.key, e.velocity, e.strum, e.flags});
    }
    return out;
}

void sort(ChordPatternBlock& p)
{
    // Stability keeps a zero-length note's note-on ahead of its note-off, as written, so that
    // noteOffAfter still finds it.
    std::stable_sort(p.events, p.events + p.count,
                     [](const ChordEvent& a, const ChordEvent& b) { return a.time < b.time; });
}

void write(ChordPatternBlock& p, const std::vector<ChordNote>& notes, bool limitEnd)
{
    p.count = 0;
    for (const ChordNote& n : notes) {
        // Notes go in as whole pairs; once two events no longer fit, the remaining notes are
        // dropped.
        if (p.count + 2 > ChordPatternBlock::kEvents)
            break;
        float end = n.start + n.length;
        if (limitEnd && end > 15.9999f)
            end = 15.9999f;
        p.events[p.count++] = {0x90, n.key, n.velocity, n.strum, n.start, n.flags};
        p.events[p.count++] = {0x80, n.key, 0, 0, end, 0};
    }
    sort(p);
}

int32_t insertChord(ChordPatternBlock& p, float start, uint8_t key, uint8_t velocity)
{
    if (p.count >= ChordPatternBlock::kEvents - 1 || key >= kCommands)
        return -1;
    float following = 10000.0f;
    for (int32_t i = 0; i < p.count; ++i) {
        const ChordEvent& e = p.events[i];
        if (!e.noteOn() || e.key != key)
            continue;
        const int32_t off = noteOffAfter(p, i);
        // A start inside a sounding chord of the same key, or just under 0.05 beat before it, is
        // refused.
        if (off >= 0 && start > e.time - 0.05f && start < p.events[off].time - 0.01f)
            return -1;
        if (e.time > start && e.time < following)
            following = e.time;
    }
    // The new chord lasts 0.249 beat unless the same key starts again sooner: at 1.0 with the next
    // at 1.1, it ends at 1.099.
    float end = start + 0.249f;
    if (!(following > end))
        end = following - 0.001f;
    p.events[p.count++] = {0x90, key, velocity, 0, start, 0};
    p.events[p.count++] = {0x80, key, 0, 0, end, 0};
    const ChordEvent added = p.events[p.count - 2];
    sort(p);
    // Sorting may have moved the new event, so it is looked up again by key, time and velocity.
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].noteOn() && p.events[i].key == key && p.events[i].time == added.time
            && p.events[i].velocity == added.velocity)
            return noteOnOrdinal(p, i);
    return -1;
}

void deleteChord(ChordPatternBlock& p, int32_t cell)
{
    const int32_t i = noteOnIndex(p, cell);
    if (i < 0)
        return;
    const int32_t off = noteOffAfter(p, i);
    auto erase = [&p](int32_t at) {
        std::memmove(p.events + at, p.events + at + 1, static_cast<size_t>(p.count - at - 1) * sizeof(ChordEvent));
        --p.count;
    };
    // The note-off lies after its note-on, so erasing it first leaves index i valid.
    if (off >= 0)
        erase(off);
    erase(i);
}

// note is a position in the notes() list. The moved note wins over others of its key, and its
// position may change when write() sorts.
void setChord(ChordPatternBlock& p, int32_t note, float start, uint8_t key)
{
    std::vector<ChordNote> n = notes(p);
    if (note < 0 || note >= static_cast<int32_t>(n.size()) || key >= kCommands)
        return;
    n[static_cast<size_t>(note)].start = clampTime(start);
    n[static_cast<size_t>(note)].key = key;
    repairOverlaps(n, note);
    write(p, n, false);
}

void fill(ChordPatternBlock& p)
{
    const float length = p.loopEnd - p.loopStart;
    if (!(length >= 1.0f))
        return;
    std::vector<ChordNote> phrase;
    for (const ChordNote& n : notes(p)) {
        if (n.start >= p.loopEnd)
            break;
        if (n.start >= p.loopStart) {
            ChordNote m = n;
            m.start -= p.loopStart;
            phrase.push_back(m);
        }
    }
    // Rounds 16 / length up, with 0.01 of slack: length 4 gives 4 copies, length 3 gives 6. Notes
    // of the last copy that start at 16 or later are dropped below.
    const int32_t copies = 1 - static_cast<int32_t>(0.01 - 16.0 / length);
    std::vector<ChordNote> out;
    for (int32_t c = 0; c < copies; ++c)
        for (ChordNote m : phrase) {
            m.start += static_cast<float>(c) * length;
            if (m.start < 16.0f && out.size() < static_cast<size_t>(kMacroNotes))
                out.push_back(m);
        }
    // A note reaching into the next copy removes its own repeat there: in a 4-beat loop, a note at
    // 0 lasting 5 beats remains at 0 and 8 only.
    repairOverlaps(out, -1);
    p.loopStart = 0.0f;
    p.loopEnd = 16.0f;
    write(p, out, true);
}

// Only the start decides: bar 2 takes notes from 8 up to 12, with full lengths and starts relative
// to the bar. An empty bar empties the clipboard, and pasteBar then does nothing.
void copyBar(const ChordPatternBlock& p, int32_t bar, std::vector<ChordNote>& clipboard)
{
    clipboard.clear();
    const float from = 4.0f * static_cast<float>(bar);
    for (const ChordNote& n : notes(p)) {
        if (n.start >= from + 4.0f)
            break;
        if (n.start >= from && clipboard.size() < static_cast<size_t>(kMacroNotes)) {
            ChordNote m = n;
            m.start -= from;
            clipboard.push_back(m);
        }
    }
}

void pasteBar(ChordPatternBlock& p, int32_t bar, const std::vector<ChordNote>& clipboard)
{
    if (clipboard.empty())
        return;
    const float from = 4.0f * static_cast<float>(bar);
    std::vector<ChordNote> out;
    size_t at = SIZE_MAX;
    for (const ChordNote& n : notes(p)) {
        const bool inside = n.start >= from && n.start < from + 4.0f;
        if (inside && at == SIZE_MAX)
            at = out.size();
        if (!inside)
            out.push_back(n);
    }
    std::vector<ChordNote> pasted;
    for (ChordNote m : clipboard) {
        m.start += from;
        pasted.push_back(m);
    }
    // The pasted notes take the place of the first one removed, or the end if the bar was empty.
    // This order decides which notes the cut to kMacroNotes drops.
    out.insert(at == SIZE_MAX ? out.end() : out.begin() + static_cast<std::ptrdiff_t>(at), pasted.begin(),
               pasted.end());
    if (out.size() > static_cast<size_t>(kMacroNotes))
        out.resize(static_cast<size_t>(kMacroNotes));
    write(p, out, true);
}

void importMidi(const MidiFileReader& reader, double barLength, ChordPatternBlock& p)
{
    const double bar = barLength > 0.0 && std::isfinite(barLength) ? barLength : 4.0;
    clear(p);
    p.loopEnd = static_cast<float>(std::min(bar, 16.0));
    const MidiFileEvent* events = reader.events(0);
    const int32_t n = events ? reader.eventCount(0) : 0;
    bool lowKeys = false;
    double last = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t kind = events[i].status & 0xF0;
        if (kind != 0x90 && kind != 0x80)
            continue;
        lowKeys = lowKeys || events[i].data1 < 14;
        last = events[i].time;
    }
    for (int32_t i = 0; i < n && p.count < ChordPatternBlock::kEvents; ++i) {
        const MidiFileEvent& e = events[i];
        const uint8_t kind = e.status & 0xF0;
        if ((kind != 0x90 && kind != 0x80) || e.data1 >= kCommands || !std::isfinite(e.time))
            continue;
        const float t = static_cast<float>(e.time);
        // In MIDI a note-on with velocity 0 is a release, so it is stored as a note-off.
        if (kind == 0x90 && e.data2 > 0) {
            p.events[p.count++] = {0x90, e.data1, e.data2, 0, t, 0};
        } else {
            // Releases of keys up to 13 at the time of the last note event are left out; a chord
            // left without any note-off is then passed over by notes().
            if (lowKeys && e.time >= last && e.data1 <= 13)
                continue;
            p.events[p.count++] = {0x80, e.data1, e.data2, 0, t, 0};
        }
    }
    // Short strokes: a hit whose release follows it directly lasts 0.03 beat at a third of
    // its velocity.
    for (int32_t i = 0; i + 1 < p.count; ++i) {
        ChordEvent& on = p.events[i];
        ChordEvent& off = p.events[i + 1];
        if (on.noteOn() && (on.key == 6 || on.key == 7 || on.key == 19 || on.key == 20) && off.noteOff()
            && off.key == on.key) {
            off.time = on.time + 0.03f;
            on.velocity = static_cast<uint8_t>(on.velocity / 3);
        }
    }
    if (n > 0 && std::isfinite(last)) {
        // Rounds the length up to whole bars; the 0.01 keeps a last event on the bar line from
        // opening another. With 4-beat bars, 4.0 gives loopEnd 4 and 4.5 gives 8.
        const double bars = std::floor(std::min((last - 0.01) / bar, 1e6)) + 1.0;
        p.loopEnd = static_cast<float>(std::min(std::max(bars, 1.0) * bar, 16.0));
    }
    // Clamping comes after the short strokes, whose new release times may also pass 16.
    for (int32_t i = 0; i < p.count; ++i)
        p.events[i].time = clampTime(p.events[i].time);
}

} // namespace Vesk::Z6::ChordPattern
