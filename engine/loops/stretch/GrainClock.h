#pragma once
// The reading half of a stretching voice in its cyclic-grain form: two clocks kept apart. The
// time position walks through the sample at the tempo (time rate, source frames per output
// sample) while the loop reader's heads run at the pitch (read rate). Each time the reader
// completes a crossfade, the next grain starts at the time position, so the sample advances
// at the tempo whatever the pitch. Grain decisions happen only then, never per sample.
// With a pitch analysis, grains are whole periods long and start on the period mark at or
// after the time position, where the outgoing grain's waveform continues, so the hand-overs
// keep the phase and the pitch stays exact.
//
// A plain record touched by the audio thread only.

#include "engine/core/base/Random15.h"
#include "engine/core/content/PitchAnalysis.h"
#include "engine/loops/LoopReader.h"

#include <cstdint>

namespace Vesk::Z6 {

struct GrainClock {
    LoopReader reader;
    double timePosition = 0.0; // source frame that corresponds to now
    double timeRate = 1.0;
    int32_t loopEnd = 0;    // frame where the sample (or loop) ends
    int32_t loopLength = 0; // 0: one-shot
    Random15 random{1u};
    const PitchAnalysis* pitchAnalysis = nullptr; // set before start for period-aligned grains

    // Float sample data of frames x channels (1 or 2), played from frame g. grainRate is the
    // reciprocal of the grain length in source frames; pitch the ratio the heads read at.
    void start(const float* data, int32_t channels, int32_t frames, int32_t loopEndFrame, int32_t loopFrames,
               double g, double grainRate, float pitch);

    // Reads up to frames samples at read rate r into left (and right for stereo); answers how
    // many were written, fewer once a one-shot sample ended (the rest are zeroed). randomness
    // (natural-log units, 0 .. ln 2 / 2) varies each grain's length.
    int32_t read(float* left, float* right, int32_t frames, float r, double grainRate, float randomness);

    double headPosition(int32_t index, float fraction) const { return index / reader.channels + double(fraction); }

private:
    void schedule(double grainRate, float randomness, float r);
    double periodAt(double x) const;
    void setFade(float c);
};

} // namespace Vesk::Z6
