#pragma once
// A clipping distortion ("Distortion"): a tone pre-shaper (a state-variable filter at
// 600 Hz), drive and a DC bias, a slew-dependent gain reduction, a symmetric hard clipper
// with first-order anti-aliasing, an optional fifth-order polynomial that softens ("Soft")
// or folds ("Wrap") the clipped wave, a DC blocker, an output low-pass and a dry/wet mix.
// Both channels through one mono chain, or through two with "Stereo" on.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// takes the marks at its next block and glides to the new settings.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/dsp/AntialiasedClipper.h"

#include <cstdint>

namespace Vesk::Z6 {

class Distortion : public DeclaredModule<Distortion, Z6Effect> {
public:
    enum Parameter : int32_t {
        Mode = 0,
        PreShape,
        Drive,
        Headroom,
        Bias,
        HighCut,
        Output,
        Stereo,
        Mix,
        kParameterCount
    };

    Distortion(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    enum Glide { GMix, GPreShape, GBias, GDrive, GShape, GOutput, GHighCut, kGlides };
    struct Chain {
        float band = 0, low = 0, previous = 0, follower = 0, dc = 0, out = 0;
        AntialiasedClipper clipper{0.25f};
        void clearFilters() { band = low = previous = follower = out = 0.0f; }
    };

    float runChain(Chain& c, float s, const float* g, bool polynomial) const;
    float polynomial(float y, float amount) const;

    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    bool m_stereo = false;
    bool m_changed = false;
    bool m_fresh = true;
    float m_c600 = 0, m_follower = 0, m_slope = 0, m_dcCoefficient = 0;
    Chain m_chains[2];
};

} // namespace Vesk::Z6
