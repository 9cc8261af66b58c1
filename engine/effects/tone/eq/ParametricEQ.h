#pragma once
// The parametric equaliser, stereo ("ParametricEQ") and surround ("SurroundParametricEQ"):
// a low cut, a low band (shelf or bell), two bells, a high band (shelf or bell), a high cut
// and an output gain. Every section is a smoothed filter section and the output a smoothed
// gain, so every change glides over about 20 ms; a band's frequency moves there in even
// steps besides, the whole range in 200 ms. An editor reads the magnitude response
// (data 27). The two differ only in their channels: the surround form runs one set of
// filters over the first five channels (L R Ls Rs C) and leaves the LFE and any after it
// alone, and its four type selectors are plain parameters where the stereo table marks
// them as settings. The stereo form also gives an editor the same curve from the values the
// patch stores for this part (data 28, through a shadow equaliser that is never processed)
// and two output peak meters.
//
// Threads: setParameter stores and marks on any thread; the audio thread designs the marked
// bands at its next block. The curves are computed on the caller's thread from the stored
// values; the meters are atomics the audio thread raises and a read halves.

#include "engine/core/dsp/FilterSection.h"
#include "engine/core/dsp/SmoothedGain.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/tone/eq/EqBands.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

template <int Channels>
class ParametricEqualiser : public DeclaredModule<ParametricEqualiser<Channels>, Z6Effect> {
    static_assert(Channels == 2 || Channels == 5, "the stereo and the surround form");

public:
    using Parameters = ParameterList<ParametricEqualiser>;
    static constexpr int32_t kParameterCount = EqBands::kParameterCount;
    static constexpr int kChannels = Channels;
    // The stereo form's data: the stored curve and the meters.
    static constexpr int32_t kShadowResponseId = 28;
    static constexpr int32_t kLeftMeterTag = 0x6F6D746C;  // 'omtl'
    static constexpr int32_t kRightMeterTag = 0x6F6D7472; // 'omtr'

    ParametricEqualiser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~ParametricEqualiser() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    // The low and high band's gain and Q show the range of the band type in force.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

private:
    using Declared = DeclaredModule<ParametricEqualiser, Z6Effect>;

    // The sections of index's band from all of its values, at the frequency the band glides
    // through.
    void design(int32_t index);
    // Moves every band whose frequency was changed one block's way towards it.
    void glideFrequencies(int32_t frames);
    bool settled() const;
    const float* response(int32_t* length);
    const void* meter(int channel, int32_t* length);
    ParametricEqualiser* shadow();

    // A band's frequency glides to a new value in even steps of its normalised (logarithmic)
    // value, the whole range in 200 ms: a section's own glide between two distant designs
    // passes through sets that ring up to 26 dB above both. Per band (low cut, low, low mid,
    // high mid, high, high cut): the stored value and the one the sections are designed at.
    static constexpr int kBands = 6;
    float m_frequencyTarget[kBands] = {};
    float m_frequencyHeard[kBands] = {};
    float m_frequencyStep = 0.0f; // per sample
    EqBands::BandRecords m_records;
    SmoothedGain m_gain;
    FilterSection m_sections[EqBands::kSections];
    std::atomic<int32_t> m_points{EqBands::kMaximumPoints};
    int32_t m_pointsAnswer = 0;
    float m_frequencies[EqBands::kMaximumPoints] = {};
    float m_response[EqBands::kMaximumPoints] = {};
    std::atomic<float> m_peak[2] = {};
    std::atomic<bool> m_metering{false};
    float m_meterAnswer = 0.0f;
    std::atomic<ParametricEqualiser*> m_shadow{nullptr};
};

extern template class ParametricEqualiser<2>;
extern template class ParametricEqualiser<5>;

using ParametricEQ = ParametricEqualiser<2>;

} // namespace Vesk::Z6
