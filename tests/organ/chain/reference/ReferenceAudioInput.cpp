/*
 * Adds the host's audio inputs to the signal already in the chain, with a level control, DC
 * removal and a peak meter. setParameter publishes a target gain through an atomic; process glides
 * towards it, mixes each mapped host input with the chain input and publishes the block's peak.
 * getData takes that peak and turns it into a meter reading. prepare must run before process,
 * because it sets the DC coefficient and clears the filter state.
 */
#include "organ/chain/reference/ReferenceAudioInput.h"

#include "engine/core/patch/PartRecord.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/instance/StreamManager.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>

namespace chainref {

namespace {

const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

const vqParameterInfo kParameters[ReferenceAudioInput::kParameterCount] = {
    {0, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
};

// Host input per internal channel, by host input count; -1 is the silent buffer.
constexpr int8_t kInputMap[9][ReferenceAudioInput::kMaximumChannels] = {
    {-1, -1, -1, -1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1, -1, -1}, {0, 1, -1, -1, -1, -1, -1, -1},
    {0, 2, -1, -1, 1, -1, -1, -1},    {0, 1, 2, 3, -1, -1, -1, -1},    {0, 2, 3, 4, 1, -1, -1, -1},
    {0, 2, 3, 4, 1, 5, -1, -1},       {0, 4, 5, 6, 2, -1, 1, 3},       {0, 4, 5, 6, 2, 7, 1, 3},
};

// Square law matching the dB display of s_level: 0.5 gives 1.0 (0 dB), 1.0 gives 4.0 (about +12
// dB), 0 gives silence.
float gainOf(float v) { return 4.0f * v * v; }

} // namespace

ReferenceAudioInput::ReferenceAudioInput(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
    if (parent) {
        int32_t length = 0;
        auto* host = static_cast<Vesk::Z6::Z6PartHost*>(
            const_cast<void*>(parent->getData(Vesk::Z6::PartTag::Patch, &length)));
        // With a null m_streams, process counts zero host inputs and handles no channel.
        m_streams = host ? host->streamManager() : nullptr;
    }
    m_gainTarget.store(gainOf(getParameter(kLevel)), std::memory_order_relaxed);
    m_gain = m_gainTarget.load(std::memory_order_relaxed);
}

int32_t ReferenceAudioInput::hostChannelFor(int32_t inputCount, int32_t channel)
{
    if (inputCount < 0 || inputCount > 8 || channel < 0 || channel >= kMaximumChannels)
        return -1;
    return kInputMap[inputCount][channel];
}

int32_t ReferenceAudioInput::channelCountFor(int32_t inputCount)
{
    if (inputCount <= 0)
        return 0;
    // Three inputs land on internal channels 0, 1 and 4, so the loop has to reach channel 4;
    // channels 2 and 3 get no host signal.
    if (inputCount == 3)
        return 5;
    return std::min(inputCount, 8);
}

// Natural log scale capped at 1: a peak of 1.0 reads 1.0, 0.1 reads about 0.65. The small offset
// keeps log finite at zero, where the reading is about -1.76.
float ReferenceAudioInput::meterOf(float peak) { return std::min(std::log(peak + 1e-8f) * 0.15f + 1.0f, 1.0f); }

void ReferenceAudioInput::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    m_gainTarget.store(gainOf(value), std::memory_order_relaxed);
}

bool ReferenceAudioInput::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // One-pole coefficient for a high-pass near 20 Hz at any rate, for example 0.0026 at 48000 Hz.
    m_dcCoefficient = 125.0f / sampleRate;
    std::fill(std::begin(m_dc), std::end(m_dc), 1e-8f);
    setParameter(kLevel, getParameter(kLevel));
    // Start at the target, so the first block after prepare has no gain ramp.
    m_gain = m_gainTarget.load(std::memory_order_relaxed);
    m_peak.store(0.0f, std::memory_order_relaxed);
    m_meter = 0.0f;
    return true;
}

const void* ReferenceAudioInput::getData(int32_t id, int32_t* length)
{
    if (id != kMeterData)
        return Z6Effect::getData(id, length);
    // Taking the peak leaves -1 behind. If no block has run since the last call, the old meter
    // value is kept. The returned pointer refers to a member that a later call overwrites.
    const float peak = m_peak.exchange(-1.0f, std::memory_order_acq_rel);
    if (peak >= 0.0f)
        m_meter = meterOf(peak);
    if (length)
        *length = 4;
    return &m_meter;
}

void ReferenceAudioInput::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames <= 0 || offset < 0 || !inputs || !outputs)
        return;
    const int32_t hostCount = m_streams ? m_streams->inputChannelCount() : 0;
    float* const* host = m_streams ? m_streams->hostInputs() : nullptr;
    const int32_t count = channelCountFor(std::min(hostCount, 8));

    const float target = m_gainTarget.load(std::memory_order_relaxed);
    float step = (target - m_gain) * rampStep;
    // Close enough to the target: snap to it, otherwise the ever smaller steps would approach it
    // without arriving.
    if (std::fabs(step) < 1e-6f) {
        m_gain = target;
        step = 0.0f;
    }

    float peak = 0.0f;
    for (int32_t ch = 0; ch < count; ++ch) {
        const float* in = inputs[ch];
        float* out = outputs[ch];
        if (!in || !out)
            continue;
        const int32_t source = hostChannelFor(hostCount, ch);
        const float* hostIn = host && source >= 0 && source < hostCount ? host[source] : nullptr;
        // Each channel restarts from the same gain, so all ramp alike; m_gain itself moves on only
        // after the loop.
        float g = m_gain;
        float dc = m_dc[ch];
        for (int32_t k = offset; k < offset + frames; ++k) {
            const float h = hostIn ? g * hostIn[k] : 0.0f;
            peak = std::max(peak, std::fabs(h));
            const float w = h + in[k] + 1e-8f;
            // dc follows the slow average of the sum and is subtracted from it. The 1e-8 offset
            // keeps this state out of the denormal range during silence.
            dc += (w - dc) * m_dcCoefficient;
            out[k] = w - dc;
            g += step;
        }
        m_dc[ch] = dc;
    }
    float end = m_gain + step * static_cast<float>(frames);
    // A block longer than the ramp was made for must not run past the target.
    if ((step > 0.0f && end > target) || (step < 0.0f && end < target))
        end = target;
    m_gain = end;

    m_peak.store(peak, std::memory_order_release);
    notifyObserver(vqObserver::KindState, kMeterData, peak);
    if (flags) {
        if (count > 2 && peak > 1e-6f)
            *flags |= Vesk::Z6::ProcessFlag::LayoutMask;
        // The output counts as silent only if the host signal is inaudible and the chain input was
        // flagged silent too.
        if (peak > 1e-6f || !(*flags & Vesk::Z6::ProcessFlag::InputSilent))
            *flags &= ~Vesk::Z6::ProcessFlag::OutputSilent;
    }
}

} // namespace chainref
