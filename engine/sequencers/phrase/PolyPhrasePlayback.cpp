// The phrase sequencer's playback: the phrase position and its synchronisation to the host,
// the per-block control step, scheduling one event at a time into the event queue, the
// dispatch of due events with velocity shaping and double-trigger protection, groove, the
// note-repeat and maximum-length playback copy, auto fills and live recording. Audio thread.
#include "engine/sequencers/phrase/PolyPhraseSeq.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

using namespace SequencerTags;
using namespace SequencerTiming;
using PatternRows::listIndex;

constexpr int32_t kTagWish = vesk::fourCC("wish");
constexpr int32_t kTagQuantize = vesk::fourCC("auqu");
const float kGridBeats[13] = {1.0f / 64, 1.0f / 48, 1.0f / 32, 1.0f / 24, 1.0f / 16, 1.0f / 12, 1.0f / 8,
                              1.0f / 6,  1.0f / 4,  1.0f / 3,  1.0f / 2,  2.0f / 3,  1.0f};

// Recovers the float whose bits scheduleNext stored in the event's integer field; lateness is in
// beats, zero or negative.
float latenessOf(const QueuedEvent& e)
{
    float f = 0.0f;
    const int32_t bits = e.readInt(40);
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint8_t keyByte(int32_t k) { return static_cast<uint8_t>(k < 0 ? 0 : (k > 127 ? 127 : k)); }

// A controller event's value comes from loaded data: clamped while still a float, NaN to 0.
uint8_t valueByte(float v) { return v >= 127.0f ? 127 : (v > 0.0f ? static_cast<uint8_t>(v) : 0); }

} // namespace

float PolyPhraseSeq::gridLength() { return kGridBeats[listIndex(getParameter(Grid), 13)]; }

int32_t PolyPhraseSeq::scalePitch(int32_t p) const
{
    return scaleCorrect(p, m_transposition.load(std::memory_order_relaxed),
                        m_effectiveKind.load(std::memory_order_relaxed),
                        m_effectiveRoot.load(std::memory_order_relaxed));
}

// The pattern being heard: the processed copy or the stored pattern itself. Event indices in the
// queue, in m_next and in m_soundingEvent refer to this one, so a change of pattern calls for a
// new locate().
PhrasePattern& PolyPhraseSeq::playbackPattern()
{
    return m_usingCopy ? *m_playbackCopy : m_play[m_current.load(std::memory_order_relaxed)];
}

void PolyPhraseSeq::takeEditedPatterns()
{
    if (!m_toAudio->take())
        return;
    const int32_t current = m_current.load(std::memory_order_relaxed);
    bool currentChanged = false;
    m_toAudio->front().takeInto(m_play.get(), m_playVersions, [&](int32_t i) {
        // The cached index belongs to the old event list and has to be found again for each
        // pattern taken over.
        m_loopStartEvent[i] = Phrase::findLoopStartEvent(m_play[i]);
        currentChanged = currentChanged || i == current;
    });
    if (currentChanged) {
        // The playback copy is rebuilt first, because locate() searches whatever playbackPattern()
        // returns.
        setPlaybackPattern();
        if (m_playingAudio)
            locate();
    }
}

// ---------------------------------------------------------------------------------------
// Block

void PolyPhraseSeq::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    applyPending();
    takeEditedPatterns();
    const uint32_t requests = runRequests();
    controlStep(false, requests);

    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);

    if (m_playingAudio) {
        setTransport(1, 1);
        // The position moves on after the base class has run, so delays worked out in
        // controlStep() are measured from the start of this block.
        m_position0 += frames * m_rates.beatsPerSample;
        const PhrasePattern& p = playbackPattern();
        const double loop = p.loopEnd - p.loopStart;
        // With an event scheduled, handleQueuedEvent() takes the position back by a loop. This
        // wrap covers the cases where no event will do so: nothing scheduled, or an empty pattern.
        if (loop > 0.0
            && ((m_nothingScheduled && m_position0 >= p.loopEnd) || (p.count <= 0 && m_position0 > p.loopEnd)))
            m_position0 = p.loopStart + positiveMod(m_position0 - p.loopStart, loop);
    } else {
        setTransport(1, 0);
    }
    m_triggers.advance(static_cast<float>(frames / m_rates.sampleRate));
    if (m_recording.load(std::memory_order_relaxed))
        growRecordedNotes(frames);

    // The events sounding now, for the editor.
    const PhrasePattern& p = playbackPattern();
    int32_t n = 0;
    for (int32_t k = 0; k < m_sounding.count.get() && n < kMaxActiveNotes; ++k) {
        const int32_t event = m_soundingEvent[m_sounding.keys[k].get() & 0x7F];
        // The stored index is checked against the count since the pattern may have shrunk after
        // the note began. Notes still being recorded are left out.
        if (event >= 0 && event < p.count && !(p.events[event].flags & PhraseEvent::Recording))
            m_active[n++].store(event, std::memory_order_relaxed);
    }
    m_activeCount.store(n, std::memory_order_relaxed);

    // However many changes recording made during the block, the pattern is handed back once, here.
    if (m_recordedDirty) {
        m_recordedDirty = false;
        const int32_t current = m_current.load(std::memory_order_relaxed);
        handBackRecorded(*m_fromAudio, current, m_playVersions[current], m_recordedSerial, m_play[current]);
    }
    m_position.store(m_position0, std::memory_order_relaxed);
}

// A release stops playback, drops waiting requests and does nothing else. Otherwise the order
// matters: the copy is rebuilt, then the position is found again in it, then a waiting stop is
// carried out, and only then can new triggers start something.
void PolyPhraseSeq::controlStep(bool release, uint32_t requests)
{
    if (release) {
        if (m_playingAudio || m_stopRequest)
            stop();
        m_requestedPattern.store(-1, std::memory_order_relaxed);
        m_requestedAudition.store(-1, std::memory_order_relaxed);
        m_relocate = false;
        m_hostPlay.store(false, std::memory_order_relaxed);
        updateHold();
        return;
    }
    if (m_playingAudio && m_rebuild && !m_stopRequest) {
        setPlaybackPattern();
        m_relocate = true;
    }
    m_rebuild = false;
    if (m_playingAudio && m_relocate) {
        m_relocate = false;
        // The rates come first because syncPosition() uses the bar length.
        updateRates();
        m_position0 = syncPosition(false, false);
        locate();
        locate();
    }
    if (m_stopRequest)
        stop();
    m_feedingQueued = true;
    if (requests & (RequestTrigger | RequestPlay)) {
        // The exchange empties the slot, so one request triggers once. The pattern is played as a
        // note-on at kBaseNote plus its number, taking the same path as a key.
        const int32_t p = m_requestedPattern.exchange(-1, std::memory_order_relaxed);
        if (p >= 0 && p < kPatterns) {
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(kBaseNote + p), static_cast<uint8_t>(m_triggerVelocity)};
            handleMidiEvent(on, 0, false);
            m_lastBankTrigger = p;
        }
    }
    if ((requests & RequestRelease) && m_lastBankTrigger >= 0 && !m_hostPlay.load(std::memory_order_relaxed)) {
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(kBaseNote + m_lastBankTrigger), 0};
        handleMidiEvent(off, 0, false);
    }
    m_feedingQueued = false;
    if (requests & RequestAudition) {
        const int32_t o = m_requestedAudition.exchange(-1, std::memory_order_relaxed);
        if (o >= 0 && o <= 79) {
            // The audition note borrows pan, cutoff and decay from the last phrase note played, so
            // it sounds like its surroundings. Offsets 0..79 become keys 48..127.
            Z6NoteEvent n = Z6NoteEvent::noteOn(static_cast<uint8_t>(48 + o), 100);
            n.kind = EventKind::ExtendedNoteOn;
            n.flags = 1;
            n.pan = m_lastPan;
            n.brightness = m_lastCutoff;
            n.decay = m_lastDecay;
            n.length = 0.0f;
            sendToChildren(n.bytes());
            m_lastAudition = o;
        }
    }
    if ((requests & RequestAuditionRelease) && m_lastAudition >= 0)
        sendMidi(0x80, static_cast<uint8_t>(48 + m_lastAudition), 100);
}

// Where the phrase should be according to the host. A running phrase that is to keep its phase
// just keeps its position; a start ignores that wish.
double PolyPhraseSeq::syncPosition(bool start, bool keepPhase) const
{
    if (keepPhase && !start)
        return m_position0;
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    // Beats since the bar line, scaled by the speed: 2 beats into the bar at speed 2 give 4.
    // Without stream information the phase is 0.
    const double phase = info ? (info->getPosition() - info->getBarStart()) * m_speed : 0.0;
    const PhrasePattern& p = m_usingCopy ? *m_playbackCopy : m_play[m_current.load(std::memory_order_relaxed)];
    return SequencerTiming::syncPosition(m_sync, start, phase, m_position0, m_rates.barLength, p.loopStart, p.loopEnd);
}

// ---------------------------------------------------------------------------------------
// Locate, schedule, dispatch

void PolyPhraseSeq::locate()
{
    PhrasePattern& p = playbackPattern();
    if (p.count <= 0) {
        // An empty pattern stops playback, except while recording, where the first note is still
        // to come.
        if (!m_recording.load(std::memory_order_relaxed) && m_playingAudio)
            stop();
        return;
    }
    postEvent(QueuedEvent::command(QueueCommand::CancelNotes));
    m_pad = p.count < 3 && p.events[0].length > 3.0f;
    const double loop = p.loopEnd - p.loopStart;
    m_position0 = wrapIntoLoop(m_position0, p.loopStart, p.loopEnd);
    m_next = -1;
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].start > m_position0 - 0.02 && p.events[i].start < p.loopEnd) {
            m_next = i;
            break;
        }
    const int32_t first = m_usingCopy ? m_copyLoopStartEvent
                                      : m_loopStartEvent[m_current.load(std::memory_order_relaxed)];
    // For one or two long notes, being past the last start means being inside a held note. The
    // last event before the loop end is then started late instead of leaving silence until the
    // next pass. The suppression holds for one call.
    if (m_next < 0 && m_pad && !m_suppressPadSearch)
        for (int32_t i = p.count - 1; i >= (first > 0 ? first : 0) && m_next < 0; --i)
            if (p.events[i].start < p.loopEnd)
                m_next = i;
    // The next event belongs to the next pass, so the position goes back one loop and may turn
    // negative: at 7.5 in a loop of 0..8 it becomes -0.5, half a beat ahead of an event at 0.
    if (m_next < 0 && m_position0 >= 0.0 && first >= 0) {
        m_next = first;
        m_position0 -= loop;
    }
    if (m_playingAudio)
        scheduleNext();
    m_suppressPadSearch = false;
}

float PolyPhraseSeq::grooveOffset(double t)
{
    float curve[16];
    const float* master = m_grooveMode == GrooveMaster ? masterGroove(getOwner(), curve) : nullptr;
    return SequencerTiming::grooveOffset(m_grooveMode, t, m_rates.barLength, master, m_audioRandom);
}

// Puts a single event into the queue, with its note-off when it will sound. handleQueuedEvent()
// calls it again after that event has come due, which forms the chain that keeps the phrase
// running.
void PolyPhraseSeq::scheduleNext()
{
    PhrasePattern& p = playbackPattern();
    if (p.count <= 0) {
        if (!m_recording.load(std::memory_order_relaxed))
            stop();
        return;
    }
    if (m_next < 0 || m_next >= p.count) {
        // The chain ends here; the flag tells process() to wrap the position by itself.
        m_nothingScheduled = true;
        m_next = -1;
        return;
    }
    m_nothingScheduled = false;
    const int32_t n = m_next;
    const PhraseEvent& e = p.events[n];
    const double loop = p.loopEnd - p.loopStart;
    double t = e.start;
    if (!e.isController())
        t += grooveOffset(t) * m_grooveDepth;
    float lateness = 0.0f;
    // An event already passed starts immediately and carries its lateness: start 4.0 at position
    // 4.01 gives a delay of 0 and about -0.01 beats.
    if (t < m_position0) {
        lateness = static_cast<float>(t - m_position0);
        t = m_position0;
    }
    const int32_t delay = beatsToSamples(t - m_position0, m_rates.samplesPerBeat);
    // Notes end up in 0..127 and controllers keep 128..130, so the key alone tells them apart when
    // the event comes due.
    const int32_t key = e.isController() ? (e.note > PhraseEvent::PitchBend ? PhraseEvent::PitchBend : e.note)
                                         : keyByte(scalePitch(e.note + 48));
    const int32_t m = n + 1 < p.count ? n + 1 : 0;
    const PhraseEvent& following = p.events[m];
    // 100 stands for no legato. Otherwise it is the pause between this note's end and the next
    // start, with a loop added when the next event is in the following pass: an end at 8 and a
    // start at 0 in a loop of 8 give 0.
    double gap = 100.0;
    if ((following.flags & PhraseEvent::Legato) && !e.isController())
        gap = following.start + (m == 0 ? loop : 0.0) - (static_cast<double>(e.start) + e.length);
    // Muted and recording events are still queued, with velocity 0, because the event coming due
    // is what moves playback to the next one.
    int32_t velocity = 0;
    if (!(e.flags & (PhraseEvent::Muted | PhraseEvent::Recording))) {
        const float level = e.level < 0.0f ? 0.0f : (e.level > 1.0f ? 1.0f : e.level);
        if (!e.isController() && m_humanize > 0.0f) {
            // The first random number is the level to drift towards, the second decides how far,
            // up to m_humanize.
            const int32_t r1 = m_audioRandom.next();
            const int32_t r2 = m_audioRandom.next();
            const float mix = static_cast<float>(r2) * m_humanize / 32767.0f;
            velocity = static_cast<int32_t>(((1.0f - mix) * level + mix * static_cast<float>(r1) / 32767.0f) * 127.0f);
        } else {
            velocity = static_cast<int32_t>(level * 127.0f);
        }
    }
    Z6NoteEvent note = Z6NoteEvent::noteOn(static_cast<uint8_t>(key), static_cast<uint8_t>(velocity));
    int32_t latenessBits = 0;
    std::memcpy(&latenessBits, &lateness, sizeof latenessBits);
    postEvent(QueuedEvent::noteOn(note, delay, n, latenessBits));
    if (e.isController() || velocity <= 0)
        return;
    double end = static_cast<double>(e.start) + e.length;
    const int32_t first = m_usingCopy ? m_copyLoopStartEvent
                                      : m_loopStartEvent[m_current.load(std::memory_order_relaxed)];
    // A note running over the loop end is cut there only if the first event of the next pass
    // starts before it would finish. In a loop of 0..8 with an end at 9, a first event at 0.5 cuts
    // it to 8, while one at 2 lets it ring.
    if (end > p.loopEnd && first >= 0 && p.events[first].start - p.loopStart < end - p.loopEnd)
        end = p.loopEnd;
    end += grooveOffset(end) * m_grooveDepth;
    // Two different keys that meet exactly overlap by 10 samples; any other note ends 5 samples
    // early.
    const bool legato = (following.flags & PhraseEvent::Legato) && !following.isController()
                        && keyByte(scalePitch(following.note + 48)) != key && gap == 0.0;
    int32_t off = beatsToSamples(end - m_position0, m_rates.samplesPerBeat) + (legato ? 10 : -5);
    // Never before the note itself, however short the note or late its start.
    off = off < delay ? delay : off;
    postEvent(QueuedEvent::command(QueueCommand::CancelLaterOwnNoteOffs, static_cast<uint8_t>(key)));
    postEvent(QueuedEvent::ownNoteOff(static_cast<uint8_t>(key), 0, off, ControlMidi));
}

// Sends one due note. The key comes from the queue, already transposed, while pan, cutoff and
// decay are read from the pattern now, so an index outside the pattern is ignored.
void PolyPhraseSeq::phraseNote(const QueuedEvent& q, int32_t time)
{
    const PhrasePattern& p = playbackPattern();
    const int32_t index = q.tag();
    if (index < 0 || index >= p.count)
        return;
    const PhraseEvent& e = p.events[index];
    const uint8_t k = q.bytes[1];
    Z6NoteEvent out = Z6NoteEvent::noteOn(k, 0);
    out.kind = EventKind::ExtendedNoteOn;
    out.flags = 1;
    out.pan = e.pan;
    out.brightness = e.cutoff;
    out.decay = e.decay;
    // This field carries the lateness here, not the duration of the note.
    out.length = latenessOf(q);
    m_lastPan = e.pan;
    m_lastCutoff = e.cutoff;
    m_lastDecay = e.decay;
    // Controller 84 is portamento control in MIDI, sent ahead of the note it applies to.
    if (e.flags & PhraseEvent::Legato)
        sendMidi(0xB0, 84, 128);
    const float lowest = 1.0f / 126.0f;
    auto limit = [&](float v) { return v < lowest ? lowest : (v > 1.0f ? 1.0f : v); };
    // Dynamics scale the distance from the middle: velocity 100 is 0.787, and with dynamics of 0.5
    // it becomes 0.644. With 0 all notes meet at 0.5.
    float v = limit((static_cast<float>(q.bytes[2]) / 127.0f - 0.5f) * m_dynamics + 0.5f);
    v = limit(v + m_veloOffset);
    if (m_accent > 0.0f) {
        const double period = m_accentPeriod;
        double r = positiveMod(e.start, period);
        // Distance to the nearest multiple of the period, from either side: with a period of 1, a
        // start of 3.995 gives 0.005 and so counts as on the beat.
        if (r > period / 2.0)
            r = std::fabs(r - period);
        const double beat = std::trunc(e.start / period + 0.5);
        const bool evenBeat = std::fmod(beat, 2.0) == 0.0;
        const float gain = 0.9f * m_accent + 1.0f;
        // Notes off the accent are lowered by the gain that raises accented ones, up to 1.9 for an
        // accent of 1. In off-beat mode the even multiples count as unaccented, leaving the accent
        // on 1, 3, 5 and so on.
        if (r >= 0.01 || (m_offBeat && evenBeat)) {
            v /= gain;
            v = v < 1.0f / 127.0f ? 1.0f / 127.0f : v;
        } else {
            v *= gain;
            v = v > 1.0f ? 1.0f : v;
        }
    }
    // The 0.01 keeps a product just under a whole number from losing a step. The lower limits
    // above make the result at least 1, since a note-on with velocity 0 would be a note-off.
    out.velocity = static_cast<uint8_t>(v * 127.0f + 0.01f);
    const int32_t result = m_triggers.registerTrigger(static_cast<float>(time / m_rates.sampleRate), index, k);
    // A blocked note is dropped before its note-off and bookkeeping, but handleQueuedEvent() still
    // goes on to the next event.
    if (result == TriggerHistory::DoubleTrigger) {
        engineLog(LogMask::Sequencer, "PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]",
                  m_current.load(std::memory_order_relaxed), index);
        return;
    }
    sendMidi(0x80, k, result == TriggerHistory::OtherNote ? 128 : 0);
    sendToChildren(out.bytes());
    m_sounding.noteOn(k);
    // Links the key to its event, so that process() can report which events are sounding.
    m_soundingEvent[k & 0x7F] = index;
    m_soundingClasses.fetch_or(1u << (k % 12), std::memory_order_relaxed);
}

// Handles one due queue entry: a fill change, a plain MIDI message such as a phrase note's
// release, or a phrase event. After a phrase event it picks the next one and schedules it.
void PolyPhraseSeq::handleQueuedEvent(int32_t time)
{
    QueuedEvent q;
    if (!popHead(q))
        return;
    m_refreshContents.store(true, std::memory_order_relaxed);
    if (q.kind() == QueueKind::Midi) {
        const int32_t subtype = q.tag();
        if (subtype == ControlFillSwitch && m_playingAudio && m_fillPattern >= 0) {
            postEvent(QueuedEvent::command(QueueCommand::CancelNotesReleaseNow));
            // The current pattern is set before setPlaybackPattern(), which builds the copy from
            // it. The fill state goes from 1, scheduled, to 2, playing, and back to 0 on return.
            m_current.store(m_fillPattern, std::memory_order_relaxed);
            setPlaybackPattern();
            m_fillState = 2;
            m_noticeName.store(true, std::memory_order_relaxed);
            m_refreshSelection.store(true, std::memory_order_relaxed);
            const PhrasePattern& p = playbackPattern();
            const double loop = p.loopEnd - p.loopStart;
            // Takes off as many whole loops as bring the position to 7.5 or below: 16 with a loop
            // of 4 loses three loops and becomes 4.
            if (m_position0 > 7.5 && loop > 0.0)
                m_position0 -= loop * std::ceil((m_position0 - 7.5) / loop);
            locate();
            m_stopRequest = false;
        } else if (subtype == ControlFillReturn && m_playingAudio) {
            m_current.store(m_returnPattern, std::memory_order_relaxed);
            setPlaybackPattern();
            m_fillState = 0;
            m_noticeName.store(true, std::memory_order_relaxed);
            m_refreshSelection.store(true, std::memory_order_relaxed);
            locate();
            m_stopRequest = false;
        } else if (subtype == ControlMidi && q.bytes[1] >= 0x80) {
            sendMidi(q.bytes[1], q.bytes[2], q.bytes[3]);
            if (q.bytes[1] == 0x80) {
                m_sounding.noteOff(q.bytes[2]);
                m_soundingEvent[q.bytes[2] & 0x7F] = -1;
                // Built anew from the keys still sounding, because octaves share a bit: releasing
                // 60 must not clear the class while 72 is held.
                uint32_t classes = 0;
                for (int32_t k = 0; k < m_sounding.count.get(); ++k)
                    classes |= 1u << (m_sounding.keys[k].get() % 12);
                m_soundingClasses.store(classes, std::memory_order_relaxed);
            }
        }
        return;
    }
    if (q.kind() != QueueKind::NoteOn)
        return;
    PhrasePattern& p = playbackPattern();
    const int32_t index = q.tag();
    // In erase mode an event is deleted as it comes due instead of being played. Deletion shifts
    // the indices, so the loop-start event is found again and locate() schedules the next one,
    // which is why this returns early.
    if (m_recording.load(std::memory_order_relaxed) && m_eraseMode) {
        if (index >= 0 && index < p.count && !(p.events[index].flags & PhraseEvent::Recording)) {
            Phrase::deleteEvent(p, index);
            m_loopStartEvent[m_current.load(std::memory_order_relaxed)] = Phrase::findLoopStartEvent(p);
            recordedChanged();
            locate();
            return;
        }
    }
    const uint8_t key = q.bytes[1];
    if (index >= 0 && index < p.count) {
        const PhraseEvent& e = p.events[index];
        // A controller's level is already a value of 0..127, unlike a note's 0..1. A pitch bend
        // keeps its low seven bits in level and its high seven in pan.
        const uint8_t value = valueByte(e.level);
        if (key == PhraseEvent::ModWheel)
            sendMidi(0xB0, 1, value);
        else if (key == PhraseEvent::Sustain)
            sendMidi(0xB0, 64, value);
        else if (key == PhraseEvent::PitchBend)
            sendMidi(0xE0, value, valueByte(e.pan));
        else if (q.bytes[2] > 0)
            phraseNote(q, time);
    }
    if (!m_playingAudio)
        return;
    m_lastPlayed.store(m_next, std::memory_order_relaxed);
    ++m_next;
    // Past the last event the position goes back one loop at once, although the loop end is not
    // reached yet: after an event at 7 in a loop of 0..8 it is -1, one beat before an event at 0.
    // An index of -1 makes scheduleNext() end the chain.
    if (m_next >= p.count || m_next < 0 || p.events[m_next].start >= p.loopEnd) {
        m_position0 -= p.loopEnd - p.loopStart;
        m_next = m_usingCopy ? m_copyLoopStartEvent : m_loopStartEvent[m_current.load(std::memory_order_relaxed)];
    }
    scheduleNext();
}

// ---------------------------------------------------------------------------------------
// Playback copy, start, fills

void PolyPhraseSeq::buildPlaybackCopy()
{
    const PhrasePattern& src = m_play[m_current.load(std::memory_order_relaxed)];
    PhrasePattern& dst = *m_playbackCopy;
    dst.count = 0;
    dst.loopEnd = src.loopEnd;
    dst.loopStart = src.loopStart;
    const double r = m_repeatStep;
    bool repeated = false;
    auto add = [&](const PhraseEvent& e) {
        if (dst.count < PhrasePattern::kMaxEvents)
            dst.events[dst.count++] = e;
    };
    for (int32_t i = 0; i < src.count; ++i) {
        const PhraseEvent& e = src.events[i];
        if (e.isController() || e.length <= r) {
            add(e);
            continue;
        }
        const double s = e.start, end = s + e.length;
        // The number of pieces comes from both ends rounded to the repeat grid. With a step of
        // 0.25, a note from 0.1 to 1.0 is rounded to 0..1 and gives 4 pieces.
        const double qs = std::trunc(s / r + 0.5) * r, qe = std::trunc(end / r + 0.5) * r;
        // A loaded event may be absurdly long: past a pattern's worth the copy is full anyway.
        const double repeats = std::trunc((qe - qs) / r + 0.1);
        // Capped while still a double, since converting a huge value to an integer would be
        // undefined.
        const int32_t n = repeats > PhrasePattern::kMaxEvents ? PhrasePattern::kMaxEvents + 1
                                                              : static_cast<int32_t>(std::max(repeats, 0.0));
        // One piece is no repeat; leaving here also keeps n - 1 from being 0 in the level ramps
        // below.
        if (n < 2) {
            add(e);
            continue;
        }
        repeated = true;
        for (int32_t k = 0; k < n && dst.count < PhrasePattern::kMaxEvents; ++k) {
            PhraseEvent c = e;
            double start = qs + k * r, length = r;
            // The first piece keeps the note's true start and the last its true end; the inner
            // ones sit on the grid. In the example the first runs from 0.1 for 0.15 beats.
            if (k == 0) {
                start = s;
                length = r - (s - qs);
            }
            if (k == n - 1)
                length += end - qe;
            c.start = static_cast<float>(start);
            c.length = static_cast<float>(length);
            const float v = e.level;
            float target = v;
            // Three pieces of a note at level 0.9 aim for 0.9, 0.45, 0 when decreasing and the
            // reverse when increasing. The alternating modes lower every second piece to a fifth.
            switch (m_repeatMode) {
            case RepeatDecrease: target = v - static_cast<float>(k) * v / static_cast<float>(n - 1); break;
            case RepeatIncrease: target = v - static_cast<float>(n - 1 - k) * v / static_cast<float>(n - 1); break;
            case RepeatAltOn: target = k % 2 == 0 ? 0.2f * v : v; break;
            case RepeatAltOff: target = k % 2 == 1 ? 0.2f * v : v; break;
            default: break;
            }
            // Depth blends from the original level at 0 to the full pattern at 1.
            c.level = v + (target - v) * m_repeatDepth;
            add(c);
        }
    }
    for (int32_t i = 0; i < dst.count; ++i)
        if (!dst.events[i].isController() && dst.events[i].length > m_maxLength)
            dst.events[i].length = m_maxLength;
    // Pieces of a long note can start after events that follow it in the list, so the order has to
    // be restored before the loop-start search.
    if (repeated)
        Phrase::sortEvents(dst, -1);
    m_copyLoopStartEvent = Phrase::findLoopStartEvent(dst);
}

void PolyPhraseSeq::setPlaybackPattern()
{
    // A maximum length and a repeat step of 100 or more both mean off, and then no copy is needed.
    // Recording plays the stored pattern directly, because it edits that pattern and its indices
    // have to match.
    m_usingCopy = !(m_recording.load(std::memory_order_relaxed) || (m_maxLength >= 100.0f && m_repeatStep >= 100.0f));
    if (m_usingCopy)
        buildPlaybackCopy();
}

// Starts playback when stopped, with its position taken from the host; when running, a changed
// pattern only gets a new position. Both paths end in locate().
void PolyPhraseSeq::startOrSwitch(bool patternChanged, bool keepPhase)
{
    if (!m_playingAudio) {
        m_playingAudio = true;
        m_playing.store(true, std::memory_order_relaxed);
        m_stopWhenReleased = false;
        setTransport(1, 1);
        if (m_fillState == 2 && m_fillPattern >= 0 && m_play[m_fillPattern].count > 0) {
            const float first = m_play[m_fillPattern].events[0].start;
            toOwnersOwner(kTagWish, &first, sizeof first);
        }
        const uint8_t on = 1;
        toOwnersOwner(kTagPlay, &on, 1);
        if (m_fillState == 2)
            scheduleFillReturnFromStop();
        m_position0 = syncPosition(true, false);
        const float start = static_cast<float>(m_position0);
        toOwner(kTagStart, &start, sizeof start);
    } else if (patternChanged) {
        m_position0 = syncPosition(false, keepPhase);
    }
    locate();
    // locate() stops playback on an empty pattern, so a waiting stop is withdrawn only if playback
    // is still on.
    if (m_playingAudio)
        m_stopRequest = false;
}

void PolyPhraseSeq::scheduleFillReturnFromStop()
{
    if (m_fillPattern < 0)
        return;
    const PhrasePattern& p = m_play[m_fillPattern];
    const double loop = p.loopEnd - p.loopStart;
    const double first = p.count > 0 ? p.events[0].start : 0.0;
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double phase = info ? info->getPosition() - info->getBarStart() : 0.0;
    // The return falls 0.001 beats before the fill has run its loop. If the start is at the fill's
    // first event, the time before that event is taken off: a loop of 4 with a first event at 0.5
    // gives 3.499 instead of 3.999.
    double d = std::fabs(phase - first) < 0.001 ? (loop - 0.001) - first : loop - 0.001;
    if (d <= 0.0)
        d = loop;
    postEvent(QueuedEvent::midi(0, 0, 0, beatsToSamples(d, m_rates.samplesPerBeat), ControlFillReturn));
}

void PolyPhraseSeq::scheduleFill(int32_t pattern)
{
    const PhrasePattern& p = m_play[pattern];
    const double loop = p.loopEnd - p.loopStart;
    if (!(loop > 0.0) || p.count <= 0)
        return;
    const double first = p.events[0].start;
    double x = m_position0;
    // Between the last event and the loop end the position is negative; a loop is added to get the
    // place in the current pass.
    if (x < 0.0)
        x += loop;
    // Time until the fill's first event would be due, less 0.001 so that the switch precedes it.
    // At position 3, with a loop of 4 and a first event at 0.5, this is 1.5 and then 1.499.
    double t = positiveMod(first - x, loop);
    if (t > 0.0)
        t -= 0.001;
    postEvent(QueuedEvent::midi(0, 0, 0, beatsToSamples(t, m_rates.samplesPerBeat), ControlFillSwitch));
    // In the same example the return comes after 4.999 beats, just before the fill's pass ends.
    postEvent(QueuedEvent::midi(0, 0, 0, beatsToSamples(loop - first + t, m_rates.samplesPerBeat), ControlFillReturn));
    m_fillState = 1;
    m_fillPattern = pattern;
}

// ---------------------------------------------------------------------------------------
// Recording

void PolyPhraseSeq::recordedChanged()
{
    m_recordedDirty = true;
    m_refreshContents.store(true, std::memory_order_relaxed);
}

// The phrase position that recorded keys are measured against, with a negative position moved into
// the current pass: -1 in a loop of 0..8 is 7. When stopped, it is where a start would begin.
double PolyPhraseSeq::recordReference() const
{
    const PhrasePattern& p = m_play[m_current.load(std::memory_order_relaxed)];
    double at = m_playingAudio ? m_position0 : syncPosition(true, false);
    if (at < 0.0)
        at += p.loopEnd - p.loopStart;
    return at;
}

void PolyPhraseSeq::setRecording(bool on)
{
    m_recording.store(on, std::memory_order_relaxed);
    if (on) {
        // The finest step, used unless the owner's owner answers that quantising is on.
        m_quantum = 1.0 / 64.0;
        int32_t length = 0;
        const void* answer = askOwnersOwner(kTagQuantize, &length);
        if (answer && length == 1 && *static_cast<const uint8_t*>(answer) != 0) {
            double q = gridLength();
            // The grid is halved until it is at most 0.4 beats: 1 becomes 0.25 and 2/3 becomes
            // 1/3.
            while (q > 0.4)
                q *= 0.5;
            m_quantum = q;
        }
    }
    PhrasePattern& p = m_play[m_current.load(std::memory_order_relaxed)];
    bool changed = false;
    // Notes still marked as recording are closed with the length they have, both when recording
    // starts and when it ends.
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].flags & PhraseEvent::Recording) {
            p.events[i].flags &= ~static_cast<uint32_t>(PhraseEvent::Recording);
            changed = true;
        }
    if (changed)
        recordedChanged();
    m_eraseMode = false;
    setTransport(2, on ? 1 : 0);
    m_noticeTransport.store(true, std::memory_order_relaxed);
    // Runs after m_recording has been stored, since that flag decides whether a copy is used.
    setPlaybackPattern();
    if (!on && m_playingAudio && !m_latch && !m_hostPlay.load(std::memory_order_relaxed))
        stop();
}

// Keys below 48 switch on erasing while held; the others insert a note on the quantising grid and
// start playback if it was stopped.
void PolyPhraseSeq::recordNoteOn(uint8_t key, uint8_t velocity)
{
    if (key < 48) {
        m_eraseMode = true;
        sendMidi(0xB0, 123, 0);
        return;
    }
    const int32_t current = m_current.load(std::memory_order_relaxed);
    PhrasePattern& p = m_play[current];
    if (p.count >= PhrasePattern::kMaxEvents)
        return;
    const uint8_t on = 1;
    if (!m_playingAudio)
        toOwnersOwner(kTagPlay, &on, 1);
    const double q = m_quantum;
    // Rounds to the nearest step: with 0.25, position 1.1 goes to 1.0 and 1.15 to 1.25.
    double g = std::floor((recordReference() + q / 2.0) / q) * q;
    // A key struck just before the loop end belongs to the next pass: in a loop of 0..4 with a
    // step of 0.25, 3.9 rounds to 4.0 and goes to the start.
    if (g > p.loopEnd - q)
        g = p.loopStart;
    int32_t index = Phrase::addEvent(p, static_cast<float>(g), key - 48, static_cast<float>(velocity) / 127.0f, true,
                                     static_cast<float>(q));
    if (index < 0)
        return;
    // Set after insertion, where the index protected the note. From here on the flag makes later
    // repairs keep it and lets its note-off find it.
    p.events[index].flags |= PhraseEvent::Recording;
    if (!m_playingAudio) {
        m_position0 = g;
        m_playingAudio = true;
        m_playing.store(true, std::memory_order_relaxed);
        m_hostPlay.store(true, std::memory_order_relaxed);
        setTransport(1, 1);
        updateHold();
        toOwnersOwner(kTagPlay, &on, 1);
    }
    // The note went into the stored pattern, so playback has to read that one before locate()
    // runs.
    m_usingCopy = false;
    index = Phrase::sortEvents(p, index);
    Phrase::repairOverlaps(p, index);
    m_loopStartEvent[current] = Phrase::findLoopStartEvent(p);
    recordedChanged();
    locate();
}

void PolyPhraseSeq::recordNoteOff(uint8_t key)
{
    if (key < 48) {
        m_eraseMode = false;
        return;
    }
    const uint8_t on = 1;
    if (!m_playingAudio)
        toOwnersOwner(kTagPlay, &on, 1);
    const int32_t current = m_current.load(std::memory_order_relaxed);
    PhrasePattern& p = m_play[current];
    for (int32_t i = 0; i < p.count; ++i) {
        PhraseEvent& e = p.events[i];
        if (!(e.flags & PhraseEvent::Recording) || e.note != key - 48)
            continue;
        e.flags = 0;
        const double q = m_quantum;
        const double reference = recordReference();
        const double g = std::floor((reference + q / 2.0) / q) * q;
        const double length = (g < p.loopEnd ? g : p.loopEnd) - e.start;
        // The new length is taken if it is at least one step and no more than m_growth beyond the
        // present one. A position that has jumped fails this, and the note keeps the length that
        // growRecordedNotes() gave it.
        if (length > 0.0 && length >= q && length - e.length <= m_growth) {
            e.length = static_cast<float>(length);
            if (!m_playingAudio) {
                m_position0 = reference;
                m_playingAudio = true;
                m_playing.store(true, std::memory_order_relaxed);
                setTransport(1, 1);
                toOwnersOwner(kTagPlay, &on, 1);
            }
            const int32_t moved = Phrase::sortEvents(p, i);
            Phrase::repairOverlaps(p, moved);
            m_loopStartEvent[current] = Phrase::findLoopStartEvent(p);
            locate();
        }
        recordedChanged();
        break;
    }
    m_refreshContents.store(true, std::memory_order_relaxed);
}

// Lengthens the notes being held once a block, so their length is current when the key is
// released.
void PolyPhraseSeq::growRecordedNotes(int32_t frames)
{
    const double q = m_quantum;
    // The largest plausible growth is two blocks' worth, but at least just over one step, since
    // lengths move in whole steps: 512 frames at 24000 samples a beat are 0.043, raised to 0.26
    // for a step of 0.25.
    m_growth = 2.0 * frames / m_rates.samplesPerBeat;
    if (m_growth < q)
        m_growth = q + 0.01;
    const int32_t current = m_current.load(std::memory_order_relaxed);
    PhrasePattern& p = m_play[current];
    const double g = std::floor((recordReference() + q / 2.0) / q) * q;
    bool changed = false;
    for (int32_t i = 0; i < p.count; ++i) {
        PhraseEvent& e = p.events[i];
        if (!(e.flags & PhraseEvent::Recording))
            continue;
        const double length = (g < e.start ? p.loopEnd : g) - e.start;
        if (length >= q && length - e.length <= m_growth && static_cast<float>(length) != e.length) {
            e.length = static_cast<float>(length);
            changed = true;
        }
        // The position is before the note's start, so the loop has wrapped: the note is closed,
        // reaching the loop end if the growth limit above allowed it.
        if (g < e.start) {
            e.flags = 0;
            changed = true;
        }
    }
    if (changed) {
        // No event is protected by index; notes still being recorded are kept through their flag.
        Phrase::repairOverlaps(p, -1);
        recordedChanged();
    }
}

} // namespace Vesk::Z6
