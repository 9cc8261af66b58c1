/*
 * Runs each channel through ten parallel two-pole resonators and a slow low-pass path, then sums
 * them with gains that drift towards their targets. design turns the sample rate into coefficients
 * and per-band norms, and setGainsAround multiplies those norms into the targets, so a bank has to
 * be designed before its gains are set. process applies the marked parameters, then run filters
 * one channel at a time and moves one gain per sample. Both banks receive the same targets but
 * keep their own signal history.
 */
#include "engine/effects/tone/eq/GraphicEQ.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeCutBoost s_band("%+.1f", "dB", -12.0f, 12.0f);

// A gain's factor from its value x and its neighbours' pull m (0, or down to -0.5).
float gainFactor(int32_t index, float x, float m)
{
    // The weight of the neighbour's pull: 0 at x = 0, 0.7 at the middle, where both branches meet,
    // and 0.4 at x = 1. With x = 0.5 beside a band at 0 (m = -0.5) the exponent is (0.5 - 0.35 -
    // 0.5) * 3.7 = -1.295, a factor of about 0.27 instead of 1.
    const float f = x < 0.5f ? 1.4f * x : 1.0f - 0.6f * x;
    return std::exp((x + f * m - 0.5f) * (index == GraphicEQ::kOutput ? 4.605f : 3.7f));
}

// Corrections of the two top bands by rate: widths and angles (f1..f4) and the top band's
// normalisation (f5).
struct TopBands {
    float f1, f2, f3, f4, f5;
};
constexpr TopBands kTopBands[6] = {
    {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},
    {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},  {1.0f, 1.0f, 1.0f, 0.93f, 2.5f},    {1.0f, 1.0f, 1.0f, 0.91f, 2.5f},
};

// Each halving moves two rows down, and a remaining rate above 46 kHz takes the second row of the
// pair: 96000 becomes 48000 and gives row 3, 176400 becomes 44100 and gives row 4. Stopping after
// two halvings keeps the row within 0..5 at any rate.
int32_t topBandRow(float fs)
{
    int32_t row = 0;
    for (int h = 0; h < 2 && fs > 65000.0f; ++h) {
        fs *= 0.5f;
        row += 2;
    }
    return fs > 46000.0f ? row + 1 : row;
}

} // namespace

const GraphicEQ::Parameters& GraphicEQ::parameters()
{
    constexpr auto gains = [](GraphicEQ& m, int32_t index, float) { m.setGainsAround(index); };
    constexpr const char* kBand = "a band's factor e^(3.7 (x - 0.5)) (+-16 dB) feeds the summed resonator bank, which "
                                  "reaches about +-12 dB at the band's centre; a cut neighbour pulls it down";
    static constexpr Parameters kList{
        Param("Band31", "31 Hz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param("Band63", "63 Hz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param("Band125", "125 Hz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param("Band250", "250 Hz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param("Band500", "500 Hz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param("Band1k", "1 kHz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param("Band2k", "2 kHz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param("Band4k", "4 kHz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param("Band8k", "8 kHz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param("Band16k", "16 kHz", &s_band, 0.5f).law(gains).ownCurve(kBand),
        Param(kOutput, "Output", "Output", &EffectTypes::cutBoost20, 0.5f).law(gains).applied([](GraphicEQ&, float x) {
            // Leaves out the fixed 0.318 that run also applies through the output's norm: x = 1
            // gives e^2.3025, a factor of about 10.
            return gainInDecibels(gainFactor(kOutput, x, 0.0f));
        }),
    };
    return kList;
}

GraphicEQ::GraphicEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

void GraphicEQ::setGainsAround(int32_t index)
{
    // Index 0 covers targets 0 to 2; band 9 and the output both cover 8 to 10, so i stays inside
    // the arrays.
    const int32_t first = index == kOutput ? 8 : std::max(index - 1, 0);
    for (int32_t i = first; i < first + 3; ++i) {
        // A neighbour that does not exist counts as 0.5, which pulls nothing; that also leaves the
        // output unpulled. The lower of the two neighbours decides.
        float nb = i - 1 >= 0 && i - 1 <= 8 ? valueOf(i - 1) : 0.5f;
        if (i < 9)
            nb = std::min(nb, valueOf(i + 1));
        const float m = nb > 0.5f ? 0.0f : nb - 0.5f;
        const float c = gainFactor(i, valueOf(i), m);
        for (Bank& b : m_banks) {
            // Band 0 also steers the low path through k0: a cut shrinks it, while a boost leaves
            // it at -4.
            b.target[i] = c * b.norm[i];
            if (i == 0)
                b.k0 = c > 1.0f ? -4.0f : -4.0f * c;
        }
    }
}

void GraphicEQ::design(Bank& b) const
{
    // This clears the targets along with the filter memory, so the gains must be applied again
    // afterwards.
    b = Bank{};
    const float fs = sampleRate;
    b.lowCoefficient = 31.25f / fs;
    b.glide = 625.0f / fs;
    b.norm[kOutput] = 0.318f;
    const TopBands& t = kTopBands[topBandRow(fs)];
    float a = 78.125f / fs, w = 156.25f / fs;
    for (int32_t k = 0; k < kBands; ++k) {
        // The factors multiply the running a and w, so band 9 carries band 8's corrections as well
        // as its own. At 22050 Hz its w is 3.628 * 1.27 * 0.91, about 4.19 and past pi, so it
        // keeps a norm of 0.
        if (k == 8) {
            a *= t.f1;
            w *= t.f2;
        } else if (k == 9) {
            a *= t.f3;
            w *= t.f4;
        }
        // A band centred at or past Nyquist does not exist at this rate: its angle would fold
        // back and, further up, its pole radius 1 - a leave the unit circle. It adds nothing.
        if (w < 3.1415927f) {
            // The pole radius is 1 - a, and c1 is scaled so that the resonance peaks at the angle
            // w itself, not slightly beside it.
            b.c2[k] = (a - 1.0f) * (1.0f - a);
            b.c1[k] = 4.0f * std::cos(w) * b.c2[k] / (b.c2[k] - 1.0f);
            b.norm[k] = (1.0f - 0.33f * w) * w * (k == 9 ? t.f5 : 1.0f);
        }
        a *= 2.0f;
        w *= 2.0f;
    }
}

void GraphicEQ::settle()
{
    for (Bank& b : m_banks)
        std::copy(std::begin(b.target), std::end(b.target), b.gain);
}

bool GraphicEQ::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    for (Bank& b : m_banks)
        design(b);
    // The targets need the norms just designed; settling then starts the gains there instead of
    // fading in from 0.
    applyAll();
    settle();
    return true;
}

void GraphicEQ::run(Bank& b, const float* in, float* out, int32_t frames)
{
    b.turn = kOutput;
    for (int32_t n = 0; n < frames; ++n) {
        const float x = in[n];
        // The resonators are fed differences, which removes DC: over two samples for bands 0 to 8,
        // over one for band 9. The tiny constant keeps their state from decaying into denormals.
        const float d = (x + 1e-11f) - b.x2;
        const float e = (x + 1e-11f) - b.x1;
        b.x2 = b.x1;
        b.x1 = x;
        b.low += (x * b.k0 - b.low) * b.lowCoefficient;
        float sum = b.low;
        for (int32_t k = 0; k < kBands; ++k) {
            const float y = b.c1[k] * b.y1[k] + b.c2[k] * b.y2[k] + (k == 9 ? e : d);
            b.y2[k] = b.y1[k];
            b.y1[k] = y;
            sum += b.gain[k] * y;
        }
        out[n] = sum * b.gain[kOutput];
        // With eleven gains in turn and a glide of 625 / fs, a gain closes in with a time constant
        // of 11 / 625 s, about 18 ms at any rate.
        float& g = b.gain[b.turn];
        g += (b.target[b.turn] - g) * b.glide;
        if (--b.turn < 0)
            b.turn = kOutput;
    }
    if (b.low * b.low < 1e-8f)
        b.low = 0.0f;
}

void GraphicEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Comes before the silence test, so that settle copies targets that already hold the latest
    // values.
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            // Every skipped block: a band moved in the silence is where it was set when
            // the sound comes back.
            settle();
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    run(m_banks[0], inputs[0] + offset, outputs[0] + offset, frames);
    run(m_banks[1], inputs[1] + offset, outputs[1] + offset, frames);
}

} // namespace Vesk::Z6
