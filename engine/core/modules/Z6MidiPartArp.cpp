/*
 * Queues timed events for a MIDI part and plays them at their frame inside the audio block.
 * Records stay in fixed slots; a ring of slot numbers gives their order and a stack holds the free
 * slots, so reordering moves numbers and not records. postEvent inserts a record or carries out a
 * command on the queue. process renders up to each due time, lets handleQueuedEvent pass the event
 * to the child parts, and finally moves the remaining times back by the block's length, so that
 * times count from the start of the next block.
 */
#include "engine/core/modules/Z6MidiPartArp.h"

#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <climits>
#include <cmath>

namespace Vesk::Z6 {

namespace {
// A handler that keeps posting events due at once must not hold the audio thread: past
// this many handler calls in one block the rest waits for the next block.
constexpr int32_t kMaxHandlerCallsPerBlock = Z6MidiPartArp::kCapacity * 4;
constexpr int32_t kDefaultVelocityTag = vesk::fourCC("dfvl");
} // namespace

// ---------------------------------------------------------------------------------------
// Records

int32_t QueuedEvent::timePosition(uint8_t kind)
{
    // The time sits at a different offset for each kind, so changing a record's kind byte means
    // writing its time again: a cancelled note-on moves it from byte 32 to byte 4.
    switch (kind) {
    case QueueKind::Cancelled: return 4;
    case QueueKind::NoteOn: return 32;
    case QueueKind::PitchBend: return 12;
    case QueueKind::Midi: return 8;
    case QueueKind::Custom: return 4;
    default: return -1;
    }
}

int32_t QueuedEvent::tagPosition(uint8_t kind)
{
    // A cancelled record has no tag position, which is why cancelWhere passes over such records
    // before it matches tags.
    switch (kind) {
    case QueueKind::NoteOn: return 36;
    case QueueKind::PitchBend: return 16;
    case QueueKind::Midi: return 12;
    case QueueKind::Custom: return 8;
    default: return -1;
    }
}

int32_t QueuedEvent::recordSize(uint8_t kind)
{
    // Size 0 marks a kind that cannot be queued, and postEvent relies on this to tell such events
    // apart.
    switch (kind) {
    case QueueKind::NoteOn: return 44;
    case QueueKind::PitchBend: return 20;
    case QueueKind::Midi: return 16;
    case QueueKind::Custom: return 24;
    default: return 0;
    }
}

QueuedEvent QueuedEvent::noteOn(const Z6NoteEvent& note, int32_t time, int32_t tag, int32_t extra)
{
    QueuedEvent e;
    // The note fills bytes 0 to 31 and the three integers follow at 32, 36 and 40, which makes the
    // 44 bytes of recordSize.
    std::memcpy(e.bytes, note.bytes(), 32);
    e.bytes[0] = QueueKind::NoteOn;
    e.writeInt(32, time);
    e.writeInt(36, tag);
    e.writeInt(40, extra);
    return e;
}

QueuedEvent QueuedEvent::midi(uint8_t status, uint8_t data1, uint8_t data2, int32_t time, int32_t tag)
{
    QueuedEvent e;
    e.bytes[0] = QueueKind::Midi;
    // The message starts at byte 1 so that dispatchQueuedEvent can pass bytes + 1 on as an
    // ordinary MIDI message.
    e.bytes[1] = status;
    e.bytes[2] = data1;
    e.bytes[3] = data2;
    e.writeInt(8, time);
    e.writeInt(12, tag);
    return e;
}

QueuedEvent QueuedEvent::pitchBend(const Z6PitchEvent& bend, int32_t time, int32_t tag)
{
    QueuedEvent e;
    std::memcpy(e.bytes, &bend, sizeof bend);
    e.bytes[0] = QueueKind::PitchBend;
    e.writeInt(12, time);
    e.writeInt(16, tag);
    return e;
}

QueuedEvent QueuedEvent::custom(const uint8_t payload[12], int32_t time, int32_t tag)
{
    QueuedEvent e;
    e.bytes[0] = QueueKind::Custom;
    e.writeInt(4, time);
    e.writeInt(8, tag);
    if (payload)
        std::memcpy(e.bytes + 12, payload, 12);
    return e;
}

QueuedEvent QueuedEvent::command(uint8_t subCommand, uint8_t argument)
{
    QueuedEvent e;
    e.bytes[0] = QueueKind::Command;
    e.bytes[1] = subCommand;
    e.bytes[2] = argument;
    return e;
}

Z6NoteEvent QueuedEvent::note() const
{
    Z6NoteEvent n;
    std::memcpy(n.bytes(), bytes, 32);
    return n;
}

// ---------------------------------------------------------------------------------------
// Queue

Z6MidiPartArp::Z6MidiPartArp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6MidiPart(parent, streamInfo)
{
    // Filled downwards, so that taking from the top of the stack hands out slot 0 first.
    for (int32_t i = 0; i < kCapacity; ++i)
        m_free[i] = static_cast<uint16_t>(kCapacity - 1 - i);
}

const QueuedEvent* Z6MidiPartArp::queuedAt(int32_t i) const { return i >= 0 && i < m_count ? &at(i) : nullptr; }

int32_t Z6MidiPartArp::nextEventTime() const { return m_count > 0 ? at(0).time() : kNoEvent; }

void Z6MidiPartArp::clearQueue()
{
    // Taking from the back shifts no entries, and each slot still returns to the free stack.
    while (m_count > 0)
        removeAt(m_count - 1);
    m_head = 0;
    m_unsorted = false;
}

void Z6MidiPartArp::removeAt(int32_t position)
{
    // The mask wraps positions round the ring and works only while kCapacity is a power of two.
    // Removing the head just advances m_head; any other position closes the gap by shifting the
    // later entries.
    const uint16_t slot = m_ring[(m_head + position) & (kCapacity - 1)];
    if (position == 0) {
        m_head = (m_head + 1) & (kCapacity - 1);
    } else {
        for (int32_t i = position; i < m_count - 1; ++i)
            m_ring[(m_head + i) & (kCapacity - 1)] = m_ring[(m_head + i + 1) & (kCapacity - 1)];
    }
    --m_count;
    m_free[m_freeCount++] = slot;
}

bool Z6MidiPartArp::popHead(QueuedEvent& out)
{
    if (m_count <= 0)
        return false;
    out = at(0);
    removeAt(0);
    // process compares this count before and after a handler call to learn whether an event was
    // taken.
    ++m_popCount;
    return true;
}

void Z6MidiPartArp::sortAll()
{
    // Stable insertion sort by time: events of one time keep the order they were queued in.
    for (int32_t i = 1; i < m_count; ++i) {
        const uint16_t slot = m_ring[(m_head + i) & (kCapacity - 1)];
        const int32_t t = m_slots[slot].time();
        int32_t j = i;
        while (j > 0 && at(j - 1).time() > t) {
            m_ring[(m_head + j) & (kCapacity - 1)] = m_ring[(m_head + j - 1) & (kCapacity - 1)];
            --j;
        }
        m_ring[(m_head + j) & (kCapacity - 1)] = slot;
    }
    m_unsorted = false;
}

bool Z6MidiPartArp::makeRoomFor(bool ownNoteOff)
{
    // Cancelled records go first, since dropping one changes nothing that will be heard.
    for (int32_t i = m_count - 1; i >= 0; --i)
        if (at(i).kind() == QueueKind::Cancelled) {
            removeAt(i);
            return true;
        }
    // Other events may not push out a live one. A note-off may, because losing it would leave its
    // note sounding.
    if (!ownNoteOff)
        return false;
    for (int32_t i = m_count - 1; i >= 0; --i)
        if (!at(i).isOwnNoteOff()) {
            removeAt(i);
            return true;
        }
    // Nothing but note-offs: the earliest ends its note now rather than never.
    QueuedEvent early;
    popHead(early);
    dispatchQueuedEvent(early);
    return true;
}

void Z6MidiPartArp::insertEvent(const uint8_t* event, int32_t size)
{
    // Needs a free slot; postEvent sees to that by calling makeRoomFor when the queue is full.
    const uint16_t slot = m_free[--m_freeCount];
    // The reference stays good through sortAll below, which moves slot numbers and leaves the
    // records where they are.
    QueuedEvent& e = m_slots[slot];
    std::memcpy(e.bytes, event, static_cast<size_t>(size));
    // Slots are reused, so the rest is cleared to keep bytes of an earlier, longer record from
    // showing through.
    std::memset(e.bytes + size, 0, static_cast<size_t>(QueuedEvent::kSize - size));
    const int32_t t = e.time();
    // After the newest equal time, so that events of one time leave in the order queued.
    int32_t position = m_count;
    // The search from the back needs a sorted queue. When the order is broken the event is
    // appended, and sortAll then puts everything in place.
    if (!m_unsorted)
        while (position > 0 && at(position - 1).time() > t)
            --position;
    for (int32_t i = m_count; i > position; --i)
        m_ring[(m_head + i) & (kCapacity - 1)] = m_ring[(m_head + i - 1) & (kCapacity - 1)];
    m_ring[(m_head + position) & (kCapacity - 1)] = slot;
    ++m_count;
    if (m_unsorted)
        sortAll();
    if (e.kind() == QueueKind::NoteOn)
        m_lastNoteOnMark = t;
}

bool Z6MidiPartArp::postEvent(const uint8_t* event)
{
    if (!event)
        return false;
    const uint8_t kind = event[0];
    if (kind == QueueKind::Command) {
        const uint8_t argument = event[2];
        // Cancelling marks the record in place, so positions stay valid while a loop runs over the
        // queue. The time is read first, because its offset depends on the kind byte.
        auto cancel = [](QueuedEvent& e) {
            const int32_t t = e.time();
            e.bytes[0] = QueueKind::Cancelled;
            e.writeInt(4, t);
        };
        auto cancelWhere = [&](auto match) {
            for (int32_t i = 0; i < m_count; ++i) {
                QueuedEvent& e = at(i);
                if (e.kind() != QueueKind::Cancelled && match(e))
                    cancel(e);
            }
        };
        switch (event[1]) {
        case QueueCommand::Clear: clearQueue(); break;
        case QueueCommand::CancelTag: cancelWhere([&](const QueuedEvent& e) { return e.tag() == argument; }); break;
        case QueueCommand::CancelAllButOwnNoteOffs: cancelQueuedEvents(); break;
        case QueueCommand::CancelOwnNoteOffsOfKey:
            cancelWhere([&](const QueuedEvent& e) { return e.isOwnNoteOff() && e.bytes[2] == argument; });
            break;
        case QueueCommand::ReleaseNow:
            cancelQueuedEvents();
            dueOwnNoteOffsNow();
            break;
        case QueueCommand::CancelLaterOwnNoteOffs:
            cancelWhere([&](const QueuedEvent& e) {
                // With the newest note-on queued at 480, a note-off of this key at 400 stays and
                // ends the earlier note, while one at 600 is cancelled.
                return e.isOwnNoteOff() && e.bytes[2] == argument && e.time() >= m_lastNoteOnMark;
            });
            break;
        case QueueCommand::CancelNotes: cancelQueuedNotes(); break;
        case QueueCommand::CancelNotesReleaseNow:
            cancelQueuedNotes();
            dueOwnNoteOffsNow();
            break;
        case QueueCommand::CancelMidiTag:
            cancelWhere([&](const QueuedEvent& e) { return e.kind() == QueueKind::Midi && e.tag() == argument; });
            break;
        default: break;
        }
        return true;
    }
    const int32_t size = QueuedEvent::recordSize(kind);
    // An event that has no record size is given to the children at once, without passing through
    // the queue.
    if (size == 0)
        return Z6MidiPart::handleMidiEvent(event, 0, false);
    // False means the queue was full and the event has been dropped.
    if (m_count >= kCapacity && !makeRoomFor(kind == QueueKind::Midi && event[1] == 0x80))
        return false;
    insertEvent(event, size);
    return true;
}

void Z6MidiPartArp::cancelQueuedEvents()
{
    for (int32_t i = 0; i < m_count; ++i) {
        QueuedEvent& e = at(i);
        // Own note-offs are spared so that notes already started still get their end.
        if (e.kind() != QueueKind::Cancelled && !e.isOwnNoteOff()) {
            const int32_t t = e.time();
            e.bytes[0] = QueueKind::Cancelled;
            e.writeInt(4, t);
        }
    }
}

void Z6MidiPartArp::cancelQueuedNotes()
{
    for (int32_t i = 0; i < m_count; ++i) {
        QueuedEvent& e = at(i);
        const uint8_t k = e.kind();
        // Plain MIDI records are left alone, and with them the note-offs waiting in the queue.
        if (k == QueueKind::NoteOn || k == QueueKind::PitchBend || k == QueueKind::Custom) {
            const int32_t t = e.time();
            e.bytes[0] = QueueKind::Cancelled;
            e.writeInt(4, t);
        }
    }
}

void Z6MidiPartArp::dueOwnNoteOffsNow()
{
    // Not re-sorted: a note-off made due waits behind the events ahead of it until it
    // reaches the head or the next insert sorts it to the front.
    for (int32_t i = 0; i < m_count; ++i) {
        QueuedEvent& e = at(i);
        if (e.isOwnNoteOff() && e.time() != 0) {
            // Setting a time to 0 can break the ascending order, so the flag tells the next insert
            // to sort the whole ring.
            e.setTime(0);
            m_unsorted = true;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Processing

void Z6MidiPartArp::renderPiece(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    Z6MidiPart::process(inputs, outputs, frames, flags, offset);
}

void Z6MidiPartArp::dispatchQueuedEvent(const QueuedEvent& event)
{
    switch (event.kind()) {
    case QueueKind::NoteOn:
    case QueueKind::PitchBend: Z6MidiPart::handleMidiEvent(event.bytes, 0, false); break;
    case QueueKind::Midi: Z6MidiPart::handleMidiEvent(event.bytes + 1, 0, false); break;
    // Custom and cancelled records are dropped here and reach no child.
    default: break;
    }
}

void Z6MidiPartArp::handleQueuedEvent(int32_t)
{
    QueuedEvent e;
    if (popHead(e))
        dispatchQueuedEvent(e);
}

void Z6MidiPartArp::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    // With nothing queued the block is rendered in one piece and the stream position is not
    // touched.
    if (m_count == 0) {
        renderPiece(inputs, outputs, frames, flags, offset);
    } else {
        veskPlugin::vqStreamInfo* info = getStreamInfo();
        const double start = info ? info->getPosition() : 0.0;
        // A rate that is not finite would spoil each position computed below, so the position then
        // stands still at the block's start.
        double perSample = info ? info->getQuarterNotesPerSample() : 0.0;
        if (!std::isfinite(perSample))
            perSample = 0.0;
        int32_t cut = 0;
        int32_t t = nextEventTime();
        // With 512 frames and events at 100 and 300, the pieces are 0 to 100, 100 to 300 and 300
        // to 512, with a handler call at each cut. An event at 900 is left with time 388.
        for (int32_t calls = 0;;) {
            const int32_t end = t < frames ? t : frames;
            // An event that is already overdue renders nothing first and is handled at the current
            // cut. A note-off set to 0 behind an event at 300 is therefore handled at 300.
            if (cut < end) {
                renderPiece(inputs, outputs, end - cut, flags, offset + cut);
                cut = end;
                // Moved along so that the handler and the next piece see the musical position of
                // the cut, not that of the block's start.
                if (info)
                    info->setPosition(start + cut * perSample);
            }
            if (t >= frames || ++calls > kMaxHandlerCallsPerBlock)
                break;
            const int32_t popped = m_popCount;
            handleQueuedEvent(cut);
            if (m_popCount == popped && m_count > 0) {
                QueuedEvent ignored; // the handler left its event: take it off so the queue moves
                popHead(ignored);
            }
            t = nextEventTime();
        }
        if (cut < frames)
            renderPiece(inputs, outputs, frames - cut, flags, offset + cut);
        for (int32_t i = 0; i < m_count; ++i) {
            QueuedEvent& e = at(i);
            // Events left over by the call limit go negative, for example 10 in a block of 64
            // becomes -54, and are due as soon as the next block starts. The subtraction is done
            // in 64 bits and clamped, so that a very early time cannot wrap round to a late one.
            const int64_t moved = static_cast<int64_t>(e.time()) - frames;
            e.setTime(moved < INT32_MIN ? INT32_MIN : static_cast<int32_t>(moved));
        }
        // Puts back the position that the pieces moved, so the caller finds it as it was.
        if (info)
            info->setPosition(start);
    }
    // The mark travels with the queued times so that both can be compared. Once it is 0 or below
    // it rests there: 100 in a block of 512 becomes -412 and stays.
    if (m_lastNoteOnMark > 0)
        m_lastNoteOnMark -= frames;
}

// ---------------------------------------------------------------------------------------
// Helpers

float Z6MidiPartArp::swingOffset(float position, float stepLength)
{
    if (!(stepLength > 0.0f) || !std::isfinite(stepLength) || !std::isfinite(position))
        return 0.0f;
    // The offset rises from 0 to a third of a step over the first step of each pair and falls back
    // over the second, so positions keep their order. With steps of 0.25, position 0.125 gives
    // about 0.042, 0.25 gives 0.083 and 0.375 gives 0.042 again.
    const float a = std::fmod(position, 2.0f * stepLength);
    const float r = 1.0f / stepLength;
    const float k = 0.33333299f;
    const int pair = static_cast<int>(a * r);
    if (pair == 0)
        return stepLength * k * a * r;
    if (pair == 1)
        return (1.0f - (a - stepLength) * r) * (stepLength * k);
    return 0.0f;
}

float Z6MidiPartArp::queryDefaultVelocity(vqDSP* module)
{
    vqDSP_Parent* owner = module ? module->getOwner() : nullptr;
    if (!owner)
        return 1.0f;
    int32_t length = 0;
    const void* data = owner->getData(kDefaultVelocityTag, &length);
    // Without an owner, or with an answer shorter than the four bytes copied below, full velocity
    // is used.
    if (!data || length < 4)
        return 1.0f;
    int32_t v = 0;
    std::memcpy(&v, data, sizeof v);
    // Clamped before scaling, so the result lies within 0 to 1: 100 gives about 0.787, and 200
    // gives 1.
    v = v < 0 ? 0 : (v > 127 ? 127 : v);
    return static_cast<float>(v) / 127.0f;
}

} // namespace Vesk::Z6
