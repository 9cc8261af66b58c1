#pragma once
// Builds a Standard MIDI File image in a fixed buffer: format 0 with one track, becoming
// format 1 when further tracks are opened; 480 ticks per quarter note; tempo and text meta
// events and channel events with running status. What does not fit is dropped: the last
// 32 bytes of the buffer are kept for the file's ending.

#include <cstdint>

namespace Vesk::Z6 {

class MidiFileWriter {
public:
    explicit MidiFileWriter(int32_t capacity);
    ~MidiFileWriter();
    MidiFileWriter(const MidiFileWriter&) = delete;
    MidiFileWriter& operator=(const MidiFileWriter&) = delete;

    // Starts the file: header, first track, the notice (text, type 2) and the track name
    // (type 3); either text may be null.
    void begin(const char* name, const char* notice);
    // Time up to the next event, in beats (rounded to whole ticks) or in ticks.
    void advanceBeats(double beats) { m_fractionalTicks += beats * m_ticksPerBeat; }
    void advanceTicks(int32_t ticks) { m_pendingTicks += ticks; }

    void writeTempo(float beatsPerMinute);
    // Channel events 0x80-0xEF only; program change and channel pressure take one byte.
    void writeEvent(int32_t status, int32_t data1, int32_t data2);
    void writeText(const char* text, int32_t metaType);
    void newTrack(const char* name);
    // The finished image (owned by the writer), or null when nothing was written or the
    // buffer is unusable.
    const uint8_t* finish(int32_t& length);

    int32_t length() const { return m_length; }

private:
    void putByte(uint8_t b) { m_buffer[m_length++] = b; }
    void putQuantity(uint32_t value);
    void putDelta();
    void endTrack();

    uint8_t* m_buffer;
    int32_t m_length = 0;
    int32_t m_limit;
    int32_t m_runningStatus = 0;
    int32_t m_pendingTicks = 0;
    double m_fractionalTicks = 0.5;
    double m_ticksPerBeat = 0;
    int32_t m_trackStart = 22;
};

} // namespace Vesk::Z6
