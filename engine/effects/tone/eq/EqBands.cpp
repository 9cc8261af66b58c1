/*
 * Turns the normalised parameters of an equaliser into filter designs and into what an editor
 * shows of them. readValues collects the parameters, designAll or designGroup maps them to
 * sections by way of groupOf, and computeResponse multiplies the sections' magnitudes into a curve
 * in decibels. appliedValue goes through the same designs, so it reports limits as well as
 * settings. Frequencies in a design are relative to half the sample rate, and damping is 1 / Q.
 */
#include "engine/effects/tone/eq/EqBands.h"

#include "engine/core/modules/PendingParameters.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/vqDSP.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6::EqBands {

const vqParameterTypeExp lowCutFrequency(nullptr, "Hz", 20.0f, 8000.0f);
const vqParameterTypeString cutSlope("6 dB|12 dB|18 dB|24 dB");
const vqParameterTypeCutBoost shelfGain("%+.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeExp shelfQ("%.2f", "", 0.4f, 2.0f);
const vqParameterTypeString bandType("Shelf|Bell");
const vqParameterTypeExp lowMidFrequency(nullptr, "Hz", 40.0f, 8000.0f);
// The mid bands' types, which the low and high bands also use as bells.
const vqParameterTypeCutBoost bellGain("%+.1f", "dB", -18.0f, 18.0f);
const vqParameterTypeExp bellQ("%.2f", "", 0.4f, 10.0f);
const vqParameterTypeExp highMidFrequency(nullptr, "Hz", 120.0f, 16000.0f);
const vqParameterTypeExp highFrequency(nullptr, "Hz", 1200.0f, 20000.0f);
const vqParameterTypeExp highCutFrequency(nullptr, "Hz", 120.0f, 20000.0f);

namespace {

bool isIn(float v) { return v >= 0.5f; }

bool isBell(float v) { return bandType.toStep(v) == 1; }

// The two sections of a cut: one-pole and two-pole types of the cut's direction.
void designCut(float frequency, int32_t step, bool in, int32_t onePole, int32_t twoPole, Design* s)
{
    // Both sections start switched off, so the 6 and 12 dB slopes, which set just the first, leave
    // the second without effect.
    for (int k = 0; k < 2; ++k)
        s[k] = Design{frequency, 1.414f, 0.0f, twoPole, false};
    switch (step) {
    case 0: s[0] = {frequency, 1.414f, 0.0f, onePole, in}; break;
    case 1: s[0] = {frequency, 1.414f, 0.0f, twoPole, in}; break;
    case 2:
        // Slopes add up: a one-pole section of 6 dB and a two-pole section of 12 dB make 18 dB per
        // octave.
        s[0] = {frequency, 1.414f, 0.0f, onePole, in};
        s[1] = {frequency, 1.111f, 0.0f, twoPole, in};
        break;
    default:
        // The two dampings are those of a fourth-order Butterworth filter, so the pair is 3 dB
        // down at the set frequency.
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
    // The band type decides how the same stored value reads: a gain at the top of its travel is
    // +12 dB for a shelf and +18 dB for a bell, and the top Q is 2 or 10. Switching the type
    // therefore changes gain and Q without either parameter moving.
    const bool bell = isBell(v[type]);
    const vqParameterType& gainType = bell ? static_cast<const vqParameterType&>(bellGain) : shelfGain;
    const vqParameterType& qType = bell ? static_cast<const vqParameterType&>(bellQ) : shelfQ;
    return Design{freqType.toDisplayValue(v[freq]) * 2.0f / fs, 1.0f / qType.toDisplayValue(v[q]),
                  gainType.toDisplayValue(v[gain]), bell ? FilterType::Peak : shelf, isIn(v[in])};
}

Design designBell(const float* v, int32_t freq, int32_t gain, int32_t q, int32_t in, const vqParameterType& freqType,
                  float fs)
{
    return Design{freqType.toDisplayValue(v[freq]) * 2.0f / fs, 1.0f / bellQ.toDisplayValue(v[q]),
                  bellGain.toDisplayValue(v[gain]), FilterType::Peak, isIn(v[in])};
}

} // namespace

// Gives the first section of a parameter's band and how many it has. The comparisons rely on the
// enum order: each band's parameters stand together and end with its switch, so a parameter added
// after a switch would fall into the next band. Past the last band the count is 0.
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

// Designs the whole band that the parameter belongs to, whichever of its parameters is given. s
// points at that band's first section and not at the full set, and needs room for two when the
// band is a cut.
void designGroup(int32_t index, const float* v, float fs, Design* s)
{
    switch (groupOf(index).first) {
    case 0:
        designCut(lowCutFrequency.toDisplayValue(v[LowCutFreq]) * 2.0f / fs, cutSlope.toStep(v[LowCutType]),
                  isIn(v[LowCutIn]), FilterType::OnePoleHighPass, FilterType::HighPass, s);
        break;
    case 2:
        s[0] = designBand(v, LowFreq, LowGain, LowQ, LowType, LowIn, EffectTypes::lowFrequency, FilterType::LowShelf,
                          fs);
        break;
    case 3: s[0] = designBell(v, LowMidFreq, LowMidGain, LowMidQ, LowMidIn, lowMidFrequency, fs); break;
    case 4: s[0] = designBell(v, HighMidFreq, HighMidGain, HighMidQ, HighMidIn, highMidFrequency, fs); break;
    case 5:
        s[0] = designBand(v, HighFreq, HighGain, HighQ, HighType, HighIn, highFrequency, FilterType::HighShelf, fs);
        break;
    case 6:
        designCut(highCutFrequency.toDisplayValue(v[HighCutFreq]) * 2.0f / fs, cutSlope.toStep(v[HighCutType]),
                  isIn(v[HighCutIn]), FilterType::OnePoleLowPass, FilterType::LowPass, s);
        break;
    default: break;
    }
    // Low rates take the upper frequencies to Nyquist and past it, where the sections' poles
    // sit at -1 and the glide from the previous set passes unstable ones: they stop at 0.46
    // of the rate (20 kHz, the top of the high bands, is 0.4535 of 44.1 kHz).
    const Group g = groupOf(index);
    // The limit of 0.92 is relative to half the rate. At 32 kHz a setting of 20 kHz would be 1.25
    // and stops at 0.92, which is 14.72 kHz; at 44.1 kHz it is 0.907 and passes.
    for (int32_t k = 0; k < g.count; ++k)
        s[k].frequency = std::min(s[k].frequency, 0.92f);
}

void designAll(const float* values, float sampleRate, Design* sections)
{
    // One parameter per band is enough, as designGroup fills all of that band's sections.
    for (int32_t i : {LowCutFreq, LowFreq, LowMidFreq, HighMidFreq, HighFreq, HighCutFreq})
        designGroup(i, values, sampleRate, sections + groupOf(i).first);
}

float outputDecibels(const float* v) { return EffectTypes::cutBoost20.toDisplayValue(v[Gain]); }

float appliedValue(int32_t index, const float* values, float sampleRate)
{
    Design d[2];
    designGroup(index, values, sampleRate, d);
    switch (index) {
    case LowCutFreq:
    case LowFreq:
    case LowMidFreq:
    case HighMidFreq:
    case HighFreq:
    // Read back from the design, after the limit: 20 kHz at a sample rate of 32 kHz is reported as
    // 14720 Hz.
    case HighCutFreq: return d[0].frequency * 0.5f * sampleRate;
    case LowGain:
    case LowMidGain:
    case HighMidGain:
    case HighGain: return d[0].gain;
    case LowQ:
    case LowMidQ:
    case HighMidQ:
    case HighQ: return 1.0f / d[0].damping;
    case LowCutType:
    case HighCutType: return static_cast<float>(cutSlope.toStep(values[index]));
    case LowType:
    case HighType: return d[0].type == FilterType::Peak ? 1.0f : 0.0f;
    case Gain: return outputDecibels(values);
    default: return d[0].enable ? 1.0f : 0.0f; // the sections' switches
    }
}

BandRecords::BandRecords(const vqParameterInfo* table)
{
    // The order is tied to the switch in record and to the even and odd test below: gains at 0 and
    // 2, Qs at 1 and 3. Each record is copied twice from the table and differs just in its type,
    // so name and default stay those of the table.
    const int32_t indices[4] = {LowGain, LowQ, HighGain, HighQ};
    for (int k = 0; k < 4; ++k) {
        m_shelf[k] = m_bell[k] = table[indices[k]];
        const bool gain = k % 2 == 0;
        m_shelf[k].type = gain ? static_cast<const vqParameterType*>(&shelfGain) : &shelfQ;
        m_bell[k].type = gain ? static_cast<const vqParameterType*>(&bellGain) : &bellQ;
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
    // m counts intervals, so m + 1 points are written. Both arrays need at least 11 entries even
    // when fewer points are asked for.
    const int32_t m = std::clamp(points - 1, 10, kMaximumPoints - 1);
    const float fs = sampleRate > 0.0f ? sampleRate : 44100.0f;
    // The curve ends at 20 kHz or just under half the rate, so at 32 kHz it stops at 15984 Hz. The
    // points are spaced by a constant ratio: 100 intervals from 20 Hz to 20 kHz step by
    // 1000^(1/100) = 1.0715.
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
        // Called for its verdict alone: a section it turns down is left out and counts as a factor
        // of 1.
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

bool takePointCount(std::atomic<int32_t>& points, const void* data, int32_t length, int32_t maximum)
{
    if (!data || length < 4)
        return false;
    int32_t n;
    // Copied bytewise because the caller's data need not be aligned for an integer. A count out of
    // range is refused and the one stored before stays.
    std::memcpy(&n, data, 4);
    if (n < 1 || n > maximum)
        return false;
    points.store(n, std::memory_order_relaxed);
    return true;
}

void readValues(vqDSP& module, float* values)
{
    for (int32_t i = 0; i < kParameterCount; ++i)
        values[i] = unitValue(module.getParameter(i));
}

} // namespace Vesk::Z6::EqBands
