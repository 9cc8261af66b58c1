#pragma once
// The convolution rotary cabinet ("ConvolutionLeslie"): the mono sum of the input is
// convolved with one impulse response out of a sequence recorded at successive rotor
// angles, stepping through the sequence at a speed set by its one parameter, and the result
// is added to both channels (the dry signal stays in the in-place buffers). The sequence is
// the content file "tonewheels/leslie760.wav": one mono 32-bit float sample whose loop
// length n (1..1024) is the response length; m = frames / n responses. Without a usable
// file the module passes its input through.
//
// Threads: the file is loaded at construction (the thread that builds the patch) and
// released at destruction; setParameter from any thread stores and marks; the audio thread
// derives at the start of its next block.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/PendingParameters.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6ContentItem;

class ConvolutionLeslie : public Z6Effect {
public:
    enum Parameter : int32_t { Speed = 0, kParameterCount };
    static constexpr int32_t kMaximumLength = 1024;
    static constexpr const char* kContentPath = "tonewheels/leslie760.wav";

    ConvolutionLeslie(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~ConvolutionLeslie() override;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    static vqDSP* create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    bool hasResponses() const { return m_responses != nullptr; }
    int32_t responseLength() const { return m_n; }
    int32_t responseCount() const { return m_m; }
    double phase() const { return m_phase; }

private:
    void derive(int32_t index);

    PendingParameters<kParameterCount> m_pending;
    Random15 m_random{Random15::seedFor(0x434C4553u)}; // 'CLES'; restarted at prepare
    Z6ContentItem* m_item = nullptr;
    const float* m_responses = nullptr;
    int32_t m_n = 0, m_m = 0;
    // The history twice over (entries w and w + n hold the same sample), so that each
    // response meets one contiguous window.
    float m_history[2 * kMaximumLength] = {};
    int32_t m_write = 0;
    double m_phase = 0.0, m_increment = 0.0;
};

} // namespace Vesk::Z6
