#pragma once
// What the two algorithmic reverb modules share besides their matrices: the reverb-time
// value type and the other value types of their common parameters, the width pair of their
// input and output matrices, the one-pole high cut of their outputs, the declarations of the
// fourteen parameters whose laws they share, and the base both stand on.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/reverbs/EarlyReflections.h"
#include "engine/effects/time/reverbs/LateReverb.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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

// The declarations of the parameters whose laws both reverbs share, for an owner M on
// Algorithmic<M, ...> below (its engines, high cut and gains).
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

// The base of both algorithmic reverbs: the parameters' names, the engines (early reflections
// and the late reverb's tank), the work buffers, the gains and the output high cut, with
// prepare, the start of a block, the silence rule, the reflections' and the tail's mix and
// the run of a block in pieces no longer than the buffers. Lines: the engine's paths, one a
// channel; TankLines: the tank's lines. M mixes its own matrices in run(in, out, frames).
template <class M, int Lines, int TankLines>
class Algorithmic : public DeclaredModule<M, Z6Effect> {
public:
    enum Parameter : int32_t {
        PreDelay = 0,
        ERGain,
        RoomSize,
        RTimeMain,
        RTimeHigh,
        RTFreqHigh,
        HighCut,
        Mix,
        InWidth,
        ERType,
        ERSpread,
        ReverbDelay,
        Density,
        Ambience,
        RTimeLow,
        RTFreqLow,
        OutWidth,
        kParameterCount
    };
    static constexpr int32_t kStopTag = 0x5A367A7A; // 'Z6zz'

    Algorithmic(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
        : DeclaredModule<M, Z6Effect>(parent, streamInfo)
    {
        m_reflections.prepare(44100.0f);
        m_tank.prepare(44100.0f);
    }

    bool prepare(veskPlugin::vqStreamInfo* info) override
    {
        Z6Effect::prepare(info);
        if (info && info->getMaxBlockSize() > m_maxBlock) {
            m_maxBlock = info->getMaxBlockSize();
            for (FloatBuffer& b : m_work)
                b.resize(m_maxBlock, 1);
        }
        m_reflections.prepare(this->sampleRate);
        m_tank.prepare(this->sampleRate);
        // A short sound can wait in the reflection line for up to its length, unheard, before
        // the feed or a tap reads it: the tail covers that wait and then the usual 0.2 s.
        this->tailSamples = m_reflections.lineLength() + static_cast<int32_t>(0.2f * this->sampleRate);
        m_reflections.setReady(false);
        m_tank.setReady(false);
        this->applyAll();
        m_reflections.setReady(true);
        m_tank.setReady(true);
        for (int g = 0; g < kGains; ++g)
            m_current[g] = m_target[g];
        return true;
    }

protected:
    friend struct CommonParameters<M>;
    enum Gain { Dry, Wet, Reflections, Tail, kGains };

    // The start of process: the marked laws and a stop asked for ('Z6zz': a frozen decay dies
    // away, the shown settings stay); false when a channel or the buffers are missing.
    bool beginBlock(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
    {
        this->applyPending();
        if (m_stop.exchange(false, std::memory_order_acquire)) {
            if (this->valueOf(RTimeMain) > 0.7f)
                m_tank.setDecayMain(0.7f);
            if (this->valueOf(RTimeLow) > 0.5f)
                m_tank.setDecayLow(0.5f);
            if (this->valueOf(RTimeHigh) > 0.5f)
                m_tank.setDecayHigh(0.5f);
        }
        if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || m_maxBlock <= 0)
            return false;
        for (int h = 0; h < Lines; ++h)
            if (!inputs[h] || !outputs[h])
                return false;
        return true;
    }

    // The silence rule: false when the input is silent, the tail has run out and the engines
    // have settled (the block is skipped).
    bool sounding(uint32_t* flags, int32_t frames)
    {
        if (*flags & ProcessFlag::InputSilent) {
            if (this->tailCounter > 0) {
                this->tailCounter -= frames;
            } else {
                *flags |= ProcessFlag::OutputSilent;
                // Levels set in the silence are there when the sound comes back.
                for (int g = 0; g < kGains; ++g)
                    m_current[g] = m_target[g];
                if (m_reflections.settled() && m_tank.settled())
                    return false;
            }
        } else {
            this->tailCounter = this->tailSamples;
        }
        *flags &= ~ProcessFlag::OutputSilent;
        return true;
    }

    // The block in pieces no longer than the buffers, then the tail kept while it is heard.
    void runBlock(float** inputs, float** outputs, int32_t frames, uint32_t flags, int32_t offset)
    {
        for (int32_t done = 0; done < frames;) {
            const int32_t n = std::min(frames - done, m_maxBlock);
            float* in[Lines];
            float* out[Lines];
            for (int h = 0; h < Lines; ++h) {
                in[h] = inputs[h] + offset + done;
                out[h] = outputs[h] + offset + done;
            }
            static_cast<M&>(*this).run(in, out, n);
            done += n;
        }
        const float* heard[Lines];
        for (int h = 0; h < Lines; ++h)
            heard[h] = outputs[h] + offset;
        this->reloadTailWhileHeard(flags, heard, Lines, frames);
    }

    // A gain's step a sample for this block; 0, with the gain at its target, below 1e-6.
    float glideStep(int g) { return stepTowards(m_target[g], m_current[g], this->rampStep); }

    // The paths (the tank's output) become the mix of the reflections and the tail.
    void mixReflections(float* const* path, float* const* refl, int32_t n)
    {
        const float tailStep = glideStep(Tail);
        if (m_reflections.tapsActive()) {
            const float reflStep = glideStep(Reflections);
            for (int32_t i = 0; i < n; ++i) {
                m_current[Reflections] += reflStep;
                m_current[Tail] += tailStep;
                for (int k = 0; k < Lines; ++k)
                    path[k][i] = m_current[Reflections] * refl[k][i] + m_current[Tail] * path[k][i];
            }
        } else {
            for (int32_t i = 0; i < n; ++i) {
                m_current[Tail] += tailStep;
                for (int k = 0; k < Lines; ++k)
                    path[k][i] *= m_current[Tail];
            }
            m_current[Reflections] = m_target[Reflections];
        }
    }

    // The output high cut of frame i of every path.
    void cutHighs(float* const* path, int32_t i, float (&y)[Lines])
    {
        for (int k = 0; k < Lines; ++k) {
            const float x = path[k][i];
            y[k] = m_cut * m_y1[k] + m_cutHalf * (x + m_x1[k]);
            m_x1[k] = x;
            m_y1[k] = y[k];
        }
    }

    std::atomic<bool> m_stop{false};
    int32_t m_maxBlock = 0;
    FloatBuffer m_work[2 * Lines]; // the paths, then their reflections
    EarlyReflections<Lines> m_reflections;
    LateReverb<TankLines> m_tank;
    float m_x1[Lines] = {}, m_y1[Lines] = {};
    float m_cut = 0, m_cutHalf = 0.5f;
    float m_target[kGains] = {}, m_current[kGains] = {};
};

} // namespace Vesk::Z6::Reverbs
