#pragma once
// A growable byte buffer for building texts (the XML writer, module texts). Grows by half
// again what is needed, so long texts are built with few copies.

#include <cstdint>

namespace Vesk::Z6 {

class TextBuffer {
public:
    TextBuffer() = default;
    explicit TextBuffer(int32_t capacity);
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Appends count bytes. A count of 0 with bytes present appends a zero-terminated text
    // together with its terminator, which the length does not count. False when the text
    // would grow beyond what an int32 length can hold (nothing is appended then).
    bool append(const char* bytes, int32_t count);
    bool appendChar(char c);
    // From n at or above the capacity: a new zero-filled block of n bytes receives the
    // current bytes, and capacity and length become n. Below: only the length becomes n.
    bool resize(int32_t n);
    // Makes sure a zero byte follows the text; the length stays.
    void terminate();

    // Hands the bytes to the caller (free with delete[]); the buffer is empty afterwards.
    char* release();

    int32_t length() const { return m_length; }
    int32_t capacity() const { return m_capacity; }
    const char* data() const { return m_data; }
    char* data() { return m_data; }

private:
    bool grow(int64_t n);

    int32_t m_length = 0;
    int32_t m_capacity = 0;
    char* m_data = nullptr;
};

} // namespace Vesk::Z6
