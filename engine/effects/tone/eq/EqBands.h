#pragma once
// The bands of the parametric equaliser (stereo and surround): the value types of its
// 25-parameter table, the designs of its eight sections (low cut x2, low band, low mid, high
// mid, high band, high cut x2) from the stored parameter values, the records of the low and
// high bands that follow the band type (shelf or bell), and the magnitude-response curve an
// editor draws, with the point count it asks for (the three-band equaliser's too).
//
// The designs are pure functions of the normalised values, so the audio thread (which
// designs the sections) and an editor's thread (which draws the curve) compute them alike
// without sharing anything but the module's atomic parameter values.

#include "engine/core/dsp/FilterSection.h"
#include "framework/DSPInterfaces.h"
#include "framework/ParameterType.h"

class vqDSP;

#include <atomic>
#include <cstdint>

namespace Vesk::Z6::EqBands {

enum Parameter : int32_t {
    LowCutFreq = 0,
    LowCutType,
    LowCutIn,
    LowFreq,
    LowGain,
    LowQ,
    LowType,
    LowIn,
    LowMidFreq,
    LowMidGain,
    LowMidQ,
    LowMidIn,
    HighMidFreq,
    HighMidGain,
    HighMidQ,
    HighMidIn,
    HighFreq,
    HighGain,
    HighQ,
    HighType,
    HighIn,
    HighCutFreq,
    HighCutType,
    HighCutIn,
    Gain,
    kParameterCount
};

constexpr int32_t kSections = 8;
constexpr int32_t kMaximumPoints = 512;
constexpr int32_t kPointCountId = 26;
constexpr int32_t kResponseId = 27;

// The table's value types. The low and high bands show their gain and Q through the shelf
// types, or through the bells' while they are bells.
extern const vqParameterTypeExp lowCutFrequency;  // 20 Hz .. 8 kHz
extern const vqParameterTypeString cutSlope;      // "6 dB|12 dB|18 dB|24 dB"
extern const vqParameterTypeCutBoost shelfGain;   // -12 .. +12 dB
extern const vqParameterTypeExp shelfQ;           // 0.40 .. 2.00
extern const vqParameterTypeString bandType;      // "Shelf|Bell"
extern const vqParameterTypeExp lowMidFrequency;  // 40 Hz .. 8 kHz
extern const vqParameterTypeCutBoost bellGain;    // -18 .. +18 dB
extern const vqParameterTypeExp bellQ;            // 0.40 .. 10.00
extern const vqParameterTypeExp highMidFrequency; // 120 Hz .. 16 kHz
extern const vqParameterTypeExp highFrequency;    // 1.2 .. 20 kHz
extern const vqParameterTypeExp highCutFrequency; // 120 Hz .. 20 kHz

// One section's design inputs, as FilterSection::design takes them.
struct Design {
    float frequency = 0.5f; // fraction of the Nyquist frequency
    float damping = 1.0f;
    float gain = 0.0f; // dB
    int32_t type = FilterType::Flat;
    bool enable = false;
};

// Which part of the equaliser a parameter belongs to: its sections (first, count), or the
// output gain (first kSections, count 0).
struct Group {
    int32_t first;
    int32_t count;
};
Group groupOf(int32_t index);

// The designs of the sections of index's group from the values (all 25, normalised).
void designGroup(int32_t index, const float* values, float sampleRate, Design* sections);
// All eight sections.
void designAll(const float* values, float sampleRate, Design* sections);
// The output gain in dB.
float outputDecibels(const float* values);
// What the designs make of index's value, in the units its record shows: a frequency in Hz,
// a gain in dB, a Q, a cut's slope step, a band's type step (1 a bell), a section's switch
// (1 in), the output in dB.
float appliedValue(int32_t index, const float* values, float sampleRate);

// Records of the low and high band's gain and Q with the value types in force for a band
// type: per module, both variants built once, so that a descriptor read on any thread
// never sees a record being rewritten.
class BandRecords {
public:
    explicit BandRecords(const vqParameterInfo* table);
    // The record for index (LowGain, LowQ, HighGain, HighQ) under the band's type; null for
    // any other index.
    const vqParameterInfo* record(int32_t index, bool bell) const;

private:
    vqParameterInfo m_shelf[4];
    vqParameterInfo m_bell[4];
};

// The response curve: m = points - 1 (raised to 10, lowered to 511) intervals from
// min(fmax, 20) Hz to fmax = min(0.4995 fs, 20000) Hz on a log scale; the dB magnitude of
// every enabled section, multiplied, at m + 1 points into curve (512 floats). frequencies
// is scratch of 512 floats.
void computeResponse(const Design* sections, float sampleRate, int32_t points, float* frequencies, float* curve);

// An editor's point count for the curve it asks for (setData: 4 bytes, 1 .. maximum) into
// points; false, points unchanged, for anything else.
bool takePointCount(std::atomic<int32_t>& points, const void* data, int32_t length, int32_t maximum);

// Stored values of a module, clamped to 0..1.
void readValues(vqDSP& module, float* values);

} // namespace Vesk::Z6::EqBands
