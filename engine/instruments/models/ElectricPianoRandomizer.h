#pragma once
// The electric piano's sound randomizer: five groups (pickup and model, shape, bell, noise,
// tremolo). One strength and one switch per call; the switch sometimes keeps the bell on
// whole octaves that follow the key.

#include "engine/instruments/randomizer/AbstractRandomizerModel.h"

namespace Vesk::Z6 {

class ElectricPianoModel;

class ElectricPianoRandomizer : public AbstractRandomizerModel {
public:
    explicit ElectricPianoRandomizer(ElectricPianoModel* owner);

    void randomize() override;
    void back() override { stepBack(); }
    void forward() override { stepForward(); }
};

} // namespace Vesk::Z6
