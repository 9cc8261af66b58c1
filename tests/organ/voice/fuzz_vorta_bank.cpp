// Fuzzes the bank file reader: the input is one bank file, opened, filed and driven through
// every item, alternative and sample.
#include "ExerciseStore.h"
#include "MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFile file(data, size);
    VQVortaContent store;
    auto* bank = new VQVortaBank();
    bank->setFile(&file);
    bank->open("000 Fuzz", &store, 0);
    if (!store.fileBank(0, bank)) {
        delete bank;
        return 0;
    }
    exerciseStore(store);
    return 0;
}
