/*
 * Computes tempo-syncable echoes in place on interleaved stereo buffers: a mono-fed line with two
 * taps, the same line with four allpass sections at its head, a two-channel line with straight or
 * crossed feedback, and one whose echoes are scaled by an envelope of the input. Slot laws and
 * tempo changes turn the settings into whole-frame tap delays; process picks them up at its next
 * block and crossfades from the old reads to the new. The writer walks downward through a ring, so
 * what stands d entries above it is d frames old. init has to run before process, since it sizes
 * the line, sets the rate the laws compute with, and only then runs them.
 */
#include "organ/chain/fx/FX_Delay.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"
#include "organ/voice/TempoDivisions.h"

#include <cmath>
#include <cstdio>

namespace organ {

using fxblocks::down;
using fxblocks::wrap;

namespace {

// Loop low-pass of HF Damp h: wide open from 0.98 up.
float loopDamping(float h, float rate)
{
    // A coefficient of 1 makes the one-pole step s += 1 * (x - s) land on x, so the filter passes
    // its input unchanged.
    return h >= 0.98f ? 1.0f : fxblocks::cubicCoefficient(5000.0f, 95000.0f, h, rate);
}

void balanceText(float v, char* text)
{
    // Names the side with the shorter tap and its factor, by the same arithmetic as
    // DelayTaps::map: 0.25 gives "L x 0.75", 0.75 gives "R x 0.75", and the middle reads "R x
    // 1.00".
    if (v < 0.5f)
        std::snprintf(text, FX::kTextCapacity, "L x %.2f", static_cast<double>(v + 0.5f));
    else
        std::snprintf(text, FX::kTextCapacity, "R x %.2f", static_cast<double>(1.5f - v));
}

// Delay text: a tempo division when synced, else seconds of the free fraction.
void delayText(float sync, float time, float seconds, char* text)
{
    // The test at 0.5 and the argument 1 - time have to match DelayTaps::map, or the text would
    // name another division than the one the taps take.
    if (sync > 0.5f)
        tempoDivisionName(text, 1.0f - time);
    else
        std::snprintf(text, FX::kTextCapacity, "%.3f s", static_cast<double>(seconds));
}

const char* const kSyncStates[2] = {"OFF", "ON"};
// Exactly 0.5 counts as off, as in delayText and DelayTaps::map.
int32_t syncStep(float sync) { return sync > 0.5f ? 1 : 0; }

// At v = 0.5 both gains are 0.75; at 0 only the dry signal is left, at 1 only the wet.
constexpr const char* kGlidedMix = "read at every block: the wet and dry gains glide toward 2 v - v^2 and 1 - v^2";
constexpr const char* kTapTime = "shows (0.999 v^2 + 0.001) of the line's length in s (a note length while synced); "
                                 "the longer tap takes the whole samples below that share of the line, up to 2 "
                                 "short (45 us at 44.1 kHz): at 0 the text rounds 1.5 ms up to 0.002 s";
constexpr const char* kTapBalance = "shows the shorter tap's factor, v + 0.5 below the middle and 1.5 - v above; that "
                                    "tap takes the whole samples below the factor times the longer, up to one short "
                                    "(6e-5 of it at the default delay at 44.1 kHz)";
constexpr const char* kLoopDamping = "shows 100 (1 - v) %, the loop's one-pole low-pass stands at (5000 + 95000 v^3) "
                                     "/ 2 pi Hz, wide open from v = 0.98: 0.8 kHz at 0, 2.7 kHz in the middle";

// Gain ramp towards a target: 1/1000 of the way per frame in short blocks, the whole way
// over a block of more than 1000 frames; within 0.001 it snaps.
float rampStep(float& current, float target, int32_t frames)
{
    // Returns the step the caller adds at each frame; the caller keeps the value it arrives at,
    // and the next block measures the distance anew. With 0.5 to go, a block of 256 frames steps
    // by 0.0005 and covers 0.128, leaving 0.372 for the blocks that follow.
    const float distance = target - current;
    if (std::fabs(distance) > 0.001f)
        return frames <= 1000 ? distance * 0.001f : distance / static_cast<float>(frames);
    // The snap writes to the caller's gain, so the approach, which shrinks with the distance,
    // comes to an end at the exact target.
    current = target;
    return 0.0f;
}

// The read the longer of two taps gives, the right one on a tie, gain times the line's: what
// the line feeds back. a and c are the left and the right taps' reads. Past the middle,
// Balance moves the longer tap from one side to the other at the same delay; a fade from
// taps on one side of the middle to taps on the other fades from the old longer tap's read to
// the new one's, where feeding back either side's tap would switch to a tap that is the
// shorter one at one end of the fade, a click at the middle of a swept Balance.
template <class Fade, class Read>
float longerTapRead(const Fade& fade, Read at, int32_t oldLeft, int32_t oldRight, int32_t nowLeft, int32_t nowRight,
                    float gain, float a, float c)
{
    // The comparison is strict, so equal delays pick the right tap, as fromLeft does in the loops
    // that run without a fade.
    const bool fromLeft = nowLeft > nowRight;
    // With the longer tap on the same side before and after, a or c already is its faded read,
    // gain included, and needs no further reading.
    if (fromLeft == (oldLeft > oldRight))
        return fromLeft ? a : c;
    // The sides have changed, so the two longer delays are faded directly. Going from left 1000,
    // right 800 to left 800, right 1000 reads 1000 at both ends, and the feedback stays steady
    // while the audible taps cross. The gain is applied here because at() returns the bare line,
    // whereas a and c come in already scaled.
    return gain * fade.read(at, std::max(nowLeft, nowRight), std::max(oldLeft, oldRight));
}

// The diffuser's four section delays for the spread l: 0.4 Diffusion^2 of the shorter tap.
void diffuserDelays(float l, int32_t* delays)
{
    // The + 1 keeps a section at one frame or more even when the spread is 0. A spread of 1000
    // gives 375, 283, 731 and 1001 frames, 2390 in all.
    delays[0] = static_cast<int32_t>(0.3747f * l) + 1;
    delays[1] = static_cast<int32_t>(0.2823f * l) + 1;
    delays[2] = static_cast<int32_t>(0.7309f * l) + 1;
    delays[3] = static_cast<int32_t>(l) + 1;
}

// Where a tap of the diffused line at delay d reads, from the write position. The sections
// stand in a row at the head of the line, each passing its output on to the next; a tap
// within a section's span hears what that section took in d frames after the line's input,
// and one behind the span hears the last section's output as long after it as the span
// falls short of d.
int32_t tapPlace(const fxblocks::AllpassRegions& sections, const int32_t* delays, int32_t d)
{
    // span adds up the delays of the sections passed so far. With delays 375, 283, 731 and 1001, a
    // tap at 500 lands 125 frames into the second section, and one at 3000 lands 610 entries
    // behind sections.end().
    int32_t span = 0;
    for (int32_t j = 0; j < sections.count; ++j) {
        // The comparison includes equality, so a tap exactly as long as the span is read in the
        // section. A place behind the span is therefore at least one entry past end(), which
        // matters because the loop reads its taps before it writes the entry at end() for the
        // current frame.
        if (d <= span + delays[j])
            return sections.start[j] + std::max(d - span, 0);
        span += delays[j];
    }
    return sections.end() + d - span;
}

} // namespace

// Turns Sync, Time and Balance into two whole-frame delays within 0 .. length - 1. fraction is
// written only in the free case and keeps its last value while synced, when the text shows a
// division instead.
void DelayTaps::map(float sync, float time, float balance, float samplesPerBeat, int32_t length)
{
    // Without a line there is nothing to fit a delay into.
    if (length < 2) {
        left = right = 0;
        return;
    }
    // A ring of length entries can reach back length - 1 frames without meeting the entry about to
    // be overwritten.
    const float longest = static_cast<float>(length - 1);
    float d;
    if (sync <= 0.5f) {
        // The square gives short delays more of the knob's travel, and the 0.001 keeps the delay
        // off zero. At time 0.5 the fraction is 0.25075: on a line of 66150 entries that is 16586
        // frames.
        fraction = 0.999f * time * time + 0.001f;
        d = fraction * longest;
    } else {
        d = fxblocks::halveInto(samplesPerBeat / tempoDivisionRate(1.0f - time), longest);
    }
    d = std::min(std::max(d, 0.0f), longest);
    // One side takes the full delay d and the other a factor of 0.5 to 1 of it, so Balance only
    // shortens and cannot push a tap past the line. With d = 1000, balance 0.25 gives left 750 and
    // right 1000, and 0.75 gives left 1000 and right 750; at 0.5 both are equal.
    if (balance <= 0.5f) {
        right = static_cast<int32_t>(d);
        left = static_cast<int32_t>((balance + 0.5f) * d);
    } else {
        left = static_cast<int32_t>(d);
        right = static_cast<int32_t>((1.5f - balance) * d);
    }
    left = std::min(std::max(left, 0), length - 1);
    right = std::min(std::max(right, 0), length - 1);
}

// ---------------------------------------------------------------------------------------
// FX_Delay, FX_LongDel, FX_DiffuserDel

const FX_Delay::Slots& FX_Delay::slotList()
{
    // Sync, Time and Balance share one law because the two taps depend on all three; setting one
    // of them maps both taps again.
    constexpr auto taps = [](FX_Delay& m, float) { m.mapTaps(); };
    static constexpr Slots kSlots{
        "Delay",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly(kGlidedMix),
        Param(Sync, nullptr, FXKindSync, 0.0f)
            .law(taps)
            .appliedChoice([](const FX_Delay& m, float) { return syncStep(m.paramValue[Sync]); }, kSyncStates),
        Param(Time, "Delay", FXKindRate, 0.5f)
            .law(taps)
            .text([](const FX_Delay& m, float, char* text) {
                // Multiplies by m_maxDelay and not by a constant, so that FX_LongDel, which
                // changes that member, shows its own seconds through the same slot list.
                delayText(m.paramValue[Sync], m.paramValue[Time], m.m_taps.fraction * m.m_maxDelay, text);
            })
            .ownCurve(kTapTime),
        Param(Feedback, nullptr, FXKindFeedback, 0.5f)
            .law([](FX_Delay& m, float v) { m.m_feedback = 0.995f * v; })
            .ownCurve("shows 100 v %, the longer tap feeds back 99.5 v %: 0.5 point less at 1"),
        Param(Balance, "Balance", FXKindNone, 0.5f)
            .law(taps)
            .text([](const FX_Delay& m, float, char* text) { balanceText(m.paramValue[Balance], text); })
            .ownCurve(kTapBalance),
        Param(HFDamp, nullptr, FXKindHFDamp, 1.0f)
            .law([](FX_Delay& m, float v) { m.m_damp = loopDamping(v, m.sampleRate); })
            .ownCurve(kLoopDamping),
        Param(Diffusion, "", FXKindNone, 0.5f)
            .nameBy([](const FX_Delay& m) { return m.m_hasDiffusion ? "Diffusion" : ""; })
            .storedOnly("read at every block by the diffuser, which spreads its four allpasses over 0.4 v^2 of "
                        "the shorter tap; the plain delays keep it unread"),
    };
    return kSlots;
}

// A synced delay is a number of frames per division, so a new tempo maps the taps again. The loop
// then fades to the new places and does not jump there.
void FX_Delay::setTempo(float, float quarterNotesPerSample)
{
    m_samplesPerBeat = fxblocks::samplesPerBeat(quarterNotesPerSample, m_samplesPerBeat);
    mapTaps();
}

void FX_Delay::init(float rate)
{
    // A rate of zero or less keeps the one already set; the lengths and coefficients below are
    // computed from that.
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_write = 0;
    m_state = 0.0f;
    // The minimum of 2 entries keeps the line above the size at which DelayTaps::map gives up and
    // sets both taps to 0.
    m_length = std::max(static_cast<int32_t>(sampleRate * m_maxDelay), 2);
    // The diffuser's regions hold its sections' delays at the longest shorter tap and full
    // Diffusion, ahead of a line as long as the plain one.
    int32_t regions = 0;
    if (m_hasDiffusion) {
        int32_t longest[4];
        // The spread used here is the largest takeDiffusedReads can ask for: 0.4 of a shorter tap
        // that stands at the far end of the line, with Diffusion at 1. Raising the 0.4 in one
        // place only would make the regions and the delays disagree.
        diffuserDelays(static_cast<float>(m_length - 1) * 0.4f, longest);
        m_sections.layout(0, longest, 4);
        std::fill(m_sections.gain, m_sections.gain + 4, 0.5f);
        regions = m_sections.end();
    }
    // The regions are added to the plain length, so the longest tap still finds its place behind
    // the sections. runDiffused wraps at this full size, run at m_length.
    fxblocks::sizeAndClear(m_line, m_length + regions);
    // Runs after the rate and the length are set, because the damping law divides by the rate and
    // the tap law fits the delays to the line.
    applyAll();
    m_reading.setRate(sampleRate);
    m_reading.rest();
    m_diffusedFade.setRate(sampleRate);
    m_diffusedFade.rest();
    // The gains start on their targets; otherwise the first blocks would ramp in from whatever an
    // earlier run left.
    const float m = paramValue[Mix];
    m_wet = 2.0f * m - m * m;
    m_dry = 1.0f - m * m;
}

void FX_LongDel::init(float rate)
{
    // Has to precede FX_Delay::init, which sizes the line from m_maxDelay.
    m_maxDelay = 4.01f;
    FX_Delay::init(rate);
}

// The plain loop. process has already made sure that there is a line, a buffer and at least one
// frame.
void FX_Delay::run(float* buffer, int32_t frames)
{
    const float m = paramValue[Mix];
    // Both ramps are taken once a block, and the gains reached are stored at the end for the next
    // block to go on from.
    const float wetStep = rampStep(m_wet, 2.0f * m - m * m, frames);
    const float dryStep = rampStep(m_dry, 1.0f - m * m, frames);
    const int32_t L = m_length;
    const int32_t ld = m_taps.left;
    const int32_t rd = m_taps.right;
    const bool fromLeft = ld > rd; // the longer tap feeds back; the right one on a tie

    float* line = m_line.data();
    float s = m_state;
    float wet = m_wet, dry = m_dry;
    int32_t w = m_write;
    const bool fading = m_reading.follow(tapsOf(m_taps));
    // Captures w by reference, so the same lambda follows the writer as it moves down, and d keeps
    // meaning frames of delay.
    const auto at = [&](int32_t d) { return line[wrap(w + d, L)]; };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        // The inputs are copied first because the outputs overwrite the same two entries of the
        // buffer before the line takes its input.
        const float xL = frame[0];
        const float xR = frame[1];
        float a, c, fed;
        if (fading) {
            m_reading.begin(tapsOf(m_taps));
            const TapPair &now = m_reading.now, &old = m_reading.old;
            a = m_reading.read(at, now.left, old.left);
            c = m_reading.read(at, now.right, old.right);
            fed = longerTapRead(m_reading, at, old.left, old.right, now.left, now.right, 1.0f, a, c);
            m_reading.end();
        } else {
            a = line[wrap(w + ld, L)];
            c = line[wrap(w + rd, L)];
            fed = fromLeft ? a : c;
        }
        frame[0] = a * wet + xL * dry;
        frame[1] = c * wet + xR * dry;
        wet += wetStep;
        dry += dryStep;
        // One-pole low-pass over the mean of both inputs plus the feedback: with s = 0, m_damp =
        // 0.1, inputs 1 and 0 and no echo yet, s becomes 0.05. The 1e-8 keeps the state from
        // decaying into denormal numbers during silence. The feedback stays at or below 0.995, so
        // the loop dies away.
        s += m_damp * ((xL + xR) * 0.5f + m_feedback * fed + 1e-8f - s);
        // Written after the taps are read, so a delay of 1 is the previous frame's value.
        line[w] = s;
        w = down(w, L);
    }
    m_state = s;
    m_wet = wet;
    m_dry = dry;
    m_write = w;
}

// Works out the six read places of a block, four section delays and two tap places, and hands them
// to the fade as one set, so that sections and taps move together. Returns whether a fade is
// running.
bool FX_Delay::takeDiffusedReads()
{
    const float d = paramValue[Diffusion];
    int32_t delays[4];
    // Follows the shorter tap so that the sections' span stays near or below it. For a shorter tap
    // of 10000 frames and full Diffusion the spread is 4000 and the delays are 1499, 1130, 2924
    // and 4001, together 9554.
    diffuserDelays(static_cast<float>(std::min(m_taps.left, m_taps.right)) * 0.4f * d * d, delays);
    // The fitted delays are stored for the sections and also passed to tapPlace. Using the
    // unfitted ones there would misplace the taps against the sections that really run.
    for (int32_t j = 0; j < 4; ++j)
        delays[j] = m_diffusedReads.d[j] = m_sections.fit(j, delays[j]);
    m_diffusedReads.d[4] = tapPlace(m_sections, delays, m_taps.left);
    m_diffusedReads.d[5] = tapPlace(m_sections, delays, m_taps.right);
    return m_diffusedFade.follow(m_diffusedReads);
}

void FX_Delay::runDiffused(float* buffer, int32_t frames)
{
    const float m = paramValue[Mix];
    m_wet = 2.0f * m - m * m;
    m_dry = 1.0f - m * m;
    // The whole ring, section regions included, unlike the m_length that run wraps at.
    const int32_t L = static_cast<int32_t>(m_line.size());
    const bool fromLeft = m_taps.left > m_taps.right; // the longer tap feeds back; the right one on a tie
    const bool fading = takeDiffusedReads();
    const int32_t output = m_sections.end(); // where the last section's output enters the line
    fxblocks::ReadFadeOf<DiffusedReads>& fade = m_diffusedFade;

    float* line = m_line.data();
    float s = m_state;
    const float wet = m_wet, dry = m_dry;
    int32_t w = m_write;
    const auto at = [&](int32_t d) { return line[wrap(w + d, L)]; };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        float a, c, fed;
        if (fading) {
            fade.begin(m_diffusedReads);
            const DiffusedReads &now = fade.now, &old = fade.old;
            a = fade.read(at, now.d[4], old.d[4]);
            c = fade.read(at, now.d[5], old.d[5]);
            // Compares places and not delays; since tapPlace grows with the delay, the farther
            // place belongs to the longer tap.
            fed = longerTapRead(fade, at, old.d[4], old.d[5], now.d[4], now.d[5], 1.0f, a, c);
        } else {
            a = line[wrap(w + fade.now.d[4], L)];
            c = line[wrap(w + fade.now.d[5], L)];
            fed = fromLeft ? a : c;
        }
        frame[0] = a * wet + xL * dry;
        frame[1] = c * wet + xR * dry;
        s += m_damp * ((xL + xR) * 0.5f + m_feedback * fed + 1e-8f - s);
        // The filtered input passes through all four sections, and their result enters the line at
        // end(). A tap placed d - span entries behind that point hears it d frames after the
        // input, so the sections' delays are part of the tap's time and do not add to it.
        line[wrap(w + output, L)] = m_sections.run(line, L, w, s, fade, fading, 0, 4);
        // The sections read through the same fade, so the frame's fade step may only end after
        // they have run.
        if (fading)
            fade.end();
        w = down(w, L);
    }
    m_state = s;
    m_write = w;
}

void FX_Delay::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    // Once the tail is over no echo is left to click, so the gains and taps go straight to their
    // settings. This comes before run, which would otherwise start a ramp and a fade.
    if (tailIsOver(silent)) {
        const float m = paramValue[Mix];
        m_wet = 2.0f * m - m * m;
        m_dry = 1.0f - m * m;
        m_reading.rest();
    }
    // A true result skips the block. Past this point the block is processed and scanTailEnds
    // closes the bookkeeping with the finished buffer.
    if (fxblocks::scanTailBegins(*this, silent, frames, m_length))
        return;
    run(buffer, frames);
    fxblocks::scanTailEnds(*this, silent, buffer, frames, m_length);
}

void FX_DiffuserDel::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    // Rests the fade of the diffused reads, the one runDiffused follows; m_reading plays no part
    // in this process.
    if (tailIsOver(silent))
        m_diffusedFade.rest();
    if (fxblocks::scanTailBegins(*this, silent, frames, m_length))
        return;
    runDiffused(buffer, frames);
    fxblocks::scanTailEnds(*this, silent, buffer, frames, m_length);
}

// ---------------------------------------------------------------------------------------
// FX_StereoDel

const FX_StereoDel::Slots& FX_StereoDel::slotList()
{
    constexpr auto taps = [](FX_StereoDel& m, float) { m.mapTaps(); };
    static constexpr Slots kSlots{
        "Stereo Delay",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly("read at every block: the wet gain 2 v - v^2, the dry 1 - v^2"),
        Param(Sync, nullptr, FXKindSync, 0.0f)
            .law(taps)
            .appliedChoice([](const FX_StereoDel& m, float) { return syncStep(m.paramValue[Sync]); }, kSyncStates),
        Param(Time, "Delay", FXKindRate, 0.5f)
            .law(taps)
            .text([](const FX_StereoDel& m, float v, char* text) {
                // The 1.5 is the line's length in seconds and has to agree with the one in init,
                // or the text would show the wrong time.
                delayText(m.paramValue[Sync], v, m.m_taps.fraction * 1.5f, text);
            })
            .ownCurve(kTapTime),
        Param(Feedback, nullptr, FXKindFeedback, 0.75f)
            .law([](FX_StereoDel& m, float v) { m.m_e = 1.98f * v - 0.99f; })
            .text([](const FX_StereoDel&, float v, char* text) {
                if (v >= 0.5f)
                    std::snprintf(text, kTextCapacity, "L/R %.0f%%", static_cast<double>((v - 0.5f) * 200.0f));
                else
                    std::snprintf(text, kTextCapacity, "R/L %.0f%%", static_cast<double>((0.5f - v) * 200.0f));
            })
            .ownCurve("shows |200 v - 100| %, straight above the middle and crossed below, feeds back 99 % of "
                      "it, 1 point less at the ends; straight, Balance raises one side's toward its square root"),
        Param(Balance, "Balance", FXKindNone, 0.5f)
            .law(taps)
            .text([](const FX_StereoDel&, float v, char* text) { balanceText(v, text); })
            .ownCurve(kTapBalance),
        Param(HFDamp, nullptr, FXKindHFDamp, 1.0f)
            .law([](FX_StereoDel& m, float v) { m.m_damp = loopDamping(v, m.sampleRate); })
            .ownCurve(kLoopDamping),
    };
    return kSlots;
}

void FX_StereoDel::setTempo(float, float quarterNotesPerSample)
{
    m_samplesPerBeat = fxblocks::samplesPerBeat(quarterNotesPerSample, m_samplesPerBeat);
    mapTaps();
}

void FX_StereoDel::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_write = 0;
    m_stateLeft = m_stateRight = 0.0f;
    m_length = std::max(static_cast<int32_t>(sampleRate * 1.5f), 2);
    // Two interleaved channels, left at the even entries and right at the odd ones. m_length, w
    // and the taps count frames, so every index into the line is doubled.
    fxblocks::sizeAndClear(m_line, 2 * m_length);
    applyAll();
    m_reading.setRate(sampleRate);
    m_reading.rest();
}

void FX_StereoDel::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_reading.rest();
    if (fxblocks::scanTailBegins(*this, silent, frames, m_length))
        return;
    mapTaps(); // Balance is read again at every block
    const float m = paramValue[Mix];
    const float wet = 2.0f * m - m * m;
    const float dry = 1.0f - m * m;
    const float g = std::fabs(m_e);
    const bool straight = m_e > 0.0f;
    float gL = g, gR = g;
    if (straight) {
        const float u = paramValue[Balance] - 0.5f;
        // Evens out the decay of the two sides. At either end of Balance the shorter tap is half
        // the longer, so it goes round twice in the same time, and twice the square root of g
        // makes g. In between the gain is blended: g = 0.49 with u = 0.25 gives 0.595. Since g is
        // below 1, so is its root.
        const float raised = g + (std::sqrt(g) - g) * 2.0f * std::fabs(u);
        // Above the middle the right tap is the shorter one, below it the left, as DelayTaps::map
        // assigns them.
        if (u > 0.0f)
            gR = raised;
        else
            gL = raised;
    }
    const int32_t L = m_length;
    const int32_t ld = m_taps.left, rd = m_taps.right;
    float* line = m_line.data();
    int32_t w = m_write;
    float sL = m_stateLeft, sR = m_stateRight;
    const bool fading = m_reading.follow(tapsOf(m_taps));
    const auto atLeft = [&](int32_t d) { return line[2 * wrap(w + d, L)]; };
    const auto atRight = [&](int32_t d) { return line[2 * wrap(w + d, L) + 1]; };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        float aL, aR;
        if (fading) {
            m_reading.begin(tapsOf(m_taps));
            aL = m_reading.read(atLeft, m_reading.now.left, m_reading.old.left);
            aR = m_reading.read(atRight, m_reading.now.right, m_reading.old.right);
            m_reading.end();
        } else {
            aL = line[2 * wrap(w + ld, L)];
            aR = line[2 * wrap(w + rd, L) + 1];
        }
        float inL, inR;
        if (straight) {
            inL = xL + aL * gL;
            inR = xR + aR * gR;
            frame[0] = aL * wet + xL * dry;
            frame[1] = aR * wet + xR * dry;
        } else {
            // Crossed, each side feeds on the other's echo and also plays it. A click on the left
            // is heard first on the right after the left delay, then on the left after the right
            // delay on top of that.
            inL = xL + aR * g;
            inR = xR + aL * g;
            frame[0] = aR * wet + xL * dry;
            frame[1] = aL * wet + xR * dry;
        }
        sL += m_damp * (inL - sL);
        sR += m_damp * (inR - sR);
        line[2 * w] = sL + 1e-8f;
        line[2 * w + 1] = sR + 1e-8f;
        w = down(w, L);
    }
    m_write = w;
    m_stateLeft = sL;
    m_stateRight = sR;
    fxblocks::scanTailEnds(*this, silent, buffer, frames, m_length);
}

// ---------------------------------------------------------------------------------------
// FX_DuckDelay

const FX_DuckDelay::Slots& FX_DuckDelay::slotList()
{
    constexpr auto taps = [](FX_DuckDelay& m, float) { m.mapTaps(); };
    static constexpr Slots kSlots{
        "Ducking Delay",
        Param(Mix, nullptr, FXKindMix, 0.5f)
            .storedOnly("read at every block: the wet gain (2 v - v^2) / 2, the dry 1 - v^2"),
        Param(Sync, nullptr, FXKindSync, 0.0f)
            .law(taps)
            .appliedChoice([](const FX_DuckDelay& m, float) { return syncStep(m.paramValue[Sync]); }, kSyncStates),
        Param(Time, "Delay", FXKindRate, 0.5f)
            .law(taps)
            .text([](const FX_DuckDelay& m, float v, char* text) {
                // The 1.51 has to agree with the line length in init.
                delayText(m.paramValue[Sync], v, m.m_taps.fraction * 1.51f, text);
            })
            .ownCurve(kTapTime),
        Param(Feedback, nullptr, FXKindFeedback, 0.5f)
            .law([](FX_DuckDelay& m, float v) { m.m_feedback = 0.999f * v; })
            .ownCurve("shows 100 v %, the longer tap feeds back 99.9 v %: 0.1 point less at 1"),
        Param(Balance, "Balance", FXKindNone, 0.5f)
            .law(taps)
            .text([](const FX_DuckDelay&, float v, char* text) { balanceText(v, text); })
            .ownCurve(kTapBalance),
        // The share of the loop's low band taken out; its corner moves with it from 398 to 796 Hz.
        Param(LoDamp, "Lo Damp", FXKindNone, 0.0f)
            .law([](FX_DuckDelay& m, float v) {
                m.m_lowCutAmount = v;
                m.m_lowCut = (v + 1.0f) * 2500.0f / m.sampleRate;
            })
            .text([](const FX_DuckDelay&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%.0f %%", static_cast<double>(100.0f * v));
            })
            .applied([](const FX_DuckDelay& m, float) { return 100.0f * m.m_lowCutAmount; }),
        Param(HFDamp, nullptr, FXKindHFDamp, 1.0f)
            .law([](FX_DuckDelay& m, float v) { m.m_damp = loopDamping(v, m.sampleRate); })
            .ownCurve(kLoopDamping),
        Param(Depth, "Depth", FXKindNone, 0.0f)
            .law([](FX_DuckDelay& m, float v) {
                // The gain is offset plus envelope. At v = 0 it rises from 0 to 1 while the input
                // is loud, at 0.25 from 0.5 to 1; at 0.75 it falls from 1 to 0.5 and at 1 from 1
                // to 0. At 0.5 the target is 0 and the gain stays at 1.
                m.m_depthTarget = 1.0f - 2.0f * v;
                m.m_depthOffset = v > 0.498f ? 1.0f : 2.0f * v;
            })
            .text([](const FX_DuckDelay&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%s%.0f%%", v > 0.498f ? "Duck" : "Gate",
                              static_cast<double>(std::fabs(v - 0.5f) * 199.8f));
            })
            .ownCurve("shows Duck or Gate 199.8 |v - 0.5| %; the echoes' gain is an offset (1 ducking, 2 v "
                      "gating) plus an envelope that heads for 1 - 2 v while the input is above the threshold"),
        Param(Thresh, "Thresh", FXKindNone, 0.0f)
            .law([](FX_DuckDelay& m, float v) { m.m_threshold = v >= 0.01f ? v * v * v : 0.03f; })
            .text([](const FX_DuckDelay&, float v, char* text) {
                if (v < 0.01f)
                    std::snprintf(text, kTextCapacity, "Auto");
                else
                    fxtext::print(text, "%.1f dB", 20.0 * std::log10(static_cast<double>(v * v * v)));
            })
            .applied([](const FX_DuckDelay& m, float v) {
                return v < 0.01f ? kOwnCurve : 20.0f * std::log10(m.m_threshold);
            })
            .ownCurve("Auto stands at 0.03 of the channels' sum (-30.5 dB); with the key link the threshold "
                      "moves 20 dB up with no key held and 20 dB down while one is"),
        Param(Attack, "Attack", FXKindNone, 0.0f)
            .law([](FX_DuckDelay& m, float v) {
                // Turns a rate per second into a share per frame, which keeps the envelope's
                // timing the same at any sample rate. At v = 0 and 44.1 kHz the share is about
                // 0.0034, a time constant of 6.7 ms; at 1 it is 368 ms.
                m.m_attack = 1.0f - std::exp(-std::exp(5.0f - 4.0f * v) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the envelope moves toward its depth at exp(5 - 4 v) per second: 148/s at 0, "
                      "2.7/s at 1"),
        Param(Release, "Release", FXKindNone, 0.0f)
            .law([](FX_DuckDelay& m, float v) {
                m.m_release = 1.0f - std::exp(-std::exp(4.0f - 4.0f * v) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the envelope falls back at exp(4 - 4 v) per second: 54.6/s at 0, 1/s at 1"),
    };
    return kSlots;
}

void FX_DuckDelay::setTempo(float, float quarterNotesPerSample)
{
    m_samplesPerBeat = fxblocks::samplesPerBeat(quarterNotesPerSample, m_samplesPerBeat);
    mapTaps();
}

void FX_DuckDelay::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_write = 0;
    // With the envelope at 0 the echoes start at the gain of the offset alone.
    m_state = m_lowState = m_envelope = 0.0f;
    m_length = std::max(static_cast<int32_t>(sampleRate * 1.51f), 2);
    fxblocks::sizeAndClear(m_line, m_length);
    applyAll();
    m_reading.setRate(sampleRate);
    m_reading.rest();
}

void FX_DuckDelay::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_reading.rest();
    if (fxblocks::scanTailBegins(*this, silent, frames, m_length))
        return;
    const float m = paramValue[Mix];
    // The line takes the sum of the channels here, not their mean as in FX_Delay::run, and the
    // half makes up for it in the output.
    const float wet = (2.0f * m - m * m) * 0.5f;
    const float dry = 1.0f - m * m;
    // A held key raises the bar, no key lowers it.
    float theta = m_threshold;
    // Without a link the threshold stands as set. With one, a linked value of -9 or less
    // multiplies it by 10 and a higher one by 0.1, so Auto's 0.03 becomes 0.3 or 0.003 for the
    // whole block.
    if (m_link)
        theta *= *m_link <= -9.0f ? 10.0f : 0.1f;
    const int32_t L = m_length;
    const int32_t ld = m_taps.left, rd = m_taps.right;
    const bool fromLeft = ld > rd;
    float* line = m_line.data();
    int32_t w = m_write;
    float env = m_envelope, s = m_state, lo = m_lowState;
    const bool fading = m_reading.follow(tapsOf(m_taps));
    const auto at = [&](int32_t d) { return line[wrap(w + d, L)]; };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        // Uses the envelope as the previous frame left it, so a loud input changes the gain from
        // the next frame on. The gain scales the feedback as well as the output: an echo turned
        // down here comes back quieter on later rounds too.
        const float g = env + m_depthOffset;
        float a, c, fed;
        if (fading) {
            m_reading.begin(tapsOf(m_taps));
            const TapPair &now = m_reading.now, &old = m_reading.old;
            a = g * m_reading.read(at, now.left, old.left);
            c = g * m_reading.read(at, now.right, old.right);
            fed = longerTapRead(m_reading, at, old.left, old.right, now.left, now.right, g, a, c);
            m_reading.end();
        } else {
            a = g * line[wrap(w + ld, L)];
            c = g * line[wrap(w + rd, L)];
            fed = fromLeft ? a : c;
        }
        frame[0] = xL * dry + a * wet;
        frame[1] = xR * dry + c * wet;
        // Compares the sum of the channels, so signals of opposite sign cancel and do not open the
        // envelope. The release heads for 1e-8 and not 0, which keeps the envelope clear of
        // denormal numbers.
        if (std::fabs(xL + xR) > theta)
            env += (m_depthTarget - env) * m_attack;
        else
            env += (1e-8f - env) * m_release;
        s += m_damp * (m_feedback * fed + xL + xR - s);
        // lo follows the low band of s, and its share is taken out of what is written: at 0 the
        // line receives s itself, at 1 only what lies above the corner. The taps hear this, so the
        // low end thins further with each round.
        lo += m_lowCut * (s - lo);
        line[w] = s - lo * m_lowCutAmount;
        w = down(w, L);
    }
    // Nothing in the loop biases these two states away from zero, so they are flushed once a block
    // before they are stored.
    fxblocks::flush(s);
    fxblocks::flush(lo);
    m_write = w;
    m_envelope = env;
    m_state = s;
    m_lowState = lo;
    fxblocks::scanTailEnds(*this, silent, buffer, frames, m_length);
}

} // namespace organ
