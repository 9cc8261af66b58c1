#pragma once
// The base of the engine's audio effects: sample-rate bookkeeping, a 1/32 s ramp step for
// parameter glides, and the tail convention by which an effect goes silent after its input.

#include "engine/core/instance/Surround.h"
#include "framework/vqDSP.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6Effect : public vqDSP,
                 public Z6Surround {
public:
    Z6Effect(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~Z6Effect() override = default;

    // Takes over the rate from the stream information (when given): the period, a ramp
    // step lasting 1/32 s (one maximum block when a block is longer), a tail of 0.2 s.
    // Always restarts the tail count.
    bool prepare(veskPlugin::vqStreamInfo* info) override;

    int32_t tailCounter = 0; // samples of tail still to run
    int32_t tailSamples = 8820;
    float sampleRate = 44100.0f;
    float samplePeriod = 1.0f / 44100.0f;
    float rampStep = 32.0f / 44100.0f;

protected:
    // The tail convention for process: while the input is silent the tail counts down, heard
    // (OutputSilent cleared) until it has run out; then OutputSilent is set and true answered
    // (the effect may skip its work). Sound at the input reloads the tail, clearing the flag.
    bool tailHasEnded(uint32_t* flags, int32_t frames);
    // Its companion after a processed block: with silent input, an output sample above 1e-6
    // (an echo, a loop over silence) reloads the tail, so the effect runs for as long as it
    // is heard. outputs point at the block's first frame.
    void reloadTailWhileHeard(uint32_t flags, const float* const* outputs, int32_t channels, int32_t frames);
};

} // namespace Vesk::Z6
