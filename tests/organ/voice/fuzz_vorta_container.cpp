// Fuzzes the container walk: the input is a zip container of bank files, loaded into a store
// and driven through every bank it filed.
#include "ExerciseStore.h"
#include "MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VQVortaContent store;
    if (store.loadContainer(new MemoryFile(data, size)))
        exerciseStore(store);
    return 0;
}
