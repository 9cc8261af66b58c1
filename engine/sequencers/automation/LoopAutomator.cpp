/*
 * Plays twelve lanes of automation steps in tempo and sends their values to the patch's
 * assignments. An edit changes the live pattern, which is published whole, while requests to stop,
 * start or relocate lanes travel as atomic bits; process takes both before it runs a block.
 * Locating a lane finds its position and queues one step; when that step comes up, its value is
 * sent, a glide may begin and the following step is queued. A lane's position is its beat at the
 * start of the block, and event times are counted from there, so positions advance after the queue
 * has run.
 */
#include "engine/sequencers/automation/LoopAutomator.h"

#include "engine/core/patch/Z6Assignment.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/KeyEvents.h"
#include "engine/sequencers/common/PatternRows.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "engine/sequencers/common/TempoRates.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

using namespace Automation;

// Indexed by a lane's step length. The default index 2 is a quarter of a beat, so sixteen such
// steps last four beats.
const float Automation::kStepLengthBeats[kStepLengths] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f,
                                                          0.5f,   2.0f / 3.0f, 1.0f};

namespace {

using namespace SequencerTags;
using PatternRows::kOnOff;
using PatternRows::kSpeeds;
const vqParameterTypeString kModes("Constnt|Key Held|Key Trig");
const vqParameterTypeString kKeys("C-1|C#-1|D-1|D#-1|E-1|F-1|F#-1|G-1|G#-1|A-1|A#-1|B-1");
const vqParameterTypeInt kViewLanes("%d", nullptr, 0, 8, 1);
const vqParameterTypeString kTools("Smart Tool|Select Tool|Delete Tool");


constexpr int32_t kText = vesk::fourCC("text");
const float kSpeedFactors[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};

// Must stay outside the lane numbers 0..11, which serve as queue tags too, or cancelling a lane
// would also cancel the restart.
constexpr int32_t kRestartTag = 33;

// The first two are steps and move the lane on when handled. A ramp step is a value between steps
// and leaves the lane where it is.
enum SubKind : int32_t { StepValue = 0, GlideStart = 1, RampStep = 2 };

using PatternRows::listIndex;

float mapped(float value)
{
    // A value that is no number becomes the centre, the same result as step value 0.
    if (!std::isfinite(value))
        return 0.5f;
    value = value < -100.0f ? -100.0f : (value > 100.0f ? 100.0f : value);
    // Maps -100..+100 to 0..1: a step of 50 gives 0.75.
    return value * 0.005f + 0.5f;
}

// Packs kind, lane and value in the order handleQueuedEvent unpacks them. The lane is also the
// event's tag, so cancelling that tag removes the lane's steps and ramp together.
QueuedEvent valueEvent(int32_t sub, int32_t lane, float value, int32_t time)
{
    uint8_t payload[12];
    std::memcpy(payload, &sub, 4);
    std::memcpy(payload + 4, &lane, 4);
    std::memcpy(payload + 8, &value, 4);
    return QueuedEvent::custom(payload, time, lane);
}

} // namespace

const LoopAutomator::Parameters& LoopAutomator::parameters()
{
    // The laws read the stored values as they stand, as runMode and laneActive do.
    constexpr auto active = [](LoopAutomator& m, float x) {
        const bool on = x > 0.5f;
        // The flag is set before the lanes are located because locateLanes does nothing while it
        // is off. Lanes in a key mode stay silent until their key arrives.
        if (on && !m.m_active) {
            m.m_active = true;
            for (int32_t l = 0; l < kLanes; ++l)
                if (m.runMode(l) == Constant && m.laneActive(l))
                    m.locateLanes(true, l);
        } else if (!on) {
            m.stopLane(-1);
            m.m_active = false;
        }
    };
    constexpr auto laneActive = [](LoopAutomator& m, int32_t index, float x) {
        const int32_t l = index - LaneActive1;
        // Switching a lane off stops it in any run mode; switching it on starts it just in
        // constant mode, since the other modes wait for a key.
        if (x <= 0.5f) {
            if (m.laneRunning(l))
                m.stopLane(l);
        } else if (m.runMode(l) == Constant && !m.laneRunning(l) && m.m_active) {
            m.locateLanes(true, l);
        }
    };
    constexpr auto speed = [](LoopAutomator& m, float x) {
        // Speed scales the tempo values, and queued steps were timed with the old ones, so
        // constant lanes are located again. An unchanged factor leaves the queue alone.
        const float factor = kSpeedFactors[listIndex(x, 5)];
        if (factor != m.m_speed) {
            m.m_speed = factor;
            m.updateStreamValues(false);
            for (int32_t l = 0; l < kLanes; ++l)
                if (m.runMode(l) == Constant && m.laneActive(l))
                    m.locateLanes(true, l);
        }
    };
    constexpr auto laneMode = [](LoopAutomator& m, int32_t index, float) {
        const int32_t l = index - LaneMode1;
        // A change to constant mode starts an active lane. A change to a key mode stops a running
        // one, which then waits for its key.
        if (m.runMode(l) == Constant) {
            if (!m.laneActive(l))
                m.stopLane(l);
            else if (!m.laneRunning(l) && m.m_active)
                m.locateLanes(true, l);
        } else if (m.laneRunning(l)) {
            m.stopLane(l);
        }
    };
    constexpr auto onOff = [](LoopAutomator&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    constexpr auto speedStep = [](LoopAutomator&, float x) { return static_cast<float>(listIndex(x, 5)); };
    constexpr auto modeStep = [](LoopAutomator&, float x) { return static_cast<float>(listIndex(x, 3)); };
    constexpr const char* kKey = "read where a key arrives: the key that starts or stops the lane";
    constexpr const char* kName = "a data slot: the lane's name travels through setData and getData";
    using Shared = PatternRows::Rows<LoopAutomator>;
#define LA_ACTIVE(n) \
    Param(LaneActive1 + (n)-1, "LaneActive" #n, "Lane " #n " Active", &kOnOff, 1.0f) \
        .law(laneActive) \
        .unclamped() \
        .applied(onOff)
#define LA_MODE(n) \
    Param(LaneMode1 + (n)-1, "LaneMode" #n, "Lane " #n " Run Mode", &kModes, 0.0f) \
        .kind(3) \
        .law(laneMode) \
        .applied(modeStep)
// The defaults spread the twelve lanes evenly over the key list, from 0 for lane 1 to 1 for lane
// 12.
#define LA_KEY(n) \
    Param(LaneKey1 + (n)-1, "LaneKey" #n, "Lane " #n " Trigger Key", &kKeys, ((n)-1) / 11.0f).kind(3).storedOnly(kKey)
#define LA_NAME(n) Param(LaneName1 + (n)-1, "LaneName" #n, "Lane Name " #n, nullptr, 0.0f).tag(kText).storedOnly(kName)
    static constexpr Parameters kList{
        Param(Active, "Active", "Modul Active", &kOnOff, 1.0f).kind(2).law(active).unclamped().applied(onOff),
        LA_ACTIVE(1),
        LA_ACTIVE(2),
        LA_ACTIVE(3),
        LA_ACTIVE(4),
        LA_ACTIVE(5),
        LA_ACTIVE(6),
        LA_ACTIVE(7),
        LA_ACTIVE(8),
        LA_ACTIVE(9),
        LA_ACTIVE(10),
        LA_ACTIVE(11),
        LA_ACTIVE(12),
        Param(Speed, "Speed", "Speed", &kSpeeds, 0.5f).kind(2).law(speed).unclamped().applied(speedStep),
        Shared::dummy1(),
        Shared::dummy2(),
        LA_MODE(1),
        LA_MODE(2),
        LA_MODE(3),
        LA_MODE(4),
        LA_MODE(5),
        LA_MODE(6),
        LA_MODE(7),
        LA_MODE(8),
        LA_MODE(9),
        LA_MODE(10),
        LA_MODE(11),
        LA_MODE(12),
        LA_KEY(1),
        LA_KEY(2),
        LA_KEY(3),
        LA_KEY(4),
        LA_KEY(5),
        LA_KEY(6),
        LA_KEY(7),
        LA_KEY(8),
        LA_KEY(9),
        LA_KEY(10),
        LA_KEY(11),
        LA_KEY(12),
        Param(Patt1, "Patt1", "Patt 1", nullptr, 0.0f)
            .storedOnly("a data slot: the pattern block travels through setData and getData"),
        LA_NAME(1),
        LA_NAME(2),
        LA_NAME(3),
        LA_NAME(4),
        LA_NAME(5),
        LA_NAME(6),
        LA_NAME(7),
        LA_NAME(8),
        LA_NAME(9),
        LA_NAME(10),
        LA_NAME(11),
        LA_NAME(12),
        Param(ViewLane, "ViewLane", "View Lane", &kViewLanes, 0.0f)
            .kind(3)
            .storedOnly("the editor's view: the display reads the lane it shows"),
        Param(EditTool, "EditTool", "Edit Tool", &kTools, 0.0f).kind(3).storedOnly("the editor's tool"),
        Shared::resetNonSaveable(),
    };
#undef LA_ACTIVE
#undef LA_MODE
#undef LA_KEY
#undef LA_NAME
    return kList;
}

const ModuleDataId LoopAutomator::kDataIds[] = {
    {LoopAutomator::PatternId, 1, false, "pattern block: the automation lanes"},
    {0, 0, false, nullptr},
};

// ---------------------------------------------------------------------------------------
// Construction and parameters

LoopAutomator::LoopAutomator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_undo(std::make_unique<UndoHistory>(static_cast<int32_t>(sizeof(Pattern)))),
      m_model(this),
      m_play(std::make_unique<Pattern>())
{
    for (int32_t l = 0; l < kLanes; ++l) {
        std::snprintf(m_names[l], sizeof m_names[l], "Param %d", l + 1);
        // -100 marks a lane without a position; the tests against -99 elsewhere look for it.
        m_position[l] = -100.0;
        m_lastStep[l].store(-1, std::memory_order_relaxed);
    }
    m_stored = m_live;
    // The hand-over starts out with the default pattern, the same content the playing copy is
    // built with, so both sides agree before the first publish.
    m_toAudio = std::make_unique<LatestValue<Pattern>>(m_live);
    updateStreamValues(false);
    updateLoopLengths();
    buildDisplay();
}

LoopAutomator::~LoopAutomator() = default;

int32_t LoopAutomator::runMode(int32_t lane) { return listIndex(getParameter(LaneMode1 + lane), 3); }
// Gives 0..11; handleMidiEvent adds 12 to get the MIDI key.
int32_t LoopAutomator::triggerKey(int32_t lane) { return listIndex(getParameter(LaneKey1 + lane), 12); }

// Reads the playing copy, not the edited one, so it changes when takePattern runs. The clamped
// index keeps the table access in range whatever the block held.
double LoopAutomator::stepBeats(int32_t lane) const { return kStepLengthBeats[m_play->lanes[lane].lengthIndex()]; }

// Editor work is merely flagged here and done later in idle, so the call stays cheap on whichever
// thread it arrives.
void LoopAutomator::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    if (index >= LaneActive1 && index < LaneActive1 + kLanes)
        m_laneNotice.store(true, std::memory_order_relaxed);
    if (index == ViewLane)
        m_displayStale.store(true, std::memory_order_relaxed);
}

bool LoopAutomator::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // The newest pattern is taken and the lanes are stopped before the rates change, because
    // queued times are in samples of the old rate. The parameters are applied again last, with the
    // new rates in place.
    takePattern();
    stopLane(-1);
    updateStreamValues(false);
    PatternRows::reapply(*this);
    applyPending();
    return true;
}

void LoopAutomator::updateStreamValues(bool onlyWhenKnown)
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    // During playback a host without a tempo leaves the last known values in force. Otherwise the
    // clamped functions supply their fallbacks.
    if (onlyWhenKnown && (!info || !(info->getTempo() > 0.0) || !(info->getSampleRate() > 0.0f)))
        return;
    // The two values are reciprocals and must change together. At 120 beats per minute and 48000
    // Hz a beat has 24000 samples; at speed 2 it has 12000, and the rate doubles to match.
    m_samplesPerQuarter = clampedSamplesPerQuarterNote(info) / m_speed;
    m_rate = clampedQuarterNotesPerSample(info) * m_speed;
    m_barLength = SequencerTiming::foldBarLength(info ? info->getBarLength() : 4.0);
    m_sampleRate.store(MidiTempo::sampleRate(info), std::memory_order_relaxed);
}

void LoopAutomator::transportChanged(uint32_t flags, double jump)
{
    // Kept so that a tempo change can be told from a call that leaves the clock as it was.
    const double rate = m_rate;
    updateStreamValues(true);
    if (m_active && transportMoved(flags, jump)) {
        for (int32_t l = 0; l < kLanes; ++l)
            if (laneActive(l))
                locateLanes(true, l);
    } else if (m_active && m_rate != rate) {
        // The running lanes' next steps were queued in samples of the old tempo: place them
        // again from their own positions.
        for (int32_t l = 0; l < kLanes; ++l)
            if (laneRunning(l))
                locateLanes(false, l);
    }
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// Hand-over

void LoopAutomator::publish()
{
    // The whole pattern is copied and then published, so the playing side gets complete patterns
    // and not single edited steps.
    m_toAudio->back() = m_live;
    m_toAudio->publish();
}

void LoopAutomator::takePattern()
{
    if (!m_toAudio->take())
        return;
    *m_play = m_toAudio->front();
    // Loop lengths derive from the pattern and would be stale after the copy.
    updateLoopLengths();
}

// Requests are bits, so repeated ones merge. A negative lane sets the bits of all twelve lanes. A
// forced request also starts a lane that is not running.
void LoopAutomator::requestLocate(bool force, int32_t lane)
{
    (force ? m_forceLocate : m_softLocate).fetch_or(lane < 0 ? 0xFFFu : 1u << lane, std::memory_order_acq_rel);
}

void LoopAutomator::requestStop(int32_t lane)
{
    // Stopping everything has its own flag because it clears the whole queue and forgets
    // positions, which twelve single stops would not do.
    if (lane < 0)
        m_requests.fetch_or(RequestStopAll, std::memory_order_acq_rel);
    else
        m_stopLanes.fetch_or(1u << lane, std::memory_order_acq_rel);
}

void LoopAutomator::takeRequests()
{
    // Exchanging with 0 reads and empties a word in one step, so a request that arrives meanwhile
    // waits for the next block instead of being lost.
    const uint32_t r = m_requests.exchange(0, std::memory_order_acq_rel);
    const uint32_t stops = m_stopLanes.exchange(0, std::memory_order_acq_rel);
    const uint32_t force = m_forceLocate.exchange(0, std::memory_order_acq_rel);
    const uint32_t soft = m_softLocate.exchange(0, std::memory_order_acq_rel);
    // Stops come before starts and locates, so when both are waiting the lane ends up running.
    if (r & RequestStopAll)
        stopLane(-1);
    for (int32_t l = 0; l < kLanes; ++l)
        if (stops & (1u << l))
            stopLane(l);
    if (r & RequestStart) {
        // A relaxed load is enough: setData stores the position before it sets the request bit,
        // and the exchange above acquires that bit.
        const float p = m_startPosition.load(std::memory_order_relaxed);
        for (int32_t l = 0; l < kLanes; ++l)
            if (laneActive(l)) {
                m_position[l] = p;
                m_direction[l] = 0;
                locateLanes(false, l);
            }
    }
    for (int32_t l = 0; l < kLanes; ++l) {
        // A forced request wins over a soft one for the same lane, so the lane is located once.
        if (force & (1u << l))
            locateLanes(true, l);
        else if (soft & (1u << l))
            locateLanes(false, l);
    }
}

// ---------------------------------------------------------------------------------------
// Playback

void LoopAutomator::updateLoopLengths()
{
    for (int32_t l = 0; l < kLanes; ++l) {
        const Lane& lane = m_play->lanes[l];
        // Steps 0 to 16 of a quarter beat give a loop of 4 beats.
        m_loopLength[l] = (lane.endStep() - lane.firstStep()) * stepBeats(l);
    }
}

bool LoopAutomator::parentAnswer(int32_t tag, void* out, int32_t length)
{
    vqDSP_Parent* owner = getOwner();
    if (!owner)
        return false;
    int32_t got = 0;
    const void* answer = owner->getData(tag, &got);
    // An answer of another size is refused, and the caller's variable then keeps its value.
    if (!answer || got != length)
        return false;
    std::memcpy(out, answer, static_cast<size_t>(length));
    return true;
}

double LoopAutomator::currentPosition()
{
    // The parent's position has priority. Without it the host's position in the bar is used:
    // position 9 in a bar that began at 8 gives beat 2 at speed 2.
    float curp = 0.0f;
    if (parentAnswer(kTagCurrentPosition, &curp, 4) && std::isfinite(curp))
        return curp;
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double x = info ? (info->getPosition() - info->getBarStart()) * m_speed : 0.0;
    return std::isfinite(x) ? std::fmod(x, m_barLength) : 0.0;
}

Z6Assignment* LoopAutomator::chainOf(int32_t lane)
{
    auto* patch = dynamic_cast<Z6Patch*>(m_patch);
    return patch ? patch->assignments(AssignSource::AutoLane, lane) : nullptr;
}

void LoopAutomator::sendValue(int32_t lane, float value)
{
    auto* patch = dynamic_cast<Z6Patch*>(m_patch);
    if (Z6Assignment* chain = patch ? patch->assignments(AssignSource::AutoLane, lane) : nullptr)
        patch->applyAssignments(chain, value);
}

void LoopAutomator::setChainActive(int32_t lane, bool active)
{
    // Each link is read with acquire order, so what was written to an entry before its link was
    // released is visible here.
    for (Z6Assignment* a = chainOf(lane); a; a = __atomic_load_n(&a->nextInSource, __ATOMIC_ACQUIRE)) {
        a->active = active ? 1 : 0;
        a->untouchedDefault = 0;
    }
}

void LoopAutomator::locateLanes(bool force, int32_t lane)
{
    if (!m_active)
        return;
    if (lane >= 0) {
        if (lane < kLanes)
            locateLane(force, lane);
        return;
    }
    for (int32_t l = 0; l < kLanes && m_active; ++l)
        locateLane(force, l);
}

void LoopAutomator::locateLane(bool force, int32_t l)
{
    // The lane's queued step and ramp go first; otherwise the old step would still play beside the
    // newly placed one.
    postEvent(QueuedEvent::command(QueueCommand::CancelTag, static_cast<uint8_t>(l)));
    m_ramp[l] = Ramp();
    const Lane& lane = m_play->lanes[l];
    if (!lane.hasSteps) {
        m_position[l] = -100.0;
        return;
    }
    const bool running = laneRunning(l);
    // A soft locate moves running lanes and may start constant ones, but it does not wake a lane
    // that waits for a key.
    if (!force && !running && runMode(l) != Constant)
        return;
    double p;
    // A running lane keeps its own position. Another lane joins the first running lane that has
    // one, so that they play in step, and falls back on the current position if there is none.
    if (running && m_position[l] > -99.0) {
        p = m_position[l];
    } else {
        p = currentPosition();
        for (int32_t k = 0; k < kLanes; ++k)
            if (k != l && m_play->lanes[k].hasSteps && laneRunning(k) && m_position[k] > -99.0) {
                p = m_position[k];
                break;
            }
    }
    const double L = stepBeats(l);
    const int32_t start = lane.firstStep(), end = lane.endStep();
    auto index = [&]() {
        // Finds the next step at or after p, allowing a step that began up to a hundredth of a
        // step ago. With quarter-beat steps, p = 0.30 gives step 2 and p = 0.252 still gives step
        // 1.
        const double x = (p + 0.99 * L) / L;
        return x < -1.0 ? -1 : (x > 1e6 ? 1000000 : static_cast<int32_t>(std::floor(x)));
    };
    int32_t c = index();
    if (c >= end) {
        // The position can become negative here. In a loop of 4 beats, p = 3.9 lies after the last
        // step, becomes -0.1 and gives step 0, which is then 0.1 beat ahead.
        p -= m_loopLength[l];
        c = index();
    }
    if (c < start) {
        p += m_loopLength[l];
        c = index();
    }
    if (c >= 0 && (c >= end || c < start)) {
        // Far outside the loop: brought in by whole loops in one step.
        p = start * L + SequencerTiming::positiveMod(p - start * L, m_loopLength[l]);
        c = index();
        // The rounding up in index can still land on the loop end, so the step is held inside the
        // loop.
        c = c < start ? start : (c >= end ? end - 1 : c);
    }
    m_position[l] = p;
    m_direction[l] = 0;
    m_current[l] = c;
    if (force || runMode(l) == Constant) {
        // The running flag must be set before scheduleStep, which returns at once for a lane that
        // is not running.
        m_running[l].store(true, std::memory_order_relaxed);
        setChainActive(l, true);
    }
    if (c < 0) {
        stopLane(-1);
        return;
    }
    m_lastStep[l].store(c, std::memory_order_relaxed);
    scheduleStep(l);
    // Starting inside a glide: the ramp picks up where it would be at this step.
    if (!lane.steps[c].active() && lane.glide) {
        const int32_t loop = end - start;
        int32_t previous = -1;
        for (int32_t k = 1; k <= loop; ++k) {
            // Searches backwards around the loop for the active step the glide came from.
            const int32_t s = start + ((c - start - k) % loop + loop) % loop;
            if (lane.steps[s].active()) {
                previous = s;
                break;
            }
        }
        if (previous < 0)
            return;
        int32_t next = previous, n = 0;
        for (int32_t k = 1; k <= loop; ++k) {
            // Searches forwards from that step for the glide's target. With a single active step
            // the search comes back to it after a full loop, and the ramp is flat.
            const int32_t s = start + ((previous - start + k) % loop);
            if (lane.steps[s].active()) {
                next = s;
                n = k;
                break;
            }
        }
        // A ramp has 16 points per beat, cut to whole points per step: 4 for a quarter beat, 2 for
        // a sixth. At 24000 samples per beat a quarter-beat step then has a point every 1500
        // samples.
        const int32_t S = static_cast<int32_t>(L * 16.0);
        if (S <= 0 || n <= 0)
            return;
        Ramp& r = m_ramp[l];
        r.samplesPerStep = static_cast<int32_t>(L * m_samplesPerQuarter / S);
        r.remaining = S * n;
        r.start = mapped(lane.steps[previous].value);
        r.slope = (mapped(lane.steps[next].value) - r.start) / static_cast<float>(S * n);
        // Skips the points already past. From step 2 to step 6 with 4 points each the ramp has 16;
        // starting at step 4 leaves 8, and the value begins halfway.
        const int32_t behind = ((c - previous) % loop + loop) % loop;
        r.remaining -= S * behind;
        r.start += static_cast<float>(S * behind) * r.slope;
        postEvent(valueEvent(RampStep, l, r.start, 0));
    }
}

void LoopAutomator::stopLane(int32_t lane)
{
    if (lane >= 0) {
        if (lane >= kLanes)
            return;
        postEvent(QueuedEvent::command(QueueCommand::CancelTag, static_cast<uint8_t>(lane)));
        m_ramp[lane] = Ramp();
        m_running[lane].store(false, std::memory_order_relaxed);
        // The centre value is sent while the chain is still marked active, and the marks are
        // cleared after it. A single stop cancels by tag, so the events of other lanes stay
        // queued.
        sendValue(lane, 0.5f);
        setChainActive(lane, false);
    } else {
        for (int32_t l = 0; l < kLanes; ++l) {
            m_ramp[l] = Ramp();
            // Lanes that are not running send nothing, so their targets are not pulled to the
            // centre.
            if (!laneRunning(l))
                continue;
            m_running[l].store(false, std::memory_order_relaxed);
            m_position[l] = -100.0;
            sendValue(l, 0.5f);
            setChainActive(l, false);
        }
        postEvent(QueuedEvent::command(QueueCommand::Clear));
    }
    m_playStepsMoved.store(true, std::memory_order_relaxed);
}

void LoopAutomator::scheduleStep(int32_t l)
{
    const Lane& lane = m_play->lanes[l];
    if (!laneRunning(l) || !lane.hasSteps)
        return;
    const double L = stepBeats(l);
    const int32_t c = m_current[l] < 0 ? 0 : (m_current[l] >= kSteps ? kSteps - 1 : m_current[l]);
    double t = c * L;
    const Step& u = lane.steps[c];
    float groove[16];
    if (u.active() && parentAnswer(kTagGrooveDisplay, groove, sizeof groove)) {
        // Beat within the bar counted in sixteenths, the unit of the groove's 16 values. Beat
        // 1.125 gives 4.5, so the shift is the mean of values 4 and 5; after value 15 the blend
        // wraps to value 0.
        const double g = SequencerTiming::positiveMod(SequencerTiming::positiveMod(t, m_barLength) * 4.0, 16.0);
        int32_t i = static_cast<int32_t>(g);
        i = i < 0 ? 0 : (i > 15 ? 15 : i);
        const double f = g - i;
        const double shift = (1.0 - f) * groove[i] + f * groove[(i + 1) % 16];
        if (std::isfinite(shift))
            t += shift;
    }
    // Going backwards the lane's clock runs down, so the distance is taken the other way round.
    // The added thousandth of a sample is a margin for rounding errors.
    const double d = (m_direction[l] == 0 ? t - m_position[l] : m_position[l] - t) + 1e-3 / m_samplesPerQuarter;
    int32_t time = SequencerTiming::beatsToSamples(d, m_samplesPerQuarter);
    // A step that is already due plays at the start of the block.
    time = time < 0 ? 0 : time;
    // An inactive step still needs an event to move the lane on. This empty one sends no value,
    // and handleQueuedEvent merely advances the lane for it.
    if (!u.active())
        postEvent(QueuedEvent::midi(0, 0, 0, time, l));
    else
        postEvent(valueEvent(lane.glide ? GlideStart : StepValue, l, mapped(u.value), time));
    m_playStepsMoved.store(true, std::memory_order_relaxed);
}

// The ramp from step c to the next active step in the direction the lane plays.
void LoopAutomator::startRamp(int32_t l, int32_t c)
{
    const Lane& lane = m_play->lanes[l];
    const int32_t start = lane.firstStep(), end = lane.endStep();
    const bool pingPong = (lane.laneFlags & PingPong) != 0;
    int32_t s = c, direction = m_direction[l], n = 0, found = -1;
    // Follows the same turns as advanceLane, so the ramp lasts exactly as long as the steps do.
    // The limit of 132 moves covers a full way there and back over 32 steps and ends the search
    // when the loop has no active step.
    for (int32_t moves = 0; moves < 4 * kSteps + 4; ++moves) {
        if (direction == 0) {
            if (s + 1 < end) {
                ++s;
            } else if (pingPong) {
                direction = 1; // the last step plays twice
            } else {
                s = start;
            }
        } else {
            if (s - 1 >= start) {
                --s;
            } else {
                direction = 0; // the loop start plays twice
            }
        }
        // A turn counts as a move though the step stays the same, because that step plays a second
        // time.
        ++n;
        if (lane.steps[s].active()) {
            found = s;
            break;
        }
    }
    const double L = stepBeats(l);
    const int32_t S = static_cast<int32_t>(L * 16.0);
    Ramp& r = m_ramp[l];
    if (found < 0 || S <= 0) {
        r = Ramp();
        return;
    }
    r.samplesPerStep = static_cast<int32_t>(L * m_samplesPerQuarter / S);
    // With three quarter-beat steps to the target the ramp has 12 points. From value 0 to 100 it
    // rises from 0.5 to 1.0 by about 0.042 per point.
    r.remaining = S * n;
    r.start = mapped(lane.steps[c].value);
    r.slope = (mapped(lane.steps[found].value) - r.start) / static_cast<float>(S * n);
}

void LoopAutomator::handleQueuedEvent(int32_t time)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    if (e.kind() == QueueKind::Custom) {
        int32_t sub = 0, l = 0;
        float value = 0.0f;
        const int32_t at = 12; // the payload follows the time and the tag
        std::memcpy(&sub, e.bytes + at, 4);
        std::memcpy(&l, e.bytes + at + 4, 4);
        std::memcpy(&value, e.bytes + at + 8, 4);
        if (l < 0 || l >= kLanes)
            return;
        // Lights the activity display; each reading in getData lowers the count.
        if (sub == StepValue || sub == GlideStart)
            m_activity.store(10, std::memory_order_relaxed);
        sendValue(l, value);
        // This must come before advanceLane: the current step is still the one just played, and
        // the ramp starts from its value.
        if (sub == GlideStart)
            startRamp(l, m_current[l]);
        if (sub == GlideStart || sub == RampStep) {
            Ramp& r = m_ramp[l];
            if (r.remaining > 0) {
                --r.remaining;
                r.start += r.slope;
                // At least one sample ahead, so a ramp cannot queue itself at the same time for
                // ever. The sum is made in 64 bits and capped because it could exceed the 32-bit
                // time.
                const int64_t next = static_cast<int64_t>(time) + (r.samplesPerStep > 0 ? r.samplesPerStep : 1);
                postEvent(valueEvent(RampStep, l, r.start, next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next)));
            }
        }
        if (sub == RampStep)
            return;
        advanceLane(l, time);
        return;
    }
    if (e.kind() != QueueKind::Midi)
        return;
    if (e.bytes[1] == 1) {
        // The parent's loop restarts: lanes with the restart flag start over.
        for (int32_t l = 0; l < kLanes; ++l) {
            const Lane& lane = m_play->lanes[l];
            if ((lane.laneFlags & Restart) && lane.hasSteps) {
                m_direction[l] = 0;
                // Set back by the time of the event, so that the lane reaches its loop start
                // exactly at that sample. locateLanes counts from the block start and so queues
                // the step there.
                m_position[l] = lane.firstStep() * stepBeats(l) - time * m_rate;
                locateLanes(false, l);
            }
        }
        // This value means that no restart is waiting.
        m_pendingRestart = 1000000;
        return;
    }
    if (e.bytes[1] == 0)
        advanceLane(e.tag(), time);
}

void LoopAutomator::advanceLane(int32_t l, int32_t)
{
    if (l < 0 || l >= kLanes || !laneRunning(l) || !m_active)
        return;
    const Lane& lane = m_play->lanes[l];
    if (!lane.hasSteps)
        return;
    const double L = stepBeats(l);
    const int32_t start = lane.firstStep(), end = lane.endStep();
    int32_t& c = m_current[l];
    const int32_t last = c;
    m_lastStep[l].store(last, std::memory_order_relaxed);
    // A turn mirrors the lane's clock about the step it just played, so that the step
    // plays again exactly one step later whatever the sample it was cut at.
    if (m_direction[l] == 0) {
        if (++c >= end) {
            // A key-triggered lane plays its loop once and stops at the end, even with ping-pong
            // set.
            if (runMode(l) == KeyTrig) {
                stopLane(l);
                return;
            }
            if (lane.laneFlags & PingPong) {
                // Example with step 15 at 3.75 and a block position of 3.70: the new position is
                // 7.5 + 0.25 - 3.70 = 4.05. Running backwards, that is 0.30 before step 15, the
                // 0.05 to its first sounding plus one step of 0.25.
                m_position[l] = 2.0 * last * L + L - m_position[l];
                m_direction[l] = 1;
                c = last;
            } else {
                // Moving the clock back by a loop keeps the spacing: 3.70 becomes -0.30, so step 0
                // follows step 15 by one step.
                m_position[l] -= m_loopLength[l];
                c = start;
            }
        }
    } else if (--c < start) {
        // The same mirroring at the loop start, with the extra step on the other side because the
        // clock now runs up again.
        m_position[l] = 2.0 * last * L - L - m_position[l];
        m_direction[l] = 0;
        c = start;
    }
    scheduleStep(l);
}

void LoopAutomator::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    // Parameters, pattern and requests are taken in this order, so a request waiting at the start
    // of the block acts on the pattern published before it.
    applyPending();
    takePattern();
    takeRequests();
    if (vqDSP_Parent* owner = getOwner())
        owner->setData(kTagPrepare, nullptr, 0);
    float curp = 0.0f;
    const bool parentPosition = parentAnswer(kTagCurrentPosition, &curp, 4) && std::isfinite(curp);
    // True in the first block in which the parent gives a position. Lanes with the restart flag
    // then begin at their loop start plus that position, folded into the loop.
    if (parentPosition && !m_parentPosition && m_active) {
        for (int32_t l = 0; l < kLanes; ++l) {
            const Lane& lane = m_play->lanes[l];
            if (!(lane.laneFlags & Restart) || !lane.hasSteps || !laneActive(l))
                continue;
            const double s = lane.firstStep() * stepBeats(l);
            double p = s + curp;
            if (p > s + m_loopLength[l])
                p = s + SequencerTiming::positiveMod(p - s, m_loopLength[l]);
            m_position[l] = p;
            m_direction[l] = 0;
            locateLanes(false, l);
        }
    }
    m_parentPosition = parentPosition;
    if (parentPosition) {
        int32_t frames2 = 0;
        if (parentAnswer(kTagLoopFrames, &frames2, 4)) {
            // The restart is queued 5 samples before the parent's loop ends, but not before the
            // block starts.
            const int32_t s = frames2 - 5 > 0 ? frames2 - 5 : 0;
            // Queues once per loop. With 1000 frames left the restart waits at 995; after a block
            // of 256 it waits at 739, and the parent's 744 gives 739 again, which is not earlier.
            // A distant loop end is left for a later block.
            if (s < m_pendingRestart && (s < 5 * static_cast<int64_t>(frames) || s < 20000)) {
                postEvent(QueuedEvent::command(QueueCommand::CancelTag, kRestartTag));
                postEvent(QueuedEvent::midi(1, 0, 0, s, kRestartTag));
                m_pendingRestart = s;
            }
        }
    } else if (m_pendingRestart != 1000000) {
        // The parent no longer gives a position, so a restart queued from it would come at a
        // meaningless time.
        postEvent(QueuedEvent::command(QueueCommand::CancelTag, kRestartTag));
        m_pendingRestart = 1000000;
    }
    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);
    if (m_pendingRestart != 1000000)
        m_pendingRestart = m_pendingRestart > frames ? m_pendingRestart - frames : 0;
    if (m_active) {
        // Done after the queue has run, because steps are timed from the position at the block
        // start. Lanes that play backwards count down.
        for (int32_t l = 0; l < kLanes; ++l)
            if (m_play->lanes[l].hasSteps && m_position[l] > -99.0)
                m_position[l] += (m_direction[l] == 0 ? frames : -frames) * m_rate;
    }
    const int32_t pause = m_scrollPause.load(std::memory_order_relaxed);
    if (pause > 0)
        m_scrollPause.store(pause > frames ? pause - frames : 0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// MIDI input

bool LoopAutomator::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    // A key must meet the newest run modes, trigger keys and steps, even when it arrives before
    // the next process call.
    applyPending();
    takePattern();
    if (m_active) {
        const int32_t key = bytes[1] & 0x7F;
        const bool on = startsKey(bytes);
        const bool off = endsKey(bytes);
        for (int32_t l = 0; l < kLanes && (on || off); ++l) {
            // The twelve list entries stand for MIDI keys 12 to 23.
            if (triggerKey(l) + 12 != key)
                continue;
            const int32_t mode = runMode(l);
            // A further key-on does not restart a running lane. Releasing the key stops the lane
            // in held mode, while a triggered lane plays on to its loop end.
            if (on && (mode == KeyHeld || mode == KeyTrig) && !laneRunning(l))
                locateLanes(true, l);
            else if (off && mode == KeyHeld)
                stopLane(l);
        }
    }
    // Trigger keys are not swallowed: every event goes on to the child parts.
    return Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
}

// ---------------------------------------------------------------------------------------
// Data ids

bool LoopAutomator::setData(int32_t id, const void* data, int32_t length)
{
    if (id == kTagPartList)
        return Z6MidiPartArp::setData(id, data, length);
    if (id == PatternId) {
        if (!data)
            return false;
        // Everything is read and corrected in a local copy, so a refused block leaves the live
        // pattern as it was.
        Pattern p;
        if (length == static_cast<int32_t>(sizeof(Pattern))) {
            std::memcpy(&p, data, sizeof p);
        } else if (length >= kOldPatternSize) {
            const auto* b = static_cast<const uint8_t*>(data);
            for (int32_t l = 0; l < kLanes; ++l) {
                // An old lane is a 28-byte header and 32 steps of 24 bytes, 796 in all. Of each
                // step the flags at the start and the value in the last four bytes are kept.
                const uint8_t* lane = b + l * kOldLaneSize;
                std::memcpy(static_cast<void*>(&p.lanes[l]), lane, 28); // the header as it stands
                for (int32_t s = 0; s < kSteps; ++s) {
                    std::memcpy(&p.lanes[l].steps[s].flags, lane + 28 + 24 * s, 4);
                    std::memcpy(&p.lanes[l].steps[s].value, lane + 28 + 24 * s + 20, 4);
                }
            }
        } else {
            return false;
        }
        for (Lane& lane : p.lanes) {
            // An impossible glide or step length casts doubt on the whole header, so the loop goes
            // back to its default as well.
            if (lane.glide < 0 || lane.glide > 1 || lane.stepLength < 0 || lane.stepLength >= kStepLengths) {
                lane.stepLength = 2;
                lane.glide = 0;
                lane.loopStart = 0;
                lane.loopEnd = 16;
            }
            // A loop outside the lane would place steps past its end: held to 0..32.
            lane.loopStart = lane.firstStep();
            lane.loopEnd = lane.endStep();
            lane.reserved = 0;
            lane.laneFlags &= PingPong | Restart;
            for (Step& s : lane.steps) {
                s.flags &= ActiveStep; // the shift mark is the editor's own, never stored
                if (!std::isfinite(s.value))
                    s.value = 0.0f;
                else if (s.value < -100.0f || s.value > 100.0f)
                    s.value = s.value < 0.0f ? -100.0f : 100.0f;
            }
            // Worked out from the steps themselves, since playback skips a lane by this field and
            // the block's own value may not agree with them.
            lane.hasSteps = lane.anyActive() ? 1 : 0;
        }
        m_live = p;
        m_stored = p;
        // The undo entries belong to the pattern just replaced.
        m_undo->clear();
        m_baseline = false;
        publish();
        requestLocate(false, -1);
        buildDisplay();
        return true;
    }
    if (id >= LaneName1 && id < LaneName1 + kLanes) {
        if (data && length > 0 && length < 62) {
            const char* text = static_cast<const char*>(data);
            const size_t n = strnlen(text, static_cast<size_t>(length));
            // The text must end within the given length; otherwise the old name stays, though the
            // call still counts as handled.
            if (n < static_cast<size_t>(length) && n < 62) {
                std::memcpy(m_names[id - LaneName1], text, n);
                m_names[id - LaneName1][n] = 0;
            }
        }
        return true;
    }
    switch (id) {
    case ResetId: m_resetView.store(true, std::memory_order_relaxed); return true;
    case ExtraId:
        if (!data || length < 64)
            return false;
        std::memcpy(m_extra, data, sizeof m_extra);
        return true;
    case CommandId: break;
    case ToggleId: {
        if (!data || length < 4)
            return true;
        int32_t n = 0;
        std::memcpy(&n, data, 4);
        // Below 100 the number names one lane. From 100 on, all constant lanes follow a reference
        // lane: 103 looks at lane index 3 and switches them all off if it runs, or on if it does
        // not.
        const int32_t reference = n < 100 ? n : n - 100;
        if (reference < 0 || reference >= kLanes)
            return true; // no such lane
        const bool start = !laneRunning(reference);
        for (int32_t l = n < 100 ? n : 0; l <= (n < 100 ? n : kLanes - 1); ++l)
            if (runMode(l) == Constant)
                setParameter(LaneActive1 + l, start ? 1.0f : 0.0f);
        return true;
    }
    case NothingId: return true;
    default:
        if (id == kTagStart) {
            if (!data || length != 4)
                return true;
            float p = 0.0f;
            std::memcpy(&p, data, 4);
            if (std::isfinite(p)) {
                // The position is stored before the bit is set, because takeRequests reads it
                // after seeing the bit.
                m_startPosition.store(p, std::memory_order_relaxed);
                m_requests.fetch_or(RequestStart, std::memory_order_acq_rel);
            }
            return true;
        }
        if (id == kTagStopClear) {
            requestStop(-1);
            return true;
        }
        if (id != kTagEdit)
            return false;
    }
    if (data && length >= static_cast<int32_t>(sizeof(EditCommand))) {
        EditCommand c;
        std::memcpy(&c, data, sizeof c);
        editCommand(c);
    }
    return true;
}

const void* LoopAutomator::getData(int32_t id, int32_t* length)
{
    // Callers may pass no length; the writes below then go to this dummy.
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    if (id >= LaneName1 && id < LaneName1 + kLanes) {
        *length = static_cast<int32_t>(std::strlen(m_names[id - LaneName1])) + 1;
        return m_names[id - LaneName1];
    }
    switch (id) {
    case PatternId:
        // The caller gets a copy, so later edits of the live pattern do not change the answer
        // until the next request.
        m_answer = m_live;
        *length = sizeof m_answer;
        return &m_answer;
    case ResetId: *length = 1; return &m_one;
    case DisplayId:
        // Rebuilt on demand if a change is still waiting, so the editor does not have to wait for
        // idle.
        if (m_displayStale.exchange(false, std::memory_order_relaxed))
            buildDisplay();
        *length = sizeof m_display;
        return &m_display;
    case RectsId: *length = m_rectCount * static_cast<int32_t>(sizeof(SelectionRect)); return m_rects;
    case RectCountId:
        m_countAnswer = m_rectCount;
        *length = 4;
        return &m_countAnswer;
    case PlayStepsId:
        showPlaySteps();
        *length = 48;
        return m_playSteps;
    case RunningId:
        for (int32_t l = 0; l < kLanes; ++l)
            m_runningAnswer[l] = laneRunning(l) ? 1 : 0;
        *length = kLanes;
        return m_runningAnswer;
    case ModelId: *length = sizeof m_model; return &m_model;
    default: break;
    }
    if (id == kTagInfo) {
        *length = sizeof m_cadi;
        return m_cadi;
    }
    if (id == kTagSounding) {
        int32_t v = m_activity.load(std::memory_order_relaxed);
        // Each reading takes 2 off, so a step that set 10 reads as 8, 6, 4, 2 and then 0, and the
        // display fades at the speed of its reader.
        v = v > 2 ? v - 2 : 0;
        m_activity.store(v, std::memory_order_relaxed);
        m_activityAnswer = v;
        *length = 4;
        return &m_activityAnswer;
    }
    *length = 0;
    return nullptr;
}

void LoopAutomator::idle()
{
    if (m_displayStale.exchange(false, std::memory_order_relaxed))
        buildDisplay();
    // Setting the view lane marks the display stale again, after the check above; it is rebuilt at
    // the next idle or display request.
    if (m_resetView.exchange(false, std::memory_order_relaxed)) {
        setParameter(ViewLane, getParameterInfo(ViewLane)->defaultValue);
        setParameter(EditTool, getParameterInfo(EditTool)->defaultValue);
    }
    if (m_laneNotice.exchange(false, std::memory_order_relaxed))
        notice("lnct");
    if (m_playStepsMoved.exchange(false, std::memory_order_relaxed))
        showPlaySteps();
    vqDSP::idle();
}

} // namespace Vesk::Z6
