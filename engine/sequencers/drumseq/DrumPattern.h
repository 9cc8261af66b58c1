#pragma once
// The drum sequencer's patterns: ten fixed lanes (kick to crash) of 16 steps, each step on or
// off with one of three levels, and the sparse block in which a pattern travels to the patch
// state and back (only the steps that differ from the default are written).

#include <cstdint>
#include <vector>

namespace Vesk::Z6::DrumSeq {

constexpr int32_t kLanes = 10;
constexpr int32_t kSteps = 16;
constexpr int32_t kPatterns = 16;
constexpr int32_t kFirstLaneNote = 48;
constexpr int32_t kDefaultLevel = 2;
// The largest sparse block: every step written.
constexpr int32_t kMaxBlockSize = 8 + kLanes * (12 + 2 * (1 + 8 * 8));
constexpr int32_t kMinBlockSize = 8 + kLanes * (12 + 2);

struct Step {
    int32_t flags = 0;             // bit 0: on
    int32_t level = kDefaultLevel; // 0 soft, 1 medium, 2 accent

    bool on() const { return (flags & 1) != 0; }
    bool isDefault() const { return flags == 0 && level == kDefaultLevel; }
    // The level as playback reads it: 0..2.
    int32_t clampedLevel() const { return level < 0 ? 0 : (level > 2 ? 2 : level); }
};

struct Lane {
    float stepLength = 0.25f;
    int32_t stepCount = kSteps;
    int32_t on = 0;
    Step steps[kSteps];

    bool anyStepOn() const
    {
        for (const Step& s : steps)
            if (s.on())
                return true;
        return false;
    }
};

struct Pattern {
    float length = 4.0f; // beats
    int32_t reserved = 0;
    Lane lanes[kLanes];

    // The length playback can loop over: a block may carry any float.
    float playLength() const { return length >= 0.0625f && length <= 64.0f ? length : 4.0f; }
    // Every lane reset: step length 0.25, the given step count, off, default steps.
    static Pattern cleared(int32_t stepCount);
};

// Pattern p (0..15) of the built-in set.
Pattern factoryPattern(int32_t p);

// The sparse block of a pattern.
std::vector<uint8_t> encode(const Pattern& pattern);
int32_t encode(const Pattern& pattern, uint8_t* out); // out holds kMaxBlockSize bytes; answers the size
// Decodes a sparse block; false, leaving out untouched, when the block is shorter than its
// header, lane records and masks announce, or its length or a lane's step length is no
// finite number. Missing steps become the default step, every off step gets level 2 and the
// reserved field 0; values outside their ranges are held to them (a length outside
// 1/16..64 beats becomes 4, step counts 1..16, on and the step flags 0 or 1, levels 0..2).
bool decode(const uint8_t* block, int32_t length, Pattern& out);

extern const char* const kLaneNames[kLanes];

} // namespace Vesk::Z6::DrumSeq
