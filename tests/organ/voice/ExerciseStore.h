#pragma once
// Drives a bank store through everything a reader of hostile content could reach: every
// item, alternative and sample acquired and loaded, zone searches on loaded lists, direct
// loads, the listing, then everything released and freed again.

#include "organ/voice/bank/VQVortaContent.h"

#include <algorithm>
#include <cstdio>

inline void exerciseBank(VQVortaContent& store, int32_t kind, int32_t slot)
{
    VQVortaBank* bank = store.getBank(slot, kind);
    if (!bank)
        return;
    const int32_t items = std::min(bank->itemCount(), 64);
    // A user-sample slot is bank + 128 x map, and acquire reaches its item 0 only.
    const bool user = kind == VQVortaKind::UserSample;
    const int32_t bankNumber = user ? slot % 128 : slot;
    auto itemArgument = [&](int32_t i) { return user ? slot / 128 : i; };
    for (int32_t i = 0; i < items; ++i) {
        store.acquire(kind, bankNumber, itemArgument(i), false);
        store.acquire(kind, bankNumber, itemArgument(i), true);
        int32_t size = 0;
        store.freeBlock(bank->loadItem(i, &size));
        store.freeBlock(bank->loadItem(i | VQVortaSelect::Alternative, &size));
        char name[8];
        bank->itemName(i, name, sizeof name);
    }
    for (int32_t s = 0; s < std::min(bank->sampleCount(), 64); ++s)
        store.freeBlock(bank->loadItem(s | VQVortaSelect::SampleEntry));
    for (int pass = 0; pass < 12; ++pass)
        store.updateMemory();
    for (int32_t i = 0; i < items; ++i) {
        for (const VQVortaItemPart* part : {&bank->item(i)->data, &bank->item(i)->alternative}) {
            const uint8_t* list = part->data();
            if (list && (kind == VQVortaKind::Sample || kind == VQVortaKind::UserSample))
                for (int32_t key : {0, 60, 127})
                    for (int32_t velocity : {1, 64, 127})
                        store.findZone(bankNumber, i, key, velocity, list);
        }
    }
    for (int32_t s = -1; s < std::min(bank->sampleCount(), 64) + 1; ++s)
        store.getSample(kind, slot, s);
    for (int32_t i = 0; i < items; ++i) {
        store.release(kind, bankNumber, itemArgument(i), false);
        store.release(kind, bankNumber, itemArgument(i), true);
    }
}

inline void exerciseStore(VQVortaContent& store)
{
    for (int32_t kind = VQVortaKind::First; kind <= VQVortaKind::Last; ++kind)
        for (int32_t slot = 0; slot < VQVortaKind::Slots; ++slot)
            exerciseBank(store, kind, slot);
    for (int pass = 0; pass < 40; ++pass)
        store.updateMemory();
    if (std::FILE* sink = std::fopen("/dev/null", "w"))
        store.writeListing(sink);
}
