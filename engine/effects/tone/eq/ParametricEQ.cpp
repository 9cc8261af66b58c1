#include "engine/effects/tone/eq/ParametricEQ.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

using namespace EqBands;

namespace {

// The shadow takes these from the values the patch stores for the part: the frequencies,
// gains and Qs an editor draws as the stored curve.
bool fromPatch(int32_t index)
{
    switch (index) {
    case LowCutFreq:
    case LowFreq:
    case LowGain:
    case LowQ:
    case LowMidFreq:
    case LowMidGain:
    case LowMidQ:
    case HighMidFreq:
    case HighMidGain:
    case HighMidQ:
    case HighFreq:
    case HighGain:
    case HighQ:
    case HighCutFreq: return true;
    default: return false;
    }
}

} // namespace

ParametricEQ::ParametricEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_records(kStereoParameters)
{
    m_gain.reset(sampleRate);
    for (FilterSection& s : m_sections)
        s.init(sampleRate);
    setupParameters(kStereoParameters, kParameterCount, kParameterCount);
}

ParametricEQ::~ParametricEQ() { delete m_shadow.load(std::memory_order_acquire); }

vqDSP* ParametricEQ::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new ParametricEQ(parent, streamInfo);
}

const vqParameterInfo* ParametricEQ::getParameterInfo(int32_t index)
{
    const bool high = index == HighGain || index == HighQ;
    if (const vqParameterInfo* r = m_records.record(index, getParameter(high ? HighType : LowType) >= 0.5f))
        return r;
    return Z6Effect::getParameterInfo(index);
}

void ParametricEQ::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
    if (ParametricEQ* s = m_shadow.load(std::memory_order_acquire)) {
        float v = value;
        if (fromPatch(index))
            if (auto* patch = dynamic_cast<Z6Patch*>(getOwner())) {
                const int32_t part = patch->indexOfModule(this);
                if (part >= 0)
                    v = patch->getPartParameter(part, index);
            }
        s->setParameter(index, v);
    }
}

void ParametricEQ::derive(int32_t index)
{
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

bool ParametricEQ::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    m_gain.reset(sampleRate);
    for (FilterSection& s : m_sections)
        s.init(sampleRate);
    m_gain.smooth = false;
    for (FilterSection& s : m_sections)
        s.smooth = false;
    // One design per band: a band is designed from all of its values.
    for (int32_t i : {LowCutFreq, LowFreq, LowMidFreq, HighMidFreq, HighFreq, HighCutFreq, Gain})
        derive(i);
    m_gain.smooth = true;
    for (FilterSection& s : m_sections)
        s.smooth = true;
    std::fill(std::begin(m_response), std::end(m_response), 0.0f);
    m_peak[0].store(0.0f, std::memory_order_relaxed);
    m_peak[1].store(0.0f, std::memory_order_relaxed);
    if (ParametricEQ* s = m_shadow.load(std::memory_order_acquire))
        s->setStreamInfo(info);
    return true;
}

bool ParametricEQ::settled() const
{
    if (m_gain.morphing
        || static_cast<uint32_t>(m_gain.postedSerial.load(std::memory_order_acquire)) != m_gain.appliedSerial)
        return false;
    for (const FilterSection& s : m_sections)
        if (s.morphing || s.postedSerial.load(std::memory_order_acquire) != s.appliedSerial)
            return false;
    return true;
}

void ParametricEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter > 0) {
            tailCounter -= frames;
        } else {
            *flags |= ProcessFlag::OutputSilent;
            m_peak[0].store(0.0f, std::memory_order_relaxed);
            m_peak[1].store(0.0f, std::memory_order_relaxed);
            if (settled())
                return;
        }
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    float* l = outputs[0] + offset;
    float* r = outputs[1] + offset;
    m_gain.process(inputs[0] + offset, inputs[1] + offset, l, r, frames);
    for (FilterSection& s : m_sections)
        s.process(l, r, frames);
    if (m_metering.load(std::memory_order_relaxed)) {
        float pl = m_peak[0].load(std::memory_order_relaxed), pr = m_peak[1].load(std::memory_order_relaxed);
        for (int32_t i = 0; i < frames; ++i) {
            pl = std::max(pl, std::fabs(l[i]));
            pr = std::max(pr, std::fabs(r[i]));
        }
        m_peak[0].store(pl, std::memory_order_relaxed);
        m_peak[1].store(pr, std::memory_order_relaxed);
    }
}

bool ParametricEQ::setData(int32_t id, const void* data, int32_t length)
{
    if (id != kPointCountId || !data || length < 4)
        return false;
    int32_t n;
    std::memcpy(&n, data, 4);
    if (n < 1 || n > kMaximumPoints)
        return false;
    m_points.store(n, std::memory_order_relaxed);
    return true;
}

const float* ParametricEQ::response(int32_t* length)
{
    float values[kParameterCount];
    readValues(*this, values);
    Design d[kSections];
    designAll(values, sampleRate, d);
    const int32_t n = m_points.load(std::memory_order_relaxed);
    computeResponse(d, sampleRate, n, m_frequencies, m_response);
    *length = (n - 1) * 4;
    return m_response;
}

const void* ParametricEQ::meter(int channel, int32_t* length)
{
    m_metering.store(true, std::memory_order_relaxed);
    const float v = m_peak[channel].load(std::memory_order_relaxed);
    m_peak[channel].store(0.5f * v, std::memory_order_relaxed);
    m_meterAnswer = std::max(20.0f * std::log10(std::max(0.2f * v, 1e-30f)), -100.0f) * 0.01f + 1.0f;
    *length = 4;
    return &m_meterAnswer;
}

ParametricEQ* ParametricEQ::shadow()
{
    if (ParametricEQ* s = m_shadow.load(std::memory_order_acquire))
        return s;
    if (!dynamic_cast<Z6Patch*>(getOwner()))
        return nullptr;
    auto* made = new ParametricEQ(nullptr, getStreamInfo());
    made->setStreamInfo(getStreamInfo());
    made->m_points.store(m_points.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ParametricEQ* expected = nullptr;
    if (!m_shadow.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        delete made; // another thread made it first
        return expected;
    }
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    return made;
}

const void* ParametricEQ::getData(int32_t id, int32_t* length)
{
    switch (id) {
    case kPointCountId: {
        m_pointsAnswer = m_points.load(std::memory_order_relaxed);
        *length = 4;
        return &m_pointsAnswer;
    }
    case kResponseId: return response(length);
    case kShadowResponseId:
        if (ParametricEQ* s = shadow())
            return s->response(length);
        break;
    case kLeftMeterTag: return meter(0, length);
    case kRightMeterTag: return meter(1, length);
    default: break;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
