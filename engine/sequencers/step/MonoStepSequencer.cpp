/*
 * Turns incoming keys into looping step lanes and sends their notes to the child modules.
 * handleMidiEvent lets a key pick the pattern or the root, and realignLanes finds each lane's next
 * step. A lane then keeps itself going: scheduleStep queues one event, handleQueuedEvent plays it,
 * moves on a step and schedules again, while process advances the lane positions after each block.
 * Edits go to m_live and publish hands over the whole bank, which takeBank copies into m_play for
 * playback. Stop and note-off wishes from setData cross as bits in m_requests.
 */
#include "engine/sequencers/step/MonoStepSequencer.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/KeyEvents.h"
#include "engine/sequencers/common/PatternRows.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

using namespace StepSeq;

namespace {

using namespace SequencerTags;
using PatternRows::kOnOff;
using PatternRows::kPercent;
// The order carries meaning: grooveAt uses entries 0 to 3 as indexes into kSwingUnits, entry 4
// selects kLaidBack and the last one kAhead.
const vqParameterTypeString kGrooveModes("1/32 Swing|1/16 Swing|1/8 Swing|1/4 Swing|Laid Back|Ahead");
const vqParameterTypeString kRoots("From Input|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
// After its first entry the list counts semitones up from A, so the ScaleRoot law stores A as 0
// and C as 3. The scale lookup in playStep relies on that origin.
const vqParameterTypeString kScaleRoots("From Master|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
const vqParameterTypeString kScaleTypes("From Master|Chromatic|Major|Minor|Major b7|Blues");
const vqParameterTypeString kLaneTypes("Notes|Automation");
const vqParameterTypeString kSpeeds("Half|Normal|Double");
const vqParameterTypeString kViewSteps("1-16|17-32|33-48|49-64");
const vqParameterTypeInt kViewLanes("%d", nullptr, 0, 4, 1);
const vqParameterTypeInt kViewPatterns("%d", nullptr, 0, 12, 1);

constexpr int32_t kText = vesk::fourCC("text");


// Quarter-note beats, one value for each of the first four groove modes: 1/32 is 0.125 and 1/4 is
// 1.0.
const float kSwingUnits[4] = {0.125f, 0.25f, 0.5f, 1.0f};
// One value per sixteenth, which grooveAt interpolates and scales by 0.2 beats: the first entry
// gives 0.4 * 0.2 = 0.08 beats at full depth. Entry 16 is read as the right neighbour of entry 15,
// so such a table needs at least 17 values.
const float kLaidBack[32] = {0.4f, 0.35f, 0.1f,  0.3f, 0.3f, 0.3f, 0.2f,  0.3f,  0.2f, 0.3f, 0.1f,
                             0.3f, 0.3f,  0.35f, 0.2f, 0.3f, 0.4f, 0.35f, 0.1f,  0.3f, 0.3f, 0.3f,
                             0.2f, 0.3f,  0.2f,  0.3f, 0.1f, 0.3f, 0.3f,  0.35f, 0.2f, 0.3f};
const float kAhead[32] = {0.4f,  0.3f, 0.15f, 0.25f, 0.3f,  0.2f,  0.0f, 0.2f,  0.4f,  0.3f, 0.15f,
                          0.25f, 0.3f, 0.2f,  0.0f,  0.2f,  0.4f,  0.3f, 0.15f, 0.25f, 0.3f, 0.1f,
                          0.0f,  0.2f, 0.4f,  0.3f,  0.15f, 0.25f, 0.3f, 0.1f,  0.0f,  0.2f};

constexpr int32_t kTagWindow = vesk::fourCC("ele1");
constexpr int32_t kTagCursor = vesk::fourCC("ele2");
constexpr int32_t kTagMenu = vesk::fourCC("menu");
constexpr int32_t kTagRedraw = vesk::fourCC("redr");

// The place in the array is what counts: laneMenuId's result masked with 3 gives the lane, and
// results from 4 up mean its second menu. 'slB2' yields 5, which is lane index 1, second menu.
constexpr int32_t kLaneMenuTags[8] = {vesk::fourCC("slA1"), vesk::fourCC("slA2"), vesk::fourCC("slA3"),
                                      vesk::fourCC("slA4"), vesk::fourCC("slB1"), vesk::fourCC("slB2"),
                                      vesk::fourCC("slB3"), vesk::fourCC("slB4")};

// 'slA1'..'slA4' -> 0..3 (the target menus), 'slB1'..'slB4' -> 4..7; -1 otherwise.
int32_t laneMenuId(int32_t id)
{
    for (int32_t n = 0; n < 8; ++n)
        if (id == kLaneMenuTags[n])
            return n;
    return -1;
}

using PatternRows::listIndex;
using PatternRows::stepOf;

} // namespace

const ModuleDataId MonoStepSequencer::kDataIds[] = {
    {MonoStepSequencer::Patt1, MonoStepSequencer::kPatterns, false, "pattern block: step pattern 1 to 12"},
    {0, 0, false, nullptr},
};

// ---------------------------------------------------------------------------------------
// Construction and parameters

const MonoStepSequencer::Parameters& MonoStepSequencer::parameters()
{
    // The laws read the stored values as they stand.
    constexpr auto latch = [](MonoStepSequencer& m, float x) {
        // Switching latch off with no key held ends a sequence that only the latch kept alive.
        // With a key still down it plays on, and releaseKey stops it later.
        const bool on = x > 0.5f;
        if (!on && m.m_latch && m.running() && m.m_heldKeys.count.get() == 0) {
            m.m_latch = on;
            m.stop();
        }
        m.m_latch = on;
    };
    constexpr auto speed = [](MonoStepSequencer& m, float x) {
        const int32_t i = listIndex(x, 3);
        const float factor = i == 0 ? 0.5f : (i == 2 ? 2.0f : 1.0f);
        // Only a real change goes further, since realigning cancels the queued steps. A running
        // sequence has to be realigned because those steps were timed in samples of the old speed.
        if (factor != m.m_speed) {
            m.m_speed = factor;
            m.updateStreamValues(true);
            if (m.running())
                m.realignLanes();
        }
    };
    constexpr auto laneActive = [](MonoStepSequencer& m, int32_t index, float x) {
        // Lane ids are consecutive, so subtracting the first gives the lane index. An inactive
        // lane plays nothing but its clock runs on, unlike a lane that is off in the pattern,
        // which loses its clock.
        m.m_laneActive[index - LaneActive1] = x > 0.5f;
    };
    // A lane's type in the pattern that plays.
    constexpr auto laneType = [](MonoStepSequencer& m, int32_t index, float x) {
        // This changes the playing copy only. setParameter also raises a bit from which
        // syncEditing writes the same type into m_live; without it the next published bank would
        // bring the old type back.
        m.m_play->patterns[m.currentPattern()].lanes[index - LaneType1].type = x > 0.5f ? AutomationLane : NoteLane;
    };
    constexpr auto onOff = [](MonoStepSequencer&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    constexpr auto percent = [](MonoStepSequencer&, float x) { return 100.0f * unitValue(x); };
    constexpr const char* kView = "the editor's view: the display reads it where it draws";
    using Shared = PatternRows::Rows<MonoStepSequencer>;
// These helpers take numbers from 1, as the labels show them, and subtract 1 for the offset from
// the first id.
#define MSS_ACTIVE(n) \
    Param(LaneActive1 + (n)-1, "LaneActive" #n, "Lane " #n " Active", &kOnOff, 1.0f) \
        .law(laneActive) \
        .unclamped() \
        .applied(onOff)
// The default is passed in because lane 1 starts as notes and lanes 2 to 8 as automation.
#define MSS_TYPE(n, d) \
    Param(LaneType1 + (n)-1, "LaneType" #n, "Lane " #n " Type", &kLaneTypes, d).law(laneType).unclamped().applied(onOff)
#define MSS_PATT(n) \
    Param(Patt1 + (n)-1, "Patt" #n, "Patt " #n, nullptr, 0.0f) \
        .storedOnly("a data slot: the pattern block travels through setData and getData")
#define MSS_NAME(n) \
    Param(PattName1 + (n)-1, "PattName" #n, "PattName " #n, nullptr, 0.0f) \
        .tag(kText) \
        .storedOnly("a data slot: the pattern's name travels through setData and getData")
    static constexpr Parameters kList{
        Param(Active, "Active", "Modul Active", &kOnOff, 1.0f)
            .law([](MonoStepSequencer& m, float x) { m.m_active = x > 0.5f; })
            .unclamped()
            .applied(onOff),
        Param(Latch, "Latch", "Latch", &kOnOff, 1.0f).law(latch).unclamped().applied(onOff),
        Param(MasterGrooveDepth, "MasterGrooveDepth", "Master Groove", &kPercent, 1.0f)
            .law([](MonoStepSequencer& m, float x) { m.m_masterGrooveDepth = unitValue(x); })
            .unclamped()
            .applied(percent),
        Param(GrooveMode, "GrooveMode", "Groove Mode", &kGrooveModes, 0.0f)
            .law([](MonoStepSequencer& m, float x) { m.m_grooveMode = listIndex(x, 6); })
            .unclamped()
            .applied([](MonoStepSequencer&, float x) { return stepOf(x, 6); }),
        Param(GrooveDepth, "GrooveDepth", "Groove", &kPercent, 0.0f)
            .law([](MonoStepSequencer& m, float x) { m.m_grooveDepth = unitValue(x); })
            .unclamped()
            .applied(percent),
        Param(HumanizeDepth, "HumanizeDepth", "Humanize Depth", &kPercent, 0.0f)
            .law([](MonoStepSequencer& m, float x) { m.m_humanize = unitValue(x); })
            .unclamped()
            .applied(percent),
        Param(Pitch, "Pitch", "Root Note", &kRoots, 0.0f)
            .storedOnly("kept with the patch; nothing reads it, the root always comes from the input"),
        // "From Master" takes the master scale's root, A: steps 0 and 1 both apply A.
        Param(ScaleRoot, "ScaleRoot", "Scale Root", &kScaleRoots, 0.0f)
            .law([](MonoStepSequencer& m, float x) {
                const int32_t i = listIndex(x, 13);
                m.m_scaleRoot = i == 0 ? 0 : i - 1;
            })
            .unclamped()
            .applied([](MonoStepSequencer&, float x) { return stepOf(x, 13); }),
        // "From Master" takes the master scale, chromatic: steps 0 and 1 both apply it.
        Param(ScaleType, "ScaleType", "Scale Type", &kScaleTypes, 0.0f)
            .law([](MonoStepSequencer& m, float x) {
                const int32_t i = listIndex(x, 6);
                m.m_scaleType = i == 0 ? 0 : i - 1;
            })
            .unclamped()
            .applied([](MonoStepSequencer&, float x) { return stepOf(x, 6); }),
        MSS_ACTIVE(1),
        MSS_ACTIVE(2),
        MSS_ACTIVE(3),
        MSS_ACTIVE(4),
        MSS_ACTIVE(5),
        MSS_ACTIVE(6),
        MSS_ACTIVE(7),
        MSS_ACTIVE(8),
        MSS_TYPE(1, 0.0f),
        MSS_TYPE(2, 1.0f),
        MSS_TYPE(3, 1.0f),
        MSS_TYPE(4, 1.0f),
        MSS_TYPE(5, 1.0f),
        MSS_TYPE(6, 1.0f),
        MSS_TYPE(7, 1.0f),
        MSS_TYPE(8, 1.0f),
        Param(Speed, "Speed", "Speed", &kSpeeds, 0.5f).law(speed).unclamped().applied([](MonoStepSequencer&, float x) {
            return stepOf(x, 3);
        }),
        MSS_PATT(1),
        MSS_PATT(2),
        MSS_PATT(3),
        MSS_PATT(4),
        MSS_PATT(5),
        MSS_PATT(6),
        MSS_PATT(7),
        MSS_PATT(8),
        MSS_PATT(9),
        MSS_PATT(10),
        MSS_PATT(11),
        MSS_PATT(12),
        MSS_NAME(1),
        MSS_NAME(2),
        MSS_NAME(3),
        MSS_NAME(4),
        MSS_NAME(5),
        MSS_NAME(6),
        MSS_NAME(7),
        MSS_NAME(8),
        MSS_NAME(9),
        MSS_NAME(10),
        MSS_NAME(11),
        MSS_NAME(12),
        Param(ViewStep, "ViewStep", "Edit Steps Select", &kViewSteps, 0.0f).storedOnly(kView),
        Param(ViewLane, "ViewLane", "View Lane", &kViewLanes, 0.0f).storedOnly(kView),
        Param(ViewPattern, "ViewPattern", "Edit Pattern Select", &kViewPatterns, 0.0f).storedOnly(kView),
        Param(CurOutputs, "CurOutputs", "Current Outputs", nullptr, 0.0f)
            .storedOnly("kept with the patch; nothing reads it"),
        Shared::resetNonSaveable(),
    };
#undef MSS_ACTIVE
#undef MSS_TYPE
#undef MSS_PATT
#undef MSS_NAME
    return kList;
}

// Fills the editing side first, copies it into m_play and only then builds m_toAudio from that
// bank, so playback and hand-over start out equal to m_live. m_stored starts apart from them, with
// a default pattern whose lanes are all set to notes.
MonoStepSequencer::MonoStepSequencer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_targets(kTargetListSize, 0), m_play(std::make_unique<Bank>())
{
    Pattern stored;
    for (Lane& lane : stored.lanes)
        lane.type = NoteLane;
    for (int32_t p = 0; p < kPatterns; ++p) {
        m_live[p] = Pattern::fresh();
        m_stored[p] = stored;
        std::snprintf(m_names[p], sizeof m_names[p], "Pattern %d", p + 1);
    }
    // Pattern 1 starts with its first lane on and steps 0, 2 and so on up to 14 set.
    Lane& first = m_live[0].lanes[0];
    first.on = 1;
    for (int32_t s = 0; s < 16; s += 2)
        first.steps[s].flags = 1;
    m_patternClip = stored;
    m_laneClip = Lane();
    m_laneClip.type = 0;
    m_laneClip.stepLength = 0;
    m_laneClip.loopEnd = 0;
    for (auto& s : m_laneStep)
        s.store(-1, std::memory_order_relaxed);
    for (int32_t& k : m_keptCursor)
        k = -1000;
    // -100 stands for a lane without a clock, and the code tests for it by comparing with -99.
    // Zero could not serve, and neither could a plain sign test: a live position may be slightly
    // negative, such as -0.25 just after a loop wrap.
    for (int32_t l = 0; l < kLanes; ++l)
        m_position[l] = -100.0;
    for (int32_t p = 0; p < kPatterns; ++p)
        m_play->patterns[p] = m_live[p];
    m_toAudio = std::make_unique<LatestValue<Bank>>(*m_play);
    updateStreamValues(false);
    buildDefaultTargets();
    rebuildDisplay();
}

MonoStepSequencer::~MonoStepSequencer() = default;

// The base class takes the value before the lane's type bit is raised, so that syncEditing finds
// the new value when it sees the bit. Lane types need no markDisplay here, because syncEditing
// rebuilds the display itself.
void MonoStepSequencer::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    if (index >= LaneType1 && index < LaneType1 + kLanes)
        m_laneTypeEdits.fetch_or(1u << (index - LaneType1), std::memory_order_acq_rel);
    if ((index >= LaneActive1 && index < LaneActive1 + kLanes) || index == ViewStep || index == ViewLane)
        markDisplay();
}

// Sending every parameter through setParameter again also raises all the lane type bits.
// syncEditing then publishes the types and takeBank fetches them, so m_play agrees with the
// parameters before anything plays. stop comes last and leaves an empty queue and no lane with a
// clock.
bool MonoStepSequencer::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_random.restart();
    for (int32_t i = 0; i < ParamCount; ++i)
        setParameter(i, getParameter(i));
    syncEditing();
    applyPending();
    takeBank();
    updateStreamValues(false);
    stop();
    return true;
}

// Derives the clock factors for pattern beats, which the speed scales. At 120 BPM and 48 kHz a
// quarter note has 24000 samples, so Double gives 12000 samples per beat and twice the beats per
// sample. Both must change together, or queued times and lane positions would drift apart.
void MonoStepSequencer::updateStreamValues(bool onlyWhenKnown)
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    // With onlyWhenKnown the last values stay in use while tempo or sample rate is missing.
    // Written as negated comparisons, the tests also refuse NaN.
    if (onlyWhenKnown && (!info || !(info->getTempo() > 0.0) || !(info->getSampleRate() > 0.0f)))
        return;
    m_samplesPerBeat = clampedSamplesPerQuarterNote(info) / m_speed;
    m_beatsPerSample = clampedQuarterNotesPerSample(info) * m_speed;
    m_barLength = SequencerTiming::foldBarLength(info ? info->getBarLength() : 4.0);
    m_sampleRate.store(MidiTempo::sampleRate(info), std::memory_order_relaxed);
}

void MonoStepSequencer::transportChanged(uint32_t flags, double jump)
{
    // Kept from before the update, to tell a real tempo change from other transport news.
    const double beatsPerSample = m_beatsPerSample;
    updateStreamValues(true);
    if (flags & veskPlugin::TransportFlag::Stopped) {
        stop();
    } else if (running() && m_beatsPerSample != beatsPerSample) {
        // The next steps were queued in samples of the old tempo: queue each lane's step
        // again from its place. Each lane keeps its step: placing it anew could take a
        // step that has just played for the next one.
        postEvent(QueuedEvent::command(QueueCommand::CancelAllButOwnNoteOffs));
        for (int32_t l = 0; l < kLanes; ++l)
            if (m_position[l] > -99.0)
                scheduleStep(l);
    }
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// Hand-over from the editing side

void MonoStepSequencer::publish()
{
    // Every part is copied, whichever one changed, since takeBank replaces the whole of m_play
    // with what is handed over.
    Bank& b = m_toAudio->back();
    std::memcpy(b.patterns, m_live, sizeof m_live);
    std::memcpy(b.outputs, m_outputs, sizeof m_outputs);
    std::memcpy(b.groove, m_groove, sizeof m_groove);
    m_toAudio->publish();
}

// Brings lane types set through parameters into the edited pattern. The exchange collects and
// clears the bits in one step, so an edit that arrives meanwhile raises its bit again and waits
// for the next call. Like the laneType law, it writes to the pattern that is current.
void MonoStepSequencer::syncEditing()
{
    uint32_t types = m_laneTypeEdits.exchange(0, std::memory_order_acq_rel);
    if (!types)
        return;
    Pattern& p = m_live[currentPattern()];
    for (int32_t l = 0; l < kLanes; ++l)
        if (types & (1u << l))
            p.lanes[l].type = getParameter(LaneType1 + l) > 0.5f ? AutomationLane : NoteLane;
    publish();
    rebuildDisplay();
}

// The bank is copied because the laneType law writes into m_play. The loop lengths are derived
// from it and must follow at once, or placeLane would shift positions by the old length.
void MonoStepSequencer::takeBank()
{
    if (!m_toAudio->take())
        return;
    *m_play = m_toAudio->front();
    updateLoopLengths();
}

void MonoStepSequencer::takeRequests()
{
    const uint32_t r = m_requests.exchange(0, std::memory_order_acq_rel);
    if (r & RequestAllNotesOff)
        allNotesOff();
    if (r & RequestStop) {
        // With keys still held the stop is only noted; releaseKey carries it out when the last key
        // goes up, even with latch on.
        if (m_heldKeys.count.get() == 0)
            stop();
        else
            m_stopPending = true;
    }
    if ((r & RequestRealign) && running())
        realignLanes();
}

// ---------------------------------------------------------------------------------------
// Playback

void MonoStepSequencer::updateLoopLengths()
{
    // A loop of 16 steps of 0.25 beats lasts 4 beats. These lengths must be current before
    // placeLane or a loop wrap uses them.
    const Pattern& p = m_play->patterns[currentPattern()];
    for (int32_t l = 0; l < kLanes; ++l) {
        const Lane& lane = p.lanes[l];
        m_loopLength[l] = (lane.endStep() - lane.firstStep())
                          * static_cast<double>(kStepLengthBeats[lane.lengthIndex()]);
    }
}

// Gives the clock of the first lane that is on and placed, which realignLanes uses to bring in a
// lane that has none. When there is no such lane it stops the sequencer, so a caller has to check
// running() afterwards.
double MonoStepSequencer::runningPosition()
{
    if (!running())
        return -100.0;
    const Pattern& p = m_play->patterns[currentPattern()];
    for (int32_t l = 0; l < kLanes; ++l)
        if (p.lanes[l].on && m_position[l] > -99.0)
            return m_position[l];
    stop();
    return -100.0;
}

// The step a lane's next event belongs to, moving its position by whole loops where the
// position lies outside the loop; -1 when it lies before the pattern's start.
int32_t MonoStepSequencer::placeLane(int32_t l)
{
    const Lane& lane = m_play->patterns[currentPattern()].lanes[l];
    const double d = kStepLengthBeats[lane.lengthIndex()];
    const int32_t start = lane.firstStep(), end = lane.endStep();
    // Forwards this rounds up to the next step start, with a hundredth of a step of tolerance:
    // with steps of 0.25 beats, position 0.3 gives step 2 at 0.5, and 0.25 itself still gives step
    // 1. Backwards it rounds down, so 0.6 gives step 2. The limits come before the cast, because
    // converting a double outside the integer's range is undefined.
    auto index = [&]() {
        const double x = m_direction[l] == 0 ? (0.99 * d + m_position[l]) / d : m_position[l] / d;
        return x < -1.0 ? -1 : (x > 1e6 ? 1000000 : static_cast<int32_t>(x));
    };
    int32_t i = index();
    // One loop is enough for the usual overrun. With 16 steps of 0.25 beats, position 3.9 rounds
    // up to step 16; it becomes -0.1 and yields step 0, due in 0.1 beats.
    if (i >= end) {
        m_position[l] -= m_loopLength[l];
        i = index();
    }
    if (i < start) {
        m_position[l] += m_loopLength[l];
        i = index();
    }
    // Still before the start after moving up a loop: no step fits, and realignLanes stops the
    // sequencer on this result.
    if (i < 0)
        return -1;
    if (i >= end || i < start) {
        // Far outside the loop (a position carried over from a longer loop): fold it in.
        const double s = start * d;
        m_position[l] = s + SequencerTiming::positiveMod(m_position[l] - s, m_loopLength[l]);
        // Close to the loop's end, rounding up can give end itself even after the fold, so the
        // result is held to a step inside the loop.
        i = index();
        i = i < start ? start : (i >= end ? end - 1 : i);
    }
    return i;
}

// Rebuilds every lane's next event from its position after a start or a change of pattern or
// speed, or on request. Own note-offs stay queued, so notes already sounding still end.
void MonoStepSequencer::realignLanes()
{
    if (!running())
        return;
    postEvent(QueuedEvent::command(QueueCommand::CancelAllButOwnNoteOffs));
    updateLoopLengths();
    const Pattern& p = m_play->patterns[currentPattern()];
    for (int32_t l = 0; l < kLanes; ++l) {
        // A lane that is off loses its clock. Switched on again, it does not resume its old place
        // but joins at the position of a running lane.
        if (!p.lanes[l].on) {
            m_position[l] = -100.0;
            continue;
        }
        if (m_position[l] < -99.0) {
            m_position[l] = runningPosition();
            if (!running())
                return;
        }
        const int32_t i = placeLane(l);
        if (i < 0) {
            stop();
            return;
        }
        m_stepIndex[l] = i;
        scheduleStep(l);
    }
}

// Returns by how many beats a step starting at t is moved, master groove and own groove added
// together. The place in the bar is counted in sixteenths and wraps at 16: 1.125 beats gives 4.5,
// halfway between entries 4 and 5.
float MonoStepSequencer::grooveAt(double t) const
{
    double x = SequencerTiming::positiveMod(SequencerTiming::positiveMod(t, m_barLength) * 4.0, 16.0);
    int32_t i = static_cast<int32_t>(x);
    i = i < 0 ? 0 : (i > 15 ? 15 : i);
    const double f = x - i;
    double shift = 0.0;
    if (m_masterGrooveDepth > 0.0f)
        shift += ((1.0 - f) * m_play->groove[i] + f * m_play->groove[(i + 1) % 16]) * m_masterGrooveDepth;
    // The own groove is looked up at the place the master groove has already moved the step to, so
    // this line must stay between the two.
    t += shift;
    if (m_grooveDepth > 0.0f) {
        if (m_grooveMode < 4) {
            shift += swingOffset(static_cast<float>(t), kSwingUnits[m_grooveMode]) * m_grooveDepth;
        } else {
            x = SequencerTiming::positiveMod(SequencerTiming::positiveMod(t, m_barLength) * 4.0, 16.0);
            i = static_cast<int32_t>(x);
            i = i < 0 ? 0 : (i > 15 ? 15 : i);
            const float* table = m_grooveMode == 4 ? kLaidBack : kAhead;
            const double g = x - i;
            shift += (g * table[i + 1] + (1.0 - g) * table[i]) * 0.2 * m_grooveDepth;
        }
    }
    return static_cast<float>(shift);
}

// Queues the event for the lane's current step. The next one is scheduled only when this event
// comes back through handleQueuedEvent, so a lane for which nothing is posted stands still.
void MonoStepSequencer::scheduleStep(int32_t l)
{
    if (!running())
        return;
    const Lane& lane = m_play->patterns[currentPattern()].lanes[l];
    if (!lane.on)
        return;
    const int32_t c = m_stepIndex[l] < 0 ? 0 : (m_stepIndex[l] >= kSteps ? kSteps - 1 : m_stepIndex[l]);
    m_laneStep[l].store(c, std::memory_order_relaxed);
    const double d = kStepLengthBeats[lane.lengthIndex()];
    double t = c * d;
    t += grooveAt(t);
    // The random shift is scaled by the step length, so short steps move by fewer beats than long
    // ones.
    if (m_humanize > 0.0f)
        t += m_random.next() * d * m_humanize * 2.1362956e-5;
    // A thousandth of a sample over, so that float groove offsets cannot truncate an exact
    // sample to the one before it.
    const double ahead = (m_direction[l] == 0 ? t - m_position[l] : m_position[l] - t) + 1e-3 / m_samplesPerBeat;
    // At 24000 samples per beat, a step 0.05 beats ahead is due in 1200 samples. A step whose time
    // has already passed, as a negative groove can cause, gets 0 and plays as soon as possible
    // instead of being lost.
    int32_t time = SequencerTiming::beatsToSamples(ahead, m_samplesPerBeat);
    time = time < 0 ? 0 : time;
    const Step& u = lane.steps[c];
    // A silent step still posts an event, with zero bytes, because the lane's clock depends on one
    // coming back.
    if (!u.on() || !m_laneActive[l]) {
        postEvent(QueuedEvent::midi(0, 0, 0, time, l));
    } else if (lane.type == NoteLane) {
        // The key field carries the step number, not a pitch, and the velocity of 100 is not used.
        // playStep works out both when the event is due, so edits that arrive in the meantime
        // still count.
        postEvent(QueuedEvent::noteOn(Z6NoteEvent::noteOn(static_cast<uint8_t>(c), 100), time, l));
    } else if (lane.type == AutomationLane) {
        uint8_t payload[12] = {};
        std::memcpy(payload + 4, &u.transpose, 4);
        std::memcpy(payload + 8, &u.value, 4);
        postEvent(QueuedEvent::custom(payload, time, l));
    }
    // Any other lane type posts nothing: its clock stands until the next realignment.
}

void MonoStepSequencer::handleQueuedEvent(int32_t time)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    const int32_t l = e.tag();
    switch (e.kind()) {
    case QueueKind::NoteOn:
        if (l >= 0 && l < kLanes)
            playStep(l, e.note().key, time);
        break;
    case QueueKind::Midi:
        // The placeholder of a silent step has zero data bytes. It is not sent on, but it still
        // reaches the advance below.
        if (e.bytes[1] != 0 && e.bytes[2] != 0)
            dispatchQueuedEvent(e);
        break;
    case QueueKind::Custom: break;
    default: return;
    }
    if (!running() || l < 0 || l >= kLanes)
        return;
    const Lane& lane = m_play->patterns[currentPattern()].lanes[l];
    if (!lane.on)
        return;
    const double d = kStepLengthBeats[lane.lengthIndex()];
    const int32_t start = lane.firstStep(), end = lane.endStep();
    int32_t& c = m_stepIndex[l];
    // A turn mirrors the lane's clock about the step it just played, so that the step plays
    // again exactly one step later whatever the cut time.
    if (m_direction[l] == 0) {
        if (c + 1 < end) {
            ++c;
        } else if (lane.pendulum) {
            m_direction[l] = 1;
            // With steps of 0.25 beats, turning on step 15 at position 3.75 gives 4.0; counted
            // backwards from there, the step at 3.75 is 0.25 beats ahead.
            m_position[l] = 2.0 * c * d + d - m_position[l];
        } else {
            // Taking off a whole loop, rather than setting a fixed value, keeps the exact distance
            // to the next step: 3.75 becomes -0.25, and step 0 lies 0.25 beats ahead.
            m_position[l] -= m_loopLength[l];
            c = start;
        }
    } else {
        if (c - 1 >= start) {
            --c;
        } else {
            m_direction[l] = 0;
            // The turn at the front: step 0 at position 0 gives -0.25, so it plays again 0.25
            // beats later on the way up.
            m_position[l] = 2.0 * c * d - d - m_position[l];
            c = start;
        }
    }
    scheduleStep(l);
}

// Works out the step's keys from transpose, chord, input root and lane octave, fits them to the
// scale and sends them at once. Only the note-offs go through the queue.
void MonoStepSequencer::playStep(int32_t l, int32_t stepIndex, int32_t time)
{
    const Lane& lane = m_play->patterns[currentPattern()].lanes[l];
    // The mask keeps the index inside the array, which requires kSteps to be a power of two.
    const Step& u = lane.steps[stepIndex & (kSteps - 1)];
    // The odd slots hold the lane's octave. setData stores the value as it comes, so the range 0
    // to 5 is enforced here.
    int32_t octave = m_play->outputs[2 * l + 1];
    octave = octave < 0 ? 0 : (octave > 5 ? 5 : octave);
    const int32_t o = 12 * octave;
    const int32_t root = inputRoot();
    const int32_t gate = SequencerTiming::beatsToSamples(kGateBeats[gateIndex(u.gate)], m_samplesPerBeat);
    const int32_t transpose = u.transpose < -128 ? -128 : (u.transpose > 128 ? 128 : u.transpose);
    int32_t notes[kChordNotes];
    int32_t count = 0;
    const int32_t chord = chordIndex(u.chord);
    // Without a chord, transpose 0, root 0 and octave 3 give 0 + 24 + 0 + 36 = key 60. Chord notes
    // start 36 semitones lower and add their interval from the table.
    if (chord == 0)
        notes[count++] = transpose + 24 + root + o;
    else
        for (int32_t k = 0; k < kChordNotes; ++k)
            notes[count++] = transpose - 12 + root + kChordIntervals[chord - 1][k] + o;
    // MIDI reads a note-on with velocity 0 as a note-off, so 1 is the lowest value.
    const uint8_t velocity = static_cast<uint8_t>(u.velocity < 1 ? 1 : (u.velocity > 127 ? 127 : u.velocity));
    int32_t played = 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t n = notes[k];
        // Notes on the root's own pitch class are left as they are, whatever the scale. For the
        // others the table is indexed by the distance from the scale root, and the 3 puts the
        // origin on A: key 69 with scale root 0 gives 72, pitch class 0.
        if (SequencerTiming::pitchClass(n - root) != 0)
            n += kScaleCorrection[m_scaleType][SequencerTiming::pitchClass(n - m_scaleRoot + 3)];
        if (n < 0 || n > 127)
            continue; // high octaves with chords and transposition leave the key range
        // Playable keys are packed at the front of the same array. played never gets ahead of k,
        // so no note is overwritten before it is read.
        notes[played++] = n;
        // The note-off goes first so that a key still sounding is struck anew.
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(n), 0};
        toChildren(off);
        Z6NoteEvent on = Z6NoteEvent::noteOn(static_cast<uint8_t>(n), velocity);
        on.flags = 1;
        toChildren(on.bytes());
        // A note-off still queued for this key from an earlier step would cut the new note short.
        postEvent(QueuedEvent::command(QueueCommand::CancelOwnNoteOffsOfKey, static_cast<uint8_t>(n)));
    }
    // The gate counts from the step's own sample, so a step cut late in a block keeps its length.
    const int32_t offTime = time + gate < time ? time : time + gate;
    // Queued only after the loop above is done: when the scale moves two chord notes onto the same
    // key, the second one's cancel would otherwise remove the note-off of the first.
    for (int32_t k = 0; k < played; ++k)
        postEvent(QueuedEvent::ownNoteOff(static_cast<uint8_t>(notes[k]), 0, offTime, -1));
}

// Sends controller 123, All Notes Off, on the first MIDI channel.
void MonoStepSequencer::allNotesOff()
{
    const uint8_t message[3] = {0xB0, 0x7B, 0x00};
    toChildren(message);
}

// Clearing the queue also drops the note-offs waiting in it, so allNotesOff has to follow or
// sounding notes would hang. Directions are left alone here; startKey resets them at the next
// start.
void MonoStepSequencer::stop()
{
    m_running.store(false, std::memory_order_relaxed);
    m_stopPending = false;
    for (int32_t l = 0; l < kLanes; ++l) {
        m_position[l] = -100.0;
        m_laneStep[l].store(-1, std::memory_order_relaxed);
    }
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    allNotesOff();
}

void MonoStepSequencer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    // Parameters, bank and requests are taken before the block runs, and the bank before the
    // requests, so that a realignment already works on the new patterns.
    applyPending();
    takeBank();
    takeRequests();
    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);
    // Positions move only after the base class has processed the block, because steps are
    // scheduled relative to the block's start. Lanes running backwards count down.
    if (running()) {
        const Pattern& p = m_play->patterns[currentPattern()];
        for (int32_t l = 0; l < kLanes; ++l)
            if (p.lanes[l].on && m_position[l] > -99.0)
                m_position[l] += (m_direction[l] == 0 ? frames : -frames) * m_beatsPerSample;
    }
    const int32_t hold = m_holdOff.load(std::memory_order_relaxed);
    if (hold > 0)
        m_holdOff.store(hold > frames ? hold - frames : 0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// MIDI input

void MonoStepSequencer::startKey(uint8_t key)
{
    m_heldKeys.noteOn(key);
    const int32_t pattern = key - kPatternKey;
    const bool changed = pattern != currentPattern();
    m_current.store(pattern, std::memory_order_relaxed);
    const bool wasRunning = running();
    // A fresh start puts all lanes at 0, going forwards. A change of pattern while running keeps
    // positions and directions, so the new pattern carries on from the same place.
    if (!wasRunning)
        for (int32_t l = 0; l < kLanes; ++l) {
            m_position[l] = 0.0;
            m_direction[l] = 0;
        }
    if (changed) {
        updateLoopLengths();
        markDisplay();
    }
    // Pressing the current pattern's key again only adds to the held keys and does not restart the
    // pattern.
    if (wasRunning && !changed)
        return;
    // Must be set before realignLanes, which returns at once when nothing runs.
    m_running.store(true, std::memory_order_relaxed);
    realignLanes();
}

// With latch on the sequence outlives its keys, unless a stop was requested while they were held.
void MonoStepSequencer::releaseKey(uint8_t key)
{
    m_heldKeys.noteOff(key);
    if (m_heldKeys.count.get() == 0 && running() && (!m_latch || m_stopPending))
        stop();
}

bool MonoStepSequencer::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    // Pending values come first, since m_active decides below who handles the event.
    applyPending();
    takeBank();
    if (!m_active)
        return Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    const uint8_t key = bytes[1] & 0x7F;
    const bool noteOn = startsKey(bytes);
    const bool noteOff = endsKey(bytes);
    // Keys from kRootKey up only set the root, so key 62 gives 62 % 12 = 2, and the pattern keys
    // start a pattern. Other keys have no effect, but every note-on ends here and none reaches the
    // base class.
    if (noteOn) {
        if (key >= kRootKey)
            m_inputRoot.store(key % 12, std::memory_order_relaxed);
        else if (key >= kPatternKey && key < kPatternKey + kPatterns)
            startKey(key);
        return true;
    }
    if (noteOff) {
        if (key >= kPatternKey && key < kPatternKey + kPatterns)
            releaseKey(key);
        return true;
    }
    return Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
}

// ---------------------------------------------------------------------------------------
// Data ids

bool MonoStepSequencer::setPatternName(int32_t pattern, const void* data, int32_t length)
{
    // The block includes the terminator, so a name can have 60 characters at most. A refused name
    // still counts as handled and returns true.
    if (!data || length <= 0 || length >= 62)
        return true;
    const char* text = static_cast<const char*>(data);
    const size_t n = strnlen(text, static_cast<size_t>(length));
    if (n >= 62 || n == static_cast<size_t>(length))
        return true; // too long, or no terminator inside the block: the old name stays
    std::memcpy(m_names[pattern], text, n);
    m_names[pattern][n] = 0;
    return true;
}

bool MonoStepSequencer::setData(int32_t id, const void* data, int32_t length)
{
    if (id == kTagPartList)
        return Z6MidiPartArp::setData(id, data, length);
    // Lane type edits still waiting have to land before the new data. Applied afterwards, they
    // would overwrite the types of a pattern that was just loaded.
    syncEditing();
    if (id >= Patt1 && id < Patt1 + kPatterns) {
        // A block shorter than a pattern would be read past its end: refused, the old one stays.
        if (!data || length < static_cast<int32_t>(sizeof(Pattern)))
            return false;
        std::memcpy(&m_live[id - Patt1], data, sizeof(Pattern));
        // Runs before the copy and the hand-over, so m_stored and playback both get the held
        // values.
        holdToRanges(m_live[id - Patt1]);
        m_stored[id - Patt1] = m_live[id - Patt1];
        publish();
        rebuildDisplay();
        return true;
    }
    if (id >= PattName1 && id < PattName1 + kPatterns)
        return setPatternName(id - PattName1, data, length);
    const int32_t laneMenu = laneMenuId(id);
    if (laneMenu >= 0) {
        if (!data || length < 4)
            return false;
        int32_t v = 0;
        std::memcpy(&v, data, 4);
        // Notes already sounding are ended, as the new setting applies to later steps only. The
        // wish travels as a bit, and takeRequests carries it out within process.
        m_requests.fetch_or(RequestAllNotesOff, std::memory_order_acq_rel);
        // Each lane has two neighbouring slots: 'slA3' writes slot 4 and 'slB3' slot 5, the one
        // playStep reads as octave.
        m_outputs[2 * (laneMenu & 3) + (laneMenu >= 4 ? 1 : 0)] = v;
        publish();
        return true;
    }
    switch (id) {
    case OutputsId:
        if (!data || length < static_cast<int32_t>(sizeof m_outputs))
            return false;
        std::memcpy(m_outputs, data, sizeof m_outputs);
        publish();
        return true;
    case ResetId: m_resetFlag.store(true, std::memory_order_relaxed); return true;
    case ImportImageId:
        if (data && length > 0) {
            // Read and merged; what an import makes of the file is not settled, so the
            // patterns stay as they are.
            std::vector<uint8_t> image(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
            MidiFileReader reader(image.data(), length);
            reader.mergeTracks();
        }
        rebuildDisplay();
        return true;
    case ImportPathId:
        // The path is passed on as a C string, so it needs its terminator within the given length.
        if (data && length > 0 && std::memchr(data, 0, static_cast<size_t>(length))) {
            MidiFileReader reader(static_cast<const char*>(data));
            reader.mergeTracks();
        }
        rebuildDisplay();
        return true;
    case GrooveId:
        if (!data || length < static_cast<int32_t>(sizeof m_groove))
            return false;
        std::memcpy(m_groove, data, sizeof m_groove);
        // grooveAt adds these values as beats, so they are held to -4 to 4. NaN and infinity
        // become 0 before they can spread into step times.
        for (float& g : m_groove)
            g = std::isfinite(g) ? (g < -4.0f ? -4.0f : (g > 4.0f ? 4.0f : g)) : 0.0f;
        publish();
        return true;
    case GestureId:
        // The block holds three 32-bit integers. A shorter one is ignored, though the id still
        // counts as handled.
        if (data && length >= 12) {
            int32_t g[3];
            std::memcpy(g, data, sizeof g);
            editGesture(g[0], g[1], g[2]);
        }
        return true;
    case TargetListId:
        if (data && length > 0) {
            // A longer list is cut at the buffer's size; after a shorter one the rest is zeroed,
            // so nothing of the previous list remains.
            const size_t n = static_cast<size_t>(length) < m_targets.size() ? static_cast<size_t>(length)
                                                                            : m_targets.size();
            std::memcpy(m_targets.data(), data, n);
            std::memset(m_targets.data() + n, 0, m_targets.size() - n);
        }
        return true;
    default: break;
    }
    if (id == kTagEdit) {
        if (data && length >= 12) {
            int32_t g[3];
            std::memcpy(g, data, sizeof g);
            editGesture(g[0], g[1], g[2]);
        }
        return true;
    }
    if (id == kTagStopClear) {
        // takeRequests decides later whether this stops at once or waits for the held keys.
        m_requests.fetch_or(RequestStop, std::memory_order_acq_rel);
        return true;
    }
    return false;
}

const void* MonoStepSequencer::getData(int32_t id, int32_t* length)
{
    // Callers may pass no length pointer; the stand-by variable spares the branches below a test.
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    syncEditing();
    if (id >= Patt1 && id < Patt1 + kPatterns) {
        // The caller gets a copy that later edits to m_live do not touch, but the next request for
        // a pattern overwrites it.
        m_answer = m_live[id - Patt1];
        *length = sizeof(Pattern);
        return &m_answer;
    }
    if (id >= PattName1 && id < PattName1 + kPatterns) {
        *length = static_cast<int32_t>(std::strlen(m_names[id - PattName1])) + 1;
        return m_names[id - PattName1];
    }
    const int32_t laneMenu = laneMenuId(id);
    if (laneMenu >= 0) {
        buildLaneMenus(laneMenu & 3);
        return laneMenu >= 4 ? &m_secondMenu : &m_targetMenu;
    }
    switch (id) {
    case OutputsId: *length = sizeof m_outputs; return m_outputs;
    case ResetId: *length = 1; return &m_one;
    case NothingId: return nullptr;
    default: break;
    }
    if (id == kTagInfo) {
        *length = sizeof m_cadi;
        return m_cadi;
    }
    if (id == kTagWindow) {
        refreshDisplay();
        *length = sizeof m_window;
        return m_window;
    }
    if (id == kTagCursor) {
        // Refreshed on request, so the block handed out already includes edits made since the last
        // idle call.
        refreshDisplay();
        updatePlayheads();
        *length = sizeof m_cursor;
        return m_cursor;
    }
    if (id == kTagRedraw) {
        refreshDisplay();
        return &m_redraw;
    }
    if (id == kTagMenu)
        return m_popupOpen ? &m_popup : nullptr;
    *length = 0;
    return nullptr;
}

void MonoStepSequencer::idle()
{
    // Ends the reset signal that setData raised. Lane type edits are then brought in before the
    // refresh, so that the display shows them.
    m_resetFlag.store(false, std::memory_order_relaxed);
    syncEditing();
    refreshDisplay();
    vqDSP::idle();
}

} // namespace Vesk::Z6
