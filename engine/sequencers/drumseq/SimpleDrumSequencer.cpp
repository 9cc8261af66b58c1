/*
 * Runs a ten-lane drum pattern sequencer that turns stored steps into timed note events for its
 * child modules. Each lane keeps one step waiting in the event queue; when that step comes due,
 * handleQueuedEvent sounds it and queues the lane's next one. Editing works on m_patterns, and
 * publish and takeBank carry a copy across to the bank that playback reads. Buttons, data ids and
 * selections leave request bits or pending values, which runPendingOperations carries out at the
 * start of a block. Changes travel back as notice flags, which idle turns into observer calls.
 * Lane positions are beats at the block start, so they move on after the block's events are done.
 */
#include "engine/sequencers/drumseq/SimpleDrumSequencer.h"

#include "engine/core/base/EngineLog.h"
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
#include <cstring>

namespace Vesk::Z6 {

using namespace DrumSeq;

namespace {

using namespace SequencerTags;
using PatternRows::kOnOff;
using PatternRows::kPercent;
const vqParameterTypeString kSpeeds("Half|Normal|Double");
const vqParameterTypeString kSyncs("Beat|1/16|Off");
const vqParameterTypeString kChaining("Off|On");


// The lane each live drum key plays (keys 36..51).
const int8_t kLiveLanes[16] = {0, 2, 1, 3, 1, 7, 4, 7, 4, 6, 5, 6, 6, 9, 6, 8};

// Indexed by notice number: idle sends entry i when flag i of m_notices is set, so the order here
// has to match the notice enum. Lane notices are raised as NoticeLane0 + lane, so their values
// must stay side by side in lane order.
const int32_t kNoticeValues[] = {
    54, 56, 69, vesk::fourCC("cech"), vesk::fourCC("ptch"), vesk::fourCC("pdch"), 57, 58, 59, 60, 61, 62, 63,
    64, 65, 66};


using PatternRows::listIndex;
using PatternRows::stepOf;

// A position brought into -e .. length by whole lengths, in one step whatever the distance.
double foldInto(double pos, double length, double e)
{
    // A NaN or infinite position would survive the modulo and spoil every later step time, so it
    // restarts at 0.
    if (!std::isfinite(pos))
        return 0.0;
    // The fold is shifted by e so that a position just before the start stays slightly negative.
    // With length 4 and e 0.08, 4.1 becomes 0.1, while 7.95 becomes -0.05 and still catches step
    // 0.
    if (pos < -e || pos >= length)
        pos = SequencerTiming::positiveMod(pos + e, length) - e;
    return pos;
}

} // namespace

// One row covers kPatterns consecutive ids from Patt1 on; the row with the null text ends the
// list.
const ModuleDataId SimpleDrumSequencer::kDataIds[] = {
    {SimpleDrumSequencer::Patt1, SimpleDrumSequencer::kPatterns, false, "pattern block: drum pattern 1 to 16"},
    {0, 0, false, nullptr},
};

// ---------------------------------------------------------------------------------------
// Construction and parameters

const SimpleDrumSequencer::Parameters& SimpleDrumSequencer::parameters()
{
    // The laws read the stored values as they stand, as the lane states do.
    constexpr auto latch = [](SimpleDrumSequencer& m, float x) {
        // Switching Latch off while running ends playback unless a pattern key is still held, in
        // which case that key's release will end it. The Play latch is dropped in both cases, or
        // it would keep the pattern going after the release.
        const bool on = x > 0.5f;
        if (!on && m.m_latch && m.running()) {
            if (m.m_heldKeys.count.get() == 0)
                m.stop();
            m.m_playLatched = false;
        }
        m.m_latch = on;
        m.updatePlayStatus();
    };
    constexpr auto speed = [](SimpleDrumSequencer& m, float x) {
        // Index 0, 1 and 2 give half, normal and double speed. The window shrinks as the speed
        // grows, so that window times speed stays 0.04.
        const int32_t i = listIndex(x, 3);
        const float factor = i == 0 ? 0.5f : (i == 2 ? 2.0f : 1.0f);
        m.m_window = i == 0 ? 0.08f : (i == 2 ? 0.02f : 0.04f);
        // prepare applies every stored value again, so an unchanged factor must not ask for the
        // lanes to be placed anew.
        if (factor != m.m_speed) {
            m.m_speed = factor;
            m.request(RequestSpeed);
        }
    };
    constexpr auto triplets = [](SimpleDrumSequencer& m, float x) {
        const bool on = x > 0.5f;
        // Both grids span four beats: 12 steps of 1/3 or 16 of 1/4. The waiting steps belong to
        // the old grid, so a running pattern is located again at once.
        m.m_step = on ? 1.0f / 3.0f : 0.25f;
        m.m_stepsPerLane = on ? 12 : 16;
        if (m.running())
            m.locateLanes(0.0);
    };
    constexpr auto chaining = [](SimpleDrumSequencer& m, float x) {
        const bool on = listIndex(x, 2) == 1;
        if (on)
            m.m_chain.ordered = true;
        m.m_chainingAudio = on;
    };
    constexpr auto lanes = [](SimpleDrumSequencer& m, float) { m.computeLaneStates(m.m_laneStates); };
    constexpr auto onOff = [](SimpleDrumSequencer&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    constexpr auto percent = [](SimpleDrumSequencer&, float x) { return 100.0f * unitValue(x); };
    constexpr const char* kButton = "a button: setParameter acts on it at once and stores 0 again";
    using Shared = PatternRows::Rows<SimpleDrumSequencer>;
// The ids are computed as Solo1 + n - 1 and Mute1 + n - 1, so the enum must keep the lanes
// consecutive and in the order used below. The lane law recomputes every lane, as one solo changes
// the state of the others.
#define SDS_SOLO(n, name) \
    Param(Solo1 + (n)-1, "Solo" #n, name " Solo", &kOnOff, 0.0f).law(lanes).unclamped().applied(onOff)
#define SDS_MUTE(n, name) \
    Param(Mute1 + (n)-1, "Mute" #n, name " Mute", &kOnOff, 0.0f).law(lanes).unclamped().applied(onOff)
#define SDS_PATT(n, shown) \
    Param(Patt1 + (n)-1, "Patt" #n, "Patt " #shown, nullptr, 0.0f) \
        .storedOnly("a data slot: the pattern block travels through setData and getData")
    static constexpr Parameters kList{
        Param(Active, "Active", "Active", &kOnOff, 1.0f)
            .kind(3)
            .law([](SimpleDrumSequencer& m, float x) { m.m_active = x > 0.5f; })
            .unclamped()
            .applied(onOff),
        Param(Play, "Play", "Play", &kOnOff, 0.0f).kind(2).storedOnly(kButton),
        Param(Stop, "Stop", "Stop", &kOnOff, 0.0f).kind(2).storedOnly(kButton),
        Param(Latch, "Latch", "Latch", &kOnOff, 0.0f).kind(2).law(latch).unclamped().applied(onOff),
        Param(GrooveDepth, "GrooveDepth", "Groove", &kPercent, 0.0f)
            .law([](SimpleDrumSequencer& m, float x) { m.m_groove = unitValue(x); })
            .unclamped()
            .applied(percent),
        Param(Speed, "Speed", "Speed", &kSpeeds, 0.5f)
            .kind(2)
            .law(speed)
            .unclamped()
            .applied([](SimpleDrumSequencer&, float x) { return stepOf(x, 3); }),
        Param(Sync, "Sync", "Sync Mode", &kSyncs, 0.0f)
            .kind(2)
            .law([](SimpleDrumSequencer& m, float x) { m.m_sync = listIndex(x, 3); })
            .unclamped()
            .applied([](SimpleDrumSequencer&, float x) { return stepOf(x, 3); }),
        Param(Triplets, "Triplets", "Triplets", &kOnOff, 0.0f).kind(2).law(triplets).unclamped().applied(onOff),
        Param(Dynamics, "Dynamics", "Dynamics", &kPercent, 0.5f)
            .law([](SimpleDrumSequencer& m, float x) { m.m_dynamics = unitValue(x); })
            .unclamped()
            .applied(percent),
        SDS_SOLO(1, "Kick"),
        SDS_SOLO(2, "Snare"),
        SDS_SOLO(3, "Rim"),
        SDS_SOLO(4, "Clap"),
        SDS_SOLO(5, "Closed Hihat"),
        SDS_SOLO(6, "Open Hihat"),
        SDS_SOLO(7, "Hi Tom"),
        SDS_SOLO(8, "Lo Tom"),
        SDS_SOLO(9, "Ride"),
        SDS_SOLO(10, "Crash"),
        SDS_MUTE(1, "Kick"),
        SDS_MUTE(2, "Snare"),
        SDS_MUTE(3, "Rim"),
        SDS_MUTE(4, "Clap"),
        SDS_MUTE(5, "Closed Hihat"),
        SDS_MUTE(6, "Open Hihat"),
        SDS_MUTE(7, "Hi Tom"),
        SDS_MUTE(8, "Lo Tom"),
        SDS_MUTE(9, "Ride"),
        SDS_MUTE(10, "Crash"),
        Shared::dummy1(),
        Shared::dummy2(),
        Param(PattChaining, "PattChaining", "Pattern Chaining", &kChaining, 1.0f)
            .kind(3)
            .law(chaining)
            .unclamped()
            .applied([](SimpleDrumSequencer&, float x) { return stepOf(x, 2); }),
        Param(NoteOffResponse, "NoteOffResponse", "NoteOff Response ", &kOnOff, 0.0f)
            .kind(3)
            .law([](SimpleDrumSequencer& m, float x) { m.m_noteOffResponse = x > 0.5f; })
            .unclamped()
            .applied(onOff),
        SDS_PATT(1, 1),
        SDS_PATT(2, 2),
        SDS_PATT(3, 3),
        SDS_PATT(4, 4),
        SDS_PATT(5, 5),
        SDS_PATT(6, 6),
        SDS_PATT(7, 7),
        SDS_PATT(8, 8),
        SDS_PATT(9, 9),
        SDS_PATT(10, 10),
        SDS_PATT(11, 11),
        SDS_PATT(12, 12),
        SDS_PATT(13, 9),
        SDS_PATT(14, 10),
        SDS_PATT(15, 11),
        SDS_PATT(16, 12),
        Shared::resetNonSaveable(),
    };
#undef SDS_SOLO
#undef SDS_MUTE
#undef SDS_PATT
    return kList;
}

// The edit patterns and the playing bank start with the same factory content, and the hand-over
// object is built from the bank after it is filled. Transport slots 1 (running) and 3 (latch
// status) start at 0 as they are kept up to date here; the others start at -1. Lane positions of
// -100 mark a stopped sequencer.
SimpleDrumSequencer::SimpleDrumSequencer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_patternModel(this), m_multiModel(this), m_play(std::make_unique<Bank>())
{
    for (int32_t p = 0; p < kPatterns; ++p) {
        m_patterns[p] = factoryPattern(p);
        m_play->patterns[p] = m_patterns[p];
    }
    m_toAudio = std::make_unique<LatestValue<Bank>>(*m_play);
    for (auto& l : m_lastPlayed)
        l.store(-1, std::memory_order_relaxed);
    for (auto& t : m_transport)
        t.store(-1, std::memory_order_relaxed);
    m_transport[1].store(0, std::memory_order_relaxed);
    m_transport[3].store(0, std::memory_order_relaxed);
    for (double& p : m_lanePos)
        p = -100.0;
    updateStreamValues(false);
    announcePatternsChanged();
}

SimpleDrumSequencer::~SimpleDrumSequencer() = default;

// A button press is stored and reported, acts, and is then stored and reported as 0, so observers
// see both edges. A value of 0.5 or less is stored without any action. Other parameters go through
// their laws in the base class.
void SimpleDrumSequencer::setParameter(int32_t index, float value)
{
    // Play and Stop are buttons: they act once and read 0 again at once.
    if (index == Play || index == Stop) {
        storeParameter(index, value);
        notifyObserver(vqObserver::KindParameter, index, value);
        if (value > 0.5f) {
            if (index == Play) {
                // The order of these bits does not matter: runPendingOperations has its own fixed
                // order, which clears held keys, latches and then starts.
                request(RequestClearHeld | RequestLatchPlay | RequestStart);
            } else {
                request(RequestUnlatchPlay | RequestStop);
                notice(NoticeStop);
            }
            storeParameter(index, 0.0f);
            notifyObserver(vqObserver::KindParameter, index, 0.0f);
        }
        return;
    }
    DeclaredModule::setParameter(index, value);
    // The step count of a lane differs between the two grids, so whoever shows the patterns has to
    // read them again.
    if (index == Triplets)
        announcePatternsChanged();
    // One range test covers both groups because the mute ids follow the solo ids.
    if (index >= Solo1 && index < Mute1 + kLanes)
        notice(NoticeLanes);
}

// Writes one state per lane: 0 normal, 1 soloed, 2 muted, 3 silenced by another lane's solo, 4
// soloed and muted. Playback relies on states below 2 being the audible ones. With lane A soloed,
// B muted and C untouched the result is 1, 2, 3.
void SimpleDrumSequencer::computeLaneStates(int32_t* states)
{
    // A lane that is both soloed and muted still counts as a solo here, so it silences the others
    // while being silent itself.
    bool anySolo = false;
    for (int32_t l = 0; l < kLanes; ++l)
        anySolo = anySolo || getParameter(Solo1 + l) > 0.5f;
    for (int32_t l = 0; l < kLanes; ++l) {
        const bool solo = getParameter(Solo1 + l) > 0.5f, mute = getParameter(Mute1 + l) > 0.5f;
        if (!anySolo)
            states[l] = mute ? 2 : 0;
        else
            states[l] = solo ? (mute ? 4 : 1) : (mute ? 2 : 3);
    }
}

// Setting each stored value again runs its law, so the member variables agree with the parameters
// before the rates are computed from m_speed. The buttons are left out because they are actions,
// not state. Ends stopped, whatever was playing before.
bool SimpleDrumSequencer::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    for (int32_t i = 0; i < ParamCount; ++i)
        if (i != Dummy1 && i != Dummy2 && i != Play && i != Stop)
            setParameter(i, getParameter(i));
    applyPending();
    computeLaneStates(m_laneStates);
    takeBank();
    updateStreamValues(false);
    // The speed law may just have raised this request; the rates were updated directly above, so
    // nothing is left for it to do.
    m_requests.fetch_and(~RequestSpeed, std::memory_order_acq_rel);
    stop();
    return true;
}

void SimpleDrumSequencer::updateStreamValues(bool onlyWhenKnown)
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    // The negated comparisons also catch NaN. With onlyWhenKnown set, the last good rates stay in
    // use until the host reports a usable tempo and sample rate.
    if (onlyWhenKnown && (!info || !(info->getTempo() > 0.0) || !(info->getSampleRate() > 0.0f)))
        return;
    m_rates.update(info, m_speed);
}

// ---------------------------------------------------------------------------------------
// Notices and hand-over

void SimpleDrumSequencer::announcePatternsChanged()
{
    m_dataChanged.store(true, std::memory_order_release);
    notice(NoticeData);
    m_bankListeners.store(true, std::memory_order_release);
    notice(NoticeSelection);
}

// Copies the whole edit bank, not just the changed pattern, since the back buffer may hold an
// older state of the others. An edit to m_patterns reaches playback only through this call.
void SimpleDrumSequencer::publish()
{
    std::memcpy(m_toAudio->back().patterns, m_patterns, sizeof m_patterns);
    m_toAudio->publish();
}

// Copies only when something new was published. It runs at the start of a block and of a MIDI
// event, so the patterns do not change halfway through either.
void SimpleDrumSequencer::takeBank()
{
    if (m_toAudio->take())
        *m_play = m_toAudio->front();
}

void SimpleDrumSequencer::idle()
{
    // The listeners hear of changes made on the audio thread here, on the editor's side.
    if (m_bankListeners.exchange(false, std::memory_order_acq_rel)) {
        m_multiModel.notify(1);
        m_multiModel.notify(0);
    }
    for (int32_t i = 0; i < NoticeCount; ++i)
        if (m_notices[i].exchange(false, std::memory_order_acq_rel))
            notifyObserver(vqObserver::KindState, kNoticeValues[i], 0.0f);
    vqDSP::idle();
}

void SimpleDrumSequencer::updatePlayStatus()
{
    // Latch outranks the Play latch: 2 for Latch, 1 for Play alone, 0 for neither. The notice goes
    // out only when the value differs from the last one, so callers may call this freely.
    const int32_t status = m_latch ? 2 : (m_playLatched ? 1 : 0);
    if (m_transport[3].exchange(status, std::memory_order_relaxed) != status)
        notice(NoticeTransport);
}

// ---------------------------------------------------------------------------------------
// Playback

double SimpleDrumSequencer::syncPosition(bool fresh, bool keep)
{
    const double current = fresh ? 0.0 : m_position;
    if (keep || m_sync == SyncOff)
        return current;
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    double x = info ? (info->getPosition() - info->getBarStart()) * m_speed : 0.0;
    if (!std::isfinite(x))
        x = 0.0;
    const double length = playPattern().playLength();
    // A pattern at least one bar long and at most 16 beats is aligned over its own length; any
    // other falls back to the bar.
    const double bar = length >= m_rates.barLength && length <= 16.0 ? length : m_rates.barLength;
    if (m_sync == SyncBeat) {
        double p = std::fmod(x, bar);
        // Up to 0.02 beats before the end counts as just before the next start: with a bar of 4,
        // 3.99 becomes -0.01, so step 0 is still ahead and gets played.
        return p > bar - 0.02 ? p - bar : p;
    }
    double p = std::fmod(x, 1.0);
    if (fresh)
        return p > 0.98 ? p - 1.0 : p;
    // Takes only the phase inside the beat from the host and keeps the pattern's own beat count:
    // at 5.3, with the host at 2.75, the result is 5.75.
    return p + std::trunc(current);
}

// Brings the lanes back to one common position. The queued steps still follow the old one, so
// callers go on to locateLanes.
void SimpleDrumSequencer::placeAll(double position)
{
    m_position = position;
    for (double& p : m_lanePos)
        p = position;
}

// Finds the next step of each lane from the position of lane 0 and queues it. offset is how far
// into the block, in beats, the search begins; the lane positions themselves stay relative to the
// block start.
void SimpleDrumSequencer::locateLanes(double offset)
{
    if (!running())
        return;
    // The waiting steps have to go first: each step queues its successor, so a leftover would keep
    // a second chain running in its lane.
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    const double length = playPattern().playLength();
    const double step = m_step;
    const double e = 0.02 / step;
    const double b = m_lanePos[0];
    for (int32_t l = 0; l < kLanes; ++l) {
        double pos = foldInto(b, length, e);
        const double y = (pos + offset > 0.0 ? pos + offset : 0.0) / step;
        // The cap keeps the conversion to an integer within range however large the position is.
        const int32_t i = y > 1e6 ? 1000000 : static_cast<int32_t>(y);
        // A step just passed by no more than the tolerance is still taken, otherwise the next one
        // is. With steps of 0.25 the tolerance is 0.08 of a step: position 1.01 gives 4.04 and
        // step 4, position 1.1 gives 4.4 and step 5.
        int32_t index = std::fmod(y, 1.0) <= e ? i : i + 1;
        // A pattern longer than its steps leaves positions past the last step: those wrap.
        if (index >= m_stepsPerLane) {
            index = 0;
            pos -= length;
        }
        m_lanePos[l] = pos;
        m_stepIndex[l] = index;
        scheduleLaneStep(l);
    }
}

// Queues the lane's current step and moves m_stepIndex to the one after it. A lane must have one
// step waiting at a time, so this is called once per located lane and once per step played.
void SimpleDrumSequencer::scheduleLaneStep(int32_t l)
{
    if (!running())
        return;
    const Pattern& p = playPattern();
    int32_t s = m_stepIndex[l];
    // An index left from the 16-step grid can lie past the end of the 12-step one; it goes back to
    // step 0.
    s = s < 0 ? 0 : (s >= m_stepsPerLane ? 0 : s);
    const double t = s * static_cast<double>(m_step);
    const double a = std::fmod(t, 0.5);
    const int32_t q = static_cast<int32_t>(4.0 * a);
    // Groove delays the steps that lie off the half beats. On the 1/4 grid step 1 has a = 0.25 and
    // q = 1, a shift of about 0.0833 beats, so full groove moves it from 0.25 to 0.3333; steps 0
    // and 2 stay in place.
    const double swing = q == 0 ? 0.333333 * a : (q == 1 ? 0.08333325 - 0.333333 * (a - 0.25) : 0.0);
    // Distance from the block start to the step, in beats. The last term is a thousandth of a
    // sample and lifts a result that rounding left just below a whole sample.
    const double ahead = t + swing * m_groove - m_lanePos[l] + 1e-3 / m_rates.samplesPerBeat;
    int32_t time = SequencerTiming::beatsToSamples(ahead, m_rates.samplesPerBeat);
    // A step already slightly passed plays at once instead of at a negative time.
    time = time < 0 ? 0 : time;
    const Step& u = p.lanes[l].steps[s];
    // A silent step is queued too, with key 0: the lane goes on only because each due event queues
    // the next.
    const bool sounds = u.on() && m_laneStates[l] < 2;
    const int32_t level = u.clampedLevel();
    // Dynamics widens the gap between the levels. At 0.5 they give 64, 96 and 127; at 0 they are
    // all 127, and at 1 they are 1, 64 and 127.
    const int32_t velocity = level == 0 ? 127 - static_cast<int32_t>(126.0f * m_dynamics)
                                        : (level == 1 ? 127 - static_cast<int32_t>(63.0f * m_dynamics) : 127);
    Z6NoteEvent note = Z6NoteEvent::noteOn(static_cast<uint8_t>(sounds ? kFirstLaneNote + l : 0),
                                           static_cast<uint8_t>(velocity));
    note.flags = 1;
    // The step number travels in sliceIndex and the lane in the event's tag; handleQueuedEvent
    // reads both back.
    note.sliceIndex = s;
    postEvent(QueuedEvent::noteOn(note, time, l));
    if (++s >= m_stepsPerLane) {
        s = 0;
        // The position moves to the next round as soon as the last step is queued, though that
        // step has yet to sound. With length 4, step 15 queued at 3.5 leaves -0.5, and step 0 is
        // then measured from the right side of the wrap.
        m_lanePos[l] -= p.playLength();
    }
    m_stepIndex[l] = s;
    notice(NoticeMoved);
}

void SimpleDrumSequencer::handleQueuedEvent(int32_t time)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    // The chain chose a new pattern on the previous round's last step. The first event after that
    // is given up, and every lane is placed in the new pattern from this event's time.
    if (m_chainSwitch) {
        m_chainSwitch = false;
        placeAll(m_position);
        // The block may have begun before the pattern's end: from 3.98 with an offset of 0.02 the
        // search reaches 4.0, which wraps to step 0 at position -0.02, so the step falls exactly
        // on this event.
        locateLanes(time * m_rates.beatsPerSample);
        announcePatternsChanged();
        return;
    }
    if (e.kind() != QueueKind::NoteOn)
        return;
    const int32_t l = e.tag();
    if (l < 0 || l >= kLanes)
        return;
    const Z6NoteEvent n = e.note();
    const int32_t step = n.sliceIndex;
    m_lastPlayed[l].store(step, std::memory_order_relaxed);
    if (n.key != 0) {
        // The time is in seconds from the block start, which works because process moves the
        // history on by the length of each block. Only a new trigger reaches the children as a
        // drum note.
        const int32_t r = m_triggers.registerTrigger(static_cast<float>(time / m_rates.sampleRate), l * 100,
                                                     n.velocity);
        if (r == TriggerHistory::NewTrigger) {
            Z6NoteEvent drum = Z6NoteEvent::noteOn(n.key, n.velocity);
            drum.kind = EventKind::ExtendedNoteOn;
            drum.flags = 1;
            drum.trigger = 1;
            drum.pan = 0.5f;
            drum.brightness = 1.0f;
            drum.decay = 1.0f;
            drum.length = 0.0f;
            drum.extra = 0.0f;
            toChildren(drum.bytes());
            notice(NoticeLane0 + l);
        } else if (r == TriggerHistory::OtherNote) {
            const uint8_t off[3] = {0x80, n.key, 0x80};
            toChildren(off);
        } else {
            engineLog(LogMask::Sequencer, "DrumSeq: double trigger detected and blocked [ patt %d, lane %d ]",
                      currentPattern(), l);
        }
    }
    // Any step but the first and last proves that the pattern has really been playing. Without
    // this, a start close to the end would move the chain on at once.
    if (m_chainingAudio && step >= 1 && step <= m_stepsPerLane - 2)
        m_patternPlayed = true;
    if (!running())
        return;
    // The last lane decides for all, so the chain advances once per round. m_current changes here
    // already, but the lanes are placed anew with the next event.
    if (m_chainingAudio && m_patternPlayed && step == m_stepsPerLane - 1 && l == kLanes - 1) {
        const int32_t next = m_chain.next(currentPattern());
        m_patternPlayed = false;
        if (next != currentPattern()) {
            m_current.store(next, std::memory_order_relaxed);
            m_chainSwitch = true;
        }
    }
    scheduleLaneStep(l);
}

// Resets playback and may be called when nothing runs. Held keys and the Play latch are left
// alone, so a request to end latched play has to clear the latch separately.
void SimpleDrumSequencer::stop()
{
    m_running.store(false, std::memory_order_relaxed);
    m_stopRequested = false;
    m_stopPending = false;
    m_chainSwitch = false;
    m_triggers.clear();
    m_chain.clear();
    for (double& p : m_lanePos)
        p = -100.0;
    m_lanePosition0.store(-100.0f, std::memory_order_relaxed);
    m_position = 0.0;
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    // Controller 123 is All Notes Off, so that notes still sounding in the children end as well.
    const uint8_t allOff[3] = {0xB0, 0x7B, 0x00};
    toChildren(allOff);
    updatePlayStatus();
    notice(NoticeMoved);
}

void SimpleDrumSequencer::padNote(int32_t lane, uint8_t velocity, uint8_t trigger)
{
    Z6NoteEvent pad = Z6NoteEvent::noteOn(static_cast<uint8_t>(kFirstLaneNote + lane), velocity);
    pad.trigger = trigger;
    toChildren(pad.bytes());
}

// Takes the whole set of requests at once and works through it in the order of the tests below,
// not in the order of the calls. Stopping comes before starting, so a stop and a start met in one
// block end up playing.
void SimpleDrumSequencer::runPendingOperations()
{
    const uint32_t r = m_requests.exchange(0, std::memory_order_acq_rel);
    // A drop discards everything taken along with it, and the pending selection and audition too.
    if (r & RequestDrop) {
        if (running() || m_stopRequested)
            stop();
        m_pendingSelection.store(-1, std::memory_order_relaxed);
        m_pendingAudition.store(-1, std::memory_order_relaxed);
        m_playLatched = false;
        updatePlayStatus();
        return;
    }
    if (r & RequestSpeed) {
        updateStreamValues(false);
        if (running()) {
            // Keeps the beat reached so far; only the distances in samples have changed with the
            // new rate.
            placeAll(m_lanePos[0]);
            locateLanes(0.0);
        }
    }
    if (r & RequestStopWhenHeld) {
        if (m_heldKeys.count.get() > 0)
            m_stopPending = true;
        stop();
    }
    if (r & RequestUnlatchPlay) {
        m_playLatched = false;
        updatePlayStatus();
    }
    if (r & RequestStop)
        stop();
    // Set by the release of a pattern key. Since it waits until here, a key for another pattern
    // arriving first can withdraw it in switchPattern and playback carries on without a gap.
    if (m_stopRequested)
        stop();
    // Must come before the start: with chaining on, a key still counted as held would make
    // patternKeyOn extend the chain and return without starting.
    if (r & RequestClearHeld)
        m_heldKeys.allNotesOff();
    if (r & RequestLatchPlay) {
        // Latching before the start keeps the simulated key below from being counted as held, as
        // no release will follow it.
        m_playLatched = true;
        updatePlayStatus();
    }
    if (r & RequestStart) {
        const int32_t p = currentPattern();
        // A start is played as a pattern key for the current pattern, so it takes the same path as
        // MIDI. The pattern is remembered because the later release must name the same key even if
        // the chain has moved on.
        const uint8_t on[3] = {0x92, static_cast<uint8_t>(kPatternKey + p), m_lastVelocity};
        m_lastStarted = p;
        handleMidiEvent(on, 0, false);
    }
    if ((r & RequestRelease) && !m_playLatched) {
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(kPatternKey + m_lastStarted), 0};
        handleMidiEvent(off, 0, false);
    }
    const int32_t selection = m_pendingSelection.exchange(-1, std::memory_order_relaxed);
    // Values below kPatterns select a pattern; the next kPatterns values toggle one in the chain.
    // With 16 patterns, 2 selects index 2 and 18 toggles index 2.
    if (selection >= 0) {
        const int32_t before = currentPattern();
        if (selection < kPatterns) {
            m_current.store(selection, std::memory_order_relaxed);
            m_chain.clear();
            if (running() && selection != before) {
                placeAll(m_position);
                locateLanes(0.0);
            }
            if (m_chainingAudio)
                m_chain.append(selection);
        } else if (selection < 2 * kPatterns) {
            const int32_t p = selection - kPatterns;
            m_current.store(p, std::memory_order_relaxed);
            if (m_chain.count() == 0)
                m_chain.append(p);
            else if (m_chain.contains(p))
                m_chain.remove(p);
            else
                m_chain.append(p);
            // Toggling leaves the current pattern as it was while the chain has entries. When the
            // last one is removed, the pattern just toggled becomes the current one.
            if (m_chain.count() > 0)
                m_current.store(before, std::memory_order_relaxed);
            else if (running() && p != before) {
                placeAll(m_position);
                locateLanes(0.0);
            }
        }
        announcePatternsChanged();
    }
    if (r & RequestRelocate) {
        if (running()) {
            // Positions below -99 are the stopped marker, not a beat, so m_position stands in for
            // them.
            placeAll(m_lanePos[0] > -99.0 ? m_lanePos[0] : m_position);
            locateLanes(0.0);
        }
    }
    const int32_t audition = m_pendingAudition.exchange(-1, std::memory_order_relaxed);
    // Auditions obey mute and solo, and use the velocity of a middle-level step. There is a single
    // pending slot, so the last of several requests in one block wins.
    if (audition >= 0 && audition < kLanes && m_laneStates[audition] < 2)
        padNote(audition, static_cast<uint8_t>(127 - static_cast<int32_t>(63.0f * m_dynamics)), 1);
}

// New parameters and patterns are taken in before the pending operations, which may start or
// relocate playback with them. The base class then handles the block while the positions still
// refer to its start; moving them earlier would shift every step queued meanwhile.
void SimpleDrumSequencer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    applyPending();
    takeBank();
    runPendingOperations();
    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);
    const int32_t runningNow = running() ? 1 : 0;
    if (runningNow) {
        const double advance = frames * m_rates.beatsPerSample;
        // m_position keeps counting up, while the lane positions drop back by the pattern length
        // each round; locateLanes folds it when it is used.
        m_position += advance;
        for (double& p : m_lanePos)
            p += advance;
        m_lanePosition0.store(static_cast<float>(m_lanePos[0]), std::memory_order_relaxed);
        // Adding 4 keeps a start just before the beat usable: -0.01 becomes 3.99 and shows as beat
        // 3.
        const double beat = std::fmod(m_position + 4.0, 4.0);
        m_beat.store(std::isfinite(beat) && beat >= 0.0 ? static_cast<int32_t>(beat) : 0, std::memory_order_relaxed);
    }
    if (m_transport[1].exchange(runningNow, std::memory_order_relaxed) != runningNow)
        notice(NoticeTransport);
    m_triggers.advance(static_cast<float>(frames / m_rates.sampleRate));
}

void SimpleDrumSequencer::transportChanged(uint32_t flags, double jump)
{
    // Kept from before the update so that a tempo change can be told apart from a move of the
    // transport below.
    const double beatsPerSample = m_rates.beatsPerSample;
    updateStreamValues(true);
    if (flags & veskPlugin::TransportFlag::Stopped) {
        m_hostPlaying = false;
        stop();
    } else if (flags & veskPlugin::TransportFlag::Started) {
        m_hostPlaying = true;
    }
    if (running() && transportMoved(flags, jump)) {
        // With Sync set to Off this returns the present position, so a jump of the host then only
        // queues the steps anew.
        placeAll(syncPosition(false, false));
        locateLanes(0.0);
    } else if (running() && m_rates.beatsPerSample != beatsPerSample) {
        // The next steps were queued in samples of the old tempo: place them again from the
        // same beat, as a change of Speed does.
        placeAll(m_lanePos[0]);
        locateLanes(0.0);
    }
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// MIDI input

void SimpleDrumSequencer::switchPattern(int32_t p, uint8_t status)
{
    const int32_t before = currentPattern();
    m_current.store(p, std::memory_order_relaxed);
    double position;
    if (!running()) {
        m_running.store(true, std::memory_order_relaxed);
        // Without a playing host there is nothing to align with, so the start is at 0. The running
        // flag has to be set before, as locateLanes returns early without it.
        position = syncPosition(true, !m_hostPlaying);
    } else if (p == before) {
        return;
    } else {
        // Note-on status 0x91, MIDI channel 2, changes pattern without leaving the current
        // position; other channels align with the host again.
        position = syncPosition(false, status == 0x91);
    }
    placeAll(position);
    locateLanes(0.0);
    m_stopRequested = false;
    if (p != before)
        announcePatternsChanged();
}

void SimpleDrumSequencer::patternKeyOn(uint8_t key, uint8_t velocity, uint8_t status)
{
    const int32_t p = key - kPatternKey;
    m_lastVelocity = velocity;
    if (m_chainingAudio) {
        m_chain.append(p);
        m_bankListeners.store(true, std::memory_order_release);
        notice(NoticeSelection);
        // With chaining on and another key already down, the new pattern waits its turn in the
        // chain instead of taking over.
        if (m_heldKeys.count.get() > 0) {
            if (!m_playLatched)
                m_heldKeys.noteOn(key);
            return;
        }
        // With Play latched no keys are counted as held, so the length of the chain shows whether
        // this key joins others. The first key still switches at once.
        if (m_playLatched && running() && m_chain.count() > 1)
            return;
    }
    if (!m_playLatched)
        m_heldKeys.noteOn(key);
    switchPattern(p, status);
}

// Releasing a key takes its pattern out of the chain, and playback goes on while other keys are
// down. A latch also keeps it going unless a stop is pending.
void SimpleDrumSequencer::patternKeyOff(uint8_t key)
{
    m_heldKeys.noteOff(key);
    if (m_chainingAudio) {
        m_chain.remove(key - kPatternKey);
        m_bankListeners.store(true, std::memory_order_release);
        notice(NoticeSelection);
    }
    if (m_heldKeys.count.get() > 0)
        return;
    if ((m_latch || m_playLatched) && !m_stopPending)
        return;
    if (running())
        m_stopRequested = true;
}

// Pattern keys and the live drum keys are handled here, and with the module active all other keys
// are swallowed too. An inactive module passes everything to the base class. Reads up to three
// bytes, so the caller must supply a full message.
bool SimpleDrumSequencer::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    applyPending();
    takeBank();
    if (!m_active)
        return Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    const uint8_t kind = bytes[0] & 0xF0;
    const uint8_t key = bytes[1] & 0x7F;
    const bool noteOn = startsKey(bytes);
    const bool noteOff = endsKey(bytes);
    if (noteOn || noteOff) {
        if (key >= kPatternKey && key < kPatternKey + kPatterns) {
            if (noteOn)
                patternKeyOn(key, bytes[2], bytes[0]);
            else
                patternKeyOff(key);
        } else if (key >= 36 && key <= 51) {
            // Several keys can share a lane: keys 42 and 44 both give lane 4, the closed hi-hat. A
            // lane silenced by mute or solo ignores its live keys as well.
            const int32_t lane = kLiveLanes[key - 36];
            if (m_laneStates[lane] < 2) {
                if (noteOn) {
                    padNote(lane, bytes[2], 0);
                    notice(NoticeLane0 + lane);
                } else if (m_noteOffResponse) {
                    const uint8_t off[3] = {0x80, static_cast<uint8_t>(kFirstLaneNote + lane), 0x80};
                    toChildren(off);
                }
            }
        }
        return true;
    }
    // Controllers 120 and 123, All Sound Off and All Notes Off, stop the sequencer and are still
    // passed on.
    if (kind == EventKind::MidiController && (key == 120 || key == 123)) {
        stop();
        return Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    }
    return Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
}

// ---------------------------------------------------------------------------------------
// Data ids

bool SimpleDrumSequencer::setData(int32_t id, const void* data, int32_t length)
{
    if (id >= Patt1 && id < Patt1 + kPatterns) {
        // A block shorter than its masks announce is refused: the pattern stays as it was.
        if (!decode(static_cast<const uint8_t*>(data), length, m_patterns[id - Patt1]))
            return false;
        publish();
        announcePatternsChanged();
        return true;
    }
    switch (id) {
    case ResetId: return true;
    // With data this starts the current pattern without latching it, so ReleaseId can end it;
    // without data it only forgets the held keys.
    case StartId: request(data ? (RequestClearHeld | RequestStart) : RequestClearHeld); return true;
    case ReleaseId: request(RequestRelease); return true;
    case PlayId: request(RequestClearHeld | RequestStart | RequestLatchPlay); return true;
    case StopId: request(RequestUnlatchPlay | RequestStop); return true;
    case AuditionId:
        if (data && length == 4) {
            int32_t lane = 0;
            std::memcpy(&lane, data, 4);
            if (lane >= 0 && lane < kLanes)
                m_pendingAudition.store(lane, std::memory_order_relaxed);
        }
        return true;
    default: break;
    }
    if (id == kTagUntrigger) {
        request(RequestRelease);
        return true;
    }
    if (id == kTagPlay) {
        request(RequestClearHeld | RequestStart | RequestLatchPlay);
        return true;
    }
    if (id == kTagStop) {
        request(RequestUnlatchPlay | RequestStop);
        return true;
    }
    if (id == kTagPrepare) {
        // Non-zero drops whatever is pending; zero leaves the pending operations to the next
        // block, which runs them before anything else.
        if (data && length == 1 && *static_cast<const uint8_t*>(data) != 0)
            request(RequestDrop);
        return true;
    }
    if (id == kTagPartList)
        return Z6MidiPartArp::setData(id, data, length);
    if (id == kTagStopClear) {
        request(RequestStopWhenHeld);
        return true;
    }
    return false;
}

// Answers live in members, so a pointer stays valid but its content changes with the next query of
// that kind. The pattern ids share one buffer: copy a block before asking for another.
const void* SimpleDrumSequencer::getData(int32_t id, int32_t* length)
{
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    if (id >= Patt1 && id < Patt1 + kPatterns) {
        *length = encode(m_patterns[id - Patt1], m_answer);
        return m_answer;
    }
    switch (id) {
    case ResetId: *length = 1; return &m_one;
    case LaneStatesId:
        // Computed into a separate array, so a query does not write into the states playback is
        // reading.
        computeLaneStates(m_laneStatesAnswer);
        *length = sizeof m_laneStatesAnswer;
        return m_laneStatesAnswer;
    case PatternModelId: *length = sizeof m_patternModel; return &m_patternModel;
    case MultiPatternModelId: *length = sizeof m_multiModel; return &m_multiModel;
    // Leaves the switch to share the transport answer below with kTagTransport.
    case TransportId: break;
    default:
        if (id == kTagBeat) {
            m_beatAnswer = m_beat.load(std::memory_order_relaxed);
            *length = 4;
            return &m_beatAnswer;
        }
        if (id == kTagCurrentPosition) {
            if (!running())
                return nullptr;
            m_curpAnswer = m_lanePosition0.load(std::memory_order_relaxed);
            *length = 4;
            return &m_curpAnswer;
        }
        if (id != kTagTransport) {
            *length = 0;
            return nullptr;
        }
    }
    for (int32_t i = 0; i < 7; ++i)
        m_transportAnswer[i] = m_transport[i].load(std::memory_order_relaxed);
    *length = sizeof m_transportAnswer;
    return m_transportAnswer;
}

// ---------------------------------------------------------------------------------------
// Editing side, through the models

void SimpleDrumSequencer::updateLaneActivity(int32_t p)
{
    Pattern& pattern = m_patterns[p];
    for (int32_t l = 0; l < kLanes; ++l) {
        Lane& lane = pattern.lanes[l];
        const bool was = lane.on != 0;
        lane.on = lane.anyStepOn() ? 1 : 0;
        // When the first step of an empty lane is switched on in the playing pattern, the pattern
        // gets the full four beats and the lane the present step count. The lanes are then located
        // again at the next block.
        if (!was && lane.on && p == currentPattern() && running()) {
            pattern.length = 4.0f;
            lane.stepCount = stepsPerLane();
            request(RequestRelocate);
        }
    }
}

} // namespace Vesk::Z6
