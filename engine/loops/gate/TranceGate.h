#pragma once
// The trance gate ("TranceGate"): chops the input on a tempo-synced step grid. Every step
// opens a gate whose hold, level, pan and filter setting come from the step of the current
// pattern, fades the previous step out, and mixes the result with the dry signal. An
// optional filter (LP, BP, HP or phaser) follows the step's cutoff and resonance, a stepped
// or random LFO and the input level of the previous step. 32 pattern slots; 'THCC' loads
// the 32 factory patterns. Step boundaries follow the song position, shifted by the
// parent's groove; a start or a jump of the transport starts a step at once.
//
// Threads: setParameter from any thread stores and marks (derived on the audio thread);
// pattern blocks from the user-interface side are copied byte by byte into relaxed atomic
// slots that the audio thread reads at the next step start. A step count is refused unless
// it is 1..32, so no read leaves a slot and no modulo meets zero.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/loops/GrooveOffset.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class TranceGate : public DeclaredModule<TranceGate, Z6Effect> {
public:
    enum Parameter : int32_t {
        Pattern = 0,
        Rate,
        Swing,
        Attack,
        Gate,
        Release,
        FilterMode,
        Cutoff,
        Reso,
        EnvMod,
        LfoMod,
        LfoSteps,
        Mix,
        kPublicCount,
        kFirstSlot = kPublicCount,
        kParameterCount = kFirstSlot + 32
    };
    enum Mode : int32_t { Off = 0, LowPass, BandPass, HighPass, Phaser };
    static constexpr int32_t kSlots = 32;
    static constexpr int32_t kSlotBytes = 161;
    static constexpr int32_t kTagFactory = 0x54484343; // 'THCC'
    enum DataId : int32_t { CurrentStep = 46, ChangeCounter = 47, StepCount = 48, Touched = 49, FirstFullSlot = 50 };

    TranceGate(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void transportChanged(uint32_t flags, double offset) override;
    void idle() override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

    // Copies slot's 161 bytes (user-interface side).
    void slotBytes(int32_t slot, uint8_t* out) const;

private:
    struct StepSetting {
        float level = 0, pan = 0.5f, g = 0.01f, damping = 1.4f, phaserA = 0, feedback = 0, mixWeight = 0.5f;
    };
    struct Svf {
        float band = 0, low = 0;
    };
    struct Chain {
        float s[7] = {};
    };

    void resetSlot(int32_t slot);
    void startStep(int32_t at);
    void clearFilters(bool svf, bool phaser);
    float svfOut(Svf& f, const StepSetting& s, float x, float x1, int32_t mode) const;
    static float chainOut(Chain& c, const StepSetting& s, float x);

    GrooveOffset m_groove;
    Random15 m_random{Random15::seedFor(0x54474154u)}; // 'TGAT'; restarted at prepare

    std::atomic<uint8_t> m_slot[kSlots][kSlotBytes];
    std::atomic<bool> m_user[kSlots];
    std::atomic<bool> m_factory{false};
    std::atomic<int32_t> m_changes{1};
    std::atomic<int32_t> m_currentStep{0};
    std::atomic<int32_t> m_pattern{0};
    vqParameterInfo m_namedPattern;
    uint8_t m_answer[kSlotBytes] = {};
    int32_t m_answerInt = 0;

    // Derived settings.
    double m_stepsPerQuarter = 4.0;
    float m_swing = 0, m_attackFactor = 1, m_holdBias = 0, m_release = 0;
    int32_t m_mode = LowPass;
    float m_cutoff = 0, m_resoBias = 0, m_envMod = 0, m_lfoMod = 0, m_mix = 1;
    int32_t m_lfoPeriod = 0;

    // Running state.
    float m_phase = 1, m_increment = 1, m_ramp = 1;
    float m_hold = 0.5f, m_tailLevel = 0, m_energy = 1e-8f, m_mixRamp = 1;
    float m_baseLog = 0;
    StepSetting m_current, m_previous;
    Svf m_svf[2][2];     // [previous, current][channel]
    Chain m_chain[2][2]; // [previous, current][channel]
    float m_x1[2] = {};
};

} // namespace Vesk::Z6
