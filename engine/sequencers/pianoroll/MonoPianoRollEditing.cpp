// The piano-roll sequencer's editing side: pattern blocks and names from the patch state,
// the editor's numbered commands and macros, undo, the randomizer, MIDI file exchange, the
// view block and the data answers. Runs on the editing thread (or the patch's state thread),
// never on the audio thread.
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "engine/sequencers/pianoroll/PianoRollMidiExchange.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Vesk::Z6 {

namespace {

using namespace SequencerTags;
using namespace SequencerTiming;


// Grid steps in beats, with a quarter note as one beat: 1/32, 1/16 triplet, 1/16 and 1/8 triplet.
// The editor sends positions as whole counts of the current step, so column 5 at 0.25 is beat
// 1.25.
const float kGridBeats[4] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f};

using PatternRows::listIndex;

// The bytes are copied out because a payload need not be aligned for an int. Nothing is
// bounds-checked here: the caller must have made sure that at + 4 bytes are there.
int32_t readInt(const void* data, int32_t at)
{
    int32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(data) + at, sizeof v);
    return v;
}

float clampf(float v, float low, float high) { return v < low ? low : (v > high ? high : v); }

// Only the count and the loop are reset. Old events stay in the array, which is harmless as long
// as readers stop at count.
void clearPattern(PianoRollPattern& p, float loopEnd)
{
    p.count = 0;
    p.loopEnd = loopEnd;
    p.loopStart = 0.0f;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Hand-over to and from the audio thread

int32_t MonoPianoRoll::editedPattern() const
{
    // The edited pattern is whatever the ViewPhrase parameter points at, and it can differ from
    // currentPattern(), the one being played. Setting that parameter therefore redirects every
    // later edit, undo and import.
    return listIndex(const_cast<MonoPianoRoll*>(this)->getParameter(ViewPhrase), kPatterns);
}

float MonoPianoRoll::editGrid() const
{
    return kGridBeats[listIndex(const_cast<MonoPianoRoll*>(this)->getParameter(Grid), 4)];
}

int32_t MonoPianoRoll::viewPage() const
{
    return listIndex(const_cast<MonoPianoRoll*>(this)->getParameter(ViewPage), 5);
}

// The back buffer is filled completely before it is handed over, so the audio thread receives
// whole patterns. It takes those whose version moved, so a changed pattern needs its version
// raised before this call.
void MonoPianoRoll::publish()
{
    m_toAudio->back().update(m_patterns, m_versions);
    m_toAudio->publish();
}

// Ends an edit of one pattern. The version goes up first because publish() sends the versions
// along with the notes. Code that changes several patterns raises their versions itself and
// publishes once.
void MonoPianoRoll::commit(int32_t pattern)
{
    ++m_versions[clampPattern(pattern)];
    publish();
    markView();
}

// Brings in notes recorded on the audio thread. Edits call this before they touch a pattern, so
// that they build on the recorded notes; a recording still waiting would otherwise be taken over
// later, on top of the edit.
void MonoPianoRoll::takeRecorded()
{
    if (takeRecordedPattern(*m_fromAudio, m_recordedSerialSeen, m_versions, m_patterns, kPatterns))
        markView();
}

// Gives the undo store the pattern as it is before a change, so it has to run before the first
// write. pushUndo() then records the result.
void MonoPianoRoll::beginUndo(int32_t pattern)
{
    pattern = clampPattern(pattern);
    m_undo.begin(pattern, m_patterns[pattern]);
}

// Records the pattern after a change under the current gesture number. The steps of one drag share
// that number, while single edits raise it first. Only randomize() passes keepSeries, since its
// own undo entry must not end the series it belongs to.
void MonoPianoRoll::pushUndo(int32_t pattern, bool keepSeries)
{
    pattern = clampPattern(pattern);
    m_undo.record(pattern, m_patterns[pattern], m_gesture);
    if (!keepSeries)
        endRandomizeSeries();
}

// ---------------------------------------------------------------------------------------
// View

void MonoPianoRoll::rebuildView()
{
    // The flag is cleared before the patterns are read. A markView() that arrives while the block
    // is being built then stays set and causes another build, instead of being lost.
    m_viewDirty.store(false, std::memory_order_relaxed);
    const int32_t edited = editedPattern();
    const PianoRollPattern& p = m_patterns[edited];
    uint8_t* v = m_view.data();
    // The block has a 28-byte header, whose first four bytes stay zero, and then six arrays of
    // 4096 four-byte values: 28 + 6 * 16384 = 98332, the size getData() reports. Only the header
    // is cleared, so array entries past count may be left from a longer pattern and must be
    // ignored.
    std::memset(v, 0, 28);
    auto put = [&](int32_t at, const void* value) { std::memcpy(v + at, value, 4); };
    // The view shows one half of the 16 beats at a time, so the offset is 0 or 8 beats.
    const int32_t barOffset = listIndex(getParameter(ViewBar), 2) * 8;
    put(4, &p.count);
    put(8, &p.loopEnd);
    put(12, &p.loopStart);
    put(16, &barOffset);
    put(20, &edited);
    put(24, &m_selected);
    const int32_t page = viewPage();
    const int32_t t = m_transposition.load(std::memory_order_relaxed);
    const int32_t kind = m_scaleKind.load(std::memory_order_relaxed);
    const int32_t root = m_scaleRoot.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < p.count && i < PianoRollPattern::kMaxEvents; ++i) {
        const PianoRollEvent& e = p.events[i];
        // The note as it sounds after transposition and scale goes out beside the stored note, so
        // an editor can show both. The stored event is not changed.
        const int32_t played = scaleCorrect(e.note, t, kind, root);
        int32_t lane = 0;
        switch (page) {
        case PageVelocity: lane = static_cast<int32_t>(e.velocity * 100.0f); break;
        case PageFilter: lane = static_cast<int32_t>(e.filter * 100.0f); break;
        case PageDecay: lane = static_cast<int32_t>(e.decay * 100.0f); break;
        // Pan runs from -1 to 1 and is mapped to the 0..100 of the other lanes: centre gives 50,
        // hard right gives 100. Glide is a flag, so its lane has just two heights, 100 and 2.
        case PagePan: lane = static_cast<int32_t>((e.pan + 1.0f) * 50.0f); break;
        default: lane = (e.flags & PianoRollEvent::Glide) ? 100 : 2; break;
        }
        put(28 + 4 * i, &e.start);
        put(16412 + 4 * i, &e.length);
        put(32796 + 4 * i, &e.note);
        put(49180 + 4 * i, &played);
        put(65564 + 4 * i, &lane);
        put(81948 + 4 * i, &e.flags);
    }
    // Observers are told after the block is complete, because they may fetch it in answer to the
    // notice.
    notifyObserver(vqObserver::KindState, kTagView, 0.0f);
    notifyObserver(vqObserver::KindState, kTagRandom, 0.0f);
}

void MonoPianoRoll::viewReset()
{
    for (int32_t i : {static_cast<int32_t>(ViewBar), static_cast<int32_t>(EditTool), static_cast<int32_t>(ViewPage)})
        setParameter(i, getParameterInfo(i)->defaultValue);
    const PianoRollPattern& p = m_patterns[editedPattern()];
    // Scrolls to the lowest note: note 32 gives 1 - 32/64 = 0.5. An empty pattern gives 1, and
    // notes above 64 would go negative and are clamped to 0.
    const float key = p.count > 0 ? 1.0f - static_cast<float>(PianoRoll::lowestNote(p, 0)) / 64.0f : 1.0f;
    setParameter(ViewKey, clampf(key, 0.0f, 1.0f));
}

// Recorded notes are taken over first so that the view built next already contains them. The
// notice flags can be raised by code that should not call observers itself; several raises between
// two idles collapse into one notification.
void MonoPianoRoll::idle()
{
    takeRecorded();
    if (m_viewDirty.load(std::memory_order_relaxed))
        rebuildView();
    if (m_viewResetPending.exchange(false, std::memory_order_relaxed))
        viewReset();
    if (m_noticeTransport.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, kTagTransport, 0.0f);
    if (m_noticePattern.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, kTagPattern, 0.0f);
    if (m_noticeEvent.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, kTagEvent, 0.0f);
    Z6MidiPartArp::idle();
}

// ---------------------------------------------------------------------------------------
// Editing commands

bool MonoPianoRoll::editCommand(const uint8_t* data, int32_t length)
{
    // A command is four ints: the number and three arguments whose meaning depends on it. A
    // payload that is too short is the only failure reported; unknown numbers and stale note
    // indices return true and change nothing in the notes.
    if (!data || length < 16)
        return false;
    const int32_t command = readInt(data, 0), a1 = readInt(data, 4), a2 = readInt(data, 8), a3 = readInt(data, 12);
    takeRecorded();
    const int32_t edited = editedPattern();
    PianoRollPattern& p = m_patterns[edited];
    const float grid = editGrid();
    // Reset for each command, so LastEditedId answers with an index only when the latest command
    // placed or changed a note that way.
    m_lastEdited = -1;
    // These commands edit the notes or open a drag, so they end the randomize series, and the next
    // randomize starts from the pattern as it then is. Copying, auditioning and stepping through
    // the series leave it running.
    switch (command) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 13:
    case 14:
    case 16:
    case 17:
    case 25: endRandomizeSeries(); break;
    default: break;
    }
    const bool dragging = m_dragging.load(std::memory_order_relaxed);
    // Opens a new gesture on the first step of a drag that was not announced by command 9 or 25.
    // Later steps keep the number, so they all reach the undo store as the same gesture.
    auto dragGesture = [&] {
        if (!dragging)
            ++m_gesture;
        m_dragging.store(true, std::memory_order_relaxed);
    };
    // Each drag step starts again from the pattern saved at the start of the drag. Notes that an
    // earlier position shortened or removed through overlap thus come back when the dragged note
    // moves on. A backup with an invalid loop is not used.
    auto restoreDrag = [&] {
        if (!m_restoreSuppressed && validLoop(m_dragBackup.loopStart, m_dragBackup.loopEnd))
            p = m_dragBackup;
    };
    auto select = [&](int32_t i) {
        m_selected = i;
        m_noticeEvent.store(true, std::memory_order_relaxed);
    };
    // Note indices come from the editor and may be out of date, so each one is checked against the
    // present count, after any restore has changed it.
    auto valid = [&](int32_t i) { return i >= 0 && i < p.count; };
    bool changed = false;
    switch (command) {
    case 0: {
        ++m_gesture;
        beginUndo(edited);
        PianoRollEvent e;
        // a1 is a grid column and a2 a keyboard row: column 6 on a grid of 0.25 starts at beat
        // 1.5. The new note is one grid step long.
        e.start = static_cast<float>(a1) * grid;
        e.length = grid;
        e.note = PianoRoll::keyboardNote(a2);
        e.velocity = queryDefaultVelocity(this);
        const int32_t index = PianoRoll::insert(p, e, grid);
        // A negative index means that the note was not placed. Then nothing is recorded for undo
        // and nothing is sent to the audio thread.
        if (index >= 0) {
            m_lastEdited = index;
            pushUndo(edited);
            changed = true;
        }
        break;
    }
    // Copies note a3 to a new column and row. The copy keeps the length, velocity and other values
    // of its source. The restore has to come first because a3 counts in the order the notes had
    // when the drag began.
    case 1: {
        ++m_gesture;
        beginUndo(edited);
        restoreDrag();
        if (valid(a3)) {
            PianoRollEvent e = p.events[a3];
            e.start = static_cast<float>(a1) * grid;
            e.note = PianoRoll::keyboardNote(a2);
            const int32_t index = PianoRoll::insert(p, e, grid);
            if (index >= 0) {
                select(index);
                m_lastEdited = index;
            }
        }
        pushUndo(edited);
        changed = true;
        break;
    }
    case 2:
        ++m_gesture;
        select(-1);
        if (valid(a1)) {
            beginUndo(edited);
            PianoRoll::deleteEvent(p, a1);
            pushUndo(edited);
            changed = true;
        }
        break;
    // Command 3 drags a note's end and command 4 moves the whole note. With the restore in force,
    // a1 stays the index from the start of the drag through all its steps, even though the note's
    // place in the list changes underneath.
    case 3:
    case 4:
        dragGesture();
        beginUndo(edited);
        restoreDrag();
        if (valid(a1)) {
            int32_t index = a1;
            if (command == 3) {
                const float end = static_cast<float>(a2) * grid;
                // The end is cut at beat 16, the longest pattern: a note at beat 15 dragged to
                // beat 17.5 gets length 1. A result shorter than one grid step is ignored and the
                // old length stays.
                const float newLength = (end < 16.0f ? end : 16.0f) - p.events[index].start;
                if (newLength >= grid)
                    p.events[index].length = newLength;
            } else {
                p.events[index].start = static_cast<float>(a2) * grid;
                p.events[index].note = PianoRoll::keyboardNote(a3);
                // Events are kept in order of start, so a moved note may change its index. Both
                // this call and the overlap pass return the new index, and the selection must use
                // the last one.
                index = PianoRoll::sortIntoPlace(p, index);
            }
            index = PianoRoll::resolveOverlaps(p, index, grid);
            select(index);
            m_lastEdited = index;
        }
        pushUndo(edited);
        changed = true;
        break;
    case 5:
    case 6:
        ++m_gesture;
        if (valid(a1)) {
            select(a1);
            beginUndo(edited);
            PianoRollEvent& e = p.events[a1];
            if (command == 5) {
                e.flags ^= PianoRollEvent::Muted;
            } else {
                // The value is held to 8..100, so 3 becomes 0.08. Pan stretches it to -1..1: 50 is
                // the centre and 100 hard right. Glide tests the raw a2 instead and switches on
                // from 51.
                const float v = static_cast<float>(a2 < 8 ? 8 : (a2 > 100 ? 100 : a2)) / 100.0f;
                switch (viewPage()) {
                case PageVelocity: e.velocity = v; break;
                case PageFilter: e.filter = v; break;
                case PageDecay: e.decay = v; break;
                case PagePan: e.pan = v * 100.0f * 0.02f - 1.0f; break;
                default:
                    if (a2 >= 51)
                        e.flags |= PianoRollEvent::Glide;
                    else
                        e.flags &= ~PianoRollEvent::Glide;
                    break;
                }
            }
            pushUndo(edited);
            changed = true;
        }
        break;
    // Lane drags are relative to the values the notes have now, so unlike commands 3 and 4 they do
    // not go back to the drag backup.
    case 7:
        dragGesture();
        laneDrag(a1, a2, a3);
        changed = true;
        break;
    // End of a drag. The gesture number moves on so that the next edit gets an undo step of its
    // own, and restoring from the backup is allowed again.
    case 8:
        ++m_gesture;
        m_dragging.store(false, std::memory_order_relaxed);
        m_restoreSuppressed = false;
        break;
    // Start of a drag on note a1: saves the pattern that the following steps restore from. No note
    // changes, so nothing is committed. Command 25 does the same without selecting a note.
    case 9:
        ++m_gesture;
        m_dragBackup = p;
        m_dragging.store(true, std::memory_order_relaxed);
        select(a1);
        break;
    case 13:
        ++m_gesture;
        if (valid(m_selected)) {
            beginUndo(edited);
            p.events[m_selected].flags ^= PianoRollEvent::Glide;
            pushUndo(edited);
            changed = true;
        }
        m_noticeEvent.store(true, std::memory_order_relaxed);
        break;
    case 14:
        ++m_gesture;
        beginUndo(edited);
        macro(a1);
        pushUndo(edited);
        changed = true;
        break;
    case 15: m_copyBuffer = p; break;
    // Playback belongs to the audio thread, so it is asked to stop through a request bit. Bits are
    // or-ed in, so requests made between two blocks add up and do not replace each other.
    case 16:
        clearPattern(p, 4.0f);
        if (playing())
            m_requests.fetch_or(RequestStop, std::memory_order_acq_rel);
        changed = true;
        break;
    // An empty copy buffer is refused, so pasting before anything was copied leaves the pattern
    // alone. The paste replaces the whole pattern, loop included.
    case 17:
        if (m_copyBuffer.count >= 1 && m_copyBuffer.count <= PianoRollPattern::kMaxEvents
            && validLoop(m_copyBuffer.loopStart, m_copyBuffer.loopEnd)) {
            p = m_copyBuffer;
            changed = true;
        }
        break;
    // Commands 18 to 20 commit on their own, so changed stays false for them and the pattern is
    // not published twice.
    case 18: randomize(); break;
    case 19:
    case 20: randomizeStep(command == 20); break;
    case 21:
        if (a1 >= 0 && a1 <= 79) {
            // The value is stored before the request bit is raised. The release half of fetch_or
            // keeps that order, so a block that sees the bit with acquire also sees the row.
            m_requestedAudition.store(a1, std::memory_order_relaxed);
            m_requests.fetch_or(RequestAudition, std::memory_order_acq_rel);
        }
        break;
    case 22: m_requests.fetch_or(RequestAuditionRelease, std::memory_order_acq_rel); break;
    case 23: m_restoreSuppressed = false; break;
    // Puts the pattern back to the start of the drag and holds off further restores, so later
    // steps work on the pattern as it stands. Command 23 or the end of the drag lifts this.
    case 24:
        m_restoreSuppressed = true;
        if (validLoop(m_dragBackup.loopStart, m_dragBackup.loopEnd)) {
            p = m_dragBackup;
            changed = true;
        }
        break;
    case 25:
        ++m_gesture;
        m_dragBackup = p;
        m_dragging.store(true, std::memory_order_relaxed);
        break;
    default: break;
    }
    if (changed)
        commit(edited);
    return true;
}

// a3 is a set of bits: 1 applies the drag to all notes, 2 turns it into small steps by direction,
// 4 resets to the default value. It runs inside command 7, which commits afterwards.
void MonoPianoRoll::laneDrag(int32_t a1, int32_t a2, int32_t a3)
{
    const int32_t edited = editedPattern();
    PianoRollPattern& p = m_patterns[edited];
    const bool all = (a3 & 1) != 0;
    if (!all && (a1 < 0 || a1 >= p.count))
        return;
    if (!all) {
        m_selected = a1;
        m_noticeEvent.store(true, std::memory_order_relaxed);
    }
    const int32_t page = viewPage();
    float y = 0.0f;
    if (a3 & 2) {
        // In step mode only the direction counts: a2 above the previous one adds 0.01, anything
        // else takes 0.01 away.
        y = a2 > m_previousLaneValue ? 0.01f : -0.01f;
    } else if (a1 >= 0 && a1 < p.count && page != PageGlide) {
        const PianoRollEvent& e = p.events[a1];
        const float current = page == PageVelocity ? e.velocity
                              : page == PageFilter ? e.filter
                              : page == PageDecay  ? e.decay
                                                   : (e.pan + 1.0f) * 0.5f;
        // The change is measured on the grabbed note and then added to each note in the loop,
        // which keeps their differences until a limit is reached. On the velocity page, a note at
        // 0.5 dragged to 70 gives 0.2, and another at 0.3 becomes 0.5.
        y = static_cast<float>(a2) / 100.0f - current;
    }
    const float defaultVelocity = queryDefaultVelocity(this);
    for (int32_t i = all ? 0 : a1; i < (all ? p.count : a1 + 1); ++i) {
        beginUndo(edited);
        PianoRollEvent& e = p.events[i];
        const bool reset = (a3 & 4) != 0;
        switch (page) {
        case PageVelocity: e.velocity = reset ? defaultVelocity : clampf(e.velocity + y, 0.008f, 1.0f); break;
        case PageFilter: e.filter = reset ? 1.0f : clampf(e.filter + y, 0.0f, 1.0f); break;
        case PageDecay: e.decay = reset ? 1.0f : clampf(e.decay + y, 0.0f, 1.0f); break;
        case PagePan: e.pan = reset ? 0.0f : 2.0f * clampf((y + e.pan + 1.0f) * 0.5f, 0.0f, 1.0f) - 1.0f; break;
        default:
            // Glide has no amount to shift, so the sign of a2 decides and y is not used. A reset
            // clears it.
            if (!reset && a2 > 0)
                e.flags |= PianoRollEvent::Glide;
            else
                e.flags &= ~PianoRollEvent::Glide;
            break;
        }
        pushUndo(edited);
    }
    m_previousLaneValue = a2;
}

// Runs between the beginUndo() and pushUndo() of command 14, which also commits, so a case here
// only has to change the pattern. Cases 6 and 7 work on the half that the view shows.
void MonoPianoRoll::macro(int32_t index)
{
    const int32_t edited = editedPattern();
    PianoRollPattern& p = m_patterns[edited];
    const float grid = editGrid();
    const int32_t half = listIndex(getParameter(ViewBar), 2);
    const float offset = half ? 8.0f : 0.0f;
    switch (index) {
    // Goes back to the copy kept from the last loaded block, import or reset, dropping all edits
    // since then.
    case 0:
        if (validLoop(m_imported[edited].loopStart, m_imported[edited].loopEnd))
            p = m_imported[edited];
        break;
    case 1:
    case 2:
        for (int32_t i = 0; i < p.count; ++i) {
            // Notes are clamped to 0..127 and not left out, so a shift near the edge cannot be
            // undone by the opposite one: 120 goes up to 127 and back down to 115.
            const int32_t n = p.events[i].note + (index == 1 ? 12 : -12);
            p.events[i].note = n < 0 ? 0 : (n > 127 ? 127 : n);
        }
        break;
    // Writes the sounding notes into the pattern: transposition and scale are applied to the
    // stored notes for good.
    case 3: {
        const int32_t t = m_transposition.load(std::memory_order_relaxed);
        const int32_t kind = m_scaleKind.load(std::memory_order_relaxed);
        const int32_t root = m_scaleRoot.load(std::memory_order_relaxed);
        for (int32_t i = 0; i < p.count; ++i) {
            const int32_t n = scaleCorrect(p.events[i].note, t, kind, root);
            p.events[i].note = n < 0 ? 0 : (n > 127 ? 127 : n);
        }
        // The transposition has to go to zero with this, or it would be applied a second time on
        // playback. The shared value is cleared at once for the view, and the request lets the
        // audio thread clear its side.
        m_transposition.store(0, std::memory_order_relaxed);
        m_requests.fetch_or(RequestTransposeZero, std::memory_order_acq_rel);
        break;
    }
    case 4:
    case 5: PianoRoll::fitToTriad(p, index == 4); break;
    // Copies the visible half, shifted to start at beat 0: with offset 8, a note at 9.5 is stored
    // at 1.5. Only the start decides, so a note reaching in from the other half is left out. The
    // buffer keeps the pattern's loop.
    case 6: {
        m_copyBuffer = p;
        m_copyBuffer.count = 0;
        for (int32_t i = 0; i < p.count; ++i)
            if (p.events[i].start >= offset && p.events[i].start < offset + 8.0f) {
                PianoRollEvent e = p.events[i];
                e.start -= offset;
                m_copyBuffer.events[m_copyBuffer.count++] = e;
            }
        break;
    }
    case 7: {
        // Deleting from the end keeps the indices of the notes still to be checked unchanged.
        for (int32_t i = p.count - 1; i >= 0; --i)
            if (p.events[i].start >= offset && p.events[i].start < offset + 8.0f)
                PianoRoll::deleteEvent(p, i);
        const int32_t n = m_copyBuffer.count < 0
                              ? 0
                              : (m_copyBuffer.count > PianoRollPattern::kMaxEvents ? PianoRollPattern::kMaxEvents
                                                                                   : m_copyBuffer.count);
        for (int32_t i = 0; i < n; ++i) {
            const PianoRollEvent& source = m_copyBuffer.events[i];
            if (!std::isfinite(source.start) || !std::isfinite(source.length))
                continue;
            PianoRollEvent e = source;
            e.start = source.start + offset;
            // The note goes in with a length of one grid step and gets its copied length
            // afterwards, at the index insert() returned. A negative index ends the paste, and the
            // notes placed so far stay.
            e.length = grid;
            const int32_t at = PianoRoll::insert(p, e, grid);
            if (at < 0)
                break;
            p.events[at].length = source.length;
        }
        break;
    }
    case 8:
        for (int32_t i = 0; i < p.count; ++i)
            p.events[i].length = grid;
        // Resolving overlaps can change the list, so the loop goes on from the index it returns
        // and reads count anew on each turn.
        for (int32_t i = 0; i < p.count; ++i)
            i = PianoRoll::resolveOverlaps(p, i, grid);
        break;
    // Mirrors the lane on view. Velocity keeps a floor of 0.08, so 0.95 becomes 0.08 and not 0.05,
    // and a second pass does not bring such notes back.
    case 9: {
        const int32_t page = viewPage();
        for (int32_t i = 0; i < p.count; ++i) {
            PianoRollEvent& e = p.events[i];
            switch (page) {
            case PageVelocity: e.velocity = 1.0f - e.velocity > 0.08f ? 1.0f - e.velocity : 0.08f; break;
            case PageFilter: e.filter = 1.0f - e.filter; break;
            case PageDecay: e.decay = 1.0f - e.decay; break;
            case PagePan: e.pan = -e.pan; break;
            default: e.flags ^= PianoRollEvent::Glide; break;
            }
        }
        break;
    }
    default: break;
    }
}

// The first run of a series saves the pattern, and each run starts again from that saved pattern,
// so pressing the button repeatedly gives fresh variations and does not pile one on another. Each
// result is also pushed to the history that randomizeStep() walks through.
void MonoPianoRoll::randomize()
{
    const int32_t edited = editedPattern();
    PianoRollPattern& p = m_patterns[edited];
    ++m_gesture;
    beginUndo(edited);
    if (!m_randomizeStarted.load(std::memory_order_relaxed)) {
        m_randomize.start(p);
        m_randomizeStarted.store(true, std::memory_order_relaxed);
    }
    m_randomize.restoreFirst(p);
    PianoRollRandomizer::Settings s;
    s.depth = getParameter(RandDepth);
    s.reorder = getParameter(RandParamReorder) >= 0.5f;
    s.level = getParameter(RandParamLev) >= 0.5f;
    s.filter = getParameter(RandParamFilter) >= 0.5f;
    s.decay = getParameter(RandParamDecay) >= 0.5f;
    s.pan = getParameter(RandParamPan) >= 0.5f;
    s.glide = getParameter(RandParamGlide) >= 0.5f;
    s.grid = editGrid();
    m_randomizer.generate(p, s, m_editRandom);
    // keepSeries is true here; without it each run would end the series and the next would start
    // from randomized notes.
    pushUndo(edited, true);
    commit(edited);
    m_randomize.push(p);
}

// Moves through the results of the series without generating anything and without ending it. The
// snapshot is checked before it replaces the pattern, because count is used as a bound when the
// events are read. At either end of the history nothing happens.
void MonoPianoRoll::randomizeStep(bool forward)
{
    PianoRollPattern snapshot;
    if (!m_randomize.step(forward, snapshot))
        return;
    if (snapshot.count < 0 || snapshot.count > PianoRollPattern::kMaxEvents
        || !validLoop(snapshot.loopStart, snapshot.loopEnd))
        return;
    const int32_t edited = editedPattern();
    m_patterns[edited] = snapshot;
    commit(edited);
}

// Pending recorded notes are taken over before the step; otherwise they would arrive at the next
// idle and replace the state just restored. A state with a bad count or loop is dropped and the
// pattern stays as it is.
void MonoPianoRoll::undoOrRedo(bool redo)
{
    endRandomizeSeries();
    takeRecorded();
    const int32_t edited = editedPattern();
    PianoRollPattern state;
    if (!m_undo.step(edited, redo, state))
        return;
    if (state.count < 0 || state.count > PianoRollPattern::kMaxEvents || !validLoop(state.loopStart, state.loopEnd))
        return;
    m_patterns[edited] = state;
    commit(edited);
}

// ---------------------------------------------------------------------------------------
// Data

bool MonoPianoRoll::setPatternName(int32_t pattern, const void* data, int32_t length)
{
    // A name that is too long is refused whole, not cut. The slot is cleared before the copy so
    // nothing of a longer old name remains. Names stay on the editing side, so there is no commit.
    // The callers guarantee the pattern index.
    if (!data || length < 0)
        return false;
    // The text runs to its zero or to the end of the payload; the name slot's own 128
    // bytes (as the state stores them) come back the same way.
    const size_t n = strnlen(static_cast<const char*>(data), static_cast<size_t>(length));
    if (n > static_cast<size_t>(PianoRoll::kMaxNameLength))
        return false;
    std::memset(m_names[pattern], 0, PianoRoll::kNameSize);
    std::memcpy(m_names[pattern], data, n);
    return true;
}

// Moves one end of the loop of the edited pattern. The fraction is turned into beats with the help
// of the opposite end, which is passed as a whole number of beats.
bool MonoPianoRoll::setLoop(bool end, const void* data, int32_t length)
{
    if (!data || length < 4)
        return false;
    float x = 0.0f;
    std::memcpy(&x, data, sizeof x);
    takeRecorded();
    const int32_t edited = editedPattern();
    PianoRollPattern& p = m_patterns[edited];
    if (end)
        p.loopEnd = static_cast<float>(PatternLoop::endFromFraction(x, static_cast<int32_t>(p.loopStart)));
    else
        p.loopStart = static_cast<float>(PatternLoop::startFromFraction(x, static_cast<int32_t>(p.loopEnd)));
    endRandomizeSeries();
    commit(edited);
    return true;
}

// Stops playback in either case, but resets the patterns only when a length comes with the call.
// The reset covers all patterns and their imported copies, so the restore macro cannot bring old
// notes back.
bool MonoPianoRoll::resetPatterns(const void* data, int32_t length)
{
    m_requests.fetch_or(RequestStop, std::memory_order_acq_rel);
    if (data && length >= 4) {
        float l = 0.0f;
        std::memcpy(&l, data, sizeof l);
        if (!std::isfinite(l))
            l = 4.0f;
        float bars = std::floor(l / 4.0f);
        // Rounds up to whole bars of four beats, ignoring a rest of up to half a beat: 6 gives 2
        // bars or 8 beats, while 4.3 stays at 4. The result is held to 4..16 beats.
        if (positiveMod(l, 4.0) > 0.5)
            bars += 1.0f;
        const float beats = clampf(bars * 4.0f, 4.0f, 16.0f);
        for (int32_t i = 0; i < kPatterns; ++i) {
            PianoRollPattern& p = m_patterns[i];
            clearPattern(p, beats);
            // Each pattern starts with a single note that fills the loop, so a reset pattern is
            // not empty.
            PianoRollEvent e;
            e.start = 0.0f;
            e.note = 12;
            e.velocity = 1.0f;
            e.length = beats;
            p.events[p.count++] = e;
            m_imported[i] = p;
            ++m_versions[i];
        }
        setParameter(ViewPhrase, 0.0f);
        // One publish after the loop carries all the raised versions, instead of a hand-over for
        // each pattern.
        publish();
        markView();
    }
    return true;
}

// Imports into the edited pattern and, if all is set, copies the result to the others. Note
// records sent earlier through NoteRecordsId are passed to this import and then cleared, so they
// must arrive before the file and serve one import only.
bool MonoPianoRoll::importMidi(MidiFileReader& reader, bool all)
{
    reader.mergeTracks();
    takeRecorded();
    const int32_t edited = editedPattern();
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double bar = foldBarLength(info ? info->getBarLength() : 4.0);
    PianoRoll::importMidi(reader, bar, editGrid(), m_storedRecords, m_patterns[edited]);
    m_storedRecords.clear();
    m_imported[edited] = m_patterns[edited];
    ++m_versions[edited];
    if (all)
        for (int32_t i = 0; i < kPatterns; ++i)
            if (i != edited) {
                m_patterns[i] = m_imported[i] = m_patterns[edited];
                ++m_versions[i];
            }
    publish();
    markView();
    return true;
}

bool MonoPianoRoll::setData(int32_t id, const void* data, int32_t length)
{
    if (id >= Phrase1 && id < Phrase1 + kPatterns) {
        const int32_t i = id - Phrase1;
        takeRecorded();
        // The block is read into a copy, so a refused one leaves the pattern untouched. An
        // accepted one also becomes the imported copy that macro 0 returns to.
        PianoRollPattern block = m_patterns[i];
        if (!PianoRoll::readBlock(data, length, block))
            return false;
        m_patterns[i] = block;
        m_imported[i] = block;
        commit(i);
        return true;
    }
    if (id >= PhraseName1 && id < PhraseName1 + kPatterns)
        return setPatternName(id - PhraseName1, data, length);
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (id) {
    // Only noted here; idle() then sets the view parameters.
    case ResetNonSaveable: m_viewResetPending.store(true, std::memory_order_relaxed); return true;
    case ImportId:
    case ImportAllId:
    case ImportAllAltId:
    case kTagImport: {
        if (!bytes || length <= 0)
            return false;
        // The reader works on a copy, so the caller's bytes are neither changed nor needed after
        // the call. ImportId fills the edited pattern, the other ids all twelve.
        std::vector<uint8_t> image(bytes, bytes + length);
        MidiFileReader reader(image.data(), length);
        return importMidi(reader, id != ImportId);
    }
    case ImportPathId:
    case ImportPathAllId: {
        if (!bytes || length <= 0)
            return false;
        // The path may come without a closing zero, so the search for its end stops at the
        // payload's length.
        const std::string path(reinterpret_cast<const char*>(bytes),
                               strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
        MidiFileReader reader(path.c_str());
        return importMidi(reader, id == ImportPathAllId);
    }
    case NoteRecordsId: {
        m_storedRecords.clear();
        // The division drops an incomplete record at the end. An empty payload gives no records
        // and so just clears the stored ones.
        const int32_t n = bytes && length > 0 ? length / static_cast<int32_t>(sizeof(PhraseNoteRecord)) : 0;
        for (int32_t i = 0; i < n; ++i) {
            PhraseNoteRecord r;
            std::memcpy(&r, bytes + i * static_cast<int32_t>(sizeof r), sizeof r);
            // Values that are not finite are replaced by neutral ones: 0 for pan and glide, 1 for
            // decay and filter.
            for (float* f : {&r.decay, &r.filter, &r.pan, &r.glide})
                if (!std::isfinite(*f))
                    *f = f == &r.pan || f == &r.glide ? 0.0f : 1.0f;
            m_storedRecords.push_back(r);
        }
        return true;
    }
    case RecordId:
    case kTagRecord: {
        if (!bytes || length < 1)
            return false;
        const bool on = bytes[0] != 0;
        takeRecorded();
        ++m_gesture;
        m_selected = -1;
        const int32_t current = currentPattern();
        if (on)
            beginUndo(editedPattern());
        else
            pushUndo(current);
        // Recording goes into the playing pattern, so the view is moved to it. Twelve patterns
        // spread over 0..1 in steps of 1/11: pattern 3 is 3/11, about 0.273.
        if (editedPattern() != current)
            setParameter(ViewPhrase, static_cast<float>(current) / 11.0f);
        m_requests.fetch_or(on ? RequestRecordOn : RequestRecordOff, std::memory_order_acq_rel);
        m_noticeEvent.store(true, std::memory_order_relaxed);
        m_noticeTransport.store(true, std::memory_order_relaxed);
        return true;
    }
    case PlayId:
    case kTagPlay:
        m_requestedPattern.store(editedPattern(), std::memory_order_relaxed);
        m_requests.fetch_or(RequestPlay, std::memory_order_acq_rel);
        return true;
    case StopId:
    case kTagStop: m_requests.fetch_or(RequestStop, std::memory_order_acq_rel); return true;
    case TriggerId: {
        if (!bytes || length < 4)
            return false;
        // Here the pattern comes as a parameter value from 0 to 1, while kTagPattern below takes a
        // plain index and also has the held keys cleared before the trigger.
        float v = 0.0f;
        std::memcpy(&v, bytes, sizeof v);
        m_requestedPattern.store(listIndex(v, kPatterns), std::memory_order_relaxed);
        m_requests.fetch_or(RequestTrigger, std::memory_order_acq_rel);
        return true;
    }
    case kTagPattern: {
        if (!bytes || length < 4)
            return true;
        const int32_t pattern = readInt(bytes, 0);
        if (pattern < 0 || pattern >= kPatterns)
            return false;
        m_requestedPattern.store(pattern, std::memory_order_relaxed);
        m_requests.fetch_or(RequestClearHeld | RequestTrigger, std::memory_order_acq_rel);
        return true;
    }
    case ReleaseId:
    case kTagUntrigger: m_requests.fetch_or(RequestRelease, std::memory_order_acq_rel); return true;
    case EditCommandId: return editCommand(bytes, length);
    case LoopEndId: return setLoop(true, data, length);
    case LoopStartId: return setLoop(false, data, length);
    case ResetPatternsId: return resetPatterns(data, length);
    case kTagNewGroove: m_grooveStale.store(true, std::memory_order_relaxed); return true;
    case kTagKeyRange: m_keyRange = bytes && length >= 4 ? readInt(bytes, 0) : 127; return true;
    case kTagScale: {
        if (!bytes || length != 8)
            return false;
        const int32_t minor = readInt(bytes, 0), root = readInt(bytes, 4);
        if (root < 0 || root > 11 || (minor != 0 && minor != 1))
            return false;
        // Scales are numbered from 1 as root * 2 + minor + 1: root 9 with minor 1 is 20, sent as
        // 20/24. The value 0 does not arise here.
        const float value = static_cast<float>(root * 2 + minor + 1) / 24.0f;
        m_ownerScaleIndex.store(root * 2 + minor + 1, std::memory_order_relaxed);
        // With an owner the change is reported upward and not set here directly; without one the
        // module sets its own parameter.
        if (vqDSP_Parent* owner = getOwner())
            owner->childParameterChanged(this, Scale, value);
        else
            setParameter(Scale, value);
        return true;
    }
    case kTagPrepare:
        if (!bytes || length != 1)
            return false;
        if (bytes[0])
            m_requests.fetch_or(RequestReset, std::memory_order_acq_rel);
        return true;
    case kTagStopClear: m_requests.fetch_or(RequestZ6zz, std::memory_order_acq_rel); return true;
    default: return Z6MidiPartArp::setData(id, data, length);
    }
}

const void* MonoPianoRoll::getData(int32_t id, int32_t* length)
{
    int32_t dummy = 0;
    // Gives the code below a place to write even when the caller does not ask for the length.
    if (!length)
        length = &dummy;
    *length = 0;
    if (id >= Phrase1 && id < Phrase1 + kPatterns) {
        takeRecorded();
        // The caller gets a copy that later edits do not touch. All patterns share this one
        // buffer, so the pointer holds only until the next pattern is requested.
        m_transfer = m_patterns[id - Phrase1];
        *length = m_transfer.blockLength();
        return &m_transfer;
    }
    if (id >= PhraseName1 && id < PhraseName1 + kPatterns) {
        *length = PianoRoll::kNameSize;
        return m_names[id - PhraseName1];
    }
    const int32_t current = currentPattern();
    const PianoRollPattern& p = m_patterns[current];
    const bool isPlaying = playing();
    double at = position();
    // A position before the loop start is moved on by one loop length: with a loop of 4..12,
    // position 2 is reported as 10.
    if (at < p.loopStart)
        at += p.loopEnd - p.loopStart;
    // The ids answered through this helper share one buffer, as do the float ones below, so a
    // value must be read before the next of them is requested.
    auto answerInt = [&](int32_t v) {
        m_intAnswer[0] = v;
        *length = 4;
        return static_cast<const void*>(m_intAnswer);
    };
    auto answerFloat = [&](float v) {
        m_floatAnswer = v;
        *length = 4;
        return static_cast<const void*>(&m_floatAnswer);
    };
    switch (id) {
    case ResetNonSaveable: *length = 1; return &m_constantOne;
    case NoteRecordsId: {
        takeRecorded();
        m_recordAnswer = PianoRoll::noteRecords(m_patterns[editedPattern()], editGrid());
        *length = static_cast<int32_t>(m_recordAnswer.size() * sizeof(PhraseNoteRecord));
        return m_recordAnswer.empty() ? nullptr : m_recordAnswer.data();
    }
    case TransportId:
    case kTagTransport:
        for (int32_t i = 0; i < 7; ++i)
            m_transportAnswer[i] = m_transport[i].load(std::memory_order_relaxed);
        *length = 28;
        return m_transportAnswer;
    case ViewBlockId:
        takeRecorded();
        // A request does not wait for idle(): a stale block is rebuilt on the spot.
        if (m_viewDirty.load(std::memory_order_relaxed))
            rebuildView();
        *length = kViewBlockSize;
        return m_view.data();
    case PositionId: return answerFloat(isPlaying ? static_cast<float>(at) : -1.0f);
    case SelectedId: return answerInt(m_selected);
    case LastEditedId:
        if (m_lastEdited < 0)
            return nullptr;
        return answerInt(m_lastEdited);
    case ExportId: {
        takeRecorded();
        return PianoRoll::exportMidi(*m_writer, m_patterns[current], MidiTempo::tempo(getStreamInfo()), *length);
    }
    case FractionId: return answerFloat(PatternLoop::playFraction(isPlaying, position(), p.loopStart, p.loopEnd));
    case SoundingId: {
        const int32_t event = m_soundingEvent.load(std::memory_order_relaxed);
        const int32_t note = m_soundingNote.load(std::memory_order_relaxed);
        // An event index may be left over after its note has ended, so the note decides whether
        // either value is reported.
        m_intAnswer[0] = note >= 0 ? event : -1;
        m_intAnswer[1] = note >= 0 ? note : -1;
        *length = 8;
        return m_intAnswer;
    }
    case RandomizeStepsId:
        // Bit 1 says that there is a result to step back to, bit 2 that there is one to step
        // forward to.
        return answerInt((m_randomize.steps(false) > 0 ? 1 : 0) | (m_randomize.steps(true) > 0 ? 2 : 0));
    case ModelId: *length = static_cast<int32_t>(sizeof m_model); return &m_model;
    case kTagPattern:
        m_patternAnswer = current;
        *length = 4;
        return &m_patternAnswer;
    case kTagBeat:
        // While stopped, the last beat is repeated. Adding 4 before the modulo does not change the
        // phase: position -0.5 gives 3.5.
        if (isPlaying)
            m_beatAnswer = static_cast<float>(positiveMod(position() + 4.0, 4.0));
        *length = 4;
        return &m_beatAnswer;
    case kTagCurrentPosition:
        if (!isPlaying)
            return nullptr;
        return answerFloat(static_cast<float>(position() - p.loopStart));
    case kTagLoopFrames: {
        if (!isPlaying)
            return nullptr;
        // Speed entries run from factor 4 down to 1/4, halving each step.
        const double spb = clampedSamplesPerQuarterNote(getStreamInfo())
                           / std::ldexp(1.0, 2 - listIndex(getParameter(Speed), 5));
        // Samples left until the loop ends. At 120 BPM and 48 kHz a quarter note is 24000 samples;
        // speed factor 4 makes it 6000, so two beats left give 12000.
        return answerInt(beatsToSamples(p.loopEnd - at, spb));
    }
    case kTagGrooveDisplay: {
        // Worked out again only after something marked it stale. The flag is cleared before the
        // work, so a new groove arriving meanwhile is picked up by the next request.
        if (m_grooveStale.exchange(false, std::memory_order_relaxed))
            grooveDisplay(getOwner(), listIndex(getParameter(GrooveMode), 8), getParameter(GrooveDepth),
                          foldBarLength(4.0), m_editRandom, m_grooveDisplay);
        *length = 64;
        return m_grooveDisplay;
    }
    case kTagKeyRange: {
        int32_t n = 0;
        vqDSP_Parent* owner = getOwner();
        const void* answer = owner ? owner->getData(kTagKeyRange, &n) : nullptr;
        // Starts from the full range and is replaced only by an answer of exactly four bytes, so a
        // missing owner or an unexpected reply gives 127.
        m_keyRangeAnswer = 127;
        if (answer && n == 4)
            std::memcpy(&m_keyRangeAnswer, answer, 4);
        *length = 4;
        return &m_keyRangeAnswer;
    }
    case kTagInfo: {
        static const int32_t kInfo[5] = {0, 0, 1, 1, 2};
        *length = 20;
        return kInfo;
    }
    case kTagSounding: {
        const int32_t note = m_soundingNote.load(std::memory_order_relaxed);
        // Pitch classes are shifted up by one so that 0 can mean silence: note 60 gives 1 and note
        // 71 gives 12.
        m_cadsAnswer = note >= 0 ? pitchClass(note) + 1 : 0;
        *length = 4;
        return &m_cadsAnswer;
    }
    default: return Z6MidiPartArp::getData(id, length);
    }
}

} // namespace Vesk::Z6
