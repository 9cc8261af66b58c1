#pragma once
// A small polyphonic FM instrument ("FMSynth"): per voice a sine-like carrier whose
// frequency two sine-like modulators move, at integer-plus-fine ratios of the carrier, the
// second with a decaying level; a held note never fades, a note-off fades it exponentially.
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks, the audio thread derives the ratios and depths at its next event or block.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/VoiceInstrument.h"

#include <cstdint>

namespace Vesk::Z6 {

class FMSynth : public DeclaredModule<FMSynth, VoiceInstrument> {
public:
    enum Parameter : int32_t {
        M1Ratio,
        M1Fine,
        M1Depth,
        M1VelSens,
        M2Ratio,
        M2Fine,
        M2Depth,
        M2VelSens,
        kParameterCount
    };

    FMSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~FMSynth() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    void takePending();
    // A voice for the key as pressed, sounding at pitch n (semitones, 69 = A 440).
    void startNote(int32_t pressed, float n, int32_t velocity);

    float m_ratio1 = 2.0f, m_depth1 = 0.04f, m_ratio2 = 16.0f, m_depth2 = 0.25f;
    float m_velSens1 = 0.5f, m_velSens2 = 0.5f;                                     // as the notes take them
    float m_depthScale = 1.0f, m_envelope2Factor = 0.999f, m_releaseFactor = 0.99f; // for the rate
    int32_t m_changeCount = 0;
};

} // namespace Vesk::Z6
