/*
 * Shifts pitch by reading a short stereo delay line at a different speed from the writer's. The
 * parameter laws only set targets; process takes them up at the start of a block, then for each
 * sample tracks the input's period, writes, reads, splices and mixes. Read positions are delays
 * behind the writer, so subtracting the shift e shortens the delay going up and lengthens it going
 * down. A mode change walks through the mode states over several blocks, so that reset rebuilds
 * the line while the output is silent. Without the memory from prepare, process returns at once.
 */
#include "engine/loops/pitch/PitchShifter.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/DelayRead.h"
#include "framework/ParameterType.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeFloat s_shift("%.1f", "", -48.0f, 48.0f);
const vqParameterTypeString s_mode("Vocal|Instrument|Bass|Beats|Chords|Textures|FSU");

// The read's speed against the writer's, less one, at a shift of -48 .. +48 semitones.
float shiftOf(float x) { return std::exp(0.057762265f * (-48.0f + 96.0f * x)) - 1.0f; }

// buffer is the line length in seconds. crossfade and tracker are positions from 0 to 1, which
// reset maps to 1 to 20 ms and to 175 to 1400 divided by the sample rate. spread makes an upward
// splice land at least three quarters of the way down the line.
struct ModeRow {
    float buffer, crossfade, tracker;
    bool spread;
};
constexpr ModeRow kModes[PitchShifter::kModeCount] = {
    {0.04f, 0.75f, 0.4f, false}, {0.02f, 0.75f, 0.3f, false}, {0.04f, 0.25f, 0.0f, false}, {0.01f, 0.2f, 0.5f, false},
    {0.08f, 1.0f, 0.5f, true},   {0.12f, 1.0f, 0.5f, true},   {0.2f, 1.0f, 0.5f, true},
};

} // namespace

const PitchShifter::Parameters& PitchShifter::parameters()
{
    static constexpr Parameters kList{
        Param(Shift, "Shift", "Shift", &s_shift, 0.5f)
            .law([](PitchShifter& m, float x) { m.m_shiftTarget = shiftOf(x); })
            .applied([](PitchShifter&, float x) { return std::log(shiftOf(x) + 1.0f) / 0.057762265f; }),
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .law([](PitchShifter& m, float x) { m.m_modeRequested = std::clamp(s_mode.toStep(x), 0, kModeCount - 1); })
            .appliedThrough(&s_mode),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](PitchShifter& m, float x) {
                // At x = 0.5 the dry gain is 0.75 and the wet gain 0.375, which the doubling read
                // brings back to 0.75.
                m.m_dryTarget = 1.0f - x * x;
                m.m_wetTarget = x - x * x * 0.5f; // 0.5 at full mix: the read doubles its input
            })
            .ownCurve("a crossfade: dry 1 - x^2, wet x - x^2 / 2 (0.5 at full mix, where the read doubles its input)"),
    };
    return kList;
}

PitchShifter::PitchShifter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

int32_t PitchShifter::lastIndexOf(int32_t mode, float rate)
{
    // 0.04 s at 44100 Hz gives 1764. The floor of 16 keeps the divisions by m_last - 1 valid at
    // very low rates.
    return std::max(static_cast<int32_t>(kModes[std::clamp(mode, 0, kModeCount - 1)].buffer * rate), 16);
}

// Also runs on the audio thread, so it only refills memory that prepare sized. It copies the
// targets as current values, so the laws must have run before it. The mode state, the mode gain
// and m_upward are left to the callers.
void PitchShifter::reset()
{
    const ModeRow& row = kModes[m_modeRequested];
    m_last = std::min(lastIndexOf(m_modeRequested, sampleRate), m_capacity);
    // In the first mode at 44100 Hz this is 0.01525 x 44100, about 673 samples.
    m_crossfade = (0.001f + 0.019f * row.crossfade) * sampleRate;
    m_tracker = (175.0f + 1225.0f * row.tracker) / sampleRate;
    m_spread = row.spread;
    std::fill(m_ringL.data, m_ringL.data + m_ringL.total(), 0.0f);
    std::fill(m_ringR.data, m_ringR.data + m_ringR.total(), 0.0f);
    tailSamples = m_last;
    m_period = m_sinceCrossing = 500.0f;
    // 2 ms, or 88.2 samples at 44100 Hz. Crossings closer together than this are ignored, which
    // keeps the measured period well above zero, so the loops that add whole periods end.
    m_minPeriod = sampleRate * 0.002f;
    m_write = 0;
    m_s1 = m_s2 = m_y = 0.0f;
    m_readPos = m_readPos2 = 0.0f;
    // A step of 0 with the position at 1 means that no splice is running.
    m_fadeStep = 0.0f;
    m_fadePos = 1.0f;
    m_switching = false;
    m_switchPos = 0.0f;
    m_wet = m_wetTarget;
    m_dry = m_dryTarget;
    m_shiftNow = m_shiftTarget;
    m_modeActive = m_modeRequested;
}

void PitchShifter::settleInSilence()
{
    // Nothing sounds past the tail, so nothing needs a fade or a glide: the next sound starts
    // as the first after prepare does, at full gain, in the mode and at the shift set (the
    // lines hold only the silence, so a mode change is rebuilt at once).
    if (!m_resting || m_modeRequested != m_modeActive) {
        // Later silent blocks skip refilling the rings unless another mode has been requested
        // meanwhile.
        reset();
        m_resting = true;
    }
    m_wet = m_wetTarget;
    m_dry = m_dryTarget;
    m_modeState = Running;
    m_modeGain = 1.0f;
    m_modeStep = 0.0f;
    m_shiftNow = m_shiftFrozen = m_shiftTarget;
    m_upward = m_switchUp = m_shiftNow >= 0.0f;
    m_switching = false;
}

bool PitchShifter::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // Room for the longest mode, so that a mode change never allocates.
    m_capacity = lastIndexOf(kModeCount - 1, sampleRate);
    // Indices 0 to m_capacity, plus two guard samples that repeat the start of the line for reads
    // that interpolate across its end.
    m_ringL.resize(m_capacity + 1, 2);
    m_ringR.resize(m_capacity + 1, 2);
    // A resize that did not succeed shows as a wrong length; a capacity of 0 then makes process
    // return before it touches the rings.
    if (m_ringL.length != m_capacity + 1 || m_ringR.length != m_capacity + 1)
        m_capacity = 0;
    for (int32_t i = 0; i < kParameterCount; ++i)
        storeUnmarked(i, getParameter(i)); // the observer hears every value again
    // The laws must fill the targets and the requested mode before reset copies them.
    applyAll();
    if (m_capacity > 0)
        reset();
    m_shiftNow = m_shiftTarget;
    m_shiftFrozen = m_shiftNow;
    m_upward = m_shiftNow >= 0.0f;
    m_switchUp = m_upward;
    m_modeRate = m_modeStep = 100.0f / sampleRate;
    m_modeGain = 0.0f;
    m_modeState = FadingIn; // fades in over 10 ms
    return true;
}

float PitchShifter::read(const FloatBuffer& ring, float position, float width) const
{
    position = std::clamp(position, 0.0f, static_cast<float>(m_last - 1));
    return readDelayIntegrated(position, width, m_write, ring.data, m_last);
}

void PitchShifter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_capacity <= 0)
        return;
    // A change waits for Running, so one that arrives during a fade-in is taken up after it. The
    // sample loop moves FadingOut to Silent, the next block outputs zeros, rebuilds and sets
    // Ready, and the block after that starts FadingIn here.
    if (m_modeRequested != m_modeActive && m_modeState == Running) {
        m_modeState = FadingOut;
        m_modeStep = -m_modeRate;
        m_modeGain = 1.0f;
    } else if (m_modeState == Ready) {
        m_modeState = FadingIn;
        m_modeStep = m_modeRate;
        m_modeGain = 0.0f;
    }
    if ((*flags & ProcessFlag::InputSilent) && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        settleInSilence();
        return;
    }
    m_resting = false;
    if (*flags & ProcessFlag::InputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;

    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (m_modeState == Silent) {
        // Silent after the fade-out: rebuild for the new mode, fade in from the next block.
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
        reset();
        m_modeState = Ready;
        return;
    }

    const float wetStep = stepTowards(m_wetTarget, m_wet, rampStep);
    const float dryStep = stepTowards(m_dryTarget, m_dry, rampStep);
    // Each block closes frames / (m_last - 1) of the gap: 64 frames on a line of 1764 move the
    // shift by 3.6 % of it. This only approaches the target; the end of a splice sets it exactly.
    if (m_shiftNow != 0.0f)
        m_shiftNow += (m_shiftTarget - m_shiftNow) * static_cast<float>(frames) / static_cast<float>(m_last - 1);
    else
        m_shiftNow = m_shiftTarget;
    const bool up = m_shiftNow >= 0.0f;
    if (!m_switching && up != m_upward) {
        m_switching = true;
        m_switchUp = m_upward; // the direction in use so far
        m_switchPos = 0.0f;
        m_switchStep = 0.4f * m_modeRate;
    }
    float e;
    bool dirUp;
    // During a direction change the read keeps the last shift and direction from before the sign
    // flipped, until the output is fully dry.
    if (m_switching) {
        e = m_shiftFrozen;
        dirUp = m_switchUp;
    } else {
        e = m_shiftNow;
        m_shiftFrozen = e;
        dirUp = m_upward;
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    const float L = static_cast<float>(m_last);
    const float X = m_crossfade;
    const float k = m_tracker;
    for (int32_t n = 0; n < frames; ++n) {
        const float left = inL[n], right = inR[n];
        // a. Mode fade.
        m_modeGain += m_modeStep;
        if (m_modeState == FadingOut && m_modeGain <= 0.0f) {
            m_modeState = Silent;
            m_modeGain = 0.0f;
            m_modeStep = 0.0f;
        } else if (m_modeState == FadingIn && m_modeGain >= 1.0f) {
            m_modeState = Running;
            m_modeGain = 1.0f;
            m_modeStep = 0.0f;
        }
        // b. Zero-crossing tracker on the band-passed mono mix.
        const float x = (left + right) * 0.5f + 1e-8f;
        // s1 integrates the residue h and s2 integrates s1, so h loses the low end; the one-pole
        // step into y then takes off the top.
        const float h = x - m_s1 - m_s2;
        m_s1 += k * h;
        const float y = m_y + k * (h - m_y);
        m_s2 += k * m_s1;
        // Only rising crossings count. f is where between the last two samples the line crosses
        // zero: -0.2 then 0.6 gives 0.25. The period ends there, and starting the next count at -f
        // carries the remaining 0.75 of a sample over.
        if (m_y < 0.0f && y * m_y < 0.0f && m_sinceCrossing > m_minPeriod) {
            const float f = m_y / (m_y - y);
            m_period = m_sinceCrossing + f;
            m_sinceCrossing = -f;
        }
        m_sinceCrossing += 1.0f;
        m_y = y;
        // c. Write.
        writeDelaySample(left * m_modeGain, m_write, m_ringL.data, m_last);
        // The left write has moved m_write, so the right sample must follow it to land at the same
        // index.
        m_ringR.data[m_write] = right * m_modeGain;
        if (m_write == m_last) { // the left write wrapped: refresh the right guard as well
            m_ringR.data[m_last + 1] = m_ringR.data[0];
            m_ringR.data[m_last + 2] = m_ringR.data[1];
        }
        // d.-f. Main read and splices.
        const float w = (e + 1.0f) * 0.5f;
        float gL, gR;
        if (dirUp) {
            if (e == 0.0f) { // the delay closes to nothing
                // Losing 1 % per sample, a delay of 1000 samples reaches 0 after about 920.
                m_readPos = std::fabs(m_readPos) > 0.1f ? m_readPos * 0.99f : 0.0f;
                m_readPos2 = std::fabs(m_readPos2) > 0.1f ? m_readPos2 * 0.99f : 0.0f;
            }
            m_fadePos += m_fadeStep;
            m_readPos -= e;
            if ((m_fadeStep != 0.0f && m_fadePos >= 1.0f) || m_readPos < 0.0f) {
                // The second read takes over as the main one. It has not yet moved for this
                // sample, hence the - e.
                m_readPos = std::max(m_readPos2 - e, 0.0f);
                m_fadeStep = 0.0f;
                m_fadePos = 1.0f;
                m_shiftNow = m_shiftTarget;
            }
            gL = read(m_ringL, m_readPos, w);
            gR = read(m_ringR, m_readPos, w);
            // A crossfade of X samples uses up e x X samples of delay, so the splice starts just
            // before no more than that is left.
            if (m_fadeStep == 0.0f && e > 0.0f && m_readPos < (e + 0.01f) * X) {
                // One period further back keeps the waveforms aligned. The added e cancels the
                // step that the crossfade below takes in this same sample.
                float r2 = m_period + m_readPos + e;
                if (m_spread)
                    while (r2 < 0.75f * L)
                        r2 += m_period;
                // With too little delay left the fade shrinks to 90 % of the room: 300 samples at
                // e = 1 give a fade of 270.
                float fade = m_readPos < X * e ? 0.9f * m_readPos / e : X;
                fade = std::max(fade, 1.0f); // a read already at the newest sample
                // The new place needs room for this fade and as much again. The cap at L - 1 may
                // break the period alignment, but keeps the read inside the line.
                while (r2 < 2.0f * fade * e)
                    r2 += m_period;
                m_readPos2 = std::min(r2, L - 1.0f);
                m_fadeStep = m_fadePos = 1.0f / fade;
            }
        } else {
            m_fadePos += m_fadeStep;
            m_readPos -= e;
            if ((m_fadeStep != 0.0f && m_fadePos >= 1.0f) || m_readPos > L - 1.0f) {
                m_readPos = std::min(m_readPos2 - e, L - 1.0f);
                m_fadeStep = 0.0f;
                m_fadePos = 1.0f;
                m_shiftNow = m_shiftTarget;
            }
            if (m_fadeStep == 0.0f && m_readPos >= (L - 1.0f) - X) {
                float fade = std::min(0.4f * L, X);
                // Going down, the room is what is left before the oldest sample, and both terms
                // are negative here: 100 samples left at e = -0.5 give a fade of 180, which uses
                // 90 of them.
                if (m_readPos > X * e + (L - 1.0f) && e < 0.0f)
                    fade = 0.9f * (m_readPos - (L - 1.0f)) / e;
                fade = std::max(fade, 1.0f);
                float r2 = m_readPos + e;
                // Drops whole periods to get as near the writer as alignment allows: 1500 with a
                // period of 400 becomes 300.
                if (r2 > m_period)
                    r2 -= std::floor(r2 / m_period) * m_period;
                // The delay grows during and after the fade, so the new place stays at least 2.1
                // fades from the end, at the cost of alignment.
                if (L - r2 < 2.1f * fade)
                    r2 = L - 2.1f * fade;
                if (r2 <= 0.0f)
                    r2 = m_minPeriod;
                m_readPos2 = r2;
                m_fadeStep = m_fadePos = 1.0f / fade;
            }
            gL = read(m_ringL, m_readPos, w);
            gR = read(m_ringR, m_readPos, w);
        }
        // g. Splice crossfade.
        if (m_fadePos < 1.0f && m_fadeStep > 0.0f) {
            m_readPos2 -= e;
            const float g2L = read(m_ringL, m_readPos2, w);
            const float g2R = read(m_ringR, m_readPos2, w);
            // u is the old read's share, shaped by a smoothstep: a quarter of the way in, u = 0.75
            // leaves it a gain of 0.84.
            const float u = 1.0f - m_fadePos;
            const float s = u * u * (3.0f - 2.0f * u);
            gL = g2L + (gL - g2L) * s;
            gR = g2R + (gR - g2R) * s;
        }
        // h. Direction change through the dry signal.
        if (m_switching) {
            m_switchPos += m_switchStep;
            gL += (left - gL) * m_switchPos;
            gR += (right - gR) * m_switchPos;
            if (m_switchStep > 0.0f && m_switchPos >= 1.0f) {
                // Only the dry signal is heard at this point, so the read can jump, drop its
                // splice and turn round unheard. The negated step then fades the shifted signal
                // back in.
                m_switchUp = !m_switchUp;
                dirUp = m_switchUp;
                m_upward = up;
                m_fadeStep = 0.0f;
                m_switchStep = -m_switchStep;
                e = m_shiftFrozen = m_shiftNow;
                m_readPos = m_readPos2 = 0.8f * L;
                m_period = m_sinceCrossing = 0.5f * L;
            } else if (m_switchStep < 0.0f && m_switchPos <= 0.0f) {
                m_switching = false;
            }
        }
        // i. Output.
        outL[n] = (left * m_dry + m_wet * gL) * m_modeGain;
        outR[n] = (right * m_dry + m_wet * gR) * m_modeGain;
        m_dry += dryStep;
        m_wet += wetStep;
    }
    // A non-finite input must not leave the tracker or the read positions stuck.
    if (!std::isfinite(m_y) || !std::isfinite(m_s1) || !std::isfinite(m_s2) || !std::isfinite(m_period)
        || !std::isfinite(m_readPos) || !std::isfinite(m_readPos2)) {
        reset();
    }
}

} // namespace Vesk::Z6
