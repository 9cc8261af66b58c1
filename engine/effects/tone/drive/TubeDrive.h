#pragma once
// A tube-style saturator per channel ("TubeDrive"): treble pre-emphasis, gain, a fixed
// negative bias, a hard limit at +-2 and a fifth-order curve, a DC blocker pre-charged to
// the curve's rest value (so silence stays silence), output gain and a partial de-emphasis.
//
// Threads: setParameter stores and marks on any thread (re-announcing Drive where its
// output compensation depends on the change); the audio thread applies the changes at its
// next block.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class TubeDrive : public DeclaredModule<TubeDrive, Z6Effect> {
public:
    enum Parameter : int32_t { Drive = 0, Headroom, Saturation, Output, kParameterCount };

    TubeDrive(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The transfer curve: limited to +-2, then v + v^3 (0.002914 v^2 - 0.1025).
    static float curve(float v);
    // The curve's output at zero input (about -0.2189), which the DC blocker starts from.
    static float restLevel() { return curve(-0.22f); }

private:
    enum Glide { GDrive, GOutput, GPre, GDe, kGlides };

    // The input gain and the output compensation, from Drive, Headroom (through H) and Output.
    void designDrive();

    float m_headroom = 0.0f; // H
    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    float m_pre[2] = {}, m_dc[2] = {}, m_de[2] = {};
    float m_dcCoefficient = 250.0f / 44100.0f;
};

} // namespace Vesk::Z6
