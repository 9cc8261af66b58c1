/*
 * Draws a new value for each parameter whose group is enabled and writes it to the owning module,
 * with all writes of one call enclosed between beginVariation and endVariation.
 */
#include "engine/instruments/bassline/VintageBasslineRandomizer.h"

#include "engine/instruments/bassline/VintageBassline.h" // the module this randomizer draws for: one concern

#include <cmath>

namespace Vesk::Z6 {

namespace {

// The group of each parameter.
constexpr int32_t kGroupOf[VintageBassline::kParameterCount] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4};

} // namespace

VintageBasslineRandomizer::VintageBasslineRandomizer(VintageBassline* owner) : AbstractRandomizerModel(owner)
{
    createHistory();
    addGroup("Oscillator", 0);
    addGroup("Filter", 1);
    addGroup("Envelope", 2);
    addGroup("Accent", 3);
    addGroup("Distortion", 4);
}

void VintageBasslineRandomizer::randomize()
{
    vqDSP* dsp = owner();
    if (!dsp)
        return;
    beginVariation();
    // Between 0.2 and 1, so a call moves at least a fifth of the way: strength 0.6 takes 0.5 with
    // a draw of 1 to 0.8.
    const float strength = 0.2f + 0.8f * m_random.unit();
    for (int32_t i = 0; i < VintageBassline::kParameterCount; ++i) {
        const float g = m_random.unit(); // drawn for every index, also the skipped ones
        if (!isGroupEnabled(kGroupOf[i]))
            continue;
        float v = (1.0f - strength) * dsp->getParameter(i) + strength * g;
        if (i == VintageBassline::Invert || i == VintageBassline::DriveType)
            v = v > 0.5f ? 1.0f : 0.0f;
        else if (i == VintageBassline::Level) {
            // Pulls the level towards the middle while 0, 0.5 and 1 stay put: 0.75 gives t = 0.5
            // and becomes 0.625.
            const float t = 2.0f * v - 1.0f;
            v = (std::fabs(t) * t + 1.0f) / 2.0f;
        }
        setOwnerParameter(i, v);
    }
    endVariation();
}

} // namespace Vesk::Z6
