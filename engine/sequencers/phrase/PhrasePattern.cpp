/*
 * Loads, edits and converts a fixed-size list of timed phrase events, held in a PhrasePattern the
 * caller owns; no state is kept between calls. Stored bytes enter through readBlock, which checks
 * them first, and the edits then rely on a valid count and on notes in range. Indices name events,
 * so an operation that moves events either hands back the new index of one it follows or leaves
 * the caller to look it up again. Sorting comes before overlap repair wherever both run, and the
 * loop-start search needs a sorted list. MIDI import fills a pattern from note-ons and note-offs,
 * and export writes the events inside the loop back out in time order.
 */
#include "engine/sequencers/phrase/PhrasePattern.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/timing/SequencerTiming.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Vesk::Z6::Phrase {

namespace {
const char kNotice[] = "Exported by the Zuna phrase sequencer";

// No edit gives a value near this: a phrase is at most 16 beats long, and levels, pans and
// factors are about 0..1 (a controller's level up to 127). Lengths may reach four times it,
// since the overlap repair measures a length between two starts. Arbitrary finite numbers
// would not stay finite: quantising a start near the float range overflows it to infinity,
// and note repeat multiplies a level by the repeat count.
constexpr float kFar = 4096.0f;

bool within(float v, float limit) { return std::fabs(v) <= limit; } // false for NaN

// An event a block may carry: values within the bounds above, and a note (0..79) or
// controller number (128..130); the list operations add octaves and intervals to notes,
// which would overflow on arbitrary numbers, and 80..127 would be keys above the keyboard.
bool validEvent(const PhraseEvent& e)
{
    return within(e.start, kFar) && within(e.length, 4.0f * kFar) && within(e.level, kFar) && within(e.pan, kFar)
           && within(e.cutoff, kFar) && within(e.decay, kFar)
           && ((e.note >= 0 && e.note <= PhraseEvent::kHighestNote)
               || (e.note >= PhraseEvent::ModWheel && e.note <= PhraseEvent::PitchBend));
}

// The mask is 0x87, so the Recording and Edited marks survive loading along with Muted and Legato.
constexpr uint32_t kKnownFlags = PhraseEvent::Muted | PhraseEvent::Legato | PhraseEvent::Recording
                                 | PhraseEvent::Edited;

// Shortest way round the twelve pitch classes, 0..6: classes 11 and 0 differ by 11, which becomes
// 1.
int32_t circleDistance(int32_t a, int32_t b)
{
    const int32_t d = std::abs(a - b) % 12;
    return d > 6 ? 12 - d : d;
}

int32_t clampByte(double v) { return v < 0.0 ? 0 : (v > 127.0 ? 127 : static_cast<int32_t>(v)); }
} // namespace

void defaultPhrase(PhrasePattern& p)
{
    p.count = 8;
    p.loopEnd = 8.0f;
    p.loopStart = 0.0f;
    for (int32_t i = 0; i < 8; ++i) {
        PhraseEvent& e = p.events[i];
        e = PhraseEvent();
        e.start = static_cast<float>(i);
        // Each event reaches into the next one's beat, but the pitches differ, so repairOverlaps
        // would leave them alone.
        e.length = 2.0f;
        e.note = 3 * i;
        e.level = 0.7f;
    }
}

bool readBlock(const void* data, int32_t length, PhrasePattern& out)
{
    if (!data || length < PhrasePattern::kHeaderSize)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t count = 0;
    float loopEnd = 0.0f, loopStart = 0.0f;
    // The header is copied out byte by byte because the block need not be aligned for an int or a
    // float.
    std::memcpy(&count, bytes, 4);
    std::memcpy(&loopEnd, bytes + 4, 4);
    std::memcpy(&loopStart, bytes + 8, 4);
    // The count is bounded before it is used for the size; a full block is 12 + 1024 * 32 = 32780
    // bytes. A block longer than its count needs is accepted and the rest ignored.
    if (count < 0 || count > PhrasePattern::kMaxEvents
        || static_cast<int64_t>(PhrasePattern::kHeaderSize) + int64_t{count} * int64_t{sizeof(PhraseEvent)} > length)
        return false;
    if (!SequencerTiming::validLoop(loopStart, loopEnd))
        return false;
    // All events are checked through a local copy before the first write to out, so a bad last
    // event cannot leave a half-loaded pattern.
    for (int32_t i = 0; i < count; ++i) {
        PhraseEvent e;
        std::memcpy(&e, bytes + PhrasePattern::kHeaderSize + i * static_cast<int32_t>(sizeof e), sizeof e);
        if (!validEvent(e))
            return false;
    }
    out.count = count;
    out.loopEnd = loopEnd;
    out.loopStart = loopStart;
    std::memcpy(out.events, bytes + PhrasePattern::kHeaderSize, static_cast<size_t>(count) * sizeof(PhraseEvent));
    for (int32_t i = 0; i < count; ++i)
        out.events[i].flags &= kKnownFlags; // the other bits are 0
    return true;
}

// Equal starts are not exchanged with each other, yet a longer exchange can still reorder them:
// starts 1a, 1b, 0 become 0, 1b, 1a. Pass -1 to track nothing.
int32_t sortEvents(PhrasePattern& p, int32_t tracked)
{
    for (int32_t i = 0; i < p.count - 1; ++i)
        for (int32_t j = i + 1; j < p.count; ++j)
            if (p.events[j].start < p.events[i].start) {
                const PhraseEvent t = p.events[i];
                p.events[i] = p.events[j];
                p.events[j] = t;
                // The tracked event moves when it sits in either slot of the exchange; -1 matches
                // neither.
                if (tracked == i)
                    tracked = j;
                else if (tracked == j)
                    tracked = i;
            }
    return tracked;
}

void deleteEvent(PhrasePattern& p, int32_t i, int32_t* trackA, int32_t* trackB)
{
    if (i < 0 || i >= p.count)
        return;
    // Source and destination overlap, hence memmove; deleting the last event moves zero bytes.
    std::memmove(&p.events[i], &p.events[i + 1], static_cast<size_t>(p.count - i - 1) * sizeof(PhraseEvent));
    --p.count;
    // After deleting event 3, a tracker at 5 becomes 4, one at 3 becomes -1 and one at 2 stays.
    for (int32_t* t : {trackA, trackB})
        if (t) {
            if (*t == i)
                *t = -1;
            else if (*t > i)
                --*t;
        }
}

// Compares each event i with every other event j of the same note. When j starts inside i, a kept
// j shortens i and any other j is deleted: with i at 0..2 and j at 1, i either ends at 1 or
// swallows j. The answer can be -1, since the protected event itself goes when another kept event
// shares its start.
int32_t repairOverlaps(PhrasePattern& p, int32_t protectedIndex)
{
    int32_t i = 0;
    while (i < p.count) {
        const float s1 = p.events[i].start, l1 = p.events[i].length;
        const int32_t note = p.events[i].note;
        bool removedI = false;
        int32_t j = 0;
        while (j < p.count) {
            if (j == i || p.events[j].note != note) {
                ++j;
                continue;
            }
            const float s2 = p.events[j].start;
            const bool keep = j == protectedIndex
                              || (p.events[j].flags & (PhraseEvent::Recording | PhraseEvent::Edited));
            // Starts closer than 0.0001 beats count as equal, because cutting one event at the
            // other would leave it practically no length.
            const bool sameStart = std::fabs(s1 - s2) < 0.0001f;
            const bool inside = s1 <= s2 && s2 < s1 + l1;
            if (keep) {
                if (sameStart) {
                    // The next event slides into slot i, so i is not advanced and the outer loop
                    // examines the same index again.
                    deleteEvent(p, i, &protectedIndex);
                    removedI = true;
                    break;
                }
                if (inside)
                    p.events[i].length = s2 - s1;
                ++j;
            } else if (sameStart || inside) {
                deleteEvent(p, j, &protectedIndex);
                // Deleting an earlier event moves event i down one slot. The index j stays where
                // it is, since the following event now occupies it.
                if (j < i)
                    --i;
            } else {
                ++j;
            }
        }
        if (!removedI)
            ++i;
    }
    for (int32_t k = 0; k < p.count; ++k) {
        PhraseEvent& e = p.events[k];
        if (e.start + e.length > 16.0f)
            e.length = 16.0f - e.start;
        // The mark lasts for one repair, so events appended unsorted win over their neighbours
        // once and are ordinary events afterwards.
        e.flags &= ~static_cast<uint32_t>(PhraseEvent::Edited);
    }
    return protectedIndex;
}

void removeControllerEvents(PhrasePattern& p)
{
    // Runs backwards so that a deletion shifts only events that have already been looked at.
    for (int32_t i = p.count - 1; i >= 0; --i)
        if (p.events[i].isController())
            deleteEvent(p, i);
}

void shiftOctave(PhrasePattern& p, bool down)
{
    for (int32_t i = 0; i < p.count; ++i) {
        PhraseEvent& e = p.events[i];
        if (e.isController())
            continue;
        const int32_t n = e.note + (down ? -12 : 12);
        // A note that would leave the range keeps its pitch instead of being clamped: 70 up an
        // octave would be 82, so it stays 70.
        if (n >= 0 && n < 80)
            e.note = n;
    }
}

void snapToTriad(PhrasePattern& p, bool minor)
{
    // 127 lies above every valid note. With controllers alone in the pattern it stays, and the
    // second loop changes nothing.
    int32_t root = 127;
    for (int32_t i = 0; i < p.count; ++i)
        if (!p.events[i].isController() && p.events[i].note < root)
            root = p.events[i].note;
    const int32_t third = minor ? 3 : 4;
    for (int32_t i = 0; i < p.count; ++i) {
        PhraseEvent& e = p.events[i];
        if (e.isController())
            continue;
        const int32_t d = SequencerTiming::pitchClass(e.note - root);
        int32_t target = 0;
        // The root is the first candidate and a later tone must be strictly nearer, so ties go to
        // the earlier one. In minor, a note 5 above the root is 2 from both third and fifth and
        // goes to the third.
        if (circleDistance(d, third) < circleDistance(d, target))
            target = third;
        if (circleDistance(d, 7) < circleDistance(d, target))
            target = 7;
        int32_t step = SequencerTiming::pitchClass(target - d);
        // Takes the shorter direction: 11 semitones up becomes 1 down.
        if (step > 6)
            step -= 12;
        int32_t n = e.note + step;
        // A move past either end of the range is folded by an octave, which keeps the chord tone:
        // 80 becomes 68 and -1 becomes 11.
        if (n < 0)
            n += 12;
        if (n > 79)
            n -= 12;
        e.note = n;
    }
}

void bakeTransposition(PhrasePattern& p, int32_t transposition, int32_t scaleKind, int32_t root)
{
    for (int32_t i = 0; i < p.count; ++i) {
        PhraseEvent& e = p.events[i];
        if (e.isController())
            continue;
        // The note goes in without the 48 that playback adds; 48 is four octaves, so its pitch
        // class is the same either way.
        const int32_t r = SequencerTiming::scaleCorrect(e.note, transposition, scaleKind, root);
        if (r >= 0 && r < 80)
            e.note = r;
    }
}

bool extendToFourBars(PhrasePattern& p)
{
    // The added 0.01 keeps a length such as 3.9999 from truncating to 3.
    int32_t l = static_cast<int32_t>(p.loopEnd - p.loopStart + 0.01f);
    // A loop of 16 beats fills the four bars already.
    if (l >= 16)
        return true;
    // The repeat step has to divide 16. Lengths 1, 2, 4 and 8 stay, 0 becomes 1, 3 is repeated
    // every 2 beats and 5..15 every 8.
    l = l <= 0 ? 1 : (l == 3 ? 2 : (l >= 5 ? 8 : l));
    // Tested before anything changes, so a refusal leaves the pattern as it was. Events outside
    // the loop still count here: 300 events with a step of 4 need 1200 places and are refused.
    if (int64_t{16 / l} * p.count > PhrasePattern::kMaxEvents)
        return false;
    for (int32_t i = p.count - 1; i >= 0; --i)
        if (!(p.events[i].start >= p.loopStart && p.events[i].start < p.loopEnd))
            deleteEvent(p, i);
    // Events are moved back only for a loop start of 1 or more; below that they keep their offset
    // from beat 0.
    if (p.loopStart >= 1.0f) {
        for (int32_t i = 0; i < p.count; ++i)
            p.events[i].start -= p.loopStart;
        p.loopEnd -= p.loopStart;
        p.loopStart = 0.0f;
    }
    // The count is fixed here because the loop below appends to the same list; a step of 4 adds
    // copies at 4, 8 and 12 beats.
    const int32_t n = p.count;
    for (int32_t k = 1; k < 16 / l; ++k)
        for (int32_t i = 0; i < n; ++i) {
            PhraseEvent e = p.events[i];
            e.start += static_cast<float>(k * l);
            // A copy that would start at the end of the four bars could never play.
            if (e.start < 16.0f)
                p.events[p.count++] = e;
        }
    p.loopEnd = 16.0f;
    p.loopStart = 0.0f;
    sortEvents(p, -1);
    repairOverlaps(p, -1);
    return true;
}

int32_t findLoopStartEvent(const PhrasePattern& p)
{
    // Needs a sorted list: the first event at or after the loop start decides, since later ones
    // lie even nearer the end. With the loop end at 8, a first event at 7.97 gives -1.
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].start >= p.loopStart)
            return p.events[i].start < p.loopEnd - 0.05f ? i : -1;
    return -1;
}

int32_t addEvent(PhrasePattern& p, float start, int32_t note, float level, bool sort, float length)
{
    if (p.count >= PhrasePattern::kMaxEvents)
        return -1;
    PhraseEvent& e = p.events[p.count];
    e = PhraseEvent();
    e.start = start;
    e.note = note;
    e.level = level;
    e.length = length;
    int32_t index = p.count++;
    if (sort) {
        // The index is followed through the sort so that the repair protects the new event and not
        // whichever one took its slot.
        index = sortEvents(p, index);
        index = repairOverlaps(p, index);
    } else {
        // The list is out of order until the caller sorts it; the mark makes a later repair favour
        // this event.
        e.flags |= PhraseEvent::Edited;
    }
    return index;
}

void importMidi(const MidiFileReader& reader, float grid, std::vector<PhraseNoteRecord>& records, PhrasePattern& out)
{
    const MidiFileEvent* events = reader.events(0);
    const int32_t n = events ? reader.eventCount(0) : 0;
    // First pass: m becomes the latest note time up to beat 16, or stays -1 without any.
    double m = -1.0;
    int32_t noteOns = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t kind = events[i].status & 0xF0;
        const double t = events[i].time;
        if (kind == 0x80 && t <= 16.0) {
            m = t > m ? t : m;
        } else if (kind == 0x90) {
            ++noteOns;
            // A note-on with velocity 0 is a note-off. Just past beat 16 it still counts as
            // 15.999, which rounds to a loop of 16.
            if (t <= 16.0)
                m = t > m ? t : m;
            else if (t < 16.01 && events[i].data2 == 0)
                m = 15.999;
        }
    }
    // Rounds to bars of four beats, ignoring up to half a beat past a bar line: 8.3 gives 8 and
    // 8.6 gives 12. A result of 0 becomes a loop of 1 beat.
    double k = std::trunc(m / 4.0);
    if (std::fmod(m, 4.0) > 0.5)
        k += 1.0;
    double loopEnd = 4.0 * k;
    loopEnd = loopEnd <= 0.0 ? 1.0 : (loopEnd > 16.0 ? 16.0 : loopEnd);
    const bool useRecords = noteOns > 0 && static_cast<int32_t>(records.size()) == noteOns;
    size_t nextRecord = 0;
    // For each key, the newest event and its start, so that a note-off can find the note it ends.
    double lastStart[128];
    int32_t lastEvent[128];
    for (int32_t key = 0; key < 128; ++key) {
        lastStart[key] = -1.0;
        lastEvent[key] = -1;
    }
    PhrasePattern& p = out;
    p.count = 0;
    p.loopEnd = static_cast<float>(loopEnd);
    p.loopStart = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const MidiFileEvent& e = events[i];
        const uint8_t kind = e.status & 0xF0;
        const int32_t key = e.data1 & 0x7F;
        double t = e.time;
        if (kind == 0x90 && e.data2 > 0) {
            if (t >= loopEnd || p.count >= PhrasePattern::kMaxEvents)
                continue;
            // The record is taken before the low-key test, so a skipped note uses up its own
            // record and the later ones stay aligned.
            const PhraseNoteRecord* record = useRecords && nextRecord < records.size() ? &records[nextRecord++]
                                                                                       : nullptr;
            if (key < 48)
                continue;
            PhraseEvent& ev = p.events[p.count];
            ev = PhraseEvent();
            ev.start = static_cast<float>(t);
            ev.note = key - 48;
            ev.level = static_cast<float>(e.data2) / 127.0f;
            // A provisional length that stands if no note-off follows.
            ev.length = grid;
            if (record) {
                // A value that is not finite falls back to the event's own default.
                ev.pan = std::isfinite(record->pan) ? record->pan : 0.5f;
                ev.cutoff = std::isfinite(record->filter) ? record->filter : 1.0f;
                ev.decay = std::isfinite(record->decay) ? record->decay : 1.0f;
            }
            lastStart[key] = t;
            lastEvent[key] = p.count++;
        } else if ((kind == 0x80 || kind == 0x90) && p.count < PhrasePattern::kMaxEvents) {
            // A release up to 0.01 beats past the loop end is pulled just inside, so the note
            // keeps its length: with a loop of 4, 4.005 becomes 3.999.
            if (t >= loopEnd && t <= loopEnd + 0.01 && e.data2 == 0)
                t = loopEnd - 0.001;
            if (t <= loopEnd && lastEvent[key] >= 0 && lastStart[key] >= 0.0)
                p.events[lastEvent[key]].length = static_cast<float>(t - lastStart[key]);
        }
    }
    records.clear();
}

const uint8_t* writeMidiFile(MidiFileWriter& writer, const PhrasePattern& p, double beatsPerMinute, int32_t& length)
{
    writer.begin("Grooviant", kNotice);
    writer.writeTempo(static_cast<float>(beatsPerMinute));
    writer.newTrack("PhraseSequencer exported MIDI");
    const int32_t n = p.count < 0 ? 0 : (p.count > PhrasePattern::kMaxEvents ? PhrasePattern::kMaxEvents : p.count);
    // Two items per event, its note-on and its note-off, written earliest first; equal
    // times go to the lower event, and within an event to the note-on.
    std::vector<uint8_t> done(static_cast<size_t>(2 * n), 0);
    double previous = 0.0;
    for (int32_t written = 0; written < 2 * n; ++written) {
        double best = 10000.0;
        int32_t chosen = -1;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t part = 0; part < 2; ++part) {
                if (done[static_cast<size_t>(2 * i + part)])
                    continue;
                const double t = part == 0 ? p.events[i].start
                                           : static_cast<double>(p.events[i].start) + p.events[i].length;
                if (t < best) {
                    best = t;
                    chosen = 2 * i + part;
                }
            }
        if (chosen < 0)
            break; // times that are no numbers or lie beyond the file
        // Marked before the filter below, so a skipped item is not chosen again.
        done[static_cast<size_t>(chosen)] = 1;
        const PhraseEvent& e = p.events[chosen / 2];
        // Both halves of a note are judged by its start, so a note-on and its note-off are written
        // or skipped together.
        if ((e.flags & PhraseEvent::Muted) || e.isController() || !(e.start >= p.loopStart && e.start < p.loopEnd))
            continue;
        // The previous time moves on only with written events, so the time of skipped ones falls
        // into the next advance.
        if (best > previous)
            writer.advanceBeats(best - previous);
        const int32_t key = clampByte(e.note + 48.0);
        // The fraction is dropped: a level of 0.7 gives 88.9 and is written as 88.
        if (chosen % 2 == 0)
            writer.writeEvent(0x90, key, clampByte(std::trunc(e.level * 127.0)));
        else
            writer.writeEvent(0x80, key, 0);
        previous = best;
    }
    return writer.finish(length);
}

std::vector<PhraseNoteRecord> noteRecords(const PhrasePattern& p, float grid)
{
    std::vector<PhraseNoteRecord> list;
    // Records follow list order, and importMidi hands them out by position, so the order matters.
    for (int32_t i = 0; i < p.count && i < PhrasePattern::kMaxEvents; ++i) {
        const PhraseEvent& e = p.events[i];
        if ((e.flags & PhraseEvent::Muted) || !(e.start >= p.loopStart && e.start < p.loopEnd))
            continue;
        PhraseNoteRecord r;
        r.decay = e.decay;
        r.filter = e.cutoff;
        r.pan = e.pan;
        r.grid = grid;
        r.glide = 0.0f;
        list.push_back(r);
    }
    return list;
}

} // namespace Vesk::Z6::Phrase
