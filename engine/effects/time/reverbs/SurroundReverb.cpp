#include "engine/effects/time/reverbs/SurroundReverb.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/reverbs/ReverbShared.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_types("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|"
                                    "Large Studio|Scoring Stage|Philharmonic|Concert Hall|Large Church|Opera|Stage|"
                                    "Small Church");

// Host channels (L R Ls Rs C) for each engine line (L R C Ls Rs).
constexpr int kHost[5] = {0, 1, 4, 2, 3};

} // namespace

const SurroundReverb::Parameters& SurroundReverb::parameters()
{
    static constexpr Parameters kList(GeneratedRows{}, [](int32_t i) {
        switch (i) {
        case InWidth:
            return Param(InWidth, "InWidth", "Input Width", &EffectTypes::biPercent, 0.5f)
                .law([](SurroundReverb& m, float x) {
                    if (x < 0.5f) {
                        m.m_self = 2.0f * x;
                        m.m_neighbour = 0.0f;
                        m.m_all = 0.2f * (1.0f - 2.0f * x);
                    } else {
                        m.m_self = 2.0f - 2.0f * x;
                        m.m_neighbour = x - 0.5f;
                        m.m_all = 0.0f;
                    }
                })
                .ownCurve("the ring matrix's weights: from all five channels alike at -100 % over each channel alone "
                          "at 0 to its two neighbours at +100 %");
        case ERType:
            return Param(ERType, "ERType", "ER Type", &s_types, 0.0f)
                .law([](SurroundReverb& m, float x) { m.m_reflections.setType(s_types.toStep(x)); })
                .appliedThrough(&s_types);
        case OutWidth:
            return Param(OutWidth, "OutWidth", "Output Width", &EffectTypes::biPercent, 0.5f)
                .law([](SurroundReverb& m, float x) {
                    Reverbs::widthPair(x, m.m_outD, m.m_outC);
                    m.m_widthGain = 1.4125f - 0.7046f * x;
                })
                .ownCurve(
                    "the two-dimensional matrix d x + c y, c x + d y over the front and the rear pairs and between "
                    "them (d, c: nearly mono at -100 %, straight at 0, widened at +100 %), at 1.4125 - 0.7046 x");
        default: return Reverbs::CommonParameters<SurroundReverb>::row(i);
        }
    });
    return kList;
}

SurroundReverb::SurroundReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    m_reflections.prepare(44100.0f);
    m_tank.prepare(44100.0f);
}

bool SurroundReverb::setData(int32_t id, const void*, int32_t)
{
    if (id != kStopTag)
        return false;
    m_stop.store(true, std::memory_order_release);
    return true;
}

bool SurroundReverb::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    if (info && info->getMaxBlockSize() > m_maxBlock) {
        m_maxBlock = info->getMaxBlockSize();
        for (FloatBuffer& b : m_work)
            b.resize(m_maxBlock, 1);
    }
    m_reflections.prepare(sampleRate);
    m_tank.prepare(sampleRate);
    m_reflections.setReady(false);
    m_tank.setReady(false);
    applyAll();
    m_reflections.setReady(true);
    m_tank.setReady(true);
    for (int g = 0; g < kGains; ++g)
        m_current[g] = m_target[g];
    return true;
}

void SurroundReverb::run(float* const* in, float* const* out, int32_t n)
{
    float* path[kLines];
    float* refl[kLines];
    for (int k = 0; k < kLines; ++k) {
        path[k] = m_work[k].data;
        refl[k] = m_work[kLines + k].data;
    }
    // The ring of neighbours, in engine lines: L (Ls, C), R (Rs, C), C (L, R), Ls (Rs, L),
    // Rs (Ls, R).
    static constexpr int kRing[kLines][2] = {{3, 2}, {4, 2}, {0, 1}, {4, 0}, {3, 1}};
    for (int32_t i = 0; i < n; ++i) {
        float x[kLines], t[kLines];
        float all = 0.0f;
        for (int k = 0; k < kLines; ++k) {
            x[k] = in[kHost[k]][i];
            all += x[k];
        }
        float sum = 0.0f;
        for (int k = 0; k < kLines; ++k) {
            t[k] = 0.5f * (m_self * x[k] + m_neighbour * (x[kRing[k][0]] + x[kRing[k][1]]) + m_all * all);
            sum += t[k];
        }
        for (int k = 0; k < kLines; ++k)
            path[k][i] = t[k] + sum;
    }
    m_reflections.process(path, refl, n);
    m_tank.process(path, n);

    auto step = [this](int g) {
        const float s = (m_target[g] - m_current[g]) * rampStep;
        if (std::fabs(s) < 1e-6f) {
            m_current[g] = m_target[g];
            return 0.0f;
        }
        return s;
    };
    const float tailStep = step(Tail);
    if (m_reflections.tapsActive()) {
        const float reflStep = step(Reflections);
        for (int32_t i = 0; i < n; ++i) {
            m_current[Reflections] += reflStep;
            m_current[Tail] += tailStep;
            for (int k = 0; k < kLines; ++k)
                path[k][i] = m_current[Reflections] * refl[k][i] + m_current[Tail] * path[k][i];
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            m_current[Tail] += tailStep;
            for (int k = 0; k < kLines; ++k)
                path[k][i] *= m_current[Tail];
        }
        m_current[Reflections] = m_target[Reflections];
    }
    const float dryStep = step(Dry), wetStep = step(Wet);
    const float d = m_outD, c = m_outC, g = m_widthGain;
    for (int32_t i = 0; i < n; ++i) {
        float y[kLines];
        for (int k = 0; k < kLines; ++k) {
            const float x = path[k][i];
            y[k] = m_cut * m_y1[k] + m_cutHalf * (x + m_x1[k]);
            m_x1[k] = x;
            m_y1[k] = y[k];
        }
        const float L = d * y[0] + c * y[1], R = c * y[0] + d * y[1];
        const float Ls = d * y[3] + c * y[4], Rs = c * y[3] + d * y[4];
        const float wet[5] = {g * (d * L + c * Ls), g * (d * R + c * Rs), g * (c * L + d * Ls), g * (c * R + d * Rs),
                              y[2]};
        for (int h = 0; h < 5; ++h)
            out[h][i] = m_current[Dry] * in[h][i] + m_current[Wet] * wet[h];
        m_current[Dry] += dryStep;
        m_current[Wet] += wetStep;
    }
}

void SurroundReverb::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (m_stop.exchange(false, std::memory_order_acquire)) {
        if (valueOf(RTimeMain) > 0.7f)
            m_tank.setDecayMain(0.7f);
        if (valueOf(RTimeLow) > 0.5f)
            m_tank.setDecayLow(0.5f);
        if (valueOf(RTimeHigh) > 0.5f)
            m_tank.setDecayHigh(0.5f);
    }
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || m_maxBlock <= 0)
        return;
    for (int h = 0; h < 5; ++h)
        if (!inputs[h] || !outputs[h])
            return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter > 0) {
            tailCounter -= frames;
        } else {
            *flags |= ProcessFlag::OutputSilent;
            // Levels set in the silence are there when the sound comes back.
            for (int g = 0; g < kGains; ++g)
                m_current[g] = m_target[g];
            if (m_reflections.settled() && m_tank.settled())
                return;
        }
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    *flags = (*flags & ~ProcessFlag::LayoutMask) | ProcessFlag::Layout5;
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, m_maxBlock);
        float* in[5];
        float* out[5];
        for (int h = 0; h < 5; ++h) {
            in[h] = inputs[h] + offset + done;
            out[h] = outputs[h] + offset + done;
        }
        run(in, out, n);
        done += n;
    }
    const float* heard[5];
    for (int h = 0; h < 5; ++h)
        heard[h] = outputs[h] + offset;
    reloadTailWhileHeard(*flags, heard, 5, frames);
}

} // namespace Vesk::Z6
