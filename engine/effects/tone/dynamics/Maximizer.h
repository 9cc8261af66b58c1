#pragma once
// A look-ahead brickwall maximizer ("Maximizer"): drives the stereo signal by the inverse
// of the threshold, optionally folds the side signal below a frequency to mono ("LF Mono"),
// delays it by the look-ahead D, derives a gain from the peaks of the delayed material in
// segments of D/8, shapes each reduction in over seven segments with a smooth ramp, and
// plays the delayed signal out under that gain and the ceiling. With a look-ahead below
// 0.1 (normalised) a short mode limits through a backward envelope instead. 'ltcy' answers
// D; the first 'ltcy' query (or 'LAH5') fixes the look-ahead at 2.45 ms once. A new D is
// taken at once while the lines hold only silence and cross-faded to under sound; a sample
// the gain has not caught (during that cross-fade) lowers the gain at once, so the output
// never passes the ceiling.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its values at the start of its next block. Meters are atomics; 'ltcy' is
// computed from the stored look-ahead on the caller's thread.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class Maximizer : public DeclaredModule<Maximizer, Z6Effect> {
public:
    enum Parameter : int32_t { Threshold = 0, Ceiling, LookAhead, Release, Knee, LowMono, kParameterCount };
    static constexpr int32_t kLatencyTag = 0x6C746379;        // 'ltcy'
    static constexpr int32_t kFixLookAheadTag = 0x4C414835;   // 'LAH5'
    static constexpr int32_t kInputMeterTag = 0x6D657472;     // 'metr'
    static constexpr int32_t kLeftMeterTag = 0x6F6D746C;      // 'omtl'
    static constexpr int32_t kRightMeterTag = 0x6F6D7472;     // 'omtr'
    static constexpr int32_t kReductionTag = 0x6D657432;      // 'met2'
    static constexpr int32_t kReductionLeftTag = 0x726D746C;  // 'rmtl'
    static constexpr int32_t kReductionRightTag = 0x726D7472; // 'rmtr'
    static constexpr float kFixedLookAhead = 0.35f;           // 2.45 ms

    Maximizer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Blocks longer than the stream's maximum block run in pieces of that length.
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

    // The segment length n for a normalised look-ahead at a rate (D = 8 n).
    static int32_t segmentLength(float lookAhead, float rate);

private:
    void fixLookAhead();
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);
    // Steps 5 to 7 of the output: ceiling, blended delayed read, read heads.
    inline void emit(float* outL, float* outR, int32_t i, float ceilingStep);
    int32_t wrap(int32_t index) const;
    float takeReduction();
    // Both read heads at the look-ahead at once (the lines hold only silence).
    void placeReadHeads();

    // Derived values (audio thread).
    float m_driveTarget = 1.0f, m_ceilingTarget = 1.0f;
    float m_sideCoefficient = 0.0f;
    bool m_shortMode = true;
    int32_t m_segment = 1, m_delay = 8;
    float m_releaseCoefficient = 0.0f;
    float m_kneeOffset = 0.0f;
    float m_shortDecay = 0.0f;
    float m_maxBlockRate = 0.0f;

    // Running values.
    float m_drive = 1.0f, m_ceiling = 1.0f;
    float m_sideP = 0.0f, m_sideQ = 0.0f;
    FloatBuffer m_lineL, m_lineR;
    int32_t m_lineLength = 0, m_maxBlock = 0;
    int32_t m_write = 0;
    int32_t m_segmentCounter = 0;
    float m_segmentPeak = 0.0f, m_previousSum = 0.0f;
    float m_shape[8] = {};
    float m_pendingReduction[8] = {};
    float m_target = 1.0f, m_increment = 0.0f, m_gain = 1.0f;
    float m_releaseInUse = 0.0f;
    int32_t m_readA = 8, m_readB = 8;
    float m_fraction = 0.0f;
    bool m_skipping = false;    // the last block was skipped for silence
    bool m_linesSilent = false; // nothing sounding was written since the lines were cleared

    std::atomic<bool> m_lookAheadFixed{false};
    std::atomic<float> m_peakBoth{0.0f}, m_peakLeft{0.0f}, m_peakRight{0.0f};
    std::atomic<float> m_lowestGain{1.0f};
    float m_lastReduction = 0.0f;
    float m_answer = 0.0f;
    int32_t m_latencyAnswer = 0;
};

} // namespace Vesk::Z6
