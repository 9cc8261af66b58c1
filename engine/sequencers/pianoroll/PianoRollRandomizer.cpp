/*
 * Turns a piano-roll pattern into a variation of itself. generate measures the pattern, picks
 * rhythm and contour templates close to it, builds two one-bar phrases, mixes them, moves the
 * result into the pattern's key and repeats it to 16 beats before mixing it into the pattern. A
 * second stage pushes the per-note values that are switched on. One random generator runs through
 * all steps, so adding, dropping or reordering a draw changes everything that follows it.
 */
#include "engine/sequencers/pianoroll/PianoRollRandomizer.h"

#include "engine/core/dsp/DspUtil.h"
#include "engine/sequencers/common/PhraseTemplates.h"
#include "engine/core/timing/SequencerTiming.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

using namespace PhraseTemplates;

// Measurements that are compared directly with the template figures: notes per sixteenth, half the
// mean length, mean jump in octaves and pitch span over 15.
struct Features {
    float density, halfLength, movement, range;
};

Features featuresOf(const PianoRollPattern& p)
{
    Features f{0.0f, 1.0f, 1.0f, 0.0f};
    if (p.count <= 0)
        return f;
    int32_t inLoop = 0;
    float lengths = 0.0f, steps = 0.0f;
    int32_t low = p.events[0].note, high = p.events[0].note;
    for (int32_t i = 0; i < p.count; ++i) {
        const PianoRollEvent& e = p.events[i];
        inLoop += e.start < p.loopEnd ? 1 : 0;
        lengths += e.length;
        low = std::min(low, e.note);
        high = std::max(high, e.note);
        if (i > 0)
            steps += static_cast<float>(std::fabs(static_cast<double>(e.note) - p.events[i - 1].note));
    }
    // loopEnd is in beats, so loopEnd * 4 counts sixteenths: 8 notes in a 4-beat loop give 8 / 16
    // = 0.5.
    f.density = p.loopEnd > 0.0f ? static_cast<float>(inLoop) / (p.loopEnd * 4.0f) : 0.0f;
    f.halfLength = lengths / static_cast<float>(p.count) * 0.5f;
    // Notes 60, 67, 60 give (7 + 7) / 2 / 12 = 0.58. A single note has no neighbour and gets 1.
    f.movement = p.count > 1 ? steps / static_cast<float>(p.count - 1) / 12.0f : 1.0f;
    // Notes come from outside blocks unchecked: differences in double cannot overflow.
    f.range = static_cast<float>(static_cast<double>(high) - low) / 15.0f;
    return f;
}

// Template numbers ordered by distance, nearest first (equal distances keep number order).
template <int32_t N, class Distance>
void orderByDistance(int32_t (&order)[N], Distance distance)
{
    float d[N];
    for (int32_t i = 0; i < N; ++i) {
        order[i] = i;
        d[i] = distance(i);
    }
    std::stable_sort(order, order + N, [&](int32_t a, int32_t b) { return d[a] < d[b]; });
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// A positive r closes part of the distance to 1, a negative one scales towards 0. With v = 0.5 and
// depth 1, r = 0.5 gives 0.75 and r = -0.5 gives 0.25.
float pushValue(float v, float r, float depth)
{
    return r >= 0.0f ? v + r * depth * (1.0f - v) : v * (r * depth + 1.0f);
}

// The pitch class with the highest note count serves as the key. The lowest class wins a tie, and
// an empty pattern gives 0.
int32_t dominantClass(const PianoRollPattern& p)
{
    int32_t histogram[12] = {};
    for (int32_t i = 0; i < p.count; ++i)
        ++histogram[SequencerTiming::pitchClass(p.events[i].note)];
    int32_t best = 0;
    for (int32_t c = 1; c < 12; ++c)
        if (histogram[c] > histogram[best])
            best = c;
    return best;
}

// Events starting at or after end go; the last kept one ends at end at the latest.
void cutAt(PianoRollPattern& p, float end)
{
    // The scan stops at the first event at or past the end, so events must be sorted by start.
    int32_t kept = 0;
    while (kept < p.count && p.events[kept].start < end)
        ++kept;
    p.count = kept;
    if (kept > 0 && p.events[kept - 1].start + p.events[kept - 1].length > end)
        p.events[kept - 1].length = end - p.events[kept - 1].start;
}

} // namespace

float PianoRollRandomizer::steppedDepth(float d) { return d < 0.33f ? 0.1f : (d >= 0.66f ? 1.0f : 0.5f); }

int32_t PianoRollRandomizer::chooseRhythm(const PianoRollPattern& reference, float spread, Random15& random) const
{
    const Features f = featuresOf(reference);
    int32_t order[kRhythmCount];
    orderByDistance(order, [&](int32_t r) {
        const float a = f.density - rhythmDensity(r), b = f.halfLength - rhythmHalfLength(r);
        return a * a + b * b;
    });
    // A spread of 0 gives the closest template, a wider one reaches further down the list. Draws
    // beyond either end are clamped.
    const int32_t at = static_cast<int32_t>(gaussianRandom(random) * spread * kRhythmCount);
    return order[std::clamp(at, 0, kRhythmCount - 1)];
}

int32_t PianoRollRandomizer::chooseContour(const PianoRollPattern& reference, float spread, Random15& random) const
{
    const Features f = featuresOf(reference);
    int32_t order[kContourCount];
    orderByDistance(order, [&](int32_t c) {
        const float a = f.range - contourRange(c, 16), b = f.movement - contourMovement(c);
        return a * a + b * b;
    });
    // A draw of 16383 with spread 0.5 gives 16383 * 32 / 32767 * 0.5 = 7.99, so index 7 before
    // clamping.
    const int32_t at = static_cast<int32_t>(static_cast<float>(random.next()) * 32.0f / 32767.0f * spread);
    return order[std::clamp(at, 0, kContourCount - 1)];
}

PianoRollPattern PianoRollRandomizer::build(int32_t rhythm, int32_t contour, const PianoRollPattern& reference)
{
    PianoRollPattern p;
    p.count = 0;
    p.loopEnd = 4.0f;
    p.loopStart = 0.0f;
    // Each start votes: off the 1/8-beat grid adds one, on it takes one away. A start of 1/3 gives
    // 2.667 and votes for triplets, 0.75 gives 6 and votes against. A tie or an empty reference
    // stays straight.
    int32_t balance = 0;
    for (int32_t i = 0; i < reference.count; ++i) {
        const float s = reference.events[i].start;
        balance += std::fabs(s * 8.0f - std::round(s * 8.0f)) > 1e-4f ? 1 : -1;
    }
    const bool triplets = balance > 0;
    const RhythmCell& cell = kRhythms[std::clamp(rhythm, 0, kRhythmCount - 1)];
    for (int32_t i = 0; i < cell.count && p.count < PianoRollPattern::kMaxEvents; ++i) {
        PianoRollEvent e;
        e.start = cell.notes[i].start;
        e.length = cell.notes[i].length;
        if (triplets) {
            // Rounds to the nearest third of a beat: 0.25 becomes 1/3. The constant just over one
            // half sends midpoints up, so 0.5 becomes 2/3.
            e.start = std::trunc(e.start * 3.0f + 0.50000995f) / 3.0f;
            e.length = std::trunc(e.length * 3.0f + 0.50000995f) / 3.0f;
        }
        // The contour is read by position in the bar, not by note number: a start of 1.5 reads
        // step 6.
        const int32_t step = static_cast<int32_t>(SequencerTiming::positiveMod(e.start, 4.0) * 4.0) & 15;
        e.note = kContours[std::clamp(contour, 0, kContourCount - 1)][step];
        p.events[p.count++] = e;
    }
    return p;
}

PianoRollPattern PianoRollRandomizer::mix(const PianoRollPattern& a, const PianoRollPattern& b, float p, float grid,
                                          Random15& random)
{
    PianoRollPattern m;
    m.count = 0;
    m.loopEnd = 4.0f;
    m.loopStart = 0.0f;
    int32_t next = 0;
    float shift = 0.0f;
    for (int32_t i = 0; i < a.count; ++i) {
        PianoRollEvent e = a.events[i];
        // Notes of b are taken in order, whatever the start of the note they replace. The draw
        // stands first so that it is made even when b is empty.
        if (random.unit() < p && b.count > 0) {
            // When b runs out it begins again one bar later: with 3 notes in b, the fourth
            // replacement is its first note moved by 4 beats.
            if (next >= b.count) {
                next = 0;
                shift += 4.0f;
            }
            e = b.events[next++];
            e.start += shift;
        }
        PianoRoll::insert(m, e, grid);
    }
    for (int32_t i = 0; i < m.count; ++i)
        i = PianoRoll::resolveOverlaps(m, i, grid);
    return m;
}

void PianoRollRandomizer::fitKey(const PianoRollPattern& current, PianoRollPattern& phrase, Random15& random)
{
    if (current.count <= 0 || phrase.count <= 0)
        return;
    const int32_t keyC = dominantClass(current);
    const int32_t lowC = PianoRoll::lowestNote(current, 0);
    // With no telling interval, the phrase turns major for draws above 0.7. Otherwise the last
    // third or sixth above the key decides: 3 or 8 is minor, 4 or 9 major.
    bool major = random.unit() > 0.7f;
    for (int32_t i = 0; i < current.count; ++i) {
        const int32_t interval = SequencerTiming::pitchClass(current.events[i].note - keyC);
        if (interval == 3 || interval == 8)
            major = false;
        else if (interval == 4 || interval == 9)
            major = true;
    }
    // Raising the minor third and sixth comes before keyN is counted, so the key is taken from the
    // altered notes.
    if (major)
        for (int32_t i = 0; i < phrase.count; ++i) {
            const int32_t c = SequencerTiming::pitchClass(phrase.events[i].note);
            if (c == 3 || c == 8)
                ++phrase.events[i].note;
        }
    const int32_t keyN = dominantClass(phrase);
    const int32_t lowN = PianoRoll::lowestNote(phrase, 0);
    // The class difference aligns the keys, and whole octaves bring the lowest notes closer. With
    // keyC 9, keyN 0, lowC 45 and lowN 0 the move is 9 + 12 * 3 = 45.
    const int32_t move = keyC - keyN + 12 * ((lowC - lowN) / 12);
    for (int32_t i = 0; i < phrase.count; ++i) {
        phrase.events[i].note += move;
        if (phrase.events[i].note < 0)
            phrase.events[i].note += 12;
    }
}

void PianoRollRandomizer::repeat(PianoRollPattern& phrase, float x, float grid)
{
    cutAt(phrase, x);
    // Fixed before the inserts, so that copies are not copied again.
    const int32_t n = phrase.count;
    for (int32_t i = 0; i < n; ++i) {
        PianoRollEvent e = phrase.events[i];
        e.start += x;
        PianoRoll::insert(phrase, e, grid);
    }
}

void PianoRollRandomizer::generate(PianoRollPattern& pattern, const Settings& s, Random15& random) const
{
    const float depth = steppedDepth(s.depth);
    const float raw = clamp01(s.depth);
    if (s.reorder && pattern.count > 0) {
        // Only another name for pattern, so pattern must stay unwritten until m is complete.
        const PianoRollPattern& edited = pattern;
        const int32_t r1 = chooseRhythm(edited, random.unit() * depth, random);
        const int32_t c1 = chooseContour(edited, static_cast<float>(random.next()) * depth / 65534.0f + 0.5f, random);
        const PianoRollPattern a = build(r1, c1, edited);
        const int32_t r2 = chooseRhythm(edited, random.unit() * depth, random);
        const int32_t c2 = chooseContour(edited, random.unit() * depth, random);
        const PianoRollPattern b = build(r2, c2, edited);
        PianoRollPattern n = mix(a, b, random.unit() * depth, s.grid, random);
        fitKey(edited, n, random);
        const float q = random.unit();
        // Above 0.8 the first beat is doubled, and the next test, which then holds too, doubles
        // those two beats to a full bar. From 0.6 to 0.8 only the first half bar is repeated. The
        // last two calls extend the bar to 8 and then 16 beats.
        if (q > 0.8f)
            repeat(n, 1.0f, s.grid);
        if (q > 0.6f)
            repeat(n, 2.0f, s.grid);
        repeat(n, 4.0f, s.grid);
        repeat(n, 8.0f, s.grid);
        // The chance of replacing a note lies between depth and 1: depth 0.5 and a draw of 0.4
        // give 0.5 * 0.4 + 0.5 = 0.7.
        PianoRollPattern m = mix(edited, n, (1.0f - depth) * random.unit() + depth, s.grid, random);
        // mix sets a loop of 0 to 4 beats, so the pattern's own loop is put back before the cut
        // that uses it.
        m.loopStart = edited.loopStart;
        m.loopEnd = edited.loopEnd;
        cutAt(m, m.loopEnd);
        pattern = m;
    }
    for (int32_t i = 0; i < pattern.count; ++i) {
        PianoRollEvent& e = pattern.events[i];
        if (s.level)
            e.velocity = pushValue(e.velocity, random.bipolar(), raw);
        if (s.filter)
            e.filter = pushValue(e.filter, random.bipolar(), raw);
        if (s.decay)
            e.decay = pushValue(e.decay, random.bipolar(), raw);
        // Pan runs from -1 to 1 and is mapped to 0..1 for the push, then back.
        if (s.pan)
            e.pan = 2.0f * pushValue((e.pan + 1.0f) * 0.5f, random.bipolar(), raw) - 1.0f;
        if (s.glide) {
            // The flag is decided anew for each note, so an earlier glide can be cleared. At raw
            // 0.5 the draw must exceed 0.5 to set it.
            if (random.bipolar() > 1.0f - raw)
                e.flags |= PianoRollEvent::Glide;
            else
                e.flags &= ~PianoRollEvent::Glide;
        }
    }
}

} // namespace Vesk::Z6
