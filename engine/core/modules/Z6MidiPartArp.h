#pragma once
// The MIDI part with a timed event queue: the base of every module that plays events on a
// timeline (players and sequencers). Events are queued with a time in samples from the
// start of the current block; each block is cut at their times, the child parts render the
// pieces between the cuts, and at each cut the due event is handed to the module's
// handleQueuedEvent, which passes it on. A note thereby reaches the instrument below at its
// exact sample, whatever the host's block size.
//
// Everything here runs on the audio thread and never allocates: the queue lives inside the
// module object.

#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/Z6MidiPart.h"

#include <cstdint>
#include <cstring>

namespace Vesk::Z6 {

// Kinds of queue records: the first byte of a record.
namespace QueueKind {
enum : uint8_t {
    Cancelled = 0x00, // an event taken back by a queue command; kept in place until due
    NoteOn = 0x10,    // the 32-byte engine note event, then time, tag and one module int32
    PitchBend = 0x30, // the engine pitch event's first 12 bytes, then time and tag
    Command = 0x70,   // a queue command: never queued, run at once
    Midi = 0x80,      // a timed MIDI message of up to three bytes at bytes 1..3
    Custom = 0xA0,    // module-defined: time, tag and twelve bytes of payload
};
}

// Sub-commands of a queue command record {0x70, sub-command, argument}.
namespace QueueCommand {
enum : uint8_t {
    Clear = 0,     // drop every queued event
    CancelTag = 1, // cancel the events whose tag equals the argument
    CancelAllButOwnNoteOffs = 2,
    CancelOwnNoteOffsOfKey = 3, // argument: the key
    ReleaseNow = 4,             // as 2, then every own note-off becomes due at time 0
    CancelLaterOwnNoteOffs = 5, // as 3, only those at or after the last queued note-on
    CancelNotes = 6,            // cancel note-ons, bends and module events; MIDI stays
    CancelNotesReleaseNow = 7,  // as 6, then every own note-off becomes due at time 0
    CancelMidiTag = 8,          // cancel the timed MIDI messages whose tag equals the argument
};
}

// One queue slot. The time and tag sit at a position that depends on the kind; the accessors
// read them from there. An own note-off is a timed MIDI message whose status is exactly 0x80
// (a note-off on the first channel): the form in which a player queues the release of a
// note it started itself.
struct QueuedEvent {
    static constexpr int32_t kSize = 128;
    alignas(8) uint8_t bytes[kSize] = {};

    uint8_t kind() const { return bytes[0]; }
    bool isOwnNoteOff() const { return bytes[0] == QueueKind::Midi && bytes[1] == 0x80; }
    // The positions of time and tag for a queued kind; -1 for kinds the queue does not hold.
    static int32_t timePosition(uint8_t kind);
    static int32_t tagPosition(uint8_t kind);
    // How many bytes of a record of that kind are copied into the queue; 0: not queued.
    static int32_t recordSize(uint8_t kind);

    int32_t time() const { return readInt(timePosition(kind())); }
    void setTime(int32_t t) { writeInt(timePosition(kind()), t); }
    int32_t tag() const { return tagPosition(kind()) >= 0 ? readInt(tagPosition(kind())) : 0; }

    int32_t readInt(int32_t position) const
    {
        int32_t v = 0;
        if (position >= 0)
            std::memcpy(&v, bytes + position, sizeof v);
        return v;
    }
    void writeInt(int32_t position, int32_t v)
    {
        if (position >= 0)
            std::memcpy(bytes + position, &v, sizeof v);
    }

    // Record builders for posting.
    static QueuedEvent noteOn(const Z6NoteEvent& note, int32_t time, int32_t tag = 0, int32_t extra = 0);
    static QueuedEvent midi(uint8_t status, uint8_t data1, uint8_t data2, int32_t time, int32_t tag = 0);
    static QueuedEvent ownNoteOff(uint8_t key, uint8_t velocity, int32_t time, int32_t tag = 0)
    {
        return midi(0x80, key, velocity, time, tag);
    }
    static QueuedEvent pitchBend(const Z6PitchEvent& bend, int32_t time, int32_t tag = 0);
    static QueuedEvent custom(const uint8_t payload[12], int32_t time, int32_t tag = 0);
    static QueuedEvent command(uint8_t subCommand, uint8_t argument = 0);

    // The engine note event of a queued note-on, its 32 bytes as they were queued.
    Z6NoteEvent note() const;
};
static_assert(sizeof(QueuedEvent) == 128);

class Z6MidiPartArp : public Z6MidiPart {
public:
    static constexpr int32_t kCapacity = 512;
    static constexpr int32_t kNoEvent = 99999999; // nextEventTime of an empty queue

    Z6MidiPartArp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    // The module's one way of sending an event downward. Note-ons, pitch bends, timed MIDI
    // messages and module events are queued (false when the queue refused one, see below);
    // a queue command runs at once (true); any other first byte goes straight to the child
    // parts and the answer is theirs.
    //
    // A full queue never drops a pending own note-off, which would leave a note sounding
    // for good: a cancelled record makes room first; else a new own note-off takes the place
    // of the latest event that is not one, and when all 512 are own note-offs the earliest
    // of them is handed on early. Any other new event is refused while the queue is full.
    bool postEvent(const uint8_t* event);
    bool postEvent(const QueuedEvent& event) { return postEvent(event.bytes); }

    // Time of the event at the head, or kNoEvent when the queue is empty.
    int32_t nextEventTime() const;
    int32_t queuedCount() const { return m_count; }
    // Event i in time order (0: the head), or null.
    const QueuedEvent* queuedAt(int32_t i) const;
    int32_t lastNoteOnMark() const { return m_lastNoteOnMark; }

    // Cuts the block at the due times; runs renderPiece over the pieces and
    // handleQueuedEvent at each cut. Subclasses with work of their own per block call it.
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The passes the queue commands are made of.
    void dueOwnNoteOffsNow();
    void cancelQueuedEvents();
    void cancelQueuedNotes();

    // Swing of a step: a triangle over each pair of steps that peaks at a third of a step in
    // the middle of the pair. Position and step length in one unit of the caller's choice; a
    // step length that is not a positive number gives 0.
    static float swingOffset(float position, float stepLength);

    // The owner's default velocity ('dfvl', 0..127) as a factor 0..1; 1.0 when the owner
    // answers nothing.
    static float queryDefaultVelocity(vqDSP* module);

protected:
    // Called at each cut where the head event is due, with the cut's sample time. It must
    // take the head off the queue (popHead); the base does that for a handler that did not.
    // The default passes the event on (dispatchQueuedEvent).
    virtual void handleQueuedEvent(int32_t time);
    // Renders one piece of the block: the child parts by default.
    virtual void renderPiece(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset);

    // Takes the head event off the queue into out; false when the queue is empty.
    bool popHead(QueuedEvent& out);
    // Hands an event to the child parts: a note-on or pitch bend as its record, a timed
    // MIDI message as the message at its byte 1. Cancelled and module-defined events go
    // nowhere.
    void dispatchQueuedEvent(const QueuedEvent& event);
    void clearQueue();

private:
    void insertEvent(const uint8_t* event, int32_t size);
    bool makeRoomFor(bool ownNoteOff);
    void removeAt(int32_t position);
    void sortAll();
    QueuedEvent& at(int32_t position) { return m_slots[m_ring[(m_head + position) & (kCapacity - 1)]]; }
    const QueuedEvent& at(int32_t position) const { return m_slots[m_ring[(m_head + position) & (kCapacity - 1)]]; }

    // The records stay where they were written; the ring holds their slot numbers in time
    // order, so sorting and popping move two bytes per event instead of 128.
    QueuedEvent m_slots[kCapacity];
    uint16_t m_ring[kCapacity];
    uint16_t m_free[kCapacity];
    int32_t m_freeCount = kCapacity;
    int32_t m_head = 0;
    int32_t m_count = 0;
    int32_t m_lastNoteOnMark = -1;
    int32_t m_popCount = 0;
    // Set when a command made own note-offs due at 0 without re-sorting; the next insert
    // sorts the whole queue.
    bool m_unsorted = false;
};

static_assert((Z6MidiPartArp::kCapacity & (Z6MidiPartArp::kCapacity - 1)) == 0, "the ring wraps by mask");

} // namespace Vesk::Z6
