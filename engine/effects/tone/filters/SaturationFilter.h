#pragma once
// A multimode filter with a built-in saturation stage ("SaturationFilter"): per channel one
// state of each channel model ("DCF" and "VCF"); "Filter Mode" picks the one that runs,
// "Filter Type" one of 23 responses and "Saturation Type" one of six saturations. Drive and
// output gain glide. A change of saturation type or of model fades the output out, makes
// the switch at silence and fades back in, so neither clicks.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the
// changes at its next block and writes the channel states itself.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/tone/filters/SaturationFilterModels.h"

#include <cstdint>

namespace Vesk::Z6 {

class SaturationFilter : public DeclaredModule<SaturationFilter, Z6Effect> {
public:
    enum Parameter : int32_t {
        FilterType = 0,
        FilterAlgorithm,
        DistortionMode,
        DistortionGain,
        CutoffFrequency,
        ResonanceFactor,
        OutputGain,
        kParameterCount
    };
    static constexpr int kChannels = 2;

    SaturationFilter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // One frame through the VCF states only (for owners that run the filter per sample):
    // no model choice, output gain or fade. inputs and outputs hold one sample a channel.
    void processFrame(const float* const* inputs, float* const* outputs);

private:
    enum Fade : int32_t { Steady = 0, FadingOut, Ready, FadingIn };

    void updateChannels(int32_t index);
    void glideSteps(float& gainStep, float& driveStep);

    int32_t m_model = 0;      // requested
    int32_t m_modelInUse = 0; // switched at the silent point of a fade
    int32_t m_lastModel = 0;
    int32_t m_filterType = 0;
    int32_t m_requestedType = SaturationType::Overdrive;
    int32_t m_pendingType = SaturationType::Overdrive;
    int32_t m_appliedType = SaturationType::Overdrive;
    float m_driveTarget = 0, m_drive = 0;
    float m_gainTarget = 1, m_gain = 0;
    bool m_changed = false;
    float m_cutoff = 1.0f;
    float m_resonance = 0.1f;
    int32_t m_fade = Steady;
    float m_level = 1.0f, m_fadeStep = 0.0f;
    SaturationFilterDcfState m_dcf[kChannels];
    SaturationFilterVcfState m_vcf[kChannels];
};

} // namespace Vesk::Z6
