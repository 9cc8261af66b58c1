/*
 * Shapes one input channel, the carrier, with the spectrum of the other, the modulator, and writes
 * the same mix to both outputs. Two-path filters split both signals: the lower part is processed
 * at a reduced rate, by overlapping linear-prediction blocks in Digital or by a bank of band
 * filters with envelopes in Analog, then held and smoothed back to the full rate. The top part
 * bypasses that and follows a single envelope. Parameter laws store working values and mostly set
 * m_dirty, so designBands rebuilds the bank before the next sounding block. prepare must come
 * first, since it sets the decimation and connects the lattice.
 */
#include "engine/effects/tone/vocal/Vocoder.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_modulator("Left|Right");
const vqParameterTypeString s_mode("Digital|Analog");
const vqParameterTypeInt s_bands("%d", "", 4, 20, 1);
const vqParameterTypeExp s_lowBand("%.0f", "Hz", 50.0f, 800.0f);
const vqParameterTypeExp s_highBand("%.1f", "kHz", 2.0f, 8.0f);
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat s_formant("%+.2f", "", -12.0f, 12.0f);
// The modulator's top octave's gain 40 x^2, in dB.
const vqParameterTypedB s_modHigh("%+.1f", "dB", -100.0f, 32.0412f, "-Inf");

// The coefficient of a resonant pair at angle w with damping d.
float pairCoefficient(float w, float d)
{
    // Solves g^2 + d t g = 2 t, which keeps the resonance at w in spite of the damping. For w = 1
    // and d = 0.15, g is 0.925; without damping it would be 2 sin(w / 2) = 0.959.
    const float t = 1.0f - std::cos(w);
    const float q = d * t * 0.5f;
    return std::sqrt(q * q + 2.0f * t) - q;
}

// The formants' shift in semitones.
float formantShift(float formant) { return -12.0f + 24.0f * formant; }

} // namespace

// Laws whose results are copied into the bands set m_dirty; the mix levels are read directly in
// process and need no redesign.
const Vocoder::Parameters& Vocoder::parameters()
{
    constexpr auto level = [](Vocoder&, float x) { return gainInDecibels(4.0f * x * x); };
    static constexpr Parameters kList{
        Param(Modulator, "Modulator", "Modulator", &s_modulator, 0.0f)
            .law([](Vocoder& m, float x) { m.m_modulatorRight = x >= 0.5f; })
            .applied([](Vocoder&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Mode, "Mode", "Mode", &s_mode, 1.0f)
            .law([](Vocoder& m, float x) {
                m.m_digital = x < 0.5f;
                // These counters make process empty the state of the unused mode a little at a
                // time, so switching causes no burst of work and a later return does not replay
                // old sound.
                m.m_bandClear = kMaxBands;
                m.m_bufferClear = kBlock;
                m.m_preEmphasis = warpedOnePole((m.m_digital ? 9000.0f : 300.0f) / m.sampleRate);
            })
            .applied([](Vocoder&, float x) { return x < 0.5f ? 0.0f : 1.0f; }),
        Param(Bands, "Bands", "Bands", &s_bands, 0.5f)
            .law([](Vocoder& m, float x) {
                m.m_bandCount = std::clamp(s_bands.toStep(x), 4, kMaxBands);
                m.m_dirty = true;
            })
            .appliedThrough(&s_bands),
        Param(LowBand, "LowBand", "Low Band", &s_lowBand, 0.25f)
            .law([](Vocoder& m, float x) {
                // Angles are kept per frame at the full rate; designBands scales them to the
                // bank's slower clock.
                m.m_low = s_lowBand.toDisplayValue(x) * 6.2831855f / m.sampleRate;
                m.m_dirty = true;
            })
            .appliedThrough(&s_lowBand), // the lowest band's centre
        Param(HighBand, "HighBand", "High Band", &s_highBand, 0.793f)
            .law([](Vocoder& m, float x) {
                // The factor is 2000 pi because this parameter is shown in kHz.
                m.m_high = s_highBand.toDisplayValue(x) * 6283.1855f / m.sampleRate;
                m.m_dirty = true;
            })
            .appliedThrough(&s_highBand), // the highest band's centre
        Param(LogLin, "LogLin", "Log / Lin", &s_percent, 0.0f)
            .law([](Vocoder& m, float x) {
                m.m_blend = x * x;
                m.m_dirty = true;
            })
            .ownCurve("a taper of the shown share: the linear spacing's share x^2, 25 % where it shows 50 %"),
        Param(Resonance, "Resonance", "Resonance", &s_percent, 0.5f)
            .law([](Vocoder& m, float x) {
                // Damping runs from 0.45 at x = 0 down to 0.05 at x = 1, with 0.15 in the middle;
                // the floor of 0.05 keeps the bands from ringing without end.
                m.m_damping = (1.0f - x) * (1.0f - x) * 0.4f + 0.05f;
                m.m_dirty = true;
            })
            .ownCurve("the bands' damping (1 - x)^2 0.4 + 0.05, shown 0 .. 100 %"),
        Param(Attack, "Attack", "Attack", &s_percent, 0.2f)
            .law([](Vocoder& m, float x) {
                // One minus an exponential stays between 0 and 1 for any speed, so an envelope
                // cannot overshoot its level.
                m.m_attack = 1.0f - std::exp(-std::exp(9.0f - 6.0f * x) * m.envelopeSteps() / m.sampleRate);
                m.m_dirty = true;
            })
            .ownCurve("the envelopes' rise e^(9 - 6 x) nepers a second, shown 0 .. 100 %"),
        Param(Release, "Release", "Release", &s_percent, 0.2f)
            .law([](Vocoder& m, float x) {
                // From 99 % the coefficient is exactly zero: the envelopes rise but do not fall,
                // which freezes the loudest spectrum reached.
                m.m_release = x >= 0.99f
                                  ? 0.0f
                                  : 1.0f - std::exp(-std::exp(6.0f - 6.0f * x) * m.envelopeSteps() / m.sampleRate);
                m.m_dirty = true;
            })
            .ownCurve("the envelopes' fall e^(6 - 6 x) nepers a second (none from 99 %), shown 0 .. 100 %"),
        Param(Formant, "Formant", "Formant Shift", &s_formant, 0.5f)
            .law([](Vocoder& m, float x) {
                // The ratio is the inverse of the shift: +12 semitones gives 0.5, so a carrier
                // band listens to the modulator an octave lower.
                m.m_ratio = std::exp(-formantShift(x) * 0.057762265f);
                m.m_dirty = true;
            })
            .applied([](Vocoder&, float x) { return formantShift(x); }), // in semitones
        Param(ModMix, "ModMix", "Modulator Mix", &EffectTypes::level12, 0.0f)
            .law([](Vocoder& m, float x) { m.m_modMix = 4.0f * x * x; })
            .applied(level),
        Param(ModHigh, "ModHigh", "Modulator Hi", &s_modHigh, 0.0f)
            .law([](Vocoder& m, float x) { m.m_modHigh = 40.0f * x * x; })
            .applied([](Vocoder&, float x) { return gainInDecibels(40.0f * x * x); }),
        Param(VocMix, "VocMix", "Vocoder Mix", &EffectTypes::level12, 0.5f)
            .law([](Vocoder& m, float x) { m.m_vocMix = 1.2f * x * x; })
            .ownCurve("1.2 x^2 on a product of the carrier and the modulator's envelopes (28 times it in the "
                      "analysis, the bands' normaliser in Analog): 40 log10 x as shown, from a reference of its own"),
        Param(VocHigh, "VocHigh", "Vocoder Hi", &EffectTypes::level12, 0.5f)
            .law([](Vocoder& m, float x) { m.m_vocHigh = 500.0f * x * x; })
            .ownCurve("500 x^2 on the carrier's top octave times the modulator's top envelope: 40 log10 x as shown, "
                      "from a reference of its own"),
        Param(CarMix, "CarMix", "Carrier Mix", &EffectTypes::level12, 0.0f)
            .law([](Vocoder& m, float x) { m.m_carMix = 4.0f * x * x; })
            .applied(level),
    };
    return kList;
}

Vocoder::Vocoder(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    twoPathAllpassInit(m_filterA);
    twoPathAllpassInit(m_filterB);
    twoPathAllpassInit(m_filterC);
}

// Resets the filter and envelope state but keeps the coefficients, so a cleared band can go on
// running without a redesign.
void Vocoder::clearBand(Band& band)
{
    band.s1 = band.s2 = band.s3 = band.s4 = 0.0f;
    band.m1 = band.m2 = band.m3 = band.m4 = 0.0f;
    band.envelope = 0.0f;
}

// The bands are not touched here, and the filter initialisation calls for new cutoffs in B and C.
// Callers therefore have to clear the bands in their own way and set m_dirty.
void Vocoder::clearRunningState()
{
    m_preState = m_highEnvelope = m_held = m_previousU = m_previousV = 0.0f;
    m_guard = 1e-8f;
    twoPathAllpassInit(m_filterA);
    twoPathAllpassInit(m_filterB);
    twoPathAllpassInit(m_filterC);
    std::fill(std::begin(m_carrierA), std::end(m_carrierA), 0.0f);
    std::fill(std::begin(m_carrierB), std::end(m_carrierB), 0.0f);
    std::fill(std::begin(m_modulatorA), std::end(m_modulatorA), 0.0f);
    std::fill(std::begin(m_modulatorB), std::end(m_modulatorB), 0.0f);
    m_lattice.clear();
    m_positionA = 0;
    // Half a block of offset makes one block's window peak where the other's is near zero.
    m_positionB = kBlock / 2;
}

bool Vocoder::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // About 22 kHz for the band bank and the analysis; at least every sample below that.
    m_decimation = m_countdown = std::max(static_cast<int32_t>(sampleRate * 4.5454544e-05f), 1);
    // The lattice is given the coefficient array and the address of the gain, the two things
    // lpcBlock fills before it filters.
    m_lattice.configure(m_coefficients, kOrder, &m_gain, 1);
    clearRunningState();
    for (int32_t i = 0; i < kBlock; ++i)
        m_window[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i + 1) * 0.008714543f);
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    applyAll();
    // Zero active bands makes designBands clear each band it brings in.
    m_activeBands = 0;
    m_dirty = true;
    // Has to follow applyAll, because the Mode law has just started both clearing counters and the
    // state is already empty.
    m_bandClear = m_bufferClear = 0;
    return true;
}

// Turns the stored settings into band coefficients. It runs on the audio thread, only when
// something changed, and keeps the state of bands that were already active, so moving a control
// does not interrupt them.
void Vocoder::designBands()
{
    m_dirty = false;
    const float highBand = unitValue(getParameter(HighBand));
    const float cutoff = (11000.0f + 7000.0f * highBand) / sampleRate;
    // The carrier's split and the filter that smooths the held result share a cutoff, which rises
    // with the High Band setting from 11 to 18 kHz.
    twoPathAllpassSetCutoff(m_filterB, cutoff);
    twoPathAllpassSetCutoff(m_filterC, cutoff);
    const int32_t n = m_bandCount;
    // Only bands that join are cleared; they may hold state from the last time the count was this
    // high.
    for (int32_t b = m_activeBands; b < n; ++b)
        clearBand(m_bands[b]);
    m_activeBands = n;
    const float resonance = 1.0f - unitValue(getParameter(Resonance));
    // The level falls as bands are added and as resonance sharpens their peaks. With both settings
    // at 0.5 the bracket is 1 * 0.25 + 0.75 = 1, so 12 bands get 28 / 12 = 2.33.
    m_normaliser = ((unitValue(getParameter(Bands)) + 0.5f) * resonance * resonance + 0.75f) * 28.0f
                   / static_cast<float>(n);
    const float D = static_cast<float>(m_decimation);
    const float ratio = m_high / m_low;
    for (int32_t b = 0; b < n; ++b) {
        // Needs at least two bands; the Bands law clamps the count to 4 or more.
        const float share = static_cast<float>(b) / static_cast<float>(n - 1);
        const float lin = D * (m_low + share * (m_high - m_low));
        const float log = D * m_low * std::pow(ratio, share);
        // For four bands from 100 to 6400 Hz the second centre is 400 Hz by ratio and 2200 Hz by
        // distance; a blend of 0.25 puts it at 850 Hz.
        const float w = (lin - log) * m_blend + log;
        m_bandAngle[b] = w;
        Band& band = m_bands[b];
        band.d = m_damping;
        band.attack = m_attack;
        band.release = m_release;
        band.g = pairCoefficient(w, m_damping);
        // Each band is two sections in series; tuning the second slightly lower widens the peak.
        band.g2 = 0.95f * band.g;
        // The g pair filters the carrier and the h pair the modulator, so only the analysis side
        // moves with the formant shift.
        band.h = pairCoefficient(std::min(w * m_ratio, 6.0f), m_damping);
        band.h2 = 0.95f * band.h;
    }
}

// Derives an all-pole filter from one windowed modulator block and runs the matching carrier block
// through it in place. process then plays that buffer back while it refills it, so the result
// comes out one block later.
void Vocoder::lpcBlock(float* modulator, float* carrier)
{
    float scale = m_vocMix * 28.0f;
    const float* x = modulator;
    int32_t length = kBlock;
    // Near a ratio of one the block is used as it is, which saves the interpolation.
    if (m_ratio < 0.999f || m_ratio > 1.001f) {
        // Resample the modulator: the formants move by the ratio.
        int32_t p = 0, count = 0;
        float f = 0.0f;
        const float step = 1.0f / m_ratio;
        while (p < kBlock - 1 && count < 2 * kBlock) {
            m_resampled[count++] = modulator[p] + (modulator[p + 1] - modulator[p]) * f;
            f += step;
            // The step is at most 2, as the ratio is at least 0.5, so two advances always bring f
            // back to 1 or less.
            for (int advance = 0; advance < 2 && f > 1.0f; ++advance) {
                f -= 1.0f;
                ++p;
            }
        }
        x = m_resampled;
        // Keeps at least one product in the sum for the highest lag.
        length = std::max(count, kOrder + 1);
        // A ratio of 0.5 leaves about half the samples, so the scale doubles to make up for the
        // shorter sum.
        scale /= m_ratio;
    }
    float r[kOrder + 1];
    for (int32_t j = 0; j <= kOrder; ++j) {
        // Summed in double, because the small differences between lags determine the filter and
        // would suffer from rounding in float.
        double sum = 0.0;
        for (int32_t i = 0; i < length - j; ++i)
            sum += static_cast<double>(x[i]) * x[i + j];
        r[j] = static_cast<float>(sum);
    }
    const float e = computeReflectionCoefficients(m_coefficients, r);
    m_gain = e * scale;
    // Blocks A and B share this lattice, so the state left by one must not colour the other.
    m_lattice.clear();
    m_lattice.processBlock(carrier);
}

// A skipped silent block: the envelopes release as they would over processed silence (their
// levels fall to the denormal guard's), so the next sound starts from them as it would had the
// block been processed, not with the bands of the sound before the silence. The bank's update
// clock keeps its time with them.
void Vocoder::releaseThroughSilence(int32_t frames)
{
    auto decay = [](float& envelope, float coefficient, double steps) {
        constexpr float floor = 1e-8f;
        // The closed form of repeated release steps: a coefficient of 0.1 over two steps leaves
        // 0.81 of the distance to the floor. A coefficient of zero leaves the envelope frozen.
        if (envelope > floor)
            envelope = floor
                       + (envelope - floor)
                             * static_cast<float>(std::exp(std::log1p(-static_cast<double>(coefficient)) * steps));
    };
    const double k = 1.0 / static_cast<double>(m_decimation);
    // The top envelope moves every frame with a coefficient scaled by k, while the band envelopes
    // below move once per bank update.
    decay(m_highEnvelope, static_cast<float>(k * m_release), static_cast<double>(frames));
    int32_t updates = 0;
    if (frames >= m_countdown) {
        // Counts the updates the frames would have triggered. With a countdown and decimation of
        // 2, five frames give 1 + 3 / 2 = 2 updates and leave a countdown of 1, just as process
        // would.
        updates = 1 + (frames - m_countdown) / m_decimation;
        m_countdown = m_decimation - (frames - m_countdown) % m_decimation;
    } else {
        m_countdown -= frames;
    }
    if (m_digital) {
        // The analysis blocks keep their places too; they held silence since the tail.
        m_positionA = static_cast<int32_t>((static_cast<int64_t>(m_positionA) + updates) % kBlock);
        m_positionB = static_cast<int32_t>((static_cast<int64_t>(m_positionB) + updates) % kBlock);
    } else {
        for (int32_t b = 0; b < m_activeBands; ++b)
            decay(m_bands[b].envelope, m_bands[b].release, static_cast<double>(updates));
    }
}

// Filters run every frame, the bank or the analysis only when the countdown expires, and its
// result is held in between. A pending redesign waits through skipped silence until sound returns.
void Vocoder::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (tailHasEnded(flags, frames)) {
        releaseThroughSilence(frames);
        return;
    }
    if (m_dirty)
        designBands();

    const float* modIn = inputs[m_modulatorRight ? 1 : 0] + offset;
    const float* carIn = inputs[m_modulatorRight ? 0 : 1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float k = 1.0f / static_cast<float>(m_decimation);
    // The alternating denormal guard runs on across blocks, so block boundaries leave no
    // trace in the output.
    float e = m_guard;
    for (int32_t n = 0; n < frames; ++n) {
        const float m = modIn[n], c = carIn[n];
        if (!m_digital && m_bufferClear != 0) {
            --m_bufferClear;
            // While Analog plays, one slot per frame is emptied in all four analysis buffers, from
            // the top down.
            m_carrierA[m_bufferClear] = m_carrierB[m_bufferClear] = 0.0f;
            m_modulatorA[m_bufferClear] = m_modulatorB[m_bufferClear] = 0.0f;
        }
        // Subtracting this slow follower removes lows from the modulator, which evens out its
        // spectrum for the analysis. The tiny constants keep the filters out of denormal range.
        m_preState += ((m - 1e-6f) - m_preState) * m_preEmphasis;
        const float u = twoPathAllpassTick(m_filterA, m - m_preState);
        const float v = twoPathAllpassTick(m_filterB, c + 1e-6f);
        if (--m_countdown <= 0) {
            m_countdown = m_decimation;
            if (m_digital) {
                const float w = m_window[m_positionA];
                // The slot still holds the filtered carrier of the previous block; it has to be
                // read before the new sample overwrites it.
                const float oA = m_carrierA[m_positionA];
                m_carrierA[m_positionA] = v;
                m_modulatorA[m_positionA] = w * u;
                if (++m_positionA >= kBlock) {
                    lpcBlock(m_modulatorA, m_carrierA);
                    m_positionA = 0;
                }
                const float oB = m_carrierB[m_positionB];
                m_carrierB[m_positionB] = v;
                m_modulatorB[m_positionB] = (1.0f - w) * u;
                if (++m_positionB >= kBlock) {
                    lpcBlock(m_modulatorB, m_carrierB);
                    m_positionB = 0;
                }
                // The same window that weighted the analysis crossfades the two blocks, so neither
                // is heard at its edges.
                m_held = w * oA + (1.0f - w) * oB;
            } else {
                // Adding the previous sample puts a zero at half the bank's rate, which damps what
                // the decimation folds up there.
                const float x = u + m_previousU + e;
                const float y = v + m_previousV;
                m_previousU = u;
                m_previousV = v;
                e = -e;
                float acc = 1e-8f;
                for (int32_t b = 0; b < m_activeBands; ++b) {
                    Band& s = m_bands[b];
                    s.s1 += (y - s.d * s.s1 - s.s2) * s.g;
                    s.s2 += s.s1 * s.g;
                    s.s3 += ((s.s1 - s.s3) * s.d - s.s4) * s.g2;
                    s.s4 += s.s3 * s.g2;
                    // Taken before the modulator filter advances, so the envelope trails it by one
                    // update.
                    const float level = std::fabs(s.m3);
                    s.envelope += (level - s.envelope) * (level > s.envelope ? s.attack : s.release);
                    s.m1 += (x - s.d * s.m1 - s.m2) * s.h;
                    s.m2 += s.m1 * s.h;
                    s.m3 += ((s.m1 - s.m3) * s.d - s.m4) * s.h2;
                    s.m4 += s.m3 * s.h2;
                    acc = s.s3 * s.envelope - acc; // adjacent bands add with alternating sign
                }
                m_held = acc * m_vocMix * m_normaliser;
            }
        }
        // The difference of the two allpass paths is the high part, the counterpart of the low
        // part that the tick returned.
        const float hi = static_cast<float>(m_filterA.lastA - m_filterA.lastC) + 1e-8f;
        const float level = std::fabs(hi);
        // Attack and release are set for one bank update; k spreads them over the frames between
        // updates.
        m_highEnvelope += (level - m_highEnvelope) * k * (level > m_highEnvelope ? m_attack : m_release);
        const float carrierHigh = static_cast<float>(m_filterB.lastA - m_filterB.lastC) * m_highEnvelope;
        // The modulator's own mix uses the raw input, while its top part comes from the
        // pre-emphasised signal.
        const float out = hi * m_modHigh + m * m_modMix + twoPathAllpassTick(m_filterC, m_held)
                          + carrierHigh * m_vocHigh + c * m_carMix;
        outL[n] = out;
        outR[n] = out;
    }
    m_guard = e;
    if (m_digital && m_bandClear != 0) {
        // In Digital the bands are idle, so one per block is cleared until a return to Analog
        // would find them empty.
        --m_bandClear;
        clearBand(m_bands[m_bandClear]);
    }
    // A non-finite input must not leave the filters or the bands stuck.
    if (!std::isfinite(m_held) || !std::isfinite(m_highEnvelope) || !std::isfinite(m_preState)
        || !std::isfinite(m_filterA.lastA) || !std::isfinite(m_filterB.lastA) || !std::isfinite(m_filterC.lastA)) {
        // The output of this block is already written; the reset lets the next one start from
        // clean state.
        clearRunningState();
        for (Band& band : m_bands)
            clearBand(band);
        m_dirty = true; // retunes B and C
    }
}

} // namespace Vesk::Z6
