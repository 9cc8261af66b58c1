#pragma once
// The beat cutter ("BeatCutter"): cuts the input into tempo-synced steps and, step by step
// and at random (or on its buttons), replays the last step, jumps back to earlier steps,
// gates and pans steps, scratches them (falling speed curves or an octave shift) or
// freezes grains of them. The input goes into a ring of about four seconds; two players
// read it and crossfade in a millisecond at every cut. Cut times follow the song position
// and the parent's groove.
//
// Threads: setParameter marks and the audio thread derives at its next block; the step
// weights are relaxed atomic bytes written by setData; the groove refresh runs on idle.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/loops/GrooveOffset.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class BeatCutter : public DeclaredModule<BeatCutter, Z6Effect> {
public:
    enum Parameter : int32_t {
        Speed = 0,
        Repeat,
        RepeatNow,
        Reorder,
        ReorderNow,
        Gate,
        GateNow,
        GateTime,
        AutoPan,
        Scratch,
        ScratchNow,
        ScratchType,
        Freeze,
        FreezeNow,
        Rate,
        RandomRate,
        Sweep,
        RandomSweep,
        kPublicCount
    };
    enum DataId : int32_t { Steps = 18, CurrentStep = 20 };
    static constexpr int32_t kParameterCount = 19;
    static constexpr int32_t kMaxSteps = 16;

    BeatCutter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void idle() override;

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

    // What the last cut chose (tests and displays).
    struct CutInfo {
        int32_t offsetFrames = 0; // how far back the cut reads
        int32_t mode = 0;         // 0 plain, -1 freeze, 1..6 scratch types, 7 octave up, 8 down
        int32_t length = 0;       // samples the cut plays
        bool gated = false;
        float pan = 0.5f;
    };
    const CutInfo& lastCut() const { return m_lastCut; }
    int32_t cutCount() const { return m_cuts; }
    void seedRandom(uint32_t seed) { m_random.seed(seed); }

private:
    struct CutPlayer {
        int32_t remaining = 0;
        int32_t grainCountdown = 0;
        float grainFactor = 1.0f;
        float fade = 0.0f;
        float leftGain = 0.0f, rightGain = 0.0f;
        float fadeStep = 1.0f;
        int32_t grainStart = 1, read = 1;
        float fraction = 0.0f;
        float speed = 1.0f, slope = 0.0f, speedFactor = 1.0f;
        float dc[2] = {0.0f, 0.0f};
        float dcCoefficient = 0.0f;
        bool freeze = false;
    };

    int32_t wrap(int64_t index) const;
    float weight(int32_t step) const;
    void stepEngine(double t, int32_t writeIndex);
    void startPlayer(CutPlayer& p, int32_t length, int32_t offset, int32_t mode, float pan, int32_t writeIndex);
    void render(CutPlayer& p, float* left, float* right, int32_t frames);
    double gridStart(veskPlugin::vqStreamInfo* info, double quartersPerSample) const;

    GrooveOffset m_groove;
    Random15 m_random{Random15::seedFor(0x42435554u)}; // 'BCUT'; restarted at prepare
    std::atomic<uint8_t> m_weights[kMaxSteps];
    uint8_t m_weightAnswer[kMaxSteps] = {};
    int32_t m_stepAnswer = 0;

    std::vector<float> m_ring;
    int32_t m_ringLength = 2, m_write = 1;
    float m_millisecond = 44.0f;
    int32_t m_history[8] = {};
    int32_t m_historyIndex = 0, m_historyCount = 0;
    double m_nextCut = -1.0;
    std::atomic<bool> m_cutNow{false};
    int32_t m_stepIndex = 0, m_currentStep = 0, m_repeatCounter = 0;
    float m_panPosition = 0.5f;
    CutPlayer m_players[2];
    int32_t m_active = 0;
    CutInfo m_lastCut;
    int32_t m_cuts = 0;

    // Derived parameter values.
    double m_stepLength = 0.25;
    int32_t m_steps = 16;
    float m_repeatProbability = 0, m_reorderProbability = 0, m_gateProbability = 0, m_scratchProbability = 0;
    float m_freezeProbability = 0;
    bool m_repeatNow = false, m_reorderNow = false, m_gateNow = false, m_scratchNow = false, m_freezeNow = false;
    float m_gateTime = 0.33f, m_panStep = 0.125f, m_grainLength = 1543.5f, m_randomRate = 0, m_sweep = 0;
    float m_randomSweep = 0;
    int32_t m_scratchType = 6;
};

} // namespace Vesk::Z6
