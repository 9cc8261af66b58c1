#pragma once
// The two-mode vocoder ("Vocoder", and the same engine as "MIDIVocoder"): one input channel
// is the modulator (a voice), the other the carrier (a synthesizer). "Analog" is a channel
// vocoder of 4 to 24 band-pass pairs whose modulator envelopes scale the carrier bands;
// "Digital" analyses 720-sample blocks of the modulator into a 48th-order all-pole model
// through which the carrier is filtered (two block streams offset by half a block,
// crossfaded). Both run at a decimated rate (about 22 kHz) and add the modulator's and the
// carrier's top octaves back at the full rate. Mono output on both channels.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its values (and designs the bands) at the start of its next block.

#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/dsp/LatticeFilter.h"

#include <cstdint>

namespace Vesk::Z6 {

class Vocoder : public DeclaredModule<Vocoder, Z6Effect> {
public:
    enum Parameter : int32_t {
        Modulator = 0,
        Mode,
        Bands,
        LowBand,
        HighBand,
        LogLin,
        Resonance,
        Attack,
        Release,
        Formant,
        ModMix,
        ModHigh,
        VocMix,
        VocHigh,
        CarMix,
        kParameterCount,
    };
    static constexpr int32_t kMaxBands = 24;
    static constexpr int32_t kBlock = 720;
    static constexpr int32_t kOrder = 48;

    Vocoder(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The centre of band b (angular frequency per decimated sample) after the last design.
    float bandAngle(int32_t b) const { return m_bandAngle[b]; }
    int32_t decimation() const { return m_decimation; }

private:
    struct Band {
        float g = 0, g2 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, d = 0;
        float h = 0, h2 = 0, m1 = 0, m2 = 0, m3 = 0, m4 = 0, envelope = 0, attack = 0, release = 0;
    };
    void designBands();
    void clearBand(Band& band);
    void clearRunningState();
    void releaseThroughSilence(int32_t frames);
    void lpcBlock(float* modulator, float* carrier);
    // The envelopes step once per band update, every m_decimation samples; their times were
    // voiced where that is every second sample (44.1 and 48 kHz). At 96 kHz an update comes
    // every fourth sample, so each step covers twice the time there, or they would follow
    // half as fast.
    float envelopeSteps() const { return 0.5f * static_cast<float>(m_decimation); }

    bool m_modulatorRight = false;
    bool m_digital = false;
    int32_t m_bandCount = 14, m_activeBands = 0;
    bool m_dirty = true;
    float m_low = 0, m_high = 0, m_blend = 0, m_damping = 0.15f, m_attack = 0, m_release = 0, m_ratio = 1;
    float m_modMix = 0, m_modHigh = 0, m_vocMix = 0.3f, m_vocHigh = 125.0f, m_carMix = 0, m_normaliser = 1;
    float m_preEmphasis = 0, m_preState = 0;
    float m_highEnvelope = 0;
    int32_t m_decimation = 2, m_countdown = 2;
    float m_held = 0, m_previousU = 0, m_previousV = 0, m_guard = 1e-8f;
    TwoPathAllpass m_filterA, m_filterB, m_filterC;
    Band m_bands[kMaxBands];
    float m_bandAngle[kMaxBands] = {};

    float m_carrierA[kBlock] = {}, m_carrierB[kBlock] = {}, m_modulatorA[kBlock] = {}, m_modulatorB[kBlock] = {};
    float m_window[kBlock] = {};
    float m_resampled[2 * kBlock] = {};
    int32_t m_positionA = 0, m_positionB = kBlock / 2;
    LatticeFilter m_lattice;
    float m_coefficients[kOrder] = {};
    float m_gain = 0.0f;
    int32_t m_bandClear = 0, m_bufferClear = 0;
};

} // namespace Vesk::Z6
