#pragma once
// A monophonic bassline synthesizer ("VintageBassline"): one band-limited sawtooth that
// bends towards a pulse, a sub-octave square, exponential glide between legato notes, a
// resonant low-pass with a decaying envelope, accent on loud notes, an output drive of two
// characters and a sound randomizer for the editor ('rand'). One voice, no voice pool: it
// renders mono and adds it into both outputs with a pan.
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks, the audio thread derives its working values at its next MIDI event or block. The
// display frame ('CADs') is handed to the editor through an atomic.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/MonoNoteStack.h"
#include "engine/dsp/BandLimitedStep.h"
#include "framework/vqDSP.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

class VintageBasslineRandomizer;

class VintageBassline : public DeclaredModule<VintageBassline, vqDSP> {
public:
    enum Parameter : int32_t {
        Wave,
        Sub,
        Glide,
        Cutoff,
        Reso,
        EnvMod,
        Invert,
        Decay,
        AccentDecay,
        AccentLevel,
        Drive,
        DriveType,
        Level,
        kParameterCount
    };

    VintageBassline(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~VintageBassline() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Stores and marks the value; the next randomize opens a new series.
    void setParameter(int32_t index, float value) override;
    // 'rand' the randomizer; 'CADi' five int32 describing the display; 'CADs' the display frame.
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    VintageBasslineRandomizer* randomizer() const { return m_randomizer.get(); }
    // 1..48 while a key is held or less than half a second after the last went up, else 0.
    int32_t displayFrame() const { return m_displayFrame.load(std::memory_order_relaxed); }

private:
    void noteOn(const uint8_t* event, bool extended);
    void releaseKey(uint8_t key);
    float targetIncrement(int32_t key, float pitch) const;
    void updateDisplay();

    std::unique_ptr<VintageBasslineRandomizer> m_randomizer;

    // Derived (f = 1 / sample rate).
    float m_f = 1.0f / 44100.0f;
    float m_waveLevel = 1.0f; // L
    float m_click = 0.99f;    // K
    float m_subLevel = 0.0f;
    float m_glideCoefficient = 0.0f;
    float m_cutoff = 0.01f;   // C
    float m_resonance = 0.5f; // R
    float m_envelopeAmount = 0.0f;
    float m_decayCoefficient = 0.0f;
    float m_accentDecayCoefficient = 0.0f;
    float m_accentLevel = 1.5f;
    float m_driveTarget = 1.0f;
    float m_clipLimit = 40.0f;
    bool m_bright = false;
    float m_levelTarget = 0.0f; // G, before the volume
    float m_smoothingFraction = 1.0f;

    // Running state.
    MonoNoteStack m_notes;
    float m_targetIncrement = 0.0f;
    float m_increment = 0.0f;
    float m_bend = 0.5f;
    float m_phase = 0.5f;
    float m_threshold = 0.5f;
    bool m_edgeDone = false;
    float m_sub = 0.0f;
    BandLimitedStepBuffer m_steps;
    float m_y = 0.0f;
    float m_filterEnvelope = 0.0f;
    const float* m_filterDecay = &m_decayCoefficient;
    float m_s1 = 0.0f, m_s2 = 0.0f, m_s3 = 0.0f;
    float m_ampEnvelope = 0.0f;
    float m_ampDecay = 1.0f;
    float m_gain = 0.0f;
    float m_gainCoefficient = 0.99f;
    float m_drive = 1.0f;
    float m_level = 0.0f;
    float m_volume = 1.0f;
    float m_dc = 0.0f;
    float m_pan = 0.5f;
    float m_panTarget = 0.5f;
    bool m_retrigger = false;
    bool m_glideFrom = false;
    float m_sinceKeyUp = 100.0f;
    float m_overshootDecay = 1.0f;
    float m_dcCoefficient = 0.01f;
    float m_panCoefficient = 0.005f;
    std::atomic<int32_t> m_displayFrame{0};
    int32_t m_displayAnswer = 0;
};

} // namespace Vesk::Z6
