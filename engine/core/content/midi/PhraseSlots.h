#pragma once
// The twelve phrase files and names a MIDI-file player takes from the patch state or an
// editor, kept on the loading side as they came: what the patch saves of it again.

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class PhraseSlots {
public:
    static constexpr int32_t kSlots = 12;
    static constexpr int32_t kNameBytes = 128; // a name's slot in a saved state
    static constexpr int32_t kMaxNameLength = 125;

    // Keeps a slot's file (none when data is null or empty) and answers the kept bytes.
    const std::vector<uint8_t>& keepFile(int32_t slot, const void* data, int32_t length);
    // Takes a name measured inside its payload, so the whole 128-byte slot of a saved state
    // comes back; false for no payload or a name too long.
    bool setName(int32_t slot, const void* data, int32_t length);

    // A kept file as the patch saves it; null for an empty slot or one out of range.
    const void* file(int32_t slot, int32_t* length) const;
    // A name's whole slot as the patch saves it; null for a slot out of range.
    const void* name(int32_t slot, int32_t* length) const;

private:
    std::vector<uint8_t> m_files[kSlots];
    char m_names[kSlots][kNameBytes] = {};
};

} // namespace Vesk::Z6
