/*
 * Folds five channels into five feeds, runs them through reflections and a late tank, and spreads
 * the result over the outputs beside the dry signal. Parameter laws turn the two width settings
 * into a few weights, which run then applies to each sample. Two channel orders meet here: feeds
 * and tails use the engine's line order, while inputs and outputs use the host's. process writes
 * the layout flag only for a block that sounds.
 */
#include "engine/effects/time/reverbs/SurroundReverb.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/reverbs/ReverbShared.h"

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
                    // On both branches self + 2 neighbour + 5 all is 1, so five equal inputs give
                    // the same feed at any width. At x = 0.25 the weights are 0.5, 0 and 0.1; at x
                    // = 0.75 they are 0.5, 0.25 and 0.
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
                    // The gain falls as the matrix widens: 1.4125 at x = 0, 1.0602 at 0.5 and
                    // 0.7079 at 1.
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
    : Algorithmic(parent, streamInfo)
{
}

bool SurroundReverb::setData(int32_t id, const void*, int32_t)
{
    // Only the stop tag is taken; any other id returns false and changes nothing.
    if (id != kStopTag)
        return false;
    m_stop.store(true, std::memory_order_release);
    return true;
}

void SurroundReverb::run(float* const* in, float* const* out, int32_t n)
{
    float* path[kLines];
    float* refl[kLines];
    for (int k = 0; k < kLines; ++k) {
        // The work buffers hold the five feeds first, then the five reflection signals.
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
            // Each line occurs twice in the ring, so the width moves signal between feeds while
            // their sum stays half the sum of the inputs. With 1 on L alone at +100 %, C and Ls
            // get 0.25 each and the sum is 0.5.
            t[k] = 0.5f * (m_self * x[k] + m_neighbour * (x[kRing[k][0]] + x[kRing[k][1]]) + m_all * all);
            sum += t[k];
        }
        // Every feed also gets the sum of all five, so in that example C and Ls carry 0.75 and the
        // others 0.5.
        for (int k = 0; k < kLines; ++k)
            path[k][i] = t[k] + sum;
    }
    m_reflections.process(path, refl, n);
    m_tank.process(path, n);

    mixReflections(path, refl, n);
    const float dryStep = glideStep(Dry), wetStep = glideStep(Wet);
    const float d = m_outD, c = m_outC, g = m_widthGain;
    for (int32_t i = 0; i < n; ++i) {
        float y[kLines];
        cutHighs(path, i, y);
        // The pair (d, c) works twice: first left against right within front and rear, then front
        // against rear on each side.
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
    if (!beginBlock(inputs, outputs, frames, flags, offset))
        return;
    if (!sounding(flags, frames))
        return;
    *flags = (*flags & ~ProcessFlag::LayoutMask) | ProcessFlag::Layout5;
    // The flags are passed with the five-channel layout already written into them.
    runBlock(inputs, outputs, frames, *flags, offset);
}

} // namespace Vesk::Z6
