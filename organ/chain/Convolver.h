#pragma once
// The rotary cabinet, last part of the organ's patch. Two rotors:
// - the horn (treble) is a time-varying FIR: a window of one of N impulse responses, one
//   per horn angle, moving to the next response as the horn turns and crossfading between
//   neighbours; two microphones at different angles give left and right;
// - the drum (bass) is a modulated delay line with amplitude modulation.
// A state-variable crossover, whose cut-off moves with the drum, splits the mono sum.
//
// The core runs at a base rate of 44.1 or 48 kHz; at k times a base rate it runs once every
// k samples, the stream brought down to it and back up by CabinetResampler. At a rate that
// is a multiple of neither, the cabinet has no responses that fit and passes its input
// through unchanged.
//
// The responses come from outside through setData: id 27 the samples, then id 28 their
// count. Both run off the audio thread while no block is processed (after prepare).
//
// Threads: setParameter may come from any thread; it stores the value and the audio thread
// applies what depends on it at the start of its next block. prepare and setData run while
// no block is processed; idle and getData(29) on the UI thread.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "framework/ParameterType.h"
#include "organ/chain/CabinetFir.h"
#include "organ/chain/CabinetResampler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace organ {

// A low:high balance: "%.0f:%.0f" of 100 - 100 v and 100 v ("50:50" in the middle); range
// and display value of the Float kind. A text typed as shown reads as its high share, a lone
// number as the Float kind reads it.
class vqParameterTypeLoHiBal : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeLoHiBal(const char* format_, const char* unit_, float minimum_, float maximum_)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_)
    {
    }
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

class Convolver : public Vesk::Z6::DeclaredModule<Convolver, Vesk::Z6::Z6Effect> {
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
    // PartTag::StopAndClear (audio thread): the cabinet starts again from rest.

    Convolver(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();
    ~Convolver() override;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void idle() override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The kernel of the four horn FIRs (the fastest one unless a caller chooses).
    void setFirKernel(CabinetFir4 kernel)
    {
        m_fir = kernel ? kernel : cabinetFir4Scalar;
        m_firAtLength = cabinetFir4ForLength(m_fir, m_firLength);
    }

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
    int32_t hornIndex() const { return m_leftIndex; }
    float drumPosition() const { return m_drumPosition.load(std::memory_order_relaxed); }

private:
    // The rotors' targets and glides from the speed switch, the rates and the times.
    void applySpeed();
    // The glides' steps at the Acc / Dec scale, after either changes.
    void scaleGlides();
    // The microphones' spread and the parking response in responses, after the width or the
    // number of responses changes.
    void placeSpread();
    // Finds each response's onset; false (and no onsets) without a usable set.
    bool findOnsets();
    void checkUsable();
    void placeHorn();
    // The rotors, horn, lines, filters and glides back to where prepare leaves them, without
    // allocating (prepare's end, and PartTag::StopAndClear on the audio thread).
    void restart();
    // The signal's filters, lines and conversion emptied; the rotors left as they are.
    void clearSignal();
    int32_t onsetOffsetOf(int32_t index) const { return onsetOffsetOf(index, m_onsetTrim); }
    int32_t onsetOffsetOf(int32_t index, float trim) const;
    // Keeps a reversed copy of every response, which the horn filters read.
    void reverseResponses();
    // The first tap in the reversed responses of the window of response index that skips
    // onsetOffset samples at its start; none without responses.
    const float* windowOf(int32_t index, int32_t onsetOffset) const;
    // count samples (at most kChunk) of the core at the base rate; gains[k] is the output
    // gain of sample k, or gain that of every sample without gains.
    void runCore(const float* inL, const float* inR, float* outL, float* outR, const float* gains, float gain,
                 int32_t count, bool silentBlock);
    // A block in chunks of the core: above the base rate, or longer than a chunk, or with the
    // output gain gliding from sample to sample by gainStep.
    void runChunks(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float gainStep,
                   bool silentBlock);
    // The block's channels from the offset on.
    struct Sides {
        const float* inL;
        const float* inR;
        float* outL;
        float* outR;
    };
    // The checks and the silence count every block starts with, and the channels; false:
    // nothing to do.
    bool startBlock(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset, Sides& at,
                    bool& silentBlock);
    // A settled block of up to a chunk at the base rate, in the AVX encoding: the checks, the
    // core and the block's end in one call.
    __attribute__((target("avx2,fma"))) void steadyAvx2(float** inputs, float** outputs, int32_t frames,
                                                        uint32_t* flags, int32_t offset);
    // applyPending out of line, for steadyAvx2: whether a law ran.
    bool applyMarks();
    // Any other block: the values' laws and the checks, then the core in one run or in
    // chunks, or the input passed.
    void anyBlock(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset);
    // The end of a block: silence, and the signal from rest, after a sample that was no number.
    void finishBlock(float* outL, float* outR, int32_t frames);
    // runCore's work, in the plain encoding and in the processor's AVX encoding (Wide: with
    // the AVX2 horn mix, which the processor then has).
    template <bool Wide>
    void core(const float* inL, const float* inR, float* outL, float* outR, const float* gains, float gain,
              int32_t count, bool silentBlock);
    void corePlain(const float* inL, const float* inR, float* outL, float* outR, const float* gains, float gain,
                   int32_t count, bool silentBlock);
    __attribute__((target("avx2,fma"))) void coreAvx2(const float* inL, const float* inR, float* outL, float* outR,
                                                      const float* gains, float gain, int32_t count, bool silentBlock);

    // Responses.
    std::unique_ptr<float[]> m_responses;
    int32_t m_responseSamples = 0; // floats held
    int32_t m_responseLength = 0;  // L
    int32_t m_responseCount = 0;   // N
    std::unique_ptr<int32_t[]> m_onsets;
    std::unique_ptr<float[]> m_reversed; // each response back to front
    // Responses, onsets and FIR length fit together, at a supported rate after prepare: the
    // cabinet runs rather than passing through.
    bool m_usable = false;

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
    // The response the left microphone hears, and the four windows the horn filters read:
    // each microphone's previous response and its current one (left, left, right, right).
    // They change only where the horn moves on or is placed, not with every block.
    int32_t m_leftIndex = 0;
    const float* m_windows[4] = {};
    float m_onsetTrim = 0.0f;
    float m_onsetTrimTarget = 0.0f;
    float m_onsetTrimStep = 0.0f;
    int32_t m_brakeStop = 0;
    // What the core reads of the above, kept from where they change rather than derived in
    // every block: the steps at the Acc / Dec scale, the horn's crawl while braking (16
    // responses a second), the parking response and the spread in responses.
    float m_hornStepScaled = 0.0f, m_drumStepScaled = 0.0f, m_onsetTrimStepScaled = 0.0f;
    float m_crawl = 16.0f * (1.0f / 44100.0f);
    int32_t m_parking = 0;
    int32_t m_spreadSteps = 0;
    // The horn signal in time order from m_hornAt on: the last kHornHistory samples, then the
    // chunk in work. The history moves back to the start only when a chunk would run past
    // the end, not after every chunk.
    static constexpr int32_t kChunk = 128;
    static constexpr int32_t kHornHistory = 143;
    static constexpr int32_t kHornRoom = 4 * kChunk;
    float m_hornInput[kHornHistory + kHornRoom] = {};
    int32_t m_hornAt = 0;
    CabinetFir4 m_fir = cabinetFir4Scalar;
    // What the core calls: m_fir at m_firLength (cabinetFir4ForLength), kept where either
    // changes.
    CabinetFir4 m_firAtLength = cabinetFir4Scalar;
    bool m_avx2 = false; // the core, its drum read and its mix in the AVX encoding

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
    float m_crossover = 0.0f, m_crossoverTarget = 0.0f;
    // The crossover's lowest coefficient, about 0.7 Hz: low enough to leave the drum nothing
    // audible at "0 Hz", high enough that what its states hold still dies away (in about a
    // second).
    static constexpr float kLowestCrossover = 1e-4f;
    // A new crossover is reached sample by sample, 1/e of the way in 1600 samples (36 ms at
    // 44.1 kHz), as the horn weight glides at the rotors' ticks.
    static constexpr float kCrossoverGlide = 0.01f / 16.0f;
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
    bool m_changed = false; // the output gain glides towards its target
    // The checks before the core come out the same as at the last block: usable at the base
    // rate, past the start-up, off the brake and with the output gain still. Whatever changes
    // one of them clears it; the next block checks them all again and sets it.
    bool m_steady = false;
    // The horn turns at its target speed, the onset trim stands at its target and the brake
    // is off: the core's loop runs without glides. Set where a gliding run arrives, cleared
    // where a target or the horn's speed is set.
    bool m_settled = false;
    std::atomic<bool> m_rotorMoved{false};
    // Above the base rate: the conversion, the stream samples of the last core sample's group
    // still to be played, and a chunk's conversion up (kChunk + factor samples).
    CabinetResampler m_resampler;
    std::vector<float> m_group[2];
    int32_t m_groupAt = 0;
    std::vector<float> m_up[2];
};

// The registry's factory under "Convolver".
vqDSP* createConvolver(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

} // namespace organ
