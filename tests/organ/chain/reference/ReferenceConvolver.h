#pragma once
// The rotary cabinet as it was before its core ran block-wise, sample by sample with plain
// scalar horn filters: the reference the block-wise cabinet is compared with.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/Z6Effect.h"
#include "framework/ParameterType.h"
#include "organ/chain/CabinetResampler.h"
#include "organ/chain/Convolver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace chainref {

using organ::vqParameterTypeLoHiBal;

// The newest samples of the horn signal, newest first.
class ReferenceFirHistory {
public:
    void reset(int32_t length)
    {
        m_length = length < 1 ? 1 : (length > 144 ? 144 : length);
        m_position = 0;
        for (float& s : m_samples)
            s = 0.0f;
    }
    void push(float x)
    {
        m_position = m_position == 0 ? m_length - 1 : m_position - 1;
        m_samples[m_position] = x;
        m_samples[m_position + m_length] = x;
    }
    const float* window() const { return m_samples + m_position; }

private:
    float m_samples[288] = {};
    int32_t m_length = 1;
    int32_t m_position = 0;
};

class ReferenceConvolver : public Vesk::Z6::Z6Effect {
public:
    enum Parameter : int32_t {
        Speed = 0,
        Slow,
        Fast,
        DrumAcc,
        DrumDec,
        HornAcc,
        HornDec,
        Xover,
        Balance,
        HornTrim,
        Mix,
        Width,
        Output,
        FilterDpt,
        AmpDpt,
        AmpTrim,
        FilterQ,
        AccDec,
        AccOffset,
        FlangerMix,
        FlangerDel,
        ModulationDepth,
        ModShape,
        DelayCutLo,
        DelayCutHi,
        kParameterCount
    };
    // Data ids.
    static constexpr int32_t kResponsesData = 27;     // the samples; length = number of floats
    static constexpr int32_t kResponseCountData = 28; // the number of responses as the data value
    static constexpr int32_t kDrumPositionData = 29;  // a float 0..1, answered with length 4

    ReferenceConvolver(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~ReferenceConvolver() override;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void idle() override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Read-only views, for the editor's and the tests' use off the audio thread.
    int32_t baseRate() const { return m_baseRate; }
    int32_t rateFactor() const { return m_rateFactor; }
    int32_t firLength() const { return m_firLength; }
    // False at a stream rate that is a multiple of neither base: the cabinet passes through.
    bool rateSupported() const { return m_rateSupported; }
    int32_t responseCount() const { return m_responseCount; }
    int32_t responseLength() const { return m_responseLength; }
    // Onset of response k in samples, or -1 outside the set.
    int32_t onset(int32_t k) const;
    // The response the left microphone hears now.
    int32_t hornIndex() const { return m_left.index; }
    float drumPosition() const { return m_drumPosition.load(std::memory_order_relaxed); }

private:
    struct Mic {
        int32_t index = 0;
        int32_t offset = 0;      // index x response length
        int32_t onsetOffset = 0; // samples skipped at the start of the response
    };

    void derive(int32_t index);
    void deriveSpeed();
    void applyPendingParameters();
    // Finds each response's onset; false (and no onsets) without a usable set.
    bool findOnsets();
    void checkUsable();
    void placeHorn();
    int32_t onsetOffsetOf(int32_t index) const;
    void processSample(float inL, float inR, float& outL, float& outR, bool silentBlock);

    // Responses.
    std::unique_ptr<float[]> m_responses;
    int32_t m_responseSamples = 0; // floats held
    int32_t m_responseLength = 0;  // L
    int32_t m_responseCount = 0;   // N
    std::unique_ptr<int32_t[]> m_onsets;
    bool m_usable = false; // responses, onsets and FIR length fit together

    // Rates.
    int32_t m_baseRate = 44100;
    float m_basePeriod = 1.0f / 44100.0f;
    int32_t m_firLength = 128;
    int32_t m_rateFactor = 0;
    bool m_rateSupported = true;
    float m_crossoverScale = 0.0f;

    // Horn.
    float m_stepFraction = 0.0f;
    float m_hornSpeed = 0.0f;
    float m_hornTarget = 0.0f;
    float m_hornStep = 0.0f;
    Mic m_left, m_right, m_previousLeft, m_previousRight;
    float m_onsetTrim = 0.0f;
    float m_onsetTrimTarget = 0.0f;
    float m_onsetTrimStep = 0.0f;
    int32_t m_brakeStop = 0;
    ReferenceFirHistory m_history;

    // Drum.
    float m_drumPhase = 0.0f;
    float m_drumSpeed = 0.0f;
    float m_drumTarget = 0.0f;
    float m_drumStep = 0.0f;
    std::atomic<float> m_drumPosition{0.0f}; // tri, read by the editor
    Vesk::Z6::FloatBuffer m_drumLine;
    int32_t m_drumWrite = 0;
    float m_readDelay = 0.0f;
    float m_readDelayStep = 0.0f;
    float m_ampGainTarget = 0.0f;
    float m_ampGain = 0.0f;

    // Shared.
    float m_low = 0.0f, m_band = 0.0f, m_high = 0.0f, m_previousInput = 0.0f;
    float m_crossover = 0.0f;
    float m_filterModulation = 1.0f;
    float m_hornWeight = 0.5f, m_hornWeightTarget = 0.5f;
    float m_hornTrim = 1.0f, m_hornTrimTarget = 1.0f;
    float m_accelerationScale = 1.0f;
    float m_wet = 1.0f, m_dry = 0.0f;
    float m_outputGain = 1.0f, m_outputGainTarget = 1.0f;
    float m_drumMix = 0.0f, m_baseDelay = 0.0f, m_delayDepth = 0.0f;
    float m_shape = 0.0f;
    float m_filterDepth = 0.0f, m_ampDepth = 0.0f, m_ampTrim = 0.0f, m_filterQ = 0.0f;
    float m_spread = 0.25f;
    int32_t m_speedMode = 1; // 0 slow, 1 stopped, 2 fast
    int32_t m_tickCounter = 1;
    int32_t m_startUp = 2;
    bool m_changed = false;
    std::atomic<bool> m_rotorMoved{false};
    std::atomic<uint32_t> m_pending{0}; // parameters stored but not yet derived
    organ::CabinetResampler m_resampler;
    std::vector<float> m_group[2];
    int32_t m_groupAt = 0;
};

} // namespace chainref
