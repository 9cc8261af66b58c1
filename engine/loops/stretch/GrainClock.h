#pragma once
// The reading half of a stretching voice: two clocks kept apart. The time position walks
// through the sample at the tempo (time rate, source frames per output sample) while the
// loop reader's heads run at the pitch (read rate). Each time the reader completes a
// crossfade, the next grain is placed by the playing mode, so the sample advances at the
// tempo whatever the pitch. Grain decisions happen only then, never per sample.
//
// Modes: Aligned grains are whole pitch periods long and start on the period mark at or
// after the time position, where the outgoing grain's waveform continues, so hand-overs keep
// the phase; with the beat analysis's slices they are also kept short before an onset and
// the grain before an onset ends on it (transients are not smeared). Synchronous lays one
// grain per source period on the period marks (formants kept, pitch set by the grain
// rate); Vocoder repeats those grains at middle C times the pitch ratio. Cyclic grains have
// a fixed length with random variation. Varispeed has no grains: the heads read straight
// through at pitch times speed.
//
// A plain record touched by the audio thread only.

#include "engine/core/base/Random15.h"
#include "engine/core/content/audio/PitchAnalysis.h"
#include "engine/loops/LoopReader.h"

#include <cstdint>

namespace Vesk::Z6 {

class BeatAnalysis;

struct GrainClock {
    enum Mode : int32_t { Automatic = -1, Aligned = 0, Synchronous = 1, Vocoder = 2, Cyclic = 3, Varispeed = 4 };

    LoopReader reader;
    double timePosition = 0.0; // source frame that corresponds to now
    double pitchMark = 0.0;    // source frame of the current period mark (synchronous modes)
    double timeRate = 1.0;
    int32_t frames = 0;     // frames of the sample
    int32_t loopEnd = 0;    // frame where the sample (or loop) ends
    int32_t loopLength = 0; // 0: one-shot
    Random15 random{1u};
    // Set before start. Automatic: aligned grains with a pitch analysis, cyclic without.
    int32_t mode = Automatic;
    const PitchAnalysis* pitchAnalysis = nullptr; // aligned and synchronous modes
    const BeatAnalysis* beats = nullptr;          // aligned mode's slices, or null
    float sampleRate = 44100.0f;                  // of the sample
    float streamRate = 44100.0f;
    // Set before each read (the voice's current values).
    float pitchRatio = 1.0f;     // P
    float formantRatio = 1.0f;   // F, synchronous modes
    float rateRatio = 1.0f;      // sample rate / stream rate
    float keepTransients = 0.0f; // 0..1, aligned mode with slices

    // Float sample data of frames x channels (1 or 2), played from frame g. grainRate is the
    // reciprocal of the grain length in source frames; pitch the ratio the heads read at.
    void start(const float* data, int32_t channels, int32_t frames, int32_t loopEndFrame, int32_t loopFrames, double g,
               double grainRate, float pitch);
    // The same for signed 16-bit data.
    void start(const int16_t* data, int32_t channels, int32_t frames, int32_t loopEndFrame, int32_t loopFrames,
               double g, double grainRate, float pitch);

    // Reads up to frames samples at read rate r into left (and right for stereo); answers how
    // many were written, fewer once a one-shot sample ended (the rest are zeroed). randomness
    // (natural-log units, 0 .. ln 2 / 2) varies each cyclic grain's length.
    int32_t read(float* left, float* right, int32_t frames, float r, double grainRate, float randomness);

    // A new loop end and length (frames) while playing: the clocks and heads are brought
    // inside it. A loop shorter than 44 frames is lengthened to 44, or dropped when it would
    // reach before frame 1.
    void updateLoop(int32_t loopEndFrame, int32_t loopFrames);

    double headPosition(int32_t index, float fraction) const
    {
        const int32_t frame = index / reader.channels; // interleaved sample to its frame
        return frame + double(fraction);
    }
    // The mode the voice plays in (Automatic resolved).
    int32_t playingMode() const { return m_mode; }

private:
    void begin(int32_t channels, int32_t frames, int32_t loopEndFrame, int32_t loopFrames, double g, double grainRate,
               float pitch, float scale);
    void schedule(double grainRate, float randomness, float r);
    void scheduleSynchronous();
    double periodAt(double x) const;
    double periodAround(double x) const;
    double wrapped(double x) const;
    void setFade(float c);

    int32_t m_mode = Cyclic;
    float m_scale = 0.5f;
    int32_t m_sliceIndex = 0;
    bool m_onsetAligned = false;
};

} // namespace Vesk::Z6
