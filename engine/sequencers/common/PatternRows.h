#pragma once
// What the pattern sequencers' parameter lists share: the value types several of them show,
// the reading of a stored value as a list entry, and the declarations of the rows whose
// records and laws are the same in each owner that has them.

#include "engine/core/modules/DeclaredModule.h"
#include "framework/DSPInterfaces.h"
#include "framework/ParameterType.h"

#include <cstdint>

namespace Vesk::Z6::PatternRows {

extern const vqParameterTypeOnOff kOnOff;
extern const vqParameterTypePercent kPercent;    // 0 .. 100 %
extern const vqParameterTypeString kSpeeds;      // 1/1 Note .. 1/16 Note
extern const vqParameterTypeString kSyncModes;   // Bar, Beat, 1/16, Off
extern const vqParameterTypeString kGrooveModes; // Master, four swings, Laid Back, Ahead, Random

inline constexpr int32_t kHidden = vqParameterInfo::NotAutomatable | vqParameterInfo::Setting; // 3
inline constexpr int32_t kSetting = vqParameterInfo::Setting;                                  // 2

inline constexpr const char* kPlaceholder = "a placeholder row of the patch format";
inline constexpr const char* kRandomizer = "read where used: the randomizer reads it when it runs";

// The entry of a list of entries a stored value picks: the nearest, 0 below the list and
// for NaN, the last above it.
inline int32_t listIndex(float v, int32_t entries)
{
    if (!(v > 0.0f))
        return 0;
    const int32_t steps = entries - 1;
    const int32_t i = static_cast<int32_t>(static_cast<float>(steps) * (v > 1.0f ? 1.0f : v) + 0.5f);
    return i > steps ? steps : i;
}

// The entry listIndex picks, as a parameter's step.
inline float stepOf(float v, int32_t entries) { return static_cast<float>(listIndex(v, entries)); }

// A stored value held to 0..1; NaN passes.
inline float held(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// A stored value held to 0..1; NaN gives 0.
inline float unit(float v) { return v > 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f; }

// Sets each row of m but the two placeholders again to its stored value, so that the laws
// bring what m keeps from them up to date.
template <class M>
void reapply(M& m)
{
    for (int32_t i = 0; i < M::ParamCount; ++i)
        if (i != M::Dummy1 && i != M::Dummy2)
            m.setParameter(i, m.getParameter(i));
}

// The declarations of the shared rows, for an owner M that names them as the sequencers do,
// keeps what their laws set in the members named there, and lets these reach it (friend
// struct PatternRows::Rows<M>).
template <class M>
struct Rows {
    using Param = ParameterDeclaration<M>;

    // Active, hidden: the module plays from the upper half on.
    static constexpr Param active()
    {
        return Param(M::Active, "Active", "Modul Active", &kOnOff, 1.0f)
            .kind(kHidden)
            .law([](M& m, float x) { m.m_active = x >= 0.5f; })
            .unclamped()
            .applied([](M&, float x) { return x >= 0.5f ? 1.0f : 0.0f; });
    }
    static constexpr Param sync()
    {
        return Param(M::Sync, "Sync", "Sync Mode", &kSyncModes, 0.0f)
            .kind(kSetting)
            .law([](M& m, float x) { m.m_sync = listIndex(x, 4); })
            .unclamped()
            .applied([](M&, float x) { return stepOf(x, 4); });
    }
    // Clamp: how the law holds the stored value to 0..1 (held or unit).
    template <float (*Clamp)(float)>
    static constexpr Param grooveDepth()
    {
        return Param(M::GrooveDepth, "GrooveDepth", "Groove", &kPercent, 1.0f)
            .law([](M& m, float x) { m.m_grooveDepth = Clamp(x); })
            .unclamped()
            .applied([](M&, float x) { return 100.0f * Clamp(x); });
    }
    static constexpr Param grooveMode()
    {
        return Param(M::GrooveMode, "GrooveMode", "Groove Mode", &kGrooveModes, 0.0f)
            .kind(kSetting)
            .law([](M& m, float x) { m.m_grooveMode = listIndex(x, 8); })
            .unclamped()
            .applied([](M&, float x) { return stepOf(x, 8); });
    }
    static constexpr Param humanizeVelocity()
    {
        return Param(M::HumanizeVelo, "HumanizeVelo", "Humanize Velocity", &kPercent, 0.0f)
            .law([](M& m, float x) { m.m_humanize = held(x); })
            .unclamped()
            .applied([](M&, float x) { return 100.0f * held(x); });
    }
    static constexpr Param humanizeTiming()
    {
        return Param(M::HumanizeTime, "HumanizeTime", "Humanize Timing", &kPercent, 0.0f)
            .storedOnly("kept with the patch; nothing reads it, the timing is not humanized");
    }
    static constexpr Param dummy1() { return Param(M::Dummy1, "DUMMY1", " ", nullptr, 0.0f).storedOnly(kPlaceholder); }
    static constexpr Param dummy2() { return Param(M::Dummy2, "DUMMY2", " ", nullptr, 0.0f).storedOnly(kPlaceholder); }
    static constexpr Param positionFollow()
    {
        return Param(M::PosFollow, "PosFollow", "Position Follow", &kOnOff, 1.0f)
            .kind(kHidden)
            .law([](M& m, float x) { m.m_positionFollow = x >= 0.5f; })
            .unclamped()
            .applied([](M&, float x) { return x >= 0.5f ? 1.0f : 0.0f; });
    }

    // The randomizer's switches of a phrase sequencer.
    static constexpr Param randomDepth()
    {
        return Param(M::RandDepth, "RandDepth", "K.E.L.V.O.Depth", &kPercent, 0.5f)
            .kind(kHidden)
            .storedOnly(kRandomizer);
    }
    static constexpr Param randomOrder()
    {
        return Param(M::RandParamReorder, "RandParamReorder", "K.E.L.V.O Phrase", &kOnOff, 1.0f)
            .kind(kHidden)
            .storedOnly(kRandomizer);
    }
    static constexpr Param randomLevel()
    {
        return Param(M::RandParamLev, "RandParamLev", "K.E.L.V.O Level", &kOnOff, 0.0f)
            .kind(kHidden)
            .storedOnly(kRandomizer);
    }
    static constexpr Param randomCutoff()
    {
        return Param(M::RandParamFilter, "RandParamFilter", "K.E.L.V.O Cutoff", &kOnOff, 0.0f)
            .kind(kHidden)
            .storedOnly(kRandomizer);
    }
    static constexpr Param randomDecay()
    {
        return Param(M::RandParamDecay, "RandParamDecay", "K.E.L.V.O Decay", &kOnOff, 0.0f)
            .kind(kHidden)
            .storedOnly(kRandomizer);
    }
    static constexpr Param randomPan()
    {
        return Param(M::RandParamPan, "RandParamPan", "K.E.L.V.O Pan", &kOnOff, 0.0f)
            .kind(kHidden)
            .storedOnly(kRandomizer);
    }

    // Pattern slot n (1 .. 12), "Phrase1" .. "Phrase12".
    static constexpr Param phrase(int32_t n)
    {
        constexpr const char* kNames[12] = {"Phrase1", "Phrase2", "Phrase3", "Phrase4",  "Phrase5",  "Phrase6",
                                            "Phrase7", "Phrase8", "Phrase9", "Phrase10", "Phrase11", "Phrase12"};
        constexpr const char* kShown[12] = {"Phrase 1", "Phrase 2", "Phrase 3", "Phrase 4",  "Phrase 5",  "Phrase 6",
                                            "Phrase 7", "Phrase 8", "Phrase 9", "Phrase 10", "Phrase 11", "Phrase 12"};
        return Param(M::Phrase1 + n - 1, kNames[n - 1], kShown[n - 1], nullptr, 0.0f)
            .storedOnly("a data slot: the pattern block travels through setData and getData");
    }
    static constexpr Param resetNonSaveable()
    {
        return Param(M::ResetNonSaveable, "RESET_NONSAVEABLE_PARAMS", "", nullptr, 0.0f)
            .storedOnly("a command row: setData resets the view rows");
    }
};

} // namespace Vesk::Z6::PatternRows
