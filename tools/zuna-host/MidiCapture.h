#pragma once
// What a MIDI module sends on, caught as an instrument below it would hear it: a part that
// takes every event the module hands its children, turns it back into a MIDI message and
// keeps it with the sample at which it arrived. zuna-host writes the messages as a Standard
// MIDI File.

#include "framework/vqDSP.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zunahost {

struct CapturedMessage {
    uint64_t frame; // from the start of the render
    uint8_t bytes[3];
    int length; // 2 or 3
};

class MidiCapture : public vqDSP {
public:
    // The registry's name of the part type (an instrument, so that it takes MIDI).
    static const char* const kTypeName;
    // Registers the type once; the patch then builds it by name like any part.
    static void registerType();

    MidiCapture(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    // The render's clock: the frame at which the block about to run starts. The events of a
    // block arrive between the pieces its MIDI part renders, so each is stamped with the
    // block's start plus the end of the last piece this part rendered.
    void startBlock(uint64_t frame);

    void process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;

    // Moves what was caught so far to frame 0: what a module sent before the render's time 0
    // is the state the render starts from.
    void rewind();
    // Ends every note still sounding at frame, the render's end: each note written has its
    // note-off.
    void finish(uint64_t frame);

    const std::vector<CapturedMessage>& messages() const { return m_messages; }
    // Messages that did not fit the room set aside before the render.
    uint64_t dropped() const { return m_dropped; }

private:
    // A note written and not yet ended: the key the module sent it on (a note-off names that
    // key; the receiver adds the transposition) and the key written.
    struct Sounding {
        uint8_t channel;
        uint8_t received;
        uint8_t written;
        bool oneShot; // a trigger note that no note-off ends: the next one on its channel does
        uint64_t frame;
    };

    void keep(uint8_t status, uint8_t data1, uint8_t data2, int length);
    void noteOn(uint8_t channel, uint8_t received, uint8_t written, uint8_t velocity, bool oneShot);
    // Writes a note-off for each sounding note the test picks and forgets it.
    template <typename Test>
    void endNotes(Test test);
    uint64_t now() const { return m_blockStart + static_cast<uint64_t>(m_cursor); }

    std::vector<CapturedMessage> m_messages;
    std::vector<Sounding> m_sounding;
    uint64_t m_blockStart = 0;
    int32_t m_cursor = 0;
    uint64_t m_dropped = 0;
};

// A Standard MIDI File of the messages (format 0, one track named after the module, the
// tempo first), timed at the render's tempo. Empty when the file cannot be made.
std::vector<uint8_t> capturedMidiFile(const std::vector<CapturedMessage>& messages, const std::string& trackName,
                                      double tempo, double sampleRate);

// One line about the messages: notes, channels, key range, first and last note in seconds.
std::string capturedSummary(const std::vector<CapturedMessage>& messages, double sampleRate);

} // namespace zunahost
