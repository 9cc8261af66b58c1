/*
 * Splits each channel into high and rest, splits the rest into low and mid, and sums the three
 * with gains that combine level, kill switch and output. Setting a kill switch, the offset or the
 * output sets the dependent levels or frequencies again, and it is the laws of those that compute
 * new targets when the audio thread applies them. process then moves the gains per frame and the
 * crossovers in spaced steps, or jumps to the targets while it skips silence. m_changed and
 * m_retune say whether either glide still has work to do.
 */
#include "engine/effects/tone/eq/KillEQ.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/CutoffGlide.h"
#include "engine/effects/EffectShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_kill("Thru|Kill");
const vqParameterTypeExp s_lowFreq(nullptr, "Hz", 50.0f, 800.0f);
const vqParameterTypeExp s_highFreq(nullptr, "Hz", 500.0f, 8000.0f);

// Exactly 0.5 still passes the band, although the list shows "Kill" there.
bool killed(float kill) { return kill > 0.5f; }
// The bands' common factor from the output: their gains are x^2 times it (+12 dB at the top
// with the output at its middle, where the factor is 4).
float outputFactor(float output) { return 0.4f * std::exp(4.60517f * output); }
// With level and output both at 0.5 the gain is 0.25 * 4 = 1; level 1 gives 4. A killed band gets
// exactly 0 whatever its level.
float bandGain(float level, float kill, float factor) { return killed(kill) ? 0.0f : level * level * factor; }
// A crossover's cutoff as a fraction of the Nyquist frequency. The offset moves both
// crossovers beyond their ranges, up to 256 times either way; the crossovers stop at their
// lowest cutoff anyway, and a glide should not linger below.
float crossover(float freq, float offset, const vqParameterTypeExp& type, float fs)
{
    // The offset adds -2 to +2 to a position of 0..1, so x runs from -2 to 3. The result is a
    // fraction of Nyquist: a low crossover at 0.5 with the offset centred is 200 Hz, or 400 /
    // 48000 = 0.0083 at 48 kHz.
    const float x = freq + 4.0f * (offset - 0.5f);
    return std::clamp(2.0f * type.minimum * std::exp(type.logRange * x) / fs, kTwoPathAllpassLowestCutoff, 0.9f);
}

} // namespace

const KillEQ::Parameters& KillEQ::parameters()
{
    // What a changed value moves is applied through the values setParameter announces again.
    constexpr auto announced = [](KillEQ& m, float) { m.m_changed = true; };
    constexpr auto kill = [](KillEQ&, float x) { return killed(x) ? 1.0f : 0.0f; };
    constexpr auto gain = [](KillEQ& m, int32_t index, float x) {
        // Pairs each level with its own switch, as setBandGain's callers do, so the value reported
        // for a killed band is that of a zero gain.
        const float switchValue = m.getParameter(index == LowGain ? Low : index == MidGain ? Mid : High);
        return gainInDecibels(bandGain(x, switchValue, outputFactor(m.valueOf(Output))));
    };
    constexpr auto hertz = [](KillEQ& m, int32_t index, float x) {
        const vqParameterTypeExp& type = index == LowFreq ? s_lowFreq : s_highFreq;
        // Multiplying by half the sample rate turns the fraction back into Hz after the clamp, so
        // a crossover pushed past 0.9 of Nyquist reports the limit it really runs at.
        return 0.5f * m.sampleRate * crossover(x, m.valueOf(FreqOffset), type, m.sampleRate);
    };
    static constexpr Parameters kList{
        Param(Low, "Low", "Low", &s_kill, 0.0f).law(announced).applied(kill),
        Param(Mid, "Mid", "Mid", &s_kill, 0.0f).law(announced).applied(kill),
        Param(High, "High", "High", &s_kill, 0.0f).law(announced).applied(kill),
        Param(LowGain, "LowGain", "Low Gain", &EffectTypes::level12, 0.5f)
            .law([](KillEQ& m, float) { m.setBandGain(BLow, LowGain, Low); })
            .applied(gain),
        Param(LowFreq, "LowFreq", "Low Freq", &s_lowFreq, 0.5f)
            .law([](KillEQ& m, float x) {
                m.m_changed = true;
                // Moves the target alone; m_lowTuned stays behind and process walks it there,
                // since m_retune is now set.
                m.m_lowCutoff = crossover(x, m.valueOf(FreqOffset), s_lowFreq, m.sampleRate);
                m.m_retune = true;
            })
            .applied(hertz),
        Param(MidGain, "MidGain", "Mid Gain", &EffectTypes::level12, 0.5f)
            .law([](KillEQ& m, float) { m.setBandGain(BMid, MidGain, Mid); })
            .applied(gain),
        Param(HighFreq, "HighFreq", "High Freq", &s_highFreq, 0.5f)
            .law([](KillEQ& m, float x) {
                m.m_changed = true;
                m.m_highCutoff = crossover(x, m.valueOf(FreqOffset), s_highFreq, m.sampleRate);
                m.m_retune = true;
            })
            .applied(hertz),
        Param(HighGain, "HighGain", "High Gain", &EffectTypes::level12, 0.5f)
            .law([](KillEQ& m, float) { m.setBandGain(BHigh, HighGain, High); })
            .applied(gain),
        Param(FreqOffset, "FreqOffset", "Freq Offset", &EffectTypes::biPercent, 0.5f)
            .law(announced)
            .ownCurve("moves both crossovers by up to two of their ranges either way (256 times), shown as -100 .. "
                      "100 %"),
        Param(Output, "Output", "Output", &EffectTypes::cutBoost20, 0.5001f)
            .law(announced)
            .applied([](KillEQ&, float x) { return gainInDecibels(0.25f * outputFactor(x)); }),
    };
    return kList;
}

KillEQ::KillEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassInit(m_highSplit[c]);
        twoPathAllpassInit(m_lowSplit[c]);
    }
}

void KillEQ::setBandGain(Band band, int32_t level, int32_t kill)
{
    // Raised even when the target comes out the same; the next block's glideSteps call then
    // decides whether there is anything to move.
    m_changed = true;
    m_target[band] = bandGain(valueOf(level), getParameter(kill), outputFactor(valueOf(Output)));
}

// The qualified call goes past this class's override, so setting a dependent value does not run
// the switch in setParameter again.
void KillEQ::reannounce(int32_t index) { DeclaredModule::setParameter(index, getParameter(index)); }

void KillEQ::setParameter(int32_t index, float value)
{
    // The new value is stored before its dependents are announced, because their laws read it: a
    // level's law reads the kill switch and the output, a frequency's law reads the offset.
    DeclaredModule::setParameter(index, value);
    // The values that depend on this one are set again, which the observer hears too.
    switch (index) {
    case Low: reannounce(LowGain); break;
    case Mid: reannounce(MidGain); break;
    case High: reannounce(HighGain); break;
    case FreqOffset:
        reannounce(LowFreq);
        reannounce(HighFreq);
        break;
    case Output:
        reannounce(LowGain);
        reannounce(MidGain);
        reannounce(HighGain);
        break;
    default: break;
    }
}

void KillEQ::retune()
{
    // Both channels get the same cutoffs, which keeps the bands of left and right aligned.
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassSetCutoff(m_lowSplit[c], m_lowTuned);
        twoPathAllpassSetCutoff(m_highSplit[c], m_highTuned);
    }
}

// One glide step of both crossovers; false once they run at their targets.
bool KillEQ::glideCrossovers()
{
    // The comparison is exact, so the glide ends only if CutoffGlide::towards lands on the target
    // itself. The step that arrives still returns true, and the following call returns false.
    if (m_lowTuned == m_lowCutoff && m_highTuned == m_highCutoff)
        return false;
    m_lowTuned = CutoffGlide::towards(m_lowTuned, m_lowCutoff);
    m_highTuned = CutoffGlide::towards(m_highTuned, m_highCutoff);
    retune();
    return true;
}

bool KillEQ::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassInit(m_highSplit[c]);
        twoPathAllpassInit(m_lowSplit[c]);
    }
    // Runs the laws, which fill the cutoff and gain targets and raise m_retune and m_changed. The
    // lines below take those targets over at once and lower both flags, so playback starts without
    // a glide.
    applyAll();
    m_lowTuned = m_lowCutoff;
    m_highTuned = m_highCutoff;
    m_retune = false;
    m_glideCountdown = 0;
    retune();
    std::copy(std::begin(m_target), std::end(m_target), m_gain);
    m_changed = false;
    return true;
}

void KillEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Comes before the silence test, so that a skipped block already jumps to the latest targets.
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            // Nothing is heard in a skipped block, so the gains jump; a band killed during silence
            // is already at 0 when sound returns.
            std::copy(std::begin(m_target), std::end(m_target), m_gain);
            m_changed = false;
            if (m_retune) {
                // Nothing rings through the crossovers: they can take the targets at once.
                m_lowTuned = m_lowCutoff;
                m_highTuned = m_highCutoff;
                m_retune = false;
                retune();
            }
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    float step[kBands] = {};
    // The result has two uses: it tells whether this block adds the steps, and it stays in
    // m_changed so that the next block asks again until the gains have arrived.
    if (m_changed)
        m_changed = Effects::glideSteps(m_target, m_gain, step, kBands, rampStep);
    const bool gliding = m_changed;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t n = 0; n < frames; ++n) {
        // The countdown runs only while a retune is pending. It rests at 0, so a new target gets
        // its first step on the first frame and later steps follow every CutoffGlide::kFrames
        // frames.
        if (m_retune && --m_glideCountdown <= 0) {
            m_retune = glideCrossovers();
            m_glideCountdown = m_retune ? CutoffGlide::kFrames : 0;
        }
        if (gliding)
            for (int b = 0; b < kBands; ++b)
                m_gain[b] += step[b];
        for (int c = 0; c < 2; ++c) {
            TwoPathAllpass& h = m_highSplit[c];
            TwoPathAllpass& l = m_lowSplit[c];
            // The small constant keeps the allpass states out of the denormal range when the input
            // fades to zero.
            twoPathAllpassTick(h, in[c][n] + 1e-8f);
            const float high = static_cast<float>(h.lastA - h.lastC);
            const float rest = static_cast<float>(h.lastA + h.lastC);
            // The low crossover sees only what the high one left over. Its two outputs add up to
            // twice lastA, a single allpass path, so with equal gains low and mid join again
            // without a notch at the crossover.
            twoPathAllpassTick(l, rest);
            const float low = static_cast<float>(l.lastA + l.lastC);
            const float mid = static_cast<float>(l.lastA - l.lastC);
            out[c][n] = mid * m_gain[BMid] + low * m_gain[BLow] + high * m_gain[BHigh];
        }
    }
}

} // namespace Vesk::Z6
