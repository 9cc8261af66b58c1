#pragma once
// New variations of a piano-roll pattern: a phrase built from one-bar rhythm cells and
// melody contours that resemble the pattern, fitted into its key, repeated over the bar
// and mixed into it, then random changes of the per-note values. Runs on the editing
// thread; all randomness from the generator the caller owns.

#include "engine/core/base/Random15.h"
#include "engine/sequencers/pianoroll/PianoRollPattern.h"

namespace Vesk::Z6 {

class PianoRollRandomizer {
public:
    struct Settings {
        float depth = 0.5f;  // the RandDepth parameter, 0..1
        bool reorder = true; // build a new phrase
        bool level = false, filter = false, decay = false, pan = false, glide = false;
        float grid = 0.25f; // the edit grid in beats
        float defaultVelocity = 1.0f;
    };

    // depth as the phrase building uses it: 0.1, 0.5 or 1.0 by thirds of the parameter.
    static float steppedDepth(float depthParameter);

    // Rewrites pattern (the series' first snapshot) into a new variation.
    void generate(PianoRollPattern& pattern, const Settings& settings, Random15& random) const;

    // The parts, for tests.
    int32_t chooseRhythm(const PianoRollPattern& reference, float spread, Random15& random) const;
    int32_t chooseContour(const PianoRollPattern& reference, float spread, Random15& random) const;
    static PianoRollPattern build(int32_t rhythm, int32_t contour, const PianoRollPattern& reference);
    static PianoRollPattern mix(const PianoRollPattern& a, const PianoRollPattern& b, float p, float grid,
                                Random15& random);
    static void fitKey(const PianoRollPattern& current, PianoRollPattern& phrase, Random15& random);
    static void repeat(PianoRollPattern& phrase, float x, float grid);
};

} // namespace Vesk::Z6
