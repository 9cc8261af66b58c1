/*
 * Shifts all frequencies of a signal by a fixed number of hertz, up, down or both. For a one-way
 * shift, split() turns each channel into two signals a quarter cycle apart, which process()
 * multiplies by a sine and a cosine from one 32-bit phase and adds so that one sideband cancels.
 * The two-way mode needs no split and multiplies the input by the cosine directly. Both paths
 * share the feedback and DC memories, so a mode change fades the wet part out and calls restart()
 * before switching.
 */
#include "engine/effects/time/modulation/FrequencyShifter.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/ModulationShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_mode("Up|Down|Up & Down|Stereo");
const vqParameterTypeExp s_freq(nullptr, "Hz", 0.01f, 10000.0f);

// Layout of a splitter's state: the input history u[n-1], u[n-2]; then per section of chain
// A its outputs y[n-1], y[n-2]; then the same for chain B.
constexpr int kInput = 0;
constexpr int kChainA = 2;
constexpr int kChainB = 14;

// Runs six all-pass sections in series, each y[n] = c (x[n] - y[n-2]) + x[n-2]. One section's
// output history is the next one's input history, so only outputs are stored, and in2 takes the
// old y[n-2] on to the next section.
inline float chain(float* state, const float* coefficients, float u, float u2)
{
    float in = u, in2 = u2;
    for (int k = 0; k < 6; ++k) {
        const float y1 = state[2 * k], y2 = state[2 * k + 1];
        const float y = coefficients[k] * (in - y2) + in2;
        state[2 * k + 1] = y1;
        state[2 * k] = y;
        in = y;
        in2 = y2;
    }
    return in;
}

// The oscillator's step as a fraction of Nyquist for the Freq value v: 0 below a millionth of
// the rate (it stands still: a fixed phase rotation), at most 0.996.
float shiftFraction(float v, float rate)
{
    float x = std::fabs(2.0f * s_freq.toDisplayValue(v) / rate);
    if (x < 2e-6f)
        x = 0.0f;
    return std::min(x, 0.996f);
}

// The 32-bit phase step of a fraction of Nyquist.
uint32_t phaseIncrement(float x) { return static_cast<uint32_t>(static_cast<double>(x) * 2147483648.0); }

} // namespace

const FrequencyShifter::Parameters& FrequencyShifter::parameters()
{
    static constexpr Parameters kList{
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .law([](FrequencyShifter& m, float x) { m.m_modeTarget = s_mode.toStep(x); })
            .appliedThrough(&s_mode),
        Param(Freq, "Freq", "Freq", &s_freq, 0.25f)
            .law([](FrequencyShifter& m, float x) { m.m_increment = phaseIncrement(shiftFraction(x, m.sampleRate)); })
            .applied([](FrequencyShifter& m, float x) {
                const float f = shiftFraction(x, m.sampleRate);
                return f == 0.0f ? kOwnCurve : static_cast<float>(phaseIncrement(f) / 4294967296.0 * m.sampleRate);
            })
            .ownCurve("below a millionth of the rate (0.044 Hz at 44.1 kHz) the oscillator stands still: a fixed "
                      "phase rotation"),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.0f)
            .law([](FrequencyShifter& m, float x) { m.m_feedbackTarget = 0.95f * x; })
            .ownCurve("a taper of the shown share: a loop gain of 0.95 x"),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](FrequencyShifter& m, float x) { m.m_mixTarget = x; })
            .applied([](FrequencyShifter&, float x) { return 100.0f * x; }), // the wet share of a linear crossfade
    };
    return kList;
}

FrequencyShifter::FrequencyShifter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    for (HilbertAllpass& h : m_splitters)
        hilbertAllpassInit(h);
}

// The phase wraps by integer overflow, a full turn being 2^32. Read as signed it gives a half
// angle within a quarter turn, and 2 sin^2 - 1 is minus the cosine of the full angle: phase 0
// gives -1, 0x40000000 about 0 and 0x80000000 about 1.
float FrequencyShifter::negativeCosine(uint32_t phase)
{
    const double p = static_cast<double>(static_cast<int32_t>(phase));
    const double t = p * p * 2.168404344971009e-19; // 2^-62
    // Close to the sine of half the phase angle.
    const double w = ((((3.701433e-11 - 2.0314362e-12 * t) * t - 3.007804e-10) * t + 7.3145834e-10)) * p;
    return static_cast<float>(2.0 * w * w - 1.0);
}

// Clears only signal memories. The oscillator phase and the mix ramp run on, which the mode change
// in process() relies on.
void FrequencyShifter::restart()
{
    for (HilbertAllpass& h : m_splitters)
        hilbertAllpassInit(h);
    m_previous[0] = m_previous[1] = m_dc[0] = m_dc[1] = 0.0f;
    m_fedBack[0] = m_fedBack[1] = m_lastOutput[0] = m_lastOutput[1] = 0.0f;
}

bool FrequencyShifter::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    restart();
    m_phase = m_increment = 0;
    // The DC blocker's corner is this coefficient times the rate over 2 pi, about 40 Hz at any
    // sample rate.
    m_dcCoefficient = 250.0f / sampleRate;
    applyAll();
    m_feedback = m_feedbackTarget;
    m_mix = m_mixTarget;
    m_mode = m_modeTarget;
    return true;
}

void FrequencyShifter::split(HilbertAllpass& h, float v, float& i, float& q)
{
    const float r0 = h.sign[0];
    const float u = (v + h.offset) * r0;
    float* s = h.state;
    // Has to be read before chain B runs and overwrites it. Likewise both chains need u[n-2] from
    // the input history, which is shifted only after them.
    const float previousB = s[kChainB + 10]; // chain B's output of the previous frame
    const float a = chain(s + kChainA, h.chainA, u, s[kInput + 1]);
    chain(s + kChainB, h.chainB, u, s[kInput + 1]);
    s[kInput + 1] = s[kInput];
    s[kInput] = u;
    i = a * r0;
    q = previousB * h.sign[3];
    const float r3 = h.sign[3];
    // The four signs turn by one place per frame, so r3, used for q here, is the sign that
    // multiplies the input in the next frame.
    h.sign[3] = h.sign[2];
    h.sign[2] = h.sign[1];
    h.sign[1] = h.sign[0];
    h.sign[0] = r3;
}

void FrequencyShifter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    const bool running = Modulation::beginBlock(*this, flags, frames, false);
    m_feedback = m_feedbackTarget;
    if (!running) {
        m_mix = m_mixTarget;
        m_mode = m_modeTarget;
        return;
    }
    float goal = m_mixTarget;
    if (m_modeTarget != m_mode) {
        goal = 0.0f; // the wet part fades out first
        // Below 1 % wet the switch is inaudible or nearly so. The goal stays 0 for this block and
        // the mix rises again from the next; if the old mode is chosen again before this point,
        // the mix simply returns without a restart.
        if (m_mix < 0.01f) {
            m_mode = m_modeTarget;
            restart();
        }
    }
    float mixStep = (goal - m_mix) * rampStep;
    if (std::fabs(mixStep) < 1e-6f) {
        m_mix = goal;
        mixStep = 0.0f;
    }
    // A tiny offset that changes sign every block keeps the recursive filters from settling into
    // denormal numbers without building up DC.
    for (HilbertAllpass& h : m_splitters)
        h.offset = h.offset <= 0.0f ? 1e-10f : -1e-10f;
    const float fb = m_feedback;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    if (m_mode == UpDown) {
        for (int32_t n = 0; n < frames; ++n) {
            m_phase += m_increment;
            const float c = negativeCosine(m_phase);
            for (int ch = 0; ch < 2; ++ch) {
                const float x = in[ch][n] + 1e-8f;
                // A product of two cosines holds both sidebands at half level, which the factor 2
                // makes up for. Here m_previous is the fed-back output.
                const float y = (2.0f * x + fb * m_previous[ch]) * c - m_dc[ch];
                m_previous[ch] = y;
                m_dc[ch] += y * m_dcCoefficient;
                out[ch][n] = x + (y * (1.0f - 0.7f * fb) - x) * m_mix;
            }
            m_mix += mixStep;
        }
        return;
    }
    // Up uses plus on both sides and Down minus on both; Stereo gets minus on the left and plus on
    // the right, so the sides shift in opposite directions.
    const float leftSign = m_mode == Up ? 1.0f : -1.0f;
    const float rightSign = m_mode == Down ? -1.0f : 1.0f;
    // The notch at half the rate, as wide as the DC blocker at the bottom and level elsewhere.
    const float k = m_dcCoefficient, notchGain = 1.0f - 0.5f * k, notchPole = 1.0f - k;
    for (int32_t n = 0; n < frames; ++n) {
        m_phase += m_increment;
        const float c = negativeCosine(m_phase);
        // A quarter turn ahead, minus the cosine becomes the sine.
        const float s = negativeCosine(m_phase + 0x40000000u);
        for (int ch = 0; ch < 2; ++ch) {
            const float x = in[ch][n] + 1e-8f;
            float i, q;
            split(m_splitters[ch], x + fb * m_fedBack[ch], i, q);
            const float y = s * (ch == 0 ? leftSign : rightSign) * i + c * q - m_dc[ch];
            // Needs the previous y, so m_previous is updated after it. The zero at half the sample
            // rate removes that frequency from the loop, while the gain at DC is exactly 2 (1 - k
            // / 2) / (2 - k) = 1.
            m_fedBack[ch] = notchGain * (y + m_previous[ch]) - notchPole * m_fedBack[ch];
            m_previous[ch] = y;
            m_dc[ch] += y * m_dcCoefficient;
            out[ch][n] = x + (y - x) * m_mix;
        }
        m_mix += mixStep;
    }
}

} // namespace Vesk::Z6
