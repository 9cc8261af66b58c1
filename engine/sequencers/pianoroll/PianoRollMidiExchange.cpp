/*
 * Turns a MIDI track into a monophonic pattern, and a pattern into MIDI bytes plus a list of the
 * per-note values that the note events do not carry. importMidi walks the events twice: the first
 * pass yields grid, offset and loop end, the second places the notes with them in a local pattern
 * that replaces out at the end. exportMidi and noteRecords apply the same mute and loop test in
 * the same order, so record n belongs to the nth exported note, and importMidi pairs them again by
 * that order.
 */
#include "engine/sequencers/pianoroll/PianoRollMidiExchange.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/MidiFileNotes.h"

#include <cmath>

namespace Vesk::Z6::PianoRoll {

namespace {
const char kNotice[] = "Exported by the Zuna piano-roll sequencer";

// The fraction is cut off, not rounded: a velocity of 0.5 gives 63.5 and is written as 63.
int32_t clampByte(double v) { return v < 0.0 ? 0 : (v > 127.0 ? 127 : static_cast<int32_t>(v)); }
} // namespace

void importMidi(const MidiFileReader& reader, double barLength, float editGrid,
                const std::vector<PhraseNoteRecord>& records, PianoRollPattern& out)
{
    const MidiFileEvent* events = reader.events(0);
    const int32_t n = events ? reader.eventCount(0) : 0;
    int32_t noteOns = 0, votes = 0;
    double earliest = 0.0, latest = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        if (!isNoteOn(events[i]))
            continue;
        const double t = events[i].time;
        // Onsets within 0.1 of a half beat fit both grids and do not vote. An onset at 0.33 is
        // nearer to 2/6 than to 3/8 and votes +1, one at 0.25 votes -1; a tie ends at 1/8.
        if (std::fabs(std::trunc(2.0 * t + 0.5) / 2.0 - t) >= 0.1)
            votes += std::fabs(t - std::trunc(6.0 * t + 0.5) / 6.0) < std::fabs(t - std::trunc(8.0 * t + 0.5) / 8.0)
                         ? 1
                         : -1;
        earliest = noteOns == 0 || t < earliest ? t : earliest;
        latest = noteOns == 0 || t > latest ? t : latest;
        ++noteOns;
    }
    const bool useList = !records.empty() && static_cast<int32_t>(records.size()) == noteOns;
    const double bar = barLength > 0.0 && std::isfinite(barLength) ? barLength : 4.0;
    // Drops whole empty bars before the first note but keeps its place in the bar: a first note at
    // 9 with 4-beat bars gives 8. With a matching record list the times stay as they are.
    const double offset = useList || noteOns == 0 ? 0.0 : earliest - SequencerTiming::positiveMod(earliest, bar);
    const double span = latest - offset;
    // The loop grows in steps of 4 beats, and only when the last onset lies more than half a beat
    // into the next step: a span of 5 gives 8, a span of 4.3 stays at 4.
    double loopEnd = 4.0 * std::trunc(span / 4.0);
    if (SequencerTiming::positiveMod(span, 4.0) > 0.5)
        loopEnd += 4.0;
    loopEnd = loopEnd <= 0.0 ? 4.0 : (loopEnd > 16.0 ? 16.0 : loopEnd);
    double q = votes > 0 ? 1.0 / 6.0 : 0.125;
    if (useList && std::isfinite(records[0].grid) && records[0].grid > 0.001f && records[0].grid <= 4.0f)
        q = records[0].grid;

    PianoRollPattern p;
    p.count = 0;
    p.loopEnd = static_cast<float>(loopEnd);
    p.loopStart = 0.0f;
    // Index of the last event placed for each key, so that a note-off finds its note; valid only
    // until events are deleted below.
    int32_t byKey[128];
    for (int32_t& k : byKey)
        k = -1;
    size_t nextRecord = 0;
    for (int32_t i = 0; i < n; ++i) {
        const MidiFileEvent& e = events[i];
        const int32_t key = e.data1 & 0x7F;
        if (isNoteOn(e)) {
            // The record is taken before the note can be skipped, otherwise the notes after a
            // skipped one would get the wrong records.
            const PhraseNoteRecord* record = useList && nextRecord < records.size() ? &records[nextRecord++] : nullptr;
            const double s = q * std::floor((e.time - offset + q / 2.0) / q);
            if (s >= loopEnd || p.count >= PianoRollPattern::kMaxEvents)
                continue;
            PianoRollEvent& ev = p.events[p.count];
            ev = PianoRollEvent();
            ev.start = static_cast<float>(s);
            ev.length = editGrid;
            ev.note = key - 48;
            ev.velocity = static_cast<float>(e.data2) / 127.0f;
            if (record) {
                ev.decay = record->decay;
                ev.filter = record->filter;
                ev.pan = record->pan;
                if (record->glide > 0.0f)
                    ev.flags |= PianoRollEvent::Glide;
            }
            byKey[key] = p.count++;
        } else if (isNoteOff(e)) {
            const double end = std::floor((e.time - offset + q / 2.0) / q);
            // A note-off past the loop end is ignored, which leaves the note at editGrid length.
            if (end * q > loopEnd || byKey[key] < 0)
                continue;
            PianoRollEvent& ev = p.events[byKey[key]];
            ev.length = static_cast<float>(end * q - ev.start);
        }
    }
    // Removes notes whose on and off fell on the same step. Going backwards keeps the indices
    // still to be visited valid.
    for (int32_t i = p.count - 1; i >= 0; --i)
        if (p.events[i].length < q / 2.0)
            deleteEvent(p, i);
    // Starting from the last event lets it cut the earlier ones before they get their turn. One
    // call can delete several events, hence the test against the current count.
    for (int32_t i = p.count - 1; i >= 0; --i)
        if (i < p.count)
            resolveOverlaps(p, i, editGrid);
    out = p;
}

const uint8_t* exportMidi(MidiFileWriter& writer, const PianoRollPattern& p, double beatsPerMinute, int32_t& length)
{
    writer.begin("Grooviant", kNotice);
    writer.writeTempo(static_cast<float>(beatsPerMinute));
    writer.newTrack("PhraseSequencer exported MIDI");
    double last = 0.0;
    const int32_t count = p.count < 0
                              ? 0
                              : (p.count > PianoRollPattern::kMaxEvents ? PianoRollPattern::kMaxEvents : p.count);
    for (int32_t i = 0; i < count; ++i) {
        const PianoRollEvent& e = p.events[i];
        // Written as a negated range test so that a NaN start is skipped too.
        if ((e.flags & PianoRollEvent::Muted) || !(e.start >= p.loopStart && e.start < p.loopEnd))
            continue;
        const int32_t key = clampByte(e.note + 48.0);
        // last is where the previous note ended, so only the gap is advanced: after a note at 1 of
        // length 0.5, a note at 2 advances 0.5. Times count from the pattern start, not from
        // loopStart.
        if (last < e.start)
            writer.advanceBeats(e.start - last);
        writer.writeEvent(0x90, key, clampByte(e.velocity * 127.0));
        const double held = e.length > 0.0f ? e.length : 0.0;
        writer.advanceBeats(held);
        writer.writeEvent(0x80, key, 0);
        last = e.start + held;
    }
    return writer.finish(length);
}

std::vector<PhraseNoteRecord> noteRecords(const PianoRollPattern& p, float editGrid)
{
    std::vector<PhraseNoteRecord> list;
    for (int32_t i = 0; i < p.count && i < PianoRollPattern::kMaxEvents; ++i) {
        const PianoRollEvent& e = p.events[i];
        if ((e.flags & PianoRollEvent::Muted) || !(e.start >= p.loopStart && e.start < p.loopEnd))
            continue;
        PhraseNoteRecord r;
        r.decay = e.decay;
        r.filter = e.filter;
        r.pan = e.pan;
        r.grid = editGrid;
        // importMidi sets the glide flag for any value above 0.
        r.glide = (e.flags & PianoRollEvent::Glide) ? 1.0f : 0.0f;
        list.push_back(r);
    }
    return list;
}

} // namespace Vesk::Z6::PianoRoll
