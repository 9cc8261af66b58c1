/*
 * Rebuilds a chord pattern from random draws while keeping some of its character.
 * regeneratePattern measures the old events (mean velocity, spread, straight or triplet feel),
 * pairs them into notes per lane, then fills seven generated lanes. The first five of those become
 * the result, while lanes 4 to 6 also lend notes to lanes 0 to 2. Unless the amount is 1 or the
 * pattern is empty, each old lane is crossed with its generated one before on/off pairs are
 * written and sorted. Every draw comes from one shared generator, so the order of u() calls
 * decides the outcome for a given seed.
 */
#include "engine/sequencers/chords/ChordRandomize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vesk::Z6 {

namespace {

// Repeated entries weight the choice towards short steps. The index is rounded, so for u() from 0
// to 1 the first and last entries cover half the span of the others.
const float kStepsStraight[8] = {0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.5f};
const float kStepsTriplet[6] = {1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 3.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
const int32_t kPeriods[5] = {1, 2, 3, 4, 8};
const int32_t kPeriodsLow[5] = {2, 3, 4, 6, 8};

// Returns -1 for an empty lane, so callers check the count before indexing. On a tie the earlier
// index wins.
int32_t nearestIndex(const ChordSeqRandomize::Lane& lane, float start)
{
    int32_t best = -1;
    for (int32_t i = 0; i < lane.count; ++i)
        if (best < 0 || std::fabs(lane.notes[i].start - start) < std::fabs(lane.notes[best].start - start))
            best = i;
    return best;
}

} // namespace

int32_t ChordSeqRandomize::chordLaneOf(int32_t command)
{
    if (command == 8 || command == 9)
        return 0;
    if (command == 10 || command == 11)
        return 1;
    if (command == 12 || command == 13)
        return 2;
    if (command >= 0 && command <= 7)
        return 3;
    if (command >= 14 && command <= 22)
        return 4;
    return -1;
}

void ChordSeqRandomize::setDepth(float depth)
{
    m_depth = depth;
    m_amount = depth < 0.33f ? 0.1f : (depth < 0.66f ? 0.5f : 1.0f);
}

void ChordSeqRandomize::copyNearestNotes(Lane& target, const Lane& source)
{
    (void)u();
    // Drawn before the empty check, so the generator advances equally either way. With b = 2,
    // notes 3, 8, 13 and so on are replaced, start time included.
    const int32_t b = static_cast<int32_t>(5.0f * u() + 0.5f);
    if (source.count <= 0)
        return;
    for (int32_t i = 0; i < target.count; ++i)
        if ((b + i) % 5 == 0)
            target.notes[i] = source.notes[nearestIndex(source, target.notes[i].start)];
}

// Drops a note whose key matches another's and which starts with it or while it sounds: a note at
// 1.0 of length 0.5 removes one at 1.25 but keeps one at 1.5.
void ChordSeqRandomize::removeDoubledLaneNotes(Lane& lane)
{
    for (int32_t a = 0; a < lane.count; ++a)
        for (int32_t n = 0; n < lane.count;) {
            const ChordNote& na = lane.notes[a];
            const ChordNote& nn = lane.notes[n];
            const bool doubled = n != a && na.key == nn.key
                                 && (std::fabs(na.start - nn.start) < 0.0001f
                                     || (na.start <= nn.start && nn.start < na.start + na.length));
            if (!doubled) {
                ++n;
                continue;
            }
            std::copy(lane.notes + n + 1, lane.notes + lane.count, lane.notes + n);
            --lane.count;
            // Removing an earlier note shifts note a down one place, so its index must follow.
            if (n < a)
                --a;
        }
}

// Up to x = 0.5 the old lane is the base and takes generated notes; above that the generated lane
// is the base and takes old ones. Full replacement also needs x above 0.5.
void ChordSeqRandomize::crossLanes(Lane& old, const Lane& generated, float x)
{
    if (u() * x > 0.5f) {
        old = generated;
        return;
    }
    if (x <= 0.5f) {
        for (int32_t i = 0; i < old.count; ++i)
            if (x > u() && generated.count > 0)
                old.notes[i] = generated.notes[nearestIndex(generated, old.notes[i].start)];
        return;
    }
    // Built apart because old is still searched for nearest notes during the loop.
    Lane copy = generated;
    for (int32_t i = 0; i < copy.count; ++i)
        if (x > u() && old.count > 0)
            copy.notes[i] = old.notes[nearestIndex(old, copy.notes[i].start)];
    old = copy;
}

void ChordSeqRandomize::regeneratePattern(ChordPatternBlock& p)
{
    const int32_t count = std::clamp(p.count, 0, ChordPatternBlock::kEvents);
    // The range the new pattern fills: whole bars around the events.
    float runStart = p.loopStart, runEnd = p.loopEnd;
    if (count > 0) {
        runStart = 4.0f * std::trunc(p.events[0].time / 4.0f);
        const float lastBar = 4.0f * std::trunc(p.events[count - 1].time / 4.0f);
        // Relies on events being in time order. A last event at 9.5 lies in the bar at 8, so the
        // run ends at 12; the end never passes 16.
        runEnd = lastBar > 12.0f ? 16.0f : (lastBar < 0.0f ? 4.0f : lastBar + 4.0f);
    }
    auto counted = [](const ChordEvent& e) { return !e.noteOff() && !(e.noteOn() && e.key == 0); };
    int32_t n = 0, sum = 0;
    for (int32_t i = 0; i < count; ++i)
        if (counted(p.events[i])) {
            ++n;
            sum += p.events[i].velocity;
        }
    const float mean = n > 0 ? static_cast<float>(sum) / static_cast<float>(n) : 100.0f;
    int32_t spreadSum = 0;
    for (int32_t i = 0; i < count; ++i)
        if (counted(p.events[i]))
            spreadSum += static_cast<int32_t>(std::fabs(p.events[i].velocity - mean));
    const int32_t spread = n > 0 ? spreadSum / n : 0;

    for (Lane& l : m_extracted)
        l.count = 0;
    int32_t votes = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ChordEvent& e = p.events[i];
        if (!counted(e) || e.key > 22)
            continue;
        const int32_t lane = chordLaneOf(e.key);
        if (lane < 0 || m_extracted[lane].count >= kLaneNotes)
            continue;
        float end = p.loopStart;
        for (int32_t j = i + 1; j < count; ++j)
            if (p.events[j].status == 0x80 && p.events[j].key == e.key) {
                end = p.events[j].time;
                break;
            }
        // A chord without an end lasts to the end of the run rather than a negative length.
        if (!(end > e.time))
            end = std::max(runEnd, e.time + 0.25f);
        m_extracted[lane].notes[m_extracted[lane].count++] = {e.time,     end - e.time, e.key,
                                                              e.velocity, e.strum,      e.flags};
        // A start further past a quarter step than past a sixth votes triplet. A start at 0.75
        // votes straight, and so does a tie.
        votes += std::fmod(e.time, 0.25f) > std::fmod(e.time, 0.166667f) ? 1 : -1;
    }

    for (int32_t k = 0; k < 7; ++k) {
        const float step = votes > 0 ? kStepsTriplet[static_cast<int32_t>(5.0f * u() + 0.5f)]
                                     : kStepsStraight[static_cast<int32_t>(7.0f * u() + 0.5f)];
        const int32_t period = (k == 3 || k == 4 ? kPeriodsLow : kPeriods)[static_cast<int32_t>(4.0f * u() + 0.5f)];
        // The step counter starts at the phase: period 4, phase 3 and step 0.5 give notes at 0.5,
        // 2.5, 4.5.
        const int32_t phase = static_cast<int32_t>(3.0f * u() + 0.5f);
        const int32_t halvings = static_cast<int32_t>(4.0f * u() + 0.5f);
        float length = step;
        for (int32_t h = 0; h < halvings; ++h)
            if (length > 0.3f && u() > 0.5f)
                length *= 0.5f;
        // Ends the note just before the next step, so its note-off precedes a repeat of the same
        // key.
        length -= 0.0001f;
        Lane& lane = m_generated[k];
        lane.count = 0;
        if (step >= 16.0f)
            continue;
        int32_t c = phase;
        for (float t = 0.0f; t < 16.0f - step && lane.count < kLaneNotes; t += step, ++c) {
            if (c % period != 0)
                continue;
            uint8_t key = 8;
            if (k == 1 || k == 5)
                key = 10;
            else if (k == 2 || k == 6)
                key = 12;
            else if (k == 3)
                key = u() > 0.5f ? 5 : 14;
            // Varies by up to a quarter of the spread either way: mean 100 and spread 20 give 95
            // to 105.
            const int32_t velocity = static_cast<int32_t>(mean) - static_cast<int32_t>((0.25f - u() / 2.0f) * spread);
            lane.notes[lane.count++] = {t, length, key, static_cast<uint8_t>(std::clamp(velocity, 1, 127)), 0, 0};
        }
    }
    for (int32_t k = 0; k < 3; ++k)
        if (u() < 0.5f)
            copyNearestNotes(m_generated[k], m_generated[k + 4]);
    for (int32_t k = 0; k < 5; ++k)
        removeDoubledLaneNotes(m_generated[k]);
    if (count > 0 && m_amount < 1.0f) {
        for (int32_t k = 0; k < 5; ++k) {
            // At amount 0.1 x spans 0.4 to 0.54, at 0.5 it spans 0.4 to 0.7.
            crossLanes(m_extracted[k], m_generated[k], 0.4f + (0.4f * m_amount + 0.1f) * u());
            removeDoubledLaneNotes(m_extracted[k]);
        }
    } else {
        for (int32_t k = 0; k < 5; ++k)
            m_extracted[k] = m_generated[k];
    }

    p.count = 0;
    // Room for two events is required, so no note-on is stored without its note-off. When space
    // runs out, the later lanes lose notes.
    for (const Lane& lane : m_extracted)
        for (int32_t i = 0; i < lane.count && p.count + 2 <= ChordPatternBlock::kEvents; ++i) {
            const ChordNote& note = lane.notes[i];
            if (!(note.start < runEnd))
                continue;
            p.events[p.count++] = {0x90, note.key, note.velocity, note.strum, note.start, note.flags};
            p.events[p.count++] = {0x80, note.key, 0, 0, note.start + note.length, 0};
        }
    ChordPattern::sort(p);
    (void)runStart;
}

} // namespace Vesk::Z6
