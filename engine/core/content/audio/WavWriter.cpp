/*
 * Builds a WAVE file front to back: open writes the header, the chunk methods append at the
 * current position, and close goes back to fill in the RIFF size. Header and chunk bytes pass
 * through put, which remembers a failure, so after one failed write the later ones also answer
 * false until the next open. The writer owns its file, and close deletes it, whether called
 * directly, by open or by the destructor.
 */
#include "engine/core/content/audio/WavWriter.h"

#include "engine/core/content/files/Z6File_stdio.h"

#include <cstring>

namespace Vesk::Z6 {

namespace {

void putLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void putLE16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

WavWriter::~WavWriter() { close(); }

bool WavWriter::put(const void* bytes, int32_t count)
{
    if (!m_file)
        return false;
    if (!m_file->write(bytes, count))
        m_failed = true;
    return !m_failed;
}

bool WavWriter::open(const char* path, int32_t sampleRate, int32_t bits, int32_t channels, bool createNew)
{
    return open(Z6File_stdio::open(path, true, createNew), sampleRate, bits, channels);
}

bool WavWriter::open(Z6File* file, int32_t sampleRate, int32_t bits, int32_t channels)
{
    close();
    m_failed = false;
    m_file = file;
    if (!m_file)
        return false;
    uint8_t h[36];
    std::memcpy(h, "RIFF____WAVEfmt ", 16);
    putLE32(h + 16, 16);
    putLE16(h + 20, bits == 32 ? 3 : 1);
    // Channels, block align and bits are single bytes followed by a zero byte.
    putLE16(h + 22, static_cast<uint8_t>(channels));
    putLE32(h + 24, static_cast<uint32_t>(sampleRate));
    // The product is formed in 64 bits before the division: 44100 * 24 * 2 / 8 gives 264600 bytes
    // per second.
    putLE32(h + 28, static_cast<uint32_t>(static_cast<int64_t>(sampleRate) * bits * channels / 8));
    putLE16(h + 32, static_cast<uint8_t>(bits * channels / 8));
    putLE16(h + 34, static_cast<uint8_t>(bits));
    return put(h, sizeof h);
}

bool WavWriter::writeDataChunk(const void* bytes, int32_t byteCount)
{
    if (!m_file || byteCount < 0)
        return false;
    uint8_t h[8];
    std::memcpy(h, "data", 4);
    putLE32(h + 4, static_cast<uint32_t>(byteCount));
    if (!put(h, 8) || !put(bytes, byteCount))
        return false;
    // RIFF chunks start at even offsets. The pad byte is not counted in the size field, so 3 bytes
    // of data store the size 3 but occupy 4.
    const uint8_t pad = 0;
    return (byteCount & 1) == 0 || put(&pad, 1);
}

bool WavWriter::writeFloatAs24Bit(const float* samples, int32_t count)
{
    // The limit keeps the byte count, three times count, within int32.
    if (!m_file || count < 0 || count > INT32_MAX / 3 || (count > 0 && !samples))
        return false;
    uint8_t h[8];
    std::memcpy(h, "data", 4);
    putLE32(h + 4, static_cast<uint32_t>(count) * 3);
    if (!put(h, 8))
        return false;
    uint8_t block[3 * 1024];
    int32_t filled = 0;
    float previous = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float r = static_cast<float>(m_random.next()) * Random15::kScale;
        // Subtracting the previous random value from the new one gives the triangular spread, and
        // successive dither values largely cancel at low frequencies.
        const float x = samples[i] * 8388608.0f + r - previous;
        previous = r;
        int32_t v = 0; // NaN stays silent
        // The cast truncates toward zero, so negative values step down by one: -2.5 becomes -2 and
        // then -3. Without this the step around zero would be twice as wide.
        if (x >= 0)
            v = x >= 8388607.0f ? 8388607 : static_cast<int32_t>(x);
        else if (x < 0)
            v = x <= -8388608.0f ? -8388608 : static_cast<int32_t>(x) - 1;
        block[filled++] = static_cast<uint8_t>(v);
        block[filled++] = static_cast<uint8_t>(v >> 8);
        block[filled++] = static_cast<uint8_t>(v >> 16);
        // The block holds 1024 whole samples, so filled meets its size exactly.
        if (filled == static_cast<int32_t>(sizeof block)) {
            if (!put(block, filled))
                return false;
            filled = 0;
        }
    }
    if (filled && !put(block, filled))
        return false;
    // At three bytes per sample the data is odd in length exactly when count is odd.
    const uint8_t pad = 0;
    return (count & 1) == 0 || put(&pad, 1);
}

bool WavWriter::writeAcid(float tempo)
{
    uint8_t c[32] = {};
    std::memcpy(c, "acid", 4);
    // The chunk size leaves out the 8 bytes of tag and size: 32 - 8 is 24.
    putLE32(c + 4, 24);
    putLE32(c + 8, 5);
    putLE16(c + 24, 4); // meter denominator
    putLE16(c + 26, 4); // meter numerator
    std::memcpy(c + 28, &tempo, 4);
    return put(c, sizeof c);
}

void WavWriter::close()
{
    if (!m_file)
        return;
    // Taken before the seek, which moves the position. The RIFF size omits the first 8 bytes, so a
    // file of 48 bytes stores 40.
    const int32_t end = m_file->position();
    uint8_t size[4];
    putLE32(size, static_cast<uint32_t>(end - 8));
    if (m_file->seek(4))
        m_file->write(size, 4);
    delete m_file;
    m_file = nullptr;
}

} // namespace Vesk::Z6
