/*
 * Captures audio into a ring of relaxed atomics and turns it into a min/max picture for the
 * editor. process writes samples at m_write and notes the latest rising zero crossing in
 * m_trigger; setData checks a request and hands it to picture, which walks backwards from that
 * crossing. prepare has to run first, since m_length is 0 until then and both process and picture
 * return at once on 0.
 */
#include "engine/effects/tone/reference/Oscilloscope.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {
// Truncated toward zero as the editor expects; a non-finite input never reaches the cast.
int16_t toPoint(float v)
{
    // The negated test also catches NaN, which fails the comparison and becomes 0; the infinities
    // end at the limits.
    if (!(v > -32768.0f))
        return v != v ? 0 : -32768;
    return v < 32767.0f ? static_cast<int16_t>(v) : 32767;
}
} // namespace

const Oscilloscope::Parameters& Oscilloscope::parameters()
{
    static constexpr Parameters kList{};
    return kList;
}

Oscilloscope::Oscilloscope(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_capacity(static_cast<int32_t>(kHighestRate * 0.25f)),
      m_ring(new std::atomic<float>[static_cast<size_t>(m_capacity)])
{
    for (int32_t i = 0; i < m_capacity; ++i)
        m_ring[i].store(0.0f, std::memory_order_relaxed);
}

bool Oscilloscope::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    const int32_t length = std::clamp(static_cast<int32_t>(sampleRate * 0.25f), 1, m_capacity);
    for (int32_t i = 0; i < m_capacity; ++i)
        m_ring[i].store(0.0f, std::memory_order_relaxed);
    m_length.store(length, std::memory_order_relaxed);
    m_write.store(0, std::memory_order_relaxed);
    m_trigger.store(0.0f, std::memory_order_relaxed);
    m_rate.store(sampleRate, std::memory_order_relaxed);
    m_previous = 0.0f;
    return true;
}

void Oscilloscope::process(float** inputs, float**, int32_t frames, uint32_t*, int32_t offset)
{
    if (frames <= 0 || offset < 0 || !inputs || !inputs[0] || !inputs[1])
        return;
    const int32_t length = m_length.load(std::memory_order_relaxed);
    if (length <= 0)
        return;
    const float* left = inputs[0] + offset;
    const float* right = inputs[1] + offset;
    int32_t w = m_write.load(std::memory_order_relaxed);
    float previous = m_previous, trigger = m_trigger.load(std::memory_order_relaxed);
    for (int32_t n = 0; n < frames; ++n) {
        const float s = left[n] + right[n];
        // A previous sample of exactly 0 counts as a crossing too, so a signal that rises out of
        // silence sets the trigger. The fraction places it between samples: previous -1 and s 3
        // give w + 0.25.
        if (previous * s <= 0.0f && s > 0.0f)
            trigger = static_cast<float>(w) + previous / (previous - s);
        // Each entry is the sum of two neighbouring mono samples, so a steady 0.2 on both channels
        // is stored as 0.8.
        m_ring[w].store(previous + s, std::memory_order_relaxed);
        if (++w >= length)
            w = 0;
        previous = s;
    }
    m_previous = previous;
    m_write.store(w, std::memory_order_relaxed);
    m_trigger.store(trigger, std::memory_order_relaxed);
}

bool Oscilloscope::setData(int32_t id, const void* data, int32_t length)
{
    if (id != 0 || length != static_cast<int32_t>(sizeof(ScopeRequest)) || !data)
        return false;
    ScopeRequest request;
    std::copy_n(static_cast<const unsigned char*>(data), sizeof request, reinterpret_cast<unsigned char*>(&request));
    // The picture holds 1000 points and the walk below sizes nothing from the count.
    if (request.count <= 0 || request.count > kMaximumPoints || !request.points)
        return false;
    picture(request.count, request.points);
    return true;
}

const void* Oscilloscope::getData(int32_t, int32_t* length)
{
    if (length)
        *length = 0;
    return nullptr;
}

void Oscilloscope::picture(int32_t count, int16_t* points) const
{
    float lows[kMaximumPoints], highs[kMaximumPoints];
    const int32_t length = m_length.load(std::memory_order_relaxed);
    const float rate = m_rate.load(std::memory_order_relaxed);
    if (length <= 0)
        return;
    // Dividing count by this step gives rate / 50 ring samples, which is 20 ms: 500 points at
    // 50000 Hz give 0.5, two samples per point. The cap at 1 makes each point take in at least one
    // sample.
    const double step = std::min(50.0 * count / rate, 1.0);
    int32_t r = static_cast<int32_t>(m_trigger.load(std::memory_order_relaxed));
    if (r < 0 || r >= length)
        r = 0;
    double accumulated = 0.0;
    float low = 10.0f, high = -10.0f, peak = 0.0f;
    for (int32_t point = count - 1; point >= 0;) {
        if (accumulated >= 1.0) {
            lows[point] = low;
            highs[point] = high;
            --point;
            accumulated -= 1.0;
            peak = std::max({peak, -low, high});
            low = 10.0f;
            high = -10.0f;
            continue;
        }
        accumulated += step;
        const float s = m_ring[r].load(std::memory_order_relaxed);
        low = std::min(low, s);
        high = std::max(high, s);
        if (--r < 0)
            r = length - 1;
    }
    // Both branches meet at peak 1, where 34398 / 1.05 is 32760. The 0.05 limits the boost of
    // quiet signals and keeps silence from dividing by zero: a peak of 0.05 is drawn at 17199,
    // about half height.
    const float scale = peak > 1.0f ? 32760.0f / peak : 34398.0f / (peak + 0.05f);
    for (int32_t i = 0; i < count; ++i) {
        points[2 * i] = toPoint(scale * lows[i]);
        points[2 * i + 1] = toPoint(scale * highs[i]);
    }
}

} // namespace Vesk::Z6
