// The phrase player takes whole Standard MIDI Files as its phrases and names from the patch
// state: any bytes must load as a phrase or an empty slot and play without harm, and
// what it then saves in a song must load back.
#include "PhraseFileFuzz.h"
#include "engine/midi/players/PhrasePlayer.h"

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto vary = [](PhrasePlayer& player, uint8_t code) {
        player.setParameter(PhrasePlayer::CurPhrase, static_cast<float>(code % 13) / 12.0f);
        player.setParameter(PhrasePlayer::Polyphonic, code & 1 ? 1.0f : 0.0f);
        player.setParameter(PhrasePlayer::SwingDepth, static_cast<float>(code & 7) / 7.0f);
    };
    return fuzzPhraseFilePlayer<PhrasePlayer>(data, size, vary, {36, 120});
}
