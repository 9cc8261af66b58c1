#pragma once
// The sample-reading kernel of the loop players. It reads one loaded sample (mono or
// interleaved stereo, float or signed 16-bit) at a fractional rate through up to four
// heads, wraps heads at a loop, and crossfades from an outgoing pair of heads (A, B) to an
// incoming pair (C, D). It has no policy of its own: the owning voice fills in the fields,
// calls read for a stretch of output and, whenever a call returns early, sets up the next
// segment and calls again.
//
// A head's value is the sum of two linear reads half a step apart (a two-tap average that
// softens aliasing above rate 1); owners fold the 1/2 (and 1/32768 for 16-bit data) into
// soloGain and the crossfade coefficients. A plain record embedded in a voice, touched by
// the voice's thread only.

#include <cstdint>

namespace Vesk::Z6 {

struct LoopReader {
    static constexpr float kMaximumRate = 64.0f;

    int32_t channels = 1;                                   // 1 or 2
    int32_t frameCount = 0;                                 // frames the heads may use
    int32_t loopLength = 0;                                 // frames a head jumps at a wrap; 0: the sample ends there
    int32_t indexA = 0, indexB = 0, indexC = 0, indexD = 0; // sample index (frame x channels)
    float fractionA = 0, fractionB = 0, fractionC = 0, fractionD = 0;
    int32_t stepAB = 1; // +channels forward, -channels reverse
    int32_t stepCD = 1;
    float gainA = 0, gainB = 0, gainC = 0, gainD = 0;
    float phase = -0.5f;    // crossfade phase, -0.5 .. 0.5
    float phaseRate = 0.0f; // phase advance per source frame; 0 = no crossfade
    uint8_t finished = 0;   // set when the sample ended or a head was out of range
    uint8_t rangeCheck = 1; // kept for the owners' bookkeeping; heads are checked on every call
    const float* floatData = nullptr;
    const int16_t* int16Data = nullptr; // used when floatData is null
    int64_t dataLength = 0;             // samples the data holds (frames x channels); frameCount is held to it
    // Crossfade weights: even = e0 + e2 p^2, odd = p (o1 + o3 p^2); outgoing even - odd,
    // incoming even + odd.
    float fadeEven0 = 0.5f, fadeOdd1 = 0.0f, fadeEven2 = 0.0f, fadeOdd3 = 0.0f;
    float soloGain = 0.5f;

    // Writes up to frames samples to left (and right for stereo) and answers how many: fewer
    // when a crossfade completed, when the sample ended, 0 when a head lies outside its
    // range (finished is then set). rate: source frames per output sample, 0..kMaximumRate.
    int32_t read(float* left, float* right, int32_t frames, float rate);

    // The incoming pair becomes the outgoing one; the phase drops by 1 + phaseStep.
    void completeCrossfade(float phaseStep);
    // head 1 = A, 2 = C, 3 = B, 4 = D. With loopLength 0: finished, false. Otherwise the head
    // moves back (forward heads) or ahead (reverse heads) by the loop, within the sample.
    bool wrapHead(int32_t head);
    // True when a head lies outside its pair's range (0 .. end for forward heads, its end
    // down to 0 for reverse heads); endAB and endCD as read computes them.
    bool headsOutOfRange(int32_t endAB, int32_t endCD) const;

    // The index field of a head, numbered as wrapHead counts.
    int32_t& headIndex(int32_t head) { return head == 1 ? indexA : head == 2 ? indexC : head == 3 ? indexB : indexD; }
};

} // namespace Vesk::Z6
