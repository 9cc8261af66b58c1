/*
 * Draws a new sound by blending the module's present parameter values with random ones. One blend
 * strength and one bell switch are drawn first and hold for the whole pass; each parameter in an
 * enabled group is then blended, shaped by its kind and set on the owner.
 */
#include "engine/instruments/models/ElectricPianoRandomizer.h"

#include "engine/instruments/models/ElectricPianoModel.h" // the module this randomizer draws for: one concern

namespace Vesk::Z6 {

namespace {

// The limits follow the order of the Parameter enum, so inserting or moving an entry there means
// changing them here.
int32_t groupOf(int32_t index)
{
    if (index <= 6)
        return 0;
    if (index <= 12)
        return 1;
    if (index <= 19)
        return 2;
    if (index <= 26)
        return 3;
    return index <= 31 ? 4 : -1; // Polyphony is never drawn
}

} // namespace

ElectricPianoRandomizer::ElectricPianoRandomizer(ElectricPianoModel* owner) : AbstractRandomizerModel(owner)
{
    createHistory();
    addGroup("Pickup/Model", 0);
    addGroup("Shape", 1);
    addGroup("Bell", 2);
    addGroup("Noise", 3);
    addGroup("Tremolo", 4);
}

void ElectricPianoRandomizer::randomize()
{
    vqDSP* dsp = owner();
    if (!dsp)
        return;
    beginVariation();
    const float strength = 0.2f + 0.8f * m_random.unit();
    const bool keepSwitch = m_random.unit() <= 0.7f;
    using P = ElectricPianoModel;
    for (int32_t i = 0; i < P::kParameterCount; ++i) {
        const int32_t group = groupOf(i);
        if (group < 0 || !isGroupEnabled(group))
            continue;
        // At strength 0.6, a value of 0.5 and a draw of 1.0 give 0.2 + 0.6 = 0.8.
        float x = (1.0f - strength) * dsp->getParameter(i) + strength * m_random.unit();
        switch (i) {
        case P::TremoloSync:
        case P::TremoloMode: x = x > 0.5f ? 1.0f : 0.0f; break;
        case P::BellKey2Tune:
            if (!keepSwitch)
                x = 1.0f;
            break;
        case P::BellTune:
            // Rounds to fifths, 12 of 60 steps each: 0.37 gives 2, so 24 / 60 = 0.4.
            if (!keepSwitch)
                x = static_cast<float>(static_cast<int32_t>(5.0f * x + 0.5f) * 12) / 60.0f;
            break;
        case P::BellOn:
        case P::NoiseOn:
        case P::TremoloOn: x = 1.0f; break;
        case P::PickupOn: x = x > 0.93f ? 0.0f : 1.0f; break;
        case P::NoiseMix:
        case P::NoiseDecay:
        case P::NoiseAttack:
            // Pulls high values down: 0.8 becomes 0.64, while 0.5 stays.
            if (x > 0.5f)
                x *= x;
            break;
        default: break;
        }
        setOwnerParameter(i, x);
    }
    endVariation();
}

} // namespace Vesk::Z6
