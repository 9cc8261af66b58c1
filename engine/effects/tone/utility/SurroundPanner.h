#pragma once
// What both surround panners are besides the matrix each builds from its own controls: the
// rows from the rear order to the rate (the rear swap, the LFE feed of the L and R sum, the
// field's turn by hand and on its own, free or synced), the Rate record that lists the tempo
// divisions while synced, prepare, the start of a block with its silence rule, the clock's
// tick a sample, and the matrix's last steps with its glide.
//
// A panner M derives from Panner<M, Inputs> (Inputs: the input channels its matrix mixes),
// names the rows RearOrder, LFELevel, Rotate, Auto, Sync and Rate, ends its list with them
// (rotationRows()), and builds its matrix in buildMatrix(bool immediate), which ends in
// settle().

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/tone/utility/SurroundShared.h"

#include <cstdint>
#include <utility>

namespace Vesk::Z6::Surround {

template <class M, int Inputs>
class Panner : public DeclaredModule<M, Z6Effect> {
public:
    Panner(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
        : DeclaredModule<M, Z6Effect>(parent, streamInfo), m_syncedRate(M::parameters().records()[M::Rate])
    {
        m_syncedRate.type = &tempoType;
    }

    bool prepare(veskPlugin::vqStreamInfo* info) override
    {
        Z6Effect::prepare(info);
        m_clock.prepare(this->sampleRate);
        this->applyAll();
        m_restart = false;
        self().buildMatrix(true);
        return true;
    }
    // Rate shows the tempo list while this instance is synced.
    const vqParameterInfo* getParameterInfo(int32_t index) override
    {
        if (index == M::Rate && this->getParameter(M::Sync) >= 0.5f)
            return &m_syncedRate;
        return Z6Effect::getParameterInfo(index);
    }
    void transportChanged(uint32_t, double) override
    {
        if (m_clock.sync) {
            this->notifyObserver(vqObserver::KindParameter, M::Rate, this->getParameter(M::Rate));
            this->apply(M::Rate);
        }
    }

    // The gain from input channel in to output channel out (internal order L R Ls Rs C).
    float gain(int in, int out) const { return m_gain[out][in]; }
    float phase() const { return m_clock.phase; }

protected:
    using Param = ParameterDeclaration<M>;
    enum Channel : int { L = 0, R = 1, Ls = 2, Rs = 3, C = 4 };

    // The rows RearOrder .. Rate, the last six of M's list.
    static constexpr ParameterRows<M, 6> rotationRows()
    {
        static_assert(M::LFELevel == M::RearOrder + 1 && M::Rotate == M::RearOrder + 2 && M::Auto == M::RearOrder + 3
                          && M::Sync == M::RearOrder + 4 && M::Rate == M::RearOrder + 5
                          && M::Rate == M::kParameterCount - 1,
                      "the rotation's rows close the list, in this order");
        return ParameterRows<M, 6>{
            Param("RearOrder", "Rear Channel Order", &rearOrderType, 0.0f)
                .law([](M& m, float x) { m.m_rearSwap = rearOrderType.toStep(x) != 0; })
                .appliedThrough(&rearOrderType),
            Param("LFELevel", "LFE Level", &EffectTypes::level12, 0.0f)
                .law([](M& m, float x) { m.m_lfe = lfeFeed(x); })
                .applied([](M&, float x) { return gainInDecibels(2.0f * lfeFeed(x)); }),
            Param("Rotate", "Rotate", &EffectTypes::biPercent, 0.5f)
                .law([](M& m, float x) { m.m_rotation = rotationByHand(x); })
                .applied([](M&, float x) { return rotationByHand(x); }),
            Param("Auto", "Auto", &autoType, 0.0f)
                .law([](M& m, float x) { m.m_direction = autoDirection(x); })
                .appliedThrough(&autoType),
            Param("Sync", "Sync", &EffectTypes::onOff, 0.0f)
                .law([](M& m, float x) {
                    m.m_clock.sync = x >= 0.5f;
                    m.apply(M::Rate);
                })
                .applied([](M&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
            Param("Rate", "Rate", &EffectTypes::lfoRate, 0.5f)
                .law([](M& m, float x) { m.m_clock.setRate(x, m.getStreamInfo(), m.sampleRate); })
                .applied([](M& m, float x) { return m.m_clock.sync ? static_cast<float>(tempoStep(x)) : freeRate(x); }),
        };
    }

    // The start of process, with in and out at the block's first frame of the six channels:
    // false when there is nothing to write (a channel missing, or silence after the tail, in
    // which the free rotation runs on and the matrix is rebuilt at once when sound returns).
    bool beginBlock(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset, float* in[6],
                    float* out[6])
    {
        this->applyPending();
        if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs)
            return false;
        for (int c = 0; c < 6; ++c)
            if (!inputs[c] || !outputs[c])
                return false;
        if (*flags & ProcessFlag::InputSilent) {
            if (this->tailCounter > 0) {
                this->tailCounter -= frames;
            } else {
                *flags |= ProcessFlag::OutputSilent;
                m_clock.skip(frames);
                m_restart = true;
                return false;
            }
        } else {
            this->tailCounter = this->tailSamples;
        }
        *flags &= ~ProcessFlag::OutputSilent;
        m_clock.follow(this->getStreamInfo());
        if (m_restart) {
            m_restart = false;
            self().buildMatrix(true);
            m_clock.countdown = m_clock.interval;
        }
        *flags |= ProcessFlag::Layout6;
        for (int c = 0; c < 6; ++c) {
            in[c] = inputs[c] + offset;
            out[c] = outputs[c] + offset;
        }
        return true;
    }

    // One sample: the clock counts down to its next update (the field turns and the matrix
    // is built again), and the gains and the LFE feed take their step.
    void tick()
    {
        if (--m_clock.countdown <= 0) {
            m_clock.advance();
            m_clock.countdown = m_clock.interval;
            self().buildMatrix(false);
        }
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < Inputs; ++i)
                m_gain[j][i] += m_step[j][i];
        m_lfeGain += m_lfeStep;
    }

    // The matrix P[speaker][input] finished and taken up: F (1 - the centre level) moves what
    // leaves the centre to L and R, the rears swap when asked, the divergence d draws every
    // gain towards the even spread; then the gains and the LFE feed glide there over one
    // update (immediate: they are there at once).
    void settle(float (&P)[5][Inputs], float F, float d, float spread, bool immediate)
    {
        const float G = weight(F), H = weight(1.0f - 0.5008f * F);
        for (int i = 0; i < Inputs; ++i) {
            P[L][i] += H * P[C][i];
            P[R][i] += H * P[C][i];
            P[C][i] *= G;
        }
        if (m_rearSwap)
            for (int i = 0; i < Inputs; ++i)
                std::swap(P[Ls][i], P[Rs][i]);
        for (auto& row : P)
            for (float& g : row)
                g = d * g + (1.0f - d) * spread;
        const float inverse = 1.0f / static_cast<float>(m_clock.interval);
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < Inputs; ++i) {
                if (immediate) {
                    m_gain[j][i] = P[j][i];
                    m_step[j][i] = 0.0f;
                } else {
                    m_step[j][i] = (P[j][i] - m_gain[j][i]) * inverse;
                }
            }
        if (immediate) {
            m_lfeGain = m_lfe;
            m_lfeStep = 0.0f;
        } else {
            m_lfeStep = (m_lfe - m_lfeGain) * inverse;
        }
    }

    vqParameterInfo m_syncedRate;
    bool m_rearSwap = false;
    float m_lfe = 0, m_rotation = 0, m_direction = 0;
    RotationClock m_clock;
    bool m_restart = false;
    float m_gain[5][Inputs] = {}, m_step[5][Inputs] = {}; // [speaker][input]
    float m_lfeGain = 0, m_lfeStep = 0;

private:
    M& self() { return static_cast<M&>(*this); }
};

} // namespace Vesk::Z6::Surround
