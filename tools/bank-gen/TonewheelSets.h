#pragma once
// The tonewheel table sets of the organ's drawbar bank, synthesised.
//
// A table plays one frame per sample at 44.1 kHz times e^(pitch offset); the organ reads
// every set through tables made from these for the host's rate (so the reader steps whole
// frames), and the tables here hold nothing above 12 kHz of played pitch.
//
// Every pitch class p has one loop of L_p frames in which each octave j (the wheel of MIDI
// note 24 + 12j + p, the 96 wheels of MIDI 24 to 119) runs a whole number of cycles, so
// every slot loops without a step: slot 0 runs c_p cycles and slot j runs c_p x 2^j. L_p is
// the nearest whole frame count to c_p periods of the wheel, pre-detuned by the set's pitch
// offset (the voice plays the set at e^offset), so the played pitch errs by at most
// 0.5 / L_p. Every further frequency in a set (harmonics, leakage, modulation) is snapped to
// whole cycles per loop as well: the sets with leakage loop for about a second, so that a
// wheel's leakage sounds within half a hertz of the wheel it comes from; the others loop over
// sixteen cycles of octave 0. Samples are rounded with dither, and the loops are long enough
// for the rounding's error to spread thin over their many lines.
//
//   "New":    one sine per wheel with a fixed random phase, faint 2nd and 3rd harmonics,
//             a gentle level curve over the octaves.
//   "Used":   as "New", plus uneven wheel levels, more harmonics, leakage from the wheels an
//             octave and a fifth away, and the shaft's eccentricity (it turns once per two
//             cycles of the class's lowest wheel) as amplitude modulation.
//   "Dirty":  "Used" with stronger leakage, harmonics and modulation.
//   "Soft":   sine with 10 % third harmonic ("Syn1").
//   "Square": band-limited square ("Syn2").
// Peaks stay near 9000 and never exceed 16383.

#include <cstdint>
#include <vector>

namespace tonewheel {

enum class Voicing { New, Used, Dirty, Soft, Square };

// The tables' own rate.
constexpr double kTableRate = 44100.0;

struct SetSpec {
    const char* name;
    Voicing voicing;
    float pitchOffset;  // the set's detuning, natural-log frequency units
    double loopSeconds; // > 0: about this long per class (an even number of cycles); else cyclesOfSlot0
    int32_t cyclesOfSlot0;
    int32_t phaseCycles; // phases are drawn on a grid of this many periods of a class's lowest wheel at 705.6 kHz
    uint64_t seed;
};

// The five sets of the bank, in item order: "Dirty", "Used", "New", "Soft", "Square".
constexpr int32_t kSetCount = 5;
extern const SetSpec kSets[kSetCount];

// Frequency of the wheel of MIDI note 24 + 12 j + p, in Hz.
double wheelFrequency(int32_t pitchClass, int32_t octave);

// The drawbar item of one set (header, twelve tables each followed by a copy of its first
// frame, and one frame of padding at the end); header value 1 is the set's pitch offset.
std::vector<uint8_t> buildDrawbarItem(const SetSpec& plan);

// The frame counts L_p of a set.
std::vector<int32_t> loopFrames(const SetSpec& plan);

} // namespace tonewheel
