/*
 * Runs a stereo filter with saturation through one of two channel models and hides switches
 * between them behind a fade. Parameter laws store targets and requested types, and updateChannels
 * copies most settings into the states of both models, so an idle model is ready when it is
 * chosen. A block takes waiting parameters first, then works out the glide steps, moves the fade
 * on, configures the running model and only then loops over the samples. prepare must come first,
 * since the cutoff law and the filter coefficients depend on the sample rate. processFrame is a
 * second, per-sample path that shares the parameters, glides and VCF states with process.
 */
#include "engine/effects/tone/filters/SaturationFilter.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_model("DCF|VCF");
// The step number serves as the row index into the models' mix table, so the order here must match
// its rows: LP4 is step 0, HP1_AP3 step 22.
const vqParameterTypeString s_response("LP4|LP3|LP2|LP1|BP2|BP4|HP2_LP1|HP3_LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2_LP1|"
                                       "BR2_LP2|HP1_BR2|BP2_BR2|HP1_LP2|HP1_LP3|AP3|AP3_LP1|HP1_AP3");
// The step number is stored as a SaturationType, so the order must match that enum: Resample is 0,
// Overdrive 5.
const vqParameterTypeString s_saturation("Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive");
// The input gain 1 + x that Distort and Overdrive give the saturation stage, in dB.
const vqParameterTypeCurve s_drive(
    "%.1f", "dB", 0.0f, 6.0206f, [](float x) { return 20.0f * std::log10(1.0f + x); },
    [](float dB) { return std::pow(10.0f, dB / 20.0f) - 1.0f; });
const vqParameterTypeExp s_cutoff(nullptr, "Hz", 55.0f, 20000.0f);
const vqParameterTypeExp s_resonance("%.1f", "", 0.707f, 20.0f);
// The output's linear gain, in dB.
const vqParameterTypeLinearGain s_output("%+.1f", "dB", -100.0f, 0.0f, "-Inf");

} // namespace

const SaturationFilter::Parameters& SaturationFilter::parameters()
{
    static constexpr Parameters kList{
        Param(FilterType, "FilterType", "Filter Mode", &s_model, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](SaturationFilter& m, float x) {
                m.m_model = s_model.toStep(x) == 1 ? 1 : 0;
                m.m_changed = true;
                m.updateChannels(FilterType);
            })
            .appliedThrough(&s_model),
        Param(FilterAlgorithm, "FilterAlgorithm", "Filter Type", &s_response, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](SaturationFilter& m, float x) {
                m.m_filterType = s_response.toStep(x);
                // process configures its model in every block it renders, but processFrame does so
                // only while m_changed is set; without the mark it would keep the old response.
                m.m_changed = true;
                m.updateChannels(FilterAlgorithm);
            })
            .appliedThrough(&s_response),
        Param(DistortionMode, "DistortionMode", "Saturation Type", &s_saturation, 1.0f)
            .kind(vqParameterInfo::Setting)
            .law([](SaturationFilter& m, float x) {
                // This is only a request: during playback the states keep their old type until
                // process has faded to silence.
                m.m_requestedType = s_saturation.toStep(x);
                m.m_changed = true;
                m.updateChannels(DistortionMode);
            })
            .appliedThrough(&s_saturation),
        Param(DistortionGain, "DistortionGain", "Saturation Drive", &s_drive, 0.0f)
            .law([](SaturationFilter& m, float x) {
                m.m_driveTarget = x;
                m.m_changed = true;
            })
            .help("The input gain under Distort and Overdrive; the other saturation types take the drive through "
                  "curves of their own")
            .applied([](SaturationFilter& m, float x) {
                // Types 4 and 5 are Distort and Overdrive, whose input gain is 1 + x; x = 1
                // doubles the input, which is 6.02 dB.
                return m.m_requestedType >= 4 ? gainInDecibels(1.0f + x) : kOwnCurve;
            })
            .ownCurve("Resample's hold rate, Bit Crush's quantiser 1050000 x^2, Rectify's share 8 x, Hard Clip's input "
                      "gain 1 + 0.4 x"),
        Param(CutoffFrequency, "CutoffFrequency", "Cutoff Frequency", &s_cutoff, 1.0f)
            .law([](SaturationFilter& m, float x) {
                // Stored as the cube of frequency over sample rate; updateChannels takes the root
                // again. It must run again when the sample rate changes.
                const float f = s_cutoff.toDisplayValue(x) / m.sampleRate;
                m.m_cutoff = f * f * f;
                m.updateChannels(CutoffFrequency);
            })
            .appliedThrough(&s_cutoff),
        Param(ResonanceFactor, "ResonanceFactor", "Resonance Factor", &s_resonance, 0.1f)
            .law([](SaturationFilter& m, float x) {
                // m_changed stays untouched here: the models read the feedback amount per sample,
                // and the DCF's input gain follows at the next block's applySaturationType.
                m.m_resonance = x;
                m.updateChannels(ResonanceFactor);
            })
            .ownCurve("the models' feedback from 0.8 x: (2 - a) a (DCF), ((a - 3) a + 3) a (VCF), shown as a Q of 0.71 "
                      ".. 20"),
        Param(OutputGain, "OutputGain", "Output Gain", &s_output, 1.0f)
            .law([](SaturationFilter& m, float x) {
                m.m_gainTarget = x;
                m.m_changed = true;
            })
            .applied([](SaturationFilter&, float x) { return gainInDecibels(x); }),
    };
    return kList;
}

SaturationFilter::SaturationFilter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

void SaturationFilter::updateChannels(int32_t index)
{
    switch (index) {
    case FilterType:
        if (m_model != m_lastModel) {
            // -1 matches no saturation type, so process sees a difference and fades even when the
            // saturation type itself stays the same.
            m_appliedType = -1; // a fade out and in hides the change of model
            m_lastModel = m_model;
        }
        for (int c = 0; c < kChannels; ++c) {
            m_dcf[c].filterType = m_vcf[c].filterType = m_filterType;
            // process writes the drive only to the running model, so the idle one may have missed
            // a glide and takes the target here.
            m_dcf[c].drive = m_vcf[c].drive = std::clamp(m_driveTarget, 0.0f, 1.0f);
        }
        updateChannels(CutoffFrequency);
        updateChannels(ResonanceFactor);
        break;
    case FilterAlgorithm:
        for (int c = 0; c < kChannels; ++c)
            m_dcf[c].filterType = m_vcf[c].filterType = m_filterType;
        break;
    case DistortionMode: m_pendingType = m_requestedType; break;
    case CutoffFrequency: {
        // Undoes the cube and scales to a fraction of Nyquist: 20000 Hz at 44100 gives 0.4535, its
        // cube to the power 0.33 is 0.457, and the result 0.89. The upper limit matters at low
        // rates, where the product would pass 1.
        const float cutoff = std::min(std::max(1.95f * std::pow(m_cutoff, 0.33f), 0.000004f), 0.99f);
        for (int c = 0; c < kChannels; ++c)
            m_dcf[c].cutoff = m_vcf[c].cutoff = cutoff;
        break;
    }
    case ResonanceFactor: {
        // The curves equal 1 - (1 - a)^2 and 1 - (1 - a)^3, steep at first and flat near the top.
        // Full resonance gives a = 0.8, so 0.96 for the DCF and 0.992 for the VCF.
        const float a = 0.8f * std::clamp(m_resonance, 0.0f, 1.0f);
        const float dcf = (2.0f - a) * a;
        const float vcf = ((a - 3.0f) * a + 3.0f) * a;
        for (int c = 0; c < kChannels; ++c) {
            m_dcf[c].resonance = dcf;
            m_dcf[c].feedbackAmount = 1.1f * dcf;
            m_vcf[c].resonance = vcf;
            m_vcf[c].feedbackAmount = vcf + 0.042f;
        }
        break;
    }
    default: break;
    }
}

bool SaturationFilter::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    m_changed = false;
    // Start on the targets, so the first block does not glide in from older values.
    m_drive = m_driveTarget;
    m_gain = m_gainTarget;
    for (int c = 0; c < kChannels; ++c) {
        m_dcf[c].prepare(sampleRate);
        m_vcf[c].prepare(sampleRate);
        m_dcf[c].drive = m_vcf[c].drive = std::clamp(m_drive, 0.0f, 1.0f);
        m_dcf[c].applySaturationType();
        m_vcf[c].applySaturationType();
    }
    updateChannels(FilterType);
    m_fade = Steady;
    m_level = 1.0f;
    m_fadeStep = 0.0f;
    // Must follow updateChannels(FilterType), which may have set m_appliedType to -1; left so, the
    // first block would begin with a fade.
    m_pendingType = m_appliedType = m_requestedType;
    m_lastModel = m_modelInUse = m_model;
    for (int c = 0; c < kChannels; ++c)
        m_dcf[c].saturationType = m_vcf[c].saturationType = m_pendingType;
    return true;
}

// Sets the per-sample steps from the distance still to go. A step under 1e-6 snaps its value to
// the target, and m_changed stays set only while at least one of the two still moves.
void SaturationFilter::glideSteps(float& gainStep, float& driveStep)
{
    gainStep = driveStep = 0.0f;
    if (!m_changed)
        return;
    m_changed = false;
    gainStep = (m_gainTarget - m_gain) * rampStep;
    driveStep = (m_driveTarget - m_drive) * rampStep;
    if (std::fabs(gainStep) >= 1e-6f) {
        m_changed = true;
    } else {
        m_gain = m_gainTarget;
        gainStep = 0.0f;
    }
    if (std::fabs(driveStep) >= 1e-6f) {
        m_changed = true;
    } else {
        m_drive = m_driveTarget;
        driveStep = 0.0f;
    }
}

void SaturationFilter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Comes before the argument checks, so waiting parameters are taken even when the call renders
    // nothing.
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    const bool inputSilent = (*flags & ProcessFlag::InputSilent) != 0;
    if (inputSilent && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        // With the tail run out and nothing gliding, the outputs are left unwritten and the silent
        // flag stands. A waiting change instead falls through and renders, so that glides go on
        // during silence.
        if (!m_changed) {
            m_gain = m_gainTarget;
            m_drive = m_driveTarget;
            return;
        }
    } else if (inputSilent) {
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    float gainStep, driveStep;
    glideSteps(gainStep, driveStep);
    const bool gliding = m_changed;
    const float fs = sampleRate;
    // The output is at zero now, so type and model can change unheard. Changes made during the
    // fade out only moved the pending values, and the latest is taken here.
    if (m_fade == Ready) {
        m_appliedType = m_pendingType;
        m_modelInUse = m_model;
        for (int c = 0; c < kChannels; ++c)
            m_dcf[c].saturationType = m_vcf[c].saturationType = m_appliedType;
        // The level moves once per channel, so twice a frame: 50 / fs crosses 0 to 1 in 10 ms, Bit
        // Crush's 5 / fs in 100 ms.
        m_fadeStep = (m_appliedType == SaturationType::BitCrush ? 5.0f : 50.0f) / fs;
        m_fade = FadingIn;
    } else if ((m_fade == Steady || m_fade == FadingIn) && m_appliedType != m_pendingType) {
        // Also reached from a fade in, which then turns back from its current level without a
        // jump.
        m_fade = FadingOut;
        m_fadeStep = -50.0f / fs;
    }
    // The model in use, not the requested one, which may already differ while the old one fades
    // out.
    const bool vcf = m_modelInUse == 1;
    for (int c = 0; c < kChannels; ++c) {
        if (vcf) {
            m_vcf[c].configure();
            m_vcf[c].applySaturationType();
        } else {
            m_dcf[c].configure();
            m_dcf[c].applySaturationType();
        }
    }
    const float* in[kChannels] = {inputs[0] + offset, inputs[1] + offset};
    float* out[kChannels] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding) {
            m_gain += gainStep;
            m_drive += driveStep;
        }
        for (int c = 0; c < kChannels; ++c) {
            float y;
            if (vcf) {
                if (gliding) {
                    m_vcf[c].drive = std::clamp(m_drive, 0.0f, 1.0f);
                    m_vcf[c].applySaturationType();
                }
                y = m_vcf[c].process(in[c][i]);
            } else {
                if (gliding) {
                    m_dcf[c].drive = std::clamp(m_drive, 0.0f, 1.0f);
                    m_dcf[c].applySaturationType();
                }
                y = m_dcf[c].process(in[c][i]);
            }
            // Squaring the level makes the fade land softly at zero: half level gives a quarter of
            // the gain.
            out[c][i] = m_level * m_level * m_gain * y;
            m_level += m_fadeStep;
            if (m_level < 0.0f) {
                m_level = 0.0f;
                m_fadeStep = 0.0f;
                // The level rests at zero for the remainder of the block; the switch waits for the
                // next one.
                m_fade = Ready;
            } else if (m_level > 1.0f) {
                m_level = 1.0f;
                m_fadeStep = 0.0f;
                m_fade = Steady;
            }
        }
    }
    reloadTailWhileHeard(*flags, out, kChannels, frames);
}

void SaturationFilter::processFrame(const float* const* inputs, float* const* outputs)
{
    applyPending();
    if (!inputs || !outputs)
        return;
    float gainStep, driveStep;
    if (m_changed) {
        glideSteps(gainStep, driveStep);
        // The steps are worked out anew on each call, so here the values close in by a fixed share
        // of the remaining distance rather than along a straight line.
        if (m_changed) {
            m_gain += gainStep;
            m_drive += driveStep;
        }
        for (int c = 0; c < kChannels; ++c) {
            m_vcf[c].drive = std::clamp(m_drive, 0.0f, 1.0f);
            m_vcf[c].configure();
            m_vcf[c].applySaturationType();
        }
    }
    for (int c = 0; c < kChannels; ++c)
        if (inputs[c] && outputs[c])
            outputs[c][0] = m_vcf[c].processFrame(inputs[c][0]);
}

} // namespace Vesk::Z6
