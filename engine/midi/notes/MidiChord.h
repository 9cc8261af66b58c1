#pragma once
// Turns every note-on into up to six notes, each with its own transposition, fine tuning
// and velocity offset. The key stays as played, so one note-off ends the whole chord at
// the instrument.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives its
// settings when it next handles an event.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6MidiPart.h"

namespace Vesk::Z6 {

class MidiChord : public DeclaredModule<MidiChord, Z6MidiPart> {
public:
    static constexpr int32_t kNotes = 6;
    static constexpr int32_t kParamsPerNote = 4; // On, Semi, Cent, Vel
    static constexpr int32_t kParamCount = kNotes * kParamsPerNote;
    static constexpr int32_t kParameterCount = kParamCount;

    MidiChord(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;

private:
    struct ChordNote {
        bool on = false;
        int32_t semitones = 0;
        float fineTune = 0.0f; // semitones, -1..+1
        int32_t velocityOffset = 0;
    };

    ChordNote& noteOf(int32_t index) { return m_notes[index / kParamsPerNote]; }

    ChordNote m_notes[kNotes];
};

} // namespace Vesk::Z6
