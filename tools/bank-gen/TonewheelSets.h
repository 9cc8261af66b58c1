#pragma once
// The tonewheel table sets of the organ's drawbar bank, synthesised.
//
// The tables are sampled at 16 x 44.1 kHz (kTableRate) and hold nothing above 12 kHz of
// played pitch, so the voice's two-point reading, which steps about 16 frames per sample,
// leaves its images 80 dB and more below the wheels at any playing rate. The header's pitch
// offset carries that rate: ln 16 plus the set's own detuning.
//
// Every pitch class p has one loop of L_p frames in which each octave j (the wheel of MIDI
// note 24 + 12j + p) runs a whole number of cycles, so every slot loops without a step:
// slot 0 runs c_p cycles and slot j runs c_p x 2^j. L_p is the nearest whole frame count
// to c_p periods of the wheel at the table rate, pre-detuned by the set's pitch offset (the
// voice plays the set at e^offset), so the played pitch errs by at most 0.5 / L_p.
// Every further frequency in a set (harmonics, leakage, modulation) is snapped to whole
// cycles per loop as well.
//
//   "New":    one sine per wheel with a fixed random phase, faint 2nd and 3rd harmonics,
//             a gentle level curve over the octaves; two cycles of octave 0 per class.
//   "Used":   as "New", plus uneven wheel levels, more harmonics, leakage from the wheels an
//             octave and a fifth away, and the shaft's eccentricity (it turns once per two
//             cycles of the class's lowest wheel) as amplitude modulation; four cycles of
//             octave 0 per class.
//   "Dirty":  "Used" with stronger leakage, harmonics and modulation.
//   "Soft":   single-cycle sine with 10 % third harmonic ("Syn1").
//   "Square": single-cycle band-limited square ("Syn2").
// Peaks stay near 9000 and never exceed 16383.

#include <cstdint>
#include <vector>

namespace tonewheel {

enum class Voicing { New, Used, Dirty, Soft, Square };

// The tables' own rate.
constexpr int32_t kOversampling = 16;
constexpr double kTableRate = 44100.0 * kOversampling;

struct SetSpec {
    const char* name;
    Voicing voicing;
    float pitchOffset;   // the set's detuning, natural-log frequency units
    double loopSeconds;  // > 0: about this long per class; else cyclesOfSlot0 per class
    int32_t cyclesOfSlot0;
    uint64_t seed;
};

// The five sets of the bank, in item order: "Dirty", "Used", "New", "Soft", "Square".
constexpr int32_t kSetCount = 5;
extern const SetSpec kSets[kSetCount];

// The wheel octave a slot holds: the generator's 91 wheels end at the F sharp of octave 7,
// so slot 7 of the classes G to B holds octave 6.
int32_t playedOctave(int32_t pitchClass, int32_t octave);

// Header value 1 of a set: ln kOversampling + its detuning.
float headerPitchOffset(const SetSpec& plan);

// Frequency of the wheel of MIDI note 24 + 12 j + p, in Hz.
double wheelFrequency(int32_t pitchClass, int32_t octave);

// The drawbar item of one set (header, twelve tables each followed by a copy of its first
// frame, and one frame of padding at the end).
std::vector<uint8_t> buildDrawbarItem(const SetSpec& plan);

// The frame counts L_p of a set.
std::vector<int32_t> loopFrames(const SetSpec& plan);

} // namespace tonewheel
