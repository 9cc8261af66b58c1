/*
 * Works on slice patterns: reads and writes their byte record, edits the event list, fills the
 * display block, converts to and from MIDI and makes random variations. Events sit in a fixed
 * array whose first count entries are in use, and the index lookups and gap checks rely on time
 * order. insert and erase keep that order, while the window exchange moves events and then calls
 * sort. Both MIDI directions place slice 0 at note 48 and use controller 119 for a tag sent ahead
 * of its note. Times are in beats, 4 to a bar.
 */
#include "engine/sequencers/slices/SlicePattern.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/MidiFileNotes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

// The record is count, loopEnd, the used events at 48 bytes each and loopStart right after them,
// 12 + 48 * n bytes in all. With 16 events that is 780 bytes with loopStart at 776. readBlock
// finds loopStart from the length, so both must change together.
void SliceVariation::writeBlock(uint8_t* out) const
{
    const int32_t n = count < 0 ? 0 : (count > kEvents ? kEvents : count);
    std::memcpy(out, &n, 4);
    std::memcpy(out + 4, &loopEnd, 4);
    std::memcpy(out + 8, events, static_cast<size_t>(n) * 48);
    std::memcpy(out + 8 + n * 48, &loopStart, 4);
}

namespace SlicePattern {

namespace {

using SequencerTiming::positiveMod;

const char kNotice[] = "Slice pattern exported by Zuna";

// clampf lets NaN through, as both of its comparisons are false for it, so readBlock needs this
// test before it clamps.
bool finite(const SliceEvent& e)
{
    for (float f : {e.time, e.level, e.pitch, e.pan, e.filter, e.decay})
        if (!std::isfinite(f))
            return false;
    return true;
}

float clampf(float v, float low, float high) { return v < low ? low : (v > high ? high : v); }

// The smallest gap between consecutive events, the gap from the last to the next bar line
// included.
double smallestGap(const SliceVariation& v)
{
    if (v.count <= 0)
        return 0.0;
    // A last event at 15.5 gives 0.5 here. The differences below are true gaps only while the
    // events are sorted.
    double gap = positiveMod(16.0 - v.events[v.count - 1].time, 4.0);
    for (int32_t i = 1; i < v.count; ++i)
        gap = std::min(gap, static_cast<double>(v.events[i].time) - v.events[i - 1].time);
    return gap;
}

// With a chance of about 0.8 an event takes its own position as slice number; otherwise it keeps
// the slice it has.
void resetSlices(SliceVariation& v, Random15& random)
{
    for (int32_t i = 0; i < v.count; ++i)
        if (random.unit() < 0.8f)
            v.events[i].slice = i;
}

// One pass of the window exchange: per bar two windows of one width swap places by whole
// half beats. Answers the last shift.
double exchangeWindows(SliceVariation& v, Random15& random)
{
    // Drawn once per pass, so every bar gets the same windows.
    const double w = random.next(), a = random.next(), b = random.next();
    // The small addend lets a loop just short of a bar line count as full: 7.95 beats give 1.9875
    // + 0.025, so 2 bars.
    const int32_t bars = static_cast<int32_t>(v.loopEnd * 0.25 + 0.025);
    double shift = 0.0;
    for (int32_t j = 0; j < bars; ++j) {
        // Draws of 0 to 32767 make o 0 to 2 beats wide. The factor 2 - o keeps each window in its
        // own half of the bar: with o = 1, t lies 0 to 1 beats into the bar and r 2 to 3.
        const double o = w * 0.00006103702;
        const double t = 4.0 * j + (2.0 - o) * a * 0.00003051851;
        const double r = 4.0 * j + (2.0 - o) * b * 0.00003051851 + 2.0;
        // Cut to whole half beats, so moved events keep their place within the half beat: t = 0.25
        // and r = 2.9 differ by 2.65, which becomes 2.5.
        shift = (r - t) - std::fmod(r - t, 0.5);
        for (int32_t i = 0; i < v.count; ++i) {
            SliceEvent& e = v.events[i];
            if (e.time >= t && e.time <= t + o)
                e.time = static_cast<float>(e.time + shift);
            else if (e.time >= r && e.time <= r + o)
                e.time = static_cast<float>(e.time - shift);
        }
        // The moves can break the time order, and resetSlices and smallestGap both work by
        // position in the array.
        sort(v);
    }
    return shift;
}

// Accepts an exchange whose smallest gap is at least 70 percent of the original's, so 0.25 beats
// may shrink to 0.175. If the original opens more than one beat in, its first event may also shift
// by one beat at most. Empty patterns pass.
bool spacingHolds(const SliceVariation& v, const SliceVariation& first)
{
    if (v.count <= 0 || first.count <= 0)
        return true;
    if (smallestGap(v) < 0.7 * smallestGap(first))
        return false;
    return !(first.events[0].time > 1.0f && std::fabs(v.events[0].time - first.events[0].time) > 1.0f);
}

// A 0..1 value moved towards 1 (r > 0) or 0 (r < 0) by the depth.
float spread(float v, float r, float depth) { return r >= 0.0f ? v + r * depth * (1.0f - v) : v * (1.0f + r * depth); }

// Maps -1..1 to 0..1 for spread and back: v = 0 with r = 0.5 and depth 1 goes from 0.5 to 0.75 and
// ends at 0.5.
float spreadBipolar(float v, float r, float depth) { return spread((v + 1.0f) * 0.5f, r, depth) * 2.0f - 1.0f; }

// randomize picks a row by its counter. The columns switch on the window exchange, the repeated
// slices and the random slices, in that order.
const int8_t kSchemes[10][3] = {
    {0, 0, 1}, {0, 1, 1}, {0, 1, 1}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}, {0, 0, 1}, {1, 1, 1},
};

} // namespace

// out is written only after every check has passed, so a rejected block leaves the caller's
// pattern as it was.
bool readBlock(const void* data, int32_t length, SliceVariation& out)
{
    if (!data || length < 8 || length > SliceVariation::kBytes)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t count = 0;
    float loopEnd = 0.0f;
    std::memcpy(&count, bytes, 4);
    std::memcpy(&loopEnd, bytes + 4, 4);
    // count is bounded before it is multiplied, so the product cannot overflow, and the length
    // must cover all events before they are copied.
    if (count < 0 || count > SliceVariation::kEvents || length < 8 + count * 48 || !std::isfinite(loopEnd))
        return false;
    SliceVariation v;
    v.count = count;
    v.loopEnd = clampf(loopEnd, 0.0f, SliceVariation::kLongest);
    std::memcpy(v.events, bytes + 8, static_cast<size_t>(count) * 48);
    for (int32_t i = 0; i < count; ++i) {
        SliceEvent& e = v.events[i];
        if (!finite(e))
            return false;
        // Values outside their ranges are brought into them: every later use can rely on them.
        e.time = clampf(e.time, 0.0f, SliceVariation::kLongest);
        e.slice = std::clamp(e.slice, kLowestSlice, kHighestSlice);
        e.source = std::clamp(e.source, 0, kHighestSlice);
        e.flags &= SliceEvent::Muted | SliceEvent::Reverse; // audition marks are the module's own
        e.reserved[0] = e.reserved[1] = e.reserved[2] = 0;
        e.level = clampf(e.level, 0.0f, 1.0f);
        e.pitch = clampf(e.pitch, -1.0f, 1.0f);
        e.pan = clampf(e.pan, -1.0f, 1.0f);
        e.filter = clampf(e.filter, 0.0f, 1.0f);
        e.decay = clampf(e.decay, 0.0f, 1.0f);
    }
    // The loop start follows the events, or sits at the end of a whole record.
    int32_t at = -1;
    // With 16 events a length of 780 puts the loop start at 776. A length that fits neither form
    // leaves it at 0.
    if (length == count * 48 + 12)
        at = count * 48 + 8;
    else if (length == SliceVariation::kBytes)
        at = SliceVariation::kBytes - 4;
    float start = 0.0f;
    if (at >= 0)
        std::memcpy(&start, bytes + at, 4);
    // NaN fails the comparison too and becomes 0.
    v.loopStart = start >= 0.1f && start <= 16.0f ? start : 0.0f;
    for (int32_t i = count; i < SliceVariation::kEvents; ++i)
        v.events[i] = SliceEvent{};
    out = v;
    return true;
}

// Finds the first event at or after the loop start, with 0.01 beats of slack. If that event lies
// within 0.05 beats of the loop end or beyond it, the answer is -1. Needs sorted events.
int32_t restartIndex(const SliceVariation& v)
{
    for (int32_t i = 0; i < v.count; ++i)
        if (v.events[i].time >= v.loopStart - 0.01f)
            return v.events[i].time < v.loopEnd - 0.05f ? i : -1;
    return -1;
}

// One past the last event inside the loop. With loopEnd 4 an event at 3.97 already counts as
// outside.
int32_t endIndex(const SliceVariation& v)
{
    for (int32_t i = 0; i < v.count; ++i)
        if (v.events[i].time > v.loopEnd - 0.05f)
            return i;
    return v.count < 0 ? 0 : v.count;
}

void sort(SliceVariation& v)
{
    std::stable_sort(v.events, v.events + v.count,
                     [](const SliceEvent& a, const SliceEvent& b) { return a.time < b.time; });
}

SliceEvent defaultEvent(float time, int32_t slice, float level)
{
    SliceEvent e;
    e.time = time;
    e.slice = slice;
    e.level = level;
    return e;
}

// An index outside the used part is ignored. The freed last slot is reset, so no old event stays
// behind the count.
void erase(SliceVariation& v, int32_t i)
{
    if (i < 0 || i >= v.count)
        return;
    std::memmove(v.events + i, v.events + i + 1, static_cast<size_t>(v.count - i - 1) * sizeof(SliceEvent));
    --v.count;
    v.events[v.count] = SliceEvent{};
}

// Needs a sorted list and keeps it sorted, placing the new event after those with the same time.
// Answers its index, or -1 with the list unchanged when it is full.
int32_t insert(SliceVariation& v, const SliceEvent& e)
{
    if (v.count >= SliceVariation::kEvents)
        return -1;
    int32_t i = v.count;
    while (i > 0 && v.events[i - 1].time > e.time) {
        v.events[i] = v.events[i - 1];
        --i;
    }
    v.events[i] = e;
    ++v.count;
    return i;
}

// The block is a 20-byte header, its first four bytes zero, then five arrays of kEvents 4-byte
// entries: time, a fixed 0.25, slice, value and muted flag. Entries past the count stay zero.
void buildDisplay(const SliceVariation& v, int32_t view, uint8_t out[kDisplayBytes])
{
    std::memset(out, 0, kDisplayBytes);
    int32_t highest = 0;
    for (int32_t i = 0; i < v.count; ++i)
        highest = std::max(highest, v.events[i].slice + 1);
    std::memcpy(out + 4, &v.count, 4);
    std::memcpy(out + 8, &highest, 4);
    std::memcpy(out + 12, &v.loopEnd, 4);
    std::memcpy(out + 16, &v.loopStart, 4);
    constexpr int32_t n = SliceVariation::kEvents;
    auto put = [out](int32_t array, int32_t i, const void* value) {
        std::memcpy(out + 20 + (array * n + i) * 4, value, 4);
    };
    const float quarter = 0.25f;
    for (int32_t i = 0; i < v.count && i < n; ++i) {
        const SliceEvent& e = v.events[i];
        int32_t value = 0;
        // Each view is scaled to 0..100 with bipolar values centred, so pitch 0 gives 50. A view
        // outside 0 to 4 shows reverse.
        switch (view) {
        case 0: value = static_cast<int32_t>(e.level * 100.0f); break;
        case 1: value = static_cast<int32_t>((e.pitch + 1.0f) * 50.0f); break;
        case 2: value = static_cast<int32_t>(e.filter * 100.0f); break;
        case 3: value = static_cast<int32_t>(e.decay * 100.0f); break;
        case 4: value = static_cast<int32_t>((e.pan + 1.0f) * 50.0f); break;
        default: value = e.reversed() ? 100 : 0; break;
        }
        const int32_t flags = e.flags & SliceEvent::Muted;
        put(0, i, &e.time);
        put(1, i, &quarter);
        put(2, i, &e.slice);
        put(3, i, &value);
        put(4, i, &flags);
    }
}

bool fromSlices(const std::vector<float>& beats, const std::vector<int32_t>& sources, SliceVariation& v,
                uint8_t tags[SliceVariation::kEvents])
{
    // beats holds each slice's start and, last, the loop's end.
    if (beats.empty() || beats.size() - 1 > static_cast<size_t>(SliceVariation::kEvents))
        return false;
    double c = 0.0;
    for (float b : beats)
        if (std::isfinite(b) && b <= 16.0f)
            c = std::max(c, static_cast<double>(b));
    // More than half a beat past a bar line opens another bar: 8.4 gives a loop of 8 beats, 8.6
    // one of 12.
    double end = 4.0 * std::floor(c / 4.0);
    if (std::fmod(c, 4.0) > 0.5)
        end += 4.0;
    v.loopEnd = static_cast<float>(end);
    v.count = 0;
    for (size_t i = 0; i < beats.size(); ++i) {
        const float b = beats[i];
        if (!(std::isfinite(b) && b >= 0.0f && b <= 16.0f && b < v.loopEnd - 0.1f))
            continue;
        // Slices are numbered by accepted beats, while the source is looked up by the original
        // position i. tags follows the slice numbers, which is how toMidi reads it.
        SliceEvent e = defaultEvent(b, v.count, SliceEvent::kImportLevel);
        e.source = i < sources.size() ? sources[i] : 0;
        tags[v.count] = static_cast<uint8_t>(e.source & 0xFF);
        v.events[v.count++] = e;
        // beats can hold one entry more than there are event slots, so the count is checked here
        // as well.
        if (v.count >= SliceVariation::kEvents)
            break;
    }
    for (int32_t i = v.count; i < SliceVariation::kEvents; ++i)
        v.events[i] = SliceEvent{};
    return true;
}

// Goes over track 0 twice: first for the time span and the number of note-ons, then to fill one
// slot per point in time. The result is gathered in out and reaches v at the end.
void fromMidi(const MidiFileReader& reader, double barLength, bool twoChannels,
              const std::vector<SliceParameterRecord>& records, SliceVariation& v,
              uint8_t tags[SliceVariation::kEvents])
{
    const MidiFileEvent* events = reader.events(0);
    const int32_t n = events ? reader.eventCount(0) : 0;
    const double bar = barLength > 0.0 && std::isfinite(barLength) ? barLength : 4.0;
    double c = 0.0, d = 0.0;
    int32_t notes = 0, noteOns = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!isNoteOn(events[i]) && !isNoteOff(events[i]))
            continue;
        const double t = events[i].time;
        c = notes == 0 ? t : std::min(c, t);
        d = notes == 0 ? t : std::max(d, t);
        ++notes;
        noteOns += isNoteOn(events[i]) ? 1 : 0;
    }
    // Records are matched to notes by order alone, so they count only when there is exactly one
    // per note-on.
    const bool useRecords = !records.empty() && static_cast<int32_t>(records.size()) == noteOns;
    // With records the times stay as they are. Otherwise the origin moves back to the bar line at
    // or before the first note: a first note at 5 in 4-beat bars gives 5 - 1 = 4.
    if (useRecords || notes == 0)
        c = 0.0;
    else
        c -= positiveMod(c, bar);
    // The limit keeps the cast in range for very long spans. A span of 7.9 in 4-beat bars gives 1
    // full bar and a rest of 3.9, so 2 bars and a loop of 8 beats.
    int32_t bars = static_cast<int32_t>(std::min((d - c) / bar, 1e6));
    if (positiveMod(d - c, bar) > 0.5)
        ++bars;
    const double loopEnd = bars <= 0 ? 4.0 : std::min(4.0 * bars, 16.0);

    SliceVariation out;
    out.loopEnd = static_cast<float>(loopEnd);
    out.loopStart = 0.0f;
    int32_t slot = -1;
    bool haveSlotTime = false;
    double slotTime = 0.0;
    bool filled[SliceVariation::kEvents] = {};
    int32_t tag = 0;
    size_t record = 0;
    for (int32_t i = 0; i < n; ++i) {
        const MidiFileEvent& e = events[i];
        const double t = e.time - c;
        const bool opensNew = !haveSlotTime || std::fabs(e.time - slotTime) > 0.01;
        // A controller opens the slot that a note at the same time then fills. Number 119 also
        // sets the tag that following notes take as their source.
        if ((e.status & 0xF0) == 0xB0 && t < loopEnd - 0.05) {
            if (opensNew && slot + 1 < SliceVariation::kEvents) {
                ++slot;
                out.events[slot] = defaultEvent(static_cast<float>(t), 0, SliceEvent::kImportLevel);
                out.events[slot].source = tag;
                slotTime = e.time;
                haveSlotTime = true;
            }
            if (e.data1 == 119)
                tag = e.data2;
            continue;
        }
        if (!isNoteOn(e) || !(t + 0.1 < loopEnd))
            continue;
        const int32_t channel = e.status & 0x0F;
        if (twoChannels && channel > 1)
            continue;
        const SliceParameterRecord* r = useRecords && record < records.size() ? &records[record] : nullptr;
        // A note within 0.02 beats of the slot's time belongs to that slot. The first one fills
        // it, and further notes of a chord are dropped.
        if (!haveSlotTime || std::fabs(e.time - slotTime) > 0.02) {
            if (slot + 1 >= SliceVariation::kEvents)
                continue;
            ++slot;
            slotTime = e.time;
            haveSlotTime = true;
        } else if (slot < 0 || filled[slot]) {
            continue;
        }
        ++record;
        SliceEvent& ev = out.events[slot];
        // Note 50 is slice 2. In two-channel mode the second channel lies 128 higher, so the same
        // note there is slice 130.
        ev = defaultEvent(static_cast<float>(t), e.data1 - 48 + (twoChannels && channel == 1 ? 128 : 0),
                          static_cast<float>(e.data2) / 127.0f);
        ev.source = tag;
        if (twoChannels)
            tags[slot] = static_cast<uint8_t>(tag);
        if (r) {
            ev.pitch = clampf(r->pitch, -1.0f, 1.0f);
            ev.decay = clampf(r->decay, 0.0f, 1.0f);
            ev.filter = clampf(r->filter, 0.0f, 1.0f);
            ev.pan = clampf(r->pan, -1.0f, 1.0f);
            if (r->reverse > 0.0f)
                ev.flags |= SliceEvent::Reverse;
        }
        filled[slot] = true;
    }
    out.count = slot + 1;
    v = out;
}

const uint8_t* toMidi(MidiFileWriter& writer, const SliceVariation& v, const uint8_t tags[SliceVariation::kEvents],
                      double beatsPerMinute, int32_t& length)
{
    writer.begin("Grooviant", kNotice);
    writer.writeTempo(static_cast<float>(beatsPerMinute));
    writer.newTrack("SliceSequencer exported MIDI");
    double now = 0.0;
    int32_t open = -1;
    // Writes the distance from the last position and moves now along with it. A time at or before
    // now adds nothing, so the track never runs backwards.
    auto advanceTo = [&](double t) {
        if (t > now) {
            writer.advanceBeats(t - now);
            now = t;
        }
    };
    const int32_t count = std::clamp(v.count, 0, SliceVariation::kEvents);
    for (int32_t i = 0; i < count; ++i) {
        const SliceEvent& e = v.events[i];
        // A note sounds until the next event. This stands before the skip test below, so a muted
        // event still ends the note before it.
        if (open >= 0 && e.time > 0.0f) {
            advanceTo(e.time);
            writer.writeEvent(0x80, open, 0);
            open = -1;
        }
        const int32_t note = e.slice + 48;
        // A slice beyond what a MIDI note can name is left out rather than written as a
        // status byte.
        if (e.muted() || !(e.time >= v.loopStart && e.time < v.loopEnd) || note < 0 || note > 127)
            continue;
        advanceTo(e.time);
        // Masked to the 7 bits a MIDI data byte can hold. It goes out ahead of the note because
        // fromMidi gives a note the last tag it has read.
        const int32_t tag = e.slice >= 0 && e.slice < SliceVariation::kEvents ? tags[e.slice] & 0x7F : 0;
        writer.writeEvent(0xB0, 119, tag);
        writer.writeEvent(0x90, note, std::clamp(static_cast<int32_t>(e.level * 127.0f), 0, 127));
        open = note;
        // No later event can close the last note, so it ends 0.01 beats before the loop end.
        if (i == count - 1) {
            advanceTo(static_cast<double>(v.loopEnd) - 0.01);
            writer.writeEvent(0x80, open, 0);
            open = -1;
        }
    }
    return writer.finish(length);
}

// Lists the unmuted events inside the loop in event order, because fromMidi hands records to notes
// by order.
std::vector<SliceParameterRecord> parameterRecords(const SliceVariation& v, float grid)
{
    std::vector<SliceParameterRecord> list;
    for (int32_t i = 0; i < v.count; ++i) {
        const SliceEvent& e = v.events[i];
        if (e.muted() || !(e.time >= v.loopStart && e.time < v.loopEnd))
            continue;
        SliceParameterRecord r;
        r.pitch = e.pitch;
        r.decay = e.decay;
        r.filter = e.filter;
        r.pan = e.pan;
        r.reverse = e.reversed() ? 1.0f : 0.0f;
        r.grid = grid;
        list.push_back(r);
    }
    return list;
}

// Makes one variation. The caller keeps counter between calls; it steps through the ten schemes
// and moves on only when a reordering runs. first is the pattern that schemes return to.
void randomize(SliceVariation& v, const SliceVariation& first, const RandomSettings& s, int32_t& counter,
               Random15& random)
{
    const float d = clampf(s.depth, 0.0f, 1.0f);
    if (s.reorder && d > 0.0f) {
        if (counter < 0 || counter > 9)
            counter = 0;
        const int8_t* row = kSchemes[counter];
        // Squaring makes low depths milder: d = 0.5 gives e = 0.25.
        const double e = static_cast<double>(d) * d;
        // Counters 0, 3, 6 and 9 skip this reset, but rows 3 and 9 run the exchange, which starts
        // from first itself. So only 0 and 6 build on the current v.
        if (counter % 3 != 0)
            v = first;
        if (row[0]) {
            // Bounded: a pattern no exchange can keep spaced stays as it was.
            bool found = false;
            for (int32_t attempt = 0; attempt < 64 && !found; ++attempt) {
                v = first;
                // The bracket is negative, so the subtraction adds passes: draws up to 32767 give
                // 1 to 3 passes at e = 1 and at most 2 at e = 0.25.
                const int32_t passes = 1 - static_cast<int32_t>(random.next() * (-(e * 7.629627e-5) - 0.000015259255));
                double shift = 0.0;
                for (int32_t p = 0; p < passes; ++p) {
                    shift = exchangeWindows(v, random);
                    resetSlices(v, random);
                }
                // shift is a multiple of 0.5, so this asks for a move of at least one beat in the
                // last pass.
                found = shift >= 0.6 && spacingHolds(v, first);
            }
            if (!found)
                v = first;
        }
        if (row[1]) {
            if (!row[0])
                resetSlices(v, random);
            for (int32_t i = 1; i < v.count; ++i) {
                const double r = random.unit();
                // At e = 1 an event repeats the slice before it when r exceeds 0.59. Above 0.84
                // the next event gets it too, which makes three in a row.
                if (r > 0.99 - 0.4 * e) {
                    v.events[i].slice = v.events[i - 1].slice;
                    if (r > 0.99 - 0.15 * e && i + 1 < v.count)
                        v.events[i + 1].slice = v.events[i].slice;
                }
            }
        }
        if (row[2]) {
            for (int32_t i = 0; i < v.count; ++i) {
                const double r = random.unit();
                if (!(r > 0.95 - 0.3 * e))
                    continue;
                // Taking off 0.1 keeps the number below count even for a draw of 1: 8 events give
                // at most 7.9, cut to 7.
                const int32_t slice = static_cast<int32_t>((v.count - 0.1) * random.unit());
                v.events[i].slice = slice;
                const double inBar = positiveMod(v.events[i].time, 4.0);
                // High draws put the slice at the same place in every bar, less often near the
                // bar's end. At e = 0.25 a hit already needs r above 0.875, so up to 3.3 beats
                // into the bar each hit is copied.
                if (r > (inBar > 3.3 ? 0.92 : 0.85))
                    for (int32_t j = 0; j < v.count; ++j)
                        if (std::fabs(positiveMod(v.events[j].time, 4.0) - inBar) <= 0.05)
                            v.events[j].slice = slice;
            }
        }
        counter = (counter + 1) % 10;
    }
    for (int32_t i = 0; i < v.count; ++i) {
        SliceEvent& ev = v.events[i];
        if (s.level)
            ev.level = clampf(spread(ev.level, random.bipolar(), d), 0.0f, 1.0f);
        if (s.pitch)
            ev.pitch = clampf(spreadBipolar(ev.pitch, random.bipolar(), d), -1.0f, 1.0f);
        if (s.filter)
            ev.filter = clampf(spread(ev.filter, random.bipolar(), d), 0.0f, 1.0f);
        if (s.decay)
            ev.decay = clampf(spread(ev.decay, random.bipolar(), d), 0.0f, 1.0f);
        if (s.pan)
            ev.pan = clampf(spreadBipolar(ev.pan, random.bipolar(), d), -1.0f, 1.0f);
        if (s.reverse) {
            const float r = random.bipolar();
            // At d = 0.5 only draws above 0.5 switch reverse on; the others clear it.
            const bool on = r > 1.0f - d;
            ev.flags = on ? (ev.flags | SliceEvent::Reverse) : (ev.flags & ~SliceEvent::Reverse);
            // The result, on or off, also goes to events at the same place in other bars. Later
            // events draw again and can overwrite it, so the last such draw wins.
            if (r > -0.6f) {
                const double inBar = positiveMod(ev.time, 4.0);
                for (int32_t j = 0; j < v.count; ++j)
                    if (std::fabs(positiveMod(v.events[j].time, 4.0) - inBar) <= 0.05)
                        v.events[j].flags = on ? (v.events[j].flags | SliceEvent::Reverse)
                                               : (v.events[j].flags & ~SliceEvent::Reverse);
            }
        }
    }
}

} // namespace SlicePattern

} // namespace Vesk::Z6
