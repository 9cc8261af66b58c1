#pragma once
// The two per-channel models of the saturation filter: "DCF" (a clipped, shaped input
// driving four one-pole stages with a high-passed resonance feedback) and the analogue-
// style "VCF" (a saturating two-state resonator followed by the four stages). Both mix the
// input and the four stage outputs into one of 23 responses, then run a saturation stage of
// one of six types between a low-pass and a high-pass, with an optional sample hold.
// Single precision throughout; no allocation and no transcendental function per sample.
//
// The owning module writes the fields under "set by the owner", calls configure and
// applySaturationType once per block (applySaturationType per sample while the drive
// glides) and process per sample.

#include <cstdint>

namespace Vesk::Z6 {

namespace SaturationType {
enum : int32_t { Resample = 0, BitCrush, Rectify, HardClip, Distort, Overdrive, kCount };
}

constexpr int32_t kSaturationFilterTypes = 23;

// A first-order section on normalised frequency (1 = Nyquist): low-pass or high-pass.
struct OnePole {
    float a = 0, d = 0;
    float previousIn = 0, state = 0;
    void lowPass(float frequency);
    void highPass(float frequency);
    float runLowPass(float in)
    {
        state = (in + previousIn) * a + d * state;
        previousIn = in;
        return state;
    }
    float runHighPass(float in)
    {
        state = (in - previousIn) * a + d * state;
        previousIn = in;
        return state;
    }
    void clear() { previousIn = state = 0.0f; }
};

struct SaturationFilterChannel {
    // Set by the owner.
    int32_t filterType = 0;
    int32_t saturationType = SaturationType::Overdrive;
    float cutoff = 1.0f; // fraction of the Nyquist frequency
    float drive = 0.0f;  // 0..1
    float sampleRate = 44100.0f;
    float samplePeriod = 1.0f / 44100.0f;
    float feedbackAmount = 0.0f;
    float resonance = 0.0f;

    // The model's own.
    int32_t appliedFilterType = -1;
    int32_t appliedSaturationType = -1;
    float inputGain = 0, baseInputGain = 0;
    float clean = 0, shaperGain = 0, rectifierGain = 0;
    float weight = 0, heldWeight = 0;
    float offset = 1e-10f;
    float preBias = 0, postBias = 0, preTarget = 0, postTarget = 0;
    bool biasGlide = false;
    uint32_t mask = 0xFFFFFFFFu;
    float holdPhase = 0, holdStep = 0, held = 0;
    float smoothedCutoff = 0.01f;
    float mix[5] = {0, 0, 0, 0, 1};
    float stages[4] = {};
    OnePole lowPass, highPass; // around the shaper

protected:
    // What applySaturationType and configure share; scale is the DCF's resonance + 1.
    void applySettings(float scale);
    void takeSaturationType();
    void takeFilterType();
    float shape(float s) const;
    float finish(float clean, float shaped, float k);
    void glideBiases();
};

class SaturationFilterDcfState : public SaturationFilterChannel {
public:
    SaturationFilterDcfState();
    // 1/fs and the fixed 10 Hz and 40 Hz coefficients; clears the hold and shaper states.
    void prepare(float rate);
    void configure();
    void applySaturationType();
    float process(float x);

private:
    float m_feedback = 0, m_previousStage4 = 0;
    float m_d10 = 0, m_d40 = 0;
};

class SaturationFilterVcfState : public SaturationFilterChannel {
public:
    SaturationFilterVcfState();
    void prepare(float rate);
    void configure();
    void applySaturationType();
    float process(float x);
    // The one-frame form: no 40 Hz high-pass of the mix and no sample hold.
    float processFrame(float x);

private:
    float resonate(float x, float& u);

    float m_r1 = 0, m_r2 = 0, m_energy = 0.001f, m_previousInput = 0;
    float m_threshold = 200.0f / 44100.0f;
    OnePole m_mixHighPass;
};

} // namespace Vesk::Z6
