#include "engine/sequencers/chords/ChordVocabulary.h"

#include <cstdio>
#include <cstring>

namespace Vesk::Z6::ChordVocabulary {

namespace {

struct TypeEntry {
    int8_t intervals[6];
    const char* suffix;
};

const TypeEntry kTypeTable[kTypes] = {
    {{0, 4, 7, -1}, ""},
    {{0, 3, 7, -1}, "min"},
    {{0, 4, 7, 10, -1}, "7"},
    {{0, 3, 7, 10, -1}, "min7"},
    {{0, 4, 7, 9, -1}, "6"},
    {{0, 3, 7, 9, -1}, "min6"},
    {{0, 4, 7, 11, -1}, "maj7"},
    {{0, 3, 7, 11, -1}, "min(maj7)"},
    {{0, 4, 8, -1}, "aug"},
    {{0, 4, 8, 10, -1}, "aug7"},
    {{0, 4, 6, -1}, "(b5)"},
    {{0, 3, 6, 10, -1}, "min7b5"},
    {{0, 4, 6, 11, -1}, "maj7b5"},
    {{0, 3, 6, -1}, "dim"},
    {{0, 3, 6, 9, -1}, "dim7"},
    {{0, 5, 7, -1}, "sus4"},
    {{0, 5, 7, 10, -1}, "7sus4"},
    {{0, 2, 7, -1}, "sus2"},
    {{0, 2, 4, 7, 10, -1}, "9"},
    {{0, 2, 3, 7, 10, -1}, "min9"},
    {{0, 2, 4, 7, -1}, "(add9)"},
    {{0, 2, 3, 7, -1}, "min(add9)"},
    {{0, 2, 4, 7, 9, -1}, "6/9"},
    {{0, 2, 3, 7, 9, -1}, "min6/9"},
    {{0, 2, 4, 7, 11, -1}, "maj9"},
    {{0, 1, 4, 7, 10, -1}, "7(b9)"},
};

const char* const kRootNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

const int8_t kScaleShift[2][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
};

const int8_t kBlack[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};

// Recognition: per type, the least number of distinct keys and up to five variants of
// {pitch classes above the lowest held one, the root's offset above it}.
struct Variant {
    int8_t bits[6]; // ends at -1
    int8_t rootOffset;
};
struct RecognitionRow {
    int32_t minimum;
    Variant variants[5];
};

#define V(...) \
    { \
        { \
            __VA_ARGS__, -1 \
        }
const RecognitionRow kRecognition[kTypes] = {{3, {V(0, 4, 7), 0}, V(0, 3, 8), 8}, V(0, 5, 9), 5}
}
}
, {3, {V(0, 3, 7), 0}, V(0, 4, 9), 9}, V(0, 5, 8), 5
}
}
}
, {4, {V(0, 4, 7, 10), 0}, V(0, 3, 6, 8), 8}, V(0, 3, 5, 9), 5
}
, V(0, 2, 6, 9), 2
}
}
}
, {4, {V(0, 3, 7, 10), 0}, V(0, 4, 7, 9), 9}, V(0, 3, 5, 8), 5
}
, V(0, 2, 5, 9), 2
}
}
}
, {4, {V(0, 4, 7, 9), 0}, V(0, 3, 5, 8), 8}, V(0, 2, 5, 9), 5
}
, V(0, 3, 7, 10), 3
}
}
}
, {4, {V(0, 3, 7, 9), 0}, V(0, 4, 5, 8), 8}, V(0, 1, 4, 8), 4
}
, V(0, 3, 7, 11), 3
}
}
}
, {4, {V(0, 4, 7, 11), 0}, V(0, 3, 7, 8), 8}, V(0, 4, 5, 9), 5
}
, V(0, 1, 5, 8), 1
}
}
}
, {4, {V(0, 3, 7, 11), 0}, V(0, 4, 8, 9), 9}, V(0, 4, 5, 8), 5
}
, V(0, 1, 4, 8), 1
}
}
}
, {3, {V(0, 4, 8), 0}, V(0, 4, 8), 8}, V(0, 4, 8), 4
}
}
}
, {4, {V(0, 4, 8, 10), 0}, V(0, 4, 6, 8), 8}, V(0, 2, 4, 8), 4
}
, V(0, 2, 6, 10), 2
}
}
}
, {3, {V(0, 4, 6), 0}, V(0, 2, 8), 8}, V(0, 6, 10), 6
}
}
}
, {4, {V(0, 3, 6, 10), 0}, V(0, 3, 7, 9), 9}, V(0, 4, 6, 9), 6
}
, V(0, 2, 5, 8), 2
}
}
}
, {4, {V(0, 4, 6, 11), 0}, V(0, 2, 7, 8), 8}, V(0, 5, 6, 10), 6
}
, V(0, 1, 5, 8), 1
}
}
}
, {3, {V(0, 3, 6), 0}, V(0, 3, 9), 9}, V(0, 6, 9), 6
}
}
}
, {4, {V(0, 3, 6, 9), 0}, V(0, 3, 6, 9), 9}, V(0, 3, 6, 9), 6
}
, V(0, 3, 6, 9), 3
}
}
}
, {3, {V(0, 5, 7), 0}, V(0, 2, 7), 7}, V(0, 5, 10), 5
}
}
}
, {4, {V(0, 5, 7, 10), 0}, V(0, 2, 5, 7), 7}, V(0, 3, 5, 10), 5
}
}
}
, {3, {V(0, 2, 7), 0}, V(0, 5, 10), 10}, V(0, 5, 7), 5
}
}
}
, {5, {V(0, 2, 4, 7, 10), 0}, V(0, 2, 5, 8, 10), 10}, V(0, 3, 6, 8, 10), 8
}
, V(0, 3, 5, 7, 9), 5
}
, V(0, 2, 4, 6, 9), 2
}
}
}
, {5, {V(0, 2, 3, 7, 10), 0}, V(0, 1, 5, 8, 10), 10}, V(0, 4, 7, 9, 11), 9
}
, V(0, 3, 5, 7, 8), 5
}
, V(0, 2, 4, 5, 9), 2
}
}
}
, {4, {V(0, 2, 4, 7), 0}, V(0, 2, 5, 10), 10}, V(0, 2, 8, 10), 8
}
, V(0, 6, 8, 10), 6
}
}
}
, {4, {V(0, 2, 3, 7), 0}, V(0, 1, 5, 10), 10}, V(0, 4, 9, 11), 9
}
, V(0, 4, 7, 8), 4
}
}
}
, {5, {V(0, 2, 4, 7, 9), 0}, V(0, 2, 5, 7, 10), 10}, V(0, 3, 5, 8, 10), 8
}
, V(0, 2, 5, 7, 9), 5
}
, V(0, 3, 5, 7, 10), 3
}
}
}
, {5, {V(0, 2, 3, 7, 9), 0}, V(0, 1, 5, 7, 10), 10}, V(0, 4, 6, 9, 11), 9
}
, V(0, 2, 5, 7, 8), 5
}
, V(0, 3, 5, 6, 10), 3
}
}
}
, {5, {V(0, 2, 4, 7, 11), 0}, V(0, 2, 5, 9, 10), 10}, V(0, 3, 7, 8, 10), 8
}
, V(0, 4, 5, 7, 9), 5
}
, V(0, 1, 3, 5, 8), 1
}
}
}
, {5, {V(0, 1, 4, 7, 10), 0}, V(0, 3, 6, 9, 11), 11}, V(0, 3, 6, 8, 9), 9
}
, V(0, 3, 5, 6, 9), 6
}
, V(0, 2, 3, 6, 9), 3
}
}
}
,
}
;
#undef V

// 0 for an unused variant (all zero).
int32_t maskOf(const int8_t* bits)
{
    if (bits[1] <= 0)
        return 0;
    int32_t m = 0;
    for (int32_t i = 0; i < 6 && bits[i] >= 0; ++i)
        m |= 1 << bits[i];
    return m;
}

// Create table rows: per scale row and degree, four groups (Add76 level) of four (Add9).
const int8_t kCreate[2][12][16] = {
    {
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
        {0, 0, 20, 20, 2, 18, 18, 18, 2, 18, 18, 18, 6, 6, 24, 24},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
    },
    {
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
        {0, 0, 20, 20, 0, 20, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
        {0, 0, 20, 20, 0, 20, 20, 20, 2, 2, 18, 18, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
    },
};

struct Nearest {
    int8_t root[2][12][kTypes];
    int8_t type[2][12][kTypes];
    Nearest()
    {
        for (int32_t k = 0; k < 2; ++k)
            for (int32_t r = 0; r < 12; ++r)
                for (int32_t o = 0; o < kTypes; ++o) {
                    root[k][r][o] = static_cast<int8_t>(r);
                    type[k][r][o] = static_cast<int8_t>(o);
                    if (distance(r, o, 0, o, k) <= 0)
                        continue;
                    const int32_t s = kScaleShift[k][r];
                    int32_t best = 1000000;
                    for (int32_t t = 0; t < kTypes; ++t) {
                        const int32_t d0 = distance(r, t, 0, o, k);
                        if (d0 < best) {
                            best = d0;
                            root[k][r][o] = static_cast<int8_t>(r);
                            type[k][r][o] = static_cast<int8_t>(t);
                        }
                        if (s != 0) {
                            const int32_t d1 = distance(r, t, s, o, k);
                            if (d1 < best) {
                                best = d1;
                                root[k][r][o] = static_cast<int8_t>((r + s + 12) % 12);
                                type[k][r][o] = static_cast<int8_t>(t);
                            }
                        }
                    }
                }
    }
};

const Nearest& nearest()
{
    static const Nearest table;
    return table;
}

int32_t scaleRow(int32_t row) { return row == 0 ? 0 : 1; }
int32_t pitchClass(int32_t k) { return ((k % 12) + 12) % 12; }

} // namespace

const int8_t* intervals(int32_t type) { return kTypeTable[type < 0 || type >= kTypes ? 0 : type].intervals; }

int32_t intervalCount(int32_t type)
{
    const int8_t* i = intervals(type);
    int32_t n = 0;
    while (n < 6 && i[n] >= 0)
        ++n;
    return n;
}

const char* suffix(int32_t type) { return type >= 0 && type < kTypes ? kTypeTable[type].suffix : ""; }

int32_t scaleShift(int32_t row, int32_t degree) { return kScaleShift[scaleRow(row)][pitchClass(degree)]; }

bool blackKey(int32_t pitchClass_) { return kBlack[pitchClass(pitchClass_)] != 0; }

void chordName(int32_t root, int32_t type, char (&text)[16])
{
    std::snprintf(text, sizeof text, "%s%s", root >= 0 && root < 12 ? kRootNames[root] : " ", suffix(type));
}

int32_t distance(int32_t degree, int32_t candidate, int32_t shift, int32_t source, int32_t row)
{
    const int8_t* t = intervals(candidate);
    const int8_t* o = intervals(source);
    for (int32_t i = 0; i < 6 && t[i] >= 0; ++i)
        if (scaleShift(row, degree + shift + t[i]) != 0)
            return 1000000;
    int32_t d = (shift != 0 ? 20 : 0) + (candidate != source ? 1 : 0);
    const int32_t nt = intervalCount(candidate), no = intervalCount(source);
    if (nt > no)
        d += 100;
    else if (nt < no)
        d += 50;
    for (int32_t j = 0; j < no; ++j) {
        const int32_t pc = pitchClass(shift + o[j]);
        bool found = false;
        for (int32_t i = 0; i < nt && !found; ++i)
            found = t[i] == pc;
        if (!found)
            d += 10;
    }
    return d;
}

void correct(const Scale& scale, ChordState& chord)
{
    if (chord.type < 0 || chord.type >= kTypes || chord.root < 0)
        return;
    const int32_t row = scaleRow(scale.row);
    const int32_t degree = pitchClass(chord.root - scale.root);
    const Nearest& n = nearest();
    chord.root = pitchClass(scale.root + n.root[row][degree][chord.type]);
    chord.type = n.type[row][degree][chord.type];
}

void detect(const uint8_t* keys, int32_t count, bool correctIt, const Scale& scale, ChordState& chord)
{
    int32_t distinct[128];
    int32_t n = 0;
    int32_t lowestOctave = 100, lowestClass = 100;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = keys[i];
        if (k < kLowKey + 12 || k > 127)
            continue;
        bool seen = false;
        for (int32_t j = 0; j < n && !seen; ++j)
            seen = distinct[j] == k;
        if (!seen)
            distinct[n++] = k;
        lowestOctave = k / 12 < lowestOctave ? k / 12 : lowestOctave;
        lowestClass = k % 12 < lowestClass ? k % 12 : lowestClass;
    }
    if (n == 0) {
        if (correctIt)
            correct(scale, chord);
        return;
    }
    int32_t lowest = distinct[0], highest = distinct[0];
    for (int32_t j = 1; j < n; ++j) {
        lowest = distinct[j] < lowest ? distinct[j] : lowest;
        highest = distinct[j] > highest ? distinct[j] : highest;
    }
    int32_t mask = 0;
    for (int32_t j = 0; j < n; ++j)
        mask |= 1 << pitchClass(distinct[j] - lowestClass);
    int32_t firstType = -1, firstRoot = 0, chosenType = -1, chosenRoot = 0;
    for (int32_t t = 0; t < kTypes; ++t) {
        const RecognitionRow& row = kRecognition[t];
        for (const Variant& v : row.variants) {
            const int32_t m = maskOf(v.bits);
            if (m == 0 || row.minimum > n || m != mask)
                continue;
            const int32_t root = (v.rootOffset + lowestClass) % 12;
            if (firstType < 0) {
                firstType = t;
                firstRoot = root;
            }
            if (chosenType < 0 && root == lowest % 12) {
                chosenType = t;
                chosenRoot = root;
            }
        }
    }
    if (firstType >= 0) {
        chord.type = chosenType >= 0 ? chosenType : firstType;
        chord.root = chosenType >= 0 ? chosenRoot : firstRoot;
        chord.octave = lowestOctave;
    } else {
        chord.type = 0;
        chord.octave = lowestOctave;
        chord.root = lowest % 12;
        if (n == 2) {
            if (highest - lowest > 3) {
                if (correctIt)
                    correct(scale, chord);
                return;
            }
            chord.type = blackKey(lowest % 12) ? 1 : 2;
            chord.root = highest % 12;
        } else if (n == 3) {
            bool cluster = true;
            for (int32_t j = 0; j < n; ++j)
                cluster = cluster && highest - distinct[j] <= 2;
            if (!cluster) {
                if (correctIt)
                    correct(scale, chord);
                return;
            }
            chord.type = 3;
            chord.root = highest % 12;
        }
    }
    if (correctIt)
        correct(scale, chord);
}

bool create(int32_t key, const Scale& scale, int32_t column, ChordState& chord)
{
    if (key < kLowKey + 12 || key > 127)
        return false;
    chord.root = key % 12;
    chord.octave = key / 12;
    chord.type =
        kCreate[scaleRow(scale.row)][pitchClass(chord.root - scale.root)][column < 0 || column > 15 ? 0 : column];
    return true;
}

} // namespace Vesk::Z6::ChordVocabulary
