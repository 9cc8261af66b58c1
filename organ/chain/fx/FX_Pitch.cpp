/*
 * Shifts the pitch of stereo audio by writing each channel into a circular line and reading it
 * back through two crossfaded taps whose distance behind the writer drifts every sample. The slot
 * laws turn parameter values into increments, window, offset, feedback and gain targets, which
 * process picks up at its next block. Detune drives the two sides in opposite directions from one
 * value, while Pitch Shift sets each side separately and adds a delay with routed feedback. init
 * has to come first, since process returns at once while the lines are empty.
 */
#include "organ/chain/fx/FX_Pitch.h"

#include "organ/chain/fx/FX_SlotTexts.h"
#include "organ/voice/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace organ {

namespace {

// Indexed by m_routing, so the order must match Route. The letter before each arrow is the output
// fed back, the letter after it the line that receives it.
const char* const kRoutingNames[5] = {"L>L, L>R", "L>L, R>R", "No Delay", "R>L, L>R", "R>L, R>R"};
// The feedback routes, in the order of their names.
enum Route : int32_t { LeftToBoth = 0, Straight = 1, NoDelay = 2, Crossed = 3, RightToBoth = 4 };

// Playback increment of a shift value: 1 - 2^(2v - 1), so 0.5 plays at rate 1.
inline float shiftIncrement(float v) { return 1.0f - std::exp(1.38629f * v - 0.693147f); }

// Sets the per-sample step for one block. Blocks of up to 1000 frames cover only part of the gap:
// from 0 to 0.75 over 100 frames the step is 0.00075 and the block ends at 0.075, and the next
// call starts from there. Longer blocks arrive exactly at the target. Neither case overshoots, and
// a gap of 0.001 or less is closed at once.
void rampGain(float& value, float& step, float target, int32_t frames)
{
    const float difference = target - value;
    if (std::fabs(difference) > 0.001f) {
        step = frames <= 1000 ? difference * 0.001f : difference / static_cast<float>(frames);
    } else {
        value = target;
        step = 0.0f;
    }
}

// A tap plays at 1 - its increment: the shift in semitones.
float semitones(float increment) { return 12.0f * std::log2(1.0f - increment); }

void showLatency(char* text, float v) { fxtext::print(text, "%4.0f ms", 35.0 * v + 5.0); }

constexpr const char* kLatencyReason = "shows 35 v + 5 ms, the window is that cut to whole samples, up to a "
                                       "sample shorter: 374 samples at 44.1 kHz, 8.48 ms, where 8.5 ms shows as 9";
constexpr const char* kMixReason = "shows 100 v %, the wet takes 2 v - v^2 and the dry 1 - v^2: 0.75 each in the "
                                   "middle";

} // namespace

// ---------------------------------------------------------------------------------------
// The taps both members run

template <class M>
void PitchTaps<M>::setMix(float v)
{
    // Only the targets change here; process ramps the running gains toward them, so turning Mix
    // does not click.
    m_wetTarget = 2.0f * v - v * v;
    m_dryTarget = 1.0f - v * v;
}

template <class M>
void PitchTaps<M>::setLatency(float v)
{
    // Truncated to whole samples, and at least 1 because advance and tapsAt wrap and divide by it.
    // At 44.1 kHz, v = 0.5 gives 992.25, so 992.
    m_window = std::max(static_cast<int32_t>((0.035f * v + 0.005f) * this->sampleRate), 1);
}

template <class M>
void PitchTaps<M>::init(float rate)
{
    if (rate > 0.0f) {
        this->sampleRate = rate;
        this->samplePeriod = 1.0f / rate;
    }
    m_write = 0;
    m_phaseL = m_phaseR = m_lastL = m_lastR = 0.0f;
    // 1.2 s holds the farthest read: an offset of at most about 1 s plus two windows of up to 40
    // ms each. The two extra floats leave room for interpolation to read one past the end.
    const int32_t length = std::max(static_cast<int32_t>(this->sampleRate * 1.2f), 2);
    if (length != m_length || m_left.empty()) {
        m_left.assign(static_cast<size_t>(length + 2), 0.0f);
        m_right.assign(static_cast<size_t>(length + 2), 0.0f);
        m_length = length;
    } else {
        std::fill(m_left.begin(), m_left.end(), 0.0f);
        std::fill(m_right.begin(), m_right.end(), 0.0f);
    }
    // Needs the new sample rate in place, as window and delay scale with it. The gains are copied
    // afterwards so the first block starts at its targets instead of fading in.
    this->applyAll();
    m_wet = m_wetTarget;
    m_dry = m_dryTarget;
    m_offsetRead.setRate(this->sampleRate);
    m_offsetRead.rest();
}

// Moves the phase, the tap's distance in samples, around the window. A positive increment lets the
// tap fall behind, lowering the pitch; a negative one raises it. The clamp also catches a tiny
// negative phase that rounds to exactly w when w is added, and a phase left far outside after the
// window shrinks.
template <class M>
float PitchTaps<M>::advance(float& phase, float increment) const
{
    const float w = static_cast<float>(m_window);
    phase += increment;
    if (phase < 0.0f)
        phase += w;
    else if (phase >= w)
        phase -= w;
    // Out-of-range increments (never from the mappings) must not carry the taps off the line.
    phase = std::clamp(phase, 0.0f, std::nextafter(w, 0.0f));
    return phase;
}

// Blends a tap at the phase with one a full window older. At phase 0, k is 1 and only the older
// tap sounds, at distance w; as the phase nears w, k falls to 0 and only the nearer tap sounds,
// also at distance w. The phase can therefore wrap without a jump. Halfway, a = 0.5 and k =
// 0.4375.
template <class M>
float PitchTaps<M>::tapsAt(const std::vector<float>& line, float phase, int32_t offset) const
{
    const float w = static_cast<float>(m_window);
    const float a = 1.0f - phase / w;
    const float k = 2.0f * a * a - a * a * a * a;
    const int32_t whole = static_cast<int32_t>(phase);
    const float t = phase - static_cast<float>(whole);
    int32_t i1 = m_write + offset + whole;
    // One subtraction is enough, because offset plus phase stays below the line length.
    if (i1 > m_length - 1)
        i1 -= m_length;
    int32_t i2 = i1 + m_window;
    if (i2 > m_length - 1)
        i2 -= m_length;
    const float* d = line.data();
    const float q1 = d[i1] + (d[i1 + 1] - d[i1]) * t;
    const float q2 = d[i2] + (d[i2 + 1] - d[i2]) * t;
    return q1 + (q2 - q1) * k;
}

template <class M>
float PitchTaps<M>::runTap(const std::vector<float>& line, float& phase, float increment, int32_t offset) const
{
    return tapsAt(line, advance(phase, increment), offset);
}

template <class M>
void PitchTaps<M>::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_left.empty() || !buffer || frames <= 0)
        return;
    if (this->tailIsOver(silent)) {
        m_wet = m_wetTarget;
        m_dry = m_dryTarget;
        m_offsetRead.rest();
    }
    // Returning here leaves the buffer untouched and the writer and phases where they were.
    if (this->tailHasRunOut(silent, frames))
        return;
    float wetStep = 0.0f, dryStep = 0.0f;
    rampGain(m_wet, wetStep, m_wetTarget, frames);
    rampGain(m_dry, dryStep, m_dryTarget, frames);

    // Which last output feeds each line.
    const bool noDelay = m_routing == NoDelay;
    const int32_t offset = noDelay ? 0 : m_offset;
    const float feedback = noDelay ? 0.0f : m_feedback;
    if (noDelay)
        m_lastL = m_lastR = 0.0f;
    float* left = m_left.data();
    float* right = m_right.data();
    const bool fading = m_offsetRead.follow(offset);
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        float sL = m_lastL, sR = m_lastR;
        switch (m_routing) {
        case LeftToBoth: sR = m_lastL; break;
        case Crossed:
            sL = m_lastR;
            sR = m_lastL;
            break;
        case RightToBoth: sL = m_lastR; break;
        default: break;
        }
        // The writer moves downward, so higher indices are older. On wrapping, the newest element
        // 0 is copied past the end, so a tap at the last index interpolates toward its true
        // neighbour.
        if (--m_write < 0) {
            m_write = m_length - 1;
            left[m_length] = left[0];
            right[m_length] = right[0];
        }
        // Feedback takes the tap output before the wet gain, so Mix does not alter the loop.
        // Writing precedes reading, so at offset 0 a tap can reach the current sample.
        left[m_write] = xL + feedback * sL;
        right[m_write] = xR + feedback * sR;
        if (fading) {
            m_offsetRead.begin(offset);
            // Each phase advances once, outside the lambdas; inside, it would step again for every
            // offset that read evaluates.
            const float pL = advance(m_phaseL, m_incrementL), pR = advance(m_phaseR, m_incrementR);
            m_lastL = m_offsetRead.read([&](int32_t o) { return tapsAt(m_left, pL, o); });
            m_lastR = m_offsetRead.read([&](int32_t o) { return tapsAt(m_right, pR, o); });
            m_offsetRead.end();
        } else {
            m_lastL = runTap(m_left, m_phaseL, m_incrementL, offset);
            m_lastR = runTap(m_right, m_phaseR, m_incrementR, offset);
        }
        frame[0] = m_lastL * m_wet + xL * m_dry;
        frame[1] = m_lastR * m_wet + xR * m_dry;
        m_wet += wetStep;
        m_dry += dryStep;
    }
}

// ---------------------------------------------------------------------------------------
// Detune

const FX_Detune::Slots& FX_Detune::slotList()
{
    static constexpr Slots kSlots{
        "Detune",
        Param(Mix, "Mix", FXKindMix, 0.5f).law([](FX_Detune& m, float v) { m.setMix(v); }).ownCurve(kMixReason),
        Param(Detune, "Detune", FXKindRate, 0.5f)
            .law([](FX_Detune& m, float v) {
                // At v = 1, a is 1.0293, a ratio of 50 cent, giving increments of +0.0293 left and
                // -0.0285 right. Squaring v gives finer control at small settings: 0.5 yields 12.5
                // cent.
                const float a = std::exp(0.028881133f * v * v);
                m.m_incrementL = a - 1.0f;
                m.m_incrementR = 1.0f / a - 1.0f;
            })
            .text([](const FX_Detune&, float v, char* text) { fxtext::print(text, "%4.1f cent", 50.0 * v * v); })
            // A tap plays at 1 - its increment: the left a little more below the input than the
            // right above it (-51.5 and +48.6 cent at 50.0); the text shows half the interval
            // between the sides.
            .applied([](const FX_Detune& m, float) {
                return 600.0f * std::log2((1.0f - m.m_incrementR) / (1.0f - m.m_incrementL));
            }),
        Param(Latency, "Latency", FXKindDelay, 0.5f)
            .law([](FX_Detune& m, float v) { m.setLatency(v); })
            .text([](const FX_Detune&, float v, char* text) { showLatency(text, v); })
            .ownCurve(kLatencyReason),
    };
    return kSlots;
}

// ---------------------------------------------------------------------------------------
// Pitch Shift

void FX_Pitch::setTempo(float, float quarterNotesPerSample)
{
    // A stopped or absent tempo keeps the last beat length rather than an endless one.
    if (quarterNotesPerSample > 0.0f && std::isfinite(1.0f / quarterNotesPerSample))
        m_samplesPerBeat = 1.0f / quarterNotesPerSample;
    // Runs even when the tempo was rejected, using the kept beat length.
    delayMapping();
}

void FX_Pitch::delayMapping()
{
    const float t = paramValue[Delay];
    float d;
    if (paramValue[Sync] > 0.5f) {
        d = m_samplesPerBeat / tempoDivisionRate(1.0f - t);
        // Halving keeps a long note in time with the beat: 88200 samples at 44.1 kHz become 44100.
        // The loop is bounded because an infinite delay never shrinks, and the negated comparison
        // below catches both infinity and NaN.
        for (int32_t i = 0; i < 64 && d > sampleRate; ++i)
            d *= 0.5f;
        if (!(d <= sampleRate))
            d = sampleRate;
    } else {
        d = (0.999f * t * t + 0.001f) * sampleRate;
    }
    const int32_t whole = static_cast<int32_t>(std::clamp(d, 0.0f, sampleRate));
    // Backing off half a window compensates for the distance the taps add themselves. At 44.1 kHz
    // with a 220-sample window, Delay 0.5 gives 11058 samples and an offset of 10948; Delay 0
    // gives 44, shorter than the window, so the offset is 0.
    m_offset = whole < m_window ? 0 : whole - m_window / 2;
}

const FX_Pitch::Slots& FX_Pitch::slotList()
{
    // Agrees with semitones(shiftIncrement(v)), since 12 log2(2^(2v - 1)) is 24 v - 12: v = 0.75
    // shows 6.00.
    constexpr auto shift = [](const FX_Pitch&, float v, char* text) { fxtext::print(text, "%4.2f", 24.0 * v - 12.0); };
    static constexpr Slots kSlots{
        "Pitch Shift",
        Param(Mix, "Mix", FXKindMix, 0.5f).law([](FX_Pitch& m, float v) { m.setMix(v); }).ownCurve(kMixReason),
        Param(Sync, "Sync", FXKindNone, 0.0f)
            .law([](FX_Pitch& m, float) { m.delayMapping(); })
            .ownCurve("shows 100 v %, Delay follows the tempo above 50 %"),
        Param(Left, "Left", FXKindRate, 0.5f)
            .law([](FX_Pitch& m, float v) { m.m_incrementL = shiftIncrement(v); })
            .text(shift)
            .applied([](const FX_Pitch& m, float) { return semitones(m.m_incrementL); }),
        Param(Right, "Right", FXKindDelay, 0.5f)
            .law([](FX_Pitch& m, float v) { m.m_incrementR = shiftIncrement(v); })
            .text(shift)
            .applied([](const FX_Pitch& m, float) { return semitones(m.m_incrementR); }),
        Param(Latency, "Latency", FXKindNone, 0.0f)
            .law([](FX_Pitch& m, float v) { m.setLatency(v); })
            .text([](const FX_Pitch&, float v, char* text) { showLatency(text, v); })
            .ownCurve(kLatencyReason),
        Param(Delay, "Delay", FXKindNone, 0.0f)
            .law([](FX_Pitch& m, float) { m.delayMapping(); })
            .text([](const FX_Pitch& m, float v, char* text) {
                // Uses the same threshold and the same reversed 1 - v as delayMapping; change them
                // together or the text names another note.
                if (m.paramValue[Sync] > 0.5f)
                    tempoDivisionName(text, 1.0f - v);
                else
                    fxtext::print(text, "%.3f s", static_cast<double>(v * v));
            })
            .ownCurve("shows v^2 s (a note length when synced); the taps sit (0.999 v^2 + 0.001) s back less half "
                      "the window, at 0 while that is shorter than the window"),
        Param(Feedback, "Feedback", FXKindNone, 0.0f)
            .law([](FX_Pitch& m, float v) { m.m_feedback = -0.999f * v; })
            .ownCurve("shows 100 v %, feeds back -0.999 v: inverted, and 99.9 % where it shows 100 %"),
        Param(Routing, "Routing", FXKindNone, 0.0f)
            .law([](FX_Pitch& m, float v) { m.m_routing = fxtext::choice(4.9f * v, 4); })
            .text([](const FX_Pitch& m, float, char* text) { fxtext::print(text, "%s", kRoutingNames[m.m_routing]); })
            .appliedChoice([](const FX_Pitch& m, float) { return m.m_routing; }, kRoutingNames),
    };
    return kSlots;
}

// The member templates are defined in this source file, so each effect built on PitchTaps needs
// its own instantiation here to link.
template class PitchTaps<FX_Detune>;
template class PitchTaps<FX_Pitch>;

} // namespace organ
