// The drum-file player takes whole Standard MIDI Files as its phrases and names from the patch
// state: any bytes must load as a phrase or an empty slot and play without harm, and
// what it then saves in a song must load back.
#include "PhraseFileFuzz.h"
#include "engine/midi/players/DrumPlayer.h"

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto vary = [](DrumPlayer& player, uint8_t code) {
        player.setParameter(DrumPlayer::TriggerOctave, static_cast<float>(code % 11) / 10.0f);
        player.setParameter(DrumPlayer::Latch, code & 1 ? 1.0f : 0.0f);
        player.setParameter(DrumPlayer::SwingDepth, static_cast<float>(code & 7) / 7.0f);
    };
    return fuzzPhraseFilePlayer<DrumPlayer>(data, size, vary, {36, 47, 0});
}
