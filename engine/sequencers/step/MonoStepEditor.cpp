// The step sequencer's side of its editor: the display lists of the lane window and the
// play cursor, the popup and lane menus, and the gestures. Everything here runs on the
// editing side; playback learns of an edit through the published bank and the requests.
#include "engine/sequencers/step/MonoStepSequencer.h"

#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

using namespace StepSeq;

namespace {

constexpr int32_t kRowHeight = 53;
constexpr int32_t kColumnWidth = 26;
const int32_t kFigureWidths[10] = {4, 4, 5, 5, 5, 4, 5, 4, 4, 4};

// The second modulo makes a negative column land in 0 to 7 as well. Columns 0 to 3 of each eight
// give 0 and columns 4 to 7 give 90, an x offset into the skin image, so each group of four steps
// gets its own look: k = 5 gives 90, k = 8 gives 0.
int32_t shadeOf(int32_t k)
{
    const int32_t m = ((k % 8) + 8) % 8;
    return m >= 4 ? 90 : 0;
}

// The rows of the loop markers and strip in the skin image for a column.
void loopRows(int32_t k, int32_t& a, int32_t& b)
{
    const bool first = ((k % 8) + 8) % 8 < 4;
    a = first ? 423 : 438;
    b = first ? 432 : 447;
}

// An index outside the 128 entries is ignored and text that is too long is cut. The text goes in
// as an argument, not as the format, so a percent sign in a name is copied as it is.
void setEntry(MonoStepSequencer::MenuBlock& m, int32_t i, const char* text)
{
    if (i < 0 || i >= 128)
        return;
    std::snprintf(m.entries[i], sizeof m.entries[i], "%s", text);
}

} // namespace

// Turns the 0 to 1 parameter into one of four pages of 16 steps, rounded to the nearest, and
// returns the page's first step: 2/3 gives page 2 and step 32. NaN fails the first test and yields
// 0, so the result plus a column of 0 to 15 never passes 63.
int32_t MonoStepSequencer::viewStart()
{
    const float v = getParameter(ViewStep);
    const int32_t i = v > 0.0f ? static_cast<int32_t>(3.0f * (v > 1.0f ? 1.0f : v) + 0.5f) : 0;
    return 16 * (i > 3 ? 3 : i);
}

// Same rounding as viewStart, over five positions: 0.25 apart in the parameter is one lane, so
// 0.75 gives 3. The result is the lane in the top row of the four.
int32_t MonoStepSequencer::viewLane()
{
    const float v = getParameter(ViewLane);
    const int32_t i = v > 0.0f ? static_cast<int32_t>(4.0f * (v > 1.0f ? 1.0f : v) + 0.5f) : 0;
    return i > 4 ? 4 : i;
}

void MonoStepSequencer::refreshDisplay()
{
    // Reading and clearing the flag in one exchange means that a mark set while the rebuild runs
    // is kept for the next call instead of being wiped afterwards.
    if (m_displayStale.exchange(false, std::memory_order_acq_rel))
        rebuildDisplay();
}

// l, t, r, b cut a rectangle from the skin image; x, y place it in the window. Once the list is
// full, further elements are dropped without notice.
void MonoStepSequencer::addWindow(int32_t l, int32_t t, int32_t r, int32_t b, int32_t x, int32_t y)
{
    if (m_windowCount >= kWindowElements - 1)
        return; // room for the terminator stays
    m_window[m_windowCount++] = {l, t, r, b, x, y};
}

// The loop is half-open: loopStart is its first step, loopEnd the step after its last. With view
// 16 and a loop of 4 to 20, s becomes -1 and e becomes 4, so the end marker stands at x 100, the
// start marker is left out and the strip covers columns 0 to 3.
void MonoStepSequencer::addLoopElements(int32_t row, const Lane& lane)
{
    const int32_t view = viewStart();
    // A lane loaded from data may hold any loop numbers: reckoned wide, then held just
    // outside the 16 columns, which keeps every comparison below as it was.
    const auto s = static_cast<int32_t>(std::clamp<int64_t>(int64_t{lane.loopStart} - view, -1, 16));
    const auto e = static_cast<int32_t>(std::clamp<int64_t>(int64_t{lane.loopEnd} - view, 0, 17));
    if (!(s < 16 && e > 0))
        return;
    int32_t a = 0, b = 0;
    // e - 1 is the last column inside the loop, which decides the shade. An end of exactly 16
    // still belongs to this page; 17 stands for an end further on and draws no marker.
    if (e <= 16) {
        loopRows(e - 1, a, b);
        addWindow(100, a, 104, b, kColumnWidth * e - 4, kRowHeight * row + 4);
    }
    if (s >= 0) {
        loopRows(s, a, b);
        addWindow(0, a, 4, b, kColumnWidth * s, kRowHeight * row + 4);
    }
    const int32_t last = e < 16 ? e : 16;
    for (int32_t k = s > 0 ? s : 0; k < last; ++k) {
        loopRows(k, a, b);
        addWindow(0, a, 26, a + 1, kColumnWidth * k, kRowHeight * row + 4);
    }
}

// Draws a sign, three figures and a closing picture from left to right. Leading zeros are drawn
// too: -50 shows 0, 5, 0 at x + 4, x + 8 and x + 12, with the closing picture at x + 16.
void MonoStepSequencer::addNumberElements(int32_t n, int32_t x, int32_t y, int32_t shade)
{
    if (n < 0)
        addWindow(shade + 25, 66, shade + 30, 70, x, y + 1);
    else
        addWindow(shade + 25, 61, shade + 30, 65, x, y + 1);
    int32_t m = n < 0 ? -n : n;
    // The cap keeps the hundreds figure at 9 or less; a larger one would index past kFigureWidths.
    m = m > 999 ? 999 : m;
    const int32_t figures[3] = {m / 100, (m / 10) % 10, m % 10};
    int32_t at = x + 4;
    for (int32_t d : figures) {
        addWindow(shade + 25, 6 * d, shade + 29, 6 * d + 5, at, y);
        at += kFigureWidths[d];
    }
    addWindow(shade + 25, 78, shade + 30, 83, at, y);
}

// Fills the whole list afresh from the live pattern and the view parameters, so edits must be in
// m_live, and view changes in their parameters, before this is called.
void MonoStepSequencer::rebuildDisplay()
{
    ++m_redraw;
    m_windowCount = 0;
    const Pattern& p = m_live[currentPattern()];
    const int32_t view = viewStart();
    const int32_t first = viewLane();
    for (int32_t r = 0; r < 4; ++r) {
        const int32_t laneIndex = first + r;
        if (laneIndex >= kLanes)
            break;
        const Lane& lane = p.lanes[laneIndex];
        const int32_t rowY = 17 + kRowHeight * r;
        if (lane.on)
            addLoopElements(r, lane);
        const int32_t l = lane.lengthIndex();
        addWindow(29, 247 + 10 * l, 57, 258 + 10 * l, 422, rowY - 13);
        const int32_t pend = lane.pendulum ? 1 : 0;
        addWindow(29, 311 + 8 * pend, 57, 320 + 8 * pend, 422, rowY);
        // The marker of the lane scroller moves 26.5 pixels per lane and spans four lanes: with
        // first = 2 it runs from 53 to 160. pressAt uses the same scale in reverse.
        addWindow(176, static_cast<int32_t>(26.5 * first), 190, 1 + static_cast<int32_t>(26.5 * (first + 4)), 454,
                  static_cast<int32_t>(26.5 * first));
        const bool active = getParameter(LaneActive1 + laneIndex) > 0.5f;
        for (int32_t k = 0; k < 16; ++k) {
            const Step& u = lane.steps[view + k];
            const int32_t shade = shadeOf(k);
            const int32_t x0 = 5 + kColumnWidth * k;
            // A step is drawn as set only if its own flag, the lane's flag and the lane's active
            // parameter all agree. Hiding it leaves the step's data untouched.
            const bool shown = u.on() && lane.on && active;
            if (lane.type == NoteLane) {
                if (!shown) {
                    addWindow(shade, 0, shade + 22, 13, x0 - 3, rowY + 1);
                    continue;
                }
                const int32_t g = gateIndex(u.gate);
                addWindow(shade + 57, 9 * g, shade + 80, 9 * g + 9, x0 - 4, rowY - 9);
                const int32_t velocity = u.velocity < 1 ? 1 : (u.velocity > 127 ? 127 : u.velocity);
                // Rounds up in sevenths, so velocities 1 to 127 pick pictures 1 to 19 (100 gives
                // 15). Picture 0 is the one used above for a step that is not shown.
                const int32_t v = (velocity + 6) / 7;
                addWindow(shade, 13 * v, shade + 22, 13 * v + 13, x0 - 3, rowY + 1);
                if (u.transpose < 0)
                    addWindow(shade + 25, 66, shade + 30, 70, x0, rowY + 20);
                else
                    addWindow(shade + 25, 61, shade + 30, 65, x0, rowY + 20);
                // Widened before the sign is turned, because the lowest 32-bit number has no
                // positive counterpart in 32 bits. The cap at 99 then leaves exactly two figures.
                const int64_t magnitude = u.transpose < 0 ? -static_cast<int64_t>(u.transpose) : u.transpose;
                const int32_t t = magnitude > 99 ? 99 : static_cast<int32_t>(magnitude);
                const int32_t tens = t / 10, units = t % 10;
                addWindow(shade + 25, 6 * tens, shade + 29, 6 * tens + 5, x0 + 5, rowY + 19);
                addWindow(shade + 25, 6 * units, shade + 29, 6 * units + 5, x0 + 10, rowY + 19);
                const int32_t c = chordIndex(u.chord);
                addWindow(shade + 33, 9 * c + 2, shade + 55, 9 * c + 11, x0 - 2, rowY + 27);
            } else {
                if (!shown) {
                    addWindow(shade, 325, shade + 15, 351, x0 + 1, rowY - 6);
                    continue;
                }
                addWindow(shade, 299, shade + 15, 325, x0 + 1, rowY - 6);
                // NaN and infinity are drawn as 0: converting them to an integer below would be
                // undefined.
                const float value = std::isfinite(u.value)
                                        ? (u.value < -1.0f ? -1.0f : (u.value > 1.0f ? 1.0f : u.value))
                                        : 0.0f;
                // The bar is up to 12 pixels long. 0.5 gives h = 6 and a bar that grows upwards
                // from the middle, -0.5 gives -6 and one that grows downwards; 0 still leaves a
                // single row.
                const int32_t h = static_cast<int32_t>(12.0f * value);
                if (h < 0)
                    addWindow(shade, 390, shade + 15, 390 - h, x0 + 1, rowY + 7);
                else
                    addWindow(shade, 389 - h, shade + 15, 390, x0 + 1, rowY + 6 - h);
                addNumberElements(static_cast<int32_t>(100.0f * value), x0 - 3, rowY + 25, shade);
            }
        }
    }
    // A left of -1 ends the list. addWindow stops one short of the array's size, so this slot is
    // always free.
    m_window[m_windowCount] = {-1, 0, 0, 0, 0, 0};
}

// Builds the cursor list from the playing step of each visible lane that is on and active. The
// first element's left tells the reader the state: -1 for an empty list, -2 for no move since the
// last call.
void MonoStepSequencer::updatePlayheads()
{
    int32_t count = 0;
    if (!running()) {
        m_cursor[0] = {-1, 0, 0, 0, 0, 0};
        return;
    }
    const Pattern& p = m_live[currentPattern()];
    const int32_t view = viewStart();
    const int32_t first = viewLane();
    bool changed = false;
    for (int32_t r = 0; r < 4 && first + r < kLanes; ++r) {
        const int32_t l = first + r;
        if (!p.lanes[l].on || getParameter(LaneActive1 + l) <= 0.5f)
            continue;
        const int32_t k = laneStep(l) - view;
        // Compared before the range test below, so a cursor that leaves the window counts as a
        // change and gets taken off the screen. As k is relative to the view, turning the page
        // counts too.
        if (k != m_keptCursor[l]) {
            changed = true;
            m_keptCursor[l] = k;
        }
        if (k < 0 || k > 15 || count >= kCursorElements - 1)
            continue;
        const int32_t shade = shadeOf(k);
        const int32_t rowY = 17 + kRowHeight * r;
        if (p.lanes[l].type == NoteLane)
            m_cursor[count++] = {shade, 260, shade + 22, 273, kColumnWidth * k + 2, rowY + 1};
        else
            m_cursor[count++] = {shade, 351, shade + 15, 377, kColumnWidth * k + 6, rowY - 6};
    }
    m_cursor[count] = {-1, 0, 0, 0, 0, 0};
    // Only the left field of the first element is overwritten; with no cursor in view this
    // replaces the terminator.
    if (!changed)
        m_cursor[0].left = -2;
}

// ---------------------------------------------------------------------------------------
// Targets and menus

void MonoStepSequencer::buildDefaultTargets()
{
    // The count is the number of parameters; their names are made from the prefix and a number
    // that starts at 1.
    struct Target {
        const char* name;
        const char* prefix;
        int32_t count;
    };
    const Target targets[3] = {{"Electric Piano", "Param", 5}, {"Bass Synth", "Prm", 3}, {"Drum Module", "P", 4}};
    // Layout: the target count at 0, target names of 32 bytes from 4, parameter counts from 4100,
    // parameter names from 4612 with 4096 bytes per target. Parameter index 2 of target 1 is thus
    // at 4612 + 4096 + 64 = 8772. The zero fill leaves unused names empty.
    std::vector<uint8_t> block(kTargetListSize, 0);
    const int32_t count = 3;
    std::memcpy(block.data(), &count, 4);
    for (int32_t t = 0; t < 3; ++t) {
        std::snprintf(reinterpret_cast<char*>(block.data() + 4 + 32 * t), 32, "%s", targets[t].name);
        std::memcpy(block.data() + 4100 + 4 * t, &targets[t].count, 4);
        for (int32_t q = 0; q < targets[t].count; ++q)
            std::snprintf(reinterpret_cast<char*>(block.data() + 4612 + 4096 * t + 32 * q), 32, "%s %d",
                          targets[t].prefix, q + 1);
    }
    setData(TargetListId, block.data(), kTargetListSize);
}

// The count comes from a data block and may hold anything, so it is held within 0 and kMaxTargets
// before it bounds a loop or an offset.
int32_t MonoStepSequencer::targetCount() const
{
    int32_t n = 0;
    std::memcpy(&n, m_targets.data(), 4);
    return n < 0 ? 0 : (n > kMaxTargets ? kMaxTargets : n);
}

// A target outside the list has no parameters, which gives an empty menu rather than a read
// outside the block. The cap of 128 matches the 4096 bytes of names per target.
int32_t MonoStepSequencer::parameterCount(int32_t target) const
{
    if (target < 0 || target >= targetCount())
        return 0;
    int32_t n = 0;
    std::memcpy(&n, m_targets.data() + 4100 + 4 * target, 4);
    return n < 0 ? 0 : (n > 128 ? 128 : n);
}

// A negative parameter asks for the target's own name. Neither index is checked here: callers must
// keep them below targetCount and parameterCount.
void MonoStepSequencer::targetName(int32_t target, int32_t parameter, char out[32]) const
{
    const size_t at = parameter < 0 ? 4 + 32 * static_cast<size_t>(target)
                                    : 4612 + 4096 * static_cast<size_t>(target) + 32 * static_cast<size_t>(parameter);
    std::memcpy(out, m_targets.data() + at, 31);
    out[31] = 0; // a name that fills its 32 bytes has no terminator of its own
}

void MonoStepSequencer::buildLaneMenus(int32_t n)
{
    if (n < 0 || n >= 4)
        return;
    // Cleared first, so entries of a longer earlier list don't remain behind a shorter one.
    std::memset(&m_targetMenu, 0, sizeof m_targetMenu);
    std::memset(&m_secondMenu, 0, sizeof m_secondMenu);
    char name[32];
    const int32_t targets = targetCount();
    // Stopping at 127 leaves the last of the 128 entries empty even for a full list.
    for (int32_t t = 0; t < targets && t < 127; ++t) {
        targetName(t, -1, name);
        setEntry(m_targetMenu, t, name);
    }
    // m_outputs holds a pair per lane: the target at 2 * n, then the note lane's octave entry or
    // the other lanes' parameter.
    const int32_t target = m_outputs[2 * n];
    m_targetMenu.selected = target;
    const Lane& lane = m_live[currentPattern()].lanes[n];
    if (lane.type == NoteLane) {
        for (int32_t o = 0; o < 6; ++o) {
            std::snprintf(name, sizeof name, "C%d", o);
            setEntry(m_secondMenu, o, name);
        }
    } else {
        const int32_t count = parameterCount(target);
        for (int32_t q = 0; q < count && q < 127; ++q) {
            targetName(target, q, name);
            setEntry(m_secondMenu, q, name);
        }
    }
    m_secondMenu.selected = m_outputs[2 * n + 1];
}

void MonoStepSequencer::openMenu(int32_t kind)
{
    std::memset(&m_popup, 0, sizeof m_popup);
    m_popup.kind = kind;
    char text[32];
    switch (kind) {
    case 0:
        for (int32_t i = 0; i < kGates; ++i)
            setEntry(m_popup, i, kGateTexts[i]);
        break;
    case 1:
        // Entry 0 is +24, entry 24 is 0 and entry 48 is -24. menuChoice turns an entry back with
        // 24 - entry, so both must change together.
        for (int32_t i = 0; i < 49; ++i) {
            const int32_t t = 24 - i;
            std::snprintf(text, sizeof text, t > 0 ? "+%d" : "%d", t);
            setEntry(m_popup, i, text);
        }
        break;
    case 2:
        // The dash takes entry 0 and moves the chord names up by one, which is why menuChoice
        // accepts entries up to and including kChords.
        setEntry(m_popup, 0, "-");
        for (int32_t i = 0; i < kChords; ++i)
            setEntry(m_popup, i + 1, kChordNames[i]);
        break;
    default:
        for (int32_t i = 0; i < kStepLengths; ++i)
            setEntry(m_popup, i, kStepLengthTexts[i]);
        break;
    }
    m_popupOpen = true;
}

// ---------------------------------------------------------------------------------------
// Gestures

void MonoStepSequencer::pressAt(int32_t x, int32_t y)
{
    m_popupOpen = false;
    // What the press took hold of, for later gestures: -3 nothing, -1 the loop's start marker, -2
    // its end marker, 0 and up a step of the pattern.
    m_pressedStep = -3;
    m_pressY = y;
    m_dragging = false;
    m_pressRow = y / kRowHeight;
    const int32_t r = m_pressRow;
    // The sign of y needs its own test, since division rounds towards zero and would put y = -10
    // in row 0.
    if (y < 0 || r > 3)
        return;
    const int32_t view = viewStart();
    const int32_t laneIndex = viewLane() + r;
    if (laneIndex >= kLanes)
        return;
    Lane& lane = m_live[currentPattern()].lanes[laneIndex];
    const int32_t base = kRowHeight * r;
    if (x >= 423 && x <= 449) {
        if (y >= base + 1 && y <= base + 17) {
            openMenu(3);
        } else if (y >= base + 19 && y <= base + 26) {
            lane.pendulum = lane.pendulum ? 0 : 1;
            publish();
            requestRealignIfRunning();
            rebuildDisplay();
        }
        return;
    }
    if (x >= 455 && x <= 467) {
        // 0.03773585 is 1 / 26.5, so i is the lane under the pointer: y = 60 gives 2.
        const int32_t i = static_cast<int32_t>(y * 0.03773585);
        const int32_t firstLane = viewLane();
        int32_t next = -1;
        // Above the marker the lane pressed becomes the top row; below it, the bottom row, hence i
        // - 3. With lanes 0 to 3 in view, a press on lane 5 scrolls to 2. A press on the marker
        // itself leaves next at -1.
        if (i < 4 && i < firstLane)
            next = i;
        else if (i >= 4 && i >= firstLane + 4)
            next = i - 3 > 4 ? 4 : i - 3;
        if (next >= 0) {
            setParameter(ViewLane, 0.25f * static_cast<float>(next));
            rebuildDisplay();
        }
        return;
    }
    if (x < 0)
        return;
    const int32_t column = x / kColumnWidth;
    const int32_t step = view + column;
    if (y >= base + 3 && y <= base + 10) {
        // 64-bit: a loaded lane's loop numbers may be anything.
        const int64_t sx = int64_t{kColumnWidth} * (int64_t{lane.loopStart} - view);
        const int64_t ex = int64_t{kColumnWidth} * (int64_t{lane.loopEnd} - view);
        // The zone reaches two pixels beyond each side of the drawn marker, to make it easier to
        // hit.
        if (x >= sx - 2 && x <= sx + 6) {
            m_pressedStep = -1;
            return;
        }
        if (x >= ex - 6 && x <= ex + 1) {
            m_pressedStep = -2;
            return;
        }
    }
    // This has to wait until the markers are tested: an end marker at the page's edge has ex = 416
    // and can be hit at 416 and 417, which is already column 16. From here on the column must
    // index a step.
    if (column > 15)
        return;
    const Step& u = lane.steps[step];
    if (lane.type == NoteLane) {
        // In a note lane the height within the row decides: this band starts a drag, the other
        // three open the gate, transpose and chord menus. Those leave m_dragging false, so a
        // release after them flips no step.
        if (y >= base + 21 && y <= base + 34) {
            m_pressedStep = step;
            m_pressVelocity = u.velocity;
            m_dragging = true;
        } else if (y >= base + 6 && y <= base + 17) {
            m_pressedStep = step;
            openMenu(0);
        } else if (y >= base + 36 && y <= base + 40) {
            m_pressedStep = step;
            openMenu(1);
        } else if (y >= base + 43 && y <= base + 49) {
            m_pressedStep = step;
            openMenu(2);
        }
    } else if (y > base + 7) {
        m_pressedStep = step;
        m_pressValue = u.value;
        m_dragging = true;
    }
}

// Applies the entry to the row and step remembered by the last pressAt. The lane is worked out
// again from the current view, so its range is tested again too.
void MonoStepSequencer::menuChoice(int32_t kind, int32_t entry)
{
    const int32_t laneIndex = viewLane() + m_pressRow;
    if (m_pressRow < 0 || m_pressRow > 3 || laneIndex >= kLanes)
        return;
    Lane& lane = m_live[currentPattern()].lanes[laneIndex];
    // Only a choice the menu offers is taken: anything else would put an index into the
    // pattern that no table has.
    if (kind == 3) {
        // Handled before the test of m_pressedStep, because the length menu belongs to the lane
        // and is opened with no step held.
        if (entry >= 0 && entry < kStepLengths) {
            lane.stepLength = entry;
            publish();
            requestRealignIfRunning();
        }
        return;
    }
    if (m_pressedStep < 0)
        return;
    Step& u = lane.steps[m_pressedStep];
    if (kind == 0 && entry >= 0 && entry < kGates)
        u.gate = entry;
    else if (kind == 1 && entry >= 0 && entry <= 48)
        u.transpose = 24 - entry;
    else if (kind == 2 && entry >= 0 && entry <= kChords)
        u.chord = entry;
    else
        return;
    publish();
}

void MonoStepSequencer::editGesture(int32_t action, int32_t x, int32_t y)
{
    Pattern& p = m_live[currentPattern()];
    const int32_t view = viewStart();
    const int32_t rowLane = viewLane() + m_pressRow;
    // Null when the press was outside the rows or lanes, so each case that uses it tests it first.
    Lane* pressed = m_pressRow >= 0 && m_pressRow <= 3 && rowLane < kLanes ? &p.lanes[rowLane] : nullptr;
    // The lane that a clipboard action's y points at.
    const int32_t yRow = y >= 0 ? y / kRowHeight : -1;
    Lane* pointed = yRow >= 0 && yRow <= 3 && viewLane() + yRow < kLanes ? &p.lanes[viewLane() + yRow] : nullptr;
    bool changed = false;
    switch (action) {
    case Release:
        // Ends the pause after a page turn, so the next marker drag responds at once.
        m_holdOff.store(0, std::memory_order_relaxed);
        if (m_pressedStep >= 0 && m_dragging && pressed) {
            const bool wasOn = pressed->on != 0;
            pressed->steps[m_pressedStep].flags ^= 1;
            // The lane's flag follows its steps: setting the first one switches the lane on,
            // clearing the last one switches it off. Only the switch to on asks for a realign.
            pressed->on = pressed->anyStepOn() ? 1 : 0;
            changed = true;
            publish();
            if (!wasOn && pressed->on)
                requestRealignIfRunning();
        }
        break;
    case DragMarker: {
        if (m_holdOff.load(std::memory_order_relaxed) > 0 || !pressed || (m_pressedStep != -1 && m_pressedStep != -2))
            break;
        // Adding half a column rounds to the nearest column edge: x = 38 gives 1, x = 40 gives 2.
        // The bound of 100 either way keeps the sum with the view small.
        const int64_t column = (static_cast<int64_t>(x) + 13) / kColumnWidth;
        const int32_t at = static_cast<int32_t>(view + (column < -100 ? -100 : (column > 100 ? 100 : column)));
        int32_t page = -1;
        if (m_pressedStep == -1) {
            // Wide: a loaded loop may hold any number.
            const int64_t wanted = std::min<int64_t>(at, int64_t{pressed->loopEnd} - 1);
            const auto start = static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, kSteps - 1));
            pressed->loopStart = start;
            // The start has left the visible page, so the view must follow: step 20 lies on page
            // 1.
            if (start < view || start > view + 15)
                page = start / 16;
        } else {
            const int64_t wanted = std::max<int64_t>(at, int64_t{pressed->loopStart} + 1);
            const auto end = static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, kSteps));
            pressed->loopEnd = end;
            // The end is exclusive, so an end of 32 still belongs to page 1, and end - 1 is what
            // gets divided.
            if (end <= view || end > view + 16)
                page = (end - 1) / 16;
        }
        changed = true;
        publish();
        if (page >= 0) {
            setParameter(ViewStep, static_cast<float>(page) / 3.0f);
            rebuildDisplay();
            // Half a second in samples, 22050 at a rate of 44100. While it is above 0, marker
            // drags are ignored; without this pause a held pointer would run through the pages at
            // once.
            m_holdOff.store(static_cast<int32_t>(0.5 * m_sampleRate.load(std::memory_order_relaxed)),
                            std::memory_order_relaxed);
        }
        requestRealignIfRunning();
        break;
    }
    case DragValue: {
        if (m_pressedStep < 0 || !pressed || !pressed->on)
            break;
        Step& u = pressed->steps[m_pressedStep];
        if (!u.on())
            break;
        if (pressed->type == NoteLane) {
            if (m_pressY > kRowHeight * m_pressRow + 38)
                break;
            // Reckoned from the velocity at the press, not from the last drag, so repeated calls
            // don't add up. Two pixels make one unit and up is louder: 20 pixels up from 100 gives
            // 110.
            const int64_t v = static_cast<int64_t>(m_pressVelocity) - (static_cast<int64_t>(y) - m_pressY) / 2;
            u.velocity = static_cast<int32_t>(v < 1 ? 1 : (v > 127 ? 127 : v));
        } else {
            // Also measured from the press: 25 pixels up adds 0.5. A value that was not finite
            // becomes 0 on the next line.
            float v = m_pressValue - 0.02f * static_cast<float>(static_cast<int64_t>(y) - m_pressY);
            v = std::isfinite(v) ? (v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v)) : 0.0f;
            u.value = v;
        }
        changed = true;
        publish();
        break;
    }
    case Press: pressAt(x, y); return;
    case ClearLane:
        if (pointed) {
            pointed->clearSteps();
            publish();
        }
        changed = true;
        break;
    case CopyLane:
        // The clipboard is a copy of the lane, so later edits don't reach it. Nothing visible
        // changes, hence the return without a redraw.
        if (pointed)
            m_laneClip = *pointed;
        return;
    case PasteLane:
        if (pointed) {
            *pointed = m_laneClip;
            publish();
        }
        changed = true;
        break;
    case RevertLane:
        if (pointed) {
            *pointed = m_stored[currentPattern()].lanes[viewLane() + yRow];
            publish();
        }
        changed = true;
        break;
    case ClearPattern:
        for (Lane& lane : p.lanes) {
            lane.on = 0;
            lane.clearSteps();
        }
        publish();
        changed = true;
        break;
    case CopyPattern: m_patternClip = p; return;
    case PastePattern:
        p = m_patternClip;
        publish();
        changed = true;
        break;
    case RevertPattern:
        p = m_stored[currentPattern()];
        publish();
        changed = true;
        break;
    case MenuChoice:
        // For this action x and y carry the menu kind and the entry chosen, not a position.
        menuChoice(x, y);
        changed = true;
        break;
    default: return;
    }
    if (changed)
        rebuildDisplay();
}

} // namespace Vesk::Z6
