/*
 * Turns the editor's calls into changes on the sequencer's patterns and turns those patterns back
 * into cells, fractions and byte images the editor can show. An event edit in the pattern model
 * has a fixed course: the index is checked, prepareEdit() secures the state before the change, the
 * event is altered in place, rebuild() tells the sequencer, and pushUndo() stores the result.
 * Reads go through cached cells that are rebuilt only after contentsChanged(). The bank half works
 * on a pattern by number and leaves playback to requests the sequencer carries out. Both halves
 * share the sequencer's patterns, so a recording waiting to be taken over is normally fetched with
 * takeRecorded() before a pattern is read or replaced.
 */
#include "engine/sequencers/phrase/PolyPhraseSeqModels.h"

#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "engine/sequencers/phrase/PolyPhraseSeq.h" // the sequencer these models edit: one concern
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {
using SequencerTags::kTagKeyRange;
// The position in this table is the macro's number: macroActions() hands it out and the switch in
// performMacro() acts on it, so a name can't be moved without moving its case.
const char* const kMacros[8] = {"Quantize phrase as grid",
                                "Fix event length as grid",
                                "Move 1 octave up",
                                "Move 1 octave down",
                                "Transpose events to minor triad",
                                "Transpose events to major triad",
                                "Fix phrase as current transposition",
                                "Copy Phrase to 4 Bars"};
// Same order as the switch parameters that start at RandParamReorder: randomizeFields() and
// setRandomizeField() reach a field's parameter by adding its position here.
const char* const kFields[5] = {"Phrase", "Level", "Cutoff", "Decay", "Pan"};

// Reverses the note / 127 scaling used for cells. The added 0.1 absorbs float rounding before the
// cut: note 60 is shown as 0.4724, comes back as about 60.1 and is cut to 60 instead of 59.
// Results are held to 0..79, so a value of 1.0 gives 79, and NaN or infinity gives 0.
int32_t noteOf(float value)
{
    const float n = std::isfinite(value) ? std::trunc(value * 127.0f + 0.1f) : 0.0f;
    return n < 0.0f ? 0 : (n > 79.0f ? 79 : static_cast<int32_t>(n));
}

// Gate for patterns that are about to replace another one whole: drag backup, imported copy, copy
// buffer, undo and randomize states. An event count outside the array or an invalid loop makes the
// caller keep what it has.
bool usable(const PhrasePattern& p)
{
    return p.count >= 0 && p.count <= PhrasePattern::kMaxEvents && SequencerTiming::validLoop(p.loopStart, p.loopEnd);
}
} // namespace

// ---------------------------------------------------------------------------------------
// Pattern model

PolyPhraseSeqPatternModel::PolyPhraseSeqPatternModel(PolyPhraseSeq* module) : m_module(module), m_cells(kMaxCells)
{
    m_row.unit = 1.0f / 256.0f;
    m_row.grid = 1.0f / 256.0f;
    // activeNotes() gives the sequencer the bare data pointer to write through, so the entries
    // have to exist before the first call.
    m_active.entries.assign(32, 0);
}

PolyPhraseSeqPatternModel::~PolyPhraseSeqPatternModel() = default;

// A number outside 0..11 is moved to the nearest pattern, so the reference returned refers to an
// existing history: -1 reads pattern 0 and 20 reads pattern 11.
const UndoHistory& PolyPhraseSeqPatternModel::undoHistory(int32_t pattern) const
{
    return m_undo.history(pattern < 0 ? 0 : (pattern > 11 ? 11 : pattern));
}

int32_t PolyPhraseSeqPatternModel::current() { return m_module->currentPattern(); }
// Takes over a finished recording before handing out the reference, so an edit starts from the
// recorded notes and isn't made on a state they would then replace.
PhrasePattern& PolyPhraseSeqPatternModel::pattern()
{
    m_module->takeRecorded();
    return m_module->pattern(current());
}
bool PolyPhraseSeqPatternModel::validEvent(int32_t index) { return index >= 0 && index < pattern().count; }

// The exchange reads and clears the flag in one step, so one request ends one series. Relaxed
// order is enough because the flag carries no other data with it.
void PolyPhraseSeqPatternModel::checkEndOfSeries()
{
    if (m_endSeries.exchange(false, std::memory_order_relaxed))
        endRandomizeSeries();
}

// Must run before the pattern is touched. It ends the randomize series, since a manual edit
// doesn't belong to it, and makes sure the pattern's undo history holds a starting state; without
// that the first edit would have nothing to return to.
void PolyPhraseSeqPatternModel::prepareEdit()
{
    endRandomizeSeries();
    const int32_t p = current();
    // pattern() takes over a recording the audio thread handed back: asked only for the
    // state before the first edit.
    if (!m_undo.begun(p))
        m_undo.begin(p, pattern());
}

// Stores the state after the edit, so it comes last. The gesture number goes with it and changes
// only at editCommand(4) and at each macro, which gives the steps of one mouse drag the same
// number.
void PolyPhraseSeqPatternModel::pushUndo()
{
    const int32_t p = current();
    m_undo.record(p, pattern(), m_gesture);
}

void PolyPhraseSeqPatternModel::rebuild() { m_module->patternChanged(current()); }

// Returns the event's index after the edit, which the caller must use from then on. During a live
// drag the order is left alone and the event is only marked Edited, so the index held by the
// editor stays good while the note passes others. Otherwise sorting comes first and the overlap
// repair follows, each one handing on the event's new index.
int32_t PolyPhraseSeqPatternModel::sorted(int32_t index)
{
    PhrasePattern& p = pattern();
    if (m_liveDrag) {
        if (index >= 0 && index < p.count)
            p.events[index].flags |= PhraseEvent::Edited;
        return index;
    }
    index = Phrase::sortEvents(p, index);
    return Phrase::repairOverlaps(p, index);
}

int64_t PolyPhraseSeqPatternModel::addListener(ModelListenerCallback callback, void* userData)
{
    return m_listeners.add(callback, userData);
}
void PolyPhraseSeqPatternModel::removeListener(ModelListenerCallback callback, void* userData)
{
    m_listeners.remove(callback, userData);
}
// New contents also make the active notes stale, so both flags are set. Listeners get 1 for
// changed contents and 0 for a mere change of position.
void PolyPhraseSeqPatternModel::contentsChanged()
{
    m_contentsStale = m_positionStale = true;
    m_listeners.notify(1);
}
void PolyPhraseSeqPatternModel::positionChanged()
{
    m_positionStale = true;
    m_listeners.notify(0);
}

// Does its work only when the contents are stale, so the row and cell getters can each call it at
// little cost. The flag is cleared before the pattern is read: a contentsChanged() that arrives
// during the rebuild marks the cells stale again and isn't lost.
void PolyPhraseSeqPatternModel::rebuildCells()
{
    if (!m_contentsStale)
        return;
    m_contentsStale = false;
    const PhrasePattern& p = pattern();
    m_row.loopStart = p.loopStart;
    m_row.loopEnd = p.loopEnd;
    int32_t n = 0;
    for (int32_t i = 0; i < p.count && n < kMaxCells; ++i) {
        const PhraseEvent& e = p.events[i];
        if (e.isController())
            continue;
        PatternCell& c = m_cells[static_cast<size_t>(n++)];
        c.start = e.start;
        c.length = e.length;
        // 1 stands for an event that sounds; a muted one is higher by the value of the Muted bit.
        c.state = 1 + static_cast<int32_t>(e.flags & PhraseEvent::Muted);
        // This column order is what valueColumn() describes. The third value is the note after
        // scale correction, derived from the event's own note, which is why setCellValue() refuses
        // to set it.
        c.values.assign({static_cast<float>(e.note) / 127.0f, e.level,
                         static_cast<float>(m_module->scalePitch(e.note)) / 127.0f, e.cutoff, e.decay, e.pan});
    }
    m_shownCells = n;
}

int32_t PolyPhraseSeqPatternModel::rowCount()
{
    rebuildCells();
    return 1;
}
PatternRowInfo PolyPhraseSeqPatternModel::rowInfo(int32_t)
{
    rebuildCells();
    return m_row;
}
int32_t PolyPhraseSeqPatternModel::cellCount(int32_t)
{
    rebuildCells();
    return m_shownCells;
}
// Translates the editor's value kind into a column of PatternCell::values. Kinds 1 and 2 trade
// places: kind 1 is the scale-corrected pitch in column 2, kind 2 the level in column 1. An
// unknown kind gives -1.
int32_t PolyPhraseSeqPatternModel::valueColumn(int32_t kind)
{
    static const int32_t kColumns[6] = {0, 2, 1, 3, 4, 5};
    return kind >= 0 && kind < 6 ? kColumns[kind] : -1;
}
PatternCell PolyPhraseSeqPatternModel::cell(int32_t, int32_t index)
{
    rebuildCells();
    return index >= 0 && index < m_shownCells ? m_cells[static_cast<size_t>(index)] : PatternCell();
}
PatternCell PolyPhraseSeqPatternModel::playCell(int32_t)
{
    m_positionStale = false;
    return m_playCell; // start -1: this model does not follow what plays in a cell
}
// The sequencer is asked only after a position or content change; calls in between return the last
// list, so repeated drawing costs no further query.
PatternNoteList PolyPhraseSeqPatternModel::activeNotes()
{
    if (m_positionStale) {
        m_positionStale = false;
        m_active.count = m_module->activeNotes(m_active.entries.data());
    }
    return m_active;
}
int32_t PolyPhraseSeqPatternModel::currentPattern() { return current(); }

// Returns the event's index, which can change for a new pitch because the overlap repair may move
// events. A bad index, a non-finite value, an unknown kind or the derived kind 1 returns the index
// as given, with no undo state stored.
int32_t PolyPhraseSeqPatternModel::setCellValue(int32_t, int32_t index, int32_t kind, float value)
{
    if (!validEvent(index) || !std::isfinite(value) || kind < 0 || kind > 5 || kind == 1)
        return index;
    prepareEdit();
    PhraseEvent& e = pattern().events[index];
    switch (kind) {
    case 0:
        e.note = noteOf(value);
        // While dragging, the event is only marked. The repair is left to editCommand(2), so the
        // notes it passes over aren't altered on the way.
        if (m_liveDrag)
            e.flags |= PhraseEvent::Edited;
        else
            index = Phrase::repairOverlaps(pattern(), index);
        break;
    case 2: e.level = value; break;
    case 3: e.cutoff = value; break;
    case 4: e.decay = value; break;
    default: e.pan = value; break;
    }
    rebuild();
    pushUndo();
    return index;
}

// Only kind 2, the mute flag, is handled. The answer is true on each path, also when nothing was
// changed, so it can't be read as proof of an edit.
bool PolyPhraseSeqPatternModel::setCellFlag(int32_t, int32_t index, int32_t kind, bool on)
{
    if (kind != 2 || !validEvent(index))
        return true;
    prepareEdit();
    PhraseEvent& e = pattern().events[index];
    e.flags = on ? (e.flags | PhraseEvent::Muted) : (e.flags & ~static_cast<uint32_t>(PhraseEvent::Muted));
    rebuild();
    pushUndo();
    return true;
}

int32_t PolyPhraseSeqPatternModel::setCellLength(int32_t, int32_t index, float length)
{
    if (!validEvent(index) || !std::isfinite(length))
        return index;
    prepareEdit();
    PhraseEvent& e = pattern().events[index];
    const float end = e.start + length;
    // The end is held at 16, the pattern's length: an event at 15 with a requested length of 2
    // ends at 16 and gets length 1. A result shorter than one grid step is dropped and the old
    // length stays.
    const float newLength = (end < 16.0f ? end : 16.0f) - e.start;
    if (newLength >= m_module->gridLength())
        e.length = newLength;
    if (m_liveDrag)
        e.flags |= PhraseEvent::Edited;
    else
        index = Phrase::repairOverlaps(pattern(), index);
    rebuild();
    pushUndo();
    return index;
}

int32_t PolyPhraseSeqPatternModel::setCellStart(int32_t, int32_t index, float start)
{
    if (!validEvent(index) || !std::isfinite(start))
        return index;
    prepareEdit();
    pattern().events[index].start = start;
    index = sorted(index);
    rebuild();
    pushUndo();
    return index;
}

// Here pitch is the 0..1 fraction that cells use, whereas insertCell() takes a note number. Only
// the start is checked for being finite, because noteOf() already turns a non-finite pitch into
// note 0. With keep set, nothing moves.
int32_t PolyPhraseSeqPatternModel::moveCell(int32_t, int32_t index, float start, bool keep, float pitch)
{
    if (keep || !validEvent(index) || !std::isfinite(start))
        return index;
    prepareEdit();
    PhraseEvent& e = pattern().events[index];
    e.start = start;
    e.note = noteOf(pitch);
    index = sorted(index);
    rebuild();
    pushUndo();
    return index;
}

int32_t PolyPhraseSeqPatternModel::deleteCell(int32_t, int32_t index)
{
    if (!validEvent(index))
        return -1;
    prepareEdit();
    Phrase::deleteEvent(pattern(), index);
    rebuild();
    pushUndo();
    return -1;
}

// A full pattern or a non-finite argument returns 0 before an undo state is made. The pitch is a
// note number cut to a whole note, so 60.9 inserts note 60, and values outside 0..79 take the
// nearest limit.
int32_t PolyPhraseSeqPatternModel::insertCell(int32_t, float start, float pitch)
{
    endRandomizeSeries();
    PhrasePattern& p = pattern();
    if (p.count >= PhrasePattern::kMaxEvents || !std::isfinite(start) || !std::isfinite(pitch))
        return 0;
    prepareEdit();
    const int32_t note = pitch < 0.0f ? 0 : (pitch > 79.0f ? 79 : static_cast<int32_t>(pitch));
    const int32_t index = Phrase::addEvent(p, start, note, m_module->defaultLevel(), !m_liveDrag,
                                           m_module->gridLength());
    rebuild();
    pushUndo();
    return index;
}

// Steps of a mouse drag: 0 saves a backup and turns on live dragging, 1 puts the backup back, 2
// sorts and repairs the whole pattern, 3 ends live dragging, 4 opens a new gesture for the undo
// records. Command 1 only reads the backup, so it can be repeated during one drag. None of the
// commands stores an undo state itself; the edit calls do.
void PolyPhraseSeqPatternModel::editCommand(int32_t command)
{
    endRandomizeSeries();
    PhrasePattern& p = pattern();
    switch (command) {
    case 0:
        m_module->dragBackup() = p;
        m_liveDrag = true;
        break;
    case 1:
        if (usable(m_module->dragBackup())) {
            p = m_module->dragBackup();
            rebuild();
        }
        break;
    case 2:
        // Passing -1 means that no event has to be followed to its new index.
        Phrase::sortEvents(p, -1);
        Phrase::repairOverlaps(p, -1);
        rebuild();
        break;
    case 3: m_liveDrag = false; break;
    case 4: ++m_gesture; break;
    default: break;
    }
}

void PolyPhraseSeqPatternModel::setLoopStart(float position)
{
    endRandomizeSeries();
    PhrasePattern& p = pattern();
    // The 0..1 position spans the pattern's 16 units and snaps to whole ones: 0.3 gives 4.8, which
    // rounds to 5. A non-finite position counts as 0.
    float s = std::isfinite(position) ? std::floor(position * 16.0f + 0.5f) : 0.0f;
    s = s > 0.0f ? (s > 15.0f ? 15.0f : s) : 0.0f;
    // Keeps the loop at least one unit long by giving way on the side being moved: with the end at
    // 4, a start of 6 becomes 3.
    p.loopStart = p.loopEnd - s < 1.0f ? p.loopEnd - 1.0f : s;
    rebuild();
}

void PolyPhraseSeqPatternModel::setLoopEnd(float position)
{
    endRandomizeSeries();
    PhrasePattern& p = pattern();
    float e = std::isfinite(position) ? std::floor(position * 16.0f + 0.5f) : 1.0f;
    e = e > 16.0f ? 16.0f : e;
    // Needs no lower limit for e, since a value too close to the start or before it becomes
    // loopStart + 1. With the start at 4, a request for 2 gives 5. As setLoopStart() holds the
    // start to 15 at most, that result stays within 16.
    p.loopEnd = e - p.loopStart < 1.0f ? p.loopStart + 1.0f : e;
    rebuild();
}

void PolyPhraseSeqPatternModel::auditionNoteOn(int32_t noteOffset)
{
    if (noteOffset >= 0)
        m_module->requestAudition(noteOffset);
}

void PolyPhraseSeqPatternModel::auditionNoteOff(int32_t value)
{
    if (value >= 0)
        m_module->requestAuditionRelease();
}

// Reads the pattern straight from the sequencer and not through pattern(), so drawing the play
// position doesn't take over a recording. The result is the fraction of the loop, or -1 when
// nothing plays or the loop has no length.
float PolyPhraseSeqPatternModel::playFraction()
{
    if (!m_module->playing())
        return -1.0f;
    const PhrasePattern& p = m_module->pattern(current());
    const double loop = p.loopEnd - p.loopStart;
    double at = m_module->position();
    // A position before the loop start is counted as belonging to the end of the loop: in a loop
    // from 4 to 8, position 3 becomes 7, which is 0.75 of the way.
    if (at < p.loopStart)
        at += loop;
    return at > -1.0 && loop > 0.0 ? static_cast<float>((at - p.loopStart) / loop) : -1.0f;
}

std::vector<float> PolyPhraseSeqPatternModel::loopRange()
{
    const PhrasePattern& p = pattern();
    return {p.loopStart / 16.0f, p.loopEnd / 16.0f};
}

int32_t PolyPhraseSeqPatternModel::keyRange()
{
    vqDSP_Parent* owner = m_module->getOwner();
    int32_t length = 0;
    const void* answer = owner ? owner->getData(kTagKeyRange, &length) : nullptr;
    int32_t range = 127;
    // Only an answer of exactly four bytes is taken; without an owner or a fitting answer the
    // range stays 127. The copy avoids reading an integer through a pointer of unknown alignment.
    if (answer && length == 4)
        std::memcpy(&range, answer, 4);
    return range;
}

// Macros

std::vector<MacroEntry> PolyPhraseSeqPatternModel::macroActions()
{
    std::vector<MacroEntry> list;
    for (int32_t i = 0; i < 8; ++i)
        list.push_back({kMacros[i], i});
    return list;
}

// The gesture number is raised first, so the macro's undo record doesn't share a number with the
// edit before it.
void PolyPhraseSeqPatternModel::performMacro(int32_t index, float)
{
    ++m_gesture;
    endRandomizeSeries();
    if (index < 0 || index > 7)
        return;
    prepareEdit();
    PhrasePattern& p = pattern();
    switch (index) {
    case 0: {
        const float g = m_module->gridLength();
        for (int32_t i = 0; i < p.count; ++i) {
            PhraseEvent& e = p.events[i];
            // Start and end are rounded separately and the length follows from them, so both edges
            // land on the grid. With a grid of 0.25, an event at 0.30 with length 0.30 starts at
            // 0.25, ends at 0.50 and has length 0.25. A very short event can come out with length
            // 0, and neighbours can meet, hence the repair after the loop.
            const float start = std::floor((e.start + g / 2.0f) / g) * g;
            const float end = std::floor((e.start + e.length + g / 2.0f) / g) * g;
            e.start = start;
            e.length = end - start;
        }
        Phrase::repairOverlaps(p, -1);
        break;
    }
    case 1: Phrase::repairOverlaps(p, -1); break;
    case 2:
    case 3: Phrase::shiftOctave(p, index == 3); break;
    case 4:
    case 5:
        Phrase::snapToTriad(p, index == 4);
        Phrase::repairOverlaps(p, -1);
        break;
    case 6: {
        int32_t kind = 0, root = 0;
        // The transposition and scale now in force are written into the notes, and then the live
        // transposition is asked back to zero. Without that request it would be applied a second
        // time on playback.
        m_module->bakeScale(kind, root);
        Phrase::bakeTransposition(p, m_module->transposition(), kind, root);
        m_module->requestTransposeZero();
        break;
    }
    default: Phrase::extendToFourBars(p); break;
    }
    rebuild();
    pushUndo();
}

void PolyPhraseSeqPatternModel::revertToImported()
{
    endRandomizeSeries();
    const int32_t p = current();
    if (!usable(m_module->importedCopy(p)))
        return;
    pattern() = m_module->importedCopy(p);
    rebuild();
}

// Undo

bool PolyPhraseSeqPatternModel::canUndo() { return m_undo.canUndo(current()); }
bool PolyPhraseSeqPatternModel::canRedo() { return m_undo.canRedo(current()); }

// Shared last step of undo, redo and the randomize history. It stores no undo state itself,
// because stepping through a history must not add to it.
bool PolyPhraseSeqPatternModel::takeState(const PhrasePattern& state)
{
    if (!usable(state))
        return false;
    pattern() = state;
    rebuild();
    return true;
}

void PolyPhraseSeqPatternModel::undo()
{
    endRandomizeSeries();
    auto state = std::make_unique<PhrasePattern>();
    if (m_undo.step(current(), false, *state))
        takeState(*state);
}

void PolyPhraseSeqPatternModel::redo()
{
    endRandomizeSeries();
    auto state = std::make_unique<PhrasePattern>();
    if (m_undo.step(current(), true, *state))
        takeState(*state);
}

// Randomize

void PolyPhraseSeqPatternModel::randomize()
{
    checkEndOfSeries();
    PhrasePattern& p = pattern();
    if (!randomizeStarted()) {
        m_randomize.start(p);
        m_randomizeStarted = true;
    }
    m_undo.begin(current(), p);
    m_randomize.restoreFirst(p);
    PolyPhraseRandomize& r = m_module->randomizer();
    r.setDepth(m_module->getParameter(PolyPhraseSeq::RandDepth));
    // Depth and switches are read from the parameters at each run, so a change made between two
    // runs counts for the next one.
    for (int32_t i = 0; i < PolyPhraseRandomize::SwitchCount; ++i)
        r.setSwitch(i, m_module->getParameter(PolyPhraseSeq::RandParamReorder + i) > 0.5f);
    r.randomize(p, m_module->editRandom());
    rebuild();
    m_randomize.push(p);
    pushUndo();
}

void PolyPhraseSeqPatternModel::randomizeBack()
{
    checkEndOfSeries();
    if (!randomizeStarted())
        return;
    auto state = std::make_unique<PhrasePattern>();
    // A state without events is not shown, so stepping can't leave the user with an empty pattern.
    if (m_randomize.step(false, *state) && state->count > 0)
        takeState(*state);
}

void PolyPhraseSeqPatternModel::randomizeForward()
{
    checkEndOfSeries();
    if (!randomizeStarted())
        return;
    auto state = std::make_unique<PhrasePattern>();
    if (m_randomize.step(true, *state) && state->count > 0)
        takeState(*state);
}

std::vector<RandomizeField> PolyPhraseSeqPatternModel::randomizeFields()
{
    std::vector<RandomizeField> list;
    for (int32_t i = 0; i < 5; ++i)
        list.push_back(
            {kFields[i], i, m_module->getParameter(PolyPhraseSeq::RandParamReorder + i) > 0.5f ? 1.0f : 0.0f});
    return list;
}

void PolyPhraseSeqPatternModel::setRandomizeField(int32_t index, float value)
{
    if (index >= 0 && index < 5)
        m_module->setParameter(PolyPhraseSeq::RandParamReorder + index, value);
}

int32_t PolyPhraseSeqPatternModel::randomizeSteps(bool forward) { return m_randomize.steps(forward); }

// ---------------------------------------------------------------------------------------
// Bank

int64_t PolyPhraseSeqMultiPatternModel::addListener(ModelListenerCallback callback, void* userData)
{
    return m_listeners.add(callback, userData);
}
void PolyPhraseSeqMultiPatternModel::removeListener(ModelListenerCallback callback, void* userData)
{
    m_listeners.remove(callback, userData);
}
void PolyPhraseSeqMultiPatternModel::selectionChanged() { m_listeners.notify(0); }
void PolyPhraseSeqMultiPatternModel::bankChanged() { m_listeners.notify(1); }

// The pointer leads to a member that the next call overwrites, so it is good as long as the model
// lives. The list has one entry, as one pattern is current at a time; count may be null.
const int32_t* PolyPhraseSeqMultiPatternModel::activePatterns(int32_t* count)
{
    m_active = m_module->currentPattern();
    if (count)
        *count = 1;
    return &m_active;
}

int32_t PolyPhraseSeqMultiPatternModel::currentPattern() { return m_module->currentPattern(); }

const char* PolyPhraseSeqMultiPatternModel::patternName(int32_t index)
{
    return validIndex(index) ? m_module->patternName(index) : "";
}

// The switch itself is only requested from the sequencer. Bank listeners hear of it first, then
// the pattern model is marked stale, since its cells belong to whichever pattern is current.
void PolyPhraseSeqMultiPatternModel::selectPattern(int32_t index, int32_t)
{
    if (!validIndex(index))
        return;
    m_module->requestTrigger(index);
    selectionChanged();
    m_module->patternModel().contentsChanged();
}

void PolyPhraseSeqMultiPatternModel::releasePattern()
{
    if (!m_module->hostPlay())
        m_module->requestRelease();
}

void PolyPhraseSeqMultiPatternModel::copyPattern(int32_t index)
{
    if (validIndex(index)) {
        m_module->takeRecorded();
        m_module->copyBuffer() = m_module->pattern(index);
    }
}

void PolyPhraseSeqMultiPatternModel::pastePattern(int32_t index)
{
    const PhrasePattern& buffer = m_module->copyBuffer();
    if (!validIndex(index) || buffer.count < 1 || !usable(buffer))
        return;
    m_module->pattern(index) = buffer;
    m_module->patternChanged(index);
    m_module->patternModel().endRandomizeSeries();
}

void PolyPhraseSeqMultiPatternModel::clearPattern(int32_t index)
{
    if (!validIndex(index))
        return;
    // Taking over a waiting recording first keeps it from filling the pattern again after the
    // clear. Only the event count is reset, so the loop range stays, and playback is asked to stop
    // whichever pattern number was cleared.
    m_module->takeRecorded();
    m_module->pattern(index).count = 0;
    if (m_module->playing())
        m_module->requestStop();
    m_module->patternChanged(index);
    m_module->patternModel().endRandomizeSeries();
}

void PolyPhraseSeqMultiPatternModel::importMidiData(int32_t pattern, const uint8_t* bytes, int32_t length)
{
    if (pattern < 12)
        m_module->loadMidiImage(bytes, length, pattern);
}

void PolyPhraseSeqMultiPatternModel::setEventList(const uint8_t* bytes, int32_t length)
{
    std::vector<PhraseNoteRecord>& list = m_module->savedRecords();
    list.clear();
    // Whole records only: the integer division drops an incomplete one at the end. A null pointer
    // or a length of zero or less leaves an empty list.
    const int32_t n = bytes && length > 0 ? length / static_cast<int32_t>(sizeof(PhraseNoteRecord)) : 0;
    for (int32_t i = 0; i < n; ++i) {
        PhraseNoteRecord r;
        std::memcpy(&r, bytes + i * static_cast<int32_t>(sizeof r), sizeof r);
        list.push_back(r);
    }
}

void PolyPhraseSeqMultiPatternModel::importMidiFile(int32_t pattern, const char* path)
{
    if (path && pattern < 12)
        m_module->loadMidiFile(path, pattern);
}

const uint8_t* PolyPhraseSeqMultiPatternModel::exportMidi(int32_t pattern, int32_t* length)
{
    int32_t dummy = 0;
    int32_t& n = length ? *length : dummy;
    // Set before the index check so that a refused call also reports length 0 next to its null
    // pointer. The local dummy lets callers pass no length at all.
    n = 0;
    if (!validIndex(pattern))
        return nullptr;
    m_module->takeRecorded();
    return Phrase::writeMidiFile(m_module->writer(), m_module->pattern(pattern),
                                 m_module->getStreamInfo() ? m_module->getStreamInfo()->getTempo() : 120.0, n);
}

const uint8_t* PolyPhraseSeqMultiPatternModel::exportEventList(int32_t pattern, int32_t* length)
{
    int32_t dummy = 0;
    int32_t& n = length ? *length : dummy;
    n = 0;
    if (!validIndex(pattern))
        return nullptr;
    m_module->takeRecorded();
    // The bytes returned are the sequencer's saved record list itself, so this call replaces what
    // setEventList() stored there, and the pointer holds only until that list changes again.
    std::vector<PhraseNoteRecord>& list = m_module->savedRecords();
    list = Phrase::noteRecords(m_module->pattern(pattern), m_module->gridLength());
    n = static_cast<int32_t>(list.size() * sizeof(PhraseNoteRecord));
    return list.empty() ? nullptr : reinterpret_cast<const uint8_t*>(list.data());
}

// The block is read into a copy, so a failed read can't leave a half-written pattern behind. The
// steps after it run in both cases: controller events are removed, the result becomes the state
// revertToImported() goes back to, and a given name is stored. The return value tells whether the
// block was taken.
int32_t PolyPhraseSeqMultiPatternModel::loadPatternBlock(int32_t pattern, const uint8_t* block, int32_t length,
                                                         const char* name, int32_t pitchOffset, float levelFactor)
{
    if (!validIndex(pattern))
        return 0;
    m_module->takeRecorded();
    PhrasePattern& p = m_module->pattern(pattern);
    auto loaded = std::make_unique<PhrasePattern>(p);
    const bool taken = Phrase::readBlock(block, length, *loaded);
    if (taken) {
        for (int32_t i = 0; i < loaded->count; ++i) {
            PhraseEvent& e = loaded->events[i];
            if (e.isController())
                continue;
            // The sum is made in 64 bits so that an extreme offset can't overflow before the
            // limits apply: note 70 with an offset of 24 gives 94 and is held at 79.
            const int64_t n = int64_t{e.note} + pitchOffset;
            e.note = static_cast<int32_t>(n < 0 ? 0 : (n > 79 ? 79 : n));
            if (std::isfinite(levelFactor))
                e.level *= levelFactor;
        }
        p = *loaded;
    }
    Phrase::removeControllerEvents(p);
    m_module->importedCopy(pattern) = p;
    m_module->patternChanged(pattern);
    if (name) {
        // The search for the end of the name is bounded, so a long text isn't scanned to its end.
        // The length passed on is one more than the count: a name of five characters is sent as
        // six bytes, terminator included.
        const size_t n = strnlen(name, Phrase::kMaxNameLength + 1);
        m_module->setData(PolyPhraseSeq::PhraseName1 + pattern, name, static_cast<int32_t>(n + 1));
    }
    return taken ? 1 : 0;
}

} // namespace Vesk::Z6
