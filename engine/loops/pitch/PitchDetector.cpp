#include "engine/loops/pitch/PitchDetector.h"

#include "engine/core/modules/PendingParameters.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_range("Very Low|Low|Mid|High|Very High");

constexpr float kRanges[5][2] = {{55, 300}, {72, 400}, {108, 600}, {144, 800}, {205, 1100}};
const char* const kNoteNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

} // namespace

const PitchDetector::Parameters& PitchDetector::parameters()
{
    static constexpr Parameters kList{
        Param(Range, "Range", "Voice Range", &s_range, 0.5f)
            .law([](PitchDetector& m, float x) {
                m.m_rangeIndex = s_range.toStep(x);
                m.applyRange();
            })
            .appliedThrough(&s_range),
    };
    return kList;
}

PitchDetector::PitchDetector(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

void PitchDetector::voiceRange(int32_t index, float& low, float& high)
{
    index = std::clamp(index, 0, 4);
    low = kRanges[index][0];
    high = kRanges[index][1];
}

void PitchDetector::applyRange()
{
    float low, high;
    voiceRange(m_rangeIndex, low, high);
    m_finder.setRange(low, high);
}

bool PitchDetector::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    if (info) {
        m_rate = sampleRate;
        m_finder.setup(m_rate, true);
        for (int32_t i = 0; i < kParameterCount; ++i)
            storeUnmarked(i, getParameter(i)); // the observer hears every value again
    } else {
        m_finder.setup(m_rate, false);
    }
    applyAll();
    m_finder.maxLag = m_finder.rangeMaxLag;
    m_finder.minLag = m_finder.rangeMinLag;
    m_period.store(-1.0f, std::memory_order_relaxed);
    return true;
}

void PitchDetector::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    // The audio passes unchanged, so silence in is silence out: the patch may then skip
    // the mix and the parts after it may end their tails.
    if (!(*flags & ProcessFlag::InputSilent))
        *flags &= ~ProcessFlag::OutputSilent;
    applyPending();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        const float l = inL[n], r = inR[n];
        outL[n] = l;
        outR[n] = r;
        m_finder.push((l + r) * 0.5f);
    }
    const float lag = m_finder.analyse(m_rate * 0.025f, m_finder.previousLag);
    float period = 4.0f * lag;
    if (!(period > 0.0f && period < 3.6f * m_finder.rangeMaxLag))
        period = -1.0f;
    PeriodFinder& f = m_finder;
    // The next search favours this lag with its fraction: favouring its whole part instead pulls
    // the next reading down toward it, and a tone just above a whole lag stays read sharp.
    f.previousLag = period > 0.0f ? period / 4.0f : -1.0f;
    // The search window follows the pitch by 2 % a block: 0.67 to 1.5 times the lag.
    const float minTarget = period > 0.0f ? 0.1675f * period : f.rangeMinLag;
    const float maxTarget = period > 0.0f ? 0.375f * period : f.rangeMaxLag;
    f.minLag = std::max(f.minLag + (minTarget - f.minLag) * 0.02f, f.rangeMinLag);
    f.maxLag = std::min(f.maxLag + (maxTarget - f.maxLag) * 0.02f, f.rangeMaxLag);
    m_period.store(period, std::memory_order_relaxed);
}

void PitchDetector::noteText(float f, char* text, int32_t capacity)
{
    const double d = std::log(f * 0.0363636352) * 17.3123264; // semitones above 27.5 Hz
    int32_t n = static_cast<int32_t>(d);
    const double r = d - n;
    double cents = r * 100.0;
    if (r > 0.5) {
        n += 1;
        cents = (r - 1.0) * 100.0;
    }
    int32_t q = n / 12;
    int32_t k = n - 12 * q;
    if (k < 0) { // below 27.5 Hz
        k += 12;
        q -= 1;
    }
    const int32_t octave = k > 2 ? q + 1 : q;
    // A negative deviation prints its own minus after the plus; a rounded zero has none.
    char deviation[32];
    std::snprintf(deviation, sizeof deviation, "%.1f", cents);
    vqParameterType::stripZeroSign(deviation);
    std::snprintf(text, static_cast<size_t>(capacity), "%s%d +%s (%.3f Hz)", kNoteNames[k], octave, deviation,
                  static_cast<double>(f));
}

const void* PitchDetector::getData(int32_t id, int32_t* length)
{
    const float period = m_period.load(std::memory_order_relaxed);
    if (id == kTextTag) {
        if (period > 0.0f)
            noteText(m_rate / period, m_text, static_cast<int32_t>(sizeof m_text));
        else
            std::strcpy(m_text, "--");
        *length = static_cast<int32_t>(std::strlen(m_text)) + 1;
        return m_text;
    }
    if (id == kTuneTag) {
        m_tune = period > 0.0f ? std::clamp((m_rate / period - 100.0f) * 0.002f, 0.0f, 1.0f) : 0.5f;
        *length = 4;
        return &m_tune;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
