#pragma once
// A modelled electric piano ("ElectricPianoModel"): each note strikes a tine whose shaped
// oscillation an electromagnetic and an electrostatic pickup read, with a higher "bell"
// partial and a filtered noise burst for the hammer; the voices' sum runs through an
// embedded tremolo. A sound randomizer ('rand') belongs to it. Keys play two octaves below
// their number.
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks (the tremolo's own parameters go to it at once, it hands them over itself); the
// activity meter ('CADs') is an atomic.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/core/modules/VoiceInstrument.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

class ElectricPianoRandomizer;
class VintageTremolo;

class ElectricPianoModel : public DeclaredModule<ElectricPianoModel, VoiceInstrument> {
public:
    enum Parameter : int32_t {
        PickupOn,
        PickupType,
        PickupHeight,
        PickupDistance,
        PickupKeytrack,
        VeloToLevel,
        VeloToCharacter,
        Decay,
        DecayKeytrack,
        Attack,
        AttackMode,
        AttackVelo,
        Release,
        BellOn,
        BellMix,
        BellPUMix,
        BellKeytrack,
        BellDecay,
        BellTune,
        BellKey2Tune,
        NoiseOn,
        NoiseMix,
        NoiseDecay,
        NoiseFreq,
        NoiseRand,
        NoiseFreqKeytrack,
        NoiseAttack,
        TremoloOn,
        TremoloDepth,
        TremoloSync,
        TremoloRate,
        TremoloMode,
        Polyphony,
        kParameterCount
    };
    static constexpr int32_t kTransposition = -24;
    static constexpr int32_t kNoiseChannels = 4;

    ElectricPianoModel(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~ElectricPianoModel() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Stores and marks the value (the tremolo's go to it at once); the next randomize opens
    // a new series.
    void setParameter(int32_t index, float value) override;
    // Index 30 shows the tremolo's rate (a division list while it is synced).
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // The pool takes a voice: it fades out with the kill fade.
    void releaseVoice(Z6Voice* voice, float* handover) override;

    ElectricPianoRandomizer* randomizer() const { return m_randomizer.get(); }
    float bendFactor() const { return m_bend; }
    float activity() const { return m_meter.load(std::memory_order_relaxed); }

private:
    // Hands a tremolo parameter (TremoloOn .. TremoloMode) to the embedded tremolo.
    void toTremolo(int32_t index);
    void startVoice(int32_t key, float fine, int32_t velocity, float pan, float decay, float brightness);
    void render(float* left, float* right, int32_t frames);

    SoundingKeys m_soundingKeys;
    VintageTremolo* m_tremolo = nullptr;
    std::unique_ptr<ElectricPianoRandomizer> m_randomizer;
    Random15 m_random{Random15::seedFor(0x45504E4Fu)}; // 'EPNO'; restarted at prepare

    // Derived.
    float m_pickupOn = 1, m_pickupMix = 0, m_hardBase = 0.5f, m_attackVelocity = 0, m_decay = 0.5f;
    float m_pickupHeight = 1, m_pickupDistance = 0.5f, m_pickupKeytrack = 0.5f, m_decayKeytrack = 0.5f;
    float m_peakCoefficient = 1, m_releaseCoefficient = 1;
    float m_bellPickupGain = 0, m_bellDryGain = 0, m_bellKeytrack = 0, m_bellDecayCoefficient = 1;
    int32_t m_bellTune = 30;
    float m_bellTuneKeytrack = 1;
    float m_levelVelocity = 0.3f, m_characterVelocity = 1;
    float m_noiseGain = 0, m_noiseRandom = 0, m_noiseDecayCoefficient = 1, m_noiseFrequency = 0.8f;
    float m_noiseFrequencyKeytrack = 0.5f, m_noiseAttack = 1;

    // The pitch-bend factor: neutral until the first pitch event.
    float m_bend = 1.0f;
    int32_t m_polyphony = 0;
    bool m_polyphonyChanged = false;
    float m_killFade = 0.99f;
    float m_trackStep = 0.01f; // the pickups' DC trackers, per sample
    float m_meterNow = 0;
    std::atomic<float> m_meter{0.0f};
    int32_t m_meterAnswer = 0;
    // Two noise streams of kNoiseChannels channels, a block long.
    std::unique_ptr<float[]> m_noise[2];
    int32_t m_noiseFrames = 0;
    int32_t m_cursor = 0;
};

} // namespace Vesk::Z6
