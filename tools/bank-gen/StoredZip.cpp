/*
 * Builds a zip archive in one byte vector: local header, name and data per entry, then the central
 * directory, then the end record. The first pass keeps each entry's offset and CRC by index and
 * the second reads them back, so both must walk the entries in the same order. Sizes and offsets
 * are 32-bit fields, so the archive has to stay below 4 GiB.
 */
#include "tools/bank-gen/StoredZip.h"

#include <zlib.h>

namespace storedzip {

namespace {

// 2001-01-01 00:00, MS-DOS form.
constexpr uint16_t kDosTime = 0;
// Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0: 21, 1 and 1 give
// 0x2A21.
constexpr uint16_t kDosDate = ((2001 - 1980) << 9) | (1 << 5) | 1;

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so 0x04034b50 comes out as the bytes 50 4B 03 04.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

uint32_t crcOf(const std::vector<uint8_t>& data)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        // zlib takes the length as a uInt, so larger data goes in steps of at most 1 GiB with the
        // CRC carried along. Empty data skips the loop and gives 0.
        const auto chunk = static_cast<uInt>(left > 0x40000000u ? 0x40000000u : left);
        crc = crc32(crc, p, chunk);
        p += chunk;
        left -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

} // namespace

std::vector<uint8_t> write(const std::vector<Entry>& entries, std::vector<Placement>* placements)
{
    std::vector<uint8_t> out;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> crcs;
    for (const Entry& e : entries) {
        // The empty check comes first because back() needs at least one character. Data given with
        // a folder entry is ignored.
        const bool folder = !e.name.empty() && e.name.back() == '/';
        const uint32_t crc = folder ? 0 : crcOf(e.data);
        const auto size = static_cast<uint32_t>(folder ? 0 : e.data.size());
        offsets.push_back(static_cast<uint32_t>(out.size()));
        crcs.push_back(crc);
        Placement placement;
        placement.localHeader = static_cast<int64_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, folder ? 20 : 10); // version needed
        put16(out, 0);                // flags
        put16(out, 0);                // stored
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0); // no extra field
        out.insert(out.end(), e.name.begin(), e.name.end());
        placement.data = static_cast<int64_t>(out.size());
        if (!folder)
            out.insert(out.end(), e.data.begin(), e.data.end());
        if (placements)
            placements->push_back(placement);
    }
    const auto directoryOffset = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const bool folder = !e.name.empty() && e.name.back() == '/';
        const auto size = static_cast<uint32_t>(folder ? 0 : e.data.size());
        put32(out, 0x02014b50);
        put16(out, 0x031E); // made by: Unix, 3.0
        put16(out, folder ? 20 : 10);
        put16(out, 0);
        put16(out, 0);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, crcs[i]);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0);                                  // extra
        put16(out, 0);                                  // comment
        put16(out, 0);                                  // disk
        put16(out, 0);                                  // internal attributes
        // The upper 16 bits hold the Unix mode, the low byte the MS-DOS attributes, where 0x10
        // marks a directory.
        put32(out, folder ? 0x41ED0010u : 0x81A40000u); // drwxr-xr-x + directory / -rw-r--r--
        put32(out, offsets[i]);
        out.insert(out.end(), e.name.begin(), e.name.end());
    }
    // Taken before the end record is appended, so it covers the central headers alone.
    const auto directorySize = static_cast<uint32_t>(out.size()) - directoryOffset;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, 0); // no comment
    return out;
}

} // namespace storedzip
