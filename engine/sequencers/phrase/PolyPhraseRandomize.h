#pragma once
// Rewrites a phrase on request. With "Phrase" on, the phrase is taken apart into chord
// layers and monophonic lines; every one is composed anew from one-bar rhythm cells and
// melody contours that resemble it, crossed with what it replaces and fitted to a scale
// related to the phrase's own. The note switches push each note's level, cutoff, decay or
// pan up or down by a random fraction. Runs on the editing thread; all randomness from the
// generator the caller owns.

#include "engine/core/base/Random15.h"
#include "engine/sequencers/phrase/PhrasePattern.h"

#include <memory>

namespace Vesk::Z6 {

class PolyPhraseRandomize {
public:
    enum Switch : int32_t { Regenerate = 0, Level = 1, Cutoff = 2, Decay = 3, Pan = 4, SwitchCount = 5 };
    static constexpr int32_t kScaleCount = 14;
    static constexpr int32_t kMaxLayers = 32;

    PolyPhraseRandomize();
    ~PolyPhraseRandomize();

    // amount: 0.1, 0.5 or 1.0 by thirds of the depth; depth: the RandDepth value.
    void setDepth(float depth);
    void setSwitch(int32_t which, bool on);
    bool switchOn(int32_t which) const { return which >= 0 && which < SwitchCount && m_switches[which]; }
    float amount() const { return m_amount; }
    float depth() const { return m_depth; }

    void randomize(PhrasePattern& pattern, Random15& random);

    // The first (scale, root) with the fewest notes outside the scale.
    static void detectScale(const PhrasePattern& p, int32_t& scale, int32_t& root);
    // Takes one note of every group of notes starting together out of copy; false when
    // no group is left.
    static bool peelChordLayer(PhrasePattern& copy, PhrasePattern& layer);
    // Takes the lowest voice of non-overlapping notes out of copy; false when copy is empty.
    static bool peelLine(PhrasePattern& copy, PhrasePattern& line);
    // Moves keys outside the target scale (the transition of the detected scale chosen by
    // x) to the nearest scale tone.
    static void fitToScale(PhrasePattern& p, float x, int32_t scale, int32_t root);
    static void removeDoubledNotes(PhrasePattern& p);

private:
    struct Work;
    void regeneratePhrase(PhrasePattern& p, Work& w, Random15& random);
    void regenerateLine(PhrasePattern& p, Work& w, Random15& random);
    int32_t chooseRhythm(const PhrasePattern& p, float x, Random15& random) const;
    int32_t chooseContour(const PhrasePattern& p, float x, Random15& random) const;
    void build(PhrasePattern& out, int32_t rhythm, int32_t contour, const Work& w, Random15& random) const;
    void cross(PhrasePattern& out, const PhrasePattern& a, const PhrasePattern& b, float p, const Work& w,
               Random15& random) const;
    static void fitLineKeys(const PhrasePattern& p, PhrasePattern& c, Random15& random);
    static void repeat(PhrasePattern& c, float x);

    float m_amount = 0.1f;
    float m_depth = 0.5f;
    bool m_switches[SwitchCount] = {true, false, false, false, false};
};

} // namespace Vesk::Z6
