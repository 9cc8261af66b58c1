#pragma once
// One event of a Standard MIDI File track as the reader keeps it (32 bytes).

#include <cstdint>

namespace Vesk::Z6 {

struct MidiFileEvent {
    double time;    // quarter notes from the start of the track
    uint8_t status; // 0x80-0xEF channel status, 0xF0 system exclusive, else the meta type
    uint8_t data1;  // first data byte; for some metas a value
    uint8_t data2;  // second data byte, 0 where there is none
    uint8_t zero;
    uint8_t reserved[4];
    union {
        const uint8_t* data; // SysEx (a complete F0 ... message) and metas: bytes in the image
        float value;         // tempo (beats per minute) and time signature (quarters per bar)
    };
    uint32_t length; // bytes at data for SysEx and metas, else 0
};

static_assert(sizeof(MidiFileEvent) == 32, "events are 32-byte records");

} // namespace Vesk::Z6
