#pragma once
// The analogue polysynth's sound randomizer: six groups (easy edit, filter, oscillators,
// envelopes, modulation, amp) with a draw rule per parameter; Polyphony is never drawn.
// Each call blends the series' starting sound towards its draws with one strength, mostly a
// small one.

#include "engine/instruments/randomizer/AbstractRandomizerModel.h"

namespace Vesk::Z6 {

class AnaloguePoly;

class AnalogueRandomizer : public AbstractRandomizerModel {
public:
    explicit AnalogueRandomizer(AnaloguePoly* owner);

    void randomize() override;
    void back() override { stepBack(); }
    void forward() override { stepForward(); }
};

} // namespace Vesk::Z6
