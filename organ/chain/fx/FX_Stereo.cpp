/*
 * Four stereo insert effects that work in place on interleaved left/right frames. Each slotList()
 * ties a slot to a law that turns its 0..1 value into working members, which process() then reads.
 * Laws that divide by the sample rate go stale when it changes, so each init() stores the rate,
 * clears the running state and ends with applyAll(). Each process() gives up early on a missing
 * buffer, on no frames or once its tail has run out, and otherwise carries its phases, filter
 * states and envelopes from one block to the next.
 */
#include "organ/chain/fx/FX_Stereo.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SharedSlots.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace organ {

namespace {

// A rate of zero, below zero or NaN fails the comparison, and the rate and period already held
// stay in use, so the divisions by sampleRate keep a usable value.
void storeRate(FX& fx, float rate)
{
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
}

// The scales used here lie just under the number of choices, so v = 1 still truncates to the last
// one: 3.9 * 0.5 = 1.95 gives 1 and 3.9 * 1 gives 3. A law and its text call this with the same
// scale, which keeps the shown choice and the one in use equal.
int32_t choice(float v, float scale, int32_t last)
{
    const float x = scale * v;
    // Written as a negated comparison so that NaN also ends at 0 and is never cast to an integer.
    if (!(x > 0.0f))
        return 0;
    return std::min(static_cast<int32_t>(x), last);
}

const char* const kStereoModes[4] = {"Adjust", "Swap", "Comb", "Haas"};
const char* const kStageCounts[3] = {"1", "2", "3"};
const char* const kModLRModes[4] = {"Ring Mod", "Env Mod", "Env Duck", "Vocoder"};
const char* const kThruSides[3] = {"Left", "Stereo", "Right"};

// The corner of the enhancer's allpass coefficient over the rate, as the coefficient was
// made from it; 0 where it was held at an end of its range.
double allpassCorner(float c)
{
    // Solves c = (1 - t) / (1 + t) for t, which gives (1 - c) / (1 + c), then undoes t = tan(1.57
    // x). The constants must stay those of FX_StereoEnh::coefficients().
    const double x = std::atan((1.0 - static_cast<double>(c)) / (1.0 + static_cast<double>(c))) / 1.57;
    // The bounds sit just inside that function's limits of 0.005 and 0.999, so a coefficient made
    // at a limit is still recognised after rounding to float.
    return x > 0.00501 && x < 0.99899 ? x : 0.0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// FX_PanTrem

const FX_PanTrem::Slots& FX_PanTrem::slotList()
{
    // Both rate slots set the rate; the one applied last wins.
    constexpr auto rate = [](FX_PanTrem& m, float v) {
        // The exponential gives Hz, 1 at v = 0.5. The phase covers 2 per cycle and moves once per
        // 256 samples, hence 2 * 256 = 512: at 44100 Hz and 1 Hz the step is 0.0116, and about 172
        // steps make one cycle.
        m.m_step = 512.0f * std::exp(5.991464f * v - 2.995732f) / m.sampleRate;
    };
    static constexpr Slots kSlots{
        "Pan / Tremolo",
        Param(Depth, nullptr, FXKindMix, 0.5f).law(store<&FX_PanTrem::m_depth>).applied(percent),
        Param(RateAlias, nullptr, FXKindNone, 0.0f).law(rate).ownCurve(fxslots::Modulation::kRateAliasReason),
        Param(Rate, nullptr, FXKindRate, 0.5f)
            .law(rate)
            // The gains step every 256 samples over a cycle of 2: Hz above the middle, the
            // cycle's seconds up to it, as the rate kind shows.
            .applied([](const FX_PanTrem& m, float v) {
                const float hz = m.m_step * m.sampleRate / 512.0f;
                return v > 0.5f ? hz : 1.0f / hz;
            }),
        Param(Phase, "Phase", FXKindDepth, 0.5f)
            .law([](FX_PanTrem& m, float v) { m.m_offset = 2.0f * v; })
            .text([](const FX_PanTrem&, double v, char* text) {
                std::snprintf(text, kTextCapacity, "%.0f deg", 360.0 * v);
            })
            .applied([](const FX_PanTrem& m, float) { return 180.0f * m.m_offset; }),
        Param(Shape, "Shape", FXKindNone, 0.0f)
            .law([](FX_PanTrem& m, float v) { m.m_shape = 6.0f * (v - 0.25f); })
            .text([](const FX_PanTrem&, double v, char* text) { fxtext::print(text, "%.0f %%", 200.0 * v - 100.0); })
            .ownCurve("shows 200 v - 100 %, the gain follows a triangle of slope |s| + 3, lowered by s where s > 0 "
                      "and held within 0 .. 0.125 s + 1.5, with s = 6 (v - 0.25)"),
    };
    return kSlots;
}

FX_PanTrem::FX_PanTrem() { applyAll(); }

// The countdown of 1 makes the first processed sample work out a gain target. Both gains start at
// 0, so the sound fades in over the first 256 samples.
void FX_PanTrem::init(float rate)
{
    storeRate(*this, rate);
    tailLength = static_cast<int32_t>(0.05f * sampleRate);
    m_countdown = 1;
    m_phase = 0.0f;
    m_gainLeft = m_gainRight = m_stepLeft = m_stepRight = 0.0f;
    applyAll();
}

// Takes a phase of 0..2 and folds it into a triangle that peaks at 1 in mid-cycle, then scales,
// lowers and clips it. With s = 0 the gain rises at slope 3 and stays at 1.5 from a triangle value
// of 0.5 on. With s = 4.5 it stays at 0 up to 0.6 and reaches its ceiling of 2.0625 at 0.875, a
// narrow pulse.
float FX_PanTrem::curve(float p) const
{
    const float s = m_shape;
    const float b = s > 0.0f ? -s : 0.0f;
    const float H = std::fabs(s) + 3.0f;
    const float M = 0.125f * s + 1.5f;
    const float tri = p <= 1.0f ? p : 2.0f - p;
    return std::min(std::max(tri * H + b, 0.0f), M);
}

void FX_PanTrem::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    // Returning here leaves phase, gains and countdown where they are, so the sweep resumes from
    // that point when sound comes back.
    if (tailHasRunOut(silent, frames))
        return;
    const float g = m_depth;
    for (int32_t k = 0; k < frames; ++k) {
        // The curve is evaluated once per 256 samples, and the gains move in a straight line
        // between the results, which avoids audible jumps.
        if (--m_countdown <= 0) {
            m_phase += m_step;
            while (m_phase >= 2.0f)
                m_phase -= 2.0f;
            // Depth blends between a gain of 1 and the curve: at 0.5, a curve value of 1.5 gives
            // 1.25 and a value of 0 gives 0.5.
            const float left = (curve(m_phase) - 1.0f) * g + 1.0f;
            // Measured from the gain actually reached, not from the last target, so rounding in
            // the 256 additions does not build up.
            m_stepLeft = (left - m_gainLeft) / 256.0f;
            float p2 = m_phase + m_offset;
            // One subtraction is enough because phase and offset are each at most 2. A sum of
            // exactly 2 may stay, since curve() gives the same result at 2 as at 0. An offset of 1
            // puts the right side half a cycle away, and 0 moves both sides together.
            if (p2 > 2.0f)
                p2 -= 2.0f;
            const float right = (curve(p2) - 1.0f) * g + 1.0f;
            m_stepRight = (right - m_gainRight) / 256.0f;
            m_countdown = 256;
        }
        float* frame = buffer + 2 * k;
        m_gainLeft += m_stepLeft;
        frame[0] *= m_gainLeft;
        m_gainRight += m_stepRight;
        frame[1] *= m_gainRight;
    }
}

// ---------------------------------------------------------------------------------------
// FX_Stereo

const FX_Stereo::Slots& FX_Stereo::slotList()
{
    // The side leaves at Width times its band's share of the mid's gain: 100 % each keeps the
    // image as it came.
    constexpr auto bandText = [](const FX_Stereo&, double v, char* text) {
        // Shared by Width and the three bands, whose middle value of 0.5 reads as 100 %.
        std::snprintf(text, kTextCapacity, "%.0f %%", 200.0 * v);
    };
    static constexpr Slots kSlots{
        "Stereo Width",
        Param(Output, "Output", FXKindMix, 0.5f)
            .law([](FX_Stereo& m, float v) { m.m_gain = std::exp(2.77588f * v - 2.07944f); })
            .text([](const FX_Stereo&, double v, char* text) { fxtext::print(text, "%+.1f dB", 24.0 * v - 12.0); })
            // A centred signal's mid is L + R: it leaves at twice the gain.
            .applied([](const FX_Stereo& m, float) { return 20.0f * std::log10(2.0f * m.m_gain); }),
        Param(Delay, "Delay", FXKindRate, 0.5f)
            .law([](FX_Stereo& m, float v) { m.m_delay = static_cast<int32_t>(0.016f * m.sampleRate * v * v); })
            .text([](const FX_Stereo&, double v, char* text) {
                std::snprintf(text, kTextCapacity, "%.3f ms", 8.0 * v * v);
            })
            .ownCurve("shows 8 v^2 ms, delays the side (the mid in Comb and Haas) by 16 v^2 ms, whole samples: "
                      "4.0 ms where it shows 2.000 ms, 16.0 ms at 8.000 ms"),
        Param(Width, "Width", FXKindDepth, 0.5f)
            .law([](FX_Stereo& m, float v) { m.m_width = 4.0f * v; })
            .text(bandText)
            .applied([](const FX_Stereo& m, float) { return 50.0f * m.m_width; }),
        Param(Low, "Low", FXKindNone, 0.0f)
            .law([](FX_Stereo& m, float v) {
                m.m_low = v;
                // One-pole coefficient for a corner of 2000 radians per second, about 318 Hz:
                // 0.044 at 44100 Hz. It depends on the rate alone and is set here because this law
                // runs again from init().
                m.m_kLow = 1.0f - std::exp(-2000.0f / m.sampleRate);
            })
            .text(bandText)
            .applied([](const FX_Stereo& m, float) { return 200.0f * m.m_low; }),
        Param(Mid, "Mid", FXKindNone, 0.0f)
            .law([](FX_Stereo& m, float v) {
                m.m_mid = v;
                // The upper split, at 15000 radians per second or about 2390 Hz: 0.288 at 44100
                // Hz.
                m.m_kHigh = 1.0f - std::exp(-15000.0f / m.sampleRate);
            })
            .text(bandText)
            .applied([](const FX_Stereo& m, float) { return 200.0f * m.m_mid; }),
        Param(High, "High", FXKindNone, 0.0f)
            .law([](FX_Stereo& m, float v) { m.m_high = v; })
            .text(bandText)
            .applied([](const FX_Stereo& m, float) { return 200.0f * m.m_high; }),
        Param(Mode, "Mode", FXKindNone, 0.0f)
            .law([](FX_Stereo& m, float v) { m.m_mode = choice(v, 3.9f, 3); })
            .text([](const FX_Stereo&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%s", kStereoModes[choice(v, 3.9f, 3)]);
            })
            .appliedChoice([](const FX_Stereo& m, float) { return m.m_mode; }, kStereoModes),
    };
    return kSlots;
}

FX_Stereo::FX_Stereo() { applyAll(); }

FX_Stereo::~FX_Stereo() = default;

void FX_Stereo::init(float rate)
{
    storeRate(*this, rate);
    tailLength = static_cast<int32_t>(0.05f * sampleRate);
    m_write = 0;
    m_stateLow = m_stateHigh = 0.0f;
    // 20 ms leaves room above the longest delay of 16 ms: 882 frames against 705 at 44100 Hz. The
    // minimum of 1 keeps the ring from being empty at tiny rates.
    m_length = std::max(static_cast<int32_t>(0.02f * sampleRate), 1);
    fxblocks::sizeAndClear(m_line, m_length);
    applyAll();
}

// Forms mid and side, delays one of them, splits the delayed signal into three weighted bands and
// adds the result to the mid for the left and subtracts it for the right. With no delay, Width at
// 0.5 (u = 2) and each band at 0.5, V equals L - R, so the outputs are 2 L and 2 R times the gain,
// which is about 0.5 at the middle of Output.
void FX_Stereo::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    if (tailHasRunOut(silent, frames))
        return;
    // Negating the side exchanges M + V and M - V, and with them the left and right outputs.
    const float u = m_mode == Swap ? -m_width : m_width;
    const bool carriesSide = m_mode == Adjust || m_mode == Swap;
    const int32_t L = m_length;
    // A delay of the whole ring length would land on the slot just written, so L - 1 is the
    // longest usable one.
    const int32_t delay = std::min(std::max(m_delay, 0), L - 1);
    float* line = m_line.data();
    float h = m_stateHigh, l = m_stateLow;
    int32_t w = m_write;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float S = frame[0] - frame[1];
        const float M = frame[0] + frame[1];
        // The write comes before the read, so a delay of 0 returns the current frame. The tiny
        // offset keeps the filters below from decaying into denormal numbers during silence.
        line[w] = (carriesSide ? S : M) + 1e-8f;
        // The write index runs downwards, so older frames lie at higher indices: with w = 0 and a
        // delay of 2, this reads the slot written two frames ago.
        const float t = line[fxblocks::wrap(w + delay, L)];
        // h follows the delayed signal and l follows h. The bands t - h, h - l and l therefore add
        // up to t again, and equal band weights leave the spectrum unchanged.
        h += m_kHigh * (t - h);
        l += m_kLow * (h - l);
        const float V = (t - h) * u * m_high + (h - l) * u * m_mid + l * u * m_low;
        // Here the left carries the undelayed mid and the right the delayed one. Comb uses the
        // other branch with a delayed mid, so its peaks on one side fall on the notches of the
        // other.
        if (m_mode == Haas) {
            frame[0] = M * m_gain;
            frame[1] = V * m_gain;
        } else {
            frame[0] = (M + V) * m_gain;
            frame[1] = (M - V) * m_gain;
        }
        w = fxblocks::down(w, L);
    }
    m_stateHigh = h;
    m_stateLow = l;
    m_write = w;
}

// ---------------------------------------------------------------------------------------
// FX_StereoEnh

const FX_StereoEnh::Slots& FX_StereoEnh::slotList()
{
    // Ignores the value handed over and rebuilds the whole set from paramValue, because a
    // right-hand corner depends on both Width and its stage.
    constexpr auto corners = [](FX_StereoEnh& m, float) { m.coefficients(); };
    constexpr auto stageText = [](const FX_StereoEnh&, double v, char* text) {
        std::snprintf(text, kTextCapacity, "%.0f Hz", 100.0 * std::exp(4.6052 * v));
    };
    constexpr const char* kStageReason = "shows 100 exp(4.605 v) Hz, 100 .. 10000; the left allpass turns a "
                                         "quarter at 75 exp(4.605 v) Hz (75 .. 7500), the right at Width's factor "
                                         "above it, each held within 0.005 .. 0.999 of the rate";
    static constexpr Slots kSlots{
        "Stereo Enhancer",
        Param(Width, "Width", FXKindMix, 0.5f)
            .law(corners)
            .text([](const FX_StereoEnh&, double v, char* text) {
                // This is the ratio of the two corners in coefficients(): (150 + 1350 v^2) / 150,
                // or 3.25 at v = 0.5.
                std::snprintf(text, kTextCapacity, "R x %.2f", 9.0 * v * v + 1.0);
            })
            // The first stage's right corner over its left one.
            .applied([](const FX_StereoEnh& m, float) {
                const double left = allpassCorner(m.m_c[0][0]), right = allpassCorner(m.m_c[1][0]);
                return left > 0.0 && right > 0.0 ? static_cast<float>(right / left) : kOwnCurve;
            })
            .ownCurve("none where the first stage's corner is held at an end of its range"),
        Param(Stage1, "Stage 1", FXKindRate, 0.5f).law(corners).text(stageText).ownCurve(kStageReason),
        Param(Stage2, "Stage 2", FXKindDepth, 0.5f).law(corners).text(stageText).ownCurve(kStageReason),
        Param(Stage3, "Stage 3", FXKindNone, 0.0f).law(corners).text(stageText).ownCurve(kStageReason),
        Param(Stages, "Stages", FXKindNone, 0.0f)
            .law([](FX_StereoEnh& m, float v) { m.m_stages = 1 + choice(v, 2.9f, 2); })
            .text([](const FX_StereoEnh&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%d", 1 + choice(v, 2.9f, 2));
            })
            .appliedChoice([](const FX_StereoEnh& m, float) { return m.m_stages - 1; }, kStageCounts),
        Param(PanTrim, "Pan Trim", FXKindNone, 0.0f)
            .law([](FX_StereoEnh& m, float v) { m.m_trim = 0.3f * v + 0.35f; })
            .text([](const FX_StereoEnh&, double v, char* text) { fxtext::print(text, "%.0f", 100.0 * v - 50.0); })
            .ownCurve("shows 100 v - 50, the left leaves at 2 - 2 t and the right at 2 t with t = 0.3 v + 0.35: "
                      "1.3 and 0.7 (+2.3 and -3.1 dB) at -50, 1 and 1 at 0, 0.7 and 1.3 at 50"),
    };
    return kSlots;
}

FX_StereoEnh::FX_StereoEnh() { applyAll(); }

// Computes each stage's allpass coefficient for both sides. At a stage value of 0.5 and 44100 Hz,
// a is 10, x is 1500 / 44100 = 0.034 and the left coefficient comes to about 0.90.
void FX_StereoEnh::coefficients()
{
    auto C = [](float x) {
        // The limits keep the angle above 0 and below a quarter turn, so the tangent stays finite
        // and positive and the coefficient strictly between -1 and 1, as the feedback in process()
        // needs to be stable. High settings do reach the upper limit: with Width and the stage
        // both at 1, the right side asks for 3.4 at 44100 Hz.
        const double t = std::tan(1.57 * static_cast<double>(std::min(std::max(x, 0.005f), 0.999f)));
        return static_cast<float>((1.0 - t) / (1.0 + t));
    };
    const float w = paramValue[Width];
    for (int32_t k = 0; k < 3; ++k) {
        // Relies on Stage1, Stage2 and Stage3 being consecutive slot numbers.
        const float a = std::exp(4.6052f * paramValue[Stage1 + k]);
        m_c[0][k] = C(150.0f * a / sampleRate);
        m_c[1][k] = C((150.0f + 1350.0f * w * w) * a / sampleRate);
    }
}

void FX_StereoEnh::init(float rate)
{
    storeRate(*this, rate);
    tailLength = static_cast<int32_t>(0.05f * sampleRate);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t k = 0; k < 3; ++k)
            m_x1[c][k] = m_y1[c][k] = 0.0f;
    applyAll();
}

void FX_StereoEnh::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailHasRunOut(silent, frames))
        return;
    const int32_t n = m_stages;
    // Stages switched off start from rest when they come back.
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t k = n; k < 3; ++k)
            m_x1[c][k] = m_y1[c][k] = 0.0f;
    // The two gains add up to 2, so the trim moves level from one side to the other; t = 0.5
    // leaves both at 1.
    const float gains[2] = {2.0f - 2.0f * m_trim, 2.0f * m_trim};
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = buffer + 2 * f;
        for (int32_t c = 0; c < 2; ++c) {
            float x = frame[c];
            for (int32_t k = 0; k < n; ++k) {
                // First-order allpass: it passes all frequencies at equal level and turns only
                // their phase. The image widens because the two sides turn at different corners.
                // m_x1 and m_y1 must still hold the previous sample here, so they are updated
                // afterwards.
                const float y = m_c[c][k] * (m_y1[c][k] - x) + m_x1[c][k];
                m_x1[c][k] = x;
                m_y1[c][k] = y;
                x = y;
            }
            frame[c] = x * gains[c];
        }
    }
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t k = 0; k < 3; ++k) {
            fxblocks::flush(m_x1[c][k]);
            fxblocks::flush(m_y1[c][k]);
        }
}

// ---------------------------------------------------------------------------------------
// FX_Mod_L_R

const FX_Mod_L_R::Slots& FX_Mod_L_R::slotList()
{
    static constexpr Slots kSlots{
        "Modulate L->R",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law([](FX_Mod_L_R& m, float v) { m.m_dryGain = 1.0f - v * v; })
            .ownCurve("shows 100 v %, the wet takes v (process reads it) and the dry 1 - v^2: 0.5 and 0.75 in "
                      "the middle"),
        Param(Mode, "Mode", FXKindRate, 0.5f)
            .law([](FX_Mod_L_R& m, float v) { m.m_mode = choice(v, 3.9f, 3); })
            .text([](const FX_Mod_L_R&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%s", kModLRModes[choice(v, 3.9f, 3)]);
            })
            .appliedChoice([](const FX_Mod_L_R& m, float) { return m.m_mode; }, kModLRModes),
        Param(Smooth, "Smooth", FXKindDepth, 0.5f)
            .law([](FX_Mod_L_R& m, float v) {
                // Smooth is turned round, so higher settings make every follower slower. All four
                // coefficients are set whatever the mode, and a mode change needs no new write to
                // this slot. At v = 0.5 and 44100 Hz, the ring follower's coefficient is 0.44 and
                // the envelope's attack 0.0034.
                const float s = 1.0f - v;
                m.m_kSmooth = 1.0f - std::exp(-(200.0f + 200000.0f * s * s * s) / m.sampleRate);
                m.m_kAttack = 1.0f - std::exp(-(2.0f + 600.0f * s * s) / m.sampleRate);
                m.m_kRelease = 0.1f * m.m_kAttack;
                m.m_kBand = 1.0f - std::exp(-std::exp(8.0f * s + 0.6f) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, with s = 1 - v: the ring modulator's follower moves at 200 + 200000 s^3 "
                      "per second, the envelopes rise at 2 + 600 s^2 and fall a tenth as fast, the vocoder's "
                      "band levels at exp(8 s + 0.6)"),
        Param(Drive, "Drive", FXKindNone, 0.5f)
            .law([](FX_Mod_L_R& m, float v) { m.m_drive = std::exp(4.6052f * v); })
            .text([](const FX_Mod_L_R&, float v, char* text) {
                fxtext::print(text, "%+.1f dB", 40.0 * static_cast<double>(v) - 20.0);
            })
            // The drive, 1 .. 100, shows against its middle, 10.
            .applied([](const FX_Mod_L_R& m, float) { return 20.0f * std::log10(m.m_drive) - 20.0f; }),
        Param(Thru, "Thru", FXKindNone, 0.5f)
            .law([](FX_Mod_L_R& m, float v) { m.m_thru = choice(v, 2.9f, 2); })
            .text([](const FX_Mod_L_R&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%s", kThruSides[choice(v, 2.9f, 2)]);
            })
            .appliedChoice([](const FX_Mod_L_R& m, float) { return m.m_thru; }, kThruSides),
        Param(6, "", FXKindNone, 0.5f).unused(),
        Param(7, "", FXKindNone, 0.5f).unused(),
    };
    return kSlots;
}

FX_Mod_L_R::FX_Mod_L_R() { applyAll(); }

// Empties filters, band levels and held outputs on every level. Entering the vocoder calls this so
// that what the bands held from earlier use does not sound.
void FX_Mod_L_R::clearVocoder()
{
    for (auto& level : m_levels)
        for (float& s : level)
            s = 0.0f;
}

void FX_Mod_L_R::init(float rate)
{
    storeRate(*this, rate);
    tailLength = static_cast<int32_t>(0.5f * sampleRate);
    // The band filters' frequency over the rate passes 1 below 32 kHz: each level's
    // resonance then aliases onto the next level's, and the cascade rings up by many orders
    // (below about 21 kHz the loops run away outright). It stops at 1.
    m_omega = std::min(32000.0f / sampleRate, 1.0f);
    // The first filter of each pair sits at 0.805 of the second one's frequency, which spreads the
    // pair's peaks into a wider band.
    m_tau = 0.805f * m_omega;
    // The first vocoder frame wraps this to 127, whose set bits let every level run at once.
    m_counter = 0;
    m_envelope = 0.0f;
    clearVocoder();
    applyAll();
}

// Splits both inputs into eight octave bands, shapes each carrier band by the level of the
// matching modulator band and sums the bands from the lowest up. Each level uses the same
// coefficients at half the rate of the one before, so its band lies an octave lower. Halving the
// rate each time keeps the average below two levels per frame.
float FX_Mod_L_R::vocoderFrame(float modulator, float carrier)
{
    const float omega = m_omega;
    const float tau = m_tau;
    if (--m_counter < 0)
        m_counter = 127;
    float h = modulator, c = carrier;
    for (int32_t j = 0; j < kLevels; ++j) {
        // Level j runs every 2^j frames: when the level above it ran and bit j - 1 is set.
        if (j > 0 && !((m_counter >> (j - 1)) & 1))
            break;
        float* P = m_levels[j];
        // Two resonators in series filter the modulator: P[2] is the band itself and P[3] the
        // low-pass output handed down to the next level. Each stage inverts, so the pair restores
        // the sign. Each second line uses the value just updated above it, and that order is part
        // of the filter. P[4] to P[7] do the same for the carrier.
        P[0] -= tau * (P[1] + h + 0.2f * P[0]);
        P[1] += tau * P[0];
        P[2] -= omega * (P[3] + P[1] + 0.2f * P[2]);
        P[3] += omega * P[2];
        P[4] -= tau * (P[5] + c + 0.2f * P[4]);
        P[5] += tau * P[4];
        P[6] -= omega * (P[7] + P[5] + 0.2f * P[6]);
        P[7] += omega * P[6];
        // Follows the size of the modulator's band at the speed Smooth sets; this level scales the
        // carrier's band below.
        P[11] += m_kBand * (std::fabs(P[2]) - P[11]);
        // The next level has not run yet in this frame, so this is its output from its latest
        // earlier run, held between runs. The last level has nothing under it and takes 0.
        const float below = j + 1 < kLevels ? m_levels[j + 1][9] : 0.0f;
        const float y = P[11] * P[6] - 0.5f * below;
        // Adding the present and previous y smooths the steps of the held lower band. At low
        // frequencies this filter settles at -2 y, which cancels the factor of -0.5 above, so the
        // lower octaves pass upwards at their own level and sign.
        P[8] -= tau * (y + P[10] + P[9] + P[8]);
        P[10] = y;
        P[9] += tau * P[8];
        h = P[3];
        c = P[7];
    }
    return m_levels[0][9];
}

void FX_Mod_L_R::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailIsOver(silent)) {
        // The envelope rests where silence leads it, a mode changed meanwhile included: the
        // ducker fully open, the followers closed.
        if (m_mode != m_rememberedMode) {
            m_rememberedMode = m_mode;
            if (m_mode == Vocoder)
                clearVocoder();
        }
        // 4 is what the ducker's target comes to with a silent left input: (2 - 0)^2.
        m_envelope = m_mode == EnvDuck ? 4.0f : 0.0f;
    }
    if (tailHasRunOut(silent, frames))
        return;
    // Each mode gives m_envelope its own meaning, so a value left by another mode must not carry
    // over. The remembered mode starts at -1, which makes the first block count as a change too.
    if (m_mode != m_rememberedMode) {
        m_rememberedMode = m_mode;
        m_envelope = 0.0f;
        if (m_mode == Vocoder)
            clearVocoder();
    }
    const float m = paramValue[Mix];
    const float D = m_drive;
    const float e = m_dryGain;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        float W = 0.0f;
        switch (m_mode) {
        case RingMod:
            // Follows the signed left input, not its size, so multiplying by the right gives ring
            // modulation. The small offset keeps the follower out of denormal numbers.
            m_envelope += m_kSmooth * (xL + 1e-8f - m_envelope);
            W = m_envelope * m * D * xR;
            break;
        case EnvMod: {
            const float a = std::fabs(xL);
            // Rises with the attack coefficient and falls with the release, a tenth of it, so the
            // level holds between the peaks of the wave.
            m_envelope += (a > m_envelope ? m_kAttack : m_kRelease) * (a - m_envelope);
            W = m_envelope * m * D * xR;
            break;
        }
        case EnvDuck: {
            // Drive sets how loud the left must be to shut the right off. At a drive of 10, a left
            // level of 0.1 gives a target of 1, and from 0.2 on the target is 0. The attack
            // coefficient opens the gain here and the release closes it.
            float lambda = 2.0f - std::fabs(xL * D);
            lambda = lambda < 0.0f ? 0.0f : lambda * lambda;
            m_envelope += (lambda > m_envelope ? m_kAttack : m_kRelease) * (lambda - m_envelope);
            W = m_envelope * m * xR;
            break;
        }
        default: {
            // Must run before the next statement, which reads the top band's level as updated by
            // this call. That statement multiplies the level by the change in the right input
            // since the last frame, which favours treble.
            const float p9 = vocoderFrame(xL, xR);
            // The envelope slot keeps the previous right input here.
            W = 0.5f * D * m_levels[0][11] * (xR - m_envelope) + m * D * 0.03f * p9;
            m_envelope = xR;
            break;
        }
        }
        // 0 sends the left input to both dry outputs, 2 the right input, and 1 keeps each side its
        // own. The wet signal goes equally to both.
        const float dryLeft = m_thru == 2 ? xR : xL;
        const float dryRight = m_thru == 0 ? xL : xR;
        frame[0] = e * dryLeft + W;
        frame[1] = e * dryRight + W;
    }
}

} // namespace organ
