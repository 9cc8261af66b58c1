#pragma once
// The convolution rotary cabinet ("ConvolutionLeslie"): the mono sum of the input is
// convolved with one impulse response out of a sequence recorded at successive rotor
// angles, stepping through the sequence at a speed set by its one parameter, and the result
// is added to both channels (the dry signal stays in the in-place buffers). The sequence is
// the content file "tonewheels/leslie760.wav": one mono 32-bit float sample whose loop
// length n (1..1024) is the response length; m = frames / n responses. Without a usable
// file the module passes its input through.
//
// The responses are played at the rate they were recorded at, whatever the stream's rate: at
// another rate they are resampled (band-limited, at the same gain) into a set of the
// module's own, so the cabinet sounds alike at every rate. At the file's own rate the file's
// data is used as it is.
//
// Threads: the file is loaded at construction (the thread that builds the patch) and
// released at destruction; the resampled set is made there and at prepare, never on the
// audio thread; setParameter from any thread stores and marks; the audio thread applies the
// marked value at the start of its next block.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class Z6ContentItem;

class ConvolutionLeslie : public DeclaredModule<ConvolutionLeslie, Z6Effect> {
public:
    enum Parameter : int32_t { Speed = 0, kParameterCount };
    static constexpr int32_t kMaximumLength = 1024; // frames of one response in the file
    // A response as played lasts as long at any rate, up to this many frames (1024 frames
    // recorded at 44.1 kHz fill it at 352.8 kHz); beyond it the end of each is left off.
    static constexpr int32_t kMaximumPlayedLength = 8192;
    // A larger resampled set (a file of very many responses) is not made: the file's data
    // then plays as it is.
    static constexpr size_t kMaximumResampledFrames = size_t{1} << 22;
    // The file's rate must be one a host could run at.
    static constexpr float kLowestRate = 8000.0f;
    static constexpr float kHighestRate = 768000.0f;
    static constexpr const char* kContentPath = "tonewheels/leslie760.wav";

    ConvolutionLeslie(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();
    ~ConvolutionLeslie() override;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    bool hasResponses() const { return m_responses != nullptr; }
    // Frames of one response as played at the stream's rate.
    int32_t responseLength() const { return m_n; }
    int32_t responseCount() const { return m_m; }
    // The rate the file says its responses were recorded at.
    float responseRate() const { return m_sourceRate; }
    double phase() const { return m_phase; }

private:
    // Points the responses at the file's data or at a set resampled to the stream's rate,
    // and sizes the history for them (allocates: never on the audio thread).
    void fitResponses();

    Random15 m_random{Random15::seedFor(0x434C4553u)}; // 'CLES'; restarted at prepare
    Z6ContentItem* m_item = nullptr;
    const float* m_source = nullptr; // the file's responses
    int32_t m_sourceLength = 0;
    float m_sourceRate = 0.0f;
    float m_fittedRate = 0.0f; // the stream rate the responses were last fitted to
    std::vector<float> m_resampled;
    const float* m_responses = nullptr; // as played: the file's or the resampled set
    int32_t m_n = 0, m_m = 0;
    // The history twice over (entries w and w + n hold the same sample), so that each
    // response meets one contiguous window: 2 n entries.
    std::vector<float> m_history;
    int32_t m_write = 0;
    double m_phase = 0.0, m_increment = 0.0;
};

} // namespace Vesk::Z6
