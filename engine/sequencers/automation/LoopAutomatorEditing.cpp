// The loop automator's editing side: the numbered edit commands with the selection, undo
// and redo, and the display block and play steps an editor draws.
#include "engine/sequencers/automation/LoopAutomator.h"

#include "framework/FourCC.h"
#include "framework/Observer.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

using namespace Automation;

namespace {

// Non-finite input is caught before the range test because a NaN fails both comparisons and would
// otherwise pass through into the pattern.
float clampValue(float v)
{
    if (!std::isfinite(v))
        return 0.0f;
    return v < -100.0f ? -100.0f : (v > 100.0f ? 100.0f : v);
}

// A byte of sign and magnitude: below 128 positive, else -(b - 128).
int32_t signMagnitude(int32_t b) { return b < 128 ? b : -(b - 128); }

int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

} // namespace

void LoopAutomator::notice(const char (&tag)[5]) { notifyObserver(vqObserver::KindState, vesk::fourCC(tag), 0.0f); }

// Maps the 0 to 1 parameter to the top visible lane, 0 to 8, rounding to nearest: 0.5 gives 4.5,
// cut to 4. A NaN fails the first test and gives 0.
int32_t LoopAutomator::viewLane()
{
    const float v = getParameter(ViewLane);
    const int32_t i = v > 0.0f ? static_cast<int32_t>(8.0f * (v > 1.0f ? 1.0f : v) + 0.5f) : 0;
    return i > 8 ? 8 : i;
}

// Stores the lane as eighths so that viewLane() reads the same number back: 3 becomes 0.375, which
// reads as 3.5 and is cut to 3. The clamp lets the scrolling commands step past either end without
// harm.
void LoopAutomator::setViewLane(int32_t lane)
{
    setParameter(ViewLane, static_cast<float>(clampInt(lane, 0, 8)) / 8.0f);
    buildDisplay();
}

// The selection is the union of up to m_rectCount rectangles, so overlapping ones need no special
// care.
bool LoopAutomator::inSelection(int32_t lane, int32_t step) const
{
    for (int32_t i = 0; i < m_rectCount; ++i)
        if (m_rects[i].holds(lane, step))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------
// Undo

void LoopAutomator::recordBaseline()
{
    // Runs before the first change to m_live, so the history has a state to return to. Callers
    // must therefore call it ahead of their edit, and later calls do nothing.
    if (m_baseline)
        return;
    m_baseline = true;
    m_undo->push(&m_live, UndoHistory::kInitialGesture, 0, true);
}

// Records the state after an edit under the current gesture number. Commands that begin a new
// action raise m_gesture first, while repeated drag commands keep the same number.
void LoopAutomator::pushUndo() { m_undo->push(&m_live, m_gesture, 0, false); }

void LoopAutomator::applyUndoState(const void* state)
{
    // The selection is dropped because the history holds the pattern and no rectangles.
    m_rectCount = 0;
    // The state must be a whole Pattern, since exactly sizeof m_live bytes are read from it.
    std::memcpy(&m_live, state, sizeof m_live);
    publish();
    requestLocate(false, -1);
    buildDisplay();
}

bool LoopAutomatorPatternModel::canUndo() { return m_owner->m_undo->canUndo(); }
bool LoopAutomatorPatternModel::canRedo() { return m_owner->m_undo->canRedo(); }

void LoopAutomatorPatternModel::undo()
{
    // The history writes into a local copy, so when it has nothing to give, the live pattern stays
    // untouched.
    Automation::Pattern state;
    if (m_owner->m_undo->undo(&state))
        m_owner->applyUndoState(&state);
}

void LoopAutomatorPatternModel::redo()
{
    Automation::Pattern state;
    if (m_owner->m_undo->redo(&state))
        m_owner->applyUndoState(&state);
}

// ---------------------------------------------------------------------------------------
// Lane content

void LoopAutomator::refreshLaneContent()
{
    // Brings each lane's hasSteps back in line with its step flags after an edit that may have
    // touched many cells. A lane going from empty to filled is announced and located if it is
    // active, and a lane left empty is asked to stop.
    for (int32_t l = 0; l < kLanes; ++l) {
        Lane& lane = m_live.lanes[l];
        // The old flag is read before it is overwritten, because the change from empty to filled
        // is what triggers the locate.
        const bool had = lane.hasSteps != 0;
        lane.hasSteps = lane.anyActive() ? 1 : 0;
        if (!had && lane.hasSteps) {
            notice("lnct");
            if (laneActive(l))
                requestLocate(true, l);
        }
        if (!lane.hasSteps)
            requestStop(l);
    }
}

void LoopAutomator::finish()
{
    // The shared ending of the edits that touch many cells. The flags are refreshed first because
    // the loop below reads hasSteps, and because the published and recorded pattern must carry the
    // new flags.
    refreshLaneContent();
    // A filled, active lane in Constant mode should be running, so one that stands still is
    // located even if this edit did not fill it.
    for (int32_t l = 0; l < kLanes; ++l)
        if (m_live.lanes[l].hasSteps && runMode(l) == Constant && laneActive(l) && !laneRunning(l))
            requestLocate(true, l);
    publish();
    pushUndo();
    buildDisplay();
}

// ---------------------------------------------------------------------------------------
// Edit commands

void LoopAutomator::editCommand(const EditCommand& c)
{
    // A negative step drops the command whatever its number, even for commands that do not use the
    // step.
    if (c.step < 0)
        return;
    // Rows 0 to 3 are screen rows: row 2 with the view at lane 5 edits lane 7. Any other row gives
    // -1, which leaves lane and step null.
    const int32_t laneIndex = c.row >= 0 && c.row <= 3 ? c.row + viewLane() : -1;
    const bool cell = laneIndex >= 0 && laneIndex < kLanes && c.step < kSteps;
    Lane* lane = laneIndex >= 0 && laneIndex < kLanes ? &m_live.lanes[laneIndex] : nullptr;
    // The step has its own range check because a command can name a valid lane with a step outside
    // the grid, such as a loop end equal to kSteps.
    Step* step = cell ? &lane->steps[c.step] : nullptr;
    // Scales drag distance to value: 10 units move a value by 19.3, or by 4.3 in fine mode.
    const float f = c.fine != 0 ? 0.43f : 1.93f;

    switch (c.command) {
    case 1:
        if (!step)
            return;
        if (c.clear == 0) {
            // The step number remembered by command 2 or 13 is skipped, so a stroke does not
            // switch off what it has just switched on. Command 4 resets the memory.
            if (!step->active() || c.step == m_lastToggled)
                return;
            recordBaseline();
            step->flags &= ~ActiveStep;
            // Taking away the last active step empties the lane, so its flag, its playback and its
            // observers are updated here instead of through finish().
            if (!lane->anyActive()) {
                lane->hasSteps = 0;
                requestStop(laneIndex);
                notice("lnct");
            }
        } else if (step->active()) {
            recordBaseline();
            step->value = 0.0f;
        }
        publish();
        buildDisplay();
        pushUndo();
        return;
    case 2:
        if (!step)
            return;
        if (!step->active()) {
            recordBaseline();
            step->flags |= ActiveStep;
            if (!lane->hasSteps) {
                lane->hasSteps = 1;
                requestLocate(false, laneIndex);
                notice("lnct");
            }
        }
        // Remembered even if the step was active already, which shields it from command 1 during
        // the same stroke.
        m_lastToggled = c.step;
        publish();
        pushUndo();
        buildDisplay();
        return;
    case 3:
        if (!step || !step->active())
            return;
        recordBaseline();
        step->flags &= ~ActiveStep;
        if (!lane->anyActive()) {
            lane->hasSteps = 0;
            requestStop(laneIndex);
            notice("lnct");
        }
        publish();
        pushUndo();
        buildDisplay();
        return;
    case 4:
        // Starts a new stroke: later edits are recorded under a new gesture number, and no step
        // counts as just toggled.
        ++m_gesture;
        m_lastToggled = -1;
        return;
    case 5:
    case 6:
        if (!lane)
            return;
        recordBaseline();
        lane->laneFlags ^= c.command == 5 ? PingPong : Restart;
        publish();
        pushUndo();
        buildDisplay();
        return;
    case 7:
        if (!lane)
            return;
        recordBaseline();
        lane->glide = lane->glide ? 0 : 1;
        publish();
        pushUndo();
        buildDisplay();
        return;
    case 8: setViewLane(viewLane() - 1); return;
    case 9: setViewLane(viewLane() + 1); return;
    // Here the row is taken as the lane itself, not as a row relative to the view.
    case 10: setViewLane(c.row); return;
    case 11:
        recordBaseline();
        // Each drag command works from the values captured by command 12, not from the live ones,
        // so c.value is the whole distance since the start. A value of 50 dragged by 10 becomes
        // 30.7, and dragging back to 0 restores 50 even after clamping.
        if (m_dragSelection) {
            for (int32_t l = 0; l < kLanes; ++l)
                for (int32_t s = 0; s < kSteps; ++s) {
                    Step& u = m_live.lanes[l].steps[s];
                    if (!u.active() || !inSelection(l, s))
                        continue;
                    u.value = c.clear > 0
                                  ? 0.0f
                                  : clampValue(m_drag.lanes[l].steps[s].value - static_cast<float>(c.value) * f);
                }
        } else if (step) {
            step->value = c.clear != 0 ? 0.0f : clampValue(m_dragValue - static_cast<float>(c.value) * f);
        }
        publish();
        pushUndo();
        buildDisplay();
        return;
    case 12:
        // Raised before the cell test, so even a press outside the grid separates the edits around
        // it in the undo history.
        ++m_gesture;
        if (!step)
            return;
        // Three ways to begin a drag: a cell inside the selection takes the whole selection along,
        // a nonzero c.lane selects and drags the cell's full lane, and otherwise the single cell's
        // value is kept for command 11.
        if (inSelection(laneIndex, c.step)) {
            m_dragSelection = true;
            m_drag = m_live;
            m_dragStart = c.value;
        } else if (c.lane != 0) {
            // Rectangles are first step, first lane, end step, end lane, with both ends exclusive,
            // so this covers one whole lane.
            m_rects[0] = {0, laneIndex, kSteps, laneIndex + 1};
            m_rectCount = 1;
            notice("disp");
            m_dragSelection = true;
            m_drag = m_live;
            m_dragStart = c.value;
            buildDisplay();
        } else {
            m_dragSelection = false;
            m_dragValue = step->value;
        }
        return;
    case 13: {
        if (!step)
            return;
        recordBaseline();
        const bool wasActive = step->active();
        step->value = clampValue(static_cast<float>(c.value));
        // Makes the typed value the starting point for a command 11 that follows without a new
        // command 12.
        m_dragValue = step->value;
        if (!wasActive) {
            step->flags |= ActiveStep;
            m_lastToggled = c.step;
            if (!lane->hasSteps) {
                lane->hasSteps = 1;
                requestLocate(false, laneIndex);
            }
        }
        publish();
        if (!wasActive)
            buildDisplay();
        pushUndo();
        return;
    }
    case 14:
    case 15:
    case 17:
        if (!lane)
            return;
        if (c.command == 17 && (c.value < 0 || c.value >= kStepLengths))
            return; // no such step length
        recordBaseline();
        // Start and end are each clamped against the other so the loop keeps at least one step:
        // with the end at 8, a requested start of 12 becomes 7.
        if (c.command == 14)
            lane->loopStart = clampInt(c.step, 0, lane->endStep() - 1);
        else if (c.command == 15)
            lane->loopEnd = clampInt(c.step, lane->firstStep() + 1, kSteps);
        else
            lane->stepLength = c.value;
        publish();
        pushUndo();
        // A running lane is located again after the publish, since its position was reached under
        // the old loop bounds or step length.
        if (laneRunning(laneIndex))
            requestLocate(false, laneIndex);
        buildDisplay();
        return;
    case 18: {
        // Width sits in the low byte and height in the next: 0x0204 at step 3 of lane 5 selects
        // steps 3 to 6 of lanes 5 and 6. A zero size, a negative value or a row off the screen
        // clears the selection.
        const int32_t width = c.value & 0xFF, height = (c.value >> 8) & 0xFF;
        if (width != 0 && height != 0 && c.value >= 0 && laneIndex >= 0) {
            m_rects[0] = {c.step, laneIndex, c.step + width, laneIndex + height};
            m_rectCount = 1;
        } else {
            m_rectCount = 0;
        }
        notice("disp");
        return;
    }
    case 19:
        // Limits scrolling while a drag sits at the edge: each move stores a tenth of a second in
        // samples, 4800 at 48 kHz, and further scroll commands are ignored while that count is 1
        // or more.
        if (m_scrollPause.load(std::memory_order_relaxed) < 1) {
            setViewLane(viewLane() + (c.value < 1 ? -1 : 1));
            m_scrollPause.store(static_cast<int32_t>(m_sampleRate.load(std::memory_order_relaxed) * 0.1),
                                std::memory_order_relaxed);
        }
        return;
    case 20: moveSelection(c); return;
    case 21:
        // Captures pattern and rectangles for command 20, which rebuilds its result from them each
        // time and so depends on this command having come first.
        m_drag = m_live;
        std::memcpy(m_savedRects, m_rects, sizeof m_rects);
        m_savedCount = m_rectCount;
        return;
    case 22:
        ++m_gesture;
        recordBaseline();
        // Brings back the stored steps inside the selection, or all of them if nothing is
        // selected. Loop bounds, flags and step lengths of the lanes stay as edited.
        for (int32_t l = 0; l < kLanes; ++l)
            for (int32_t s = 0; s < kSteps; ++s)
                if (m_rectCount == 0 || inSelection(l, s))
                    m_live.lanes[l].steps[s] = m_stored.lanes[l].steps[s];
        finish();
        return;
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
        ++m_gesture;
        recordBaseline();
        transformSelection(c.command - 23);
        finish();
        return;
    case 30:
        m_rects[0] = {0, 0, kSteps, kLanes};
        m_rectCount = 1;
        notice("disp");
        return;
    case 31:
        invertSelection();
        notice("disp");
        return;
    case 32:
        m_rectCount = 0;
        notice("disp");
        return;
    case 45: {
        // Finds the top left corner of all rectangles together. Command 46 measures its offset
        // from this corner.
        int32_t lane0 = kLanes, step0 = kSteps;
        for (int32_t i = 0; i < m_rectCount; ++i) {
            lane0 = m_rects[i].firstLane < lane0 ? m_rects[i].firstLane : lane0;
            step0 = m_rects[i].firstStep < step0 ? m_rects[i].firstStep : step0;
        }
        m_shiftLane = lane0;
        m_shiftStep = step0;
        m_shift = m_live;
        for (int32_t l = 0; l < kLanes; ++l)
            for (int32_t s = 0; s < kSteps; ++s) {
                Step& u = m_shift.lanes[l].steps[s];
                // The mark tells a selected but inactive cell from one outside the selection, so
                // that pasting can clear the target for the first and leave it alone for the
                // second.
                if (inSelection(l, s))
                    u.flags |= ShiftMark;
                else
                    u = Step();
            }
        return;
    }
    case 46:
        ++m_gesture;
        recordBaseline();
        shiftSelection();
        finish();
        return;
    case 47:
        ++m_gesture;
        recordBaseline();
        for (int32_t l = 0; l < kLanes; ++l)
            for (int32_t s = 0; s < kSteps; ++s)
                if (inSelection(l, s))
                    m_live.lanes[l].steps[s] = Step();
        finish();
        return;
    default:
        if (c.command >= 33 && c.command <= 44) {
            // Commands 33 to 44 select lanes 0 to 11 directly, whatever the view shows.
            const int32_t l = c.command - 33;
            m_rects[0] = {0, l, kSteps, l + 1};
            m_rectCount = 1;
            notice("disp");
        }
        return;
    }
}

void LoopAutomator::transformSelection(int32_t type)
{
    // The first pass gathers the mean and the count of active selected steps, which must be
    // complete before the second pass starts to overwrite values.
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t l = 0; l < kLanes; ++l)
        for (int32_t s = 0; s < kSteps; ++s)
            if (m_live.lanes[l].steps[s].active() && inSelection(l, s)) {
                sum += m_live.lanes[l].steps[s].value;
                ++count;
            }
    // The two ramps need at least two steps, because their increment divides by count - 1.
    if (count == 0 || ((type == 5 || type == 6) && count < 2))
        return;
    const float mean = static_cast<float>(sum / count);
    int32_t k = 0;
    for (int32_t l = 0; l < kLanes; ++l)
        for (int32_t s = 0; s < kSteps; ++s) {
            Step& u = m_live.lanes[l].steps[s];
            if (!u.active() || !inSelection(l, s))
                continue;
            switch (type) {
            case 0: u.value = 0.0f; break;
            // A draw of 0 gives -100 and a draw of 32767 gives about 100.
            case 1: u.value = static_cast<float>(m_editRandom.next()) * 0.006103702f - 100.0f; break;
            case 2: u.value = mean; break;
            case 3:
            case 4:
                // Widens or narrows the distance from the mean, cutting it to a whole number. With
                // a mean of 10, a value of 31 is 21 away: factor 1.5 gives 31 and so 41, factor
                // 0.7 gives 14 and so 24.
                u.value = clampValue(
                    static_cast<float>(static_cast<int32_t>((u.value - mean) * (type == 3 ? 1.5f : 0.7f))) + mean);
                break;
            default: {
                const float from = type == 5 ? -100.0f : 100.0f;
                // Spreads the ramp evenly over the active steps, whatever the gaps between them:
                // five steps rise through -100, -50, 0, 50 and 100. The counter runs on from lane
                // to lane, so several lanes share one ramp.
                const float by = (type == 5 ? 200.0f : -200.0f) / static_cast<float>(count - 1);
                u.value = from + by * static_cast<float>(k);
                break;
            }
            }
            ++k;
        }
}

void LoopAutomator::invertSelection()
{
    bool selected[kSteps][kLanes] = {};
    bool taken[kSteps][kLanes] = {};
    // The old selection is sampled cell by cell first, as the pieces below replace the rectangles
    // it is made of.
    for (int32_t s = 0; s < kSteps; ++s)
        for (int32_t l = 0; l < kLanes; ++l)
            selected[s][l] = inSelection(l, s);
    SelectionRect out[kMaxRects];
    int32_t count = 0;
    // A complement of more than 16 pieces keeps its first 16 (the list's size).
    for (int32_t s = 0; s < kSteps && count < kMaxRects; ++s)
        for (int32_t l = 0; l < kLanes && count < kMaxRects; ++l) {
            if (selected[s][l] || taken[s][l])
                continue;
            // Each piece grows greedily from its first free cell, over the lanes and then over
            // later steps for as long as that entire lane span is free. With just lane 0 selected,
            // the result is one rectangle over all other lanes.
            int32_t endLane = l + 1;
            while (endLane < kLanes && !selected[s][endLane] && !taken[s][endLane])
                ++endLane;
            int32_t endStep = s + 1;
            for (; endStep < kSteps; ++endStep) {
                bool free = true;
                for (int32_t k = l; k < endLane && free; ++k)
                    free = !selected[endStep][k] && !taken[endStep][k];
                if (!free)
                    break;
            }
            for (int32_t x = s; x < endStep; ++x)
                for (int32_t k = l; k < endLane; ++k)
                    taken[x][k] = true;
            out[count++] = {s, l, endStep, endLane};
        }
    std::memcpy(m_rects, out, sizeof(SelectionRect) * static_cast<size_t>(count));
    m_rectCount = count;
}

void LoopAutomator::moveSelection(const EditCommand& c)
{
    recordBaseline();
    // The low byte moves steps and the rest moves lanes: 0x8203 is 3 steps later and, as 0x82 is
    // 130, 2 lanes up.
    const int32_t dx = signMagnitude(c.value & 0xFF);
    const int32_t dy = signMagnitude(c.value >> 8);
    const int32_t saved = m_savedCount < 0 ? 0 : (m_savedCount > kMaxRects ? kMaxRects : m_savedCount);
    for (int32_t i = 0; i < saved; ++i) {
        const SelectionRect& r = m_savedRects[i];
        // Each edge is clamped by itself, so a rectangle pushed past the border shrinks: steps 0
        // to 4 moved by -2 become 0 to 2.
        m_rects[i] = {clampInt(r.firstStep + dx, 0, kSteps), clampInt(r.firstLane + dy, 0, 13),
                      clampInt(r.endStep + dx, 0, kSteps), clampInt(r.endLane + dy, 0, 13)};
    }
    m_rectCount = saved;
    // The current flags survive the return to the snapshot, because finish() compares them with
    // the new content to see which lanes have just filled.
    int32_t hasSteps[kLanes];
    for (int32_t l = 0; l < kLanes; ++l)
        hasSteps[l] = m_live.lanes[l].hasSteps;
    // Starting again from the snapshot makes each command give the total offset, so repeated moves
    // neither add up nor leave traces behind.
    m_live = m_drag;
    for (int32_t l = 0; l < kLanes; ++l)
        m_live.lanes[l].hasSteps = hasSteps[l];
    auto inSaved = [&](int32_t l, int32_t s) {
        for (int32_t i = 0; i < saved; ++i)
            if (m_savedRects[i].holds(l, s))
                return true;
        return false;
    };
    // The target area is emptied first, and the source too unless c.clear is set, in which case
    // the move works as a copy.
    for (int32_t l = 0; l < kLanes; ++l)
        for (int32_t s = 0; s < kSteps; ++s)
            if (inSelection(l, s) || (c.clear == 0 && inSaved(l, s)))
                m_live.lanes[l].steps[s].flags &= ~ActiveStep;
    for (int32_t l = 0; l < kLanes; ++l)
        for (int32_t s = 0; s < kSteps; ++s) {
            // Steps are read from the snapshot, so overlapping source and target areas cannot
            // overwrite each other. Steps that land outside the grid are dropped.
            const Step& u = m_drag.lanes[l].steps[s];
            const int32_t tl = l + dy, ts = s + dx;
            if (u.active() && inSaved(l, s) && tl >= 0 && tl < kLanes && ts >= 0 && ts < kSteps)
                m_live.lanes[tl].steps[ts] = u;
        }
    finish();
    // Sent here as well because refreshLaneContent() does not announce a lane that the move has
    // emptied.
    notice("lnct");
}

void LoopAutomator::shiftSelection()
{
    // With no rectangle the corner stays at kLanes, which pushes every marked cell below the grid,
    // so nothing is pasted.
    int32_t lane0 = kLanes, step0 = kSteps;
    for (int32_t i = 0; i < m_rectCount; ++i) {
        lane0 = m_rects[i].firstLane < lane0 ? m_rects[i].firstLane : lane0;
        step0 = m_rects[i].firstStep < step0 ? m_rects[i].firstStep : step0;
    }
    // Cells captured with their corner at lane 2, step 4 and pasted at lane 3, step 0 move by one
    // lane and -4 steps.
    const int32_t dy = lane0 - m_shiftLane, dx = step0 - m_shiftStep;
    for (int32_t l = 0; l < kLanes; ++l)
        for (int32_t s = 0; s < kSteps; ++s) {
            const Step& u = m_shift.lanes[l].steps[s];
            const int32_t tl = l + dy, ts = s + dx;
            if (!(u.flags & ShiftMark) || tl < 0 || tl >= kLanes || ts < 0 || ts >= kSteps)
                continue;
            Step& target = m_live.lanes[tl].steps[ts];
            if (u.active()) {
                target = u;
                // The mark belongs to the captured copy and must not reach the live pattern.
                target.flags &= ~ShiftMark;
            } else {
                target = Step();
            }
        }
}

// ---------------------------------------------------------------------------------------
// Display

void LoopAutomator::buildDisplay()
{
    // Fills four display rows from the live pattern, starting at the view lane. For each active
    // step it works out how far away the next active one is, so the editor can draw glides without
    // searching.
    const int32_t first = viewLane();
    for (int32_t r = 0; r < 4; ++r) {
        const Lane& lane = m_live.lanes[clampInt(first + r, 0, kLanes - 1)];
        DisplayLane& d = m_display.lanes[r];
        d.hasSteps = lane.hasSteps ? 1 : 0;
        d.loopStart = lane.loopStart;
        d.loopEnd = lane.loopEnd;
        d.stepLength = lane.stepLength;
        d.pingPong = (lane.laneFlags & PingPong) ? 1 : 0;
        d.glide = lane.glide;
        d.restart = (lane.laneFlags & Restart) ? 1 : 0;
        d.firstLane = r == 0 ? first : 0;
        const int32_t start = lane.firstStep(), end = lane.endStep(), loop = end - start;
        const bool pingPong = (lane.laneFlags & PingPong) != 0;
        int32_t count = 0;
        for (int32_t s = 0; s < kSteps; ++s) {
            const Step& u = lane.steps[s];
            DisplayStep& ds = d.steps[s];
            ds.active = u.active() ? 1 : 0;
            // An inactive step has just its active flag written, so its other display fields keep
            // whatever they held before.
            if (!u.active())
                continue;
            const float value = clampValue(u.value);
            ds.value = static_cast<int32_t>(value);
            ds.zero = 0;
            ds.exact = value;
            if (s < start || s >= end) {
                ds.distance = -1;
                continue;
            }
            ++count;
            int32_t k = s, moves = 0;
            bool wrapped = false;
            // Walks to the next active step, going round at the loop end. The step itself is
            // active and inside the loop, so the walk ends there at the latest, with a distance of
            // one full loop.
            do {
                ++k;
                ++moves;
                if (k >= end) {
                    k = start;
                    wrapped = true;
                }
            } while (!lane.steps[k].active() && moves <= loop);
            const float found = clampValue(lane.steps[k].value);
            ds.nextValue = static_cast<int32_t>(found);
            if (!wrapped) {
                ds.distance = moves;
                continue;
            }
            // When the walk went round, the line is split at the loop end. In a loop of 0 to 8
            // with steps 2 and 6 active, step 6 has 2 to the end and wrapDistance 2.
            const int32_t toEnd = end - s;
            ds.distance = toEnd;
            d.wrapDistance = k - start;
            if (pingPong) {
                d.wrapValue = static_cast<int32_t>(value);
                for (int32_t f = 0; f < kSteps; ++f)
                    if (lane.steps[f].active()) {
                        d.pingPongFirstValue = static_cast<int32_t>(clampValue(lane.steps[f].value));
                        break;
                    }
            } else {
                // The value where the line crosses the loop end: going from 100 at step 6 to 0 at
                // step 2, halfway through 4 moves, gives 50.
                d.wrapValue = static_cast<int32_t>(
                    static_cast<float>(toEnd) / static_cast<float>(moves) * (found - value) + value);
                d.wrapFirstValue = static_cast<int32_t>(found);
            }
        }
        d.activeCount = count;
    }
    showPlaySteps();
    notice("disp");
}

void LoopAutomator::showPlaySteps()
{
    const int32_t first = viewLane();
    for (int32_t r = 0; r < 4; ++r) {
        const int32_t l = clampInt(first + r, 0, kLanes - 1);
        const int32_t last = lastStep(l);
        // -1 means no play mark, for a lane that is empty, stopped or has not played a step yet.
        m_playSteps[r] = m_live.lanes[l].hasSteps && laneRunning(l) && last >= 0 ? last : -1;
    }
    notice("crst");
}

} // namespace Vesk::Z6
