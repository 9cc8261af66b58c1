/*
 * Turns the bytes of a Standard MIDI File into one list of messages timed in seconds, and builds
 * such files from single events. On reading, the tracks put their events, in absolute ticks, into
 * one shared list. That list is sorted by tick, has some note-offs moved forward, and is then
 * walked once to turn ticks into seconds and fill the tempo map. The steps depend on that order:
 * the reordering looks at runs of equal ticks, and the held keys are released last, from the
 * finished list. Writing goes the other way: events are stored as ready bytes with their tick,
 * then sorted and given delta times when the file is asked for.
 */
#include "tools/zuna-host/MidiFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

namespace zunahost {

namespace {

// A cursor over bytes it does not own, so the buffer must outlive it. m_pos never passes m_size,
// which keeps the subtraction in remaining() from wrapping. A failed be() or vlq() may already
// have consumed bytes, so callers give up rather than retry.
class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    std::size_t remaining() const { return m_size - m_pos; }
    bool byte(uint8_t& b)
    {
        if (m_pos >= m_size)
            return false;
        b = m_data[m_pos++];
        return true;
    }
    bool peek(uint8_t& b) const
    {
        if (m_pos >= m_size)
            return false;
        b = m_data[m_pos];
        return true;
    }
    bool be(int bytes, uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            uint8_t b;
            if (!byte(b))
                return false;
            value = (value << 8) | b;
        }
        return true;
    }
    // A variable-length quantity of at most four bytes.
    bool vlq(uint32_t& value)
    {
        // Seven bits a byte, high group first, with the top bit meaning that more follows: 81 48
        // gives (1 << 7) | 0x48 = 200. A fourth byte that still has its top bit set makes the read
        // fail.
        value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!byte(b))
                return false;
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    bool skip(uint32_t n)
    {
        // Compared with what is left rather than added to m_pos first, so a huge length from the
        // file cannot overflow the sum.
        if (n > remaining())
            return false;
        m_pos += n;
        return true;
    }
    const uint8_t* here() const { return m_data + m_pos; }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// An event between the two passes: tick is absolute, message.seconds stays 0 until the ticks are
// converted, and microsPerQuarter has a meaning for Tempo only.
struct TickEvent {
    enum Kind { Message, Tempo, End };
    uint64_t tick;
    int order; // file order, to keep equal ticks stable
    Kind kind;
    uint32_t microsPerQuarter;
    MidiMessage message;
    int track = 0;
};

bool isNoteOn(const TickEvent& e)
{
    // A note-on with velocity 0 is a note-off in MIDI, so it is refused here and accepted by
    // isNoteOff.
    const MidiMessage& m = e.message;
    return e.kind == TickEvent::Message && !m.isSysEx() && (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0;
}

bool isNoteOff(const TickEvent& e)
{
    const MidiMessage& m = e.message;
    const int status = m.bytes[0] & 0xF0;
    return e.kind == TickEvent::Message && !m.isSysEx() && (status == 0x80 || (status == 0x90 && m.bytes[2] == 0));
}

// On one tick, where a note of one track or channel ends and one of another begins on the same
// key (instruments may not tell channels apart), the end goes first, so that it does not cut
// off the note just begun. The order within one channel of one track stays.
void endsBeforeBeginnings(std::vector<TickEvent>& events)
{
    // Needs the events sorted by tick, since each pass takes one run of equal ticks, from first up
    // to last.
    for (std::size_t first = 0; first < events.size();) {
        std::size_t last = first;
        while (last < events.size() && events[last].tick == events[first].tick)
            ++last;
        for (std::size_t off = first; off < last; ++off) {
            if (!isNoteOff(events[off]))
                continue;
            const uint8_t key = events[off].message.bytes[1];
            const auto onOfKey = [&](std::size_t i) {
                return isNoteOn(events[i]) && events[i].message.bytes[1] == key;
            };
            const auto own = [&](std::size_t i) {
                return events[i].track == events[off].track
                       && (events[i].message.bytes[0] & 0x0F) == (events[off].message.bytes[0] & 0x0F);
            };
            // Finds the earliest note-on of this key on the tick that belongs to another track or
            // channel; the note-off would move to just before it.
            std::size_t to = first;
            while (to < off && !(onOfKey(to) && !own(to)))
                ++to;
            // A note-on of the same track and channel between that place and the note-off is the
            // note it ends. Moving the note-off ahead of it would leave that note sounding, so it
            // then stays.
            bool ownOn = false;
            for (std::size_t i = to; i < off; ++i)
                ownOn = ownOn || (onOfKey(i) && own(i));
            // The rotation puts the note-off at to and shifts the events between one place later,
            // their order kept: on A, controller, off B becomes off B, on A, controller.
            if (to < off && !ownOn)
                std::rotate(events.begin() + static_cast<std::ptrdiff_t>(to),
                            events.begin() + static_cast<std::ptrdiff_t>(off),
                            events.begin() + static_cast<std::ptrdiff_t>(off) + 1);
        }
        first = last;
    }
}

int dataBytes(uint8_t status)
{
    // Program change and channel pressure carry one data byte, the other channel messages two.
    // System messages must be handled before this is asked.
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    default: return 2;
    }
}

// Reads one track whose time starts at tick; tick ends at the track's last event, and ended
// tells whether the track closed with its end-of-track event.
bool readTrack(Reader& r, std::vector<TickEvent>& out, int& order, MidiSequence& seq, uint64_t& tick, bool& ended,
               std::string& error)
{
    ended = false;
    // The last channel status, or 0 before the first. Meta and system-exclusive events leave it
    // alone, so data bytes after one still continue the earlier channel status.
    uint8_t running = 0;
    std::vector<uint8_t> sysex; // a system-exclusive message still open
    uint64_t sysexTick = 0;
    while (!r.atEnd()) {
        uint32_t delta = 0;
        if (!r.vlq(delta)) {
            error = "a delta time runs past the track";
            return false;
        }
        tick += delta;
        uint8_t status = 0;
        if (!r.peek(status)) {
            error = "a track ends inside an event";
            return false;
        }
        // Only a byte with its top bit set is consumed as a status. Otherwise the peeked byte is
        // already the first data byte and must stay for the message loop below.
        if (status & 0x80)
            r.byte(status);
        else if (running)
            status = running;
        else {
            error = "data without a status byte";
            return false;
        }
        if (status == 0xFF) {
            uint8_t type = 0;
            uint32_t length = 0;
            // The length is checked before the data is looked at, so p[0] to p[length - 1] lie
            // inside the track and the later skip cannot fail.
            if (!r.byte(type) || !r.vlq(length) || length > r.remaining()) {
                error = "a meta event runs past the track";
                return false;
            }
            const uint8_t* p = r.here();
            if (type == 0x51 && length == 3) {
                // Microseconds per quarter note in three bytes, high byte first: 07 A1 20 is
                // 500000, or 120 beats a minute. Zero is ignored because the tempo is later
                // computed by dividing by it.
                const uint32_t micros = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                if (micros > 0)
                    out.push_back({tick, order++, TickEvent::Tempo, micros, {0.0, {0, 0, 0}, 0, {}}});
            } else if (type == 0x58 && length >= 2 && tick == 0) {
                // Only a signature at tick 0 counts, and a later one there replaces it. The
                // denominator is stored as a power of two: 3 gives 1 << 3 = 8, and 8 or more falls
                // back to 4.
                seq.numerator = p[0] > 0 ? p[0] : 4;
                seq.denominator = p[1] < 8 ? 1 << p[1] : 4;
            }
            // Runs for every meta type, so those not handled above are passed over whole.
            r.skip(length);
            if (type == 0x2F) {
                ended = true;
                if (!r.atEnd())
                    seq.warnings.push_back("bytes after the end of a track are left out");
                break;
            }
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            uint32_t length = 0;
            if (!r.vlq(length) || length > r.remaining()) {
                error = "a system-exclusive event runs past the track";
                return false;
            }
            const uint8_t* p = r.here();
            r.skip(length);
            // F0 starts a message (its data ends with F7 when it is complete); F7 carries the
            // next packet of one still open, or else raw bytes, which are left out.
            if (status == 0xF0) {
                // Starting a new message drops one that was still open. One left open at the
                // track's end is never put out.
                sysex.assign(1, 0xF0);
                sysexTick = tick;
            } else if (sysex.empty()) {
                continue;
            }
            sysex.insert(sysex.end(), p, p + length);
            if (sysex.back() == 0xF7) {
                // Timed at its first packet, not its last: F0 with 43 12 and a later F7 with 07 F7
                // give F0 43 12 07 F7 at the tick of the F0. The sort by tick in readMidiFile puts
                // it in its place.
                TickEvent e{sysexTick, order++, TickEvent::Message, 0, {0.0, {0xF0, 0, 0}, 1, {}}};
                e.message.sysex.swap(sysex);
                e.message.length = static_cast<int>(e.message.sysex.size());
                out.push_back(std::move(e));
                sysex.clear();
            }
            continue;
        }
        if (status >= 0xF0) {
            error = "an unexpected system message in a track";
            return false;
        }
        running = status;
        TickEvent e{tick, order++, TickEvent::Message, 0, {0.0, {status, 0, 0}, 1 + dataBytes(status), {}}};
        for (int i = 1; i < e.message.length; ++i) {
            uint8_t b = 0;
            // Refusing a data byte with its top bit set also keeps keys below 128, which
            // releaseHeld relies on when it indexes its table.
            if (!r.byte(b) || (b & 0x80)) {
                error = "a channel message is cut short";
                return false;
            }
            e.message.bytes[i] = b;
        }
        out.push_back(e);
    }
    // The track lasts to its last event, whatever that is.
    out.push_back({tick, order++, TickEvent::End, 0, {0.0, {0, 0, 0}, 0, {}}});
    return true;
}

// Lets go of what is still held where the sequence ends: note-offs for keys down (each note-on
// counted, so that overlapping notes of one key all end), then the sustain pedal.
void releaseHeld(MidiSequence& seq)
{
    // Counts rather than flags: two note-ons of one key need two note-offs. A note-off without a
    // note-on before it changes nothing, so no count goes negative.
    int held[16][128] = {};
    bool sustain[16] = {};
    for (const MidiMessage& m : seq.messages) {
        if (m.isSysEx())
            continue;
        const int type = m.bytes[0] & 0xF0, channel = m.bytes[0] & 0x0F;
        if (type == 0x90 && m.bytes[2] > 0)
            ++held[channel][m.bytes[1]];
        else if ((type == 0x80 || type == 0x90) && held[channel][m.bytes[1]] > 0)
            --held[channel][m.bytes[1]];
        else if (type == 0xB0 && m.bytes[1] == 64)
            sustain[channel] = m.bytes[2] >= 64;
        else if (type == 0xB0 && (m.bytes[1] == 120 || m.bytes[1] == 123))
            std::fill(std::begin(held[channel]), std::end(held[channel]), 0);
    }
    // No earlier than the last message, so what is appended below keeps the list in time order
    // without another sort.
    const double end = seq.lengthSeconds();
    for (int channel = 0; channel < 16; ++channel) {
        for (int key = 0; key < 128; ++key)
            for (; held[channel][key] > 0; --held[channel][key])
                seq.messages.push_back(
                    {end, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0}, 3, {}});
        if (sustain[channel])
            seq.messages.push_back({end, {static_cast<uint8_t>(0xB0 | channel), 64, 0}, 3, {}});
    }
}

} // namespace

double MidiSequence::tempoAt(double seconds) const
{
    const TempoPoint* p = pointAt(seconds);
    return p ? p->bpm : firstTempo;
}

double MidiSequence::quartersAt(double seconds) const
{
    const TempoPoint* p = pointAt(seconds);
    if (!p)
        return seconds * (firstTempo / 60.0);
    // Counts on from the point in force: with a point at 2 s, 4 quarters and 60 beats a minute, 5
    // s gives 4 + 3 * 1 = 7 quarters.
    return p->quarters + (seconds - p->seconds) * (p->bpm / 60.0);
}

const TempoPoint* MidiSequence::pointAt(double seconds) const
{
    // The first point later than seconds, so the one before it is in force, and a tempo starting
    // exactly at seconds already counts. The result is null when the map is empty or seconds lies
    // before its first point.
    const auto after = std::upper_bound(tempoMap.begin(), tempoMap.end(), seconds,
                                        [](double s, const TempoPoint& p) { return s < p.seconds; });
    return after == tempoMap.begin() ? nullptr : &*(after - 1);
}

bool readMidiFile(const std::vector<uint8_t>& bytes, MidiSequence& out, std::string& error)
{
    // Cleared before anything is checked. After a failure out may still hold a time signature or
    // warnings from tracks already read.
    out = MidiSequence();
    Reader r(bytes.data(), bytes.size());
    uint32_t magic = 0;
    uint32_t headerLength = 0;
    uint32_t format = 0;
    uint32_t tracks = 0;
    uint32_t division = 0;
    // Everything is big-endian. A header longer than 6 bytes is accepted and its rest skipped; the
    // test for less than 6 has to come before the subtraction, which would wrap.
    if (!r.be(4, magic) || magic != 0x4D546864 || !r.be(4, headerLength) || headerLength < 6 || !r.be(2, format)
        || !r.be(2, tracks) || !r.be(2, division) || !r.skip(headerLength - 6)) {
        error = "not a Standard MIDI File";
        return false;
    }
    if (format > 2) {
        error = "format " + std::to_string(format) + " is not a Standard MIDI File format";
        return false;
    }
    // SMPTE time counts ticks per frame; -29 stands for 29.97 frames a second (drop frame).
    const bool smpte = division & 0x8000;
    // The high byte holds the negative frame rate and the low byte the ticks per frame: E7 28 is
    // -25 and 40, so 25 * 40 = 1000 ticks a second.
    const int frameRate = smpte ? -static_cast<int8_t>(division >> 8) : 0;
    const double ticksPerSecondSmpte = (frameRate == 29 ? 30000.0 / 1001.0 : frameRate) * (division & 0xFF);
    if (division == 0 || (smpte && !(ticksPerSecondSmpte > 0.0))) {
        error = "the file has no time division";
        return false;
    }
    std::vector<TickEvent> events;
    int order = 0;
    uint64_t formatTwoStart = 0; // format 2 plays its tracks one after the other
    for (uint32_t t = 0; t < tracks; ++t) {
        // A header that counts more tracks than the file holds: the ones there are.
        if (r.remaining() < 8)
            break;
        uint32_t id = 0;
        uint32_t length = 0;
        r.be(4, id);
        r.be(4, length);
        if (id != 0x4D54726B) { // not "MTrk": skip the chunk
            if (!r.skip(length)) {
                error = "a chunk runs past the end of the file";
                return false;
            }
            // A skipped chunk does not count as one of the header's tracks. At t = 0 the unsigned
            // value wraps, and the loop's increment brings it back to 0.
            --t;
            continue;
        }
        // A track length past the file's end is taken as the rest of the file, when the
        // track is whole there (it closes with its end-of-track event).
        const bool overstated = length > r.remaining();
        if (overstated)
            length = static_cast<uint32_t>(r.remaining());
        // A reader confined to this chunk, so a damaged event cannot run on into the next one. The
        // outer reader then skips the whole length, wherever the track's own reading stopped.
        Reader track(r.here(), length);
        uint64_t tick = format == 2 ? formatTwoStart : 0;
        bool ended = false;
        const std::size_t trackStart = events.size();
        if (!readTrack(track, events, order, out, tick, ended, error))
            return false;
        // readTrack does not know its track's number, so the new events are marked here;
        // endsBeforeBeginnings tells tracks apart by it.
        for (std::size_t i = trackStart; i < events.size(); ++i)
            events[i].track = static_cast<int>(t);
        if (overstated && !ended) {
            error = "the file ends inside a track (it is cut short)";
            return false;
        }
        formatTwoStart = tick;
        r.skip(length);
    }
    // Being stable, the sort keeps file order on equal ticks, so a tempo in an earlier track takes
    // effect before a note of a later track on the same tick.
    std::stable_sort(events.begin(), events.end(),
                     [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });
    endsBeforeBeginnings(events);

    // Ticks to seconds through the tempo map (SMPTE divisions count ticks per second).
    double microsPerQuarter = 500000.0;
    bool firstTempoSeen = false;
    uint64_t lastTick = 0;
    double seconds = 0.0;
    if (!smpte)
        out.tempoMap.push_back({0.0, 0.0, 120.0});
    for (TickEvent& e : events) {
        const double ticks = static_cast<double>(e.tick - lastTick);
        // The stretch since the last event is converted at the tempo that held during it, before
        // this event can change it: 960 ticks at 480 a quarter and 500000 microseconds make 1 s.
        seconds += smpte ? ticks / ticksPerSecondSmpte
                         : ticks * microsPerQuarter / 1.0e6 / static_cast<double>(division);
        lastTick = e.tick;
        if (e.kind == TickEvent::Tempo) {
            microsPerQuarter = e.microsPerQuarter;
            if (!firstTempoSeen) {
                out.firstTempo = 60.0e6 / microsPerQuarter;
                firstTempoSeen = true;
            }
            if (!smpte) {
                const TempoPoint point{seconds, static_cast<double>(e.tick) / division, 60.0e6 / microsPerQuarter};
                // A tempo at the same time replaces the last point instead of adding one of no
                // length. So a tempo at tick 0 takes the place of the 120 set above.
                if (out.tempoMap.back().seconds == seconds)
                    out.tempoMap.back() = point;
                else
                    out.tempoMap.push_back(point);
            }
            continue;
        }
        // Tempo events do not reach this line and need not: their track's End event lies at the
        // same tick or later.
        out.endSeconds = std::max(out.endSeconds, seconds);
        if (e.kind == TickEvent::End)
            continue;
        MidiMessage m = std::move(e.message);
        m.seconds = seconds;
        out.messages.push_back(std::move(m));
    }
    releaseHeld(out);
    return true;
}

bool readMidiFile(const std::string& path, MidiSequence& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readMidiFile(bytes, out, error);
}

void MidiTrackWriter::tempo(uint32_t tick, double bpm)
{
    // Rounded to the nearest microsecond: 120 gives 500000, and 140 gives 428571.
    const auto micros = static_cast<uint32_t>(60.0e6 / bpm + 0.5);
    m_events.push_back({tick,
                        {0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16), static_cast<uint8_t>(micros >> 8),
                         static_cast<uint8_t>(micros)}});
}

void MidiTrackWriter::timeSignature(uint32_t tick, int numerator, int denominator)
{
    // The inverse of the reader's shift: 8 gives 3. A denominator that is no power of two goes up
    // to the next one, so 6 is also written as 3.
    uint8_t power = 0;
    while ((1 << power) < denominator)
        ++power;
    m_events.push_back({tick, {0xFF, 0x58, 0x04, static_cast<uint8_t>(numerator), power, 24, 8}});
}

void MidiTrackWriter::message(uint32_t tick, uint8_t status, uint8_t data1, uint8_t data2)
{
    // The status byte is stored with every message, so sorting can reorder events freely; running
    // status would tie each one to its predecessor.
    m_events.push_back({tick, {status, data1, data2}});
}

void MidiTrackWriter::message(uint32_t tick, uint8_t status, uint8_t data1)
{
    m_events.push_back({tick, {status, data1}});
}

std::vector<uint8_t> MidiTrackWriter::file() const
{
    // Sorted in a copy, so the writer stays unchanged and can take more events afterwards. Events
    // on one tick keep the order in which they were added.
    std::vector<Event> events = m_events;
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    std::vector<uint8_t> track;
    uint32_t last = 0;
    // Collects the groups low first and writes them high first, each but the last with its top bit
    // set: 200 gives 81 48. Five groups hold any 32-bit value, and 0 still gives one byte.
    auto vlq = [&track](uint32_t value) {
        uint8_t groups[5];
        int n = 0;
        do {
            groups[n++] = value & 0x7F;
            value >>= 7;
        } while (value);
        while (n > 1)
            track.push_back(groups[--n] | 0x80);
        track.push_back(groups[0]);
    };
    for (const Event& e : events) {
        // Cannot wrap, because the events are sorted by now.
        vlq(e.tick - last);
        last = e.tick;
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    // The end-of-track event falls on the tick of the last event, or on 0 when there are none.
    vlq(0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<uint8_t> file = {'M',
                                 'T',
                                 'h',
                                 'd',
                                 0,
                                 0,
                                 0,
                                 6,
                                 0,
                                 0,
                                 0,
                                 1,
                                 static_cast<uint8_t>(m_division >> 8),
                                 static_cast<uint8_t>(m_division)};
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // Taken once the end-of-track event is in, because the chunk's length must cover it.
    const auto size = static_cast<uint32_t>(track.size());
    file.insert(file.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Replaces an existing file. If the open fails, the stream stays failed through the write and
    // the result is false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace zunahost
