#pragma once
// Standard MIDI Files for zuna-host: a reader that turns formats 0, 1 and 2 into one list of
// channel and system-exclusive messages timed in seconds, and a writer for the generators.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zunahost {

struct MidiMessage {
    double seconds;
    uint8_t bytes[3];
    int length;
    // A complete system-exclusive message, F0 to F7 (bytes[0] is then 0xF0).
    std::vector<uint8_t> sysex;
    bool isSysEx() const { return !sysex.empty(); }
};

// A tempo taking effect: from seconds on, quarters counts on at bpm.
struct TempoPoint {
    double seconds;
    double quarters;
    double bpm;
};

struct MidiSequence {
    std::vector<MidiMessage> messages; // in time order
    // The tempo map, in time order, starting at 0 s; empty for an SMPTE-timed file, whose
    // transport keeps the first tempo.
    std::vector<TempoPoint> tempoMap;
    double firstTempo = 120.0; // beats per minute
    int numerator = 4;
    int denominator = 4;
    // Where the file ends: its last event, end-of-track and other metas included.
    double endSeconds = 0.0;
    // What was read but is not played (bytes after a track's end), for the user.
    std::vector<std::string> warnings;
    double lengthSeconds() const
    {
        return messages.empty() ? endSeconds : std::max(endSeconds, messages.back().seconds);
    }
    // The tempo and the position in quarter notes at a time, for the transport.
    double tempoAt(double seconds) const;
    double quartersAt(double seconds) const;

private:
    const TempoPoint* pointAt(double seconds) const;
};

// False with error set for anything that is not a readable Standard MIDI File. Keys and the
// sustain pedal still down where the file ends are let go there, so a render of it ends in
// the instrument's release rather than in a held sound cut off.
bool readMidiFile(const std::vector<uint8_t>& bytes, MidiSequence& out, std::string& error);
bool readMidiFile(const std::string& path, MidiSequence& out, std::string& error);

// One track of a format 0 file, built event by event.
class MidiTrackWriter {
public:
    explicit MidiTrackWriter(int ticksPerQuarter) : m_division(ticksPerQuarter) {}
    void tempo(uint32_t tick, double bpm);
    void timeSignature(uint32_t tick, int numerator, int denominator);
    void message(uint32_t tick, uint8_t status, uint8_t data1, uint8_t data2);
    void message(uint32_t tick, uint8_t status, uint8_t data1); // two-byte messages
    // The whole file; events are sorted by tick (stable).
    std::vector<uint8_t> file() const;

private:
    struct Event {
        uint32_t tick;
        std::vector<uint8_t> bytes;
    };
    int m_division;
    std::vector<Event> m_events;
};

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace zunahost
