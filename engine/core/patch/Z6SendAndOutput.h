#pragma once
// Mixes a block of channels (a patch's or a part group's working buffers after its parts
// ran) into one output bus of the stream manager with level and pan, and into the four
// send buses with on, pre-fader and level per send. Every gain glides from the value it
// reached to its new target, so a change in mid-stream never clicks.
//
// Threads: the setters run wherever the owner's parameters are set (the user-interface
// thread, or the audio thread through an assignment) and only write the settings and the
// targets; process runs on the audio thread inside the owner's process and alone moves the
// current gains. The setters' fields and the targets are relaxed atomics: each is a value
// of its own, and a setter that races another one only decides which target lands last.

#include "engine/core/base/RelaxedAtomic.h"
#include "framework/ParameterType.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6StreamManager;

// A decibel value type whose normalised value is the linear gain itself: shown as
// 20 log10(v) ("%+.1f" "dB", -200 below 1e-20), parsed back with 0 below the minimum.
class vqParameterTypeLin_dB : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeLin_dB(const char* format_, const char* unit_, float minimum_, float maximum_)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_, 0)
    {
    }
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;
};

class Z6SendAndOutput {
public:
    static constexpr int kSends = 4;
    // Indices of setParameter.
    enum : int32_t {
        Level = 0,
        Pan = 1,
        OutputBus = 2,
        FirstSend = 3, // 3..14: on, pre, level per send
        SendsEnabled = 15,
        OutputEnabled = 16,
        GainA = 17,
        GainB = 18,
    };
    // Gain order of targets and currents.
    enum : int { OutLeft = 0, OutCentre = 1, OutRight = 2, Send1 = 3 };

    Z6SendAndOutput() = default;
    virtual ~Z6SendAndOutput() = default;

    void setParameter(int32_t index, float value);
    void updateGains();
    // Adds channels 0..channels-1 of buffers (from offset) into the sends and the output.
    // With channels 0 nothing is mixed and every gain jumps to its target.
    void process(float* const* buffers, int32_t frames, int32_t offset, int32_t channels);
    // Makes every current gain its target (the owner's prepare).
    void settle();

    // Set up by the owner before the first block.
    Z6StreamManager* streamManager = nullptr;
    uint8_t* activeFlag = nullptr;     // part groups: raised whenever output is written
    float* const* groupBus = nullptr;  // part groups: the group bus of outputBus 0
    float rampStep = 32.0f / 44100.0f; // the owner's prepare, never while processing

    // Written by the setters on either thread.
    RelaxedAtomic<uint8_t> sendsEnabled{1};
    RelaxedAtomic<uint8_t> outputEnabled{1};
    RelaxedAtomic<uint8_t> mainIsFinal{1}; // the stream manager has no master-effect patch
    RelaxedAtomic<uint8_t> sendOn[kSends] = {};
    RelaxedAtomic<uint8_t> sendPre[kSends] = {};
    RelaxedAtomic<float> sendLevel[kSends] = {};
    RelaxedAtomic<int32_t> outputBus{1}; // 0 none, n bus n - 1, -1 the main bus past the master capture
    RelaxedAtomic<float> level{1.0f};
    RelaxedAtomic<float> pan{0.5f};
    RelaxedAtomic<float> gainA{1.0f};
    RelaxedAtomic<float> gainB{1.0f};
    RelaxedAtomic<float> targets[7] = {};

    // The audio thread's own (and settle's, before processing starts).
    float currents[7] = {};

private:
    void updateSend(int k);
    // Whether every send's target and current gain are zero: no send has anything to mix.
    bool sendsSilent() const;
    int32_t m_mixedBus = 1; // the bus the current output gains belong to
    // Adds channels with one gain per channel group, gliding when target and current differ.
    static void mixWithGain(float* const* destination, float* const* source, int32_t channels, int32_t frames,
                            int32_t offset, float& current, float target, float rampStep);
};

} // namespace Vesk::Z6
