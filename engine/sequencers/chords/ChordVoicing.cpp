/*
 * Turns each chord type's intervals into rows of note numbers, one per layout and inversion, and
 * keeps them in a table that row() reads. tonesOf first splits a type into third, fifth and
 * further tones, and wide, piano, guitar and strings build notes from these over a C at 36. The
 * Table constructor stores those results, then overwrites some rows with written-out notes and
 * fills the short layouts, so its order of steps decides which notes remain. The arpeggio orders
 * are separate constant tables, picked by voice count and kind.
 */
#include "engine/sequencers/chords/ChordVoicing.h"

#include "engine/sequencers/chords/ChordVocabulary.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace Vesk::Z6::ChordVoicing {

namespace {

using Notes = std::vector<int32_t>;
constexpr int32_t kTypes = ChordVocabulary::kTypes;

// The chord tones of a type: third (or suspended tone), fifth and the further tones.
struct Tones {
    // These defaults stay when tonesOf finds no matching interval, so a type without a fifth still
    // gets 7 wherever a layout uses t.fifth.
    int32_t third = 4;
    int32_t fifth = 7;
    Notes extras;
    Notes all; // every interval, ascending
};

Tones tonesOf(int32_t type)
{
    Tones t;
    const int8_t* iv = ChordVocabulary::intervals(type);
    const int32_t n = ChordVocabulary::intervalCount(type);
    bool thirdFound = false, fifthFound = false;
    for (int32_t i = 0; i < n; ++i)
        if (iv[i] == 3 || iv[i] == 4) {
            t.third = iv[i];
            thirdFound = true;
            break;
        }
    // Only a type with neither 3 nor 4 takes 5 or 2 as its third. In a chord that has a real
    // third, a 2 or 5 therefore stays a further tone.
    if (!thirdFound)
        for (int32_t i = 0; i < n; ++i)
            if (iv[i] == 5 || iv[i] == 2) {
                t.third = iv[i];
                break;
            }
    // The first interval from 6 to 8 wins; a later one in that range lands in extras.
    for (int32_t i = 0; i < n && !fifthFound; ++i)
        if (iv[i] >= 6 && iv[i] <= 8) {
            t.fifth = iv[i];
            fifthFound = true;
        }
    for (int32_t i = 0; i < n; ++i) {
        t.all.push_back(iv[i]);
        if (iv[i] != 0 && iv[i] != t.third && iv[i] != t.fifth)
            t.extras.push_back(iv[i]);
    }
    return t;
}

// The lowest note of pitch class c above (or at, with orEqual) the given note.
int32_t above(int32_t note, int32_t c, bool orEqual = false)
{
    // Moves c into the octave of note, then steps up by octaves. For note 59 and c 7 this gives 48
    // + 7 = 55, which the loop raises to 67. The double modulo keeps the pitch class in 0..11 for
    // negative notes too.
    int32_t p = note - ((note % 12) + 12) % 12 + c;
    while (orEqual ? p < note : p <= note)
        p += 12;
    return p;
}

// Notes in ascending order along a cycle of pitch classes, the first at or above start.
Notes ascending(const Notes& cycle, int32_t start, size_t count)
{
    Notes out;
    // above() returns a note strictly higher than its argument, so starting one below lets start
    // itself be chosen. Cycle {0, 7, 4} from 60 with count 4 gives 60, 67, 76, 84.
    int32_t last = start - 1;
    for (size_t i = 0; i < count; ++i) {
        last = above(last, cycle[i % cycle.size()]);
        out.push_back(last);
    }
    return out;
}

// Each further tone takes the place of the nearest upper note not yet replaced.
void replaceNearest(Notes& upper, int32_t note, std::vector<bool>& replaced)
{
    // At equal distance the later entry wins, because the comparison is <=. The replaced flags
    // keep a second tone from overwriting the first, and once all entries are replaced the note is
    // dropped.
    int32_t best = -1;
    for (size_t i = 0; i < upper.size(); ++i)
        if (!replaced[i]
            && (best < 0 || std::abs(upper[i] - note) <= std::abs(upper[static_cast<size_t>(best)] - note)))
            best = static_cast<int32_t>(i);
    if (best >= 0) {
        upper[static_cast<size_t>(best)] = note;
        replaced[static_cast<size_t>(best)] = true;
    }
}

Notes wide(const Tones& t, int32_t inversion)
{
    Notes base = {36, 36 + t.fifth, 48 + t.third};
    Notes cycle = {0, t.fifth, t.third};
    std::rotate(cycle.begin(), cycle.begin() + inversion, cycle.end());
    Notes upper = ascending(cycle, 60, 4);
    std::vector<bool> replaced(upper.size(), false);
    // At most two further tones go in, so two of the four upper notes stay as they were. With
    // upper notes 60, 67, 76, 84, an extra of 10 becomes 82 and replaces 84.
    for (size_t i = 0; i < t.extras.size() && i < 2; ++i)
        replaceNearest(upper, 72 + t.extras[i], replaced);
    // A replacement can land out of order, so the upper notes are sorted again before they join
    // the bass.
    std::sort(upper.begin(), upper.end());
    base.insert(base.end(), upper.begin(), upper.end());
    return base;
}

Notes piano(const Tones& t, int32_t inversion)
{
    // Chords of more than four tones have only the root position here; an empty result becomes a
    // row that starts with -1.
    if (inversion > 0 && t.all.size() > 4)
        return {};
    Notes base = {36, 36 + t.fifth, 48 + t.third};
    // The upper part begins on the fifth, third or root for inversions 0, 1 and 2. For a major
    // triad in inversion 0 the cycle becomes {7, 0, 4}, giving 55, 60, 64 above the bass third at
    // 52.
    const int32_t start = inversion == 0 ? t.fifth : (inversion == 1 ? t.third : 0);
    Notes cycle = t.all;
    const auto at = std::find(cycle.begin(), cycle.end(), start);
    // A defaulted third or fifth may be absent from the type's intervals; the cycle then stays
    // unrotated.
    std::rotate(cycle.begin(), at == cycle.end() ? cycle.begin() : at, cycle.end());
    // Four notes at most, so a five-tone chord loses the tone that comes last in the rotated
    // cycle.
    const Notes upper = ascending(cycle, base.back() + 1, std::min<size_t>(4, cycle.size()));
    base.insert(base.end(), upper.begin(), upper.end());
    return base;
}

Notes guitar(const Tones& t, int32_t inversion, int32_t type)
{
    if (inversion == 2 || (inversion == 1 && type > 17))
        return {};
    // low + 12 is the doubled root: 48 in inversion 0, 60 in inversion 1. An extra of 10 in
    // inversion 0 turns 48 into 46, while the root at 36 stays.
    const int32_t low = inversion == 0 ? 36 : 48;
    Notes n = inversion == 0 ? Notes{36, 36 + t.fifth, 48, 48 + t.third, 48 + t.fifth, 60}
                             : Notes{48, 48 + t.fifth, 60, 60 + t.third, 60 + t.fifth};
    // Each replacement uses up its root, so a second extra for the same place finds nothing to
    // replace. Inversion 1 ignores extras below 9.
    for (int32_t e : t.extras) {
        if (e >= 9)
            std::replace(n.begin(), n.end(), low + 12, low + e); // a seventh or sixth for the doubled root
        else if (inversion == 0)
            std::replace(n.begin(), n.end(), 60, 60 + e); // a ninth for the top root
    }
    std::sort(n.begin(), n.end());
    return n;
}

Notes strings(const Tones& t, int32_t inversion)
{
    Notes cycle = {0, t.fifth, t.third};
    std::rotate(cycle.begin(), cycle.begin() + inversion, cycle.end());
    const int32_t start = inversion == 0 ? 36 : (inversion == 1 ? 36 + t.fifth : 48 + t.third);
    Notes n = ascending(cycle, start, 3);
    // Each extra is placed above the middle note of the triad, so sorting must wait until all are
    // in, or n[1] would change. With 43 in the middle, an extra of 10 becomes 46.
    for (int32_t e : t.extras)
        n.push_back(above(n[1], e));
    std::sort(n.begin(), n.end());
    return n;
}

struct Table {
    int32_t entries[kLayouts][kTypes][kInversions][kEntries];

    void put(int32_t layout, int32_t type, int32_t inversion, const Notes& notes)
    {
        // The whole row is cleared first, so a later put leaves nothing of an earlier one. At most
        // nine notes are copied, which keeps the last entry at -1 as the end mark.
        int32_t* e = entries[layout][type][inversion];
        for (int32_t i = 0; i < kEntries; ++i)
            e[i] = -1;
        for (size_t i = 0; i < notes.size() && i + 1 < static_cast<size_t>(kEntries); ++i)
            e[i] = notes[i];
    }

    Table()
    {
        for (int32_t type = 0; type < kTypes; ++type) {
            const Tones t = tonesOf(type);
            for (int32_t inv = 0; inv < kInversions; ++inv) {
                put(Wide, type, inv, wide(t, inv));
                put(Piano, type, inv, piano(t, inv));
                put(Guitar, type, inv, guitar(t, inv, type));
                put(Strings, type, inv, strings(t, inv));
                // entries has no initial values, so the short layouts are emptied for every
                // inversion here; only inversion 0 is filled afterwards.
                for (int32_t layout : {Brass, ThreeNote, TwoNote, Octaves})
                    put(layout, type, inv, {});
            }
            put(Octaves, type, 0, {36, 48, 60});
        }
        // The rows the layouts were tuned on.
        const int32_t major = 0, seventh = 2, ninth = 18;
        // These calls must follow the loop above, since put replaces whole rows and the last one
        // wins. Type 2 is overwritten for Wide only and keeps its derived rows in Piano, Guitar
        // and Strings.
        put(Wide, major, 0, {36, 43, 52, 60, 67, 76, 84});
        put(Wide, major, 1, {36, 43, 52, 64, 72, 79, 88});
        put(Wide, major, 2, {36, 43, 52, 67, 76, 84, 91});
        put(Wide, seventh, 0, {36, 43, 52, 60, 67, 76, 82});
        put(Wide, seventh, 1, {36, 43, 52, 64, 72, 82, 88});
        put(Wide, seventh, 2, {36, 43, 52, 67, 76, 82, 91});
        put(Piano, major, 0, {36, 43, 52, 55, 60, 64});
        put(Piano, major, 1, {36, 43, 52, 64, 67, 72});
        put(Piano, major, 2, {36, 43, 52, 60, 64, 67});
        put(Piano, ninth, 0, {36, 43, 52, 55, 58, 60, 62});
        put(Piano, ninth, 1, {});
        put(Piano, ninth, 2, {});
        put(Guitar, major, 0, {36, 43, 48, 52, 55, 60});
        put(Guitar, major, 1, {48, 55, 60, 64, 67});
        put(Guitar, major, 2, {});
        put(Guitar, ninth, 0, {36, 43, 46, 52, 55, 62});
        put(Guitar, ninth, 1, {});
        put(Guitar, ninth, 2, {});
        put(Strings, major, 0, {36, 43, 52});
        put(Strings, major, 1, {43, 52, 60});
        put(Strings, major, 2, {52, 60, 67});
        put(Strings, ninth, 0, {36, 43, 46, 50, 52});
        put(Strings, ninth, 1, {43, 50, 52, 58, 60});
        put(Strings, ninth, 2, {52, 60, 62, 67, 70});

        // The short layouts in full, one inversion each, by type.
        const Notes brass[kTypes] = {
            {43, 48, 52},        {43, 48, 51},     {43, 46, 48, 52},     {43, 46, 48, 51},     {43, 45, 48, 52},
            {43, 45, 48, 51},    {43, 47, 48, 52}, {43, 47, 48, 51},     {44, 48, 52},         {44, 46, 48, 52},
            {42, 48, 52},        {42, 46, 48, 51}, {42, 47, 48, 52},     {42, 48, 51},         {42, 45, 48, 51},
            {43, 48, 53},        {43, 46, 48, 53}, {43, 48, 50},         {43, 46, 48, 50, 52}, {43, 46, 48, 50, 51},
            {43, 48, 50, 52},    {43, 48, 50, 51}, {43, 45, 48, 50, 52}, {43, 45, 48, 50, 51}, {43, 47, 48, 50, 52},
            {43, 46, 48, 49, 52}};
        // Entries go by chord type index, so these lists must keep the order of ChordVocabulary. A
        // list left shorter than kTypes would still compile, with empty rows here and zeros in
        // second.
        const Notes three[kTypes] = {{36, 55, 64}, {36, 55, 63}, {36, 58, 64}, {36, 58, 63}, {36, 57, 64}, {36, 57, 63},
                                     {36, 59, 64}, {36, 59, 63}, {36, 56, 64}, {36, 56, 64}, {36, 54, 64}, {36, 58, 66},
                                     {36, 59, 66}, {36, 54, 63}, {36, 57, 66}, {36, 55, 65}, {36, 58, 65}, {36, 58, 62},
                                     {36, 50, 58}, {36, 50, 58}, {36, 52, 62}, {36, 52, 62}, {36, 50, 57}, {36, 50, 57},
                                     {36, 50, 59}, {36, 49, 58}};
        const int32_t second[kTypes] = {43, 43, 46, 46, 45, 45, 47, 47, 44, 44, 42, 42, 42,
                                        42, 42, 41, 41, 38, 38, 38, 38, 38, 45, 45, 47, 37};
        for (int32_t type = 0; type < kTypes; ++type) {
            // Every brass row has the root at 48 with a lower tone beneath it, whereas the three-
            // and two-note rows have the root at the bottom, on 36.
            put(Brass, type, 0, brass[type]);
            put(ThreeNote, type, 0, three[type]);
            put(TwoNote, type, 0, {36, second[type]});
        }
    }
};

const Table& table()
{
    // Built on the first call, with concurrent first callers waiting for it; afterwards it is only
    // read, so pointers from row() stay valid.
    static const Table t;
    return t;
}

// Indexed by voices - 1, kind and step. No entry exceeds voices - 1, which must hold after edits
// too: firstOrder(4, 2) gives 1, 2, 1, 2.
const int8_t kFirst[10][4][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}}, {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 3, 3, 3}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 4, 3, 4}}, {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 2, 3}, {4, 5, 4, 5}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 5, 6}}, {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 7, 6}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 4}, {6, 7, 8, 7}}, {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 8}},
};

const int8_t kSecond[10][2][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 1, 1, 1}, {1, 1, 1, 1}}, {{1, 1, 1, 1}, {2, 2, 2, 2}},
    {{1, 2, 1, 2}, {3, 3, 3, 3}}, {{1, 2, 1, 2}, {3, 4, 3, 4}}, {{1, 2, 3, 2}, {4, 5, 4, 5}},
    {{1, 2, 3, 2}, {4, 5, 6, 5}}, {{1, 2, 3, 2}, {4, 5, 6, 7}}, {{1, 2, 3, 4}, {5, 6, 7, 8}},
    {{2, 3, 4, 5}, {6, 7, 8, 9}},
};

// Voice counts outside 1..10 wrap around instead of being clamped: 11 gives row 0, and 0 gives row
// 9.
int32_t orderRow(int32_t voices) { return (((voices - 1) % 10) + 10) % 10; }

} // namespace

const int32_t* row(int32_t layout, int32_t type, int32_t inversion)
{
    // Out-of-range arguments take the nearest valid index, so type 30 reads the row of type 25.
    layout = std::clamp(layout, 0, kLayouts - 1);
    type = std::clamp(type, 0, kTypes - 1);
    inversion = std::clamp(inversion, 0, kInversions - 1);
    return table().entries[layout][type][inversion];
}

const int8_t* firstOrder(int32_t voices, int32_t kind) { return kFirst[orderRow(voices)][std::clamp(kind, 0, 3)]; }
const int8_t* secondOrder(int32_t voices, int32_t kind) { return kSecond[orderRow(voices)][std::clamp(kind, 0, 1)]; }

} // namespace Vesk::Z6::ChordVoicing
