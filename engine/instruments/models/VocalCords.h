#pragma once
// A singing-voice source ("VocalCords"), polyphonic or mono: per voice a band-limited
// glottal pulse train with pitch scoop, vibrato and jitter, a pitch-tracking brightness
// filter, a nasal resonator, a body high-pass, breath noise and a pitch-synchronous buzz,
// under a smoothed amplitude. The same signal goes to both outputs.
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks, the audio thread derives at its next event or block.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/MonoNoteStack.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/core/modules/VoiceInstrument.h"

#include <cstdint>

namespace Vesk::Z6 {

class VocalCords : public DeclaredModule<VocalCords, VoiceInstrument> {
public:
    enum Parameter : int32_t {
        Mono,
        Octave,
        Scoop,
        Jitter,
        VibRate,
        VibDepth,
        VibAT,
        Bright,
        KeyBright,
        VelBright,
        VelLevel,
        Breath,
        Buzz,
        Nose,
        Body,
        kParameterCount
    };

    VocalCords(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~VocalCords() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // The pool takes a voice: it is killed (a fast fade).
    void releaseVoice(Z6Voice* voice, float* handover) override;

    float bendFactor() const { return m_bend; }

private:
    struct Voice;
    // The changes marked since the last event or block; any makes the voices take them.
    void takePending();
    // key sounds as pressed plus the patch's transposition; fine is the note's fine pitch.
    void pitchVoice(Voice& v, int32_t key, float fine, int32_t velocity);
    void startVoice(int32_t key, float fine, int32_t velocity);
    void noteOff(uint8_t received, bool kill);
    void kill(Voice& v);
    void controller(uint8_t number, uint8_t value);

    SoundingKeys m_soundingKeys;
    MonoNoteStack m_notes;
    Random15 m_random{Random15::seedFor(0x56435244u)}; // 'VCRD'; restarted at prepare
    bool m_mono = false, m_sustain = false;
    int32_t m_octave = 0;
    float m_aftertouch = 0.0f;
    // The pitch-bend factor: neutral until a pitch event says otherwise.
    float m_bend = 1.0f;
    int32_t m_changeCount = 0;
    float m_noiseCoefficient = 0.0f;
    float m_noiseSpread = 1.0f; // sqrt(rate / 44100): the noise as dense per hertz at every rate
    float m_scoop = 1.0f, m_jitter = 0.0f, m_vibratoStep = 0.0f, m_vibratoDepth = 0.0f, m_aftertouchDepth = 0.0f;
    float m_brightness = 1.0f, m_keyBrightness = 0.0f, m_velocityBrightness = 3.0f, m_velocityLevel = 0.0f;
    float m_breath = 0.0f, m_buzz = 0.0f, m_nose = 0.0f, m_body = 0.0f;
};

} // namespace Vesk::Z6
