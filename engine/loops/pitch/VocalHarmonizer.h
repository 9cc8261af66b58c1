#pragma once
// A four-voice vocal harmonizer ("VocalHarmonizer"): four AutoTuneVoices resynthesise a
// monophonic vocal from shared input rings, each asked once per period which pitch to
// sing: an interval inside the key's scale, a chromatic interval, a fixed note, a note of
// the triad held on MIDI, or that triad's root placed above a split note. Every voice has
// its level, pan, formant shift and a delay of up to 3 s (free or tempo-synced); a
// three-band peaking EQ, a lead level and a harmony level complete the mix.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// applies its working values at the start of its next block. MIDI arrives on the audio
// thread. The chord name and the shown correction reach the editor through atomics; the
// Note and Delay records an editor sees follow the stored Mode and Sync values, per
// instance.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/dsp/PeakingBiquad.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/loops/pitch/AutoTuneVoice.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class VocalHarmonizer : public DeclaredModule<VocalHarmonizer, Z6Effect>,
                        public AutoTuneVoiceUser {
public:
    enum Parameter : int32_t {
        Range = 0,
        Key,
        Scale,
        TimeHumanize,
        TuneHumanize,
        Smooth,
        Reference,
        Sync,
        RootOctSplit,
        LeadVol,
        HarmVol,
        On1 = 11,
        Mode1 = 15,
        Note1 = 19,
        Vol1 = 23,
        Pan1 = 27,
        Formant1 = 31,
        Delay1 = 35,
        EQOn = 39,
        EQHigh,
        EQHighF,
        EQMid,
        EQMidF,
        EQLow,
        EQLowF,
        kParameterCount
    };
    enum Mode : int32_t { ScaleMode = 0, Chroma, Fixed, Triad, Root, RootScale, kModeCount };
    static constexpr int32_t kVoices = 4;
    static constexpr int32_t kTextTag = 0x67547874; // 'gTxt'
    static constexpr int32_t kTuneTag = 0x74756E65; // 'tune'

    VocalHarmonizer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    const void* getData(int32_t id, int32_t* length) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;

    float targetFrequency(int32_t voiceIndex, bool voiced, float frequency, float periodMs) override;

    // The offset in semitones, from the input, that a voice is steered to for an input
    // whose nearest note is nearest (60 = the reference's note). Audio thread.
    float targetOffset(int32_t voiceIndex, float frequency, int32_t nearest) const;
    // A voice's current delay target in samples (audio thread's view).
    float delayTarget(int32_t voiceIndex) const { return m_delay[voiceIndex].target; }

private:
    struct VoiceDelay {
        FloatBuffer line;
        int32_t write = 0;
        float current = 0.0f, previous = 0.0f, target = 0.0f;
        float crossfade = 0.0f, step = 0.0f;
    };
    struct Band {
        float gainTarget = 1.0f, gain = 1.0f, frequencyTarget = 1000.0f, frequency = 1000.0f;
        PeakingBiquad left, right;
    };

    void deriveDelay(int32_t voice);
    void deriveGains(int32_t voice);
    void designBand(Band& b, bool clearState);
    void updateTail();
    // Silence past the tail: what the settings ask is in place for the next sound.
    void settleInSilence();

    AutoTuneVoice m_voices[kVoices];
    CurrentOrLastTriad m_triad;
    int32_t m_chordIndex = 0;
    std::atomic<int32_t> m_chordShown{-1}; // -1: no triad named yet
    char m_chordText[16] = {};

    FloatBuffer m_full, m_decimated;
    PitchInputStage m_in;

    VoiceDelay m_delay[kVoices];
    float m_gainLeft[kVoices] = {}, m_gainRight[kVoices] = {};
    int32_t m_mode[kVoices] = {}, m_noteOffset[kVoices] = {};
    float m_correction[kVoices] = {}, m_voicedTime[kVoices] = {};

    int32_t m_rangeIndex = 2, m_key = 7, m_scale = 1, m_split = 7;
    bool m_rangeChanged = true;
    float m_reference = 440.0f;
    float m_smoothStart = 31.6f, m_smoothEnd = 138.0f;
    float m_maxStep = 2.0f;
    std::atomic<float> m_tuneShown{0.0f};
    float m_tuneAnswer = 0.5f;
    float m_leadTarget = 1.0f, m_lead = 1.0f, m_harmTarget = 0.49f, m_harm = 0.49f;
    float m_eqMixTarget = 0.0f, m_eqMix = 0.0f;
    Band m_bands[3];
    int32_t m_eqCountdown = 1, m_eqInterval = 44;
    double m_samplesPerQuarter = 22050.0;
    bool m_sync = true;
    bool m_resting = true; // the voices are at rest since the tail ran out (or prepare)

    // The records an editor sees for Note 1-4 (by mode) and Delay 1-4 (by Sync).
    vqParameterInfo m_noteRecords[kVoices][kModeCount];
    vqParameterInfo m_delayRecords[kVoices][2];
};

} // namespace Vesk::Z6
