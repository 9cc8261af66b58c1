// The slice sequencer's editing side: variation blocks, editing commands and their undo,
// the randomizer, the imports and the export, and what the editor reads back.
#include "engine/sequencers/slices/SliceSequencer.h"

#include "engine/core/content/Content.h"
#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/content/audio/MonoMix.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/analysis/BeatAnalysis.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Vesk::Z6 {

namespace {

using namespace SequencerTags;
using namespace SequencerTiming;

// These tags share one id space with the numbered ids of DataId: setData and getData switch over
// both, so a new id must differ from the tags too. kTagOwnerFile is the exception, as it is asked
// of the owner in the export.
constexpr int32_t kTagSelected = vesk::fourCC("seve");
constexpr int32_t kTagTrigger = vesk::fourCC("trig");
constexpr int32_t kTagAdd = vesk::fourCC("adds");
constexpr int32_t kTagDelete = vesk::fourCC("dels");
constexpr int32_t kTagMove = vesk::fourCC("movs");
constexpr int32_t kTagFollow = vesk::fourCC("aush");
constexpr int32_t kTagOwnerFile = vesk::fourCC("dmf2");

// Grid steps in beats, picked by AutoGrid. The snapping in editEvent divides by the step, so no
// entry may be zero; the first is so small that snapping leaves a time practically where it was.
const double kEditGrids[7] = {0.00001, 0.0625, 0.125, 0.25, 1.0 / 12.0, 1.0 / 6.0, 1.0 / 3.0};

using PatternRows::listIndex;

int32_t readInt(const void* data, int32_t at)
{
    int32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(data) + at, 4);
    return v;
}

// Any bit pattern can arrive here, including NaN and infinity, so callers test the result with
// isfinite before they convert it to an integer or store it. Like readInt, it leaves the length
// check to the caller.
float readFloat(const void* data, int32_t at)
{
    float v = 0.0f;
    std::memcpy(&v, static_cast<const uint8_t*>(data) + at, 4);
    return v;
}

float clampf(float v, float low, float high) { return v < low ? low : (v > high ? high : v); }

// True when event j plays slice j throughout, as in 0, 1, 2 but not 0, 2, 1. Slice changes from
// the player's editor use this to tell an untouched loop from a rearranged pattern. An empty
// variation counts as rearranged.
bool plainOrder(const SliceVariation& v)
{
    if (v.count <= 0)
        return false;
    for (int32_t j = 0; j < v.count; ++j)
        if (v.events[j].slice != j)
            return false;
    return true;
}

std::string pathFrom(const void* data, int32_t length)
{
    // The bytes need not end in a zero: strnlen stops at the given length. The length must not be
    // negative, since the cast would turn it into a huge limit; callers check that it is above
    // zero.
    const auto* text = static_cast<const char*>(data);
    return std::string(text, strnlen(text, static_cast<size_t>(length)));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Hand-over and undo

int32_t SliceSequencer::editVariation() const
{
    return listIndex(const_cast<SliceSequencer*>(this)->getParameter(ViewVari), kVariations);
}

float SliceSequencer::editGrid() { return static_cast<float>(kEditGrids[listIndex(getParameter(AutoGrid), 7)]); }

int32_t SliceSequencer::viewParam() { return listIndex(getParameter(ViewParam), 6); }

float SliceSequencer::defaultLevel() { return queryDefaultVelocity(this); }

void SliceSequencer::publish()
{
    // The whole bank goes over each time, but the audio side takes only variations whose version
    // moved. Raise the version of a changed variation before calling this. The tags carry no
    // version and are simply copied along.
    Bank& bank = m_toAudio->back();
    bank.update(m_vars, m_versions);
    std::memcpy(bank.tags, m_tags, sizeof m_tags);
    m_toAudio->publish();
}

void SliceSequencer::commit(int32_t variation)
{
    // The version has to move before the hand-over, otherwise the audio side would take the
    // variation for unchanged and keep playing its old copy.
    ++m_versions[clampVariation(variation)];
    publish();
    m_displayDirty.store(true, std::memory_order_relaxed);
}

void SliceSequencer::takeRecorded()
{
    // Call this before reading or changing m_vars. Triggers recorded on the audio thread wait in
    // m_fromAudio, and an edit made without them would work on an outdated pattern. m_recordedSeen
    // remembers how far they were taken over.
    if (takeRecordedPattern(*m_fromAudio, m_recordedSeen, m_versions, m_vars, kVariations))
        m_displayDirty.store(true, std::memory_order_relaxed);
}

void SliceSequencer::beginUndo(int32_t variation)
{
    variation = clampVariation(variation);
    // Keeps the state before an edit; pushUndo later adds the state after it. Between the two the
    // caller changes m_vars in place.
    m_undo.begin(variation, m_vars[variation]);
}

void SliceSequencer::pushUndo(int32_t variation)
{
    variation = clampVariation(variation);
    // The gesture number marks which records belong together. Separate edits raise m_gesture
    // first, while the repeated steps of a drag or value change keep it.
    m_undo.record(variation, m_vars[variation], m_gesture);
}

void SliceSequencer::editDone(int32_t variation)
{
    pushUndo(variation);
    commit(variation);
}

void SliceSequencer::undoOrRedo(bool redo)
{
    // Ending the series makes the next randomize start from the restored pattern instead of the
    // first pattern of the old series.
    m_randomizeSeries.store(false, std::memory_order_relaxed);
    takeRecorded();
    const int32_t edit = editVariation();
    SliceVariation state;
    if (!m_undo.step(edit, redo, state))
        return;
    // The count bounds later loops over the fixed event array, so a state with a count outside it
    // is dropped before it can reach m_vars.
    if (state.count < 0 || state.count > SliceVariation::kEvents)
        return;
    m_vars[edit] = state;
    commit(edit);
}

// ---------------------------------------------------------------------------------------
// Display

void SliceSequencer::rebuildDisplay()
{
    // The flag is cleared before the table is built. A change flagged while building then stays
    // pending for the next idle instead of being lost.
    m_displayDirty.store(false, std::memory_order_relaxed);
    SlicePattern::buildDisplay(m_vars[editVariation()], viewParam(), m_display.data());
    notifyObserver(vqObserver::KindState, kTagView, 0.0f);
    notifyObserver(vqObserver::KindState, kTagRandom, 0.0f);
}

void SliceSequencer::fitZoom()
{
    const SliceVariation& v = m_vars[editVariation()];
    // Zoom falls as the loop end grows: an end at 4 beats gives (0.2017 - 0.0504) * 1.0531 =
    // 0.159, whose root is about 0.40, and an end at 16 beats lands on the floor of 0.01. A loop
    // end of zero or less takes the -1 branch and the same floor, so there is no division by zero
    // and no root of a negative number.
    const double argument = v.loopEnd > 0.0f ? (0.8066667 / v.loopEnd - 0.050416667) * 1.0530934 : -1.0;
    const double zoom = argument < 0.0 ? 0.01 : std::max(std::sqrt(argument), 0.01);
    setParameter(ViewZoom, static_cast<float>(zoom));
}

void SliceSequencer::idle()
{
    // Recorded triggers come first so that the display rebuild further down already shows them.
    takeRecorded();
    // setData only marks the view reset, and it is carried out here once per mark. ViewZoom is
    // missing from the list because fitZoom works it out from the loop end.
    if (m_viewResetPending.exchange(false, std::memory_order_relaxed)) {
        for (int32_t i : {static_cast<int32_t>(ViewShift), static_cast<int32_t>(EditTool),
                          static_cast<int32_t>(ViewKey), static_cast<int32_t>(ViewParam)})
            setParameter(i, getParameterInfo(i)->defaultValue);
        fitZoom();
    }
    if (m_displayDirty.load(std::memory_order_relaxed))
        rebuildDisplay();
    // The notices are flags, so several events between two idles become one notification. They go
    // out after the rebuild, when an observer that reads back finds the current display table.
    if (m_noticeEvent.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, kTagEvent, 0.0f);
    if (m_noticeTransport.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, kTagTransport, 0.0f);
    if (m_noticePattern.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, kTagPattern, 0.0f);
    Z6MidiPartArp::idle();
}

// ---------------------------------------------------------------------------------------
// Event edits

float SliceSequencer::shownValue(const SliceEvent& e, int32_t view) const
{
    // The view numbers are those of viewParam and must stay the same in setShownValue and
    // resetShown. editEvent relies on them too: it treats 1 and 4 as bipolar and 5 as a switch.
    switch (view) {
    case 0: return e.level;
    case 1: return e.pitch;
    case 2: return e.filter;
    case 3: return e.decay;
    case 4: return e.pan;
    default: return e.reversed() ? 1.0f : 0.0f;
    }
}

void SliceSequencer::setShownValue(SliceEvent& e, int32_t view, float value)
{
    // Clamping here lets callers add a difference without checking the range: a level of 0.95
    // raised by 0.1 stops at 1.0. Pitch and pan run from -1 to 1, the other values from 0 to 1.
    switch (view) {
    case 0: e.level = clampf(value, 0.0f, 1.0f); break;
    case 1: e.pitch = clampf(value, -1.0f, 1.0f); break;
    case 2: e.filter = clampf(value, 0.0f, 1.0f); break;
    case 3: e.decay = clampf(value, 0.0f, 1.0f); break;
    case 4: e.pan = clampf(value, -1.0f, 1.0f); break;
    default: e.flags = value > 0.5f ? (e.flags | SliceEvent::Reverse) : (e.flags & ~SliceEvent::Reverse); break;
    }
}

void SliceSequencer::resetShown(SliceEvent& e, int32_t view, float level)
{
    // Neutral is 1 for filter and decay and 0 for pitch and pan. The level has no fixed neutral
    // value, so the caller passes the one from defaultLevel.
    switch (view) {
    case 0: e.level = level; break;
    case 1: e.pitch = 0.0f; break;
    case 2: e.filter = 1.0f; break;
    case 3: e.decay = 1.0f; break;
    case 4: e.pan = 0.0f; break;
    default: e.flags &= ~SliceEvent::Reverse; break;
    }
}

bool SliceSequencer::editEvent(const uint8_t* data, int32_t length)
{
    // A command is 20 bytes: the operation, an integer e, the floats x and y, and flags. For most
    // operations e is an event index, but operation 7 takes it as a slice number and operation 9
    // as a choice of reset.
    if (!data || length < 20)
        return true; // too short: nothing happens
    const int32_t op = readInt(data, 0);
    const int32_t e = readInt(data, 4);
    const float x = readFloat(data, 8);
    const float y = readFloat(data, 12);
    const int32_t flags = readInt(data, 16);
    // A NaN would pass through the clamps below, because its comparisons are all false, and end up
    // in the pattern or in an integer cast.
    if (!std::isfinite(x) || !std::isfinite(y))
        return true;
    // Taking over recorded triggers can change the number of events, so the index e is checked
    // only afterwards.
    takeRecorded();
    const int32_t edit = editVariation();
    SliceVariation& v = m_vars[edit];
    const bool valid = e >= 0 && e < v.count;
    const double g = editGrid();
    // This runs ahead of the switch, so selecting or auditioning an event ends a randomize series
    // as well.
    m_randomizeSeries.store(false, std::memory_order_relaxed);
    beginUndo(edit);
    // Rounds to the nearest grid line: on a grid of 0.25, 0.3 goes to 0.25 and 0.4 goes to 0.5.
    auto snap = [g](double t) { return g * std::floor(t / g + 0.5); };
    switch (op) {
    case 0:
        if (!valid)
            return true;
        // The start of a drag keeps the event's original time and slice. Operation 1 measures from
        // these and not from the last step, so snapping errors do not add up during the drag.
        m_dragTime = v.events[e].time;
        m_dragSlice = v.events[e].slice;
        m_selected = e;
        ++m_gesture;
        m_dragging.store(true, std::memory_order_relaxed);
        return true;
    case 1: {
        if (!valid)
            return true;
        // The event is moved as a copy and put back by erase and insert, since a new time can
        // change its place in the list. y is clamped as a float first, which keeps the cast to an
        // integer in range.
        SliceEvent moved = v.events[e];
        moved.slice = static_cast<int32_t>(std::clamp(y, static_cast<float>(SlicePattern::kLowestSlice),
                                                      static_cast<float>(SlicePattern::kHighestSlice)));
        double t = std::clamp(static_cast<double>(m_dragTime) + x, 0.0, 15.95);
        if (!(flags & 2))
            t = snap(t);
        // Dragging to another slice should not shift an off-grid event by accident. On a grid of
        // 0.25 an event at 1.0625 dragged by 0.03 beats would snap to 1.0; that is only 0.0625
        // away, less than 0.125, so it keeps 1.0625.
        if (moved.slice != m_dragSlice && std::fabs(t - m_dragTime) < std::max(g / 2.0, 0.1))
            t = m_dragTime;
        moved.time = static_cast<float>(t);
        SlicePattern::erase(v, e);
        // The index may differ from e after the move. The editor can read the new one back under
        // kTagSelected and has to use it for the next step of the drag.
        m_selected = SlicePattern::insert(v, moved);
        break;
    }
    case 3: {
        if (!valid)
            return true;
        const int32_t view = viewParam();
        // For this operation y is a set of bits: 1 applies the change to all events, 2 makes it a
        // small step up or down, 4 resets the shown value. The clamp keeps the cast defined for
        // very large floats.
        const int32_t range = static_cast<int32_t>(std::clamp(y, -1e6f, 1e6f));
        const int32_t first = (range & 1) ? 0 : e;
        const int32_t last = (range & 1) ? v.count - 1 : e;
        const bool bipolar = view == 1 || view == 4;
        // The difference is taken from event e before the loop changes it, and is then added to
        // each event in the range. With e at level 0.5 and x at 0.7, an event at 0.3 goes to 0.5,
        // so the events keep their distances until one meets a limit.
        float delta = 0.0f;
        if (range & 2)
            delta = x > m_previousValueX ? 0.01f : -0.01f;
        else
            delta = clampf(x, bipolar ? -1.0f : 0.0f, 1.0f) - shownValue(v.events[e], view);
        m_previousValueX = x;
        const float level = defaultLevel();
        for (int32_t i = first; i <= last; ++i) {
            SliceEvent& ev = v.events[i];
            // Reset has priority over the other modes. Reverse is set straight from x, because a
            // small difference added to a switch of 0 or 1 would not carry it reliably across the
            // 0.5 threshold.
            if (range & 4)
                resetShown(ev, view, level);
            else if (view == 5)
                setShownValue(ev, view, x);
            else
                setShownValue(ev, view, shownValue(ev, view) + delta);
        }
        m_selected = e;
        break;
    }
    case 4: {
        // New events must start at least 0.05 beats before the loop end, so a loop end of 4
        // accepts x up to 3.95. The tiny extra term absorbs float rounding at that limit.
        if (!(x >= 0.0f && x <= v.loopEnd - 0.05f + 1e-5f))
            return true;
        const double t = snap(x);
        // A new event replaces one that is already close, whatever slice that one plays. The reach
        // is half a grid step, 0.125 beats on a grid of 0.25, and at least 0.02 on very fine
        // grids. One event at most is removed.
        const double near = std::max(g / 2.0, 0.02);
        for (int32_t i = v.count - 1; i >= 0; --i)
            if (std::fabs(v.events[i].time - t) < near) {
                SlicePattern::erase(v, i);
                break;
            }
        SliceEvent added = SlicePattern::defaultEvent(
            static_cast<float>(t),
            static_cast<int32_t>(std::clamp(y, static_cast<float>(SlicePattern::kLowestSlice),
                                            static_cast<float>(SlicePattern::kHighestSlice))),
            defaultLevel());
        added.source = 0;
        m_selected = SlicePattern::insert(v, added);
        ++m_gesture;
        break;
    }
    case 5:
        if (!valid)
            return true;
        SlicePattern::erase(v, e);
        // Erasing shifts the indices of later events, so the old selection would point at a
        // different event.
        m_selected = -1;
        ++m_gesture;
        break;
    case 6:
    case 7: {
        const int32_t slice = op == 6 ? (valid ? v.events[e].slice : -1) : e;
        if (op == 6 && !valid)
            return true;
        // The slice is stored before the request bit is set with release order. Whoever picks up
        // the bit with acquire order therefore sees the matching slice. Auditioning leaves the
        // pattern alone and returns without an undo record.
        m_requestedAudition.store(slice, std::memory_order_relaxed);
        m_requests.fetch_or(RequestAudition, std::memory_order_acq_rel);
        return true;
    }
    case 9: {
        ++m_gesture;
        const float level = defaultLevel();
        // e chooses the action: 0 brings back the stored copy, 1 resets all six values of each
        // event, 2 to 8 reset a single value, and 9 doubles the loop. Other numbers leave without
        // a change.
        if (e == 0) {
            v = m_stored[edit];
        } else if (e == 1) {
            for (int32_t i = 0; i < v.count; ++i)
                for (int32_t view = 0; view < 6; ++view)
                    resetShown(v.events[i], view, level);
        } else if (e >= 2 && e <= 8) {
            // By e - 2: the shown value, then level, decay, filter, pitch, pan, reverse.
            static const int32_t kViews[7] = {-1, 0, 3, 2, 1, 4, 5};
            // The -1 at the front of kViews is only a placeholder: e of 2 takes the view from
            // viewParam, so the table is read from its second entry on.
            const int32_t view = e == 2 ? viewParam() : kViews[e - 2];
            for (int32_t i = 0; i < v.count; ++i)
                resetShown(v.events[i], view, level);
        } else if (e == 9) {
            // Doubling appends the loop's events once more, one loop length later. A loop from 0
            // to 4 with an event at 1.0 gains one at 5.0 and then ends at 8. It is refused when
            // the new end would fall outside 4 to 16 beats.
            const double loop = v.loopLength();
            const int32_t restart = SlicePattern::restartIndex(v);
            const int32_t end = SlicePattern::endIndex(v);
            if (v.count < 1 || v.count > 104 || restart < 0 || !(v.loopEnd + loop >= 4.0 && v.loopEnd + loop <= 16.0))
                return true;
            // Events from the end index on are dropped first, so that the copies can be appended
            // directly behind the loop and the list stays in time order. Copying stops when the
            // event array is full.
            v.count = end;
            const int32_t added = end - restart;
            for (int32_t i = 0; i < added && v.count < SliceVariation::kEvents; ++i) {
                SliceEvent copy = v.events[restart + i];
                copy.time = static_cast<float>(copy.time + loop);
                v.events[v.count++] = copy;
            }
            v.loopEnd = static_cast<float>(v.loopEnd + loop);
        } else {
            return true;
        }
        break;
    }
    case 10:
        if (!valid)
            return true;
        v.events[e].flags ^= SliceEvent::Muted;
        m_selected = e;
        ++m_gesture;
        break;
    case 11:
    case 12: {
        // x covers the 16 beats of a pattern, so 0.25 means beat 4. LoopRangeId hands both ends
        // back in the same 0 to 1 scale.
        const float beats = clampf(x * 16.0f, 0.0f, 16.0f);
        (op == 11 ? v.loopStart : v.loopEnd) = beats;
        ++m_gesture;
        break;
    }
    case 13:
        // The steps of the drag have already been committed one by one, so its end only records
        // the final state for undo and needs no new hand-over.
        m_dragging.store(false, std::memory_order_relaxed);
        pushUndo(edit);
        return true;
    default: return true;
    }
    // Operations that changed the pattern arrive here by break. The others return earlier, so they
    // neither raise the version nor trigger a display rebuild.
    editDone(edit);
    return true;
}

// ---------------------------------------------------------------------------------------
// Randomize

void SliceSequencer::randomize()
{
    takeRecorded();
    const int32_t edit = editVariation();
    SliceVariation& v = m_vars[edit];
    ++m_gesture;
    beginUndo(edit);
    // A series begins with the first randomize after something ended the last one, such as an
    // event edit, undo, revert, paste or import. Its first pattern is kept for the following
    // rounds.
    if (!m_randomizeSeries.load(std::memory_order_relaxed)) {
        m_randomize.start(v);
        m_randomizeSeries.store(true, std::memory_order_relaxed);
    }
    // Each round is given the first pattern of the series beside the current one, so that repeated
    // rounds can refer to the original and not only to the last result.
    SliceVariation first = v;
    m_randomize.restoreFirst(first);
    SlicePattern::RandomSettings s;
    s.depth = getParameter(RandParamDepth);
    s.reorder = getParameter(RandParamReorder) >= 0.5f;
    s.level = getParameter(RandParamLev) >= 0.5f;
    s.pitch = getParameter(RandParamPit) >= 0.5f;
    s.filter = getParameter(RandParamFil) >= 0.5f;
    s.decay = getParameter(RandParamDec) >= 0.5f;
    s.pan = getParameter(RandParamPan) >= 0.5f;
    s.reverse = getParameter(RandParamRev) >= 0.5f;
    // The editing side has its own random generator. Playback uses m_audioRandom, so the two
    // threads do not share generator state.
    SlicePattern::randomize(v, first, s, m_randomizeCounter, m_editRandom);
    pushUndo(edit);
    commit(edit);
    // The result joins the series history, which randomizeStep walks back and forth.
    m_randomize.push(v);
}

void SliceSequencer::randomizeStep(bool forward)
{
    SliceVariation snapshot;
    if (!m_randomize.step(forward, snapshot))
        return;
    if (snapshot.count < 0 || snapshot.count > SliceVariation::kEvents)
        return;
    // Recorded triggers are taken over before the snapshot goes in; left waiting, they could
    // replace it at the next idle. The snapshot lands in the variation being edited now, and
    // stepping writes no undo record.
    takeRecorded();
    const int32_t edit = editVariation();
    m_vars[edit] = snapshot;
    commit(edit);
}

// ---------------------------------------------------------------------------------------
// Imports

void SliceSequencer::copyOverAll(int32_t from)
{
    // Also refreshes the stored copies, that of the source included, so a revert in any variation
    // returns to the copied pattern. The versions are raised here but nothing is handed over: the
    // caller has to publish.
    for (int32_t i = 0; i < kVariations; ++i) {
        if (i != from)
            m_vars[i] = m_vars[from];
        m_stored[i] = m_vars[from];
        ++m_versions[i];
    }
}

bool SliceSequencer::importLoop(const char* path)
{
    auto* patch = dynamic_cast<Z6Patch*>(findPartHost(getOwner()));
    auto* manager = patch ? dynamic_cast<content*>(patch->contentService()) : nullptr;
    if (!manager)
        return false;
    // The loaded item is held until the release at the end. The sample is the same object seen
    // through a cast, so it gets no release of its own, and an item that is not a sample is still
    // released.
    Z6ContentItem* item = manager->load(path, true, false);
    auto* sample = dynamic_cast<Sample*>(item);
    bool changed = false;
    if (sample && sample->frames > 0) {
        // An analysis already attached to the sample is reused. A new one is attached after it is
        // built, so a later import of the same sample object can find it. Without a mono signal
        // there is no analysis and the import changes nothing.
        auto* analysis = static_cast<BeatAnalysis*>(sample->findAnalysis(BeatAnalysis::kTag));
        if (!analysis) {
            std::unique_ptr<float[]> owned;
            if (const float* mono = monoSignal(*sample, owned)) {
                analysis = new BeatAnalysis(mono, *sample, nullptr);
                sample->addAnalysis(analysis);
            }
        }
        if (analysis && analysis->sliceCount() <= SliceVariation::kEvents) {
            std::vector<float> beats;
            std::vector<int32_t> sources;
            // Converts sample frames to beats: at 120 beats per minute and 48000 Hz, 24000 frames
            // make one beat. An unknown tempo or sample rate gives 0 instead of a division by
            // zero.
            const double beatsPerFrame = analysis->tempo() > 0.0f && sample->sampleRate > 0.0f
                                             ? analysis->tempo() / (60.0 * sample->sampleRate)
                                             : 0.0;
            // The loop runs one past the last slice on purpose. The extra entry closes the list,
            // so n slices give n + 1 times, and for it the fallback reads the onset instead of the
            // start.
            for (int32_t i = 0; i <= analysis->sliceCount(); ++i) {
                const BeatAnalysis::Slice& s = analysis->slice(i);
                float b = s.beat;
                // Written as a negation so that NaN is caught along with negative beats. Both fall
                // back to a time worked out from frames.
                if (!(b >= 0.0f))
                    b = static_cast<float>((i == analysis->sliceCount() ? s.onset : s.start) * beatsPerFrame);
                beats.push_back(b);
                sources.push_back(s.flags);
            }
            takeRecorded();
            const int32_t edit = editVariation();
            // The conversion fills a copy, so a failure leaves the variation, its stored copy and
            // the undo history as they were.
            SliceVariation v = m_vars[edit];
            if (SlicePattern::fromSlices(beats, sources, v, m_tags)) {
                m_randomizeSeries.store(false, std::memory_order_relaxed);
                ++m_gesture;
                beginUndo(edit);
                m_vars[edit] = v;
                m_stored[edit] = v;
                editDone(edit);
                fitZoom();
                changed = true;
            }
        }
    }
    if (item)
        Z6ContentItem::release(item);
    return changed;
}

bool SliceSequencer::importMidi(MidiFileReader& reader, int32_t variation, bool twoChannels, bool all)
{
    if (reader.trackCount() <= 0) {
        m_records.clear();
        return false; // a file that could not be read changes nothing
    }
    // Merging puts all events into one track before the conversion. The parameter records from an
    // earlier ParameterListId call are used by this import and then cleared, so they do not leak
    // into the next one.
    reader.mergeTracks();
    takeRecorded();
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double bar = foldBarLength(info ? info->getBarLength() : 4.0);
    SlicePattern::fromMidi(reader, bar, twoChannels, m_records, m_vars[variation], m_tags);
    m_records.clear();
    // The imported pattern becomes the stored copy as well, so revert leads back to it. No undo
    // state is recorded here.
    m_stored[variation] = m_vars[variation];
    ++m_versions[variation];
    if (all)
        copyOverAll(variation);
    m_randomizeSeries.store(false, std::memory_order_relaxed);
    publish();
    m_displayDirty.store(true, std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------------------
// Slice list changes from the slice player's editor

bool SliceSequencer::sliceAdded(const void* data, int32_t length)
{
    if (!data || length != 8)
        return true;
    const float s = readFloat(data, 0), t = readFloat(data, 4);
    // The slice number arrives as a float. The range test comes before the cast, and being below
    // kEvents keeps it usable as an index.
    if (!std::isfinite(s) || !std::isfinite(t) || s < 0.0f || s >= SliceVariation::kEvents)
        return true;
    const int32_t slice = static_cast<int32_t>(s);
    takeRecorded();
    for (int32_t k = 0; k < kVariations; ++k) {
        SliceVariation& v = m_vars[k];
        // This has to be decided before the renumbering: adding slice 1 to the plain order 0, 1, 2
        // first turns it into 0, 2, 3, which no longer looks plain.
        const bool plain = plainOrder(v);
        // A full variation cannot take the new slice's event: it stays as it is.
        if (plain && (v.count >= SliceVariation::kEvents || slice > v.count))
            continue;
        // Slices from the new one on move up by one, so existing events keep playing the same
        // audio. A rearranged pattern such as 0, 2, 1 becomes 0, 3, 2 and gets no event for the
        // new slice.
        for (int32_t i = 0; i < v.count; ++i)
            if (v.events[i].slice >= slice)
                ++v.events[i].slice;
        if (plain) {
            // Opens a gap at the new slice's place. The regions overlap, hence memmove, and the
            // checks above guarantee a free entry and a slice no greater than the count. The given
            // time may not fit that place, so the list is sorted afterwards.
            std::memmove(v.events + slice + 1, v.events + slice,
                         static_cast<size_t>(v.count - slice) * sizeof(SliceEvent));
            v.events[slice] = SlicePattern::defaultEvent(clampf(t, 0.0f, 16.0f), slice, SliceEvent::kImportLevel);
            ++v.count;
            SlicePattern::sort(v);
        }
        ++m_versions[k];
    }
    publish();
    m_displayDirty.store(true, std::memory_order_relaxed);
    return true;
}

bool SliceSequencer::sliceDeleted(const void* data, int32_t length)
{
    if (!data || length != 4)
        return true;
    const int32_t slice = readInt(data, 0);
    takeRecorded();
    for (int32_t k = 0; k < kVariations; ++k) {
        SliceVariation& v = m_vars[k];
        // Runs backwards because erase moves later events down; going forwards would skip the one
        // behind each erased event. Deleting slice 1 from 0, 1, 2 leaves 0, 1, and the second
        // event still plays the audio that used to be slice 2.
        for (int32_t i = v.count - 1; i >= 0; --i) {
            if (v.events[i].slice == slice)
                SlicePattern::erase(v, i);
            else if (v.events[i].slice > slice)
                --v.events[i].slice;
        }
        ++m_versions[k];
    }
    publish();
    m_displayDirty.store(true, std::memory_order_relaxed);
    return true;
}

bool SliceSequencer::sliceMoved(const void* data, int32_t length)
{
    if (!data || length != 8)
        return true;
    const float s = readFloat(data, 0), t = readFloat(data, 4);
    if (!std::isfinite(s) || !std::isfinite(t) || s < 0.0f || s >= SliceVariation::kEvents)
        return true;
    const int32_t slice = static_cast<int32_t>(s);
    takeRecorded();
    for (int32_t k = 0; k < kVariations; ++k) {
        SliceVariation& v = m_vars[k];
        // Only a plain pattern follows the moved slice, since there event and slice share their
        // number. An event a quarter beat or more away from the new time is also left alone, as is
        // its version.
        if (!plainOrder(v) || slice >= v.count || std::fabs(v.events[slice].time - t) >= 0.25f)
            continue;
        v.events[slice].time = t;
        SlicePattern::sort(v);
        ++m_versions[k];
    }
    publish();
    m_displayDirty.store(true, std::memory_order_relaxed);
    return true;
}

void SliceSequencer::requestTrigger(int32_t variation, bool clearHeld)
{
    // The variation is stored before the bits are set with release order, so the audio side cannot
    // pick up the request with an older variation.
    m_requestedVariation.store(clampVariation(variation), std::memory_order_relaxed);
    uint32_t r = RequestTrigger | RequestStopUnlessHost;
    if (clearHeld)
        r |= RequestClearHeld;
    // Starting a variation ends a recording. The last recorded triggers are taken over first so
    // that the undo record includes them.
    if (m_recording.load(std::memory_order_relaxed)) {
        takeRecorded();
        pushUndo(editVariation());
        r |= RequestRecordOff;
    }
    m_requests.fetch_or(r, std::memory_order_acq_rel);
    m_noticeTransport.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Data

bool SliceSequencer::setData(int32_t id, const void* data, int32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id >= Variation1 && id < Variation1 + kVariations) {
        const int32_t i = id - Variation1;
        SliceVariation block;
        // The block is read into a local, so a rejected one leaves the variation untouched. An
        // accepted one also becomes the state that RevertId returns to.
        if (!SlicePattern::readBlock(data, length, block))
            return true; // a block of the wrong form is ignored
        takeRecorded();
        m_vars[i] = block;
        m_stored[i] = block;
        commit(i);
        return true;
    }
    if (id >= VariationName1 && id < VariationName1 + kVariations) {
        if (!bytes || length < 0)
            return true;
        // The text may lack a final zero. At most 127 characters are accepted and the whole slot
        // is cleared first, so the name is always terminated and no rest of a longer one remains.
        const size_t n = strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        if (n >= 128)
            return true;
        char* name = m_names[id - VariationName1];
        std::memset(name, 0, 128);
        std::memcpy(name, bytes, n);
        return true;
    }
    switch (id) {
    case SliceTags:
        if (bytes && length == SliceVariation::kEvents) {
            std::memcpy(m_tags, bytes, sizeof m_tags);
            publish();
        }
        return true;
    case RevertId: {
        takeRecorded();
        const int32_t edit = editVariation();
        m_randomizeSeries.store(false, std::memory_order_relaxed);
        ++m_gesture;
        beginUndo(edit);
        // A revert is itself an edit with its own gesture, so it can be undone.
        m_vars[edit] = m_stored[edit];
        editDone(edit);
        return true;
    }
    case ImportRexFile:
        if (!bytes || length <= 0)
            return true;
        importLoop(pathFrom(data, length).c_str());
        return true;
    case ResetNonSaveable: m_viewResetPending.store(true, std::memory_order_relaxed); return true;
    case ImportMidiId:
    case ImportMidiAllId:
    case ImportTwoChannelId:
    case kTagImport: {
        if (!bytes || length <= 0)
            return true;
        std::vector<uint8_t> image(bytes, bytes + length);
        MidiFileReader reader(image.data(), length);
        // A two-channel import goes to the first variation and, like the import for all, is then
        // copied over the other eleven. Only ImportMidiId changes the edited variation alone.
        const bool two = id == ImportTwoChannelId || id == kTagImport;
        importMidi(reader, two ? 0 : editVariation(), two, id != ImportMidiId);
        return true;
    }
    case ImportPathId:
    case ImportPathAllId: {
        if (!bytes || length <= 0)
            return true;
        MidiFileReader reader(pathFrom(data, length).c_str());
        importMidi(reader, editVariation(), false, id == ImportPathAllId);
        return true;
    }
    case ParameterListId: {
        m_records.clear();
        // This list must arrive before the import it belongs to. Each record takes 44 bytes and an
        // incomplete one at the end is ignored, so 100 bytes give two records. An empty call just
        // clears the list.
        const int32_t n = bytes && length > 0 ? length / 44 : 0;
        for (int32_t i = 0; i < n; ++i) {
            SliceParameterRecord r;
            std::memcpy(&r, bytes + i * 44, sizeof r);
            // Values that are not finite become neutral ones, the same as in resetShown: 1 for
            // decay and filter, 0 for the rest.
            for (float* f : {&r.pitch, &r.decay, &r.filter, &r.pan, &r.reverse})
                if (!std::isfinite(*f))
                    *f = f == &r.decay || f == &r.filter ? 1.0f : 0.0f;
            m_records.push_back(r);
        }
        return true;
    }
    case RecordId:
    case kTagRecord: {
        if (!bytes || length < 1)
            return true;
        const bool on = bytes[0] != 0;
        takeRecorded();
        ++m_gesture;
        const int32_t current = playingVariation();
        if (on)
            beginUndo(editVariation());
        else
            pushUndo(current);
        // Recording goes into the playing variation, so the view switches to it. The parameter
        // runs from 0 to 1 over twelve variations, hence the division by 11: variation 5 becomes
        // about 0.45.
        if (editVariation() != current)
            setParameter(ViewVari, static_cast<float>(current) / 11.0f);
        m_recording.store(on, std::memory_order_relaxed);
        m_requests.fetch_or(on ? RequestRecordOn : RequestRecordOff, std::memory_order_acq_rel);
        m_noticeTransport.store(true, std::memory_order_relaxed);
        return true;
    }
    case PlayId:
    case kTagPlay:
        m_requestedVariation.store(editVariation(), std::memory_order_relaxed);
        m_requests.fetch_or(RequestPlay, std::memory_order_acq_rel);
        return true;
    case StopId:
    case kTagStop:
        // Stopping during a recording closes its undo record first, with the triggers that are
        // still waiting.
        if (recording()) {
            takeRecorded();
            pushUndo(playingVariation());
        }
        m_recording.store(false, std::memory_order_relaxed);
        m_requests.fetch_or(RequestStop, std::memory_order_acq_rel);
        return true;
    case TriggerValueId: {
        if (!bytes || length < 4)
            return true;
        const float value = readFloat(data, 0);
        // A value that is not finite selects the first variation. Triggering by value keeps held
        // keys, whereas kTagPattern below takes a plain index, ignores one out of range and clears
        // them.
        requestTrigger(listIndex(std::isfinite(value) ? value : 0.0f, kVariations), false);
        return true;
    }
    case kTagPattern: {
        if (!bytes || length < 4)
            return true;
        const int32_t k = readInt(data, 0);
        if (k < 0 || k >= kVariations)
            return true;
        requestTrigger(k, true);
        return true;
    }
    case UntriggerId:
    case kTagUntrigger: m_requests.fetch_or(RequestUntrigger, std::memory_order_acq_rel); return true;
    case RandomizeId: randomize(); return true;
    case RandomizeBackId: randomizeStep(false); return true;
    case RandomizeForwardId: randomizeStep(true); return true;
    case CopyId:
        takeRecorded();
        m_clipboard = m_vars[editVariation()];
        return true;
    case PasteId:
        // Pasting before anything was copied, or after copying an empty variation, does nothing,
        // so it cannot wipe a pattern.
        if (m_clipboard.count > 0) {
            takeRecorded();
            const int32_t edit = editVariation();
            m_randomizeSeries.store(false, std::memory_order_relaxed);
            ++m_gesture;
            beginUndo(edit);
            m_vars[edit] = m_clipboard;
            editDone(edit);
        }
        return true;
    case ClearId: {
        takeRecorded();
        const int32_t edit = editVariation();
        ++m_gesture;
        beginUndo(edit);
        m_vars[edit] = SliceVariation{};
        editDone(edit);
        return true;
    }
    case EditId: return editEvent(bytes, length);
    case FitZoomId: fitZoom(); return true;
    case kTagAdd: return sliceAdded(data, length);
    case kTagDelete: return sliceDeleted(data, length);
    case kTagMove: return sliceMoved(data, length);
    case kTagNewGroove: m_grooveStale.store(true, std::memory_order_relaxed); return true;
    case kTagFollow: m_requests.fetch_or(RequestFollow, std::memory_order_acq_rel); return true;
    case PartTag::StopAndClear: m_requests.fetch_or(RequestZ6zz, std::memory_order_acq_rel); return true;
    case kTagPrepare:
        if (bytes && length >= 1 && bytes[0])
            m_requests.fetch_or(RequestPrepare, std::memory_order_acq_rel);
        return true;
    default: return Z6MidiPartArp::setData(id, data, length);
    }
}

const void* SliceSequencer::getData(int32_t id, int32_t* length)
{
    // Many answers are pointers into members of this object, and several ids share m_intAnswer or
    // m_floatAnswer. The caller has to use or copy an answer before it asks for the next one.
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    *length = 0;
    if (id >= Variation1 && id < Variation1 + kVariations) {
        takeRecorded();
        const SliceVariation& v = m_vars[id - Variation1];
        v.writeBlock(m_transfer.data());
        *length = v.blockLength();
        return m_transfer.data();
    }
    if (id >= VariationName1 && id < VariationName1 + kVariations) {
        const char* name = m_names[id - VariationName1];
        *length = static_cast<int32_t>(std::strlen(name)) + 1;
        return name;
    }
    // The shared playback state is loaded once here, so the cases below work with one variation
    // and one position even if the audio thread moves on meanwhile.
    const bool isPlaying = playing();
    const int32_t current = playingVariation();
    const SliceVariation& p = m_vars[current];
    const double at = position();
    auto answerInt = [&](int32_t v) {
        m_intAnswer[0] = v;
        *length = 4;
        return static_cast<const void*>(m_intAnswer);
    };
    auto answerFloat = [&](float v) {
        m_floatAnswer[0] = v;
        *length = 4;
        return static_cast<const void*>(m_floatAnswer);
    };
    switch (id) {
    case SliceTags: *length = SliceVariation::kEvents; return m_tags;
    case ResetNonSaveable: *length = 1; return &m_askedReset;
    case ParameterListId:
        takeRecorded();
        m_recordAnswer = SlicePattern::parameterRecords(m_vars[editVariation()], editGrid());
        *length = static_cast<int32_t>(m_recordAnswer.size() * sizeof(SliceParameterRecord));
        return m_recordAnswer.empty() ? nullptr : m_recordAnswer.data();
    case TransportId:
    case kTagTransport:
        m_intAnswer[0] = -1;
        m_intAnswer[1] = isPlaying ? 1 : 0;
        m_intAnswer[2] = recording() ? 1 : 0;
        m_intAnswer[3] = m_latchState.load(std::memory_order_relaxed);
        m_intAnswer[4] = m_intAnswer[5] = m_intAnswer[6] = -1;
        *length = 28;
        return m_intAnswer;
    case RandomizeStepsId:
        // Bit 1 says that a step back is possible, bit 2 a step forward; 3 means both.
        return answerInt((m_randomize.steps(false) > 0 ? 1 : 0) | (m_randomize.steps(true) > 0 ? 2 : 0));
    case DisplayId:
        takeRecorded();
        // Rebuilds on demand, so a reader that asks between two idles does not get an outdated
        // table.
        if (m_displayDirty.load(std::memory_order_relaxed))
            rebuildDisplay();
        *length = SlicePattern::kDisplayBytes;
        return m_display.data();
    // Here -1 means stopped. The added 8 keeps any position from -8 up at zero or above, so a
    // negative position is not mistaken for it.
    case PositionId: return answerFloat(isPlaying ? static_cast<float>(at + 8.0) : -1.0f);
    case FractionId: {
        if (!isPlaying || !(p.loopLength() > 0.0))
            return answerFloat(-1.0f);
        // The share of the loop already played: with a loop from 2 to 6 and a position of 7, 5
        // wraps to 1, and 1 of 4 beats gives 0.25.
        return answerFloat(static_cast<float>(positiveMod(at - p.loopStart, p.loopLength()) / p.loopLength()));
    }
    case PlayingEventId:
        // The event index refers to the playing variation, so it is only given out while that one
        // is also being edited.
        return answerInt(isPlaying && current == editVariation() ? m_playingEvent.load(std::memory_order_relaxed) : -1);
    case LoopRangeId: {
        const SliceVariation& v = m_vars[editVariation()];
        m_floatAnswer[0] = v.loopStart / 16.0f;
        m_floatAnswer[1] = v.loopEnd / 16.0f;
        *length = 8;
        return m_floatAnswer;
    }
    case ModelId: *length = static_cast<int32_t>(sizeof m_model); return &m_model;
    case ExportId: {
        takeRecorded();
        int32_t n = 0;
        vqDSP_Parent* owner = getOwner();
        const void* file = owner ? owner->getData(kTagOwnerFile, &n) : nullptr;
        // Before the export, slice tags are refreshed from the owner's MIDI file: the values of
        // controller 119, on any channel, fill the tags in order. Without a file, or past its last
        // such event, the existing tags stay.
        if (file && n > 0) {
            std::vector<uint8_t> image(static_cast<const uint8_t*>(file), static_cast<const uint8_t*>(file) + n);
            MidiFileReader reader(image.data(), n);
            reader.mergeTracks();
            const MidiFileEvent* events = reader.events(0);
            int32_t tag = 0;
            for (int32_t i = 0; events && i < reader.eventCount(0) && tag < SliceVariation::kEvents; ++i)
                if ((events[i].status & 0xF0) == 0xB0 && events[i].data1 == 119)
                    m_tags[tag++] = events[i].data2;
        }
        const uint8_t* out = SlicePattern::toMidi(*m_writer, m_vars[isPlaying ? current : editVariation()], m_tags,
                                                  MidiTempo::tempo(getStreamInfo()), *length);
        if (!out || *length <= 0) {
            *length = 0;
            return nullptr;
        }
        return out;
    }
    case kTagPattern: return answerInt(current);
    case kTagSelected: return answerInt(m_selected);
    case kTagTrigger: return answerInt(0);
    case kTagInfo: {
        static const int32_t kInfo[5] = {5, 4, 1, 3, 1};
        *length = 20;
        return kInfo;
    }
    case kTagSounding: {
        if (isPlaying && p.loopLength() > 0.0) {
            // Bar, beat and sixteenth, each counted from 1, with bars of four beats. A position
            // 5.5 beats into the loop gives bar 2, beat 2, sixteenth 3. All three are 0 when
            // stopped.
            const double inLoop = positiveMod(at - p.loopStart, p.loopLength());
            m_intAnswer[0] = static_cast<int32_t>(inLoop / 4.0) + 1;
            m_intAnswer[1] = static_cast<int32_t>(positiveMod(inLoop, 4.0)) + 1;
            m_intAnswer[2] = static_cast<int32_t>(positiveMod(inLoop, 1.0) * 4.0) + 1;
        } else {
            m_intAnswer[0] = m_intAnswer[1] = m_intAnswer[2] = 0;
        }
        *length = 12;
        return m_intAnswer;
    }
    case kTagBeat: return answerInt(isPlaying ? static_cast<int32_t>(positiveMod(at + 4.0, 4.0)) : -1);
    case kTagCurrentPosition:
        if (!isPlaying)
            return nullptr;
        return answerFloat(static_cast<float>(at - p.loopStart));
    case kTagLoopFrames: {
        if (!isPlaying)
            return nullptr;
        // Speed entries run from factor 4 down to 1/4, halving each step.
        const double spb = clampedSamplesPerQuarterNote(getStreamInfo())
                           / std::ldexp(1.0, 2 - listIndex(getParameter(Speed), 5));
        // Samples left until the loop end at the current speed. At 120 beats per minute and 48000
        // Hz a beat has 24000 samples; the second speed entry is factor 2, so one remaining beat
        // takes 12000.
        return answerInt(beatsToSamples(p.loopEnd - at, spb));
    }
    case kTagGrooveDisplay: {
        // The display is worked out again only after something marked it stale. Repeated queries
        // get the same 16 values and draw nothing more from the random generator.
        if (m_grooveStale.exchange(false, std::memory_order_relaxed))
            grooveDisplay(getOwner(), listIndex(getParameter(GrooveMode), 8), getParameter(GrooveDepth), 4.0,
                          m_editRandom, m_grooveDisplay);
        *length = 64;
        return m_grooveDisplay;
    }
    case kTagKeyRange: {
        // The question is passed on to the owner under the same tag. A missing answer or one of
        // the wrong size gives the full range of 127.
        int32_t n = 0;
        vqDSP_Parent* owner = getOwner();
        const void* answer = owner ? owner->getData(kTagKeyRange, &n) : nullptr;
        int32_t range = 127;
        if (answer && n == 4)
            std::memcpy(&range, answer, 4);
        return answerInt(range);
    }
    default: return Z6MidiPartArp::getData(id, length);
    }
}

} // namespace Vesk::Z6
