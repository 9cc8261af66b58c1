#pragma once
// The values that tell the two products of this source tree apart: the instrument (Zuna)
// and the effect edition (ZunaFX), which runs host audio through the amplifier and the
// rotary cabinet instead of playing the organ. Edition.cpp is compiled once per edition;
// a product links the copy of its edition, so nothing here is decided at run time.

#include <cstdint>

namespace edition {

// "Zuna" or "ZunaFX": written into instance chunks, the root of the preset and
// MIDI-assignment folders, the editor's first information text and its version text.
const char* productName();

// The four-character code of every record of a preset file this edition writes and the
// only one it reads: 'Zuna' or 'Zufx' (first character most significant).
int32_t productCode();

// The content file the missing-content page asks for: "Zuna.big" or "ZunaFX.big".
const char* contentFileName();

// The editor page shown first and for "_defaultpage_": "FirstPage" or "SecondPage".
const char* startPage();

// The knob of the second page that this edition greys out: "InputLevel" (the instrument
// plays no host audio) or "Output".
const char* disabledSecondPageKnob();

// True in the instrument. The effect edition never sounds its organ part (it stays at level
// zero), so its instances load neither the organ's banks nor their tonewheel tables.
bool soundsOrgan();

// The preset router numbers 32 slots in both editions, so that the amplifier and the
// cabinet keep their slots: `count` placeholder slots from `first` stand for what the other
// edition publishes there (the instrument: 20, once the second scanner mode; the effect
// edition: 2 to 19, the organ's level and sound and the scanner a second time).
struct PresetPlaceholders {
    int32_t first;
    int32_t count;
};
PresetPlaceholders presetPlaceholders();

} // namespace edition
