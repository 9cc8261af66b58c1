/*
 * Finds a chord from the held keys, spreads it over up to ten voices and plays a looping pattern
 * of commands on those voices. A key press leads through findChord and playChord to a sorted voice
 * list, and the chord's own queued note then starts the sequence. From there each pattern note-on
 * that fires performs its command and schedules the next one. m_positionAudio counts stream beats;
 * multiplied by m_speed it gives pattern beats. playChord drops the queued pattern command, so a
 * running sequence needs a resync after it. Changes to the chord settings are flagged and taken up
 * together in blockHook.
 */
#include "engine/sequencers/chords/ChordProcessor.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/sequencers/chords/ChordVoicing.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vesk::Z6 {

namespace {

using namespace SequencerTags;
using namespace SequencerTiming;

using PatternRows::kGrooveModes;
using PatternRows::kOnOff;
using PatternRows::kPercent;
using PatternRows::kSpeeds;
using PatternRows::kSyncModes;
const vqParameterTypeString kChordModes("Detect|Create|Detect/Correct");
const vqParameterTypeString kScales("Major|Minor");
const vqParameterTypeString kRoots("C|C#|D|D#|E|F|F#|G|G#|A|A#|B");
const vqParameterTypeString kAmounts("Never|Few|Some|Many");
const vqParameterTypeString kLayouts("Wide|Piano|Guitar|Strings|Brass|3-Note|2-Note|Octaves");
const vqParameterTypeString kTransposes("-1 Oct.|0 Oct.|1 Oct.|2 Oct.|3 Oct.");
const vqParameterTypeString kModes("Manual|Arpeggio");
// The time between two strummed notes (the longest gap of a free strum), 2 .. 200 ms.
const vqParameterTypeExp kChordTime(nullptr, "s", 0.002f, 0.2f);
// The setting is exponential, so equal moves multiply the time equally: 0 gives 0.002 s, 0.5 gives
// 0.02 s and 1 gives 0.2 s.
float strumStep(float x) { return 0.2f * 0.01f * std::pow(100.0f, PatternRows::unit(x)); }
const vqParameterTypeString kHumanizeModes("Velocity|Timing|Velo+Time");
const vqParameterTypeString kCorrectModes("Kept|Choked|Retuned");
const vqParameterTypeString kBassKeys("C1|C#1|D1|D#1|E1|F1|F#1|G1|G#1|A1|A#1|B1|C2");
const vqParameterTypeString kGrids("1/32|1/16T|1/16|1/8T|1/8");

using PatternRows::kHidden;


// Pattern beats per stream beat. Event times are divided by the factor: at 2.0 an event on pattern
// beat 3 falls on stream beat 1.5.
const double kSpeedFactors[5] = {4.0, 2.0, 1.0, 0.5, 0.25};


// All of these are counts of samples, not times, so their length in seconds depends on the sample
// rate.
constexpr int32_t kReleaseGrace = 100;
// How long a chord must stand before its notes can become the reference for choosing inversions,
// and below it how long after the release or stop that reference is dropped.
constexpr int32_t kMemorySamples = 5000;
constexpr int32_t kForgetSamples = 70000;
constexpr int32_t kTimingThreshold = 5000;
constexpr int32_t kTimingCap = 1200;

using PatternRows::listIndex;
using PatternRows::stepOf;
using PatternRows::unit;

// The payload of a queued pattern event: status, key, velocity, strum type, sub-code and
// the event's index.
struct PatternPayload {
    // subCode is 1 for the note-on of a scheduled pair and 2 for its note-off. A muted event
    // travels with status 0: it sounds nothing but still fires and so keeps the chain of events
    // going.
    uint8_t status, key, velocity, strum, subCode, pad;
    uint16_t serial; // pairs a note-off with the note-on scheduled with it
    int32_t index;
};
// The payload is copied byte for byte into a 12-byte array before it is queued, so a larger struct
// would be cut off.
static_assert(sizeof(PatternPayload) == 12, "a queue payload is twelve bytes");

} // namespace

const ModuleDataId ChordProcessor::kDataIds[] = {
    {ChordProcessor::Phrase1, ChordProcessor::kPatterns, false, "pattern block: chord pattern 1 to 12"},
    {ChordProcessor::ImportId, 1, false, "Standard MIDI File image whose chords go into the current pattern"},
    {0, 0, false, nullptr},
};

// ---------------------------------------------------------------------------------------
// Construction and parameters

const ChordProcessor::Parameters& ChordProcessor::parameters()
{
    // The laws read the stored values as they stand.
    constexpr auto latch = [](ChordProcessor& m, float x) {
        // Switching the latch off ends a sequence that only the latch was keeping alive. With a
        // key still held, or a start from the editor, it plays on.
        m.m_latch = x > 0.5f;
        if (!m.m_latch && m.m_running.load(std::memory_order_relaxed) && m.m_held.count.get() == 0
            && !m.m_editorStart.load(std::memory_order_relaxed))
            m.stop();
        m.reportPlayState();
    };
    constexpr auto speed = [](ChordProcessor& m, float x) {
        const double factor = kSpeedFactors[listIndex(x, 5)];
        // Only a real change asks for a resync. The queued command was timed with the old factor,
        // and blockHook queues it again at the start of the next block.
        if (factor != m.m_speed) {
            m.m_speed = factor;
            m.m_speedShared.store(factor, std::memory_order_relaxed);
            if (m.m_running.load(std::memory_order_relaxed))
                m.m_resyncRequested = true;
        }
    };
    constexpr auto scale = [](ChordProcessor& m, int32_t index, float x) {
        if (index == Scale)
            m.m_scale.row = listIndex(x, 2);
        else
            m.m_scale.root = listIndex(x, 12);
        m.reevaluate();
        // A scale the owner sent is not echoed back.
        int32_t echo = m.m_scaleEcho.load(std::memory_order_relaxed);
        // Each change that came from the owner has raised the counter, so it is counted down here
        // instead of being sent back, which would set the two sides answering each other.
        if (echo > 0) {
            m.m_scaleEcho.store(echo - 1, std::memory_order_relaxed);
        } else if (m.m_chordMode != Detect) {
            // In plain Detect mode the owner is not told of the scale.
            const int32_t message[2] = {m.m_scale.row, m.m_scale.root};
            m.toOwner(kTagScale, message, sizeof message);
        }
    };
    constexpr auto humanize = [](ChordProcessor& m, int32_t index, float x) {
        if (index == HumanizeDepth)
            m.m_humanizeDepth = unit(x);
        else
            m.m_humanizeMode = listIndex(x, 3);
        const float d = m.m_humanizeDepth;
        // Mode 0 varies velocity, 1 timing, 2 both. Velocity depth is raised to the power 1.5,
        // which makes small settings gentler: 0.3 becomes about 0.16. Timing uses the depth as it
        // stands.
        m.m_velocityHumanize = m.m_humanizeMode != 1 ? d * std::sqrt(d) : 0.0f;
        m.m_timingHumanize = m.m_humanizeMode != 0 ? d : 0.0f;
    };
    constexpr auto onOff = [](ChordProcessor&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    constexpr auto percent = [](ChordProcessor&, float x) { return 100.0f * unit(x); };
    using PatternRows::kRandomizer;
    using Shared = PatternRows::Rows<ChordProcessor>;
    static constexpr Parameters kList{
        Param(Active, "Active", "Modul Active", &kOnOff, 1.0f)
            .kind(kHidden)
            .law([](ChordProcessor& m, float x) { m.m_active = x > 0.5f; })
            .unclamped()
            .applied(onOff),
        Param(Latch, "Latch", "Latch", &kOnOff, 0.0f).law(latch).unclamped().applied(onOff),
        Param(Speed, "Speed", "Speed", &kSpeeds, 0.5f).law(speed).unclamped().applied([](ChordProcessor&, float x) {
            return stepOf(x, 5);
        }),
        Param(Sync, "Sync", "Sync Mode", &kSyncModes, 0.0f)
            .law([](ChordProcessor& m, float x) { m.m_sync = listIndex(x, 4); })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 4); }),
        Param(ChordMode, "ChordMode", "Chord Definition Mode", &kChordModes, 0.0f)
            .law([](ChordProcessor& m, float x) {
                m.m_chordMode = listIndex(x, 3);
                m.reevaluate();
            })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 3); }),
        Param(Scale, "Scale", "Scale Type", &kScales, 1.0f)
            .law(scale)
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 2); }),
        Param(Root, "Root", "Root Note", &kRoots, 0.0f).law(scale).unclamped().applied([](ChordProcessor&, float x) {
            return stepOf(x, 12);
        }),
        Param(Add76, "Add76", "Add 7th or 6th", &kAmounts, 0.0f)
            .law([](ChordProcessor& m, float x) {
                m.m_add76 = listIndex(x, 4);
                m.reevaluate();
            })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 4); }),
        Param(Add9, "Add9", "Add 9th", &kAmounts, 0.0f)
            .law([](ChordProcessor& m, float x) {
                m.m_add9 = listIndex(x, 4);
                m.reevaluate();
            })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 4); }),
        Param(ChordLayout, "ChordLayout", "Chord Layout", &kLayouts, 0.0f)
            .law([](ChordProcessor& m, float x) {
                m.m_layout = listIndex(x, 8);
                m.reevaluate();
            })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 8); }),
        // The voicing lies two octaves down: "0 Oct." adds 24 semitones back.
        Param(Transpose, "Transpose", "Transpose", &kTransposes, 0.21f)
            .law([](ChordProcessor& m, float x) {
                m.m_transpose = (listIndex(x, 5) + 1) * 12;
                m.reevaluate();
            })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 5); }),
        Param(Mode, "Mode", "Playing Mode", &kModes, 1.0f)
            .help("Either setting plays the chord patterns: chords sound directly only until the module is first "
                  "prepared")
            .law([](ChordProcessor& m, float) { m.m_sequencing = true; })
            .ownCurve("a setting with no effect in a prepared module: any value turns the sequencing on"),
        Param(ChordTime, "ChordTime", "Chord Time", &kChordTime, 0.0f)
            .law([](ChordProcessor& m, float x) { m.m_strumStep = strumStep(x); })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return strumStep(x); }),
        Param(GrooveMode, "GrooveMode", "Groove Mode", &kGrooveModes, 0.0f)
            .law([](ChordProcessor& m, float x) { m.m_grooveMode = listIndex(x, 8); })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 8); }),
        Shared::grooveDepth<unit>(),
        Param(HumanizeDepth, "HumanizeDepth", "Humanize Depth", &kPercent, 0.3f)
            .law(humanize)
            .unclamped()
            .applied(percent),
        Param(HumanizeMode, "HumanizeMode", "Humanize Mode", &kHumanizeModes, 0.0f)
            .law(humanize)
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 3); }),
        Param(CorrectMode, "CorrectMode", "Keep/Choke/Retune wrong held Notes", &kCorrectModes, 0.5f)
            .law([](ChordProcessor& m, float x) {
                m.m_correctMode = listIndex(x, 3);
                // The waiting times depend on the correct mode, so they must be worked out again
                // when it changes.
                m.computeDelays();
            })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 3); }),
        // The lowest bass key: C1 (24) and up.
        Param(BassLimit, "BassLimit", "Lowest Bass Key", &kBassKeys, 0.4f)
            .law([](ChordProcessor& m, float x) {
                m.m_bassLimit = listIndex(x, 13) + 24;
                m.reevaluate();
            })
            .unclamped()
            .applied([](ChordProcessor&, float x) { return stepOf(x, 13); }),
        Param(AutoInversion, "AutoInversion", "Automatic Inversion", &kOnOff, 1.0f)
            .law([](ChordProcessor& m, float x) {
                m.m_autoInversion = x > 0.5f;
                m.reevaluate();
            })
            .unclamped()
            .applied(onOff),
        Shared::dummy1(),
        Shared::dummy2(),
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
        Param(RandDepth, "RandDepth", "K.E.L.V.O. Depth", &kPercent, 0.5f).kind(kHidden).storedOnly(kRandomizer),
        Param(RandParamReorder, "RandParamReorder", "K.E.L.V.O. Phrase", &kOnOff, 1.0f)
            .kind(kHidden)
            .storedOnly(kRandomizer),
        Param(RandParamVelo, "RandParamVelo", "K.E.L.V.O. Level", &kOnOff, 1.0f).kind(kHidden).storedOnly(kRandomizer),
        Param(RandParamType, "RandParamType", "K.E.L.V.O. Chord-Type", &kOnOff, 0.0f)
            .kind(kHidden)
            .storedOnly(kRandomizer),
        Param(Grid, "Grid", "Edit Grid", &kGrids, 0.6f).kind(kHidden).storedOnly("the editor's grid"),
    };
    return kList;
}

ChordProcessor::ChordProcessor(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_writer(std::make_unique<MidiFileWriter>(65536)),
      m_transfer(ChordPatternBlock::kBytes, 0),
      m_exportRandom(Random15::seedFor(0x43485845u)),
      m_audioRandom(Random15::seedFor(0x43485041u))
{
    for (int32_t i = 0; i < kPatterns; ++i) {
        ChordPattern::clear(m_patterns[i]);
        ChordPattern::clear(m_loaded[i]);
        ChordPattern::clear(m_play[i]);
    }
    ChordPattern::clear(m_copyBuffer);
    ChordPattern::clear(m_dragBackup);
    // A value of -1 marks a free slot. recordNote looks for it and releaseCommand stops at it, so
    // the lists have to start out full of it.
    for (auto& notes : m_commandNotes)
        for (int32_t& n : notes)
            n = -1;
    // Each key stands for itself until a note-on with an offset says otherwise, so a note-off that
    // had no note-on still names a valid key.
    for (int32_t k = 0; k < 128; ++k)
        m_heldAs[k] = static_cast<uint8_t>(k);
    // schedule reads the note-off index of whichever pattern is current, so all twelve need one,
    // even while they are empty.
    for (int32_t i = 0; i < kPatterns; ++i)
        indexEnds(i);
    m_toAudio = std::make_unique<LatestValue<Bank>>();
    for (int32_t i = 0; i < kPatterns; ++i)
        ChordPattern::clear(m_toAudio->back().patterns[i]);
    m_chordOut = std::make_unique<LatestValue<ChordView>>();
    m_highlightOut = std::make_unique<LatestValue<Highlight>>();
    m_randomizer.setDepth(0.5f);
    m_randomizer.regenerate = true;
    m_randomizer.level = false;
    m_randomizer.chordType = false;
    m_model = std::make_unique<ChordSeqPatternModel>(this);
    m_bank = std::make_unique<ChordSeqMultiPatternModel>(this);
    m_model->contentsChanged();
    m_bank->bankChanged();
    m_bank->selectionChanged();
    updateRates();
}

ChordProcessor::~ChordProcessor() = default;

// Only raises a flag. Several settings changed before the next block thus cost one new voicing,
// done in blockHook. When the sequence is stopped nothing is flagged, and the next key press uses
// the new settings anyway.
void ChordProcessor::reevaluate()
{
    if (m_running.load(std::memory_order_relaxed) && m_sequencing)
        m_reevaluate = true;
}

// Stopping comes last, so that the module starts from a cleared queue, with no event timed at the
// earlier sample rate.
bool ChordProcessor::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    PatternRows::reapply(*this);
    applyPending();
    takeBank();
    updateRates();
    stop();
    return true;
}

// Refreshes the clock from the stream and copies tempo and sample rate to the shared values. It
// moves no queued event, so a caller that finds the tempo changed must schedule again.
void ChordProcessor::updateRates()
{
    // The speed factor applies to the pattern's times, not to the clock.
    m_rates.update(getStreamInfo(), 1.0);
    m_samplesPerBeatShared.store(m_rates.samplesPerBeat, std::memory_order_relaxed);
    m_sampleRateShared.store(m_rates.sampleRate, std::memory_order_relaxed);
}

// The old tempo is saved before updateRates overwrites it, since the last branch compares the two.
// A stop wins over a jump, and a jump over a tempo change, because a resync already queues the
// next command at the new tempo.
void ChordProcessor::transportChanged(uint32_t flags, double jump)
{
    applyPending();
    const double beatsPerSample = m_rates.beatsPerSample;
    updateRates();
    if (flags & veskPlugin::TransportFlag::Stopped) {
        stop();
    } else if (m_running.load(std::memory_order_relaxed) && (flags & veskPlugin::TransportFlag::PositionJumped)) {
        // Without the loop-start condition: the sequence is already running and only has to find
        // its place again.
        m_positionAudio = startPosition(false);
        resync(0);
    } else if (m_running.load(std::memory_order_relaxed) && m_rates.beatsPerSample != beatsPerSample
               && m_lastScheduled >= 0) {
        // The next command was queued in samples of the old tempo: queue it again from the
        // same beat. Its old note-off no longer matches and is passed over.
        postEvent(QueuedEvent::command(QueueCommand::CancelTag, TagPattern));
        schedule(m_lastScheduled, 0);
    }
    Z6MidiPartArp::transportChanged(flags, jump);
}

void ChordProcessor::toOwner(int32_t tag, const void* data, int32_t length)
{
    if (vqDSP_Parent* owner = getOwner())
        owner->setData(tag, data, length);
}

// ---------------------------------------------------------------------------------------
// Keys and chords

bool ChordProcessor::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    // Pending settings and a new bank are taken up before the key is looked at, so a press already
    // plays with them.
    if (!bytes)
        return false;
    applyPending();
    takeBank();
    if (!m_active)
        return Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
    const uint8_t status = bytes[0];
    const bool engineNote = (status & 0xF0) == EventKind::NoteOn;
    if (status == 0x90 || status == 0x80 || engineNote) {
        const uint8_t key = bytes[1] & 0x7F;
        // Keys below the playing range are swallowed and do not reach the children.
        if (key < kLowKey)
            return true;
        // A note-on with velocity 0 fails this test and is handled as a note-off, as MIDI defines
        // it.
        if ((status == 0x90 || engineNote) && bytes[2] > 0) {
            int32_t offset = 0;
            if (engineNote)
                std::memcpy(&offset, bytes + 4, sizeof offset);
            // The held list takes the key as shifted, and the plain note-off of the key removes
            // what its note-on added.
            const int32_t shifted = key + std::clamp(offset, -127, 127);
            // Key 60 with an offset of 3 is held as 63, and the table lets the later note-off of
            // 60 find 63 again. A shift that leaves 0..127 falls back to the plain key.
            m_heldAs[key] = static_cast<uint8_t>(shifted >= 0 && shifted <= 127 ? shifted : key);
            noteOn(key, bytes[2] & 0x7F);
        } else {
            noteOff(key);
        }
        return true;
    }
    // Controllers 120 and 123 are All Sound Off and All Notes Off. The sequence must stop as well,
    // or its next command would sound again.
    if (status == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
        stop();
        return Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
    }
    return Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
}

// Updates m_chord from the keys. Create builds it on the newest held key alone, while both
// detecting modes look at all held keys. With reuse, Create takes the key it used last, so a
// setting can change the chord while the latch plays on with no key down.
void ChordProcessor::findChord(bool reuse)
{
    if (m_chordMode == Create) {
        int32_t key = reuse ? m_lastCreateKey
                            : (m_held.count.get() > 0 ? m_held.keys[m_held.count.get() - 1].get() : -1);
        m_lastCreateKey = key;
        // Works on a copy. If no chord can be made, the last one that was made is taken instead,
        // so a failed attempt leaves something to play.
        ChordState c = m_chord;
        // The two amounts, 0..3 each, are packed into one number 0..15: Some (2) for the 7th or
        // 6th and Few (1) for the 9th give 9.
        if (ChordVocabulary::create(key, m_scale, m_add76 * 4 + m_add9, c))
            m_created = c;
        else
            c = m_created;
        m_chord = c;
    } else {
        uint8_t keys[128];
        const int32_t n = m_held.count.get();
        for (int32_t i = 0; i < n; ++i)
            keys[i] = m_held.keys[i].get();
        ChordVocabulary::detect(keys, n, m_chordMode == DetectCorrect, m_scale, m_chord);
    }
    m_noticeChord.store(true, std::memory_order_relaxed);
}

// The chord is found before play is called, because play may voice it at once. keyTiming comes
// after play, so the delays it works out apply from the next press on.
void ChordProcessor::noteOn(uint8_t key, uint8_t velocity)
{
    m_keyDown = false;
    m_lastVelocity = velocity;
    // The first press after all keys were up starts a new maximum. Until then the old one is kept,
    // since a latched sequence goes on using it.
    if (m_velocityStale) {
        m_velocityMaximum = 0;
        m_velocityStale = false;
    }
    // A press from the editor chooses a pattern without counting as a held key. The mark is good
    // for one press only and is cleared right after.
    if (!m_fromEditorPress)
        m_held.noteOn(m_heldAs[key]);
    m_fromEditorPress = false;
    // A new key within the grace after the last key-up calls off the pending stop, so the sequence
    // runs on through a quick change of hands.
    m_releaseCounter = -1;
    m_velocityMaximum = std::max<int32_t>(m_velocityMaximum, velocity);
    findChord(false);
    // The lowest twelve keys also choose the pattern, on top of forming the chord like any other
    // key. A running sequence only has to find its place again if the pattern really changed.
    if (key < kLowKey + 12) {
        const int32_t pattern = key % 12;
        const int32_t previous = m_current.exchange(pattern, std::memory_order_relaxed);
        m_lastPressed.store(pattern, std::memory_order_relaxed);
        m_noticePattern.store(true, std::memory_order_relaxed);
        m_noticeBank.store(true, std::memory_order_relaxed);
        if (m_running.load(std::memory_order_relaxed) && previous != pattern)
            resync(0);
    }
    play(0);
    keyTiming();
    publishChord();
}

void ChordProcessor::play(int32_t cut)
{
    const bool running = m_running.load(std::memory_order_relaxed);
    if (!m_sequencing) {
        playChord(cut);
        startKeyDown();
        return;
    }
    if (running) {
        if (m_runningDelay > 0) {
            // One change waits in the queue at a time. Further keys of the same chord only refine
            // m_chord, and the queued change then plays whatever has been found by the time it
            // fires.
            if (!m_chordChangePending) {
                // The handler goes by the tag TagChordChange and does not look at these payload
                // bytes.
                uint8_t payload[12] = {0, 10, 0, 0, 4};
                postEvent(QueuedEvent::custom(payload, cut + m_runningDelay, TagChordChange));
                m_chordChangePending = true;
            }
        } else {
            // The order matters: playChord fills m_sounding with the new notes, correctHeldNotes
            // compares the ringing ones with them, and resync queues again the pattern command
            // that playChord cancelled.
            playChord(cut);
            correctHeldNotes();
            resync(cut);
        }
        return;
    }
    if (m_runningDelay > 0) {
        uint8_t payload[12] = {0, 10, 0, 0, 4};
        postEvent(QueuedEvent::custom(payload, cut + m_stoppedDelay, TagChordChange));
        m_chordChangePending = true;
    } else {
        playChord(cut);
    }
    startKeyDown();
}

void ChordProcessor::startKeyDown()
{
    m_keyDown = true;
    m_keyDownShared.store(true, std::memory_order_relaxed);
    // The owner hears of the start once per run, however many keys follow. stop sends the matching
    // 0 and clears the mark.
    if (!m_playSent) {
        const uint8_t on = 1;
        toOwner(kTagPlay, &on, 1);
        m_playSent = true;
    }
    engineLog(LogMask::Sequencer, "PLAY !!!!");
}

// Nothing more happens until the last key is up. Then the sequence is not stopped at once: a
// counter starts, and process stops it when the grace has passed. With the latch on or an editor
// start the counter stays off and the pattern plays on.
void ChordProcessor::noteOff(uint8_t key)
{
    m_held.noteOff(m_heldAs[key]);
    if (m_held.count.get() > 0)
        return;
    const bool running = m_running.load(std::memory_order_relaxed);
    if (!m_sequencing && !running) {
        m_forgetCounter = 0;
        releaseChord();
    }
    // The maximum is not cleared here, because commands may still sound during the grace or under
    // the latch. The next press resets it.
    m_velocityStale = true;
    if ((running || m_keyDown) && !m_latch && !m_editorStart.load(std::memory_order_relaxed)) {
        m_forgetCounter = 0;
        m_releaseCounter = 0;
    }
    m_keyDown = false;
    m_keyDownShared.store(false, std::memory_order_relaxed);
}

void ChordProcessor::keyTiming()
{
    if (m_timingCounter > kTimingThreshold) {
        if (m_burstPresses > 2) {
            m_ring[m_ringNext] = m_timingCounter;
            m_ringNext = (m_ringNext + 1) % 3;
        }
        computeDelays();
        m_timingCounter = 0;
        m_burstPresses = 0;
    } else {
        ++m_burstPresses;
    }
    m_keySpread.store(static_cast<int32_t>(m_timingCounter / m_rates.sampleRate * 1000.0), std::memory_order_relaxed);
}

// Sets how long a chord change waits for further keys, in samples, while the sequence runs and
// while it is stopped. Negative ring entries are unused and left out; with none in use both values
// are 0.
void ChordProcessor::computeDelays()
{
    int32_t sum = 0, n = 0, largest = 0;
    for (int32_t v : m_ring)
        if (v >= 0) {
            // Longer entries count as the cap. Three entries above it give a mean and a largest of
            // 1200, and so a running delay of 4 * 1200 / 3 = 1600 in Choked mode.
            const int32_t c = std::min(v, kTimingCap);
            sum += c;
            ++n;
            largest = std::max(largest, c);
        }
    const int32_t mean = n > 0 ? sum / n : 0;
    // Create needs one key only, so there is nothing to wait for.
    if (m_chordMode == Create) {
        m_runningDelay = m_stoppedDelay = 0;
        return;
    }
    switch (m_correctMode) {
    case Kept:
        m_runningDelay = 0;
        m_stoppedDelay = mean;
        break;
    case Retuned:
        m_runningDelay = mean;
        m_stoppedDelay = 0;
        break;
    default:
        m_runningDelay = 4 * largest / 3;
        m_stoppedDelay = mean;
        break;
    }
}

void ChordProcessor::publishChord()
{
    // The back slot is filled completely before publish hands it over, so a reader does not meet a
    // half-written chord. Of the voice notes only the first voiceCount are meant; later entries
    // may be left from an earlier chord.
    ChordView& v = m_chordOut->back();
    ChordVocabulary::chordName(m_chord.root, m_chord.type, v.name);
    v.root = m_chord.root;
    v.type = m_chord.type;
    v.voiceCount = m_voices;
    std::memcpy(v.voiceNotes, m_voiceNote, sizeof v.voiceNotes);
    std::memcpy(v.sounding, m_sounding, sizeof v.sounding);
    v.velocityMaximum = static_cast<float>(m_velocityMaximum);
    v.humanize = m_velocityHumanize;
    m_chordOut->publish();
}

// ---------------------------------------------------------------------------------------
// The sequence

double ChordProcessor::startPosition(bool withLoopStart) const
{
    // syncPosition works in pattern beats. The bar phase and the current position are therefore
    // multiplied by the speed on the way in, and the result is divided by it to give stream beats
    // again. Without stream information the phase counts as 0.
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double phase = info ? (info->getPosition() - info->getBarStart()) * m_speed : 0.0;
    const ChordPatternBlock& p = m_play[m_current.load(std::memory_order_relaxed)];
    const double x = m_positionAudio * m_speed;
    return syncPosition(m_sync, withLoopStart, phase, x, m_rates.barLength, p.loopStart, p.loopEnd) / m_speed;
}

// Called from the queue when the first note of a new chord fires. A pattern with nothing to play
// does not start.
void ChordProcessor::startSequence(int32_t cut)
{
    m_positionAudio = startPosition(true);
    if (ChordPattern::firstPlayable(playPattern(), true) < 0)
        return;
    // Must be set before resync, which may find the loop too short and stop again. Set afterwards,
    // it would leave the module marked as running with nothing queued.
    m_running.store(true, std::memory_order_relaxed);
    engineLog(LogMask::Sequencer, "running now");
    resync(cut);
    resetArpeggio();
    reportPlayState();
}

void ChordProcessor::reportPlayState()
{
    const bool editor = m_editorStart.load(std::memory_order_relaxed);
    // 0 is neither, 1 an editor start and 2 a latched one. A sequence played by held keys without
    // the latch reports 0. The notice goes out only when the state differs from the last one.
    const int32_t state = editor ? (m_latch ? 2 : 1) : (m_latch && m_running.load(std::memory_order_relaxed) ? 2 : 0);
    if (m_playState.exchange(state, std::memory_order_relaxed) != state)
        m_noticeTransport.store(true, std::memory_order_relaxed);
}

float ChordProcessor::groove(double t)
{
    // With no depth there is no offset, and the random source is left untouched.
    if (m_grooveDepth <= 0.0f)
        return 0.0f;
    float curve[16];
    const float* master = m_grooveMode == GrooveMaster ? masterGroove(getOwner(), curve) : nullptr;
    return grooveOffset(m_grooveMode, t, 4.0, master, m_audioRandom) * m_grooveDepth;
}

// Finds the place in the loop that belongs to m_positionAudio and queues the next command from
// there. It needs a playable event and a loop of at least one beat; otherwise it stops the
// sequence.
void ChordProcessor::resync(int32_t cut)
{
    const ChordPatternBlock& p = playPattern();
    const double s = m_speed;
    const int32_t first = ChordPattern::firstPlayable(p, true);
    if (first < 0 || p.count <= 0 || p.loopEnd - p.loopStart < 1.0f) {
        stop();
        return;
    }
    // Only the waiting note-on is taken out. Note-offs have their own tag, TagPatternEnd, and stay
    // queued so that commands already sounding still end.
    postEvent(QueuedEvent::command(QueueCommand::CancelTag, TagPattern));
    const double loop = (p.loopEnd - p.loopStart) / s;
    double x = m_positionAudio;
    if (!std::isfinite(x))
        x = p.loopStart / s;
    // Moves the position by whole loops until it lies inside. With a loop of 0..4 at speed 2 the
    // loop lasts 2 stream beats, and a position of 5 goes back by ceil((5 - 2) / 2) = 2 loops to
    // 1.
    if (x < p.loopStart / s)
        x += loop * std::ceil((p.loopStart / s - x) / loop);
    if (x > p.loopEnd / s)
        x -= loop * std::ceil((x - p.loopEnd / s) / loop);
    int32_t next = -1;
    // Looks a little way back, by the time a chord change waits plus 0.02 beat, so a command just
    // passed is played with the new chord. At position 1.01 with no delay an event on beat 1.0 is
    // still chosen, and sounds at once.
    const double earliest = x - m_runningDelay * m_rates.beatsPerSample - 0.02;
    for (int32_t i = 0; i < p.count; ++i) {
        const ChordEvent& e = p.events[i];
        if (!e.playable())
            continue;
        const double t = e.time / s;
        if (t > earliest && t < p.loopEnd / s) {
            next = i;
            break;
        }
    }
    if (next < 0) {
        // Nothing is left in this pass, so the position goes back by one loop and the first event
        // lies ahead of it. In a loop of 0..4 at speed 1, position 3.5 becomes -0.5, and an event
        // on beat 0 comes half a beat later.
        x -= loop;
        next = first;
    }
    m_positionAudio = x;
    engineLog(LogMask::Sequencer, "resync pos = %f, event = %d", x, next);
    schedule(next, cut);
}

// Queues one note-on and, if it has one, its note-off. notBefore is a sample offset in the running
// span, so nothing is queued ahead of the moment that asked for it.
void ChordProcessor::schedule(int32_t index, int32_t cut)
{
    const ChordPatternBlock& p = playPattern();
    if (p.count <= 0) {
        stop();
        return;
    }
    if (index < 0 || index >= p.count)
        return;
    // Each pair gets a new number, and 0 is passed over on wrapping. A note-off is obeyed only if
    // its number is that of the note-on that last played the command.
    if (++m_scheduleSerial == 0)
        m_scheduleSerial = 1;
    auto post = [&](int32_t i, uint8_t subCode, int32_t notBefore) {
        const ChordEvent& e = p.events[i];
        double t = e.time / m_speed;
        t += groove(t);
        // Random delay in beats: a draw of 32767 at full depth adds 0.1 beat.
        t += m_audioRandom.next() * m_timingHumanize * 3.051851e-6;
        // The distance is taken from m_positionAudio, the position at the start of the span. An
        // event already behind it gets 0 and plays at once.
        int32_t delay = beatsToSamples(std::max(0.0, t - m_positionAudio), m_rates.samplesPerBeat);
        delay = std::max(delay, notBefore);
        PatternPayload payload{};
        if (!e.muted()) {
            payload.status = e.status;
            payload.key = e.key;
            payload.velocity = e.velocity;
            payload.strum = e.strum;
        }
        payload.subCode = subCode;
        payload.serial = m_scheduleSerial;
        payload.index = i;
        uint8_t bytes[12];
        std::memcpy(bytes, &payload, sizeof bytes);
        postEvent(QueuedEvent::custom(bytes, delay, subCode == 2 ? TagPatternEnd : TagPattern));
        return delay;
    };
    m_lastScheduled = index;
    const int32_t on = post(index, 1, cut);
    const int32_t off = m_endOf[m_current.load(std::memory_order_relaxed)][index];
    // The note-on's delay is the lower bound here. Groove and the random delay are drawn
    // separately for each event, and without the bound a short note could end before it began.
    if (off >= 0)
        post(off, 2, on);
}

// Ends the sequence and puts back all that belongs to one run. It may be called when nothing is
// playing; the owner is then not told again.
void ChordProcessor::stop()
{
    // Cleared first, because reportPlayState further down reads it.
    m_running.store(false, std::memory_order_relaxed);
    if (m_playSent) {
        const uint8_t zero = 0;
        toOwner(kTagPlay, &zero, 1);
        m_playSent = false;
    }
    m_noticePattern.store(true, std::memory_order_relaxed);
    m_forgetCounter = 0;
    m_keyDown = false;
    m_keyDownShared.store(false, std::memory_order_relaxed);
    m_chordChangePending = false;
    m_highlight.count = 0;
    publishHighlight();
    reportPlayState();
    // This also throws away the queued note-offs, so the children get an All Notes Off, and the
    // lists of sounding notes are emptied to match.
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    const uint8_t allOff[3] = {0xB0, 123, 0};
    sendToChildren(allOff);
    for (auto& notes : m_commandNotes)
        for (int32_t& n : notes)
            n = -1;
    for (int32_t& m : m_voiceMarks)
        m = -1;
    m_reevaluate = false;
    m_lastCreateKey = -1;
    m_releaseCounter = -1;
}

void ChordProcessor::publishHighlight()
{
    Highlight& h = m_highlightOut->back();
    h.count = m_highlight.count;
    std::memcpy(h.ordinals, m_highlight.ordinals, static_cast<size_t>(std::max(0, h.count)) * sizeof h.ordinals[0]);
    m_highlightOut->publish();
    m_noticeHighlight.store(true, std::memory_order_relaxed);
}

void ChordProcessor::handleQueuedEvent(int32_t time)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    if (e.kind() == QueueKind::NoteOn) {
        const int32_t tag = e.tag();
        const int32_t note = e.bytes[1];
        // While sequencing, the notes of a chord are not heard themselves. The first one to fire
        // starts the sequence, and those arriving while it runs are passed over.
        if (tag == TagChord) {
            if (!m_sequencing) {
                uint8_t out[32];
                std::memcpy(out, e.bytes, 32);
                out[0] = EventKind::NoteOn;
                sendToChildren(out);
            } else if (!m_running.load(std::memory_order_relaxed)) {
                startSequence(time);
            }
        } else if (tag == TagDelayed) {
            // The strummed note carries its command with it and is entered in that command's list
            // only now that it sounds, so the command's release ends it.
            const int32_t command = e.readInt(40);
            recordNote(command, note);
            m_lastDelayedCommand = command;
            sendNote(note, e.bytes[2]);
        }
        return;
    }
    if (e.kind() != QueueKind::Custom)
        return;
    PatternPayload payload;
    std::memcpy(&payload, e.bytes + 12, sizeof payload);
    if (e.tag() == TagChordChange) {
        // A chord played in the meantime clears the mark, and a change still in the queue then has
        // nothing left to do.
        if (!m_chordChangePending)
            return;
        m_chordChangePending = false;
        playChord(time);
        if (m_running.load(std::memory_order_relaxed) && m_sequencing) {
            correctHeldNotes();
            resync(time);
        }
        return;
    }
    if (e.tag() != TagPattern && e.tag() != TagPatternEnd)
        return;
    if (payload.subCode == 1) {
        m_keyDown = false;
        // Within the grace after the last key-up a command still plays; counted to its own
        // sample, so the block size does not move the edge.
        if (payload.status == 0x90 && (m_releaseCounter < 0 || m_releaseCounter + time < kReleaseGrace)) {
            // Ends what the same command still has sounding before it plays again, so its note
            // list starts out empty.
            releaseCommand(payload.key);
            performCommand(payload.key, payload.velocity, payload.strum, time);
            if (payload.key < ChordPattern::kCommands)
                m_commandSerial[payload.key] = payload.serial;
        }
        if (!m_running.load(std::memory_order_relaxed))
            return;
        // Each fired command queues its successor, muted ones included. Events without a key are
        // skipped, as they would do nothing.
        const ChordPatternBlock& p = playPattern();
        int32_t next = -1;
        for (int32_t i = payload.index + 1; i < p.count; ++i)
            if (p.events[i].playable()) {
                next = i;
                break;
            }
        if (next < 0 || p.events[next].time >= p.loopEnd) {
            next = ChordPattern::firstPlayable(p, true);
            // Past the loop end the position goes back by one loop in stream beats, so distances
            // count into the next pass. In a loop of 0..4 at speed 1, position 2.9 becomes -1.1,
            // and an event on beat 0 is 1.1 beats away.
            m_positionAudio -= (p.loopEnd - p.loopStart) / m_speed;
        }
        if (next < 0) {
            stop();
            return;
        }
        schedule(next, time);
    } else if (payload.subCode == 2 && payload.status == 0x80 && payload.key < ChordPattern::kCommands
               && m_commandSerial[payload.key] == payload.serial) {
        releaseCommand(payload.key);
    }
}

// ---------------------------------------------------------------------------------------
// Blocks

void ChordProcessor::takeBank()
{
    if (!m_toAudio->take())
        return;
    const int32_t current = m_current.load(std::memory_order_relaxed);
    bool currentChanged = false;
    // The index of note-offs refers to places in the event list, so each exchanged pattern needs a
    // new one before anything is scheduled from it.
    m_toAudio->front().takeInto(m_play, m_playVersions, [&](int32_t i) {
        indexEnds(i);
        currentChanged = currentChanged || i == current;
    });
    // The queued command holds an index into the old events. Other patterns may change without
    // disturbing the one that plays.
    if (currentChanged && m_running.load(std::memory_order_relaxed))
        resync(0);
}

// Fills m_endOf, so that schedule and the highlight look up a note's end instead of searching for
// it. With on, off, on, off of one key at places 0..3 the two note-ons get 1 and 3. A note-on with
// no later note-off gets -1.
void ChordProcessor::indexEnds(int32_t pattern)
{
    // One pass from the end: the nearest later note-off of each key.
    const ChordPatternBlock& p = m_play[pattern];
    int16_t nextOff[128];
    for (int16_t& n : nextOff)
        n = -1;
    for (int32_t i = std::clamp(p.count, 0, ChordPatternBlock::kEvents) - 1; i >= 0; --i) {
        const ChordEvent& e = p.events[i];
        m_endOf[pattern][i] = nextOff[e.key & 0x7F];
        if (e.noteOff())
            nextOff[e.key & 0x7F] = static_cast<int16_t>(i);
    }
}

void ChordProcessor::blockHook()
{
    // Takes all requests and clears them in one step, so one raised meanwhile is kept for the next
    // block and none is handled twice.
    const uint32_t r = m_requests.exchange(0, std::memory_order_acq_rel);
    if (r & (RequestStop | RequestZ6zz))
        stop();
    if ((r & RequestPrepare) && m_running.load(std::memory_order_relaxed))
        stop();
    if (r & RequestPlay) {
        m_held.allNotesOff();
        reportPlayState();
    }
    if (m_resyncRequested) {
        m_resyncRequested = false;
        updateRates();
        if (m_running.load(std::memory_order_relaxed))
            resync(0);
    }
    // The press is handled before the release. If both arrived since the last block they still
    // play as a short tap and leave no key hanging. Each slot holds one value, so of several
    // presses only the latest counts.
    const int32_t press = m_pendingPress.exchange(-1, std::memory_order_acq_rel);
    if (press >= 0 && press < kPatterns) {
        // Must be set before the event is handled, since noteOn reads it to keep the key out of
        // the held list.
        m_fromEditorPress = m_pressFromEditor.exchange(false, std::memory_order_acq_rel);
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(kLowKey + press), m_lastVelocity};
        handleMidiEvent(on, 0, false);
    }
    const int32_t release = m_pendingRelease.exchange(-1, std::memory_order_acq_rel);
    if (release >= 0 && release < kPatterns) {
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(kLowKey + release), 0};
        handleMidiEvent(off, 0, false);
    }
    if (m_reevaluate) {
        m_reevaluate = false;
        // Create builds its chord again on the last key, and Detect/Correct looks at the held keys
        // again. In plain Detect the chord stands and only its voicing is redone.
        if (m_chordMode == Create)
            findChord(true);
        else if (m_chordMode == DetectCorrect)
            findChord(false);
        playChord(0);
        resync(0);
        publishChord();
    }
}

// Renders part of a block and then moves the counters and the position on by its length. The
// position changes only after the events were handled, because their sample offsets count from the
// start of the span.
void ChordProcessor::renderSpan(float** inputs, float** outputs, int32_t from, int32_t frames, uint32_t* flags,
                                int32_t offset)
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double start = info ? info->getPosition() : 0.0;
    // For a later span the stream position is set to that span's first sample, and the block's own
    // position is put back afterwards.
    if (info && from > 0) {
        const double perSample = info->getQuarterNotesPerSample();
        info->setPosition(start + (std::isfinite(perSample) ? from * perSample : 0.0));
    }
    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset + from);
    if (info)
        info->setPosition(start);
    // Stops counting just past the threshold, so it cannot overflow when no key is pressed for a
    // long time.
    if (m_timingCounter <= kTimingThreshold)
        m_timingCounter += frames;
    if (m_memoryCounter >= 0) {
        m_memoryCounter += frames;
        if (m_memoryCounter > kMemorySamples) {
            m_memoryCounter = -1;
            // Only an empty memory is filled. The first chord that stands long enough stays the
            // reference for later inversions until it is forgotten, which keeps a progression from
            // drifting away step by step.
            if (m_remembered[0] == -1)
                std::memcpy(m_remembered, m_sounding, sizeof m_remembered);
        }
    }
    if (m_forgetCounter >= 0) {
        m_forgetCounter += frames;
        if (m_forgetCounter > kForgetSamples) {
            m_forgetCounter = -1;
            for (int32_t& r : m_remembered)
                r = -1;
        }
    }
    m_positionAudio += frames * m_rates.beatsPerSample;
    if (m_releaseCounter >= 0)
        m_releaseCounter += frames;
}

void ChordProcessor::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    applyPending();
    takeBank();
    blockHook();
    // The sequence stops on the sample at which the grace after the last key-up runs out,
    // whatever the block: the block is rendered in two spans around the stop.
    if (m_releaseCounter >= 0 && m_releaseCounter + frames > kReleaseGrace) {
        // With 60 samples counted and a block of 64, the first span gets 101 - 60 = 41 samples,
        // the sequence stops, and the other 23 are rendered after it.
        const int32_t head = std::clamp(kReleaseGrace + 1 - m_releaseCounter, 0, frames);
        renderSpan(inputs, outputs, 0, head, flags, offset);
        stop();
        if (head < frames)
            renderSpan(inputs, outputs, head, frames - head, flags, offset);
    } else {
        renderSpan(inputs, outputs, 0, frames, flags, offset);
    }
    if (m_running.load(std::memory_order_relaxed)) {
        const ChordPatternBlock& p = playPattern();
        const double at = m_positionAudio * m_speed;
        // The editor counts note-ons, not events, so muted ones raise the ordinal too although
        // they are never highlighted.
        int32_t ordinal = 0;
        m_highlight.count = 0;
        for (int32_t i = 0; i < p.count; ++i) {
            const ChordEvent& e = p.events[i];
            if (!e.noteOn())
                continue;
            const int32_t off = m_endOf[m_current.load(std::memory_order_relaxed)][i];
            if (!e.muted() && off >= 0 && e.time <= at && at <= p.events[off].time + 0.01)
                m_highlight.ordinals[m_highlight.count++] = static_cast<int16_t>(ordinal);
            ++ordinal;
        }
        publishHighlight();
    }
    m_position.store(m_positionAudio, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Voicing

int32_t ChordProcessor::humanizedVelocity(float v)
{
    // Blends the velocity with a random one. At a humanize value of 0.164 a velocity of 100 and a
    // draw of 16384 give 83.6 + 10.4, so 94. At least 1 is returned, because a note-on with
    // velocity 0 would mean note-off.
    const float h = m_velocityHumanize;
    const int32_t out = static_cast<int32_t>((1.0f - h) * v
                                             + static_cast<float>(m_audioRandom.next()) * h * 0.0038758507f);
    return std::clamp(out, 1, 127);
}

// Rates voicing row b, moved by a octaves, by how far it lies from the remembered chord; smaller
// is better. A row that does not exist, or whose lowest note is below the bass limit, costs 1000.
int32_t ChordProcessor::inversionCost(int32_t a, int32_t b) const
{
    const int32_t* row = ChordVoicing::row(m_layout, m_chord.type, b);
    if (row[0] < 0)
        return 1000;
    const int32_t root = m_chord.root;
    const int32_t lowest = (row[0] < 1 ? row[1] : row[0]) + 12 * a + root;
    if (lowest < m_bassLimit)
        return 1000;
    int32_t c[10], r[10];
    for (int32_t i = 0; i < 10; ++i) {
        // Only positive entries are notes. A 0 is a silent slot and a negative entry ends the
        // list, so both are kept as they are.
        c[i] = row[i] > 0 ? row[i] + 12 * a + root : row[i];
        r[i] = m_remembered[i];
    }
    bool varies[10];
    const int32_t* r0 = ChordVoicing::row(m_layout, m_chord.type, 0);
    const int32_t* r1 = ChordVoicing::row(m_layout, m_chord.type, 1);
    const int32_t* r2 = ChordVoicing::row(m_layout, m_chord.type, 2);
    // Slots with the same entry in all three rows are left out of the sum.
    for (int32_t i = 0; i < 10; ++i)
        varies[i] = !(r0[i] == r1[i] && r1[i] == r2[i]);
    int32_t nc = 0, nr = 0;
    for (int32_t i = 0; i < 10; ++i) {
        nc += c[i] > 0 ? 1 : 0;
        nr += r[i] > 0 ? 1 : 0;
    }
    // With equally many notes on both sides, later entries move down over a silent slot, so that
    // notes are compared by rank: 0, 48, 52, 55 becomes 48, 52, 55.
    if (nc == nr) {
        auto squeeze = [](int32_t* list) {
            for (int32_t i = 0; i < 10; ++i)
                if (list[i] == 0) {
                    for (int32_t j = i; j + 1 < 10; ++j)
                        list[j] = list[j + 1];
                    list[9] = -1;
                }
        };
        squeeze(c);
        squeeze(r);
    }
    // The differences are added with their signs, so voices moving apart cancel out and the result
    // is the net shift. 60, 64, 67 against 59, 62, 67 gives 1 + 2 + 0 = 3.
    int32_t sum = 0;
    for (int32_t i = 0; i < 10 && c[i] >= 0; ++i)
        if (varies[i] && c[i] != 0 && r[i] > 0)
            sum += c[i] - r[i];
    return std::abs(sum);
}

// Voices m_chord and stores it twice: m_sounding by slot, for comparing chords, and m_voiceNote in
// rising order, for the commands. Without a valid chord it only releases the old one. The
// transposition is not included; sendNote adds it.
void ChordProcessor::playChord(int32_t cut)
{
    m_chordChangePending = false;
    releaseChord();
    if (m_chord.type < 0 || m_chord.root < 0)
        return;
    // Starts the time the chord must stand to be remembered, and keeps the present memory from
    // running out while it plays.
    m_memoryCounter = 0;
    m_forgetCounter = -1;
    // The waiting command would still play at its old time. A running caller has to resync
    // afterwards; a stopped sequence is started by the notes queued below.
    postEvent(QueuedEvent::command(QueueCommand::CancelTag, TagPattern));
    m_voices = 0;
    int32_t a = 0, b = 0;
    // With nothing remembered the plain voicing is used: row 0, no octave shift.
    if (m_remembered[0] != -1) {
        int32_t best = 100000;
        for (int32_t ta : {-1, 0})
            for (int32_t tb = 0; tb < (m_autoInversion ? 3 : 1); ++tb) {
                const int32_t cost = inversionCost(ta, tb);
                // Strictly smaller, so of equal candidates the first one tried wins, the lower
                // octave before the upper and the lower inversion before the higher.
                if (cost < best) {
                    best = cost;
                    a = ta;
                    b = tb;
                }
            }
        if (!m_autoInversion)
            b = 0;
    }
    const int32_t* row = ChordVoicing::row(m_layout, m_chord.type, b);
    for (int32_t i = 0; i < 10; ++i) {
        const int32_t e = row[i];
        if (e <= 0) {
            m_sounding[i] = 0;
            continue;
        }
        const int32_t note = m_chord.root + 12 * a + e;
        if (note < 0 || note > 127) {
            m_sounding[i] = 0;
            continue;
        }
        const int32_t velocity = humanizedVelocity(static_cast<float>(m_velocityMaximum));
        const Z6NoteEvent n = Z6NoteEvent::noteOn(static_cast<uint8_t>(note), static_cast<uint8_t>(velocity));
        postEvent(QueuedEvent::noteOn(n, cut, TagChord));
        m_sounding[i] = note;
        bool present = false;
        for (int32_t v = 0; v < m_voices && !present; ++v)
            present = m_voiceNote[v] == note;
        // Inserts the note in rising order and leaves out doubles, so voice 0 is the lowest note
        // and commands can count voices from the bass up. After 48 and 55, a 52 goes between them.
        if (!present && m_voices < 10) {
            int32_t at = m_voices;
            while (at > 0 && m_voiceNote[at - 1] > note) {
                m_voiceNote[at] = m_voiceNote[at - 1];
                m_voiceVelocity[at] = m_voiceVelocity[at - 1];
                --at;
            }
            m_voiceNote[at] = static_cast<uint8_t>(note);
            m_voiceVelocity[at] = static_cast<uint8_t>(velocity);
            ++m_voices;
        }
    }
    publishChord();
}

// Drops chord notes still queued and clears the slots. Note-offs are sent only when chords sound
// directly. While sequencing the sounding notes belong to commands, and releaseCommand ends them.
void ChordProcessor::releaseChord()
{
    postEvent(QueuedEvent::command(QueueCommand::CancelTag, TagChord));
    const bool running = m_running.load(std::memory_order_relaxed);
    for (int32_t& s : m_sounding) {
        if (s != 0 && !running && !m_sequencing) {
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(s & 0x7F), 0};
            sendToChildren(off);
        }
        s = 0;
    }
}

// Deals with notes that ring on from the old chord. A mark holds the note struck from a slot and
// m_sounding what that slot holds now, so this has to run after playChord. In Kept mode the notes
// are left alone.
void ChordProcessor::correctHeldNotes()
{
    for (int32_t i = 0; i < 10; ++i) {
        const int32_t m = m_voiceMarks[i];
        const int32_t n = m_sounding[i];
        if (m < 0 || n < 0 || n == m)
            continue;
        if (m_correctMode == Choked) {
            sendNoteOff(m);
        } else if (m_correctMode == Retuned) {
            const int32_t key = m + m_transpose;
            if (key < 0 || key > 127)
                continue;
            uint8_t retune[32] = {EventKind::KeyPitchOffset, static_cast<uint8_t>(key)};
            // Counted from the key as it was struck, not from the last retuning, because the mark
            // stays unchanged. A 64 retuned to 65 gets +1, and if the next chord has 62 there, it
            // gets -2.
            const float change = static_cast<float>(n - m);
            std::memcpy(retune + 4, &change, sizeof change);
            sendToChildren(retune);
        }
    }
}

// Puts the voice pointer, the step counters and the direction back to the start. This happens when
// the sequence starts, not on each pass of the loop, so an arpeggio may run across the loop end.
void ChordProcessor::resetArpeggio()
{
    m_pointer = 0;
    std::memset(m_order, 0, sizeof m_order);
    m_counterA = m_counterB = m_counterC = 0;
    m_direction = 0;
}

// The transposition is added only here and in sendNoteOff, so the lists and marks hold
// untransposed notes. A note that leaves 0..127 is dropped rather than moved.
void ChordProcessor::sendNote(int32_t note, int32_t velocity)
{
    const int32_t key = note + m_transpose;
    if (key < 0 || key > 127)
        return;
    const Z6NoteEvent n = Z6NoteEvent::noteOn(static_cast<uint8_t>(key),
                                              static_cast<uint8_t>(std::clamp(velocity, 1, 127)));
    sendToChildren(n.bytes());
}

void ChordProcessor::sendNoteOff(int32_t note)
{
    const int32_t key = note + m_transpose;
    if (key < 0 || key > 127)
        return;
    const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
    sendToChildren(off);
}

// Notes what a command has sounding, for releaseCommand to end. Slots are filled from the front.
// The marks of the chord slots holding this note are set as well, so a chord change can choke or
// retune it.
void ChordProcessor::recordNote(int32_t command, int32_t note)
{
    if (command < 0 || command >= ChordPattern::kCommands)
        return;
    int32_t* list = m_commandNotes[command];
    int32_t slot = 9;
    for (int32_t i = 0; i < 10; ++i)
        if (list[i] < 0) {
            slot = i;
            break;
        }
    list[slot] = note;
    for (int32_t i = 0; i < 10; ++i)
        if (m_sounding[i] == note && note > 0)
            m_voiceMarks[i] = note;
}

// A delayed note goes into the queue together with its command and is recorded only when it fires.
// Recorded earlier, it would get a note-off before it had sounded.
void ChordProcessor::playNote(int32_t command, int32_t note, int32_t velocity, int32_t at, int32_t delay)
{
    if (delay > 0) {
        const Z6NoteEvent n = Z6NoteEvent::noteOn(static_cast<uint8_t>(std::clamp(note, 0, 127)),
                                                  static_cast<uint8_t>(std::clamp(velocity, 1, 127)));
        postEvent(QueuedEvent::noteOn(n, at + delay, TagDelayed, command));
        return;
    }
    sendNote(note, velocity);
    recordNote(command, note);
}

// Plays voices first to last, from the top when down is set. Delayed notes of an earlier strum are
// cancelled first, so two strums do not run into each other.
void ChordProcessor::strum(int32_t command, int32_t first, int32_t last, bool down, int32_t strumType, int32_t velocity,
                           int32_t cut)
{
    postEvent(QueuedEvent::command(QueueCommand::CancelTag, TagDelayed));
    int32_t sum = 0;
    bool rootSeen = false;
    for (int32_t k = 0; k <= last - first; ++k) {
        const int32_t v = down ? last - k : first + k;
        if (v < 0 || v >= m_voices)
            continue;
        const int32_t note = m_voiceNote[v] + 12 * m_octave;
        int32_t delay = 0;
        if (strumType == 1 || strumType == 2) {
            // Even spacing: at 48000 Hz and a step of 0.01 s the notes come 0, 480 and 960 samples
            // after the start.
            delay = static_cast<int32_t>(k * m_rates.sampleRate * m_strumStep);
        } else {
            // In a free strum the gaps are random and add up, but the first voice that is the
            // chord's root sets the sum back to 0. The root thus sounds on the beat, and the
            // voices after it spread out from there.
            if (!rootSeen && m_chord.root >= 0 && note % 12 == m_chord.root) {
                rootSeen = true;
                sum = 0;
                delay = 0;
            } else {
                delay = sum;
            }
            sum += static_cast<int32_t>(m_rates.sampleRate * m_audioRandom.next() / 65535.0 * m_strumStep);
        }
        playNote(command, note, humanizedVelocity(static_cast<float>(velocity)), cut, delay);
    }
}

// Carries out one pattern command on the current voices. The low numbers strum or play bass steps;
// many of the others only move m_pointer, and later ones play the voices around it, so the order
// of commands in the pattern makes the arpeggio.
void ChordProcessor::performCommand(int32_t c, int32_t velocity, int32_t strumType, int32_t cut)
{
    if (c < 0 || c >= ChordPattern::kCommands)
        return;
    m_octave = 0;
    const int32_t n = m_voices;
    // A pattern velocity of 90 plays as hard as the keys were struck. 100 with keys at 80 gives
    // 88, and the result is capped at 127.
    const int32_t v = std::min(127, static_cast<int32_t>(velocity * static_cast<float>(m_velocityMaximum) / 90.0f));
    auto playVoice = [&](int32_t i) {
        if (i >= 0 && i < n)
            playNote(c, m_voiceNote[i] + 12 * m_octave, humanizedVelocity(static_cast<float>(v)), cut, 0);
    };
    // Both helpers wrap once, which is enough for steps of one or two with at least two voices.
    // With four voices 5 becomes 1 and -1 becomes 3.
    auto wrapUp = [n](int32_t p) { return n > 0 && p > n - 1 ? p - n : p; };
    auto wrapDown = [n](int32_t p) { return n > 0 && p < 0 ? p + n : p; };
    int32_t& p = m_pointer;
    // Copies the four steps of an order made for this many voices. With no voices the order for
    // one is taken, so the table is not asked for zero.
    auto loadFirst = [&](int32_t kind) { std::memcpy(m_order, ChordVoicing::firstOrder(std::max(n, 1), kind), 4); };
    auto loadSecond = [&](int32_t kind) { std::memcpy(m_order, ChordVoicing::secondOrder(std::max(n, 1), kind), 4); };
    if (c <= 7) {
        // Starts at voice 1 and so leaves the lowest voice to the bass commands. Commands 14 to 22
        // strum from voice 0.
        strum(c, 1, n - 1, strumType == 2, strumType, v, cut);
    } else if (c <= 9) {
        playVoice(0);
    } else if (c <= 11) {
        loadSecond(0);
        p = m_order[m_counterB];
        m_counterB = (m_counterB + 1) % 4;
        playVoice(p);
    } else if (c <= 13) {
        loadSecond(1);
        p = m_order[m_counterC];
        m_counterC = (m_counterC + 1) % 4;
        playVoice(p);
    } else if (c <= 22) {
        strum(c, 0, n - 1, strumType == 2, strumType, v, cut);
    } else {
        switch (c) {
        case 36: p = 0; break;
        // The second voice, or the only one if there is no second. With no voices this gives -1,
        // which the check at the end turns into 0.
        case 37: p = n - 1 < 1 ? n - 1 : 1; break;
        case 38: p = std::max(n - 1, 0); break;
        case 39: p = std::max(n - 2, 0); break;
        case 40:
        case 41: p = wrapUp(p + (c == 40 ? 1 : 2)); break;
        case 42:
        case 43: p = wrapDown(p - (c == 42 ? 1 : 2)); break;
        case 44:
        case 45:
            // Steps upwards but leaves out voice 0. With four voices, one step up from 3 wraps to
            // 0 and is moved on to 1. The downward steps below go from 1 to 0 and on to 3.
            p = wrapUp(p + (c == 44 ? 1 : 2));
            if (p == 0)
                p = 1;
            if (p > n - 1)
                p = n - 1;
            break;
        case 46:
        case 47:
            p = wrapDown(p - (c == 46 ? 1 : 2));
            if (p == 0)
                p = n - 1;
            break;
        case 48:
            loadFirst(0);
            p = m_order[m_counterA];
            m_counterA = (m_counterA + 1) % 4;
            break;
        case 49:
            loadFirst(1);
            p = m_order[m_counterA];
            m_counterA = (m_counterA + 1) % 4;
            if (n > 1 && p == 0)
                p = 1;
            break;
        case 50:
            loadFirst(2);
            p = m_order[m_counterB];
            m_counterB = (m_counterB + 1) % 4;
            break;
        case 51:
            loadFirst(3);
            p = m_order[m_counterC];
            m_counterC = (m_counterC + 1) % 4;
            break;
        // Taking off 0.1 keeps the largest draw on a voice: with four voices a draw of 1 gives
        // 3.9, cut to 3. The next case does the same without the lowest voice and gives 1 to 3.
        case 52: p = static_cast<int32_t>(m_audioRandom.unit() * (n - 0.1f)); break;
        case 53: p = n <= 1 ? 0 : 1 + static_cast<int32_t>(m_audioRandom.unit() * (n - 1.1f)); break;
        case 54: m_octave = 1; break;
        case 55: m_octave = -1; break;
        case 58:
            // Runs up and down without playing the end voices twice: from 0 with four voices the
            // pointer goes 1, 2, 3, 2, 1, 0, 1.
            if (m_direction == 0) {
                ++p;
                if (p > n - 1) {
                    p = std::max(n - 2, 0);
                    m_direction = 1;
                }
            } else {
                --p;
                if (p < 0) {
                    m_direction = 0;
                    p = n - 1 < 1 ? 0 : 1;
                }
            }
            break;
        case 60:
        case 61:
        case 96:
        case 97:
        case 98:
        case 99:
        case 100:
        case 101: playVoice(p); break;
        case 62:
        case 63:
        case 66:
        case 67: {
            // 66 and 67 keep the pointer off the lowest voice. The second note is the next voice
            // up, or voice 0 when the pointer is at the top.
            if (c >= 66 && p == 0)
                p = 1;
            playVoice(p);
            if (n >= 2)
                playVoice(p + 1 > n - 1 ? 0 : p + 1);
            break;
        }
        case 64:
        case 65:
        case 68:
        case 69: {
            if (c >= 68 && p == 0)
                p = 1;
            playVoice(p);
            // The partner lies two voices up and wraps: with four voices and the pointer on 3 it
            // is voice 1.
            if (n >= 2)
                playVoice(wrapUp(p + 2));
            break;
        }
        case 70:
        case 71:
            playVoice(p);
            // Adds the lowest voice, unless the pointer is already there and it would sound twice.
            // The next pair of commands does the same with the highest voice.
            if (n >= 2 && p >= 1)
                playVoice(0);
            break;
        case 72:
        case 73:
            playVoice(p);
            if (n >= 2 && p < n - 1)
                playVoice(n - 1);
            break;
        case 74:
            for (int32_t i = 0; i < n; ++i)
                playVoice(i);
            break;
        case 75:
            // All voices but the lowest. A single voice is played all the same, so the command is
            // not silent.
            if (n == 1)
                playVoice(0);
            for (int32_t i = 1; i < n; ++i)
                playVoice(i);
            break;
        default:
            // Plays a voice by its number and leaves the pointer alone: 86 is voice 2. A number
            // beyond the chord plays nothing.
            if (c >= 84 && c <= 94)
                playVoice(c - 84);
            break;
        }
    }
    // A pointer can only name a voice that exists.
    if (p < 0 || (n > 0 && p > n - 1))
        p = n > 0 ? std::clamp(p, 0, n - 1) : 0;
}

// Ends all notes the command has sounding. If the last delayed note to sound was one of its own,
// the rest of that strum is cancelled too, or it would start after its release.
void ChordProcessor::releaseCommand(int32_t c)
{
    if (c < 0 || c >= ChordPattern::kCommands)
        return;
    if (c == m_lastDelayedCommand)
        postEvent(QueuedEvent::command(QueueCommand::CancelTag, TagDelayed));
    int32_t* list = m_commandNotes[c];
    for (int32_t i = 0; i < 10 && list[i] >= 0; ++i) {
        const int32_t note = list[i];
        list[i] = -1;
        sendNoteOff(note);
        // Clears the marks of the ended note, so a later chord change does not try to choke or
        // retune something that no longer sounds.
        for (int32_t& m : m_voiceMarks)
            if (m == note)
                m = -1;
    }
}

} // namespace Vesk::Z6
