/*
 * Derives coefficients in the parameter laws, then adds to the dry signal a shaped high-pass
 * drive, a low rumble and filtered crackles, sample by sample. process takes pending parameters
 * first and a pending stop second, because the laws would overwrite the shortened hold and
 * release. The noise level m_noise ties the parts together: the input raises it, and it scales the
 * thumps, the hiss that feeds the rumble, and the crackle bursts. One random draw often steers
 * several of these at once, so adding or moving a draw changes what follows.
 */
#include "engine/effects/tone/lofi/Vinyl.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/PartRecord.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp s_freq(nullptr, "Hz", 50.0f, 5000.0f);
const vqParameterTypeExp s_tone(nullptr, "Hz", 3500.0f, 14000.0f);
const vqParameterTypeExp s_time(nullptr, "s", 0.01f, 10.0f);

float driveCoefficient(float freq, float fs) { return std::min(6.2831853f * s_freq.toDisplayValue(freq) / fs, 1.0f); }
// The warp (6.7 - 8f) f peaks at f = 0.419 and turns negative past Nyquist: a tone that a
// low rate takes beyond the peak stops there.
float toneFraction(float tone, float fs) { return std::min(s_tone.toDisplayValue(tone) / fs, 0.419f); }
int32_t holdLength(float hold, float fs) { return static_cast<int32_t>(s_time.toDisplayValue(hold) * fs); }
// The noise's fall per second, in nepers.
float releaseRate(float release) { return std::exp(5.44f - 6.9077f * release); }

constexpr float kOffset = 1e-8f;               // against denormals
constexpr float kSquaredScale = 9.313794e-10f; // 1 / 32767^2

} // namespace

const Vinyl::Parameters& Vinyl::parameters()
{
    // Drive and Reso share this law because the gain depends on both. At Drive 1 it runs from 16
    // at Reso 0 down to 11.2 at Reso 1.
    constexpr auto drive = [](Vinyl& m, float) {
        const float d = m.valueOf(Drive), reso = m.valueOf(Reso);
        m.m_driveDamping = 1.0f - 0.7f * reso;
        m.m_driveAmount = (16.0f * d - 4.8f * d * reso) * d;
    };
    static constexpr Parameters kList{
        Param(Drive, "Drive", "Drive", &EffectTypes::percent, 0.0f)
            .law(drive)
            .ownCurve("the distortion's gain (16 x - 4.8 x Reso) x, shown 0 .. 100 %"),
        Param(Freq, "Freq", "Freq", &s_freq, 0.5f)
            .law([](Vinyl& m, float x) { m.m_driveCoefficient = driveCoefficient(x, m.sampleRate); })
            .applied([](Vinyl& m, float x) { return driveCoefficient(x, m.sampleRate) * m.sampleRate / 6.2831853f; }),
        Param(Reso, "Reso", "Reso", &EffectTypes::percent, 0.5f)
            .law(drive)
            .ownCurve("the distortion band's damping 1 - 0.7 x, shown 0 .. 100 %"),
        Param(Saturation, "Saturation", "Saturation", &EffectTypes::percent, 0.5f)
            .law([](Vinyl& m, float x) { m.m_saturation = 1.0f - x * x; })
            .ownCurve("the clip's level 1 - x^2, shown 0 .. 100 %"),
        Param(Wide, "Wide", "Wide", &EffectTypes::onOff, 1.0f)
            .law([](Vinyl& m, float x) { m.m_widthSign = x >= 0.5f ? -1.0f : 1.0f; })
            .applied([](Vinyl&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Noise, "Noise", "Noise Level", &EffectTypes::percent, 0.5f)
            .law([](Vinyl& m, float x) {
                m.m_noiseTarget = x >= 0.5f ? 10.0f * (x - 0.5f) * (x - 0.5f) + 0.25f : x * x;
                // Has process zero the crackle countdown, so the next sample draws hiss and tone
                // from the new values instead of waiting out the old interval.
                m.m_restart = true;
            })
            .ownCurve("a taper of the shown share: the noise's level x^2 up to the middle (25 % there), then 10 (x - "
                      "0.5)^2 + 0.25: 275 % at the top"),
        Param(Density, "Density", "Density", &EffectTypes::percent, 0.5f)
            .law([](Vinyl& m, float x) {
                // The scale is the longest wait in seconds: about 5.4 at 0, 0.52 in the middle and
                // 0.05 at 1. process drops a wait longer than a newly set scale.
                m.m_intervalScale = std::exp(1.69f - 4.69f * x);
                m.m_probability = 0.07f * x + 0.01f;
            })
            .ownCurve("the crackles' interval scale e^(1.69 - 4.69 x) and chance 0.07 x + 0.01, shown 0 .. 100 %"),
        Param(Tone, "Tone", "Tone", &s_tone, 1.0f)
            .law([](Vinyl& m, float x) {
                m.m_toneSpread = 0.5f * x + 0.16f;
                m.m_toneDamping = 0.35f * (x + 1.0f);
                const float f = toneFraction(x, m.sampleRate);
                m.m_toneBase = (6.7f - 8.0f * f) * f;
                m.m_restart = true;
            })
            .applied([](Vinyl& m, float x) { return toneFraction(x, m.sampleRate) * m.sampleRate; }),
        Param(Pops, "Pops", "Pops", &EffectTypes::percent, 0.33f).storedOnly("read where the thumps happen"),
        Param(Hold, "Hold", "Hold", &s_time, 0.334f)
            .law([](Vinyl& m, float x) { m.m_holdLength = holdLength(x, m.sampleRate); })
            .applied([](Vinyl& m, float x) { return static_cast<float>(holdLength(x, m.sampleRate)) / m.sampleRate; }),
        Param(Release, "Release", "Release", &s_time, 0.667f)
            .law([](Vinyl& m, float x) { m.m_release = std::exp(-releaseRate(x) / m.sampleRate); })
            .applied([](Vinyl&, float x) { return 2.3025851f / releaseRate(x); }), // the time to fall 20 dB
    };
    return kList;
}

Vinyl::Vinyl(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

bool Vinyl::setData(int32_t id, const void*, int32_t)
{
    if (id != PartTag::StopAndClear)
        return false;
    m_stop.store(true, std::memory_order_release);
    return true;
}

const void* Vinyl::getData(int32_t, int32_t* length)
{
    if (length)
        *length = 0;
    return nullptr;
}

void Vinyl::applyStop()
{
    // Overrides the derived values, not the stored parameters, so the full hold or release returns
    // when its law next runs. 7.3 nepers a second is releaseRate(0.5) rounded, a 20 dB fall in
    // about 0.32 s.
    m_holdLength = std::min(m_holdLength, static_cast<int32_t>(sampleRate));
    if (unitValue(getParameter(Release)) > 0.5f)
        m_release = std::exp(-7.3f / sampleRate);
}

bool Vinyl::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_random.restart();
    for (int c = 0; c < 2; ++c)
        m_driveBand[c] = m_driveLow[c] = m_toneBand[c] = m_toneLow[c] = 0.0f;
    m_rumbleBand = m_rumbleLow = 0.0f;
    m_thump = 0.0f;
    m_noise = 0.0f;
    m_rumbleCoefficient = 500.0f / sampleRate;
    m_toneDamping = 0.5f;
    m_toneCoefficient = 0.0f;
    applyAll();
    // Must follow applyAll, whose Hold and Release laws would undo the cut.
    if (m_stop.exchange(false, std::memory_order_acquire))
        applyStop();
    m_silence = m_holdLength;
    m_hiss = m_noiseTarget * 0.25f;
    m_thumpCountdown = static_cast<int32_t>(m_random.unit() * sampleRate);
    m_thumpMark = -1;
    m_thumpGate = 0.0f;
    m_crackleCountdown = 0;
    m_thumpDecay = 32.0f / sampleRate;
    return true;
}

void Vinyl::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (m_stop.exchange(false, std::memory_order_acquire))
        applyStop();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    // Silent input stops the work only after the tail has run out and the noise has faded below
    // 0.0001; the outputs are then left unwritten and just flagged silent. A noise still in its
    // hold keeps the effect rendering past the tail.
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter < 1) {
            if (m_noise < 0.0001f) {
                *flags |= ProcessFlag::OutputSilent;
                return;
            }
        } else {
            tailCounter -= frames;
        }
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    if (m_restart || static_cast<float>(m_crackleCountdown) > sampleRate * m_intervalScale) {
        m_crackleCountdown = 0;
        m_restart = false;
    }
    // Between crackles nothing else lowers the hiss, so this cap makes it sink with a fading
    // noise.
    m_hiss = std::min(m_hiss, m_noise * 0.4f);

    const float pops = unitValue(getParameter(Pops));
    const float popScale = 4.0f * pops * pops;
    const float fs = sampleRate;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        const float l = inL[n] + kOffset, r = inR[n] + kOffset;
        // The noise follows the input, holds, then fades.
        if (std::fabs(l + r) <= 0.003f) {
            if (m_silence < m_holdLength)
                ++m_silence;
            else
                m_noise *= m_release;
        } else {
            m_noise = m_noiseTarget;
            m_silence = 0;
            if (m_hiss < 0.2f * m_noiseTarget)
                m_hiss = 0.4f * m_noiseTarget;
        }
        // Drive: a state-variable filter per channel; its high-pass output is shaped.
        float hp[2];
        const float x[2] = {l, r};
        for (int c = 0; c < 2; ++c) {
            // The low state takes the band just updated. Using the old one would make the loop
            // grow whenever the coefficient exceeds the damping, which Reso 1 lowers to 0.3.
            hp[c] = x[c] - m_driveDamping * m_driveBand[c] - m_driveLow[c];
            m_driveBand[c] += m_driveCoefficient * hp[c];
            m_driveLow[c] += m_driveCoefficient * m_driveBand[c];
        }
        // One draw serves the rumble noise, the crackle chance, and a crackle's size and wait; a
        // thump uses it and then draws afresh.
        float rho = m_random.unit();
        // Thumps.
        --m_thumpCountdown;
        if (m_thumpCountdown < 0 || m_thumpCountdown == m_thumpMark) {
            m_thump += (rho - 0.5f) * popScale * m_noise;
            if (m_thumpCountdown < 0)
                m_thumpCountdown = static_cast<int32_t>((rho + 0.8f) * fs);
            rho = m_random.unit();
            // The mark is a count of samples left, so the extra thump comes up to 30 ms before the
            // next main one: a draw of 0.5 at 44.1 kHz gives 882. Draws above 0.75 set none.
            m_thumpMark = rho <= 0.75f ? static_cast<int32_t>(fs * 0.04f * rho + 0.02f) : -1;
            // An odd mark, -1 included, sends the thump into the rumble filter, an even one into
            // the tone filters below.
            m_thumpGate = (m_thumpMark & 1) ? 1.0f : 0.0f;
        }
        m_thump += (kOffset - m_thump) * m_thumpDecay;
        // Rumble.
        const float rumbleIn = (m_thump * m_thumpGate + (rho - 0.5f)) * m_hiss + kOffset;
        const float rumbleHp = rumbleIn - m_rumbleBand - m_rumbleLow;
        m_rumbleBand += m_rumbleCoefficient * rumbleHp;
        m_rumbleLow += m_rumbleCoefficient * m_rumbleBand;
        const float rumble = m_rumbleLow;
        // Crackles.
        float source[2] = {kOffset, kOffset};
        // Opposite signs of the band state set the two channels apart. The factor is negative and
        // bounded by the chance: at Density 1 it lies between -3.2 and 0.
        if (rho < m_probability) {
            const float g = (rho - m_probability) * 40.0f;
            source[0] = (m_rumbleBand + m_rumbleLow) * g;
            source[1] = (m_rumbleLow - m_rumbleBand) * g;
        }
        if (--m_crackleCountdown < 0) {
            // Near the top of the warp the tone loop nears its stability edge at rates below
            // 44.1 kHz (at 44.1 kHz it stays just inside).
            m_toneCoefficient = stableLoopStep(((rho - 1.0f) * m_toneSpread + 1.0f) * m_toneBase, m_toneDamping);
            // The same draw sets loudness and wait, so a loud burst is followed by a long gap. The
            // fourth power favours short waits: 0.5 gives 1/16 of the scale, about 1430 samples at
            // Density 0.5 and 44.1 kHz.
            const float e = rho * rho * m_noise;
            m_hiss += (0.4f * m_noise * rho - m_hiss) * 0.33f;
            m_crackleCountdown = static_cast<int32_t>(rho * rho * rho * rho * m_intervalScale * fs);
            for (float& s : source) {
                const auto k = static_cast<float>(m_random.next());
                s = k * k * kSquaredScale * e;
            }
        }
        float tone[2];
        for (int c = 0; c < 2; ++c) {
            const float in = (1.0f - m_thumpGate) * m_thump + source[c];
            const float h = in - m_toneDamping * m_toneBand[c] - m_toneLow[c];
            m_toneBand[c] += m_toneCoefficient * h;
            m_toneLow[c] += m_toneCoefficient * m_toneBand[c];
            tone[c] = m_toneLow[c];
        }
        float shaped[2];
        for (int c = 0; c < 2; ++c) {
            const float h = std::fabs(hp[c]);
            // Saturation blends from 4 h^2 at 0 to plain rectification h at 1; the two meet at h =
            // 0.25. With Saturation 0.5 the factor is 0.75, so h = 0.1 gives 0.1 + 0.75 (0.04 -
            // 0.1) = 0.055.
            shaped[c] = h + m_saturation * (4.0f * h * h - h);
        }
        // With Wide on, the right channel's drive is inverted, so for equal inputs it cancels in a
        // mono sum.
        outL[n] = tone[0] + l + shaped[0] * m_driveAmount + rumble;
        outR[n] = r + shaped[1] * m_driveAmount * m_widthSign + rumble + tone[1];
    }
}

} // namespace Vesk::Z6
