#pragma once
// A map from an integer id to a length-prefixed byte block, in which an editor parks blocks
// of its own state inside a module. The engine only stores them; the ids and contents are
// the editor's. Used on the editor's thread only.

#include <cstdint>
#include <map>
#include <vector>

class EditStateBuffer {
public:
    EditStateBuffer() = default;
    virtual ~EditStateBuffer() = default;
    EditStateBuffer(const EditStateBuffer&) = delete;
    EditStateBuffer& operator=(const EditStateBuffer&) = delete;

    // Replaces the block under id with an int32 length followed by length bytes. A negative
    // length, or bytes missing for a positive one, stores nothing and keeps the old block.
    virtual void store(int32_t id, const void* bytes, int32_t length);

    // The block under id (int32 length, then the bytes), or null.
    const uint8_t* block(int32_t id) const;
    const std::map<int32_t, std::vector<uint8_t>>& blocks() const { return m_blocks; }

private:
    std::map<int32_t, std::vector<uint8_t>> m_blocks;
};

namespace Vesk::Z6 {
// The same store as an interface base of the pattern models that keep editor state.
class EditStateBufferingDataModel : public ::EditStateBuffer {};
} // namespace Vesk::Z6
