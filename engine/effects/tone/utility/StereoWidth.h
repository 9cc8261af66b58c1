#pragma once
// The stereo width utility ("StereoWidth") in three modes: "Adjust" scales the side signal
// separately in three bands and can delay the right channel; "Comb" builds width from a
// delayed, band-weighted copy of the mid signal fed into the side; "Phase" decorrelates the
// channels with chains of first-order allpasses whose corners differ between left and
// right. A level trim and a pan trim follow. A mode change fades out, switches and fades in.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block, and the values glide there.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class StereoWidth : public DeclaredModule<StereoWidth, Z6Effect> {
public:
    enum Parameter : int32_t { Mode = 0, Width, Low, Mid, High, Delay, LevelTrim, PanTrim, kParameterCount };
    enum Modes : int32_t { Adjust = 0, Comb, Phase };

    StereoWidth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // The band parameters show corner frequencies while this instance is in "Phase" mode.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float delaySamples() const { return m_delay; }
    int32_t modeInUse() const { return m_modeInUse; }

private:
    enum Value { GLow, GMid, GHigh, GLeft, GRight, WidthTerm, kValues };

    float coefficient(float x, float factor) const;
    // The right channel's delay in samples for the Delay value v, in the mode in force.
    float delayFor(float v) const;
    void designTrim();

    vqParameterInfo m_phaseRecords[3];
    int32_t m_mode = 0, m_modeInUse = 0;
    float m_widthFactor = 1.0f;
    float m_target[kValues] = {}, m_current[kValues] = {};
    float m_delayTarget = 0, m_delay = 0;
    float m_apTarget[2][3] = {}, m_ap[2][3] = {}; // left, right; Low, Mid, High
    float m_k280 = 0, m_k3600 = 0, m_lp1 = 0, m_lp2 = 0;
    float m_apIn[2] = {}, m_apOut[2][3] = {};
    FloatBuffer m_line;
    int32_t m_write = 0, m_length = 1;
    bool m_changed = false;
};

} // namespace Vesk::Z6
