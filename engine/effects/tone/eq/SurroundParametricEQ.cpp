/*
 * Filters five channels through a smoothed output gain and then a chain of filter sections, all
 * driven by stored parameter values. setParameter only stores a value and marks its index. process
 * collects the marks at the start of a block and has derive redesign each affected group, so the
 * sections are redesigned there or in prepare. The response curve is computed separately from the
 * stored values, so it shows where the filters are heading and not where a glide has got to.
 */
#include "engine/effects/tone/eq/SurroundParametricEQ.h"

#include "engine/core/modules/ProcessFlags.h"

#include <algorithm>
#include <cstring>

namespace Vesk::Z6 {

using namespace EqBands;

SurroundParametricEQ::SurroundParametricEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_records(kSurroundParameters)
{
    // Flat and bypassed until the first prepare applies the parameters.
    m_gain.reset(sampleRate);
    for (FilterSection& s : m_sections)
        s.init(sampleRate);
    setupParameters(kSurroundParameters, kParameterCount, kParameterCount);
}

vqDSP* SurroundParametricEQ::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new SurroundParametricEQ(parent, streamInfo);
}

const vqParameterInfo* SurroundParametricEQ::getParameterInfo(int32_t index)
{
    // Both bands share one lookup: the type selector comes from the high band for its gain and Q,
    // and from the low band for every other index. A null record falls through to the base class.
    const bool high = index == HighGain || index == HighQ;
    if (const vqParameterInfo* r = m_records.record(index, getParameter(high ? HighType : LowType) >= 0.5f))
        return r;
    return Z6Effect::getParameterInfo(index);
}

void SurroundParametricEQ::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    // The value is stored before the mark is set, so whoever takes the mark finds the new value.
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void SurroundParametricEQ::derive(int32_t index)
{
    // All values are read because a band's design depends on several of them. A group without
    // sections is the output gain. Any other group must fit the two entries of d.
    float values[kParameterCount];
    readValues(*this, values);
    const Group g = groupOf(index);
    if (g.count == 0) {
        m_gain.setDecibels(outputDecibels(values));
        return;
    }
    Design d[2];
    designGroup(index, values, sampleRate, d);
    for (int32_t k = 0; k < g.count; ++k)
        m_sections[g.first + k].design(d[k].frequency, d[k].damping, d[k].gain, d[k].type, d[k].enable);
}

bool SurroundParametricEQ::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // Older marks can be dropped because every group is derived again below, and one index per
    // group is enough for that.
    m_pending.clear();
    m_gain.reset(sampleRate);
    for (FilterSection& s : m_sections)
        s.init(sampleRate);
    // With smoothing off, the stored settings apply at once instead of gliding in from the flat
    // state. It has to be switched on again before audio runs.
    m_gain.smooth = false;
    for (FilterSection& s : m_sections)
        s.smooth = false;
    for (int32_t i : {LowCutFreq, LowFreq, LowMidFreq, HighMidFreq, HighFreq, HighCutFreq, Gain})
        derive(i);
    m_gain.smooth = true;
    for (FilterSection& s : m_sections)
        s.smooth = true;
    std::fill(std::begin(m_response), std::end(m_response), 0.0f);
    return true;
}

bool SurroundParametricEQ::settled() const
{
    // A posted design that has not been applied yet counts as movement, even while nothing is
    // morphing.
    if (m_gain.morphing
        || static_cast<uint32_t>(m_gain.postedSerial.load(std::memory_order_acquire)) != m_gain.appliedSerial)
        return false;
    for (const FilterSection& s : m_sections)
        if (s.morphing || s.postedSerial.load(std::memory_order_acquire) != s.appliedSerial)
            return false;
    return true;
}

void SurroundParametricEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // This comes before the argument checks, so a rejected block still uses up its marks.
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs)
        return;
    for (int c = 0; c < kChannels; ++c)
        if (!inputs[c] || !outputs[c])
            return;
    if (*flags & ProcessFlag::InputSilent) {
        // With 100 samples of tail and blocks of 64, the counter goes to 36 and then to -28. Both
        // blocks are still filtered, and the third is reported silent unless a glide is
        // unfinished.
        if (tailCounter > 0) {
            tailCounter -= frames;
        } else {
            *flags |= ProcessFlag::OutputSilent;
            if (settled())
                return;
        }
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (*flags & ProcessFlag::InputSilent)
        *flags |= ProcessFlag::Layout5; // what runs on is five channels wide
    const float* in[kChannels];
    float* out[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        in[c] = inputs[c] + offset;
        out[c] = outputs[c] + offset;
    }
    // The gain goes first because it carries the input into the output buffers, which the sections
    // then filter in place.
    m_gain.processFiveChannels(in, out, frames);
    for (FilterSection& s : m_sections)
        s.processFiveChannels(out, frames);
}

bool SurroundParametricEQ::setData(int32_t id, const void* data, int32_t length)
{
    if (id != kPointCountId || !data || length < 4)
        return false;
    int32_t n;
    // The copy avoids any alignment demand on the caller's pointer. The range check matters
    // because the count later sizes the work on fixed arrays.
    std::memcpy(&n, data, 4);
    if (n < 1 || n > kMaximumPoints)
        return false;
    m_points.store(n, std::memory_order_relaxed);
    return true;
}

const void* SurroundParametricEQ::getData(int32_t id, int32_t* length)
{
    if (id == kPointCountId) {
        m_pointsAnswer = m_points.load(std::memory_order_relaxed);
        *length = 4;
        return &m_pointsAnswer;
    }
    if (id == kResponseId) {
        float values[kParameterCount];
        readValues(*this, values);
        Design d[kSections];
        designAll(values, sampleRate, d);
        const int32_t n = m_points.load(std::memory_order_relaxed);
        computeResponse(d, sampleRate, n, m_frequencies, m_response);
        *length = (n - 1) * 4;
        return m_response;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
