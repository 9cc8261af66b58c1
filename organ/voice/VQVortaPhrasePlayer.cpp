// The older engine's arpeggiator, chord stepper and phrase player (see the header).
//
// Engine globals 17..33, as index 0..16 of setParameter; r = int((s + 0.9) v):
//   17 on (s 1)      18 latch (1)      19 mode (15)     20 octaves (3)    21 step count (16)
//   22 restart (7)   23 rate (20)      24 gate          25 swing          26, 27 phrase item
//   28 transpose (48) 29 split (128)   30 stored (128)  31, 32 stored     33 scale (12)
//
// Phrase data: float32 length in beats, int32 event count, then 24-byte events: float64
// time, float64 length, status, data 1..3, four unused bytes.

#include "organ/voice/VQVortaPhrasePlayer.h"

#include "engine/core/base/ModuleTempo.h"
#include "organ/voice/MidiControllers.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaModes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Cc = vorta::Cc;
namespace Global = vorta::Global;
namespace PhrasePlayMode = vorta::PhrasePlayMode;
namespace PhraseStepField = vorta::PhraseStepField;

namespace {

// The index of a setting by its global id.
constexpr int32_t setting(int32_t globalId) { return globalId - Global::PhraseOn; }

// Lies outside the MIDI key range 0..127, so it matches no key in playNote.
constexpr uint8_t kNone = 0xFF;
constexpr int32_t kMaxPhraseEvents = 1000;

// Step lengths in beats by rate selector: the reciprocals of the tempo divisions.
constexpr double kStepLengths[21] = {8,    7,       6,   5,     4,       3,    2.66667, 2,        1.5,   1.33333, 1,
                                     0.75, 0.66667, 0.5, 0.375, 0.33333, 0.25, 0.1875,  0.166667, 0.125, 0.0625};

// Note indices of the four arpeggio patterns by held count 1..10.
constexpr uint8_t kPatterns[10][4][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}}, {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 3, 3, 3}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 4, 3, 4}}, {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 2, 3}, {4, 5, 4, 5}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 5, 6}}, {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 7, 6}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 4}, {6, 7, 8, 7}}, {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 8}},
};

// Turns 0..1 into 0..steps. With steps = 3, a value of 0.5 gives int(3.9 * 0.5) = 1 and 1.0 gives
// 3; the 0.9 widens the top choice without letting 1.0 reach 4.
int32_t choiceOf(float v, int32_t steps) { return static_cast<int32_t>((static_cast<float>(steps) + 0.9f) * v); }

// Patterns 0 and 1 share one running position, while 2 and 3 use slots 1 and 2.
int32_t patternSlot(int32_t p) { return p <= 1 ? 0 : p - 1; }

} // namespace

// Sets the raw settings only. The values derived from them, such as stepLength and splitKey,
// follow when prepare applies all settings.
VQVortaPhrasePlayer::VQVortaPhrasePlayer() : m_random(0x7A11u)
{
    // Selects int(20.9 * 0.55) = 11 in the step table, which is 0.75 beats.
    params[setting(Global::PhraseStepLength)] = 0.55f;
    params[setting(Global::PhraseGateLength)] = 0.5f;
    params[setting(Global::PhraseBank)] = 1.0f;
    params[setting(Global::PhraseItem)] = 1.0f;
    params[setting(Global::PhraseTranspose)] = 0.5f;
    params[setting(Global::PhraseStored30)] = 1.0f;
    std::memset(lastNotes, kNone, sizeof lastNotes);
}

// ---------------------------------------------------------------------------------------
// Settings

void VQVortaPhrasePlayer::setParameter(int32_t index, float value)
{
    if (index < 0 || index > 16)
        return;
    // The negated test sends NaN to 0 as well, so the conversions to int further on get a value
    // within 0..1.
    if (!(value >= 0.0f))
        value = 0.0f;
    value = std::min(value, 1.0f);
    params[index] = value;
    applyParameter(index, value);
}

// Derives the working fields from one setting. Anything that ends notes is only requested here
// through stopRequest or releaseRequest and carried out by nextEventOf, which owns the order of
// the outgoing events.
void VQVortaPhrasePlayer::applyParameter(int32_t index, float v)
{
    switch (index + Global::PhraseOn) {
    case Global::PhraseOn: {
        const int32_t r = choiceOf(v, 1);
        // Keys played while the player was off sound directly in the engine. Their note-offs will
        // now be taken by the player, so they are ended here.
        if (r == 1 && on == 0)
            queue(0xB0, Cc::AllNotesOff, 0, 0);
        on = static_cast<uint8_t>(r);
        if (r == 0) {
            stopRequest = 1;
            clearHeld();
        }
        break;
    }
    case Global::PhraseLatch:
        if (choiceOf(v, 1) != 0) {
            latch = 1;
        } else {
            latch = 0;
            // Notes released while latched are still in the lists, and this request has them
            // compacted away.
            releaseRequest = 1;
        }
        break;
    case Global::PhrasePlayMode:
        playMode = choiceOf(v, 15);
        if (running && playMode == PhrasePlayMode::Phrase && !hasPhrase())
            stopRequest = 1;
        break;
    case Global::PhraseOctaves: octaves = choiceOf(v, 3) + 1; break;
    case Global::PhraseStepCount: stepCount = choiceOf(v, 16); break;
    case Global::PhraseRestartMode: restartMode = choiceOf(v, 7); break;
    case Global::PhraseStepLength: {
        const double c = kStepLengths[std::clamp(choiceOf(v, 20), 0, 20)];
        // Phrase times are scaled relative to a step of 0.25 beats, at which the scale is 1 and
        // the phrase plays at its written speed.
        lengthScale = 4.0 * c;
        // The grid must move while stepLength still holds the old value, because moveGrid works
        // from both lengths.
        if (running && c != stepLength && stepLength > 0.0)
            moveGrid(stepLength, c);
        stepLength = c;
        // The gate is a share of the step, so it changes with it. The extra 0.001 makes a full
        // gate end just after the next step begins, which lets playNote tie a repeated key.
        gateLength = c * params[setting(Global::PhraseGateLength)] + 0.001;
        break;
    }
    case Global::PhraseGateLength: gateLength = v * stepLength + 0.001; break;
    case Global::PhraseSwing:
        // While running, the new swing is parked in pendingSwing and nextEventOf takes it up at a
        // suitable step; -1 there means nothing is waiting.
        if (v != swing) {
            if (running)
                pendingSwing = v;
            else
                swing = v;
        }
        break;
    case Global::PhraseTranspose: transposeSemitones = choiceOf(v, 48) - 24; break;
    case Global::PhraseSplitKey: splitKey = choiceOf(v, 128); break;
    case Global::PhraseStored30: storedValue30 = choiceOf(v, 128); break;
    case Global::PhraseScaleRoot: {
        const int32_t r = choiceOf(v, 12);
        // Choice 0 becomes 12, which turns scale correction off. Choices 1 to 12 become roots 0 to
        // 11.
        scaleRoot = r == 0 ? 12 : r - 1;
        break;
    }
    default: break; // 26, 27, 31, 32: stored only
    }
}

// Refits the running time line when the step length changes from o to c. Step modes get a new time
// for the next step on the new grid, while the phrase mode keeps the time of its next event and
// moves the origin.
void VQVortaPhrasePlayer::moveGrid(double o, double c)
{
    if (playMode < PhrasePlayMode::Phrase) {
        const double e = position - origin;
        // Goes back to the start of the current pair of new steps, since swing repeats every two
        // steps. With origin 0, position 2.3, o = 0.5 and c = 0.25, an even step starts from g =
        // 2.0 and moves on by pairs to 3.0, the first value not below 2.55.
        double g = e - std::fmod(e, 2.0 * c);
        if (stepIndex & 1)
            g += (swing / 3.0 + 1.0) * c;
        // Bounded: the gap is at most a few grid steps.
        for (int32_t guard = 0; g < e + o / 2.0 && guard < 64; ++guard)
            g += 2.0 * c;
        const double t = origin + g;
        if (nextIsNoteOff == 0) {
            nextTime = lastStepTime = t;
        } else {
            // A note-off is due first, so the new step time waits in pendingTime. If the step now
            // falls before that note-off, the note-off is pulled to just ahead of it.
            pendingTime = t;
            if (t < nextTime)
                nextTime = t - 0.05;
        }
    } else if (o > 0.0) {
        // Scales the distance back to the origin. With origin 0, nextTime 4 and the step halved,
        // the origin becomes 2, and the event that lay 4 beats after it now lies 2 beats after it,
        // again at 4.
        origin = nextTime - (c / o) * (nextTime - origin);
    }
}

// Rows outside 0..15 and unknown fields are ignored. Controller values lose their fraction.
void VQVortaPhrasePlayer::setStepField(int32_t row, int32_t field, float value)
{
    if (row < 0 || row > 15)
        return;
    StepRow& r = stepTable[row];
    switch (field) {
    case PhraseStepField::Pitch: r.pitch = value; break;
    case PhraseStepField::VelocityScale: r.velocityScale = value; break;
    case PhraseStepField::Length: r.length = value; break;
    case PhraseStepField::ControllerA: r.controllerA = static_cast<int32_t>(value); break;
    case PhraseStepField::ControllerB: r.controllerB = static_cast<int32_t>(value); break;
    default: break;
    }
}

// Keeps the previous sample rate if the new one is unusable, then recomputes everything that
// depends on rate and settings. At 48000 Hz and 120 bpm a beat is 24000 samples.
void VQVortaPhrasePlayer::prepare(float rate)
{
    if (rate > 0.0f && std::isfinite(rate))
        sampleRate = rate;
    samplesPerBeat = static_cast<double>(sampleRate) * 60.0 / tempo;
    beatsPerSample = 1.0 / samplesPerBeat;
    for (int32_t i = 0; i < 17; ++i)
        applyParameter(i, params[i]);
    position = 0.0;
    m_random.restart();
}

void VQVortaPhrasePlayer::transport(double bpm, double newPosition, uint32_t flags)
{
    // A tempo of 0 or none keeps the last one (the step grid would stand still forever).
    if (bpm > 0.0 && std::isfinite(bpm)) {
        tempo = bpm;
        samplesPerBeat = static_cast<double>(sampleRate) * 60.0 / bpm;
        beatsPerSample = 1.0 / samplesPerBeat;
    }
    hostPlaying = flags & 1u;
    if (!std::isfinite(newPosition))
        return;
    // Bit 1 stops the player, and bit 2 does so while latched, when no key release would end the
    // notes.
    if ((flags & 2u) || ((flags & 4u) && latch)) {
        stopRequest = 1;
    } else if ((flags & 1u) && (flags & 12u)) {
        // On a position jump the times listed here move by the same amount, so the distances
        // between them stay. A step due at 10.25 seen from 10 becomes 2.25 after a jump to 2.
        const double d = newPosition - position;
        position = newPosition;
        nextTime += d;
        lastStepTime += d;
        origin += d;
        for (int32_t i = 0; i < m_offCount; ++i)
            m_offs[i].time += d;
    } else {
        position = newPosition;
    }
}

// Keeps the pointer without copying, so the data must stay valid for as long as the player may
// read the phrase. There is a single place: a second call before the next block replaces the
// first, and null withdraws it.
void VQVortaPhrasePlayer::setPendingPhrase(const uint8_t* data, int32_t length)
{
    m_pending = data;
    m_pendingLength = data ? length : 0;
}

// ---------------------------------------------------------------------------------------
// Held notes

void VQVortaPhrasePlayer::clearHeld()
{
    heldCount = 0;
    heldDirty = 0;
}

// Removes notes marked as released from both lists, keeping their order. heldCount may change only
// after both passes, since each uses it as the list length. Both lists hold the same notes, so one
// result serves for both.
void VQVortaPhrasePlayer::compact()
{
    auto squeeze = [this](HeldNote* list) {
        int32_t n = 0;
        for (int32_t i = 0; i < heldCount; ++i)
            if (list[i].held)
                list[n++] = list[i];
        return n;
    };
    squeeze(pressed);
    heldCount = squeeze(sorted);
    heldDirty = 0;
}

// Refits the cursor after the number of held notes changed. The pattern row depends on that
// number, but the position within the pattern is not advanced here.
void VQVortaPhrasePlayer::reloadPattern()
{
    if (heldCount < 1)
        return;
    cursor = std::min(cursor, heldCount - 1);
    if (!patternOn)
        return;
    const int32_t p = std::clamp(activePattern, 0, 3);
    std::memcpy(pattern, kPatterns[(heldCount - 1) % 10][p], 4);
    cursor = std::min<int32_t>(pattern[patternPosition[patternSlot(p)] & 3], heldCount - 1);
}

// Answers true when the player has consumed the event, and false when the engine should go on to
// handle it too. Notes only update the held lists and the run state; sound comes later from
// nextEventOf.
bool VQVortaPhrasePlayer::handleMidi(const uint8_t* event, bool* answer)
{
    if (answer)
        *answer = true;
    if (!event)
        return false;
    const int32_t status = event[0] & 0xF0;
    const int32_t d1 = event[1];
    const int32_t d2 = event[2];

    if (status == 0xB0) {
        if (d1 == Cc::Sustain && on && playMode != PhrasePlayMode::ControllerSteps) {
            // Pedal down is consumed, since it only keeps keys held for the player. Pedal up is
            // passed on to the engine as well.
            if (d2 > 63) {
                sustain = 1;
                return true;
            }
            sustain = 0;
            if (running)
                releaseRequest = 1;
            return false;
        }
        if (d1 == Cc::AllSoundOff || d1 == Cc::AllNotesOff) {
            stopRequest = 1;
            clearHeld();
        }
        return false;
    }
    if (!on || (status != 0x90 && status != 0x80))
        return false;
    const int32_t key = d1 & 0x7F;

    // A note-on with velocity 0 fails this test and is handled as a note-off below.
    if (status == 0x90 && d2 > 0) {
        if (playMode == PhrasePlayMode::DrumSteps && key < splitKey)
            return false;
        if (heldCount < kMaxHeld) {
            // Released notes kept by latch or pedal leave when the next key arrives, so a new
            // chord replaces the latched one instead of adding to it.
            if (heldDirty)
                compact();
            int32_t at = 0;
            while (at < heldCount && sorted[at].key < key)
                ++at;
            // A key already held is not entered twice and keeps its first velocity. New keys go
            // into sorted by pitch and to the end of pressed in playing order.
            if (at == heldCount || sorted[at].key != key) {
                std::copy_backward(sorted + at, sorted + heldCount, sorted + heldCount + 1);
                sorted[at] = {static_cast<uint8_t>(key), static_cast<uint8_t>(d2 & 0x7F), 1};
                pressed[heldCount] = sorted[at];
                ++heldCount;
            }
        }
        // The first key held restarts the steps in this mode, because a cleared running flag leads
        // to startRunning below.
        if (playMode == PhrasePlayMode::ControllerSteps && heldCount == 1)
            running = 0;
        if (playMode == PhrasePlayMode::Phrase)
            reloadPattern();
        if (stopRequest || !running || restartMode == 1) {
            // Without a phrase there is nothing to start, but the key stays in the lists and the
            // event still counts as consumed.
            const bool canStart = playMode > PhrasePlayMode::DrumSteps ? hasPhrase() : true;
            if (!canStart)
                return true;
            startRunning();
        }
        // In these modes the player sends controllers or script notes beside the played keys, so
        // the key itself goes on to the engine too.
        if (playMode == PhrasePlayMode::ControllerSteps || (playMode == PhrasePlayMode::Phrase && scriptPhrase))
            return false;
        return true;
    }

    // Note-off.
    const bool hold = latch || sustain;
    // Under latch or pedal the note is merely marked and heldCount stays. Otherwise the entries
    // after it close the gap.
    auto release = [&](HeldNote* list) {
        for (int32_t i = 0; i < heldCount; ++i) {
            if (list[i].key != key)
                continue;
            if (hold) {
                list[i].held = 0;
                heldDirty = 1;
            } else {
                std::copy(list + i + 1, list + heldCount, list + i);
            }
            return true;
        }
        return false;
    };
    // Both lists must be searched before heldCount is lowered, because the lambda uses it as the
    // length of either list.
    const bool found = release(pressed);
    release(sorted);
    if (found && !hold)
        --heldCount;
    if (playMode == PhrasePlayMode::Phrase && !latch && heldCount > 0)
        reloadPattern();
    // Latched notes still count in heldCount, so this stops the player only when nothing is kept
    // at all.
    if (heldCount == 0)
        stopRequest = 1;
    if ((playMode == PhrasePlayMode::DrumSteps && key < splitKey)
        || (playMode == PhrasePlayMode::Phrase && scriptPhrase) || playMode == PhrasePlayMode::ControllerSteps)
        return false;
    return true;
}

// Starts a run from the first step at the current position and forgets ties, patterns and the
// cursor of the run before.
void VQVortaPhrasePlayer::startRunning()
{
    running = 1;
    releaseRequest = 0;
    stopRequest = 0;
    stepIndex = 0;
    const double now = position + 0.001;
    nextTime = origin = now;
    const bool phraseMode = playMode > PhrasePlayMode::DrumSteps;
    // A phrase may begin with a rest, so its first event can lie some way after the origin.
    const double first = phraseMode && hasPhrase() ? lengthScale * eventTime(0) : 0.0;
    if (restartMode == 2 && hostPlaying) {
        // The first step waits for the next line of the song's grid (steps, or sixteenths in
        // the phrase modes), so that the steps fall on the host's beats.
        const double grid = phraseMode ? 0.25 : stepLength;
        // At position 3.1 with a grid of 0.25 the remainder is 0.1, so the start waits 0.15 beats.
        // A position practically on the line starts without waiting.
        const double r = Vesk::Z6::positiveMod(position, grid);
        const double wait = r > 1e-9 ? grid - r : 0.0;
        origin = now + wait;
        nextTime = phraseMode ? origin + first : origin;
    } else if (phraseMode && (restartMode <= 1 || (restartMode == 2 && playMode > PhrasePlayMode::Phrase))) {
        // Here the opening rest of the phrase is kept. In the remaining cases nextTime stays at
        // now and the first event plays at once.
        nextTime = first + now;
    }
    lastStepTime = nextTime;
    nextIsNoteOff = 0;
    // No key counts as the last one any more, so the first note of the new run is struck and not
    // tied.
    std::memset(lastNotes, kNone, sizeof lastNotes);
    pendingTime = -1.0;
    std::memset(pattern, 0, sizeof pattern);
    std::memset(patternPosition, 0, sizeof patternPosition);
    patternOn = 0;
    activePattern = 0;
    cursor = 0;
    direction = 0;
}

// ---------------------------------------------------------------------------------------
// Rings

void VQVortaPhrasePlayer::queue(uint8_t status, uint8_t d1, uint8_t d2, uint8_t d3)
{
    if (m_outCount >= kRingSize)
        return; // full: the newest event is dropped
    uint8_t* e = m_out[(m_outHead + m_outCount) % kRingSize];
    e[0] = status;
    e[1] = d1;
    e[2] = d2;
    e[3] = d3;
    ++m_outCount;
}

// Takes out the oldest event. It is removed even when out is null.
bool VQVortaPhrasePlayer::popQueued(uint8_t* out)
{
    if (m_outCount == 0)
        return false;
    if (out)
        std::memcpy(out, m_out[m_outHead], 4);
    m_outHead = (m_outHead + 1) % kRingSize;
    --m_outCount;
    return true;
}

// Remembers when a sounding key must end. nextEventOf looks at the front entry alone, so notes of
// differing lengths must be inserted by time; notes that end in the order they start can simply be
// appended.
void VQVortaPhrasePlayer::addPendingOff(uint8_t key, double time, bool sortByTime)
{
    if (m_offCount >= kRingSize) {
        // Full: the oldest pending note ends now to make room.
        queue(0x80, m_offs[0].key, 0, 0);
        dropPendingOff(0);
    }
    int32_t at = m_offCount;
    if (sortByTime)
        while (at > 0 && m_offs[at - 1].time > time)
            --at;
    std::copy_backward(m_offs + at, m_offs + m_offCount, m_offs + m_offCount + 1);
    m_offs[at] = {key, time};
    ++m_offCount;
}

int32_t VQVortaPhrasePlayer::findPendingOff(uint8_t key) const
{
    for (int32_t i = 0; i < m_offCount; ++i)
        if (m_offs[i].key == key)
            return i;
    return -1;
}

void VQVortaPhrasePlayer::dropPendingOff(int32_t index)
{
    std::copy(m_offs + index + 1, m_offs + m_offCount, m_offs + index);
    --m_offCount;
}

void VQVortaPhrasePlayer::flushPendingOffs()
{
    for (int32_t i = 0; i < m_offCount; ++i)
        queue(0x80, m_offs[i].key, 0, 0);
    m_offCount = 0;
}

// ---------------------------------------------------------------------------------------
// Keys and time

int32_t VQVortaPhrasePlayer::scaleCorrect(int32_t key) const
{
    // Root 12 stands for no correction.
    if (scaleRoot == 12)
        return key;
    // Distance above the root, kept non-negative by the second modulo. With root 2, key 63 has
    // distance 1 and is raised to 64. The result can reach 128, so callers clamp it.
    const int32_t d = ((key - scaleRoot + 12) % 12 + 12) % 12;
    return d == 1 || d == 3 || d == 6 || d == 8 || d == 10 ? key + 1 : key;
}

// Moves a key by whole octaves into 2..127, keeping its note name: -3 becomes 9, 1 becomes 13 and
// 130 becomes 118.
int32_t VQVortaPhrasePlayer::foldKey(int32_t key)
{
    if (key < 2)
        key += 12 * ((1 - key) / 12 + 1);
    if (key > 127)
        key -= 12 * ((key - 128) / 12 + 1);
    return key;
}

// A delay that rises and falls over every half beat. With swing 1 it is 0 on the half beats and
// 0.083 in the middle at 0.25, so events keep their order.
double VQVortaPhrasePlayer::phraseSwing(double t) const
{
    double x = std::fmod(t, 0.5);
    if (x < 0.0)
        x += 0.5;
    return swing * (x <= 0.25 ? x : 0.5 - x) / 3.0;
}

// Valid for 0 <= i < m_eventCount, the range that takePendingPhrase checked against the data
// length.
const uint8_t* VQVortaPhrasePlayer::eventBytes(int32_t i) const { return m_phrase + 8 + 24 * i; }

double VQVortaPhrasePlayer::eventTime(int32_t i) const
{
    double t;
    // Copied bytewise because phrase data need not be aligned for a double. A value that is not
    // finite counts as 0.
    std::memcpy(&t, eventBytes(i), 8);
    return std::isfinite(t) ? t : 0.0;
}

double VQVortaPhrasePlayer::eventLength(int32_t i) const
{
    double t;
    std::memcpy(&t, eventBytes(i) + 8, 8);
    return std::isfinite(t) ? t : 0.0;
}

// Swaps in the waiting phrase at the start of a block and, in a running phrase mode, continues at
// the matching place instead of at its beginning.
void VQVortaPhrasePlayer::takePendingPhrase(double at)
{
    const uint8_t* data = m_pending;
    if (!data)
        return;
    const int32_t bytes = m_pendingLength;
    // Cleared before the checks, so an invalid phrase is not examined again in each block.
    m_pending = nullptr;
    m_pendingLength = 0;

    // The header must fit, and so must every event it counts.
    float length = -1.0f;
    int32_t count = 0;
    if (bytes >= 8) {
        std::memcpy(&length, data, 4);
        std::memcpy(&count, data + 4, 4);
    }
    // Dividing the space instead of multiplying the count avoids overflow: 56 bytes leave room for
    // (56 - 8) / 24 = 2 events. With fewer than 8 bytes the length is still -1 and fails.
    const bool valid = length >= 0.0f && std::isfinite(length) && count >= 0 && count <= kMaxPhraseEvents
                       && count <= (bytes - 8) / 24;
    m_phrase = data;
    m_eventCount = valid ? count : 0;
    m_phraseLength = valid ? length : 0.0;
    if (!hasPhrase())
        return;
    // The last data byte of the first event decides whether handleMidi lets the played keys
    // through to the engine.
    scriptPhrase = eventBytes(0)[16 + 3] == 1 ? 1 : 0;
    if (!running || playMode < PhrasePlayMode::Phrase)
        return;
    // Notes of the old phrase are still sounding; the next note event ends them in stepPhrase.
    resync = 1;
    const double L = lengthScale * m_phraseLength;
    double e = at - origin;
    // Goes back by whole groups of 4 beats until the place lies within the phrase. With L = 4 and
    // e = 9.5 this subtracts 8 and continues at 1.5.
    if (e > L && L >= 0.0)
        e -= 4.0 * std::ceil((e - L) / 4.0);
    int32_t i = 0;
    while (i < m_eventCount && !(lengthScale * eventTime(i) > e - 0.01))
        ++i;
    if (i < m_eventCount) {
        stepIndex = i;
        // The search accepts events up to 0.01 beats in the past, and the maximum keeps such an
        // event from being scheduled before now.
        nextTime = std::max(lengthScale * eventTime(i) + origin, at);
    } else {
        stepIndex = 0;
        // No event is left in this pass, so the next one begins a phrase length later.
        origin += L;
        nextTime = origin + lengthScale * eventTime(0);
    }
}

// ---------------------------------------------------------------------------------------
// The block interface

int32_t VQVortaPhrasePlayer::nextEvent(int32_t n, double at, uint8_t* out)
{
    // A player at rest with nothing to take up or hand out only moves its position on.
    if (restThrough(n, at))
        return std::max(n, 0);
    return nextEventOf(std::max(n, 0), at, out);
}

// Advances by at most n samples and stops at the first outgoing event. A result below n is the
// offset of the event written to out, and the caller continues from there; n means the stretch
// passed without one.
int32_t VQVortaPhrasePlayer::nextEventOf(int32_t n, double at, uint8_t* out)
{
    takePendingPhrase(at);
    position = at;
    // Several events can fall on one moment, such as controllers before a note. They leave one per
    // call at offset 0, before time moves on.
    if (popQueued(out))
        return 0;
    if (!running) {
        position += n * beatsPerSample;
        return n;
    }
    // Must come before the stop check, since dropping the last released note is itself a reason to
    // stop.
    if (releaseRequest) {
        releaseRequest = 0;
        compact();
        if (heldCount == 0)
            stopRequest = 1;
    }
    if (stopRequest) {
        running = 0;
        stopRequest = 0;
        // Without sounding notes the controller event just queued stays in the ring and leaves on
        // the next call. Otherwise the first note-off goes out now and the rest follow.
        const bool hadOffs = m_offCount > 0;
        flushPendingOffs();
        octaveShift = 0;
        queue(0xB0, Cc::Expression, 127, 0);
        if (!hadOffs)
            return n;
        popQueued(out);
        return 0;
    }

    // Steps that queue nothing (an empty phrase, modes 10..15) move on within the block.
    int32_t offset = 0;
    for (int32_t guard = 0; guard < 256; ++guard) {
        const double ahead = (nextTime - position) * samplesPerBeat;
        // The negated comparison also ends the block if the time is not a number.
        if (!(ahead < static_cast<double>(n - offset))) {
            position += (n - offset) * beatsPerSample;
            return n;
        }
        // A step that is already overdue plays at the current offset instead of in the past.
        const int32_t c = ahead > 0.0 ? static_cast<int32_t>(ahead) : 0;

        if (nextIsNoteOff && m_offCount > 0) {
            queue(0x80, m_offs[0].key, 0, 0);
            dropPendingOff(0);
        } else {
            step();
        }

        double t;
        bool timed = true;
        if (playMode < PhrasePlayMode::Phrase) {
            // Taken up only when the next step is an odd one, so both steps of a pair use the same
            // swing and the pair keeps its length.
            if ((stepIndex & 1) && pendingSwing > -1.0f) {
                swing = pendingSwing;
                pendingSwing = -1.0f;
            }
            // A time left by moveGrid wins. Otherwise swing lengthens the gap before an odd step
            // and shortens the one before an even step: a step of 0.25 with swing 0.6 gives 0.3,
            // then 0.2, and the pair still lasts 0.5.
            if (pendingTime > -1.0)
                t = pendingTime;
            else
                t = lastStepTime + stepLength + ((stepIndex & 1) ? 1.0 : -1.0) / 3.0 * stepLength * swing;
        } else if (!hasPhrase()) {
            // Without a phrase the player just looks again one beat later.
            nextTime += 1.0;
            timed = false;
            t = nextTime;
        } else {
            if (stepIndex >= m_eventCount)
                stepIndex = 0;
            if (pendingSwing > -1.0f) {
                swing = pendingSwing;
                pendingSwing = -1.0f;
            }
            const double time = eventTime(stepIndex);
            t = (time + phraseSwing(time)) * lengthScale + origin;
        }
        if (timed) {
            // The earlier of the next step and the next note-off is scheduled. At equal times the
            // note-off goes first, so a repeated key is ended before it is struck again.
            if (m_offCount > 0 && !(t < m_offs[0].time)) {
                nextIsNoteOff = 1;
                t = m_offs[0].time;
            } else {
                // Recorded for steps and not for note-offs, since the next step is measured from
                // the last step however many notes end in between.
                lastStepTime = t;
                if (playMode < PhrasePlayMode::Phrase)
                    pendingTime = -1.0;
                nextIsNoteOff = 0;
            }
            nextTime = t;
        }
        offset += c;
        position += c * beatsPerSample;
        if (popQueued(out))
            return offset;
    }
    position += (n - offset) * beatsPerSample;
    return n;
}

// ---------------------------------------------------------------------------------------
// Steps

void VQVortaPhrasePlayer::playNote(int32_t line, int32_t key, int32_t velocity, double length, uint8_t data3)
{
    line = std::clamp(line, 0, 15);
    const uint8_t k = static_cast<uint8_t>(std::clamp(key, 0, 127));
    const int32_t pending = findPendingOff(k);
    if (lastNotes[line] != k || pending < 0) {
        queue(0x90, k, static_cast<uint8_t>(std::clamp(velocity, 0, 127)), data3);
        addPendingOff(k, nextTime + length, false);
    } else {
        m_offs[pending].time += length;
    }
}

// Plays one step of the current mode and then advances the index. The index is raised after
// playing, so in nextEventOf it already names the coming step.
void VQVortaPhrasePlayer::step()
{
    const int32_t s = stepIndex;
    const int32_t n = heldCount;
    switch (playMode) {
    case PhrasePlayMode::Up:
    case PhrasePlayMode::Down:
    case PhrasePlayMode::UpDown:
    case PhrasePlayMode::AsPlayed:
    case PhrasePlayMode::Random: stepArpeggio(s, n); break;
    case PhrasePlayMode::ChordSteps: stepChord(s & 15, false); break;
    // A step count of 0 means no limit, so the draw covers all 16 rows.
    case PhrasePlayMode::RandomChordSteps: stepChord(m_random.next() % (stepCount != 0 ? stepCount : 16), false); break;
    case PhrasePlayMode::ControllerSteps: {
        const StepRow& r = stepTable[s & 15];
        queue(0xB0, Cc::StepRow, static_cast<uint8_t>(s & 15), 0);
        queue(0xB0, Cc::StepControllerA, static_cast<uint8_t>(r.controllerA), 0);
        queue(0xB0, Cc::StepControllerB, static_cast<uint8_t>(r.controllerB), 0);
        break;
    }
    case PhrasePlayMode::DrumSteps: stepChord(s & 15, true); break;
    case PhrasePlayMode::Phrase: stepPhrase(); break;
    default: break;
    }
    ++stepIndex;
    if (playMode < PhrasePlayMode::Phrase) {
        // With a step count of 0 the index keeps growing, and the modes reduce it themselves by
        // modulo or by the low four bits.
        if (stepCount != 0 && stepIndex >= stepCount)
            stepIndex = 0;
    } else if (hasPhrase() && stepIndex >= m_eventCount) {
        stepIndex = 0;
        // Moving the origin by the phrase length makes the event times, which start again near 0,
        // fall into the next pass.
        origin += lengthScale * m_phraseLength;
    }
}

void VQVortaPhrasePlayer::stepArpeggio(int32_t s, int32_t n)
{
    if (n <= 0 || octaves <= 0)
        return; // nothing held: nothing to play
    const double g = gateLength;
    // The gate is stretched on even steps and shortened on odd ones by the same share as the gaps
    // between the steps.
    const double d = g * ((s & 1) ? -1.0 / 3.0 : 1.0 / 3.0) * swing;
    const HeldNote* list = sorted;
    int32_t i = 0, octave = 0;
    switch (playMode) {
    case PhrasePlayMode::Up:
        // Runs through the keys first and then the octaves: 3 keys over 2 octaves give indices 0,
        // 1, 2, 0, 1, 2 with octaves 0, 0, 0, 1, 1, 1.
        i = s % n;
        octave = (s / n) % octaves;
        break;
    case PhrasePlayMode::Down:
        i = n - 1 - (s % n);
        octave = octaves - 1 - ((s / n) % octaves);
        break;
    case PhrasePlayMode::UpDown: {
        const int32_t N = n * octaves;
        // The top and bottom notes are not repeated at the turns: 3 notes have a period of 4 and
        // run 0, 1, 2, 1. A single note would give a period of 0, so 1 is the least.
        const int32_t P = std::max(2 * N - 2, 1);
        const int32_t q = s % P;
        const int32_t x = q < N ? q : P - q;
        i = x % n;
        octave = (x / n) % octaves;
        break;
    }
    case PhrasePlayMode::AsPlayed:
        list = pressed;
        i = s % n;
        octave = (s / n) % octaves;
        break;
    default:
        // The octave is drawn before the key; exchanging the two draws would change the resulting
        // sequence.
        octave = m_random.next() % octaves;
        i = m_random.next() % n;
        break;
    }
    const int32_t key = scaleCorrect(foldKey(list[i].key + 12 * octave));
    // The controllers of the row are queued ahead of the note, so they are in effect when it
    // starts.
    if (stepCount != 0) {
        const int32_t j = s % stepCount;
        queue(0xB0, Cc::StepRow, static_cast<uint8_t>(j), 0);
        queue(0xB0, Cc::StepControllerA, static_cast<uint8_t>(stepTable[j].controllerA), 0);
        queue(0xB0, Cc::StepControllerB, static_cast<uint8_t>(stepTable[j].controllerB), 0);
    }
    playNote(0, key, list[i].velocity, g + d);
    // Stored with the same clamp that playNote applies, or its comparison at the next step could
    // miss a tie.
    lastNotes[0] = static_cast<uint8_t>(std::clamp(key, 0, 127));
}

void VQVortaPhrasePlayer::stepChord(int32_t row, bool drums)
{
    const StepRow& r = stepTable[std::clamp(row, 0, 15)];
    queue(0xB0, Cc::StepRow, static_cast<uint8_t>(row), 0);
    queue(0xB0, Cc::StepControllerA, static_cast<uint8_t>(r.controllerA), 0);
    queue(0xB0, Cc::StepControllerB, static_cast<uint8_t>(r.controllerB), 0);
    // Taken from the step and not from the row, because a randomly drawn row says nothing about
    // the place in time.
    const double sign = (stepIndex & 1) ? -1.0 / 3.0 : 1.0 / 3.0;
    for (int32_t i = 0; i < heldCount; ++i) {
        const HeldNote& h = pressed[i];
        int32_t velocity = 0;
        // A scale of exactly 0 gives velocity 0, which MIDI reads as a note-off. Any other scale
        // gives at least 1.
        if (r.velocityScale != 0.0f)
            velocity = std::clamp(static_cast<int32_t>(h.velocity * r.velocityScale), 1, 127);
        if (drums) {
            // The row's pitch alone chooses the drum key: 0 gives 35 and 1.0 gives 51.
            const int32_t k = foldKey(static_cast<int32_t>(r.pitch * 16.0f + 0.5f) + 35);
            const double g = gateLength;
            // The held key travels as a signed transposition in the fourth byte. Key 60 without
            // transposition gives 0.
            const int8_t shift = static_cast<int8_t>(std::clamp(transposeSemitones + h.key - 60, -128, 127));
            playNote(i, k, velocity, g + g * sign * swing, static_cast<uint8_t>(shift));
            lastNotes[std::min(i, 15)] = static_cast<uint8_t>(k);
        } else {
            // A pitch of 0.5 gives 24, which the final -24 cancels, so the held key plays
            // untransposed; the full range is two octaves either way.
            const int32_t key = scaleCorrect(
                foldKey(transposeSemitones + static_cast<int32_t>(r.pitch * 48.0f + 0.5f) + h.key - 24));
            // The row length and the gate setting multiply, and the result is capped at one step.
            // Length 0.5 with gate 0.5 lasts half a step.
            double t = std::min(2.0 * r.length * params[setting(Global::PhraseGateLength)], 1.0) * stepLength + 0.001;
            t += t * sign * swing;
            playNote(i, key, velocity, t);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Phrases and scripts

void VQVortaPhrasePlayer::emitPhraseNote(int32_t eventIndex, int32_t key, bool correct, int32_t velocity)
{
    int32_t k = key & 0xFF;
    // A key below 0 shows up here as 128 or more. Octaves are added until it passes 256 and wraps:
    // -5 is 251, plus 12 is 263, which leaves 7.
    if (k >= 128)
        k = (k + 12 * ((255 - k) / 12 + 1)) & 0xFF;
    if (correct)
        k = scaleCorrect(k);
    k = std::clamp(k, 0, 127);
    // The end is swung and scaled like the start in nextEventOf, so neighbouring notes stay joined
    // under swing.
    const double w = eventTime(eventIndex) + eventLength(eventIndex);
    const double off = (w + phraseSwing(w)) * lengthScale + origin;
    const uint8_t v = static_cast<uint8_t>(std::clamp(velocity, 0, 127));
    queue(0x90, static_cast<uint8_t>(k), v, 0);
    addPendingOff(static_cast<uint8_t>(k), off, true);
    // A doubled key outside the range is left out instead of being folded back in.
    if (doubling != 0 && k + doubling >= 0 && k + doubling <= 127) {
        queue(0x90, static_cast<uint8_t>(k + doubling), v, 0);
        addPendingOff(static_cast<uint8_t>(k + doubling), off, true);
    }
}

// Plays one phrase event. Events other than note-ons pass through, and for note-ons the channel
// tells how to turn the stored key into played ones.
void VQVortaPhrasePlayer::stepPhrase()
{
    if (!hasPhrase())
        return;
    const int32_t index = std::clamp(stepIndex, 0, m_eventCount - 1);
    const uint8_t* e = eventBytes(index) + 16; // status, data 1..3
    const int32_t status = e[0];
    if ((status & 0xF0) != 0x90) {
        queue(e[0], e[1], e[2], 0);
        return;
    }
    if (resync) {
        resync = 0;
        flushPendingOffs();
    }
    const int32_t channel = status & 0x0F;
    const int32_t d1 = e[1], d2 = e[2];
    const int32_t n = heldCount;
    // 64 is neutral: it keeps the held velocity, while 127 nearly doubles it, limited to 127.
    auto scaled = [d2](int32_t held) { return std::min(d2 * held / 64, 127); };
    // On these channels the event sounds once for each held key, with 60 as the untransposed
    // pitch.
    if (channel <= 8) {
        for (int32_t i = 0; i < n; ++i)
            emitPhraseNote(index, pressed[i].key + d1 - 60, true, scaled(pressed[i].velocity));
    } else if (channel == 9) {
        // Channel 9 plays its stored key as it is, without transposition or scale correction, and
        // sounds even when no key is held.
        emitPhraseNote(index, d1, false, n > 0 ? scaled(sorted[0].velocity) : std::min(d2, 127));
    } else if (channel <= 13) {
        if (n > 0) {
            // Channels 10 to 13 pick the lowest, the highest, the first pressed and the last
            // pressed key.
            const HeldNote& h = channel == 10   ? sorted[0]
                                : channel == 11 ? sorted[n - 1]
                                : channel == 12 ? pressed[0]
                                                : pressed[n - 1];
            emitPhraseNote(index, d1 + h.key - 60, true, scaled(h.velocity));
        }
    } else {
        runScript(channel, d1, d2, index);
        return; // a script command keeps the doubling
    }
    // Doubling set by a script command thus lasts through further commands and ends with the first
    // ordinary note event.
    doubling = 0;
}

// Decides whether a script note sounds. Channel 14 passes without a draw. On channel 15 the
// argument and the velocity of the cursor's key set the odds: 64 for both gives 0.504 * 0.754, or
// about 0.38.
bool VQVortaPhrasePlayer::scriptChance(int32_t channel, int32_t argument)
{
    if (channel != 15 || heldCount == 0)
        return true;
    const int32_t cursorVelocity = sorted[std::clamp(cursor, 0, heldCount - 1)].velocity;
    if (argument >= 127 || cursorVelocity >= 127)
        return true;
    const double h = argument / 127.0;
    const double q = 1.0 - cursorVelocity / 127.0;
    const double l = 1.0 - q * q;
    return static_cast<double>(m_random.next()) / 32767.0 < h * l;
}

void VQVortaPhrasePlayer::playScript(int32_t x, int32_t channel, int32_t argument, int32_t eventIndex)
{
    // This check lets runScript pass an index computed from the command without testing it against
    // the number of held keys.
    if (x < 0 || x >= heldCount)
        return;
    const HeldNote& h = sorted[x];
    // On channel 14 the argument scales the velocity. On channel 15 it has served as the chance,
    // so the held velocity is used unchanged.
    const int32_t velocity = channel == 14 ? std::min(argument * h.velocity / 64, 127) : h.velocity;
    emitPhraseNote(eventIndex, h.key + 12 * octaveShift, false, velocity);
}

// Carries out one script command. One group moves the cursor over the sorted held keys, another
// sets octave or doubling, and the last plays keys at or around the cursor. Unknown commands do
// nothing.
void VQVortaPhrasePlayer::runScript(int32_t channel, int32_t command, int32_t argument, int32_t eventIndex)
{
    const int32_t n = heldCount;
    // With 3 keys an index of 4 becomes 1 and -1 becomes 2. Without keys it answers 0, since the
    // loops could not end.
    auto wrap = [n](int32_t c) {
        if (n <= 0)
            return 0;
        while (c > n - 1)
            c -= n;
        while (c < 0)
            c += n;
        return c;
    };
    auto move = [this](int32_t c) {
        cursor = c;
        // An explicit move ends pattern playing, or reloadPattern would overwrite the cursor at
        // the next key change.
        patternOn = 0;
    };
    auto draw = [](Vesk::Z6::Random15& r) { return static_cast<float>(r.next()) / 32767.0f; };
    const int32_t ch = command;
    if (ch == '$') {
        move(0);
    } else if (ch == '%') {
        move(std::max(std::min(1, n - 1), 0));
    } else if (ch == '&') {
        move(std::max(n - 1, 0));
    } else if (ch == '\'') {
        move(std::max(n - 2, 0));
    } else if (ch >= '(' && ch <= '+') {
        static constexpr int32_t kMoves[4] = {1, 2, -1, -2};
        move(wrap(cursor + kMoves[ch - '(']));
    } else if (ch == ',' || ch == '-') {
        // Walks upward but leaves out the lowest key: with 3 keys, one step on from index 2 wraps
        // to 0 and becomes 1.
        int32_t c = wrap(cursor + (ch == ',' ? 1 : 2));
        if (c == 0)
            c = 1;
        move(std::max(std::min(c, n - 1), 0));
    } else if (ch == '.' || ch == '/') {
        // The downward counterpart. Arriving at the lowest key goes on to the highest instead.
        int32_t c = wrap(cursor - (ch == '.' ? 1 : 2));
        if (c == 0)
            c = n - 1;
        move(std::max(c, 0));
    } else if (ch >= '0' && ch <= '3') {
        const int32_t p = ch - '0';
        if (n > 0) {
            std::memcpy(pattern, kPatterns[(n - 1) % 10][p], 4);
            uint8_t& at = patternPosition[patternSlot(p)];
            cursor = std::min<int32_t>(pattern[at & 3], n - 1);
            at = static_cast<uint8_t>((at + 1) & 3);
            // Pattern 1 avoids the lowest key as long as another one is held.
            if (p == 1 && cursor == 0 && n > 1)
                cursor = 1;
        }
        patternOn = 1;
        activePattern = p;
    } else if (ch == '4') {
        // The 0.1 keeps a draw of exactly 1.0 on the last key: 3 keys give int(2.9) = 2. The next
        // command does the same without the lowest key.
        move(std::max(static_cast<int32_t>(draw(m_random) * (static_cast<float>(n) - 0.1f)), 0));
    } else if (ch == '5') {
        move(n <= 1 ? 0 : 1 + static_cast<int32_t>(draw(m_random) * (static_cast<float>(n) - 1.1f)));
    } else if (ch == '6') {
        octaveShift = std::min(octaveShift + 1, 1);
    } else if (ch == '7') {
        octaveShift = std::max(octaveShift - 1, -1);
    } else if (ch == '8') {
        // 64 means no doubling; 76 adds a note an octave above.
        doubling = std::clamp(argument - 64, -24, 24);
    } else if (ch == '9') {
        doubling = 0;
    } else if (ch == ':') {
        int32_t c = cursor;
        // Moves up and down without repeating the ends: 3 keys from index 0 give 1, 2, 1, 0, 1.
        if (direction == 0) {
            if (++c > n - 1) {
                c = std::max(n - 2, 0);
                direction = 1;
            }
        } else if (--c < 0) {
            c = n < 2 ? 0 : 1;
            direction = 0;
        }
        move(c);
    } else if ((ch >= '<' && ch <= 'K') || (ch >= 'T' && ch <= '_')) {
        // One draw decides for the whole command, so a chord sounds complete or not at all.
        if (n <= 0 || !scriptChance(channel, argument))
            return;
        // Keys may have been released since the cursor was set, so it can lie past the end.
        const int32_t c = std::clamp(cursor, 0, n - 1);
        if (ch == '<' || ch == '=') {
            playScript(c, channel, argument, eventIndex);
        } else if (ch == '>' || ch == '?' || ch == 'B' || ch == 'C') {
            int32_t a = c;
            if ((ch == 'B' || ch == 'C') && a == 0)
                a = 1;
            playScript(std::min(a, n - 1), channel, argument, eventIndex);
            // The neighbour above the highest key is the lowest one.
            if (n > 1)
                playScript(a + 1 > n - 1 ? 0 : a + 1, channel, argument, eventIndex);
        } else if (ch == '@' || ch == 'A' || ch == 'D' || ch == 'E') {
            int32_t a = c;
            if ((ch == 'D' || ch == 'E') && a == 0)
                a = 1;
            playScript(std::min(a, n - 1), channel, argument, eventIndex);
            if (n > 1)
                playScript(a + 2 > n - 1 ? a + 2 - n : a + 2, channel, argument, eventIndex);
        } else if (ch == 'F' || ch == 'G') {
            playScript(c, channel, argument, eventIndex);
            // The lowest key is added unless the cursor already played it. The next pair does the
            // same with the highest key.
            if (n > 1 && c > 0)
                playScript(0, channel, argument, eventIndex);
        } else if (ch == 'H' || ch == 'I') {
            playScript(c, channel, argument, eventIndex);
            if (n > 1 && c < n - 1)
                playScript(n - 1, channel, argument, eventIndex);
        } else if (ch == 'J') {
            for (int32_t i = 0; i < n; ++i)
                playScript(i, channel, argument, eventIndex);
        } else if (ch == 'K') {
            // Leaves out the lowest key, except when it is the only one.
            for (int32_t i = n == 1 ? 0 : 1; i < n; ++i)
                playScript(i, channel, argument, eventIndex);
        } else if (ch == '_') {
            playScript(n - 1, channel, argument, eventIndex);
        } else {
            // 'T' is 84, so these commands name a key by its place from the lowest, and places
            // beyond the held keys stay silent.
            playScript(ch - 84, channel, argument, eventIndex);
        }
    }
}
