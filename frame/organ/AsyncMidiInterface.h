#pragma once
// MIDI posted to the DSP from outside the host's event stream (the editor's on-screen
// keyboard, on the UI thread) and drained on the audio thread at the start of a block.

#include <cstdint>

namespace veskPlugin {

class IDSPAsyncMidiInterface {
public:
    virtual ~IDSPAsyncMidiInterface() = default;
    // Three message bytes; false when the message could not be queued. Not the audio thread.
    virtual bool postMidi(const uint8_t* bytes) = 0;
    // Hands what waits to the DSP's MIDI input. Audio thread.
    virtual void drainMidi() = 0;
};

} // namespace veskPlugin
