/*
 * Keeps its own copy of the bytes, so the caller's buffer may go once it is built; seek places the
 * position, and each read that delivers bytes moves it on.
 */
#pragma once
// A content file over bytes in memory, for banks and containers built by the tests.

#include "organ/voice/bank/VQVortaFile.h"

#include <cstring>
#include <vector>

class MemoryFile final : public VQVortaFile {
public:
    explicit MemoryFile(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    MemoryFile(const uint8_t* data, size_t size) : m_bytes(data, data + size) {}

    int32_t size() const override { return static_cast<int32_t>(m_bytes.size()); }
    bool seek(int32_t offset) override
    {
        // An offset equal to the size is accepted; the next read then returns 0.
        if (offset < 0 || offset > size())
            return false;
        m_position = offset;
        return true;
    }
    int32_t read(void* buffer, int32_t length) override
    {
        if (!buffer || length <= 0 || m_position >= size())
            return 0;
        // Near the end the read is short: at 8 of 10 bytes, a length of 4 gives 2.
        const int32_t n = std::min(length, size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(n));
        m_position += n;
        ++reads;
        return n;
    }

    int32_t reads = 0;

private:
    std::vector<uint8_t> m_bytes;
    int32_t m_position = 0;
};
