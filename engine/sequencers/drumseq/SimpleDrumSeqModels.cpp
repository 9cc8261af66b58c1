/*
 * Translates editor gestures on the drum grid and the pattern bank into changes of the sequencer's
 * patterns, and translates pattern data back into cells and names. An edit validates its indices,
 * changes m_patterns, then calls publish before announcePatternsChanged; some edits also request a
 * relocate. Selecting a pattern takes another path: it only stores a number in m_pendingSelection.
 * Both models keep their own listener list, where kind 1 reports changed contents and kind 0 a
 * changed position or selection.
 */
#include "engine/sequencers/drumseq/SimpleDrumSeqModels.h"

#include "engine/sequencers/drumseq/SimpleDrumSequencer.h" // the sequencer these models edit: one concern
#include "framework/FourCC.h"
#include "framework/Observer.h"

#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

using namespace DrumSeq;

namespace {

// Tests against the fixed storage of 10 lanes by 16 steps; a 12-step grid needs the further
// stepsPerLane check that cell makes.
bool validCell(int32_t row, int32_t column) { return row >= 0 && row < kLanes && column >= 0 && column < kSteps; }

} // namespace

// ---------------------------------------------------------------------------------------
// The grid of the current pattern

int64_t SimpleDrumSeqPatternModel::addListener(ModelListenerCallback callback, void* userData)
{
    return m_listeners.add(callback, userData);
}

void SimpleDrumSeqPatternModel::removeListener(ModelListenerCallback callback, void* userData)
{
    m_listeners.remove(callback, userData);
}

void SimpleDrumSeqPatternModel::contentsChanged()
{
    m_owner->m_dataChanged.store(true, std::memory_order_release);
    m_listeners.notify(1);
}

void SimpleDrumSeqPatternModel::positionChanged() { m_listeners.notify(0); }

int32_t SimpleDrumSeqPatternModel::currentPattern() { return m_owner->currentPattern(); }

int32_t SimpleDrumSeqPatternModel::cellCount(int32_t) { return m_owner->stepsPerLane(); }

PatternRowInfo SimpleDrumSeqPatternModel::rowInfo(int32_t row)
{
    PatternRowInfo info;
    info.unit = 1.0f;
    info.grid = m_owner->stepLength();
    if (row >= 0 && row < kLanes)
        info.rowOn = m_owner->pattern(m_owner->currentPattern()).lanes[row].on ? 1 : 0;
    return info;
}

PatternCell SimpleDrumSeqPatternModel::cell(int32_t row, int32_t index)
{
    PatternCell c;
    // Rows and columns come from the editor: outside the grid there is no cell.
    if (!validCell(row, index) || index >= m_owner->stepsPerLane())
        return c;
    m_owner->m_dataChanged.store(false, std::memory_order_relaxed);
    const float step = m_owner->stepLength();
    const Step& s = m_owner->pattern(m_owner->currentPattern()).lanes[row].steps[index];
    c.start = static_cast<float>(index) * step;
    c.length = step;
    c.state = s.on() ? 1 : 0;
    // Levels 0, 1 and 2 become about 0.33, 0.67 and 1.0, so even a soft step shows a value above
    // zero.
    c.values = {static_cast<float>(s.clampedLevel() + 1) * 0.33333334f};
    return c;
}

PatternCell SimpleDrumSeqPatternModel::playCell(int32_t row)
{
    PatternCell c;
    c.values = {0.0f};
    if (row < 0 || row >= kLanes || !m_owner->running())
        return c;
    const float step = m_owner->stepLength();
    int32_t last = m_owner->lastPlayed(row);
    last = last < 0 ? 0 : (last >= kSteps ? kSteps - 1 : last);
    c.start = static_cast<float>(last) * step;
    c.length = step;
    c.state = m_owner->pattern(m_owner->currentPattern()).lanes[row].steps[last].on() ? 1 : 0;
    c.values = {100.0f};
    return c;
}

int32_t SimpleDrumSeqPatternModel::setCellValue(int32_t row, int32_t index, int32_t selector, float value)
{
    if (selector != 0 || !validCell(row, index) || !std::isfinite(value))
        return 1;
    // The cast truncates: a value of 0.5 gives 0.5 and level 0, 0.7 gives 1.1 and level 1, and
    // level 2 takes the full 1.0. The values cell hands out map back to the same levels.
    int32_t level = static_cast<int32_t>(3.0f * (value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value)) - 1.0f);
    level = level < 0 ? 0 : (level > 2 ? 2 : level);
    m_owner->m_patterns[m_owner->currentPattern()].lanes[row].steps[index].level = level;
    m_owner->publish();
    m_owner->announcePatternsChanged();
    return 1;
}

bool SimpleDrumSeqPatternModel::setCellFlag(int32_t row, int32_t index, int32_t kind, bool on)
{
    if (kind != 1 || !validCell(row, index))
        return true;
    const int32_t p = m_owner->currentPattern();
    Step& s = m_owner->m_patterns[p].lanes[row].steps[index];
    s.flags = on ? (s.flags | 1) : (s.flags ^ 1);
    m_owner->updateLaneActivity(p);
    m_owner->publish();
    m_owner->announcePatternsChanged();
    if (m_owner->running())
        m_owner->request(SimpleDrumSequencer::RequestRelocate);
    return true;
}

// ---------------------------------------------------------------------------------------
// The bank

int64_t SimpleDrumSeqMultiPatternModel::addListener(ModelListenerCallback callback, void* userData)
{
    return m_listeners.add(callback, userData);
}

void SimpleDrumSeqMultiPatternModel::removeListener(ModelListenerCallback callback, void* userData)
{
    m_listeners.remove(callback, userData);
}

// The returned pointer is the model's own array, overwritten by the next call. It holds at least
// one entry: without chaining, or with an empty chain, that is the current pattern.
const int32_t* SimpleDrumSeqMultiPatternModel::activePatterns(int32_t* count)
{
    int32_t n = 0;
    if (m_owner->chaining())
        n = m_owner->chain().chained(m_active);
    if (n == 0) {
        m_active[0] = m_owner->currentPattern();
        n = 1;
    }
    if (count)
        *count = n;
    return m_active;
}

int32_t SimpleDrumSeqMultiPatternModel::currentPattern() { return m_owner->currentPattern(); }

const char* SimpleDrumSeqMultiPatternModel::patternName(int32_t index)
{
    static const char* const kKeys[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    m_name[0] = 0;
    // Index 13 gives 14 - C#4: 13 % 12 picks C# and 3 + 13 / 12 the octave. An index outside the
    // bank leaves the name empty.
    if (index >= 0 && index < kPatterns)
        std::snprintf(m_name, sizeof m_name, "%d - %s%d", index + 1, kKeys[index % 12], 3 + index / 12);
    return m_name;
}

void SimpleDrumSeqMultiPatternModel::selectPattern(int32_t index, int32_t flags)
{
    const bool chaining = m_owner->chaining();
    // The second modulo wraps negative indices too, since % keeps the sign in C++: -1 becomes 15
    // and 16 becomes 0.
    const int32_t wrapped = ((index % kPatterns) + kPatterns) % kPatterns;
    int32_t v;
    // Values 16..31 mark a flagged selection made while chaining, with the pattern in v - 16;
    // 0..15 are all others. The slot holds one selection, so a second one stored before the first
    // is taken replaces it.
    if (flags & 1)
        v = chaining ? kPatterns + wrapped : wrapped;
    else if (chaining)
        v = index >= 0 && index < kPatterns ? index : -1; // nothing else names a pattern
    else
        v = wrapped;
    if (v >= 0)
        m_owner->m_pendingSelection.store(v, std::memory_order_relaxed);
}

void SimpleDrumSeqMultiPatternModel::copyPattern(int32_t index)
{
    if (index < 0 || index >= kPatterns)
        return;
    // A full copy, so later edits of the source pattern do not reach the clipboard.
    m_owner->m_clipboard = m_owner->m_patterns[index];
    m_listeners.notify(1);
    m_owner->notifyObserver(vqObserver::KindState, vesk::fourCC("ptch"), 0.0f);
}

void SimpleDrumSeqMultiPatternModel::pastePattern(int32_t index)
{
    if (index < 0 || index >= kPatterns)
        return;
    m_owner->m_patterns[index] = m_owner->m_clipboard;
    m_owner->publish();
    m_owner->request(SimpleDrumSequencer::RequestRelocate);
    m_owner->announcePatternsChanged();
}

void SimpleDrumSeqMultiPatternModel::clearPattern(int32_t index)
{
    if (index < 0 || index >= kPatterns)
        return;
    // Clearing passes the current step count so that the empty pattern keeps the 12- or 16-step
    // grid in use.
    m_owner->m_patterns[index] = Pattern::cleared(m_owner->stepsPerLane());
    m_owner->publish();
    m_owner->announcePatternsChanged();
}

} // namespace Vesk::Z6
