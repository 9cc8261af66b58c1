/*
 * Runs up to seven comb lines over the input's mono sum and pans their outputs between left and
 * right. The slot laws turn parameter values into stored coefficients, and Root, Detune and
 * Spacing go through tune(), which refills the base periods. process() takes these up once a
 * block, scales the periods by the key factor from the control link, and works out taps, loop
 * gains and pans before its frame loop. init() must run first: it sizes the lines, then applies
 * the slots again because their laws use the sample rate.
 */
#include "organ/chain/fx/FX_Resonators.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"
#include "organ/voice/TempoDivisions.h"

#include <cmath>
#include <cstdio>

namespace organ {

namespace {

constexpr float kSemitone = 0.057762265f; // ln 2 / 12
// Multiplies a period, so the longer period sounds a semitone lower.
constexpr float kLowerBySemitone = 1.059463f;

// 0.5 gives 3.45, cut to 3, so 4 bands; 1 gives 7. Negative values and NaN fail the comparison and
// leave one band.
int32_t bandCountOf(float v)
{
    const float x = 6.9f * v;
    return 1 + (x > 0.0f ? std::min(static_cast<int32_t>(x), 6) : 0);
}

// 0.5 gives 36.45, cut to step 36, key 60. The Root text and tune() share this, so the name shown
// and the pitch agree.
int32_t rootStep(float v)
{
    const float x = 72.9f * v;
    return x > 0.0f ? std::min(static_cast<int32_t>(x), 72) : 0;
}

} // namespace

const FX_Resonators::Slots& FX_Resonators::slotList()
{
    // The value passed in is ignored: tune() rereads all three slots, so paramValue must hold the
    // new value before the law runs.
    constexpr auto retune = [](FX_Resonators& m, float) { m.tune(); };
    static constexpr Slots kSlots{
        "Tuned Resonators",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly("read at every block: the share of the resonators' output"),
        Param(Bands, "Bands", FXKindRate, 0.5f)
            .law([](FX_Resonators& m, float v) { m.m_bandCount = bandCountOf(v); })
            .text([](const FX_Resonators&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%d", bandCountOf(v));
            })
            .applied([](const FX_Resonators& m, float) { return static_cast<float>(m.m_bandCount); }),
        Param(Root, "Root", FXKindDepth, 0.5f)
            .law(retune)
            .text([](const FX_Resonators&, float v, char* text) { noteNameText(text, 24 + rootStep(v)); })
            .ownCurve("shows the name of key 24 + int(72.9 v) (C1 .. C7), tunes the first band to that key's "
                      "pitch (440 Hz at A4) moved by Detune"),
        Param(Detune, "Detune", FXKindNone, 0.0f)
            .law(retune)
            .text(
                [](const FX_Resonators&, double v, char* text) { fxtext::print(text, "%+.0f cent", 100.0 * v - 50.0); })
            // The detune's part of the semitones a + v - 45.5 tune() raises A4 by; read back
            // off the float periods it would stray 1e-4 cent, past a rounding edge's margin.
            .applied([](const FX_Resonators&, float v) { return 100.0f * (v - 0.5f); }),
        Param(Spacing, "Spacing", FXKindNone, 0.0f)
            .law(retune)
            .text([](const FX_Resonators&, float v, char* text) {
                if (v > 0.9f)
                    std::snprintf(text, kTextCapacity, "%s", v > 0.95f ? "Major" : "Minor");
                else
                    std::snprintf(text, kTextCapacity, "%.0f cent", 222.22 * static_cast<double>(v));
            })
            .applied([](const FX_Resonators& m, float v) {
                if (2.22222f * v > 2.0f)
                    return kOwnCurve;
                return -1200.0f * std::log2(m.m_period[1] / m.m_period[0]);
            })
            .ownCurve("above 0.9 the text names the scale whose steps the bands take, a whole tone of "
                      "222.22 v cent with semitones where the minor or major pattern has them"),
        Param(Decay, "Decay", FXKindFeedback, 0.0f)
            .law([](FX_Resonators& m, float v) {
                m.m_rho = std::exp(6.9f - 9.2f * v);
                // The longer the decay, the quieter the drive: 0.184 at 0, 0.020 at 1.
                m.m_inputGain = std::exp(-1.693f - 2.2f * v);
                // Natural log of the gain per frame, taken in double because that gain lies very
                // close to 1; process() multiplies it by a period to get the gain per loop.
                m.m_logGain = static_cast<float>(
                    std::log(std::pow(10.0, -0.05 * static_cast<double>(m.m_rho) / m.sampleRate)));
            })
            .text([](const FX_Resonators& m, float, char* text) {
                std::snprintf(text, kTextCapacity, "%.1f dB/s", static_cast<double>(m.m_rho));
            })
            .applied([](const FX_Resonators& m, float) { return -8.6858896f * m.m_logGain * m.sampleRate; }),
        Param(LowEQ, "Low EQ", FXKindNone, 0.0f)
            .law([](FX_Resonators& m, float v) { m.m_kLo = 12000.0f * v * v / m.sampleRate; })
            .ownCurve("shows 100 v %, the input's low cut is a one-pole at 12000 v^2 / 2 pi Hz: 477 Hz in the "
                      "middle, 1.9 kHz at 1"),
        Param(HFDamp, "HF Damp", FXKindHFDamp, 0.0f)
            .law([](FX_Resonators& m, float v) {
                m.m_kDamp = fxblocks::cubicCoefficient(10000.0f, 300000.0f, v, m.sampleRate);
            })
            .ownCurve("shows 100 (1 - v) %, the bands' one-pole low-pass stands at (10000 + 300000 v^3) / 2 pi Hz: "
                      "1.6 kHz at 0, 7.6 kHz in the middle, 49 kHz at 1"),
        Param(Width, "Width", FXKindNone, 0.0f).law(store<&FX_Resonators::m_width>).applied(percent),
        Param(KeyRel, "", FXKindNone, 0.0f)
            .nameBy([](const FX_Resonators& m) { return m.m_link ? "Key/Rel" : ""; })
            .law([](FX_Resonators& m, float v) {
                m.m_tracking = v > 0.505f;
                const float d = v - 0.5f;
                m.m_release = 0.04f * d * d * d * d;
            })
            .text([](const FX_Resonators&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%.0f %s", std::fabs(static_cast<double>(v) - 0.5) * 199.8,
                              v > 0.505f ? "Trk" : "Fix");
            })
            .ownCurve("shows 199.8 |v - 0.5| %, Trk above 0.505; with no key held the bands ring out faster by "
                      "0.04 (v - 0.5)^4 nepers a frame: 0.0025 at the ends, 958 dB/s more at 44.1 kHz"),
    };
    return kSlots;
}

// Step 45 with Detune at 0.5 gives ratio 1, the 1/440 s period of key 69: about 100.2 frames at
// 44.1 kHz. Periods never grow from band 0 to band 6, and process() relies on that when it tests
// the two ends.
void FX_Resonators::tune()
{
    const int32_t a = rootStep(paramValue[Root]);
    const float ratio = std::exp((static_cast<float>(a) + paramValue[Detune] - 45.5f) * kSemitone);
    const float spacing = paramValue[Spacing];
    // Spacing 0 puts the bands in unison; 0.9 gives 0.891, a whole tone.
    const float phi = std::exp(-0.12836047f * spacing);
    const bool pattern = 2.22222f * spacing > 2.0f;
    const bool major = pattern && spacing > 0.95f;
    const bool minor = pattern && !major;
    float* P = m_period;
    P[0] = 0.0022727272f / ratio * sampleRate;
    P[1] = phi * P[0];
    // The lengthened steps put the minor bands at 0 2 3 5 7 8 10 and the major ones at 0 2 4 5 7 9
    // 11, counted in semitones when phi is a whole tone.
    P[2] = phi * P[1] * (minor ? kLowerBySemitone : 1.0f);
    P[3] = phi * P[2] * (major ? kLowerBySemitone : 1.0f);
    P[4] = phi * P[3];
    P[5] = phi * P[4] * (minor ? kLowerBySemitone : 1.0f);
    P[6] = phi * P[5];
}

void FX_Resonators::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_write = 0;
    // The lowest tuning, step 0 with Detune 0, needs about 31.5 ms, so 32 ms holds it: 1388 of
    // 1411 frames at 44.1 kHz.
    m_length = std::max(static_cast<int32_t>(0.032f * sampleRate), 2);
    for (auto& line : m_lines)
        fxblocks::sizeAndClear(line, m_length);
    for (float& s : m_state)
        s = 0.0f;
    m_lowCut = 0.0f;
    applyAll();
}

void FX_Resonators::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_lines[kBands - 1].empty() || !buffer || frames <= 0)
        return;
    if (fxblocks::scanTailBegins(*this, silent, frames, 0))
        return;

    float delta = m_logGain;
    if (m_link) {
        const float t = *m_link;
        // Above -9 a key counts as held. A link value of ln 32 gives factor 1, and ln 2 more
        // halves the periods; without a held key the last factor stays.
        if (t > -9.0f) {
            if (m_tracking && std::isfinite(t))
                m_key = 32.0f * std::exp(-t);
        } else {
            delta = m_logGain - m_release; // no key held: ring out faster
        }
    }
    const float len = static_cast<float>(m_length);
    if (m_tracking) {
        // Fold the key factor by octaves until every band fits the lines; a factor that is
        // not a sensible number starts again from 1.
        if (!(m_key > 0.0f) || !std::isfinite(m_key))
            m_key = 1.0f;
        for (int32_t i = 0; i < 64 && m_key * m_period[kBands - 1] < 2.0f; ++i)
            m_key *= 2.0f;
        // Runs last, so the line length wins over the two-frame minimum. At 44.1 kHz a 168.6 frame
        // period with factor 16 needs 2697 frames, so the factor drops to 8 and 1348 fit.
        for (int32_t i = 0; i < 64 && m_key * m_period[0] > len; ++i)
            m_key *= 0.5f;
    } else {
        m_key = 1.0f;
    }
    const int32_t n = m_bandCount;
    int32_t tap[kBands];
    float gain[kBands], pan[kBands];
    for (int32_t i = 0; i < kBands; ++i) {
        const float p = m_period[i] * m_key;
        tap[i] = std::min(std::max(static_cast<int32_t>(p + 0.5f), 1), m_length);
        // The loss grows with the loop's length, so long and short bands fall at the same dB per
        // second before damping.
        gain[i] = std::exp(p * delta);
        // This is the left share: at full width four bands get 0, 1/3, 2/3 and 1, the first wholly
        // right. A single band stays centred, which avoids dividing by zero.
        pan[i] = n >= 2 ? 0.5f - 0.5f * m_width + m_width * static_cast<float>(i) / static_cast<float>(n - 1) : 0.5f;
    }

    const float m = paramValue[Mix];
    int32_t w = m_write;
    float* lines[kBands];
    for (int32_t i = 0; i < kBands; ++i)
        lines[i] = m_lines[i].data();
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        float x = (frame[0] + frame[1]) * m_inputGain - m_lowCut + 1e-8f;
        m_lowCut += m_kLo * x;
        float left = 0.0f, right = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            const float y = m_state[i] + m_kDamp * (lines[i][fxblocks::wrap(w + tap[i], m_length)] - m_state[i]);
            m_state[i] = y;
            // Written after the read above, because a tap of the full line length lands on this
            // very cell.
            lines[i][w] = gain[i] * y + x;
            x = -x; // successive bands alternate in polarity
            left += y * pan[i];
            right += y * (1.0f - pan[i]);
        }
        // Unused bands are blanked as the head passes, so a band switched on later does not replay
        // old sound from its line.
        for (int32_t i = n; i < kBands; ++i)
            lines[i][w] = 0.0f;
        frame[0] += m * (left - frame[0]);
        frame[1] += m * (right - frame[1]);
        w = fxblocks::down(w, m_length);
    }
    m_write = w;
    for (float& s : m_state)
        fxblocks::flush(s);
    fxblocks::scanTailEnds(*this, silent, buffer, frames, 0);
}

} // namespace organ
