// MIDI reaching a patch: channel and bus filter, engine note events under the key and
// velocity ranges, controllers through the assignments, registered parameters, keyswitches,
// held keys, and the queue through which the user interface plays notes.
#include "engine/core/patch/Z6Patch.h"

#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/Z6MidiPart.h"

#include <algorithm>

namespace Vesk::Z6 {

namespace {

using namespace PatchParam;

// The part loops below use this as a loop condition, so the first entry without a record or module
// ends the walk and later entries are not reached.
bool alive(const PartEntry& e) { return e.record && e.record->module; }

// Messages with two data bytes; the others carry one (or none).
bool hasSecondDataByte(uint8_t kind) { return kind != 0xC0 && kind != 0xD0; }

// The system-exclusive messages parts take are short (the scale tuning message has 33
// bytes); longer ones stay with the instance. A message goes on as a zero-padded copy, so
// that a part reading a fixed-size record from it stays inside the copy.
constexpr int32_t kSysExLongest = 64;
constexpr int32_t kSysExCopy = 128;

// Copies F0 ... F7 into copy, reading no further than the first status byte after F0;
// false when that byte is not F7 or the message is longer than kSysExLongest.
bool copySystemExclusive(const uint8_t* bytes, uint8_t (&copy)[kSysExCopy])
{
    copy[0] = bytes[0];
    for (int32_t i = 1; i < kSysExLongest; ++i) {
        copy[i] = bytes[i];
        // F0 7E 00 F7 returns true at i = 3. Another status byte before F7 means a broken message,
        // and nothing behind it is read.
        if (bytes[i] & 0x80)
            return bytes[i] == 0xF7;
    }
    // Reached after 64 bytes with no closing F7, so F0 and F7 count towards the limit.
    return false;
}

} // namespace

// m_midiChannel counts from 1, with 0 for any channel, while the low nibble of a status byte
// counts from 0. Channel 5 turns 0x90 into 0x94. Messages the patch builds for itself need this to
// pass the channel filter in handleMidiEvent.
uint8_t Z6Patch::channelStatus(uint8_t status) const
{
    const int32_t channel = m_midiChannel;
    return static_cast<uint8_t>(status + (channel > 0 ? channel - 1 : 0));
}

// The bus is tested here and not in handleMidiEvent, so messages the patch sends itself need no
// bus.
bool Z6Patch::midiEvent(const uint8_t* bytes, int32_t bus, bool fromHost)
{
    if (bus != m_midiBus)
        return false;
    return handleMidiEvent(bytes, 0, fromHost);
}

// Hands a note on to the top-level parts. The array is flat, with children placed behind their
// parent, and a parent is left to pass the event to its own children.
void Z6Patch::dispatchNote(const uint8_t* event)
{
    PartArray* array = m_current.load(std::memory_order_relaxed);
    if (!array)
        return;
    const bool solo = m_soloActive;
    for (int32_t e = 0; e < array->size && alive(array->entries[e]);) {
        PartEntry* entry = &array->entries[e];
        PartRecord* r = entry->record;
        if (r->receivesMidi) {
            if (!r->mute) {
                // A MidiGroup gets the note even when another part is soloed and it is not, so
                // that the note can still get as far as the parts inside it.
                if (!solo || r->solo || r->category == PartCategory::MidiGroup)
                    r->module->handleMidiEvent(event, 0, true);
            } else if (r->category == PartCategory::MidiProcessor) {
                // A muted processor is bypassed rather than silenced: its children get the event
                // directly.
                forwardMidiToChildParts(entry, event, 0, true);
            }
        }
        // Steps over the children: an entry at 0 with childCount 2 leads to entry 3. The lower
        // bound of 0 keeps a negative count from stopping the walk or sending it backwards.
        e += std::max(entry->childCount.get(), 0) + 1;
    }
}

// Walks the parts as dispatchNote does but ignores solo, so a note that began before a solo was
// switched on still gets its note off, and controllers stay current in the parts not soloed.
void Z6Patch::dispatchPlain(const uint8_t* message)
{
    PartArray* array = m_current.load(std::memory_order_relaxed);
    if (!array)
        return;
    for (int32_t e = 0; e < array->size && alive(array->entries[e]);) {
        PartEntry* entry = &array->entries[e];
        PartRecord* r = entry->record;
        if (r->receivesMidi) {
            if (!r->mute)
                r->module->handleMidiEvent(message, 0, true);
            else if (r->category == PartCategory::MidiProcessor)
                forwardMidiToChildParts(entry, message, 0, true);
        }
        e += std::max(entry->childCount.get(), 0) + 1;
    }
}

// Steps one entry at a time, so children are addressed directly here, and neither mute nor
// receivesMidi holds the data back.
void Z6Patch::sendToParts(int32_t tag, const void* data, int32_t length)
{
    PartArray* array = m_current.load(std::memory_order_relaxed);
    for (int32_t i = 0; array && i < array->size && alive(array->entries[i]); ++i)
        array->entries[i].record->module->setData(tag, data, length);
}

// Returns true when the patch has taken the message, even if nothing sounds, and false when it is
// left to the caller. The patch also calls this for messages it makes itself, which then pass
// through the same filter and assignments as incoming ones.
bool Z6Patch::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    takePendingParts();
    if (!bytes)
        return false;
    const uint8_t s = bytes[0];
    // Not a status byte: engine events never come in from outside, and a part would
    // read a three-byte message as the longer event record.
    if (s < 0x80)
        return false;
    const uint8_t kind = s & 0xF0;
    const int32_t channel = m_midiChannel;
    // Channel 3 accepts 0x92, for example. System messages carry no channel in the low nibble and
    // skip the test.
    if (kind != 0xF0 && channel != 0 && (s & 0x0F) != channel - 1)
        return false;
    m_midiEventCount.fetch_add(1, std::memory_order_relaxed);
    if (kind == 0xF0) {
        // System-exclusive messages the instance did not take go on to the parts (the organ
        // takes its scale tuning so); the other system messages are the instance's.
        uint8_t copy[kSysExCopy] = {};
        if (s != 0xF0 || !copySystemExclusive(bytes, copy))
            return false;
        dispatchPlain(copy);
        return true;
    }
    // The caller must supply two readable bytes for channel messages, and a third unless the kind
    // is 0xC0 or 0xD0.
    const uint8_t d1 = bytes[1] & 0x7F;
    const uint8_t d2 = hasSecondDataByte(kind) ? (bytes[2] & 0x7F) : 0;
    // The channel is dropped once the filter has passed, so parts get the bare kind in the first
    // byte.
    const uint8_t plain[3] = {kind, d1, d2};

    switch (kind) {
    case 0x90:
        if (d2 > 0) {
            // Recorded before the keyswitch, mute and range tests, so the list also holds keys
            // that sound no note.
            m_heldNotes.noteOn(d1);
            if (m_keyswitchMidiEnable && selectKeyswitch(d1, d2))
                return true;
            // Blocks new notes only. Note offs skip this test, so a note begun before the patch
            // was muted can still be released.
            if (m_midiDisabled || isMuted())
                return false;
            // The two ranges multiply: 0.5 from the velocity and 0.5 from the key give 0.25, and a
            // zero in either one drops the note.
            const float gain = m_velocityRange.gainAt(d2) * m_keyRange.gainAt(d1);
            if (gain < 0.001f)
                return true; // outside the ranges: taken and dropped
            const Z6NoteEvent event = Z6NoteEvent::noteOn(d1, d2, m_transposition, gain);
            dispatchNote(event.bytes());
            return true;
        }
        // A note on with velocity 0 is a note off by the MIDI standard. It reaches the parts still
        // as 0x90 with velocity 0.
        [[fallthrough]];
    case 0x80: {
        m_heldNotes.noteOff(d1);
        if (m_keyswitchMidiEnable) {
            const int32_t i = d1 - m_keyswitchStartNote;
            if (i >= 0 && i < AssignSource::kKeyswitches) {
                // The release of a keyswitch runs its assignments with the value selectKeyswitch
                // uses for velocity 0, and does not reach the parts. CurrentKeyswitch is left
                // alone, so the selection outlasts the key.
                if (Z6Assignment* chain = loadAcquire(m_assignments.keyswitches[i])) {
                    applyAssignments(chain, -1.0f / 126.0f);
                    return true;
                }
                if (m_keyswitchNamed[i])
                    return true;
            }
        }
        dispatchPlain(plain);
        return true;
    }
    case 0xB0:
        switch (d1) {
        case 6:
            m_rpnValue = d2;
            applyRpn(m_rpnNumber, m_rpnValue);
            dispatchPlain(plain);
            return true;
        // The fine half of data entry is taken and dropped; registered parameters work from the
        // coarse value in m_rpnValue alone.
        case 38: return true;
        case 96:
            // Data increment and decrement stop at 127 and 0 instead of wrapping. Unlike
            // controller 6 they are not passed to the parts.
            if (m_rpnValue != 127)
                ++m_rpnValue;
            return applyRpn(m_rpnNumber, m_rpnValue);
        case 97:
            if (m_rpnValue != 0)
                --m_rpnValue;
            return applyRpn(m_rpnNumber, m_rpnValue);
        case 98:
        case 99:
            // 0x3FFF is the null parameter number. Selecting an unregistered parameter sets it, so
            // that the data entry that follows does not change the bend range or tuning.
            m_rpnNumber = 0x3FFF;
            dispatchPlain(plain);
            return true;
        // Controllers 100 and 101 each replace one half of a 14-bit number. From 0x3FFF,
        // controller 101 with 0 gives 127, then controller 100 with 0 gives 0, the bend range.
        case 100: m_rpnNumber = (m_rpnNumber & ~0x7F) | d2; return true;
        case 101: m_rpnNumber = d2 * 128 + (m_rpnNumber & 0x7F); return true;
        case 120:
        case 123:
            // Clears the patch's own list as well; otherwise releaseHeldKeys would later send note
            // offs for these keys.
            m_heldNotes.allNotesOff();
            dispatchPlain(plain);
            return true;
        // Each reset goes back through handleMidiEvent, so assigned controllers and the pitch
        // event follow it too. The last row decodes to a bend of 0.
        case 121: {
            const uint8_t cc = channelStatus(0xB0);
            const uint8_t resets[7][3] = {{cc, 1, 0},
                                          {cc, 64, 0},
                                          {cc, 66, 0},
                                          {cc, 67, 0},
                                          {cc, 11, 127},
                                          {channelStatus(0xD0), 0, 0},
                                          {channelStatus(0xE0), 0x00, 0x40}};
            for (const auto& m : resets)
                handleMidiEvent(m, 0, false);
            m_rpnNumber = 0x3FFF;
            return true;
        }
        case 126:
        // Mono and poly mode go on into the omni cases, because the MIDI standard has these mode
        // messages turn notes off as well.
        case 127: setThroughParent(MonoMode, d1 == 126 ? 1.0f : 0.5f); [[fallthrough]];
        case 124:
        case 125: {
            const uint8_t allNotesOff[3] = {channelStatus(0xB0), 123, 0};
            handleMidiEvent(allNotesOff, 0, false);
            return true;
        }
        default:
            if (controllerInput(d1, static_cast<float>(d2) / 127.0f))
                return true;
            dispatchPlain(plain);
            return true;
        }
    case 0xD0:
        if (controllerInput(AssignSource::kChannelPressure, static_cast<float>(d1) / 127.0f))
            return true;
        dispatchPlain(plain);
        return true;
    case 0xE0: {
        // The wheel gives -8192 to 8191 around 0. Full scale upward is already reached at 8064,
        // which is d2 = 127 with d1 = 0, so a wheel that sends no fine byte still gets to 1.0;
        // downward, -8192 gives -1.0.
        const int32_t v = (d2 - 64) * 128 + d1;
        m_bend = v > 8064 ? 1.0f : (v > 0 ? static_cast<float>(v) / 8064.0f : static_cast<float>(v) / 8192.0f);
        // The chain is checked first because controllerInput records its source as the last
        // controller even when nothing is assigned. At a bend of -0.5 the three sources get -0.5,
        // 0 and 0.5. The results are ignored, so an assigned wheel still bends the pitch.
        if (loadAcquire(m_assignments.controllers[AssignSource::kPitchBend]))
            controllerInput(AssignSource::kPitchBend, m_bend);
        if (loadAcquire(m_assignments.controllers[AssignSource::kBendUp]))
            controllerInput(AssignSource::kBendUp, std::max(m_bend, 0.0f));
        if (loadAcquire(m_assignments.controllers[AssignSource::kBendDown]))
            controllerInput(AssignSource::kBendDown, std::max(-m_bend, 0.0f));
        sendPitchEvent();
        return true;
    }
    default: // polyphonic pressure, program change
        dispatchPlain(plain);
        return true;
    }
}

// Runs the source's assignments and returns true when the message should stop here. With
// m_sendAllCCsToParts set it returns false even after applying them, and the caller then forwards
// the message to the parts.
bool Z6Patch::controllerInput(int32_t source, float value)
{
    if (source < 0 || source >= AssignSource::kControllers)
        return false;
    bool consumed = false;
    if (Z6Assignment* chain = loadAcquire(m_assignments.controllers[source])) {
        applyAssignments(chain, value);
        consumed = !m_sendAllCCsToParts;
    }
    // Recorded for unassigned sources too, so a controller can be noticed before it has an
    // assignment.
    m_lastController.counter.fetch_add(1, std::memory_order_relaxed);
    m_lastController.source.store(source, std::memory_order_relaxed);
    m_lastController.value.store(value, std::memory_order_relaxed);
    return consumed;
}

// Returns true when the key belongs to a keyswitch and should not sound. With a start note of 24,
// key 26 gives i = 2 and selects 3/32.
bool Z6Patch::selectKeyswitch(int32_t key, int32_t velocity)
{
    const int32_t i = key - m_keyswitchStartNote;
    if (i < 0 || i >= AssignSource::kKeyswitches)
        return false;
    const float selected = static_cast<float>(i + 1) / 32.0f;
    if (Z6Assignment* chain = loadAcquire(m_assignments.keyswitches[i])) {
        if (velocity > 0)
            setParameter(CurrentKeyswitch, selected);
        // Velocities 1 to 127 map to 0 to 1. A release gives -1/126, just below that range, so it
        // differs from the softest press.
        applyAssignments(chain, velocity > 0 ? static_cast<float>(velocity - 1) / 126.0f : -1.0f / 126.0f);
        return true;
    }
    // A name without assignments is enough to claim the key.
    if (m_keyswitchNamed[i]) {
        if (velocity > 0)
            setParameter(CurrentKeyswitch, selected);
        return true;
    }
    return false;
}

bool Z6Patch::applyRpn(int32_t number, int32_t value)
{
    if (number == 0) {
        // 24 semitones are full scale: 12 gives 0.5, and anything above 24 is held at 1.
        const float range = value < 25 ? static_cast<float>(value) / 24.0f : 1.0f;
        setThroughParent(BendRangeUp, range);
        setThroughParent(BendRangeDown, range);
        return true;
    }
    if (number == 1) {
        setThroughParent(FineTune, static_cast<float>(value) / 128.0f);
        return true;
    }
    return false;
}

// Sends bend, bend ranges and offset together as one engine record. Mute and receivesMidi are not
// consulted, so a muted part already has the current pitch when it is unmuted.
void Z6Patch::sendPitchEvent()
{
    Z6PitchEvent event;
    event.bendRangeUp = m_bendUp;
    event.bendRangeDown = m_bendDown;
    event.bend = m_bend;
    event.pitchOffset = m_pitchOffset;
    PartArray* array = m_current.load(std::memory_order_relaxed);
    if (!array)
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
    for (int32_t e = 0; e < array->size && alive(array->entries[e]);) {
        array->entries[e].record->module->handleMidiEvent(bytes, 0, false);
        e += std::max(array->entries[e].childCount.get(), 0) + 1;
    }
}

// Plays a note on one entry of the flat array, which may be a child. Keyswitches and solo play no
// role here, but the held list, the ranges and mute do.
bool Z6Patch::playPartNote(const uint8_t* message, int32_t part)
{
    takePendingParts();
    if (!message || part < 0 || part >= getPartCount() || m_midiBus == 8)
        return false;
    const uint8_t s = message[0];
    if (s < 0x80 || s >= 0xF0)
        return false;
    const int32_t channel = m_midiChannel;
    if (channel != 0 && (s & 0x0F) != channel - 1)
        return false;
    PartArray* array = m_current.load(std::memory_order_relaxed);
    if (!array || part >= array->size || !alive(array->entries[part]))
        return false;
    PartRecord* r = array->entries[part].record;
    m_midiEventCount.fetch_add(1, std::memory_order_relaxed);
    const uint8_t kind = s & 0xF0;
    const uint8_t key = message[1] & 0x7F;
    const uint8_t velocity = message[2] & 0x7F;
    if (kind == 0x90 && velocity > 0) {
        m_heldNotes.noteOn(key);
        if (m_midiDisabled || isMuted())
            return false;
        const float gain = m_velocityRange.gainAt(velocity) * m_keyRange.gainAt(key);
        if (gain < 0.001f)
            return true;
        if (r->receivesMidi && !r->mute) {
            const Z6NoteEvent event = Z6NoteEvent::noteOn(key, velocity, m_transposition, gain);
            r->module->handleMidiEvent(event.bytes(), 0, false);
        }
        return true;
    }
    if (kind == 0x80 || kind == 0x90) {
        m_heldNotes.noteOff(key);
        const uint8_t off[3] = {s, key, velocity};
        // Mute is not tested, so a part muted while the key is down still gets its release.
        if (r->receivesMidi)
            r->module->handleMidiEvent(off, 0, false);
        return true;
    }
    return false;
}

bool Z6Patch::queueUiMidi(const uint8_t* bytes)
{
    if (!bytes)
        return false;
    // Packing the three bytes into one word lets the slot be written in a single atomic store: 02
    // 3C 64 becomes 0x643C02. Three bytes are read whatever the message kind.
    const uint32_t message = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8)
                             | (static_cast<uint32_t>(bytes[2]) << 16);
    // The index is loaded and stored in separate steps, so this relies on one writing thread at a
    // time. A full queue is not refused; the oldest messages are overwritten.
    const uint32_t w = m_uiWrite.load(std::memory_order_relaxed);
    m_uiQueue[w % kUiQueueLength].store(message, std::memory_order_relaxed);
    // The release store publishes the slot: a reader that sees the new index also sees the
    // message. m_changed follows so that it is not seen before the index.
    m_uiWrite.store(w + 1, std::memory_order_release);
    m_changed.store(true, std::memory_order_release);
    return true;
}

void Z6Patch::drainUiQueue()
{
    // Sound off goes before the queue, so notes waiting there start after it instead of being cut.
    if (m_soundOffPending.exchange(false, std::memory_order_acq_rel)) {
        const uint8_t soundOff[3] = {channelStatus(0xB0), 0x78, 0x00};
        handleMidiEvent(soundOff, 0, false);
    }
    const uint32_t w = m_uiWrite.load(std::memory_order_acquire);
    uint32_t r = m_uiRead;
    // Unsigned subtraction keeps the distance right when the counters wrap.
    if (w - r > kUiQueueLength)
        r = w - kUiQueueLength; // overwritten before we came to them
    for (; r != w; ++r) {
        const uint32_t message = m_uiQueue[r % kUiQueueLength].load(std::memory_order_relaxed);
        // The writer lapped this slot while it was read: it holds a newer message now,
        // which the next drain handles in its place.
        if (m_uiWrite.load(std::memory_order_acquire) - r > kUiQueueLength)
            continue;
        const uint8_t b0 = message & 0xFF;
        const uint8_t b1 = (message >> 8) & 0xFF;
        const uint8_t b2 = (message >> 16) & 0xFF;
        // A first byte below the part count is a part index, not a status: b1 is the key and b2
        // the velocity, with 0 for a release.
        if (b0 < getPartCount()) {
            const uint8_t note[3] = {channelStatus(0x90), b1, b2};
            playPartNote(note, b0);
            continue;
        }
        if (b0 == 0xF0)
            continue; // three bytes cannot carry a system-exclusive message
        // channelStatus adds the channel to the byte, so queued messages are expected with a low
        // nibble of 0.
        const uint8_t status = b0 >= 0x80 && b0 < 0xF0 ? channelStatus(b0) : b0;
        // With the option on, handleMidiEvent selects the keyswitch itself, and doing it here as
        // well would apply the assignments twice. With it off, the key still goes on below as an
        // ordinary note.
        if (!m_keyswitchMidiEnable) {
            if ((status & 0xF0) == 0x90)
                selectKeyswitch(b1, b2);
            else if ((status & 0xF0) == 0x80)
                selectKeyswitch(b1, 0);
        }
        const uint8_t bytes[3] = {status, b1, b2};
        handleMidiEvent(bytes, 0, false);
    }
    // Nothing is lost for lapped slots: their newer messages have an index of w or higher.
    m_uiRead = w;
}

void Z6Patch::releaseHeldKeys()
{
    // Every key leaves the list once: at most 128 rounds.
    for (int guard = 0; m_heldNotes.count > 0 && guard < 128; ++guard) {
        const uint8_t key = m_heldNotes.keys[m_heldNotes.count - 1];
        const uint8_t off[3] = {channelStatus(0x80), key, 64};
        handleMidiEvent(off, 0, false);
        // handleMidiEvent normally removes the key already; this keeps the loop moving if it
        // refused the message.
        m_heldNotes.noteOff(key);
    }
    // Comes after the note offs, to let go of notes that the pedal would still hold.
    const uint8_t sustainOff[3] = {channelStatus(0xB0), 64, 0};
    handleMidiEvent(sustainOff, 0, false);
}

void Z6Patch::applyPendingSettings()
{
    const int32_t pitch = m_pitchChanges.load(std::memory_order_acquire);
    if (pitch != m_pitchApplied) {
        // The applied count is the one loaded above and is stored before sending, so a change made
        // meanwhile triggers another send next time. Several changes between two calls collapse
        // into one event.
        m_pitchApplied = pitch;
        sendPitchEvent();
    }
    const int32_t parameters = m_parameterChanges.load(std::memory_order_acquire);
    if (parameters != m_parameterApplied) {
        m_parameterApplied = parameters;
        sendToParts(PartTag::SharedSettings, &m_shared, static_cast<int32_t>(sizeof(PatchSharedSettings)));
    }
    updateLfoClocks();
    if (m_quietPending.exchange(false, std::memory_order_acq_rel))
        sendToParts(PartTag::StopAndClear, nullptr, 0);
    if (m_notesOffPending.exchange(false, std::memory_order_acq_rel))
        releaseHeldKeys();
    // Last, so queued notes meet the new settings and are not caught by the stop and release
    // requests above.
    drainUiQueue();
}

} // namespace Vesk::Z6
