/*
 * Arithmetic on musical time and notes: groove offsets, scale correction, song sync, loop wrapping
 * and conversion to samples. Positions and lengths are in quarter notes until beatsToSamples turns
 * them into sample counts. The functions keep no state of their own; the random source and the
 * master curve come from the caller, and grooveDisplay shows the usual path, fetching the curve
 * once and passing it to grooveOffset for each step.
 */
#include "engine/core/timing/SequencerTiming.h"

#include "framework/FourCC.h"
#include "framework/vqDSP.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6::SequencerTiming {

namespace {
// The groove curves of "Laid Back" and "Ahead" at the sixteenths of a bar, and the first
// step again at the end so that the last sixteenth interpolates towards it.
const float kLaidBack[17] = {0.4f, 0.3f,  0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f,
                             0.3f, 0.15f, 0.25f, 0.3f,  0.2f, 0.0f, 0.2f, 0.4f};
const float kAhead[17] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f,  0.3f, 0.2f, 0.3f, 0.2f,
                          0.3f, 0.1f,  0.3f, 0.3f, 0.35f, 0.2f, 0.3f, 0.4f};
// Scale degree of each semitone above the key note: two semitones share a degree where
// the scale has a whole step.
const int32_t kDegree[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};
// Well inside the int32_t range, so a value clamped to it can be cast.
constexpr double kMaxSamples = 1.0e9;
} // namespace

// The remainder of a negative note is negative, hence the second step: -1 gives -1 + 12 = 11.
int32_t pitchClass(int32_t note) { return ((note % 12) + 12) % 12; }

float foldBarLength(double beats)
{
    // Zero would double and infinity halve for ever in the loops below. Valid lengths end within 2
    // to 7: 12 becomes 6, 1.5 becomes 3, and 7 stays.
    if (!(beats > 0.0) || !std::isfinite(beats))
        return 4.0f;
    while (beats > 7.0)
        beats *= 0.5;
    while (beats < 2.0)
        beats *= 2.0;
    return static_cast<float>(beats);
}

float swingStep(int32_t mode)
{
    switch (mode) {
    case GrooveSwing32: return 0.125f;
    case GrooveSwing16: return 0.25f;
    case GrooveSwing8: return 0.5f;
    case GrooveSwing4: return 1.0f;
    default: return 0.0f;
    }
}

const float* masterGroove(vqDSP_Parent* owner, float (&curve)[16])
{
    int32_t length = 0;
    const void* answer = owner ? owner->getData(vesk::fourCC("mgrv"), &length) : nullptr;
    // An answer of another size is refused, as the copy reads exactly 16 floats.
    if (!answer || length != static_cast<int32_t>(sizeof curve))
        return nullptr;
    std::memcpy(curve, answer, sizeof curve);
    return curve;
}

void grooveDisplay(vqDSP_Parent* owner, int32_t mode, float depth, double barLength, Random15& random, float (&out)[16])
{
    float curve[16];
    const float* master = masterGroove(owner, curve);
    for (int32_t i = 0; i < 16; ++i)
        out[i] = grooveOffset(mode, 0.25 * i, barLength, master, random) * depth;
}

float grooveOffset(int32_t mode, double t, double barLength, const float* master, Random15& random)
{
    if (!std::isfinite(t))
        return 0.0f;
    switch (mode) {
    case GrooveMaster:
    case GrooveLaidBack:
    case GrooveAhead: {
        // Position in the bar counted in sixteenths; a bar beyond 4 quarter notes starts the 16
        // steps over. For t = 5.1 in a bar of 4, u is 4.4, so GrooveLaidBack gives 0.2 * (0.6 *
        // 0.3 + 0.4 * 0.2) = 0.052.
        const double u = positiveMod(positiveMod(t, barLength) * 4.0, 16.0);
        const int32_t k = static_cast<int32_t>(u) & 15;
        const double f = u - k;
        if (mode == GrooveMaster) {
            if (!master)
                return 0.0f;
            // The master curve has no 17th entry, so its last step wraps to the first by the
            // modulo.
            return static_cast<float>((1.0 - f) * master[k] + f * master[(k + 1) % 16]);
        }
        const float* table = mode == GrooveLaidBack ? kLaidBack : kAhead;
        return static_cast<float>(0.2 * ((1.0 - f) * table[k] + f * table[k + 1]));
    }
    case GrooveSwing32:
    case GrooveSwing16:
    case GrooveSwing8:
    case GrooveSwing4: {
        // The offset rises from 0 to a third of s in the middle of each pair of steps and falls
        // back to 0. With s = 0.25, the second sixteenth moves by 0.083 to 0.333, the triplet
        // position.
        const double s = swingStep(mode);
        const double b = positiveMod(t, 2.0 * s);
        if (b < s)
            return static_cast<float>(0.333333 * b);
        return static_cast<float>((1.0 - (b - s) / s) * s * 0.333333);
    }
    case GrooveRandom: return random.unit() * 0.05f;
    default: return 0.0f;
    }
}

int32_t scaleCorrect(int32_t p, int32_t transposition, int32_t kind, int32_t root)
{
    const int32_t r = p + transposition;
    if (kind != ScaleMajor && kind != ScaleMinor)
        return r;
    const int32_t c = pitchClass(r - root);
    const int32_t degree = kDegree[pitchClass(p)];
    const bool major = kind == ScaleMajor;
    // Both neighbours of these semitones are in the scale, so either direction is valid; the
    // degree of the untransposed note picks one. In major on root 0, 60 + 3 = 63 goes down to 62,
    // but 61 + 2 = 63 goes up to 64.
    if ((major && (c == 1 || c == 3 || c == 6 || c == 8 || c == 10)) || (!major && (c == 1 || c == 6)))
        return kDegree[pitchClass(p + 1)] == degree ? r + 1 : r - 1;
    if (!major && (c == 4 || c == 9 || c == 11))
        return kDegree[pitchClass(p - 1)] == degree ? r - 1 : r + 1;
    return r;
}

double syncPosition(int32_t mode, bool start, double songPhase, double position, double barLength, double loopStart,
                    double loopEnd)
{
    if (!std::isfinite(songPhase))
        songPhase = 0.0;
    const double bar = barLength > 0.0 && std::isfinite(barLength) ? barLength : 4.0;
    switch (mode) {
    case SyncBar: {
        double span = bar;
        const double loop = loopEnd - loopStart;
        // A loop shorter than a bar or longer than 16 leaves the bar as the span.
        if (loop >= bar && loop <= 16.0)
            span = loop;
        const double phase = positiveMod(songPhase, span);
        // A start up to 0.02 early counts as just before the loop start, not as its end: phase
        // 3.99 of 4 gives loopStart - 0.01, which wrapIntoLoop tolerates.
        return phase > span - 0.02 ? phase - span + loopStart : phase + loopStart;
    }
    case SyncBeat: {
        const double phase = positiveMod(songPhase, bar);
        // While running, the whole bars of the position are kept and only the phase follows the
        // song: position 9.3, bar 4 and phase 1.5 give 9.5.
        if (!start)
            return phase + bar * std::trunc(std::isfinite(position) ? position / bar : 0.0);
        return phase > bar - 0.02 ? phase - bar + loopStart : phase + loopStart;
    }
    case SyncSixteenth: {
        const double phase = positiveMod(songPhase, 1.0);
        if (!start)
            return phase + std::trunc(std::isfinite(position) ? position : 0.0);
        return phase > 0.98 ? phase - 1.0 + loopStart : phase + loopStart;
    }
    default: return start ? loopStart : position;
    }
}

double wrapIntoLoop(double position, double loopStart, double loopEnd)
{
    const double length = loopEnd - loopStart;
    if (!std::isfinite(position) || !(length > 0.0) || !std::isfinite(length))
        return loopStart;
    // Whole lengths are added in one step, however far off the position is: in a loop from 0 to 4,
    // -5 becomes 3. A position equal to loopEnd stays there.
    if (position < loopStart - 0.02)
        position += length * std::ceil((loopStart - 0.02 - position) / length);
    if (position > loopEnd)
        position -= length * std::ceil((position - loopEnd) / length);
    return position;
}

int32_t beatsToSamples(double beats, double samplesPerBeat)
{
    // A millionth of a sample over: positions summed block by block land a hair below the
    // exact sample and must not truncate to the one before it.
    const double s = beats * samplesPerBeat + 1e-6;
    // Infinities go to the limits and NaN, which fails both comparisons, to 0.
    if (!std::isfinite(s))
        return s > 0.0 ? static_cast<int32_t>(kMaxSamples) : (s < 0.0 ? -static_cast<int32_t>(kMaxSamples) : 0);
    if (s > kMaxSamples)
        return static_cast<int32_t>(kMaxSamples);
    if (s < -kMaxSamples)
        return -static_cast<int32_t>(kMaxSamples);
    return static_cast<int32_t>(s);
}

bool validLoop(float loopStart, float loopEnd)
{
    // An empty loop is refused, so a valid one has the positive length that wrapIntoLoop needs.
    return std::isfinite(loopStart) && std::isfinite(loopEnd) && loopStart >= 0.0f && loopStart < loopEnd
           && loopEnd <= 16.0f;
}

} // namespace Vesk::Z6::SequencerTiming
