/*
 * Plays one legato line across child parts, picking the child from the interval between the
 * sounding key and the new one. An event first settles any held-back release and pending parameter
 * changes, then reaches handleEvent, which updates the note stack, the current key and the part
 * recorded for that key. A replaced note goes on a pending list, and process splits its block at
 * the due times to deliver the note-offs. A release that would start a return note waits in m_held
 * for the next event or block. Unless the child count matches the interval settings,
 * partForInterval answers 0.
 */
#include "engine/midi/notes/LegatoIntervalControl.h"

#include "engine/core/modules/NoteEvent.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeInt kWait("%d", "ms", 0, 1000, 10);
const vqParameterTypeOnOff kOnOff;
const vqParameterTypeInt kDown("%+d", "", -12, 12, 1);
const vqParameterTypeInt kUp("%d", "", 0, 12, 1);

bool inKeyRange(int64_t key) { return key >= 0 && key < LegatoIntervalControl::kKeys; }

} // namespace

// The laws turn stored 0..1 values into the fields the note handling reads. The four that shape
// the layout also rerun updateValid, since the expected number of children changes with them.
const LegatoIntervalControl::Parameters& LegatoIntervalControl::parameters()
{
    using L = LegatoIntervalControl;
    static constexpr Parameters kList{
        Param(NoteChokeTime, "NoteChokeTime", "Note-Off Wait Time", &kWait, 0.0f)
            .help("Time to wait until previous note gets turned off")
            .law([](L& m, float x) { m.m_wait = static_cast<float>(kWait.toStep(x)); })
            .unclamped()
            .appliedThrough(&kWait),
        Param(HasExtraLowPart, "HasExtraLowPart", "Has Extra Down Part", &kOnOff, 1.0f)
            .help("Has a part for bigger downwards intervals")
            .law([](L& m, float x) {
                m.m_extraDown = kOnOff.toStep(x) > 0;
                m.updateValid();
            })
            .unclamped()
            .appliedThrough(&kOnOff),
        Param(HasExtraHighPart, "HasExtraHighPart", "Has Extra High Part", &kOnOff, 1.0f)
            .help("Has a part for bigger upwards intervals")
            .law([](L& m, float x) {
                m.m_extraUp = kOnOff.toStep(x) > 0;
                m.updateValid();
            })
            .unclamped()
            .appliedThrough(&kOnOff),
        Param(DownIntervals, "DownIntervals", "Down Intervals", &kDown, 0.58f)
            .help("Biggest downward interval step available")
            .law([](L& m, float x) {
                m.m_down = kDown.toStep(x);
                m.updateValid();
            })
            .unclamped()
            .appliedThrough(&kDown),
        Param(UpIntervals, "UpIntervals", "Up Intervals", &kUp, 0.42f)
            .help("Biggest upward interval step available")
            .law([](L& m, float x) {
                m.m_up = kUp.toStep(x);
                m.updateValid();
            })
            .unclamped()
            .appliedThrough(&kUp),
    };
    return kList;
}

LegatoIntervalControl::LegatoIntervalControl(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    // The array has no initialiser in the class; -1 means that the key sounds on no part.
    for (int32_t& p : m_partOfKey)
        p = -1;
    m_stack.mode = MonoNoteStack::Last;
    applyAll();
}

void LegatoIntervalControl::updateValid()
{
    // "Normal" plus one part per interval, plus the extras. With m_down -5 and m_up 5 that is 11,
    // or 13 with both extra parts; a different count turns the interval mapping off.
    m_valid = m_childCount == (m_up - m_down + 1) + (m_extraDown ? 1 : 0) + (m_extraUp ? 1 : 0);
    m_shownValid.store(m_valid, std::memory_order_relaxed);
}

void LegatoIntervalControl::countChildren()
{
    m_childCount = 0;
    forEachDirectChild(m_childEntry, [&](PartEntry*) { ++m_childCount; });
    updateValid();
}

bool LegatoIntervalControl::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    applyAll();
    m_currentKey = -1;
    m_currentPart = -1;
    m_shownPart.store(-1, std::memory_order_relaxed);
    m_stack.count = 0;
    for (int32_t k = 0; k < kKeys; ++k) {
        m_partOfKey[k] = -1;
        m_pending[k] = PendingOff{};
    }
    m_pendingCount = 0;
    m_held = HeldRelease{};
    // Without a usable rate the previous one stays, 44100 at first, so that scheduleNoteOff has a
    // positive rate to multiply by.
    if (veskPlugin::vqStreamInfo* s = getStreamInfo())
        if (s->getSampleRate() > 0.0f)
            m_sampleRate = s->getSampleRate();
    return true;
}

bool LegatoIntervalControl::setData(int32_t id, const void* data, int32_t length)
{
    // The base class handles the data first, so that the count below runs over the list it leaves
    // behind.
    const bool taken = Z6MidiPart::setData(id, data, length);
    if (id == PartTag::ChildList)
        countChildren();
    return taken;
}

// Inverse of partName; the two must change together. With m_down -5, m_up 5 and both extras, -6
// gives 1, -5 gives 2, -1 gives 6, +1 gives 7, +5 gives 11 and +6 gives 12. Without the extra down
// part e is 1 and the interval parts move down by one.
int32_t LegatoIntervalControl::partForInterval(int32_t newKey, int32_t oldKey) const
{
    if (!m_valid || newKey == oldKey)
        return 0;
    const int32_t i = newKey - oldKey;
    const int32_t e = m_extraDown ? 0 : 1;
    if (i < m_down)
        return m_extraDown ? 1 : 0;
    if (i < 0)
        return i - m_down - e + 2;
    // One less than the downward formula, because interval 0 has no part of its own and -1 and +1
    // are neighbours.
    if (i <= m_up)
        return i - m_down - e + 1;
    return m_extraUp ? m_up - m_down - e + 2 : 0;
}

// Works from a Layout passed in, not from the members, so that it can run off the audio thread.
// text needs room for 100 characters and stays empty for a part outside the layout.
void LegatoIntervalControl::partName(int32_t part, const Layout& layout, char* text)
{
    text[0] = 0;
    if (part < 0)
        return;
    const int32_t e = layout.extraDown ? 0 : 1;
    if (part == 0) {
        std::snprintf(text, 100, "Normal");
    } else if (layout.extraDown && part == 1) {
        std::snprintf(text, 100, "Extra Down Interv.");
    } else if (layout.extraUp && part == layout.up - layout.down - e + 2) {
        std::snprintf(text, 100, "Extra Up Interv.");
    } else {
        // Both readings are tried and the range checks pick one. With down -5 and the extra down
        // part, part 6 reads as -1 or 0 and shows -1, while part 7 reads as 0 or +1 and shows +1.
        const int32_t down = part + layout.down + e - 2;
        const int32_t up = part + layout.down + e - 1;
        if (down >= layout.down && down <= -1)
            std::snprintf(text, 100, "Interval %d", down);
        else if (up >= 1 && up <= layout.up)
            std::snprintf(text, 100, "Interval +%d", up);
    }
}

// The two answers given here point into members, so each holds until the next query for the same
// id. The length given for the name is the whole buffer, not the string.
const void* LegatoIntervalControl::getData(int32_t id, int32_t* length)
{
    if (id == kPartNameId) {
        // From the stored parameters: the audio thread's copies are its own.
        auto stepOf = [this](int32_t i) { return parameters().records()[i].type->toStep(getParameter(i)); };
        const Layout layout{stepOf(HasExtraLowPart) > 0, stepOf(HasExtraHighPart) > 0, stepOf(DownIntervals),
                            stepOf(UpIntervals)};
        partName(m_shownPart.load(std::memory_order_relaxed), layout, m_text);
        *length = static_cast<int32_t>(sizeof m_text);
        return m_text;
    }
    if (id == kValidId) {
        m_validAnswer = m_shownValid.load(std::memory_order_relaxed) ? 1 : 0;
        *length = 1;
        return &m_validAnswer;
    }
    return Z6MidiPart::getData(id, length);
}

// wait is in milliseconds, the stored time in samples from the start of the next block: 100 ms at
// 48000 Hz gives 4800. A wait of 0 puts the note-off at the very start of that block, when the new
// note has already been sent.
void LegatoIntervalControl::scheduleNoteOff(int32_t part, int32_t key, float wait)
{
    if (!inKeyRange(key))
        return;
    PendingOff& p = m_pending[key];
    if (!p.pending) {
        p.part = part;
        p.time = static_cast<int32_t>(wait * m_sampleRate * 0.001f);
        p.pending = true;
    }
    // A key is listed at most once, which keeps m_pendingCount within the kKeys slots and lets
    // cancelNoteOff stop at the first match.
    for (int32_t i = 0; i < m_pendingCount; ++i)
        if (m_pendingList[i] == key)
            return;
    m_pendingList[m_pendingCount++] = key;
}

void LegatoIntervalControl::cancelNoteOff(int32_t key)
{
    if (!inKeyRange(key))
        return;
    m_pending[key].pending = false;
    for (int32_t i = 0; i < m_pendingCount; ++i)
        if (m_pendingList[i] == key) {
            // Closing the gap keeps the list in scheduling order, so that process sends note-offs
            // due on the same sample in that order.
            for (int32_t k = i + 1; k < m_pendingCount; ++k)
                m_pendingList[k - 1] = m_pendingList[k];
            --m_pendingCount;
            return;
        }
}

// i counts muted and empty children too, so that muting one part does not shift the others; an
// index past the end reaches nobody. Offset 0 fits the note-offs from process, which cuts the
// block where they are due.
void LegatoIntervalControl::sendToPart(int32_t part, const uint8_t* bytes, bool fromHost)
{
    int32_t i = 0;
    forEachDirectChild(m_childEntry, [&](PartEntry* child) {
        if (i++ != part)
            return;
        PartRecord* r = child->record;
        if (r->module && !r->mute)
            r->module->handleMidiEvent(bytes, 0, fromHost);
    });
}

bool LegatoIntervalControl::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    // Both 0x80 and 0x90 count as a release here; a note start arrives as EventKind::NoteOn.
    const uint8_t kind = bytes[0] & 0xF0;
    if (m_held.held && (kind == 0x80 || kind == 0x90) && bytes[1] == m_held.returnKey) {
        // The key the held release returns to goes up on the same sample: it is let go
        // first, so that the held release returns past it, or to nothing.
        const HeldRelease held = m_held;
        // Cleared before the calls below, since holdsBackRelease refuses while a release is held.
        m_held.held = false;
        applyPending();
        handleEvent(bytes, offset, fromHost);
        // The held release may now lead to a third key that could be let go just as well, so it is
        // tested again and may be parked once more.
        if (!holdsBackRelease(held.bytes, held.offset, held.fromHost))
            handleEvent(held.bytes, held.offset, held.fromHost);
        m_shownPart.store(m_currentPart, std::memory_order_relaxed);
        return true;
    }
    handleHeldRelease(); // as it arrived, before any setting that came after it
    applyPending();
    const bool taken = holdsBackRelease(bytes, offset, fromHost) || handleEvent(bytes, offset, fromHost);
    m_shownPart.store(m_currentPart, std::memory_order_relaxed);
    return taken;
}

bool LegatoIntervalControl::holdsBackRelease(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    const uint8_t kind = bytes[0] & 0xF0;
    if (m_held.held || m_childCount == 0 || (kind != 0x80 && kind != 0x90))
        return false;
    // Released on a copy: finding out where the release would lead must leave m_stack untouched
    // for handleEvent, which does the real release.
    MonoNoteStack after = m_stack;
    const Z6NoteEvent* next = after.release(bytes[1]);
    if (!next)
        return false;
    // Widened to 64 bits so that a large transpose cannot overflow into the key range.
    const int64_t back = static_cast<int64_t>(next->key) + next->transpose;
    if (!inKeyRange(back) || back == m_currentKey)
        return false;
    const int32_t returning = static_cast<int32_t>(back);
    const int32_t part = m_currentKey >= 0 ? partForInterval(returning, m_currentKey) : 0;
    if (m_pending[returning].pending && m_pending[returning].part == part)
        return false; // the returning note still sounds there: nothing starts
    std::memcpy(m_held.bytes, bytes, sizeof m_held.bytes);
    m_held.offset = offset;
    m_held.fromHost = fromHost;
    // The key before transposition, because a release carries the key as received in its second
    // byte.
    m_held.returnKey = next->key;
    m_held.held = true;
    return true;
}

void LegatoIntervalControl::handleHeldRelease()
{
    if (!m_held.held)
        return;
    m_held.held = false;
    handleEvent(m_held.bytes, m_held.offset, m_held.fromHost);
    m_shownPart.store(m_currentPart, std::memory_order_relaxed);
}

bool LegatoIntervalControl::handleEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    // A count of 0 is tried again at each event, so children gained since the last count are found
    // without a setData call.
    if (m_childCount == 0)
        countChildren();
    if (m_childCount == 0)
        return true; // nobody to play
    const uint8_t status = bytes[0];
    if ((status & 0xF0) == EventKind::NoteOn) {
        Z6NoteEvent note;
        // A note-on must have 32 readable bytes behind it, unlike the three-byte releases.
        std::memcpy(note.bytes(), bytes, 32);
        const int64_t newKey = static_cast<int64_t>(note.key) + note.transpose;
        if (!inKeyRange(newKey)) {
            // No place in the key tables: played on the "Normal" part, outside the legato.
            sendToPart(0, bytes, fromHost);
            return true;
        }
        const int32_t key = static_cast<int32_t>(newKey);
        m_stack.push(note);
        // The old note goes on sounding on its own part until its wait is over. Striking the
        // current key again schedules nothing, and its interval of 0 leads to "Normal".
        if (m_currentKey >= 0 && m_currentKey != key && m_partOfKey[m_currentKey] >= 0) {
            const int32_t part = m_partOfKey[m_currentKey];
            m_partOfKey[m_currentKey] = -1;
            scheduleNoteOff(part, m_currentKey, m_wait);
        }
        // Has to be worked out before m_currentKey moves on. With m_down -5 and the extra down
        // part, 64 after 60 is +4 and goes to part 10.
        m_currentPart = m_currentKey >= 0 ? partForInterval(key, m_currentKey) : 0;
        m_currentKey = key;
        m_partOfKey[key] = m_currentPart;
        if (m_pending[key].pending && m_pending[key].part == m_currentPart) {
            cancelNoteOff(key); // the note still sounds there: it goes on
            return true;
        }
        sendToPart(m_currentPart, bytes, fromHost);
        return true;
    }
    if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90) {
        const uint8_t released = bytes[1];
        const Z6NoteEvent* next = m_stack.release(released);
        if (next) {
            const int64_t back = static_cast<int64_t>(next->key) + next->transpose;
            // If the note to return to is the one already current, another key was let go and the
            // line carries on.
            if (inKeyRange(back) && back != m_currentKey) {
                const int32_t returning = static_cast<int32_t>(back);
                if (m_currentKey >= 0) {
                    const int32_t part = m_partOfKey[m_currentKey];
                    m_partOfKey[m_currentKey] = -1;
                    scheduleNoteOff(part >= 0 ? part : 0, m_currentKey, m_wait);
                }
                m_currentPart = m_currentKey >= 0 ? partForInterval(returning, m_currentKey) : 0;
                m_currentKey = returning;
                m_partOfKey[returning] = m_currentPart;
                if (m_pending[returning].pending && m_pending[returning].part == m_currentPart) {
                    cancelNoteOff(returning);
                } else {
                    const Z6NoteEvent again = *next;
                    sendToPart(m_currentPart, again.bytes(), false);
                }
            }
        } else if (released == m_currentKey) {
            // With no key left to return to, the note ends at once, without the wait, on the part
            // it was started on. released equals m_currentKey here, which is -1 or a valid key, so
            // it stays inside the table.
            const int32_t part = m_partOfKey[released];
            m_partOfKey[released] = -1;
            m_currentKey = -1;
            m_currentPart = -1;
            // A note-off still pending for this key could otherwise cut a later strike of it.
            cancelNoteOff(released);
            sendToPart(part >= 0 ? part : 0, bytes, fromHost);
        }
    }
    // Note-ons have returned by now; releases get here in addition to what was done above.
    Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    return true;
}

void LegatoIntervalControl::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Settled before any audio, so that a held-back return note starts with this block.
    handleHeldRelease();
    applyPending();
    int32_t cut = 0;
    // Renders the block in pieces between note-offs: with 512 frames and note-offs due at 100 and
    // 300, the pieces are 100, 200 and 212 frames long. Two due on the same sample make no empty
    // piece between them.
    while (m_pendingCount > 0) {
        int32_t first = 0;
        for (int32_t i = 1; i < m_pendingCount; ++i)
            if (m_pending[m_pendingList[i]].time < m_pending[m_pendingList[first]].time)
                first = i;
        const int32_t key = m_pendingList[first];
        const int32_t time = m_pending[key].time;
        if (time >= frames)
            break;
        if (time > cut) {
            Z6MidiPart::process(inputs, outputs, time - cut, flags, offset + cut);
            cut = time;
        }
        const int32_t part = m_pending[key].part;
        cancelNoteOff(key);
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
        sendToPart(m_valid ? part : 0, off, false);
    }
    if (cut < frames)
        Z6MidiPart::process(inputs, outputs, frames - cut, flags, offset + cut);
    // What is left was due at frames or later, so no time falls below 0: 600 samples become 88
    // after a block of 512.
    for (int32_t i = 0; i < m_pendingCount; ++i)
        m_pending[m_pendingList[i]].time -= frames;
}

} // namespace Vesk::Z6
