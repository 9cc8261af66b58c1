/*
 * Turns a region's text into one float buffer. The constructor parses the lines into pieces,
 * shifts them so that the earliest starts at frame 0, allocates zeroed floats and has
 * readRegionPiece add each file's frames at its place. Any early return leaves the sample without
 * data but with what was parsed so far. readRegionPiece relies on SampleFileReadDataLater for the
 * data's place and format, and falls back to a guess from the file size.
 */
#include "engine/core/content/audio/TrackhallRegion.h"

#include "engine/core/content/audio/Accumulate24Bit.h"
#include "engine/core/content/audio/SampleFileReadDataLater.h"
#include "engine/core/content/files/Z6File_stdio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

namespace {

// The position is a frame in the region, while start and end are frames in the file, with end
// exclusive.
struct Piece {
    int64_t position, start, end;
    int channel; // 0 left, 1 right, -1 not named
    std::string path;
};

// Reads a decimal integer (with sign) and moves p past it; false when there is none.
bool readInteger(const char*& p, int64_t& value)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    char* after = nullptr;
    const long long v = std::strtoll(p, &after, 10);
    if (after == p)
        return false;
    value = v;
    p = after;
    return true;
}

// The side comes from a mark just before a three-letter extension: in "a.L.wav" the three
// characters from n - 6 are ".L.", and in "a.Ls.wav" the four from n - 7 are ".Ls.".
int sideOf(const std::string& path)
{
    const size_t n = path.size();
    if (n >= 6 && (path.compare(n - 6, 3, ".L.") == 0))
        return 0;
    if (n >= 6 && (path.compare(n - 6, 3, ".R.") == 0))
        return 1;
    if (n >= 7 && (path.compare(n - 7, 4, ".Ls.") == 0))
        return 0;
    if (n >= 7 && (path.compare(n - 7, 4, ".Rs.") == 0))
        return 1;
    return -1;
}

} // namespace

TrackhallRegion::TrackhallRegion(IContentStore* manager, const char* description) : Sample(nullptr, nullptr, 0, manager)
{
    // Set before any return, because the buffer built below holds 32-bit floats.
    dataCode = 32;
    bitsShown = 32;
    if (!description)
        return;
    const char* p = description;
    int64_t rate = 0;
    if (!readInteger(p, rate))
        return;
    if (*p && *p != '\n')
        ++p; // one separator
    const char* name = p;
    while (static_cast<unsigned char>(*p) >= 0x20)
        ++p;
    m_regionName.assign(name, static_cast<size_t>(p - name));
    while (*p && *p != '\n')
        ++p;
    // The name is already stored, so a region refused for its rate still reports it.
    if (rate < 40000 || rate > 10000000)
        return;
    sampleRate = static_cast<float>(rate);

    std::vector<Piece> pieces;
    bool left = false, right = false;
    while (*p == '\n') {
        ++p;
        const char* line = p;
        while (*p && *p != '\n')
            ++p;
        const std::string text(line, static_cast<size_t>(p - line));
        const char* q = text.c_str();
        Piece piece{};
        // p already stands at the line's end, so skipping a malformed line continues with the next
        // one.
        if (!readInteger(q, piece.position) || !readInteger(q, piece.start) || !readInteger(q, piece.end))
            continue;
        const char* tab = std::strchr(q, '\t');
        if (!tab)
            continue;
        piece.path = tab + 1;
        while (!piece.path.empty() && static_cast<unsigned char>(piece.path.back()) < 0x20)
            piece.path.pop_back();
        piece.channel = sideOf(piece.path);
        // A line that repeats the range of the last kept piece is taken as its other side,
        // whatever its own name says: after a left piece (0) it becomes 1 - 0, right. This stops
        // once both sides have been seen.
        if (!pieces.empty()) {
            const Piece& before = pieces.back();
            if (before.position == piece.position && before.start == piece.start && before.end == piece.end
                && !(left && right) && before.channel >= 0)
                piece.channel = 1 - before.channel;
        }
        left = left || piece.channel == 0;
        right = right || piece.channel == 1;
        // A piece that ends before it starts carries nothing.
        if (piece.start < 0 || piece.end < piece.start || piece.end > INT32_MAX)
            continue;
        pieces.push_back(piece);
    }
    if (pieces.empty())
        return;
    channels = left && right ? 2 : 1;
    int64_t lowest = pieces.front().position;
    for (const Piece& piece : pieces)
        lowest = piece.position < lowest ? piece.position : lowest;
    int64_t total = 0;
    // Pieces at 1000 and 1500, each 800 frames long, move to 0 and 500 and give a total of 1300.
    for (Piece& piece : pieces) {
        piece.position -= lowest;
        const int64_t last = piece.position + piece.end - piece.start;
        total = last > total ? last : total;
    }
    // A region is limited to 1000 seconds, which is 48000000 frames at a rate of 48000.
    if (total <= 0 || total > rate * 1000)
        return;
    frames = static_cast<int32_t>(total);
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    // The floats must start at zero because pieces are added to them: gaps stay silent and
    // overlaps sum.
    auto* floats = new float[count]();
    data = reinterpret_cast<uint8_t*>(floats);
    size = static_cast<uint32_t>(count * sizeof(float));
    for (const Piece& piece : pieces) {
        // In stereo a right piece at position 10 starts at float 21, and one without a known side
        // goes left.
        float* destination = channels == 2 ? floats + piece.position * 2 + (piece.channel == 1 ? 1 : 0)
                                           : floats + piece.position;
        readRegionPiece(piece.path.c_str(), static_cast<int32_t>(piece.start), static_cast<int32_t>(piece.end),
                        destination, channels);
    }
}

void readRegionPiece(const char* path, int32_t start, int32_t end, float* destination, int32_t stride)
{
    if (!path || !destination || start < 0 || end <= start)
        return;
    char copy[1024];
    size_t n = 0;
    // The path ends at the first byte of value 10 or less, or after 1023 characters, which leaves
    // room for the terminator.
    while (n < sizeof copy - 1 && static_cast<unsigned char>(path[n]) > 10)
        ++n;
    std::memcpy(copy, path, n);
    copy[n] = 0;
    std::unique_ptr<Z6File> file(Z6File_stdio::open(copy, false));
    if (!file)
        return;
    Sample probe(nullptr, nullptr, 0, nullptr);
    SampleFileReadDataLater reader;
    reader.read(&probe, file.get(), file->size(), true, 0);
    int32_t bits;
    bool swap;
    int64_t position, available;
    if (reader.dataFound() && (probe.dataCode == 16 || probe.dataCode == 24)) {
        bits = probe.dataCode;
        swap = reader.swapBytes();
        // Frame 100 of 24-bit data begins 300 bytes into the data chunk.
        position = reader.dataPosition() + static_cast<int64_t>(start) * bits / 8;
        available = reader.dataLength() - static_cast<int64_t>(start) * bits / 8;
    } else {
        // A file too small to hold end frames of 3 bytes must be 16-bit: with end at 1000, 2000
        // bytes is below 3000.
        bits = file->size() < static_cast<int64_t>(end) * 3 ? 16 : 24;
        swap = true;
        position = static_cast<int64_t>(start) * bits / 8;
        available = file->size() - position;
    }
    int64_t count = end - start;
    if (count * bits / 8 > available) {
        std::fputs("The number of frames given to us by Trackhall exceeds the length of the file\n"
                   "Reading as much as possible\n",
                   stderr);
        // Only whole samples count, so 100 bytes left at 24 bits give 33.
        count = available > 0 ? available / (bits / 8) : 0;
    }
    if (count <= 0 || position > INT32_MAX || !file->seek(static_cast<int32_t>(position)))
        return;
    std::vector<uint8_t> bytes(static_cast<size_t>(count * bits / 8));
    const int32_t got = file->read(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The read may deliver less than asked, and only samples that arrived whole are mixed.
    count = got / (bits / 8);
    if (bits == 16) {
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* b = bytes.data() + 2 * i;
            const auto v = static_cast<int16_t>(swap ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0]);
            // Full scale maps to -1.0 for -32768 and to just below 1.0 for 32767.
            destination[i * stride] += static_cast<float>(v) * (1.0f / 32768.0f);
        }
    } else {
        // 24-bit data here is little-endian unless swapped.
        accumulate24Bit(destination, bytes.data(), static_cast<int32_t>(count), swap, stride);
    }
}

} // namespace Vesk::Z6
