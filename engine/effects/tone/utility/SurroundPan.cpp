/*
 * Mixes five channels into five through a matrix and adds a bass feed to the sixth. The laws only
 * store control values; buildMatrix reads them when the clock calls for an update, spreads each
 * input over the five positions, turns the result round the circle and hands it to settle. process
 * then applies the gliding gains to every sample.
 */
#include "engine/effects/tone/utility/SurroundPan.h"

#include "engine/core/modules/Z6EffectTypes.h"

namespace Vesk::Z6 {

namespace {

// A share shown in percent.
float percentOf(float x) { return 100.0f * x; }

} // namespace

const SurroundPan::Parameters& SurroundPan::parameters()
{
    constexpr auto share = [](SurroundPan&, float x) { return percentOf(x); };
    static constexpr Parameters kList{
        Param(LRCmix, "LRCmix", "LRC Mix", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_lrc = x; })
            .applied(share),
        Param(FrontDivergence, "FrontDivergence", "Front Divergence", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_front = x; })
            .applied(share),
        Param(RearDivergence, "RearDivergence", "Rear Divergence", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_rear = x; })
            .applied(share),
        Param(FrontRearDivergence, "FrontRearDivergence", "Front-Rear Divergence", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_frontRear = x; })
            .applied(share),
        Param(Center, "Center", "Center Level", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_centre = percentOf(x); })
            .applied(share),
        Param(MasterDivergence, "MasterDivergence", "Master Divergence", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_master = x; })
            .applied(share),
        rotationRows(),
    };
    return kList;
}

SurroundPan::SurroundPan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Panner(parent, streamInfo) {}

void SurroundPan::buildMatrix(bool immediate)
{
    const float p = Surround::fieldTurn(m_rotation, m_direction, m_clock);
    // r holds the gains of one turned image, indexed by its distance in places round the circle.
    float r[5];
    Surround::panOnCircle(p, 1.0f, r);

    // Divergence: each input's unit vector spread onto the five positions.
    const float a = Surround::weight(1.0f - m_lrc), b = Surround::weight(1.0f - (1.0f - m_lrc) * 0.333332f);
    const float c = m_front, d = m_rear, e = m_frontRear;
    float D[5][5]; // D[position][input]
    for (int i = 0; i < 5; ++i) {
        float v[5] = {};
        v[i] = 1.0f;
        // g is what reaches the centre, and h the third that each front position gets of the share
        // 1 - c. A centre input with c = 0.4 gives h = 0.2: 0.2 at L, 0.2 at R and 0.4 + 0.2 at C.
        const float g = b * (v[L] + v[R]) + v[C];
        const float h = (a * (v[L] + v[R]) + g) * (1.0f - c) * 0.33333334f;
        const float tL = a * c * v[L] + h, tR = a * c * v[R] + h;
        const float m0 = (v[Ls] + v[Rs]) * (1.0f - d) * 0.5f;
        const float mL = d * v[Ls] + m0, mR = d * v[Rs] + m0;
        // Evens out front and rear on the same side; the centre takes no part. An Ls input with d
        // = 1 and e = 0.5 leaves 0.75 at Ls and 0.25 at L.
        const float sideL = (tL + mL) * (1.0f - e) * 0.5f, sideR = (tR + mR) * (1.0f - e) * 0.5f;
        D[L][i] = e * tL + sideL;
        D[R][i] = e * tR + sideR;
        D[Ls][i] = e * mL + sideL;
        D[Rs][i] = e * mR + sideR;
        D[C][i] = c * g + h;
    }
    float P[5][5]; // P[speaker][input]
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            float sum = 0.0f;
            // Sums the five positions, each turned by the same amount. Adding 5 keeps the index
            // from going negative: places 0 and 3 give (0 - 3 + 5) % 5 = 2.
            for (int m = 0; m < 5; ++m)
                sum += r[(Surround::kCircle[j] - Surround::kCircle[m] + 5) % 5] * D[m][i];
            P[j][i] = sum;
        }
    // What leaves the centre feeds L and R; the master divergence draws towards a fifth each.
    settle(P, 1.0f - m_centre * 0.01f, m_master, 0.2f, immediate);
}

void SurroundPan::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    float* in[6];
    float* out[6];
    if (!beginBlock(inputs, outputs, frames, flags, offset, in, out))
        return;
    for (int32_t n = 0; n < frames; ++n) {
        // Comes before the mix, so the sample already uses the gains stepped for it.
        tick();
        float x[6];
        for (int c = 0; c < 6; ++c)
            x[c] = in[c][n];
        // x is a copy, so writing one output cannot disturb the inputs of the next row.
        for (int j = 0; j < 5; ++j) {
            float y = 0.0f;
            for (int i = 0; i < 5; ++i)
                y += x[i] * m_gain[j][i];
            out[j][n] = y;
        }
        // The feed takes L and R as they came in, so rotation and divergence do not change it.
        out[5][n] = x[5] + (x[L] + x[R]) * m_lfeGain;
    }
}

} // namespace Vesk::Z6
