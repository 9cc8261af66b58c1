/*
 * Turns held keys into a stepped pattern. Incoming events update m_notes and m_state; process()
 * then cuts the block at the due times and calls step() at each cut. While running, step() comes
 * twice per step: one call strikes, the next releases, and m_soundingCount tells it which is due.
 * m_state goes from Idle to Running with the first key, and through Stopping back to Idle. Output
 * goes straight to the base class's handler, so the arpeggiator does not take its own messages as
 * input.
 */
#include "engine/midi/arp/Arpeggiator.h"

#include "engine/core/modules/NoteEvent.h"
#include "engine/core/timing/MidiTempo.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeOnOff kOnOff;
const vqParameterTypeString kRates(
    "1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 note|1/32 dotted|1/16 triplet|1/32 note");
const vqParameterTypeString kRetrigger("Off|1st Note|Each Note");
const vqParameterTypeString kModes("Up|Down|Up and Down|Up then Down|Play Order|Random|Chord");
const vqParameterTypeInt kOctaves("%d", "", 1, 3, 1);

// Step lengths in quarter notes of the rate list, as single-precision values.
const float kStepLengths[] = {1.0f, 0.75f, 2.0f / 3.0f, 0.5f, 0.375f, 1.0f / 3.0f, 0.25f, 0.1875f, 1.0f / 6.0f, 0.125f};

constexpr int32_t kStepLightTag = vesk::fourCC("stld");
constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;

// The rate list's step, the octave count.
int32_t rateStep(float x)
{
    // The result indexes the ten entries of kStepLengths, so it is held to 0 to 9.
    const int32_t step = kRates.toStep(x);
    return step < 0 ? 0 : (step > 9 ? 9 : step);
}
int32_t octavesOf(float x)
{
    // The lower bound matters: in Random mode step() takes a remainder by m_octaves times the note
    // count, which must not be 0.
    const int32_t step = kOctaves.toStep(x);
    return step < 1 ? 1 : (step > 4 ? 4 : step);
}

} // namespace

// The laws just store settings. What a change of Active or Latch entails is done by process(),
// which compares the new value with m_lastActive and m_lastLatch.
const Arpeggiator::Parameters& Arpeggiator::parameters()
{
    using A = Arpeggiator;
    static constexpr Parameters kList{
        Param(Active, "Active", "On", &kOnOff, 1.0f)
            .law([](A& m, float x) { m.m_active = kOnOff.toStep(x) > 0; })
            .unclamped()
            .appliedThrough(&kOnOff),
        Param(Rate, "Rate", "Rate", &kRates, 0.67f)
            .law([](A& m, float x) { m.m_stepLength = kStepLengths[rateStep(x)]; })
            .unclamped()
            .applied([](A&, float x) { return static_cast<float>(rateStep(x)); }),
        Param(Latch, "Latch", "Latch", &kOnOff, 0.0f)
            .law([](A& m, float x) { m.m_latch = kOnOff.toStep(x) > 0; })
            .unclamped()
            .appliedThrough(&kOnOff),
        Param(Retrig, "Retrig", "Retrig", &kRetrigger, 0.5f)
            .law([](A& m, float x) { m.m_retrigger = kRetrigger.toStep(x); })
            .unclamped()
            .appliedThrough(&kRetrigger),
        Param(Mode, "Mode", "Mode", &kModes, 0.0f)
            .law([](A& m, float x) { m.m_mode = kModes.toStep(x); })
            .unclamped()
            .appliedThrough(&kModes),
        Param(Octaves, "Octaves", "Octaves", &kOctaves, 0.0f)
            .law([](A& m, float x) { m.m_octaves = octavesOf(x); })
            .unclamped()
            .applied([](A&, float x) { return static_cast<float>(octavesOf(x)); }),
    };
    return kList;
}

Arpeggiator::Arpeggiator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    applyAll();
}

// Runs at the end of prepare(), of an event and of a block, so getData() need not touch the audio
// thread's own members. The two values are stored separately; a reader may see one new and the
// other old.
void Arpeggiator::publishDisplay()
{
    m_shownStep.store(m_state != Idle ? m_stepCounter : -1, std::memory_order_relaxed);
    m_shownHolding.store(m_state != Idle && m_soundingCount > 0, std::memory_order_relaxed);
}

bool Arpeggiator::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_random.restart();
    applyAll();
    // Taken after applyAll(), so that the first block sees no change of switch or latch and
    // neither starts the pattern nor hands a chord over.
    m_lastActive = m_active;
    m_lastLatch = m_latch;
    m_stepsPerCycle = 16;
    m_notes.clear();
    m_soundingCount = 0;
    m_state = Idle;
    m_pedalLatch = false;
    m_fraction = 0.0;
    publishDisplay();
    return true;
}

// The answers point to members, so their contents change with the next request for the same id.
const void* Arpeggiator::getData(int32_t id, int32_t* length)
{
    if (id == kStepDataId) {
        m_stepAnswer = m_shownStep.load(std::memory_order_relaxed);
        *length = 4;
        return &m_stepAnswer;
    }
    if (id == kStepLightTag) {
        // Reading clears the flag, so a step that began and ended between two requests still
        // lights the display once. Without a new step or a held note the light falls by 0.3 per
        // request: 1, 0.7, 0.4, 0.1, 0.
        const bool stepped = m_stepFlag.exchange(false, std::memory_order_relaxed);
        if (m_shownStep.load(std::memory_order_relaxed) >= 0
            && (m_shownHolding.load(std::memory_order_relaxed) || stepped))
            m_stepLight = 1.0f;
        else
            m_stepLight = m_stepLight - 0.3f > 0.0f ? m_stepLight - 0.3f : 0.0f;
        *length = 4;
        return &m_stepLight;
    }
    return Z6MidiPart::getData(id, length);
}

void Arpeggiator::sendController(uint8_t number, uint8_t value)
{
    const uint8_t message[3] = {0xB0, number, value};
    passOn(message, false);
}

// A sounding note keeps its length, as the pending step() call releases it and goes idle. In the
// gap between notes there is nothing to wait for, so that call is made due at once.
void Arpeggiator::stopAtNextStep()
{
    m_state = Stopping;
    if (m_soundingCount == 0)
        m_samplesToStep = 0;
}

void Arpeggiator::noteOnIn(const uint8_t* note, bool fromHost)
{
    if (!m_active) {
        m_notes.add(note, false);
        passOn(note, fromHost);
        return;
    }
    // Dropping the released notes lets the first new key replace a latched chord instead of adding
    // to it.
    const bool first = m_notes.add(note, true);
    if ((m_retrigger == 1 && first) || m_retrigger == 2)
        m_restartPending = true;
    // A key that comes before the pending stop takes effect resumes the pattern on its old timing;
    // from Idle a new grid begins.
    if (m_state == Stopping)
        m_state = Running;
    else if (m_state == Idle)
        start();
}

void Arpeggiator::noteOffIn(const uint8_t* bytes, bool fromHost)
{
    if (!m_active) {
        // While switched off, just the pedal keeps a released note in the list, so the Latch
        // setting has no say here.
        m_notes.remove(bytes[1], m_pedalLatch);
        passOn(bytes, fromHost);
        return;
    }
    // remove() with the latch on marks the note and answers false, so a latched pattern goes on
    // after the last key is up.
    if (m_notes.remove(bytes[1], m_latch) && m_state == Running)
        stopAtNextStep();
}

bool Arpeggiator::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    // Settings are brought up to date before the event, so that a note is judged by the newest
    // switch, latch and retrigger values.
    applyPending();
    handleEvent(bytes, fromHost);
    publishDisplay();
    (void)offset;
    return true;
}

void Arpeggiator::handleEvent(const uint8_t* bytes, bool fromHost)
{
    const uint8_t kind = bytes[0] & 0xF0;
    if (kind == EventKind::NoteOn || kind == EventKind::ExtendedNoteOn) {
        noteOnIn(bytes, fromHost);
        return;
    }
    if (kind == 0x90 && bytes[2] > 0) {
        // The list copies 32 bytes per note, more than a three-byte message has, so a plain
        // note-on is first turned into a full record.
        Z6NoteEvent e = Z6NoteEvent::noteOn(bytes[1], bytes[2]);
        noteOnIn(e.bytes(), fromHost);
        return;
    }
    // A 0x90 that gets here has velocity 0, which MIDI treats as a note-off.
    if (kind == 0x80 || kind == 0x90) {
        noteOffIn(bytes, fromHost);
        return;
    }
    if (kind == 0xB0 && bytes[1] == kSustain) {
        // The pedal works as a latch: values from 64 up hold, 63 and below let go. While active it
        // is not passed on, because a pedal down at the receiver would let the pattern's notes run
        // into each other.
        m_latch = m_pedalLatch = bytes[2] > 63;
        if (!m_active)
            passOn(bytes, fromHost);
        return;
    }
    if (kind == 0xB0 && (bytes[1] == kAllSoundOff || bytes[1] == kAllNotesOff)) {
        m_notes.clear();
        if (m_active && m_state == Running)
            stopAtNextStep();
    }
    passOn(bytes, fromHost);
}

// Ends what was passed through before, then makes the first step due at once. The counter starts
// at -1 because step() adds one before use, giving 0 for the first step. With no key held the
// state stays as it is, and a later note-on starts the pattern.
void Arpeggiator::start()
{
    sendController(kSustain, 0);
    sendController(kAllNotesOff, 0);
    m_restartPending = true;
    m_stepCounter = -1;
    m_stepFlag.store(false, std::memory_order_relaxed);
    m_fraction = 0.0;
    if (m_notes.count() > 0) {
        m_state = Running;
        m_samplesToStep = 0;
    }
}

// Folds a key that octave shifts pushed past 127 down by whole octaves, so 100 + 36 = 136 plays as
// 124. The rest of the stored record goes out unchanged, and the key actually played is remembered
// for the release.
void Arpeggiator::playKey(const ArpNoteList::Entry& entry, int32_t key)
{
    while (key > 127)
        key -= 12;
    Z6NoteEvent e;
    std::memcpy(e.bytes(), entry.note, ArpNoteList::kRecordSize);
    e.key = static_cast<uint8_t>(key);
    passOn(e.bytes(), false);
    if (m_soundingCount < ArpNoteList::kCapacity)
        m_sounding[m_soundingCount++] = key;
}

void Arpeggiator::step()
{
    if (m_soundingCount > 0) {
        // Release what sounds, the last started first; nothing plays at this call.
        for (int32_t i = m_soundingCount - 1; i >= 0; --i) {
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(m_sounding[i]), 64};
            passOn(off, false);
        }
        m_soundingCount = 0;
    } else if (m_state == Running && m_notes.count() > 0) {
        const int32_t count = m_notes.count();
        m_stepCounter = (m_stepCounter + 1) % m_stepsPerCycle;
        m_stepFlag.store(true, std::memory_order_relaxed);
        // A restart sets the first position without advancing, or the first note would be skipped.
        // Random needs no position, and Chord restarts in its own case because it plays there.
        if (m_restartPending && m_mode < Random) {
            m_restartPending = false;
            m_direction = 1;
            m_octave = 0;
            m_position = 0;
            if (m_mode == Down) {
                m_position = count - 1;
                m_octave = m_octaves - 1;
            }
        } else {
            switch (m_mode) {
            case Up:
            case PlayOrder:
                // Three notes over two octaves run 0, 1, 2 and then 0, 1, 2 an octave higher.
                if (++m_position >= count) {
                    m_position = 0;
                    if (++m_octave >= m_octaves)
                        m_octave = 0;
                }
                break;
            case Down:
                if (--m_position < 0) {
                    m_position = count - 1;
                    if (--m_octave < 0)
                        m_octave = m_octaves - 1;
                }
                break;
            case UpAndDown:
            case UpThenDown: {
                // With three notes and one octave UpAndDown gives 0 1 2 1 0 1, UpThenDown 0 1 2 2
                // 1 0 0 1. A single note has no neighbour to turn to, so it does not skip.
                const bool skipTurn = m_mode == UpAndDown && count > 1;
                if (m_direction > 0) {
                    if (++m_position >= count) {
                        if (++m_octave >= m_octaves) {
                            m_direction = -1;
                            m_octave = m_octaves - 1;
                            m_position = skipTurn ? count - 2 : count - 1;
                        } else {
                            m_position = 0;
                        }
                    }
                } else if (--m_position < 0) {
                    if (--m_octave < 0) {
                        m_direction = 1;
                        m_octave = 0;
                        m_position = skipTurn ? 1 : 0;
                    } else {
                        m_position = count - 1;
                    }
                }
                break;
            }
            case Random: {
                // One draw picks both: with three notes and two octaves, 4 means octave 1,
                // position 1.
                const int32_t r = m_random.next() % (m_octaves * count);
                m_octave = r / count;
                m_position = r % count;
                break;
            }
            case Chord: {
                if (m_restartPending) {
                    m_direction = 1;
                    m_octave = 0;
                    m_position = 0;
                }
                // Keys may have been let go since this position was set for the next chord.
                if (m_position >= count)
                    m_position = count - 1;
                // The position picks the inversion: the notes below it go up an octave.
                for (int32_t i = 0; i < count; ++i)
                    playKey(m_notes.sortedAt(i), m_notes.sortedAt(i).key() + 12 * m_octave + (i < m_position ? 12 : 0));
                // One octave leaves no room to climb, so the chord stays in root position. With
                // two octaves and three notes the inversions go 0, 1, 2, then the root position an
                // octave up, then 2, 1, 0.
                if (m_octaves == 1) {
                    m_position = 0;
                    m_octave = 0;
                    m_direction = 1;
                } else if (m_direction > 0) {
                    if (++m_position >= count) {
                        m_position = 0;
                        ++m_octave;
                    }
                    if (m_octave >= m_octaves - 1) {
                        m_direction = -1;
                        m_octave = m_octaves - 1;
                    }
                } else {
                    if (--m_position < 0) {
                        m_position = count - 1 > 0 ? count - 1 : 0;
                        --m_octave;
                    }
                    if (m_octave <= 0 && m_position == 0) {
                        m_direction = 1;
                        m_octave = 0;
                    }
                }
                break;
            }
            default: break;
            }
        }
        // Random and Chord leave the mark standing, so it is cleared here.
        m_restartPending = false;
        if (m_mode != Chord) {
            // The held list may have shrunk since the position was set.
            if (m_position < 0 || m_position >= count)
                m_position = ((m_position % count) + count) % count;
            const ArpNoteList::Entry& entry = m_mode == PlayOrder ? m_notes.at(m_position)
                                                                  : m_notes.sortedAt(m_position);
            playKey(entry, entry.key() + 12 * m_octave);
        }
    }
    // Reached after a release or in a gap; either way nothing sounds now and no further call is
    // planned.
    if (m_state == Stopping) {
        m_state = Idle;
        return;
    }
    if (m_state != Running)
        return;
    // Half a step to the next call, with the rounding carried on so that the calls stay on
    // the exact grid.
    const double half = m_stepLength * 0.5 * clampedSamplesPerQuarterNote(getStreamInfo());
    // At 1378.125 samples per half step the delays are 1378, 1378, 1378 and 1379.
    const double x = half + m_fraction;
    int32_t delay = static_cast<int32_t>(x + 0.5);
    // A delay of 0 would keep process() at the same sample.
    if (delay < 1)
        delay = 1;
    m_fraction = x - delay;
    m_samplesToStep = delay;
}

void Arpeggiator::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double songStart = info ? info->getPosition() : 0.0;

    if (m_active != m_lastActive) {
        m_lastActive = m_active;
        if (m_active) {
            start();
        } else if (m_state == Running) {
            // Hand the chord over as plain notes that go on sounding.
            m_state = Stopping;
            step();
            // The pedal goes out before the notes, so that those whose keys are already up still
            // sound after their note-off below.
            if (m_pedalLatch)
                sendController(kSustain, 127);
            for (int32_t i = 0; i < m_notes.count(); ++i) {
                const ArpNoteList::Entry& e = m_notes.at(i);
                Z6NoteEvent note;
                std::memcpy(note.bytes(), e.note, ArpNoteList::kRecordSize);
                passOn(note.bytes(), false);
                if (e.released && m_pedalLatch) {
                    const uint8_t off[3] = {0x90, e.key(), 0};
                    passOn(off, false);
                }
            }
        }
    }
    if (m_latch != m_lastLatch) {
        m_lastLatch = m_latch;
        if (!m_latch) {
            // Runs backwards because removeAt() moves the later entries down.
            for (int32_t i = m_notes.count() - 1; i >= 0; --i)
                if (m_notes.at(i).released)
                    m_notes.removeAt(i);
            if (m_notes.count() == 0 && m_state != Idle)
                stopAtNextStep();
        }
    }

    double perSample = info ? info->getQuarterNotesPerSample() : 0.0;
    if (!std::isfinite(perSample))
        perSample = 0.0;
    int32_t done = 0;
    while (done < frames) {
        const int32_t remaining = frames - done;
        // With 200 samples to go in a block of 512, the first piece is 200 and the second 312. A
        // step due exactly at the block's end waits for the first sample of the next block.
        const int32_t piece = m_state == Idle ? remaining : (m_samplesToStep < remaining ? m_samplesToStep : remaining);
        if (piece > 0) {
            Z6MidiPart::process(inputs, outputs, piece, flags, offset + done);
            done += piece;
            if (m_samplesToStep > 0)
                m_samplesToStep -= piece;
        }
        if (done < frames) {
            // Whatever handles the step's notes reads the song position of that sample; the
            // block's own start is put back at the end.
            if (info)
                info->setPosition(songStart + done * perSample);
            step();
        }
        // An idle piece can be longer than a delay left over from before.
        if (m_samplesToStep < 0)
            m_samplesToStep = 0;
    }
    if (info)
        info->setPosition(songStart);
    publishDisplay();
}

} // namespace Vesk::Z6
