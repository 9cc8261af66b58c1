#pragma once
// The tuning reference ("TuningReference"): a steady tone on a chosen note, tuned from a
// reference pitch for A (note 69), added to the first two outputs. The waveform is the
// cubic x - x^3 of a -1..1 phase at low pitches and blends into a sine of the same peak
// between 0.01 and 0.06 of the sample rate. The engine's stop message switches it off.
//
// Threads: setParameter and setData from any thread store and mark; the audio thread derives
// at the start of its next block.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class TuningReference : public DeclaredModule<TuningReference, Z6Effect> {
public:
    enum Parameter : int32_t { Reference = 0, Note, Level, On, kParameterCount };

    TuningReference(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // 'Z6zz' (the engine's stop message) switches the tone off; every other id answers false.
    bool setData(int32_t id, const void* data, int32_t length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The tone's frequency in Hz as the parameters set it.
    float frequency() const { return m_increment * 0.5f * sampleRate; }

private:
    float m_phase = 0.0f, m_increment = 0.0f;
    float m_target = 0.0f, m_level = 0.0f;
};

} // namespace Vesk::Z6
