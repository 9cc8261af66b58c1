#pragma once
// The loop automator's pattern: twelve lanes of 32 steps, each step a value -100..+100,
// exchanged byte for byte with the editor and the patch state (little-endian, 3408 bytes;
// an older layout of 9552 bytes is still read), and the display block the module builds
// for its editor.

#include <cstdint>

namespace Vesk::Z6::Automation {

constexpr int32_t kLanes = 12;
constexpr int32_t kSteps = 32;
constexpr int32_t kStepLengths = 7;
constexpr int32_t kOldLaneSize = 796;
constexpr int32_t kOldPatternSize = kLanes * kOldLaneSize;

enum LaneFlag : int32_t { PingPong = 1, Restart = 2 };
enum StepFlag : int32_t { ActiveStep = 1, ShiftMark = 2 };

struct Step {
    int32_t flags = 0;
    float value = 0.0f;

    bool active() const { return (flags & ActiveStep) != 0; }
};
static_assert(sizeof(Step) == 8);

struct Lane {
    int32_t hasSteps = 0;
    int32_t reserved = 0;
    int32_t stepLength = 2;
    int32_t laneFlags = 0;
    int32_t glide = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 16;
    Step steps[kSteps];

    bool anyActive() const
    {
        for (const Step& s : steps)
            if (s.active())
                return true;
        return false;
    }
    // Clamped readings for playback and display: a loop of at least one step in 0..32.
    int32_t lengthIndex() const
    {
        return stepLength < 0 ? 0 : (stepLength >= kStepLengths ? kStepLengths - 1 : stepLength);
    }
    int32_t firstStep() const { return loopStart < 0 ? 0 : (loopStart > kSteps - 1 ? kSteps - 1 : loopStart); }
    int32_t endStep() const
    {
        const int32_t s = firstStep();
        return loopEnd <= s ? s + 1 : (loopEnd > kSteps ? kSteps : loopEnd);
    }
};
static_assert(sizeof(Lane) == 284);

struct Pattern {
    Lane lanes[kLanes];
};
static_assert(sizeof(Pattern) == 3408);

extern const float kStepLengthBeats[kStepLengths];

// The display block: four displayed lanes.
struct DisplayStep {
    uint8_t active;
    uint8_t pad[3];
    int32_t value;
    int32_t zero;
    int32_t distance; // to the next active step inside the loop; -1 outside the loop
    int32_t nextValue;
    float exact;
};
static_assert(sizeof(DisplayStep) == 24);

struct DisplayLane {
    int32_t zero0;
    uint8_t hasSteps;
    uint8_t pad[3];
    int32_t zero8;
    int32_t loopStart;
    int32_t loopEnd;
    int32_t stepLength;
    int32_t pingPong;
    int32_t glide;
    int32_t restart;
    int32_t firstLane;
    int32_t activeCount;
    int32_t zero44;
    int32_t wrapValue;
    int32_t zero52;
    int32_t wrapDistance;
    int32_t wrapFirstValue;
    uint8_t zero64[8];
    int32_t pingPongFirstValue;
    uint8_t zero76[16];
    DisplayStep steps[kSteps];
};
static_assert(sizeof(DisplayLane) == 860);

struct DisplayBlock {
    DisplayLane lanes[4];
};
static_assert(sizeof(DisplayBlock) == 3440);

struct SelectionRect {
    int32_t firstStep, firstLane, endStep, endLane; // ends exclusive

    bool holds(int32_t lane, int32_t step) const
    {
        return firstLane <= lane && lane < endLane && firstStep <= step && step < endStep;
    }
};

} // namespace Vesk::Z6::Automation
