/*
 * Filters stereo or five-channel audio through an output gain and eight sections, and answers an
 * editor's requests for curves and meters. A changed parameter redesigns its whole band from the
 * stored values, but with a frequency that glides block by block towards the stored one. The
 * response curve is computed afresh from the stored values, so it shows where the sound is
 * heading. In a patch, the stereo version can also keep a second instance, the shadow, which
 * receives parameter values and only serves to draw the patch's stored curve.
 */
#include "engine/effects/tone/eq/ParametricEQ.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

using namespace EqBands;

namespace {

// The shadow takes these from the values the patch stores for the part: the frequencies,
// gains and Qs an editor draws as the stored curve.
bool fromPatch(int32_t index)
{
    // The band types, the in switches and the output gain answer false, so the shadow receives
    // those as they were just set.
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

// The frequency parameter of each band, in the order of the sections.
constexpr int32_t kBandFrequency[] = {LowCutFreq, LowFreq, LowMidFreq, HighMidFreq, HighFreq, HighCutFreq};

int bandOfSection(int32_t first)
{
    // The cuts own two sections each, so the argument is the first section of a group: 0, 2, 3, 4,
    // 5 or 6, with 6 reaching the default. design returns before this for the output gain, which
    // has no band.
    switch (first) {
    case 0: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return 5;
    }
}

// The time to cross the whole normalised range; shorter moves take proportionally less. At 48 kHz
// the step is 1 / 9600 per frame, so a block of 480 frames moves a frequency by at most 0.05.
constexpr float kFrequencyGlideSeconds = 0.2f;

} // namespace

template <int Channels>
const typename ParametricEqualiser<Channels>::Parameters& ParametricEqualiser<Channels>::parameters()
{
    using M = ParametricEqualiser;
    using Param = ParameterDeclaration<M>;
    // The type selectors: settings in the stereo table, plain parameters in the surround one.
    constexpr int32_t selector = Channels == 2 ? vqParameterInfo::Setting : 0;
    // A band is designed from all of its values; what the design takes of one of them.
    constexpr auto band = [](M& m, int32_t index, float) { m.design(index); };
    // Puts x in place of the stored value and keeps the other 24, so a value can be evaluated
    // without being set. The gliding frequency plays no part in the answer.
    constexpr auto designed = [](M& m, int32_t index, float x) {
        float values[kParameterCount];
        readValues(m, values);
        values[index] = x;
        return appliedValue(index, values, m.sampleRate);
    };
    static constexpr Parameters kList{
        Param(LowCutFreq, "LowCutFreq", "Low Cut Freq", &lowCutFrequency, 0.0f).law(band).applied(designed),
        Param(LowCutType, "LowCutType", "Low Cut Type", &cutSlope, 0.4f).kind(selector).law(band).applied(designed),
        Param(LowCutIn, "LowCutIn", "Low Cut", &EffectTypes::outIn, 0.0f).law(band).applied(designed),
        Param(LowFreq, "LowFreq", "Low Freq", &EffectTypes::lowFrequency, 0.4114f).law(band).applied(designed),
        Param(LowGain, "LowGain", "Low Gain", &shelfGain, 0.5f).law(band).applied(designed),
        Param(LowQ, "LowQ", "Low Q", &shelfQ, 0.57f).law(band).applied(designed),
        Param(LowType, "LowType", "Low Type", &bandType, 0.0f).kind(selector).law(band).applied(designed),
        Param(LowIn, "LowIn", "Low", &EffectTypes::outIn, 1.0f).law(band).applied(designed),
        Param(LowMidFreq, "LowMidFreq", "Low Mid Freq", &lowMidFrequency, 0.3038f).law(band).applied(designed),
        Param(LowMidGain, "LowMidGain", "Low Mid Gain", &bellGain, 0.5f).law(band).applied(designed),
        Param(LowMidQ, "LowMidQ", "Low Mid Q", &bellQ, 0.2839f).law(band).applied(designed),
        Param(LowMidIn, "LowMidIn", "Low Mid", &EffectTypes::outIn, 1.0f).law(band).applied(designed),
        Param(HighMidFreq, "HighMidFreq", "High Mid Freq", &highMidFrequency, 0.575f).law(band).applied(designed),
        Param(HighMidGain, "HighMidGain", "High Mid Gain", &bellGain, 0.5f).law(band).applied(designed),
        Param(HighMidQ, "HighMidQ", "High Mid Q", &bellQ, 0.2839f).law(band).applied(designed),
        Param(HighMidIn, "HighMidIn", "High Mid", &EffectTypes::outIn, 1.0f).law(band).applied(designed),
        Param(HighFreq, "HighFreq", "High Freq", &highFrequency, 0.5721f).law(band).applied(designed),
        Param(HighGain, "HighGain", "High Gain", &shelfGain, 0.5f).law(band).applied(designed),
        Param(HighQ, "HighQ", "High Q", &shelfQ, 0.57f).law(band).applied(designed),
        Param(HighType, "HighType", "High Type", &bandType, 0.0f).kind(selector).law(band).applied(designed),
        Param(HighIn, "HighIn", "High", &EffectTypes::outIn, 1.0f).law(band).applied(designed),
        Param(HighCutFreq, "HighCutFreq", "High Cut Freq", &highCutFrequency, 1.0f).law(band).applied(designed),
        Param(HighCutType, "HighCutType", "High Cut Type", &cutSlope, 0.4f).kind(selector).law(band).applied(designed),
        Param(HighCutIn, "HighCutIn", "High Cut", &EffectTypes::outIn, 0.0f).law(band).applied(designed),
        Param(Gain, "Gain", "Output", &EffectTypes::cutBoost20, 0.5f).law(band).applied(designed),
    };
    return kList;
}

template <int Channels>
ParametricEqualiser<Channels>::ParametricEqualiser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Declared(parent, streamInfo), m_records(parameters().records())
{
    // Flat and bypassed until the first prepare applies the parameters.
    m_frequencyStep = 1.0f / (kFrequencyGlideSeconds * this->sampleRate);
    m_gain.reset(this->sampleRate);
    for (FilterSection& s : m_sections)
        s.init(this->sampleRate);
}

template <int Channels>
ParametricEqualiser<Channels>::~ParametricEqualiser()
{
    // The shadow belongs to this object. Deleting null is harmless, which covers a module that was
    // never asked for one.
    delete m_shadow.load(std::memory_order_acquire);
}

template <int Channels>
const vqParameterInfo* ParametricEqualiser<Channels>::getParameterInfo(int32_t index)
{
    // Indexes other than the two gains and Qs also pass through here with the low band's type, but
    // record answers null for them and the base class's record is returned.
    const bool high = index == HighGain || index == HighQ;
    if (const vqParameterInfo* r = m_records.record(index, this->getParameter(high ? HighType : LowType) >= 0.5f))
        return r;
    return Z6Effect::getParameterInfo(index);
}

template <int Channels>
void ParametricEqualiser<Channels>::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    // The own value is stored first. The shadow is not created here, so nothing is forwarded until
    // an editor has asked for its curve.
    Declared::setParameter(index, value);
    if constexpr (Channels == 2)
        if (ParametricEqualiser* s = m_shadow.load(std::memory_order_acquire)) {
            // Starts from the value just set, which stands when the owner is not a patch or the
            // module is not one of its parts. Otherwise a frequency, gain or Q is replaced by what
            // the patch stores for that part, which may differ from what is sounding.
            float v = value;
            if (fromPatch(index))
                if (auto* patch = dynamic_cast<Z6Patch*>(this->getOwner())) {
                    const int32_t part = patch->indexOfModule(this);
                    if (part >= 0)
                        v = patch->getPartParameter(part, index);
                }
            s->setParameter(index, v);
        }
}

template <int Channels>
void ParametricEqualiser<Channels>::design(int32_t index)
{
    // Works from one copy of all the values, in which the frequency is swapped further down
    // without touching the stored parameter.
    float values[kParameterCount];
    readValues(*this, values);
    const Group g = groupOf(index);
    if (g.count == 0) {
        m_gain.setDecibels(outputDecibels(values));
        return;
    }
    const int b = bandOfSection(g.first);
    const int32_t f = kBandFrequency[b];
    // The stored value becomes the glide's target, while the design below uses the frequency heard
    // at present. Gain, Q, type and switch go into the design at their new values straight away.
    m_frequencyTarget[b] = values[f];
    if (!m_sections[g.first].smooth) // the first design takes the frequency at once
        m_frequencyHeard[b] = values[f];
    values[f] = m_frequencyHeard[b];
    // Two entries are enough, as the largest group is a cut with its two sections. designGroup
    // fills them from 0, so entry k belongs to section g.first + k.
    Design d[2];
    designGroup(index, values, this->sampleRate, d);
    for (int32_t k = 0; k < g.count; ++k)
        m_sections[g.first + k].design(d[k].frequency, d[k].damping, d[k].gain, d[k].type, d[k].enable);
}

template <int Channels>
void ParametricEqualiser<Channels>::glideFrequencies(int32_t frames)
{
    for (int b = 0; b < kBands; ++b) {
        const float distance = m_frequencyTarget[b] - m_frequencyHeard[b];
        // An exact test is sound because the last step below assigns the target itself rather than
        // adding to the heard value.
        if (distance == 0.0f)
            continue;
        const float step = m_frequencyStep * static_cast<float>(frames);
        // With a step of 0.05 per block, a distance of 0.12 is covered in three blocks: 0.05, 0.05
        // and the remaining 0.02. Without the comparison the frequency would swing around its
        // target and settled would never hold.
        m_frequencyHeard[b] = std::fabs(distance) <= step ? m_frequencyTarget[b]
                                                          : m_frequencyHeard[b] + std::copysign(step, distance);
        // Any index of the band would do, since design finds the group and reads the values again.
        design(kBandFrequency[b]);
    }
}

template <int Channels>
bool ParametricEqualiser<Channels>::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // The marks can be dropped because each band and the output are designed below from the values
    // stored by now.
    this->clearPending();
    m_frequencyStep = 1.0f / (kFrequencyGlideSeconds * this->sampleRate);
    m_gain.reset(this->sampleRate);
    for (FilterSection& s : m_sections)
        s.init(this->sampleRate);
    // With smoothing off, design also takes the stored frequencies at once, so playback starts on
    // the final curve and not on a glide from the previous one.
    m_gain.smooth = false;
    for (FilterSection& s : m_sections)
        s.smooth = false;
    // One design per band: a band is designed from all of its values.
    for (int32_t i : {LowCutFreq, LowFreq, LowMidFreq, HighMidFreq, HighFreq, HighCutFreq, Gain})
        this->apply(i);
    // Turned on only after the designs above; from here on, changes glide.
    m_gain.smooth = true;
    for (FilterSection& s : m_sections)
        s.smooth = true;
    std::fill(std::begin(m_response), std::end(m_response), 0.0f);
    if constexpr (Channels == 2) {
        m_peak[0].store(0.0f, std::memory_order_relaxed);
        m_peak[1].store(0.0f, std::memory_order_relaxed);
        // The shadow computes its curve with its own sample rate, so it has to learn of a new one
        // too.
        if (ParametricEqualiser* s = m_shadow.load(std::memory_order_acquire))
            s->setStreamInfo(info);
    }
    return true;
}

template <int Channels>
bool ParametricEqualiser<Channels>::settled() const
{
    // A posted serial that differs from the applied one is a design the audio thread has not
    // picked up yet; it counts as unsettled even though no morph has begun.
    if (m_gain.morphing
        || static_cast<uint32_t>(m_gain.postedSerial.load(std::memory_order_acquire)) != m_gain.appliedSerial)
        return false;
    // Needed besides the sections' state: between two glide steps a section may be at rest while
    // its frequency is still on the way.
    for (int b = 0; b < kBands; ++b)
        if (m_frequencyHeard[b] != m_frequencyTarget[b])
            return false;
    for (const FilterSection& s : m_sections)
        if (s.morphing || s.postedSerial.load(std::memory_order_acquire) != s.appliedSerial)
            return false;
    return true;
}

template <int Channels>
void ParametricEqualiser<Channels>::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                                            int32_t offset)
{
    this->applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs)
        return;
    for (int c = 0; c < Channels; ++c)
        if (!inputs[c] || !outputs[c])
            return;
    // Runs ahead of the silence test, so frequencies keep gliding through silent blocks and
    // settled can become true.
    glideFrequencies(frames);
    if (*flags & ProcessFlag::InputSilent) {
        if (this->tailCounter > 0) {
            // Silent input is still processed while the tail lasts, so that the filters can ring
            // out.
            this->tailCounter -= frames;
        } else {
            *flags |= ProcessFlag::OutputSilent;
            if constexpr (Channels == 2) {
                m_peak[0].store(0.0f, std::memory_order_relaxed);
                m_peak[1].store(0.0f, std::memory_order_relaxed);
            }
            // Skips the block only when no morph or glide is left. Otherwise it falls through, the
            // silent flag is cleared again below and the block is processed, so the changes finish
            // during the silence.
            if (settled())
                return;
        }
    } else {
        this->tailCounter = this->tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if constexpr (Channels == 2) {
        float* l = outputs[0] + offset;
        float* r = outputs[1] + offset;
        // The gain reads the inputs and writes the outputs; the sections then work on the outputs
        // in place, one after the other.
        m_gain.process(inputs[0] + offset, inputs[1] + offset, l, r, frames);
        for (FilterSection& s : m_sections)
            s.process(l, r, frames);
        // The peak search is spared until meter has been called once. The peaks carry over from
        // block to block, so a short one survives until the editor reads it.
        if (m_metering.load(std::memory_order_relaxed)) {
            float pl = m_peak[0].load(std::memory_order_relaxed), pr = m_peak[1].load(std::memory_order_relaxed);
            for (int32_t i = 0; i < frames; ++i) {
                pl = std::max(pl, std::fabs(l[i]));
                pr = std::max(pr, std::fabs(r[i]));
            }
            m_peak[0].store(pl, std::memory_order_relaxed);
            m_peak[1].store(pr, std::memory_order_relaxed);
        }
    } else {
        if (*flags & ProcessFlag::InputSilent)
            *flags |= ProcessFlag::Layout5; // what runs on is five channels wide
        // Local pointer arrays carry the offset, leaving the caller's arrays unchanged.
        const float* in[Channels];
        float* out[Channels];
        for (int c = 0; c < Channels; ++c) {
            in[c] = inputs[c] + offset;
            out[c] = outputs[c] + offset;
        }
        m_gain.processFiveChannels(in, out, frames);
        for (FilterSection& s : m_sections)
            s.processFiveChannels(out, frames);
    }
}

template <int Channels>
bool ParametricEqualiser<Channels>::setData(int32_t id, const void* data, int32_t length)
{
    // Other ids, and counts that takePointCount rejects, return false and leave m_points as it
    // was.
    return id == kPointCountId && takePointCount(m_points, data, length, kMaximumPoints);
}

template <int Channels>
const float* ParametricEqualiser<Channels>::response(int32_t* length)
{
    // Reads the stored values and not the gliding frequencies, so the curve moves to a new setting
    // at once. The returned array is a member that the next call overwrites.
    float values[kParameterCount];
    readValues(*this, values);
    Design d[kSections];
    designAll(values, this->sampleRate, d);
    const int32_t n = m_points.load(std::memory_order_relaxed);
    computeResponse(d, this->sampleRate, n, m_frequencies, m_response);
    *length = (n - 1) * 4;
    return m_response;
}

template <int Channels>
const void* ParametricEqualiser<Channels>::meter(int channel, int32_t* length)
{
    m_metering.store(true, std::memory_order_relaxed);
    const float v = m_peak[channel].load(std::memory_order_relaxed);
    // Halving on each read lets the display fall by about 6 dB per poll unless new audio lifts the
    // peak again.
    m_peak[channel].store(0.5f * v, std::memory_order_relaxed);
    // Maps -100..0 dB to 0..1 after scaling the peak by 0.2: a peak of 5 gives 1.0, a peak of 1 is
    // about -14 dB and gives 0.86. The inner floor keeps the logarithm away from zero. Both
    // channels share this one answer, so it must be read before the other channel is asked for.
    m_meterAnswer = std::max(20.0f * std::log10(std::max(0.2f * v, 1e-30f)), -100.0f) * 0.01f + 1.0f;
    *length = 4;
    return &m_meterAnswer;
}

template <int Channels>
ParametricEqualiser<Channels>* ParametricEqualiser<Channels>::shadow()
{
    if (ParametricEqualiser* s = m_shadow.load(std::memory_order_acquire))
        return s;
    // Outside a patch there are no stored part values to draw, so no shadow is made.
    if (!dynamic_cast<Z6Patch*>(this->getOwner()))
        return nullptr;
    auto* made = new ParametricEqualiser(nullptr, this->getStreamInfo());
    // The new instance is given the stream info and the point count before it is published, as
    // other threads may use it from the exchange onwards.
    made->setStreamInfo(this->getStreamInfo());
    made->m_points.store(m_points.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ParametricEqualiser* expected = nullptr;
    // On failure the exchange writes the winner's pointer into expected, so both threads end up
    // with the same shadow.
    if (!m_shadow.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        delete made; // another thread made it first
        return expected;
    }
    // Must follow the exchange, because setParameter forwards only to a published shadow. Setting
    // each parameter to its own value passes all of them through the choice between patch and
    // current value.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, this->getParameter(i));
    return made;
}

template <int Channels>
const void* ParametricEqualiser<Channels>::getData(int32_t id, int32_t* length)
{
    switch (id) {
    case kPointCountId: {
        // Copied to a member because the caller gets a pointer that has to outlive this call.
        m_pointsAnswer = m_points.load(std::memory_order_relaxed);
        *length = 4;
        return &m_pointsAnswer;
    }
    case kResponseId: return response(length);
    default: break;
    }
    if constexpr (Channels == 2) {
        switch (id) {
        case kShadowResponseId:
            // Without a shadow the request goes on to the base class, like an unknown id.
            if (ParametricEqualiser* s = shadow())
                return s->response(length);
            break;
        case kLeftMeterTag: return meter(0, length);
        case kRightMeterTag: return meter(1, length);
        default: break;
        }
    }
    return Z6Effect::getData(id, length);
}

// The member functions are defined in this source, so a channel count has to be instantiated here
// before other code can link against it.
template class ParametricEqualiser<2>;
template class ParametricEqualiser<5>;

} // namespace Vesk::Z6
