#pragma once
// The records that carry a pattern's contents to an editor, and the listener list of the
// editor-facing models. Pattern time is in beats (quarter notes); a pattern spans at most
// 16 beats and loop positions are whole beats.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace Vesk::Z6 {

// A listener's callback: (user data, kind). Pattern models send kind 1 when the contents
// changed and 0 when the play position or the active notes moved; banks send 0 when the
// selection changed and 1 when the bank's contents changed.
using ModelListenerCallback = void (*)(void* userData, int kind);

// The listeners of one model in the order added; a pair may be added more than once.
class ModelListenerList {
public:
    // Answers the new number of listeners.
    int64_t add(ModelListenerCallback callback, void* userData);
    // Removes the first listener with exactly that pair.
    void remove(ModelListenerCallback callback, void* userData);
    void notify(int kind) const;
    int64_t count() const { return static_cast<int64_t>(m_listeners.size()); }

private:
    struct Listener {
        ModelListenerCallback callback;
        void* userData;
    };
    std::list<Listener> m_listeners;
};

// One event or grid step as the editor sees it.
struct PatternCell {
    float start = -1.0f;       // beats; -1 for none (a play cell while stopped)
    float length = 0.0f;       // beats
    int32_t state = 0;         // event models: 1 sounding, 2 muted; grid models: 0 off, 1 on
    std::vector<float> values; // value columns, normalised 0..1 (see valueColumn)
};

// Value kinds asked of valueColumn.
namespace PatternValueKind {
enum : int32_t { Pitch = 0, ScaledPitch = 1, Velocity = 2, Value3 = 3, Value4 = 4, Value5 = 5, StrumType = 6 };
}

// One editor row.
struct PatternRowInfo {
    float unit = 1.0f;
    float grid = 1.0f;
    int32_t reserved = 0;
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    int32_t rowOn = 0;
};
static_assert(sizeof(PatternRowInfo) == 24, "six 32-bit fields");

// What the editor highlights (for instance the indexes of the sounding events).
struct PatternNoteList {
    int32_t count = 0;
    std::vector<int32_t> entries;
};

struct RandomizeField {
    std::string name;
    int32_t index = 0;
    float on = 0.0f; // 0 or 1
};

struct MacroEntry {
    std::string name;
    int32_t index = 0;
};

// Loop positions as the editors address them: fractions of 16 beats, rounded to whole beats.
namespace PatternLoop {
constexpr float kPatternBeats = 16.0f;
// floor(position x 16 + 0.5), at least 0 and at most loop end - 1.
int32_t startFromFraction(float position, int32_t loopEnd);
// floor(position x 16 + 0.5), at least loop start + 1 (and at most 16).
int32_t endFromFraction(float position, int32_t loopStart);
// -1 when not playing; else where the position lies in the loop, 0..1: a position before
// the loop start is first moved on by one loop length.
float playFraction(bool playing, double position, double loopStart, double loopEnd);
} // namespace PatternLoop

} // namespace Vesk::Z6
