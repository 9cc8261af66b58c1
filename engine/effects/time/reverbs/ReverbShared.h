#pragma once
// What the two algorithmic reverb modules share besides their engines: the reverb-time
// value type and the other value types of their common parameters, the width pair of their
// input and output matrices, the one-pole high cut of their outputs, and the declarations
// of the fourteen parameters whose laws they share.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/reverbs/LateReverb.h"
#include "framework/ParameterType.h"

#include <cstdint>

namespace Vesk::Z6::Reverbs {

// Reverb time: (v + 0.45) / (1 - v) seconds ("%.1f" "s"), "+inf" above 0.99 (0 shows
// 0.45 s, 0.5 shows 1.9 s, 0.99 shows 144 s); a typed s becomes (s - 0.45) / (s + 1).
class vqParameterTypeRevTime : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeRevTime() : vqParameterTypeFloat("%.1f", "s", 0.45f, 144.0f) {}
    float toDisplayValue(float value) const override;
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

// The width pair (d, c) of a matrix d x + c y, c x + d y: 0 nearly mono (0.5082, 0.4918),
// 0.5 straight (0.8716, 0.0013), 1 widened (1.1912, -0.5956).
void widthPair(float x, float& d, float& c);

// The coefficient a of the output high cut y = a y1 + (1 - a) / 2 (x + x1) for F Hz.
float highCutCoefficient(float hz, float rate);

// The value types of the common parameters.
extern const vqParameterTypeSquared delay;     // 0 .. 250 ms
extern const vqParameterTypeRevTime revTime;   // 0.45 s .. "+inf"
extern const vqParameterTypeExp highFrequency; // 2 .. 20 kHz
extern const vqParameterTypeExp lowFrequency;  // 20 Hz .. 2 kHz

// The declarations of the parameters whose laws both reverbs share, for an owner M that
// keeps EarlyReflections in m_reflections, the tank in m_tank, its high cut in m_cut and
// m_cutHalf and its gains' targets in m_target (Dry, Wet, Reflections, Tail), names the
// parameters as the stereo reverb does, and lets these reach it (friend struct
// Reverbs::CommonParameters<M>).
template <class M>
struct CommonParameters {
    using Param = ParameterDeclaration<M>;

    // The declaration of the common parameter at index; an empty one (which the list refuses)
    // for the owner's own.
    static constexpr Param row(int32_t index)
    {
        switch (index) {
        case M::PreDelay: return preDelay();
        case M::ERGain: return reflectionsMix();
        case M::RoomSize: return roomSize();
        case M::RTimeMain: return decayMain();
        case M::RTimeHigh: return decayHigh();
        case M::RTFreqHigh: return highCrossover();
        case M::HighCut: return highCut();
        case M::Mix: return mix();
        case M::ERSpread: return reflectionsLength();
        case M::ReverbDelay: return reverbDelay();
        case M::Density: return density();
        case M::Ambience: return ambience();
        case M::RTimeLow: return decayLow();
        case M::RTFreqLow: return lowCrossover();
        default: return Param();
        }
    }

    static float delayApplied(M& m, float x)
    {
        return 1000.0f * static_cast<float>(m.m_reflections.delaySamples(x * x)) / m.sampleRate;
    }

    static constexpr Param preDelay()
    {
        return Param(M::PreDelay, "PreDelay", "Pre-Delay", &delay, 0.0f)
            .law([](M& m, float x) { m.m_reflections.setPreDelay(x * x); })
            .applied(delayApplied); // whole samples of 249 x^2 ms
    }
    static constexpr Param reflectionsMix()
    {
        return Param(M::ERGain, "ERGain", "ER/Tail Mix", &EffectTypes::percent, 0.5f)
            .law([](M& m, float x) {
                m.m_target[M::Reflections] = reverbMixCurve(x);
                m.m_target[M::Tail] = reverbMixCurve(1.0f - x);
            })
            .ownCurve("a crossfade: the reflections m(x), the tail m(1 - x) for the mix curve "
                      "m(x) = 1 - 1.35 x^2 + 0.35 x^3");
    }
    static constexpr Param roomSize()
    {
        return Param(M::RoomSize, "RoomSize", "Room Size", &EffectTypes::percent, 1.0f)
            .law([](M& m, float x) { m.m_tank.setRoomSize(x); })
            .ownCurve("the tank's line lengths, 0.99 x + 0.01 of the largest room's (1 % at 0)");
    }
    static constexpr Param decayMain()
    {
        return Param(M::RTimeMain, "RTimeMain", "Rev Time", &revTime, 0.5f)
            .law([](M& m, float x) { m.m_tank.setDecayMain(x); })
            .ownCurve("the tank's loop gain 0.7 x; the time shown, (x + 0.45) / (1 - x) s, is nominal: the decay "
                      "also rests on the room size and the density");
    }
    static constexpr Param decayHigh()
    {
        return Param(M::RTimeHigh, "RTimeHigh", "Rev Time High", &EffectTypes::biPercent, 0.5f)
            .law([](M& m, float x) { m.m_tank.setDecayHigh(x); })
            .ownCurve("the upper band's gain beside the main one's: 0.7 (2x - 1) times 1 - the main decay above "
                      "the centre, times the main decay below it");
    }
    static constexpr Param highCrossover()
    {
        return Param(M::RTFreqHigh, "RTFreqHigh", "Rev Freq High", &highFrequency, 0.5f)
            .law(
                [](M& m, float x) { m.m_tank.setHighCrossover(2.0f * highFrequency.toDisplayValue(x) / m.sampleRate); })
            .appliedThrough(&highFrequency);
    }
    static constexpr Param highCut()
    {
        return Param(M::HighCut, "HighCut", "High Cut", &EffectTypes::highFrequency, 0.75f)
            .law([](M& m, float x) {
                m.m_cut = highCutCoefficient(EffectTypes::highFrequency.toDisplayValue(x), m.sampleRate);
                m.m_cutHalf = (1.0f - m.m_cut) * 0.5f;
            })
            .appliedThrough(&EffectTypes::highFrequency);
    }
    static constexpr Param mix()
    {
        return Param(M::Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law([](M& m, float x) {
                m.m_target[M::Dry] = reverbMixCurve(x);
                m.m_target[M::Wet] = reverbMixCurve(1.0f - x);
            })
            .ownCurve("a crossfade: dry m(x), wet m(1 - x) for the mix curve m(x) = 1 - 1.35 x^2 + 0.35 x^3");
    }
    static constexpr Param reflectionsLength()
    {
        return Param(M::ERSpread, "ERSpread", "ER Length", &EffectTypes::percent, 1.0f)
            .law([](M& m, float x) { m.m_reflections.setSpread(x); })
            .ownCurve("the reflections' times, 0.99 x + 0.01 of the room type's (1 % at 0)");
    }
    static constexpr Param reverbDelay()
    {
        return Param(M::ReverbDelay, "ReverbDelay", "Reverb Delay", &delay, 0.0f)
            .law([](M& m, float x) { m.m_reflections.setReverbDelay(x * x); })
            .applied(delayApplied); // whole samples of 249 x^2 ms
    }
    static constexpr Param density()
    {
        return Param(M::Density, "Density", "Density", &EffectTypes::percent, 1.0f)
            .law([](M& m, float x) { m.m_tank.setDensity(x); })
            .ownCurve("the gains 0.7 .. 0.2 x of the tank's six allpass stages a line");
    }
    static constexpr Param ambience()
    {
        return Param(M::Ambience, "Ambience", "Ambience", &EffectTypes::percent, 0.0f)
            .law([](M& m, float x) { m.m_tank.setAmbience(x); })
            .ownCurve("a crossfade of the tank's output from the lines' ends, m(1 - x), to their middles, m(x)");
    }
    static constexpr Param decayLow()
    {
        return Param(M::RTimeLow, "RTimeLow", "Rev Time Low", &EffectTypes::biPercent, 0.5f)
            .law([](M& m, float x) { m.m_tank.setDecayLow(x); })
            .ownCurve("the lower band's gain beside the main one's: 0.7 (2x - 1) times 1 - the main decay above "
                      "the centre, times the main decay below it");
    }
    static constexpr Param lowCrossover()
    {
        return Param(M::RTFreqLow, "RTFreqLow", "Rev Freq Low", &lowFrequency, 0.5f)
            .law([](M& m, float x) { m.m_tank.setLowCrossover(2.0f * lowFrequency.toDisplayValue(x) / m.sampleRate); })
            .appliedThrough(&lowFrequency);
    }
};

} // namespace Vesk::Z6::Reverbs
