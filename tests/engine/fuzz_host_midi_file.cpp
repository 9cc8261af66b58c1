// zuna-host's MIDI file reader on arbitrary bytes: whatever it answers holds messages in time
// order, channel messages of two or three bytes and system-exclusive messages from F0 to F7.
#include "tools/zuna-host/MidiFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    zunahost::MidiSequence sequence;
    std::string error;
    if (!zunahost::readMidiFile(bytes, sequence, error))
        return 0;
    double last = 0.0;
    for (const zunahost::MidiMessage& m : sequence.messages) {
        if (!(m.seconds >= last))
            __builtin_trap();
        last = m.seconds;
        if (m.isSysEx()) {
            if (m.sysex.size() < 2 || m.sysex.front() != 0xF0 || m.sysex.back() != 0xF7)
                __builtin_trap();
        } else if ((m.bytes[0] & 0x80) == 0 || m.bytes[0] >= 0xF0 || m.length < 2 || m.length > 3) {
            __builtin_trap();
        }
    }
    return 0;
}
