#pragma once
// The step sequencer's pattern block: eight lanes of 64 steps, exchanged byte for byte with
// the editor and the patch state (little-endian, 12480 bytes), and the tables its fields
// index. A block is held to its ranges when it is read (holdToRanges); the readers still go
// through the clamped accessors below, so no field can index outside a table or the step
// array whoever wrote it.

#include <cstdint>

namespace Vesk::Z6::StepSeq {

constexpr int32_t kLanes = 8;
constexpr int32_t kSteps = 64;
constexpr int32_t kPatterns = 12;
constexpr int32_t kStepLengths = 6;
constexpr int32_t kGates = 25;
constexpr int32_t kChords = 26;
constexpr int32_t kChordNotes = 6;

enum LaneType : int32_t { NoteLane = 0, AutomationLane = 1 };

struct Step {
    int32_t flags = 0;     // bit 0: on
    int32_t transpose = 0; // semitones -24..+24 (automation lanes: carried into the event)
    int32_t velocity = 100;
    int32_t chord = 0;  // 0 single note, 1..26 a row of the chord table
    int32_t gate = 6;   // index into the gate table
    float value = 0.0f; // automation lanes: -1..+1

    bool on() const { return (flags & 1) != 0; }
};
static_assert(sizeof(Step) == 24);

struct Lane {
    int32_t on = 0; // 1 when any step is on
    int32_t type = AutomationLane;
    int32_t stepLength = 2;
    int32_t pendulum = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 16; // one past the last step of the loop
    Step steps[kSteps];

    // Clamped readings: what playback and the display use.
    int32_t lengthIndex() const
    {
        return stepLength < 0 ? 0 : (stepLength >= kStepLengths ? kStepLengths - 1 : stepLength);
    }
    // A loop of at least one step inside 0..64.
    int32_t firstStep() const { return loopStart < 0 ? 0 : (loopStart > kSteps - 1 ? kSteps - 1 : loopStart); }
    int32_t endStep() const
    {
        const int32_t s = firstStep();
        return loopEnd <= s ? s + 1 : (loopEnd > kSteps ? kSteps : loopEnd);
    }
    bool anyStepOn() const
    {
        for (const Step& s : steps)
            if (s.on())
                return true;
        return false;
    }
    void clearSteps()
    {
        for (Step& s : steps)
            s = Step();
    }
};
static_assert(sizeof(Lane) == 1560);

struct Pattern {
    Lane lanes[kLanes];

    // The pattern a new module holds: lane 1 notes, the others automation, all off.
    static Pattern fresh()
    {
        Pattern p;
        p.lanes[0].type = NoteLane;
        return p;
    }
};
static_assert(sizeof(Pattern) == 12480);

// Lengths in beats of the step length and gate menus, and their texts.
extern const float kStepLengthBeats[kStepLengths];
extern const char* const kStepLengthTexts[kStepLengths];
extern const float kGateBeats[kGates];
extern const char* const kGateTexts[kGates];
extern const char* const kChordNames[kChords];
// Intervals of chord k (1..26) at row k - 1; a chord note is interval - 12 above the step's note.
extern const int8_t kChordIntervals[kChords][kChordNotes];
// Semitones added to a note by scale type (0..4) and its interval above the scale's tonic.
extern const int8_t kScaleCorrection[5][12];

inline int32_t gateIndex(int32_t g) { return g < 0 ? 0 : (g >= kGates ? kGates - 1 : g); }
inline int32_t chordIndex(int32_t c) { return c < 0 ? 0 : (c > kChords ? kChords : c); }

// Every value of a block read from outside held to its range at its nearest end, as the
// accessors read it: on, pendulum and the step flags 0 or 1, step length, loop, gate and
// chord as above, transpose -24..+24, velocity 1..127, an automation value -1..+1 (0 when it
// is no number). The lane type stays as it came: a lane of any other type stands still.
void holdToRanges(Pattern& p);

} // namespace Vesk::Z6::StepSeq
