/*
 * Keeps each block in one buffer behind its own length, so a reader given only the pointer can
 * tell its size.
 */
#include "engine/core/editing/EditStateBuffer.h"

#include <cstring>

void EditStateBuffer::store(int32_t id, const void* bytes, int32_t length)
{
    if (length < 0 || (length > 0 && !bytes))
        return;
    std::vector<uint8_t> block(sizeof(int32_t) + static_cast<size_t>(length));
    std::memcpy(block.data(), &length, sizeof length);
    if (length > 0)
        std::memcpy(block.data() + sizeof length, bytes, static_cast<size_t>(length));
    // The old vector's storage goes, so a pointer block() gave out earlier for this id is no
    // longer valid.
    m_blocks[id] = std::move(block);
}

const uint8_t* EditStateBuffer::block(int32_t id) const
{
    const auto it = m_blocks.find(id);
    return it == m_blocks.end() ? nullptr : it->second.data();
}
