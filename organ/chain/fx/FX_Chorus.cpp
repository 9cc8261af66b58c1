/*
 * Implements five stereo effects that mix the dry signal with taps read from swept delay lines,
 * together with the line, tap and gain-ramp arithmetic they share. A slot table per effect holds
 * the laws that turn settings into frames, phase steps and gains, so the audio loops work on ready
 * values. Each init takes the sample rate first, clears the line and then runs the laws, because
 * they scale by that rate. In process a countdown moves the sweep's phase on and calls steer,
 * which gives the taps new delays to glide to until the next control step. Buffers are interleaved
 * stereo, overwritten in place.
 */
#include "organ/chain/fx/FX_Chorus.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_Reverb.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <algorithm>
#include <cmath>

namespace organ {

namespace chorus {

// Empties the line and rewinds the writer. Storage is assigned anew only when the length changes;
// otherwise the old block is just zeroed. A tap set before a reset keeps its old position, so the
// init methods renew their taps as well.
void Line::reset(int32_t frames)
{
    frames = std::max(frames, 2);
    if (frames != length || data.empty()) {
        // The extra cells exist because Tap::next also reads the cell after its position: with
        // read at length - 1 that is index length, one past the ring proper.
        data.assign(static_cast<size_t>(frames + 2), 0.0f);
        length = frames;
    } else {
        std::fill(data.begin(), data.end(), 0.0f);
    }
    write = 0;
}

// Sets where the tap reads and how it moves. The writer runs towards lower indices, so older
// samples lie above it and a delay is the distance read - write, wrapped at the line's length. A
// positive period glides to the new delay over that many frames; zero or less jumps there at once.
void Tap::retarget(const Line& line, float delayFrames, int32_t period)
{
    if (period <= 0) {
        // The clamp keeps the whole part at length - 1 or less, so from a write position inside
        // the ring one subtraction is enough to wrap the sum below.
        const float delay = std::clamp(delayFrames, 0.0f, static_cast<float>(line.length - 1));
        const auto whole = static_cast<int32_t>(delay);
        fraction = delay - static_cast<float>(whole);
        read = line.write + whole;
        if (read >= line.length)
            read -= line.length;
        step = -1.0f; // keeps the distance as the writer moves on
        return;
    }
    int32_t distance = read - line.write;
    if (distance < 0)
        distance += line.length;
    // The change of delay is spread over the period, less the one cell a frame the writer moves.
    // Going from 100 to 228 frames in 256 gives 128 / 256 - 1 = -0.5: the tap falls back 128 cells
    // while the writer moves 256. The cap at 0 matters because next() only carries a fraction that
    // drops below 0, never one that climbs past 1; it limits growth to one frame of delay per
    // frame.
    step = std::min((delayFrames - fraction - static_cast<float>(distance)) / static_cast<float>(period) - 1.0f, 0.0f);
}

// Interpolates linearly between the cell at read and the next older one, then moves on. The output
// belongs to the position before the move, so a call both reads and advances: call it once per tap
// and frame.
float Tap::next(const Line& line)
{
    const float* d = line.data.data();
    const float out = d[read] + (d[read + 1] - d[read]) * fraction;
    fraction += step;
    // A loop, not a single test, as a shrinking delay can skip several cells a frame: from 612 to
    // 100 frames in 256 the step is -512 / 256 - 1 = -3.
    while (fraction < 0.0f) {
        fraction += 1.0f;
        if (--read < 0)
            read = line.length - 1;
    }
    return out;
}

// Plans one block's move towards target, starting from the value reached so far, so a target
// changed midway causes no jump. Gaps of 0.001 or less are closed at once, which ends the
// approach.
void Ramp::begin(float target, int32_t frames)
{
    const float difference = target - value;
    if (std::fabs(difference) > 0.001f) {
        // Blocks of up to 1000 frames move at a thousandth of the gap per frame, so a 256-frame
        // block covers about a quarter of it and the next block starts again from what is left.
        // Longer blocks spread the whole gap over their own length.
        step = frames <= 1000 ? difference * 0.001f : difference / static_cast<float>(frames);
    } else {
        value = target;
        step = 0.0f;
    }
}

} // namespace chorus

namespace {

constexpr float kTwoPi = 6.2831855f;

// A rate that is zero, negative or not a number leaves the previous one in place. The init methods
// therefore go on with sampleRate rather than with their argument.
void setRate(FX& fx, float rate)
{
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
}

// Phase in 0..2 to a triangle 0..1..0.
inline float triangle(float p) { return p <= 1.0f ? p : 2.0f - p; }

// Wraps by a single subtraction, so the step must not exceed the cycle length of 2; the same holds
// for advanceRadians with 2 pi.
inline float advanceTriangle(float phase, float step)
{
    phase += step;
    return phase > 2.0f ? phase - 2.0f : phase;
}

inline float advanceRadians(float phase, float step)
{
    phase += step;
    return phase > kTwoPi ? phase - kTwoPi : phase;
}

// The largest gain over 0..Nyquist of the tone filter h = x - s1 - s2; s2 += k h; s1 += k s2,
// as a low-pass (s1) or a high-pass (h). Its denominator 1 + b1 z^-1 + b2 z^-2, with
// b1 = k^2 + k - 2 and b2 = 1 - k, has |D|^2 = qa c^2 + qb c + qc in c = cos w; the low-pass
// is k^2 / |D|, the high-pass 2 (1 - c) / |D|, and both extremes are those of a quadratic
// (for the high-pass in t = 1 / (1 - c), t >= 1/2).
float tonePeak(float k, bool highPass)
{
    const double kk = k;
    const double b1 = kk * kk + kk - 2.0, b2 = 1.0 - kk;
    const double qa = 4.0 * b2, qb = 2.0 * b1 * (1.0 + b2), qc = b1 * b1 + (1.0 - b2) * (1.0 - b2);
    if (!highPass) {
        auto d2 = [&](double c) { return (qa * c + qb) * c + qc; };
        // The ends are Nyquist (c = -1) and DC (c = 1). At DC the denominator equals k^4, so the
        // low-pass gain there is 1 and the result is never meaningfully below that. The vertex
        // counts only for qa > 0, where the parabola opens upwards and has a minimum between the
        // ends.
        double least = std::min(d2(-1.0), d2(1.0));
        if (qa > 0.0)
            least = std::min(least, d2(std::clamp(-qb / (2.0 * qa), -1.0, 1.0)));
        // With k = 0.5, qa = 2, qb = -3.75 and qc = 1.8125; the vertex at c = 0.9375 gives 0.0547,
        // against 0.0625 at DC, so the peak is 0.25 / 0.234 = 1.07.
        return static_cast<float>(kk * kk / std::sqrt(std::max(least, 1e-30)));
    }
    // Dividing |D|^2 by (1 - c)^2 leaves a t^2 + b t + qa, where a is k^4. With k = 0.5 that is
    // 0.0625 t^2 - 0.25 t + 2, least at t = 2 with 1.75, so the peak is 2 / 1.323 = 1.51. The
    // floors of 1e-30 keep the division and the root defined for tiny k.
    const double a = kk * kk * kk * kk, b = -2.0 * qa - qb;
    const double t = std::max(0.5, -b / (2.0 * std::max(a, 1e-30)));
    return static_cast<float>(2.0 / std::sqrt(std::max((a * t + b) * t + qa, 1e-30)));
}

void preDelayText(char* text, float v) { fxtext::print(text, "%4.1f ms", 24.0 * v); }

// Cycles of the sweep heard per second, per Hz of the family's rate: each member steps its
// phase by its own amount per control period.
constexpr double kChoRevCycles = 256.0 / (256.0 * 2.0);                  // a triangle of 2 per 256 frames
// The numerators here repeat the factors in the members' rate laws, so the two must change
// together or the text will no longer match the sweep. At a family rate of 1 Hz this one gives
// 677.2988 / 1608.5 = 0.421 cycles a second, shown as 2.37 s.
constexpr double kChorusCycles = 677.2988 / (256.0 * 6.283185307179586); // radians per 256 frames
// A side's two taps trade places every half triangle, so its sound repeats twice a cycle.
constexpr double kQuadCycles = 2.0 * 108.8 / (256.0 * 2.0);
constexpr double kSpaceCycles = 116.352 / (256.0 * 2.0);
constexpr double kEnsembleCycles = 169.3247 / (32.0 * 6.283185307179586); // radians per 32 frames

// A Rate slot's text at v for a sweep heard at cycles times the family's rate: the rate above
// 1 Hz, the period in seconds at or below it, as the kind's text prints the family's rate.
void rateText(char* text, double v, double cycles)
{
    const double hz = cycles * fxtext::modulationRate(static_cast<float>(v));
    if (hz > 1.0)
        fxtext::print(text, "%.2f Hz", hz);
    else
        fxtext::print(text, "%.2f s", 1.0 / hz);
}

// The number rateText shows for a sweep heard at hz.
float shownHeardRate(float hz) { return hz > 1.0f ? hz : 1.0f / hz; }

// The pre-delay the taps start from, in ms.
float preDelayMilliseconds(float frames, float rate) { return 1000.0f * frames / rate; }

// The pre-delay slot of the choruses, at index: its law keeps the frames in the member's
// field PreDelay.
template <class M, float M::*PreDelay>
constexpr FXSlotDeclaration<M> preDelaySlot(int32_t index)
{
    // The field is a template argument, so the lambdas need no capture. The law adds one frame to
    // the 24 ms range, which the text leaves out: at 48000 Hz and v = 0.5 the field holds 577
    // frames, shown as 12.0 ms while applied yields 12.02.
    return FXSlotDeclaration<M>(index, "Pre Del", FXKindNone, 0.0f)
        .law([](M& m, float v) { m.*PreDelay = 0.024f * m.sampleRate * v + 1.0f; })
        .text([](const M&, float v, char* text) { preDelayText(text, v); })
        .applied([](const M& m, float) { return preDelayMilliseconds(m.*PreDelay, m.sampleRate); });
}

// The depth slot of the quad and space choruses, whose sweep narrows as the rate rises.
template <class M, float M::*Amplitude>
constexpr FXSlotDeclaration<M> depthOverRateSlot()
{
    // The width depends on two settings, so the rate laws of the quad and space choruses repeat
    // this formula with the depth read from paramValue. Change one and the other must follow, or
    // the sweep will depend on which knob moved last. At 48000 Hz with both settings at 0.5 it
    // gives 0.032 * 48000 * 0.25 = 384 frames, or 8 ms.
    return FXSlotDeclaration<M>(M::Depth, "Depth", FXKindDepth, 0.5f)
        .law([](M& m, float v) { m.*Amplitude = (0.048f - 0.032f * m.paramValue[M::Rate]) * m.sampleRate * v * v; })
        .ownCurve("shows 100 v %, sweeps the delay over v^2 (48 - 32 rate) ms, the rate as set");
}


} // namespace

// ---------------------------------------------------------------------------------------
// Chorus

const FX_Chorus::Slots& FX_Chorus::slotList()
{
    // Depth is applied again because its law divides by m_rate; without that the sweep would keep
    // the width of the previous rate. RateAlias shares this law, so the slot applied last decides
    // the rate.
    constexpr auto rate = [](FX_Chorus& m, float v) {
        m.m_rate = fxtext::modulationRate(v);
        m.m_step = 677.2988f * m.m_rate / m.sampleRate;
        m.apply(Depth);
    };
    static constexpr Slots kSlots{
        "Chorus",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law([](FX_Chorus& m, float v) {
                // Only targets are set here. process ramps the gains towards them block by block,
                // while init and the idle path call reach() instead.
                m.m_mix.wetTarget = (2.0f * v - v * v) * 0.5f;
                m.m_mix.dryTarget = 1.0f - v * v;
            })
            .ownCurve("shows 100 v %, the wet is (2 v - v^2) / 2 and the dry 1 - v^2: 0.375 and 0.75 in the "
                      "middle, 0.5 and 0 at 1"),
        Param(RateAlias, "", FXKindNone, 0.0f).law(rate).ownCurve(kRateAliasReason),
        Param(Rate, "Rate", FXKindRate, 0.5f)
            .law(rate)
            .text([](const FX_Chorus&, double v, char* text) { rateText(text, v, kChorusCycles); })
            .applied([](const FX_Chorus& m, float) {
                // The left taps' sweep; the right's runs 1.41 times as fast.
                return shownHeardRate(m.m_step * m.sampleRate / (256.0f * kTwoPi));
            }),
        Param(Depth, "Depth", FXKindDepth, 0.5f)
            .law([](FX_Chorus& m, float v) {
                // The sine plus one spans 0 to 2, hence the half. Up to 0.833 Hz the 24 ms limit
                // holds; above it the width falls as 1 / rate, so rate times width, and with it
                // the pitch swing, stops growing. At 2 Hz, full depth and 48000 Hz this is 240
                // frames, a sweep of 480.
                m.m_amplitude = std::min(0.02f / m.m_rate, 0.024f) * m.sampleRate * 0.5f * v * v;
            })
            .ownCurve("shows 100 v %, sweeps the delay over v^2 of min(20 ms / the family's rate in Hz, 24 ms)"),
        preDelaySlot<FX_Chorus, &FX_Chorus::m_preDelay>(PreDel),
    };
    return kSlots;
}


void FX_Chorus::init(float rate)
{
    setRate(*this, rate);
    // A count of 1 makes the very first frame a control step.
    m_countdown = 1;
    // 50 ms holds the longest delay: at 48000 Hz the line has 2400 frames, and full pre-delay plus
    // full sweep come to 1153 + 1152 = 2305.
    m_line.reset(static_cast<int32_t>(sampleRate * 0.05f));
    m_left = m_right = chorus::Tap();
    m_phaseL = m_phaseR = 0.0f;
    applyRange(0, PreDel);
    m_mix.reach();
}

// Aims both taps at the delays for the current phases. They read the same mono line; at phase 0
// the left sits mid-sweep and the right, on a cosine, at its longest.
void FX_Chorus::steer(int32_t period)
{
    m_left.retarget(m_line, m_preDelay + (std::sin(m_phaseL) + 1.0f) * m_amplitude, period);
    m_right.retarget(m_line, m_preDelay + (std::cos(m_phaseR) + 1.0f) * m_amplitude, period);
}

void FX_Chorus::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.data.empty() || !buffer || frames <= 0)
        return;
    // This comes before the early return below, so the taps and gains are already in place when
    // sound comes back, with no audible glide from old positions.
    if (tailIsOver(silent)) {
        // Nothing sounds: the taps and gains stand where the settings put them.
        steer(0);
        m_mix.reach();
    }
    if (tailHasRunOut(silent, frames))
        return;
    m_mix.begin(frames);
    for (int32_t k = 0; k < frames; ++k) {
        // The countdown is a member, so control steps stay 256 frames apart whatever the block
        // size. The phase moves first and the taps then spend the whole period gliding to it.
        if (--m_countdown <= 0) {
            m_countdown = 256;
            m_phaseL = advanceRadians(m_phaseL, m_step);
            m_phaseR = advanceRadians(m_phaseR, 1.41f * m_step);
            steer(256);
        }
        float* frame = buffer + 2 * k;
        // Both inputs are copied first, as the frame is overwritten in place and their sum is
        // still needed for the line.
        const float inL = frame[0];
        const float inR = frame[1];
        frame[0] = m_left.next(m_line) * m_mix.wet.value + inL * m_mix.dry.value;
        frame[1] = m_right.next(m_line) * m_mix.wet.value + inR * m_mix.dry.value;
        m_line.push(inL + inR);
        m_mix.advance();
    }
}

// ---------------------------------------------------------------------------------------
// Quad Chorus

const FX_QuadChorus::Slots& FX_QuadChorus::slotList()
{
    // The step is in triangle units per 256 frames. The width is worked out here too, since it
    // narrows as the rate rises; see depthOverRateSlot for the twin formula.
    constexpr auto rate = [](FX_QuadChorus& m, float v) {
        m.m_step = 108.8f * fxtext::modulationRate(v) / m.sampleRate;
        m.m_amplitude = (0.048f - 0.032f * v) * m.sampleRate * m.paramValue[Depth] * m.paramValue[Depth];
    };
    static constexpr Slots kSlots{
        "Quad Chorus",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law([](FX_QuadChorus& m, float v) {
                // Each side adds two taps, so a quarter here carries the same total wet weight as
                // the half in the plain chorus.
                m.m_wet = (2.0f * v - v * v) * 0.25f;
                m.m_dry = 1.0f - v * v;
            })
            .ownCurve("shows 100 v %, the wet is (2 v - v^2) / 4 and the dry 1 - v^2"),
        Param(RateAlias, "", FXKindNone, 0.0f).law(rate).ownCurve(kRateAliasReason),
        Param(Rate, "Rate", FXKindRate, 0.5f)
            .law(rate)
            .text([](const FX_QuadChorus&, double v, char* text) { rateText(text, v, kQuadCycles); })
            .applied([](const FX_QuadChorus& m, float) {
                // The left pair's; the right's runs 1.41 times as fast.
                return shownHeardRate(2.0f * m.m_step * m.sampleRate / (256.0f * 2.0f));
            }),
        depthOverRateSlot<FX_QuadChorus, &FX_QuadChorus::m_amplitude>(),
        preDelaySlot<FX_QuadChorus, &FX_QuadChorus::m_preDelay>(PreDel),
        Param(Tone, "Tone", FXKindNone, 0.0f)
            .law([](FX_QuadChorus& m, float v) {
                // The mode must be set before the coefficient and the bound, which both depend on
                // it. The filter is widest open around the middle: the low-pass argument climbs
                // from 4000 / rate at 0 to 44000 / rate at 0.5, and the high-pass starts near 50 /
                // rate just above and ends at 8050 / rate.
                m.m_highPass = v > 0.5f;
                m.m_toneCoefficient = fxblocks::dampedLoopCoefficient(
                    m.m_highPass ? ((v - 0.5f) * (v - 0.5f) * 32000.0f + 50.0f) / m.sampleRate
                                 : (160000.0f * v * v + 4000.0f) / m.sampleRate);
                m.boundFeedback();
            })
            .text([](const FX_QuadChorus&, float v, char* text) { fxtext::print(text, "%.0f %%", 200.0 * v - 100.0); })
            .ownCurve("shows 200 v - 100 %, tunes the wet path's filter: a low-pass at (160000 v^2 + 4000) / "
                      "rate below the middle, a high-pass at (32000 (v - 0.5)^2 + 50) / rate above"),
        Param(Feedback, "Feedback", FXKindNone, 0.0f)
            .law([](FX_QuadChorus& m, float v) {
                // The wanted feedback is kept apart from the bounded one, so it comes back in full
                // when the tone moves to a setting with a lower peak. Both laws call
                // boundFeedback, so their order does not matter to the final value.
                m.m_feedbackSetting = -0.01f - 0.23f * v;
                m.boundFeedback();
            })
            .ownCurve("shows 100 v %, feeds back -(0.01 + 0.23 v), held below where the tone filter's peak "
                      "would make the loop ring"),
    };
    return kSlots;
}


// The feedback passes the four taps (which line up at zero depth) and the tone filter,
// whose peak is above 1: at the top of the range the loop's gain would pass 1 and ring up.
// It is held below that.
void FX_QuadChorus::boundFeedback()
{
    // Both values are negative, so the larger one is the weaker feedback. A peak of 1 allows
    // 0.2425, more than the strongest setting of 0.24; a low-pass with k = 0.5 peaks at 1.07 and
    // holds it to about 0.227, the high-pass at 1.51 to about 0.16.
    const float most = 0.97f / (4.0f * tonePeak(m_toneCoefficient, m_highPass));
    m_feedback = std::max(m_feedbackSetting, -most);
}

void FX_QuadChorus::init(float rate)
{
    setRate(*this, rate);
    m_countdown = 1;
    // At 48000 Hz this is 4800 frames; the longest delay, at the slowest rate with full depth and
    // pre-delay, is 2304 + 1153 = 3457.
    m_line.reset(static_cast<int32_t>(sampleRate * 0.1f));
    for (auto& tap : m_tap)
        tap = chorus::Tap();
    m_phase1 = m_phase2 = m_s1 = m_s2 = 0.0f;
    applyRange(0, Feedback);
}

// The taps of a pair run against each other: as one delay grows from the pre-delay by g1, its
// partner shrinks from the far end by the same amount, so their sum stays constant.
void FX_QuadChorus::steer(int32_t period)
{
    const float g1 = m_amplitude * triangle(m_phase1);
    m_tap[0].retarget(m_line, m_preDelay + g1, period);
    m_tap[1].retarget(m_line, m_preDelay + m_amplitude - g1, period);
    const float g2 = m_amplitude * triangle(m_phase2);
    m_tap[2].retarget(m_line, m_preDelay + g2, period);
    m_tap[3].retarget(m_line, m_preDelay + m_amplitude - g2, period);
}

void FX_QuadChorus::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.data.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        steer(0); // nothing sounds: the taps stand where the settings put them
    if (tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            m_countdown = 256;
            m_phase1 = advanceTriangle(m_phase1, m_step);
            m_phase2 = advanceTriangle(m_phase2, 1.41f * m_step);
            steer(256);
        }
        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        const float a = m_tap[0].next(m_line) + m_tap[1].next(m_line);
        const float e = m_tap[2].next(m_line) + m_tap[3].next(m_line);
        frame[0] = a * m_wet + inL * m_dry;
        frame[1] = inR * m_dry + e * m_wet;
        // One filter step on the input plus the fed-back taps. h uses last frame's states, and
        // m_s2 must be updated before m_s1; tonePeak is derived for exactly this order, so
        // rearranging it would make the feedback bound wrong.
        const float h = inL + inR - m_s1 - m_s2 + (a + e) * m_feedback;
        m_s2 += h * m_toneCoefficient;
        m_s1 += m_s2 * m_toneCoefficient;
        // The filter sits ahead of the line, so each trip round the loop passes through it again.
        m_line.push(m_highPass ? h : m_s1);
    }
}

// ---------------------------------------------------------------------------------------
// Space Chorus

const FX_SpaceChorus::Slots& FX_SpaceChorus::slotList()
{
    // Like the quad's rate law, this refreshes the width as well as the step.
    constexpr auto rate = [](FX_SpaceChorus& m, float v) {
        m.m_step = 116.352f * fxtext::modulationRate(v) / m.sampleRate;
        m.m_amplitude = (0.048f - 0.032f * v) * m.sampleRate * m.paramValue[Depth] * m.paramValue[Depth];
    };
    static constexpr Slots kSlots{
        "Space Chorus",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law([](FX_SpaceChorus& m, float v) {
                m.m_mix.wetTarget = v;
                m.m_mix.dryTarget = 1.0f - v * v;
            })
            .ownCurve("shows 100 v %, the wet is v and the dry 1 - v^2"),
        Param(RateAlias, "", FXKindNone, 0.0f).law(rate).ownCurve(kRateAliasReason),
        Param(Rate, "Rate", FXKindRate, 0.5f)
            .law(rate)
            .text([](const FX_SpaceChorus&, double v, char* text) { rateText(text, v, kSpaceCycles); })
            .applied([](const FX_SpaceChorus& m, float) {
                return shownHeardRate(m.m_step * m.sampleRate / (256.0f * 2.0f));
            }),
        depthOverRateSlot<FX_SpaceChorus, &FX_SpaceChorus::m_amplitude>(),
        preDelaySlot<FX_SpaceChorus, &FX_SpaceChorus::m_preDelay>(PreDel),
        Param(Crossover, "Crossover", FXKindNone, 0.0f)
            .law([](FX_SpaceChorus& m, float v) {
                m.m_crossover = fxblocks::dampedLoopCoefficient((10000.0f * v * v + 50.0f) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, tunes the crossover's loop to (10000 v^2 + 50) / rate"),
    };
    return kSlots;
}


void FX_SpaceChorus::init(float rate)
{
    setRate(*this, rate);
    m_countdown = 1;
    // Both lines get the same length, so checking only the left one in process covers the right.
    const int32_t frames = static_cast<int32_t>(sampleRate * 0.1f);
    m_lineL.reset(frames);
    m_lineR.reset(frames);
    m_tap1 = m_tap2 = chorus::Tap();
    m_phase = 0.0f;
    m_s1[0] = m_s1[1] = m_s2[0] = m_s2[1] = 0.0f;
    applyRange(0, Crossover);
    m_mix.reach();
}

// One triangle drives both taps in opposite directions, each on its own side's line.
void FX_SpaceChorus::steer(int32_t period)
{
    const float g = m_amplitude * triangle(m_phase);
    m_tap1.retarget(m_lineL, m_preDelay + g, period);
    m_tap2.retarget(m_lineR, m_preDelay + m_amplitude - g, period);
}

void FX_SpaceChorus::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_lineL.data.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent)) {
        // Nothing sounds: the taps and gains stand where the settings put them.
        steer(0);
        m_mix.reach();
    }
    if (tailHasRunOut(silent, frames))
        return;
    m_mix.begin(frames);
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            m_countdown = 256;
            m_phase = advanceTriangle(m_phase, m_step);
            steer(256);
        }
        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        // Both taps are read before either side is written, because each output needs the two of
        // them.
        const float t1 = m_tap1.next(m_lineL);
        const float t2 = m_tap2.next(m_lineR);
        // Splits the input in two: the high part h goes into the delay line, while the low part
        // m_s1 joins the wet signal directly, undelayed and on its own side.
        const float hL = inL - m_s1[0] - m_s2[0];
        m_s2[0] += m_crossover * hL;
        m_s1[0] += m_crossover * m_s2[0];
        m_lineL.push(hL);
        // The tap difference enters the left with one sign and the right with the other, so it
        // cancels when the sides are summed and leaves only the low bands and the dry signal.
        frame[0] = (t2 - t1 + m_s1[0]) * m_mix.wet.value + inL * m_mix.dry.value;
        const float hR = inR - m_s1[1] - m_s2[1];
        m_s2[1] += m_crossover * hR;
        m_s1[1] += m_crossover * m_s2[1];
        m_lineR.push(hR);
        frame[1] = (t1 - t2 + m_s1[1]) * m_mix.wet.value + inR * m_mix.dry.value;
        m_mix.advance();
    }
}

// ---------------------------------------------------------------------------------------
// Ensemble

const FX_Ensemble::Slots& FX_Ensemble::slotList()
{
    // As in the plain chorus, the depth law divides by m_rate and has to run again after it
    // changes.
    constexpr auto rate = [](FX_Ensemble& m, float v) {
        m.m_rate = fxtext::modulationRate(v);
        m.m_step = 169.3247f * m.m_rate / m.sampleRate;
        m.apply(Depth);
    };
    static constexpr Slots kSlots{
        "Ensemble",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law([](FX_Ensemble& m, float v) {
                m.m_wet = (2.0f * v - v * v) * 0.2f;
                m.m_dry = 1.0f - v * v;
            })
            .ownCurve("shows 100 v %, the wet is (2 v - v^2) / 5 and the dry 1 - v^2"),
        Param(RateAlias, "", FXKindNone, 0.0f).law(rate).ownCurve(kRateAliasReason),
        Param(Rate, "Rate", FXKindRate, 0.5f)
            .law(rate)
            .text([](const FX_Ensemble&, double v, char* text) { rateText(text, v, kEnsembleCycles); })
            .applied(
                [](const FX_Ensemble& m, float) { return shownHeardRate(m.m_step * m.sampleRate / (32.0f * kTwoPi)); }),
        Param(Depth, "Depth", FXKindDepth, 0.5f)
            .law([](FX_Ensemble& m, float v) {
                // The quarter leaves room for the larger factor in steer, which reaches 3 with
                // full shimmer: at 48000 Hz at most 288 * 3 = 864 frames, well inside the 2400 of
                // the line.
                m.m_amplitude = std::min(0.02f / m.m_rate, 0.024f) * m.sampleRate * 0.25f * v * v;
            })
            .ownCurve("shows 100 v %, sweeps the delay over v^2 / 4 of min(20 ms / the family's rate in Hz, 24 ms)"),
        Param(Shimmer, "Shimmer", FXKindNone, 0.0f)
            .law([](FX_Ensemble& m, float v) { m.m_shimmer = 0.25f * v * v; })
            .ownCurve("shows 100 v %, adds 0.25 v^2 of the fast shimmer to the sweep"),
        Param(Width, "Width", FXKindNone, 0.0f)
            .law([](FX_Ensemble& m, float v) { m.m_width = 1.2f * v; })
            .ownCurve("shows 100 v %, spreads the taps over the sides by 1.2 v"),
    };
    return kSlots;
}


void FX_Ensemble::init(float rate)
{
    setRate(*this, rate);
    m_countdown = 1;
    m_line.reset(static_cast<int32_t>(sampleRate * 0.05f));
    for (auto& tap : m_tap)
        tap = chorus::Tap();
    m_phase = 0.0f;
    applyRange(0, Width);
}

// Three sines 2 radians apart, about a third of a cycle, each with a faster one on top. The
// multipliers 9, 8 and 7 must stay whole numbers: the phase wraps at 2 pi, and a fractional one
// would make the delay jump there. The offsets 1.5 and 1 keep every delay at or above zero.
void FX_Ensemble::steer(int32_t period)
{
    const float p = m_phase;
    const float s = m_shimmer;
    m_tap[0].retarget(m_line, ((std::sin(9.0f * p) + 1.0f) * s + std::sin(p) + 1.5f) * m_amplitude, period);
    m_tap[1].retarget(m_line, ((std::sin(8.0f * (p + 2.0f)) + 1.0f) * s + std::sin(p + 2.0f) + 1.5f) * m_amplitude,
                      period);
    m_tap[2].retarget(m_line, ((std::sin(7.0f * (p + 4.0f)) + 1.0f) * s + std::sin(p + 4.0f) + 1.0f) * m_amplitude,
                      period);
}

void FX_Ensemble::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.data.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        steer(0); // nothing sounds: the taps stand where the settings put them
    if (tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            // The glide between control steps is a straight line, so the shimmer, up to nine times
            // as fast as the sweep, gets a shorter period here. The number must match the argument
            // of steer and the 32 in the rate texts.
            m_countdown = 32;
            m_phase = advanceRadians(m_phase, m_step);
            steer(32);
        }
        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        // Written before the taps read, the reverse of the other choruses. Those start at least
        // one frame back through their pre-delay, whereas these delays go down to 0 at zero depth.
        m_line.push(inL + inR);
        const float t1 = m_tap[0].next(m_line);
        const float t2 = m_tap[1].next(m_line);
        const float t3 = m_tap[2].next(m_line);
        const float h = t3 + t1 + t2;
        // Width shifts the first two taps to opposite sides and leaves the third in the centre. At
        // 1.2 the left gets 2.2 t1 - 0.2 t2 + t3 and the right the mirror image; the sum of both
        // sides stays 2 h at any width.
        const float d = (t1 - t2) * m_width;
        frame[0] = (h + d) * m_wet + inL * m_dry;
        frame[1] = (h - d) * m_wet + inR * m_dry;
    }
}

// ---------------------------------------------------------------------------------------
// Cho+Rev

const FX_ChoRev::Slots& FX_ChoRev::slotList()
{
    // Mix and Cho<>Rev share this law, so it reads both settings from paramValue and ignores its
    // argument. With both at 0.5, b = 0.375, the wet is 0.305, the dry 0.859 and the reverb's mix
    // 0.25. With the balance at 1, b is 0 and the chorus hands its input on unchanged.
    constexpr auto mix = [](FX_ChoRev& c, float) {
        const float m = c.paramValue[Mix];
        const float x = c.paramValue[ChoRev];
        const float b = (1.0f - x * x) * m;
        c.m_wet = (2.0f * b - b * b) * 0.5f;
        c.m_dry = 1.0f - b * b;
        // The reverb's mix is written straight into its slot, which it reads per block.
        c.m_reverb->paramValue[FX_HallRev::Mix] = m * x;
    };
    constexpr auto rate = [](FX_ChoRev& m, float v) {
        m.m_rate = fxtext::modulationRate(v);
        m.m_step = 256.0f * m.m_rate / m.sampleRate;
        m.apply(Depth);
    };
    // Slots 5 .. 9 are the hall reverb's slots 2 .. 6.
    constexpr auto reverbSlot = [](FX_ChoRev& m, int32_t index, float v) { m.m_reverb->setParameter(index - 3, v); };
    constexpr const char* kPassedOn = "passed on to the hall reverb's slot three below it, whose law applies it";
    static constexpr Slots kSlots{
        "Cho+Rev",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law(mix)
            .ownCurve("shows 100 v %, with b = (1 - x^2) v (x the Cho<>Rev balance) the chorus's wet is "
                      "(2 b - b^2) / 2 and its dry 1 - b^2; the reverb's mix is v x"),
        Param(RateAlias, "", FXKindNone, 0.0f).law(rate).ownCurve(kRateAliasReason),
        Param(Rate, "Rate", FXKindRate, 0.5f)
            .law(rate)
            .text([](const FX_ChoRev&, double v, char* text) { rateText(text, v, kChoRevCycles); })
            .applied(
                [](const FX_ChoRev& m, float) { return shownHeardRate(m.m_step * m.sampleRate / (256.0f * 2.0f)); }),
        Param(Depth, "Depth", FXKindDepth, 0.5f)
            .law([](FX_ChoRev& m, float v) {
                m.m_amplitude = std::min(0.02f / m.m_rate, 0.024f) * m.sampleRate * 0.5f * v * v;
            })
            .ownCurve("shows 100 v %, sweeps the delay over v^2 / 2 of min(20 ms / the family's rate in Hz, 24 ms)"),
        Param(ChoRev, "Cho<>Rev", FXKindNone, 0.0f)
            .law(mix)
            .ownCurve("shows 100 v %, hands the mix from the chorus (1 - v^2 of it) to the reverb (v of it)"),
        Param(RevTime, "Rev Time", FXKindNone, 0.0f)
            .law(reverbSlot)
            .text([](const FX_ChoRev&, double v, char* text) { fxtext::print(text, "%.2f s", 9.5 * v * v * v + 0.5); })
            .ownCurve(kPassedOn),
        Param(PreDel, "Pre Del", FXKindNone, 0.0f)
            .law(reverbSlot)
            .text([](const FX_ChoRev&, double v, char* text) { fxtext::print(text, "%.0f ms", 400.0 * v * v); })
            .ownCurve(kPassedOn),
        Param(Damping, "Damping", FXKindHFDamp, 0.0f).law(reverbSlot).ownCurve(kPassedOn),
        Param(LoCut, "Lo Cut", FXKindNone, 0.0f).law(reverbSlot).ownCurve(kPassedOn),
        Param(HiCut, "Hi Cut", FXKindHFDamp, 0.0f).law(reverbSlot).ownCurve(kPassedOn),
    };
    return kSlots;
}

FX_ChoRev::FX_ChoRev() : m_reverb(std::make_unique<FX_HallRev>()) {}

// Defined here, where FX_HallRev is a complete type, as the unique_ptr needs that to delete it.
FX_ChoRev::~FX_ChoRev() = default;

// The reverb stays owned by this effect, so the reference is valid only as long as the effect
// lives.
FX& FX_ChoRev::reverb() { return *m_reverb; }

void FX_ChoRev::init(float rate)
{
    setRate(*this, rate);
    // Comes before applyRange, whose laws write the mix and the passed-on slots into the reverb,
    // so they land in one already set to this rate.
    m_reverb->init(sampleRate);
    m_countdown = 1;
    m_line.reset(static_cast<int32_t>(sampleRate * 0.05f));
    m_tap1 = m_tap2 = chorus::Tap();
    m_phase = 0.0f;
    applyRange(0, HiCut);
}

void FX_ChoRev::steer(int32_t period)
{
    // The pre-delay is fixed at 6 ms plus a frame, as the Pre Del slot here belongs to the reverb.
    // At 48000 Hz that is 289 frames, and full depth adds 576.
    const float preDelay = 0.006f * sampleRate + 1.0f;
    const float g = m_amplitude * triangle(m_phase);
    m_tap1.retarget(m_line, preDelay + g, period);
    m_tap2.retarget(m_line, preDelay + m_amplitude - g, period);
}

void FX_ChoRev::process(float* buffer, int32_t frames, double songPosition, bool* silent)
{
    if (m_line.data.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        steer(0); // nothing sounds: the taps stand where the settings put them
    // Unlike the other effects, an ended tail skips only the chorus loop instead of returning, so
    // the reverb below still runs on the buffer.
    if (!tailHasRunOut(silent, frames)) {
        for (int32_t k = 0; k < frames; ++k) {
            if (--m_countdown <= 0) {
                m_countdown = 256;
                m_phase = advanceTriangle(m_phase, m_step);
                steer(256);
            }
            float* frame = buffer + 2 * k;
            const float inL = frame[0];
            const float inR = frame[1];
            frame[0] = m_tap1.next(m_line) * m_wet + inL * m_dry;
            frame[1] = m_tap2.next(m_line) * m_wet + inR * m_dry;
            m_line.push(inL + inR);
        }
    }
    // The reverb keeps its own tail, which may outlast the chorus's.
    m_reverb->process(buffer, frames, songPosition, silent);
}

} // namespace organ
