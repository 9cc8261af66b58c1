/*
 * Plays one of twelve piano-roll patterns as a single line of notes, started, switched and
 * transposed by incoming keys. Playback is a chain: relocate() finds the event due at the current
 * position, schedule() queues that note with its release, and handleQueuedEvent() sends it and
 * schedules its successor. The process() call first takes in parameters, edited patterns and
 * requests from other threads, then runs the queue through its base class and moves the position
 * on. Patterns cross between editor and playback as whole copies with versions, and recorded ones
 * go back the same way. Whatever changes the pattern, position, speed or tempo while playing has
 * to end in relocate(), because the queued note was computed from the old values.
 */
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"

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
#include <cstring>

namespace Vesk::Z6 {

namespace {

using namespace SequencerTags;
using namespace SequencerTiming;

using PatternRows::kOnOff;
using PatternRows::kPercent;
using PatternRows::kSpeeds;
const vqParameterTypeString kScales("Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
const vqParameterTypeString kGrids("1/32|1/16T|1/16|1/8T");
const vqParameterTypeInt kPhraseSelect("%d", nullptr, 0, 11, 1);
const vqParameterTypeInt kKeyShift("%d", nullptr, 0, 64, 12);
const vqParameterTypeString kViewBars("Bar 1+2|Bar 3+4");
const vqParameterTypeString kViewPages("Velocity|Filter|Decay|Pan|Glide");
const vqParameterTypeString kNoteRanges("Trigger Phrase|Transpose Phrase|Play Notes");
const vqParameterTypeString kEditTools("Draw Tool|Smart Tool|Mute Tool|Delete Tool");
const vqParameterTypeString kFillModes("Off|Auto Fill|While Held");

using PatternRows::kHidden;
using PatternRows::kSetting;


// Picked by the position in the speed list; the default setting of 0.5 lands on the middle entry,
// factor 1.
const float kSpeedFactors[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
// Grid steps in beats of a quarter note, in the order of kGrids: a sixteenth is 0.25 and a
// sixteenth triplet 1/6.
const float kGridBeats[4] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f};


using PatternRows::listIndex;
using PatternRows::stepOf;

// Undoes the packing in schedule(), which stores the float's bits in an integer slot of the queued
// event. The bits are copied and not converted, because a conversion would turn a lateness of
// -0.25 into 0.
float latenessOf(const QueuedEvent& e)
{
    float f = 0.0f;
    const int32_t bits = e.readInt(40);
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

const ModuleDataId MonoPianoRoll::kDataIds[] = {
    {MonoPianoRoll::Phrase1, MonoPianoRoll::kPatterns, false, "pattern block: piano-roll pattern 1 to 12"},
    {MonoPianoRoll::ImportId, 1, false, "Standard MIDI File image, imported into the edited pattern"},
    {MonoPianoRoll::ImportAllId, 1, false, "Standard MIDI File image, imported into every pattern"},
    {MonoPianoRoll::ImportPathId, 1, true, "Standard MIDI File path, imported into the edited pattern"},
    {MonoPianoRoll::ImportPathAllId, 1, true, "Standard MIDI File path, imported into every pattern"},
    {0, 0, false, nullptr},
};

// ---------------------------------------------------------------------------------------
// Construction and parameters

const MonoPianoRoll::Parameters& MonoPianoRoll::parameters()
{
    // The laws read the stored values as they stand.
    constexpr auto latch = [](MonoPianoRoll& m, float x) {
        const bool on = x >= 0.5f;
        // Switching the latch off ends only what the latch kept alive. With a key still held,
        // playback goes on and ends with that key's release.
        if (m.m_latch && !on && m.m_playingAudio) {
            m.m_startedWithoutKey = false;
            if (m.m_heldKeys.count.get() == 0)
                m.stop();
        }
        m.m_latch = on;
    };
    constexpr auto speed = [](MonoPianoRoll& m, float x) {
        const float factor = kSpeedFactors[listIndex(x, 5)];
        if (factor != m.m_speed) {
            // While playing, the new factor only raises a flag, and process() then updates the
            // rates and finds the position anew. When idle there is no queued note to correct, so
            // the rates can change at once.
            m.m_speed = factor;
            if (m.m_playingAudio)
                m.m_relocatePending = true;
            else
                m.updateRates();
        }
    };
    constexpr auto scale = [](MonoPianoRoll& m, float x) {
        const int32_t i = listIndex(x, 25);
        // After "Off" the list alternates major and minor for each root: entry 4, c#m, is even and
        // therefore minor, with root (4 - 1) / 2 = 1.
        const int32_t kind = i == 0 ? ScaleOff : (i % 2 ? ScaleMajor : ScaleMinor);
        const int32_t root = i == 0 ? 0 : (i - 1) / 2;
        const bool changed = kind != m.m_scaleKind.load(std::memory_order_relaxed)
                             || root != m.m_scaleRoot.load(std::memory_order_relaxed);
        m.m_scaleKind.store(kind, std::memory_order_relaxed);
        m.m_scaleRoot.store(root, std::memory_order_relaxed);
        // A scale that came from the owner's own 'scal' is not echoed back.
        const bool fromOwner = m.m_ownerScaleIndex.exchange(-1, std::memory_order_relaxed) == i;
        if (changed && kind != ScaleOff && !fromOwner) {
            const int32_t message[2] = {kind == ScaleMinor ? 1 : 0, root};
            m.toOwner(kTagScale, message, sizeof message);
        }
        m.markView();
    };
    constexpr auto noteRange = [](MonoPianoRoll& m, float x) {
        m.m_noteRange = listIndex(x, 3);
        // Only the transposing range can set a transposition, so leaving it returns the phrase to
        // its written pitch.
        if (m.m_noteRange != TransposePhrase)
            m.m_transposition.store(0, std::memory_order_relaxed);
        // In the Play Notes range, the release of a key above the trigger octave is passed through
        // and no longer counted. If only such keys are held, no release would ever end the phrase,
        // so it is stopped here. A held trigger key still ends it in the normal way, and latched
        // or keyless playback doesn't depend on keys.
        if (m.m_noteRange == PlayNotes && m.m_playingAudio && !m.m_latch && !m.m_startedWithoutKey
            && m.m_heldKeys.count.get() > 0) {
            bool trigger = false;
            for (int32_t k = 0; k < m.m_heldKeys.count.get(); ++k) {
                const int32_t key = m.m_heldKeys.keys[k].get();
                trigger = trigger || (key >= kBaseNote && key < kBaseNote + 12);
            }
            if (!trigger) {
                m.m_heldKeys.allNotesOff();
                m.stop();
            }
        }
        m.markView();
    };
    constexpr auto onOff = [](MonoPianoRoll&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    constexpr const char* kView = "the editor's view: the display reads it where it draws";
    using Shared = PatternRows::Rows<MonoPianoRoll>;
// The number is added to the first identifier, so the twelve name slots must have consecutive
// identifiers. The same holds for the fill modes below.
#define MPR_NAME(n) \
    Param(PhraseName1 + (n)-1, "PhraseName" #n, "PhraseName " #n, nullptr, 0.0f) \
        .storedOnly("a data slot: the pattern's name travels through setData and getData")
#define MPR_FILL(n, d) \
    Param(FillMode1 + (n)-1, "FillMode" #n, "Pattern " #n " Mode", &kFillModes, d) \
        .kind(kHidden) \
        .storedOnly("kept with the patch; nothing reads it: the piano roll plays no fills")
    static constexpr Parameters kList{
        Shared::active(),
        Param(Latch, "Latch", "Latch On/Off", &kOnOff, 0.0f).kind(kSetting).law(latch).unclamped().applied(onOff),
        Param(Speed, "Speed", "Speed", &kSpeeds, 0.5f)
            .kind(kSetting)
            .law(speed)
            .unclamped()
            .applied([](MonoPianoRoll&, float x) { return stepOf(x, 5); }),
        Shared::sync(),
        Shared::grooveDepth<PatternRows::held>(),
        Shared::grooveMode(),
        Shared::humanizeVelocity(),
        Shared::humanizeTiming(),
        Param(Scale, "Scale", "Scale", &kScales, 0.0f)
            .kind(kSetting)
            .law(scale)
            .unclamped()
            .applied([](MonoPianoRoll&, float x) { return stepOf(x, 25); }),
        Shared::dummy1(),
        Shared::dummy2(),
        Param(Grid, "Grid", "Edit Grid", &kGrids, 0.67f)
            .kind(kHidden)
            .storedOnly("the editor's grid: setParameter sets the grid length at once"),
        Param(KeyFollow, "KeyFollow", "KeyFollow", &kOnOff, 1.0f)
            .kind(kHidden)
            .law([](MonoPianoRoll& m, float x) { m.m_keyFollow = x >= 0.5f; })
            .unclamped()
            .applied(onOff),
        Shared::positionFollow(),
        // The pattern the editor shows, followed while nothing plays.
        Param(ViewPhrase, "ViewPhrase", "Edit Phrase Select", &kPhraseSelect, 0.0f)
            .kind(kHidden)
            .law([](MonoPianoRoll& m, float x) {
                if (!m.m_playingAudio)
                    m.m_current.store(listIndex(x, 12), std::memory_order_relaxed);
            })
            .unclamped()
            .applied([](MonoPianoRoll&, float x) { return stepOf(x, 12); }),
        Param(ViewKey, "ViewKey", "Keyboard Shift", &kKeyShift, 1.0f).kind(kHidden).storedOnly(kView),
        Param(ViewBar, "ViewBar", "Edit Bar", &kViewBars, 0.0f).kind(kHidden).storedOnly(kView),
        Param(ViewPage, "ViewPage", "View Page", &kViewPages, 0.0f).kind(kHidden).storedOnly(kView),
        Param(NoteRange, "NoteRange", "Note Range", &kNoteRanges, 0.0f)
            .kind(kSetting)
            .law(noteRange)
            .unclamped()
            .applied([](MonoPianoRoll&, float x) { return stepOf(x, 3); }),
        Param(EditTool, "EditTool", "Edit Tool", &kEditTools, 0.34f).kind(kHidden).storedOnly("the editor's tool"),
        Shared::randomDepth(),
        Shared::randomOrder(),
        Shared::randomLevel(),
        Shared::randomCutoff(),
        Shared::randomDecay(),
        Shared::randomPan(),
        Param(RandParamGlide, "RandParamGlide", "K.E.L.V.O Glide", &kOnOff, 0.0f)
            .kind(kHidden)
            .storedOnly(PatternRows::kRandomizer),
        Shared::phrase(1),
        Shared::phrase(2),
        Shared::phrase(3),
        Shared::phrase(4),
        Shared::phrase(5),
        Shared::phrase(6),
        Shared::phrase(7),
        Shared::phrase(8),
        Shared::phrase(9),
        Shared::phrase(10),
        Shared::phrase(11),
        Shared::phrase(12),
        MPR_NAME(1),
        MPR_NAME(2),
        MPR_NAME(3),
        MPR_NAME(4),
        MPR_NAME(5),
        MPR_NAME(6),
        MPR_NAME(7),
        MPR_NAME(8),
        MPR_NAME(9),
        MPR_NAME(10),
        MPR_NAME(11),
        MPR_NAME(12),
        MPR_FILL(1, 0.0f),
        MPR_FILL(2, 0.5f),
        MPR_FILL(3, 0.0f),
        MPR_FILL(4, 0.5f),
        MPR_FILL(5, 0.0f),
        MPR_FILL(6, 0.0f),
        MPR_FILL(7, 0.5f),
        MPR_FILL(8, 0.0f),
        MPR_FILL(9, 0.5f),
        MPR_FILL(10, 0.0f),
        MPR_FILL(11, 0.5f),
        MPR_FILL(12, 0.0f),
        Shared::resetNonSaveable(),
    };
#undef MPR_NAME
#undef MPR_FILL
    return kList;
}

MonoPianoRoll::MonoPianoRoll(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_view(kViewBlockSize, 0),
      m_writer(std::make_unique<MidiFileWriter>(65536)),
      m_model(this)
{
    for (int32_t i = 0; i < kPatterns; ++i) {
        m_imported[i] = m_patterns[i];
        m_play[i] = m_patterns[i];
        // -1 means that no event starts inside the loop; it is replaced when an edited pattern
        // arrives or a recording changes one.
        m_firstLoop[i] = -1;
    }
    m_copyBuffer.count = 0; // empty until the editor copies a pattern
    m_dragBackup = m_patterns[0];
    Bank bank;
    for (int32_t i = 0; i < kPatterns; ++i)
        bank.patterns[i] = m_patterns[i];
    m_toAudio = std::make_unique<LatestValue<Bank>>(bank);
    m_fromAudio = std::make_unique<LatestValue<Recorded>>();
    // No real state is -1, so the first setTransport() for a slot counts as a change and is
    // reported.
    for (auto& t : m_transport)
        t.store(-1, std::memory_order_relaxed);
    updateRates();
}

MonoPianoRoll::~MonoPianoRoll() = default;

// A value storeParameter() refuses has no further effect. Grid and view changes act at once
// because the editor depends on them, while the laws in the parameter table wait for
// applyPending(). Observers hear only of indices below kPublicCount.
void MonoPianoRoll::setParameter(int32_t index, float value)
{
    if (!storeParameter(index, value))
        return;
    if (index < kPublicCount)
        notifyObserver(vqObserver::KindParameter, index, value);
    switch (index) {
    case Grid: m_grid.store(kGridBeats[listIndex(value, 4)], std::memory_order_relaxed); break;
    case ViewPhrase:
    case ViewBar:
    case ViewPage: markView(); break;
    case GrooveDepth:
    case GrooveMode: m_grooveStale.store(true, std::memory_order_relaxed); break;
    default: break;
    }
    markPending(index);
}

// Pending parameters and edited patterns are taken in first, because updateRates() uses the speed
// they may set. The closing stop() clears the queue, whose delays were counted at the former rate.
bool MonoPianoRoll::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_audioRandom.restart();
    PatternRows::reapply(*this);
    applyPending();
    takeEditedPatterns();
    updateRates();
    stop();
    return true;
}

void MonoPianoRoll::updateRates()
{
    m_rates.update(getStreamInfo(), m_speed);
    m_secondsPerSample = 1.0 / m_rates.sampleRate;
}

void MonoPianoRoll::transportChanged(uint32_t flags, double jump)
{
    applyPending();
    // The old rate is kept to compare with the new one: a tempo change leaves the musical position
    // alone but makes the delay already queued wrong.
    const double beatsPerSample = m_rates.beatsPerSample;
    updateRates();
    if (flags & veskPlugin::TransportFlag::Stopped) {
        m_startedWithoutKey = false;
        stop();
    }
    // A jump first takes a new position from the transport. The m_insidePlaySend test leaves out
    // changes the owner makes while it handles this module's own play message, since noteOnIn()
    // sets the position and relocates right after sending it.
    if (m_playingAudio && !m_insidePlaySend && transportMoved(flags, jump)) {
        m_positionAudio = startPosition(false, false);
        relocate();
    } else if (m_playingAudio && !m_insidePlaySend && m_rates.beatsPerSample != beatsPerSample) {
        // The next note was queued in samples of the old tempo: place it again from the
        // same beat.
        relocate();
    }
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// Owner messages and small helpers

void MonoPianoRoll::toOwner(int32_t tag, const void* data, int32_t length)
{
    if (vqDSP_Parent* owner = getOwner()) {
        // Marks only the play message. An owner that starts its transport in answer can call
        // transportChanged() before setData() returns.
        m_insidePlaySend = tag == kTagPlay;
        owner->setData(tag, data, length);
        m_insidePlaySend = false;
    }
}

// Slot 1 tells whether it plays, slot 2 whether it records, and slot 3 what keeps it playing: 2
// for the latch, 1 for a start without a key, 0 for held keys. Setting the same value again raises
// no notice.
void MonoPianoRoll::setTransport(int32_t index, int32_t value)
{
    if (m_transport[index].exchange(value, std::memory_order_relaxed) != value)
        m_noticeTransport.store(true, std::memory_order_relaxed);
}

void MonoPianoRoll::sendNoteOff(int32_t key, int32_t velocity)
{
    const uint8_t off[3] = {0x80, static_cast<uint8_t>(key & 0x7F), static_cast<uint8_t>(velocity)};
    sendToChildren(off);
}

// Returns the shift in beats, scaled by the depth. At depth 0 it returns early and draws no random
// number. The owner's groove curve is fetched only in the master mode and is null otherwise.
float MonoPianoRoll::groove(double t)
{
    if (m_grooveDepth <= 0.0f)
        return 0.0f;
    float curve[16];
    const float* master = m_grooveMode == GrooveMaster ? masterGroove(getOwner(), curve) : nullptr;
    return grooveOffset(m_grooveMode, t, m_rates.barLength, master, m_audioRandom) * m_grooveDepth;
}

int32_t MonoPianoRoll::scaleMap(int32_t note) const
{
    return scaleCorrect(note, m_transposition.load(std::memory_order_relaxed),
                        m_scaleKind.load(std::memory_order_relaxed), m_scaleRoot.load(std::memory_order_relaxed));
}

// A tied start ignores the transport: 0 on a restart, otherwise the position it already has. Any
// other start measures the distance from the bar start and scales it by the speed, so 1.5 at
// double speed counts as 3, and leaves the choice to the sync mode. Without stream information the
// distance is 0.
double MonoPianoRoll::startPosition(bool restart, bool tied) const
{
    if (tied)
        return restart ? 0.0 : m_positionAudio;
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double phase = info ? (info->getPosition() - info->getBarStart()) * m_speed : 0.0;
    const PianoRollPattern& p = m_play[m_current.load(std::memory_order_relaxed)];
    return syncPosition(m_sync, restart, phase, m_positionAudio, m_rates.barLength, p.loopStart, p.loopEnd);
}

// ---------------------------------------------------------------------------------------
// Step engine

void MonoPianoRoll::relocate()
{
    PianoRollPattern& p = playPattern();
    const int32_t current = m_current.load(std::memory_order_relaxed);
    // An empty pattern ends playback, except while recording, where the position must keep running
    // so that the first note can be placed.
    if (p.count <= 0) {
        if (!m_recording.load(std::memory_order_relaxed) && m_playingAudio)
            stop();
        return;
    }
    // Drops the queued note but leaves the releases of notes already sounding; without those they
    // would hang.
    postEvent(QueuedEvent::command(QueueCommand::CancelAllButOwnNoteOffs));
    // A pattern of one or two events whose first lasts over three beats is treated as a sustained
    // sound: it can be entered in the middle, and a transposition bends it instead of starting it
    // again.
    m_longNote = p.count < 3 && p.events[0].length > 3.0f;
    m_positionAudio = wrapIntoLoop(m_positionAudio, p.loopStart, p.loopEnd);
    const double loop = p.loopEnd - p.loopStart;
    int32_t next = -1;
    // Events are in order of start, so the first match is the next one due. The margin of 0.02
    // beats keeps an event just passed: at position 4.01 an event at 4.0 is still chosen and goes
    // out at once as slightly late.
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].start > m_positionAudio - 0.02 && p.events[i].start < p.loopEnd) {
            next = i;
            break;
        }
    const int32_t first = m_firstLoop[current];
    if (next < 0) {
        if (m_longNote && !m_noWrap) {
            // Looks backwards for the last event that starts before the loop end, which is the
            // long note now in progress, and starts it again late so that it sounds from the
            // middle of its length.
            for (int32_t i = p.count - 1; i >= (first > 0 ? first : 0) && next < 0; --i)
                if (p.events[i].start < p.loopEnd)
                    next = i;
        } else if (first >= 0 && m_positionAudio >= 0.0) {
            // The position moves one loop back so that the wait to the first event comes out
            // positive: in a loop from 0 to 4 at 3.5 it becomes -0.5, and an event at 0 is half a
            // beat away. Positions before the loop start are therefore normal here.
            m_positionAudio -= loop;
            next = first;
        }
    }
    // Good for one relocation only. noteOnIn() sets it after bending a long note, so that the note
    // isn't started a second time.
    m_noWrap = false;
    m_nextEvent = next;
    if (m_playingAudio)
        schedule(next);
}

// Queues one note and, unless it is silent, its release. An index outside the pattern puts the
// module in the waiting state, in which process() has to wrap the position itself.
void MonoPianoRoll::schedule(int32_t i)
{
    PianoRollPattern& p = playPattern();
    if (i < 0 || i >= p.count) {
        m_waiting = true;
        m_nextEvent = -1;
        return;
    }
    m_waiting = false;
    m_nextEvent = i;
    const PianoRollEvent& e = p.events[i];
    double t = e.start + groove(e.start);
    float lateness = 0.0f;
    // A note that should have begun already goes out without delay, and the missed time travels
    // along as a negative lateness: an event at 4.0 seen at 4.01 has lateness -0.01.
    if (t < m_positionAudio) {
        lateness = static_cast<float>(t - m_positionAudio);
        t = m_positionAudio;
    }
    const int32_t delay = beatsToSamples(t - m_positionAudio, m_rates.samplesPerBeat);
    const int32_t note = scaleMap(e.note);
    const int32_t following = i + 1 < p.count ? i + 1 : 0;
    int32_t velocity = 0;
    // A muted event is queued all the same, with velocity 0, because the queued note is what
    // brings the next one into the queue. Skipping it would break the chain.
    if (!(e.flags & PianoRollEvent::Muted)) {
        const float v = e.velocity < 0.0f ? 0.0f : (e.velocity > 1.0f ? 1.0f : e.velocity);
        if (m_humanize > 0.0f) {
            const float a = m_audioRandom.unit();
            const float b = m_audioRandom.unit() * m_humanize;
            // Moves the velocity towards a random value by a random share of at most m_humanize.
            // With velocity 0.8, random value 0.2 and share 0.25 the result is 0.75 * 0.8 + 0.25 *
            // 0.2 = 0.65, sent as 82.
            velocity = static_cast<int32_t>(((1.0f - b) * v + b * a) * 127.0f);
        } else {
            velocity = static_cast<int32_t>(v * 127.0f);
        }
    }
    // Pattern note 0 is MIDI key 48; the sum is limited because transposition can carry it outside
    // 0..127.
    const int32_t key = note + 48 < 0 ? 0 : (note + 48 > 127 ? 127 : note + 48);
    Z6NoteEvent n = Z6NoteEvent::noteOn(static_cast<uint8_t>(key), static_cast<uint8_t>(velocity));
    int32_t latenessBits = 0;
    std::memcpy(&latenessBits, &lateness, sizeof latenessBits);
    postEvent(QueuedEvent::noteOn(n, delay, i, latenessBits));
    if (velocity <= 0)
        return;
    double end = static_cast<double>(e.start) + e.length;
    const int32_t first = m_firstLoop[m_current.load(std::memory_order_relaxed)];
    // A note that runs past the loop end is cut there only if the loop's first event comes before
    // the overhang is over. In a loop from 0 to 4, a note ending at 4.5 is cut to 4 when the first
    // event is at 0.25, but keeps its end when that event is at 1.
    if (end > p.loopEnd && first >= 0 && p.events[first].start - p.loopStart < end - p.loopEnd)
        end = p.loopEnd;
    end += groove(end);
    const PianoRollEvent& f = p.events[following];
    // When the following event is the pattern's first again, it lies one loop later on the time
    // line.
    const double followingStart = following <= i ? static_cast<double>(f.start) + (p.loopEnd - p.loopStart) : f.start;
    // Legato needs a following event with the glide flag, a different pitch after scale correction
    // and a start exactly at this note's end. The release then comes 10 samples after the end so
    // the notes overlap; otherwise it comes 5 samples before, so they stay apart.
    const bool legato = (f.flags & PianoRollEvent::Glide) && scaleMap(f.note) != note
                        && followingStart == static_cast<double>(e.start) + e.length;
    int32_t off = beatsToSamples(end - m_positionAudio, m_rates.samplesPerBeat) + (legato ? 10 : -5);
    // The release never comes before the note itself, however short the note.
    off = off < delay ? delay : off;
    // Removes an older release for this key, which would cut the new note short. It is posted
    // before the new release so that it can't remove that one.
    postEvent(QueuedEvent::command(QueueCommand::CancelLaterOwnNoteOffs, static_cast<uint8_t>(key)));
    postEvent(QueuedEvent::ownNoteOff(static_cast<uint8_t>(key), 0, off));
}

void MonoPianoRoll::handleQueuedEvent(int32_t time)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    if (e.kind() == QueueKind::Midi) {
        if (e.isOwnNoteOff()) {
            const int32_t key = e.bytes[2];
            // While a recorded key is held, recordNoteOn() and its caller have it sounding
            // directly, so a pattern release for the same key is swallowed and the player's own
            // release ends the note.
            const bool replacing = m_recording.load(std::memory_order_relaxed) && m_heldRecordedKeys > 0;
            if (!(replacing && key == m_openRecordedKey)) {
                sendNoteOff(key, e.bytes[3]);
                m_soundingNotes.noteOff(static_cast<uint8_t>(key));
                // Only when the last sounding note has ended does the display lose its current
                // event; an overlapped legato note keeps it.
                if (m_soundingNotes.count.get() == 0) {
                    m_soundingEvent.store(-1, std::memory_order_relaxed);
                    m_soundingNote.store(-1, std::memory_order_relaxed);
                }
                m_noticeEvent.store(true, std::memory_order_relaxed);
            }
        } else {
            dispatchQueuedEvent(e);
        }
        return;
    }
    if (e.kind() != QueueKind::NoteOn)
        return;
    PianoRollPattern& p = playPattern();
    const int32_t index = e.tag();
    if (index < 0 || index >= p.count)
        return; // the pattern changed since: the relocation that follows schedules anew
    const bool recording = m_recording.load(std::memory_order_relaxed);
    // With a key held during recording, the events the play position meets are erased, which lets
    // a new take replace the old notes. Events recorded in this pass carry HeldWhileRecording and
    // are spared. Holding a trigger key erases without adding notes.
    if (recording && (m_heldRecordedKeys > 0 || m_triggerKeyHeld)
        && !(p.events[index].flags & PianoRollEvent::HeldWhileRecording)) {
        // The open note's index is passed along because removing an earlier event shifts it. Later
        // indices shift too, so the loop's first event is looked up again and the next note is
        // scheduled anew.
        PianoRoll::deleteEvent(p, index, &m_openRecorded);
        m_firstLoop[m_current.load(std::memory_order_relaxed)] = PianoRoll::firstLoopEvent(p);
        recordedChanged();
        relocate();
        return;
    }
    const PianoRollEvent& ev = p.events[index];
    const float lateness = latenessOf(e);
    const uint8_t key = e.bytes[1];
    const uint8_t velocity = e.bytes[2];
    // Controller 84 is MIDI's portamento control and applies to the note that comes after it, so
    // it must be sent first.
    if (ev.flags & PianoRollEvent::Glide) {
        const uint8_t glide[3] = {0xB0, 84, 128};
        sendToChildren(glide);
    }
    Z6NoteEvent out = Z6NoteEvent::noteOn(key, velocity);
    out.kind = EventKind::ExtendedNoteOn;
    out.flags = 1;
    // The pattern keeps pan as -1..1 and the note event takes 0..1, so -0.5 becomes 0.25.
    out.pan = (ev.pan + 1.0f) * 0.5f;
    out.brightness = ev.filter;
    out.decay = ev.decay;
    // The length field carries the lateness: 0 for a note on time, negative for one entered in the
    // middle.
    out.length = lateness;
    m_lastPan = out.pan;
    // A note entered more than half a beat late is registered under its own number, away from the
    // punctual trigger of the same event, so the check for double triggers can tell the two apart.
    const int32_t triggerKey = lateness < -0.5f ? index + 1000 : index;
    const int32_t result = m_triggers.registerTrigger(static_cast<float>(time * m_secondsPerSample), triggerKey,
                                                      key - 48);
    if (result == TriggerHistory::DoubleTrigger) {
        engineLog(LogMask::Sequencer, "PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]",
                  m_current.load(std::memory_order_relaxed), index);
    } else {
        // Whatever still sounds on this key is ended before the new note starts, as the key can
        // carry only one.
        sendNoteOff(key, result == TriggerHistory::OtherNote ? 128 : 0);
        // A muted event only ends what sounded on its key: a note-on of velocity 0 would
        // start a silent voice that no note-off ever ends.
        if (velocity > 0) {
            sendToChildren(out.bytes());
            m_soundingNotes.noteOn(key);
            m_soundingTags[key] = index;
            m_soundingEvent.store(index, std::memory_order_relaxed);
            m_soundingNote.store(key, std::memory_order_relaxed);
        }
    }
    m_noticeEvent.store(true, std::memory_order_relaxed);

    const int32_t current = m_current.load(std::memory_order_relaxed);
    int32_t next = index + 1;
    // At the last event inside the loop the position drops by one loop ahead of the actual wrap,
    // so the delay to the loop's first event is counted correctly: from 3.5 in a loop of 4 it
    // becomes -0.5.
    if (next >= p.count || p.loopEnd <= p.events[next].start) {
        m_positionAudio -= p.loopEnd - p.loopStart;
        next = m_firstLoop[current];
        // The pass is over, so its new notes lose their protection and can be replaced in the next
        // pass while a key is held.
        if (recording) {
            bool changed = false;
            for (int32_t i = 0; i < p.count; ++i)
                if (p.events[i].flags & PianoRollEvent::HeldWhileRecording) {
                    p.events[i].flags &= ~PianoRollEvent::HeldWhileRecording;
                    changed = true;
                }
            if (changed)
                recordedChanged();
        }
    }
    if (p.count <= 0 && !recording)
        stop();
    else
        schedule(next);
}

// Also does its work when nothing plays: the queue is cleared and the children get controller 123,
// all notes off. The playing flags are cleared before the owner is told, so a call it makes in
// return finds the module already stopped.
void MonoPianoRoll::stop()
{
    m_stopPending = false;
    if (m_playingAudio) {
        m_playingAudio = false;
        m_playing.store(false, std::memory_order_relaxed);
        const uint8_t off = 0;
        toOwner(kTagPlay, &off, 1);
    }
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    m_soundingNotes.allNotesOff();
    m_soundingEvent.store(-1, std::memory_order_relaxed);
    m_soundingNote.store(-1, std::memory_order_relaxed);
    m_triggers.clear();
    const uint8_t allOff[3] = {0xB0, 123, 0};
    sendToChildren(allOff);
    setTransport(1, 0);
    setTransport(3, m_latch ? 2 : (m_startedWithoutKey ? 1 : 0));
    m_noticeTransport.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// MIDI input

bool MonoPianoRoll::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    if (!bytes)
        return false;
    // Parameters and patterns changed since the last block are taken in first, so that the key
    // starts the pattern as it was last edited.
    applyPending();
    takeEditedPatterns();
    if (!m_active)
        return Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
    const uint8_t kind = bytes[0] & 0xF0;
    const bool engineNote = kind == EventKind::NoteOn || kind == EventKind::ExtendedNoteOn;
    // A note-on of velocity 0 counts as a release, as usual in MIDI, and falls through to the next
    // test. The status 0x91 marks a tied note, which startPosition() treats separately.
    if ((engineNote && bytes[2] > 0) || (kind == 0x90 && bytes[2] > 0)) {
        noteOnIn(bytes[1] & 0x7F, bytes[2], bytes[0] == 0x91);
        return true;
    }
    if (engineNote || kind == 0x80 || kind == 0x90) {
        noteOffIn(bytes[1] & 0x7F, bytes, fromHost);
        return true;
    }
    if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123))
        stop();
    return Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
}

// The twelve keys from kBaseNote choose a pattern. The keys above are recorded, played directly or
// used for transposing, depending on the state, and keys below have no effect. A key that gets to
// the end starts playback or relocates it.
void MonoPianoRoll::noteOnIn(uint8_t key, uint8_t velocity, bool tied)
{
    if (key < kBaseNote)
        return;
    const bool triggerKey = key < kBaseNote + 12;
    // Requests fed in by runRequests() skip the recording branch, so a pattern chosen in the
    // editor isn't taken for a recorded key.
    if (m_recording.load(std::memory_order_relaxed) && !m_feedingQueued) {
        recordNoteOn(key, velocity);
        if (!triggerKey) {
            // The key is sounded directly while recording, one at a time, so the key before it has
            // to be released first.
            if (m_playedThroughKey >= 0)
                sendNoteOff(m_playedThroughKey, 0);
            const uint8_t on[3] = {0x90, key, velocity};
            sendToChildren(on);
            m_playedThroughKey = key;
        }
        return;
    }
    if (m_noteRange == PlayNotes && !triggerKey) {
        const uint8_t on[3] = {0x90, key, velocity};
        sendToChildren(on);
        return;
    }
    const int32_t previous = m_current.load(std::memory_order_relaxed);
    if (triggerKey) {
        m_current.store(key - kBaseNote, std::memory_order_relaxed);
        m_randomizeStarted.store(false, std::memory_order_relaxed);
    } else if (m_noteRange == TransposePhrase) {
        // The untransposed key lies two octaves above the first trigger key; the one five
        // semitones higher gives 5.
        const int32_t t = key - kBaseNote - 24;
        const int32_t old = m_transposition.exchange(t, std::memory_order_relaxed);
        if (m_playingAudio) {
            // The same transposition again changes nothing audible, so the phrase runs on. The key
            // is still counted as held, and a stop waiting from the last release is called off.
            if (t == old) {
                m_stopPending = false;
                if (!m_startedWithoutKey)
                    m_heldKeys.noteOn(key);
                return;
            }
            if (m_longNote) {
                uint8_t retune[32] = {EventKind::KeyPitchOffset};
                // The sounding note is bent by the difference between the old and new
                // transposition: going from 3 to 5 sends 2.
                const float change = static_cast<float>(t - old);
                std::memcpy(retune + 4, &change, sizeof change);
                sendToChildren(retune);
                m_noWrap = true;
            } else {
                postEvent(QueuedEvent::command(QueueCommand::CancelAllButOwnNoteOffs));
            }
        }
        markView();
    }
    const int32_t current = m_current.load(std::memory_order_relaxed);
    const int32_t edited = editedPattern();
    if (m_keyFollow && current != edited) {
        setParameter(ViewPhrase, static_cast<float>(current) / 11.0f);
        m_noticePattern.store(true, std::memory_order_relaxed);
    }
    // After a start from the editor the keys don't carry the playback, so they aren't counted and
    // their release can't end it.
    if (!m_startedWithoutKey)
        m_heldKeys.noteOn(key);
    m_triggerVelocity = velocity;
    if (!m_playingAudio) {
        // The order matters: flags first, then the play message, and only then the start position,
        // which reads the transport as the owner left it. The start message needs that position,
        // so it comes last.
        m_playingAudio = true;
        m_playing.store(true, std::memory_order_relaxed);
        m_stopCameWithKeys = false;
        const uint8_t on = 1;
        toOwner(kTagPlay, &on, 1);
        m_positionAudio = startPosition(true, tied);
        const float start = static_cast<float>(m_positionAudio);
        toOwner(kTagStart, &start, sizeof start);
        setTransport(1, 1);
        setTransport(3, m_latch ? 2 : (m_startedWithoutKey ? 1 : 0));
    } else if (current != previous) {
        m_positionAudio = startPosition(false, tied);
    }
    relocate();
    // A key that arrives before the next block cancels the stop its predecessor's release had
    // asked for, so changing keys doesn't interrupt the phrase.
    m_stopPending = false;
}

void MonoPianoRoll::noteOffIn(uint8_t key, const uint8_t* bytes, bool fromHost)
{
    if (key < kBaseNote)
        return;
    const bool triggerKey = key < kBaseNote + 12;
    if (m_recording.load(std::memory_order_relaxed) && !m_feedingQueued) {
        recordNoteOff(key);
        if (!triggerKey) {
            sendNoteOff(key, 0);
            if (m_playedThroughKey == key)
                m_playedThroughKey = -1;
        }
        return;
    }
    if (triggerKey || m_noteRange != PlayNotes) {
        m_heldKeys.noteOff(key);
        if (m_heldKeys.count.get() == 0) {
            // The latch or a start without a key keeps the phrase going after the last release,
            // unless a stop had come while keys were held. The stop is only marked here and done
            // in process(), which leaves a new key time to call it off.
            if ((!m_latch && !m_startedWithoutKey) || m_stopCameWithKeys) {
                m_stopPending = true;
                m_stopCameWithKeys = false;
            }
        }
        // A released key while others stay held ends nothing: each note the module started
        // ends with its own queued note-off or with a stop.
        return;
    }
    Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
}

// ---------------------------------------------------------------------------------------
// Recording

void MonoPianoRoll::recordedChanged()
{
    m_recordedDirty = true;
    m_noticeEvent.store(true, std::memory_order_relaxed);
}

// Writes the key into the pattern being played at the grid step in progress, one grid step long
// for now; extendRecordedNote() lengthens it and recordNoteOff() sets its end. If nothing plays,
// the recorded key also starts playback, which then doesn't depend on held keys.
void MonoPianoRoll::recordNoteOn(uint8_t key, uint8_t velocity)
{
    if (key < kBaseNote + 12) {
        m_triggerKeyHeld = true;
        return;
    }
    const uint8_t on = 1;
    if (!m_playingAudio)
        toOwner(kTagPlay, &on, 1);
    const int32_t current = m_current.load(std::memory_order_relaxed);
    PianoRollPattern& p = m_play[current];
    const double loop = p.loopEnd - p.loopStart;
    double start = m_playingAudio ? m_positionAudio : startPosition(true, false);
    // The position lies before the loop start after an early wrap; adding one loop gives the place
    // the player hears.
    if (start < 0.0)
        start += loop;
    const double grid = m_grid.load(std::memory_order_relaxed);
    // Rounds down to the step already begun: with a grid of 0.25, a key at 1.4 is placed at 1.25.
    start = grid * std::floor(start / grid);
    PianoRollEvent e;
    e.start = static_cast<float>(start);
    e.length = static_cast<float>(grid);
    e.note = key - 48;
    e.velocity = static_cast<float>(velocity) / 127.0f;
    // A key pressed while another recorded key is still down becomes a glide.
    e.flags = PianoRollEvent::HeldWhileRecording | (m_heldRecordedKeys > 0 ? PianoRollEvent::Glide : 0);
    const int32_t index = PianoRoll::insert(p, e, static_cast<float>(grid));
    if (index < 0)
        return; // a full pattern takes no more notes
    m_openRecorded = index;
    m_openRecordedKey = key;
    ++m_heldRecordedKeys;
    m_firstLoop[current] = PianoRoll::firstLoopEvent(p);
    recordedChanged();
    if (!m_playingAudio) {
        m_playingAudio = true;
        m_playing.store(true, std::memory_order_relaxed);
        m_startedWithoutKey = true;
        m_positionAudio = start;
        toOwner(kTagPlay, &on, 1);
        setTransport(1, 1);
        relocate();
    }
}

void MonoPianoRoll::recordNoteOff(uint8_t key)
{
    if (key < kBaseNote + 12) {
        m_triggerKeyHeld = false;
        return;
    }
    const uint8_t on = 1;
    if (!m_playingAudio)
        toOwner(kTagPlay, &on, 1);
    // Only the key pressed last has an open note; releasing an earlier one leaves the pattern
    // unchanged.
    if (key != m_openRecordedKey) {
        markView();
        return;
    }
    const int32_t current = m_current.load(std::memory_order_relaxed);
    PianoRollPattern& p = m_play[current];
    const double grid = m_grid.load(std::memory_order_relaxed);
    double at = m_playingAudio ? m_positionAudio : startPosition(true, false);
    if (at < 0.0)
        at += p.loopEnd - p.loopStart;
    if (m_openRecorded >= 0 && m_openRecorded < p.count) {
        PianoRollEvent& e = p.events[m_openRecorded];
        // The end goes to the nearest grid line: a note from 1.25 released at 1.9 with a grid of
        // 0.25 ends at 2.0 and gets length 0.75. One grid step is the least it can have.
        double length = grid * std::floor((at + grid / 2.0) / grid) - e.start;
        e.length = static_cast<float>(length < grid ? grid : length);
        e.flags &= ~PianoRollEvent::HeldWhileRecording;
        PianoRoll::resolveOverlaps(p, m_openRecorded, static_cast<float>(grid));
        m_firstLoop[current] = PianoRoll::firstLoopEvent(p);
        recordedChanged();
    }
    m_openRecorded = -1;
    m_openRecordedKey = -1;
    m_heldRecordedKeys = m_heldRecordedKeys > 0 ? m_heldRecordedKeys - 1 : 0;
    if (!m_playingAudio) {
        m_playingAudio = true;
        m_playing.store(true, std::memory_order_relaxed);
        m_startedWithoutKey = true;
        m_positionAudio = at;
        toOwner(kTagPlay, &on, 1);
        setTransport(1, 1);
        relocate();
    }
}

// Runs once in each block while recording and lets the open note grow in grid steps as the key
// stays down. The pattern is marked changed only when the length really differs, so it isn't
// handed back in each block.
void MonoPianoRoll::extendRecordedNote()
{
    if (m_openRecorded < 0)
        return;
    PianoRollPattern& p = playPattern();
    if (m_openRecorded >= p.count)
        return;
    PianoRollEvent& e = p.events[m_openRecorded];
    const double grid = m_grid.load(std::memory_order_relaxed);
    const double length = grid * std::floor((m_positionAudio + grid / 2.0) / grid) - e.start;
    if (length >= grid && static_cast<float>(length) != e.length) {
        e.length = static_cast<float>(length);
        recordedChanged();
    }
}

// ---------------------------------------------------------------------------------------
// Blocks

void MonoPianoRoll::takeEditedPatterns()
{
    if (!m_toAudio->take())
        return;
    const int32_t current = m_current.load(std::memory_order_relaxed);
    bool currentChanged = false;
    // Versions decide which patterns are copied, and the callback runs for those. The event index
    // of an open recording refers to the old contents, so it is dropped if the current pattern was
    // replaced.
    m_toAudio->front().takeInto(m_play, m_playVersions, [&](int32_t i) {
        m_firstLoop[i] = PianoRoll::firstLoopEvent(m_play[i]);
        if (i == current) {
            currentChanged = true;
            m_openRecorded = -1;
        }
    });
    if (currentChanged && m_playingAudio)
        relocate();
}

void MonoPianoRoll::runRequests()
{
    // Takes all waiting request bits at once, so a request made while this runs is kept for the
    // next block. The order below is part of the behaviour: a reset cancels everything else, and
    // stops come before starts, so a stop and a trigger in the same block end with the new pattern
    // playing.
    const uint32_t r = m_requests.exchange(0, std::memory_order_acq_rel);
    if (!r)
        return;
    if (r & RequestReset) {
        m_startedWithoutKey = false;
        m_relocatePending = false;
        m_requestedAudition.store(-1, std::memory_order_relaxed);
        m_requestedPattern.store(-1, std::memory_order_relaxed);
        stop();
        return;
    }
    if (r & RequestZ6zz) {
        if (m_heldKeys.count.get() > 0)
            m_stopCameWithKeys = true;
        stop();
    }
    if (r & RequestStop) {
        m_startedWithoutKey = false;
        m_recording.store(false, std::memory_order_relaxed);
        setTransport(2, 0);
        stop();
    }
    if (r & (RequestRecordOn | RequestRecordOff)) {
        // If both recording requests are waiting, switching on wins. Either one clears the state
        // of the open note, so no note goes on growing from an earlier take.
        const bool on = (r & RequestRecordOn) != 0;
        m_recording.store(on, std::memory_order_relaxed);
        m_triggerKeyHeld = false;
        m_heldRecordedKeys = 0;
        m_openRecorded = -1;
        m_openRecordedKey = -1;
        setTransport(2, on ? 1 : 0);
        m_noticeEvent.store(true, std::memory_order_relaxed);
        if (!on && m_playingAudio && !m_latch && !m_startedWithoutKey)
            stop();
    }
    if (r & RequestTransposeZero)
        m_transposition.store(0, std::memory_order_relaxed);
    if (r & RequestClearHeld)
        m_heldKeys.allNotesOff();
    if (r & RequestPlay) {
        // Playback from the editor stands on its own: held keys are forgotten and a release no
        // longer ends it.
        m_heldKeys.allNotesOff();
        m_startedWithoutKey = true;
    }
    const int32_t pattern = (r & (RequestTrigger | RequestPlay)) ? m_requestedPattern.exchange(-1) : -1;
    m_feedingQueued = true;
    if (pattern >= 0 && pattern < kPatterns) {
        m_lastTriggered = pattern;
        // The pattern request is played as its trigger key, so it takes the same path as a key
        // from outside, with the velocity of the last trigger.
        noteOnIn(static_cast<uint8_t>(kBaseNote + pattern), static_cast<uint8_t>(m_triggerVelocity), false);
    }
    if ((r & RequestRelease) && !m_startedWithoutKey && m_lastTriggered >= 0) {
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(kBaseNote + m_lastTriggered), 0};
        noteOffIn(off[1], off, false);
    }
    m_feedingQueued = false;
    if (r & RequestAudition) {
        const int32_t n = m_requestedAudition.exchange(-1);
        // Pattern notes sit 48 above their number, so a note over 79 would leave the MIDI range
        // and is not sounded.
        if (n >= 0 && 48 + n <= 127) {
            Z6NoteEvent out = Z6NoteEvent::noteOn(static_cast<uint8_t>(48 + n), 100);
            out.kind = EventKind::ExtendedNoteOn;
            out.flags = 1;
            out.pan = m_lastPan;
            out.length = 0.0f;
            sendToChildren(out.bytes());
            m_lastAudition = n;
        }
    }
    if ((r & RequestAuditionRelease) && m_lastAudition >= 0)
        sendNoteOff(48 + m_lastAudition, 100);
}

// Changes from outside are taken in before the queue runs, so that this block already plays by
// them. A waiting stop is carried out before the base class gets the block, and the position moves
// on only after it.
void MonoPianoRoll::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    applyPending();
    takeEditedPatterns();
    runRequests();
    if (m_relocatePending) {
        m_relocatePending = false;
        updateRates();
        if (m_playingAudio) {
            m_positionAudio = startPosition(false, false);
            relocate();
        }
    }
    if (m_stopPending)
        stop();

    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);

    setTransport(1, m_playingAudio ? 1 : 0);
    PianoRollPattern& p = playPattern();
    if (m_playingAudio) {
        const bool dragging = m_dragging.load(std::memory_order_relaxed);
        if (m_recording.load(std::memory_order_relaxed) || (m_positionFollow && !dragging)) {
            const double e = positiveMod(wrapIntoLoop(m_positionAudio, p.loopStart, p.loopEnd), 16.0);
            const int32_t bar = listIndex(getParameter(ViewBar), 2);
            // The view turns to bars 3 and 4 past beat 8.25 and back before 7.75. The gap of half
            // a beat keeps it from flipping back and forth around beat 8.
            if (e > 8.25 && bar < 1)
                setParameter(ViewBar, 1.0f);
            else if (e < 7.75 && bar > 0)
                setParameter(ViewBar, 0.0f);
        }
        if (m_recording.load(std::memory_order_relaxed))
            extendRecordedNote();
        // Counted in beats with the speed included: 512 frames at 48000 Hz, 120 beats per minute
        // and speed 1 add about 0.021.
        m_positionAudio += frames * m_rates.beatsPerSample;
        // Normally handleQueuedEvent() wraps the position at the loop's last event. With nothing
        // queued that never happens, so it is done here, over several loops if needed: in a loop
        // from 0 to 4, position 9 becomes 1.
        if ((m_waiting || p.count <= 0) && m_positionAudio >= p.loopEnd && p.loopEnd > p.loopStart) {
            const double loop = p.loopEnd - p.loopStart;
            m_positionAudio -= loop * std::floor((m_positionAudio - p.loopStart) / loop);
        }
    }
    m_triggers.advance(static_cast<float>(frames * m_secondsPerSample));
    // However many changes recording made in this block, the pattern is handed back once, together
    // with the version it was based on.
    if (m_recordedDirty) {
        m_recordedDirty = false;
        const int32_t current = m_current.load(std::memory_order_relaxed);
        handBackRecorded(*m_fromAudio, current, m_playVersions[current], m_recordedSerial, m_play[current]);
    }
    m_position.store(m_positionAudio, std::memory_order_relaxed);
}

} // namespace Vesk::Z6
