/*
 * Reads a Standard MIDI File image into one array of timed events per track and can merge the
 * tracks into one. Both constructors run parse, which checks the header, derives the ticks per
 * quarter note and gives each track chunk to parseTrack; that decodes events and stores them
 * through append. SysEx and text events point into the image, and parsing also writes into it, so
 * the image must be writable and outlive the events. A failed parse leaves no tracks. mergeTracks
 * runs on the finished arrays and frees them, so pointers taken from events() before it become
 * invalid.
 */
#include "engine/core/content/midi/MidiFileReader.h"

#include "engine/core/content/files/Z6File_stdio.h"

#include <cstring>
#include <memory>

namespace Vesk::Z6 {

namespace {

// A variable-length quantity of at most 4 bytes inside [at, end); false when it runs out.
bool readQuantity(const uint8_t* image, int32_t& at, int32_t end, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end)
            return false;
        const uint8_t b = image[at++];
        // Each byte adds seven bits, highest first: 0x81 0x48 gives 1 * 128 + 72 = 200. Four bytes
        // give at most 268435455, so the callers' casts to int32_t keep the value.
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return true; // a fifth continuation is read as the next byte, as writers expect
}

} // namespace

MidiFileReader::MidiFileReader(const char* path)
{
    std::unique_ptr<Z6File> file(Z6File_stdio::open(path, false));
    if (!file)
        return;
    const int32_t size = file->size();
    // A 14-byte header and one 8-byte chunk head are the least a file with a track can have.
    if (size < 22)
        return;
    m_image = new uint8_t[static_cast<size_t>(size)];
    // Ownership is noted before reading, so the destructor frees the buffer even when the read or
    // the parse fails.
    m_ownsImage = true;
    if (file->read(m_image, size) != size || !parse(size))
        clear();
}

MidiFileReader::MidiFileReader(uint8_t* image, int32_t length) : m_image(image)
{
    // Parses in place in the caller's bytes and does not mark them as owned. After a failure the
    // pointer is dropped.
    if (!image || !parse(length)) {
        clear();
        m_image = nullptr;
    }
}

MidiFileReader::~MidiFileReader()
{
    clear();
    if (m_ownsImage)
        delete[] m_image;
}

// Frees the events but not the image. The track name points into the image, so it is reset
// together with the events.
void MidiFileReader::clear()
{
    for (int32_t t = 0; t < kMaxTracks; ++t) {
        delete[] m_events[t];
        m_events[t] = nullptr;
        m_counts[t] = m_capacities[t] = 0;
    }
    m_trackCount = 0;
    m_firstTrackName = nullptr;
}

int32_t MidiFileReader::eventCount(int32_t track) const
{
    // The track count never exceeds kMaxTracks, so this check also keeps the index inside the
    // arrays.
    return track >= 0 && track < m_trackCount ? m_counts[track] : 0;
}

const MidiFileEvent* MidiFileReader::events(int32_t track) const
{
    return track >= 0 && track < m_trackCount ? m_events[track] : nullptr;
}

bool MidiFileReader::parse(int32_t length)
{
    if (length < 22 || std::memcmp(m_image, "MThd", 4) != 0)
        return false;
    m_format = m_image[9];
    int32_t tracks = m_image[11];
    if (tracks > kMaxTracks)
        tracks = kMaxTracks;
    if (m_image[12] & 0x80) {
        // SMPTE time: frames a second (-29 is 29.97, drop frame) times ticks a frame, read
        // as quarter notes at 120 bpm.
        const int frames = -static_cast<int8_t>(m_image[12]);
        // At 120 bpm a second holds two quarter notes, hence the division by 2: 25 frames of 40
        // ticks are 1000 ticks a second, or 500 a quarter.
        m_quarterTicks = (frames == 29 ? 30000.0 / 1001.0 : frames) * m_image[13] / 2.0;
        m_ticksPerQuarter = static_cast<int32_t>(m_quarterTicks + 0.5);
    } else {
        m_ticksPerQuarter = (m_image[12] << 8) | m_image[13];
        m_quarterTicks = m_ticksPerQuarter;
    }
    // parseTrack divides by this figure, so a division of zero is refused here.
    if (!(m_quarterTicks > 0.0))
        return false;
    // The header's own length field is honoured, so a longer header is skipped whole; the usual 6
    // puts the first chunk at 14.
    int64_t at = 8 + ((m_image[6] << 8) | m_image[7]);
    for (int32_t t = 0; t < tracks; ++t) {
        if (at + 8 > length)
            return false;
        const uint32_t size = (uint32_t(m_image[at + 4]) << 24) | (uint32_t(m_image[at + 5]) << 16)
                              | (uint32_t(m_image[at + 6]) << 8) | m_image[at + 7];
        // The size is checked against what remains after the chunk head, so parseTrack can trust
        // its end to lie inside the image.
        if (size > static_cast<uint64_t>(length - (at + 8)))
            return false;
        // Chunks of other kinds may stand between the tracks; readers pass over them.
        if (std::memcmp(m_image + at, "MTrk", 4) != 0) {
            at += 8 + static_cast<int64_t>(size);
            // Undoes the loop's increment, so a foreign chunk uses up no track slot. The loop
            // still ends, since at grows by at least 8 each time.
            --t;
            continue;
        }
        m_trackCount = t + 1;
        const auto start = static_cast<int32_t>(at + 8);
        if (!parseTrack(t, start, start + static_cast<int32_t>(size)))
            return false;
        at = start + static_cast<int64_t>(size);
    }
    m_trackCount = tracks;
    return true;
}

bool MidiFileReader::parseTrack(int32_t track, int32_t at, int32_t end)
{
    // Deltas are summed as whole ticks and divided only once per event, so rounding errors do not
    // build up along the track. With 480 ticks a quarter, tick 960 is time 2.0.
    uint64_t ticks = 0;
    uint8_t running = 0;
    uint8_t* openText = nullptr; // where the last text's terminator goes
    while (at < end) {
        uint32_t delta;
        // A delta time must be followed by an event, so a track that ends right after one is
        // malformed.
        if (!readQuantity(m_image, at, end, delta) || at >= end)
            return false;
        ticks += delta;
        MidiFileEvent e{};
        e.time = static_cast<double>(ticks) / m_quarterTicks;
        const uint8_t first = m_image[at];
        if (first == 0xF0) {
            ++at;
            uint32_t n;
            if (!readQuantity(m_image, at, end, n) || n > static_cast<uint32_t>(end - at))
                return false;
            // The last length byte becomes the F0, so that data is the complete message.
            m_image[at - 1] = 0xF0;
            e.status = 0xF0;
            e.data = m_image + at - 1;
            e.length = n + 1;
            at += static_cast<int32_t>(n);
        } else if (first == 0xF7) {
            // An escape: a SysEx continuation or raw bytes, length-prefixed; nothing a
            // caller plays, so it is passed over.
            ++at;
            uint32_t n;
            if (!readQuantity(m_image, at, end, n) || n > static_cast<uint32_t>(end - at))
                return false;
            at += static_cast<int32_t>(n);
            continue;
        } else if (first == 0xFF) {
            ++at;
            if (at >= end)
                return false;
            const uint8_t type = m_image[at++];
            uint32_t n;
            if (!readQuantity(m_image, at, end, n) || n > static_cast<uint32_t>(end - at))
                return false;
            const uint8_t* bytes = m_image + at;
            e.status = type;
            e.data = bytes;
            e.length = n;
            if (type == 0x00) {
                e.data1 = n >= 2 ? bytes[1] : 0;
            } else if (type >= 0x01 && type <= 0x07) {
                // The byte after a text is the first delta byte of the next event, so it cannot be
                // zeroed until that has been read. The terminator is therefore written at the next
                // text or at the end of the track. A text that ends exactly with its track gets
                // none and must be read by its length.
                if (openText)
                    *openText = 0;
                // The byte after the text, if it still belongs to this track.
                openText = at + static_cast<int32_t>(n) < end ? m_image + at + n : nullptr;
                if (type == 0x03 && !m_firstTrackName)
                    m_firstTrackName = reinterpret_cast<const char*>(bytes);
            } else if (type == 0x20 || type == 0x21) {
                e.data1 = n >= 1 ? bytes[0] : 0;
            } else if (type == 0x51) {
                // Three bytes, highest first, give microseconds a quarter note: 07 A1 20 is
                // 500000, which makes 60000000 / 500000 = 120 bpm.
                const uint32_t micros = n >= 3 ? (uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[2] : 0;
                if (m_tempo == 0 && micros > 0)
                    m_tempo = 60000000.0f / static_cast<float>(micros);
                // value shares its storage with data, so this event no longer points to its bytes
                // although length still counts them.
                e.value = m_tempo;
            } else if (type == 0x58) {
                // The second byte is the power of two of the denominator: 6/8 arrives as 6 and 3
                // and gives 6 * 4 / 8 = 3 quarters. The mask keeps the shift below 32, where it is
                // defined.
                if (m_quartersPerBar == 0 && n >= 2)
                    m_quartersPerBar = static_cast<float>(bytes[0]) * 4.0f / static_cast<float>(1u << (bytes[1] & 31));
                e.value = m_quartersPerBar;
            }
            at += static_cast<int32_t>(n);
        } else {
            // A byte without the top bit is already the first data byte and reuses the last
            // channel status, so at stays on it.
            if (first & 0x80) {
                running = first;
                ++at;
            }
            // Catches data bytes before any status in this track, where running is still 0, and
            // the system statuses 0xF1 to 0xFE.
            if (running < 0x80 || running >= 0xF0)
                return false;
            // The mask matches 0xC0 to 0xDF, program change and channel pressure, which carry one
            // data byte; the other channel messages carry two.
            const int32_t bytes = (running & 0xE0) == 0xC0 ? 1 : 2;
            if (end - at < bytes)
                return false;
            e.status = running;
            e.data1 = m_image[at];
            e.data2 = bytes == 2 ? m_image[at + 1] : 0;
            at += bytes;
        }
        if (!append(track, e))
            return false;
    }
    if (openText)
        *openText = 0;
    return true;
}

bool MidiFileReader::append(int32_t track, const MidiFileEvent& event)
{
    if (m_counts[track] == m_capacities[track]) {
        const int32_t capacity = m_capacities[track];
        // Capacity starts at 32, doubles up to 2048 and then grows by 1024 at a time. The old
        // array is freed, so pointers into it do not survive an append.
        const int32_t grown = capacity == 0 ? 32 : capacity + (capacity < 1024 ? capacity : 1024);
        auto* fresh = new MidiFileEvent[static_cast<size_t>(grown)];
        if (capacity)
            std::memcpy(fresh, m_events[track], sizeof(MidiFileEvent) * static_cast<size_t>(capacity));
        delete[] m_events[track];
        m_events[track] = fresh;
        m_capacities[track] = grown;
    }
    m_events[track][m_counts[track]++] = event;
    return true;
}

void MidiFileReader::mergeTracks()
{
    if (m_trackCount < 2)
        return;
    // The capacities are at least as large as the counts, so the merged array has room for all
    // events including the closing one.
    int64_t total = 0;
    for (int32_t t = 0; t < m_trackCount; ++t)
        total += m_capacities[t];
    auto* merged = new MidiFileEvent[static_cast<size_t>(total > 0 ? total : 1)];
    int32_t cursors[kMaxTracks] = {};
    int32_t n = 0;
    for (;;) {
        int32_t best = -1;
        for (int32_t t = 0; t < m_trackCount; ++t) {
            // End-of-track events stay behind; they are never merged.
            while (cursors[t] < m_counts[t] && m_events[t][cursors[t]].status == 0x2F)
                ++cursors[t];
            if (cursors[t] >= m_counts[t])
                continue;
            // Each track is already in time order, so comparing the next event of each is enough.
            // The strict comparison lets the lower track go first at equal times.
            if (best < 0 || m_events[t][cursors[t]].time < m_events[best][cursors[best]].time)
                best = t;
        }
        if (best < 0)
            break;
        merged[n++] = m_events[best][cursors[best]++];
    }
    // Track 0's end-of-track event closes the merged track.
    for (int32_t i = m_counts[0] - 1; i >= 0; --i) {
        if (m_events[0][i].status == 0x2F) {
            // If track 0 has no end-of-track event, the merged track has none either.
            merged[n++] = m_events[0][i];
            break;
        }
    }
    for (int32_t t = 0; t < kMaxTracks; ++t) {
        delete[] m_events[t];
        m_events[t] = nullptr;
        m_counts[t] = m_capacities[t] = 0;
    }
    m_trackCount = 1;
    // The copied events still point into the image, which is untouched by the merge.
    m_events[0] = merged;
    m_counts[0] = m_capacities[0] = n;
}

} // namespace Vesk::Z6
