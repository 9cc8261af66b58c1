/*
 * Appends MIDI file bytes to one preallocated buffer. Time advances only accumulate; the next
 * event, tempo or text turns them into its delta time. begin must come first, finish last, and
 * newTrack closes the open track before starting another. Writers check the length against the
 * limit before they consume pending time, so a dropped item leaves its time for the next one.
 */
#include "engine/core/content/midi/MidiFileWriter.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

constexpr int32_t kHeaderAndTrack = 22;

} // namespace

// A capacity below 54 leaves a limit under the 22 header bytes, which makes begin refuse the
// buffer.
MidiFileWriter::MidiFileWriter(int32_t capacity)
    : m_buffer(new uint8_t[static_cast<size_t>(capacity > 0 ? capacity : 1)]), m_limit(capacity - 32)
{
}

MidiFileWriter::~MidiFileWriter() { delete[] m_buffer; }

// Seven bits per byte, highest group first, with the top bit set on all but the last: 480 becomes
// 83 60 in hex.
void MidiFileWriter::putQuantity(uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n > 1)
        putByte(groups[--n] | 0x80);
    putByte(groups[0]);
}

// The fraction starts at 0.5, so taking the floor rounds to the nearest tick, and the remainder
// carries over so that errors do not add up. Two steps of 0.48 ticks give deltas 0 and 1.
void MidiFileWriter::putDelta()
{
    uint32_t whole = 0;
    if (m_fractionalTicks >= 1.0) {
        const double w = std::floor(m_fractionalTicks);
        m_fractionalTicks -= w;
        whole = w < 4294967295.0 ? static_cast<uint32_t>(w) : 0xFFFFFFFFu;
    }
    const uint32_t delta = whole + static_cast<uint32_t>(m_pendingTicks > 0 ? m_pendingTicks : 0);
    m_pendingTicks = 0;
    // A quantity holds 28 bits; longer gaps are cut rather than written unreadable.
    putQuantity(delta > 0x0FFFFFFFu ? 0x0FFFFFFFu : delta);
}

void MidiFileWriter::begin(const char* name, const char* notice)
{
    if (m_limit < kHeaderAndTrack) {
        m_limit = -1; // too small for a file: nothing will be written
        return;
    }
    std::memset(m_buffer, 0, 32);
    static const uint8_t header[kHeaderAndTrack] = {'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
                                                    1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    std::memcpy(m_buffer, header, sizeof header);
    m_length = m_trackStart = kHeaderAndTrack;
    m_runningStatus = 0;
    m_pendingTicks = 0;
    m_fractionalTicks = 0.5;
    m_ticksPerBeat = 480;
    writeText(notice, 2);
    writeText(name, 3);
}

void MidiFileWriter::writeEvent(int32_t status, int32_t data1, int32_t data2)
{
    if (m_limit < 0 || m_length > m_limit || status < 0x80 || status > 0xEF)
        return;
    putDelta();
    // A repeated status byte is left out; a reader reuses the previous one.
    if (status != m_runningStatus) {
        putByte(static_cast<uint8_t>(status));
        m_runningStatus = status;
    }
    putByte(static_cast<uint8_t>(data1 & 0x7F));
    // Only 0xC0-0xDF match this mask, the messages with a single data byte.
    if ((status & 0x60) != 0x40)
        putByte(static_cast<uint8_t>(data2 & 0x7F));
}

void MidiFileWriter::writeTempo(float beatsPerMinute)
{
    if (m_limit < 0 || m_length > m_limit || !(beatsPerMinute > 0))
        return;
    // Meta events cancel running status, so the next channel event must write its status again.
    m_runningStatus = 0;
    putDelta();
    // Microseconds per quarter note in three bytes: 120 bpm gives 500000, written 07 A1 20.
    double micros = 60000000.0 / beatsPerMinute;
    if (micros > 0xFFFFFF)
        micros = 0xFFFFFF;
    const auto value = static_cast<uint32_t>(micros);
    const uint8_t meta[6] = {0xFF, 0x51, 0x03, uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    for (uint8_t b : meta)
        putByte(b);
}

void MidiFileWriter::writeText(const char* text, int32_t metaType)
{
    if (!text || m_limit < 0)
        return;
    const size_t n = std::strlen(text);
    // Delta (at most 5), FF, type, length (at most 5) and the text must stay below the limit.
    if (n > static_cast<size_t>(m_limit) || static_cast<int64_t>(m_length) + 12 + static_cast<int64_t>(n) > m_limit)
        return;
    m_runningStatus = 0;
    putDelta();
    putByte(0xFF);
    putByte(static_cast<uint8_t>(metaType));
    putQuantity(static_cast<uint32_t>(n));
    std::memcpy(m_buffer + m_length, text, n);
    m_length += static_cast<int32_t>(n);
}

void MidiFileWriter::endTrack()
{
    const uint8_t end[4] = {0x00, 0xFF, 0x2F, 0x00};
    for (uint8_t b : end)
        putByte(b);
    // The size is known only now, so it is patched big-endian into the four bytes just before the
    // track's data.
    const auto size = static_cast<uint32_t>(m_length - m_trackStart);
    uint8_t* at = m_buffer + m_trackStart - 4;
    at[0] = uint8_t(size >> 24);
    at[1] = uint8_t(size >> 16);
    at[2] = uint8_t(size >> 8);
    at[3] = uint8_t(size);
}

void MidiFileWriter::newTrack(const char* name)
{
    // A length below 22 means begin has not run.
    if (m_limit < 0 || m_length > m_limit || m_length < kHeaderAndTrack)
        return;
    endTrack();
    m_buffer[8] = 0;
    m_buffer[9] = 1;
    m_buffer[11] = static_cast<uint8_t>(m_buffer[11] + 1);
    const uint8_t header[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    for (uint8_t b : header)
        putByte(b);
    m_trackStart = m_length;
    m_runningStatus = 0;
    m_pendingTicks = 0;
    m_fractionalTicks = 0.5;
    writeText(name, 3);
}

const uint8_t* MidiFileWriter::finish(int32_t& length)
{
    length = 0;
    // Nothing beyond the header means no events, so no image.
    if (m_limit < 0 || m_length <= kHeaderAndTrack)
        return nullptr;
    endTrack();
    length = m_length;
    return m_buffer;
}

} // namespace Vesk::Z6
