/*
 * Tracks the held keys in press order and derives a chord from them after every note event.
 * CurrentOrLastTriad first lets HeldNotes update the list, then recognise reduces the keys to
 * pitch classes, thins out crowded sets and looks the remaining shape up in a table. The result
 * replaces the stored chord only under certain conditions, so releasing keys does not rename it.
 * Two records carry over between events: memory, which decays per event rather than with time, and
 * lastSet, which tells whether a class is new.
 */
#include "engine/core/modules/HeldNotes.h"

#include <cstring>
#include <initializer_list>

namespace Vesk::Z6 {

bool HeldNotes::isHeld(uint8_t key) const
{
    const int32_t n = count;
    for (int32_t i = 0; i < n; ++i)
        if (keys[i] == key)
            return true;
    return false;
}

// Only the owner's thread changes the list: the counters are read, then written.
void HeldNotes::noteOn(uint8_t key)
{
    const int32_t n = count;
    // The size test matters for keys above 127, which the type allows and which could otherwise
    // push the list past its 128 places.
    if (isHeld(key) || n >= 128)
        return;
    keys[n] = key;
    count = n + 1;
    changeCount = changeCount + 1;
}

void HeldNotes::noteOff(uint8_t key)
{
    const int32_t n = count;
    for (int32_t i = 0; i < n; ++i) {
        if (keys[i] != key)
            continue;
        // Closing the gap keeps the press order: {60, 64, 67} without 60 becomes {64, 67}. The
        // loop can stop after one removal because no key is stored twice.
        for (int32_t k = i + 1; k < n; ++k)
            keys[k - 1] = keys[k];
        count = n - 1;
        changeCount = changeCount + 1;
        return;
    }
}

void HeldNotes::allNotesOff()
{
    // Counts as a change even when no key was held. The old entries stay in keys; count alone says
    // how many are valid.
    changeCount = changeCount + 1;
    count = 0;
}

namespace {

// Three names per root, roots rising in semitones from A, in the order major, minor, sus4.
// nameIndexOf in recognise computes root * 3 + 0, 1 or 2 and relies on this order.
const char kChordNames[CurrentOrLastTriad::kNameCount][CurrentOrLastTriad::kNameBytes] = {
    "A-Maj",  "A-min",  "A-sus4",  "Bb-Maj", "Bb-min", "Bb-sus4", "B-Maj",  "B-min",  "B-sus4",
    "C-Maj",  "C-min",  "C-sus4",  "Db-Maj", "Db-min", "Db-sus4", "D-Maj",  "D-min",  "D-sus4",
    "Eb-Maj", "Eb-min", "Eb-sus4", "E-Maj",  "E-min",  "E-sus4",  "F-Maj",  "F-min",  "F-sus4",
    "Gb-Maj", "Gb-min", "Gb-sus4", "G-Maj",  "G-min",  "G-sus4",  "Ab-Maj", "Ab-min", "Ab-sus4",
};

// The lowest class is the one with the smallest number counted from A, not the lowest key played.
// A chord therefore appears once for each of its classes that can come first: C major is {0, 4, 7}
// with offset 0, but F major has A lowest and is {0, 3, 8} with offset 8.
struct ChordShape {
    uint16_t mask;     // intervals above the lowest class
    int8_t rootOffset; // root = lowest class + offset
    int8_t type;
};

constexpr uint16_t bits(std::initializer_list<int> intervals)
{
    uint16_t m = 0;
    for (int i : intervals)
        m = static_cast<uint16_t>(m | (1u << i));
    return m;
}

using T = CurrentOrLastTriad;
const ChordShape kShapes[] = {
    {bits({0}), 0, T::SingleNote},
    {bits({0, 3}), 0, T::MinorThird},
    {bits({0, 4}), 0, T::MajorThird},
    {bits({0, 5}), 5, T::Fifth},
    {bits({0, 7}), 0, T::Fifth},
    {bits({0, 8}), 8, T::MajorThird},
    {bits({0, 9}), 9, T::MinorThird},
    {bits({0, 2, 7}), 7, T::Sus4},
    {bits({0, 3, 7}), 0, T::Minor},
    {bits({0, 4, 7}), 0, T::Major},
    {bits({0, 5, 7}), 0, T::Sus4},
    {bits({0, 3, 8}), 8, T::Major},
    {bits({0, 5, 8}), 5, T::Minor},
    {bits({0, 4, 9}), 9, T::Minor},
    {bits({0, 5, 9}), 5, T::Major},
    {bits({0, 5, 10}), 5, T::Sus4},
    {bits({0, 1, 5, 8}), 1, T::MajorSeventh},
    {bits({0, 3, 5, 8}), 5, T::MinorSeventh},
    {bits({0, 3, 6, 8}), 8, T::DominantSeventh},
    {bits({0, 3, 7, 8}), 8, T::MajorSeventh},
    {bits({0, 2, 5, 9}), 2, T::MinorSeventh},
    {bits({0, 3, 5, 9}), 5, T::DominantSeventh},
    {bits({0, 4, 5, 9}), 5, T::MajorSeventh},
    {bits({0, 2, 6, 9}), 2, T::DominantSeventh},
    {bits({0, 4, 7, 9}), 9, T::MinorSeventh},
    {bits({0, 3, 7, 10}), 0, T::MinorSeventh},
    {bits({0, 4, 7, 10}), 0, T::DominantSeventh},
    {bits({0, 4, 7, 11}), 0, T::MajorSeventh},
};

// Chord families: a change of type within a family keeps the stored chord.
int family(int32_t type)
{
    // Types without a third or seventh, such as Fifth, fall to 0, which recognise treats as no
    // reason to replace a chord on the same root.
    switch (type) {
    case T::MajorThird:
    case T::Major: return 1;
    case T::MinorThird:
    case T::Minor: return 2;
    case T::Sus4: return 3;
    case T::MinorSeventh: return 4;
    case T::DominantSeventh: return 5;
    case T::MajorSeventh: return 6;
    default: return 0;
    }
}

} // namespace

const char* CurrentOrLastTriad::nameAt(int32_t index)
{
    return index >= 0 && index < kNameCount ? kChordNames[index] : "";
}

int32_t CurrentOrLastTriad::chordName(char* text) const
{
    if (text) {
        const char* name = nameAt(nameIndex);
        // Leaves room for the terminator, so text needs at most kNameBytes.
        const size_t length = strnlen(name, kNameBytes - 1);
        std::memcpy(text, name, length);
        text[length] = 0;
    }
    return nameIndex;
}

void CurrentOrLastTriad::noteOn(uint8_t key)
{
    HeldNotes::noteOn(key);
    recognise();
}

void CurrentOrLastTriad::noteOff(uint8_t key)
{
    HeldNotes::noteOff(key);
    recognise();
}

void CurrentOrLastTriad::allNotesOff()
{
    HeldNotes::allNotesOff();
    recognise();
}

void CurrentOrLastTriad::recognise()
{
    // 1. Pitch classes present, with how many held keys fall in each.
    int counts[12] = {};
    // Key 69 gives 72 mod 12 = 0, which is A; octaves of a note share a class.
    for (int32_t i = 0; i < count; ++i)
        ++counts[(keys[i] + 3) % 12];
    bool present[12];
    int n = 0;
    for (int c = 0; c < 12; ++c) {
        present[c] = counts[c] > 0;
        n += present[c] ? 1 : 0;
    }
    // 2. Too many classes to be a chord.
    if (n >= 7) {
        // nameIndex, memory and lastSet stay, so chordName goes on giving the previous name.
        chordType = None;
        root = 0;
        return;
    }
    // 3. Five or six classes: drop the most dissonant ones down to three.
    if (n == 5 || n == 6) {
        // Indexed by distance in semitones, folded to 0..6 because 11 apart is as close as 1. Each
        // other class adds its weight times its number of held keys. With C, D, E, G and A held
        // once each, D scores 4 + 4 + 0.1 + 0.1 = 8.2 and goes first.
        static const float weight[7] = {0.0f, 5.0f, 4.0f, 1.5f, 1.5f, 0.1f, 8.0f};
        float score[12] = {};
        for (int j = 0; j < 12; ++j) {
            if (!present[j])
                continue;
            for (int k = 0; k < 12; ++k) {
                if (k == j || !present[k])
                    continue;
                int d = j > k ? j - k : k - j;
                if (d > 6)
                    d = 12 - d;
                score[j] += static_cast<float>(counts[k]) * weight[d];
            }
        }
        // Five classes lose two, six lose three. The scores are not recomputed between removals,
        // and a tie removes the lower class.
        for (int removed = 0; removed < n - 3; ++removed) {
            float best = 0.0f;
            int chosen = 0;
            for (int c = 0; c < 12; ++c)
                if (present[c] && score[c] > best) {
                    best = score[c];
                    chosen = c;
                }
            present[chosen] = false;
        }
        n = 3;
    }
    // 4. The shape above the lowest class.
    unsigned mask = 0;
    for (int c = 0; c < 12; ++c)
        if (present[c])
            mask |= 1u << c;
    int32_t newRoot = 0;
    int32_t newType = None;
    // With no key held the mask is 0 and the shift loop below would never end. C, E and G are
    // classes 3, 7 and 10, which shift down to {0, 4, 7} with lowest = 3.
    if (mask) {
        int lowest = 0;
        while (!(mask & 1u)) {
            mask >>= 1;
            ++lowest;
        }
        // A shape not in the table leaves newType at None, which cannot replace the stored chord.
        for (const ChordShape& shape : kShapes)
            if (shape.mask == mask) {
                newRoot = (lowest + shape.rootOffset) % 12;
                newType = shape.type;
                break;
            }
    }
    // 5. Memory of what sounded.
    for (int c = 0; c < 12; ++c)
        memory[c] = present[c] ? 1.0f : memory[c] * 0.99f;

    // Sevenths take the name of their triad. A bare fifth has no third, so the third heard more
    // recently decides: G with D is "G-min" if Bb was heard later than B, and major on a tie. This
    // needs memory already updated for the current event.
    auto nameIndexOf = [this](int32_t r, int32_t t) {
        switch (t) {
        case MajorThird:
        case Major:
        case DominantSeventh:
        case MajorSeventh: return r * 3;
        case MinorThird:
        case Minor:
        case MinorSeventh: return r * 3 + 1;
        case Sus4: return r * 3 + 2;
        default: return memory[(r + 4) % 12] < memory[(r + 3) % 12] ? r * 3 + 1 : r * 3;
        }
    };
    auto rememberPresent = [&] {
        for (int c = 0; c < 12; ++c)
            lastSet[c] = present[c] ? 1 : 0;
    };

    // 6. Does the new chord replace the stored one?
    bool newClass = false;
    for (int c = 0; c < 12; ++c)
        if (present[c] && !lastSet[c])
            newClass = true;
    // Releasing keys brings no new class, so C-E-G cut down to E-G keeps C major instead of
    // turning into a third on E. Three or more classes on the same root are still examined, which
    // lets C7 without its Bb become C major.
    const bool considered = (newRoot == root && n > 2) || newClass;
    bool replace = false;
    if (considered && newType != None && newType != SingleNote) {
        if (newType == chordType) {
            replace = newRoot != root;
        } else if (newRoot != root) {
            replace = true;
        } else {
            // Same root, different type: C-E growing into C-E-G stays in the major family, so the
            // stored type remains MajorThird and only lastSet is refreshed. C major gaining a Bb
            // changes family and replaces the chord.
            const int f = family(newType);
            if (f == 0 || f == family(chordType)) {
                if (n > 2)
                    rememberPresent();
            } else {
                replace = true;
            }
        }
    }
    if (replace) {
        chordType = newType;
        root = newRoot;
        nameIndex = nameIndexOf(newRoot, newType);
        rememberPresent();
        return;
    }
    // 7. The same chord confirmed by three or more classes.
    if (newType == chordType && newRoot == root && n > 2)
        rememberPresent();
}

} // namespace Vesk::Z6
