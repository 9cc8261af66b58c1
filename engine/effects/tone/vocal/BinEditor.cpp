/*
 * Edits the spectrum of two channels frame by frame and mixes the result with a dry signal delayed
 * to match. Each parameter's law turns its 0 .. 1 value into working values of the engines or the
 * module; process applies the pending ones, then feeds each channel to its engine. There
 * processFrame works out one gain per bin from band, level, random marks and distance to a
 * harmonic. Bin gains, marks and pattern phase stay in the engine from frame to frame. prepare has
 * to come before process, which returns early while its buffers are empty.
 */
#include "engine/effects/tone/vocal/BinEditor.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/StreamInfo.h"
#include "framework/ParameterType.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp s_frequency(nullptr, "Hz", 20.0f, 20000.0f);
const vqParameterTypeFloat s_level("%.1f", "dB", -100.0f, 0.0f);
// Frames come every 2048 / 3 samples at every rate: the times are counted in 44.1 kHz's frames
// of 15.5 ms, and the laws at other rates keep them in seconds.
constexpr double kReferenceRate = 44100.0;
constexpr float kReferenceFrame = 0.015479970f; // (2048 / 3) / 44100 s

// A bin gain's share of the way to its target per frame: e^(-4.6 x) at 44.1 kHz, counted at
// other rates so that the time constant in seconds stays.
float frameShare(float x, float fs)
{
    // x = 0 gives a share of 1, so the gain jumps to its target. Otherwise the part left over is
    // raised to the ratio of the rates: at 88.2 kHz frames come twice as often, so each keeps the
    // square root of what a 44.1 kHz frame would keep.
    const double share = std::exp(-4.6f * x);
    return static_cast<float>(1.0 - std::pow(1.0 - share, kReferenceRate / static_cast<double>(fs)));
}
// The time constant of a share per frame of frameSeconds: 0 where the gain jumps.
float timeOfShare(float share, float frameSeconds) { return frameSeconds / -std::log1p(-share); }
// The top of the control, x = 1, has a share of about 0.01 per frame, and 15.48 ms / 0.0101 gives
// the 1.53 s that the range ends at.
float timeOf(float x) { return timeOfShare(std::exp(-4.6f * x), kReferenceFrame); }
float timeValue(float seconds)
{
    // The inverse of timeOf: the share is 1 - e^(-frame / seconds), and its logarithm gives x
    // back. Zero or negative times take the bottom, which also avoids the division by zero.
    return seconds > 0.0f ? -std::log(-std::expm1(-kReferenceFrame / seconds)) / 4.6f : 0.0f;
}

// The attack and release time constants, 0 .. 1.53 s, shown in ms below 1 s.
class SpectralTime : public vqParameterTypeCurve {
public:
    constexpr SpectralTime() : vqParameterTypeCurve(nullptr, "s", 0.0f, 1.5322612f, timeOf, timeValue) {}
    void formatValue(char* text, float value) const override
    {
        const float t = toDisplayValue(value);
        // The limits sit half a displayed step below the round number, so 0.996 s reads as 1.00 s
        // and 99.6 ms as 100. formatUnit must use the same 0.995 limit, or number and unit would
        // disagree.
        if (t >= 0.995f)
            std::snprintf(text, TextCapacity, "%.2f", static_cast<double>(t));
        else
            std::snprintf(text, TextCapacity, t >= 0.0995f ? "%.0f" : "%.1f", static_cast<double>(t * 1000.0f));
    }
    void formatUnit(char* text, float value) const override
    {
        std::snprintf(text, TextCapacity, "%s", toDisplayValue(value) >= 0.995f ? "s" : "ms");
    }
    // An 'm' after the number reads it in milliseconds.
    float parseText(const char* text, float current) const override
    {
        // Starting from the current value means that text without a number leaves the setting
        // where it was. A bare number counts as seconds; "250 ms" and "250ms" both give 0.25.
        float v = toDisplayValue(current);
        if (text) {
            char after[8] = {};
            if (std::sscanf(text, "%f %7s", &v, after) == 2 && after[0] == 'm')
                v *= 0.001f;
        }
        return settleTypedText(text, std::clamp(timeValue(v), 0.0f, 1.0f));
    }
};
const SpectralTime s_time;
// The free rate's period between redraws of the dissolve pattern, e^(6.76 x) frames.
const vqParameterTypeExp s_period(nullptr, "s", kReferenceFrame, 13.353675f);
// The free rate in cycles of the pattern per frame, e^(-6.76 x) at 44.1 kHz.
float freeRate(float x, float fs) { return std::exp(-6.76f * x) * (static_cast<float>(kReferenceRate) / fs); }
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
// The ends are gains of 0.0625 and 60 * 0.25 + 1 = 16.
float wetGain(float x) { return x < 0.5f ? 3.9375f * x * x + 0.0625f : 60.0f * (x - 0.5f) * (x - 0.5f) + 1.0f; }
// The wet gain's two parabolas, in dB: -24.1 dB at the bottom, 0 dB in the middle, +24.1 dB at the top.
const vqParameterTypeCurve s_gain(
    "%.1f", "dB", -24.082f, 24.082f, [](float x) { return 20.0f * std::log10(wetGain(x)); },
    [](float dB) {
        const float g = std::pow(10.0f, dB / 20.0f);
        // Solves the matching parabola for x. Gains below 0.0625 are held at x = 0, since the root
        // would otherwise be of a negative number. For +12 dB, g is 3.98 and x is 0.5 + sqrt(2.98
        // / 60) = 0.723.
        return g < 1.0f ? std::sqrt(std::max(g - 0.0625f, 0.0f) / 3.9375f) : 0.5f + std::sqrt((g - 1.0f) / 60.0f);
    });
// The names and kDivisions go by the same index and must stay in step; each division is a length
// in quarter notes, so 1/2T is 4/3.
const vqParameterTypeString s_syncRate("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
constexpr float kDivisions[11] = {4.0f,        2.0f,  4.0f / 3.0f, 1.0f,   2.0f / 3.0f, 0.5f,
                                  1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f, 1.0f / 12.0f};

// A bin's power threshold; none at the bottom.
float binLevel(float level) { return level >= 0.01f ? std::exp((level - 1.0f) * 23.0f) : 0.0f; }

} // namespace

void SpectralOverlapFFT::restart()
{
    for (int32_t k = 0; k < kBins; ++k)
        power[k] = gain[k] = 1.0f;
    phase = 0.0f;
}

void SpectralOverlapFFT::processFrame(float* s, int32_t n)
{
    // A frame of another size is left unedited, as the bin arrays are laid out for kFrameSize
    // only.
    if (n != kFrameSize)
        return;
    // The spectrum holds real and imaginary parts in turn, so bin k starts at float index 2k.
    // Powers are taken before any bin is scaled.
    for (int32_t k = 0; k < kBins; ++k)
        power[k] = s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1];
    phase += rate;
    // The marks hold until the next redraw, so a new dissolve amount takes effect only then.
    // Subtracting the whole part keeps the remainder, and with it the average rate: 1.3 goes on
    // from 0.3.
    if (phase > 1.0f) {
        phase -= std::floor(phase);
        for (int32_t k = 0; k < kBins; ++k)
            marks[k] = random.unit() < dissolve;
    }
    const float rateHz = 1.0f / secondsPerSample;
    for (int32_t k = 0; k < kBins; ++k) {
        const int32_t i = 2 * k;
        // With the limits crossed, the band between them is removed instead: low 400 and high 200
        // keep the indices up to 200 and from 400 on.
        const bool inBand = bandLow <= bandHigh ? (bandLow <= i && i <= bandHigh) : (i <= bandHigh || i >= bandLow);
        float g = 0.0f;
        if (inBand) {
            // The minimum is tested first, so it wins where the two levels cross. Above the
            // maximum the target is the ratio of the powers: four times the maximum gives 0.25.
            // The divisor cannot be zero there, since the power exceeds a maximum that is at least
            // 0.
            float target = power[k] < minimumLevel ? 1e-8f : power[k] <= maximumLevel ? 1.0f : maximumLevel / power[k];
            // A mark changes only the target, so a dropped bin fades at the release speed and
            // comes back at the attack speed.
            if (marks[k])
                target = 1e-8f;
            // Falling gains use release and rising ones attack; a share of 1 lands on the target
            // within the frame. Bins outside the band skip this and keep their stored gain, from
            // which they go on when the band takes them in again.
            gain[k] += (target - gain[k]) * (target <= gain[k] ? release : attack);
            g = gain[k];
        }
        if (harmonize) {
            // The index counts two floats per bin, so index / 4096 is the bin number / 2048, as a
            // fraction of the sample rate.
            const float f = static_cast<float>(i) * rateHz / 4096.0f;
            const float f0 = harmonizeFrequency;
            float d;
            // Below the fundamental the distance is in octaves. Bin 0 has no finite distance and
            // is removed at every width, even the 1000 that stands for no limit.
            if (f < f0) {
                d = k == 0 ? INFINITY : std::log2(f0 / f);
            } else if (f == f0) {
                d = 0.0f;
            } else {
                // Above the fundamental the distance is to the nearest whole multiple, at most
                // 0.5: with 220 Hz, a bin at 550 Hz has q = 2.5 and d = 0.5, one at 440 Hz has d =
                // 0.
                const float q = f / f0;
                d = q - std::floor(q);
                if (d > 0.5f)
                    d = 1.0f - d;
            }
            if (d > harmonizeWidth)
                g = 0.0f;
        }
        // Both parts of a bin take the same gain, so its phase stays. The mirrored bin n - k must
        // get that gain too, or the transform back would no longer give a real signal; bin 0 has
        // no mirror.
        s[2 * k] *= g;
        s[2 * k + 1] *= g;
        if (k >= 1) {
            s[2 * (n - k)] *= g;
            s[2 * (n - k) + 1] *= g;
        }
    }
    // A non-finite input must not hold the bin gains.
    if (!std::isfinite(gain[1]) || !std::isfinite(gain[kBins / 2]))
        for (int32_t k = 0; k < kBins; ++k)
            gain[k] = 1.0f;
}

// The records are one static list shared by all instances, so a law captures nothing and reaches
// its instance through the argument. Other code indexes the records by the enum, so their order
// must match it.
const Spectral::Parameters& Spectral::parameters()
{
    // What the spectrum's frames take, in both engines.
    constexpr auto hertz = [](Spectral& m, float x) {
        // Reports the edge after rounding to an index: at 44.1 kHz the 20 Hz bottom becomes index
        // 2, or 21.5 Hz.
        return static_cast<float>(m.floatIndexOf(x)) * m.sampleRate / 4096.0f;
    };
    constexpr auto level = [](Spectral& m, int32_t index, float x) {
        // x = 0.5 gives e^-11.5, about 0.00001. A threshold of 0 has opposite effects: as a
        // minimum it gates nothing, as a maximum it pulls down every bin in the band that has any
        // power.
        const float l = binLevel(x);
        for (SpectralOverlapFFT& e : m.m_engines)
            (index == MinLev ? e.minimumLevel : e.maximumLevel) = l;
    };
    constexpr auto on = [](Spectral&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    static constexpr const char* kLevel = "a bin's power against e^(23 (x - 1)) of an unscaled transform: 99.9 dB "
                                          "over the range shown as 100 dB (0.1 dB short at -90 dB), none at the "
                                          "bottom";
    constexpr auto time = [](Spectral& m, int32_t index, float x) {
        const float share = frameShare(x, m.sampleRate);
        for (SpectralOverlapFFT& e : m.m_engines)
            (index == Attack ? e.attack : e.release) = share;
    };
    constexpr auto appliedTime = [](Spectral& m, float x) {
        // Turns the share in use back into seconds with this rate's own frame length, so the
        // reported time is the one the bins follow.
        return timeOfShare(frameShare(x, m.sampleRate), m.frameSeconds());
    };
    static constexpr Parameters kList{
        Param(MinFreq, "MinFreq", "Min Freq", &s_frequency, 0.0f)
            .law([](Spectral& m, float x) {
                for (SpectralOverlapFFT& e : m.m_engines)
                    e.bandLow = m.floatIndexOf(x);
            })
            .applied(hertz),
        Param(MaxFreq, "MaxFreq", "Max Freq", &s_frequency, 1.0f)
            .law([](Spectral& m, float x) {
                for (SpectralOverlapFFT& e : m.m_engines)
                    e.bandHigh = m.floatIndexOf(x);
            })
            .applied(hertz),
        Param(MinLev, "MinLev", "Min Level", &s_level, 0.0f).law(level).ownCurve(kLevel),
        Param(MaxLev, "MaxLev", "Max Level", &s_level, 1.0f).law(level).ownCurve(kLevel),
        Param(Attack, "Attack", "Attack", &s_time, 0.0f).law(time).applied(appliedTime),
        Param(Release, "Release", "Release", &s_time, 0.0f).law(time).applied(appliedTime),
        Param(Dissolve, "Dissolve", "Dissolve", &s_percent, 0.0f)
            .law([](Spectral& m, float x) {
                // Below 1 % the chance is exactly 0; at the top it is 1 - e^-6.9, about 99.9 %.
                for (SpectralOverlapFFT& e : m.m_engines)
                    e.dissolve = x >= 0.01f ? 1.0f - std::exp(-6.9f * x) : 0.0f;
            })
            .ownCurve("a taper of the shown share: each bin drops by a chance of 1 - e^(-6.9 x), 97 % where it "
                      "shows 50 %"),
        Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 0.0f)
            .law([](Spectral& m, float x) {
                // The flag has to be set before Rate is applied again, because the law of Rate
                // reads it to choose its unit.
                m.m_synced = x >= 0.5f;
                m.apply(Rate); // the rate is read in the other unit now
            })
            .applied(on),
        Param(Rate, "Rate", "Rate", &s_period, 0.0f)
            .law([](Spectral& m, float x) {
                float rate;
                if (m.m_synced) {
                    // Rounds to one of 11 steps: x = 0.3 gives index 3, a quarter note. The rate
                    // is in cycles per frame, counted as 682 samples: at 120 beats per minute and
                    // 44.1 kHz that is about 0.031, a redraw roughly every 32 frames.
                    m.m_division = kDivisions[std::min(static_cast<int32_t>(10.0f * x + 0.5f), 10)];
                    rate = static_cast<float>(m.m_quarterNotesPerSample * 682.0 / m.m_division);
                } else {
                    rate = freeRate(x, m.sampleRate);
                }
                for (SpectralOverlapFFT& e : m.m_engines)
                    e.rate = rate;
            })
            .applied([](Spectral& m, float x) {
                if (m.m_synced)
                    return static_cast<float>(std::min(static_cast<int32_t>(10.0f * x + 0.5f), 10));
                // The pattern is redrawn when the phase passes 1, at most once a frame.
                const float rate = freeRate(x, m.sampleRate);
                return rate == 1.0f ? kOwnCurve : m.frameSeconds() / std::min(rate, 1.0f);
            })
            .ownCurve("free at the bottom at 44.1 kHz, one cycle a frame lands the phase on 1, which is not past "
                      "it: the pattern is redrawn every second frame, 31 ms where it shows 15.5 ms"),
        Param(Stereo, "Stereo", "Stereo", &s_percent, 0.0f)
            .law([](Spectral& m, float x) {
                for (SpectralOverlapFFT& e : m.m_engines)
                    e.phaseAmount = x;
            })
            .applied([](Spectral&, float x) { return 100.0f * x; }), // of the phase tables' turns
        Param(StereoLP, "StereoLP", "Stereo LowPass", &s_frequency, 0.0f)
            .law([](Spectral& m, float x) {
                for (SpectralOverlapFFT& e : m.m_engines)
                    e.phaseMinIndex = m.floatIndexOf(x);
            })
            .applied(hertz),
        Param(Harm, "Harm", "Harmonize", &s_percent, 0.0f)
            .law([](Spectral& m, float x) {
                // The width shrinks from the full range to 0.01 at x = 1; x = 0.5 gives 0.2575.
                // Widths of 0.5 or more, up to about x = 0.3, remove nothing above the
                // fundamental, where the distance never exceeds 0.5.
                for (SpectralOverlapFFT& e : m.m_engines)
                    e.harmonizeWidth = x >= 0.01f ? (1.0f - x) * (1.0f - x) * 0.99f + 0.01f : 1000.0f;
            })
            .ownCurve("the width kept around each harmonic, (1 - x)^2 0.99 + 0.01 of the note's frequency (all of "
                      "it below 1 %), shown 0 .. 100 %"),
        Param(HarmOn, "HarmOn", "HarmonizeOn", &EffectTypes::onOff, 0.0f)
            .law([](Spectral& m, float x) {
                // Exactly 0.5 counts as off here, unlike in Sync; the applied value below must use
                // the same test.
                for (SpectralOverlapFFT& e : m.m_engines)
                    e.harmonize = x > 0.5f;
            })
            .applied([](Spectral&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(Mix, "Mix", "Mix", &s_percent, 1.0f)
            .law([](Spectral& m, float x) { m.m_mixTarget = x * x; })
            .ownCurve("a taper of the shown share: the wet share x^2, 25 % where it shows 50 %"),
        Param(Gain, "Gain", "Gain", &s_gain, 0.5f)
            .law([](Spectral& m, float x) { m.m_gainTarget = wetGain(x); })
            .applied([](Spectral&, float x) { return gainInDecibels(wetGain(x)); }),
    };
    return kList;
}

Spectral::Spectral(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedRate(parameters().records()[Rate])
{
    // Only the type differs from the copied record, so name, range and default stay those of the
    // free Rate.
    m_syncedRate.type = &s_syncRate;
    // Fixed phase tables from the 16-bit generator, pairs shared out between the channels.
    uint32_t state = 1234;
    for (int32_t i = 0; i < OverlapFFT::kFrameSize; ++i) {
        for (int32_t c = 0; c < 2; ++c) {
            // The product stays below 2^32 for a 16-bit state, and the fixed seed gives every
            // instance the same tables.
            state = (state * 13709u + 13849u) & 0xFFFFu;
            // Maps 0 .. 65535 to -pi .. pi: the first state, 22467, becomes about -0.99.
            m_phaseTables[c][i] = static_cast<float>(state) * 9.5875264e-05f - 3.14159265f;
        }
    }
    for (int32_t c = 0; c < 2; ++c) {
        // The engines refer to tables inside this object, so a copied or moved module would need
        // them set again.
        m_engines[c].phaseTable = m_phaseTables[c];
        m_engines[c].restart();
    }
}

const vqParameterInfo* Spectral::getParameterInfo(int32_t index)
{
    // A record of this instance: the shared static one is never rewritten.
    if (index == Rate && getParameter(Sync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

int32_t Spectral::floatIndexOf(float a) const
{
    // The factor is ln 1000, so 0 .. 1 runs from 20 Hz to 20 kHz. The result counts floats and may
    // be odd; a lower limit of 3 then starts at bin 2, index 4.
    const float f = 20.0f * std::exp(6.90776f * a);
    return static_cast<int32_t>(f * 4096.0f / sampleRate + 0.5f);
}

bool Spectral::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    int32_t maxBlock = info ? info->getMaxBlockSize() : 0;
    // Without a usable block size the present buffers keep their length, and a first call gets
    // 1024. Any length above 0 works, since process cuts longer blocks into pieces.
    if (maxBlock <= 0)
        maxBlock = m_in[0].length > 0 ? m_in[0].length : 1024;
    for (int32_t c = 0; c < 2; ++c) {
        m_engines[c].reset();
        m_in[c].resize(maxBlock);
        m_out[c][0].resize(maxBlock);
        m_out[c][1].resize(maxBlock);
        std::fill(std::begin(m_dry[c]), std::end(m_dry[c]), 0.0f);
        m_engines[c].restart();
        m_engines[c].random.seed(Random15::seedFor(
            0x53504543u + static_cast<uint32_t>(c))); // a source per channel, tagged for the spectral editor
        m_engines[c].secondsPerSample = samplePeriod;
    }
    m_dryPosition = 0;
    // Storing each value again and then applying them all recomputes what depends on the sample
    // rate, such as band indices and time shares.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    applyAll();
    // The ramps start at their targets, so the first block does not glide from old settings.
    m_mix = m_mixTarget;
    m_gain = m_gainTarget;
    // Last, as the rate re-applied above still used the value stored before.
    if (info)
        m_quarterNotesPerSample = quarterNotesPerSample(info, sampleRate);
    return true;
}

bool Spectral::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    const uint8_t kind = bytes[0] & 0xF0;
    // A note-on with velocity 0 is not taken. Three bytes must be readable once the kind matches.
    // The frequency stays after the note ends, until the next note: note 69 gives 27.5 * 2^4 = 440
    // Hz.
    if ((kind == 0x90 || kind == 0x10) && bytes[2] != 0) {
        const float f = 27.5f * std::pow(2.0f, (static_cast<float>(bytes[1] & 0x7F) - 21.0f) / 12.0f);
        m_engines[0].harmonizeFrequency = m_engines[1].harmonizeFrequency = f;
        return true;
    }
    return false;
}

void Spectral::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Comes before the checks, so changed parameters are taken over even when the block itself is
    // skipped.
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_in[0].length <= 0)
        return;
    if (tailHasEnded(flags, frames)) {
        // Levels set in the silence are there when the sound comes back.
        m_mix = m_mixTarget;
        m_gain = m_gainTarget;
        return;
    }
    m_quarterNotesPerSample = quarterNotesPerSample(getStreamInfo(), sampleRate);
    if (m_synced) {
        // fmod keeps the sign of the position, so a negative remainder is lifted by one division:
        // -0.25 in a division of 1 gives the phase 0.75.
        const double p = std::fmod(positionInBar(getStreamInfo()), static_cast<double>(m_division));
        m_engines[0].phase = static_cast<float>((p < 0.0 ? p + m_division : p) / m_division);
    }
    // Both steps are fixed once for the whole call and added per sample, so the ramps run on
    // evenly across the pieces below.
    const float mixStep = stepTowards(m_mixTarget, m_mix, rampStep);
    const float gainStep = stepTowards(m_gainTarget, m_gain, rampStep);
    // Blocks longer than the buffers run in pieces.
    for (int32_t done = 0; done < frames;) {
        const int32_t count = std::min(frames - done, m_in[0].length);
        for (int32_t c = 0; c < 2; ++c) {
            // Both channels are copied before any output of this piece is written, so outputs may
            // be the same buffers as the inputs.
            std::copy(inputs[c] + offset + done, inputs[c] + offset + done + count, m_in[c].data);
            m_engines[c].process(m_in[c].data, m_out[c][0].data, m_out[c][1].data, count);
        }
        float* outL = outputs[0] + offset + done;
        float* outR = outputs[1] + offset + done;
        for (int32_t n = 0; n < count; ++n) {
            m_mix += mixStep;
            m_gain += gainStep;
            // The slot is read before it is overwritten, which makes the ring return the sample
            // from exactly kLatency samples ago, in line with the engines' delay.
            const float dryL = m_dry[0][m_dryPosition], dryR = m_dry[1][m_dryPosition];
            m_dry[0][m_dryPosition] = m_in[0].data[n];
            m_dry[1][m_dryPosition] = m_in[1].data[n];
            m_dryPosition = (m_dryPosition + 1) % kLatency;
            // Gain acts on the wet part alone. With Mix at 0.5 the share is 0.25, so the output is
            // 0.75 of the dry signal plus 0.125 times the gain of the engine's.
            const float wet = m_gain * 0.5f * m_mix;
            outL[n] = (1.0f - m_mix) * dryL + wet * m_out[0][0].data[n];
            outR[n] = (1.0f - m_mix) * dryR + wet * m_out[1][0].data[n];
        }
        done += count;
    }
}

const void* Spectral::getData(int32_t id, int32_t* length)
{
    if (id == kLatencyTag) {
        // The caller gets a pointer to a member, so the answer lives as long as the module. length
        // must not be null here; it receives the four bytes of an int32_t.
        m_latencyAnswer = kLatency;
        *length = 4;
        return &m_latencyAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
