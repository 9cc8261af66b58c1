/*
 * Places a stereo pair in a surround field. The parameter rules only store values in the units the
 * formulas use; buildMatrix turns them into G, a gain for each of five speakers and two inputs,
 * and passes it to settle. process mixes with m_gain and m_lfeGain, calling tick before each
 * sample reads them, and adds the incoming centre, rear and LFE channels on top.
 */
#include "engine/effects/tone/utility/StereoSurroundPan.h"

#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

constexpr double kK = 6.2166061; // e^K is about 501

// A share shown in percent; a position shown from -100 to 100 %.
float percentOf(float x) { return 100.0f * x; }
float positionOf(float x) { return (x - 0.5f) * 200.0f; }

} // namespace

const StereoSurroundPan::Parameters& StereoSurroundPan::parameters()
{
    constexpr auto share = [](StereoSurroundPan&, float x) { return percentOf(x); };
    constexpr auto position = [](StereoSurroundPan&, float x) { return positionOf(x); };
    static constexpr Parameters kList{
        Param(InputWidth, "InputWidth", "Input Width", &EffectTypes::percent, 0.5f)
            .law([](StereoSurroundPan& m, float x) { m.m_width = percentOf(x); })
            .applied(share),
        Param(LeftRight, "LeftRight", "Left to Right Position", &EffectTypes::biPercent, 0.5f)
            .law([](StereoSurroundPan& m, float x) { m.m_lr = positionOf(x); })
            .applied(position),
        Param(FrontRear, "FrontRear", "Front to Rear Position", &EffectTypes::biPercent, 0.5f)
            .law([](StereoSurroundPan& m, float x) { m.m_fr = positionOf(x); })
            .applied(position),
        Param(Center, "Center", "Center Level", &EffectTypes::percent, 1.0f)
            .law([](StereoSurroundPan& m, float x) { m.m_centre = percentOf(x); })
            .applied(share),
        Param(Divergence, "Divergence", "Divergence", &EffectTypes::percent, 1.0f)
            .law([](StereoSurroundPan& m, float x) { m.m_divergence = x; })
            .applied(share),
        rotationRows(),
    };
    return kList;
}

StereoSurroundPan::StereoSurroundPan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Panner(parent, streamInfo)
{
}

void StereoSurroundPan::buildMatrix(bool immediate)
{
    const float W = m_width, LR = m_lr;
    // Spread of each input's images, from the width and the left-right position.
    const float d0 = 50.0f * std::fabs(std::min(W + std::fabs(LR), 100.0f) / 100.0f - 1.0f);
    // Both spreads lie between 0 and 100, and their sum s is the larger of 100 - W and |LR|: width
    // 50 in the middle gives 25 each and s 50.
    const float eR = std::min(d0 + std::max(LR, 0.0f), 100.0f);
    const float eL = std::min(d0 + std::max(-LR, 0.0f), 100.0f);
    const float s = eL + eR;
    // Falls from about 1 at s 0, where e^K - 1 is about 500, to 0.5 at s 100.
    const auto r1 = static_cast<float>(0.5 + 0.001 * (std::exp(kK * std::max(1.0 - s / 100.0, 0.0)) - 1.0));
    const auto A2 = static_cast<float>(std::exp(kK * (1.0 - (std::min(std::max(s, 50.0f), 100.0f) - 50.0) * 0.02)));
    const auto A3 = static_cast<float>(std::exp(kK * W / 100.0));
    // Turns the position back from -100..100 to 0..1. The weight for 1 - fr goes to the front
    // images through gA, the one for fr to the rear images through gB.
    const float fr = m_fr * 0.005f + 0.5f;
    const float gB = Surround::weight(fr) * r1;
    // Full width in the middle gives 0.25 + 0.125 + 0.125 + 0.5, about the upper limit of 1; zero
    // width gives 0.375, raised to 0.5.
    const float gA = std::min(std::max(0.00025f * (A3 + A2 - 2.0f) + 0.00000050000006f * (A3 - 1.0f) * (A2 - 1.0f)
                                           + 0.125f + 0.5f * r1,
                                       0.5f),
                              1.0f)
                     * Surround::weight(1.0f - fr);
    // The same turn is added to all four image positions, so the whole field rotates together.
    const float u = Surround::fieldTurn(m_rotation, m_direction, m_clock);
    // Two images per input on the circle (positions in turns: L 0, C 0.2, R 0.4, Rs 0.6,
    // Ls 0.8); an input's gains to the speakers are the sums of its images' weights.
    const float positions[2][2] = {{u + 0.004f * eR, u - 0.2f - 0.002f * eR},
                                   {u + 0.4f - 0.004f * eL, u + 0.6f + 0.002f * eL}};
    float G[5][2]; // G[speaker][input]
    // As eR goes from 0 to 100, the first image of input 0 moves from L through C to R and its
    // second from Ls to Rs; input 1 mirrors this with eL. An eR of 25 puts the first image at 0.1,
    // halfway between L and C.
    for (int input = 0; input < 2; ++input) {
        float a[5], b[5];
        Surround::panOnCircle(positions[input][0], gA, a);
        Surround::panOnCircle(positions[input][1], gB, b);
        for (int ch = 0; ch < 5; ++ch) {
            const int k = Surround::kCircle[ch];
            G[ch][input] = a[k] + b[k];
        }
    }
    settle(G, 1.0f - m_centre / 100.0f, m_divergence, 0.5f, immediate);
}

void StereoSurroundPan::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    float* in[6];
    float* out[6];
    if (!beginBlock(inputs, outputs, frames, flags, offset, in, out))
        return;
    for (int32_t n = 0; n < frames; ++n) {
        tick();
        const float l = in[L][n], r = in[R][n];
        // All six inputs are read before the first output is written, so shared buffers work. The
        // pointers in in and out have to include the offset already, since n starts at 0.
        const float c = in[C][n], ls = in[Ls][n], rs = in[Rs][n], lfe = in[5][n];
        out[L][n] = l * m_gain[L][0] + r * m_gain[L][1];
        out[R][n] = l * m_gain[R][0] + r * m_gain[R][1];
        out[C][n] = l * m_gain[C][0] + c + r * m_gain[C][1];
        out[Ls][n] = l * m_gain[Ls][0] + ls + r * m_gain[Ls][1];
        out[Rs][n] = l * m_gain[Rs][0] + rs + r * m_gain[Rs][1];
        out[5][n] = (l + r) * m_lfeGain + lfe;
    }
}

} // namespace Vesk::Z6
