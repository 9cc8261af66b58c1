#pragma once
// The super-analogue synthesizer ("SuperAnalog"): per voice a stack of seven band-limited
// oscillators (one master, six detuned copies) that morph from sawtooth to square, with a
// sub-octave, into the synthesizer base's four-pole low-pass, under its envelopes,
// modulators and modulation matrix. Mono per voice, panned into both outputs.
//
// Threads as the synthesizer base.

#include "engine/instruments/synth/Z6Synth.h"

#include <cstdint>

namespace Vesk::Z6 {

class SuperAnalog : public DeclaredModule<SuperAnalog, Z6Synth> {
public:
    enum Own : int32_t { Detune = 0, Shape = 1, Sub = 2, Placeholder = 195 };

    SuperAnalog(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~SuperAnalog() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;

    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

protected:
    const vqParameterType* destinationList() const override;
    float* extraDestination(SynthVoice& voice, int32_t code) override;
    void startNote(const Z6NoteEvent& event, bool glide) override;

private:
    Random15 m_noteRandom{Random15::seedFor(0x53414E41u)}; // 'SANA'; restarted at prepare
    float m_detune = 0.5f;
    float m_shape = 0.0f;
    float m_subSquared = 0.0f;
};

} // namespace Vesk::Z6
