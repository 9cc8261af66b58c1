/*
 * Randomizes a polyphonic phrase in place: it can rewrite the notes themselves and then nudge
 * their level, cutoff, decay and pan. To rewrite, a copy of the phrase is taken apart into chord
 * layers and non-overlapping lines, and each part is crossed with material generated from rhythm
 * and contour tables. The lines are then merged, the chord layers are put on their rhythm, and the
 * result is moved into a scale related to the detected one. Work carries the scale, loop bounds
 * and original notes between these steps. Randomness is drawn from the caller's Random15, so
 * changing the order or number of draws changes the result of a given random sequence.
 */
#include "engine/sequencers/phrase/PolyPhraseRandomize.h"

#include "engine/core/dsp/DspUtil.h"
#include "engine/sequencers/common/PhraseTemplates.h"
#include "engine/core/timing/SequencerTiming.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Vesk::Z6 {

namespace {

using namespace PhraseTemplates;
using SequencerTiming::pitchClass;

// Pitch classes of each scale above its root, as a 12-bit set.
constexpr uint16_t bits(std::initializer_list<int> classes)
{
    // Bit c stands for the class c semitones above the root: {0, 4, 7} gives 1 + 16 + 128 = 0x91.
    uint16_t m = 0;
    for (int c : classes)
        m = static_cast<uint16_t>(m | (1u << c));
    return m;
}
// The order matters twice: an index here is also a row and a value of kTransitions, and
// detectScale gives ties to the earlier entry. The last entry holds all twelve classes, so some
// scale matches any phrase without a miss.
const uint16_t kScales[PolyPhraseRandomize::kScaleCount] = {
    bits({0}),
    bits({0, 7}),
    bits({0, 4, 7}),
    bits({0, 4, 5, 7}),
    bits({0, 3, 7}),
    bits({0, 3, 5, 7}),
    bits({0, 4, 5, 7, 11}),
    bits({0, 3, 5, 7, 10}),
    bits({0, 4, 5, 7, 10}),
    bits({0, 2, 4, 5, 7, 9, 11}),
    bits({0, 2, 3, 5, 7, 8, 10}),
    bits({0, 2, 4, 5, 7, 9, 10}),
    bits({0, 1, 3, 4, 5, 7, 9, 11}),
    0x0FFF,
};
// The scale a detected scale turns into, by a randomness in 0..1 (column = int(x x 14)).
const int8_t kTransitions[14][14] = {
    {0, 1, 3, 4, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},    {1, 3, 4, 0, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},
    {2, 3, 6, 8, 9, 10, 9, 0, 1, 8, 9, 11, 12, 13},    {3, 2, 6, 8, 9, 10, 9, 0, 1, 11, 9, 9, 11, 13},
    {4, 5, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 13, 13}, {5, 4, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {6, 2, 3, 8, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13},  {7, 4, 5, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {8, 2, 3, 6, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13},  {9, 2, 3, 6, 11, 10, 9, 0, 1, 11, 10, 10, 11, 13},
    {10, 4, 5, 1, 2, 7, 5, 0, 10, 10, 10, 10, 12, 13}, {11, 8, 3, 6, 9, 10, 9, 0, 1, 2, 10, 10, 11, 13},
    {12, 12, 12, 13, 13, 13, 1, 2, 3, 4, 5, 6, 7, 8},  {13, 12, 11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6, 0},
};

bool inScale(int32_t scale, int32_t c) { return (kScales[scale] >> pitchClass(c)) & 1u; }

// rand() x 32769 / 2^30: a uniform value in 0..1.
float uniform(Random15& random) { return static_cast<float>(random.next()) * 32769.0f / 1073741824.0f; }

// Moves value by the share |v| x d of the way to 1 for positive v, or to 0 for negative v. A value
// in 0..1 therefore stays there as long as v is in -1..1 and d in 0..1. With d = 1, 0.5 becomes
// 0.75 for v = 0.5 and 0.25 for v = -0.5.
float push(float value, float v, float d)
{
    return v >= 0.0f ? value + v * d * (1.0f - value) : value * (1.0f + v * d);
}

void emptyLike(PhrasePattern& p, float loopEnd, float loopStart)
{
    p.count = 0;
    p.loopEnd = loopEnd;
    p.loopStart = loopStart;
}

// Inserts e at its place by start (after equal starts); false when full.
bool insertSorted(PhrasePattern& p, const PhraseEvent& e)
{
    if (p.count >= PhrasePattern::kMaxEvents)
        return false;
    // The search runs from the end and relies on p being sorted already. The strict comparison is
    // what puts e behind events with an equal start.
    int32_t at = p.count;
    while (at > 0 && p.events[at - 1].start > e.start)
        --at;
    std::memmove(&p.events[at + 1], &p.events[at], static_cast<size_t>(p.count - at) * sizeof(PhraseEvent));
    p.events[at] = e;
    ++p.count;
    return true;
}

// Appends without regard to start order, so callers that need sorted events must sort afterwards.
// False when full, and the event is dropped.
bool appendEvent(PhrasePattern& p, const PhraseEvent& e)
{
    if (p.count >= PhrasePattern::kMaxEvents)
        return false;
    p.events[p.count++] = e;
    return true;
}

// Measures of a line, scaled to be compared with the figures of the rhythm and contour tables.
struct Features {
    float density, meanLength, range, step;
};

Features featuresOf(const PhrasePattern& p)
{
    // These values stand for an empty phrase; a single note likewise keeps a step of 1, as it has
    // no interval to average.
    Features f{0.0f, 1.0f, 0.0f, 1.0f};
    if (p.count <= 0)
        return f;
    int32_t inside = 0, low = p.events[0].note, high = p.events[0].note;
    float lengths = 0.0f, steps = 0.0f;
    for (int32_t i = 0; i < p.count; ++i) {
        inside += p.events[i].start < p.loopEnd ? 1 : 0;
        lengths += p.events[i].length;
        low = std::min(low, p.events[i].note);
        high = std::max(high, p.events[i].note);
        if (i > 0)
            steps += static_cast<float>(std::abs(p.events[i].note - p.events[i - 1].note));
    }
    // Note starts per quarter beat: 8 notes in a loop of 4 beats give 8 / 4 x 0.25 = 0.5. A loop
    // end of 0 must not reach the division.
    f.density = p.loopEnd > 0.0f ? static_cast<float>(inside) / p.loopEnd * 0.25f : 0.0f;
    f.meanLength = lengths / static_cast<float>(p.count) * 0.5f;
    f.range = static_cast<float>(high - low) / 15.0f;
    f.step = p.count > 1 ? steps / static_cast<float>(p.count - 1) / 12.0f : 1.0f;
    return f;
}

// Numbers by increasing distance, by an exchange sort: for each position, every later one
// with a smaller distance is swapped into it.
template <int32_t N>
void exchangeOrder(int32_t (&order)[N], float (&d)[N])
{
    for (int32_t i = 0; i < N; ++i)
        order[i] = i;
    // Equal distances need not keep their number order: distances 2, 2, 1 give the order 2, 1, 0.
    // Another sort could thus select other table entries for the same random draws.
    for (int32_t i = 0; i < N; ++i)
        for (int32_t j = i + 1; j < N; ++j)
            if (d[j] < d[i]) {
                std::swap(d[i], d[j]);
                std::swap(order[i], order[j]);
            }
}

// The ends count as part of a note, so two notes that merely touch, such as 0..1 and 1..2, overlap
// and end up in different lines.
bool overlaps(const PhraseEvent& a, const PhraseEvent& b)
{
    const float a0 = a.start, a1 = a.start + a.length, b0 = b.start, b1 = b.start + b.length;
    return (a0 >= b0 && a0 <= b1) || (a1 >= b0 && a1 <= b1) || (b0 >= a0 && b0 <= a1) || (b1 >= a0 && b1 <= a1);
}

// The note of b nearest to t with the shift (0, 4 or 8 beats) that brings it there.
bool nearestNote(const PhrasePattern& b, float t, int32_t& index, float& shift)
{
    // The best distance carries over between shifts, and a larger shift is tried only while
    // nothing lies within 4 beats. For a single note at 0.5 and t = 5, shift 0 is 4.5 away, so
    // shift 4 is tried and wins at 0.5. Beyond 8 beats the search fails; with b empty, shift is
    // left unset.
    float best = 1.0e30f;
    index = -1;
    for (float s : {0.0f, 4.0f, 8.0f}) {
        for (int32_t i = 0; i < b.count; ++i) {
            const float d = std::fabs(b.events[i].start + s - t);
            if (d < best) {
                best = d;
                index = i;
                shift = s;
            }
        }
        if (best <= 4.0f)
            break;
    }
    return index >= 0 && best <= 8.0f;
}

// The most frequent pitch class; the lowest class wins a tie, and an empty phrase gives 0.
int32_t dominantClass(const PhrasePattern& p)
{
    int32_t histogram[12] = {};
    for (int32_t i = 0; i < p.count; ++i)
        ++histogram[pitchClass(p.events[i].note)];
    int32_t best = 0;
    for (int32_t c = 1; c < 12; ++c)
        if (histogram[c] > histogram[best])
            best = c;
    return best;
}

int32_t lowestKey(const PhrasePattern& p)
{
    int32_t low = p.count > 0 ? p.events[0].note : 0;
    for (int32_t i = 1; i < p.count; ++i)
        low = std::min(low, p.events[i].note);
    return low;
}

void sortByStart(PhrasePattern& p) { Phrase::sortEvents(p, -1); }

} // namespace

// State of one randomize run, shared by the regeneration steps. Scale and root start as the
// twelve-note scale on 0 until detectScale fills them in.
struct PolyPhraseRandomize::Work {
    PhrasePattern original; // the phrase before the run: the levels of new notes
    float loopStart = 0.0f, loopEnd = 8.0f;
    int32_t scale = 13, root = 0;
};

PolyPhraseRandomize::PolyPhraseRandomize() = default;
PolyPhraseRandomize::~PolyPhraseRandomize() = default;

void PolyPhraseRandomize::setDepth(float depth)
{
    // The depth is used in two ways: as a continuous value it scales the nudges of level, cutoff,
    // decay and pan, while the three-step amount controls how far regeneration departs from the
    // phrase. A depth of 0.4 gives an amount of 0.5.
    m_depth = depth < 0.0f ? 0.0f : (depth > 1.0f ? 1.0f : depth);
    m_amount = m_depth < 0.33f ? 0.1f : (m_depth < 0.66f ? 0.5f : 1.0f);
}

void PolyPhraseRandomize::setSwitch(int32_t which, bool on)
{
    if (which >= 0 && which < SwitchCount)
        m_switches[which] = on;
}

// Tries each scale on each of the 12 roots and keeps the first pair with the fewest notes outside
// it. As the table starts with the sparsest scales, the phrase 0, 4, 7 gives scale 2 on root 0,
// not a larger scale that also contains it. Misses are counted per note, so repeated notes weigh
// more.
void PolyPhraseRandomize::detectScale(const PhrasePattern& p, int32_t& scale, int32_t& root)
{
    int32_t best = -1;
    scale = 13;
    root = 0;
    for (int32_t s = 0; s < kScaleCount; ++s)
        for (int32_t r = 0; r < 12; ++r) {
            int32_t misses = 0;
            for (int32_t i = 0; i < p.count; ++i)
                misses += inScale(s, p.events[i].note - r) ? 0 : 1;
            if (best < 0 || misses < best) {
                best = misses;
                scale = s;
                root = r;
            }
        }
}

// Moves at most one note per chord from copy to layer, so a three-note chord takes two calls and
// leaves its last note in copy. Starts less than 0.05 apart count as one chord. The events must be
// sorted by start, and false means no chord is left.
bool PolyPhraseRandomize::peelChordLayer(PhrasePattern& copy, PhrasePattern& layer)
{
    emptyLike(layer, copy.loopEnd, copy.loopStart);
    float a = -1.0f;
    for (int32_t i = 0; i < copy.count; ++i) {
        if (!(copy.events[i].start > a + 0.05f))
            continue;
        a = copy.events[i].start;
        for (int32_t j = 0; j < copy.count; ++j)
            if (j != i && std::fabs(copy.events[j].start - a) < 0.05f) {
                insertSorted(layer, copy.events[j]);
                Phrase::deleteEvent(copy, j);
                // Deleting an earlier event moves the current one down a place, and i has to
                // follow it or the next event would be skipped.
                if (j < i)
                    --i;
                break;
            }
    }
    return layer.count > 0;
}

// Takes one line without overlaps out of copy, favouring low notes, so the first line tends to be
// the bass. A copy with notes always gives up at least one, which lets the caller repeat this
// until copy is empty.
bool PolyPhraseRandomize::peelLine(PhrasePattern& copy, PhrasePattern& line)
{
    emptyLike(line, copy.loopEnd, copy.loopStart);
    // By key, the first of equal keys first: each note that overlaps none taken so far
    // joins the line (a note passed over stays overlapped, as the line only grows).
    std::vector<int32_t> order(static_cast<size_t>(copy.count));
    for (int32_t i = 0; i < copy.count; ++i)
        order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t x, int32_t y) { return copy.events[x].note < copy.events[y].note; });
    std::vector<uint8_t> taken(static_cast<size_t>(copy.count), 0);
    for (int32_t i : order) {
        bool free = true;
        for (int32_t k = 0; k < line.count && free; ++k)
            free = !overlaps(copy.events[i], line.events[k]);
        if (free && insertSorted(line, copy.events[i]))
            taken[static_cast<size_t>(i)] = 1;
    }
    // Deletes from the end so that the indices in taken still fit the events not yet visited.
    for (int32_t i = copy.count - 1; i >= 0; --i)
        if (taken[static_cast<size_t>(i)])
            Phrase::deleteEvent(copy, i);
    return line.count > 0;
}

// Ranks the rhythms by squared distance in density and half length, then picks a rank by a random
// draw scaled by x. With x = 0 the closest rhythm is taken; negative draws are clamped to it as
// well.
int32_t PolyPhraseRandomize::chooseRhythm(const PhrasePattern& p, float x, Random15& random) const
{
    const Features f = featuresOf(p);
    float d[kRhythmCount];
    for (int32_t r = 0; r < kRhythmCount; ++r) {
        const float a = f.density - rhythmDensity(r), b = f.meanLength - rhythmHalfLength(r);
        d[r] = a * a + b * b;
    }
    int32_t order[kRhythmCount];
    exchangeOrder(order, d);
    const int32_t at = static_cast<int32_t>(gaussianRandom(random) * x * kRhythmCount);
    return order[std::clamp(at, 0, kRhythmCount - 1)];
}

int32_t PolyPhraseRandomize::chooseContour(const PhrasePattern& p, float x, Random15& random) const
{
    const Features f = featuresOf(p);
    float d[kContourCount];
    for (int32_t c = 0; c < kContourCount; ++c) {
        const float a = f.range - contourRange(c), b = f.step - contourMovement(c);
        d[c] = a * a + b * b;
    }
    int32_t order[kContourCount];
    exchangeOrder(order, d);
    // The factor is that of uniform() times 32, so the rank is int(uniform x x x 32): a draw of
    // 0.5 with x = 0.5 gives rank 8.
    const int32_t at = static_cast<int32_t>(static_cast<float>(random.next()) * x * 32769.0f / 33554432.0f);
    return order[std::clamp(at, 0, kContourCount - 1)];
}

// Makes a four-beat phrase with starts and lengths from the rhythm cell and keys from the contour.
// The keys are still the raw contour values; fitLineKeys later moves them to the register of the
// line.
void PolyPhraseRandomize::build(PhrasePattern& out, int32_t rhythm, int32_t contour, const Work& w,
                                Random15& random) const
{
    emptyLike(out, 4.0f, 0.0f);
    const RhythmCell& cell = kRhythms[std::clamp(rhythm, 0, kRhythmCount - 1)];
    for (int32_t i = 0; i < cell.count; ++i) {
        PhraseEvent e;
        e.start = cell.notes[i].start;
        e.length = cell.notes[i].length;
        // Position in quarter beats within the four-beat contour: a start of 1.5 reads step 6.
        const int32_t step = static_cast<int32_t>(SequencerTiming::positiveMod(e.start, 4.0) * 4.0) & 15;
        e.note = kContours[std::clamp(contour, 0, kContourCount - 1)][step];
        const int32_t n = w.original.count;
        // The 0.01 keeps a draw of 1 inside the list: for 8 notes, 7.99 becomes index 7. The draw
        // is made even when there are no notes to take a level from.
        const int32_t pick = static_cast<int32_t>((static_cast<float>(n) - 0.01f) * uniform(random));
        if (n > 0)
            e.level = w.original.events[std::clamp(pick, 0, n - 1)].level;
        appendEvent(out, e);
    }
}

// Mixes two phrases: each note of a is replaced with probability p by a nearby one of b, then some
// extra notes of b are added around random times in the loop. The extras number at most p x
// b.count: p = 0.5, a draw of 0.5 and 8 notes give 2.
void PolyPhraseRandomize::cross(PhrasePattern& out, const PhrasePattern& a, const PhrasePattern& b, float p,
                                const Work& w, Random15& random) const
{
    emptyLike(out, w.loopEnd, w.loopStart);
    for (int32_t i = 0; i < a.count; ++i) {
        PhraseEvent e = a.events[i];
        if (uniform(random) < p) {
            int32_t index = -1;
            float shift = 0.0f;
            // Nothing near: the note of a stays (drawing it again could go on for ever).
            if (nearestNote(b, a.events[i].start, index, shift)) {
                e = b.events[index];
                e.start += shift;
            }
        }
        insertSorted(out, e);
    }
    const int32_t n = static_cast<int32_t>(uniform(random) * p * static_cast<float>(b.count));
    for (int32_t k = 0; k < n; ++k) {
        const float t = w.loopStart + (w.loopEnd - w.loopStart) * uniform(random);
        int32_t index = -1;
        float shift = 0.0f;
        if (nearestNote(b, t, index, shift)) {
            PhraseEvent e = b.events[index];
            e.start += shift;
            appendEvent(out, e);
        }
    }
}

// Transposes the generated line c so that its most frequent class falls on that of p and its
// register comes near that of p. Before that it chooses between minor and major thirds and sixths.
void PolyPhraseRandomize::fitLineKeys(const PhrasePattern& p, PhrasePattern& c, Random15& random)
{
    if (p.count <= 0 || c.count <= 0)
        return;
    const int32_t dP = dominantClass(p);
    const int32_t lowP = lowestKey(p);
    // The draw decides only if p has no third or sixth above its dominant class; otherwise the
    // last such note in p does.
    bool major = uniform(random) > 0.7f;
    for (int32_t i = 0; i < p.count; ++i) {
        const int32_t d = (p.events[i].note - dP) % 12; // a negative difference matches nothing
        if (d == 3 || d == 8)
            major = false;
        else if (d == 4 || d == 9)
            major = true;
    }
    if (major)
        for (int32_t i = 0; i < c.count; ++i) {
            const int32_t k = pitchClass(c.events[i].note);
            if (k == 3 || k == 8)
                ++c.events[i].note;
        }
    // Measured after the thirds and sixths were raised, since that can change both the dominant
    // class and the lowest key.
    const int32_t dC = dominantClass(c);
    const int32_t lowC = lowestKey(c);
    // Only whole octaves of the register difference count. With dP = 0, lowP = 48, dC = 5 and lowC
    // = 5, the shift is 0 + 36 - 5 = 31, which takes key 5 to 36.
    const int32_t shift = dP + ((lowP - lowC) / 12) * 12 - dC;
    for (int32_t i = 0; i < c.count; ++i) {
        c.events[i].note += shift;
        if (c.events[i].note < 0)
            c.events[i].note += 12;
    }
}

// Keeps the notes before x and adds a copy of them x beats later, giving a phrase of 2x beats. If
// the first note already starts at or after x, c is left untouched.
void PolyPhraseRandomize::repeat(PhrasePattern& c, float x)
{
    int32_t kept = 0;
    while (kept < c.count && c.events[kept].start < x)
        ++kept;
    if (kept == 0)
        return;
    c.count = kept;
    for (int32_t i = 0; i < kept; ++i) {
        // The event is copied first because the insertion writes to the same array. For starts of
        // 0 or more the copies land behind the kept notes, so index i keeps its meaning.
        PhraseEvent e = c.events[i];
        e.start += x;
        if (!insertSorted(c, e))
            break;
    }
}

// Deletes a note that starts together with, or during, an earlier note of the same key, then cuts
// lengths at beat 16. The events must be sorted by start. A note that starts exactly where the
// earlier one ends is kept.
void PolyPhraseRandomize::removeDoubledNotes(PhrasePattern& p)
{
    for (int32_t i = 0; i < p.count; ++i)
        for (int32_t j = i + 1; j < p.count;) {
            const PhraseEvent& a = p.events[i];
            const PhraseEvent& b = p.events[j];
            if (a.note == b.note
                && (std::fabs(a.start - b.start) < 0.0001f || (a.start <= b.start && b.start < a.start + a.length)))
                Phrase::deleteEvent(p, j);
            else
                ++j;
        }
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].start + p.events[i].length > 16.0f)
            p.events[i].length = 16.0f - p.events[i].start;
}

void PolyPhraseRandomize::fitToScale(PhrasePattern& p, float x, int32_t scale, int32_t root)
{
    // Column 0 of each row is the detected scale itself, so a small x changes no scale. Scale 9
    // with x = 0.3 reads column int(4.2) = 4 and becomes scale 11; x = 1 would give 14 and is
    // clamped to 13.
    const int32_t column = std::clamp(static_cast<int32_t>(x * 14.0f), 0, 13);
    const int32_t target = kTransitions[std::clamp(scale, 0, kScaleCount - 1)][column];
    for (int32_t i = 0; i < p.count; ++i) {
        int32_t& key = p.events[i].note;
        const int32_t c = pitchClass(key - root);
        if (inScale(target, c))
            continue;
        // Looks outward for the nearest scale tone, upward first. With scale 2 on root 0, key 50
        // finds nothing one semitone away and goes up to 52, although 48 is equally near.
        for (int32_t d = 1; d < 12; ++d) {
            if (inScale(target, c + d)) {
                key += d;
                if (key > 91)
                    key -= 12;
                break;
            }
            if (inScale(target, c - d) && key - d >= 0) {
                key -= d;
                break;
            }
        }
    }
}

// Replaces p by a mix of itself and a new line, which is itself a cross of two generated four-beat
// phrases.
void PolyPhraseRandomize::regenerateLine(PhrasePattern& p, Work& w, Random15& random)
{
    const float m = m_amount;
    auto a = std::make_unique<PhrasePattern>();
    auto b = std::make_unique<PhrasePattern>();
    auto c = std::make_unique<PhrasePattern>();
    auto d = std::make_unique<PhrasePattern>();
    const int32_t r1 = chooseRhythm(p, m * uniform(random), random);
    // This x runs from 0.5 to 0.5 + m / 2, while the second phrase uses 0 to m, so even a small
    // amount lets the first phrase draw contours less like the line's own.
    const int32_t c1 = chooseContour(p, m * uniform(random) / 2.0f + 0.5f, random);
    build(*a, r1, c1, w, random);
    const int32_t r2 = chooseRhythm(p, m * uniform(random), random);
    const int32_t c2 = chooseContour(p, m * uniform(random), random);
    build(*b, r2, c2, w, random);
    cross(*c, *a, *b, m * uniform(random), w, random);
    fitLineKeys(p, *c, random);
    // Doubling from a short figure fills 16 beats: q above 0.8 repeats the first beat, q above 0.6
    // the first two, and otherwise the four-beat phrase is used.
    const float q = uniform(random);
    if (q > 0.8f)
        repeat(*c, 1.0f);
    if (q > 0.6f)
        repeat(*c, 2.0f);
    repeat(*c, 4.0f);
    repeat(*c, 8.0f);
    // The amount is the lower limit of the share taken from the new line: m = 0.5 and a draw of
    // 0.5 give 0.75, and m = 1 always gives 1.
    cross(*d, p, *c, m + (1.0f - m) * uniform(random), w, random);
    d->loopEnd = p.loopEnd;
    d->loopStart = p.loopStart;
    for (int32_t i = 0; i < d->count; ++i)
        if (d->events[i].start >= d->loopEnd) {
            d->count = i;
            break;
        }
    p = *d;
}

void PolyPhraseRandomize::regeneratePhrase(PhrasePattern& pattern, Work& w, Random15& random)
{
    if (pattern.count <= 0)
        return;
    detectScale(pattern, w.scale, w.root);
    // The phrase is taken apart in a copy, and pattern is written only at the very end, so the
    // early returns below leave its notes intact.
    auto copy = std::make_unique<PhrasePattern>(pattern);
    std::vector<std::unique_ptr<PhrasePattern>> layers, lines;
    // Chords come off before lines, so that what remains for the lines has no two notes starting
    // together.
    for (;;) {
        auto layer = std::make_unique<PhrasePattern>();
        if (!peelChordLayer(*copy, *layer))
            break;
        if (layers.size() >= static_cast<size_t>(kMaxLayers))
            return; // more simultaneous notes than the randomizer takes apart: left as it is
        layers.push_back(std::move(layer));
    }
    for (;;) {
        auto line = std::make_unique<PhrasePattern>();
        if (!peelLine(*copy, *line))
            break;
        if (lines.size() >= static_cast<size_t>(kMaxLayers))
            return;
        lines.push_back(std::move(line));
    }
    for (auto& line : lines)
        regenerateLine(*line, w, random);
    for (auto& layer : layers)
        regenerateLine(*layer, w, random);
    auto merged = std::make_unique<PhrasePattern>();
    emptyLike(*merged, pattern.loopEnd, pattern.loopStart);
    for (auto& line : lines)
        for (int32_t i = 0; i < line->count; ++i)
            appendEvent(*merged, line->events[i]);
    sortByStart(*merged);
    removeDoubledNotes(*merged);
    // The chord layers come back on the rhythm of the regenerated lines.
    const int32_t lineNotes = merged->count;
    for (auto& layer : layers)
        for (int32_t i = 0; i < layer->count; ++i) {
            PhraseEvent e = layer->events[i];
            int32_t nearest = -1;
            float best = 1.0e30f;
            for (int32_t k = 0; k < lineNotes; ++k) {
                if (!(merged->events[k].start > -0.99f))
                    continue;
                const float d = std::fabs(merged->events[k].start - e.start);
                if (d < best) {
                    best = d;
                    nearest = k;
                }
            }
            if (nearest >= 0 && merged->events[nearest].start >= 0.0f) {
                e.start = merged->events[nearest].start;
                e.length = merged->events[nearest].length;
                appendEvent(*merged, e);
            }
        }
    sortByStart(*merged);
    fitToScale(*merged, m_amount * uniform(random), w.scale, w.root);
    pattern.count = 0;
    for (int32_t i = 0; i < merged->count; ++i)
        appendEvent(pattern, merged->events[i]);
    sortByStart(pattern);
    // Needed a second time: moving keys into the scale can bring neighbouring notes onto the same
    // key, and a chord note may now double a line note.
    removeDoubledNotes(pattern);
}

void PolyPhraseRandomize::randomize(PhrasePattern& pattern, Random15& random)
{
    if (pattern.count < 0 || pattern.count > PhrasePattern::kMaxEvents)
        return;
    auto w = std::make_unique<Work>();
    // Controller events take no part: they are not notes.
    Phrase::removeControllerEvents(pattern);
    w->original = pattern;
    w->loopStart = pattern.loopStart;
    w->loopEnd = pattern.loopEnd;
    if (m_switches[Regenerate]) {
        regeneratePhrase(pattern, *w, random);
        // Notes stay within the phrase's range of 0..79 and inside the four bars.
        for (int32_t i = pattern.count - 1; i >= 0; --i) {
            PhraseEvent& e = pattern.events[i];
            while (e.note > 79)
                e.note -= 12;
            while (e.note < 0)
                e.note += 12;
            // Written as negated comparisons so that a start or length that is not a number is
            // deleted too.
            if (!(e.start < 16.0f) || !(e.length > 0.0f))
                Phrase::deleteEvent(pattern, i);
        }
    }
    const float d = m_depth;
    // A draw is made only for switches that are on, so turning one on also changes the values the
    // later ones get. A depth of 0 still uses up draws but leaves the values as they are.
    for (int32_t i = 0; i < pattern.count; ++i) {
        PhraseEvent& e = pattern.events[i];
        if (m_switches[Level])
            e.level = push(e.level, 2.0f * uniform(random) - 1.0f, d);
        if (m_switches[Cutoff])
            e.cutoff = push(e.cutoff, 2.0f * uniform(random) - 1.0f, d);
        if (m_switches[Decay])
            e.decay = push(e.decay, 2.0f * uniform(random) - 1.0f, d);
        if (m_switches[Pan])
            e.pan = push(e.pan, 2.0f * uniform(random) - 1.0f, d);
    }
}

} // namespace Vesk::Z6
