#pragma once
// Timing and pitch rules that the pattern sequencers share: where playback starts in a
// pattern when a key or the host starts it, how a position is brought back into the loop,
// the groove offsets, and the correction of a played note into a major or minor key.
//
// Times are beats (quarter notes of the pattern's own time line). Nothing here allocates;
// every function is safe on the audio thread and takes any input without looping for long
// or converting a number that does not fit.

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/base/Random15.h"

#include <cstdint>

class vqDSP_Parent;

namespace Vesk::Z6::SequencerTiming {

// The Sync parameter's entries.
enum SyncMode : int32_t { SyncBar = 0, SyncBeat = 1, SyncSixteenth = 2, SyncOff = 3 };

// The GrooveMode parameter's entries.
enum GrooveMode : int32_t {
    GrooveMaster = 0,
    GrooveSwing32 = 1,
    GrooveSwing16 = 2,
    GrooveSwing8 = 3,
    GrooveSwing4 = 4,
    GrooveLaidBack = 5,
    GrooveAhead = 6,
    GrooveRandom = 7,
};

// Scale kinds of the scale correction.
enum ScaleKind : int32_t { ScaleOff = 0, ScaleMajor = 1, ScaleMinor = 2 };

using Vesk::Z6::positiveMod; // x modulo m in 0..m
// The pitch class of a note in 0..11, also for notes below zero.
int32_t pitchClass(int32_t note);

// A host bar length brought into 2..7 beats by halving or doubling; 4 for no bar length.
float foldBarLength(double beats);

// The swing step in beats of a groove mode (0 for the modes that have none).
float swingStep(int32_t mode);

// The groove delay in beats at position t of a pattern. master: the 16 steps of the master
// groove curve, or null when the owner has none (the "Master" mode then adds nothing).
float grooveOffset(int32_t mode, double t, double barLength, const float* master, Random15& random);

// The master groove curve as owner answers it for 'mgrv' (16 steps, 64 bytes), copied into
// curve so that the answer may change while a note is timed by it; curve, or null when
// there is no owner or it answers no 64-byte curve.
const float* masterGroove(vqDSP_Parent* owner, float (&curve)[16]);

// The groove as the editor draws it: the offset at each of the bar's 16 sixteenths, times
// depth, into out, the master groove from masterGroove; without one the "Master" mode
// draws a flat line. Editor thread.
void grooveDisplay(vqDSP_Parent* owner, int32_t mode, float depth, double barLength, Random15& random,
                   float (&out)[16]);

// The note p moved by transposition t and, in a major or minor scale on root, moved to
// the neighbouring scale tone; the untransposed p decides the direction, so that the
// correction keeps the degree the note has in the pattern.
int32_t scaleCorrect(int32_t p, int32_t transposition, int32_t kind, int32_t root);

// Where playback goes in the pattern. songPhase: host song position minus bar start,
// times the speed factor. start: playback (re)starts; else a running pattern is switched
// and keeps its phase. The phase within the span (not the position in the pattern) decides
// whether the start falls just before the next span and moves back by one.
double syncPosition(int32_t mode, bool start, double songPhase, double position, double barLength, double loopStart,
                    double loopEnd);

// A position brought into loop start - 0.02 .. loop end by whole loop lengths, in one step
// whatever the distance; the loop start for a position that is no number or a loop that
// has no length.
double wrapIntoLoop(double position, double loopStart, double loopEnd);

// A time in beats as a whole number of samples (truncated), kept within +-10^9 samples.
int32_t beatsToSamples(double beats, double samplesPerBeat);

// A loop that playback can run: 0 <= start < end <= 16, both finite.
bool validLoop(float loopStart, float loopEnd);

} // namespace Vesk::Z6::SequencerTiming
