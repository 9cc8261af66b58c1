// Fuzz target: patch records of any bytes and length applied to a fresh engine, with the
// snapshot blocks copied ahead as the organ part does and without, then every snapshot
// recalled.
#include "organ/voice/VQVorta.h"
#include "organ/voice/bank/VQVortaContent.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // Exactly the input's bytes on the heap.
    std::unique_ptr<uint8_t[]> record(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(record.get(), data, size);
    const int32_t length = static_cast<int32_t>(size);
    VQVortaContent store;
    {
        VQVorta engine(&store);
        engine.loadPatch(record.get(), length);
        for (int32_t slot = 0; slot < vorta::kSnapshotCount; ++slot)
            engine.recallSnapshot(slot);
    }
    {
        VQVorta engine(&store);
        VQVorta::PatchSnapshots copies;
        VQVorta::copyPatchSnapshots(record.get(), length, copies);
        engine.loadPatch(record.get(), length, &copies);
        for (int32_t slot = 0; slot < vorta::kSnapshotCount; ++slot)
            engine.recallSnapshot(slot);
    }
    store.updateMemory();
    return 0;
}
