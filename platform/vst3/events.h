/*
 * Defines the timed input of a block as one fixed-size record, Event, whose header gives bus,
 * position and type, and whose union holds the details. The type field alone says which union
 * member is live, so it must be read first. Variable-length contents such as SysEx bytes or text
 * stay outside the record behind a pointer, so copying an Event doesn't copy them. IEventList
 * hands these records out by index and takes new ones.
 */
#pragma once
// Events: notes and other timed input of a block, and the list that carries them.
//
// On VST 3 only notes and poly pressure arrive as events; control changes, pitch bend and
// channel pressure reach an instrument as parameter changes (see IMidiMapping).

#include "platform/vst3/funknown.h"

#include <cstddef>

namespace Steinberg::Vst {

struct NoteOnEvent {
    int16 channel;
    int16 pitch;    // 0..127
    float tuning;   // cents
    float velocity; // 0..1
    int32 length;   // samples; optional
    // A zero-filled event carries noteId 0, which counts as an id, so -1 has to be set explicitly.
    int32 noteId;   // -1: none
};

// Field order differs from NoteOnEvent: velocity sits at offset 4 and tuning at 12, against 8 and
// 4 there. Reading a note-on through noteOff would give its tuning as the velocity.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    enum DataTypes : uint32 { kMidiSysEx = 0 };
    uint32 size;
    uint32 type;
    // Points at size bytes held elsewhere; a receiver that keeps the event longer than those bytes
    // live has to copy them.
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};

struct NoteExpressionTextEvent {
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct LegacyMIDICCOutEvent {
    // Unsigned, unlike the other three fields, because numbers from 128 up, such as kPitchBend at
    // 129, don't fit an int8.
    uint8 controlNumber; // 0..127 control changes; 128.. the controller numbers of IMidiMapping
    int8 channel;
    int8 value;
    // Second data byte for messages that need two, such as pitch bend, whose 14 bits don't fit one
    // 0..127 value.
    int8 value2;
};

struct Event {
    enum EventFlags : uint16 {
        kIsLive = 1 << 0,
        kUserReserved1 = 1 << 14,
        kUserReserved2 = 1 << 15,
    };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kLegacyMIDICCOutEvent = 65535,
    };

    int32 busIndex;
    int32 sampleOffset; // from the start of the block
    double ppqPosition;
    uint16 flags;
    uint16 type;
    // Has no tag of its own, so writers must set type to match the member they fill. A zeroed
    // Event reads as a note-on, since kNoteOnEvent is 0.
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

static_assert(sizeof(NoteOnEvent) == 20 && alignof(NoteOnEvent) == 4, "NoteOnEvent layout");
static_assert(offsetof(NoteOnEvent, channel) == 0 && offsetof(NoteOnEvent, pitch) == 2
                  && offsetof(NoteOnEvent, tuning) == 4 && offsetof(NoteOnEvent, velocity) == 8
                  && offsetof(NoteOnEvent, length) == 12 && offsetof(NoteOnEvent, noteId) == 16,
              "NoteOnEvent fields");
static_assert(sizeof(NoteOffEvent) == 16 && alignof(NoteOffEvent) == 4, "NoteOffEvent layout");
static_assert(offsetof(NoteOffEvent, channel) == 0 && offsetof(NoteOffEvent, pitch) == 2
                  && offsetof(NoteOffEvent, velocity) == 4 && offsetof(NoteOffEvent, noteId) == 8
                  && offsetof(NoteOffEvent, tuning) == 12,
              "NoteOffEvent fields");
// Holds for 8-byte pointers only: with 4-byte ones the struct would be 12 bytes and the build
// would stop here.
static_assert(sizeof(DataEvent) == 16 && alignof(DataEvent) == 8, "DataEvent layout");
static_assert(offsetof(DataEvent, size) == 0 && offsetof(DataEvent, type) == 4 && offsetof(DataEvent, bytes) == 8,
              "DataEvent fields");
static_assert(sizeof(PolyPressureEvent) == 12 && alignof(PolyPressureEvent) == 4, "PolyPressureEvent layout");
static_assert(offsetof(PolyPressureEvent, channel) == 0 && offsetof(PolyPressureEvent, pitch) == 2
                  && offsetof(PolyPressureEvent, pressure) == 4 && offsetof(PolyPressureEvent, noteId) == 8,
              "PolyPressureEvent fields");
static_assert(sizeof(NoteExpressionValueEvent) == 16 && alignof(NoteExpressionValueEvent) == 8,
              "NoteExpressionValueEvent layout");
static_assert(offsetof(NoteExpressionValueEvent, typeId) == 0 && offsetof(NoteExpressionValueEvent, noteId) == 4
                  && offsetof(NoteExpressionValueEvent, value) == 8,
              "NoteExpressionValueEvent fields");
// textLen ends at 12 and the 8-byte pointer must start at a multiple of 8, so 4 bytes of padding
// follow. At 24 bytes this is the largest union member and sets the size of the union in Event.
static_assert(sizeof(NoteExpressionTextEvent) == 24 && alignof(NoteExpressionTextEvent) == 8,
              "NoteExpressionTextEvent layout");
static_assert(offsetof(NoteExpressionTextEvent, typeId) == 0 && offsetof(NoteExpressionTextEvent, noteId) == 4
                  && offsetof(NoteExpressionTextEvent, textLen) == 8 && offsetof(NoteExpressionTextEvent, text) == 16,
              "NoteExpressionTextEvent fields");
static_assert(sizeof(ChordEvent) == 16 && alignof(ChordEvent) == 8, "ChordEvent layout");
static_assert(offsetof(ChordEvent, root) == 0 && offsetof(ChordEvent, bassNote) == 2 && offsetof(ChordEvent, mask) == 4
                  && offsetof(ChordEvent, textLen) == 6 && offsetof(ChordEvent, text) == 8,
              "ChordEvent fields");
static_assert(sizeof(ScaleEvent) == 16 && alignof(ScaleEvent) == 8, "ScaleEvent layout");
static_assert(offsetof(ScaleEvent, root) == 0 && offsetof(ScaleEvent, mask) == 2 && offsetof(ScaleEvent, textLen) == 4
                  && offsetof(ScaleEvent, text) == 8,
              "ScaleEvent fields");
static_assert(sizeof(LegacyMIDICCOutEvent) == 4 && alignof(LegacyMIDICCOutEvent) == 1, "LegacyMIDICCOutEvent layout");
static_assert(offsetof(LegacyMIDICCOutEvent, controlNumber) == 0 && offsetof(LegacyMIDICCOutEvent, channel) == 1
                  && offsetof(LegacyMIDICCOutEvent, value) == 2 && offsetof(LegacyMIDICCOutEvent, value2) == 3,
              "LegacyMIDICCOutEvent fields");

// 24 bytes of header plus the 24-byte union. type ends at 20, but the union starts at 24 because
// the doubles and pointers in it need 8-byte alignment.
static_assert(sizeof(Event) == 48 && alignof(Event) == 8, "Event layout");
static_assert(offsetof(Event, busIndex) == 0, "Event::busIndex");
static_assert(offsetof(Event, sampleOffset) == 4, "Event::sampleOffset");
static_assert(offsetof(Event, ppqPosition) == 8, "Event::ppqPosition");
static_assert(offsetof(Event, flags) == 16, "Event::flags");
static_assert(offsetof(Event, type) == 18, "Event::type");
static_assert(offsetof(Event, noteOn) == 24, "Event union");

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    // Fills the caller's Event; index runs from 0 to getEventCount() - 1.
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;

    static constexpr const Uid& iid = iids::IEventList;

protected:
    ~IEventList() = default;
};

} // namespace Steinberg::Vst
