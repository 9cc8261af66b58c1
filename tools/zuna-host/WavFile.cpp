/*
 * Writes 32-bit float WAV files as a stream and reads float or 16-bit PCM ones back whole. The
 * writer puts down a header with zero sizes, appends interleaved blocks while counting frames, and
 * at the end seeks back to fill the sizes in, so the calls must run open, append, finish. The
 * header layout is fixed, and the patch offsets and the frame limit both rest on its length. The
 * reader walks the chunks, remembers the format and converts the first data chunk into one vector
 * per channel.
 */
#include "tools/zuna-host/WavFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zunahost {

namespace {

void put16(std::vector<char>& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::vector<char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Goes through unsigned char because a plain char may be signed: a byte of 0xFF would otherwise
// widen to -1 and set all the higher bits.
uint32_t get32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint16_t get16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void putAt(std::vector<char>& out, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The header: RIFF, the 18-byte float format, the fact chunk, the data chunk's head.
constexpr std::size_t kHeaderBytes = 12 + (8 + 18) + (8 + 4) + 8;

// The sizes are computed in 32 bits, so frames must not exceed FloatWavWriter::maxFrames() or they
// wrap. Adding or moving a field here also means changing kHeaderBytes and the offsets in
// finish().
std::vector<char> header(uint16_t channelCount, uint32_t sampleRate, uint32_t frames)
{
    const uint32_t dataBytes = frames * channelCount * 4u;
    std::vector<char> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte head: 58 - 8 = 50 bytes of header plus the samples.
    put32(out, static_cast<uint32_t>(kHeaderBytes - 8) + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 18);
    put16(out, 3); // IEEE float
    put16(out, channelCount);
    put32(out, sampleRate);
    put32(out, sampleRate * channelCount * 4);
    put16(out, static_cast<uint16_t>(channelCount * 4));
    put16(out, 32);
    // The size of the format extension: none follows, which is what makes the chunk 18 bytes
    // rather than 16.
    put16(out, 0);
    out.insert(out.end(), {'f', 'a', 'c', 't'});
    put32(out, 4);
    put32(out, frames);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    return out;
}

} // namespace

uint64_t FloatWavWriter::maxFrames(int channelCount)
{
    if (channelCount <= 0)
        return 0;
    // The RIFF size is the larger of the two byte counts, so it sets the limit. For stereo:
    // (4294967295 - 50) / 8 = 536870905 frames.
    return (0xFFFFFFFFull - (kHeaderBytes - 8)) / (4ull * static_cast<uint64_t>(channelCount));
}

bool FloatWavWriter::open(const std::string& path, int channelCount, int sampleRate)
{
    m_path = path;
    m_channels = channelCount;
    m_frames = 0;
    m_error.clear();
    if (channelCount <= 0 || channelCount > 0xFFFF || sampleRate <= 0) {
        m_error = "cannot write a WAV file of " + std::to_string(channelCount) + " channels at "
                  + std::to_string(sampleRate) + " Hz";
        return false;
    }
    m_file.open(path, std::ios::binary | std::ios::trunc);
    // Zero frames for now; finish() overwrites the sizes once the count is known.
    const std::vector<char> head = header(static_cast<uint16_t>(channelCount), static_cast<uint32_t>(sampleRate), 0);
    m_file.write(head.data(), static_cast<std::streamsize>(head.size()));
    // Also catches a failed open, since writing to a stream that did not open leaves it in a
    // failed state.
    if (!m_file) {
        m_error = "cannot write " + path;
        return false;
    }
    return true;
}

bool FloatWavWriter::append(const float* const* channels, int frames)
{
    if (!m_file.is_open() || frames < 0)
        return false;
    // Checked before anything is written, so a refused block leaves the file and the frame count
    // as they were.
    if (m_frames + static_cast<uint64_t>(frames) > maxFrames(m_channels)) {
        m_error = "a WAV file holds at most " + std::to_string(maxFrames(m_channels)) + " frames";
        return false;
    }
    // Clearing keeps the capacity, so blocks of equal size reuse one allocation.
    m_buffer.clear();
    m_buffer.reserve(static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels) * 4);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < m_channels; ++c) {
            uint32_t bits;
            // Copies the bit pattern, not the value; put32 then fixes the byte order as
            // little-endian whatever the machine's own. Two channels come out as L0 R0 L1 R1.
            std::memcpy(&bits, &channels[c][i], 4);
            put32(m_buffer, bits);
        }
    m_file.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    if (!m_file) {
        m_error = "cannot write " + m_path;
        return false;
    }
    m_frames += static_cast<uint64_t>(frames);
    return true;
}

bool FloatWavWriter::finish()
{
    if (!m_file.is_open())
        return false;
    // Fits in 32 bits because append() holds m_frames to maxFrames().
    const auto frames = static_cast<uint32_t>(m_frames);
    const uint32_t dataBytes = frames * static_cast<uint32_t>(m_channels) * 4u;
    // Only the three sizes change: RIFF size, fact frames, data size.
    const std::size_t riffAt = 4;
    // 12 bytes of RIFF head, 26 of format chunk and 8 of fact head give offset 46; the data size
    // sits at 58 - 4 = 54.
    const std::size_t factAt = 12 + (8 + 18) + 8;
    const std::size_t dataAt = kHeaderBytes - 4;
    std::vector<char> field(4);
    auto patch = [&](std::size_t at, uint32_t v) {
        putAt(field, 0, v);
        m_file.seekp(static_cast<std::streamoff>(at));
        m_file.write(field.data(), 4);
    };
    patch(riffAt, static_cast<uint32_t>(kHeaderBytes - 8) + dataBytes);
    patch(factAt, frames);
    patch(dataAt, dataBytes);
    m_file.close();
    // Tested after close(), which flushes what is still buffered, so a late write error is caught
    // too.
    if (m_file.fail()) {
        m_error = "cannot complete " + m_path;
        return false;
    }
    return true;
}

bool writeFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate)
{
    FloatWavWriter writer;
    if (!writer.open(path, static_cast<int>(channels.size()), sampleRate))
        return false;
    // The first channel sets the length for all; a shorter one would be read past its end. An
    // empty list never gets here, as open() refuses zero channels.
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back(channel.data());
    return writer.append(pointers.data(), static_cast<int>(frames)) && writer.finish();
}

bool readWav(const std::string& path, std::vector<std::vector<float>>& channels, int& sampleRate)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened yields no bytes and fails the length test below.
    const std::vector<char> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.size() < 12 || std::memcmp(in.data(), "RIFF", 4) != 0 || std::memcmp(in.data() + 8, "WAVE", 4) != 0)
        return false;
    uint16_t format = 0;
    uint16_t count = 0;
    uint16_t bits = 0;
    std::size_t pos = 12;
    while (pos + 8 <= in.size()) {
        const uint32_t size = get32(in.data() + pos + 4);
        const char* body = in.data() + pos + 8;
        // The loop condition guarantees pos + 8 <= in.size(), so this subtraction cannot wrap, and
        // a chunk claiming more bytes than remain is refused.
        if (size > in.size() - pos - 8)
            return false;
        if (std::memcmp(in.data() + pos, "fmt ", 4) == 0 && size >= 16) {
            format = get16(body);
            count = get16(body + 2);
            // Stored as soon as the format chunk is met, so the caller's sampleRate may have
            // changed even when false is returned.
            sampleRate = static_cast<int>(get32(body + 4));
            bits = get16(body + 14);
        } else if (std::memcmp(in.data() + pos, "data", 4) == 0) {
            const int width = bits / 8;
            // A count of zero also means that no format chunk came before the data. Past this test
            // width is 4 or 2, so the division below is never by zero.
            if (count == 0 || !((format == 3 && bits == 32) || (format == 1 && bits == 16)))
                return false;
            // Rounds down, dropping an incomplete last frame: 10 bytes of 16-bit stereo make 10 /
            // 4 = 2 frames.
            const std::size_t frames = size / (static_cast<std::size_t>(width) * count);
            channels.assign(count, std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i)
                for (uint16_t c = 0; c < count; ++c) {
                    const char* p = body + (i * count + c) * static_cast<std::size_t>(width);
                    if (format == 3) {
                        const uint32_t v = get32(p);
                        std::memcpy(&channels[c][i], &v, 4);
                    } else {
                        // The cast restores the sign: 0x8000 becomes -32768 and gives -1.0, while
                        // 0x7FFF gives just under 1.0.
                        channels[c][i] = static_cast<int16_t>(get16(p)) / 32768.0f;
                    }
                }
            return true;
        }
        // Chunks are padded to an even length that the size does not count: a size of 5 advances 8
        // + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    return false;
}

} // namespace zunahost
