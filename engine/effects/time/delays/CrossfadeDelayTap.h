#pragma once
// One tap of a multi-tap delay line that never jumps: a new delay time is reached by a
// crossfade from the old read position to the new one, and the same crossfade ramps the
// tap's output gains, so a change of level, pan or time is never heard as a step. The tap
// reads one of two lines, the second for delays beyond a boundary the owner gives (where its
// feedback enters); crossing it, or the boundary moving past the tap, crossfades between the
// lines too. Channels is the number of outputs the tap adds into (2 for stereo, 5 for L R Ls
// Rs C).
//
// The owner writes a pending delay and target gains at any time on its audio thread; the
// tap takes them up when no crossfade runs.

#include <cstdint>

namespace Vesk::Z6 {

template <int Channels>
class CrossfadeDelayTap {
public:
    // Pending delay and targets become current at once, on the line boundary gives; the
    // crossfade lasts 1 / step samples.
    void reset(float step, int32_t boundary)
    {
        if (pendingDelay >= 0) {
            currentDelay = nextDelay = pendingDelay;
            pendingDelay = -1;
        }
        currentBeyond = nextBeyond = currentDelay > boundary;
        position = 0.0f;
        fadeStep = step;
        for (int k = 0; k < Channels; ++k)
            currentGain[k] = nextGain[k] = targetGain[k];
    }

    // A new delay (samples) and gains; takes effect by a crossfade even when the delay is
    // unchanged.
    void set(int32_t delay, const float* gains)
    {
        pendingDelay = delay;
        for (int k = 0; k < Channels; ++k)
            targetGain[k] = gains[k];
    }

    bool fading() const { return position > 0.0f || pendingDelay >= 0; }

    // Adds the tap into outputs[0..Channels-1] (offset applied by the caller) from lines[0],
    // or lines[1] for a delay beyond boundary: lines of length samples written with a falling
    // index, w0 the write index at the block start: index w0 + d holds the sample written d
    // samples before the block's first one.
    void process(const float* const* lines, int32_t boundary, int32_t w0, int32_t length, float* const* outputs,
                 int32_t frames)
    {
        auto start = [w0, length](int32_t d) {
            int32_t i = (w0 + d) % length;
            return i < 0 ? i + length : i;
        };
        bool silent = true;
        for (int k = 0; k < Channels; ++k)
            silent = silent && currentGain[k] == 0.0f;
        // Standing on the wrong side of the boundary: a crossfade to the other line at the
        // same delay (taken at once while the tap is unheard).
        if (pendingDelay < 0 && position == 0.0f && (currentDelay > boundary) != currentBeyond) {
            if (silent)
                currentBeyond = nextBeyond = !currentBeyond;
            else
                pendingDelay = currentDelay;
        }
        if (pendingDelay >= 0 || position > 0.0f) {
            if (position == 0.0f) {
                for (int k = 0; k < Channels; ++k)
                    nextGain[k] = targetGain[k];
                nextDelay = pendingDelay;
                nextBeyond = nextDelay > boundary;
                pendingDelay = -1;
                position = fadeStep; // the first sample already uses the step
            }
            const float* current = lines[currentBeyond ? 1 : 0];
            const float* next = lines[nextBeyond ? 1 : 0];
            float s = fadeStep;
            if (s * static_cast<float>(frames) + position > 1.0f)
                s = (1.0f - position) / static_cast<float>(frames);
            float gain[Channels], increment[Channels];
            for (int k = 0; k < Channels; ++k) {
                gain[k] = currentGain[k] + (nextGain[k] - currentGain[k]) * position;
                increment[k] = (nextGain[k] - currentGain[k]) * s;
            }
            int32_t ci = start(currentDelay), ni = start(nextDelay);
            for (int32_t n = 0; n < frames; ++n) {
                const float value = current[ci] + (next[ni] - current[ci]) * position;
                position += s;
                for (int k = 0; k < Channels; ++k) {
                    outputs[k][n] += gain[k] * value;
                    gain[k] += increment[k];
                }
                if (--ci < 0)
                    ci = length - 1;
                if (--ni < 0)
                    ni = length - 1;
            }
            if (position > 0.99f) {
                currentDelay = nextDelay;
                currentBeyond = nextBeyond;
                for (int k = 0; k < Channels; ++k)
                    currentGain[k] = nextGain[k];
                position = 0.0f;
            }
            return;
        }
        if (silent)
            return;
        const float* line = lines[currentBeyond ? 1 : 0];
        int32_t i = start(currentDelay);
        for (int32_t n = 0; n < frames; ++n) {
            const float value = line[i];
            for (int k = 0; k < Channels; ++k)
                if (currentGain[k] != 0.0f)
                    outputs[k][n] += currentGain[k] * value;
            if (--i < 0)
                i = length - 1;
        }
    }

    int32_t currentDelay = 0;
    int32_t nextDelay = 0;
    int32_t pendingDelay = -1;
    float currentGain[Channels] = {};
    float nextGain[Channels] = {};
    float targetGain[Channels] = {};
    float position = 0.0f;
    float fadeStep = 0.0f;
    bool currentBeyond = false, nextBeyond = false; // which line each read takes
};

} // namespace Vesk::Z6
