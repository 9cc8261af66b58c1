// Note handling and voice allocation of the older engine: the held-key lists, the parts'
// note tests, choke groups, mono, legato, glide and unison rules, stealing, voice start and
// retrigger, the key release with the sustain pedal, controllers, pressure and pitch bend,
// and controller learning.
//
// The active-voice list holds every voice exactly once: the first activeCount entries sound
// and stay sorted by part slot (the render loop relies on it), the rest are the free voices
// in the order they will be taken.
#include "organ/voice/VQVorta.h"

#include "organ/voice/MidiControllers.h"
#include "organ/voice/TempoDivisions.h"
#include "organ/voice/VortaCurves.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaModes.h"
#include "organ/voice/VortaPhraseSeam.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

using namespace vorta;

namespace {

// Brings a controller byte of 0..127 to 0..1. Users below add 1e-8, so even a controller at zero
// leaves a tiny positive value.
constexpr float kControllerScale = 0.00787401572f; // 1 / 127
constexpr float kVelocityScale = 0.015873f;        // 2 / 126
// With both engine tables at 10000, K * V * 1e-16 comes to 1e-8. That is the factor monoHandOver
// applies to noteGain's result by itself, so a noteGain of 100000000 is unity in both places.
constexpr float kUnityWeight = 1e-16f;             // key x velocity table, 10000 each
// Value of an entry's held byte when only the pedal keeps the voice. Read as a signed byte it is
// -1, which is how noteOff can be asked to release the pedal-held voices. A held byte of 0 means
// nothing holds the voice.
constexpr uint8_t kSustained = 0xFF;
// Level under which a releasing voice counts as quiet enough to be reused. allocateVoice starts
// both of its quietest-voice searches from it, so louder releasing voices never become candidates
// there.
constexpr float kQuiet = 0.03f;
// Upper bound on the voices one note-on may start in playPoly, so the layer loop ends even if
// noteGain keeps finding zones.
constexpr int32_t kMaxLayers = 128;
constexpr uint8_t kRangeFormTag[4] = {0x6F, 0x7A, 0x75, 0x72};

// rand() / 32768 in 0..1.
float unitDraw(Vesk::Z6::Random15& r) { return static_cast<float>(r.next()) * (1.0f / 32768.0f); }
// rand() / 16384 - 1 in -1..1.
float bipolarDraw(Vesk::Z6::Random15& r) { return static_cast<float>(r.next()) * (1.0f / 16384.0f) - 1.0f; }

// Converts with saturation, because casting an out-of-range floating value to an integer is
// undefined in C++. The first test is written negated so that a NaN, which fails every ordering
// comparison, lands in that branch and becomes 0.
int32_t toInt(double x)
{
    if (!(x > -2.0e9))
        return x != x ? 0 : -2000000000;
    return x < 2.0e9 ? static_cast<int32_t>(x) : 2000000000;
}

// True only for a voice whose key is down; pedal-held and released voices both give false.
bool holdsKey(uint8_t held) { return held != 0 && held != kSustained; }

// The note velocity back from a voice's -1..1 velocity.
int32_t velocityOf(const VQVortaVoice& v)
{
    // Inverts the scaling in startVoice: velocity 100 is stored as 99 * 0.015873 - 1 = 0.5714, and
    // 0.5714 * 63 + 64.5 = 100.5 truncates back to 100. The extra half does the rounding. A part
    // without velocity stores 0 and so gives 64.
    return std::clamp(static_cast<int32_t>(v.velocity * 63.0f + 64.5f), 1, 127);
}

// Peak of the amplitude envelope for a note velocity. The size of curve sets the depth and its
// sign the direction: 0 gives 0.62 * gain at each velocity, 1 runs from 0.1 to 1.1 times gain, and
// a negative curve makes soft notes the loud ones.
float amplitudePeak(int32_t noteVelocity, float gain, float curve)
{
    float F = static_cast<float>(noteVelocity - 1) * 0.0079365f;
    if (curve < 0.0f)
        F = 1.0f - F;
    // Beyond 1 the line bends towards a square: at A = 2 the result is F * F + 0.06. Both formulas
    // give F + 0.1 at A = 1, so the curve has no jump there; keep that match when changing either
    // one.
    const float A = std::fabs(curve);
    if (A > 1.0f)
        return gain * ((F * F - F) * (A - 1.0f) + F + 2.0f * (0.07f - 0.02f * A));
    return gain * ((F - 0.5f) * A + 0.55f + 0.07f - 0.02f * A);
}

// Peak of the filter envelope, from a velocity in -1..1. A curve of 0 gives 1 whatever the
// velocity, 1 gives 2 * x, and 2 gives 2 * x * x. The two branches meet at A = 1, and a negative
// curve mirrors the velocity.
float filterPeak(float velocity, float curve)
{
    const float x = curve >= 0.0f ? 0.5f + velocity / 2.0f : 0.5f - velocity / 2.0f;
    const float A = std::fabs(curve);
    if (A > 1.0f)
        return (2.0f * A - 2.0f) * (x * x - x) + 2.0f * x;
    return 2.0f * A * (x - 0.5f) + 1.0f;
}

} // namespace

// Note and controller work of the engine, kept out of its class declaration.
struct VortaNotes {
    static void noteOn(VQVorta& e, int32_t key, int32_t velocity, int32_t cents, bool fromPlayer);
    // The result says whether handleEvent counts the event; it is false for a release that leaves
    // the held-key lists alone.
    static bool noteOff(VQVorta& e, int32_t keyByte);
    static void controller(VQVorta& e, int32_t number, int32_t value);
    static void pitchBend(VQVorta& e, int32_t low, int32_t high);
    static void setTopKey(VQVorta& e);
    static void releaseEntry(VQVorta& e, int32_t entryIndex, int32_t key);
    static void monoHandOver(VQVorta& e, int32_t entryIndex, int32_t newKey);
    static void playPoly(VQVorta& e, int32_t slot, int32_t key, int32_t velocity, int32_t cents, float gain);
    static void playMono(VQVorta& e, int32_t slot, int32_t key, int32_t velocity, int32_t cents, float gain);
    static void chokeGroup(VQVorta& e, int32_t slot, int32_t key);
    // Gives -1 when the voice is not among the sounding entries.
    static int32_t entryOfVoice(const VQVorta& e, int32_t voice);
    static int32_t insertFree(VQVorta& e, int32_t slot);
    static float newPitchTarget(VQVorta& e, const VQVortaVoice& v);
};

// ---------------------------------------------------------------------------------------
// Event dispatch

bool VQVorta::handleEvent(const uint8_t* event, bool fromPlayer)
{
    voicesTouched();
    engineSilent = 0;
    if (!event)
        return true;
    // Outside events are offered to the phrase player first. When it takes one, its answer becomes
    // the result and the engine does nothing more with it. Events that come from the player skip
    // this step, or they would be fed back into it.
    if (!fromPlayer && phrasePlayer) {
        bool answer = true;
        if (phrasePlayer->handleMidi(event, &answer))
            return answer;
    }
    const int32_t status = event[0] & 0xF0;
    const int32_t d1 = event[1];
    const int32_t d2 = event[2];
    bool result = true;
    // A note-on with velocity 0 does not enter here; it falls through to the switch and is handled
    // as a note-off.
    if (status == 0x90 && d2 > 0) {
        // A raw byte above 127 is no key; velocities beyond the scale are full velocity.
        if (d1 > 127) {
            ++eventCounter;
            return true;
        }
        // Only the player's events carry a fourth byte, a signed number of semitones: 0xFF means
        // -100 cents. The byte is not read for outside events, which need to supply just three.
        const int32_t cents = fromPlayer ? 100 * static_cast<int8_t>(event[3]) : 0;
        VortaNotes::noteOn(*this, d1, std::min(d2, 127), cents, fromPlayer);
        return true;
    }
    switch (status) {
    // The data byte is passed unmasked on purpose, since noteOff gives a meaning to values above
    // 127.
    case 0x80:
    case 0x90: result = VortaNotes::noteOff(*this, d1); break;
    case 0xB0: VortaNotes::controller(*this, d1, d2); break;
    case 0xD0: pressure = static_cast<float>(d1 & 0x7F) * kControllerScale + 1e-8f; break;
    case 0xE0: VortaNotes::pitchBend(*this, d1 & 0x7F, d2 & 0x7F); break;
    default: return true;
    }
    eventCounter += result ? 1 : 0;
    return result;
}

// Publishes the pitch of the highest held key as a logarithm, including transposition and bend. At
// least one key must be held, because the index is heldCount - 1. It has to run again whenever the
// held keys or pitchOffsetLog change, as noteOn, noteOff and pitchBend do.
void VortaNotes::setTopKey(VQVorta& e)
{
    const int32_t highest = e.heldAscending[e.heldCount - 1];
    e.liveValues[Live::TopKeyPitch] = static_cast<float>(highest + e.transposeSemitones) * kSemitone + e.pitchOffsetLog;
}

// ---------------------------------------------------------------------------------------
// Note-on

void VortaNotes::noteOn(VQVorta& e, int32_t k, int32_t v, int32_t cents, bool fromPlayer)
{
    // 1. Held keys, in press order and ascending.
    if (e.heldCount == 0) {
        // Both lists contain the same keys and share heldCount; noteOff relies on this when it
        // removes a key from the second list without checking that it was found.
        e.heldByPress[0] = static_cast<int8_t>(k);
        e.heldAscending[0] = static_cast<int8_t>(k);
        e.heldCount = 1;
    } else if (std::find(e.heldByPress, e.heldByPress + e.heldCount, static_cast<int8_t>(k))
               == e.heldByPress + e.heldCount) {
        // Reached only for a key not yet held, so the lists stay free of duplicates. Larger keys
        // move up one place to open the gap: with 48 60 67 held, key 64 pushes 67 to index 3 and
        // takes index 2. A repeated key leaves the lists unchanged but still goes on to the parts.
        e.heldByPress[e.heldCount] = static_cast<int8_t>(k);
        int32_t at = e.heldCount;
        while (at > 0 && e.heldAscending[at - 1] > k) {
            e.heldAscending[at] = e.heldAscending[at - 1];
            --at;
        }
        e.heldAscending[at] = static_cast<int8_t>(k);
        ++e.heldCount;
    }
    // 2. Only the phrase player transposes; a key from outside drops its transposition.
    if (!fromPlayer)
        e.keyDetune[k] = 0;
    // 3. Top-key pitch for the insert effects.
    setTopKey(e);

    // 4. Engine key and velocity curves.
    const int32_t K = e.engineKeyTable[k];
    const int32_t V = e.engineVelocityTable[v];
    // A zero in either table silences the key for the whole engine. The key has already joined the
    // held lists, so it still counts in the tests of how many keys are down.
    if (K * V == 0 || e.notesIgnored) {
        ++e.eventCounter;
        return;
    }

    // 5. Trigger flags, from the note counter before this note.
    const int32_t flags = (e.ageCounter & 1) | (e.modWheel > 0.5f ? 2 : 0) | (e.sustain ? 4 : 0);
    ++e.ageCounter;

    // 6. Every part in slot order.
    const int32_t parts = std::min(e.partCount, kPartCount);
    for (int32_t p = 0; p < parts; ++p) {
        // inMono tells noteGain that this mono part already has an entry in the sounding list,
        // including one that is fading.
        VQVortaElement& part = *e.parts[p];
        bool inMono = false;
        if (part.monoMode != 0)
            for (int32_t i = 0; i < e.activeCount && !inMono; ++i)
                inMono = e.activeVoices[i].partSlot == p;
        // Zero means the part does not play this key and velocity; such a part neither chokes
        // others nor takes a voice.
        const int32_t S = part.noteGain(k + e.transposeSemitones, v, flags, inMono, true);
        if (S == 0)
            continue;
        // Calculated in double because the product leaves the integer range: 10000 * 10000 *
        // 100000000 is 1e16.
        const float gain = static_cast<float>(static_cast<double>(K) * V * kUnityWeight * S);
        // Choking comes before the part starts its voices, otherwise a group that silences
        // everything would also silence the note being played.
        if (part.group != 0)
            chokeGroup(e, p, k);
        if (part.monoMode == 0)
            playPoly(e, p, k, v, cents, gain);
        else
            playMono(e, p, k, v, cents, gain);
    }
    ++e.eventCounter;
}

void VortaNotes::chokeGroup(VQVorta& e, int32_t p, int32_t k)
{
    // fadeOutVoice changes an entry in place and moves none, so the loop can walk the list by
    // index while it fades voices.
    const int32_t G = e.parts[p]->group;
    for (int32_t i = 0; i < e.activeCount; ++i) {
        const ActiveVoiceEntry& entry = e.activeVoices[i];
        bool choke = false;
        switch (G) {
        case ChokeGroup::SameKey: choke = entry.key == k; break;
        case ChokeGroup::OtherParts: choke = entry.partSlot != p; break;
        case ChokeGroup::Everything: choke = true; break;
        // A numbered group is matched against the group stored when the voice started. A voice of
        // a polyphonic part on the same key is spared, which leaves it available to the same-key
        // retrigger in playPoly; voices of mono parts are faded even on the same key.
        default: choke = entry.group == G && (e.parts[entry.partSlot]->monoMode != 0 || entry.key != k); break;
        }
        if (choke)
            e.fadeOutVoice(i);
    }
}

void VortaNotes::playPoly(VQVorta& e, int32_t p, int32_t k, int32_t v, int32_t cents, float gain)
{
    VQVortaElement& part = *e.parts[p];
    // After a content change, voices stamped earlier must not be retriggered, as they were set up
    // for the previous content. The current counter becomes the limit, and the flag is cleared so
    // that this happens once per change.
    if (e.liveValues[Live::ContentChanged] == 1.0f) {
        e.liveValues[Live::ContentChanged] = 0.0f;
        e.retriggerAge = e.ageCounter;
    }
    // Searches from the end of the list and restarts one voice in full, with mode 0. If none of
    // the part's voices on this key is recent enough, the note goes on to get a new voice.
    if (part.sameKeyRetrigger) {
        for (int32_t i = e.activeCount - 1; i >= 0; --i) {
            const ActiveVoiceEntry& entry = e.activeVoices[i];
            if (entry.partSlot == p && entry.key == k && e.voices[entry.voice].ageStamp >= e.retriggerAge) {
                e.retriggerVoice(k, cents, v, i, 0);
                return;
            }
        }
    }
    // An organ key is either down or up: a second note-on for a key still held (two MIDI
    // sources, overlapping notes of a sequence) would add a voice on the same wheels in
    // phase, 6 dB louder, with a second click. The key keeps sounding as it was.
    if (part.partType == PartType::Drawbar)
        for (int32_t i = 0; i < e.activeCount; ++i) {
            const ActiveVoiceEntry& entry = e.activeVoices[i];
            if (entry.partSlot == p && entry.key == k && holdsKey(entry.held))
                return;
        }
    for (int32_t layer = 0; layer < kMaxLayers; ++layer) {
        // allocateVoice picks the entry and may shift others; startVoice must follow, because the
        // key, the held byte and the voice itself are still those of an earlier use.
        const int32_t entry = e.allocateVoice(p);
        e.startVoice(k, cents, v, gain, p, entry, 0);
        // Sample maps in range form sound every zone that matches, one voice each.
        const uint8_t* zone = part.currentZone;
        // Only a sample map whose zone carries the tag at byte 60 goes round again. Other parts
        // end here after one voice.
        if (part.partType != PartType::SampleMap || !zone || !std::equal(kRangeFormTag, kRangeFormTag + 4, zone + 60))
            return;
        // Asks for a further match with the last argument false, where noteOn passed true for the
        // first one. Zero ends the layers; otherwise the gain is worked out for this layer by
        // noteOn's formula.
        const int32_t S = part.noteGain(k + e.transposeSemitones, v, 0, false, false);
        if (S == 0)
            return;
        gain = static_cast<float>(static_cast<double>(e.engineKeyTable[k]) * e.engineVelocityTable[v] * kUnityWeight
                                  * S);
    }
}

void VortaNotes::playMono(VQVorta& e, int32_t p, int32_t k, int32_t v, int32_t cents, float gain)
{
    VQVortaElement& part = *e.parts[p];
    const int32_t m = part.monoMode;
    bool plays = true;
    // First-note priority plays only when no other key is down. Low and high priority ask
    // pickMonoKey whether the new key wins: with 48 already held and allowed to sound, pressing 60
    // in low-note mode changes nothing. Other modes let the new key play.
    if (m == MonoPriority::FirstNote)
        plays = e.heldCount <= 1;
    else if (m == MonoPriority::LowNote || m == MonoPriority::HighNote)
        plays = e.pickMonoKey(&part, m) == k;
    if (!plays)
        return;

    const int32_t u = part.unisonCount;
    // unisonCount counts the additional voices. A count of 0 gives one voice numbered 0, and a
    // count of 2 gives three voices numbered 1, 2 and 3.
    int32_t n = u + 1;
    uint32_t used = 0; // unison numbers taken, bit per number
    // Saved because startVoice and retriggerVoice each overwrite the part's glide source with
    // their own new pitch. It is put back before each unison voice; without that, the second voice
    // would glide from the first voice's new pitch instead of from the previous note.
    const float glideSource = part.glideSource;

    // Legato reuses the part's sounding voices instead of starting new ones. It is skipped after a
    // content change, since a reused voice would go on with what it was set up for.
    if (part.legato != 0 && e.liveValues[Live::ContentChanged] < 1.0f) {
        for (int32_t i = e.activeCount - 1; i >= 0; --i) {
            const ActiveVoiceEntry& entry = e.activeVoices[i];
            if (entry.partSlot != p)
                continue;
            const VQVortaVoice& voice = e.voices[entry.voice];
            // A voice still held by key or pedal is taken over with the part's legato mode. A
            // released one is reused only if the part retriggers, and then with mode 0, a full
            // restart; otherwise it fades.
            if (entry.held != 0 || part.sameKeyRetrigger) {
                if (u > 0)
                    used |= 1u << std::clamp(voice.unisonNumber, 0, 31);
                part.glideSource = glideSource;
                e.retriggerVoice(k, cents, v, i, entry.held != 0 ? part.legato : 0);
                if (--n == 0)
                    return;
            } else {
                e.fadeOutVoice(i);
            }
        }
    } else {
        // Without legato the part's old voices fade together and the full number of voices is
        // started below.
        e.liveValues[Live::ContentChanged] = 0.0f;
        for (int32_t i = 0; i < e.activeCount; ++i)
            if (e.activeVoices[i].partSlot == p)
                e.fadeOutVoice(i);
    }

    // Starts the voices legato could not supply, each with the lowest free unison number. If
    // legato kept number 2 of three, the new voices get 1 and 3, so the detune and pan spread
    // stays evenly filled.
    for (; n > 0; --n) {
        int32_t unison = 0;
        if (u > 0) {
            unison = 1;
            while (used & (1u << unison))
                ++unison;
            used |= 1u << unison;
        }
        part.glideSource = glideSource;
        const int32_t entry = e.allocateVoice(p);
        e.startVoice(k, cents, v, gain, p, entry, unison);
    }
}

// ---------------------------------------------------------------------------------------
// Note-off

int32_t VortaNotes::entryOfVoice(const VQVorta& e, int32_t voice)
{
    for (int32_t i = 0; i < e.activeCount; ++i)
        if (e.activeVoices[i].voice == voice)
            return i;
    return -1;
}

bool VortaNotes::noteOff(VQVorta& e, int32_t keyByte)
{
    // Reading the byte as signed gives three cases: 0..127 is an ordinary key, -1 releases the
    // pedal-held voices, and lower values name a key by its negative. Byte 0xC4 is -60: it
    // releases key 60 but leaves the held lists alone and returns false.
    int32_t k = static_cast<int8_t>(keyByte);
    bool result = true;
    if (k <= -2) {
        // A release that leaves the held keys alone.
        k = -k;
        result = false;
    } else {
        // A key (or the pedal release, -1, which is never held) leaves the held lists.
        int8_t* found = std::find(e.heldByPress, e.heldByPress + e.heldCount, static_cast<int8_t>(k));
        if (found != e.heldByPress + e.heldCount) {
            std::copy(found + 1, e.heldByPress + e.heldCount, found);
            int8_t* ascending = std::find(e.heldAscending, e.heldAscending + e.heldCount, static_cast<int8_t>(k));
            std::copy(ascending + 1, e.heldAscending + e.heldCount, ascending);
            --e.heldCount;
        }
        // With no key left the top-key pitch is cleared only if the pedal is up. While the pedal
        // is down it keeps its last value, and the later pedal release comes through here with -1
        // and clears it.
        if (e.heldCount > 0)
            setTopKey(e);
        else if (!e.sustain)
            e.liveValues[Live::TopKeyPitch] = kTopKeyNone;
    }
    // A pedal release turns -1 back into 0xFF, the same byte as kSustained, so the search below
    // needs no special case.
    const uint8_t match = static_cast<uint8_t>(k);

    // The entries may move while voices hand over, so the matching voices are taken first.
    int8_t matching[kVoiceCount];
    int32_t count = 0;
    for (int32_t i = 0; i < e.activeCount; ++i)
        if (e.activeVoices[i].held == match)
            matching[count++] = e.activeVoices[i].voice;

    const bool playerRuns = e.phrasePlayer && e.phrasePlayer->playing();
    for (int32_t m = 0; m < count; ++m) {
        const int32_t i = entryOfVoice(e, matching[m]);
        // An earlier hand-over in this loop may have stolen this voice and restarted it for
        // another key, so it is checked again before it is released.
        if (i < 0 || e.activeVoices[i].held != match)
            continue;
        ActiveVoiceEntry& entry = e.activeVoices[i];
        // 1. The pedal holds the voice, unless the phrase player plays (mode 7 aside).
        if (e.sustain && !(playerRuns && e.phrasePlayer->mode() != 7)) {
            entry.held = kSustained;
            continue;
        }
        // 2. A mono part hands the voice over to the key it falls back to.
        const VQVortaElement& part = *e.parts[entry.partSlot];
        // The released key has already left the lists, so pickMonoKey sees only the keys that
        // remain. If none of them may sound it gives -1 and the voice is released normally.
        if (part.monoMode != 0 && e.heldCount > 0 && !playerRuns) {
            const int32_t k2 = e.pickMonoKey(e.parts[entry.partSlot].get(), part.monoMode);
            if (k2 >= 0) {
                monoHandOver(e, i, k2);
                continue;
            }
        }
        releaseEntry(e, i, k);
    }
    return result;
}

void VortaNotes::monoHandOver(VQVorta& e, int32_t i, int32_t k2)
{
    ActiveVoiceEntry& entry = e.activeVoices[i];
    // The voice number and slot are copied first because allocateVoice may shift the entries,
    // after which the entry reference can point at a different voice.
    const int32_t oldVoice = entry.voice;
    const int32_t slot = entry.partSlot;
    VQVortaElement& part = *e.parts[slot];
    VQVortaVoice& voice = e.voices[oldVoice];
    // The key being fallen back to brings no velocity with it, so the one of the ending voice is
    // recovered and passed on.
    const int32_t velocity = velocityOf(voice);
    const int32_t cents = 100 * e.keyDetune[k2];
    // A nonzero setting keeps the same voice and doubles as the mode for retriggerVoice, which
    // decides which envelopes restart. With zero, a new voice is started and the old one fades.
    if (part.monoReleaseRetrigger != 0) {
        entry.held = static_cast<uint8_t>(k2);
        entry.key = static_cast<int8_t>(k2);
        e.retriggerVoice(k2, cents, velocity, i, part.monoReleaseRetrigger);
        return;
    }
    const int32_t S = part.noteGain(k2 + e.transposeSemitones, velocity, 0, true, true);
    if (S != 0) {
        // With one key left the count is raised to 2, so startVoice does not take the note for a
        // first key and LFOs that restart on the first key run on. The count must be lowered again
        // straight afterwards, as the lists themselves have not grown.
        ++e.heldCount; // the new key counts as held while it starts
        const int32_t fresh = e.allocateVoice(slot);
        e.startVoice(k2, cents, velocity, static_cast<float>(S) * 1e-8f, slot, fresh, voice.unisonNumber);
        --e.heldCount;
    }
    // The old voice goes, wherever the allocation has moved its entry (a hard steal may have
    // restarted it as the new voice).
    const int32_t now = entryOfVoice(e, oldVoice);
    // The old voice is left alone only if its entry now carries the new key in both fields, which
    // shows that it was restarted as the new voice. With S at 0 nothing was started, so it fades
    // in either case.
    if (now >= 0 && (S == 0 || e.activeVoices[now].key != k2 || e.activeVoices[now].held != static_cast<uint8_t>(k2)))
        e.fadeOutVoice(now);
}

// Lets go of one voice. The sign of startDelay selects the case: positive is still waiting to
// start, negative is waiting for this very release, and zero is sounding and goes into its release
// stages.
void VortaNotes::releaseEntry(VQVorta& e, int32_t i, int32_t k)
{
    ActiveVoiceEntry& entry = e.activeVoices[i];
    entry.held = 0;
    VQVortaVoice& voice = e.voices[entry.voice];
    VQVortaElement& part = *e.parts[entry.partSlot];

    if (voice.startDelay > 0) {
        // Not started yet: silence it.
        voice.ampLevel = 0.0f;
        voice.ampCoefficient = 0.0f;
        voice.ampTarget = 0.0f;
        // The limits are set far from the level of 0, so the silenced envelope does not reach
        // either of them.
        voice.ampLower = -999.0f;
        voice.ampUpper = 999.0f;
        voice.releaseState = ReleaseState::Fading;
        voice.startDelay = 0;
        return;
    }
    if (voice.startDelay < 0) {
        // Started by the release, quieter the longer the key was held.
        if (part.delayTime > 0.01f) {
            // startDelay is negative here, so the factor lies below 1: at minus sampleRate * T it
            // is exp(-3.45), about 0.03. The peak, the limit and the target are scaled together so
            // that the envelope keeps its shape.
            const float T = timeCurve(part.delayTime);
            const float f = std::exp(3.45f * static_cast<float>(voice.startDelay) / (e.sampleRate * T));
            voice.ampPeak *= f;
            voice.ampUpper *= f;
            voice.ampTarget *= f;
        }
        // Zero ends the wait, and the voice can start now.
        voice.startDelay = 0;
        return;
    }
    // Stops a glide where it is and makes that pitch the start of the part's next glide, instead
    // of the target the voice never reached.
    if (part.glideFromCurrent) {
        voice.pitchTarget = voice.glidePitch;
        part.glideSource = voice.glidePitch;
    }
    if (part.glideMode > 0)
        voice.pitchTarget += part.releasePitchOffset;
    // Envelope 1 and the filter envelope, number 3, change stage on each release. The amplitude
    // envelope, number 4, does so only for keys under the threshold, for a rising sustain, or for
    // a level sustain above zero; otherwise it carries on in its present stage. A pedal release
    // passes k = -1, which lies below each threshold from 0 up.
    voice.setEnvelopeStage(1, 4);
    voice.setEnvelopeStage(3, 3);
    if (k < part.releaseKeyThreshold || part.ampSustainSlope > 0.0f
        || (part.ampSustain > 1e-8f && part.ampSustainSlope == 0.0f))
        voice.setEnvelopeStage(4, 3);
    if (voice.renderKind == RenderKind::Drawbar)
        voice.startReleaseClick();
    else if (voice.renderKind == 24 && voice.loopFlag == 1)
        voice.readWrap = 0;
}

// ---------------------------------------------------------------------------------------
// Controllers, pressure and bend

void VortaNotes::controller(VQVorta& e, int32_t n, int32_t value)
{
    const float M = static_cast<float>(value) * kControllerScale + 1e-8f;
    // Written before the learned map is consulted, so this copy follows the wheel even when the
    // wheel is mapped to a parameter and modWheel is left untouched.
    if (n == Cc::ModWheel)
        e.modWheelCopy = M;
    // Numbers from 128 up are skipped because learnController accepts only 0..127.
    if (n < 128) {
        // Learning comes before the lookup, so the event that teaches a controller already moves
        // its new parameter. A refused controller leaves learning armed for the next one.
        if (e.learnArmed)
            e.learnArmed = e.learnController(n, e.lastWritten) ? 0 : 1;
        // A mapped controller replaces the built-in function of that number. The code packs two
        // arguments: 0x0205 calls setParameter(2, 5, M), and -1 means not mapped.
        const int32_t code = e.ccMap[n];
        if (code != -1) {
            e.setParameter(code >> 8, code & 0xFF, M);
            return;
        }
    }
    switch (n) {
    case Cc::ModWheel: e.modWheel = M; break;
    case Cc::Breath: e.breath = M; break;
    case Cc::Controller3: e.controller3 = M; break;
    case Cc::Foot: e.foot = M; break;
    case Cc::Expression: {
        // Squared for a smoother loudness course: a value of 64 gives 0.504 * 0.504, about 0.25.
        const float g = M * M + 1e-8f;
        e.liveValues[Live::Expression] = g;
        for (auto& part : e.parts)
            if (part->partType != PartType::Effect) {
                part->levelScaled = part->level * g;
                // startVoice notes this counter as changeCountSeen when it takes over the part's
                // values, so raising it marks a change that sounding voices have not seen.
                ++part->changeCount;
            }
        break;
    }
    case Cc::Sustain: {
        // The sounding voices get the continuous pedal position, while the engine's own switch
        // flips at 64.
        for (int32_t i = 0; i < e.activeCount; ++i)
            e.voices[e.activeVoices[i].voice].sustainValue = M;
        e.sustain = value >= 64 ? 1 : 0;
        if (e.sustain) {
            // Pressing the pedal can catch voices already in release. They become pedal-held, and
            // their amplitude coefficient shrinks: a setting of 10 multiplies it by exp(-0.3),
            // about 0.74.
            if (e.sustainCatch != 0) {
                const float f = std::exp(-0.03f * static_cast<float>(e.sustainCatch));
                for (int32_t i = 0; i < e.activeCount; ++i)
                    if (e.activeVoices[i].held == 0) {
                        e.activeVoices[i].held = kSustained;
                        e.voices[e.activeVoices[i].voice].ampCoefficient *= f;
                    }
            }
        } else {
            // sustain is already 0 at this point, which noteOff needs; otherwise it would mark the
            // same voices as pedal-held once more.
            noteOff(e, kSustained);
        }
        break;
    }
    case Cc::SoftPedal: e.softPedal = value >= 64 ? 1.0f : 0.0f; break;
    case Cc::PortamentoControl:
        // Sets the pitch from which the next glide of each part starts, counted from key 60: a
        // value of 72 gives 1200 cents.
        for (auto& part : e.parts)
            part->glideSource = static_cast<float>((value - 60) * 100) * kCent;
        break;
    case Cc::AllSoundOff:
        // All sound off: every sounding voice fades out and is rendered until it is silent.
        for (int32_t i = 0; i < e.activeCount; ++i)
            e.fadeOutVoice(i);
        ++e.eventCounter;
        break;
    case Cc::ResetControllers:
        e.sustain = 0;
        e.bend = 0.0f;
        e.bendSemitones = 0.0f;
        e.softPedal = 0.0f;
        e.pressure = 0.0f;
        e.pressureSmoothed = 0.0f;
        e.modWheel = 0.0f;
        e.modWheelAtBlock = 0.0f;
        e.modWheelCopy = 0.0f;
        e.liveValues[Live::Expression] = 1.0f;
        // With the bend at zero only the fine tuning remains in the offset.
        e.pitchOffsetLog = e.fineTuneLog;
        break;
    case Cc::AllNotesOff:
        // Each key goes through noteOff, so the pedal keeps its hold on the voices under the usual
        // rule, unlike the fade-out above.
        for (int32_t key = 0; key < 128; ++key)
            noteOff(e, key);
        ++e.eventCounter;
        break;
    case Cc::MonoOn: e.setParameter(0, Global::MonoEngineMode, value != 0 ? 1.0f : 0.0f); break;
    case Cc::PolyOn: e.setParameter(0, Global::MonoEngineMode, 0.0f); break;
    case Cc::StepControllerA: e.controller128 = static_cast<float>(value - 63) * kVelocityScale; break;
    case Cc::StepControllerB: e.controller129 = static_cast<float>(value - 63) * kVelocityScale; break;
    case Cc::StepRow: e.liveValues[Live::Controller130] = static_cast<float>(value) + 0.5f; break;
    default: break;
    }
}

void VortaNotes::pitchBend(VQVorta& e, int32_t low, int32_t high)
{
    // Combines the two 7-bit halves around the centre: high 64 with low 0 gives 0, both at 0 give
    // -1, and both at 127 give just under 1.
    const float b = static_cast<float>((high - 64) * 128 + low) / 8192.0f;
    e.bend = b;
    // The direction of the wheel picks the range, so up and down can bend by different amounts.
    const int32_t r = b >= 0.0f ? e.bendUpRange : e.bendDownRange;
    switch (r) {
    // Rounds to whole semitones: b = 0.3 gives 3.6 and bends by 4.
    case BendRange::Semitones12: e.bendSemitones = std::floor(12.0f * b + 0.5f); break;
    case BendRange::Stepped: {
        static constexpr float kOffsets[7] = {-11.55f, -6.72f, -3.0f, 0.0f, 4.87f, 8.84f, 11.55f};
        // Picks one of seven steps, with the wheel's rest position on index 3 and its offset of 0.
        // At b = 0.5 the index is 5, and the bend is 0.225 + 8.84 = 9.065 semitones. At b = -1 it
        // is -0.45 - 11.55 = -12.
        const int32_t index = std::clamp(static_cast<int32_t>(3.0f * b + 3.5f), 0, 6);
        e.bendSemitones = b * 0.45f + kOffsets[index];
        break;
    }
    case BendRange::Semitones24: e.bendSemitones = 24.0f * b; break;
    default: e.bendSemitones = static_cast<float>(r) * b; break;
    }
    // A wheel without pitch range switches the rotor speed in controller mode 3.
    if (e.controllerMode == ControllerMode::Drawbars && e.bendUpRange == 0 && e.bendDownRange == 0) {
        // Between -0.25 and 0.25 nothing is sent, so letting the wheel spring back to its centre
        // keeps the speed last chosen.
        if (b > 0.25f)
            e.setRotaryParameter(2, 1.0f);
        else if (b < -0.25f)
            e.setRotaryParameter(2, 0.0f);
    }
    e.pitchOffsetLog = e.fineTuneLog + e.bendSemitones * kSemitone;
    // pitchOffsetLog is part of the top-key pitch, which must therefore be worked out again.
    if (e.heldCount > 0)
        setTopKey(e);
}

// ---------------------------------------------------------------------------------------
// Voice allocation

int32_t VortaNotes::insertFree(VQVorta& e, int32_t p)
{
    // The first free voice goes after every sounding entry of a slot up to p.
    int32_t at = 0;
    // With slots 0 0 2 sounding, a voice for slot 1 goes to index 2. Voices of one slot stay
    // together, the new one after the older ones.
    while (at < e.activeCount && e.activeVoices[at].partSlot <= p)
        ++at;
    // Copied out first because the shift overwrites this place. The entry moves as a whole, voice
    // number included, so no voice is lost or doubled. The caller must make sure that a free entry
    // exists at activeCount.
    const ActiveVoiceEntry free = e.activeVoices[e.activeCount];
    std::copy_backward(e.activeVoices + at, e.activeVoices + e.activeCount, e.activeVoices + e.activeCount + 1);
    e.activeVoices[at] = free;
    e.activeVoices[at].partSlot = static_cast<int8_t>(p);
    e.activeVoices[at].startOffset = 0;
    ++e.activeCount;
    return at;
}

int32_t VQVorta::allocateVoice(int32_t p)
{
    // Returns an entry index with its slot and start offset set, for startVoice to fill at once.
    // Entries after the new place may shift, so indices taken before the call no longer hold.
    voicesTouched();
    // 1. The first voice of all.
    if (activeCount == 0) {
        activeVoices[0].startOffset = 0;
        activeVoices[0].partSlot = static_cast<int8_t>(p);
        activeCount = 1;
        return 0;
    }

    // 2, 3. Scores and the candidates.
    int32_t lowestScore = 1 << 30, lowestScoreEntry = -1; // d
    int32_t quietest = -1;                                // q
    float quietestLevel = kQuiet;
    int32_t first = -1, count = 0;                           // b, n
    float loudest = 0.0f;                                    // e
    int32_t partQuietest = -1;                               // h
    float partQuietestLevel = kQuiet;                        // f
    int32_t partLowestScore = 1 << 30, partLowestEntry = -1; // g
    for (int32_t i = 0; i < activeCount; ++i) {
        const ActiveVoiceEntry& entry = activeVoices[i];
        const VQVortaVoice& v = voices[entry.voice];
        const bool fading = v.releaseState == ReleaseState::Fading;
        // The part's priority plus the voice's state: 0 releasing, 1 held by the pedal, 2 held by
        // its key, 3 already fading. The lowest sum is the best victim, so a key-held voice of
        // priority 0, with 2, goes before a releasing one of priority 3. Equal scores are settled
        // by the older age stamp.
        int32_t score = parts[entry.partSlot]->priority;
        bool releasing = false;
        if (fading)
            score += 3;
        else if (holdsKey(entry.held) && v.releaseState == ReleaseState::Sounding)
            score += 2;
        else if (entry.held == kSustained && v.releaseState == ReleaseState::Sounding)
            score += 1;
        else
            releasing = true;
        // Among equal ages the first entry found wins.
        if (score < lowestScore
            || (score == lowestScore && v.ageStamp < voices[activeVoices[lowestScoreEntry].voice].ageStamp)) {
            lowestScore = score;
            lowestScoreEntry = i;
        }
        // Quietest releasing voice across the parts, considered only below kQuiet.
        if (releasing && v.ampLevel < quietestLevel) {
            quietestLevel = v.ampLevel;
            quietest = i;
        }
        // The remaining candidates concern only the new note's own part, whose voices count
        // towards its limit even while they fade.
        if (entry.partSlot != p)
            continue;
        if (first < 0)
            first = i;
        ++count;
        if (score < partLowestScore
            || (score == partLowestScore && v.ageStamp < voices[activeVoices[partLowestEntry].voice].ageStamp)) {
            partLowestScore = score;
            partLowestEntry = i;
        }
        if (fading)
            continue;
        if (releasing) {
            if (v.ampLevel < partQuietestLevel) {
                partQuietestLevel = v.ampLevel;
                partQuietest = i;
            }
        } else {
            // Loudest voice of the part that is still held; it serves as the yardstick for the
            // part's quiet releasing voices.
            loudest = std::max(loudest, v.ampLevel);
        }
    }

    // 4, 5. A free voice, or a victim.
    int32_t victim;
    // The part may grow while it is under its limit and has no releasing voice below 1 % of its
    // loudest one. With the loudest at 0.8, a release tail at 0.005 lies under 0.008 and is reused
    // even though free voices remain.
    if (count < parts[p]->voiceLimit && partQuietestLevel >= 0.01f * loudest) {
        // A free voice is used only when no quiet releasing voice exists; otherwise that voice is
        // replaced first.
        if (quietest < 0 && activeCount < polyphony)
            return VortaNotes::insertFree(*this, p);
        victim = quietest >= 0 ? quietest : lowestScoreEntry;
    } else if (partQuietest >= 0) {
        // At the limit the order is the part's own quiet voice, then a quiet one of another part,
        // then the part's lowest score, and at last entry 0.
        victim = partQuietest;
    } else if (quietest >= 0) {
        victim = quietest;
    } else if (partLowestEntry >= 0) {
        victim = partLowestEntry;
    } else {
        victim = 0;
    }

    // 6. Soft steal: the victim fades out while the new voice waits 32 samples.
    if (activeCount < polyphony + 6 && activeCount < kVoiceCount) {
        // The victim is faded before the insertion, which could move it to another index.
        fadeOutVoice(victim);
        const int32_t at = VortaNotes::insertFree(*this, p);
        activeVoices[at].startOffset = kControlBlock;
        return at;
    }

    // 7. Hard steal: the victim's entry moves to its new place and restarts at once.
    const ActiveVoiceEntry taken = activeVoices[victim];
    std::copy(activeVoices + victim + 1, activeVoices + activeCount, activeVoices + victim);
    --activeCount;
    int32_t at = 0;
    while (at < activeCount && activeVoices[at].partSlot <= p)
        ++at;
    std::copy_backward(activeVoices + at, activeVoices + activeCount, activeVoices + activeCount + 1);
    activeVoices[at] = taken;
    activeVoices[at].partSlot = static_cast<int8_t>(p);
    activeVoices[at].startOffset = 0;
    ++activeCount;
    return at;
}

void VQVorta::fadeOutVoice(int32_t i)
{
    voicesTouched();
    if (i < 0 || i >= activeCount)
        return;
    // Clearing the held byte keeps a later note-off from finding the voice. The entry itself stays
    // among the sounding ones while the voice fades.
    activeVoices[i].held = 0;
    VQVortaVoice& v = voices[activeVoices[i].voice];
    if (v.part)
        v.setEnvelopeStage(4, 4);
    // The new stamp makes the voice the youngest, so among equal scores allocateVoice takes other
    // voices first.
    v.ageStamp = ageCounter++;
}

int32_t VQVorta::pickMonoKey(VQVortaElement* p, int32_t mode)
{
    // A key counts only if neither the part's table nor the engine's has a zero for it, so a mono
    // part never falls back to a key it could not play. The index is clamped to the 128 entries of
    // the tables.
    auto qualifies = [&](int32_t key) {
        key = std::clamp(key, 0, 127);
        return static_cast<int32_t>(p->keyTable[key]) * engineKeyTable[key] != 0;
    };
    // Walks the held keys in the order the mode prefers: upwards, downwards, oldest press first or
    // newest press first. The first playable key wins. An unknown mode or no playable key gives
    // -1.
    const int32_t n = heldCount;
    for (int32_t i = 0; i < n; ++i) {
        int32_t key;
        switch (mode) {
        case MonoPriority::LowNote: key = heldAscending[i]; break;
        case MonoPriority::HighNote: key = heldAscending[n - 1 - i]; break;
        case MonoPriority::FirstNote: key = heldByPress[i]; break;
        case MonoPriority::LastNote: key = heldByPress[n - 1 - i]; break;
        default: return -1;
        }
        if (qualifies(key))
            return key;
    }
    return -1;
}

bool VQVorta::learnController(int32_t n, int32_t code)
{
    // These controller numbers cannot be learned; the call then returns false and changes nothing.
    static constexpr int32_t kReserved[] = {0, 6, 32, 98, 99, 100, 101, 120, 123, 126, 127};
    if (n < 0 || n > 127 || std::find(std::begin(kReserved), std::end(kReserved), n) != std::end(kReserved))
        return false;
    // A parameter has one controller at a time: when code was on controller 20 and 21 is learned,
    // 20 goes back to -1. What controller 21 did before is overwritten.
    for (int16_t& entry : ccMap)
        if (entry == code)
            entry = -1;
    ccMap[n] = static_cast<int16_t>(code);
    return true;
}

// ---------------------------------------------------------------------------------------
// Voice start and retrigger

// Random detune, key tracking and the unison spread of a voice's pitch.
float VortaNotes::newPitchTarget(VQVorta& e, const VQVortaVoice& v)
{
    const VQVortaElement& part = *v.part;
    // Places the numbered voices around the centre: with unisonScale at 0.5, numbers 1, 2 and 3
    // give -0.5, 0 and 0.5. Number 0, a voice without unison, stays at 0.
    const float spread = v.unisonNumber != 0 ? static_cast<float>(v.unisonNumber - 1) * part.unisonScale - 0.5f : 0.0f;
    // The difference of two draws centres on zero and makes small detunes more likely than large
    // ones. The draws are separate statements because C++ would leave their order open inside one
    // expression.
    const int32_t r1 = e.random.next();
    const int32_t r2 = e.random.next();
    return static_cast<float>(r1 - r2) * (1.0f / 32768.0f) * part.randomDetune + part.keyTracking * v.keyPitch
           + spread * part.unisonDetune * static_cast<float>(part.unisonCount);
}

void VQVorta::startVoice(int32_t k, int32_t c, int32_t velocityIn, float gain, int32_t p, int32_t entryIndex,
                         int32_t unisonNumber)
{
    // Sets up the voice of an entry that allocateVoice has just returned. The steps share one
    // random generator, so moving a draw changes the values that the later steps receive.
    voicesTouched();
    ActiveVoiceEntry& entry = activeVoices[entryIndex];
    VQVortaElement& part = *parts[p];
    VQVortaVoice& v = voices[entry.voice];
    const int32_t noteVelocity = std::clamp(velocityIn, 1, 127);

    // 1. The entry.
    entry.partSlot = static_cast<int8_t>(p);
    entry.group = static_cast<int8_t>(part.group);
    entry.key = static_cast<int8_t>(k);
    entry.held = static_cast<uint8_t>(k);

    // 2. The voice.
    v.part = &part;
    v.maxRatio = 1.0f;
    v.basePitch = part.middleCLog;
    v.wavePosition = 0.0f;
    v.lfoBufferStart = lfoBuffer.get();
    v.lfoBufferRead = lfoBuffer.get();
    v.unisonNumber = unisonNumber;

    // 3. The global LFOs restart as their modes say.
    const bool firstKey = heldCount <= 1;
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t mode = lfoSyncMode[i];
        // The two LFOs treat mode 3 differently: the first restarts with each voice, the second
        // only on a first key.
        const bool restart = i == 0 ? (mode == 1 && firstKey) || mode == 2 || mode == 3
                                    : mode == 2 || ((mode == 1 || mode == 3) && firstKey);
        if (!restart)
            continue;
        // Settings from 0 to 0.9 cover the full cycle, as 0.9 * 1.1111 is 1; above 0.9 the start
        // phase is random.
        const float phase = lfoStartPhase[i] > 0.9f ? unitDraw(random) : lfoStartPhase[i] * 1.1111f;
        globalLfo[i].reset(phase, lfoShape[i], static_cast<float>(toInt(lfoDelay[i] * sampleRate)));
    }

    // 4. The voice LFO.
    v.lfo.value = unitDraw(random);
    const float lfoPhase = part.lfoPhase > 0.9f || part.lfoSync == 0 ? unitDraw(random) : part.lfoPhase * 1.1111f;
    v.lfo.reset(lfoPhase, part.lfoShape, static_cast<float>(toInt(part.lfoDelay * sampleRate)));
    v.lfoRate = part.lfoSync > 2 ? part.lfoSyncedRate * static_cast<float>(tempo) : part.lfoFreeRate;
    v.lfoSpeed = 1.0f;
    v.env1Speed = 1.0f;
    v.globalLfo1 = 0.0f;
    v.globalLfo2 = 0.0f;
    v.lfoOutput = 0.0f;

    // 5. Constants, a random value, controller snapshots, gain and age.
    v.zero = 0.0f;
    v.one = 1.0f;
    v.randomValue = bipolarDraw(random);
    v.sustainValue = static_cast<float>(sustain);
    v.pressureAtStart = pressure;
    v.softPedalAtStart = softPedal;
    v.bendAtStart = bend;
    v.modWheelAtStart = modWheel;
    v.knobAtStart = knobOutput[kKnobCount - 1];
    // Kept because retriggerVoice works out the amplitude peak anew from it and is given no gain
    // of its own.
    v.startGain = gain;
    v.ageStamp = ageCounter;

    // 6, 7, 8. Tuning, key pitch and velocity.
    const float t = keyTuningCents(k, &v.tuningValue);
    // Counts cents from key 60 and then scales them: key 72 without transposition, offset or
    // special tuning gives 1200 cents.
    v.keyPitch = (static_cast<float>((k + transposeSemitones - 60) * 100 + c) + t) * kCent;
    v.modulatedPitch = 0.0f;
    v.velocity = part.velocityOn ? static_cast<float>(noteVelocity - 1) * kVelocityScale - 1.0f : 0.0f;

    // 9. Start delay.
    int32_t delay = 0;
    switch (part.delayMode) {
    case DelayMode::Time: {
        const float s = timeCurve(part.delayTime);
        const float T = s * (1.0f + part.delayRandom * bipolarDraw(random));
        // Positive delayVelocity shortens the delay of hard notes: 0.5 at full velocity halves it.
        // The result is held at zero or above, because negative delays have a meaning of their
        // own.
        delay = std::max(0, toInt(static_cast<double>(T - T * part.delayVelocity * v.velocity) * sampleRate));
        break;
    }
    case DelayMode::TempoDivision: {
        const double rate = static_cast<double>(tempoDivisionRate(1.0f - part.delayTime)) * quarterNotesPerSample;
        // The rate is in cycles per sample, so its inverse is the delay in samples. A rate of zero
        // would divide by zero and means no delay.
        delay = rate > 0.0 ? std::max(0, toInt(1.0 / rate)) : 0;
        break;
    }
    // A negative delay marks a voice that waits for its key release; releaseEntry sets it to 0.
    case DelayMode::KeyRelease: delay = -1; break;
    default: break;
    }
    // Adds the wait for a stolen voice's fade. The release marker must stay negative: -1 plus 32
    // would become an ordinary delay, and the voice would start by itself.
    if (delay >= 0)
        delay += entry.startOffset;
    v.startDelay = delay;

    // 10, 11, 12. Pitch.
    v.pitchSource = part.bendOn ? &pitchOffsetLog : &fineTuneLog;
    v.pitchTarget = VortaNotes::newPitchTarget(*this, v);
    if (std::abs(c) > 99 && part.bendOn)
        v.pitchTarget += static_cast<float>(c) * kCent;
    v.glidePitch = v.pitchTarget;

    // 13. Glide start.
    int32_t glide = part.glideMode;
    // The engine-wide glide mode overrides the part's own only for parts that allow it, and only
    // for these three values.
    if (part.controllerScaling) {
        switch (glideModeGlobal) {
        case GlideKind::None: glide = GlideKind::None; break;
        case GlideKind::Legato: glide = GlideKind::Legato; break;
        case GlideKind::Always: glide = GlideKind::Always; break;
        default: break;
        }
    }
    bool glides = glide == GlideKind::Always;
    // A legato glide needs another held key that the engine table lets sound; a silent key does
    // not count.
    if (glide == GlideKind::Legato)
        for (int32_t i = 0; i < heldCount && !glides; ++i)
            glides = heldByPress[i] != k && engineKeyTable[std::clamp<int32_t>(heldByPress[i], 0, 127)] != 0;
    // The source is read before the line below replaces it with this note's pitch. In the other
    // order a note would glide from itself.
    if (glides)
        v.glidePitch = part.glideSource;
    part.glideSource = v.pitchTarget;

    // 14. A start-pitch offset that can follow velocity.
    if (part.glideMode != 0)
        v.glidePitch += ((1.0f - std::fabs(part.glideStartVelocity)) + part.glideStartVelocity * v.velocity)
                        * part.glideStartOffset;

    // 15. Shared start values: offsets, filter, peaks and envelopes.
    v.waveOffset = part.waveVelocity * v.velocity + part.waveKeyFollow * v.keyPitch
                   + bipolarDraw(random) * part.waveRandom;
    v.lowState = v.bandState = v.highOut = v.previousInput = v.stage2Low = v.stage2Band = 0.0f;
    v.secondLowState = v.secondBandState = v.secondHighOut = v.secondPreviousInput = 0.0f;
    v.secondStage2Low = v.secondStage2Band = v.secondSpare = 0.0f;
    v.resonanceEnergy = 0.0f;
    v.tapInvert = 0;
    v.stage2Ratio = 0.63f;
    v.dampingCeiling = 0.77f;
    v.coupledCoefficient = 1;
    // The taps choose which filter state is read as the output, one for each of the two filter
    // sets. They start on the constant zero, so a filter type without a case of its own has a
    // silent tap.
    v.outputTap = &v.zero;
    v.secondTap = &v.zero;
    switch (part.filterType) {
    case VoiceFilter::FourPoleLowPass:
        v.outputTap = &v.stage2Low;
        v.secondTap = &v.secondStage2Low;
        break;
    case VoiceFilter::TwoPoleLowPass:
        v.outputTap = &v.lowState;
        v.secondTap = &v.secondLowState;
        break;
    case VoiceFilter::FourPoleBandPass:
        v.outputTap = &v.stage2Band;
        v.secondTap = &v.secondStage2Band;
        break;
    case VoiceFilter::TwoPoleBandPass:
        v.outputTap = &v.bandState;
        v.secondTap = &v.secondBandState;
        break;
    case VoiceFilter::HighPass:
        v.outputTap = &v.highOut;
        v.secondTap = &v.secondHighOut;
        v.dampingCeiling = 0.3f;
        break;
    case VoiceFilter::InvertedBandPass:
        v.outputTap = &v.bandState;
        v.secondTap = &v.secondBandState;
        v.tapInvert = 1;
        v.dampingCeiling = 0.5f;
        break;
    case VoiceFilter::InvertedHighPass:
        v.outputTap = &v.highOut;
        v.secondTap = &v.secondHighOut;
        v.tapInvert = 1;
        v.dampingCeiling = 0.5f;
        break;
    case VoiceFilter::UncoupledLowPass:
        v.outputTap = &v.lowState;
        v.secondTap = &v.secondLowState;
        v.coupledCoefficient = 0;
        break;
    default: v.tapInvert = 1; break; // no filter: twice the input
    }
    // Full velocity leaves the cutoff where it is, and softer notes lower it when cutoffVelocity
    // is positive. The random part is centred on zero.
    v.cutoffOffset = (v.velocity - 1.0f) * part.cutoffVelocity * 6.93147182f
                     + (static_cast<float>(random.next()) * 0.000423063466f - 6.93147182f) * part.cutoffRandom;
    v.resonanceOffset = v.velocity * part.resonanceVelocity;
    // Near full resonance the band states start at 2 instead of 0, because a filter at rest
    // without input would stay silent. This must come after the states were cleared above.
    if (v.resonanceOffset + part.resonance > 0.98f) {
        v.bandState = 2.0f;
        v.stage2Band = 2.0f;
    }
    const float spread = unisonNumber != 0 ? static_cast<float>(unisonNumber - 1) * part.unisonScale - 0.5f : 0.0f;
    // Adds key follow, a random share, the alternation from the parity of triggerCount, which
    // gives -0.5 or 0.5, and the unison spread.
    v.panOffset = part.panKeyFollow * v.keyPitch + bipolarDraw(random) * part.panRandom
                  + (static_cast<float>(part.triggerCount & 1) - 0.5f) * part.panAlternate + spread * part.unisonSpread;
    v.ampPeak = amplitudePeak(noteVelocity, gain, part.ampPeakVelocity);
    // Lowers each unison voice as their number grows: one additional voice gives 36 * 0.0067 + 0.6
    // = 0.84, and seven give 0.6.
    v.velocityGain = unisonNumber != 0 && part.unisonCount != 0
                         ? static_cast<float>((part.unisonCount - 7) * (part.unisonCount - 7)) * 0.0067f + 0.6f
                         : 1.0f;
    v.env1Level = part.envLevel[0];
    v.setEnvelopeStage(1, 0);
    v.filterEnvPeak = filterPeak(v.velocity, part.filterPeakVelocity);
    v.filterEnvLevel = 0.0f;
    v.setEnvelopeStage(3, 0);
    v.ampLevel = 0.0f;
    v.setEnvelopeStage(4, 0);
    v.leftGain = v.rightGain = 0.0f;
    v.leftStep = v.rightStep = 0.0f;

    // 16. Modulation slots.
    v.modSlotCount = std::clamp(part.modSlotCount, 0, kModSlotCount);
    for (int32_t s = 0; s < v.modSlotCount; ++s) {
        const VortaModSlot& slot = part.modSlots[s];
        ModOperator& op = v.modOperators[s];
        op.input = modulationSource(slot.source, v);
        op.via = modulationSource(slot.operation, v);
        op.target = v.modulationTarget(slot.destination);
        op.take(slot);
    }
    v.modStampSeen = part.modChangeStamp;

    // 17. The kind's set-up.
    bool playable = false;
    v.renderKind = RenderKind::None;
    v.contentCode = 0;
    v.contentData = nullptr;
    if (part.partType == PartType::Drawbar) {
        // Highest percussion level among the other held drawbar voices, or -1 when there are none.
        // setupDrawbar receives it, so the new note can take account of percussion already
        // running.
        float running = -1.0f;
        for (int32_t i = 0; i < activeCount; ++i) {
            if (i == entryIndex || activeVoices[i].held == 0)
                continue;
            const VQVortaVoice& other = voices[activeVoices[i].voice];
            if (other.renderKind == RenderKind::Drawbar)
                running = std::max(running, other.percLevel);
        }
        playable = v.setupDrawbar(k + transposeSemitones, noteVelocity, running, globals[Global::PercussionGain],
                                  random);
    } else if (part.partType == PartType::SampleMap) {
        playable = v.setupSample(heldCount, transposeSemitones, random);
    } else if (part.partType == PartType::Wavetable) {
        playable = v.setupWavetable(random);
    } else if (part.partType == PartType::FM) {
        playable = v.setupFM(k + transposeSemitones, random);
    } else if (part.partType == PartType::Analog) {
        playable = v.setupAnalog(random);
    }
    // Turns the voice down as it leaves the centre: no change at 0.5, and 1 - 0.5 * 0.5858 = 0.707
    // at either edge.
    v.velocityGain *= 1.0f - std::min(std::fabs(v.panOffset + part.pan - 0.5f), 0.5f) * 0.5858f;

    // 18. Instant attack.
    if (part.ampAttack < 0.0005f && part.instantAttack > 0.01f) {
        v.setEnvelopeStage(4, 1);
        const float Q = v.evaluateAmplitudeModulation() * part.levelScaled * v.ampPeak * part.instantAttack * 8000.0f
                        * (0.0005f - part.ampAttack);
        // Left takes what right leaves, so the two gains add up to Q.
        v.rightGain = Q * (part.pan + v.panOffset);
        v.leftGain = Q - v.rightGain;
        // An analogue tone's filter starts charged as well.
        if (part.partType == PartType::Analog) {
            v.stage2Low = Q;
            v.lowState = Q;
            v.bandState += Q;
            v.stage2Band += Q;
        }
    }

    // 19, 20, 21. Part values, the first control update at the first sample, glide rate.
    v.changeCountSeen = part.changeCount;
    v.refreshFromElement();
    v.smoothCountdown = 0;
    v.cutoffBase = part.cutoff + v.cutoffOffset;
    v.filterEnvAmount = part.filterEnvAmount;
    v.controlCountdown = 0;
    // Velocity scales the glide rate exponentially: with glideVelocity at 1, full velocity makes
    // it about 2.7 times as large. The result is capped at 1.
    v.glideCoefficient = std::min(std::exp(part.glideVelocity * v.velocity) * part.glideRate, 1.0f);

    if (!playable) {
        // No renderer or no playable data: the voice is taken out at the next block.
        v.renderKind = RenderKind::None;
        v.releaseState = ReleaseState::Released;
        v.ampLevel = 0.0f;
        v.leftGain = v.rightGain = 0.0f;
    }
}

void VQVorta::retriggerVoice(int32_t k, int32_t c, int32_t velocityIn, int32_t entryIndex, int32_t mode)
{
    // Gives a sounding voice a new key without allocating. Mode 0 is a full restart with new
    // velocity and age. Mode 1 restarts envelope 1, the amplitude and filter envelopes and
    // possibly the LFO, mode 2 the last two envelopes, and mode 3 the filter envelope alone. Other
    // modes change only key, pitch and glide.
    voicesTouched();
    ActiveVoiceEntry& entry = activeVoices[entryIndex];
    VQVortaVoice& v = voices[entry.voice];
    if (!v.part)
        return;
    VQVortaElement& part = *v.part;
    const int32_t noteVelocity = std::clamp(velocityIn, 1, 127);

    // 1, 2, 3. Key, key pitch and a new pitch target.
    entry.key = static_cast<int8_t>(k);
    entry.held = static_cast<uint8_t>(k);
    const float t = keyTuningCents(k, nullptr);
    v.keyPitch = (static_cast<float>((k + transposeSemitones - 60) * 100 + c) + t) * kCent;
    v.pitchTarget = VortaNotes::newPitchTarget(*this, v);
    if (std::abs(c) >= 100 && part.bendOn)
        v.pitchTarget += static_cast<float>(c) * kCent;
    part.glideSource = v.pitchTarget;

    // 4. Jump or glide.
    const int32_t L = part.glideMode;
    bool jumps;
    // The engine-wide mode decides if the part allows it and it is not set to follow the part. In
    // legato, mode 0 jumps because a full restart is not a tied note.
    if (part.controllerScaling && glideModeGlobal != GlideKind::AsPart) {
        jumps = glideModeGlobal == GlideKind::None || (glideModeGlobal == GlideKind::Legato && mode == 0);
    } else {
        jumps = L <= 1 || (L == 2 && mode == 0);
    }
    // Without the jump glidePitch keeps its present value, and the voice travels from there to the
    // new target.
    if (jumps)
        v.glidePitch = v.pitchTarget;

    // 5, 6, 7. Velocity, snapshots and peaks, glide rate.
    const float velocity = part.velocityOn ? static_cast<float>(noteVelocity - 1) * kVelocityScale - 1.0f : 0.0f;
    // A tied note keeps the velocity, the peaks and the age of the note it continues.
    if (mode == 0) {
        v.velocity = velocity;
        v.sustainValue = static_cast<float>(sustain);
        v.pressureAtStart = pressure;
        v.softPedalAtStart = softPedal;
        v.ageStamp = ageCounter;
        v.ampPeak = amplitudePeak(noteVelocity, v.startGain, part.ampPeakVelocity);
        v.filterEnvPeak = filterPeak(velocity, part.filterPeakVelocity);
    }
    // Uses the velocity of the new key even in the modes that leave the voice's own velocity
    // unchanged.
    if (part.glideMode != 0)
        v.glideCoefficient = std::min(std::exp(part.glideVelocity * velocity) * part.glideRate, 1.0f);

    // 8. Restarts by mode.
    if (mode < 0 || mode > 3)
        return;
    if (mode <= 1) {
        // Only this sync mode restarts the voice's LFO here; in the others it runs on through the
        // new key.
        if (part.lfoSync == 2) {
            v.lfo.value = unitDraw(random);
            const float phase = part.lfoPhase > 0.9f ? unitDraw(random) : part.lfoPhase * 1.1111f;
            v.lfo.reset(phase, part.lfoShape, static_cast<float>(toInt(part.lfoDelay * sampleRate)));
        }
        v.env1Level = part.envLevel[0];
        v.setEnvelopeStage(1, 0);
    }
    if (mode <= 2) {
        // Unlike startVoice, this method does not set ampLevel to zero first.
        v.setEnvelopeStage(4, -1);
        if (mode == 0 && part.partType == PartType::Analog && part.ampAttack < 0.0005f && part.instantAttack > 0.01f) {
            v.setEnvelopeStage(4, 1);
            const float E = part.levelScaled * v.ampPeak * part.instantAttack * 8000.0f * (0.0005f - part.ampAttack);
            // The charge is added to the filter states, where startVoice sets the low-pass ones
            // outright: this filter is already running, and replacing its state would break off
            // the sound in it.
            v.lowState += E;
            v.bandState += E;
            v.stage2Low += E;
            v.stage2Band += E;
        }
    }
    // Reached by each of the modes 0 to 3, after the check above has turned the others away.
    v.setEnvelopeStage(3, -1);
}
