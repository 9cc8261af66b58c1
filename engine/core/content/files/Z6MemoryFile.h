#pragma once
// A read-only Z6File over bytes the caller keeps alive: readers can be fed from memory
// (embedded content, tests, fuzzing) exactly as from disk.

#include "engine/core/content/files/Z6File.h"

namespace Vesk::Z6 {

class Z6MemoryFile : public Z6File {
public:
    // size is clamped to 0 for a negative value.
    Z6MemoryFile(const void* bytes, int32_t size);

    int32_t size() override { return m_size; }
    int32_t position() override { return m_position; }
    bool seek(int32_t position) override;
    int32_t read(void* buffer, int32_t count) override;
    bool write(const void*, int32_t) override { return false; }

private:
    const unsigned char* m_bytes;
    int32_t m_size;
    int32_t m_position = 0;
};

} // namespace Vesk::Z6
