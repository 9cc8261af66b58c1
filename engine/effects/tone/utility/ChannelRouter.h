#pragma once
// The 5.1 channel router ("ChannelRouter"): each of the six outputs copies one chosen input
// channel or is silent, and the layout bits are rewritten to say which channel groups now
// carry a channel that was present. In-place safe: every source is read before any output
// is written.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class ChannelRouter : public DeclaredModule<ChannelRouter, Z6Effect> {
public:
    enum Parameter : int32_t { OutL = 0, OutR, OutLs, OutRs, OutC, OutLFE, kParameterCount };

    ChannelRouter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // 0 silence, 1 .. 6 input channel 0 .. 5.
    int32_t source(int32_t output) const { return m_source[output]; }

private:
    int32_t m_source[6] = {1, 2, 3, 4, 5, 6};
};

} // namespace Vesk::Z6
