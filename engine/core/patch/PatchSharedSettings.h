#pragma once
// The block of patch-wide settings that every part of a patch reads live. The patch hands
// each part the block's address with setData 'Z6ps' (length 116) when the part is created
// and again whenever the settings moved; parts keep the address and never copy the block.
// The patch writes it on the thread that sets its parameters, the parts read it on the
// audio thread, so every field is a relaxed atomic of the plain type's size.

#include "engine/core/base/RelaxedAtomic.h"

#include <cstddef>
#include <cstdint>

namespace Vesk::Z6 {

struct PatchSharedSettings {
    template <class T>
    using Field = RelaxedAtomic<T>;

    Field<float> knobs[6];      // Smart Knob 1..6 values
    Field<int32_t> knobCounter; // bumped by every knob change
    Field<int32_t> currentKeyswitch{-1};
    Field<float> partSendsGain{1.0f};   // PartSends; 0 while the patch is muted
    Field<float> partOutputsGain{1.0f}; // PartOutputs; 0 while muted
    Field<uint8_t> attention;           // parts may raise it; the patch clears it when asked (getData 137)
    uint8_t reserved[3] = {};
    Field<float> levelGain{1.0f};  // 8 (Level x LevelTrim)^2; 0 while muted
    Field<float> masterGain{1.0f}; // 4 MasterVolume^2
    Field<float> glideTime;
    Field<int32_t> monoMode;  // 0 "-", 1 "Poly", 2 "Mono"
    Field<int32_t> glideMode; // 0 "-", 1 "Off", 2 "Legato", 3 "On"
    Field<int32_t> lfo1Source[2];
    Field<int32_t> lfo1Destination; // 0 none, 2 pitch, 3 cutoff, 4 resonance, 5 amplitude, 6 pan
    Field<int32_t> lfo1AmpRoute;
    Field<int32_t> lfo2Source[2];
    Field<int32_t> lfo2Destination;
    Field<int32_t> lfo2AmpRoute;
    Field<float> lfo1Mix;
    Field<float> lfo1Depth;
    Field<float> lfo2Mix;
    Field<float> lfo2Depth;
    Field<float> panOffset;
};

static_assert(sizeof(PatchSharedSettings::Field<float>) == 4 && sizeof(PatchSharedSettings::Field<uint8_t>) == 1);
static_assert(offsetof(PatchSharedSettings, knobCounter) == 0x18);
static_assert(offsetof(PatchSharedSettings, currentKeyswitch) == 0x1C);
static_assert(offsetof(PatchSharedSettings, partSendsGain) == 0x20);
static_assert(offsetof(PatchSharedSettings, partOutputsGain) == 0x24);
static_assert(offsetof(PatchSharedSettings, attention) == 0x28);
static_assert(offsetof(PatchSharedSettings, levelGain) == 0x2C);
static_assert(offsetof(PatchSharedSettings, masterGain) == 0x30);
static_assert(offsetof(PatchSharedSettings, glideTime) == 0x34);
static_assert(offsetof(PatchSharedSettings, monoMode) == 0x38);
static_assert(offsetof(PatchSharedSettings, glideMode) == 0x3C);
static_assert(offsetof(PatchSharedSettings, lfo1Source) == 0x40);
static_assert(offsetof(PatchSharedSettings, lfo1Destination) == 0x48);
static_assert(offsetof(PatchSharedSettings, lfo1AmpRoute) == 0x4C);
static_assert(offsetof(PatchSharedSettings, lfo2Source) == 0x50);
static_assert(offsetof(PatchSharedSettings, lfo2Destination) == 0x58);
static_assert(offsetof(PatchSharedSettings, lfo2AmpRoute) == 0x5C);
static_assert(offsetof(PatchSharedSettings, lfo1Mix) == 0x60);
static_assert(offsetof(PatchSharedSettings, lfo1Depth) == 0x64);
static_assert(offsetof(PatchSharedSettings, lfo2Mix) == 0x68);
static_assert(offsetof(PatchSharedSettings, lfo2Depth) == 0x6C);
static_assert(offsetof(PatchSharedSettings, panOffset) == 0x70);
static_assert(sizeof(PatchSharedSettings) == 116, "parts receive the block with length 116");

} // namespace Vesk::Z6
