/*
 * Draws a random variation of the owner's parameters in a single pass over their indices. groupOf
 * assigns an index to one of the six groups the constructor registers, and randomize skips an
 * index whose group is switched off. What is left gets a uniform draw, bent by a curve chosen per
 * parameter and in most cases mixed with the present value by one strength shared across the call.
 * The writes go through setOwnerParameter, between beginVariation and endVariation.
 */
#include "engine/instruments/analog/AnalogueRandomizer.h"

#include "engine/instruments/analog/AnaloguePoly.h" // the module this randomizer draws for: one concern
#include "framework/ParameterType.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

using P = AnaloguePoly;

// Maps a parameter index to the group numbers used in the constructor. The ranges are literal
// indices, so a parameter inserted into the owner's enum shifts them and this table has to follow.
int32_t groupOf(int32_t i)
{
    if (i <= 7)
        return 0;
    if (i == P::Polyphony)
        return -1;
    if (i >= 30 && i <= 35)
        return 1;
    if (i >= 9 && i <= 29)
        return 2;
    if (i >= 36 && i <= 48)
        return 3;
    if ((i >= 49 && i <= 59) || (i >= 65 && i <= 67))
        return 4;
    if (i >= 62 && i <= 64)
        return 5;
    return -1; // the LFO rates 60, 61 belong to no group but draw with "every other index"
}

} // namespace

AnalogueRandomizer::AnalogueRandomizer(AnaloguePoly* owner) : AbstractRandomizerModel(owner)
{
    createHistory();
    addGroup("Easy Edit", 0);
    addGroup("Filter", 1);
    addGroup("Oscillators", 2);
    addGroup("Envelopes", 3);
    addGroup("Modulation", 4);
    addGroup("Amp", 5);
}

void AnalogueRandomizer::randomize()
{
    vqDSP* dsp = owner();
    if (!dsp)
        return;
    beginVariation();
    const float r = m_random.unit();
    // The square favours small strengths: r = 0.5 gives C = 0.325, and C stays between 0.1 and 1.
    const float C = 0.1f + 0.9f * r * r;
    // Cuts b into n equal steps and returns the step as a 0 .. 1 value. With n = 4, b = 0.5 gives
    // 1.995, step 1, value 1/3. The 0.01 keeps b = 1 on the last step instead of one past it, and
    // n <= 1 returns early because n - 1 is the divisor.
    auto steppedDraw = [&](int32_t index, float b) {
        const vqParameterInfo* info = dsp->getParameterInfo(index);
        const int32_t n = info && info->type ? info->type->getStepCount() : 1;
        if (n <= 1)
            return b;
        return static_cast<float>(static_cast<int32_t>((static_cast<float>(n) - 0.01f) * b))
               / static_cast<float>(n - 1);
    };
    for (int32_t i = 0; i < P::kParameterCount; ++i) {
        const float w = dsp->getParameter(i);
        // Every value is applied again, so what the owner shows and plays agree.
        dsp->setParameter(i, w);
        const int32_t group = groupOf(i);
        if (i == P::Polyphony || (group >= 0 && !isGroupEnabled(group))
            || (group < 0 && i != P::ModLfoRate && i != P::ModLfo2Rate))
            continue;
        // groupOf gives the two LFO rates -1, so the modulation switch is checked for them here.
        if ((i == P::ModLfoRate || i == P::ModLfo2Rate) && !isGroupEnabled(4))
            continue;
        const float E = m_random.unit();
        auto blend = [&](float v) { return (1.0f - C) * w + C * v; };
        float value;
        switch (i) {
        case P::Doubling: value = E < 0.75f ? 1.0f : 0.0f; break;
        case P::Osc1Range:
        case P::Osc2Range: value = E < 0.1f * C ? 0.0f : steppedDraw(i, blend(E)); break;
        case P::Osc1Fine:
        case P::Osc2Fine:
            if (E < 0.6f) {
                value = 0.5f;
            } else if (E >= 0.8f) {
                const float t = 2.0f * E - 1.0f;
                value = blend((t * t * t + 1.0f) / 2.0f);
            } else {
                // Rounds to 0 .. 24, so k - 12 is a semitone offset from -12 to 12. In about 70 %
                // of cases it is pulled to an octave, fifth, fourth or unison; otherwise the raw
                // semitone stays.
                const int32_t k = static_cast<int32_t>(24.0f * m_random.unit() + 0.5f);
                int32_t interval;
                if (m_random.unit() >= 0.7f)
                    interval = k - 12;
                else if (k >= 1 && k <= 3)
                    interval = -12;
                else if (k >= 4 && k <= 7)
                    interval = -7;
                else if (k >= 8 && k <= 11)
                    interval = -5;
                else if (k >= 13 && k <= 16)
                    interval = 5;
                else if (k >= 17 && k <= 20)
                    interval = 7;
                else if (k >= 21 && k <= 23)
                    interval = 12;
                else
                    interval = k - 12;
                // The root undoes a square law around the centre: 7 semitones give s = 0.764 and
                // the value 0.882. The result is not blended with the old value, which would put
                // the interval out of tune.
                const float s = std::sqrt(std::fabs(static_cast<float>(interval)) / 12.0f);
                value = interval >= 0 ? 0.5f + 0.5f * s : 0.5f - 0.5f * s;
            }
            break;
        case P::Osc1Quad: value = E > 0.75f ? 1.0f : 0.0f; break;
        case P::Osc1QuadDetune:
        case P::Mod1Depth:
        case P::AmpLevel: {
            float v = 0.5f;
            if (E <= 0.8f) {
                // For E up to 0.8, t runs from -1 to 1 and its signed square crowds the draws
                // around 0.5: E = 0.6 gives 0.625. The remaining fifth lands on 0.5 itself.
                const float t = 2.5f * E - 1.0f;
                v = (std::fabs(t) * t + 1.0f) / 2.0f;
            }
            value = blend(v);
            break;
        }
        case P::Osc2Quad:
        case P::Osc2QuadDetune: continue; // never drawn
        case P::Osc2Sync: value = blend(E) > 0.5f ? 1.0f : 0.0f; break;
        case P::MixRing:
        case P::Env1Att:
        case P::Env1Rel:
        case P::Env2Att:
        case P::Env2Rel:
        case P::Env3AttackTime:
        case P::LFO1Depth:
        // 1.5625 E^2 reaches 1 at E = 0.8, and E = 0.4 gives 0.25, so short times and small depths
        // are the common result. The last fifth of the draws aims at zero.
        case P::Mod2Depth: value = blend(E <= 0.8f ? 1.5625f * E * E : 0.0f); break;
        // Equals 1 - (1 - E)^2, which leans towards an open filter: E = 0.5 aims at 0.75.
        case P::LpfCutoff: value = blend((2.0f - E) * E); break;
        case P::Env3Slope1:
        case P::Env3Slope2: value = E >= 0.75f ? blend(16.0f * (E - 0.75f) * (E - 0.75f)) : 0.5f; break;
        case P::Env3Dest:
            if (m_random.unit() < 0.7f) {
                // Written directly, without the blend, so the continue also passes over the shared
                // write at the end of the loop.
                setOwnerParameter(i, 0.0f);
                continue;
            }
            value = steppedDraw(i, blend(E));
            break;
        case P::LFO1Dest:
        case P::Mod1Source:
        case P::Mod1Dest:
        case P::Mod2Dest:
        case P::ModLfoMode:
        case P::ModLfo2Mode: {
            const vqParameterInfo* info = dsp->getParameterInfo(i);
            // The round trip through the type's steps puts the blended value exactly on a list
            // entry.
            value = info && info->type ? info->type->fromStep(info->type->toStep(blend(E))) : blend(E);
            break;
        }
        default: value = blend(E); break;
        }
        setOwnerParameter(i, value);
    }
    endVariation();
}

} // namespace Vesk::Z6
