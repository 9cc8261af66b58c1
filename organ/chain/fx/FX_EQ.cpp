/*
 * Filters interleaved stereo in place with four equalizers: two shelves, a low and high cut, two
 * peaking bands, and a high and low band enhancer. Each slotList ties a 0..1 setting to a law that
 * turns it into gains and coefficients, and process runs these over the buffer with a filter state
 * kept per channel. The laws of three effects write their coefficients directly; the parametric
 * one also counts changes and rebuilds its bands at the start of the next block. Many coefficients
 * are divided by the sample rate, so init stores the rate before it works them out.
 */
#include "organ/chain/fx/FX_EQ.h"

#include "engine/core/dsp/VoicedRate.h"
#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <algorithm>
#include <cmath>

namespace organ {

namespace {

using Vesk::Z6::gainInDecibels;

// The parametric bands' gains glide a tenth of the way every kGainGlidePeriod frames (as
// voiced at 44.1 and 48 kHz), counted across blocks, so a change takes as long whatever the
// host's block.
constexpr int32_t kGainGlidePeriod = 32;
// After n steps 0.9^n of the distance is left: 22 steps, or 704 frames (about 16 ms at 44.1 kHz),
// leave a tenth. init passes this through perSampleStep to suit the actual rate.
constexpr float kGainGlideStep = 0.1f;

// Frequency coefficients of the peaking band by width row (boost rows 0..3, cut rows 3..7)
// and by frequency column (20 columns per sample rate, the last at 8/20 of it).
constexpr float kTuning[8][9] = {
    {0, 0.314f, 0.612f, 0.907f, 1.169f, 1.416f, 1.621f, 1.777f, 1.898f},
    {0, 0.312f, 0.609f, 0.892f, 1.151f, 1.388f, 1.583f, 1.730f, 1.849f},
    {0, 0.310f, 0.603f, 0.885f, 1.132f, 1.355f, 1.545f, 1.686f, 1.795f},
    {0, 0.308f, 0.591f, 0.860f, 1.092f, 1.301f, 1.472f, 1.597f, 1.691f},
    {0, 0.300f, 0.568f, 0.817f, 1.016f, 1.192f, 1.327f, 1.426f, 1.508f},
    {0, 0.292f, 0.527f, 0.727f, 0.878f, 1.003f, 1.095f, 1.158f, 1.201f},
    {0, 0.269f, 0.455f, 0.587f, 0.672f, 0.734f, 0.772f, 0.800f, 0.810f},
    {0, 0.230f, 0.343f, 0.402f, 0.433f, 0.450f, 0.459f, 0.465f, 0.460f},
};

// A one-pole coefficient of 2 or more makes the filter run away; rates below about
// 35 kHz would take the treble boost there.
constexpr float kStableCoefficient = 1.9f;

// Has to run before any law, since the laws divide by fx.sampleRate.
void storeRate(FX& fx, float rate)
{
    // A zero or negative rate leaves the earlier rate and period standing, and only the tail
    // length is worked out again.
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
    // Half a second in frames, for instance 22050 at 44.1 kHz.
    fx.tailLength = static_cast<int32_t>(fx.sampleRate * 0.5f);
}

// Spans -12 to +12 dB: exp(-1.38155) is 0.251 at v = 0, exactly the middle gives 1, and v = 1
// gives 3.98.
float eqOutputGain(float v) { return std::exp(2.7631f * v - 1.38155f); }

void twelveDb(char* text, float v) { fxtext::print(text, "%+.1f dB", 24.0 * v - 12.0); }

// The Parametric EQ's gains and band frequencies.
float paraGain(float v) { return std::exp(4.6052f * v - 2.3026f); }
// Nine octaves on an exponential scale: 31 Hz at v = 0, 707 Hz at 0.5 and 16 kHz at 1.
float paraFrequency(float v) { return std::exp(6.2383f * v + 3.442f); }

} // namespace

// ---------------------------------------------------------------------------------------
// Shelf EQ

const FX_ShelfEQ::Slots& FX_ShelfEQ::slotList()
{
    constexpr auto twelve = [](const FX_ShelfEQ&, float v, char* text) { twelveDb(text, v); };
    static constexpr Slots kSlots{
        "Shelf EQ",
        Param(Output, "Output", FXKindMix, 0.5f)
            .law([](FX_ShelfEQ& m, float v) { m.m_gain = eqOutputGain(v); })
            .text(twelve)
            .applied([](const FX_ShelfEQ& m, float) { return gainInDecibels(m.m_gain); }),
        Param(Bass, "Bass", FXKindRate, 0.5f)
            .law([](FX_ShelfEQ& m, float v) {
                const float u = v - 0.5f;
                // Boost and cut use different corners, near 111 Hz and 557 Hz. The coefficient
                // jumps as the setting crosses the middle, but the band's gain is 0 there, so the
                // switch is not heard as a step.
                m.m_bassCoefficient = (u > 0.0f ? 700.2f : 3500.0f) / m.sampleRate;
                // The band is added to the dry signal, so 0 means flat. A full cut gives -0.95,
                // which leaves 0.05 of the lows; going to -1 or beyond would cancel or invert
                // them.
                m.m_bassGain = u > 0.0f ? 12.0f * u * u : 1.9f * u;
            })
            .text(twelve)
            .ownCurve("shows 24 v - 12 dB, the low shelf's gain is 1 + 12 (v - 0.5)^2 above the middle and "
                      "1 + 1.9 (v - 0.5) below: +4.9 dB at the shown +6.0, +12.0 at +12.0, -5.6 dB at the "
                      "shown -6.0, -26.0 at -12.0"),
        Param(Treble, "Treble", FXKindDepth, 0.5f)
            .law([](FX_ShelfEQ& m, float v) {
                const float u = v - 0.5f;
                // At 44.1 kHz a boost gives 1.52 and passes unchanged; at 32 kHz it would give
                // 2.09 and is held at 1.9.
                m.m_trebleCoefficient = std::min((u > 0.0f ? 67000.0f : 17000.0f) / m.sampleRate, kStableCoefficient);
                m.m_trebleGain = u > 0.0f ? 12.0f * u * u : 1.8f * u;
            })
            .text(twelve)
            .ownCurve("shows 24 v - 12 dB, the high shelf's gain is 1 + 12 (v - 0.5)^2 above the middle and "
                      "1 + 1.8 (v - 0.5) below: +4.9 dB at the shown +6.0, +12.0 at +12.0, -5.2 dB at the "
                      "shown -6.0, -20.0 at -12.0"),
        Param(4, "", FXKindNone, 0.5f).unused(),
        Param(5, "", FXKindNone, 0.5f).unused(),
        Param(6, "", FXKindNone, 0.5f).unused(),
        Param(7, "", FXKindNone, 0.5f).unused(),
    };
    return kSlots;
}

// The filter states are cleared along with the new rate, so nothing of an earlier signal sounds on
// under the new coefficients.
void FX_ShelfEQ::init(float rate)
{
    storeRate(*this, rate);
    m_bass[0] = m_bass[1] = m_treble[0] = m_treble[1] = 0.0f;
    applyAll();
}

void FX_ShelfEQ::process(float* buffer, int32_t frames, double, bool* silent)
{
    // The order of the tests matters: a null buffer or an empty block returns before tailHasRunOut
    // is called.
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < 2 * frames; ++k) {
        const int32_t c = k & 1;
        // The tiny offset keeps the recursive states from decaying into denormal numbers, which
        // are slow to compute, once the input goes silent.
        const float e = buffer[k] + 1e-8f;
        m_bass[c] += (e - m_bass[c]) * m_bassCoefficient;
        // The high band is the input less the low-pass state from before this sample's update. The
        // same difference drives the update and is mixed into the output, so it must be taken
        // first.
        const float d = e - m_treble[c];
        m_treble[c] += d * m_trebleCoefficient;
        buffer[k] = (m_bass[c] * m_bassGain + e + d * m_trebleGain) * m_gain;
    }
}

// ---------------------------------------------------------------------------------------
// Hi/Lo Filter

const FX_HiLoFilter::Slots& FX_HiLoFilter::slotList()
{
    static constexpr Slots kSlots{
        "Hi/Lo Filter",
        Param(Output, "Output", FXKindMix, 0.5f)
            .law([](FX_HiLoFilter& m, float v) { m.m_gain = eqOutputGain(v); })
            .text([](const FX_HiLoFilter&, float v, char* text) { twelveDb(text, v); })
            .applied([](const FX_HiLoFilter& m, float) { return gainInDecibels(m.m_gain); }),
        Param(LoCut, "Lo Cut", FXKindRate, 0.5f)
            .law([](FX_HiLoFilter& m, float v) {
                m.m_lowCut = fxblocks::followerCoefficient((20000.0f * v * v + 20.0f) / m.sampleRate);
            })
            .ownCurve("shows the generic rate text (20 s .. 20 Hz, 1.00 s in the middle), the high-pass "
                      "follower's corner stands at 20000 v^2 + 20 Hz: 5020 Hz in the middle"),
        Param(HiCut, "Hi Cut", FXKindDepth, 0.5f)
            .law([](FX_HiLoFilter& m, float v) {
                // The exponential form stays below 1 at any rate, so this one-pole cannot run
                // away. At v = 1 and 44.1 kHz the exponent is -2.2 and the result 0.89, whereas
                // the plain quotient 2.2 would be unstable.
                m.m_highCut = 1.0f - std::exp((-2000.0f - 95000.0f * v * v * v * v) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the low-pass one-pole falls at 2000 + 95000 v^4 per second: a corner "
                      "of 318 Hz at 0, 15.4 kHz at 1"),
        Param(Slope, "Slope", FXKindNone, 0.5f)
            .text([](const FX_HiLoFilter&, float v, char* text) {
                fxtext::print(text, "%s", v > 0.01f ? "ERROR" : "6dB/oct");
            })
            .storedOnly("shown only: the filters are one-pole, 6 dB/oct; any value above 0.01, the default "
                        "among them, shows ERROR"),
        Param(5, "", FXKindNone, 0.5f).unused(),
        Param(6, "", FXKindNone, 0.5f).unused(),
        Param(7, "", FXKindNone, 0.5f).unused(),
    };
    return kSlots;
}

void FX_HiLoFilter::init(float rate)
{
    storeRate(*this, rate);
    m_lowState[0] = m_lowState[1] = m_highState[0] = m_highState[1] = 0.0f;
    applyAll();
}

void FX_HiLoFilter::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < 2 * frames; ++k) {
        const int32_t c = k & 1;
        const float x = buffer[k];
        // The low state is kept from before its update, so the high-pass subtracts the lows as
        // they stood one sample earlier. The result then feeds the low-pass, which puts the two
        // cuts in series.
        const float lo = m_lowState[c];
        m_lowState[c] += (x - m_lowState[c]) * m_lowCut;
        m_highState[c] += (x - lo - m_highState[c]) * m_highCut;
        buffer[k] = m_highState[c] * m_gain;
    }
    // No offset is added to the input here, so the output state is set to zero once per block when
    // it has faded below 1e-8.
    for (float& s : m_highState)
        if (std::fabs(s) < 1e-8f)
            s = 0.0f;
}

// ---------------------------------------------------------------------------------------
// Parametric EQ

const FX_ParaEQ::Slots& FX_ParaEQ::slotList()
{
    // The bands are set up again where the block starts.
    constexpr auto bands = [](FX_ParaEQ& m, float) { ++m.m_changes; };
    constexpr auto gainText = [](const FX_ParaEQ&, double v, char* text) {
        fxtext::print(text, "%+.1f dB", 40.0 * v - 20.0);
    };
    constexpr auto frequencyText = [](const FX_ParaEQ&, double v, char* text) {
        const double f = std::exp(6.2383 * v + 3.442);
        if (f > 1000.0)
            fxtext::print(text, "%.2f kHz", f / 1000.0);
        else
            fxtext::print(text, "%.0f Hz", f);
    };
    constexpr auto widthText = [](const FX_ParaEQ&, double v, char* text) {
        fxtext::print(text, "%.2f oct", std::exp(2.0794 * v - 1.3863));
    };
    constexpr const char* kBandGain = "shows 40 v - 20 dB, the band's loop takes -(g - 1) / 2 of the shown gain g and "
                                      "its frequency from a tuning table by width; a band within 0.01 of 0 is off";
    constexpr const char* kBandWidth = "shows exp(2.08 v - 1.39) oct (0.25 .. 2), the band's damping is "
                                       "exp(2.08 v - 2.77) boosting and exp(2.08 v - 0.69) cutting, with "
                                       "tuning row 3 v";
    static constexpr Slots kSlots{
        "Parametric EQ",
        Param(Output, "Output", FXKindMix, 0.5f)
            .law([](FX_ParaEQ& m, float v) { m.m_outputGain = paraGain(v); })
            .text(gainText)
            .applied([](const FX_ParaEQ& m, float) { return gainInDecibels(m.m_outputGain); }),
        Param(Gain1, "Gain 1", FXKindRate, 0.5f).law(bands).text(gainText).ownCurve(kBandGain),
        Param(Freq1, "Freq 1", FXKindDepth, 0.5f)
            .law([](FX_ParaEQ& m, float v) {
                m.m_f1 = paraFrequency(v);
                ++m.m_changes;
            })
            .text(frequencyText)
            .applied([](const FX_ParaEQ& m, float) { return m.m_f1; }),
        Param(Width1, "Width 1", FXKindNone, 0.0f).law(bands).text(widthText).ownCurve(kBandWidth),
        Param(Gain2, "Gain 2", FXKindNone, 0.0f).law(bands).text(gainText).ownCurve(kBandGain),
        Param(Freq2, "Freq 2", FXKindNone, 0.0f)
            .law([](FX_ParaEQ& m, float v) {
                m.m_f2 = paraFrequency(v);
                ++m.m_changes;
            })
            .text(frequencyText)
            .applied([](const FX_ParaEQ& m, float) { return m.m_f2; }),
        Param(Width2, "Width 2", FXKindNone, 0.0f).law(bands).text(widthText).ownCurve(kBandWidth),
    };
    return kSlots;
}


// Fills the values that do not depend on a band set-up straight from the stored settings. Raising
// the counter makes m_changes differ from m_applied, so the next process call runs setUp.
void FX_ParaEQ::mapInit()
{
    m_outputGain = paraGain(paramValue[Output]);
    m_f1 = paraFrequency(paramValue[Freq1]);
    m_f2 = paraFrequency(paramValue[Freq2]);
    m_changes += 6;
}

// The smoothed gains restart at zero and the countdown at 0, so the first frame processed already
// takes a glide step.
void FX_ParaEQ::init(float rate)
{
    storeRate(*this, rate);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t b = 0; b < 2; ++b)
            m_bandState[c][b] = m_lowState[c][b] = m_previous[c][b] = 0.0f;
    m_band[0] = m_band[1] = Band();
    m_changes = 1;
    m_applied = 0;
    m_glideCountdown = 0;
    m_glideStep = Vesk::Z6::perSampleStep(kGainGlideStep, sampleRate);
    mapInit();
}

FX_ParaEQ::Band FX_ParaEQ::bandFor(float gainValue, float frequency, float widthValue) const
{
    Band band;
    const float g = paraGain(gainValue);
    // At its centre the loop's band state settles near minus the sum of the current and previous
    // input, about -2e well below the sample rate. Scaling it by -(g - 1) / 2 therefore adds (g -
    // 1) e to the dry e and gives the gain g. A boost is thus negative (g = 10 gives -4.5) and a
    // cut positive (g = 0.1 gives 0.45).
    band.gain = -0.5f * (g - 1.0f);
    const bool cut = band.gain >= 0.0f;
    // The last column is interpolated toward, never from: a frequency at or above 8/20 of
    // the rate takes column 7 at its far end.
    const float p = std::clamp(frequency * 20.0f / sampleRate, 0.0f, 8.0f);
    // Columns are 1/20 of the rate apart. 1 kHz at 44.1 kHz gives p = 0.45, so column 0 is blended
    // 45% toward column 1; 16 kHz at 32 kHz gives 10, clamped to 8, which is column 7 with fp = 1.
    const int32_t column = std::min(static_cast<int32_t>(p), 7);
    const float fp = p - static_cast<float>(column);
    const float w = std::clamp(widthValue, 0.0f, 1.0f);
    // Runs from 0.0625 to 0.5 for a boost and from 0.5 to 4 for a cut. It has to be known before
    // the loop coefficient, whose limit takes it as an argument.
    band.damping = std::exp(2.07944f * w - (cut ? 0.69315f : 2.7726f));
    // Width 0.5 gives 1.5: row 1 for a boost or row 4 for a cut, blended halfway to the next row.
    // At width 1 the fraction fr is 0, so the next row is read but has no weight.
    const int32_t row = std::min(static_cast<int32_t>(3.0f * w), 3) + (cut ? 3 : 0);
    const float fr = 3.0f * w - std::floor(3.0f * w);
    const int32_t next = std::min(row + 1, 7);
    const float a = kTuning[row][column] + (kTuning[row][column + 1] - kTuning[row][column]) * fp;
    const float b = kTuning[next][column] + (kTuning[next][column + 1] - kTuning[next][column]) * fp;
    band.frequency = fxblocks::stableLoopCoefficient(a + (b - a) * fr, band.damping);
    return band;
}

// Chooses how many band positions process must run and loads them. It is called between samples,
// at the start of a block, so the coefficients of a band change together.
void FX_ParaEQ::setUp()
{
    const Band first = bandFor(paramValue[Gain1], m_f1, paramValue[Width1]);
    const Band second = bandFor(paramValue[Gain2], m_f2, paramValue[Width2]);
    // A band counts as off when its gain g is within 0.02 of 1, roughly 0.17 dB.
    const bool active1 = std::fabs(first.gain) > 0.01f;
    const bool active2 = std::fabs(second.gain) > 0.01f;
    int32_t mode;
    // bandFor returns bands whose smoothed gain is 0. The running values are saved here and put
    // back below, so a changed setting glides on from where the gain stands.
    const float smoothed[2] = {m_band[0].smoothed, m_band[1].smoothed};
    if (active1 && active2) {
        mode = 2;
        m_band[0] = first;
        m_band[1] = second;
    } else if (active2) {
        // Mode 1 runs position 0 only, so a lone second band is moved there.
        mode = 1;
        m_band[0] = second;
        m_band[1] = second;
    } else {
        // With both bands off, an output gain away from 1 still needs mode 1, since bypass leaves
        // the buffer untouched and the gain would not be applied.
        mode = active1 || std::fabs(m_outputGain - 1.0f) > 0.01f ? 1 : 0;
        m_band[0] = first;
        m_band[1] = second;
    }
    m_band[0].smoothed = smoothed[0];
    m_band[1].smoothed = smoothed[1];
    // Another mode may put a different band or signal through a position, so the old filter states
    // and smoothed gains are dropped and the gains glide up from zero.
    if (mode != m_mode) {
        m_mode = mode;
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t b = 0; b < 2; ++b)
                m_bandState[c][b] = m_lowState[c][b] = m_previous[c][b] = 0.0f;
        m_band[0].smoothed = m_band[1].smoothed = 0.0f;
        m_glideCountdown = 0; // the glide starts over with the next frame
        // Makes the next block run setUp once more. That pass finds the mode already in force,
        // skips this branch and so does not repeat itself.
        m_changes = 1;
        m_applied = 0;
        mapInit();
    }
}

void FX_ParaEQ::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    // Stands ahead of the silence and bypass exits, so settings changed while nothing sounds are
    // still taken up, and a change can lead out of bypass.
    if (m_changes != m_applied) {
        // Marked as applied before setUp runs, because setUp may reset both counters to ask for
        // another pass; in the other order that request would be lost.
        m_applied = m_changes;
        setUp();
    }
    if (tailIsOver(silent)) {
        // Nothing sounds: the band gains stand where the settings put them.
        m_band[0].smoothed = m_band[0].gain;
        m_band[1].smoothed = m_band[1].gain;
    }
    // tailHasRunOut comes first so that it is called in bypass too.
    if (tailHasRunOut(silent, frames) || m_mode == 0)
        return;
    auto smooth = [this](Band& band) {
        // The remaining distance shrinks by a fixed share and would not reach zero for a long
        // time, so the last 0.001 is jumped.
        band.smoothed += m_glideStep * (band.gain - band.smoothed);
        if (std::fabs(band.gain - band.smoothed) < 0.001f)
            band.smoothed = band.gain;
    };
    const Band& b1 = m_band[0];
    const Band& b2 = m_band[1];
    for (int32_t k = 0; k < 2 * frames; ++k) {
        const int32_t c = k & 1;
        // Only the left sample counts, so both channels share one gain within a frame. The test
        // reads the value before the decrement: a reload with 31 brings the next step exactly 32
        // frames later.
        if (c == 0 && m_glideCountdown-- == 0) {
            m_glideCountdown = kGainGlidePeriod - 1;
            smooth(m_band[0]);
            if (m_mode == 1)
                m_band[1].smoothed = m_band[1].gain;
            else
                smooth(m_band[1]);
        }
        const float e = buffer[k] + 1e-8f;
        float& band = m_bandState[c][0];
        float& low = m_lowState[c][0];
        // The input enters as the sum of the current and previous sample, which cancels at half
        // the sample rate. The band state is updated first and the low state then uses the new
        // value; swapping the two would change the loop's tuning and stability.
        band -= ((band + e + m_previous[c][0]) * b1.damping + low) * b1.frequency;
        low += b1.frequency * band;
        m_previous[c][0] = e;
        const float a = band * b1.smoothed + e;
        if (m_mode == 1) {
            buffer[k] = a * m_outputGain;
            continue;
        }
        float& band2 = m_bandState[c][1];
        float& low2 = m_lowState[c][1];
        // The second band takes the first one's output a, so the bands are in series and their
        // gains multiply: two boosts of 6 dB at one frequency give about 12 dB.
        band2 -= ((band2 + a + m_previous[c][1]) * b2.damping + low2) * b2.frequency;
        low2 += b2.frequency * band2;
        m_previous[c][1] = a;
        buffer[k] = (band2 * b2.smoothed + a) * m_outputGain;
    }
}

// ---------------------------------------------------------------------------------------
// Enhancer

const FX_Enhancer::Slots& FX_Enhancer::slotList()
{
    constexpr auto depthText = [](const FX_Enhancer&, double v, char* text) {
        fxtext::print(text, "%+.1f dB", 18.0 * v);
    };
    static constexpr Slots kSlots{
        "Enhancer",
        Param(HiDepth, "Hi Depth", FXKindMix, 0.5f)
            .law([](FX_Enhancer& m, float v) { m.m_highDepth = std::exp(v) - 1.0f; })
            .text(depthText)
            .ownCurve("shows 18 v dB, adds the shaped high band exp(v) - 1 times: 0 .. 1.72"),
        Param(HiTune, "Hi Tune", FXKindRate, 0.5f)
            .law([](FX_Enhancer& m, float v) {
                // Weights the parts of the high band in process: at v = 1 it is 0 and only the
                // high-pass part remains, at v = 0 it is 1 and the high-pass part cancels out.
                m.m_a = 1.0f - v;
                // Set before the loop coefficient below, which takes this damping as an argument.
                // It falls from 1.8 at v = 0 to 0.6 at v = 1.
                m.m_damping = 1.2f * (1.0f - v) * (1.0f - v) + 0.6f;
                m.m_coefficient = fxblocks::stableLoopCoefficient((45000.0f * v + 15000.0f) / m.sampleRate,
                                                                  m.m_damping);
            })
            .text([](const FX_Enhancer&, double v, char* text) { fxtext::print(text, "%.0f kHz", 10.0 * v + 2.0); })
            .ownCurve("shows 10 v + 2 kHz, tunes the band's loop to (45000 v + 15000) / rate with damping "
                      "1.2 (1 - v)^2 + 0.6"),
        Param(LoDepth, "Lo Depth", FXKindDepth, 0.5f)
            .law([](FX_Enhancer& m, float v) { m.m_lowDepth = std::exp(1.6f * v) - 1.0f; })
            .text(depthText)
            .ownCurve("shows 18 v dB, adds the low band exp(1.6 v) - 1 times: 0 .. 3.95"),
        Param(LoTune, "Lo Tune", FXKindNone, 0.0f)
            .law([](FX_Enhancer& m, float v) { m.m_lowCoefficient = (1600.0f * v * v + 400.0f) / m.sampleRate; })
            .text([](const FX_Enhancer&, double v, char* text) { fxtext::print(text, "%.0f Hz", 80.0 * v + 40.0); })
            .ownCurve("shows 80 v + 40 Hz, the low band's one-pole coefficient is (1600 v^2 + 400) / rate, a "
                      "corner near (1600 v^2 + 400) / 2 pi Hz: 64 Hz at the shown 40, 318 Hz at 120"),
    };
    return kSlots;
}


// The high band's states are kept per channel, while the two low-pass states are shared, as the
// bass is made from the sum of both channels.
void FX_Enhancer::init(float rate)
{
    storeRate(*this, rate);
    for (int32_t c = 0; c < 2; ++c)
        m_band[c] = m_low[c] = m_previous[c] = 0.0f;
    m_lp1 = m_lp2 = 0.0f;
    applyAll();
}

void FX_Enhancer::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        // Both inputs are copied because the loop below overwrites the frame before the low-pass
        // reads them.
        const float xL = frame[0];
        const float xR = frame[1];
        // Uses the low-pass states of the previous frame and adds the same amount to both
        // channels. The channels are summed, not averaged: a steady 1 on both brings each state to
        // 2, so the bass is 2 - 0.3 = 1.7 times the depth.
        const float g = (m_lp2 - 0.15f * m_lp1) * m_lowDepth;
        for (int32_t c = 0; c < 2; ++c) {
            const float x = frame[c];
            // The high-pass part is what remains of the doubled input after the low state and the
            // damped band state. It has to be computed before either state moves on.
            const float hp = x + m_previous[c] - m_low[c] - m_band[c] * m_damping + 1e-8f;
            m_previous[c] = x;
            m_band[c] += m_coefficient * hp;
            m_low[c] += m_coefficient * m_band[c];
            // The dry input passes at full level and the bands are only added, so with both depths
            // at 0 the output equals the input.
            frame[c] = ((2.0f * x - m_low[c] - hp) * m_a + hp - 2.0f * m_a * m_band[c]) * m_highDepth + x + g;
        }
        // The second stage follows the first one's new value, so the two updates must stay in this
        // order.
        m_lp1 += (xL + xR - m_lp1) * m_lowCoefficient;
        m_lp2 += (m_lp1 - m_lp2) * m_lowCoefficient;
    }
}

} // namespace organ
