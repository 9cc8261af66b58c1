#pragma once
// The vintage bassline's sound randomizer: five groups (oscillator, filter, envelope,
// accent, distortion); every draw blends the series' starting sound towards a random value
// with one strength per call.

#include "engine/instruments/randomizer/AbstractRandomizerModel.h"

namespace Vesk::Z6 {

class VintageBassline;

class VintageBasslineRandomizer : public AbstractRandomizerModel {
public:
    explicit VintageBasslineRandomizer(VintageBassline* owner);

    void randomize() override;
    void back() override { stepBack(); }
    void forward() override { stepForward(); }
};

} // namespace Vesk::Z6
