#pragma once
// The chord pattern randomizer: sorts a pattern's chords into five lanes by playing style
// (bass, two arpeggio orders, strum without and with the bass), composes new lanes on a
// straight or triplet grid with velocities around the pattern's own, lets some lanes borrow
// from others, crosses each old lane with a new one and writes the result back.

#include "engine/core/base/Random15.h"
#include "engine/sequencers/chords/ChordPattern.h"

#include <cstdint>

namespace Vesk::Z6 {

class ChordSeqRandomize {
public:
    static constexpr int32_t kLaneNotes = 150;

    struct Lane {
        int32_t count = 0;
        ChordNote notes[kLaneNotes];
    };

    // The lane of a command: 0 bass (8, 9), 1 and 2 the arpeggio orders (10, 11 and 12, 13),
    // 3 strum without the bass (0..7), 4 strum of all voices (14..22); -1 for the others.
    static int32_t chordLaneOf(int32_t command);

    explicit ChordSeqRandomize(uint32_t seed = Random15::seedFor(0x43485244u)) : m_random(seed) {}

    // Rewrites the pattern in place; its loop stays.
    void regeneratePattern(ChordPatternBlock& p);

    // 0.1, 0.5 or 1 by the depth.
    void setDepth(float depth);
    float amount() const { return m_amount; }
    float depth() const { return m_depth; }
    Random15& random() { return m_random; }

    bool regenerate = true;
    bool level = false;
    bool chordType = false;

private:
    float u() { return m_random.unit(); }
    void copyNearestNotes(Lane& target, const Lane& source);
    static void removeDoubledLaneNotes(Lane& lane);
    void crossLanes(Lane& old, const Lane& generated, float x);

    float m_amount = 0.1f;
    float m_depth = 0.5f;
    Random15 m_random;
    Lane m_extracted[5];
    Lane m_generated[7];
};

} // namespace Vesk::Z6
