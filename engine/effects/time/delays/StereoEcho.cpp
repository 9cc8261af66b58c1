/*
 * Sizes the stereo echo's line and turns time, ratio and feedback into the tap distances and gains
 * that a crossfade moves towards. settle copies those targets into the current state, so it has to
 * follow prepare and the owner's first pass over its parameters.
 */
#include "engine/effects/time/delays/StereoEcho.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>

namespace Vesk::Z6 {

const vqParameterTypeString EchoTypes::routings("Mono|Stereo|Cross");
const vqParameterTypeString EchoTypes::divisions(kDelayDivisionNames);
const vqParameterTypeDelayTime EchoTypes::time(1.0f, 4000.0f);

void StereoEcho::prepare(Z6Effect& effect)
{
    m_write = 0;
    // Two floats per frame: at 48000 Hz, 2 * 192000 = 384000.
    m_size = 2 * static_cast<int32_t>(4.0f * effect.sampleRate);
    m_line.resize(m_size, 0);
    effect.tailSamples = m_size; // counted in frames: eight seconds
    m_hL = m_hR = m_lL = m_lR = 0.0f;
}

void StereoEcho::settle()
{
    for (int g = 0; g < kGains; ++g)
        m_current[g] = m_target[g];
    m_oL = m_nL = m_dL;
    m_oR = m_nR = m_dR;
    m_fade = 0.0f;
    m_input = 0.0f; // the line's input fades in
    // Equal counts and a zero fade let the first block run without a crossfade.
    m_changes = m_applied = 0;
}

void StereoEcho::computeDistances(veskPlugin::vqStreamInfo* info, float rate, float time, float ratio)
{
    double b;
    if (m_sync) {
        // A synced time never exceeds the line.
        b = Delays::halvedToFit(samplesPerQuarterNote(info, rate) * kDelayDivisionQuarterNotes[delayDivisionStep(time)],
                                m_size);
    } else {
        b = Delays::freeTime(time, rate);
    }
    // Ratios around the centre snap to 0.5. At 0.475, r is 0.4798, so left is 0.9798 b and right
    // is b.
    float r = 0.5f;
    if (ratio < 0.495f)
        r = ratio * 1.010101f;
    else if (ratio >= 0.505f)
        r = 1.0f - (1.0f - ratio) * 1.010101f;
    const double left = r <= 0.5f ? (r + 0.5) * b : b;
    const double right = r < 0.5f ? b : (1.5 - r) * b;
    const int32_t limit = std::max(m_size / 2, 1);
    m_dL = 2 * std::clamp(static_cast<int32_t>(left), 0, limit);
    // The odd distance reaches the right slot: 100 frames back is 199 floats.
    m_dR = 2 * std::clamp(static_cast<int32_t>(right), 0, limit) - 1;
}

void StereoEcho::computeFeedback(float feedback, float ratio)
{
    const float g = feedback * 0.95f;
    // The threshold also keeps zero out of the logarithm.
    if (m_routing == Stereo && feedback > 0.05f) {
        // The shorter tap recirculates more often: its gain is lower so that both sides die
        // away at the same rate per second.
        const float shorter = std::exp((1.0f - std::fabs(ratio - 0.5f)) * std::log(g));
        // With feedback 0.5 and ratio 0, g is 0.475 and left gets its square root, 0.689: two
        // half-length rounds then equal one full round.
        m_target[FeedbackL] = ratio < 0.5f ? shorter : g;
        m_target[FeedbackR] = ratio < 0.5f ? g : shorter;
    } else {
        m_target[FeedbackL] = m_target[FeedbackR] = g;
    }
    m_cross = m_routing == Cross ? 1.0f : 0.0f;
}

} // namespace Vesk::Z6
