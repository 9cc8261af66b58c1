/*
 * Turns a block of RGB pixels into a PNG file. The picture is built whole in memory, so nothing
 * touches the disk until the sizes are checked and the compression has worked. The rows are first
 * gathered with their filter bytes and deflated as one zlib stream, and that stream then goes
 * between a header chunk and an empty end chunk.
 */
#include "tools/zuna-host/PngFile.h"

#include <zlib.h>

#include <fstream>

namespace zunahost {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    // The length counts the data alone, without the type or the checksum.
    put32(out, static_cast<uint32_t>(data.size()));
    // Marks the place after the length, since PNG's CRC covers type and data but not the length
    // field.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<uint32_t>(crc));
}

} // namespace

bool writeRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb)
{
    // The side limit also bounds the sizes: 16384 x 16384 pixels give 805,322,752 raw bytes, which
    // still fits the 32-bit lengths used below.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384
        || rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
        return false;
    // Every row starts with its filter byte (0: none).
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const auto* row = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        raw.insert(raw.end(), row, row + static_cast<size_t>(width) * 3);
    }
    // packedSize goes in as the room available, here zlib's worst case, and comes back as the
    // bytes really used.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header.push_back(8); // bits per channel
    header.push_back(2); // truecolour
    header.push_back(0);
    header.push_back(0);
    header.push_back(0);
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", {});

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

} // namespace zunahost
