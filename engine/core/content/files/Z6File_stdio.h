#pragma once
// A Z6File over a C stdio stream. Opened for reading, the size is measured once at open;
// opened for writing, the size stays 0 and the position counts the bytes written.

#include "engine/core/content/files/Z6File.h"

#include <cstdio>

namespace Vesk::Z6 {

class Z6File_stdio : public Z6File {
public:
    // Null when the file cannot be opened, or (for reading) is 2 GiB or larger. With
    // createNew a write only creates a file: an existing name (a link too) is refused.
    static Z6File_stdio* open(const char* path, bool write, bool createNew = false);
    // Takes over a stream its caller opened for writing (a file created below a folder
    // handle, say); null for a null stream.
    static Z6File_stdio* adoptForWriting(std::FILE* stream);
    ~Z6File_stdio() override;
    Z6File_stdio(const Z6File_stdio&) = delete;
    Z6File_stdio& operator=(const Z6File_stdio&) = delete;

    int32_t size() override { return m_size; }
    int32_t position() override { return m_position; }
    bool seek(int32_t position) override;
    int32_t read(void* buffer, int32_t count) override;
    bool write(const void* buffer, int32_t count) override;

private:
    Z6File_stdio(std::FILE* stream, int32_t size, bool writing);

    int32_t m_position = 0;
    int32_t m_size = 0;
    std::FILE* m_stream;
    bool m_writing;
};

} // namespace Vesk::Z6
