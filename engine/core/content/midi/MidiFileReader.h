#pragma once
// Parses a Standard MIDI File image into up to 32 tracks of events timed in quarter notes,
// and merges them into one time-ordered track on request. Every length in the file is
// checked against the bytes that exist; a file that cannot be parsed gives a reader with
// no tracks. Chunks other than tracks and F7 escapes are passed over; SMPTE-timed files are
// read as quarter notes at 120 bpm. The image is modified in place: texts get a terminating zero where the
// following event's first byte was (already read), and SysEx messages get their F0 back.

#include "engine/core/content/midi/MidiFileEvent.h"

#include <cstdint>

namespace Vesk::Z6 {

class MidiFileReader {
public:
    static constexpr int32_t kMaxTracks = 32;

    // Reads the whole file and owns the image.
    explicit MidiFileReader(const char* path);
    // Parses an image the caller keeps alive (and lets the reader modify).
    MidiFileReader(uint8_t* image, int32_t length);
    ~MidiFileReader();
    MidiFileReader(const MidiFileReader&) = delete;
    MidiFileReader& operator=(const MidiFileReader&) = delete;

    // All tracks into track 0, in time order (the lower track first on equal times); ends
    // with track 0's end-of-track event when it has one.
    void mergeTracks();

    int32_t format() const { return m_format; }
    int32_t trackCount() const { return m_trackCount; }
    const char* firstTrackName() const { return m_firstTrackName; }
    int32_t ticksPerQuarter() const { return m_ticksPerQuarter; }
    float tempo() const { return m_tempo; }
    float quartersPerBar() const { return m_quartersPerBar; }
    int32_t eventCount(int32_t track) const;
    const MidiFileEvent* events(int32_t track) const;

private:
    bool parse(int32_t length);
    bool parseTrack(int32_t track, int32_t start, int32_t end);
    bool append(int32_t track, const MidiFileEvent& event);
    void clear();

    uint8_t* m_image = nullptr;
    int32_t m_format = 0;
    int32_t m_trackCount = 0;
    const char* m_firstTrackName = nullptr;
    int32_t m_ticksPerQuarter = 0;
    double m_quarterTicks = 0; // ticks per quarter note, fractional for SMPTE time
    float m_tempo = 0;
    float m_quartersPerBar = 0;
    bool m_ownsImage = false;
    MidiFileEvent* m_events[kMaxTracks] = {};
    int32_t m_counts[kMaxTracks] = {};
    int32_t m_capacities[kMaxTracks] = {};
};

} // namespace Vesk::Z6
