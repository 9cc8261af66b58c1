#pragma once
// The fuzz run the players that take whole Standard MIDI Files as their phrases share: the
// low operations load a phrase or its name from the bytes into slot code / 2 % 12, the others
// set the player's own rows (vary), press the keys and play, and what it then saves in a song
// must load back.

#include "fuzz/FuzzOps.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Player: a phrase-file player with rows Phrase1 and PhraseName1; vary(player, code) sets its
// rows for an operation; keys: those pressed after the key code % 128.
template <class Player, class Vary>
int fuzzPhraseFilePlayer(const uint8_t* data, size_t size, Vary&& vary, std::initializer_list<uint8_t> keys)
{
    static fuzzroom::KeptStorage<Player> room;
    Player* player = &room.build(nullptr, nullptr);
    player->prepare(nullptr);
    for (const seqfuzz::Operation& op : seqfuzz::operations(data, size)) {
        const auto n = static_cast<int32_t>(op.bytes.size());
        if (op.code < 0xC0) {
            player->setData((op.code & 1 ? Player::PhraseName1 : Player::Phrase1) + op.code / 2 % 12, op.bytes.data(),
                            n);
            continue;
        }
        vary(*player, op.code);
        auto press = [player](uint8_t k) {
            const uint8_t on[3] = {0x90, k, 90};
            player->handleMidiEvent(on, 0, false);
        };
        press(static_cast<uint8_t>(op.code % 128));
        for (uint8_t k : keys)
            press(k);
        for (int i = 0; i < 4; ++i)
            player->process(nullptr, nullptr, 1 + (n ? op.bytes[0] * 37 : 700), nullptr, 0);
        const uint8_t off[3] = {0x80, 36, 0};
        player->handleMidiEvent(off, 0, false);
        player->process(nullptr, nullptr, 300, nullptr, 0);
    }
    int32_t length = 0;
    for (int32_t id = Player::Phrase1; id < Player::ParamCount; ++id)
        player->getData(id, &length);
    static fuzzroom::KeptStorage<Player> first, second;
    if (!seqfuzz::savedDataReadsBack(*player, first, second))
        __builtin_trap(); // a saved song would refuse or keep losing a phrase or a name
    room.destroy();
    return 0;
}
