#pragma once
// Stereo mixing of an interleaved buffer (left, right, left, right ...) into output
// channels, with fixed gains or with gains that move towards targets.

#include <cstdint>

// Mixes frames stereo frames of source into the destination: two mono buffers, or with
// right null one interleaved stereo buffer. add: add to the destination, else replace it.
void mixBuffer(const float* source, int32_t frames, float* left, float* right, bool add, float leftGain,
               float rightGain);

// mixBuffer (adding) with gains that step from their stored values *leftGain, *rightGain
// towards the targets: by (target - stored) / frames per frame for 1000 frames or more,
// else by (target - stored) x 0.001 per frame, each frame using the gain before its step.
// The stored gains become the reached values, or the targets once within 0.003 of them.
void mixBufferRamped(const float* source, int32_t frames, float* left, float* right, float leftTarget,
                     float rightTarget, float* leftGain, float* rightGain);
