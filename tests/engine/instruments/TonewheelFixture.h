#pragma once
// Tonewheel content files for the organ module's tests, built from the 112-byte header and
// loops of eight interleaved 16-bit streams per group.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace instrumenttest {

// frames per group; value(group, slot, frame) gives each stream.
inline std::vector<uint8_t> tonewheelFile(int32_t frames, const std::function<int16_t(int, int, int)>& value,
                                          float logRate = 0.0f)
{
    const int32_t units = 56 + 12 * 8 * frames;
    std::vector<uint8_t> file(static_cast<size_t>(2 * units), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b)
            file[at + static_cast<size_t>(b)] = static_cast<uint8_t>(v >> (8 * b));
    };
    uint32_t bits;
    std::memcpy(&bits, &logRate, 4);
    put32(4, bits);
    for (int g = 0; g < 12; ++g) {
        const int32_t start = 56 + g * 8 * frames;
        put32(16 + 4 * static_cast<size_t>(g), static_cast<uint32_t>(start));
        put32(64 + 4 * static_cast<size_t>(g), static_cast<uint32_t>(8 * frames));
        for (int n = 0; n < frames; ++n)
            for (int k = 0; k < 8; ++k) {
                const auto v = static_cast<uint16_t>(value(g, k, n));
                const size_t at = 2 * static_cast<size_t>(start + 8 * n + k);
                file[at] = static_cast<uint8_t>(v);
                file[at + 1] = static_cast<uint8_t>(v >> 8);
            }
    }
    return file;
}

// A file in the temporary folder, removed with the object: a failed assertion leaves none.
struct TemporaryFile {
    explicit TemporaryFile(std::string at) : path(std::move(at)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    const std::string path;
};

inline TemporaryFile writeTemporary(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const auto path = std::filesystem::temp_directory_path() / ("zuna-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return TemporaryFile(path.string());
}

} // namespace instrumenttest
