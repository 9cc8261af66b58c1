#pragma once
// Content files of the older engine: a small read interface over one stream of bytes, and
// its C-stream implementation for banks and item files on disk. The embedded bank
// container is read through VQVortaFileQt (VQVortaFileQt.h).
//
// Sizes, positions and lengths are 32-bit: one content file is smaller than 2 GiB.

#include <cstdint>
#include <cstdio>

class VQVortaFile {
public:
    virtual ~VQVortaFile() = default;
    // The size in bytes.
    virtual int32_t size() const = 0;
    // Sets the read position, counted from the start. False for a position below 0 or
    // beyond the size; the position is then left as it was.
    virtual bool seek(int32_t offset) = 0;
    // Reads up to length bytes at the position, advances the position by the number read
    // and answers that number (0 at the end, or for a length of 0 or less).
    virtual int32_t read(void* buffer, int32_t length) = 0;
    // A name that stands for this file's bytes for the life of the process (the library's
    // own resources), so that banks read through any reader of it may share what they load;
    // null for files that may change.
    virtual const char* sharedName() const { return nullptr; }
};

// A file on disk read through a C stream.
class VQVortaFile_stdio final : public VQVortaFile {
public:
    // Null when the file cannot be opened, is empty or is 2 GiB or larger.
    static VQVortaFile_stdio* open(const char* path);
    ~VQVortaFile_stdio() override;
    VQVortaFile_stdio(const VQVortaFile_stdio&) = delete;
    VQVortaFile_stdio& operator=(const VQVortaFile_stdio&) = delete;

    int32_t size() const override { return m_size; }
    bool seek(int32_t offset) override;
    int32_t read(void* buffer, int32_t length) override;

private:
    VQVortaFile_stdio(std::FILE* stream, int32_t size) : m_stream(stream), m_size(size) {}

    std::FILE* m_stream;
    int32_t m_size;
};
