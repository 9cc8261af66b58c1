#pragma once
// Held keys in the order they were pressed, and the chord-recognising variant that names
// the triad (or seventh chord) the held keys form, keeping the last one until another
// replaces it.

#include "engine/core/base/RelaxedAtomic.h"

#include <cstdint>

namespace Vesk::Z6 {

class HeldNotes {
public:
    HeldNotes() = default;
    virtual ~HeldNotes() = default;

    // A key already held changes nothing.
    virtual void noteOn(uint8_t key);
    // The later keys move down one place; a key not held changes nothing.
    virtual void noteOff(uint8_t key);
    virtual void allNotesOff();

    bool isHeld(uint8_t key) const;

    // The owner's MIDI handling writes the list; an editor may read it at any time (the
    // patch answers getData 133 with the object itself), so every field is a relaxed atomic
    // of the plain type's size. A reader on another thread may catch the list mid-change.
    RelaxedAtomic<int32_t> changeCount{0}; // bumped by every change
    RelaxedAtomic<int32_t> count{0};
    RelaxedAtomic<uint8_t> keys[128] = {}; // each key at most once, so the list cannot overflow
};

class CurrentOrLastTriad : public HeldNotes {
public:
    enum ChordType : int32_t {
        None = 0,
        SingleNote = 1,
        Fifth = 2,
        MajorThird = 3,
        MinorThird = 4,
        Major = 5,
        Minor = 6,
        Sus4 = 7,
        MinorSeventh = 8,
        DominantSeventh = 9,
        MajorSeventh = 10,
    };
    static constexpr int kNameCount = 36;
    static constexpr int kNameBytes = 16;

    // Each runs recognise afterwards, also when nothing changed.
    void noteOn(uint8_t key) override;
    void noteOff(uint8_t key) override;
    void allNotesOff() override;

    // Copies the chord's name ("C-Maj") into text when given (at most 16 bytes with the
    // terminator); answers its index.
    int32_t chordName(char* text) const;
    static const char* nameAt(int32_t index);

    // Pitch classes count from A: key k has class (k + 3) mod 12.
    int32_t chordType = None;
    int32_t root = 0;
    int32_t nameIndex = 0;
    float memory[12] = {};    // a decaying record of the classes heard recently
    uint8_t lastSet[12] = {}; // the classes present when the chord was last confirmed

private:
    void recognise();
};

} // namespace Vesk::Z6
