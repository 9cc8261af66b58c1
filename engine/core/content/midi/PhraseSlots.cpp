/*
 * Stores copies of phrase files and names by slot. Writers replace a slot's content and expect a
 * slot from 0 to 11, while the getters check the range themselves.
 */
#include "engine/core/content/midi/PhraseSlots.h"

#include <cstring>

namespace Vesk::Z6 {

const std::vector<uint8_t>& PhraseSlots::keepFile(int32_t slot, const void* data, int32_t length)
{
    std::vector<uint8_t>& kept = m_files[slot];
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes && length > 0)
        kept.assign(bytes, bytes + length);
    else
        kept.clear();
    return kept;
}

bool PhraseSlots::setName(int32_t slot, const void* data, int32_t length)
{
    if (!data || length < 0)
        return false;
    // The length ends at the first zero or at the payload's end, so a 128-byte slot holding "Bass"
    // counts as 4.
    const size_t n = strnlen(static_cast<const char*>(data), static_cast<size_t>(length));
    if (n > static_cast<size_t>(kMaxNameLength))
        return false;
    char* name = m_names[slot];
    // Clearing the whole slot removes the old name's tail and terminates the new one.
    std::memset(name, 0, kNameBytes);
    std::memcpy(name, data, n);
    return true;
}

const void* PhraseSlots::file(int32_t slot, int32_t* length) const
{
    if (slot < 0 || slot >= kSlots || m_files[slot].empty())
        return nullptr;
    if (length)
        *length = static_cast<int32_t>(m_files[slot].size());
    return m_files[slot].data();
}

const void* PhraseSlots::name(int32_t slot, int32_t* length) const
{
    if (slot < 0 || slot >= kSlots)
        return nullptr;
    if (length)
        *length = kNameBytes;
    return m_names[slot];
}

} // namespace Vesk::Z6
