/*
 * Steps through a mono or stereo sample of 16, 24 or 32 bits and keeps two neighbouring frames,
 * previous and next, for interpolation. start checks the sample and sets up loop and increment;
 * step moves on by the whole part of fraction and reloads the frames. step never adds increment,
 * so fraction must be advanced outside it.
 */
#include "engine/instruments/sampler/SampleReader.h"

#include "engine/core/content/audio/Sample.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

bool SampleReader::start(const Sample* s, float transposition, float factor)
{
    sample = s;
    // With fraction at 1 the first step passes one frame and lands on frame 0.
    position = -1;
    fraction = 1.0f;
    increment = 0.0f;
    previous[0] = previous[1] = next[0] = next[1] = 0.0f;
    m_data = nullptr;
    if (!s || !s->data || s->frames <= 0 || (s->channels != 1 && s->channels != 2)
        || (s->dataCode != 16 && s->dataCode != 24 && s->dataCode != 32))
        return false;
    // Counted in 64 bits and checked against the data held: 1000 stereo frames of 24 bits need
    // 6000 bytes.
    const int64_t bytes = static_cast<int64_t>(s->frames) * s->channels * (s->dataCode / 8);
    if (bytes > static_cast<int64_t>(s->size))
        return false;
    m_data = s->data;
    m_channels = s->channels;
    m_code = s->dataCode;
    // A loop that is empty, ends past the last frame or would begin before frame 0 is ignored, and
    // the sample plays once.
    const bool loops = s->loopLength > 0 && s->loopEnd <= s->frames && s->loopLength <= s->loopEnd;
    end = loops ? s->loopEnd : s->frames;
    loopLength = loops ? s->loopLength : 0;
    // 0.057762265 is ln 2 / 12, so the transposition is in semitones and +12 doubles the speed.
    const double inc = std::exp(0.057762265 * static_cast<double>(transposition)) * s->sampleRate * factor;
    increment = std::isfinite(inc) && inc > 0.0 ? static_cast<float>(inc) : 0.0f;
    read(0, next);
    previous[0] = next[0];
    previous[1] = next[1];
    return increment > 0.0f;
}

// The frame must lie within the sample. Mono goes to both outputs.
void SampleReader::read(int32_t frame, float* out) const
{
    const int64_t i = static_cast<int64_t>(frame) * m_channels;
    switch (m_code) {
    case 16: {
        int16_t v[2] = {};
        std::memcpy(v, m_data + 2 * i, 2 * static_cast<size_t>(m_channels));
        out[0] = static_cast<float>(v[0]) * (1.0f / 32768.0f);
        out[1] = m_channels == 2 ? static_cast<float>(v[1]) * (1.0f / 32768.0f) : out[0];
        break;
    }
    case 24: {
        for (int c = 0; c < m_channels; ++c) {
            const uint8_t* p = m_data + 3 * (i + c);
            // The little-endian bytes fill the top of a 32-bit word, so shifting back by 8 extends
            // the sign: FF FF FF becomes -1.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16
                                                   | static_cast<uint32_t>(p[2]) << 24)
                              >> 8;
            out[c] = static_cast<float>(v) * (1.0f / 8388608.0f);
        }
        if (m_channels == 1)
            out[1] = out[0];
        break;
    }
    default: {
        float v[2] = {};
        std::memcpy(v, m_data + 4 * i, 4 * static_cast<size_t>(m_channels));
        out[0] = v[0];
        out[1] = m_channels == 2 ? v[1] : v[0];
        break;
    }
    }
}

void SampleReader::stop()
{
    position = 0;
    fraction = 0.0f;
    increment = 0.0f;
    previous[0] = previous[1] = next[0] = next[1] = 0.0f;
}

void SampleReader::step()
{
    if (!m_data) {
        stop();
        return;
    }
    // Whole frames passed; more than one when playing faster than the frames come.
    const auto frames = static_cast<int64_t>(fraction);
    fraction -= static_cast<float>(frames);
    int64_t p = static_cast<int64_t>(position) + frames;
    bool wrapped = false;
    if (p >= end) {
        if (loopLength <= 0) {
            stop();
            return;
        }
        const int64_t loopStart = end - loopLength;
        // The remainder handles steps longer than the loop. With end 100 and length 40, p = 105
        // becomes 60 + 45 % 40 = 65.
        p = loopStart + (p - loopStart) % loopLength;
        wrapped = true;
    }
    position = static_cast<int32_t>(p);
    // After a single step the old next frame is the new previous one, which saves a read.
    if (frames == 1 && !wrapped) {
        previous[0] = next[0];
        previous[1] = next[1];
    } else {
        int64_t q = p - 1;
        // A wrap landing on the loop's first frame takes the loop's last frame as its predecessor,
        // 99 for 60 in that example, so interpolation runs across the seam.
        if (loopLength > 0 && q < end - loopLength && wrapped)
            q += loopLength;
        read(static_cast<int32_t>(q < 0 ? 0 : q), previous);
    }
    read(position, next);
}

} // namespace Vesk::Z6
