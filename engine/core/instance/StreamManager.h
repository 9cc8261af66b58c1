#pragma once
// Between the host's channel buffers and the engine's buses. At the start of a block it
// clears the host outputs and points the main bus and the mapped auxiliary buses at them
// in the engine's internal channel order; producers then add into the channels they ask
// for. At the end it folds centre and LFE into the front pair wherever the host has no
// channel for them. It also owns the working, dry, send and capture channel sets.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/dsp/MixKernels.h"
#include "engine/core/base/RelaxedAtomic.h"
#include "engine/core/instance/Surround.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

// Internal channel order of every bus.
namespace Channel {
enum : int { L = 0, R = 1, Ls = 2, Rs = 3, C = 4, Lfe = 5, Lc = 6, Rc = 7, Count = 8 };
}

struct SendChannelSet {
    float* channels[Channel::Count] = {};
    FloatBuffer buffers[Channel::Count];
    int32_t width = 0; // widest channel count sent into the set this block
};

struct BusRecord {
    float* channels[Channel::Count] = {};
    FloatBuffer centreBuffer; // private C, used where the host has no centre
    FloatBuffer lfeBuffer;    // private LFE
    int32_t width = 0;        // widest channel count used this block
};

struct ChannelSet {
    FloatBuffer buffers[Channel::Count];
    float* channels[Channel::Count] = {};
};

class Z6StreamManager : public Z6Surround {
public:
    static constexpr int32_t kBusCount = 32; // 0 main, 1..31 auxiliary
    static constexpr int32_t kSendCount = 4;
    static constexpr float kCentreGain = 0.7071067f;
    static constexpr float kLfeGain = 0.1f;

    Z6StreamManager();
    ~Z6StreamManager() override = default;

    // From the instance's prepare (not while processing): sizes every channel to the
    // maximum block (an auxiliary bus's private centre and LFE once it is mapped) and sets
    // the main width from the input count.
    void setup(int32_t maximumBlock, int32_t inputCount, int32_t outputCount);
    // First thing of a block: clears the host outputs the engine writes and maps the buses.
    // The host arrays must hold mainWidth() outputs plus a pair per mapped auxiliary bus.
    // Inline, as is foldDown's: the usual block's start and end in the instance's call.
    void beginBlock(float* const* hostInputs, float* const* hostOutputs, int32_t frames, int32_t offset)
    {
        // The usual block: a stereo main bus on the host's first pair, no auxiliary bus
        // mapped, none widened last block. What beginAll does for it, without its passes over
        // the buses.
        if (m_stereoHost && m_widened == 1u && hostOutputs && (mappedBuses() & ~1u) == 0) {
            m_usualBlock = true;
            float* const left = hostOutputs[0];
            float* const right = hostOutputs[1];
            if (left)
                clearSamples(left + offset, frames);
            if (right)
                clearSamples(right + offset, frames);
            takeHostInputs(hostInputs);
            BusRecord& main = m_buses[0];
            main.width = 2;
            main.channels[Channel::L] = main.channels[Channel::Ls] = main.channels[Channel::Lc] = left;
            main.channels[Channel::R] = main.channels[Channel::Rs] = main.channels[Channel::Rc] = right;
            main.channels[Channel::C] = main.centreBuffer.data;
            main.channels[Channel::Lfe] = main.lfeBuffer.data;
            return;
        }
        beginAll(hostInputs, hostOutputs, frames, offset);
    }
    // The 8 channel pointers of a bus for a producer that adds count channels: bus 0 the
    // main bus (the capture set while capture is active), a negative bus always the main
    // bus, 1..31 an auxiliary bus (which plays into the main bus unless mapped). Null for
    // a bus above 31.
    float* const* busChannels(int32_t bus, int32_t count)
    {
        // Inline for the usual producer, a patch on the main bus without the capture, which
        // mostly finds the bus as wide as it needs.
        if (bus == 0 && !m_captureActive) {
            BusRecord& b = m_buses[0];
            if (__builtin_expect(count > b.width, 0)) {
                b.width = count;
                m_widened |= 1u;
            }
            return b.channels;
        }
        return anyBusChannels(bus, count);
    }
    // Last thing of a block: folds C and LFE where the host has no channel for them.
    void foldDown(int32_t frames, int32_t offset)
    {
        if (frames <= 0)
            return;
        // The usual stereo block: a main bus of at most three channels, which folds nothing
        // and has no private centre or LFE written, and no auxiliary bus widened. Its start
        // found none mapped; one mapped since has no width this block and folds nothing.
        if (__builtin_expect(m_usualBlock && m_widened == 1u && m_buses[0].width <= 3, 1))
            return;
        foldAll(frames, offset);
    }

    // Data tags of the instance ('auxo', 'auxM'), user-interface thread; and the master
    // capture, set by a patch's parameter on either thread. The audio thread reads the
    // three settings block by block: relaxed atomics.
    void setAuxMapped(int32_t bus, bool mapped);
    void setAuxMerge(bool merge) { m_auxMerge = merge; }
    void setCaptureActive() { m_captureActive = true; }

    int32_t inputChannelCount() const { return m_inputCount; }
    int32_t outputChannelCount() const { return m_outputCount; }
    int32_t mainWidth() const { return m_mainWidth; }
    bool surround() const { return m_surround; }
    bool auxMerge() const { return m_auxMerge; }
    bool captureActive() const { return m_captureActive; }
    // The main bus always; an auxiliary bus when the host has a pair for it ('auxo').
    bool busMapped(int32_t n) const { return n >= 0 && n < kBusCount && (m_mappedBuses.get() >> n & 1u); }
    int32_t captureWidth() const { return m_captureWidth; }
    float* const* hostInputs() const { return m_hostInputs; }
    BusRecord& bus(int32_t n) { return m_buses[n]; }
    SendChannelSet& sendSet(int32_t n) { return m_sends[n]; }
    float* const* workChannels() const { return m_work.channels; }
    float* const* dryChannels() const { return m_dry.channels; }
    float* const* captureChannels() const { return m_capture.channels; }
    float* scratch() const { return m_scratch.data; }

    // The host output each internal channel maps to for a surround main width (3..8),
    // or -1 where the host has none.
    static int channelMap(int32_t mainWidth, int channel);

private:
    uint32_t mappedBuses() const
    {
        const uint32_t buses = m_mappedBuses.get();
        std::atomic_thread_fence(std::memory_order_acquire); // pairs with setAuxMapped's release
        return buses;
    }
    void sizePrivateChannels(BusRecord& b);
    // busChannels for any bus.
    float* const* anyBusChannels(int32_t bus, int32_t count);
    // Every block's start: the host's inputs, and no send or capture channel filled yet.
    void takeHostInputs(float* const* hostInputs)
    {
        m_hostInputs = hostInputs;
        for (SendChannelSet& s : m_sends)
            s.width = 0;
        m_captureWidth = 0;
    }
    // beginBlock's work for any layout.
    [[gnu::noinline]] void beginAll(float* const* hostInputs, float* const* hostOutputs, int32_t frames,
                                    int32_t offset);
    // foldDown's work for any layout.
    [[gnu::noinline]] void foldAll(int32_t frames, int32_t offset);
    static void foldInto(float* const* channels, int from, float gain, int32_t frames, int32_t offset);

    int32_t m_inputCount = 0;
    int32_t m_outputCount = 0;
    int32_t m_maximumBlock = 0; // setup's
    int32_t m_mainWidth = 0;
    bool m_surround = false;
    bool m_stereoHost = false; // setup's: a stereo main bus and the host pair for it
    bool m_usualBlock = false; // this block's start was beginBlock's usual one
    float* const* m_hostInputs = nullptr;
    SendChannelSet m_sends[kSendCount];
    BusRecord m_buses[kBusCount];
    RelaxedAtomic<bool> m_auxMerge{false};
    RelaxedAtomic<uint32_t> m_mappedBuses{1u}; // bit n: bus n is mapped; read once per block
    ChannelSet m_work;
    ChannelSet m_dry;
    ChannelSet m_capture;
    RelaxedAtomic<bool> m_captureActive{false};
    int32_t m_captureWidth = 0;
    // Bit n: bus n may have a width this block (the main bus always; an auxiliary bus once a
    // producer widened it), so that a block's start and end pass over only those.
    uint32_t m_widened = 1u;
    FloatBuffer m_scratch;
};

} // namespace Vesk::Z6
