/*
 * Derives an effect's rate-dependent values and decides when it may rest after its input has gone
 * silent. tailHasEnded spends tailCounter block by block during silence, and reloadTailWhileHeard
 * refills it afterwards from what the block really put out. prepare sets the length both of them
 * reload.
 */
#include "engine/core/modules/Z6Effect.h"

#include "engine/core/modules/ProcessFlags.h"
#include "framework/StreamInfo.h"

#include <cmath>

namespace Vesk::Z6 {

Z6Effect::Z6Effect(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : vqDSP(parent, streamInfo)
{
    // The base's own preparation: a derived effect is not built yet.
    Z6Effect::prepare(streamInfo);
}

bool Z6Effect::prepare(veskPlugin::vqStreamInfo* info)
{
    if (info && info->getSampleRate() > 0.0f) {
        sampleRate = info->getSampleRate();
        samplePeriod = 1.0f / sampleRate;
        rampStep = 32.0f * samplePeriod;
        const int32_t maximumBlock = info->getMaxBlockSize();
        // At 48000 Hz the step is 1/1500, and 2048 frames would overshoot a whole ramp (1.37), so
        // the step becomes 1/2048.
        if (maximumBlock > 0 && rampStep * static_cast<float>(maximumBlock) > 1.0f)
            rampStep = 1.0f / static_cast<float>(maximumBlock);
        tailSamples = static_cast<int32_t>(sampleRate * 0.2f);
    }
    tailCounter = 0;
    return vqDSP::prepare(info);
}

bool Z6Effect::tailHasEnded(uint32_t* flags, int32_t frames)
{
    if (!flags)
        return false;
    if (*flags & ProcessFlag::InputSilent) {
        tailCounter -= frames;
        // After prepare the counter is 0, so silence with no earlier sound ends at once. A tail of
        // 9600 in blocks of 512 ends on the 19th silent block.
        if (tailCounter < 1) {
            *flags |= ProcessFlag::OutputSilent;
            return true;
        }
        // A block may come flagged output-silent: cleared, the tail played in it is heard.
        *flags &= ~static_cast<uint32_t>(ProcessFlag::OutputSilent);
        return false;
    }
    tailCounter = tailSamples;
    *flags &= ~static_cast<uint32_t>(ProcessFlag::OutputSilent);
    return false;
}

void Z6Effect::reloadTailWhileHeard(uint32_t flags, const float* const* outputs, int32_t channels, int32_t frames)
{
    if (!(flags & ProcessFlag::InputSilent))
        return;
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < frames; ++i)
            if (std::fabs(outputs[c][i]) > 1e-6f) {
                tailCounter = tailSamples;
                return;
            }
}

} // namespace Vesk::Z6
