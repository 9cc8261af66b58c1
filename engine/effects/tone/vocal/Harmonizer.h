#pragma once
// The MIDI harmonizer ("Harmonizer"): sings the audio input at the pitch of every held
// MIDI note. Each note takes a voice of the patch's pool that rebuilds the input from
// pitch-synchronous grains: grains start a whole number of input periods back from the
// newest input and follow each other at the input's rate times the note's interval from
// key 60 (middle C sings the input's own pitch); the speed a grain is read at sets the
// formants ("Formant", and "Key>Formant" for how far the key moves them). The input
// period comes from an autocorrelation estimate on a decimated mono mix. "Thru" adds the
// dry input; "Test" replaces the input with a sine.
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks, the audio thread derives at its next event or block.

#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/core/analysis/PitchEstimator.h"

#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

class Harmonizer : public DeclaredModule<Harmonizer, VoiceInstrument> {
public:
    enum Parameter : int32_t { Thru, Mode, Poly, Formant, KeyFormant, Test, kParameterCount };
    static constexpr int32_t kMinInterval = 43;

    Harmonizer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();
    ~Harmonizer() override;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // The voice fades out at its release rate and goes back to the pool once quiet.
    void releaseVoice(Z6Voice* voice, float* handover) override;

    // The input period in samples the voices follow.
    float period() const { return m_period; }
    int32_t decimation() const { return m_decimation; }

private:
    struct Head {
        int32_t index = 0; // a left sample of the ring
        float fraction = 0.0f;
    };
    struct Voice;

    void track(float left, float right);
    // Reads the interpolated frame at h and moves h toward older input by s frames.
    void readAndAdvance(Head& h, float s, float& left, float& right) const;
    bool renderVoice(Voice& v, float* outL, float* outR, int32_t frames);

    std::unique_ptr<float[]> m_ring;
    int32_t m_ringLength = 0, m_ringWrite = 0;

    int32_t m_decimation = 6, m_decimateCountdown = 1;
    TwoPathAllpass m_lowpass;
    int32_t m_historyLength = 162, m_historyWrite = 0;
    std::unique_ptr<float[]> m_history;
    AutocorrelationPeriodEstimator m_estimator;
    int32_t m_analyseCountdown = 1;
    float m_period = 24.5f;

    float m_thruTarget = 0.0f, m_thruNow = 0.0f, m_thruStep = 32.0f / 44100.0f;
    float m_formantLog = 0.0f, m_keyFormant = 1.0f;
    float m_bend = 1.0f;
    float m_testPhase = 0.0f, m_testStep = 0.0f;
};

} // namespace Vesk::Z6
