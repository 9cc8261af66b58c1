#include "engine/core/instance/StreamManager.h"

#include "engine/core/dsp/MixKernels.h"

#include <atomic>

namespace Vesk::Z6 {

namespace {

// Host output per internal channel (L R Ls Rs C LFE Lc Rc) for surround main widths 3..8.
constexpr int kChannelMaps[6][Channel::Count] = {
    {0, 2, 0, 2, 1, -1, 0, 2},  // 3: L C R
    {0, 1, 2, 3, -1, -1, 0, 1}, // 4: L R Ls Rs
    {0, 2, 3, 4, 1, -1, 0, 2},  // 5: L C R Ls Rs
    {0, 2, 3, 4, 1, 5, 0, 2},   // 6: L C R Ls Rs LFE
    {0, 4, 5, 6, 2, -1, 1, 3},  // 7: L Lc C Rc R Ls Rs
    {0, 4, 5, 6, 2, 7, 1, 3},   // 8: L Lc C Rc R Ls Rs LFE
};

void resizeSet(FloatBuffer* buffers, float** channels, int32_t n)
{
    for (int k = 0; k < Channel::Count; ++k) {
        if (n > 0)
            buffers[k].resize(n);
        channels[k] = buffers[k].data;
    }
}

bool isPrivate(const float* p, const BusRecord& own, const BusRecord& main)
{
    return p
           && (p == own.centreBuffer.data || p == own.lfeBuffer.data || p == main.centreBuffer.data
               || p == main.lfeBuffer.data);
}

} // namespace

Z6StreamManager::Z6StreamManager() = default;

int Z6StreamManager::channelMap(int32_t mainWidth, int channel)
{
    if (mainWidth < 3 || channel < 0 || channel >= Channel::Count)
        return -1;
    const int32_t row = (mainWidth > 8 ? 8 : mainWidth) - 3;
    return kChannelMaps[row][channel];
}

void Z6StreamManager::sizePrivateChannels(BusRecord& b)
{
    if (m_maximumBlock <= 0)
        return;
    if (b.centreBuffer.length != m_maximumBlock)
        b.centreBuffer.resize(m_maximumBlock);
    if (b.lfeBuffer.length != m_maximumBlock)
        b.lfeBuffer.resize(m_maximumBlock);
}

void Z6StreamManager::setAuxMapped(int32_t bus, bool mapped)
{
    if (bus < 1 || bus >= kBusCount)
        return;
    // A bus gets its private centre and LFE when it is first mapped, before the audio
    // thread can see the bit; an unmapped bus plays into the main bus's channels.
    if (mapped)
        sizePrivateChannels(m_buses[bus]);
    std::atomic_thread_fence(std::memory_order_release);
    const uint32_t bit = 1u << bus;
    const uint32_t buses = m_mappedBuses;
    m_mappedBuses = mapped ? buses | bit : buses & ~bit; // one writer: the user-interface thread
}

void Z6StreamManager::setup(int32_t maximumBlock, int32_t inputCount, int32_t outputCount)
{
    m_inputCount = inputCount;
    m_outputCount = outputCount;
    m_mainWidth = inputCount > 2 ? inputCount : 2;
    m_surround = m_mainWidth > 2;
    m_stereoHost = !m_surround && outputCount >= 2;
    m_usualBlock = false;
    resizeSet(m_work.buffers, m_work.channels, maximumBlock);
    resizeSet(m_dry.buffers, m_dry.channels, maximumBlock);
    resizeSet(m_capture.buffers, m_capture.channels, maximumBlock);
    for (SendChannelSet& s : m_sends) {
        resizeSet(s.buffers, s.channels, maximumBlock);
        s.width = 0;
    }
    // Private centre and LFE for the main bus and the buses mapped so far (or mapped
    // before); the others never hand theirs out, and setAuxMapped sizes them when mapped.
    m_maximumBlock = maximumBlock;
    for (int32_t n = 0; n < kBusCount; ++n) {
        BusRecord& b = m_buses[n];
        b.width = 0;
        if (maximumBlock > 0 && (n == 0 || busMapped(n) || b.centreBuffer.data)) {
            b.centreBuffer.resize(maximumBlock);
            b.lfeBuffer.resize(maximumBlock);
        }
        b.channels[Channel::C] = b.centreBuffer.data;
        b.channels[Channel::Lfe] = b.lfeBuffer.data;
    }
    if (maximumBlock > 0)
        m_scratch.resize(maximumBlock);
}

void Z6StreamManager::beginAll(float* const* hostInputs, float* const* hostOutputs, int32_t frames, int32_t offset)
{
    m_usualBlock = false;
    // Only channels the host really has are touched.
    auto hostChannel = [&](int32_t index) -> float* {
        return hostOutputs && index >= 0 && index < m_outputCount ? hostOutputs[index] : nullptr;
    };
    // A stereo main bus (the usual one) takes the host's first pair, read once.
    float* const mainLeft = hostChannel(0);
    float* const mainRight = hostChannel(1);
    if (m_surround) {
        for (int32_t k = 0; k < m_mainWidth; ++k)
            if (float* out = hostChannel(k))
                clearSamples(out + offset, frames);
    } else {
        if (mainLeft)
            clearSamples(mainLeft + offset, frames);
        if (mainRight)
            clearSamples(mainRight + offset, frames);
    }

    takeHostInputs(hostInputs);

    // Only the buses last block widened have a width to take back.
    for (uint32_t buses = m_widened & ~1u; buses; buses &= buses - 1)
        m_buses[__builtin_ctz(buses)].width = 0;
    m_widened = 1u;
    // Only the mapped auxiliary buses, lowest first.
    for (uint32_t buses = mappedBuses() & ~1u; buses; buses &= buses - 1) {
        const int32_t n = __builtin_ctz(buses);
        BusRecord& b = m_buses[n];
        float* left = hostChannel(m_mainWidth + 2 * n - 2);
        float* right = hostChannel(m_mainWidth + 2 * n - 1);
        if (!left || !right)
            continue; // the host has no pair for it this time
        b.channels[Channel::L] = b.channels[Channel::Ls] = b.channels[Channel::Lc] = left;
        b.channels[Channel::R] = b.channels[Channel::Rs] = b.channels[Channel::Rc] = right;
        b.channels[Channel::C] = b.centreBuffer.data;
        b.channels[Channel::Lfe] = b.lfeBuffer.data;
        clearSamples(left + offset, frames);
        clearSamples(right + offset, frames);
    }

    BusRecord& main = m_buses[0];
    if (m_surround) {
        main.width = m_mainWidth;
        for (int k = 0; k < Channel::Count; ++k) {
            const int host = channelMap(m_mainWidth, k);
            if (float* out = host >= 0 ? hostChannel(host) : nullptr)
                main.channels[k] = out;
        }
    } else {
        main.width = 2;
        main.channels[Channel::L] = main.channels[Channel::Ls] = main.channels[Channel::Lc] = mainLeft;
        main.channels[Channel::R] = main.channels[Channel::Rs] = main.channels[Channel::Rc] = mainRight;
        main.channels[Channel::C] = main.centreBuffer.data;
        main.channels[Channel::Lfe] = main.lfeBuffer.data;
    }
}

float* const* Z6StreamManager::anyBusChannels(int32_t bus, int32_t count)
{
    if (bus == 0 && m_captureActive) {
        if (count > m_captureWidth)
            m_captureWidth = count;
        return m_capture.channels;
    }
    if (bus < 1)
        bus = 0;
    if (bus >= kBusCount)
        return nullptr;
    BusRecord& b = m_buses[bus];
    const bool intoMain = bus != 0 && (!(mappedBuses() >> bus & 1u) || m_auxMerge);
    if (b.width == 0 && intoMain)
        for (int k = 0; k < Channel::Count; ++k)
            b.channels[k] = m_buses[0].channels[k]; // plays into the main bus
    if (count > b.width) {
        b.width = count;
        m_widened |= 1u << bus;
    }
    // A bus playing into the main one widens it too, so its centre and LFE are folded
    // with the main bus's own.
    if (intoMain && b.channels[Channel::C] == m_buses[0].channels[Channel::C] && count > m_buses[0].width)
        m_buses[0].width = count;
    return b.channels;
}

void Z6StreamManager::foldInto(float* const* channels, int from, float gain, int32_t frames, int32_t offset)
{
    float* source = channels[from];
    if (!source || !channels[Channel::L] || !channels[Channel::R])
        return;
    mixAddScaled(channels[Channel::L] + offset, source + offset, frames, gain);
    mixAddScaled(channels[Channel::R] + offset, source + offset, frames, gain);
    clearSamples(source + offset, frames);
}

void Z6StreamManager::foldAll(int32_t frames, int32_t offset)
{
    BusRecord& main = m_buses[0];
    if (!m_surround) {
        if (main.width > 3) {
            foldInto(main.channels, Channel::C, kCentreGain, frames, offset);
            if (main.width > 5)
                foldInto(main.channels, Channel::Lfe, kLfeGain, frames, offset);
        }
    } else {
        if (main.channels[Channel::Lfe] == main.lfeBuffer.data) {
            foldInto(main.channels, Channel::Lfe, kLfeGain, frames, offset);
            if (m_mainWidth == 4)
                foldInto(main.channels, Channel::C, kCentreGain, frames, offset);
        }
    }
    if (!m_auxMerge) {
        for (uint32_t buses = mappedBuses() & ~1u; buses; buses &= buses - 1) {
            BusRecord& b = m_buses[__builtin_ctz(buses)];
            if (b.width <= 3)
                continue;
            foldInto(b.channels, Channel::C, kCentreGain, frames, offset);
            if (b.width == 8)
                foldInto(b.channels, Channel::Lfe, kLfeGain, frames, offset);
        }
    }
    // Centre and LFE left in a private buffer (a bus whose layout does not fold them, or
    // an auxiliary bus playing into the main one) would otherwise be added to next block's
    // audio: clear what this block wrote there. A bus no producer widened has none.
    for (uint32_t buses = m_widened; buses; buses &= buses - 1) {
        BusRecord& b = m_buses[__builtin_ctz(buses)];
        if (b.width >= 5 && isPrivate(b.channels[Channel::C], b, main))
            clearSamples(b.channels[Channel::C] + offset, frames);
        if (b.width >= 6 && isPrivate(b.channels[Channel::Lfe], b, main))
            clearSamples(b.channels[Channel::Lfe] + offset, frames);
    }
}

} // namespace Vesk::Z6
