/*
 * Loops one of twelve phrases and plays it once for each key in a transposition list, shifted by
 * that key. scheduleNext queues one phrase event at a time, as one entry per key; when
 * handleQueuedEvent has emptied the queue it schedules the next, and this chain keeps the loop
 * going. locate rebuilds the chain from a position after a start, a phrase change or a load, and
 * stop ends it. m_soundingBy remembers which key started a sounding note, so that one key's notes
 * can be ended alone. Live pitch bends are kept and added to the phrase's own.
 */
#include "engine/midi/players/PhrasePlayer.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/midi/players/PlayerSettings.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

using PlayerSettings::kSwingSteps;
using PlayerSettings::listIndex;
using PlayerSettings::swingDepth;

const vqParameterTypeString kOffOn("Off|On");
const vqParameterTypeInt kPhraseNumber("%d", nullptr, 0, 12, 1);
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString kSwingModes("1/32|1/16/|1/8|1/4");

// Queue tags: the transposition key plus one, so that tag 0 stays the untagged events'.
uint8_t tagOf(int32_t key) { return static_cast<uint8_t>(key + 1); }

} // namespace

const PhrasePlayer::Parameters& PhrasePlayer::parameters()
{
    using P = PhrasePlayer;
    constexpr const char* kPhrase = PlayerSettings::kPhraseSlotReason;
    constexpr const char* kName = PlayerSettings::kNameSlotReason;
#define PP_PHRASE(n) Param(Phrase1 + (n)-1, "Phrase" #n, "Phrase " #n, nullptr, 0.0f).storedOnly(kPhrase)
#define PP_NAME(n) Param(PhraseName1 + (n)-1, "PhraseName" #n, "PhraseName " #n, nullptr, 0.0f).storedOnly(kName)
    static constexpr Parameters kList{
        Param(Latch, "Latch", "Latch On/Off", &kOffOn, 0.0f)
            .law([](P& m, float x) {
                const bool was = m.m_latch;
                m.m_latch = x > 0.5f;
                if (was && !m.m_latch && m.m_playing) {
                    if (m.m_heldCount == 0)
                        m.stop();
                    m.clearTranspositionKeys();
                }
            })
            .unclamped()
            .applied([](P&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(CurPhrase, "CurPhrase", "Current Phrase", &kPhraseNumber, 0.0f)
            .law([](P& m, float x) {
                // A change while playing keeps the place in time: at 5.0, a switch to a phrase of
                // length 4 goes on from 1.0. An empty slot stops the player, and a new key press
                // is needed to start it again.
                m.m_phrase = listIndex(x, 13);
                if (m.m_playing)
                    m.locate(m.m_position);
            })
            .unclamped()
            .applied([](P&, float x) { return static_cast<float>(listIndex(x, 13)); }),
        Param(Polyphonic, "Polyphonic", "Polyphonic On/Off", &kOffOn, 1.0f)
            .law([](P& m, float x) { m.m_polyphonic = x > 0.5f; })
            .unclamped()
            .applied([](P&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(SwingDepth, "SwingDepth", "Swing", &kPercent, 0.0f)
            .law([](P& m, float x) { m.m_swingDepth = swingDepth(x); })
            .unclamped()
            // In percent of the full swing, every other step a third of a step late.
            .applied([](P&, float x) { return 100.0f * swingDepth(x); }),
        Param(SwingMode, "SwingMode", "Swing Mode", &kSwingModes, 0.0f)
            .law([](P& m, float x) { m.m_swingStep = kSwingSteps[listIndex(x, 4)]; })
            .unclamped()
            .applied([](P&, float x) { return static_cast<float>(listIndex(x, 4)); }),
        PP_PHRASE(1),
        PP_PHRASE(2),
        PP_PHRASE(3),
        PP_PHRASE(4),
        PP_PHRASE(5),
        PP_PHRASE(6),
        PP_PHRASE(7),
        PP_PHRASE(8),
        PP_PHRASE(9),
        PP_PHRASE(10),
        PP_PHRASE(11),
        PP_PHRASE(12),
        PP_NAME(1),
        PP_NAME(2),
        PP_NAME(3),
        PP_NAME(4),
        PP_NAME(5),
        PP_NAME(6),
        PP_NAME(7),
        PP_NAME(8),
        PP_NAME(9),
        PP_NAME(10),
        PP_NAME(11),
        PP_NAME(12),
    };
#undef PP_PHRASE
#undef PP_NAME
    return kList;
}

const ModuleDataId PhrasePlayer::kDataIds[] = {
    {PhrasePlayer::Phrase1, PhrasePlayer::kSlots, false, "Standard MIDI File image: phrase 1 to 12"},
    {0, 0, false, nullptr},
};

PhrasePlayer::PhrasePlayer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_edit(std::make_unique<PhraseSet>()),
      m_live(std::make_unique<LatestCopy<PhraseSet>>())
{
    for (int16_t& k : m_heldAs)
        k = -1;
    for (int16_t& k : m_soundingBy)
        k = -1;
    // Until a live bend arrives, the phrase's bends go out with these ranges of 0, as
    // handleQueuedEvent copies them from here.
    m_liveBend.bendRangeUp = 0;
    m_liveBend.bendRangeDown = 0;
    m_beatsPerSample = clampedQuarterNotesPerSample(streamInfo);
    m_samplesPerBeat = clampedSamplesPerQuarterNote(streamInfo);
}

PhrasePlayer::~PhrasePlayer() = default;

// ---------------------------------------------------------------------------------------
// Stream

void PhrasePlayer::takeStreamValues()
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    m_beatsPerSample = clampedQuarterNotesPerSample(info);
    m_samplesPerBeat = clampedSamplesPerQuarterNote(info);
    m_barLength = SequencerTiming::foldBarLength(info ? info->getBarLength() : 4.0);
    m_loadBarLength.store(m_barLength, std::memory_order_relaxed);
}

bool PhrasePlayer::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // Setting each public parameter to its own value marks it, so that applyPending below derives
    // the settings again.
    for (int32_t i = 0; i < kPublicCount; ++i)
        setParameter(i, getParameter(i));
    takeStreamValues();
    takePhrases();
    applyPending();
    stop();
    return true;
}

void PhrasePlayer::transportChanged(uint32_t flags, double jump)
{
    // Times already queued keep their samples; the next events follow the new tempo.
    takeStreamValues();
    if (flags & veskPlugin::TransportFlag::Stopped)
        stop();
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// Phrases and data

void PhrasePlayer::publishPhrases() { m_live->publish(*m_edit); }

// A load of any slot brings a new set, so a playing phrase is located again and its sounding notes
// end even when another slot was loaded. If the current slot is now empty, the player stops.
void PhrasePlayer::takePhrases()
{
    if (!m_live->take())
        return;
    m_phrases = m_live->front();
    // The playing phrase may have changed under its position: find the place again.
    if (m_playing)
        locate(m_position);
}

const FilePhrase* PhrasePlayer::currentSlot() const
{
    // Value 12 of the thirteen names no slot: it plays nothing.
    if (!m_phrases || m_phrase < 0 || m_phrase >= kSlots || m_phrases->slots[m_phrase].events.empty())
        return nullptr;
    return &m_phrases->slots[m_phrase];
}

bool PhrasePlayer::setData(int32_t id, const void* data, int32_t length)
{
    if (id >= Phrase1 && id < Phrase1 + kSlots) {
        const int32_t slot = id - Phrase1;
        const std::vector<uint8_t>& file = m_saved.keepFile(slot, data, length);
        // Controllers and bends are kept too, as notesOnly is false. The bar length is read at
        // load time: a later change of metre does not alter the length of phrases already loaded.
        m_edit->slots[slot] = PhraseFile::load(file.data(), static_cast<int32_t>(file.size()), false,
                                               m_loadBarLength.load(std::memory_order_relaxed));
        engineLog(LogMask::Sequencer, "phrase %d: %d events", slot + 1,
                  static_cast<int32_t>(m_edit->slots[slot].events.size()));
        publishPhrases();
        return true;
    }
    if (id >= PhraseName1 && id < PhraseName1 + kSlots)
        return m_saved.setName(id - PhraseName1, data, length);
    return Z6MidiPartArp::setData(id, data, length);
}

const void* PhrasePlayer::getData(int32_t id, int32_t* length)
{
    if (length)
        *length = 0;
    if (id >= Phrase1 && id < Phrase1 + kSlots)
        return m_saved.file(id - Phrase1, length);
    if (id >= PhraseName1 && id < PhraseName1 + kSlots)
        return m_saved.name(id - PhraseName1, length);
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Keys

void PhrasePlayer::addTranspositionKey(uint8_t key)
{
    // Keys in the list are distinct, or a phrase note would be played twice for one key. With keys
    // from 0 to 127 the 128 places are enough.
    for (int32_t i = 0; i < m_transpositionCount; ++i)
        if (m_transposition[i] == key)
            return;
    if (m_transpositionCount < 128)
        m_transposition[m_transpositionCount++] = key;
}

// The shift keeps the remaining keys in the order they were pressed. The cancel and the note-offs
// run even when the key was not in the list.
void PhrasePlayer::dropTranspositionKey(uint8_t key)
{
    for (int32_t i = 0; i < m_transpositionCount; ++i)
        if (m_transposition[i] == key) {
            for (int32_t j = i + 1; j < m_transpositionCount; ++j)
                m_transposition[j - 1] = m_transposition[j];
            --m_transpositionCount;
            break;
        }
    // What the key started ends with it: its queued events would never be released.
    postEvent(QueuedEvent::command(QueueCommand::CancelTag, tagOf(key)));
    endNotesOf(key);
}

void PhrasePlayer::clearTranspositionKeys()
{
    while (m_transpositionCount > 0)
        dropTranspositionKey(m_transposition[m_transpositionCount - 1]);
}

// A negative trigger ends the notes of all keys, any other value just those of that key. A note
// has one owner, the key that last started it.
void PhrasePlayer::endNotesOf(int32_t trigger)
{
    for (int32_t k = 0; k < 128; ++k)
        if (m_soundingBy[k] >= 0 && (trigger < 0 || m_soundingBy[k] == trigger)) {
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(k), 0};
            sendToChildren(off);
            m_soundingBy[k] = -1;
        }
}

void PhrasePlayer::noteOn(const uint8_t* bytes)
{
    const uint8_t raw = bytes[1] & 0x7F;
    int32_t key = raw;
    if ((bytes[0] & 0xF0) == EventKind::NoteOn) {
        // An engine note carries a signed key shift at byte 4: raw key 60 with shift 12 becomes
        // 72. The sum is made in 64 bits so that a huge shift is clamped to 0..127 instead of
        // overflowing.
        int32_t shift = 0;
        std::memcpy(&shift, bytes + 4, sizeof shift);
        const int64_t k = int64_t{raw} + shift;
        key = static_cast<int32_t>(k < 0 ? 0 : (k > 127 ? 127 : k));
    }
    // The new key replaces those before it, including the ones that latch kept after their
    // release.
    if (!m_polyphonic)
        clearTranspositionKeys();
    // The note-off names the key as received: it must release what this key became.
    if (m_heldAs[raw] >= 0 && m_heldAs[raw] != key && m_held[m_heldAs[raw]]) {
        m_held[m_heldAs[raw]] = false;
        --m_heldCount;
    }
    m_heldAs[raw] = static_cast<int16_t>(key);
    // Counted by resulting key: raw 60 shifted by 2 and raw 62 unshifted both hold 62, which
    // counts once.
    if (!m_held[key]) {
        m_held[key] = true;
        ++m_heldCount;
    }
    addTranspositionKey(static_cast<uint8_t>(key));
    // A key that comes within 0.05 quarter notes of the start (25 ms at 120 BPM) starts the phrase
    // again, so the keys of a loosely struck chord all get the first notes. Later keys join from
    // the event after the one already queued.
    if (!m_playing || m_position < 0.05) {
        m_playing = true;
        m_next = 0;
        m_position = 0.0;
        locate(0.0);
    }
}

// Looks up what the raw key became when it was pressed; a release without a recorded press is
// dropped. With latch on, nothing ends and the transposition keys stay, so the phrase plays on
// with them.
void PhrasePlayer::noteOff(uint8_t raw)
{
    const int32_t key = m_heldAs[raw];
    if (key < 0)
        return;
    m_heldAs[raw] = -1;
    if (m_held[key]) {
        m_held[key] = false;
        --m_heldCount;
    }
    if (m_heldCount == 0) {
        if (m_latch)
            return;
        clearTranspositionKeys();
        stop();
        return;
    }
    if (!m_latch)
        dropTranspositionKey(static_cast<uint8_t>(key));
}

bool PhrasePlayer::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    if (!bytes)
        return true;
    applyPending();
    takePhrases();
    const uint8_t kind = bytes[0] & 0xF0;
    const bool engineNote = kind == EventKind::NoteOn;
    if ((engineNote || kind == 0x90) && bytes[2] != 0) {
        noteOn(bytes);
        return true;
    }
    if (kind == 0x80 || ((engineNote || kind == 0x90) && bytes[2] == 0)) {
        noteOff(bytes[1] & 0x7F);
        return true;
    }
    // Kept as the base that phrase bends are added to and that stop() returns to; the bend itself
    // also goes on to the children.
    if (kind == EventKind::Pitch)
        std::memcpy(&m_liveBend, bytes, sizeof m_liveBend);
    Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
    return true;
}

// ---------------------------------------------------------------------------------------
// Playing

void PhrasePlayer::stop()
{
    // The held keys and the transposition list are left alone; a caller that wants the list
    // emptied clears it itself. All Notes Off (controller 123) covers what sounds, so m_soundingBy
    // is just reset.
    m_playing = false;
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    const uint8_t allOff[3] = {0xB0, 123, 0};
    sendToChildren(allOff);
    for (int16_t& k : m_soundingBy)
        k = -1;
    // Undo the phrase's bends: back to the last bend played live.
    sendToChildren(reinterpret_cast<const uint8_t*>(&m_liveBend));
}

void PhrasePlayer::locate(double position)
{
    const FilePhrase* slot = currentSlot();
    if (!slot) {
        stop();
        return;
    }
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    // The clear took the pending note-offs of what sounds: end it here.
    endNotesOf(-1);
    const double length = slot->length > 0.0f ? slot->length : 4.0;
    if (!std::isfinite(position))
        position = 0.0;
    // scheduleNext takes a whole length off when it looks past the loop's end, so the position may
    // be negative here: -0.5 in a phrase of length 4 folds to 3.5.
    if (position < 0.0 || position > length)
        position = SequencerTiming::positiveMod(position, length);
    m_position = position;
    const int32_t count = static_cast<int32_t>(slot->events.size());
    m_next = -1;
    // The first event not yet due, by the time it sounds at (swing moves an event later than
    // written, never past the next): one within half a sample of the place is due now, but one
    // a few samples behind has played, and taken again it would wait a whole loop.
    for (int32_t i = 0; i < count; ++i) {
        const float written = slot->events[static_cast<size_t>(i)].time;
        if (written + Z6MidiPartArp::swingOffset(written, m_swingStep) * m_swingDepth
            >= position - 0.5 * m_beatsPerSample) {
            m_next = i;
            break;
        }
    }
    // Nothing is left in this loop, so wait for the first event of the next. At 3.9 of 4 the
    // position becomes -0.1, and an event at 0 is 0.1 quarter notes away.
    if (m_next < 0) {
        m_position -= length;
        m_next = 0;
    }
    scheduleNext(0);
}

// Queues the event at m_next, with notes as one entry per transposition key, and moves m_next on.
// cut is the sample offset in the block whose start m_position marks.
void PhrasePlayer::scheduleNext(int32_t cut)
{
    if (!m_playing)
        return;
    const FilePhrase* slot = currentSlot();
    if (!slot) {
        stop();
        return;
    }
    const int32_t count = static_cast<int32_t>(slot->events.size());
    if (count <= 0) {
        stop();
        return;
    }
    if (m_next < 0 || m_next >= count)
        m_next = 0;
    const double length = slot->length > 0.0f ? slot->length : 4.0;
    double now = m_position + cut * m_beatsPerSample;
    const FilePhraseEvent& e = slot->events[static_cast<size_t>(m_next)];
    const double t = e.time + Z6MidiPartArp::swingOffset(e.time, m_swingStep) * m_swingDepth;
    // The position is summed block by block and lands a hair off the exact sample: an event
    // due within half a sample is due now, not a whole loop later.
    if (t < now - 0.5 * m_beatsPerSample) {
        m_position -= length;
        now -= length;
    }
    const int32_t time = cut + SequencerTiming::beatsToSamples(t - now, m_samplesPerBeat);
    int32_t posted = 0;
    switch (e.bytes[0]) {
    case EventKind::NoteOn:
        for (int32_t i = 0; i < m_transpositionCount; ++i) {
            const int32_t k = m_transposition[i];
            // A transposition key equal to kBaseKey plays the phrase as written; one two keys
            // above it plays two semitones higher.
            const int32_t key = e.bytes[1] + k - kBaseKey;
            if (key < 0 || key > 127)
                continue; // a key outside the keyboard is not played
            Z6NoteEvent note;
            std::memcpy(note.bytes(), e.bytes, 32);
            note.key = static_cast<uint8_t>(key);
            // The tag names the trigger key k, not the sounding key, so that dropping k cancels
            // its entries.
            posted += postEvent(QueuedEvent::noteOn(note, time, tagOf(k))) ? 1 : 0;
        }
        break;
    case 0x80:
        for (int32_t i = 0; i < m_transpositionCount; ++i) {
            const int32_t k = m_transposition[i];
            const int32_t key = e.bytes[1] + k - kBaseKey;
            if (key < 0 || key > 127)
                continue;
            posted += postEvent(QueuedEvent::ownNoteOff(static_cast<uint8_t>(key), e.bytes[2], time, tagOf(k))) ? 1 : 0;
        }
        break;
    // Controllers and bends are queued once, without a key's tag, so dropping a key does not
    // cancel them.
    case 0xB0: posted += postEvent(QueuedEvent::midi(0xB0, e.bytes[1], e.bytes[2], time)) ? 1 : 0; break;
    case EventKind::Pitch: {
        Z6PitchEvent bend;
        std::memcpy(&bend, e.bytes, sizeof bend);
        posted += postEvent(QueuedEvent::pitchBend(bend, time)) ? 1 : 0;
        break;
    }
    default: engineLog(LogMask::Sequencer, "unkown type!"); break;
    }
    // An event that queued nothing (no key plays it) still holds its place in time, so that
    // the phrase goes on from there.
    if (posted == 0) {
        // The blank entry sends nothing, but taking it out leads to scheduleNext again; with an
        // empty queue the phrase would stand still while m_playing stayed true.
        const uint8_t mark[12] = {};
        postEvent(QueuedEvent::custom(mark, time));
    }
    m_next = (m_next + 1) % count;
}

void PhrasePlayer::handleQueuedEvent(int32_t time)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    switch (e.kind()) {
    case QueueKind::NoteOn:
        sendToChildren(e.bytes);
        m_soundingBy[e.bytes[1] & 0x7F] = static_cast<int16_t>(e.tag() - 1);
        break;
    case QueueKind::PitchBend: {
        Z6PitchEvent bend;
        std::memcpy(&bend, e.bytes, sizeof bend);
        // Live and phrase bends add up within -1..1: 0.5 live and 0.75 in the phrase give 1.0. The
        // ranges come from the live bend, so the sum is measured on its scale.
        const float v = m_liveBend.bend + bend.bend;
        bend.bend = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
        bend.bendRangeUp = m_liveBend.bendRangeUp;
        bend.bendRangeDown = m_liveBend.bendRangeDown;
        bend.zero = m_liveBend.zero;
        bend.pitchOffset = m_liveBend.pitchOffset;
        sendToChildren(reinterpret_cast<const uint8_t*>(&bend));
        break;
    }
    case QueueKind::Midi:
        sendToChildren(e.bytes + 1);
        if (e.bytes[1] == 0x80)
            m_soundingBy[e.bytes[2] & 0x7F] = -1;
        break;
    default: break;
    }
    // Three keys put three entries in the queue for one phrase note; only the last one out may
    // schedule, or the phrase would advance three steps at once.
    if (queuedCount() == 0 && m_playing)
        scheduleNext(time);
}

void PhrasePlayer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    applyPending();
    takePhrases();
    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);
    // Moved on after the block, as scheduleNext adds cut to the place at the block's start.
    m_position += frames * m_beatsPerSample;
}

} // namespace Vesk::Z6
