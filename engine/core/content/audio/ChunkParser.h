#pragma once
// Walks the chunk layout shared by RIFF WAVE and RF64, Sony Wave64, IFF AIFF/AIFC and Apple
// CAF files and hands each chunk to handleChunk. Small files are parsed from one memory
// copy, larger ones field by field through the file. Every size and offset is checked
// against the bytes that exist: a damaged file stops the walk with "File is corrupt" and
// nothing is read or allocated past the file's end.

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class Z6File;

class ChunkParser {
public:
    enum Container { None, Riff, Rf64, Iff, Caf, Wave64 };

    ChunkParser();
    virtual ~ChunkParser();
    ChunkParser(const ChunkParser&) = delete;
    ChunkParser& operator=(const ChunkParser&) = delete;

    // Walks file (length 0: the file's size). Files below memoryLimitMiB MiB are read
    // whole first. False with an empty message: not a chunk file this parser knows.
    virtual bool parse(Z6File* file, int32_t memoryLimitMiB, int32_t length);
    // One chunk: its form (the file's or the enclosing list's type), id, data length and
    // data position. False stops the walk with failure. The default walks "LIST" chunks
    // of RIFF and IFF files and skips everything else.
    virtual bool handleChunk(int32_t form, int32_t id, int32_t length, int32_t position);

    // Empty, or the first error text.
    const char* message() const { return m_message; }
    Container container() const { return m_container; }

protected:
    // Walks bytes of chunks from position.
    bool walk(int32_t form, int32_t position, int32_t bytes);
    // count bytes from position, or null when they are not all inside the file. In file
    // mode the answer lives until the next fetch.
    const uint8_t* fetch(int32_t position, int32_t count);
    // Keeps the first message only.
    void setMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool hasMessage() const { return m_message[0] != 0; }

    // Fields in the file's byte order.
    uint16_t u16(const uint8_t* p) const;
    uint32_t u32(const uint8_t* p) const;
    uint64_t u64(const uint8_t* p) const;

    char m_message[32];
    bool m_fileBigEndian = false;
    bool m_hostBigEndian = false;
    Z6File* m_file = nullptr;
    int32_t m_nextChunk = 0;           // a handler's override of where the walk goes on (0: none)
    const uint8_t* m_memory = nullptr; // the whole file, when it was read into memory
    std::vector<uint8_t> m_block;      // the whole file, or the block fetched last
    int32_t m_position = 0;
    int32_t m_length = 0;
    Container m_container = None;
    // RF64: the real length of the "data" chunk from "ds64" (-1 until known).
    int64_t m_rf64DataSize = -1;

private:
    static constexpr int32_t kMaxListDepth = 8;
    int32_t m_listDepth = 0;
};

} // namespace Vesk::Z6
