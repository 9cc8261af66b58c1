/*
 * Loops up to twelve drum phrases at once, one per key of a trigger octave, and passes other notes
 * on to the child parts. A press starts a slot at position 0 and queues its first event; when that
 * event comes due it is sent and the slot's next one is queued, so a playing slot keeps one event
 * waiting. Queue tags tie events to slots, which lets one slot be cancelled while the others run
 * on. The loading side parses files into m_edit and publishes a copy, which takePhrases fetches
 * before a block or an incoming event is handled.
 */
#include "engine/midi/players/DrumPlayer.h"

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
const vqParameterTypeString kOctaves("C-2|C-1|C0|C1|C2|C3|C4|C5|6|C7");
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString kSwingModes("1/32|1/16/|1/8|1/4");

// Queue tags: the slot plus one, so that tag 0 stays the untagged events'.
uint8_t tagOf(int32_t slot) { return static_cast<uint8_t>(slot + 1); }

} // namespace

const DrumPlayer::Parameters& DrumPlayer::parameters()
{
    using D = DrumPlayer;
    constexpr const char* kPhrase = PlayerSettings::kPhraseSlotReason;
    constexpr const char* kName = PlayerSettings::kNameSlotReason;
#define DP_PHRASE(n) Param(Phrase1 + (n)-1, "Phrase" #n, "Phrase " #n, nullptr, 0.0f).storedOnly(kPhrase)
#define DP_NAME(n) Param(PhraseName1 + (n)-1, "PhraseName" #n, "PhraseName " #n, nullptr, 0.0f).storedOnly(kName)
    static constexpr Parameters kList{
        Param(Latch, "Latch", "Latch On/Off", &kOffOn, 1.0f)
            .law([](D& m, float x) {
                const bool was = m.m_latch;
                m.m_latch = x > 0.5f;
                bool anyPlaying = false;
                for (const SlotState& s : m.m_slots)
                    anyPlaying = anyPlaying || s.playing;
                // Only the change from on to off stops anything. With a trigger key still down the
                // slots run on, and the release of a key then stops its own slot.
                if (was && !m.m_latch && anyPlaying && m.m_heldCount == 0)
                    m.stopAll();
            })
            .unclamped()
            .applied([](D&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(TriggerOctave, "TriggerOctave", "Trigger Octave", &kOctaves, 0.3f)
            .law([](D& m, float x) { m.m_triggerBase = 12 * listIndex(x, 10); })
            .unclamped()
            .applied([](D&, float x) { return static_cast<float>(listIndex(x, 10)); }),
        Param(SwingDepth, "SwingDepth", "Swing", &kPercent, 0.0f)
            .law([](D& m, float x) { m.m_swingDepth = swingDepth(x); })
            .unclamped()
            // In percent of the full swing, every other step a third of a step late.
            .applied([](D&, float x) { return 100.0f * swingDepth(x); }),
        Param(SwingMode, "SwingMode", "Swing Mode", &kSwingModes, 0.0f)
            .law([](D& m, float x) { m.m_swingStep = kSwingSteps[listIndex(x, 4)]; })
            .unclamped()
            .applied([](D&, float x) { return static_cast<float>(listIndex(x, 4)); }),
        DP_PHRASE(1),
        DP_PHRASE(2),
        DP_PHRASE(3),
        DP_PHRASE(4),
        DP_PHRASE(5),
        DP_PHRASE(6),
        DP_PHRASE(7),
        DP_PHRASE(8),
        DP_PHRASE(9),
        DP_PHRASE(10),
        DP_PHRASE(11),
        DP_PHRASE(12),
        DP_NAME(1),
        DP_NAME(2),
        DP_NAME(3),
        DP_NAME(4),
        DP_NAME(5),
        DP_NAME(6),
        DP_NAME(7),
        DP_NAME(8),
        DP_NAME(9),
        DP_NAME(10),
        DP_NAME(11),
        DP_NAME(12),
    };
#undef DP_PHRASE
#undef DP_NAME
    return kList;
}

const ModuleDataId DrumPlayer::kDataIds[] = {
    {DrumPlayer::Phrase1, DrumPlayer::kSlots, false, "Standard MIDI File image: drum phrase 1 to 12"},
    {0, 0, false, nullptr},
};

// Nothing is published here, so m_phrases stays null until a file has been loaded and taken;
// phrase() answers null until then.
DrumPlayer::DrumPlayer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_edit(std::make_unique<PhraseSet>()),
      m_live(std::make_unique<LatestCopy<PhraseSet>>())
{
    m_beatsPerSample = clampedQuarterNotesPerSample(streamInfo);
    m_samplesPerBeat = clampedSamplesPerQuarterNote(streamInfo);
}

DrumPlayer::~DrumPlayer() = default;

// ---------------------------------------------------------------------------------------
// Stream

void DrumPlayer::takeStreamValues()
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    m_beatsPerSample = clampedQuarterNotesPerSample(info);
    m_samplesPerBeat = clampedSamplesPerQuarterNote(info);
    // The loading side reads this bar length when it parses a file. It is a lone number that
    // orders no other data, so relaxed access is enough. Without stream info 4.0 is used.
    m_loadBarLength.store(SequencerTiming::foldBarLength(info ? info->getBarLength() : 4.0), std::memory_order_relaxed);
}

bool DrumPlayer::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    for (int32_t i = 0; i < kPublicCount; ++i)
        setParameter(i, getParameter(i));
    takeStreamValues();
    takePhrases();
    applyPending();
    stopAll();
    return true;
}

void DrumPlayer::transportChanged(uint32_t flags, double jump)
{
    takeStreamValues();
    if (flags & veskPlugin::TransportFlag::Stopped)
        stopAll();
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// Phrases and data

void DrumPlayer::publishPhrases() { m_live->publish(*m_edit); }

// Swaps in the newest published set, if there is one. A set holds all twelve slots even when one
// load changed a single slot, so the version numbers tell which slots are touched: loading phrase
// 3 while 1 and 3 play interrupts slot 2 and leaves slot 0 alone.
void DrumPlayer::takePhrases()
{
    if (!m_live->take())
        return;
    const PhraseSet* old = m_phrases;
    m_phrases = m_live->front();
    // A playing slot whose phrase was replaced ends what it started (the old phrase's
    // note-offs are gone) and goes on in the new one from its place.
    for (int32_t i = 0; i < kSlots; ++i) {
        SlotState& s = m_slots[i];
        if (!s.playing || (old && old->versions[i] == m_phrases->versions[i]))
            continue;
        postEvent(QueuedEvent::command(QueueCommand::CancelTag, tagOf(i)));
        for (int32_t k = 0; k < 128; ++k)
            if (s.sounding[k]) {
                const uint8_t off[3] = {0x80, static_cast<uint8_t>(k), 0};
                sendToChildren(off);
                s.sounding[k] = false;
            }
        // With the new phrase empty the slot stays marked as playing but is silent; its position
        // runs on, and a phrase loaded later comes in at that place.
        const FilePhrase* p = phrase(i);
        if (!p)
            continue;
        const double length = p->length;
        s.position = SequencerTiming::positiveMod(s.position, length);
        // From the first event not yet due, by the time it sounds at (swing moves an event later
        // than written, never past the next): one within half a sample of the place is due now,
        // but one a few samples behind has played, and taken again it would wait a whole loop.
        auto sounds = [&](const FilePhraseEvent& e) {
            return e.time + Z6MidiPartArp::swingOffset(e.time, m_swingStep) * m_swingDepth;
        };
        s.next = 0;
        while (s.next < static_cast<int32_t>(p->events.size())
               && sounds(p->events[static_cast<size_t>(s.next)]) < s.position - 0.5 * m_beatsPerSample)
            ++s.next;
        scheduleNext(i, 0);
    }
}

// A non-null result has at least one event and so a length above zero, since PhraseFile::load
// gives length 0 just for an empty list. takePhrases relies on that when it folds the position.
const FilePhrase* DrumPlayer::phrase(int32_t slot) const
{
    if (!m_phrases || slot < 0 || slot >= kSlots || m_phrases->slots[slot].events.empty())
        return nullptr;
    return &m_phrases->slots[slot];
}

bool DrumPlayer::setData(int32_t id, const void* data, int32_t length)
{
    if (id >= Phrase1 && id < Phrase1 + kSlots) {
        const int32_t slot = id - Phrase1;
        // The raw bytes are kept for saving and the parsed events are for playing. A file that
        // yields no events leaves an empty slot and still returns true.
        const std::vector<uint8_t>& file = m_saved.keepFile(slot, data, length);
        m_edit->slots[slot] = PhraseFile::load(file.data(), static_cast<int32_t>(file.size()), true,
                                               m_loadBarLength.load(std::memory_order_relaxed));
        // Must move before the publish, or takePhrases would see an equal version and leave a
        // playing slot with an index into the old events.
        ++m_edit->versions[slot];
        engineLog(LogMask::Sequencer, "eveNum = %d", static_cast<int32_t>(m_edit->slots[slot].events.size()));
        publishPhrases();
        return true;
    }
    if (id >= PhraseName1 && id < PhraseName1 + kSlots)
        return m_saved.setName(id - PhraseName1, data, length);
    return Z6MidiPartArp::setData(id, data, length);
}

const void* DrumPlayer::getData(int32_t id, int32_t* length)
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
// Playing

bool DrumPlayer::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    if (!bytes)
        return true;
    applyPending();
    takePhrases();
    const uint8_t kind = bytes[0] & 0xF0;
    const bool noteOn = (kind == 0x90 || kind == EventKind::NoteOn) && bytes[2] != 0;
    const bool noteOff = kind == 0x80 || ((kind == 0x90 || kind == EventKind::NoteOn) && bytes[2] == 0);
    const uint8_t k = bytes[1] & 0x7F;
    if (noteOn && k >= m_triggerBase && k < m_triggerBase + 12) {
        // Repeated note-ons for a key already down must not count twice, or m_heldCount would not
        // get back to 0.
        if (!m_heldTrigger[k]) {
            m_heldTrigger[k] = true;
            ++m_heldCount;
        }
        // The base is a multiple of 12, so k % 12 is the key's place in the octave: with base 36,
        // key 36 is slot 0 and key 47 is slot 11. A press does not restart a slot that is already
        // playing.
        SlotState& s = m_slots[k % 12];
        if (!s.playing) {
            s.playing = true;
            s.next = 0;
            s.position = 0.0;
            scheduleNext(k % 12, 0);
        }
        return true;
    }
    // A trigger key's release counts even after the octave moved, or its slot would play on.
    if (noteOff && m_heldTrigger[k]) {
        m_heldTrigger[k] = false;
        --m_heldCount;
        if (!m_latch && m_slots[k % 12].playing)
            stopSlot(k % 12);
        return true;
    }
    if (noteOff && k >= m_triggerBase && k < m_triggerBase + 12)
        return true;
    Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
    return true;
}

// Queues the slot's event at next and steps next on, wrapping at the end. cut is a sample offset
// in the current block, added because position is the place at the block's start.
void DrumPlayer::scheduleNext(int32_t slot, int32_t cut)
{
    const FilePhrase* p = phrase(slot);
    if (!p)
        return;
    SlotState& s = m_slots[slot];
    const int32_t count = static_cast<int32_t>(p->events.size());
    if (count <= 0)
        return;
    if (s.next < 0 || s.next >= count)
        s.next = 0;
    double now = s.position + cut * m_beatsPerSample;
    const FilePhraseEvent& e = p->events[static_cast<size_t>(s.next)];
    const double t = e.time + Z6MidiPartArp::swingOffset(e.time, m_swingStep) * m_swingDepth;
    // Positions are summed block by block: an event due within half a sample is due now,
    // not a whole loop later.
    if (t < now - 0.5 * m_beatsPerSample) {
        s.position -= p->length;
        now -= p->length;
    }
    const int32_t time = cut + SequencerTiming::beatsToSamples(t - now, m_samplesPerBeat);
    if (e.bytes[0] == EventKind::NoteOn) {
        Z6NoteEvent note;
        std::memcpy(note.bytes(), e.bytes, 32);
        postEvent(QueuedEvent::noteOn(note, time, tagOf(slot)));
    } else if (e.bytes[0] == 0x80) {
        postEvent(QueuedEvent::ownNoteOff(e.bytes[1], e.bytes[2], time, tagOf(slot)));
    } else {
        engineLog(LogMask::Sequencer, "unkown type!");
    }
    s.next = (s.next + 1) % count;
}

void DrumPlayer::handleQueuedEvent(int32_t time)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    const int32_t slot = e.tag() - 1;
    const bool own = slot >= 0 && slot < kSlots;
    if (e.kind() == QueueKind::NoteOn) {
        sendToChildren(e.bytes);
        if (own)
            m_slots[slot].sounding[e.bytes[1] & 0x7F] = true;
    } else if (e.kind() == QueueKind::Midi) {
        // A Midi entry holds its message from byte 1 on, so the status is at 1 and the key at 2.
        sendToChildren(e.bytes + 1);
        if (own && e.bytes[1] == 0x80)
            m_slots[slot].sounding[e.bytes[2] & 0x7F] = false;
    }
    // One event out, one event in. A cancelled entry must not schedule: after a phrase swap the
    // slot already has its next event queued, and a second chain would play along with it.
    if (own && m_slots[slot].playing && e.kind() != QueueKind::Cancelled)
        scheduleNext(slot, time);
}

void DrumPlayer::stopSlot(int32_t slot)
{
    SlotState& s = m_slots[slot];
    s.playing = false;
    postEvent(QueuedEvent::command(QueueCommand::CancelTag, tagOf(slot)));
    for (int32_t k = 0; k < 128; ++k)
        if (s.sounding[k]) {
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(k), 0};
            sendToChildren(off);
            s.sounding[k] = false;
        }
}

// Controller 123 is All Notes Off, which replaces single note-offs. Held keys stay counted, so the
// release of a key still down is matched, but it has to be pressed again to restart its slot.
void DrumPlayer::stopAll()
{
    for (SlotState& s : m_slots) {
        s.playing = false;
        std::memset(s.sounding, 0, sizeof s.sounding);
    }
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    const uint8_t allOff[3] = {0xB0, 123, 0};
    sendToChildren(allOff);
}

void DrumPlayer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    applyPending();
    takePhrases();
    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);
    // Done after the base class has run the block: moved on earlier, position would be one block
    // ahead in scheduleNext and events would come early. Stopped slots count on too, but a start
    // sets them back to 0.
    for (SlotState& s : m_slots)
        s.position += frames * m_beatsPerSample;
}

} // namespace Vesk::Z6
