/*
 * Two stereo effects that imitate a rotating speaker: the channels are summed to mono, split into
 * a low band for a drum and a high band for a horn, modulated by each rotor's phase and mixed with
 * the stereo dry. Slot laws turn written values into coefficients and target speeds. process works
 * frame by frame and calls control every 32 frames (FX_Rotary) or 16 (FX_Rotary2) to step speeds
 * and phases and to set the ramps the frames follow. init has to size the delay line before
 * process touches audio, and reapplies the slots because their laws depend on the rate.
 */
#include "organ/chain/fx/FX_Rotary.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <cmath>
#include <cstdio>

namespace organ {

namespace {

constexpr float kPi = 3.14159265358979f;

// One step of acceleration towards a target; never clamped, so at the target it dithers.
float accelerate(float speed, float target, float step) { return speed < target ? speed + step : speed - step; }

// Where the control steps that frames would run bring a speed, stopping at the target; the
// tick countdown moves on as processing would move it.
float accelerateOver(float speed, float target, float step, int32_t frames, int32_t& tick, int32_t period)
{
    // With tick 10, 64 frames and period 32, the countdown goes -54, -22, 10: two steps, at frames
    // 10 and 42, with 10 frames left to the next.
    int32_t ticks = 0;
    for (tick -= frames; tick <= 0; tick += period)
        ++ticks;
    const float reach = step * static_cast<float>(ticks);
    return speed < target ? std::min(speed + reach, target) : std::max(speed - reach, target);
}

// Zero, negative and NaN inputs all give 0, and anything past the last index gives last.
int32_t truncated(float x, int32_t last) { return x > 0.0f ? std::min(static_cast<int32_t>(x), last) : 0; }

// Horn directivity, one entry per sixteenth of a turn, the last repeating the first.
constexpr float kHornTable[17] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.5f,  0.77f, 0.97f,
                                  0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};

// A triangle over one turn: 0 at phase 0 and 1, with its peak of 0.5 at half a turn.
float tri(float p) { return p <= 0.5f ? p : 1.0f - p; }

// FX_Rotary's speeds, in the order its Rate slot picks them.
enum RotorSpeed : int32_t { Stopped = 0, SlowSpeed = 1, FastSpeed = 2 };
// Indexed by m_mode, so the order has to follow RotorSpeed.
const char* const kRotarySpeeds[3] = {"Stop", "Slow", "Fast"};
// FX_Rotary2's Rate steps: two slow, one stopped, two fast.
const char* const kRotary2Speeds[5] = {"Slow", "Slow", "Stop", "Fast", "Fast"};

// A crossover's frequency in Hz from its loop coefficient; none where the coefficient is capped.
float loopFrequency(float coefficient, float rate)
{
    // Inverts coefficient = 2 pi f / rate; at the cap of 1 the frequency can no longer be
    // recovered.
    return coefficient < 1.0f ? coefficient * rate / (2.0f * kPi) : kOwnCurve;
}

constexpr const char* kRestartReason = "a trigger: any write makes both rotors jump to their target speeds for "
                                       "the next two blocks; the value is not read";

} // namespace

// ---------------------------------------------------------------------------------------
// FX_Rotary

const FX_Rotary::Slots& FX_Rotary::slotList()
{
    // A slot with a law turns its value into a member that the audio code reads; a storedOnly slot
    // is read straight from paramValue, per block or per control step.
    static constexpr Slots kSlots{
        "Rotary",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .storedOnly("process reads it: the wet takes (0.35 - 0.15 Dirt) v, the "
                        "dry 1 - v^2 / 2"),
        Param(Restart, "", FXKindNone, 0.0f).law([](FX_Rotary& m, float) { m.m_startup = 2; }).ownCurve(kRestartReason),
        Param(Rate, "Rate", FXKindRate, 0.5f)
            .law([](FX_Rotary& m, float v) {
                // Stop holds below about 0.345, Slow up to about 0.69 and Fast above: 0.5 gives
                // 1.45, which truncates to 1, Slow.
                m.m_mode = truncated(2.9f * v, 2);
                m.targets();
            })
            .text([](const FX_Rotary&, float v, char* text) {
                // Has to use the same mapping as the law, or the display would name another speed
                // than the one running.
                std::snprintf(text, kTextCapacity, "%s", kRotarySpeeds[truncated(2.9f * v, 2)]);
            })
            .appliedChoice([](const FX_Rotary& m, float) { return m.m_mode; }, kRotarySpeeds),
        Param(Dirt, "Dirt", FXKindDepth, 0.5f)
            .storedOnly("process reads it: ten times the low band, clipped at +-v and scaled by v, is taken off "
                        "the horn, and the wet falls as 0.7 - 0.3 v"),
        Param(LoHi, "Lo/Hi", FXKindNone, 0.0f)
            .law([](FX_Rotary& m, float v) {
                // The square gives finer control at the low end: 200 Hz at 0, 800 Hz at 0.5, 2600
                // Hz at 1.
                m.m_crossover = fxblocks::dampedLoopCoefficient(2.0f * kPi * (2400.0f * v * v + 200.0f) / m.sampleRate);
            })
            .text([](const FX_Rotary&, double v, char* text) {
                std::snprintf(text, kTextCapacity, "%.0f Hz", 2400.0 * v * v + 200.0);
            })
            .applied([](const FX_Rotary& m, float) { return loopFrequency(m.m_crossover, m.sampleRate); })
            .ownCurve("none where the crossover's coefficient stops at 1, above a sixth of the rate"),
        Param(Width, "Width", FXKindNone, 0.0f)
            .text([](const FX_Rotary&, double v, char* text) {
                std::snprintf(text, kTextCapacity, "%.0f deg", 180.0 * v);
            })
            .storedOnly("the control step reads it: the right horn turns 180 v deg behind the left, the right "
                        "drum 90 v deg"),
        Param(HiSpd, "Hi Spd", FXKindNone, 0.0f)
            .law([](FX_Rotary& m, float v) {
                // The factor is 1 at v = 0.5. It acts only through the target speeds, hence the
                // call to targets().
                m.m_hornFactor = std::exp(2.0f * (v - 0.5f));
                m.targets();
            })
            .text([](const FX_Rotary&, double v, char* text) { fxtext::print(text, "%+.0f %%", 200.0 * v - 100.0); })
            .ownCurve("shows 200 v - 100 %, scales the horn's speeds by exp(2 v - 1): -63 % at 0, +172 % at 1 "
                      "(fast 2.8 .. 7.5 .. 20.4 Hz, slow 0.31 .. 0.85 .. 2.3 Hz)"),
        Param(LoSpd, "Lo Spd", FXKindNone, 0.0f)
            .law([](FX_Rotary& m, float v) {
                m.m_drumFactor = std::exp(2.0f * (v - 0.5f));
                m.targets();
            })
            .text([](const FX_Rotary&, double v, char* text) { fxtext::print(text, "%+.0f %%", 200.0 * v - 100.0); })
            .ownCurve("shows 200 v - 100 %, scales the drum's speeds by exp(2 v - 1): -63 % at 0, +172 % at 1 "
                      "(fast 1.2 .. 3.3 .. 9.0 Hz, slow 0.26 .. 0.71 .. 1.9 Hz)"),
        Param(HiAcc, "Hi Acc", FXKindNone, 0.0f)
            .law([](FX_Rotary& m, float v) {
                // Divided by the rate twice: once because speeds are phase per control step, once
                // because steps come more often at higher rates. At v = 0.5 the horn goes from
                // slow to fast in about 0.97 s at any rate, (480 - 54.4) / 14000 * 32.
                m.m_hornStep = std::exp(4.6f * (v - 0.5f)) * 14000.0f / (m.sampleRate * m.sampleRate);
            })
            .text([](const FX_Rotary&, double v, char* text) { fxtext::print(text, "%+.0f %%", 200.0 * v - 100.0); })
            .ownCurve("shows 200 v - 100 %, the horn gains exp(4.6 v - 2.3) 6.8 Hz per second: 0.1 times at 0, "
                      "10 times at 1"),
        Param(LoAcc, "Lo Acc", FXKindNone, 0.0f)
            .law([](FX_Rotary& m, float v) {
                // At v = 0.5 the drum needs about 1.5 s from slow to fast, (424.32 - 90.88) / 7000
                // * 32, so it lags behind the horn.
                m.m_drumStep = std::exp(4.6f * (v - 0.5f)) * 7000.0f / (m.sampleRate * m.sampleRate);
            })
            .ownCurve("shows 100 v %, the drum gains exp(4.6 v - 2.3) 1.7 Hz per second: 0.1 times at 0, 10 "
                      "times at 1"),
        Param(Tone, "Tone", FXKindNone, 0.0f)
            .law([](FX_Rotary& m, float v) {
                m.m_tone = fxblocks::dampedLoopCoefficient(2.0f * kPi * (2400.0f * v * v + 200.0f) / m.sampleRate);
            })
            .text([](const FX_Rotary&, double v, char* text) {
                std::snprintf(text, kTextCapacity, "%.0f Hz", 2400.0 * v * v + 200.0);
            })
            .applied([](const FX_Rotary& m, float) { return loopFrequency(m.m_tone, m.sampleRate); })
            .ownCurve("none where the tone filter's coefficient stops at 1, above a sixth of the rate"),
    };
    return kSlots;
}

FX_Rotary::FX_Rotary() { applyAll(); }

FX_Rotary::~FX_Rotary() = default;

// Speeds are phase per 32-frame control step. A horn turn spans 2 and a drum turn 4, so 480 / R is
// 480 / 32 / 2 = 7.5 turns per second and 424.32 / R is 424.32 / 32 / 4 = 3.3. This has to run
// again whenever the mode, a factor or the rate changes.
void FX_Rotary::targets()
{
    const float R = sampleRate;
    switch (m_mode) {
    case Stopped: m_hornTarget = m_drumTarget = 0.0f; break;
    case SlowSpeed:
        m_hornTarget = 54.4f * m_hornFactor / R;
        m_drumTarget = 90.88f * m_drumFactor / R;
        break;
    default:
        m_hornTarget = 480.0f * m_hornFactor / R;
        m_drumTarget = 424.32f * m_drumFactor / R;
        break;
    }
}

void FX_Rotary::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    const float R = sampleRate;
    // control multiplies this by 1 to 3, giving delays of 0.3 to 0.9 ms, which fit the 1 ms line.
    m_delayDepth = 0.0003f * R;
    m_coefScale = 42000.0f / R;
    // Over a turn the squared phase runs from 0 to 1, so at 44.1 kHz the allpass coefficient
    // sweeps from about -0.85 to 0.10.
    m_coefOffset = 6600.0f / R - 1.0f;
    tailLength = static_cast<int32_t>(0.01f * R);
    const int32_t length = std::max(static_cast<int32_t>(0.001f * R), 2);
    // Positions from a longer line could lie past the end of a shorter one; with an unchanged
    // length they remain valid.
    if (length != m_length) {
        m_write = m_read = 0;
        m_length = length;
    }
    // The spare room beyond m_length holds a copy of the first sample at index m_length, so
    // interpolation can read one past the last position.
    fxblocks::sizeAndClear(m_line, m_length + 2);
    m_readFraction = 0.0f;
    m_hornPhase = m_drumPhase = 0.0f;
    m_hornSpeed = m_drumSpeed = 0.0f;
    m_p = m_q = m_t1 = m_t2 = 0.0f;
    for (int32_t j = 0; j < 5; ++j)
        m_apLeft[j] = m_apRight[j] = 0.0f;
    // Makes the first frame run control, which sets the read position, gains and increments before
    // they are used.
    m_tick = 0;
    // Comes after the new rate is stored, since the laws divide by sampleRate.
    applyAll();
}

// Runs every 32 frames, before the frame's sample is written. Horn phase lives in -1..1 and drum
// phase in -2..2; the right side uses the same phases offset by Width.
void FX_Rotary::control()
{
    const float R = sampleRate;
    const float p = paramValue[Width];
    m_hornSpeed = accelerate(m_hornSpeed, m_hornTarget, m_hornStep);
    float h = m_hornPhase + m_hornSpeed;
    while (h > 1.0f)
        h -= 2.0f;
    // Needed although targets are not negative: the dither around a target of zero can turn the
    // speed slightly negative.
    while (h < -1.0f)
        h += 2.0f;
    m_hornPhase = h;

    // An allpass coefficient beyond +-1 would ring up without bound; at rates below about
    // 24 kHz the sweep reaches that far, so it stops just short.
    auto coefficient = [&](float x) { return std::min(std::max(m_coefScale * x * x + m_coefOffset, -0.999f), 0.999f); };
    // Aims from the coefficient actually reached, so rounding in the per-frame additions does not
    // build up.
    m_incLeft = (coefficient(h) - m_coefLeft) / 32.0f;
    // The horn's turn spans 2, so a Width of 1 is half a turn; with p not negative, only the upper
    // end can overflow.
    float u = p + h;
    if (u > 1.0f)
        u -= 2.0f;
    m_incRight = (coefficient(u) - m_coefRight) / 32.0f;

    // Both sides share one delay tap, so its phase sits halfway between the left and right horn
    // angles. At 44.1 kHz the delay runs from about 13.2 to 39.7 samples in a line of 44.
    const float v = (std::cos(p * kPi / 2.0f + h * kPi) + 2.0f) * m_delayDepth;
    const int32_t whole = std::min(std::max(static_cast<int32_t>(v), 0), m_length - 1);
    // The line is written downwards, so older samples lie at higher indices and a delay is added
    // to the write position.
    int32_t read = m_write + whole;
    if (read >= m_length)
        read -= m_length;
    m_read = read;
    m_readFraction = v - static_cast<float>(static_cast<int32_t>(v));

    m_drumSpeed = accelerate(m_drumSpeed, m_drumTarget, m_drumStep);
    float d = m_drumPhase + m_drumSpeed;
    while (d > 2.0f)
        d -= 4.0f;
    while (d < -2.0f)
        d += 4.0f;
    m_drumPhase = d;
    // The drum's level swings from 0.7 to 2 and stays flat at the top while the phase is beyond
    // 1.3 either way.
    m_gainLeft = std::min(std::fabs(d) + 0.7f, 2.0f);
    float e = p + d;
    if (e > 2.0f)
        e -= 4.0f;
    m_gainRight = std::min(std::fabs(e) + 0.7f, 2.0f);
    (void)R;
}

void FX_Rotary::process(float* buffer, int32_t frames, double, bool* silent)
{
    // Set ahead of the early returns, so the link follows the horn through silence too. The value
    // falls from 8 to 0 twice per turn.
    if (m_link)
        m_link[1] = std::fmod(8.0f - 8.0f * m_hornPhase, 8.0f);
    // The line is empty until init has run.
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    if (silent && *silent && tailCountdown < 0) {
        // The tail is over: the horn keeps turning, the audio is left alone, and the drum
        // takes up a speed switched meanwhile as it would under sound.
        m_drumSpeed = accelerateOver(m_drumSpeed, m_drumTarget, m_drumStep, frames, m_tick, 32);
        // The horn's speed closes this share of its gap per block, roughly a one-second glide; the
        // cap holds very long blocks to a tenth.
        const float g = std::min(static_cast<float>(frames) / sampleRate, 0.1f);
        m_hornSpeed += g * (m_hornTarget - m_hornSpeed);
        // The speed is per 32-frame step, hence the division.
        m_hornPhase += m_hornSpeed * static_cast<float>(frames) / 32.0f;
        while (m_hornPhase > 1.0f)
            m_hornPhase -= 2.0f;
        while (m_hornPhase < -1.0f)
            m_hornPhase += 2.0f;
        return;
    }
    tailHasRunOut(silent, frames);

    const float a = 0.5f * paramValue[Mix];
    const float z = paramValue[Dirt];
    const float I = (0.7f - 0.3f * z) * a;
    // Equals 1 - Mix^2 / 2, so the dry is still at half level when Mix is 1.
    const float H = 1.0f - 2.0f * a * a;
    // Restart skips the acceleration: speeds are forced to their targets at the start of each
    // counted block, and if the horn's target is zero the phases are set as well.
    if (m_startup > 0) {
        --m_startup;
        m_hornSpeed = m_hornTarget;
        m_drumSpeed = m_drumTarget;
        if (m_hornTarget == 0.0f)
            m_hornPhase = m_drumPhase = paramValue[Width] / 2.0f;
    }
    const int32_t L = m_length;
    float* line = m_line.data();
    const float k = m_crossover, t = m_tone;
    for (int32_t f = 0; f < frames; ++f) {
        if (--m_tick <= 0) {
            m_tick = 32;
            control();
        }
        float* frame = buffer + 2 * f;
        const float xL = frame[0], xR = frame[1];
        const float s = xL + xR;
        // A state-variable filter on the mono sum: u is the high band, m_p the middle and m_q the
        // low band with its sign flipped. For a steady input s it settles at m_q = -s.
        const float u = m_p + s + m_q;
        m_p -= k * u;
        m_q += k * m_p;
        // With Dirt at 0.5 a band level of 0.1 already reaches the clip: 10 * 0.5 * 0.1 = 0.5,
        // then scaled by 0.5 to 0.25. The peak is therefore Dirt squared.
        const float dirt = std::min(std::max(10.0f * z * m_p, -z), z) * z;

        line[m_write] = s;
        if (--m_write < 0) {
            m_write = L - 1;
            // Position 0 has just been written, so its copy past the end is refreshed here, once
            // per pass.
            line[L] = line[0];
        }
        const float d = line[m_read] + (line[m_read + 1] - line[m_read]) * m_readFraction;
        // The read position steps down with the write position, which holds the delay constant
        // until the next control step.
        if (--m_read < 0)
            m_read = L - 1;

        // The second filter takes the delayed signal less the dirt; its middle band m_t1 joins the
        // undelayed high band to form the horn's signal.
        const float z2 = m_t1 + (d - dirt) + m_t2;
        m_t1 -= t * z2;
        m_t2 += t * m_t1;
        const float ws = u + m_t1;

        // Both sides start from the same mono signal; the five allpass sections differ only in
        // their coefficients, which sweep the phase differently left and right.
        float yl = ws, yr = ws;
        for (int32_t j = 0; j < 5; ++j) {
            const float ol = m_coefLeft * yl + m_apLeft[j];
            m_apLeft[j] = yl - m_coefLeft * ol;
            yl = ol;
            const float orr = m_coefRight * yr + m_apRight[j];
            m_apRight[j] = yr - m_coefRight * orr;
            yr = orr;
        }
        // Gliding per frame spares the allpass chain a jump at each control step; 32 additions
        // bring the coefficient to its aim.
        m_coefLeft += m_incLeft;
        m_coefRight += m_incRight;

        // m_q carries a flipped sign, so subtracting the horn gives both bands the same polarity
        // in the wet.
        frame[0] = (m_gainLeft * m_q - yl) * I + xL * H;
        frame[1] = (m_gainRight * m_q - yr) * I + xR * H;
    }
    fxblocks::flush(m_p);
    fxblocks::flush(m_q);
    fxblocks::flush(m_t1);
    fxblocks::flush(m_t2);
    for (int32_t j = 0; j < 5; ++j) {
        fxblocks::flush(m_apLeft[j]);
        fxblocks::flush(m_apRight[j]);
    }
}

// ---------------------------------------------------------------------------------------
// FX_Rotary2

const FX_Rotary2::Slots& FX_Rotary2::slotList()
{
    static constexpr Slots kSlots{
        "Rotary Speaker 2",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .storedOnly("process and init read it: the dry is 1 - v, the wet (2.5 Boost + 1.5) (2 - v) v"),
        Param(Restart, "", FXKindNone, 0.0f)
            .law([](FX_Rotary2& m, float) { m.m_startup = 2; })
            .ownCurve(kRestartReason),
        Param(Rate, "Rate", FXKindRate, 0.5f)
            .law([](FX_Rotary2& m, float v) {
                // Steps 0 and 1 are slow, 2 is stop, 3 and 4 are fast: stop lies between about
                // 0.41 and 0.61, so 0.5 gives 2.45 and stops.
                m.m_mode = truncated(4.9f * v, 4);
                m.targets();
            })
            .text([](const FX_Rotary2&, float v, char* text) {
                const int32_t mode = truncated(4.9f * v, 4);
                std::snprintf(text, kTextCapacity, "%s", mode <= 1 ? "Slow" : (mode == 2 ? "Stop" : "Fast"));
            })
            .appliedChoice([](const FX_Rotary2& m, float) { return m.m_mode; }, kRotary2Speeds),
        Param(Drive, "Drive", FXKindDepth, 0.5f)
            .law([](FX_Rotary2& m, float v) {
                m.m_drive = v;
                m.m_shaper = (5000.0f * v * v + 3160.0f) / m.sampleRate;
            })
            .applied([](const FX_Rotary2& m, float) { return 100.0f * m.m_drive; }),
        Param(LoHiMix, "Lo/Hi Mix", FXKindNone, 0.0f)
            .law([](FX_Rotary2& m, float v) { m.m_hornShare = 0.9f * v + 0.05f; })
            .ownCurve("shows 100 v %, the horn takes 0.9 v + 0.05 of the wet (5 % .. 95 %), the drum the rest"),
        Param(Width, "Width", FXKindNone, 0.0f)
            .law([](FX_Rotary2& m, float v) { m.m_width = 0.5f - 0.65f * v; })
            .ownCurve("shows 100 v %, the wet's side leaves at 1.3 v of itself: mono at 0, as miked at 77 %, "
                      "1.3 times at 100 %"),
        Param(FreqMod, "Freq Mod", FXKindNone, 0.0f)
            .law([](FX_Rotary2& m, float v) { m.m_depth = 0.00136f * m.sampleRate * v; })
            .text(
                [](const FX_Rotary2&, double v, char* text) { std::snprintf(text, kTextCapacity, "%.2f ms", 2.0 * v); })
            .ownCurve("shows 2 v ms, the Doppler delays swing 1.25 v ms (1.06 v ms at slow and stop): 1.36 v ms "
                      "times the directivity's span"),
        Param(FastSpd, "Fast Spd", FXKindNone, 0.0f)
            .law([](FX_Rotary2& m, float) { m.targets(); })
            .text([](const FX_Rotary2&, double v, char* text) { fxtext::print(text, "%+.0f %%", 100.0 * (v - 0.5)); })
            .ownCurve("shows 100 (v - 0.5) %, sets the fast speeds 150 (v - 0.5) % off their middle: horn 1.6 .. "
                      "6.5 .. 11.4 Hz, drum 1.4 .. 5.8 .. 10.1 Hz"),
        Param(SlowSpd, "Slow Spd", FXKindNone, 0.0f)
            .law([](FX_Rotary2& m, float) { m.targets(); })
            .text([](const FX_Rotary2&, double v, char* text) { fxtext::print(text, "%+.0f %%", 100.0 * (v - 0.5)); })
            .ownCurve("shows 100 (v - 0.5) %, sets the slow speeds 150 (v - 0.5) % off their middle: horn 0.21 "
                      ".. 0.85 .. 1.49 Hz, drum 0.36 .. 1.42 .. 2.49 Hz"),
        Param(Crossover, "Crossover", FXKindNone, 0.0f)
            .law([](FX_Rotary2& m, float v) { m.m_crossover = std::exp(1.386f * v + 8.7f) / m.sampleRate; })
            .text([](const FX_Rotary2&, double v, char* text) {
                std::snprintf(text, kTextCapacity, "%.0f Hz", std::exp(1.386 * v + 5.992));
            })
            .ownCurve("shows exp(1.386 v + 5.992) Hz, 400 .. 1600; the drum's low-pass takes 0.33 exp(1.386 v + "
                      "8.7) / rate (a corner near 315 .. 1260 Hz) and the horn's resonant filter exp(1.386 v + "
                      "8.7) / rate, stopped at 1 (near 955 .. 3870 Hz at 44.1 kHz)"),
        Param(HornReso, "Horn Reso", FXKindNone, 0.0f)
            .law([](FX_Rotary2& m, float v) { m.m_damping = 0.6f - 0.35f * v; })
            .ownCurve("shows 100 v %, the horn filter's damping is 0.6 - 0.35 v: a Q of 1.7 .. 4"),
        Param(Boost, "Boost", FXKindNone, 0.0f).law(store<&FX_Rotary2::m_boost>).applied(percent),
    };
    return kSlots;
}

FX_Rotary2::FX_Rotary2() { applyAll(); }

FX_Rotary2::~FX_Rotary2() = default;

// Speeds are phase per 16-frame control step; a horn turn spans 16 and a drum turn 1. Slow Spd at
// 0.5 gives the horn 217.6 / 16 / 16 = 0.85 turns per second. The speed slots are read from
// paramValue, so a new value has to be stored there before its law calls this.
void FX_Rotary2::targets()
{
    const float R = sampleRate;
    if (m_mode <= 1) {
        const float v = paramValue[SlowSpd];
        m_hornTarget = (326.4f * v + 54.4f) / R;
        m_drumTarget = (34.08f * v + 5.68f) / R;
    } else if (m_mode == 2) {
        m_hornTarget = m_drumTarget = 0.0f;
    } else {
        const float v = paramValue[FastSpd];
        m_hornTarget = (2503.68f * v + 417.28f) / R;
        m_drumTarget = (138.48f * v + 23.08f) / R;
    }
}

void FX_Rotary2::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    const float R = sampleRate;
    // From slow to fast with both speed slots at 0.5, the horn takes about 1.06 s, (1669.12 -
    // 217.6) / 22000 * 16, and the drum about 3.7 s.
    m_hornStep = 22000.0f / (R * R);
    m_drumStep = 300.0f / (R * R);
    m_baseDelay = 0.0004f * R + 1.0f;
    m_postDrive = fxblocks::dampedLoopCoefficient(20000.0f / R);
    m_lowPass = 1200.0f / R;
    tailLength = static_cast<int32_t>(0.01f * R);
    // 50 ms is ample: the longest delay control asks for is about 1.8 ms plus a sample or so.
    m_length = std::max(static_cast<int32_t>(0.05f * R), 4);
    fxblocks::sizeAndClear(m_line, m_length + 2);
    m_write = 0;
    m_left = Mic();
    m_right = Mic();
    m_hornPhase = m_drumPhase = 0.0f;
    m_hornSpeed = m_drumSpeed = 0.0f;
    m_a = m_b = m_c = m_d = m_e = m_f = m_hs = m_g = 0.0f;
    m_drumA = m_drumB = 0.05f;
    m_tick = 0;
    applyAll();
    // Follows applyAll, which gives m_depth its value for this rate. Depth and dry start at their
    // targets, so nothing glides in after init.
    m_smoothedDepth = m_depth * (paramValue[Rate] <= 0.61f ? 0.85f : 1.0f);
    m_dry = 1.0f - paramValue[Mix];
    m_dryStep = 0.0f;
}

// Runs every 16 frames. It reads the directivity table at both microphones' angles and derives the
// gain ramps and the read speeds from it, so loudness and pitch move together.
void FX_Rotary2::control(float hornGain, float drumGain)
{
    const float target = m_depth * (paramValue[Rate] <= 0.61f ? 0.85f : 1.0f);
    // Moves a thousandth of the way per step, a time constant of about 16000 frames or 0.36 s at
    // 44.1 kHz, so a change of Rate or Freq Mod does not jerk the pitch.
    m_smoothedDepth += (target - m_smoothedDepth) * 0.001f;

    m_hornSpeed = accelerate(m_hornSpeed, m_hornTarget, m_hornStep);
    m_hornPhase += m_hornSpeed;
    while (m_hornPhase >= 16.0f)
        m_hornPhase -= 16.0f;
    while (m_hornPhase < 0.0f)
        m_hornPhase += 16.0f;

    // Adding 16 to a tiny negative phase can round to exactly 16; the cap then gives entry 15 with
    // a fraction of 1, which reads the closing entry.
    const int32_t i = std::min(static_cast<int32_t>(m_hornPhase), 15);
    const float f = m_hornPhase - static_cast<float>(i);
    const float gL = kHornTable[i] + (kHornTable[i + 1] - kHornTable[i]) * f;
    // The right microphone is three sixteenths of a turn, 67.5 degrees, from the left; the mask
    // wraps the index.
    const int32_t j = (i + 3) & 15;
    const float gR = kHornTable[j] + (kHornTable[j + 1] - kHornTable[j]) * f;
    // The 0.2 keeps the horn audible when it points away: the factor runs from 0.275 at the
    // table's 0.05 to 1.655 at 0.97.
    m_left.gainStep = ((1.5f * gL + 0.2f) * hornGain - m_left.gain) / 16.0f;
    m_right.gainStep = ((1.5f * gR + 0.2f) * hornGain - m_right.gain) / 16.0f;

    const float tL = gL * m_smoothedDepth + m_baseDelay;
    const float tR = gR * m_smoothedDepth + 1.25f * m_baseDelay;
    for (auto* mic : {&m_left, &m_right}) {
        // Distance from the write position is the delay, as the line is written downwards. Index 3
        // with the write at 2200 in a line of 2205 gives -2197 + 2205 = 8.
        int32_t ahead = mic->index - m_write;
        if (ahead < 0)
            ahead += m_length;
        const float current = static_cast<float>(ahead) + mic->fraction;
        const float aim = mic == &m_left ? tL : tR;
        // At -1 the read position keeps pace with the write position and the delay stands still;
        // an aim 1.6 samples longer gives -0.9, gaining 0.1 per frame. The cap at 0 is required
        // because readMic carries the fraction only downwards. A large change, such as from zero
        // delay after init, therefore takes several steps.
        mic->increment = std::min((aim - current) / 16.0f - 1.0f, 0.0f);
    }

    m_drumSpeed = accelerate(m_drumSpeed, m_drumTarget, m_drumStep);
    m_drumPhase += m_drumSpeed;
    while (m_drumPhase > 1.0f)
        m_drumPhase -= 1.0f;
    while (m_drumPhase < 0.0f)
        m_drumPhase += 1.0f;
    m_drumA = 0.7f * drumGain * tri(m_drumPhase) + 0.05f;
    // The drum's second pickup is a third of a turn ahead, wrapped into one turn.
    const float other = m_drumPhase > 0.67f ? m_drumPhase - 0.67f : m_drumPhase + 0.33f;
    m_drumB = 0.7f * drumGain * tri(other) + 0.05f;
}

// Reads between two samples, then moves the position on for the next frame. It relies on increment
// not being positive.
float FX_Rotary2::readMic(Mic& mic)
{
    const float* line = m_line.data();
    const float h = line[mic.index] + (line[mic.index + 1] - line[mic.index]) * mic.fraction;
    mic.fraction += mic.increment;
    // A loop, since a shrinking delay has an increment below -1 and may cross more than one sample
    // in a frame.
    while (mic.fraction < 0.0f) {
        mic.fraction += 1.0f;
        mic.index = mic.index > 0 ? mic.index - 1 : m_length - 1;
    }
    return h;
}

void FX_Rotary2::process(float* buffer, int32_t frames, double, bool* silent)
{
    // As FX_Rotary does, this falls from 8 to 0 twice per turn, here from a phase that spans 16.
    if (m_link)
        m_link[1] = std::fmod(16.0f - m_hornPhase, 8.0f);
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    const float R = sampleRate;
    if (silent && *silent && tailCountdown < 0) {
        // As FX_Rotary's: the horn turns on, the drum takes up a new speed, and the dry
        // level stands at its target.
        m_drumSpeed = accelerateOver(m_drumSpeed, m_drumTarget, m_drumStep, frames, m_tick, 16);
        m_dry = 1.0f - paramValue[Mix];
        m_dryStep = 0.0f;
        const float g = std::min(static_cast<float>(frames) / R, 0.1f);
        m_hornSpeed += g * (m_hornTarget - m_hornSpeed);
        m_hornPhase = std::fmod(m_hornPhase + m_hornSpeed * static_cast<float>(frames) / 16.0f, 16.0f);
        // fmod keeps the sign of its argument, so a slightly negative phase has to be lifted back
        // into range.
        if (m_hornPhase < 0.0f)
            m_hornPhase += 16.0f;
        return;
    }
    tailHasRunOut(silent, frames);

    const float m = paramValue[Mix];
    // The wet rises quickly with Mix: at 0.5, (2 - m) m is already 0.75. With Boost at 0.5 as
    // well, W is 2.75 * 0.75 = 2.06, and an even horn share gives a hornGain of 0.34 and a
    // drumGain of 1.03.
    const float W = (2.5f * m_boost + 1.5f) * (2.0f - m) * m;
    const float hornGain = 0.333f * W * m_hornShare;
    const float cross = 0.4f * hornGain;
    const float drumGain = W * (1.0f - m_hornShare);
    const float dryTarget = 1.0f - m;
    if (std::fabs(dryTarget - m_dry) > 0.001f) {
        // Long blocks arrive at the target by their end. Shorter ones cover a thousandth of the
        // gap per frame, 25.6 % in 256 frames, and the next block aims again; neither can
        // overshoot.
        m_dryStep = frames > 1000 ? (dryTarget - m_dry) / static_cast<float>(frames) : (dryTarget - m_dry) * 0.001f;
    } else {
        m_dry = dryTarget;
        m_dryStep = 0.0f;
    }
    if (m_startup > 0) {
        --m_startup;
        m_hornSpeed = m_hornTarget;
        m_drumSpeed = m_drumTarget;
        if (m_hornTarget == 0.0f) {
            m_hornPhase = 2.2f;
            m_drumPhase = 0.33f;
        }
    }
    if (m_hornTarget == 0.0f) {
        // Stopped: the rotors glide to their parking places.
        const float g = std::min(static_cast<float>(frames) / R, 0.1f);
        // Past 2.3 the horn heads for 16.1 so that it goes on forwards: a glide towards 16 itself
        // would creep up without crossing, while 16.1 carries it over the wrap, after which it
        // settles at 2.2.
        m_hornPhase += m_hornPhase > 2.3f ? g * (16.1f - m_hornPhase) : g * (2.2f - m_hornPhase);
        m_drumPhase += g * (0.33f - m_drumPhase);
    }

    const float d = m_drive;
    const float b = m_boost;
    // With Drive at 0 this is 0 and y equals s; at 0.5 it is already 0.75.
    const float blend = (2.0f - d) * d;
    const float q = 0.33f * m_crossover;
    const float r = m_damping;
    // The horn filter's frequency over the rate passes 1 below 24 kHz, where its resonance
    // sharpens (and below 16 kHz it runs away); it stops at 1.
    const float k = std::min(m_crossover, 1.0f);
    const int32_t L = m_length;
    float* line = m_line.data();
    for (int32_t n = 0; n < frames; ++n) {
        if (--m_tick <= 0) {
            m_tick = 16;
            control(hornGain, drumGain);
        }
        float* frame = buffer + 2 * n;
        const float xL = frame[0], xR = frame[1];
        const float s = 2.0f * xL + 2.0f * xR;
        const float u = std::min(std::max(8.0f * d * s, -2.0f), 2.0f);
        // A soft clip whose slope, 1 - u^2 / 4, reaches zero at the clamp of +-2, so the curve
        // flattens without a corner at +-1.33.
        const float c = u - u * u * u / 12.0f;
        // Smooths the difference between the shaped and the plain signal, so the drive acts mostly
        // on lower frequencies; Drive raises m_shaper and lets more of the highs through.
        m_a += ((c - s - b * s) - m_a) * m_shaper;
        const float y = (m_a - b * s) * blend + s;
        // A low-pass after the drive to soften its harmonics; m_b settles at -y for a steady
        // input.
        m_c -= (y + m_b + m_c) * m_postDrive;
        m_b += m_postDrive * m_c;
        m_d += (m_b - m_d) * m_lowPass;
        // Adding m_d, a lower low-pass of m_b, lifts the bass to about double. m_f becomes the
        // drum's low band and e, what is left over, feeds the horn.
        const float e = m_d + m_b - m_e - m_f;
        m_e += q * e;
        m_f += q * m_e;
        // A resonant filter whose middle band m_hs is the horn's signal; less damping in r means a
        // sharper peak.
        m_hs -= (r * m_hs + m_g + e) * k;
        m_g += k * m_hs;

        line[m_write] = m_hs;
        if (--m_write < 0) {
            m_write = L - 1;
            line[L] = line[0];
        }
        const float hL = readMic(m_left);
        const float hR = readMic(m_right);
        // Each side hears the horn directly and through its own moving delay, both at that side's
        // gain, plus the drum and some of the other side's delayed horn at a fixed level.
        const float wetL = (m_hs + hL) * m_left.gain + m_f * m_drumB + hR * cross;
        const float wetR = (m_hs + hR) * m_right.gain + m_f * m_drumA + hL * cross;
        // Adding diff on one side and taking it off the other leaves the sum unchanged. With
        // m_width at 0.5, wet values of 1 and 0 both become 0.5, which is mono.
        const float diff = (wetR - wetL) * m_width;
        frame[0] = xL * m_dry + wetL + diff;
        frame[1] = xR * m_dry + wetR - diff;
        m_dry += m_dryStep;
        m_left.gain += m_left.gainStep;
        m_right.gain += m_right.gainStep;
    }
    for (float* s : {&m_a, &m_b, &m_c, &m_d, &m_e, &m_f, &m_hs, &m_g})
        fxblocks::flush(*s);
}

} // namespace organ
