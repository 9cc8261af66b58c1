#pragma once
// Notes for a resonance sound, as undamped piano strings ring along: when a key is struck,
// every held key at one of a set of intervals from it sounds a harmonic, at a level chosen
// per interval. The struck note itself is not passed on.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives its
// settings when it next handles an event.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/Z6MidiPart.h"

namespace Vesk::Z6 {

class SympatheticResonance : public DeclaredModule<SympatheticResonance, Z6MidiPart> {
public:
    static constexpr int32_t kParamCount = 10;
    static constexpr int32_t kParameterCount = kParamCount;
    static constexpr int32_t kLowestInterval = -24; // the level table covers -24..+23
    static constexpr int32_t kIntervals = 48;

    SympatheticResonance(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;

    // Level of the interval played key - held key; 0 outside the table.
    float level(int32_t interval) const;

private:
    HeldNotes m_held;
    float m_levels[kIntervals] = {};
};

} // namespace Vesk::Z6
