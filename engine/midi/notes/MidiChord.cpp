/*
 * Sends one altered copy of an incoming note-on for each chord note that is switched on, and lets
 * other events through unchanged. The parameter laws fill m_notes, and handleMidiEvent applies
 * pending changes before it builds the copies from them and hands each to the base class.
 */
#include "engine/midi/notes/MidiChord.h"

#include "engine/core/modules/NoteEvent.h"
#include "framework/ParameterType.h"

#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeOnOff kOnOff;
const vqParameterTypeInt kSemitones("%+d", "", -24, 48, 12);
const vqParameterTypeFloat kCents("%+.0f", "", -100.0f, 100.0f);
const vqParameterTypeInt kVelocity("%+d", "", -64, 128, 16);

// The fine tuning in semitones, -1..+1.
float fineTuneOf(float x) { return x * 2.0f - 1.0f; }

} // namespace

const MidiChord::Parameters& MidiChord::parameters()
{
    constexpr auto on = [](MidiChord& m, int32_t index, float x) { m.noteOf(index).on = kOnOff.toStep(x) > 0; };
    constexpr auto semi = [](MidiChord& m, int32_t index, float x) {
        m.noteOf(index).semitones = kSemitones.toStep(x);
    };
    constexpr auto cent = [](MidiChord& m, int32_t index, float x) { m.noteOf(index).fineTune = fineTuneOf(x); };
    constexpr auto cents = [](MidiChord&, float x) { return 100.0f * fineTuneOf(x); };
    constexpr auto vel = [](MidiChord& m, int32_t index, float x) {
        m.noteOf(index).velocityOffset = kVelocity.toStep(x);
    };
// noteOf divides the parameter index by 4, so the list must keep the four entries of a note
// together and in note order: index 9, "Semi3", gives m_notes[2].
#define CHORD_NOTE(n, onValue, semiValue) \
    Param("On" #n, "Note " #n, &kOnOff, onValue).law(on).unclamped().appliedThrough(&kOnOff), \
        Param("Semi" #n, "Note " #n " Semi", &kSemitones, semiValue) \
            .law(semi) \
            .unclamped() \
            .appliedThrough(&kSemitones), \
        Param("Cent" #n, "Note " #n " Cents", &kCents, 0.5f).law(cent).unclamped().applied(cents), \
        Param("Vel" #n, "Note " #n " Vel", &kVelocity, 0.5f).law(vel).unclamped().appliedThrough(&kVelocity)
    // The defaults make a minor triad on the played key.
    static constexpr Parameters kList{
        CHORD_NOTE(1, 1.0f, 0.5f), CHORD_NOTE(2, 1.0f, 0.56f), CHORD_NOTE(3, 1.0f, 0.65f),
        CHORD_NOTE(4, 0.0f, 0.5f), CHORD_NOTE(5, 0.0f, 0.5f),  CHORD_NOTE(6, 0.0f, 0.5f),
    };
#undef CHORD_NOTE
    return kList;
}

MidiChord::MidiChord(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    applyAll();
}

bool MidiChord::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    applyAll();
    return true;
}

bool MidiChord::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    applyPending();
    if ((bytes[0] & 0xF0) != EventKind::NoteOn) {
        Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
        return true;
    }
    Z6NoteEvent in;
    std::memcpy(in.bytes(), bytes, 32);
    for (const ChordNote& n : m_notes) {
        if (!n.on)
            continue;
        // Starts from the untouched input each time, so that offsets do not add up from one chord
        // note to the next. A transposition already on the event is kept, as the new one is added
        // to it.
        Z6NoteEvent e = in;
        e.transpose = in.transpose + n.semitones;
        e.pitchOffset = in.pitchOffset + n.fineTune;
        const int32_t v = in.velocity + n.velocityOffset;
        // Summed as int and held to 1..127: 100 + 40 gives 127, and 10 - 20 gives 1, not 0, which
        // MIDI reads as a release.
        e.velocity = static_cast<uint8_t>(v < 1 ? 1 : (v > 127 ? 127 : v));
        Z6MidiPart::handleMidiEvent(e.bytes(), offset, fromHost);
    }
    // With all six notes off the note-on goes nowhere, yet counts as taken.
    return true;
}

} // namespace Vesk::Z6
