/*
 * Plays twelve stored phrases from incoming keys: the keys of the lowest octave choose a phrase or
 * a fill, higher ones start, transpose or pass through as the note range says. Parameter laws
 * translate stored 0..1 values into playing state and often leave only a flag such as m_rebuild or
 * m_relocate behind. Other threads speak to the player through atomics and request bits, which
 * runRequests collects in one go. Whatever ends playback meets in stop(), which empties the queue,
 * silences the children and tells the owner's owner. MIDI input and transport changes apply
 * pending values first, so they act on current settings.
 */
#include "engine/sequencers/phrase/PolyPhraseSeq.h"

#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "engine/sequencers/phrase/PolyPhraseSeqModels.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Vesk::Z6 {

namespace {

using namespace SequencerTags;
using namespace SequencerTiming;

using PatternRows::kOnOff;
using PatternRows::kPercent;
using PatternRows::kSpeeds;
const vqParameterTypeBiPercent kBiPercent("%.0f", "%", -100.0f, 100.0f);
// The factor on the velocities' spread about the middle: 0 at the left end, 1 in the centre, 3
// at the right end, without a step at the centre; shown as the change of the spread, -100 ..
// +200 %.
float dynamicsFactor(float x)
{
    // The two slopes meet at 1 for c = 0.5, so the centre leaves the velocities alone. At 0.75 the
    // factor is 4 * 0.75 - 1 = 2, twice the spread.
    const float c = PatternRows::held(x);
    return c <= 0.5f ? 2.0f * c : 4.0f * c - 1.0f;
}
const vqParameterTypeCurve kDynamics(
    "%.0f", "%", -100.0f, 200.0f, [](float x) { return 100.0f * (dynamicsFactor(x) - 1.0f); },
    [](float change) {
        // The inverse of dynamicsFactor, needed to turn a typed percentage back into a stored
        // value. +100 % gives f = 2 and 0.25 * 3 = 0.75, which dynamicsFactor maps to 2 again;
        // both sides must change together.
        const float f = change / 100.0f + 1.0f;
        return f <= 1.0f ? 0.5f * f : 0.25f * (f + 1.0f);
    });
// The scale law computes kind and root from the position in this list: after Off, major and minor
// alternate and the root rises by a semitone every two entries. Reordering the names would change
// what is played.
const vqParameterTypeString kScales("Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
const vqParameterTypeString kGrids("Off|1/128T|1/128|1/64T|1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4");
const vqParameterTypeString kNoteRanges("Trigger Phrase|Transpose Phrase|Play Notes");
const vqParameterTypeString kFillModes("Off|Auto Fill|While Held");
const vqParameterTypeString kLengths("1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4|2/4|Off");
const vqParameterTypeString kRepeatModes("Al Equal|Decrease|Increase|Alt On|Alt Off");
const vqParameterTypeString kAccentModes("Bar|2/4|1/4|1/8|2+4|OffBeat");

using PatternRows::held;
using PatternRows::kHidden;
using PatternRows::kSetting;
using PatternRows::listIndex;
using PatternRows::stepOf;


// Indexed by the five entries of kSpeeds; the middle one leaves the tempo as it is.
const float kSpeedFactors[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
// In quarter-note beats, in the order of kLengths: 1/16 is 0.25, 1/8T is a third. Off is not a
// special case but a length of 10000 beats, longer than any usual phrase, so code that compares
// lengths needs no extra branch.
const float kLengthBeats[9] = {1.0f / 12.0f, 0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f, 0.5f, 1.0f, 2.0f, 10000.0f};
// In beats, in the order of kAccentModes. The last two entries share the periods of 1/4 and 1/8;
// m_offBeat, set in the accentMode law, tells them apart.
const float kAccentPeriods[6] = {4.0f, 2.0f, 1.0f, 0.5f, 1.0f, 0.5f};


} // namespace

// The first row covers a run of kPatterns ids starting at Phrase1; the row with the null text
// closes the table.
const ModuleDataId PolyPhraseSeq::kDataIds[] = {
    {PolyPhraseSeq::Phrase1, PolyPhraseSeq::kPatterns, false,
     "pattern block: phrase 1 to 12 (started by keys 36 to 47)"},
    {vesk::fourCC("imai"), 1, false, "Standard MIDI File image, imported into the current phrase"},
    {0, 0, false, nullptr},
};

// ---------------------------------------------------------------------------------------
// Construction and parameters

const PolyPhraseSeq::Parameters& PolyPhraseSeq::parameters()
{
    // The laws read the stored values as they stand.
    constexpr auto active = [](PolyPhraseSeq& m, float x) {
        // Switching off while playing only raises m_stopRequest and does not call stop() here. The
        // test needs the old m_activeOn, so the field is overwritten last.
        const bool on = x > 0.5f;
        if (m.m_activeOn && !on && m.m_playingAudio)
            m.m_stopRequest = true;
        m.m_activeOn = on;
    };
    constexpr auto latch = [](PolyPhraseSeq& m, float x) {
        const bool on = x > 0.5f;
        // Turning the latch off also drops the host's hold. The phrase then goes on only if a
        // phrase key is still down; a held transposing key is not enough.
        if (m.m_latch && !on) {
            m.m_hostPlay.store(false, std::memory_order_relaxed);
            bool triggerHeld = false;
            for (int32_t k = 0; k < m.m_heldKeys.count.get(); ++k)
                triggerHeld = triggerHeld || m.m_heldKeys.keys[k].get() < kBaseNote + 12;
            // Set before stop(), because stop() calls updateHold(), which would otherwise still
            // report the latch.
            m.m_latch = on;
            if (m.m_playingAudio && !triggerHeld)
                m.stop();
        }
        m.m_latch = on;
        m.updateHold();
    };
    constexpr auto speed = [](PolyPhraseSeq& m, float x) {
        const float factor = kSpeedFactors[listIndex(x, 5)];
        // While playing, the rates stay as they are and m_relocate asks for the position to be
        // worked out again; when idle there is no position to keep, so the rates follow at once.
        if (factor != m.m_speed) {
            m.m_speed = factor;
            if (m.m_playingAudio)
                m.m_relocate = true;
            else
                m.updateRates();
        }
    };
    constexpr auto scale = [](PolyPhraseSeq& m, float x) {
        const int32_t i = listIndex(x, 25);
        // Odd positions are major, even ones minor, and the root is (i - 1) / 2. Entry 4, "c#m",
        // gives minor and 3 / 2 = 1, the semitone of C#.
        const int32_t kind = i == 0 ? ScaleOff : (i % 2 ? ScaleMajor : ScaleMinor);
        const int32_t root = i == 0 ? 0 : (i - 1) / 2;
        m.m_scaleKind.store(kind, std::memory_order_relaxed);
        m.m_scaleRoot.store(root, std::memory_order_relaxed);
        // m_ownerScaleIndex marks a scale that came from the owner, so it is not sent back there.
        // The exchange uses the mark up: a later choice of the same scale by the user is announced
        // again.
        const bool fromOwner = m.m_ownerScaleIndex.exchange(-1, std::memory_order_relaxed) == i;
        if (i != 0 && !fromOwner) {
            const int32_t message[2] = {kind == ScaleMinor ? 1 : 0, root};
            m.toOwnersOwner(kTagScale, message, sizeof message);
        }
        m.m_refreshContents.store(true, std::memory_order_relaxed);
    };
    constexpr auto noteRange = [](PolyPhraseSeq& m, float x) {
        m.m_noteRange = listIndex(x, 3);
        // A transposition left over from Transpose Phrase would keep shifting the phrases in modes
        // where no key can undo it.
        if (m.m_noteRange != TransposePhrase)
            m.m_transposition.store(0, std::memory_order_relaxed);
        // In Play Notes, noteOffIn passes keys from 48 up on before it reaches m_heldKeys. A
        // phrase held only by such keys would never see them released, so it is ended here and the
        // keys are forgotten.
        if (m.m_noteRange == PlayNotes && m.m_playingAudio && !m.m_latch
            && !m.m_hostPlay.load(std::memory_order_relaxed) && m.m_heldKeys.count.get() > 0) {
            bool trigger = false;
            for (int32_t k = 0; k < m.m_heldKeys.count.get(); ++k)
                trigger = trigger || m.m_heldKeys.keys[k].get() < kBaseNote + 12;
            if (!trigger) {
                m.m_heldKeys.allNotesOff();
                m.stop();
            }
        }
        m.m_noticeRoot.store(true, std::memory_order_relaxed);
        m.m_refreshContents.store(true, std::memory_order_relaxed);
    };
    constexpr auto accentMode = [](PolyPhraseSeq& m, float x) {
        const int32_t i = listIndex(x, 6);
        m.m_accentPeriod = kAccentPeriods[i];
        // Entries 4 and 5, "2+4" and "OffBeat", are the ones counted off the beat.
        m.m_offBeat = i >= 4;
    };
    constexpr auto fillMode = [](PolyPhraseSeq& m, int32_t index, float x) {
        // One law serves all twelve fill parameters; the distance from FillMode1 is the phrase
        // number from 0, so their ids must be consecutive.
        m.m_fillModes[index - FillMode1] = listIndex(x, 3);
    };
    constexpr auto onOff = [](PolyPhraseSeq&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    constexpr auto percent = [](PolyPhraseSeq&, float x) { return 100.0f * held(x); };
    constexpr auto lengthStep = [](PolyPhraseSeq&, float x) { return stepOf(x, 9); };
    constexpr auto fillStep = [](PolyPhraseSeq&, float x) { return stepOf(x, 3); };
    using Shared = PatternRows::Rows<PolyPhraseSeq>;
// n counts from 1 as in the visible names, hence the -1 to reach the id. The ids of the twelve
// phrases must follow one another without a gap.
#define PPS_PHRASE(n) \
    Param(Phrase1 + (n)-1, "Phrase" #n, "Phrase " #n, nullptr, 0.0f) \
        .storedOnly("a data slot: the phrase block travels through setData and getData")
#define PPS_NAME(n) \
    Param(PhraseName1 + (n)-1, "PhraseName" #n, "PhraseName " #n, nullptr, 0.0f) \
        .storedOnly("a data slot: the phrase's name travels through setData and getData")
// Unlike the phrase and name slots, these have a law and reach the player as an entry in
// m_fillModes.
#define PPS_FILL(n) \
    Param(FillMode1 + (n)-1, "FillMode" #n, "Pattern " #n " Mode", &kFillModes, 0.0f) \
        .kind(kHidden) \
        .law(fillMode) \
        .unclamped() \
        .applied(fillStep)
    static constexpr Parameters kList{
        Param(Active, "Active", "Modul Active", &kOnOff, 1.0f).kind(kHidden).law(active).unclamped().applied(onOff),
        Param(Latch, "Latch", "Latch On/Off", &kOnOff, 0.0f).kind(kSetting).law(latch).unclamped().applied(onOff),
        Param(Speed, "Speed", "Speed", &kSpeeds, 0.5f)
            .kind(kSetting)
            .law(speed)
            .unclamped()
            .applied([](PolyPhraseSeq&, float x) { return stepOf(x, 5); }),
        Shared::sync(),
        Shared::grooveDepth<held>(),
        Shared::grooveMode(),
        Shared::humanizeVelocity(),
        Shared::humanizeTiming(),
        Param(Scale, "Scale", "Scale", &kScales, 0.0f)
            .kind(kSetting)
            .law(scale)
            .unclamped()
            .applied([](PolyPhraseSeq&, float x) { return stepOf(x, 25); }),
        Shared::dummy1(),
        Shared::dummy2(),
        Param(Grid, "Grid", "Edit Grid", &kGrids, 0.67f)
            .kind(kHidden)
            .storedOnly("read where used: the grid of edits, imports and recording"),
        Param(NoteRange, "NoteRange", "Note Range", &kNoteRanges, 0.5f)
            .kind(kSetting)
            .law(noteRange)
            .unclamped()
            .applied([](PolyPhraseSeq&, float x) { return stepOf(x, 3); }),
        Shared::randomDepth(),
        Shared::randomOrder(),
        Shared::randomLevel(),
        Shared::randomCutoff(),
        Shared::randomDecay(),
        Shared::randomPan(),
        PPS_PHRASE(1),
        PPS_PHRASE(2),
        PPS_PHRASE(3),
        PPS_PHRASE(4),
        PPS_PHRASE(5),
        PPS_PHRASE(6),
        PPS_PHRASE(7),
        PPS_PHRASE(8),
        PPS_PHRASE(9),
        PPS_PHRASE(10),
        PPS_PHRASE(11),
        PPS_PHRASE(12),
        PPS_NAME(1),
        PPS_NAME(2),
        PPS_NAME(3),
        PPS_NAME(4),
        PPS_NAME(5),
        PPS_NAME(6),
        PPS_NAME(7),
        PPS_NAME(8),
        PPS_NAME(9),
        PPS_NAME(10),
        PPS_NAME(11),
        PPS_NAME(12),
        PPS_FILL(1),
        PPS_FILL(2),
        PPS_FILL(3),
        PPS_FILL(4),
        PPS_FILL(5),
        PPS_FILL(6),
        PPS_FILL(7),
        PPS_FILL(8),
        PPS_FILL(9),
        PPS_FILL(10),
        PPS_FILL(11),
        PPS_FILL(12),
        Param(MaxNoteLength, "MaxNoteLength", "Max Note Length", &kLengths, 1.0f)
            .law([](PolyPhraseSeq& m, float x) {
                m.m_maxLength = kLengthBeats[listIndex(x, 9)];
                // The four repeat and length laws only mark the phrase for rebuilding, so several
                // changes in a row can share one rebuild.
                m.m_rebuild = true;
            })
            .unclamped()
            .applied(lengthStep),
        Param(NoteRepeat, "NoteRepeat", "Note Repeat", &kLengths, 1.0f)
            .law([](PolyPhraseSeq& m, float x) {
                m.m_repeatStep = kLengthBeats[listIndex(x, 9)];
                m.m_rebuild = true;
            })
            .unclamped()
            .applied(lengthStep),
        Param(NoteRepeatMode, "NoteRepeatMode", "Note Repeat Mode", &kRepeatModes, 0.2f)
            .law([](PolyPhraseSeq& m, float x) {
                m.m_repeatMode = listIndex(x, 5);
                m.m_rebuild = true;
            })
            .unclamped()
            .applied([](PolyPhraseSeq&, float x) { return stepOf(x, 5); }),
        Param(NoteRepeatModeDepth, "NoteRepeatModeDepth", "Note Repeat Depth", &kPercent, 0.0f)
            .law([](PolyPhraseSeq& m, float x) {
                m.m_repeatDepth = held(x);
                m.m_rebuild = true;
            })
            .unclamped()
            .applied(percent),
        // The velocity offset -1..+1, shown in per cent.
        Param(VeloOffset, "VeloOffset", "Velocity", &kBiPercent, 0.5f)
            .law([](PolyPhraseSeq& m, float x) { m.m_veloOffset = 2.0f * held(x) - 1.0f; })
            .unclamped()
            .applied([](PolyPhraseSeq&, float x) { return 100.0f * (2.0f * held(x) - 1.0f); }),
        Param(Dynamics, "Dynamics", "Dynamics", &kDynamics, 0.5f)
            .law([](PolyPhraseSeq& m, float x) { m.m_dynamics = dynamicsFactor(x); })
            .unclamped()
            .applied([](PolyPhraseSeq&, float x) { return 100.0f * (dynamicsFactor(x) - 1.0f); }),
        Param(Accentuate, "Accentuate", "Note Repeat", &kPercent, 0.0f)
            .law([](PolyPhraseSeq& m, float x) { m.m_accent = held(x); })
            .unclamped()
            .applied(percent),
        Param(AccentuateMode, "AccentuateMode", "Note Repeat", &kAccentModes, 0.0f)
            .law(accentMode)
            .unclamped()
            .applied([](PolyPhraseSeq&, float x) { return stepOf(x, 6); }),
    };
#undef PPS_PHRASE
#undef PPS_NAME
#undef PPS_FILL
    return kList;
}

PolyPhraseSeq::PolyPhraseSeq(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : PolyPhraseSeq(parent, streamInfo, Buffers{})
{
}

// Accepts large buffers from an earlier sequencer so that they need not be allocated again. Any of
// them may be null, and the body then allocates the missing one.
PolyPhraseSeq::PolyPhraseSeq(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo, Buffers&& buffers)
    : DeclaredModule(parent, streamInfo),
      m_patterns(std::move(buffers.patterns)),
      m_imported(std::move(buffers.imported)),
      m_copyBuffer(std::make_unique<PhrasePattern>()),
      m_dragBackup(std::make_unique<PhrasePattern>()),
      m_output(std::make_unique<PhrasePattern>()),
      m_writer(std::make_unique<MidiFileWriter>(65536)),
      m_play(std::move(buffers.play)),
      m_playbackCopy(std::make_unique<PhrasePattern>())
{
    // Handed-over patterns still hold the former sequencer's phrases and are reset one by one; a
    // fresh array is value-initialised already.
    if (m_patterns) {
        for (int32_t i = 0; i < kPatterns; ++i)
            m_patterns[i] = PhrasePattern();
    } else {
        m_patterns = std::make_unique<PhrasePattern[]>(kPatterns);
    }
    // No reset is needed for m_imported and m_play, reused or new: the loop below overwrites each
    // of their entries from m_patterns.
    if (!m_imported)
        m_imported = std::make_unique<PhrasePattern[]>(kPatterns);
    if (!m_play)
        m_play = std::make_unique<PhrasePattern[]>(kPatterns);
    // Must come before the copying loops, or the play copies and the bank would start without the
    // default phrase.
    Phrase::defaultPhrase(m_patterns[0]);
    m_copyBuffer->count = 0;
    for (int32_t i = 0; i < kPatterns; ++i) {
        // Edited, imported and playing copies start out equal. The loop start is looked up in the
        // play copy, so it has to follow that assignment.
        m_imported[i] = m_patterns[i];
        m_play[i] = m_patterns[i];
        m_loopStartEvent[i] = Phrase::findLoopStartEvent(m_play[i]);
    }
    *m_dragBackup = m_patterns[0];
    std::unique_ptr<Bank> bank = std::move(buffers.initial);
    if (!bank)
        bank = std::make_unique<Bank>();
    // The bank is the starting value of the hand-over to the audio side; it too must match
    // m_patterns, with all versions at 0.
    for (int32_t i = 0; i < kPatterns; ++i) {
        bank->patterns[i] = m_patterns[i];
        bank->versions[i] = 0;
    }
    if (buffers.toAudio) {
        // A hand-over left by another sequencer starts again as a new one.
        LatestValue<Bank>* toAudio = buffers.toAudio.release();
        // Destroys and rebuilds the object in its own storage, which keeps the large block but
        // drops any value still waiting in it. The pointer is released beforehand so that no smart
        // pointer owns it while it is destroyed.
        toAudio->~LatestValue<Bank>();
        m_toAudio.reset(new (toAudio) LatestValue<Bank>(*bank));
    } else {
        m_toAudio = std::make_unique<LatestValue<Bank>>(*bank);
    }
    buffers.initial = std::move(bank); // the caller's to free or to hand on
    m_fromAudio = std::make_unique<LatestValue<Recorded>>();
    // -1 differs from every value that updateHold() and stop() write, so the first setTransport()
    // on an entry always counts as a change and raises the notice.
    for (auto& t : m_transport)
        t.store(-1, std::memory_order_relaxed);
    for (auto& a : m_active)
        a.store(-1, std::memory_order_relaxed);
    // Covers the 80 keys 48 to 127 as key, pitch class, octave number and a zero. For k = 79 that
    // is 127, 7 and 7. requestAudition() accepts the same offsets, 0 to 79.
    for (int32_t k = 0; k < 80; ++k) {
        m_keyTable[k][0] = 48 + k;
        m_keyTable[k][1] = k % 12;
        m_keyTable[k][2] = k / 12 + 1;
        m_keyTable[k][3] = 0;
    }
    // The models receive this object and are therefore made only once patterns, copies and
    // hand-overs exist.
    m_model = std::make_unique<PolyPhraseSeqPatternModel>(this);
    m_model->contentsChanged();
    m_bank = std::make_unique<PolyPhraseSeqMultiPatternModel>(this);
    updateRates();
}

PolyPhraseSeq::~PolyPhraseSeq()
{
    // With a keeper set, the large buffers move there instead of being freed. Their contents are
    // left as they are; the constructor that takes them over resets what it needs.
    if (!m_keeper)
        return;
    m_keeper->patterns = std::move(m_patterns);
    m_keeper->imported = std::move(m_imported);
    m_keeper->play = std::move(m_play);
    m_keeper->toAudio = std::move(m_toAudio);
}

void PolyPhraseSeq::setParameter(int32_t index, float value)
{
    // The base class goes first so that the new value is in place before the flags below make
    // others read it.
    DeclaredModule::setParameter(index, value);
    switch (index) {
    case GrooveDepth:
    case GrooveMode: m_grooveStale.store(true, std::memory_order_relaxed); break;
    // A change to one of these switches ends the model's running series.
    case RandParamReorder:
    case RandParamLev:
    case RandParamFilter:
    case RandParamDecay:
    case RandParamPan: m_model->requestEndOfSeries(); break;
    default: break;
    }
}

bool PolyPhraseSeq::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // Restarting the generator makes the random sequence the same after each prepare.
    m_audioRandom.restart();
    // Runs the laws again before the rates are computed, since the Speed law sets the factor that
    // updateRates() uses.
    PatternRows::reapply(*this);
    applyPending();
    takeEditedPatterns();
    // The rates carry the Speed factor from the start, not only after the next transport
    // notice.
    updateRates();
    stop();
    return true;
}

void PolyPhraseSeq::updateRates() { m_rates.update(getStreamInfo(), m_speed); }

void PolyPhraseSeq::transportChanged(uint32_t flags, double jump)
{
    applyPending();
    // Kept before updateRates() overwrites it; comparing the two values is how a pure tempo change
    // is recognised.
    const double beatsPerSample = m_rates.beatsPerSample;
    updateRates();
    if (flags & veskPlugin::TransportFlag::Stopped)
        stop();
    // After a jump the start position is taken anew and then located. A tempo change alone keeps
    // m_position0. Both are skipped while the 'play' message is being sent, as the notice is then
    // an echo of the module's own start or stop.
    if (m_playingAudio && !m_insidePlaySend && transportMoved(flags, jump)) {
        m_position0 = syncPosition(false, false);
        locate();
    } else if (m_playingAudio && !m_insidePlaySend && m_rates.beatsPerSample != beatsPerSample) {
        // The next note was queued in samples of the old tempo: place it again from the
        // same beat.
        locate();
    }
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// Messages

void PolyPhraseSeq::toOwner(int32_t tag, const void* data, int32_t length)
{
    if (vqDSP_Parent* owner = getOwner())
        owner->setData(tag, data, length);
}

void PolyPhraseSeq::toOwnersOwner(int32_t tag, const void* data, int32_t length)
{
    vqDSP_Parent* owner = getOwner();
    // The receiver is two levels up. If there is no owner, or its parent is not a vqDSP_Parent,
    // the message is dropped silently.
    auto* ownersOwner = owner ? dynamic_cast<vqDSP_Parent*>(owner->getParent()) : nullptr;
    if (!ownersOwner)
        return;
    if (tag != kTagPlay) {
        ownersOwner->setData(tag, data, length);
        return;
    }
    // While the owner hears 'play', a transport notice it sends back does not re-synchronise.
    m_insidePlaySend = true;
    ownersOwner->setData(tag, data, length);
    m_insidePlaySend = false;
}

const void* PolyPhraseSeq::askOwnersOwner(int32_t tag, int32_t* length)
{
    *length = 0;
    // The length is already 0 at this point, so a null answer comes with a length of 0.
    vqDSP_Parent* owner = getOwner();
    auto* ownersOwner = owner ? dynamic_cast<vqDSP_Parent*>(owner->getParent()) : nullptr;
    return ownersOwner ? ownersOwner->getData(tag, length) : nullptr;
}

void PolyPhraseSeq::sendMidi(uint8_t status, uint8_t data1, uint8_t data2)
{
    const uint8_t m[3] = {status, data1, data2};
    sendToChildren(m);
}

void PolyPhraseSeq::setTransport(int32_t index, int32_t value)
{
    // Writing the same value again raises no notice, so callers can set the transport freely. The
    // exchange compares and stores in one step.
    if (m_transport[index].exchange(value, std::memory_order_relaxed) != value)
        m_noticeTransport.store(true, std::memory_order_relaxed);
}

void PolyPhraseSeq::updateHold()
{
    // The latch outranks the host's hold: 2 for latch, 1 for host play or pedal, 0 for neither. To
    // be called after either of the two has changed.
    setTransport(3, m_latch ? 2 : (m_hostPlay.load(std::memory_order_relaxed) ? 1 : 0));
}

void PolyPhraseSeq::stop()
{
    // Everything except the 'play' message also runs when nothing is playing, which is why
    // prepare() can use it to reach a known state. m_heldKeys is left alone: keys physically down
    // stay registered.
    m_fillState = 0;
    m_stopRequest = false;
    if (m_playingAudio) {
        // Cleared before the message goes out, so that a transport notice it causes finds the
        // module already stopped.
        m_playingAudio = false;
        m_playing.store(false, std::memory_order_relaxed);
        const uint8_t off = 0;
        toOwnersOwner(kTagPlay, &off, 1);
    }
    // Clearing the queue also throws away the note-offs waiting in it. The bookkeeping reset below
    // and controller 123, all notes off, have to make up for that, or sounding notes would hang.
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    m_sounding.allNotesOff();
    m_soundingClasses.store(0, std::memory_order_relaxed);
    m_activeCount.store(0, std::memory_order_relaxed);
    m_triggers.clear();
    sendMidi(0xB0, 123, 0);
    setTransport(1, 0);
    updateHold();
    // Raised even if setTransport() found nothing changed, so each stop is reported.
    m_noticeTransport.store(true, std::memory_order_relaxed);
    m_refreshContents.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// MIDI input

bool PolyPhraseSeq::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    if (!bytes)
        return false;
    // Settings and edited phrases are brought up to date before the event is judged; otherwise a
    // key could start the phrase as it was before the last edit.
    applyPending();
    takeEditedPatterns();
    // Switched off, the module is transparent and hands each event to the base class.
    if (!m_activeOn)
        return Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
    const uint8_t kind = bytes[0] & 0xF0;
    const bool engineNote = kind == EventKind::NoteOn || kind == EventKind::ExtendedNoteOn;
    // Only the upper four bits decide, so notes on every channel count. A velocity above 0 is
    // required; a note-on with velocity 0 falls through to the note-off branch, as MIDI defines
    // it.
    if ((engineNote || kind == 0x90) && bytes[2] > 0) {
        noteOnIn(bytes, bytes[1] & 0x7F, bytes[2], fromHost);
        return true;
    }
    if (engineNote || kind == 0x80 || kind == 0x90) {
        noteOffIn(bytes, bytes[1] & 0x7F, fromHost);
        return true;
    }
    if (kind == 0xB0 && bytes[1] == 64) {
        // The sustain pedal acts as a hold for the phrase: 101 and above hold, 100 and below let
        // go. Letting go stops at once unless the latch or a key still carries the phrase. The
        // controller is not passed on.
        m_hostPlay.store(bytes[2] > 100, std::memory_order_relaxed);
        updateHold();
        if (m_playingAudio && bytes[2] <= 100 && !m_latch && m_heldKeys.count.get() == 0)
            stop();
        return true;
    }
    // All sound off and all notes off stop the phrase and still reach the base class.
    if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123))
        stop();
    return Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
}

void PolyPhraseSeq::noteOnIn(const uint8_t* bytes, uint8_t key, uint8_t velocity, bool fromHost)
{
    if (key < kBaseNote)
        return;
    const bool triggerKey = key < kBaseNote + 12;
    // While recording, keys are written into the phrase instead of starting one. Phrase keys are
    // not passed on to sound; the others are, so the player hears what is recorded.
    if (m_recording.load(std::memory_order_relaxed) && !m_feedingQueued) {
        recordNoteOn(key, velocity);
        if (!triggerKey)
            Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
        return;
    }
    // In Play Notes the upper keys are played directly and neither start, hold nor transpose the
    // phrase.
    if (key >= 48 && m_noteRange == PlayNotes) {
        Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
        return;
    }
    m_effectiveKind.store(m_scaleKind.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_effectiveRoot.store(m_scaleRoot.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Remembered before the selection can change; the last line compares against it to tell a
    // restart from a switch of phrase.
    const int32_t previous = m_current.load(std::memory_order_relaxed);
    if (triggerKey) {
        m_sendScale.store(true, std::memory_order_relaxed);
        const int32_t p = key - kBaseNote;
        // Stages of a fill: 0 none, 1 its switch still queued, 2 running. An empty fill phrase, or
        // a key during a running fill, is ignored.
        if (m_fillModes[p] == FillAuto) {
            if (m_play[p].count <= 0 || m_fillState == 2)
                return;
            if (m_playingAudio) {
                // A fill still waiting is replaced: its queued switch and return are cancelled
                // first. m_returnPattern stays, because a phrase key may have chosen another
                // phrase to return to in the meantime.
                if (m_fillState == 1) {
                    postEvent(QueuedEvent::command(QueueCommand::CancelMidiTag, ControlFillSwitch));
                    postEvent(QueuedEvent::command(QueueCommand::CancelMidiTag, ControlFillReturn));
                } else {
                    m_returnPattern = previous;
                }
                scheduleFill(p);
                return;
            }
            // With nothing playing there is no bar to wait for, so the fill starts directly and
            // the former phrase is noted for the return.
            m_fillState = 2;
            m_fillPattern = p;
            m_returnPattern = previous;
            m_current.store(p, std::memory_order_relaxed);
            setPlaybackPattern();
        } else if (m_fillState != 0) {
            // During a fill, a normal phrase key only chooses what follows it. It returns early,
            // so the key is not registered as held.
            m_returnPattern = p;
            return;
        } else {
            m_current.store(p, std::memory_order_relaxed);
            setPlaybackPattern();
            m_noticeName.store(true, std::memory_order_relaxed);
            m_refreshSelection.store(true, std::memory_order_relaxed);
        }
    } else if (key >= 48 && m_noteRange == TransposePhrase) {
        m_transposingRow.store(key - 48, std::memory_order_relaxed);
        // Key 60 plays the phrase as written; 48 gives -12, 67 gives +7.
        const int32_t t = key - 60;
        const int32_t old = m_transposition.exchange(t, std::memory_order_relaxed);
        m_noticeRoot.store(true, std::memory_order_relaxed);
        if (m_playingAudio) {
            if (t == old)
                return;
            // Sounding notes are shifted instead of being started again. The children get the
            // difference, not the new transposition: going from +7 to +5 sends -2. memcpy places
            // the float at byte 4 and the 16-bit 1 at byte 8 without depending on the array's
            // alignment.
            if (m_pad) {
                uint8_t message[32] = {EventKind::KeyPitchOffset};
                const float change = static_cast<float>(t - old);
                const int16_t one = 1;
                std::memcpy(message + 4, &change, sizeof change);
                std::memcpy(message + 8, &one, sizeof one);
                sendToChildren(message);
                return;
            }
            // Queued notes carry the old transposition and are removed before the phrase is taken
            // up again below.
            postEvent(QueuedEvent::command(QueueCommand::CancelNotes));
        }
    }
    m_refreshContents.store(true, std::memory_order_relaxed);
    // Under the host's hold, keys are not registered. In Trigger Phrase mode, keys from 48 up also
    // arrive here and start the current phrase.
    if (!m_hostPlay.load(std::memory_order_relaxed))
        m_heldKeys.noteOn(key);
    m_triggerVelocity = velocity;
    startOrSwitch(m_current.load(std::memory_order_relaxed) != previous, bytes[0] == 0x91);
}

void PolyPhraseSeq::noteOffIn(const uint8_t* bytes, uint8_t key, bool fromHost)
{
    if (key < kBaseNote)
        return;
    const bool triggerKey = key < kBaseNote + 12;
    // The same checks in the same order as in noteOnIn(), so that a release takes the path of its
    // key press. A change here has to be made there too.
    if (m_recording.load(std::memory_order_relaxed) && !m_feedingQueued) {
        recordNoteOff(key);
        if (!triggerKey)
            Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
        return;
    }
    if (key >= 48 && m_noteRange == PlayNotes) {
        Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
        return;
    }
    m_heldKeys.noteOff(key);
    // Only the last key ends the phrase, and only if neither latch nor host holds it.
    // m_stopWhenReleased overrides both holds.
    if (m_heldKeys.count.get() == 0
        && ((!m_latch && !m_hostPlay.load(std::memory_order_relaxed)) || m_stopWhenReleased)) {
        m_stopRequest = true;
        return;
    }
    // With other keys still held nothing ends here: every note the module started ends with
    // its own queued note-off or with a stop.
}

// ---------------------------------------------------------------------------------------
// Requests from the editing side

void PolyPhraseSeq::requestTrigger(int32_t pattern)
{
    if (pattern < 0 || pattern >= kPatterns)
        return;
    // The number is stored before the bit is set. fetch_or releases and the exchange in
    // runRequests() acquires, so whoever sees the bit also sees this number. The held keys are
    // cleared with it, so they cannot keep the triggered phrase going.
    m_requestedPattern.store(pattern, std::memory_order_relaxed);
    m_requests.fetch_or(RequestTrigger | RequestClearHeld, std::memory_order_acq_rel);
}
void PolyPhraseSeq::requestRelease() { m_requests.fetch_or(RequestRelease, std::memory_order_acq_rel); }
void PolyPhraseSeq::requestAudition(int32_t offset)
{
    if (offset < 0 || offset > 79)
        return;
    // Same order as in requestTrigger(): first the value, then the bit that announces it.
    m_requestedAudition.store(offset, std::memory_order_relaxed);
    m_requests.fetch_or(RequestAudition, std::memory_order_acq_rel);
}
void PolyPhraseSeq::requestAuditionRelease() { m_requests.fetch_or(RequestAuditionRelease, std::memory_order_acq_rel); }
void PolyPhraseSeq::requestStop() { m_requests.fetch_or(RequestStop, std::memory_order_acq_rel); }
void PolyPhraseSeq::requestTransposeZero()
{
    m_transposition.store(0, std::memory_order_relaxed);
    m_requests.fetch_or(RequestTransposeZero, std::memory_order_acq_rel);
}

uint32_t PolyPhraseSeq::runRequests()
{
    // Takes and clears all bits at once, so none set meanwhile is lost. The same request made
    // twice before this call runs once.
    const uint32_t r = m_requests.exchange(0, std::memory_order_acq_rel);
    if (!r)
        return 0;
    // A reset takes precedence: the other bits fetched with it are not carried out.
    if (r & RequestReset) {
        controlStep(true, 0);
        return 0;
    }
    if (r & RequestZ6zz) {
        // stop() does not forget held keys. The mark makes the release of the last one raise a
        // stop request even when latched.
        if (m_heldKeys.count.get() > 0)
            m_stopWhenReleased = true;
        stop();
    }
    if (r & RequestStop) {
        // The hold is cleared before updateHold() and stop() report it. Since RequestPlay comes
        // further down, a stop and a play fetched together end with the hold on.
        m_hostPlay.store(false, std::memory_order_relaxed);
        if (m_recording.load(std::memory_order_relaxed))
            setRecording(false);
        updateHold();
        stop();
    }
    // If both bits are set, recording on wins.
    if (r & (RequestRecordOn | RequestRecordOff))
        setRecording((r & RequestRecordOn) != 0);
    if (r & RequestClearHeld)
        m_heldKeys.allNotesOff();
    if (r & RequestPlay) {
        m_heldKeys.allNotesOff();
        m_hostPlay.store(true, std::memory_order_relaxed);
        updateHold();
    }
    if (r & RequestRebuild)
        m_rebuild = true;
    // The bank's trigger and release and the auditions run in the control step.
    return r & (RequestTrigger | RequestPlay | RequestRelease | RequestAudition | RequestAuditionRelease);
}

int32_t PolyPhraseSeq::activeNotes(int32_t* out) const
{
    // out needs room for kMaxActiveNotes entries. The count is read once and capped, so neither
    // loop nor result exceeds the array. Count and notes are separate relaxed atomics, so the list
    // may mix two moments.
    const int32_t n = m_activeCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n && i < kMaxActiveNotes; ++i)
        out[i] = m_active[i].load(std::memory_order_relaxed);
    return n < kMaxActiveNotes ? n : kMaxActiveNotes;
}

} // namespace Vesk::Z6
