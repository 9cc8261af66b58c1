#pragma once
// The six-band equaliser for surround signals ("SurroundParametricEQ"): the bands and the
// output gain of the stereo parametric equaliser, run with one set of filters over the
// first five channels (L R Ls Rs C). The LFE channel and any after it are left alone. An
// editor reads the combined magnitude response (data 27).
//
// Threads: setParameter stores and marks on any thread; the audio thread designs the marked
// bands at its next block; the curve is computed on the caller's thread.

#include "engine/core/dsp/FilterSection.h"
#include "engine/core/dsp/SmoothedGain.h"
#include "engine/core/modules/PendingParameters.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/tone/eq/EqBands.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class SurroundParametricEQ : public Z6Effect {
public:
    static constexpr int32_t kParameterCount = EqBands::kParameterCount;
    static constexpr int kChannels = 5;

    SurroundParametricEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

    static vqDSP* create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

private:
    void derive(int32_t index);
    bool settled() const;

    PendingParameters<kParameterCount> m_pending;
    EqBands::BandRecords m_records;
    SmoothedGain m_gain;
    FilterSection m_sections[EqBands::kSections];
    std::atomic<int32_t> m_points{EqBands::kMaximumPoints};
    int32_t m_pointsAnswer = 0;
    float m_frequencies[EqBands::kMaximumPoints] = {};
    float m_response[EqBands::kMaximumPoints] = {};
};

} // namespace Vesk::Z6
