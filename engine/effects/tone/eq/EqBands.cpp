#include "engine/effects/tone/eq/EqBands.h"

#include "engine/core/modules/PendingParameters.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/vqDSP.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6::EqBands {

namespace {

const vqParameterTypeExp s_lowCutFreq(nullptr, "Hz", 20.0f, 8000.0f);
const vqParameterTypeString s_cutType("6 dB|12 dB|18 dB|24 dB");
const vqParameterTypeCutBoost s_shelfGain("%+.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeExp s_shelfQ("%.2f", "", 0.4f, 2.0f);
const vqParameterTypeString s_bandType("Shelf|Bell");
const vqParameterTypeExp s_lowMidFreq(nullptr, "Hz", 40.0f, 8000.0f);
// The mid bands' types, which the low and high bands also use as bells.
const vqParameterTypeCutBoost s_bellGain("%+.1f", "dB", -18.0f, 18.0f);
const vqParameterTypeExp s_bellQ("%.2f", "", 0.4f, 10.0f);
const vqParameterTypeExp s_highMidFreq(nullptr, "Hz", 120.0f, 16000.0f);
const vqParameterTypeExp s_highFreq(nullptr, "Hz", 1200.0f, 20000.0f);
const vqParameterTypeExp s_highCutFreq(nullptr, "Hz", 120.0f, 20000.0f);

constexpr int32_t kSelector = 2; // kind of the type selectors in the stereo table

#define EQ_TABLE(K) \
    { \
        {0, "LowCutFreq", 0, 0.0f, "Low Cut Freq", &s_lowCutFreq, nullptr, 0, nullptr}, \
            {1, "LowCutType", 0, 0.4f, "Low Cut Type", &s_cutType, nullptr, K, nullptr}, \
            {2, "LowCutIn", 0, 0.0f, "Low Cut", &EffectTypes::outIn, nullptr, 0, nullptr}, \
            {3, "LowFreq", 0, 0.4114f, "Low Freq", &EffectTypes::lowFrequency, nullptr, 0, nullptr}, \
            {4, "LowGain", 0, 0.5f, "Low Gain", &s_shelfGain, nullptr, 0, nullptr}, \
            {5, "LowQ", 0, 0.57f, "Low Q", &s_shelfQ, nullptr, 0, nullptr}, \
            {6, "LowType", 0, 0.0f, "Low Type", &s_bandType, nullptr, K, nullptr}, \
            {7, "LowIn", 0, 1.0f, "Low", &EffectTypes::outIn, nullptr, 0, nullptr}, \
            {8, "LowMidFreq", 0, 0.3038f, "Low Mid Freq", &s_lowMidFreq, nullptr, 0, nullptr}, \
            {9, "LowMidGain", 0, 0.5f, "Low Mid Gain", &s_bellGain, nullptr, 0, nullptr}, \
            {10, "LowMidQ", 0, 0.2839f, "Low Mid Q", &s_bellQ, nullptr, 0, nullptr}, \
            {11, "LowMidIn", 0, 1.0f, "Low Mid", &EffectTypes::outIn, nullptr, 0, nullptr}, \
            {12, "HighMidFreq", 0, 0.575f, "High Mid Freq", &s_highMidFreq, nullptr, 0, nullptr}, \
            {13, "HighMidGain", 0, 0.5f, "High Mid Gain", &s_bellGain, nullptr, 0, nullptr}, \
            {14, "HighMidQ", 0, 0.2839f, "High Mid Q", &s_bellQ, nullptr, 0, nullptr}, \
            {15, "HighMidIn", 0, 1.0f, "High Mid", &EffectTypes::outIn, nullptr, 0, nullptr}, \
            {16, "HighFreq", 0, 0.5721f, "High Freq", &s_highFreq, nullptr, 0, nullptr}, \
            {17, "HighGain", 0, 0.5f, "High Gain", &s_shelfGain, nullptr, 0, nullptr}, \
            {18, "HighQ", 0, 0.57f, "High Q", &s_shelfQ, nullptr, 0, nullptr}, \
            {19, "HighType", 0, 0.0f, "High Type", &s_bandType, nullptr, K, nullptr}, \
            {20, "HighIn", 0, 1.0f, "High", &EffectTypes::outIn, nullptr, 0, nullptr}, \
            {21, "HighCutFreq", 0, 1.0f, "High Cut Freq", &s_highCutFreq, nullptr, 0, nullptr}, \
            {22, "HighCutType", 0, 0.4f, "High Cut Type", &s_cutType, nullptr, K, nullptr}, \
            {23, "HighCutIn", 0, 0.0f, "High Cut", &EffectTypes::outIn, nullptr, 0, nullptr}, \
            {24, "Gain", 0, 0.5f, "Output", &EffectTypes::cutBoost20, nullptr, 0, nullptr}, \
    }

bool isIn(float v) { return v >= 0.5f; }

bool isBell(float v) { return s_bandType.toStep(v) == 1; }

// The two sections of a cut: one-pole and two-pole types of the cut's direction.
void designCut(float frequency, int32_t step, bool in, int32_t onePole, int32_t twoPole, Design* s)
{
    for (int k = 0; k < 2; ++k)
        s[k] = Design{frequency, 1.414f, 0.0f, twoPole, false};
    switch (step) {
    case 0: s[0] = {frequency, 1.414f, 0.0f, onePole, in}; break;
    case 1: s[0] = {frequency, 1.414f, 0.0f, twoPole, in}; break;
    case 2:
        s[0] = {frequency, 1.414f, 0.0f, onePole, in};
        s[1] = {frequency, 1.111f, 0.0f, twoPole, in};
        break;
    default:
        s[0] = {frequency, 1.847759f, 0.0f, twoPole, in};
        s[1] = {frequency, 0.765367f, 0.0f, twoPole, in};
        break;
    }
}

// A low or high band: shelf of its side or a bell, gain and Q read through the types that
// the band type puts in force.
Design designBand(const float* v, int32_t freq, int32_t gain, int32_t q, int32_t type, int32_t in,
                  const vqParameterType& freqType, int32_t shelf, float fs)
{
    const bool bell = isBell(v[type]);
    const vqParameterType& gainType = bell ? static_cast<const vqParameterType&>(s_bellGain) : s_shelfGain;
    const vqParameterType& qType = bell ? static_cast<const vqParameterType&>(s_bellQ) : s_shelfQ;
    return Design{freqType.toDisplayValue(v[freq]) * 2.0f / fs, 1.0f / qType.toDisplayValue(v[q]),
                  gainType.toDisplayValue(v[gain]), bell ? FilterType::Peak : shelf, isIn(v[in])};
}

Design designBell(const float* v, int32_t freq, int32_t gain, int32_t q, int32_t in, const vqParameterType& freqType,
                  float fs)
{
    return Design{freqType.toDisplayValue(v[freq]) * 2.0f / fs, 1.0f / s_bellQ.toDisplayValue(v[q]),
                  s_bellGain.toDisplayValue(v[gain]), FilterType::Peak, isIn(v[in])};
}

} // namespace

const vqParameterInfo kStereoParameters[kParameterCount] = EQ_TABLE(kSelector);
const vqParameterInfo kSurroundParameters[kParameterCount] = EQ_TABLE(0);

#undef EQ_TABLE

Group groupOf(int32_t index)
{
    if (index <= LowCutIn)
        return {0, 2};
    if (index <= LowIn)
        return {2, 1};
    if (index <= LowMidIn)
        return {3, 1};
    if (index <= HighMidIn)
        return {4, 1};
    if (index <= HighIn)
        return {5, 1};
    if (index <= HighCutIn)
        return {6, 2};
    return {kSections, 0};
}

void designGroup(int32_t index, const float* v, float fs, Design* s)
{
    switch (groupOf(index).first) {
    case 0:
        designCut(s_lowCutFreq.toDisplayValue(v[LowCutFreq]) * 2.0f / fs, s_cutType.toStep(v[LowCutType]),
                  isIn(v[LowCutIn]), FilterType::OnePoleHighPass, FilterType::HighPass, s);
        break;
    case 2:
        s[0] = designBand(v, LowFreq, LowGain, LowQ, LowType, LowIn, EffectTypes::lowFrequency, FilterType::LowShelf,
                          fs);
        break;
    case 3: s[0] = designBell(v, LowMidFreq, LowMidGain, LowMidQ, LowMidIn, s_lowMidFreq, fs); break;
    case 4: s[0] = designBell(v, HighMidFreq, HighMidGain, HighMidQ, HighMidIn, s_highMidFreq, fs); break;
    case 5:
        s[0] = designBand(v, HighFreq, HighGain, HighQ, HighType, HighIn, s_highFreq, FilterType::HighShelf, fs);
        break;
    case 6:
        designCut(s_highCutFreq.toDisplayValue(v[HighCutFreq]) * 2.0f / fs, s_cutType.toStep(v[HighCutType]),
                  isIn(v[HighCutIn]), FilterType::OnePoleLowPass, FilterType::LowPass, s);
        break;
    default: break;
    }
    // Low rates take the upper frequencies to Nyquist and past it, where the sections' poles
    // sit at -1 and the glide from the previous set passes unstable ones: they stop at 0.46
    // of the rate (20 kHz, the top of the high bands, is 0.4535 of 44.1 kHz).
    const Group g = groupOf(index);
    for (int32_t k = 0; k < g.count; ++k)
        s[k].frequency = std::min(s[k].frequency, 0.92f);
}

void designAll(const float* values, float sampleRate, Design* sections)
{
    for (int32_t i : {LowCutFreq, LowFreq, LowMidFreq, HighMidFreq, HighFreq, HighCutFreq})
        designGroup(i, values, sampleRate, sections + groupOf(i).first);
}

float outputDecibels(const float* v) { return EffectTypes::cutBoost20.toDisplayValue(v[Gain]); }

BandRecords::BandRecords(const vqParameterInfo* table)
{
    const int32_t indices[4] = {LowGain, LowQ, HighGain, HighQ};
    for (int k = 0; k < 4; ++k) {
        m_shelf[k] = m_bell[k] = table[indices[k]];
        const bool gain = k % 2 == 0;
        m_shelf[k].type = gain ? static_cast<const vqParameterType*>(&s_shelfGain) : &s_shelfQ;
        m_bell[k].type = gain ? static_cast<const vqParameterType*>(&s_bellGain) : &s_bellQ;
    }
}

const vqParameterInfo* BandRecords::record(int32_t index, bool bell) const
{
    int k;
    switch (index) {
    case LowGain: k = 0; break;
    case LowQ: k = 1; break;
    case HighGain: k = 2; break;
    case HighQ: k = 3; break;
    default: return nullptr;
    }
    return bell ? &m_bell[k] : &m_shelf[k];
}

void computeResponse(const Design* sections, float sampleRate, int32_t points, float* frequencies, float* curve)
{
    const int32_t m = std::clamp(points - 1, 10, kMaximumPoints - 1);
    const float fs = sampleRate > 0.0f ? sampleRate : 44100.0f;
    const double top = std::min(0.4995 * fs, 20000.0);
    const double bottom = std::min(top, 20.0);
    const double ratio = std::exp(std::log(top / bottom) / m);
    double f = bottom;
    for (int32_t h = 0; h <= m; ++h) {
        frequencies[h] = static_cast<float>(2.0 * f / fs);
        curve[h] = 1.0f;
        f *= ratio;
    }
    FilterSection probe;
    probe.init(fs);
    float magnitude[kMaximumPoints];
    for (int32_t k = 0; k < kSections; ++k) {
        const Design& d = sections[k];
        FilterCoefficients unused;
        if (!FilterSection::computeCoefficients(d.frequency, d.damping, d.gain, d.type, d.enable, unused))
            continue;
        probe.design(d.frequency, d.damping, d.gain, d.type, d.enable);
        probe.magnitudeResponse(frequencies, magnitude, m);
        for (int32_t h = 0; h <= m; ++h)
            curve[h] *= magnitude[h];
    }
    for (int32_t h = 0; h <= m; ++h)
        curve[h] = 20.0f * std::log10(std::max(curve[h], 1e-15f));
}

void readValues(vqDSP& module, float* values)
{
    for (int32_t i = 0; i < kParameterCount; ++i)
        values[i] = unitValue(module.getParameter(i));
}

} // namespace Vesk::Z6::EqBands
