#pragma once
// A stereo frequency shifter ("FrequencyShifter"): each channel is split by a 90-degree
// phase splitter (two chains of six allpass sections) into two parts, which are multiplied
// by the cosine and sine of one quadrature oscillator and summed: every frequency moves up
// or down by the same number of hertz. "Up & Down" skips the splitter and ring-modulates.
// The shifted signal can be fed back, and a DC blocker follows. The oscillator is a 32-bit
// integer phase and a polynomial: no table, no trigonometric call per sample. A mode change
// fades the wet part out, restarts the splitters clean and fades back in.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the marked
// values at the start of its next block.

#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class FrequencyShifter : public DeclaredModule<FrequencyShifter, Z6Effect> {
public:
    enum Parameter : int32_t { Mode = 0, Freq, Feedback, Mix, kParameterCount };
    enum ModeKind : int32_t { Up = 0, Down, UpDown, Stereo };

    FrequencyShifter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // One value of the oscillator at a 32-bit phase: -cos of the phase angle.
    static float negativeCosine(uint32_t phase);

private:
    void restart();
    // One splitter tick: the in-phase and quadrature parts of v.
    static void split(HilbertAllpass& h, float v, float& i, float& q);

    HilbertAllpass m_splitters[2];
    uint32_t m_phase = 0, m_increment = 0;
    int32_t m_modeTarget = Up, m_mode = Up;
    float m_feedbackTarget = 0, m_feedback = 0;
    float m_mixTarget = 1, m_mix = 1;
    float m_previous[2] = {}, m_dc[2] = {};
    // The feedback of the shifting modes with the band at half the rate taken out: there the
    // splitter's two parts leave quadrature, the loop gains more than it loses at some phases
    // of a slow oscillator, and it ran away. Per channel the notch's last input and output.
    float m_fedBack[2] = {}, m_lastOutput[2] = {};
    float m_dcCoefficient = 0;
};

} // namespace Vesk::Z6
