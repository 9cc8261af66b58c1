#pragma once
// An envelope-following square wave added to the dry signal ("DiodeClip"): each channel is
// band-limited by an input high-pass, an envelope follower gives the level and a comparator
// the polarity (against a smoothed, sample-held copy of the filtered input). The +-envelope
// wave is optionally computed at twice the rate through a small two-integrator filter, then
// shaped by an output high-pass and low-pass and mixed in at an adjustable level. The tail
// is one second.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the
// changes (and posts the filter designs) at its next block.

#include "engine/core/dsp/FilterSection.h"
#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/dsp/StageChain.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class DiodeClip : public DeclaredModule<DiodeClip, Z6Effect> {
public:
    enum Parameter : int32_t { InHP = 0, EnvRate, OutHP, OutLP, Wide, Solo, Oversampling, Level, kParameterCount };

    DiodeClip(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Samples per hold of the comparator's reference (1 up to 50 kHz).
    float holdPeriod() const { return m_holdPeriod; }

private:
    struct Channel {
        float envelope = 1e-8f;
        float held = 0, smoothed = 0;
        float previousComparison = 0;
        float z = 0, low1 = 0, band1 = 0, low2 = 0, band2 = 0;
    };

    void run(const float* const* in, float* const* out, int32_t frames);
    float filterStep(Channel& c, float v) const;
    // No filter design waits or glides.
    bool filtersSettled() const;

    FloatBuffer m_scratch[2];
    FilterSection m_inA, m_inB, m_outC, m_outD;
    StageChain m_chain;
    float m_envelopeCoefficient = 0;
    bool m_wide = false, m_oversampling = true;
    float m_dry = 1.0f;
    float m_levelTarget = 0, m_level = 0;
    int32_t m_holdCounter = 1, m_holdReload = 32;
    float m_phase = 0.5f, m_holdPeriod = 1.0f;
    float m_heldCoefficient = 0;
    Channel m_channels[2];
};

} // namespace Vesk::Z6
