#pragma once
// Tempo divisions shared by the older engine, its parts and voices, the organ part's texts
// and the tempo-synced insert effects: 21 note values from "8/4" to "1/64", chosen by a
// normalised selector v as division int(20.9 v). Also the engine's MIDI note names.
//
// Header-only so that the insert effects can use it without linking the engine.

#include <cstdint>
#include <cstring>

namespace vorta {

constexpr int32_t kTempoDivisionCount = 21;

// Cycles per beat of each division, stored with these decimals.
constexpr float kTempoDivisionRates[kTempoDivisionCount] = {
    0.125f,    0.142857f, 0.166667f, 0.2f,       0.25f, 0.333333f, 0.375f,     0.5f, 0.666667f, 0.75f, 1.0f,
    1.333333f, 1.5f,      2.0f,      2.6666667f, 3.0f,  4.0f,      5.3333335f, 6.0f, 8.0f,      16.0f,
};

// The labels in six-character columns, padded with blanks, and one all-blank column after
// the last ("T" a triplet, "*" a dotted value).
constexpr char kTempoDivisionLabels[] = "8/4   7/4   6/4   5/4   4/4   3/4   4/4T  2/4   1/4*  1/2T  1/4   "
                                        "1/8*  1/4T  1/8   1/16* 1/8T  1/16  1/32* 1/16T 1/32  1/64        ";
constexpr int32_t kTempoDivisionColumn = 6;
static_assert(sizeof(kTempoDivisionLabels) == (kTempoDivisionCount + 1) * kTempoDivisionColumn + 1);

// Room a division label needs, NUL included.
constexpr int32_t kTempoDivisionNameCapacity = kTempoDivisionColumn;

// int(20.9 v), or -1 for a selector that is not a number. Large values are limited first so
// that the conversion is always defined.
inline int32_t tempoDivisionIndex(float v)
{
    if (!(v == v))
        return -1;
    const float x = 20.9f * v;
    if (x >= 1000.0f)
        return 1000;
    if (x <= -1000.0f)
        return -1000;
    return static_cast<int32_t>(x);
}

} // namespace vorta

// Cycles per beat of division int(20.9 v); any index outside 0..19 gives 16.
inline float tempoDivisionRate(float v)
{
    const int32_t i = vorta::tempoDivisionIndex(v);
    if (i < 0 || i > 19)
        return 16.0f;
    return vorta::kTempoDivisionRates[i];
}

// Writes the label of division int(20.9 v) ("1/16T"), at most 5 characters and the NUL,
// into text (room for vorta::kTempoDivisionNameCapacity bytes). Index 21, and any index
// outside the table, gives an empty text.
inline void tempoDivisionName(char* text, float v)
{
    const int32_t i = vorta::tempoDivisionIndex(v);
    int32_t n = 0;
    if (i >= 0 && i < vorta::kTempoDivisionCount) {
        const char* label = vorta::kTempoDivisionLabels + i * vorta::kTempoDivisionColumn;
        while (n < vorta::kTempoDivisionColumn - 1 && label[n] != ' ')
            ++n;
        std::memcpy(text, label, static_cast<size_t>(n));
    }
    text[n] = '\0';
}

namespace vorta {
// Room a note name needs, NUL included ("C#-2", "OFF").
constexpr int32_t kNoteNameCapacity = 8;
}

// Writes the name of MIDI key 0..127 with its octave, key / 12 - 2 ("C3" for 60, "C-2" for
// 0, "G8" for 127); any other key writes "OFF". text has room for vorta::kNoteNameCapacity.
inline void noteNameText(char* text, int32_t key)
{
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (key < 0 || key > 127) {
        std::memcpy(text, "OFF", 4);
        return;
    }
    const char* name = kNames[key % 12];
    int32_t n = 0;
    while (name[n]) {
        text[n] = name[n];
        ++n;
    }
    int32_t octave = key / 12 - 2;
    if (octave < 0) {
        text[n++] = '-';
        octave = -octave;
    }
    text[n++] = static_cast<char>('0' + octave);
    text[n] = '\0';
}
