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
#include "engine/core/instance/StreamManager.h"
#include "framework/ParameterType.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace Vesk::Z6 {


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

    // One pass over a front pair that the owner clears once it is mixed.
    struct PairMix {
        float* destination[2];
        float* source[2];
        float gain[2];
    };
    // process for a block of two channels (both there, neither the other) that the owner then
    // clears, where one pass can do both: the sends silent, the output gains settled on a
    // bus of the stream manager whose front pair lies apart from buffers' pair. Answers
    // whether it can; then the output counts as written and job holds the pass, which the
    // owner runs (mixPairAndClear) once it has read what it needs of the source. Otherwise
    // nothing has changed and the owner runs process.
    // Inline: the usual block's test and set-up run in the owner's call.
    bool takePair(float* const* buffers, int32_t frames, int32_t offset, PairMix& job)
    {
        const int32_t bus = outputBus;
        if (frames <= 0 || !streamManager)
            return false;
        // Whether the gains allow it is known until a target changes or process moves them:
        // the usual block finds them ready at this count for this bus, the rest ask again.
        const uint32_t changes = m_targetChanges.load(std::memory_order_acquire);
        if (!(m_pair.ready && m_pair.changes == changes && m_pair.bus == bus) && !pairAllowed(bus, changes))
            return false;
        // What process would be handed again: asking twice changes nothing.
        float* const* destination = streamManager->busChannels(bus - 1, 2);
        if (!destination || !destination[0] || !destination[1])
            return false;
        job.destination[0] = destination[0] + offset;
        job.destination[1] = destination[1] + offset;
        job.source[0] = buffers[0] + offset;
        job.source[1] = buffers[1] + offset;
        // Hosts hand the same buffers block after block: the ranges are checked once per set.
        if ((job.destination[0] != m_apart[0] || job.destination[1] != m_apart[1] || job.source[0] != m_apart[2]
             || job.source[1] != m_apart[3] || frames != m_apartFrames)
            && !rememberApart(job.destination[0], job.destination[1], job.source[0], job.source[1], frames))
            return false;
        job.gain[0] = m_pair.gain[0];
        job.gain[1] = m_pair.gain[1];
        if (activeFlag)
            *activeFlag = 1;
        return true;
    }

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
    // One pass over the eight values spares the usual block, whose sends are all off, a test
    // and branch per send; any value off zero falls back to the per-send loop.
    bool sendsSilent() const
    {
        static_assert(kSends == 4, "one term per send");
        const uint32_t bits = magnitudeBits(targets[Send1]) | magnitudeBits(targets[Send1 + 1])
                              | magnitudeBits(targets[Send1 + 2]) | magnitudeBits(targets[Send1 + 3])
                              | magnitudeBits(currents[Send1]) | magnitudeBits(currents[Send1 + 1])
                              | magnitudeBits(currents[Send1 + 2]) | magnitudeBits(currents[Send1 + 3]);
        return bits == 0;
    }
    // The bits of a float without its sign: zero for +0 and -0 alone.
    static uint32_t magnitudeBits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits & 0x7FFFFFFFu;
    }
    // Counts the setters' changes of the targets (the increment releases them).
    std::atomic<uint32_t> m_targetChanges{0};
    // The audio thread's: whether the gains let takePair mix in one pass (the sends silent,
    // the output settled and sounding) at m_targetChanges' count, and the gains it mixes with.
    // Ready is known too, for the bus it was found on (m_mixedBus until process or settle
    // forgets both).
    struct PairGains {
        uint32_t changes = 0;
        int32_t bus = 0;
        bool known = false;
        bool ready = false;
        float gain[2] = {};
    } m_pair;
    // takePair's test of the bus and the gains, where its usual one does not tell.
    [[gnu::noinline]] bool pairAllowed(int32_t bus, uint32_t changes);
    // The check of the gains at a new count of changes.
    bool checkPair(uint32_t changes);
    // takePair's check of a new set of ranges, kept when they lie apart. The pointers come
    // by value: the job's address then stays in the owner's call, whose registers hold it.
    [[gnu::noinline]] bool rememberApart(float* left, float* right, float* sourceLeft, float* sourceRight,
                                         int32_t frames);
    int32_t m_mixedBus = 1; // the bus the current output gains belong to
    // The last pair takePair found apart (destination pair, source pair) for m_apartFrames.
    const float* m_apart[4] = {};
    int32_t m_apartFrames = 0;
    // Adds channels with one gain per channel group, gliding when target and current differ.
    static void mixWithGain(float* const* destination, float* const* source, int32_t channels, int32_t frames,
                            int32_t offset, float& current, float target, float rampStep);
};

} // namespace Vesk::Z6
