/*
 * Plays the variations by queueing one slice event ahead and sending it to the children as an
 * extended note when it comes due. Keys and requests choose the variation and start or stop the
 * loop; findNext picks an event, schedule queues it, and handleQueuedEvent sounds it and schedules
 * its follower. m_positionAudio is the beat at the start of the block, so queued offsets count
 * from there and process advances it last. Edited variations arrive through takeBank, recorded
 * ones go back at the end of the block. A changed pattern needs its m_restart and m_end recomputed
 * and then a new search, because a queued note names its event by index.
 */
#include "engine/sequencers/slices/SliceSequencer.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

using namespace SequencerTags;
using namespace SequencerTiming;

using PatternRows::kOnOff;
using PatternRows::kPercent;
using PatternRows::kSpeeds;
const vqParameterTypeString kGrids("1/32|1/16T|1/16|1/8T");
const vqParameterTypeInt kVariationSelect("%d", nullptr, 0, 11, 1);
const vqParameterTypeInt kKeyShift("%d", nullptr, 0, 42, 0);
const vqParameterTypeString kViewParams("Level|Pitch|Filter|Decay|Pan|Reverse");
// recordNote turns the position in this list into a step in beats, so the order here and the chain
// of cases there must change together.
const vqParameterTypeString kEditGrids("Off|1/64|1/32|1/16|1/32T|1/16T|1/8T");
const vqParameterTypeString kEditTools("Smart Tool|Mute Tool|Delete Tool|Zoom Tool");
const vqParameterTypeString kNoteRanges("Trigger Loop|Transp.Loop|Play Slices");

using PatternRows::kHidden;
using PatternRows::kSetting;
constexpr int32_t kText = vesk::fourCC("text");


// Pattern beats per host beat, in the order of the speed list: at 4.0 a host bar of four beats
// covers 16 beats of the pattern.
const double kSpeedFactors[5] = {4.0, 2.0, 1.0, 0.5, 0.25};
// Grid steps in beats, entry for entry with kGrids: 1/16 is a quarter of a beat, 1/8T a third.
const float kGridBeats[4] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f};

constexpr int32_t kTagAccent = vesk::fourCC("acnt");

using PatternRows::listIndex;
using PatternRows::stepOf;
using PatternRows::unit;

double quantizeShift(double t, double grid)
{
    // Written as a negated comparison so that a grid that is no number is refused as well; the
    // shift is then 0 and the time stays as it is.
    if (!(grid >= 0.1) || !std::isfinite(t))
        return 0.0;
    const double k = std::floor(t / grid);
    const double r = t - k * grid;
    const double u = (k + 1.0) * grid - t;
    return r <= u ? -r : u;
}

// Both conditions matter: the wrap arithmetic subtracts or divides by the loop length, so a loop
// end at or before the loop start must not play.
bool playable(const SliceVariation& v) { return v.count > 0 && v.loopLength() > 0.0; }

} // namespace

// The row of zeros ends the table. The flag is true for the rows that take a path and false for
// those that take a block or a file image.
const ModuleDataId SliceSequencer::kDataIds[] = {
    {SliceSequencer::Variation1, SliceSequencer::kVariations, false, "pattern block: variation 1 to 12"},
    {SliceSequencer::ImportRexFile, 1, true,
     "REX loop: the path of a .rx2/.rex file whose slices become the variations"},
    {SliceSequencer::ImportMidiId, 1, false, "Standard MIDI File image, imported into the edited variation"},
    {SliceSequencer::ImportMidiAllId, 1, false, "Standard MIDI File image, imported into every variation"},
    {SliceSequencer::ImportPathId, 1, true, "Standard MIDI File path, imported into the edited variation"},
    {SliceSequencer::ImportPathAllId, 1, true, "Standard MIDI File path, imported into every variation"},
    {0, 0, false, nullptr},
};

// ---------------------------------------------------------------------------------------
// Construction and parameters

const SliceSequencer::Parameters& SliceSequencer::parameters()
{
    // The laws read the stored values as they stand.
    constexpr auto latch = [](SliceSequencer& m, float x) {
        // Switching latch off ends a loop that no key holds. A loop with a key still down plays on
        // until noteOff finds the held count at 0.
        const bool on = x >= 0.5f;
        if (!on && m.m_playingAudio) {
            m.m_hostStarted = false;
            if (m.m_heldCount == 0)
                m.stop();
        }
        m.m_latch = on;
        m.reportLatch();
    };
    constexpr auto speed = [](SliceSequencer& m, float x) {
        const double factor = kSpeedFactors[listIndex(x, 5)];
        // While playing, the new factor is stored and the rest left to prelude, which updates the
        // rates, takes a new start position and seeks in one go. With nothing playing there is no
        // queued note to move, so the rates change at once.
        if (factor != m.m_speed) {
            m.m_speed = factor;
            if (m.m_playingAudio)
                m.m_resync = true;
            else
                m.updateRates();
        }
    };
    constexpr auto quantize = [](SliceSequencer& m, int32_t index, float x) {
        if (index == HQDepth)
            m.m_quantizeDepth = unit(x);
        else
            m.m_quantizeGrid = kGridBeats[listIndex(x, 4)];
        // Depth and grid both move the effective times, so the note already queued stands at an
        // outdated offset and has to be placed again.
        if (m.m_playingAudio)
            m.seek();
    };
    constexpr auto noteRange = [](SliceSequencer& m, float x) {
        const int32_t mode = listIndex(x, 3);
        if (mode != TransposeLoop)
            m.m_transposition = 0;
        // In this mode noteOff passes keys from kBaseKey + 12 up to the children and no longer
        // takes them out of m_held. A loop held by such keys alone would never see its count reach
        // 0, so it is ended here.
        if (mode == PlaySlices && m.m_noteRange != PlaySlices && m.m_playingAudio && !m.m_latch && m.m_heldCount > 0) {
            bool low = false;
            for (int32_t k = 0; k < 128; ++k)
                low = low || (m.m_held[k] && k < kBaseKey + 12);
            if (!low) {
                std::memset(m.m_held, 0, sizeof m.m_held);
                m.m_heldCount = 0;
                m.stop();
            }
        }
        // Set last, because the test above needs the previous mode to tell a real change from a
        // repeated value.
        m.m_noteRange = mode;
    };
    constexpr auto onOff = [](SliceSequencer&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    constexpr auto percent = [](SliceSequencer&, float x) { return 100.0f * unit(x); };
    using PatternRows::kRandomizer;
    constexpr const char* kView = "the editor's view: the display reads it where it draws";
    constexpr const char* kUnread = "kept with the patch; nothing reads it";
    using Shared = PatternRows::Rows<SliceSequencer>;
// The ids are formed as Variation1 + n - 1, so the twelve enumerators must stay consecutive; the
// same holds for the names below.
#define SS_VARIATION(n) \
    Param(Variation1 + (n)-1, "VARIATION" #n, "Variation " #n, nullptr, 0.0f) \
        .storedOnly("a data slot: the variation block travels through setData and getData")
#define SS_NAME(n) \
    Param(VariationName1 + (n)-1, "VARIATIONNAME" #n, "Variation Name " #n, nullptr, 0.0f) \
        .tag(kText) \
        .storedOnly("a data slot: the variation's name travels through setData and getData")
    static constexpr Parameters kList{
        Shared::active(),
        Param(Latch, "Latch", "Latch On/Off", &kOnOff, 0.0f).kind(kSetting).law(latch).unclamped().applied(onOff),
        Param(Speed, "Speed", "Speed", &kSpeeds, 0.5f)
            .kind(kSetting)
            .law(speed)
            .unclamped()
            .applied([](SliceSequencer&, float x) { return stepOf(x, 5); }),
        Shared::sync(),
        Param(Keytrack, "Keytrack", "Keytracking", &kPercent, 1.0f)
            .storedOnly("kept with the patch; nothing reads it, the slices do not follow the key"),
        Shared::grooveDepth<unit>(),
        Shared::grooveMode(),
        Param(HQDepth, "HQDepth", "Quantize Depth", &kPercent, 0.0f).law(quantize).unclamped().applied(percent),
        Param(HQGrid, "HQGrid", "Quantize Grid", &kGrids, 0.67f)
            .kind(kSetting)
            .law(quantize)
            .unclamped()
            .applied([](SliceSequencer&, float x) { return stepOf(x, 4); }),
        Shared::dummy1(),
        Shared::dummy2(),
        // The variation the editor shows, followed while nothing plays.
        Param(ViewVari, "ViewVari", "Edit Variation", &kVariationSelect, 0.0f)
            .kind(kHidden)
            .law([](SliceSequencer& m, float x) {
                // During playback the keys decide which variation sounds, and noteOn itself writes
                // this parameter to move the view. Only a stopped sequencer takes its current
                // variation from here.
                if (!m.m_playingAudio)
                    m.m_current.store(listIndex(x, kVariations), std::memory_order_relaxed);
            })
            .unclamped()
            .applied([](SliceSequencer&, float x) { return stepOf(x, kVariations); }),
        Param(ViewShift, "ViewShift", "Display Shift", &kPercent, 0.0f).kind(kHidden).storedOnly(kView),
        Param(ViewZoom, "ViewZoom", "Display Zoom", &kPercent, 0.01f).kind(kHidden).storedOnly(kView),
        Param(ViewKey, "ViewKey", "Keyboard Shift", &kKeyShift, 1.0f).kind(kHidden).storedOnly(kView),
        Param(ViewParam, "ViewParam", "Show Parameter", &kViewParams, 0.0f).kind(kHidden).storedOnly(kView),
        Param(AutoGrid, "AutoGrid", "Edit Grid", &kEditGrids, 0.5f)
            .kind(kHidden)
            .storedOnly("read where used: the grid of edits"),
        Param(KeyFollow, "KeyFollow", "KeyFollow", &kOnOff, 1.0f).kind(kHidden).storedOnly(kUnread),
        Shared::positionFollow(),
        Param(EditTool, "EditTool", "Edit Tool", &kEditTools, 0.0f).kind(kHidden).storedOnly("the editor's tool"),
        Param(RandParamDepth, "RandParamDepth", "K.E.L.V.O Depth", &kPercent, 0.3f)
            .kind(kHidden)
            .storedOnly(kRandomizer),
        Param(RandParamReorder, "RandParamReorder", "K.E.L.V.O Reorder", &kOnOff, 1.0f)
            .kind(kHidden)
            .storedOnly(kRandomizer),
        Shared::randomLevel(),
        Param(RandParamPit, "RandParamPit", "K.E.L.V.O Pitch", &kOnOff, 0.0f).kind(kHidden).storedOnly(kRandomizer),
        Param(RandParamFil, "RandParamFil", "K.E.L.V.O Filter", &kOnOff, 0.0f).kind(kHidden).storedOnly(kRandomizer),
        Param(RandParamDec, "RandParamDec", "K.E.L.V.O Decay", &kOnOff, 0.0f).kind(kHidden).storedOnly(kRandomizer),
        Shared::randomPan(),
        Param(RandParamRev, "RandParamRev", "K.E.L.V.O Reverse", &kOnOff, 0.0f).kind(kHidden).storedOnly(kRandomizer),
        Param(NoteRange, "NoteRange", "Note Range", &kNoteRanges, 0.0f)
            .kind(kSetting)
            .law(noteRange)
            .unclamped()
            .applied([](SliceSequencer&, float x) { return stepOf(x, 3); }),
        SS_VARIATION(1),
        SS_VARIATION(2),
        SS_VARIATION(3),
        SS_VARIATION(4),
        SS_VARIATION(5),
        SS_VARIATION(6),
        SS_VARIATION(7),
        SS_VARIATION(8),
        SS_VARIATION(9),
        SS_VARIATION(10),
        SS_VARIATION(11),
        SS_VARIATION(12),
        Param(SliceTags, "SLICE_TAGS", "Slice Tags", nullptr, 0.0f)
            .storedOnly("a data slot: the slice tags travel through setData and getData"),
        SS_NAME(1),
        SS_NAME(2),
        SS_NAME(3),
        SS_NAME(4),
        SS_NAME(5),
        SS_NAME(6),
        SS_NAME(7),
        SS_NAME(8),
        SS_NAME(9),
        SS_NAME(10),
        SS_NAME(11),
        SS_NAME(12),
        Param(ImportRexFile, "IMPORT_REXFILE", "Import RexFile", nullptr, 0.0f)
            .tag(kText)
            .storedOnly("a data slot: setData takes the loop's path"),
        Shared::resetNonSaveable(),
    };
#undef SS_VARIATION
#undef SS_NAME
    return kList;
}

// The editor and the audio side each get a random generator with its own seed, so draws on one
// side do not disturb the state of the other.
SliceSequencer::SliceSequencer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_editRandom(Random15::seedFor(0x534C4943u)),
      m_writer(std::make_unique<MidiFileWriter>(65536)),
      m_model(this),
      m_display(SlicePattern::kDisplayBytes, 0),
      m_transfer(SliceVariation::kBytes, 0),
      m_audioRandom(Random15::seedFor(0x534C4944u))
{
    for (int32_t i = 0; i < kVariations; ++i) {
        std::snprintf(m_names[i], sizeof m_names[i], "Variation %d", i + 1);
        // -1 means that no event can begin a new pass; takeBank fills in the real index when a
        // variation arrives.
        m_restart[i] = -1;
    }
    // Two one-way exchanges: m_toAudio brings edited variations to takeBank, m_fromAudio carries
    // recorded ones back from process.
    m_toAudio = std::make_unique<LatestValue<Bank>>();
    m_fromAudio = std::make_unique<LatestValue<Recorded>>();
    PatternRows::reapply(*this);
    updateRates();
    applyPending();
}

SliceSequencer::~SliceSequencer() = default;

void SliceSequencer::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    switch (index) {
    case GrooveDepth:
    case GrooveMode: m_grooveStale.store(true, std::memory_order_relaxed); break;
    case ViewVari:
    case ViewParam:
        // Choosing another variation ends the running randomize series, whose starting pattern
        // belonged to the variation shown before.
        if (index == ViewVari)
            m_randomizeSeries.store(false, std::memory_order_relaxed);
        m_displayDirty.store(true, std::memory_order_relaxed);
        break;
    default: break;
    }
}

// Pending parameters and variations are taken before the rates are computed, since the speed is
// one of them. The closing stop clears the queue, whose offsets were counted in samples of the
// former stream settings.
bool SliceSequencer::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    PatternRows::reapply(*this);
    applyPending();
    takeBank();
    updateRates();
    stop();
    return true;
}

void SliceSequencer::updateRates() { m_rates.update(getStreamInfo(), m_speed); }

void SliceSequencer::transportChanged(uint32_t flags, double jump)
{
    applyPending();
    // The old rate is kept to detect a tempo change that comes without a jump in position.
    const double beatsPerSample = m_rates.beatsPerSample;
    updateRates();
    if (flags & veskPlugin::TransportFlag::Stopped) {
        m_hostStarted = false;
        m_restartMark = false;
        stop();
    }
    if (flags & veskPlugin::TransportFlag::Started)
        m_restartMark = true;
    // m_insideNotify is set while toOwner calls the owner. A transport change the owner raises in
    // answer would otherwise seek again in the middle of start or stop.
    if (m_playingAudio && !m_insideNotify && transportMoved(flags, jump)) {
        m_positionAudio = startPosition(false);
        seek();
    } else if (m_playingAudio && !m_insideNotify && m_rates.beatsPerSample != beatsPerSample) {
        // The next slice was queued in samples of the old tempo: place it again from the
        // same beat.
        seek();
    }
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// Owner and timing helpers

void SliceSequencer::toOwner(int32_t tag, const void* data, int32_t length)
{
    if (vqDSP_Parent* owner = getOwner()) {
        m_insideNotify = true;
        owner->setData(tag, data, length);
        m_insideNotify = false;
    }
}

// The state is 2 for latch, 1 for a start by the host and 0 for neither, latch taking precedence.
// The exchange raises the notice just when the state differs from the last one reported.
void SliceSequencer::reportLatch()
{
    const int32_t state = m_latch ? 2 : (m_hostStarted ? 1 : 0);
    if (m_latchState.exchange(state, std::memory_order_relaxed) != state)
        m_noticeTransport.store(true, std::memory_order_relaxed);
}

// The phase is the distance from the bar start in pattern beats: host position 9.5 in a bar that
// began at 8, at speed 2, gives 3.0. Without stream information it is 0. syncPosition weighs it
// against the sync mode, the present position and the loop bounds.
double SliceSequencer::startPosition(bool starting) const
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double phase = info ? (info->getPosition() - info->getBarStart()) * m_speed : 0.0;
    const SliceVariation& p = m_play[m_current.load(std::memory_order_relaxed)];
    return syncPosition(m_sync, starting, phase, m_positionAudio, m_rates.barLength, p.loopStart, p.loopEnd);
}

// The depth scales the pull to the grid: an event at 1.1 with grid 0.25 and depth 0.5 plays at
// 1.05, halfway to the line. The stored time is untouched, so lowering the depth restores the
// original feel.
double SliceSequencer::effectiveTime(double t) const { return t + m_quantizeDepth * quantizeShift(t, m_quantizeGrid); }

float SliceSequencer::groove(double t)
{
    // At depth 0 the generator is not drawn from and the owner is not asked.
    if (m_grooveDepth <= 0.0f)
        return 0.0f;
    float curve[16];
    const float* master = m_grooveMode == GrooveMaster ? masterGroove(getOwner(), curve) : nullptr;
    // A step that is no number would carry into the slice's time: such a curve counts as none.
    for (int32_t i = 0; master && i < 16; ++i)
        if (!std::isfinite(curve[i]))
            master = nullptr;
    return grooveOffset(m_grooveMode, t, m_rates.barLength, master, m_audioRandom) * m_grooveDepth;
}

// Reads the owner's 16-step accent curve at the present position, four steps to the beat, blending
// neighbouring steps. Position 5.1 is beat 1.1 of the four, so x = 4.4 and the result is 0.6 of
// step 4 plus 0.4 of step 5; step 15 blends into step 0. No curve, an answer that is not 64 bytes
// or a result that is no number count as full accent.
float SliceSequencer::accent()
{
    int32_t length = 0;
    vqDSP_Parent* owner = getOwner();
    const void* answer = owner ? owner->getData(kTagAccent, &length) : nullptr;
    if (!answer || length != 64)
        return 1.0f;
    float table[16];
    std::memcpy(table, answer, sizeof table);
    const double x = positiveMod(m_positionAudio, 4.0) * 4.0;
    const int32_t i = static_cast<int32_t>(x) & 15;
    const double f = x - std::floor(x);
    const double a = (1.0 - f) * table[i] + f * table[(i + 1) % 16];
    return std::isfinite(a) ? static_cast<float>(a < 0.0 ? 0.0 : (a > 1.0 ? 1.0 : a)) : 1.0f;
}

// ---------------------------------------------------------------------------------------
// Step engine

void SliceSequencer::findNext()
{
    const SliceVariation& p = playVariation();
    const int32_t current = m_current.load(std::memory_order_relaxed);
    m_positionAudio = wrapIntoLoop(m_positionAudio, p.loopStart, p.loopEnd);
    m_next = -1;
    for (int32_t i = 0; i < p.count; ++i) {
        const double t = effectiveTime(p.events[i].time);
        // The tolerance of 0.02 beat keeps an event that sits on the position, or was just passed
        // through rounding. Its offset may come out negative, which schedule raises to its lower
        // limit.
        if (t > m_positionAudio - 0.02 && t < p.loopEnd) {
            m_next = i;
            break;
        }
    }
    // Nothing is left in this pass, so the position moves back by one loop and the restart event
    // lies ahead of it. In a loop from 0 to 4, position 3.9 becomes -0.1 and an event at 0 is due
    // 0.1 beat later. A position already below 0 is not moved back again.
    if (m_next < 0 && m_positionAudio >= 0.0 && m_restart[current] >= 0) {
        m_positionAudio -= p.loopLength();
        m_next = m_restart[current];
    }
}

// Replaces the queued slice by one that fits the present position and pattern. Call it after
// anything that changes the position, the pattern, the effective times or the rates.
void SliceSequencer::seek()
{
    if (!playable(playVariation())) {
        if (m_playingAudio)
            stop();
        return;
    }
    // Without the clear, the slice queued earlier would sound as well as the new one.
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    findNext();
    if (m_playingAudio)
        schedule(0);
}

// Queues the event at m_next, at a sample offset counted from the start of the block. With the
// position at 1.0, an event at 1.5, no groove and 20000 samples per beat the offset is 10000. cut
// is the earliest offset allowed: a follower pulled forward by groove or quantize is not placed
// before the event just handled.
void SliceSequencer::schedule(int32_t cut)
{
    const SliceVariation& p = playVariation();
    if (!playable(p)) {
        stop();
        return;
    }
    // With no event to play the queue stays empty, and process takes over wrapping the position at
    // the loop end.
    if (m_next < 0 || m_next >= p.count) {
        m_next = -1;
        return;
    }
    const double t = effectiveTime(p.events[m_next].time);
    const int32_t offset = beatsToSamples(groove(t) + t - m_positionAudio, m_rates.samplesPerBeat);
    const int32_t velocity = static_cast<int32_t>(127.0f * accent());
    // The key is a placeholder. The note carries the accent as its velocity and the indexes of
    // event and variation, from which handleQueuedEvent looks up the slice when it is due.
    const Z6NoteEvent note = Z6NoteEvent::noteOn(0, static_cast<uint8_t>(velocity));
    m_lastScheduled = m_next;
    postEvent(
        QueuedEvent::noteOn(note, offset < cut ? cut : offset, m_next, m_current.load(std::memory_order_relaxed)));
}

// Sends one slice as an extended note, which has room for the event's values beside key and
// velocity. Velocity is clamped to 0..127; the gain stays 1, since the event's level is already
// part of the velocity.
void SliceSequencer::sendSlice(const SliceEvent& e, int32_t velocity, float reverseLength)
{
    const int32_t key = e.slice + 48;
    if (key < 0 || key > 255)
        return; // no slice note can name it
    Z6NoteEvent out = Z6NoteEvent::noteOn(static_cast<uint8_t>(key),
                                          static_cast<uint8_t>(velocity < 0 ? 0 : (velocity > 127 ? 127 : velocity)));
    out.kind = EventKind::ExtendedNoteOn;
    // Rounded to the nearest semitone both ways: -1 is two octaves down.
    float semitones = std::floor(e.pitch * 24.0f + 0.5f);
    // The transposition is added after rounding. Being a whole number of semitones, it leaves the
    // result whole.
    if (m_noteRange == TransposeLoop)
        semitones += static_cast<float>(m_transposition);
    out.pitchOffset = semitones;
    out.gain = 1.0f;
    out.trigger = 1;
    // Brings -1..1 to 0..1, so the centre is sent as 0.5.
    out.pan = (e.pan + 1.0f) * 0.5f;
    out.brightness = e.filter;
    out.decay = e.decay;
    out.length = reverseLength;
    out.extra = 1.0f;
    sendToChildren(out.bytes());
}

void SliceSequencer::handleQueuedEvent(int32_t time)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    if (e.kind() != QueueKind::NoteOn)
        return;
    const int32_t index = e.tag();
    // Plays the key of the current variation again as a press and release. Status 0x91 marks the
    // press as the sequencer's own, so noteOn does not take a new start position for it.
    if (index == kSelfTrigger) {
        if (!m_recording.load(std::memory_order_relaxed)) {
            const uint8_t key = static_cast<uint8_t>(kBaseKey + m_current.load(std::memory_order_relaxed));
            const uint8_t on[3] = {0x91, key, m_keyVelocity};
            const uint8_t off[3] = {0x81, key, 0};
            handleMidiEvent(on, 0, false);
            handleMidiEvent(off, 0, false);
        }
        return;
    }
    SliceVariation& p = playVariation();
    const int32_t current = m_current.load(std::memory_order_relaxed);
    if (e.readInt(40) != current || index < 0 || index >= p.count)
        return; // the variation changed since: the seek that followed schedules anew
    // While the recorder is armed, the events the loop reaches are removed instead of played.
    // Removal shifts the indexes behind it, so the restart and end indexes are recomputed and the
    // next event is searched afresh rather than taken as index + 1.
    if (m_recording.load(std::memory_order_relaxed) && m_armed) {
        SlicePattern::erase(p, index);
        m_restart[current] = SlicePattern::restartIndex(p);
        m_end[current] = SlicePattern::endIndex(p);
        m_recordedDirty = true;
        if (!playable(p)) {
            stop();
            return;
        }
        findNext();
        schedule(time);
        return;
    }
    const SliceEvent& ev = p.events[index];
    // A muted event makes no sound, but the code below still steps on from it, so the loop keeps
    // its timing.
    if (!(m_lastScheduled >= 0 && m_lastScheduled < p.count && p.events[m_lastScheduled].muted())) {
        // The accent velocity is scaled by the event's level: 127 at level 0.78 gives 99.
        const int32_t velocity = static_cast<int32_t>(static_cast<float>(e.bytes[2]) * ev.level);
        const double now = m_positionAudio + time * m_rates.beatsPerSample;
        float reverse = 0.0f;
        // A reversed slice is told how many beats it has until the next event. Behind the last
        // event of the pass, that is the restart event one loop later: at beat 3.5 of a loop from
        // 0 to 4 with the restart event at 0, the length is 0 + 4 - 3.5 = 0.5.
        if (ev.reversed()) {
            const int32_t following = index + 1;
            const int32_t restart = m_restart[current] >= 0 ? m_restart[current] : 0;
            const double at = following < m_end[current] ? effectiveTime(p.events[following].time)
                                                         : effectiveTime(p.events[restart].time) + p.loopLength();
            reverse = static_cast<float>(at - now);
        }
        const int32_t key = ev.slice + 48;
        // The history sees the trigger time in seconds within this block. process moves it on by
        // the block's length, so triggers in different blocks stay comparable.
        const int32_t result = m_triggers.registerTrigger(static_cast<float>(time / m_rates.sampleRate), index, key);
        if (result == TriggerHistory::DoubleTrigger) {
            engineLog(LogMask::Sequencer, "SliceSeq: double trigger detected and blocked [ patt %d, eve %d ]", current,
                      index);
        } else if (key >= 0 && key <= 255) {
            // The note-off goes out before the new slice. At velocity 0 it is sent alone, so the
            // event ends the key without starting anything.
            if (result == TriggerHistory::OtherNote || velocity <= 0) {
                const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 128};
                sendToChildren(off);
            }
            if (velocity > 0)
                sendSlice(ev, velocity, reverse);
            m_playingEvent.store(index, std::memory_order_relaxed);
        }
    }
    if (!m_playingAudio)
        return;
    // Having passed the last event before the loop end, the position goes back by one loop in the
    // middle of the block. In a loop of 4 beats, position 3.8 becomes -0.2, and a restart event at
    // 0 is due 0.2 beat after the block's start.
    m_next = index + 1;
    if (m_next >= p.count || p.loopEnd <= p.events[m_next].time) {
        m_positionAudio -= p.loopLength();
        m_next = m_restart[current];
        m_noticeEvent.store(true, std::memory_order_relaxed);
    }
    schedule(time);
}

// m_playingAudio must be set before seek, which would otherwise find the next event without
// queueing it. The owner is told of the start first and then given the start position in beats.
void SliceSequencer::start()
{
    m_playingAudio = true;
    m_playing.store(true, std::memory_order_relaxed);
    const uint8_t on = 1;
    toOwner(kTagPlay, &on, 1);
    m_positionAudio = startPosition(true);
    const float at = static_cast<float>(m_positionAudio);
    toOwner(kTagStart, &at, sizeof at);
    m_noticeTransport.store(true, std::memory_order_relaxed);
    seek();
}

// Ends playback and silences the children with controller 123. The owner hears of it just when
// something was playing; clearing the queue, the trigger history and the pending stop happens in
// any case.
void SliceSequencer::stop()
{
    m_stopPending = false;
    if (m_playingAudio) {
        const uint8_t off = 0;
        toOwner(kTagPlay, &off, 1);
    }
    m_playingAudio = false;
    m_playing.store(false, std::memory_order_relaxed);
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    m_triggers.clear();
    const uint8_t allOff[3] = {0xB0, 123, 0};
    sendToChildren(allOff);
    m_next = -1;
    m_playingEvent.store(-1, std::memory_order_relaxed);
    m_noticeEvent.store(true, std::memory_order_relaxed);
    m_noticeTransport.store(true, std::memory_order_relaxed);
    reportLatch();
}

// ---------------------------------------------------------------------------------------
// MIDI input

bool SliceSequencer::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    if (!bytes)
        return false;
    // Parameters and variations still waiting are taken first, so a note that arrives before the
    // next process call starts the newest pattern.
    applyPending();
    takeBank();
    if (!m_active)
        return Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
    const uint8_t kind = bytes[0] & 0xF0;
    const bool engineNote = kind == EventKind::NoteOn;
    const uint8_t raw = bytes[1] & 0x7F;
    if ((engineNote || kind == 0x90) && bytes[2] > 0) {
        noteOn(raw, bytes[2] & 0x7F, bytes, bytes[0] == 0x91);
        return true;
    }
    // Note-ons with velocity 0 also land here, as they failed the test above, and count as
    // releases.
    if (engineNote || kind == 0x90 || kind == 0x80) {
        if (m_recording.load(std::memory_order_relaxed) && !m_feeding) {
            // Velocity-0 note-ons reach the recorder (key 47 disarms); note-offs end there.
            if (kind != 0x80 && raw == kBaseKey + 11)
                m_armed = false;
            return true;
        }
        noteOff(raw, bytes, fromHost);
        return true;
    }
    if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123))
        stop();
    return Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
}

void SliceSequencer::noteOn(uint8_t raw, uint8_t velocity, const uint8_t* bytes, bool selfTrigger)
{
    if (m_recording.load(std::memory_order_relaxed) && !m_feeding) {
        recordNote(raw, velocity);
        return;
    }
    if (raw < kBaseKey)
        return;
    // Engine notes carry a key offset behind the first four bytes. A plain MIDI message is three
    // bytes long, so those bytes may be read for the engine's kind only.
    int32_t offset = 0;
    if ((bytes[0] & 0xF0) == EventKind::NoteOn)
        std::memcpy(&offset, bytes + 4, sizeof offset);
    offset = offset < -127 ? -127 : (offset > 127 ? 127 : offset);
    // Kept per incoming key, so that noteOff arrives at the same shifted key and releases what was
    // pressed here.
    m_keyOffset[raw] = offset;
    const int32_t key = raw + offset;
    if (key < kBaseKey || key > 127)
        return;
    if (key < kBaseKey + 12) {
        const int32_t n = key - kBaseKey;
        const int32_t previous = m_current.exchange(n, std::memory_order_relaxed);
        setParameter(ViewVari, static_cast<float>(n) / 11.0f);
        m_noticePattern.store(true, std::memory_order_relaxed);
        // A loop started by the host is not tied to keys, so its variation keys are not counted.
        // The test of m_held keeps the count right when a key is pressed twice without a release.
        if (!m_hostStarted && !m_held[key]) {
            m_held[key] = true;
            ++m_heldCount;
        }
        m_keyVelocity = velocity;
        if (!m_playingAudio) {
            start();
        } else if (previous != n) {
            // Changing the variation during playback takes a new start position, except for the
            // sequencer's own trigger, which keeps the running one. Pressing the key of the
            // variation already playing leaves the loop undisturbed.
            if (!selfTrigger)
                m_positionAudio = startPosition(false);
            seek();
        }
        // Cancels the stop a release may have requested just before, so moving from one key to the
        // next within a block does not interrupt the loop.
        m_stopPending = false;
        return;
    }
    if (m_noteRange == PlaySlices) {
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(key), velocity};
        sendToChildren(on);
        return;
    }
    if (!m_held[key]) {
        m_held[key] = true;
        ++m_heldCount;
    }
    // Key kBaseKey + 24 plays untransposed, and kBaseKey + 31 gives +7 semitones. sendSlice
    // applies the value in the transposing mode alone.
    m_transposition = key - kBaseKey - 24;
    m_stopPending = false;
    if (!m_playingAudio)
        start();
}

void SliceSequencer::noteOff(uint8_t raw, const uint8_t* bytes, bool fromHost)
{
    if (raw < kBaseKey)
        return;
    const int32_t key = raw + m_keyOffset[raw];
    if (key < kBaseKey || key > 127)
        return;
    if (m_noteRange == PlaySlices && key >= kBaseKey + 12) {
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
        sendToChildren(off);
        return;
    }
    if (m_held[key]) {
        m_held[key] = false;
        --m_heldCount;
    }
    // The stop is left to the next prelude, so that a new key can still cancel it. m_clearMark
    // lets a release stop the loop once despite latch.
    if (m_heldCount == 0 && !m_hostStarted && (!m_latch || m_clearMark)) {
        m_clearMark = false;
        m_stopPending = true;
    }
    (void)bytes;
    (void)fromHost;
}

// Records a key at the running position. Key kBaseKey + 11 arms removal instead of recording a
// slice; any other key is inserted as an event, and the loop is started first if need be.
void SliceSequencer::recordNote(uint8_t key, uint8_t velocity)
{
    if (key == kBaseKey + 11) {
        m_armed = true;
        return;
    }
    if (velocity == 0)
        return;
    if (!m_playingAudio)
        start();
    const int32_t current = m_current.load(std::memory_order_relaxed);
    SliceVariation& p = m_play[current];
    // Brings the position into the loop. It can lie outside, for instance below the loop start
    // just after a wrap.
    double at = positiveMod(m_positionAudio - p.loopStart, p.loopLength() > 0.0 ? p.loopLength() : 4.0) + p.loopStart;
    const double latest = p.loopEnd - 0.05;
    at = at < 0.0 ? 0.0 : (at > latest ? latest : at);
    const int32_t grid = listIndex(getParameter(AutoGrid), 7);
    // The step in beats for each entry of the edit grid list. Off uses a step so small that the
    // rounding below leaves the time practically as played; with 1/16, a note at 1.13 goes to 1.25
    // and one at 1.1 to 1.0.
    const double step = grid == 0 ? 0.00001
                                  : (grid == 1   ? 0.0625
                                     : grid == 2 ? 0.125
                                     : grid == 3 ? 0.25
                                     : grid == 4 ? 1.0 / 12.0
                                     : grid == 5 ? 1.0 / 6.0
                                                 : 1.0 / 3.0);
    at = step * std::floor(at / step + 0.5);
    // The inverse of the mapping in sendSlice, so the recorded slice sounds the key that was
    // played.
    const int32_t slice = key - 48;
    SliceEvent e = SlicePattern::defaultEvent(static_cast<float>(at), slice, queryDefaultVelocity(this));
    e.source = slice >= 0 && slice < SliceVariation::kEvents ? m_playTags[slice] : 0;
    // A full variation drops the note and stays as it was.
    if (SlicePattern::insert(p, e) < 0)
        return;
    m_restart[current] = SlicePattern::restartIndex(p);
    m_end[current] = SlicePattern::endIndex(p);
    m_recordedDirty = true;
    // The slice number is stored before the request bit is set. prelude reads them in the opposite
    // order and so finds the number that belongs to the request.
    m_requestedAudition.store(slice, std::memory_order_relaxed);
    m_requests.fetch_or(RequestAudition, std::memory_order_acq_rel);
    seek();
}

// ---------------------------------------------------------------------------------------
// Blocks

void SliceSequencer::takeBank()
{
    if (!m_toAudio->take())
        return;
    const Bank& bank = m_toAudio->front();
    std::memcpy(m_playTags, bank.tags, sizeof m_playTags);
    const int32_t current = m_current.load(std::memory_order_relaxed);
    bool currentChanged = false;
    bank.takeInto(m_play, m_playVersions, [&](int32_t i) {
        m_restart[i] = SlicePattern::restartIndex(m_play[i]);
        m_end[i] = SlicePattern::endIndex(m_play[i]);
        currentChanged = currentChanged || i == current;
    });
    if (currentChanged && m_playingAudio)
        seek();
}

void SliceSequencer::prelude()
{
    // Fetches and clears the request bits in one step, so a request made meanwhile waits for the
    // next call and none is handled twice.
    const uint32_t r = m_requests.exchange(0, std::memory_order_acq_rel);
    // Preparing overrides the other requests of this call, which are dropped.
    if (r & RequestPrepare) {
        if (m_stopPending || m_playingAudio)
            stop();
        m_resync = false;
        m_hostStarted = false;
        reportLatch();
        return;
    }
    if (r & RequestZ6zz) {
        // With keys still down, the next release that empties the held count is to end the loop
        // even under latch.
        if (m_heldCount > 0)
            m_clearMark = true;
        stop();
    }
    if (r & (RequestRecordOn | RequestRecordOff)) {
        const bool on = (r & RequestRecordOn) != 0;
        m_recording.store(on, std::memory_order_relaxed);
        m_armed = false;
        m_noticeTransport.store(true, std::memory_order_relaxed);
        if (!on && m_playingAudio && !m_latch)
            stop();
    }
    if (r & RequestStop) {
        m_hostStarted = false;
        m_recording.store(false, std::memory_order_relaxed);
        stop();
    }
    if ((r & RequestStopUnlessHost) && m_playingAudio && !m_hostStarted)
        stop();
    if (r & RequestClearHeld) {
        std::memset(m_held, 0, sizeof m_held);
        m_heldCount = 0;
    }
    // The deferred part of a speed change: rates first, because the start position and the queued
    // offset depend on them.
    if (m_resync && m_playingAudio) {
        m_resync = false;
        updateRates();
        m_positionAudio = startPosition(false);
        seek();
    }
    // Carries out the stop requested by a release, before the variation requests below, so that
    // these can start the loop again.
    if (m_stopPending)
        stop();
    const bool recording = m_recording.load(std::memory_order_relaxed);
    const int32_t pressed = (r & (RequestTrigger | RequestPlay)) ? m_requestedVariation.exchange(-1) : -1;
    // The host-started state is set before the key is fed, so noteOn does not count it as held and
    // its later release does not end the loop.
    if (r & RequestPlay) {
        std::memset(m_held, 0, sizeof m_held);
        m_heldCount = 0;
        m_hostStarted = true;
        reportLatch();
    }
    if (!recording) {
        // Marks the notes below as relayed requests, which the recorder must not take for played
        // ones.
        m_feeding = true;
        if (pressed >= 0 && pressed < kVariations) {
            m_lastRelayed.store(pressed, std::memory_order_relaxed);
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(kBaseKey + pressed), m_keyVelocity};
            handleMidiEvent(on, 0, false);
        }
        if (r & RequestUntrigger) {
            const int32_t last = m_lastRelayed.load(std::memory_order_relaxed);
            if (last >= 0 && !m_hostStarted) {
                // A note-on with velocity 0, which handleMidiEvent treats as the release of the
                // variation pressed last.
                const uint8_t off[3] = {0x90, static_cast<uint8_t>(kBaseKey + last), 0};
                handleMidiEvent(off, 0, false);
            }
        }
        m_feeding = false;
    }
    if (r & RequestAudition) {
        const int32_t slice = m_requestedAudition.exchange(-1);
        if (slice != -1) {
            const SliceEvent e = SlicePattern::defaultEvent(0.0f, slice, SliceEvent::kImportLevel);
            sendSlice(e, static_cast<int32_t>(e.level * 127.0f), 0.0f);
        }
    }
    if (r & RequestFollow)
        follow();
}

// Shifts the display so that the playing position stays visible, unless the user is dragging.
void SliceSequencer::follow()
{
    if (!m_playingAudio || !m_positionFollow || m_dragging.load(std::memory_order_relaxed))
        return;
    const float z = getParameter(ViewZoom);
    const float s = getParameter(ViewShift);
    // w is the visible width in beats: 16 at zoom 0 and about 0.81 at zoom 1. The window begins at
    // (16 - w) x shift.
    const double w = 0.8066667 / (0.94958335 * z * z + 0.050416667);
    const double p = positiveMod(m_positionAudio, 16.0);
    // Moves by w / 16 once the position is 0.1 beat outside the window. With w = 4 and shift 0,
    // position 4.2 raises the shift to 0.25 and the window becomes 3..7. A larger distance is
    // covered over several calls.
    if (p > w + (16.0 - w) * s + 0.1)
        setParameter(ViewShift, static_cast<float>(std::min(s + w / 16.0, 1.0)));
    else if (p < (16.0 - w) * s - 0.1)
        setParameter(ViewShift, static_cast<float>(std::max(s - w / 16.0, 0.0)));
}

void SliceSequencer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    // Settings, then variations, then requests: what a request starts in this block already uses
    // the newest pattern and values.
    applyPending();
    takeBank();
    prelude();

    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);

    if (m_playingAudio) {
        // Moved after the events are handled, since handleQueuedEvent and schedule count their
        // offsets from the block's start.
        m_positionAudio += frames * m_rates.beatsPerSample;
        const SliceVariation& p = playVariation();
        // With an event ahead, handleQueuedEvent does the wrapping; this covers a loop with none.
        // Position 9 in a loop from 0 to 4 gives ceil(1.25) = 2 loops and becomes 1. The tiny
        // addend makes a position exactly on the loop end wrap to the start.
        if (m_next < 0 && p.loopLength() > 0.0 && m_positionAudio >= p.loopEnd)
            m_positionAudio -= p.loopLength() * std::ceil((m_positionAudio - p.loopEnd + 1e-12) / p.loopLength());
        follow();
    }
    m_triggers.advance(static_cast<float>(frames / m_rates.sampleRate));
    // Hands the variation back once per block, however many events were recorded or removed in it.
    if (m_recordedDirty) {
        m_recordedDirty = false;
        const int32_t current = m_current.load(std::memory_order_relaxed);
        handBackRecorded(*m_fromAudio, current, m_playVersions[current], m_recordedSerial, m_play[current]);
    }
    // Publishes the position for readers outside the audio thread, which must not read
    // m_positionAudio itself.
    m_position.store(m_positionAudio, std::memory_order_relaxed);
}

} // namespace Vesk::Z6
