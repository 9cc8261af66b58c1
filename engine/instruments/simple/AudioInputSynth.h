#pragma once
// Plays the host's audio input through notes ("AudioInputSynth"): each note opens a voice
// that passes the input through an amplitude envelope in one of three modes, "Gate" (the
// input itself), "Ring" (ring-modulated by a sine at the note's pitch) or "Reso" (through a
// resonant band-pass tuned to the note), with a velocity-scaled level and a pan. A smoothed
// "Thru" level adds the unprocessed input. The input can also be noise of its own.
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks, the audio thread derives at its next event or block. The meter values the editor
// reads (ids 14, 15, 'CADs') are atomics; reading the meter halves the held peak.

#include "engine/core/base/Random15.h"
#include "engine/core/dsp/Envelope.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/VoiceInstrument.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

class Z6StreamManager;

class AudioInputSynth : public DeclaredModule<AudioInputSynth, VoiceInstrument> {
public:
    enum Parameter : int32_t {
        Pitch,
        Fine,
        Polyphony,
        Input,
        Mode,
        Thru,
        Attack,
        Hold,
        Decay,
        Sustain,
        Release,
        Level,
        VelSens,
        kParameterCount
    };
    enum InputChoice : int32_t { Stereo, Left, Right, Noise };
    enum ModeChoice : int32_t { Gate, Ring, Reso };
    static constexpr int32_t kMeterId = 14;
    static constexpr int32_t kGainSumId = 15;

    AudioInputSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~AudioInputSynth() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // 'Z6zz': the thru stays silent from then on.
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // The pool takes a voice: it is muted with the envelope's fast fade.
    void releaseVoice(Z6Voice* voice, float* handover) override;

    float currentThru() const { return m_thru; }

private:
    // The thru's silencing, then the changes marked since the last event or block.
    void takePending();
    void updatePitch();
    void startVoice(const uint8_t* bytes);
    void halveHeldPeak();

    Z6StreamManager* m_streams = nullptr;
    EnvelopeParams m_envelope;
    std::unique_ptr<float[]> m_noise;
    int32_t m_noiseLength = 0;
    Random15 m_random{Random15::seedFor(0x41494E53u)}; // 'AINS'; restarted at prepare

    float m_pitch = 0.0f;
    float m_bend = 0.0f, m_eventOffset = 0.0f;
    float m_pitchFactor = 1.0f;
    int32_t m_input = Stereo, m_mode = Gate;
    float m_thruTarget = 1.0f, m_thru = 1.0f;
    float m_levelGain = 1.0f;
    int32_t m_changeCount = 0;
    std::atomic<bool> m_thruOff{false};

    // Meters (written by the audio thread, read and the held peak halved by the editor).
    std::atomic<float> m_heldPeak{0.0f};
    std::atomic<float> m_meter{0.0f};
    std::atomic<float> m_gainSum{0.0f};
    std::atomic<int32_t> m_display{0};
    float m_meterAnswer = 0.0f, m_gainSumAnswer = 0.0f;
    int32_t m_displayAnswer = 0;
};

} // namespace Vesk::Z6
