#include "organ/chain/AudioInput.h"

#include "engine/core/patch/PartRecord.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/instance/StreamManager.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

namespace organ {

namespace {

const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

const vqParameterInfo kParameters[AudioInput::kParameterCount] = {
    {0, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
};

// Host input per internal channel, by host input count; -1 is the silent buffer.
constexpr int8_t kInputMap[9][AudioInput::kMaximumChannels] = {
    {-1, -1, -1, -1, -1, -1, -1, -1},
    {0, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, -1, -1, -1, -1, -1, -1},
    {0, 2, -1, -1, 1, -1, -1, -1},
    {0, 1, 2, 3, -1, -1, -1, -1},
    {0, 2, 3, 4, 1, -1, -1, -1},
    {0, 2, 3, 4, 1, 5, -1, -1},
    {0, 4, 5, 6, 2, -1, 1, 3},
    {0, 4, 5, 6, 2, 7, 1, 3},
};

float gainOf(float v) { return 4.0f * v * v; }

} // namespace

AudioInput::AudioInput(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
    if (parent) {
        int32_t length = 0;
        auto* host = static_cast<Vesk::Z6::Z6PartHost*>(
            const_cast<void*>(parent->getData(Vesk::Z6::PartTag::Patch, &length)));
        m_streams = host ? host->streamManager() : nullptr;
    }
    m_gainTarget.store(gainOf(getParameter(kLevel)), std::memory_order_relaxed);
    m_gain = m_gainTarget.load(std::memory_order_relaxed);
}

int32_t AudioInput::hostChannelFor(int32_t inputCount, int32_t channel)
{
    if (inputCount < 0 || inputCount > 8 || channel < 0 || channel >= kMaximumChannels)
        return -1;
    return kInputMap[inputCount][channel];
}

int32_t AudioInput::channelCountFor(int32_t inputCount)
{
    if (inputCount <= 0)
        return 0;
    if (inputCount == 3)
        return 5;
    return std::min(inputCount, 8);
}

float AudioInput::meterOf(float peak) { return std::min(std::log(peak + 1e-8f) * 0.15f + 1.0f, 1.0f); }

void AudioInput::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    m_gainTarget.store(gainOf(value), std::memory_order_relaxed);
}

bool AudioInput::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_dcCoefficient = 125.0f / sampleRate;
    std::fill(std::begin(m_dc), std::end(m_dc), 1e-8f);
    setParameter(kLevel, getParameter(kLevel));
    m_gain = m_gainTarget.load(std::memory_order_relaxed);
    m_peak.store(0.0f, std::memory_order_relaxed);
    m_meter = 0.0f;
    return true;
}

const void* AudioInput::getData(int32_t id, int32_t* length)
{
    if (id != kMeterData)
        return Z6Effect::getData(id, length);
    const float peak = m_peak.exchange(-1.0f, std::memory_order_acq_rel);
    if (peak >= 0.0f)
        m_meter = meterOf(peak);
    if (length)
        *length = 4;
    return &m_meter;
}

float AudioInput::processPair(float** inputs, float** outputs, const float* hostL, const float* hostR, int32_t offset,
                              int32_t frames, float step, float dcRate)
{
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    const __m128 offsetV = _mm_set1_ps(1e-8f);
    const __m128 rate = _mm_set1_ps(dcRate);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 dc = _mm_setr_ps(m_dc[0], m_dc[1], 0.0f, 0.0f);
    __m128 peak = _mm_setzero_ps();
    auto pair = [](float l, float r) { return _mm_unpacklo_ps(_mm_set_ss(l), _mm_set_ss(r)); };
    float g = m_gain;
    for (int32_t k = offset; k < offset + frames; ++k) {
        __m128 w = pair(inL[k], inR[k]);
        if (hostL) {
            const __m128 h = _mm_mul_ps(_mm_set1_ps(g), pair(hostL[k], hostR[k]));
            peak = _mm_max_ps(_mm_and_ps(h, magnitude), peak); // a NaN leaves the peak alone
            w = _mm_add_ps(h, w);
        }
        w = _mm_add_ps(w, offsetV);
        dc = _mm_add_ps(dc, _mm_mul_ps(_mm_sub_ps(w, dc), rate));
        const __m128 out = _mm_sub_ps(w, dc);
        _mm_store_ss(outL + k, out);
        _mm_store_ss(outR + k, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
        g += step;
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, dc);
    m_dc[0] = lanes[0];
    m_dc[1] = lanes[1];
    _mm_store_ps(lanes, peak);
    return std::max(lanes[0], lanes[1]);
}

void AudioInput::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames <= 0 || offset < 0 || !inputs || !outputs)
        return;
    const int32_t hostCount = m_streams ? m_streams->inputChannelCount() : 0;
    float* const* host = m_streams ? m_streams->hostInputs() : nullptr;
    const int32_t count = channelCountFor(std::min(hostCount, 8));

    const float target = m_gainTarget.load(std::memory_order_relaxed);
    float step = (target - m_gain) * rampStep;
    if (std::fabs(step) < 1e-6f) {
        m_gain = target;
        step = 0.0f;
    }

    float peak = 0.0f;
    int32_t ch = 0;
    const float dcRate = m_dcCoefficient;
    if (count >= 2 && inputs[0] && outputs[0] && inputs[1] && outputs[1]) {
        // The first pair side by side, the same steps as one channel at a time.
        const int32_t sourceL = hostChannelFor(hostCount, 0);
        const int32_t sourceR = hostChannelFor(hostCount, 1);
        const float* hostL = host && sourceL >= 0 && sourceL < hostCount ? host[sourceL] : nullptr;
        const float* hostR = host && sourceR >= 0 && sourceR < hostCount ? host[sourceR] : nullptr;
        if ((hostL != nullptr) == (hostR != nullptr)) {
            peak = processPair(inputs, outputs, hostL, hostR, offset, frames, step, dcRate);
            ch = 2;
        }
    }
    for (; ch < count; ++ch) {
        const float* in = inputs[ch];
        float* out = outputs[ch];
        if (!in || !out)
            continue;
        const int32_t source = hostChannelFor(hostCount, ch);
        const float* hostIn = host && source >= 0 && source < hostCount ? host[source] : nullptr;
        float g = m_gain;
        float dc = m_dc[ch];
        for (int32_t k = offset; k < offset + frames; ++k) {
            const float h = hostIn ? g * hostIn[k] : 0.0f;
            peak = std::max(peak, std::fabs(h));
            const float w = h + in[k] + 1e-8f;
            dc += (w - dc) * dcRate;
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
        if (peak > 1e-6f || !(*flags & Vesk::Z6::ProcessFlag::InputSilent))
            *flags &= ~Vesk::Z6::ProcessFlag::OutputSilent;
    }
}

vqDSP* createAudioInput(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new AudioInput(parent, streamInfo);
}

} // namespace organ
