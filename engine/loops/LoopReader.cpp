/*
 * Mixes up to four read heads over one sample into output frames, stopping early when a crossfade
 * completes or the sample ends. read checks the record once and works out the end index of each
 * pair; dispatch then picks a run built for the data type, channel count and heads in use, so the
 * loop over frames makes none of these choices. Within that loop halfStep advances a head and
 * calls wrapHead when it reaches its end. All state that outlives a call sits in the LoopReader
 * record, and the local Head objects write back to it after each read.
 */
#include "engine/loops/LoopReader.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

enum Mode { Solo, Crossfade, FourHeads };

// index is a working copy that has to be stored through headIndex, while fraction refers straight
// to the record and needs no store.
struct Head {
    int32_t index;
    float& fraction;
    int32_t step;
    int32_t end;
    int32_t number; // as wrapHead counts
};

template <class T>
inline float sampleAt(const T* d, int32_t i)
{
    // 16-bit values keep their integer scale, so the gains must bring them down.
    if constexpr (sizeof(T) == 2)
        return static_cast<float>(d[i]);
    else
        return d[i];
}

// Runs the head one half step; false when the sample ended.
template <class T, int Channels>
inline bool halfStep(LoopReader& r, Head& h, float half, const T* d, float& left, float& right)
{
    h.fraction += half;
    // One half step can cross many frames: at rate 64 half is 32. The end is tested after each
    // single frame, so a wrap happens at the end itself and the rest of the step goes on from the
    // wrapped index.
    while (h.fraction >= 1.0f) {
        h.fraction -= 1.0f;
        h.index += h.step;
        const bool reached = h.step > 0 ? h.index >= h.end : h.index <= h.end;
        if (reached) {
            // wrapHead works on the record's index, so the local copy goes out first and the moved
            // index is fetched afterwards.
            r.headIndex(h.number) = h.index;
            if (!r.wrapHead(h.number))
                return false;
            h.index = r.headIndex(h.number);
        }
    }
    const int32_t i = h.index;
    // The neighbour lies one frame on in the direction of travel, so a reverse head interpolates
    // towards earlier frames.
    const int32_t j = i + h.step;
    const float a = sampleAt(d, i);
    left += a + (sampleAt(d, j) - a) * h.fraction;
    if constexpr (Channels == 2) {
        const float b = sampleAt(d, i + 1);
        right += b + (sampleAt(d, j + 1) - b) * h.fraction;
    }
    return true;
}

template <class T, int Channels>
inline bool readHead(LoopReader& r, Head& h, float half, const T* d, float& left, float& right)
{
    left = 0.0f;
    right = 0.0f;
    const bool ok = halfStep<T, Channels>(r, h, half, d, left, right)
                    && halfStep<T, Channels>(r, h, half, d, left, right);
    r.headIndex(h.number) = h.index;
    return ok;
}

template <class T, int Channels, Mode M>
int32_t run(LoopReader& r, const T* d, float* out0, float* out1, int32_t frames, float rate, int32_t endAB,
            int32_t endCD)
{
    const float phaseStep = r.phaseRate * rate;
    // The step is added before the phase is used, so this floor makes the earliest frame of a fade
    // land on -0.5.
    if (M != Solo && r.phase < -0.5f - phaseStep)
        r.phase = -0.5f - phaseStep;
    const float half = rate * 0.5f;
    for (int32_t n = 0; n < frames; ++n) {
        float outgoing = 1.0f, incoming = 0.0f;
        if constexpr (M != Solo) {
            r.phase += phaseStep;
            // Tested before any head moves: frame n is still unwritten, and the next call can
            // carry on from there without losing a source position.
            if (r.phase >= 0.5f) {
                r.completeCrossfade(phaseStep);
                return n;
            }
            const float p = r.phase;
            // With e0 = 0.25 and o1 = 0.5, the others 0, phase -0.5 gives outgoing 0.5 and
            // incoming 0, and phase 0 gives 0.25 each.
            const float even = r.fadeEven0 + r.fadeEven2 * p * p;
            const float odd = p * (r.fadeOdd1 + r.fadeOdd3 * p * p);
            outgoing = even - odd;
            incoming = even + odd;
        }
        // Heads take their steps in the order A, B, C, D; a field may move under a wrap,
        // so each head is set up from the record when it is read.
        float aL, aR, bL = 0, bR = 0, cL = 0, cR = 0, dL = 0, dR = 0;
        Head a{r.indexA, r.fractionA, r.stepAB, endAB, 1};
        if (!readHead<T, Channels>(r, a, half, d, aL, aR))
            return n;
        if constexpr (M == FourHeads) {
            Head b{r.indexB, r.fractionB, r.stepAB, endAB, 3};
            if (!readHead<T, Channels>(r, b, half, d, bL, bR))
                return n;
        }
        if constexpr (M != Solo) {
            Head c{r.indexC, r.fractionC, r.stepCD, endCD, 2};
            if (!readHead<T, Channels>(r, c, half, d, cL, cR))
                return n;
        }
        if constexpr (M == FourHeads) {
            Head dd{r.indexD, r.fractionD, r.stepCD, endCD, 4};
            if (!readHead<T, Channels>(r, dd, half, d, dL, dR))
                return n;
        }
        float left, right = 0.0f;
        if constexpr (M == Solo) {
            const float g = r.soloGain * r.gainA;
            left = g * aL;
            right = g * aR;
        } else if constexpr (M == Crossfade) {
            left = outgoing * r.gainA * aL + incoming * r.gainC * cL;
            right = outgoing * r.gainA * aR + incoming * r.gainC * cR;
        } else {
            left = outgoing * (r.gainA * aL + r.gainB * bL) + incoming * (r.gainC * cL + r.gainD * dL);
            right = outgoing * (r.gainA * aR + r.gainB * bR) + incoming * (r.gainC * cR + r.gainD * dR);
        }
        out0[n] = left;
        if constexpr (Channels == 2)
            out1[n] = right;
    }
    return frames;
}

template <class T, int Channels>
int32_t dispatch(LoopReader& r, const T* d, float* l, float* rr, int32_t frames, float rate, int32_t endAB,
                 int32_t endCD)
{
    // A second head in either pair calls for the four-head loop even at phaseRate 0, where the
    // phase does not advance and the weights stand still.
    if (r.gainB != 0.0f || r.gainD != 0.0f)
        return run<T, Channels, FourHeads>(r, d, l, rr, frames, rate, endAB, endCD);
    if (r.phaseRate != 0.0f)
        return run<T, Channels, Crossfade>(r, d, l, rr, frames, rate, endAB, endCD);
    return run<T, Channels, Solo>(r, d, l, rr, frames, rate, endAB, endCD);
}

} // namespace

// A null left or no frames answers 0 and leaves finished alone; a missing right channel, unusable
// data, wrong steps or a head out of range answer 0 and set it. Corrections to channels and
// frameCount stay in the record.
int32_t LoopReader::read(float* left, float* right, int32_t frames, float rate)
{
    if (!left || frames <= 0)
        return 0;
    if (channels != 1 && channels != 2)
        channels = 1;
    if (channels == 2 && !right) {
        finished = 1;
        return 0;
    }
    // The heads may use no more frames than the data holds.
    const int64_t held = dataLength / channels;
    if (frameCount > held)
        frameCount = static_cast<int32_t>(held);
    if ((!floatData && !int16Data) || frameCount < 2) {
        finished = 1;
        return 0;
    }
    // The end is the first index a head may not read from, as its neighbour would lie outside.
    // With 100 stereo frames it is 198 going forward and 0 in reverse.
    const int32_t endAB = stepAB > 0 ? (frameCount - 1) * channels : 0;
    const int32_t endCD = stepCD > 0 ? (frameCount - 1) * channels : 0;
    // Steps must move whole frames: anything else would read across channels.
    if ((stepAB != channels && stepAB != -channels) || (stepCD != channels && stepCD != -channels)
        || headsOutOfRange(endAB, endCD)) {
        finished = 1;
        return 0;
    }
    // The negated test turns NaN into 0 as well as negative rates; the upper limit bounds the
    // frame loop in halfStep.
    if (!(rate >= 0.0f))
        rate = 0.0f;
    rate = std::min(rate, kMaximumRate);
    if (floatData)
        return channels == 2 ? dispatch<float, 2>(*this, floatData, left, right, frames, rate, endAB, endCD)
                             : dispatch<float, 1>(*this, floatData, left, right, frames, rate, endAB, endCD);
    return channels == 2 ? dispatch<int16_t, 2>(*this, int16Data, left, right, frames, rate, endAB, endCD)
                         : dispatch<int16_t, 1>(*this, int16Data, left, right, frames, rate, endAB, endCD);
}

// The phase keeps its overshoot: with phaseStep 0.01, 0.503 becomes -0.507, and the next frame's
// step brings it to -0.497. C, D and phaseRate stay as they are.
void LoopReader::completeCrossfade(float phaseStep)
{
    indexA = indexC;
    fractionA = fractionC;
    gainA = gainC;
    indexB = indexD;
    fractionB = fractionD;
    gainB = gainD;
    stepAB = stepCD;
    phase -= 1.0f + phaseStep;
    rangeCheck = 1;
}

bool LoopReader::wrapHead(int32_t head)
{
    if (loopLength == 0) {
        finished = 1;
        return false;
    }
    int32_t& index = headIndex(head);
    const int32_t step = head == 1 || head == 3 ? stepAB : stepCD;
    // At least one frame, so the lower bounds below never exceed the upper ones, which std::clamp
    // requires.
    const int64_t last = static_cast<int64_t>(std::max(frameCount - 1, 1)) * channels;
    // The sign of step turns the jump around. In mono with a loop of 40, a forward head at 99 goes
    // to 59 and a reverse head at 0 goes to 40. The 64-bit product cannot overflow.
    int64_t moved = static_cast<int64_t>(index) - static_cast<int64_t>(loopLength) * step;
    // Within the sample, with a neighbour to interpolate towards: a loop longer than the
    // sample must not carry a head past either end.
    if (step > 0)
        moved = std::clamp<int64_t>(moved, 0, last - channels);
    else
        moved = std::clamp<int64_t>(moved, channels, last);
    index = static_cast<int32_t>(moved);
    return true;
}

bool LoopReader::headsOutOfRange(int32_t endAB, int32_t endCD) const
{
    auto out = [](int32_t index, int32_t step, int32_t end, int32_t last) {
        if (index < 0 || index > last)
            return true;
        return step > 0 ? index >= end : index <= end;
    };
    const int32_t last = (frameCount - 1) * channels;
    const bool ab = out(indexA, stepAB, endAB, last) || (gainB != 0.0f && out(indexB, stepAB, endAB, last));
    // C is tested in just the cases where dispatch picks a loop that reads it, so stale values in
    // an unused pair do not stop a solo head.
    const bool cd = (phaseRate != 0.0f || gainB != 0.0f || gainD != 0.0f)
                    && (out(indexC, stepCD, endCD, last) || (gainD != 0.0f && out(indexD, stepCD, endCD, last)));
    return ab || cd;
}

} // namespace Vesk::Z6
