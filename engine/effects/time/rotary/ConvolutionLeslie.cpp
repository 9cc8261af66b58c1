#include "engine/effects/time/rotary/ConvolutionLeslie.h"

#include "engine/core/content/Content.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/dsp/ResponseResampler.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/core/patch/Z6Patch.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// The dot product of n history entries with a response, in eight independent sums so that
// the compiler can keep them in vector lanes.
float convolve(const float* history, const float* response, int32_t n)
{
    float acc[8] = {};
    int32_t j = 0;
    for (; j + 8 <= n; j += 8)
        for (int k = 0; k < 8; ++k)
            acc[k] += history[j + k] * response[j + k];
    float sum = 0.0f;
    for (; j < n; ++j)
        sum += history[j] * response[j];
    return sum + ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

} // namespace

const ConvolutionLeslie::Parameters& ConvolutionLeslie::parameters()
{
    static constexpr Parameters kList{
        Param(Speed, "Speed", "Speed", &EffectTypes::percent, 0.5f)
            .law([](ConvolutionLeslie& m, float x) {
                const double v = x;
                m.m_increment = (m.m_m + 1) * 10.0 * v * v / m.sampleRate;
            })
            .ownCurve("the rotor steps through its responses (m + 1) 10 x^2 times a second: about 10 x^2 turns a "
                      "second, shown as a percent"),
    };
    return kList;
}

ConvolutionLeslie::ConvolutionLeslie(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    int32_t length = 0;
    auto* host = parent ? static_cast<Z6PartHost*>(const_cast<void*>(parent->getData(PartTag::Patch, &length)))
                        : nullptr;
    auto* patch = dynamic_cast<Z6Patch*>(host);
    auto* manager = patch ? dynamic_cast<content*>(patch->contentService()) : nullptr;
    if (manager)
        m_item = manager->load(kContentPath, true, false);
    if (auto* sample = dynamic_cast<Sample*>(m_item)) {
        SampleZone* zone = sample->findZone(60, 64);
        const int32_t n = sample->loopLength;
        // Mono 32-bit float data at a rate a host could run at, with a loop of 1 .. 1024
        // frames and at least one response: anything else is treated like a missing file.
        if (zone && zone->sample == sample && sample->data && sample->channels == 1 && sample->dataCode == 32 && n >= 1
            && n <= kMaximumLength && sample->frames >= n && sample->sampleRate >= kLowestRate
            && sample->sampleRate <= kHighestRate) {
            m_sourceLength = n;
            m_m = sample->frames / n;
            m_sourceRate = sample->sampleRate;
            m_source = reinterpret_cast<const float*>(sample->data);
            fitResponses();
        }
    }
}

ConvolutionLeslie::~ConvolutionLeslie() { Z6ContentItem::release(m_item); }

void ConvolutionLeslie::fitResponses()
{
    if (!m_source)
        return;
    const float rate = std::clamp(sampleRate, kLowestRate, kHighestRate);
    if (m_responses && rate == m_fittedRate)
        return;
    m_fittedRate = rate;
    // At the file's own rate, and as the fallback for a set too large to copy, the file's
    // data plays as it is.
    const auto m = static_cast<size_t>(m_m);
    const int32_t n = m_sourceLength;
    const int32_t length = std::min(resampledLength(n, m_sourceRate, rate), kMaximumPlayedLength);
    const auto from = static_cast<size_t>(n), to = static_cast<size_t>(length);
    std::vector<float>().swap(m_resampled);
    m_responses = m_source;
    m_n = n;
    if (rate != m_sourceRate && m * to <= kMaximumResampledFrames) {
        // Tap j of a response meets the input j - 1 samples old, and tap 0 the oldest: each
        // response is resampled in the order it is played, so that every tap keeps its time.
        std::vector<float> played(m * from);
        for (size_t k = 0; k < m; ++k)
            for (size_t t = 0; t < from; ++t)
                played[k * from + t] = m_source[k * from + (t + 1) % from];
        std::vector<float> fitted(m * to);
        resampleResponses(played.data(), n, m_m, m_sourceRate, rate, fitted.data(), length);
        m_resampled.resize(fitted.size());
        for (size_t k = 0; k < m; ++k)
            for (size_t t = 0; t < to; ++t)
                m_resampled[k * to + (t + 1) % to] = fitted[k * to + t];
        m_responses = m_resampled.data();
        m_n = length;
    }
    m_history.assign(2 * static_cast<size_t>(m_n), 0.0f);
    m_write = 0;
}

bool ConvolutionLeslie::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    fitResponses();
    m_random.restart();
    applyAll();
    std::fill(m_history.begin(), m_history.end(), 0.0f);
    m_write = 0;
    return true;
}

void ConvolutionLeslie::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!m_responses || !flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1]
        || !outputs[0] || !outputs[1])
        return;
    const double m = m_m;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            // The rotor keeps turning in silence.
            *flags |= ProcessFlag::OutputSilent;
            m_phase = std::fmod(m_phase + frames * m_increment, m);
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    const int32_t n = m_n;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        // A dither of at most 1e-6 from the module's own 15-bit generator keeps the
        // history out of denormals.
        const float x = 0.1f * (inL[i] + inR[i]) + static_cast<float>(m_random.next()) * (1e-6f / 32767.0f);
        m_history[m_write] = m_history[m_write + n] = x;
        if (--m_write < 0)
            m_write = n - 1;
        m_phase += m_increment;
        if (m_phase >= m)
            m_phase -= m;
        const auto k = std::min(static_cast<int32_t>(m_phase), m_m - 1);
        // Response tap j meets the history entry w + j: tap 1 the newest input, tap 0 the
        // oldest (n - 1 samples back).
        const float y = convolve(m_history.data() + m_write,
                                 m_responses + static_cast<size_t>(k) * static_cast<size_t>(n), n);
        outL[i] += y;
        outR[i] += y;
    }
}

} // namespace Vesk::Z6
